// The state block: allocation, the routine table, the user words and the
// 532-byte resumable record.
#include <gtest/gtest.h>

#include "harness.h"

using namespace wp4test;

namespace {

// The slots hold a common routine type while SODummy has its own signature, so the cast is what
// allows the two to be compared.
WpfRoutine Dummy() { return reinterpret_cast<WpfRoutine>(&SODummy); }

// What VwStreamOpen leaves in the record (StreamPos 0 as VwAllocProc
// clears it).
Bytes DefaultRecord() {
    // Clearing by memset also zeroes any padding, which matters because records are compared byte
    // for byte.
    WpfSave s;
    std::memset(&s, 0, sizeof s);
    s.LeftMargin = 1440;
    s.RightMargin = 10800;
    s.LineHeight = 240;
    // Counted in half lines: 2 * 240 / 2 gives the 240 of the default replay.
    s.Spacing = 2;
    s.FontSize = 24;
    s.AlignChar = 0x2E;
    // Every stop gets the type, though the default replay sends no stop between SOTabsBegin and
    // SOTabsEnd.
    for (TabStop &t : s.Tabs) t.Type = WPF_TAB_LEFT;
    Bytes b(sizeof s);
    std::memcpy(b.data(), &s, sizeof s);
    return b;
}

Bytes Record(const WpfSave &s) {
    Bytes b(sizeof s);
    std::memcpy(b.data(), &s, sizeof s);
    return b;
}

TEST(AllocProc, BlockIsClearWithDefaultsInBothRecords) {
    WpfProc *p = VwAllocProc();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Record(p->WpfSave), DefaultRecord());
    EXPECT_EQ(Record(p->OuterSave), DefaultRecord());
    // Walks everything from ColumnWidth up to the routine table, so it depends on the order of the
    // members: a new member placed between the two must start as zero or this check fails.
    auto *rest = reinterpret_cast<const uint8_t *>(&p->ColumnWidth);
    auto *end = reinterpret_cast<const uint8_t *>(&p->SoRtn);
    for (const uint8_t *q = rest; q < end; ++q) EXPECT_EQ(*q, 0) << "offset " << (q - rest);
    for (WpfRoutine r : p->SoRtn) EXPECT_EQ(r, Dummy());
    EXPECT_EQ(p->User1, 0u);
    EXPECT_EQ(p->User2, 0u);
    VwFreeProc(p);
}

// Opening the stream sets the defaults again without disturbing them, and no read is needed first.
// VwGetData fills 532 bytes and answers the buffer it was given.
TEST(AllocProc, StreamOpenGivesTheSameRecord) {
    Session s({});
    EXPECT_EQ(Record(s.proc->WpfSave), DefaultRecord());
    Bytes got(532);
    EXPECT_EQ(VwGetData(got.data(), s.proc), got.data());
    EXPECT_EQ(got, DefaultRecord());
}

TEST(FreeProc, NullDoesNothing) { EXPECT_EQ(VwFreeProc(nullptr), nullptr); }

// Serves only as an address that differs from SODummy; the test that installs it makes no read
// call.
void Marker() {}

TEST(SetSoRtn, OnlyIdsOneTo65ChangeASlot) {
    WpfProc *p = VwAllocProc();
    VwSetUser(0x11111111, 0x22222222, p);
    WpfProc before = *p;
    // The nearest ids outside the range, -1, and both ends of int16_t. The answer is the id here
    // too, so a caller cannot tell from it that nothing was installed.
    for (int16_t id : {0, 66, -1, 32767, -32768}) {
        EXPECT_EQ(VwSetSoRtn(id, &Marker, p), id);
        EXPECT_EQ(std::memcmp(&before, p, sizeof before), 0) << "id " << id;  // nothing in the block moved
    }
    for (int16_t id = 1; id <= 65; ++id) {
        EXPECT_EQ(VwSetSoRtn(id, &Marker, p), id);
        EXPECT_EQ(p->SoRtn[id - 1], &Marker);
        // Checks that the slot before was restored and not hit again; id 1 uses slot 0 and has
        // none before it.
        if (id > 1) {
            EXPECT_EQ(p->SoRtn[id - 2], Dummy()) << "id " << id;
        }
        EXPECT_EQ(VwSetSoRtn(id, nullptr, p), id);  // null puts SODummy back
        EXPECT_EQ(p->SoRtn[id - 1], Dummy());
    }
    VwFreeProc(p);
}

// With the character routine replaced by SODummy the "a" leaves no trace, while the hard return is
// still recorded and, answered with 1, ends the first read. The saved routine is put back before
// the second read, which replays the defaults and then reports the "b".
TEST(SetSoRtn, RoutineInstalledBetweenCallsActsAtTheNextCall) {
    Session s(Cat({Text("a"), B({0x0A}), Text("b")}), [](int32_t k) { return k == 1 ? 1 : 0; });
    WpfRoutine ch = s.proc->SoRtn[SO_CHAR - 1];
    VwSetSoRtn(SO_CHAR, nullptr, s.proc);
    s.read();
    VwSetSoRtn(SO_CHAR, ch, s.proc);
    s.read();
    Calls want = DefaultReplay();
    want.insert(want.end(), {"SOBreak(1,0)", "=> 0"});
    Calls replay = DefaultReplay();
    want.insert(want.end(), replay.begin(), replay.end());
    want.insert(want.end(), {"SOChar(98)", "SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(s.take(), want);
}

// Every routine the filter calls receives the user words last.
struct UserSeen {
    std::vector<std::pair<uint32_t, uint32_t>> words;
};
// The routines below get at the test's list through this pointer and use it unchecked, so it must
// be set before any of them is called.
thread_local UserSeen *tSeen = nullptr;

// The casts at installation switch off type checking, so the parameters must match what the filter
// passes: the routine's own arguments first, the user words last.
int32_t SeeChar(int32_t, uint32_t u1, uint32_t u2) {
    tSeen->words.emplace_back(u1, u2);
    return 0;
}
int32_t SeeBreak(int32_t, int32_t, uint32_t u1, uint32_t u2) {
    tSeen->words.emplace_back(u1, u2);
    return 0;
}
int32_t SeeSpacing(int32_t, int32_t, int32_t, int32_t, uint32_t u1, uint32_t u2) {
    tSeen->words.emplace_back(u1, u2);
    return 0;
}

TEST(SetUser, WordsReachEveryRoutine) {
    UserSeen seen;
    tSeen = &seen;
    WpfProc *p = VwAllocProc();
    MemFile f(Text("ab"));
    CharStream *stream = nullptr;
    VwLocalUp(f.file(), &stream, p);
    VwSetSoRtn(SO_CHAR, reinterpret_cast<WpfRoutine>(SeeChar), p);
    VwSetSoRtn(SO_BREAK, reinterpret_cast<WpfRoutine>(SeeBreak), p);
    VwSetSoRtn(SO_SPACING, reinterpret_cast<WpfRoutine>(SeeSpacing), p);
    EXPECT_EQ(VwSetUser(0xDEADBEEF, 0x01020304, p), 0xDEADBEEFu);
    EXPECT_EQ(p->User1, 0xDEADBEEFu);
    EXPECT_EQ(p->User2, 0x01020304u);
    FilterInfo info{};
    VwStreamOpen(nullptr, nullptr, nullptr, &info, p);
    EXPECT_EQ(VwStreamRead(stream, p), -1);
    using W = std::pair<uint32_t, uint32_t>;
    W w{0xDEADBEEF, 0x01020304};
    // The replay also calls routines that are still SODummy, and those record nothing; only its
    // one spacing call shows up here.
    EXPECT_EQ(seen.words, (std::vector<W>{w, w, w, w}));  // spacing, 'a', 'b', end of file
    HostFile back;
    VwLocalDown(stream, &back, p);
    VwFreeProc(p);
    // Must not outlive the local list it points to.
    tSeen = nullptr;
}

TEST(Data, SetThenGetIsByteExactAndTouchesNothingElse) {
    Session s(Text("abc"));
    s.read();
    Bytes record(532);
    // Since 13 is odd the values repeat only after 256 bytes, so a copy that is shifted by a few
    // bytes or cut short does not compare equal.
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 13 + 1);
    WpfProc before = *s.proc;
    uint32_t tell = VwCharTell(s.stream);
    // Emptied here so that the check at the end sees just the host calls made by setting, getting
    // and telling, of which there must be none.
    s.file.log.clear();

    EXPECT_EQ(VwSetData(record.data(), s.proc), record.data());
    // The 68 bytes beyond the record act as a guard against writing too far.
    Bytes out(600, 0xA5);
    EXPECT_EQ(VwGetData(out.data(), s.proc), out.data());
    EXPECT_TRUE(std::equal(record.begin(), record.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 532, out.end(), [](uint8_t b) { return b == 0xA5; }));

    // Nothing after the record changed; the stream did not move.
    auto *a = reinterpret_cast<const uint8_t *>(&before) + sizeof(WpfSave);
    // Skipping sizeof(WpfSave) reaches the rest of the block only because the record is its first
    // member.
    auto *b = reinterpret_cast<const uint8_t *>(s.proc) + sizeof(WpfSave);
    EXPECT_EQ(std::memcmp(a, b, sizeof(WpfProc) - sizeof(WpfSave)), 0);
    EXPECT_EQ(VwCharTell(s.stream), tell);
    EXPECT_TRUE(s.file.log.empty());
}

TEST(Dummy, AnswersItsFirstArgument) {
    EXPECT_EQ(SODummy(7), 7);
    EXPECT_EQ(SODummy(-3, 1, 2, 3), -3);
}

// With nothing installed every routine is SODummy: hard returns end the
// read call (the break answers its kind, 1), subdocument breaks (6, 7) and
// the end of file (2) stop nothing.
TEST(Dummy, ReadWithOnlyDummyRunsToTheEnd) {
    Bytes doc = Cat({Text("one"), B({0x0A, 0x9D}), Text("two"), B({0x0A, 0xD2, 1, 0xFF, 10, 70}), Text("note"),
                     B({0xD2}), Text("three"), B({0xC5, 1, 2, 3, 4, 0xC5, 0xF2, 0, 0, 0, 0}), Text("page"),
                     B({0xF2, 0x8C})});
    WpfProc *p = VwAllocProc();
    MemFile f(doc);
    CharStream *stream = nullptr;
    VwLocalUp(f.file(), &stream, p);
    FilterInfo info{};
    VwStreamOpen(nullptr, nullptr, nullptr, &info, p);
    VwStreamSection(nullptr, p);
    std::vector<int32_t> results;
    // Stops at the first answer other than 0; the limit of 10 keeps a filter that never reports
    // the end from looping for ever.
    for (int i = 0; i < 10 && (results.empty() || results.back() == 0); ++i)
        results.push_back(VwStreamRead(stream, p));
    // The two 0x0A and the final 0x8C each end a read with 0, and the fourth read finds only the
    // end of file.
    EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, -1}));
    // The one GETC that failed at the end counts as a position too.
    EXPECT_EQ(VwCharTell(stream), doc.size() + 1);
    // The 0x9D before "two" is never switched back, so bold stays on through the note and the page
    // text.
    EXPECT_EQ(p->WpfSave.Bold, 1);
    EXPECT_EQ(p->WpfSave.SubdocType, 0);
    HostFile back;
    VwLocalDown(stream, &back, p);
    VwFreeProc(p);
}

}  // namespace
