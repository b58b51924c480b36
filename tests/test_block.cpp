// The block file adapters: one per host file routine (read, seek, tell,
// close), opening a further file by name with its base-name retry, and the
// character stream over such a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/stream.h"
#include "harness.h"

using namespace wp4test;

namespace {

// A host file object whose every routine records its call and answers what
// the test set.
struct Fake {
    // Must stay the first member: file() hands out its address as the handle and of() casts that
    // address back to the Fake. A member placed before it would make the routines work on the
    // wrong bytes.
    HostFileRoutines rtns;  // first: the filter sees a HostFile
    std::vector<std::string> log;
    int32_t closeAnswer = 0;
    int32_t readAnswer = 0;
    // When false, FRead leaves the caller's count alone, so the test sees the value the adapter
    // put there before the call.
    bool readStores = true;   // a Read that stores its count
    uint32_t readCount = 0;   // the count it stores
    int32_t seekAnswer = 0;
    int32_t tellAnswer = 0;
    uint32_t tellPos = 0;

    // Defined after the routines, since it fills the table with their addresses.
    Fake();
    HostFile file() { return reinterpret_cast<HostFile>(&rtns); }
    static Fake *of(HostFile f) { return reinterpret_cast<Fake *>(f); }
};

// What Open is asked and answers. Open is not handed the file object it was
// taken from, so its record is reached through the test's thread.
struct Opener {
    // One recorded Open call. The name is copied so that it can be compared after the call has
    // returned, while `what` keeps the bare pointer for comparing addresses.
    struct Call {
        int32_t kind;
        const void *what;
        int32_t one;
        HostFile anchor;   // kind 9
        std::string name;  // kind 1: the name; kind 9: BaseName
    };
    std::vector<Call> calls;
    // With {1, 0} the first Open fails and the second succeeds; with an empty list no Open
    // succeeds.
    std::vector<int32_t> answers;  // by call; missing entries fail
    HostFile give = nullptr;       // what a successful Open stores
};
// Set and cleared by OpenFixture. FOpen uses it without a null check, so a test that reaches FOpen
// has to run under that fixture.
thread_local Opener *tOpener = nullptr;

int32_t FClose(HostFile f) {
    Fake::of(f)->log.push_back("Close");
    return Fake::of(f)->closeAnswer;
}
// The buffer is never written, which is why the BlockRead test can ask for 0xFFFF bytes while
// passing a buffer of four.
int32_t FRead(HostFile f, void *, uint32_t wanted, uint32_t *count) {
    Fake *k = Fake::of(f);
    k->log.push_back("Read " + std::to_string(wanted));
    // Storing does not depend on the answer, so a case can pair a failure with a count, such as
    // answer 1 with count 7.
    if (k->readStores) *count = k->readCount;
    return k->readAnswer;
}
int32_t FSeek(HostFile f, int32_t origin, uint32_t offset) {
    // The offset is unsigned here, so an adapter offset of -5 is logged as 4294967291, which is
    // 2^32 - 5.
    Fake::of(f)->log.push_back("Seek " + std::to_string(origin) + " " + std::to_string(offset));
    return Fake::of(f)->seekAnswer;
}
int32_t FTell(HostFile f, uint32_t *pos) {
    Fake *k = Fake::of(f);
    k->log.push_back("Tell");
    // A failing Tell stores nothing, so the all-bits-set result expected on failure has to come
    // from the adapter.
    if (k->tellAnswer == 0) *pos = k->tellPos;
    return k->tellAnswer;
}
int32_t FOpen(HostFile *out, int32_t kind, const void *what, int32_t one) {
    Opener *o = tOpener;
    Opener::Call c{kind, what, one, nullptr, {}};
    if (kind == WPF_OPEN_RELATED) {
        const auto *r = static_cast<const RelatedOpen *>(what);
        c.anchor = r->Anchor;
        // strnlen stops at the end of the array. A BaseName without its NUL gives a name as long
        // as the array, and the check below reports it.
        c.name.assign(r->BaseName, strnlen(r->BaseName, sizeof r->BaseName));
        EXPECT_LT(c.name.size(), sizeof r->BaseName) << "BaseName holds its NUL";
    } else {
        c.name = static_cast<const char *>(what);
    }
    // Taken before the call is recorded, so the first call uses answers[0]. Clearing `calls`
    // therefore also restarts the answers.
    size_t n = o->calls.size();
    o->calls.push_back(c);
    int32_t answer = n < o->answers.size() ? o->answers[n] : 1;
    if (answer == 0) *out = o->give;
    return answer;
}

Fake::Fake() { rtns = HostFileRoutines{FClose, FRead, nullptr, FSeek, FTell, nullptr, FOpen}; }

using Log = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Read, seek, tell, close

TEST(BlockRead, SizeAndCountAre16Bit) {
    struct Case {
        const char *name;
        uint16_t size;
        int32_t answer;
        bool stores;
        uint32_t stored;
        int32_t result;
        uint16_t count;
    };
    const Case cases[] = {
        {"success", 512, 0, true, 100, 0, 100},
        {"success, nothing read (end of file)", 512, 0, true, 0, 0, 0},
        {"largest size widened without sign", 0xFFFF, 0, true, 0xFFFF, 0, 0xFFFF},
        {"the count's low 16 bits", 0xFFFF, 0, true, 0x12345, 0, 0x2345},
        {"failure: the stored count is kept", 512, 1, true, 7, -1, 7},
        {"failure with any non-zero answer", 512, -5, true, 3, -1, 3},
        {"failure storing nothing: count 0", 512, 1, false, 0, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake f;
        f.readAnswer = c.answer;
        f.readStores = c.stores;
        f.readCount = c.stored;
        uint8_t buf[4];
        // No case expects this value, so a count the adapter fails to set shows up. When the host
        // stores nothing, the result must be 0 and not this marker.
        uint16_t count = 0xBEEF;
        EXPECT_EQ(VwBlockRead(f.file(), buf, c.size, &count), c.result);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(f.log, Log{"Read " + std::to_string(c.size)});
    }
}

TEST(BlockSeek, ArgumentsReachSeekInItsOrder) {
    // The adapter takes the offset first and the host routine takes the origin first, so {100, 2}
    // must be logged as "Seek 2 100". Either sign of a non-zero answer becomes -1.
    struct Case {
        int32_t offset;
        uint16_t origin;
        int32_t answer, result;
        const char *call;
    };
    const Case cases[] = {
        {100, 2, 0, 0, "Seek 2 100"},
        {100, 0, 0, 0, "Seek 0 100"},
        {-5, 1, 0, 0, "Seek 1 4294967291"},
        {0, 0xFFFF, 0, 0, "Seek 65535 0"},  // the origin widened without sign
        {100, 0, 1, -1, "Seek 0 100"},
        {100, 0, -1, -1, "Seek 0 100"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        Fake f;
        f.seekAnswer = c.answer;
        EXPECT_EQ(VwBlockSeek(f.file(), c.offset, c.origin), c.result);
        EXPECT_EQ(f.log, Log{c.call});
    }
}

TEST(BlockTell, PositionOrAllBitsOnFailure) {
    Fake f;
    f.tellPos = 1234;
    EXPECT_EQ(VwBlockTell(f.file()), 1234u);
    f.tellPos = 0;
    EXPECT_EQ(VwBlockTell(f.file()), 0u);
    f.tellAnswer = 1;
    EXPECT_EQ(VwBlockTell(f.file()), 0xFFFFFFFFu);
    // The failure cannot be told from the position with all bits set.
    f.tellAnswer = 0;
    f.tellPos = 0xFFFFFFFFu;
    EXPECT_EQ(VwBlockTell(f.file()), 0xFFFFFFFFu);
    // Four adapter calls leave exactly four Tells, so a failure is neither retried nor followed by
    // another host call.
    EXPECT_EQ(f.log, (Log{"Tell", "Tell", "Tell", "Tell"}));
}

TEST(BlockClose, ClosesAndAnswersZeroWhatever) {
    // A failing Close still gives 0, so callers cannot learn of the failure from the result.
    for (int32_t answer : {0, 1, -1}) {
        Fake f;
        f.closeAnswer = answer;
        EXPECT_EQ(VwBlockClose(f.file()), 0);
        EXPECT_EQ(f.log, Log{"Close"});
    }
}

// ---------------------------------------------------------------------------
// Opening a further file

struct OpenFixture : ::testing::Test {
    // `anchor` is the file whose Open routine is used and `opened` is the one a successful Open
    // hands back. They are separate objects so that a test can tell which handle it got and which
    // file was touched.
    Fake anchor, opened;
    Opener open;
    void SetUp() override {
        // Only a default: a test may point `give` at another file afterwards, as the character
        // stream test does.
        open.give = opened.file();
        tOpener = &open;
    }
    void TearDown() override { tOpener = nullptr; }
};

using BlockOpen = OpenFixture;

TEST_F(BlockOpen, EmptyNameFailsWithoutAHostCall) {
    EXPECT_EQ(VwBlockOpen(anchor.file(), "", 0), WPF_BAD_FILE);
    // No answers are set, so an attempted Open would have failed with the same result. Only the
    // empty call list shows that none was made.
    EXPECT_TRUE(open.calls.empty());
    EXPECT_TRUE(anchor.log.empty());
}

TEST_F(BlockOpen, ByNameFirst) {
    open.answers = {0};
    const char *name = "C:\\docs\\letter.wp4";
    EXPECT_EQ(VwBlockOpen(anchor.file(), name, 0x1234), opened.file());
    ASSERT_EQ(open.calls.size(), 1u) << "no kind 9 call after a kind 1 success";
    EXPECT_EQ(open.calls[0].kind, WPF_OPEN_NAME);
    // `what` is a void pointer, so this compares addresses and not text; a copy of the name would
    // fail here.
    EXPECT_EQ(open.calls[0].what, name) << "the caller's name itself";
    // The last argument of VwBlockOpen, 0x1234 here, does not reach Open: the value recorded is 1,
    // as it is in the retry cases that pass 0.
    EXPECT_EQ(open.calls[0].one, 1);
    EXPECT_TRUE(anchor.log.empty()) << "no other routine of the anchor";
}

// Kind 1 fails, kind 9 follows with the base name next to the anchor.
TEST_F(BlockOpen, RetriedByBaseName) {
    struct Case {
        const char *name;
        const char *base;
    };
    // A last separator at index 0 does not split the name, so "/letter.wp4" stays whole. In "//x"
    // the last separator is at index 1, so the base name is "x". An empty base name is still
    // passed on to the second attempt.
    const Case cases[] = {
        {"C:\\docs\\letter.wp4", "letter.wp4"},
        {"a/b\\c:d.wp4", "d.wp4"},          // the last separator, whatever its kind
        {"a:b\\c/d.wp4", "d.wp4"},
        {"x/y:z", "z"},
        {"dir\\sub/", ""},                  // ending in a separator
        {"C:", ""},
        {"letter.wp4", "letter.wp4"},       // no separator: the whole name
        {"/letter.wp4", "/letter.wp4"},     // only separator first: the whole name
        {"\\letter.wp4", "\\letter.wp4"},
        {":letter.wp4", ":letter.wp4"},
        {"/", "/"},
        {"//x", "x"},
        {"/a/", ""},
        {"x", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Needed in each round, because FOpen picks its answer by the number of calls already
        // recorded.
        open.calls.clear();
        open.answers = {1, 0};
        EXPECT_EQ(VwBlockOpen(anchor.file(), c.name, 0), opened.file());
        ASSERT_EQ(open.calls.size(), 2u);
        EXPECT_EQ(open.calls[0].kind, WPF_OPEN_NAME);
        EXPECT_EQ(open.calls[0].name, c.name);
        EXPECT_EQ(open.calls[1].kind, WPF_OPEN_RELATED);
        EXPECT_EQ(open.calls[1].anchor, anchor.file());
        EXPECT_EQ(open.calls[1].one, 1);
        EXPECT_EQ(open.calls[1].name, c.base);
    }
}

TEST_F(BlockOpen, BothAttemptsFail) {
    // Each non-zero second answer counts as failure, and the count of two calls shows that there
    // is no third attempt.
    for (int32_t second : {1, -1, 9}) {
        open.calls.clear();
        open.answers = {1, second};
        EXPECT_EQ(VwBlockOpen(anchor.file(), "dir/missing.wp4", 0), WPF_BAD_FILE);
        EXPECT_EQ(open.calls.size(), 2u);
    }
}

// A base name of 255 characters fits BaseName with its NUL; from 256 on the
// open fails after the kind 1 attempt, and nothing is written past BaseName.
TEST_F(BlockOpen, BaseNameLength) {
    struct Case {
        std::string name;
        bool retried;
    };
    // Makes the whole path longer than 255 characters, to show that the limit applies to the base
    // name alone: 300 + 1 + 255 characters are retried, 300 + 1 + 256 are not.
    const std::string dir(300, 'd');
    const Case cases[] = {
        {std::string(255, 'n'), true},
        {dir + "/" + std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
        {dir + "\\" + std::string(256, 'n'), false},
        {"/" + std::string(255, 'n'), false},  // the whole name, 256 characters
        {dir + ":" + std::string(1000, 'n'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.size());
        open.calls.clear();
        // The second Open would succeed, so a failure for the long names can only mean that it was
        // not tried.
        open.answers = {1, 0};
        HostFile got = VwBlockOpen(anchor.file(), c.name.c_str(), 0);
        if (c.retried) {
            EXPECT_EQ(got, opened.file());
            ASSERT_EQ(open.calls.size(), 2u);
            EXPECT_EQ(open.calls[1].name, std::string(255, 'n'));
        } else {
            EXPECT_EQ(got, WPF_BAD_FILE);
            EXPECT_EQ(open.calls.size(), 1u) << "no kind 9 attempt";
        }
    }
}

// ---------------------------------------------------------------------------
// A character stream over a further file

using CharBlock = OpenFixture;

TEST_F(CharBlock, OpensThroughTheStreamsFileAndReadsTheNewOne) {
    MemFile mem(Text("first")), other(Text("XY"));
    // Open calls on the first stream's file are now recorded and answered from `open`.
    mem.rtns.Open = FOpen;
    open.give = other.file();
    open.answers = {1, 0};

    CharStream *base = VwBlockToChar(mem.file());
    ASSERT_NE(base, nullptr);
    // One character is taken before the second open, so that the position has something to lose:
    // afterwards the tell value must be unchanged and the next character must be 'i'.
    ASSERT_EQ(GETC(base), 'f');
    uint32_t at = VwCharTell(base);
    // Drops what the first read logged, so later entries can only come from work after this point.
    mem.log.clear();

    CharStream *s = VwCharBlockOpen(base, "dir/other.wp4", 7);
    ASSERT_NE(s, nullptr);
    // Checked apart from null, because the failure value is itself not null and would pass the
    // test above.
    ASSERT_NE(s, WPF_BAD_STREAM);
    ASSERT_EQ(open.calls.size(), 2u);
    EXPECT_EQ(open.calls[1].anchor, mem.file()) << "opened next to the stream's own file";
    EXPECT_EQ(open.calls[1].name, "other.wp4");
    EXPECT_EQ(GETC(s), 'X');
    EXPECT_EQ(GETC(s), 'Y');
    EXPECT_EQ(GETC(s), -1);
    EXPECT_TRUE(mem.log.empty()) << "the first stream is neither read nor moved";
    EXPECT_EQ(VwCharTell(base), at);
    // The log is checked again after the close, so this character must arrive without another
    // logged call on the first file.
    EXPECT_EQ(GETC(base), 'i');

    // Drops the reads made for 'X' and 'Y', leaving only what the close itself does.
    other.log.clear();
    EXPECT_EQ(VwCharBlockClose(s), 0);
    EXPECT_EQ(other.log, Log{"Close"}) << "the new file is closed";
    EXPECT_TRUE(mem.log.empty()) << "the first stream's file stays open";
    VwCharToBlock(base);
}

TEST_F(CharBlock, FailureAnswersMinusOneNeverNull) {
    CharStream *base = VwBlockToChar(anchor.file());
    ASSERT_NE(base, nullptr);
    // No answers are set, so each Open fails. The empty name makes no call and the other makes
    // two, which gives the total checked below.
    for (const char *name : {"", "dir/missing.wp4"}) {
        SCOPED_TRACE(name);
        CharStream *s = VwCharBlockOpen(base, name, 0);
        EXPECT_EQ(s, WPF_BAD_STREAM);
        EXPECT_NE(s, nullptr);
    }
    EXPECT_EQ(open.calls.size(), 2u) << "none for the empty name, two for the other";
    EXPECT_TRUE(opened.log.empty());
    EXPECT_TRUE(anchor.log.empty()) << "the stream's own file is not read, moved or closed";
    VwCharToBlock(base);
}

}  // namespace
