// The codes the filter passes over or reduces (SOCode), turned into the
// structure's page codes and events: page numbers, notes' kinds and
// numbers, columns, redline, the tab set of 4.1 and earlier and the
// alignment character of 0xC4. The byte layouts, as documents show them:
//
//   0x02                  the page number (headers and footers: "Page ^B")
//   0xC6 old new          page-number position, 0 none .. 8 bottom L & R
//   0xC7 oh ol nh nl      page number: (nh & 0x7F) << 8 | nl; nh's high bit
//                         Roman
//   0xE4 oh ol nh nl      next note number: two 7-bit bytes, high first
//   0xE2 def a b c d ...  0xFF L R: def bit 0 characters, bit 1 endnote;
//                         a, b the number (7-bit, high first), or the count
//                         of characters and the character
//   0xD2 n ... 0xFF L R   a footnote of 2.2 to 3.0, its number byte
//   0x8D                  inside a note: its number
//   0xDD old(11) new(11)  count (low 7 bits; high bit parallel), then five
//                         pairs left, right in tenths of an inch
//   0xF3 old(49) new(49)  the same with 24 pairs
//   0x87 / 0x88 0xAF 0xB0 column mode on / off (0x88 and 0xAF also a hard
//                         return, 0xB0 a hard page)
//   0x90 / 0x91           redline on / off
//   0xC9 old(20) new(20)  tab set: one bit per column 0..159, bit 0x80 of a
//                         byte first, all left stops
//   0xC4 c col start      c (low 7 bits) the alignment character, its high
//                         bit a dot leader
#include <algorithm>

#include "wp4structure.hpp"

namespace wp4host {
namespace {

constexpr int32_t kTwipsPerColumn = 144;

uint32_t Seven(uint8_t high, uint8_t low) { return (uint32_t{high} & 0x7F) << 7 | (low & 0x7F); }

// The column definition in the new half of 0xDD or 0xF3.
ColumnDefinition Columns(const uint8_t *half, int pairs) {
    ColumnDefinition c;
    c.parallel = (half[0] & 0x80) != 0;
    c.count = std::min<int>(half[0] & 0x7F, std::min(pairs, ColumnDefinition::kMax));
    for (int i = 0; i < c.count; ++i) {
        c.left[static_cast<size_t>(i)] = half[1 + 2 * i] * kTwipsPerColumn;
        c.right[static_cast<size_t>(i)] = half[2 + 2 * i] * kTwipsPerColumn;
    }
    return c;
}

// The new table of 0xC9 as a 4.2 tab set makes its stops: one left stop
// per set bit (at most 40), positions from the left margin, and of a run of
// stops at the end half an inch apart the left stops dropped but the run's
// first and the first two of the list.
layout::TabList OldTabSet(const uint8_t *table, int32_t leftMargin) {
    layout::TabList t;
    for (int col = 0; col < 160 && t.count < WPF_TAB_COUNT; ++col) {
        if (!(table[col >> 3] & (0x80 >> (col & 7)))) continue;
        TabStop &s = t.stops[t.count++];
        s = TabStop{};
        s.Type = WPF_TAB_LEFT;
        s.Position = col * kTwipsPerColumn - leftMargin;
    }
    int k = t.count - 1;
    while (k > 1 && t.stops[k].Position - t.stops[k - 1].Position == layout::kHalfInch) {
        if (t.stops[k].Type == WPF_TAB_LEFT) t.stops[k].Position = 0;
        --k;
    }
    int kept = 0;
    for (int i = 0; i < t.count; ++i)
        if (t.stops[i].Position > 0) t.stops[kept++] = t.stops[i];
    t.count = kept;
    return t;
}

}  // namespace

void Structure::columnModeOff() {
    columnEndsAtBreak_ = false;
    if (!codes_.columnMode) return;
    codes_.columnMode = false;
    onColumnMode(false);
}

static bool SameStops(const layout::TabList &a, const layout::TabList &b) {
    if (a.count != b.count) return false;
    for (int i = 0; i < a.count; ++i) {
        const TabStop &x = a.stops[i], &y = b.stops[i];
        if (x.Type != y.Type || x.AlignChar != y.AlignChar || x.Leader != y.Leader || x.Position != y.Position)
            return false;
    }
    return true;
}

// A tab list from the filter: the replay of the list 0xC9 replaced keeps
// the old stops in force; any other list is a new tab set, which ends them.
void Structure::keepOldTabs() {
    resumed_ = false;
    if (!oldTabs_) return;
    if (!filterTabsKnown_) filterTabs_ = fmt_.tabs, filterTabsKnown_ = true;
    if (SameStops(fmt_.tabs, filterTabs_)) fmt_.tabs = oldTabList_;
    else oldTabs_ = false;
}

// Before a resumed reader tells the carried codes again: they start afresh.
void Structure::resumeCodes() {
    codes_ = PageCodes();
    columnEndsAtBreak_ = false;
    oldTabs_ = false;
    resumed_ = true;
}

// The codes Code() reads: the filter's other codes (every byte of a file
// of zeros among them) are answered by the reader's bit test.
std::bitset<256> Structure::CodesRead() {
    std::bitset<256> b;
    for (int c : {0x02, 0x8D, 0x87, 0x88, 0xAF, 0xB0, 0x90, 0x91, 0xC6, 0xC7, 0xE4, 0xE2, 0xD2, 0xDD, 0xF3, 0xC9, 0xC4})
        b.set(static_cast<size_t>(c));
    return b;
}

void Structure::Code(int32_t code, const uint8_t *p, size_t n, uint32_t) {
    settle();
    PageCodes &c = codes_;
    switch (code) {
    case 0x02: onPageNumber(); break;
    case 0x8D: onNoteNumber(); break;
    case 0x87:
        if (!c.columnMode) c.columnMode = true, onColumnMode(true);
        break;
    case 0x88:
    case 0xAF: columnEndsAtBreak_ = c.columnMode; break;  // after the hard return that follows
    case 0xB0: columnModeOff(); break;
    case 0x90:
    case 0x91:
        if (c.redline != (code == 0x90)) c.redline = code == 0x90, onRedline(c.redline);
        break;
    case 0xC6:
        if (n < 2) break;
        c.position = p[1] <= 8 ? static_cast<PageNumberPosition>(p[1]) : PageNumberPosition::Unknown;
        onPageNumbering();
        break;
    case 0xC7:
        if (n < 4) break;
        c.numberSet = true;
        c.number = (uint32_t{p[2]} & 0x7F) << 8 | p[3];
        c.roman = (p[2] & 0x80) != 0;
        onPageNumbering();
        break;
    case 0xE4:
        if (n < 4) break;
        c.nextNote = Seven(p[2], p[3]);
        onNextNoteNumber();
        break;
    case 0xE2:
    case 0xD2: {
        NoteDefinition d;
        if (code == 0xD2) {
            d.number = n > 1 ? p[0] : 0;
        } else if (n > 3) {
            d.characters = (p[0] & 1) != 0;
            d.endnote = (p[0] & 2) != 0;
            if (d.characters) d.charCount = p[1], d.character = p[2];
            else d.number = Seven(p[1], p[2]);
        }
        c.note = d;
        onNoteDefinition();
        break;
    }
    case 0xDD:
        if (n >= 22) c.columns = Columns(p + 11, 5), onColumns();
        break;
    case 0xF3:
        if (n >= 98) c.columns = Columns(p + 49, 24), onColumns();
        break;
    case 0xC9:
        if (n < 40) break;
        if (!oldTabs_) filterTabs_ = fmt_.tabs, filterTabsKnown_ = !resumed_;
        oldTabs_ = true;
        oldTabList_ = OldTabSet(p + 20, fmt_.left);
        fmt_.tabs = oldTabList_;
        onOldTabSet(oldTabList_);
        break;
    case 0xC4:
        if (n < 1) break;
        c.alignChar = p[0] & 0x7F;
        c.alignLeader = (p[0] & 0x80) != 0;
        onTabAlign();
        break;
    default: break;
    }
}

}  // namespace wp4host
