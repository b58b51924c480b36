// Text, breaks and special characters: hyphens, tabs, hard and soft
// returns, hard pages, the hard space, the hyphen characters, the soft
// hyphen and the extended character 0xE1.
#include "decoder.h"

namespace wp4 {

void HardBreakImplications(WpfProc *p) {
    WpfSave &s = p->WpfSave;
    if (s.IndentLeft != 0 || s.IndentRight != 0 || s.IndentFirst != 0) {
        s.IndentLeft = s.IndentRight = s.IndentFirst = 0;
        SoIndents(p, 0, 0, 0);
    }
    if (p->AlignActive != 0) {
        p->AlignActive = 0;
        SoAlign(p, SO_ALIGN_LEFT);
    }
    p->TabCount = 0;
}

// 0x2D: the hyphen. No SOChar, and a pending script stays pending.
int Hyphen(Decoder &d, int, int) {
    SoSpecial(d.proc, SO_SPECIAL_HYPHEN, 2);
    return kGoOn;
}

// 0x09, 0x89: a tab; counted for the alignment character code.
int Tab(Decoder &d, int, int) {
    d.proc->TabCount = static_cast<uint8_t>(d.proc->TabCount + 1);
    SoSpecial(d.proc, SO_SPECIAL_TAB, 1);
    return kGoOn;
}

// 0x0A, 0x88, 0x8C, 0xAF: a hard return. The host may end the read call
// here by answering 1; the paragraph's format is then reset by the next
// call's replay instead. 0x88 also ends column mode, 0xAF text columns,
// 0x8C a page: SOCode hears of them before the break.
int HardReturn(Decoder &d, int code, int) {
    TellNow(d, code);
    if (SoBreak(d.proc, SO_BREAK_HARD_RETURN) == 1) return kStop;
    HardBreakImplications(d.proc);
    return kGoOn;
}

// 0x0B, 0x0D: a soft return reaches the host as a space.
int SoftReturn(Decoder &d, int, int) {
    SoChar(d.proc, 0x20);
    ScriptEnd(d.proc);
    return kGoOn;
}

// 0x0C, 0xB0: a hard page. No break: indents and alignment stay.
int HardPage(Decoder &d, int, int) {
    SoSpecial(d.proc, SO_SPECIAL_PAGE, 1);
    d.proc->TabCount = 0;
    return kGoOn;
}

// 0xA0: the hard space.
int HardSpace(Decoder &d, int, int) {
    SoSpecial(d.proc, SO_SPECIAL_HARDSPACE, 1);
    ScriptEnd(d.proc);
    return kGoOn;
}

// 0xA9: a hyphen character that ends a pending script.
int HyphenCharScript(Decoder &d, int, int) {
    SoChar(d.proc, 0x2D);
    ScriptEnd(d.proc);
    return kGoOn;
}

// 0xAA, 0xAB: hyphen characters that leave a pending script alone.
int HyphenChar(Decoder &d, int, int) {
    SoChar(d.proc, 0x2D);
    return kGoOn;
}

// 0xAC, 0xAD, 0xAE: a soft hyphen, a place where the word may be broken.
int SoftHyphen(Decoder &d, int, int) {
    SoSpecial(d.proc, SO_SPECIAL_SOFT_HYPHEN, 1);
    return kGoOn;
}

// 0xE1 c 0xE1: an extended character, sent as it stands (a control byte or
// 0x2D here is a character, not a code); the byte 0xFF goes to SOCharX.
// When the document ends right after 0xE1 there is no character to send:
// nothing is sent for it, and the closing code (also missing) fails.
int ExtendedChar(Decoder &d, int code, int len) {
    int c = GETC(d.in);
    Skip(d, len - 1);
    if (c == 0xFF)
        SoCharX(d.proc, 0xFF, 1);
    else if (c >= 0)
        SoChar(d.proc, c);
    if (c >= 0) ScriptEnd(d.proc);
    return CloseCode(d, code);
}

}  // namespace wp4
