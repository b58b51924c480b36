// Tab stops: the tab set 0xF1 (bitmap, type nibbles, the end passes), the
// alignment character 0xD8, and the list the host receives.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

using namespace wp4test;

namespace {

// SOTabsBegin, the entries, SOTabsEnd.
Calls List(Calls entries = {}) {
    // The two brackets are there even with no entries, so List() stands for a list that was sent
    // without a stop, unlike an empty Calls, which means that no list was sent.
    Calls c = {"SOTabsBegin()"};
    c.insert(c.end(), entries.begin(), entries.end());
    c.push_back("SOTabsEnd()");
    return c;
}

// Takes c by value and returns the longer copy, so a base list such as set can serve several cases
// without one case changing it for the next.
Calls Then(Calls c, const Calls &more) {
    c.insert(c.end(), more.begin(), more.end());
    return c;
}

Bytes Repeat(int byte, int n) { return Bytes(static_cast<size_t>(n), static_cast<uint8_t>(byte)); }

const int kDot = 0x2E;

// Four decimal stops at 288, 1440, 2880 and 4320 twips (no half-inch steps).
Bytes FourDecimal() { return TabSetCode({12, 20, 30, 40}, {3, 3, 3, 3}); }
// The alignment character is the one value that varies, so a0 to a3 show which records a 0xD8 code
// has updated. Positions are (column - 10) * 144 with the left margin at column 10: column 12
// gives 288, column 40 gives 4320.
Calls FourDecimalList(int a0, int a1, int a2, int a3) {
    return List({Tab(0, 4, a0, 0, 288), Tab(1, 4, a1, 0, 1440), Tab(2, 4, a2, 0, 2880), Tab(3, 4, a3, 0, 4320)});
}

}  // namespace

TEST(TabSet, PositionsAndTheEndPasses) {
    // Columns 15, 20, 25, 30 give 720, 1440, 2160, 2880; the last step is 720, so walking back
    // clears records 3 and 2. With 12, 17, 25, 30, 35 the run stops at record 2, which lies 1152
    // past record 1. The entries keep their record numbers, so a cleared or unsent record leaves a
    // gap in the numbering.
    ExpectFirstReads({
        {"half-inch run at the end: left stops after record 1 dropped", TabSetCode({15, 20, 25, 30}),
         List({Tab(0, 1, 0, 0, 720), Tab(1, 1, 0, 0, 1440)})},
        {"a right stop at the end stays", TabSetCode({15, 20, 25, 30}, {0, 0, 0, 2}),
         List({Tab(0, 1, 0, 0, 720), Tab(1, 1, 0, 0, 1440), Tab(3, 2, 0, 0, 2880)})},
        {"last step is not 720: nothing dropped", TabSetCode({12, 17, 22, 30}),
         List({Tab(0, 1, 0, 0, 288), Tab(1, 1, 0, 0, 1008), Tab(2, 1, 0, 0, 1728), Tab(3, 1, 0, 0, 2880)})},
        {"a non-left stop inside the run neither dropped nor stopping it", TabSetCode({12, 17, 22, 27, 32}, {0, 0, 0, 2, 0}),
         List({Tab(0, 1, 0, 0, 288), Tab(1, 1, 0, 0, 1008), Tab(3, 2, 0, 0, 2448)})},
        {"the run's first record stays", TabSetCode({12, 17, 25, 30, 35}),
         List({Tab(0, 1, 0, 0, 288), Tab(1, 1, 0, 0, 1008), Tab(2, 1, 0, 0, 2160)})},
        {"records 0 and 1 are never dropped", TabSetCode({15, 20}), List({Tab(0, 1, 0, 0, 720), Tab(1, 1, 0, 0, 1440)})},
        {"a left stop with a dot leader is dropped too", TabSetCode({15, 20, 25, 30}, {0, 0, 0, 4}),
         List({Tab(0, 1, 0, 0, 720), Tab(1, 1, 0, 0, 1440)})},
        {"positions 0 and below fill records and take types but are not sent", TabSetCode({5, 10, 20}, {0, 2, 1}),
         List({Tab(2, 3, 0, 0, 1440)})},
        {"no bit set", TabSetCode({}), List()},
        {"columns 0 and 255", TabSetCode({0, 255}), List({Tab(1, 1, 0, 0, 35280)})},
    });
}

TEST(TabSet, BitAndNibbleOrder) {
    // Written out by hand: bitmap byte 2 = 0x81 (columns 16 and 23), byte 31 =
    // 0x01 (column 255); type bytes 0x21 0x30: right, centre, decimal.
    Bytes code(106, 0);
    // The 106 bytes are the code, 52 bytes left at zero here, 32 bitmap bytes from offset 53, 20
    // type bytes from offset 85 and the closing code at offset 105.
    code[0] = code[105] = 0xF1;
    // The highest bit is the lowest column: byte 2 starts at column 16, so 0x80 is column 16 at
    // (16 - 10) * 144 = 864 and 0x01 is column 23 at 1872.
    code[1 + 52 + 2] = 0x81;
    code[1 + 52 + 31] = 0x01;
    // Nibbles go by record, not by column, high nibble first. The third set bit therefore takes
    // the 3 in 0x30, though its column is 255.
    code[1 + 84 + 0] = 0x21;
    code[1 + 84 + 1] = 0x30;
    ExpectFirstReads({{"hand-made tab set", code,
                       List({Tab(0, 2, 0, 0, 864), Tab(1, 3, 0, 0, 1872), Tab(2, 4, kDot, 0, 35280)})}});
}

TEST(TabSet, EveryTypeValue) {
    // Columns 20, 27, ... 125: steps of 1008 twips, so nothing is dropped.
    // Types 5 and 8 to 15 keep Type and Leader, here those of a fresh block
    // (left, no leader); every fill sets the record's AlignChar.
    Bytes code = TabSetCode({20, 27, 34, 41, 48, 55, 62, 69, 76, 83, 90, 97, 104, 111, 118, 125},
                            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    // Indexed by the type nibble. Nibbles 3 and 7 are the two that give an alignment character; 4,
    // 6 and 7 add the dot leader.
    struct { int type, align, leader; } kWant[16] = {
        {1, 0, 0}, {3, 0, 0}, {2, 0, 0}, {4, kDot, 0}, {1, 0, kDot}, {1, 0, 0}, {2, 0, kDot}, {4, kDot, kDot},
        {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0},
    };
    Calls entries;
    for (int i = 0; i < 16; ++i) entries.push_back(Tab(i, kWant[i].type, kWant[i].align, kWant[i].leader, 1440 + i * 1008));
    ExpectFirstReads({{"types 0 to 15", code, List(entries)}});
}

TEST(TabSet, KeptTypesKeepWhatTheRecordHad) {
    // Types 5, 8 and 15 over records filled before as right with dot, decimal
    // with dot and left with dot: Type and Leader stay, AlignChar becomes 0.
    ExpectFirstReads({{"refill with kept types", Cat({TabSetCode({12, 20, 30}, {6, 7, 4}), TabSetCode({12, 20, 30}, {5, 8, 15})}),
                       Then(List({Tab(0, 2, 0, kDot, 288), Tab(1, 4, kDot, kDot, 1440), Tab(2, 1, 0, kDot, 2880)}),
                            List({Tab(0, 2, 0, kDot, 288), Tab(1, 4, 0, kDot, 1440), Tab(2, 1, 0, kDot, 2880)}))}});
}

TEST(TabSet, DecimalStopsTakeTheAlignmentCharacter) {
    ExpectFirstReads({{"0xD8 before the set", Cat({B({0xD8, 0x00, 0x2C, 0xD8}), TabSetCode({12, 20}, {3, 7})}),
                       List({Tab(0, 4, 0x2C, 0, 288), Tab(1, 4, 0x2C, kDot, 1440)})}});
}

TEST(TabSet, AtMostFortyStops) {
    // 50 set bits, columns 20 to 69: the first 40 fill records 0 to 39 and take
    // type nibbles 0 to 39 (the last byte's high and low nibble: centre, right).
    Bytes code(106, 0);
    code[0] = code[105] = 0xF1;
    for (int col = 20; col < 70; ++col) code[1 + 52 + (col >> 3)] |= static_cast<uint8_t>(0x80 >> (col & 7));
    code[1 + 84 + 19] = 0x12;
    Calls entries;
    // Neighbouring columns are 144 twips apart, so there is no half-inch run to drop. Record 39 is
    // column 59 at 7056; columns 60 to 69 have bits but get no record.
    for (int i = 0; i < 40; ++i) entries.push_back(Tab(i, i == 38 ? 3 : i == 39 ? 2 : 1, 0, 0, 1440 + i * 144));
    ExpectFirstReads({{"50 bits", code, List(entries)}});
}

TEST(TabSet, ClosingCodeAndEndOfFile) {
    // The 60 zeros cover the 52 bytes before the bitmap and 8 of its 32 bytes. The third case
    // lacks just the last byte, so its tables are complete and the closing check alone holds the
    // list back.
    ExpectFirstReads({
        {"closing mismatch: no list", TabSetCode({15, 20}, {}, 0xF0), {}, true},
        {"end of file inside the bitmap", Cat({B({0xF1}), Repeat(0, 60)}), {}, true},
        {"end of file for the closing code", [] { Bytes b = TabSetCode({15, 20}); b.pop_back(); return b; }(), {}, true},
    });
}

TEST(TabSet, MismatchLeavesTheStops) {
    // The replay of the next call sends the stops of the set that matched.
    Session s(Cat({TabSetCode({12, 17, 22, 30}), TabSetCode({20, 40}, {}, 0xF0), B({0x41})}));
    s.read();
    EXPECT_EQ(s.proc->TabBits[2], 0x08);  // the failed set's bitmap was stored (column 20)
    s.take();
    s.read();
    Calls list = List({Tab(0, 1, 0, 0, 288), Tab(1, 1, 0, 0, 1008), Tab(2, 1, 0, 0, 1728), Tab(3, 1, 0, 0, 2880)});
    // In the replay the tab list stands between alignment and margins. It follows the stored
    // records, not the bitmap, which by now holds the failed set's columns.
    Calls want = Then({"SOFontSize(24)", "SOAlign(1)"}, list);
    want = Then(want, {"SOMargins(1440,10800)", "SOIndents(0,0,0)", "SOSpacing(3,240,0,0)", "SOChar(65)",
                       "SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(s.take(), want) << Join(want);
}

TEST(TabSet, EndOfFileStoresMissingBytesAsFF) {
    Session s(Cat({B({0xF1}), Repeat(0, 52), B({0x80, 0, 0, 0})}));
    s.read();
    EXPECT_EQ(s.proc->TabBits[0], 0x80);
    for (int i = 4; i < 32; ++i) EXPECT_EQ(s.proc->TabBits[i], 0xFF) << i;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(s.proc->TabTypes[i], 0xFF) << i;
    // The 0xFF bytes would mean many set columns, yet the records stay empty: they are filled only
    // after the closing code has matched.
    for (const TabStop &t : s.proc->WpfSave.Tabs) EXPECT_EQ(t.Position, 0);
}

TEST(TabSet, NewSetClearsOnlyThePositionOfUnusedRecords) {
    Session s(Cat({TabSetCode({12, 17, 22, 30}, {3, 3, 6, 7}), TabSetCode({20, 40})}));
    s.read();
    Calls got = s.take();
    Calls tail(got.end() - 6, got.end());
    EXPECT_EQ(tail, Then(List({Tab(0, 1, 0, 0, 1440), Tab(1, 1, 0, 0, 4320)}), {"SOBreak(2,0)", "=> -1"})) << Join(got);
    const TabStop *t = s.proc->WpfSave.Tabs;
    // The leftovers come from nibbles 6 and 7 of the first set. They matter because a later set
    // with nibble 5 or 8 to 15 brings such a record back with its old type and leader.
    EXPECT_EQ(t[2].Position, 0);
    EXPECT_EQ(t[2].Type, 2);
    EXPECT_EQ(t[2].Leader, kDot);
    EXPECT_EQ(t[3].Position, 0);
    EXPECT_EQ(t[3].Type, 4);
    EXPECT_EQ(t[3].AlignChar, kDot);
    EXPECT_EQ(t[3].Leader, kDot);
}

TEST(TabSet, NegativePositionsCountAsSetInTheEndPasses) {
    // Left margin at column 200: columns 100, 105, 110 give -14400, -13680,
    // -12960. The first pass stops at record 2 (not 0); the half-inch step
    // clears it; records 0 and 1 stay. Nothing is sent: no position is > 0.
    Session s(Cat({B({0xC0, 0x00, 0x00, 0xC8, 0xFA, 0xC0}), TabSetCode({100, 105, 110})}));
    s.read();
    Calls got = s.take();
    Calls tail(got.end() - 4, got.end());
    EXPECT_EQ(tail, Then(List(), {"SOBreak(2,0)", "=> -1"})) << Join(got);
    const TabStop *t = s.proc->WpfSave.Tabs;
    EXPECT_EQ(t[0].Position, -14400);
    EXPECT_EQ(t[1].Position, -13680);
    EXPECT_EQ(t[2].Position, 0);
}

TEST(TabSet, StopsOutliveAMarginChangeAndReachTheReplay) {
    // Answering 1 to the kind 1 break ends the first call at the 0x0A, which brings on a second
    // replay. The left margin moves from column 10 to 20, but the stops keep 720 and 1440, worked
    // out against the old margin.
    Session s(Cat({TabSetCode({15, 20}), B({0xC0, 0x00, 0x00, 0x14, 0x50, 0xC0, 0x0A})}),
              [](int32_t k) { return k == 1 ? 1 : 0; });
    s.read();
    Calls list = List({Tab(0, 1, 0, 0, 720), Tab(1, 1, 0, 0, 1440)});
    Calls want = Then(DefaultReplay(), list);
    want = Then(want, {"SOMargins(2880,11520)", "SOBreak(1,0)", "=> 0"});
    EXPECT_EQ(s.take(), want) << Join(want);
    s.read();
    want = Then(Then({"SOFontSize(24)", "SOAlign(1)"}, list),
                {"SOMargins(2880,11520)", "SOIndents(0,0,0)", "SOSpacing(3,240,0,0)", "SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(s.take(), want) << Join(want);
}

TEST(GiveTabstops, SlotOrderOnlyPositionsAboveZeroAddressesInsideTabs) {
    Session s(Bytes{});
    WpfSave save;
    VwGetData(&save, s.proc);
    // Slot 0 lies at 2000 and slot 5 at 100, so sorting by position would show up here. Empty
    // slots between used ones do not end the list, and slot 7 at -5 is left out of it.
    save.Tabs[0].Position = 2000;
    save.Tabs[5].Position = 100;
    save.Tabs[5].Type = 4;
    save.Tabs[5].AlignChar = 0x2C;
    save.Tabs[5].Leader = kDot;
    save.Tabs[7].Position = -5;
    save.Tabs[39].Position = 1;
    VwSetData(&save, s.proc);
    s.read();
    Calls want = Then({"SOFontSize(24)", "SOAlign(1)"},
                      List({Tab(0, 1, 0, 0, 2000), Tab(5, 4, 0x2C, kDot, 100), Tab(39, 1, 0, 0, 1)}));
    want = Then(want, {"SOMargins(1440,10800)", "SOIndents(0,0,0)", "SOSpacing(3,240,0,0)", "SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(s.take(), want) << Join(want);
}

TEST(AlignChar, UpdatesDecimalStopsPastTabCount) {
    Bytes d8 = B({0xD8, 0x00, 0x2C, 0xD8});
    // 0xD8 updates from record TabCount + 1 on, and there just decimal records whose position is
    // not 0 and whose character differs. One change resends the whole list, unchanged stops
    // included; with no change nothing is sent.
    Calls set = FourDecimalList(kDot, kDot, kDot, kDot);
    // The count wraps at 256, so 256 tabs update records 1 to 3, just as no tab does.
    Bytes tabs256 = Repeat(0x09, 256);
    Calls specials256(256, "SOSpecial(1,1)");
    Calls specials39(39, "SOSpecial(1,1)");
    ExpectFirstReads({
        {"TabCount 0: record 0 left alone", Cat({FourDecimal(), d8}), Then(set, FourDecimalList(kDot, 0x2C, 0x2C, 0x2C))},
        {"TabCount 2: records 0 to 2 left alone", Cat({FourDecimal(), B({0x09, 0x09}), d8}),
         Then(Then(set, {"SOSpecial(1,1)", "SOSpecial(1,1)"}), FourDecimalList(kDot, kDot, kDot, 0x2C))},
        {"the tab of 0xC4 counts", Cat({FourDecimal(), B({0xC4, 0x05, 0x00, 0x00, 0xC4}), d8}),
         Then(Then(set, {"SOSpecial(1,2)"}), FourDecimalList(kDot, kDot, 0x2C, 0x2C))},
        {"a hard return resets the count", Cat({FourDecimal(), B({0x09, 0x09, 0x0A}), d8}),
         Then(Then(set, {"SOSpecial(1,1)", "SOSpecial(1,1)", "SOBreak(1,0)"}), FourDecimalList(kDot, 0x2C, 0x2C, 0x2C))},
        {"256 tabs count as 0", Cat({FourDecimal(), tabs256, d8}),
         Then(Then(set, specials256), FourDecimalList(kDot, 0x2C, 0x2C, 0x2C))},
        {"TabCount 39: nothing past it", Cat({FourDecimal(), Repeat(0x09, 39), d8}), Then(set, specials39)},
        {"same character: nothing sent", Cat({FourDecimal(), B({0xD8, 0x00, 0x2E, 0xD8})}), set},
        {"updated once, not twice", Cat({FourDecimal(), d8, d8}), Then(set, FourDecimalList(kDot, 0x2C, 0x2C, 0x2C))},
        {"no decimal stop: nothing sent", Cat({TabSetCode({12, 20}, {0, 2}), d8}),
         List({Tab(0, 1, 0, 0, 288), Tab(1, 2, 0, 0, 1440)})},
        {"a decimal stop at position 0 is not updated", Cat({TabSetCode({5, 10}, {3, 3}), d8}), List()},
        {"a negative decimal stop is updated; the list is sent without it", Cat({TabSetCode({0, 5}, {3, 3}), d8}),
         Then(List(), List())},
        {"closing mismatch: no record updated", Cat({FourDecimal(), B({0xD8, 0x2E, 0x2C, 0xD9})}), set, true},
        {"end of file for the character", Cat({FourDecimal(), B({0xD8, 0x00})}), set, true},
    });
}

TEST(AlignChar, CharacterStandsAfterMismatch) {
    // The new character is kept though no record was updated: the next
    // call's replay sends the stops as they stand, and a later tab set gives
    // its decimal stops the new character.
    Session s(Cat({FourDecimal(), B({0xD8, 0x2E, 0x2C, 0xD9}), TabSetCode({12}, {3})}));
    // 0x2C is stored before the closing byte 0xD9 fails the check, while the stops would be
    // updated only after a match.
    s.read();
    EXPECT_EQ(s.proc->WpfSave.AlignChar, 0x2C);
    s.take();
    s.read();
    Calls want = Then({"SOFontSize(24)", "SOAlign(1)"}, FourDecimalList(kDot, kDot, kDot, kDot));
    want = Then(want, {"SOMargins(1440,10800)", "SOIndents(0,0,0)", "SOSpacing(3,240,0,0)"});
    want = Then(want, List({Tab(0, 4, 0x2C, 0, 288)}));
    want = Then(want, {"SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(s.take(), want) << Join(want);
}

TEST(AlignChar, EndOfFileStoresFF) {
    Session s(B({0xD8, 0x00}));
    s.read();
    EXPECT_EQ(s.proc->WpfSave.AlignChar, 0xFF);
    Session t(B({0xD8}));
    t.read();
    EXPECT_EQ(t.proc->WpfSave.AlignChar, 0xFF);
}
