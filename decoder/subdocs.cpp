// Subdocuments: headers and footers (0xD1), notes (0xD2, 0xE2), the page
// subdocument (0xF2) and the subdocument end (0xFF).
//
// Format notes: a start copies the whole record into OuterSave and an end
// copies it back, so whatever the subdocument changed is dropped at its end.
// There is one saved state, no stack. None of these codes has a closing
// code; each SOBreak answered with exactly 1 ends the read call at once.
#include "decoder.h"

namespace wp4 {
namespace {

void Save(WpfProc *p) { p->OuterSave = p->WpfSave; }
void Restore(WpfProc *p) { p->WpfSave = p->OuterSave; }

// An end: the restored state reaches the host with the next replay.
int EndSubdoc(WpfProc *p) {
    return SoBreak(p, SO_BREAK_SUBDOC_END) == 1 ? kStop : kGoOn;
}

// The start of a header, footer or note, whose fields are already set.
int StartWithMargins(WpfProc *p) {
    WpfSave &s = p->WpfSave;
    s.IndentLeft = s.IndentRight = s.IndentFirst = 0;
    if (SoBreak(p, SO_BREAK_SUBDOC_START) == 1) return kStop;
    SoSubdoc(p, s.SubdocType, s.SubdocSubtype);
    SoMargins(p, static_cast<int32_t>(s.LeftMargin), static_cast<int32_t>(s.RightMargin));
    SoIndents(p, 0, 0, 0);
    return kGoOn;
}

}  // namespace

// 0xD1 x x y y L R text 0xFF...: a header or footer with margin columns L
// and R. An L of 0xFF (or end of file) marks an empty one, which runs to
// the next 0xD1 and sends nothing.
int HeaderFooter(Decoder &d, int code, int) {
    WpfProc *p = d.proc;
    WpfSave &s = p->WpfSave;
    Skip(d, 4);
    Save(p);
    int m = GETC(d.in) & 0xFF;
    if (m == 0xFF) {
        Restore(p);
        int c;
        do c = GETC(d.in);
        while (c != code && c != -1);
        return kGoOn;
    }
    s.LeftMargin = static_cast<uint32_t>(Columns(m));
    s.RightMargin = static_cast<uint32_t>(Columns(GETC(d.in)));
    s.SubdocType = SO_SUBDOC_HEADER;
    s.SubdocSubtype = 3;
    return StartWithMargins(p);
}

// 0xD2 or 0xE2: starts a note when none is open, ends it otherwise.
// A start runs up to and including the first 0xFF, then L and R.
// SOCode hears of a start, before its break: the bytes up to the 0xFF carry
// the note's definition (0xE2: footnote or endnote, numbers or characters)
// and number.
int Note(Decoder &d, int code, int) {
    WpfProc *p = d.proc;
    WpfSave &s = p->WpfSave;
    if (s.InNoteSubdoc) {
        Untold(d);
        Restore(p);
        s.InNoteSubdoc = 0;
        return EndSubdoc(p);
    }
    int x;
    do x = Next(d);
    while (x != 0xFF && x != -1);
    Save(p);
    s.InNoteSubdoc = 1;
    s.LeftMargin = static_cast<uint32_t>(Columns(Next(d)));
    s.RightMargin = static_cast<uint32_t>(Columns(Next(d)));
    s.SubdocType = SO_SUBDOC_NOTE;
    s.SubdocSubtype = static_cast<uint16_t>(x);  // 0x00FF, or 0xFFFF at end of file
    if (x == -1) Untold(d);
    TellNow(d, code);
    return StartWithMargins(p);
}

// 0xF2 x x x x: starts a page subdocument, which keeps the margins and
// indents; the next 0xF2 ends it.
int PageSubdoc(Decoder &d, int, int) {
    WpfProc *p = d.proc;
    WpfSave &s = p->WpfSave;
    if (s.InPageSubdoc) {
        Restore(p);
        s.InPageSubdoc = 0;
        return EndSubdoc(p);
    }
    Skip(d, 4);
    Save(p);
    s.InPageSubdoc = 1;
    s.SubdocType = SO_SUBDOC_PAGE;
    s.SubdocSubtype = 0;
    if (SoBreak(p, SO_BREAK_SUBDOC_START) == 1) return kStop;
    SoSubdoc(p, SO_SUBDOC_PAGE, 0);
    return kGoOn;
}

// 0xFF x x x: ends whatever subdocument is open (or none: the last saved
// state comes back all the same).
int SubdocEnd(Decoder &d, int, int) {
    Skip(d, 3);
    Restore(d.proc);
    return EndSubdoc(d.proc);
}

}  // namespace wp4
