// Margins, indents and alignment: 0xC0, 0xC2, 0xC3, 0xC4, 0xCC, 0xE0.
//
// Format notes: a position or distance byte counts columns of a tenth of an
// inch (144 twips). Arithmetic is signed 32-bit with wrap-around; the
// unsigned margins enter it with their 32-bit value, and a byte missing at
// end of file enters it as -1. Every handler here makes its changes and
// calls before it checks its closing code, so they stand on a mismatch.
#include "decoder.h"

namespace wp4 {
namespace {

int32_t Signed(uint32_t v) { return static_cast<int32_t>(v); }

void SendIndents(WpfProc *p) {
    const WpfSave &s = p->WpfSave;
    SoIndents(p, s.IndentLeft, s.IndentRight, s.IndentFirst);
}

}  // namespace

// 0xC0 x x L R 0xC0: left and right margin columns, from the page's edge.
int Margins(Decoder &d, int code, int len) {
    WpfSave &s = d.save();
    Skip(d, len - 2);
    s.LeftMargin = static_cast<uint32_t>(Columns(GETC(d.in)));
    s.RightMargin = static_cast<uint32_t>(Columns(GETC(d.in)));
    SoMargins(d.proc, Signed(s.LeftMargin), Signed(s.RightMargin));
    if (s.IndentLeft != 0 || s.IndentRight != 0 || s.IndentFirst != 0) {
        s.IndentLeft = s.IndentRight = s.IndentFirst = 0;
        SoIndents(d.proc, 0, 0, 0);
    }
    return CloseCode(d, code);
}

// 0xC2 N 0xC2: margin release, the first line moves N columns left.
int MarginRelease(Decoder &d, int code, int len) {
    WpfSave &s = d.save();
    int n = GETC(d.in);
    Skip(d, len - 1);
    s.IndentFirst = Wrap(static_cast<int64_t>(s.IndentFirst) - Columns(n));
    SendIndents(d.proc);
    return CloseCode(d, code);
}

// 0xC3 P x x 0xC3: centring, unless P is 1.
// 0xC4 P x x 0xC4: flush right when P is 0x0A; otherwise it stands for a tab.
int CenterOrFlushRight(Decoder &d, int code, int len) {
    int p = Next(d);
    SkipKept(d, len - 1);
    if (code == 0xC3) {
        if (p != 1) {
            SoAlign(d.proc, SO_ALIGN_CENTER);
            d.proc->AlignActive = 1;
        }
    } else if (p == 0x0A) {
        SoAlign(d.proc, SO_ALIGN_RIGHT);
        d.proc->AlignActive = 1;
        Untold(d);  // decoded whole: nothing reduced
    } else {
        d.proc->TabCount = static_cast<uint8_t>(d.proc->TabCount + 1);
        SoSpecial(d.proc, SO_SPECIAL_TAB, 2);
    }
    return CloseCode(d, code);
}

// 0xCC x K 0xCC: left indent to column K, the first line with it.
int LeftIndent(Decoder &d, int code, int len) {
    WpfSave &s = d.save();
    Skip(d, len - 1);
    int k = GETC(d.in);
    int32_t v = Wrap(static_cast<int64_t>(Columns(k)) - Signed(s.LeftMargin));
    s.IndentFirst = v;
    s.IndentLeft = v;
    SendIndents(d.proc);
    return CloseCode(d, code);
}

// 0xE0 A B 0xE0: indent. A first byte above 0 (any of 1 to 255) sets the
// left indent to column B and the right indent to A columns left of the
// right margin. A first byte 0 (or end of file) adds B columns to the
// first-line and right indents and sets the left indent with the first.
int Indent(Decoder &d, int code, int len) {
    WpfSave &s = d.save();
    int a = GETC(d.in);
    int b = GETC(d.in);
    Skip(d, len - 2);
    if (a > 0) {
        s.IndentLeft = Wrap(static_cast<int64_t>(Columns(b)) - Signed(s.LeftMargin));
        s.IndentRight = Wrap(static_cast<int64_t>(Signed(s.RightMargin)) - Columns(a));
    } else {
        s.IndentFirst = Wrap(static_cast<int64_t>(s.IndentFirst) + Columns(b));
        s.IndentLeft = s.IndentFirst;
        s.IndentRight = Wrap(static_cast<int64_t>(s.IndentRight) + Columns(b));
    }
    SendIndents(d.proc);
    return CloseCode(d, code);
}

}  // namespace wp4
