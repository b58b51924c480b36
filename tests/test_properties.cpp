// Properties of whole documents of every kind, checked on generated
// documents with the checking host of tests/kit/checking_host.h:
//   - saving and restoring at every return, in the same block (disturbed in
//     between) or in a fresh one, gives exactly the calls of an
//     uninterrupted run;
//   - short reads, failing reads and a host that moves its file between
//     and during calls change nothing but what a failed read implies;
//   - far past the end of the data the stream keeps answering -1.
#include <gtest/gtest.h>

#include "frame/stream.h"
#include "tests/kit/docgen.h"
#include "harness.h"

using namespace wp4check;

namespace {

bool WellFormed(Kind k) { return k != Kind::Faults; }

struct Schedule {
    const char *name;
    bool shortReads, hostMoves, failures, failTells, disturbStream;
};

// Every schedule is run with each SOBreak answer mode.
constexpr Schedule kSchedules[] = {
    {"plain", false, false, false, false, false},
    {"short reads", true, false, false, false, false},
    {"host moves its file", false, true, false, false, false},
    {"failing tells", false, false, false, true, false},
    {"stream moved before the seek back", true, true, false, false, true},
    {"failing reads", false, false, true, false, false},
    {"failing and short reads, moves", true, true, true, true, false},
};

RunOptions Options(const Schedule &s, int breakMode, uint64_t seed) {
    RunOptions o;
    o.read.shortReads = s.shortReads;
    o.read.failures = s.failures;
    o.read.failTells = s.failTells;
    o.hostMoves = s.hostMoves;
    o.disturbStream = s.disturbStream;
    o.breakMode = breakMode;
    o.seed = o.read.seed = seed;
    o.saveRestore = true;
    return o;
}

}  // namespace

// Same block, disturbed between the calls: the record and the stream offset
// are all a return needs.
TEST(Properties, ResumeInSameBlockAtEveryReturn) {
    for (Kind kind : kKinds)
        for (const Schedule &s : kSchedules)
            for (int mode = 0; mode < 3; ++mode)
                for (uint64_t seed = 1; seed <= 4; ++seed) {
                    Bytes doc = MakeDocument(kind, seed * 31 + mode, seed == 4 ? 6000 : 700);
                    std::string r = CheckResume(doc.data(), doc.size(), Options(s, mode, seed));
                    ASSERT_EQ(r, "") << KindName(kind) << ", " << s.name << ", break mode " << mode
                                     << ", seed " << seed;
                }
}

// A fresh block (and stream) at returns outside subdocuments. In documents
// without stray subdocument ends every later restore has its own save, so
// the fresh block's OuterSave never shows; with faults, only where the old
// block's OuterSave is what a fresh one holds.
TEST(Properties, ResumeInFreshBlock) {
    for (Kind kind : kKinds)
        for (int mode = 0; mode < 3; ++mode)
            for (uint64_t seed = 1; seed <= 6; ++seed) {
                Bytes doc = MakeDocument(kind, seed * 7 + mode, 1500);
                RunOptions o = Options(kSchedules[seed % 2 ? 0 : 1], mode, seed);
                o.freshBlocks = WellFormed(kind) ? 2 : 1;
                std::string r = CheckResume(doc.data(), doc.size(), o);
                ASSERT_EQ(r, "") << KindName(kind) << ", break mode " << mode << ", seed " << seed;
            }
}

// The fresh-block check above is not vacuous: a well-formed document with
// subdocuments switches blocks many times.
TEST(Properties, FreshBlocksAreTaken) {
    Bytes doc = MakeDocument(Kind::Subdocs, 3, 3000);
    RunOptions o;
    o.saveRestore = true;
    o.freshBlocks = 2;
    Driver run(doc.data(), doc.size(), o);
    ASSERT_TRUE(run.Go()) << run.error;
    EXPECT_GT(run.freshSwitches, 10u);
    EXPECT_GT(run.restores, run.freshSwitches);
}

// A stray subdocument end after a fresh block restores what the fresh
// block's OuterSave holds (the defaults), where the old block would restore
// the state saved at the last subdocument start: this is why only the
// record travels, and why a fresh block is exact only as stated above.
TEST(Properties, StrayEndAfterFreshBlockRestoresDefaults) {
    using namespace wp4test;
    // bold, a header (saves the bold state), a return, a stray end
    Bytes doc = Cat({B({0x9D, 0xD1, 0, 0, 0, 0, 10, 70}), Text("h"), B({0xFF, 0, 0, 0}), Text("x"),
                     B({0x0A, 0xFF, 0, 0, 0}), Text("y")});
    Session s(doc, [](int32_t k) { return k == 1 ? 1 : 0; });
    s.readUntilFail(1);  // up to the hard return
    uint8_t rec[WPF_SAVE_SIZE];
    VwStreamTell(s.stream, s.proc);
    VwGetData(rec, s.proc);
    s.readAll();
    Calls same = s.take();

    Session f(doc, [](int32_t k) { return k == 1 ? 1 : 0; });
    VwSetData(rec, f.proc);
    VwStreamSeek(f.stream, f.proc);
    f.readAll();
    Calls fresh = f.take();
    // Both replay bold first; after the stray end the old block has bold on
    // (restored from the header's save), the fresh block has it off.
    auto boldAfterEnd = [](const Calls &c) {
        auto end = std::find(c.begin(), c.end(), "SOBreak(7,0)");
        return std::find(end, c.end(), "SOAttr(2,1)") != c.end();
    };
    EXPECT_TRUE(boldAfterEnd(same)) << Join(same);
    EXPECT_FALSE(boldAfterEnd(fresh)) << Join(fresh);
}

// A failed read reaches the decoder as the end of the data: the read call
// ends with SOBreak(2,0) and -1. The next call retries the same offset and
// the document goes on where it stopped.
TEST(Properties, FailedReadIsRetriedAtTheSameOffset) {
    using namespace wp4test;
    Session s(Text("AB\nCD"), [](int32_t k) { return k == 1 ? 1 : 0; });
    s.file.maxRead = 3;
    EXPECT_EQ(s.read(), 0);  // A, B, hard return
    s.file.failReads = 1;
    EXPECT_EQ(s.read(), -1);
    s.readAll();
    Calls want = DefaultReplay();
    for (const char *c : {"SOChar(65)", "SOChar(66)", "SOBreak(1,0)", "=> 0"}) want.push_back(c);
    Calls replay = DefaultReplay();
    want.insert(want.end(), replay.begin(), replay.end());
    for (const char *c : {"SOBreak(2,0)", "=> -1"}) want.push_back(c);
    want.insert(want.end(), replay.begin(), replay.end());
    for (const char *c : {"SOChar(67)", "SOChar(68)", "SOBreak(2,0)", "=> -1"}) want.push_back(c);
    EXPECT_EQ(s.take(), want);
    // The failed Read and its retry both start at offset 3.
    auto &log = s.file.log;
    auto failed = std::find(log.begin(), log.end(), "Read 2048 -> fail");
    ASSERT_NE(failed, log.end());
    EXPECT_EQ(*(failed - 1), "Tell -> 3");
    EXPECT_EQ(*(failed + 1), "Tell -> 3");
    EXPECT_EQ(*(failed + 2), "Read 2048 -> 2");
}

// The stream counts a failed read in its position, as it counts reads past
// the end: VwCharTell right after a failed read at offset 3 says 4. A host
// that marks that place and comes back to it goes on at offset 4, one byte
// further than the retry would. (The checking host therefore marks no
// place right after a failed read.)
TEST(Properties, PlaceMarkedRightAfterAFailedReadIsOneBytePast) {
    using namespace wp4test;
    Session s(Text("AB\nCD"), [](int32_t k) { return k == 1 ? 1 : 0; });
    s.file.maxRead = 3;
    s.read();
    s.file.failReads = 1;
    s.read();
    EXPECT_EQ(VwCharTell(s.stream), 4u);
    VwStreamTell(s.stream, s.proc);
    VwStreamSeek(s.stream, s.proc);
    s.take();
    s.readAll();
    Calls got = s.take();
    EXPECT_EQ(std::count(got.begin(), got.end(), "SOChar(67)"), 0) << Join(got);
    EXPECT_EQ(std::count(got.begin(), got.end(), "SOChar(68)"), 1) << Join(got);
}

// Tens of thousands of GETC past the end: -1 every time, the position held
// at end + 32767, and a seek back reads the data again.
TEST(Properties, FarPastTheEndGetcKeepsAnsweringMinusOne) {
    wp4test::MemFile file(wp4test::Text("xyz"));
    CharStream *s = VwBlockToChar(file.file());
    ASSERT_NE(s, nullptr);
    for (int c : {'x', 'y', 'z'}) ASSERT_EQ(GETC(s), c);
    for (int i = 1; i <= 70000; ++i) {
        ASSERT_EQ(GETC(s), -1) << "GETC number " << i << " past the end";
        ASSERT_LE(s->Avail, 0);
        ASSERT_EQ(VwCharTell(s), 3u + static_cast<uint32_t>(std::min(i, 32767)));
    }
    GetInt(s, nullptr);
    EXPECT_EQ(VwCharTell(s), 3u + 32767u);
    EXPECT_EQ(VwCharSeek(s, 1, WPF_SEEK_SET), 0);
    EXPECT_EQ(GETC(s), 'y');
    VwCharToBlock(s);
}

// Read calls at the end of the data, again and again: each replays and ends
// with SOBreak(2,0) and -1.
TEST(Properties, ReadCallsAtTheEndKeepReportingTheEnd) {
    Bytes doc = MakeDocument(Kind::Text, 5, 200);
    RunOptions o;
    Driver run(doc.data(), doc.size(), o);
    ASSERT_TRUE(run.Go()) << run.error;
    std::vector<Call> first;
    for (int i = 0; i < 20000; ++i) {
        run.calls.clear();
        ASSERT_EQ(VwStreamRead(run.stream, run.proc), -1);
        ASSERT_GE(run.calls.size(), 8u);
        ASSERT_EQ(Describe(run.calls.back()), "SOBreak(2,0)") << "call " << i;
        if (i == 0) first = run.calls;
        ASSERT_EQ(FirstDifference(first, run.calls), "") << "call " << i;
    }
}
