// Tab stops: the tab set 0xF1, the alignment character 0xD8, and the tab
// stop list sent to the host.
#include "codes.h"
#include "decoder.h"

namespace wp4 {
namespace {

// What a 4-bit tab type makes of a record. kKeep leaves Type or Leader as
// it was (types 5 and 8 to 15); decimal types take the alignment character.
constexpr uint16_t kKeep = 0xFFFF;
struct TabKind {
    uint16_t type;
    uint16_t leader;
    bool decimal;
};
constexpr TabKind kTabKinds[16] = {
    {WPF_TAB_LEFT, 0, false},      {WPF_TAB_CENTER, 0, false},    {WPF_TAB_RIGHT, 0, false},
    {WPF_TAB_DECIMAL, 0, true},    {WPF_TAB_LEFT, '.', false},    {kKeep, kKeep, false},
    {WPF_TAB_RIGHT, '.', false},   {WPF_TAB_DECIMAL, '.', true},  {kKeep, kKeep, false},
    {kKeep, kKeep, false},         {kKeep, kKeep, false},         {kKeep, kKeep, false},
    {kKeep, kKeep, false},         {kKeep, kKeep, false},         {kKeep, kKeep, false},
    {kKeep, kKeep, false},
};

constexpr int32_t kHalfInch = 720;

// Fills the records from the bitmap and types just read. The k-th set bit
// (column order) fills record k with its column and the k-th type nibble;
// at most 40 stops. Records after the last one filled hold no stop.
void BuildTabs(WpfProc *p) {
    WpfSave &s = p->WpfSave;
    int slot = 0;
    for (int col = 0; col < 256 && slot < WPF_TAB_COUNT; ++col) {
        uint8_t bits = p->TabBits[col >> 3];
        if (bits == 0) {  // no stop in this byte's eight columns
            col |= 7;
            continue;
        }
        if (!(bits & (0x80 >> (col & 7)))) continue;
        TabStop &t = s.Tabs[slot];
        uint8_t packed = p->TabTypes[slot >> 1];
        const TabKind &k = kTabKinds[(slot & 1) ? (packed & 0x0F) : (packed >> 4)];
        t.AlignChar = 0;
        t.Position = Wrap(static_cast<int64_t>(Columns(col)) - static_cast<int32_t>(s.LeftMargin));
        if (k.type != kKeep) t.Type = k.type;
        if (k.leader != kKeep) t.Leader = k.leader;
        if (k.decimal) t.AlignChar = s.AlignChar;
        ++slot;
    }
    for (int i = slot; i < WPF_TAB_COUNT; ++i) s.Tabs[i].Position = 0;
}

// Of a run of stops at the end of the table climbing by exactly half an
// inch, the left ones are the default stops the format writes out: drop
// them, keeping the run's first record and records 0 and 1.
void DropDefaultStops(WpfSave &s) {
    int k = WPF_TAB_COUNT - 1;
    while (k > 0 && s.Tabs[k].Position == 0) --k;
    while (k > 1 && Wrap(static_cast<int64_t>(s.Tabs[k].Position) - s.Tabs[k - 1].Position) == kHalfInch) {
        if (s.Tabs[k].Type == WPF_TAB_LEFT) s.Tabs[k].Position = 0;
        --k;
    }
}

}  // namespace

// The whole list, in slot order (not sorted): each record whose Position is
// above 0 goes out as the address of the record inside Tabs.
void GiveTabstops(WpfProc *p) {
    SoTabsBegin(p);
    for (const TabStop &t : p->WpfSave.Tabs)
        if (t.Position > 0) SoTab(p, &t);
    SoTabsEnd(p);
}

// 0xF1, 104 bytes, 0xF1: a tab set.
//
// Format notes:
//   offset  0  52 bytes  not used
//   offset 52  32 bytes  bitmap of columns 0 to 255, bit 0x80 of a byte first
//   offset 84  20 bytes  a type nibble per set bit, high nibble first
// Bytes missing at end of file are stored as 0xFF. Nothing changes in Tabs
// unless the closing code matches; then the records are built, the default
// stops dropped, and the list sent.
int TabSet(Decoder &d, int code, int len) {
    WpfProc *p = d.proc;
    Skip(d, len - kTabSetBitmap - kTabSetTypes);
    for (int i = 0; i < kTabSetBitmap; ++i) p->TabBits[i] = static_cast<uint8_t>(GETC(d.in));  // -1 stores 0xFF
    for (int i = 0; i < kTabSetTypes; ++i) p->TabTypes[i] = static_cast<uint8_t>(GETC(d.in));
    if (CloseCode(d, code) != kGoOn) return kFail;
    BuildTabs(p);
    DropDefaultStops(p->WpfSave);
    GiveTabstops(p);
    return kGoOn;
}

// 0xD8 x c 0xD8: the decimal alignment character becomes c. Decimal stops
// after the tabs already sent on this line (records past TabCount) take it;
// the list goes out again only when a record changed.
int AlignCharCode(Decoder &d, int code, int len) {
    WpfSave &s = d.save();
    Skip(d, len - 1);
    s.AlignChar = static_cast<uint8_t>(GETC(d.in));
    if (CloseCode(d, code) != kGoOn) return kFail;
    bool changed = false;
    for (int i = d.proc->TabCount + 1; i < WPF_TAB_COUNT; ++i) {
        TabStop &t = s.Tabs[i];
        if (t.Position != 0 && t.Type == WPF_TAB_DECIMAL && t.AlignChar != s.AlignChar) {
            t.AlignChar = s.AlignChar;
            changed = true;
        }
    }
    if (changed) GiveTabstops(d.proc);
    return kGoOn;
}

}  // namespace wp4
