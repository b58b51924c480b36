// Spacing, pitch and columns: 0xC1, 0xD5, 0xCB, 0xDD, 0xF3.
#include "decoder.h"

namespace wp4 {
namespace {

void SendSpacing(WpfProc *p) { SoSpacing(p, 3, LineDistance(p->WpfSave), 0, 0); }

}  // namespace

// 0xC1 x S 0xC1: line spacing in half lines. The only code that checks its
// closing code before its call: on a mismatch Spacing is stored but not sent.
int LineSpacing(Decoder &d, int code, int len) {
    Skip(d, len - 1);
    d.save().Spacing = static_cast<uint16_t>(GETC(d.in));
    if (CloseCode(d, code) != kGoOn) return kFail;
    SendSpacing(d.proc);
    return kGoOn;
}

// 0xD5 x N 0xD5: N lines per inch, LineHeight = 1440 / N (truncated, kept in
// 16 bits; -1 at end of file gives -1440). N = 0 has no quotient: the line
// height is left as it was and sent again.
int LinesPerInch(Decoder &d, int code, int len) {
    WpfSave &s = d.save();
    Skip(d, len - 1);
    int n = GETC(d.in);
    if (n != 0) s.LineHeight = static_cast<uint16_t>(1440 / n);
    SendSpacing(d.proc);
    return CloseCode(d, code);
}

// 0xCB x x P F 0xCB: pitch P and font F. FontSize = 240 / P; a pitch byte
// with bit 7 set counts by its magnitude, 256 - P (so -1 at end of file
// gives 257 and FontSize 0). P = 0 has no quotient: the font size is left
// as it was and sent again.
int PitchFont(Decoder &d, int code, int len) {
    WpfSave &s = d.save();
    Skip(d, 2);
    int pitch = GETC(d.in);
    if (pitch & 0x80) pitch = 256 - pitch;
    if (pitch != 0) s.FontSize = static_cast<uint16_t>(240u / static_cast<unsigned>(pitch));
    Skip(d, len - 3);  // the font byte
    SoFontSize(d.proc, s.FontSize);
    return CloseCode(d, code);
}

// 0xDD (22 bytes) and 0xF3 (98 bytes): column definitions, kept in the
// state block and not reported.
//
// Format notes:        0xDD            0xF3
//   bytes passed over  1 + 10          1 + 48
//   column count       1 (AND 0x7F)    1 (AND 0x7F)
//   column pairs       5 -> width 0-4  24 -> width 1-24
// Each pair is a left and a right column; the width is (R - L) x 144.
int ColumnDef(Decoder &d, int code, int len) {
    WpfProc *p = d.proc;
    const bool wide = code == 0xF3;
    const int skip = wide ? 49 : 11;
    const int first = wide ? 1 : 0;
    const int pairs = wide ? 24 : 5;
    SkipKept(d, skip);
    p->WpfSave.ColumnCount = static_cast<uint8_t>(Next(d) & 0x7F);
    p->WpfSave.ColumnDefPos = VwCharTell(d.in);
    for (int i = first; i < first + pairs; ++i) {
        int left = Next(d);
        int right = Next(d);
        p->ColumnWidth[i] = Columns(right - left);
    }
    SkipKept(d, len - skip - 1 - 2 * pairs);  // nothing: the pairs fill the payload
    return CloseCode(d, code);
}

}  // namespace wp4
