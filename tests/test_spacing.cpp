// Spacing, pitch and columns: 0xC1, 0xD5, 0xCB, 0xDD, 0xF3.
#include <gtest/gtest.h>

#include "harness.h"

using namespace wp4test;

namespace {

// The list is taken by value, so the caller's own list stays as it was and the joined copy is
// returned.
Calls Then(Calls c, const Calls &more) {
    c.insert(c.end(), more.begin(), more.end());
    return c;
}

// The round parentheses matter: they build n equal bytes, where braces would build a list of just
// two.
Bytes Repeat(int byte, int n) { return Bytes(static_cast<size_t>(n), static_cast<uint8_t>(byte)); }

// Six bytes in all: the code, two bytes before the pitch, the pitch, one font byte and the closing
// code. A closing other than 0xCB makes the mismatch cases.
Bytes Pitch(int p, int closing = 0xCB) { return B({0xCB, 0x00, 0x00, p, 0x01, closing}); }

// The default replay with another font size and line distance.
Calls Replay(int fontSize, int distance) {
    return {"SOFontSize(" + std::to_string(fontSize) + ")", "SOAlign(1)", "SOTabsBegin()", "SOTabsEnd()",
            "SOMargins(1440,10800)", "SOIndents(0,0,0)", "SOSpacing(3," + std::to_string(distance) + ",0,0)"};
}

}  // namespace

// The second byte after 0xC1 is the one that counts, in half lines of the default height 240: 4 *
// 240 / 2 = 480, and 255 * 240 / 2 = 30600. A failing closing byte suppresses the call here,
// unlike 0xD5 and 0xCB below.
TEST(Spacing, LineSpacing) {
    ExpectFirstReads({
        {"double", B({0xC1, 0x02, 0x04, 0xC1}), {"SOSpacing(3,480,0,0)"}},
        {"one and a half", B({0xC1, 0x02, 0x03, 0xC1}), {"SOSpacing(3,360,0,0)"}},
        {"zero", B({0xC1, 0x02, 0x00, 0xC1}), {"SOSpacing(3,0,0,0)"}},
        {"255 half lines", B({0xC1, 0x02, 0xFF, 0xC1}), {"SOSpacing(3,30600,0,0)"}},
        {"closing checked before the call", B({0xC1, 0x02, 0x04, 0xC0}), {}, true},
        {"end of file", B({0xC1, 0x02}), {}, true},
    });
}

// The line height is 1440 / n, rounded down, and the distance sent is that height times the half
// lines / 2, again rounded down. For 7 lines at spacing 3: 1440 / 7 = 205, then 205 * 3 / 2 = 307.
// A count of 0 leaves the stored height alone. At end of file the missing byte reads as -1, so
// 1440 / -1 = -1440, which in 16 bits is 65536 - 1440 = 64096.
TEST(Spacing, LinesPerInch) {
    ExpectFirstReads({
        {"8 lines per inch", B({0xD5, 0x06, 0x08, 0xD5}), {"SOSpacing(3,180,0,0)"}},
        {"7 lines per inch rounds down", B({0xD5, 0x06, 0x07, 0xD5}), {"SOSpacing(3,205,0,0)"}},
        {"7 lines per inch at spacing 3", B({0xC1, 0x00, 0x03, 0xC1, 0xD5, 0x06, 0x07, 0xD5}),
         {"SOSpacing(3,360,0,0)", "SOSpacing(3,307,0,0)"}},
        {"1 line per inch at spacing 255", B({0xC1, 0x00, 0xFF, 0xC1, 0xD5, 0x00, 0x01, 0xD5}),
         {"SOSpacing(3,30600,0,0)", "SOSpacing(3,183600,0,0)"}},
        {"255 lines per inch", B({0xD5, 0x06, 0xFF, 0xD5}), {"SOSpacing(3,5,0,0)"}},
        {"0 lines per inch keeps the line height", B({0xD5, 0x06, 0x00, 0xD5}), {"SOSpacing(3,240,0,0)"}},
        {"0 after 8 keeps 180", B({0xD5, 0x06, 0x08, 0xD5, 0xD5, 0x06, 0x00, 0xD5}),
         {"SOSpacing(3,180,0,0)", "SOSpacing(3,180,0,0)"}},
        {"closing checked after the call", B({0xD5, 0x06, 0x08, 0xD6}), {"SOSpacing(3,180,0,0)"}, true},
        {"end of file: -1440 kept in 16 bits", B({0xD5, 0x06}), {"SOSpacing(3,64096,0,0)"}, true},
    });
}

// The font size is 240 / pitch, rounded down: 240 / 7 = 34 and 240 / 127 = 1. From 0x80 up the
// pitch is 256 minus the byte, so 0xF4 (244) gives 12. A missing byte reads as -1 and becomes 256
// + 1 = 257, and 240 / 257 = 0. The call is made before the font byte and the closing code are
// found missing or wrong.
TEST(Spacing, PitchAndFont) {
    ExpectFirstReads({
        {"pitch 12", Pitch(0x0C), {"SOFontSize(20)"}},
        {"pitch 7", B({0xCB, 0x00, 0x00, 0x07, 0x00, 0xCB}), {"SOFontSize(34)"}},
        {"pitch 1", Pitch(0x01), {"SOFontSize(240)"}},
        {"pitch 33", Pitch(0x21), {"SOFontSize(7)"}},
        {"pitch 127", Pitch(0x7F), {"SOFontSize(1)"}},
        {"0xF4 counts as 12", Pitch(0xF4), {"SOFontSize(20)"}},
        {"0x80 counts as 128", Pitch(0x80), {"SOFontSize(1)"}},
        {"0x81 counts as 127", Pitch(0x81), {"SOFontSize(1)"}},
        {"0xFF counts as 1", Pitch(0xFF), {"SOFontSize(240)"}},
        {"pitch 0 keeps the font size", Pitch(0x00), {"SOFontSize(24)"}},
        {"pitch 0 after 12 keeps 20", Cat({Pitch(0x0C), Pitch(0x00)}), {"SOFontSize(20)", "SOFontSize(20)"}},
        {"closing checked after the call", Pitch(0x0C, 0xCC), {"SOFontSize(20)"}, true},
        {"end of file for the pitch: 257, font size 0", B({0xCB, 0x00, 0x00}), {"SOFontSize(0)"}, true},
        {"end of file for the font", B({0xCB, 0x00, 0x00, 0x0C}), {"SOFontSize(20)"}, true},
    });
}

// Values stored before a failed closing code reach the host with the next
// call's replay, also where the handler's own call did not happen (0xC1).
TEST(Spacing, NextCallReplaysWhatWasStored) {
    // Each row lists the two replay values the failed code may have changed; the other one keeps
    // its default of 24 or 240. In the second row -1 is stored as 65535, and 65535 * 240 / 2 =
    // 7864200.
    struct {
        const char *name;
        Bytes in;
        int fontSize, distance;
    } cases[] = {
        {"line spacing, mismatch", B({0xC1, 0x02, 0x04, 0xC0}), 24, 480},
        {"line spacing, end of file: 65535 half lines", B({0xC1, 0x02}), 24, 7864200},
        {"lines per inch, mismatch", B({0xD5, 0x06, 0x08, 0xD6}), 24, 180},
        {"lines per inch, end of file", B({0xD5}), 24, 64096},
        {"pitch, mismatch", Pitch(0x0C, 0xCC), 20, 240},
        {"pitch, end of file", B({0xCB, 0x00}), 0, 240},
    };
    for (auto &c : cases) {
        Session s(c.in);
        s.read();
        // Drops what the first read told, so that the comparison below sees the second read alone:
        // the replay, then the end of file.
        s.take();
        s.read();
        Calls want = Then(Replay(c.fontSize, c.distance), {"SOBreak(2,0)", "=> -1"});
        EXPECT_EQ(s.take(), want) << c.name << "\n" << Join(want);
    }
}

// Looks at the stored field instead of the call. With the default spacing of 2 half lines the
// distance is 64096 * 2 / 2, so the field and the value sent agree.
TEST(Spacing, LineHeightAfterEndOfFile) {
    Session s(B({0xD5, 0x06}));
    s.read();
    EXPECT_EQ(s.proc->WpfSave.LineHeight, 64096);  // -1440 in 16 bits
}

namespace {

// 0xDD: a first byte, ten more, the count, five pairs.
Bytes ColumnsDD(int count, std::initializer_list<int> pairs, int closing = 0xDD) {
    // The count is byte 12, so the pairs begin at offset 13 from the 0xDD; with ten bytes of pairs
    // and the closing code the whole is 24 bytes.
    Bytes b = Cat({B({0xDD}), Repeat(0x11, 11), B({count})});
    Bytes p = B(pairs);
    // Missing pairs become (0, 0) and so give width 0; anything beyond five pairs would be cut
    // off.
    p.resize(10, 0);
    return Cat({b, p, B({closing})});
}

// 0xF3: a first byte, 48 more, the count, 24 pairs: pair k is (k, 2k).
Bytes ColumnsF3(int count) {
    // The count is byte 50, so the pairs begin at offset 51 from the 0xF3, and the whole code is
    // 100 bytes long.
    Bytes b = Cat({B({0xF3}), Repeat(0x22, 49), B({count})});
    for (int k = 0; k < 24; ++k) b = Cat({b, B({k, 2 * k})});
    return Cat({b, B({0xF3})});
}

}  // namespace

// A width is (right - left) * 144: (40 - 10) * 144 = 4320, and the same for 45 to 75. The count
// drops bit 7, so 0x82 is stored as 2. No host call stands between "AB" and the end of file.
TEST(Columns, DefinitionIsStoredNotSent) {
    Session s(Cat({Text("AB"), ColumnsDD(0x82, {10, 40, 45, 75})}));
    s.read();
    Calls want = Then(DefaultReplay(), {"SOChar(65)", "SOChar(66)", "SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(s.take(), want);
    const WpfProc *p = s.proc;
    EXPECT_EQ(p->WpfSave.ColumnCount, 2);
    EXPECT_EQ(p->WpfSave.ColumnDefPos, 2u + 13u);  // just after the count byte
    EXPECT_EQ(p->ColumnWidth[0], 4320);
    EXPECT_EQ(p->ColumnWidth[1], 4320);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(p->ColumnWidth[i], 0) << i;
}

// A right edge before the left one is stored as it comes: (10 - 40) * 144 = -4320. The count is
// not held to the five pairs either.
TEST(Columns, NegativeWidthAndCountBit7) {
    Session s(ColumnsDD(0xFF, {40, 10}));
    s.read();
    EXPECT_EQ(s.proc->WpfSave.ColumnCount, 0x7F);
    EXPECT_EQ(s.proc->ColumnWidth[0], -4320);
}

TEST(Columns, WideDefinitionFillsEntries1To24) {
    // 0xDD first (entries 0 to 4), then 0xF3 (1 to 24): entry 0 stays.
    Bytes dd = ColumnsDD(0x02, {0, 5, 0, 5, 0, 5, 0, 5, 0, 5});
    Session s(Cat({dd, ColumnsF3(0x83)}));
    s.read();
    const WpfProc *p = s.proc;
    EXPECT_EQ(p->WpfSave.ColumnCount, 3);
    // The 0xF3 starts after the 24 bytes of the first code, so the position is 24 + 51 = 75.
    EXPECT_EQ(p->WpfSave.ColumnDefPos, dd.size() + 51u);
    EXPECT_EQ(p->ColumnWidth[0], 720);
    // Pair k goes to entry k + 1 with width (2k - k) * 144; entry 24 therefore holds pair 23, 23 *
    // 144 = 3312.
    for (int i = 1; i <= 24; ++i) EXPECT_EQ(p->ColumnWidth[i], (i - 1) * 144) << i;
    // And the other way round: 0xDD leaves entries 5 to 24.
    Session t(Cat({ColumnsF3(0x01), ColumnsDD(0x02, {})}));
    // Five zero pairs overwrite entries 0 to 4, among them the 144, 288 and 432 the wide code had
    // put in 2 to 4.
    t.read();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t.proc->ColumnWidth[i], 0) << i;
    for (int i = 5; i <= 24; ++i) EXPECT_EQ(t.proc->ColumnWidth[i], (i - 1) * 144) << i;
}

// Widths and count are stored as they are read, before the closing code is looked at, and no host
// call is made in any of the cases. The 0xF3 case has 61 bytes: its count is read and the data
// runs out among the pairs.
TEST(Columns, FieldsStandOnMismatchAndEndOfFile) {
    ExpectFirstReads({
        {"0xDD, mismatch", ColumnsDD(0x02, {10, 40}, 0xDE), {}, true},
        {"0xDD, end of file", B({0xDD}), {}, true},
        {"0xF3, end of file", Cat({B({0xF3}), Repeat(0, 60)}), {}, true},
    });
    Session s(ColumnsDD(0x02, {10, 40}, 0xDE));
    s.read();
    EXPECT_EQ(s.proc->WpfSave.ColumnCount, 2);
    EXPECT_EQ(s.proc->ColumnWidth[0], 4320);
    Session t(B({0xDD}));
    t.read();
    EXPECT_EQ(t.proc->WpfSave.ColumnCount, 0x7F);  // -1 AND 0x7F
    EXPECT_EQ(t.proc->ColumnWidth[0], 0);         // (-1) - (-1)
}
