// The read call: the replay of the current format state, the read loop and
// the dispatch of every byte value.
#include <array>

#include "decoder.h"

namespace wp4 {
namespace {

// Codes that are only passed over: a fixed number of payload bytes, then the
// closing code. End of file inside the payload does not stop the reading;
// the remaining reads yield -1 and the closing check fails.
int FixedSkip(Decoder &d, int code, int len) {
    Skip(d, len);
    return CloseCode(d, code);
}

// Codes that run up to the next byte equal to the code byte (consumed), or
// to the end of the document. No closing code, nothing sent.
int VariableSkip(Decoder &d, int code, int) {
    int c;
    do c = GETC(d.in);
    while (c != code && c != -1);
    return kGoOn;
}

int Ignored(Decoder &, int, int) { return kGoOn; }

struct Entry {
    Handler fn;
    uint8_t len;  // payload bytes of a fixed skip
};

struct Code {
    int byte;
    Handler fn;
    int len;
};

// Every byte value but the printable ones, which the loop sends itself.
// A value missing here is ignored.
constexpr Code kCodes[] = {
    {0x09, Tab, 0}, {0x89, Tab, 0},
    {0x0A, HardReturn, 0}, {0x88, HardReturn, 0}, {0x8C, HardReturn, 0}, {0xAF, HardReturn, 0},
    {0x0B, SoftReturn, 0}, {0x0D, SoftReturn, 0},
    {0x0C, HardPage, 0}, {0xB0, HardPage, 0},
    {0x2D, Hyphen, 0},
    {0x92, Attribute, 0}, {0x93, Attribute, 0},  // strikeout on, off
    {0x94, Attribute, 0}, {0x95, Attribute, 0},  // underline on, off
    {0x9C, Attribute, 0}, {0x9D, Attribute, 0},  // bold off, on
    {0xA0, HardSpace, 0},
    {0xA9, HyphenCharScript, 0}, {0xAA, HyphenChar, 0}, {0xAB, HyphenChar, 0},
    {0xAC, SoftHyphen, 0}, {0xAD, SoftHyphen, 0}, {0xAE, SoftHyphen, 0},
    {0xBC, Script, 0}, {0xBD, Script, 0},
    {0xC0, Margins, 4},
    {0xC1, LineSpacing, 2},
    {0xC2, MarginRelease, 1},
    {0xC3, CenterOrFlushRight, 3}, {0xC4, CenterOrFlushRight, 3},
    {0xC5, FixedSkip, 4}, {0xC7, FixedSkip, 4}, {0xD0, FixedSkip, 4},
    {0xD6, FixedSkip, 4}, {0xE4, FixedSkip, 4}, {0xF0, FixedSkip, 4},
    {0xC6, FixedSkip, 2}, {0xCE, FixedSkip, 2}, {0xD3, FixedSkip, 2}, {0xD4, FixedSkip, 2},
    {0xD9, FixedSkip, 2}, {0xDB, FixedSkip, 2}, {0xDE, FixedSkip, 2}, {0xEC, FixedSkip, 2},
    {0xC8, FixedSkip, 6},
    {0xC9, FixedSkip, 40},
    {0xCA, FixedSkip, 1}, {0xCD, FixedSkip, 1}, {0xCF, FixedSkip, 1},
    {0xE7, FixedSkip, 1}, {0xE8, FixedSkip, 1},
    {0xCB, PitchFont, 4},
    {0xCC, LeftIndent, 2},
    {0xD1, HeaderFooter, 0},
    {0xD2, Note, 0}, {0xE2, Note, 0},
    {0xD5, LinesPerInch, 2},
    {0xD7, VariableSkip, 0}, {0xDC, VariableSkip, 0}, {0xDF, VariableSkip, 0},
    {0xE9, VariableSkip, 0}, {0xEA, VariableSkip, 0}, {0xED, VariableSkip, 0},
    {0xD8, AlignCharCode, 2},
    {0xDA, UnderlineModeCode, 2},
    {0xDD, ColumnDef, 22},
    {0xE0, Indent, 2},
    {0xE1, ExtendedChar, 1},
    {0xE3, FixedSkip, 148},
    {0xE5, FixedSkip, 21},
    {0xE6, FixedSkip, 9},
    {0xEB, FixedSkip, 30},
    {0xEE, FixedSkip, 42},
    {0xEF, FixedSkip, 16},
    {0xF1, TabSet, 104},
    {0xF2, PageSubdoc, 0},
    {0xF3, ColumnDef, 98},
    {0xFF, SubdocEnd, 0},
};

constexpr std::array<Entry, 256> MakeDispatch() {
    std::array<Entry, 256> t{};
    for (auto &e : t) e = Entry{Ignored, 0};
    for (const Code &c : kCodes) t[c.byte] = Entry{c.fn, static_cast<uint8_t>(c.len)};
    return t;
}

constexpr std::array<Entry, 256> kDispatch = MakeDispatch();

// The replay at the start of every read call: the whole current format
// state, so that a host that restored a saved record sees where it stands.
void SetupInfo(WpfProc *p) {
    WpfSave &s = p->WpfSave;
    p->TabCount = 0;
    p->AlignActive = 0;
    if (s.SubdocType != 0) SoSubdoc(p, s.SubdocType, s.SubdocSubtype);
    if (s.Bold) SoAttr(p, SO_ATTR_BOLD, 1);
    if (s.Strikeout) SoAttr(p, SO_ATTR_STRIKEOUT, 1);
    if (s.Underline) {
        int attr = UnderlineAttribute(s.UnderlineMode);
        if (attr != 0) SoAttr(p, attr, 1);
    }
    SoFontSize(p, s.FontSize);
    HardBreakImplications(p);
    SoAlign(p, SO_ALIGN_LEFT);
    GiveTabstops(p);
    SoMargins(p, static_cast<int32_t>(s.LeftMargin), static_cast<int32_t>(s.RightMargin));
    SoIndents(p, s.IndentLeft, s.IndentRight, s.IndentFirst);
    SoSpacing(p, 3, LineDistance(s), 0, 0);
}

}  // namespace
}  // namespace wp4

extern "C" int32_t VwStreamRead(CharStream *stream, WpfProc *proc) {
    using namespace wp4;
    SetupInfo(proc);
    Decoder d{stream, proc};
    for (;;) {
        int c = GETC(stream);
        // Printable bytes, the bulk of any document: one range test, one call,
        // laid out as the straight path through the loop.
        if (__builtin_expect(c >= 0x20 && c <= 0x7F && c != 0x2D, 1)) {
            SoChar(proc, c);
            ScriptEnd(proc);
            continue;
        }
        if (c < 0) {
            SoBreak(proc, SO_BREAK_EOF);  // the answer changes nothing here
            return -1;
        }
        const Entry &e = kDispatch[c];
        int r = e.fn(d, c, e.len);
        if (r != kGoOn) return r;
    }
}
