// The read call: the replay of the current format state, the read loop and
// the dispatch of every byte value.
#include <array>

#include "codes.h"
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
int FixedSkipKept(Decoder &d, int code, int len) {
    SkipKept(d, len);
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
// For SOCode: the bytes before the one that ends the code; one the end of
// the document cuts off is not reported.
int VariableSkipKept(Decoder &d, int code, int) {
    int c;
    while ((c = GETC(d.in)) != code && c != -1) Keep(d, c);
    if (c == -1) Untold(d);
    return kGoOn;
}

int Ignored(Decoder &, int, int) { return kGoOn; }

struct Entry {
    Handler fn;
    uint8_t len;  // payload bytes of a code with a closing code, else 0
};

struct Code {
    int byte;
    Handler fn;
};

// The handlers of the byte values that do something. Of the rest, the codes
// of the code table (codes.h) are passed over: a code with a closing code
// that has no handler here is a fixed skip, and the variable skips run to
// their next byte; any other value is ignored. The printable bytes the loop
// sends itself. Each handler is given its code's payload length.
constexpr Code kCodes[] = {
    {0x09, Tab}, {0x89, Tab},
    {0x0A, HardReturn}, {0x88, HardReturn}, {0x8C, HardReturn}, {0xAF, HardReturn},
    {0x0B, SoftReturn}, {0x0D, SoftReturn},
    {0x0C, HardPage}, {0xB0, HardPage},
    {0x2D, Hyphen},
    {0x92, Attribute}, {0x93, Attribute},  // strikeout on, off
    {0x94, Attribute}, {0x95, Attribute},  // underline on, off
    {0x9C, Attribute}, {0x9D, Attribute},  // bold off, on
    {0xA0, HardSpace},
    {0xA9, HyphenCharScript}, {0xAA, HyphenChar}, {0xAB, HyphenChar},
    {0xAC, SoftHyphen}, {0xAD, SoftHyphen}, {0xAE, SoftHyphen},
    {0xBC, Script}, {0xBD, Script},
    {0xC0, Margins},
    {0xC1, LineSpacing},
    {0xC2, MarginRelease},
    {0xC3, CenterOrFlushRight}, {0xC4, CenterOrFlushRight},
    {0xCB, PitchFont},
    {0xCC, LeftIndent},
    {0xD1, HeaderFooter},
    {0xD2, Note}, {0xE2, Note},
    {0xD5, LinesPerInch},
    {0xD8, AlignCharCode},
    {0xDA, UnderlineModeCode},
    {0xDD, ColumnDef},
    {0xE0, Indent},
    {0xE1, ExtendedChar},
    {0xF1, TabSet},
    {0xF2, PageSubdoc},
    {0xF3, ColumnDef},
    {0xFF, SubdocEnd},
};

constexpr std::array<Entry, 256> MakeDispatch() {
    std::array<Entry, 256> t{};
    for (auto &e : t) e = Entry{Ignored, 0};
    for (const FramedCode &c : kFramedCodes) t[c.byte] = Entry{FixedSkip, c.len};
    for (uint8_t v : kVariableSkips) t[v] = Entry{VariableSkip, 0};
    for (const Code &c : kCodes) t[c.byte].fn = c.fn;
    return t;
}

constexpr std::array<Entry, 256> kDispatch = MakeDispatch();

// ---- the dispatch for a host that installed SOCode

// A reported code: its payload is kept as the handler H reads it, and the
// host told after the handler, unless the handler told it before a break,
// or found nothing to tell. A code whose closing code failed is not
// reported: SOError has told of it.
template <Handler H>
int Told(Decoder &d, int code, int len) {
    Tap tap;
    tap.at = VwCharTell(d.in) - 1;
    d.tap = &tap;
    int r = H(d, code, len);
    d.tap = nullptr;
    if (r != kFail && !tap.told) SoCode(d.proc, code, tap.bytes, tap.n, tap.at);
    return r;
}

// Decoded codes that also carry what the filter reduces away, with the
// reporting form of their handler: 0x88 ends column mode, 0x8C a page,
// 0xAF and 0xB0 text columns; 0xC4 names an alignment character; 0xD2 and
// 0xE2 a note's kind and number; 0xDD and 0xF3 define columns.
constexpr Code kReduced[] = {
    {0x88, Told<HardReturn>}, {0x8C, Told<HardReturn>}, {0xAF, Told<HardReturn>},
    {0xB0, Told<HardPage>},
    {0xC4, Told<CenterOrFlushRight>},
    {0xD2, Told<Note>}, {0xE2, Told<Note>},
    {0xDD, Told<ColumnDef>}, {0xF3, Told<ColumnDef>},
};

// As MakeDispatch, with every code passed over or reduced in its reporting
// form.
constexpr std::array<Entry, 256> MakeToldDispatch() {
    std::array<Entry, 256> t{};
    for (auto &e : t) e = Entry{Told<Ignored>, 0};
    for (const FramedCode &c : kFramedCodes) t[c.byte] = Entry{Told<FixedSkipKept>, c.len};
    for (uint8_t v : kVariableSkips) t[v] = Entry{Told<VariableSkipKept>, 0};
    for (const Code &c : kCodes) t[c.byte].fn = c.fn;
    for (const Code &c : kReduced) t[c.byte].fn = c.fn;
    return t;
}

constexpr std::array<Entry, 256> kToldDispatch = MakeToldDispatch();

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
    // SOCode installed or not is taken at the start of the read call.
    const Entry *dispatch = Reporting(proc) ? kToldDispatch.data() : kDispatch.data();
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
        const Entry &e = dispatch[c];
        int r = e.fn(d, c, e.len);
        if (r != kGoOn) return r;
    }
}
