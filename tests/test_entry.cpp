// The entry points a host calls around the read call: the entry table, the
// information queries, the identity record, stream open and section, the
// making and releasing of the stream, tell and seek, the empty entries and
// the allocation utility.
#include <gtest/gtest.h>

#include <cstdlib>

#include "frame/stream.h"
#include "harness.h"

using namespace wp4test;

namespace {

// Gives routines of different signatures one type, void *, so that they can sit in one array and
// be compared with the entries VwGetRtns writes.
template <typename T>
void *Fn(T f) {
    return reinterpret_cast<void *>(f);
}

// The index here is the position a host looks up, so the order matters as much as the set of
// routines. Positions 15 and 16 are empty and must be written as null; they may not be closed up,
// or the two entries after them would move.
void *const kExpectedTable[19] = {
    Fn(VwStreamOpen), Fn(VwStreamSection), Fn(VwStreamRead), Fn(VwStreamTell), Fn(VwStreamSeek),
    Fn(VwGetInfo),    Fn(VwGetData),       Fn(VwSetData),    Fn(VwLocalUp),    Fn(VwLocalDown),
    Fn(VwAllocProc),  Fn(VwFreeProc),      Fn(VwSetUser),    Fn(VwSetSoRtn),   Fn(VwStreamClose),
    nullptr,          nullptr,             Fn(VwStreamReadRecord),            Fn(VwDoSpecial),
};

TEST(EntryTable, WritesWhatTheCapacityHolds) {
    // A non-null filler, so that a null written at position 15 or 16 can be told from a position
    // that was never written.
    void *const untouched = reinterpret_cast<void *>(0x5A5A);
    // Two capacities below the table's 19 entries, the exact size, and one above it. With 18 only
    // the last entry is cut off; with 40, positions 19 to 47 must keep the filler, since spare
    // capacity is not cleared.
    for (uint16_t capacity : {10, 18, 19, 40}) {
        SCOPED_TRACE(capacity);
        std::vector<void *> table(48, untouched);
        EXPECT_EQ(VwGetRtns(table.data(), capacity), table.data());
        size_t written = capacity >= 19 ? 19 : capacity;
        for (size_t i = 0; i < table.size(); ++i) {
            if (i < written)
                EXPECT_EQ(table[i], kExpectedTable[i]) << "position " << i;
            else
                EXPECT_EQ(table[i], untouched) << "position " << i;
        }
    }
}

// Every id: the bytes written at the start of the buffer, and the answer.
struct InfoCase {
    uint16_t id;
    uint16_t answer;
    Bytes written;
};

Bytes U16(uint16_t v) {
    Bytes b(2);
    std::memcpy(b.data(), &v, 2);
    return b;
}

Bytes U32(uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// The length includes the terminating zero, so the cases for ids 8 and 9 also check that the
// string is ended.
Bytes Str(const char *s) { return Bytes(s, s + std::strlen(s) + 1); }

TEST(GetInfo, EveryId) {
    const InfoCase cases[] = {
        {0, 0, {}},
        {1, 1, U16(532)},
        {2, 1, U16(1248)},
        {3, 1, U16(0)},
        {4, 1, U16(400)},
        {5, 1, U16(440)},
        {6, 1, U16(1)},
        {7, 1, U16(0x03FF)},
        {8, 1, Str("Oct 12 1995")},
        {9, 1, Str("17:08:32")},
        {10, 1, U16(0)},
        {11, 1, U16(0)},
        {12, 1, U32(0x12345678)},
        {13, 0, {}},
        {0x8001, 0, {}},
        {0xFFFF, 0, {}},
    };
    for (const InfoCase &c : cases) {
        SCOPED_TRACE(c.id);
        // The whole buffer is compared, not just the answer's bytes. For id 1 the first two bytes
        // hold 532 and the other 30 must still be 0xA5; for an id answered with 0, all 32 must be.
        Bytes buf(32, 0xA5);
        EXPECT_EQ(VwGetInfo(buf.data(), c.id, nullptr), c.answer);
        Bytes want = c.written;
        want.resize(32, 0xA5);
        EXPECT_EQ(buf, want);
    }
    // Ties the numbers expected for ids 1 and 2 to the real layout: a change to either struct that
    // moves these sizes fails here as well.
    EXPECT_EQ(sizeof(WpfSave), 532u);
    EXPECT_EQ(offsetof(WpfProc, SoRtn), 1248u);
}

TEST(Identity, RecordBytes) {
    // The layout is two bytes of id, one byte holding 120, then the 13 characters of the name from
    // offset 3. Everything from offset 16 on must be zero, which also ends the name.
    Bytes want(44, 0);
    uint16_t id = 0x03FF;
    std::memcpy(want.data(), &id, 2);
    want[2] = 120;
    std::memcpy(want.data() + 3, "WordPerfect 4", 13);
    Bytes got(44);
    std::memcpy(got.data(), WpfOverlayId, 44);
    EXPECT_EQ(got, want);
}

TEST(StreamOpen, FillsFilterInfoAndNothingPastIt) {
    WpfProc *proc = VwAllocProc();
    // The room is larger than what gets written: two 16-bit numbers and 14 bytes of name make 18,
    // and the 46 bytes after them must keep 0xA5.
    Bytes room(64, 0xA5);
    auto *info = reinterpret_cast<FilterInfo *>(room.data());
    EXPECT_EQ(VwStreamOpen(nullptr, nullptr, nullptr, info, proc), 0);
    Bytes want(64, 0xA5);
    uint16_t num[2] = {120, 1};
    std::memcpy(want.data(), num, 4);
    std::memcpy(want.data() + 4, "WordPerfect 4", 14);
    EXPECT_EQ(room, want);
    VwFreeProc(proc);
}

// The record VwStreamOpen makes of `s`: every field but StreamPos to its
// default, every tab Position to 0, the other tab members kept.
WpfSave Defaulted(WpfSave s) {
    s.LeftMargin = 1440;
    s.RightMargin = 10800;
    s.IndentLeft = s.IndentRight = s.IndentFirst = 0;
    s.LineHeight = 240;
    s.Spacing = 2;
    s.FontSize = 24;
    s.AlignChar = 0x2E;
    s.Pad0 = 0;
    s.SubdocType = s.SubdocSubtype = 0;
    s.ColumnDefPos = 0;
    s.InPageSubdoc = s.InNoteSubdoc = s.Bold = s.Underline = s.Strikeout = 0;
    s.ScriptPending = s.UnderlineMode = s.Reserved = s.ColumnCount = 0;
    std::memset(s.Pad1, 0, sizeof s.Pad1);
    // Clears Position alone; a memset over Tabs would wrongly expect the other members to be
    // cleared too.
    for (TabStop &t : s.Tabs) t.Position = 0;
    return s;
}

TEST(StreamOpen, DefaultsOnAUsedBlockChangeOnlyTheDecoderState) {
    // A block that has been read with, then every byte before the routine
    // table scribbled over.
    Session s(Cat({B({0x9D, 0x94, 0xBD}), TabSetCode({20, 30}), Text("x"), B({0xD2, 1, 0xFF, 10, 70}),
                   Text("in note")}));
    s.readAll();
    WpfProc *p = s.proc;
    auto *bytes = reinterpret_cast<uint8_t *>(p);
    // The scribble stops at SoRtn so that the installed routines stay callable. The pattern varies
    // from byte to byte (3, 10, 17 and so on), so a field that is left alone, moved or cleared
    // shows up in the comparison.
    for (size_t i = 0; i < offsetof(WpfProc, SoRtn); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    // Drops the calls recorded while reading, so the check at the end sees only what VwStreamOpen
    // causes.
    s.take();
    WpfProc before;
    std::memcpy(&before, p, sizeof before);

    FilterInfo info{};
    EXPECT_EQ(VwStreamOpen(nullptr, nullptr, nullptr, &info, p), 0);

    WpfProc want;
    // Starts from a copy of the block and changes only what may change, the save record and
    // TabBits. The memcmp then catches a stray write anywhere else, the routine table included.
    std::memcpy(&want, &before, sizeof want);
    want.WpfSave = Defaulted(before.WpfSave);
    std::memset(want.TabBits, 0, sizeof want.TabBits);
    EXPECT_EQ(std::memcmp(&want, p, sizeof want), 0);
    EXPECT_EQ(p->WpfSave.StreamPos, before.WpfSave.StreamPos);
    EXPECT_EQ(p->WpfSave.Tabs[7].Type, before.WpfSave.Tabs[7].Type);
    EXPECT_EQ(p->WpfSave.Tabs[7].Position, 0);
    EXPECT_TRUE(s.take().empty());
}

TEST(StreamOpen, CallsNoRoutine) {
    Session s({});
    // Gives the open something to reset: Bold must go back to 0 without an attribute call reaching
    // the host.
    s.proc->WpfSave.Bold = 1;
    FilterInfo info{};
    VwStreamOpen(nullptr, nullptr, nullptr, &info, s.proc);
    EXPECT_TRUE(s.take().empty());
    EXPECT_EQ(s.proc->WpfSave.Bold, 0);
}

TEST(StreamSection, SendsSectionZeroWhenInstalled) {
    Session s({});
    EXPECT_EQ(VwStreamSection(nullptr, s.proc), 0);
    EXPECT_EQ(s.take(), (Calls{"SOSection(0)"}));
    // A null routine takes the section routine out. The entry must then skip the call and still
    // answer 0.
    VwSetSoRtn(SO_SECTION, nullptr, s.proc);
    EXPECT_EQ(VwStreamSection(nullptr, s.proc), 0);
    EXPECT_TRUE(s.take().empty());
}

TEST(EmptyEntries, AnswerTheirFirstArgument) {
    // Two different made-up addresses, so an entry that answers any argument but the first fails.
    void *seven = reinterpret_cast<void *>(7);
    void *x = reinterpret_cast<void *>(99);
    EXPECT_EQ(VwStreamClose(seven, x), seven);
    EXPECT_EQ(VwStreamReadRecord(seven, x, x), seven);
    EXPECT_EQ(VwDoSpecial(seven, x, x, x, x, x), seven);
    EXPECT_EQ(VwGetSectionData(seven, x), seven);
    EXPECT_EQ(VwSetSectionData(seven, x), seven);
}

TEST(SUAlloc, ZeroFills) {
    for (uint32_t size : {0u, 1u, 100u, 70000u}) {
        // Dirty the heap with a block of that size first, so a reuse shows.
        void *dirty = std::malloc(size ? size : 1);
        std::memset(dirty, 0xEE, size ? size : 1);
        std::free(dirty);
        auto *b = static_cast<uint8_t *>(SUAlloc(size, nullptr));
        // For size 0 either a null or a real pointer is accepted; the loop then reads nothing, and
        // free takes both.
        if (size) {
            ASSERT_NE(b, nullptr);
        }
        for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(b[i], 0) << "size " << size << " byte " << i;
        std::free(b);
    }
}

void Marker() {}

TEST(LocalUp, MakesAStreamAndResetsAll65Slots) {
    WpfProc *proc = VwAllocProc();
    // Every slot first gets a routine other than SODummy, so a slot that VwLocalUp skips is
    // noticed.
    for (WpfRoutine &r : proc->SoRtn) r = &Marker;
    MemFile file(Text("abc"));
    CharStream *stream = nullptr;
    EXPECT_EQ(VwLocalUp(file.file(), &stream, proc), file.file());
    ASSERT_NE(stream, nullptr);
    for (int i = 0; i < WPF_ROUTINE_COUNT; ++i)
        EXPECT_EQ(proc->SoRtn[i], reinterpret_cast<WpfRoutine>(&SODummy)) << "slot " << i;
    EXPECT_EQ(VwCharTell(stream), 0u);
    EXPECT_TRUE(file.log.empty());
    HostFile back = nullptr;
    VwLocalDown(stream, &back, proc);
    VwFreeProc(proc);
}

TEST(LocalDown, HandsTheFileBackUnclosedAndLeavesTheSlots) {
    Session s(Text("abc"));
    s.read();
    WpfRoutine slots[WPF_ROUTINE_COUNT];
    std::memcpy(slots, s.proc->SoRtn, sizeof slots);
    HostFile back = nullptr;
    EXPECT_EQ(VwLocalDown(s.stream, &back, s.proc), s.stream);
    // The stream has been released by now, so the session must not keep a pointer to it.
    s.stream = nullptr;
    EXPECT_EQ(back, s.file.file());
    EXPECT_EQ(std::memcmp(slots, s.proc->SoRtn, sizeof slots), 0);
    for (const std::string &call : s.file.log) EXPECT_NE(call, "Close");
}

TEST(StreamTellSeek, SeekRightAfterTellMakesNoHostCall) {
    // The break routine answers 1, which stops the read at the return. Two letters and the 0x0A
    // have been taken by then, hence the position 3 below.
    Session s(Cat({Text("ab"), B({0x0A}), Text("cd")}), [](int32_t) { return 1; });
    s.read();
    EXPECT_EQ(VwStreamTell(s.stream, s.proc), 0);
    EXPECT_EQ(s.proc->WpfSave.StreamPos, 3u);
    s.file.log.clear();
    EXPECT_EQ(VwStreamSeek(s.stream, s.proc), 0);
    EXPECT_TRUE(s.file.log.empty());
}

TEST(StreamTellSeek, FailingSeekAnswersMinusOneAndStandsAtStreamPos) {
    Session s(Text("abcdef"));
    // Far past the six bytes of the document: the position is taken over even though the host's
    // seek fails.
    s.proc->WpfSave.StreamPos = 5000;
    s.file.failSeek = true;
    EXPECT_EQ(VwStreamSeek(s.stream, s.proc), -1);
    EXPECT_EQ(VwCharTell(s.stream), 5000u);
    s.file.failSeek = false;
    s.proc->WpfSave.StreamPos = 4;
    EXPECT_EQ(VwStreamSeek(s.stream, s.proc), 0);
    s.read();
    // After the good seek to 4 only "ef" is left, so the read sends 101 and 102 and then the end
    // of the document.
    Calls want = DefaultReplay();
    want.insert(want.end(), {"SOChar(101)", "SOChar(102)", "SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(s.take(), want);
}

}  // namespace
