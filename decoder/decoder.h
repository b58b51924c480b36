// Internal interface of the decoder: the handler type, the steps the
// handlers share, and one declaration per handler. Each family of codes
// lives in a file of its own; read.cpp holds the loop and the dispatch table.
#ifndef WP4_DECODER_H
#define WP4_DECODER_H

#include "../frame/routines.h"
#include "../frame/stream.h"

namespace wp4 {

// What a handler answers: go on with the read loop, or end the read call
// with VwStreamRead's result.
enum : int { kGoOn = 1, kStop = 0, kFail = -1 };

// What the host's code routine (SOCode) is told of the code being read: the
// payload bytes as they are read. The read loop sets one up for the codes it
// reports, and only while the routine is installed.
struct Tap {
    uint32_t at;         // offset of the code byte
    int32_t n = 0;       // payload bytes kept, at most WPF_CODE_PAYLOAD_MAX
    bool told = false;   // the handler has told the host itself, or must not
    uint8_t bytes[WPF_CODE_PAYLOAD_MAX];
};

// One decoding context: the stream and the state block of the read call.
struct Decoder {
    CharStream *in;
    WpfProc *proc;
    Tap *tap = nullptr;  // while a reported code is read, with SOCode installed
    WpfSave &save() { return proc->WpfSave; }
};

// Keeps a payload byte for SOCode (its low 8 bits: -1 at end of file is
// kept as 0xFF, though such a code is never reported).
inline void Keep(Decoder &d, int c) {
    if (d.tap && d.tap->n < WPF_CODE_PAYLOAD_MAX) d.tap->bytes[d.tap->n++] = static_cast<uint8_t>(c);
}

// One payload byte of a code: GETC, kept for SOCode when it is listening.
inline int Next(Decoder &d) {
    int c = GETC(d.in);
    Keep(d, c);
    return c;
}

// A code that sends a break tells the host before it: what the code means
// reaches the host whatever its answer to the break.
inline void TellNow(Decoder &d, int code) {
    if (!d.tap || d.tap->told) return;
    SoCode(d.proc, code, d.tap->bytes, d.tap->n, d.tap->at);
    d.tap->told = true;
}

// This occurrence of a reported code carries nothing to tell (a note's end,
// a flush right, a code the end of the document cut off).
inline void Untold(Decoder &d) {
    if (d.tap) d.tap->told = true;
}

// A handler is entered after its code byte has been consumed. `code` is the
// code byte; `len` the payload length of a code with a closing code (the
// code table, codes.h), 0 for the others. A handler with a closing code
// reads the payload bytes it names and passes over the rest of its `len`,
// so that it consumes exactly its payload before the closing code.
using Handler = int (*)(Decoder &d, int code, int len);

// Passes over n payload bytes that carry nothing the filter uses. A byte
// missing at end of file is passed over all the same (GETC keeps yielding -1).
inline void Skip(Decoder &d, int n) {
    for (int i = 0; i < n; ++i) GETC(d.in);
}
// The same for a handler of a reported code: the bytes are kept for SOCode.
inline void SkipKept(Decoder &d, int n) {
    for (int i = 0; i < n; ++i) Next(d);
}

// The closing code of a multi-byte code: one more byte, which must repeat
// the code byte. On a mismatch (end of file always mismatches) SOError(1) is
// sent and the read call ends with -1; the byte is consumed either way.
inline int CloseCode(Decoder &d, int code) {
    if (GETC(d.in) == code) return kGoOn;
    SoError(d.proc, 1);
    return kFail;
}

// Ends a pending one-character script: SOAttr(10, 0) after 0xBD, SOAttr(11, 0)
// after 0xBC. Callers test ScriptPending first.
void EndScript(WpfProc *proc);

inline void ScriptEnd(WpfProc *proc) {
    if (proc->WpfSave.ScriptPending != 0) EndScript(proc);
}

// What a new paragraph implies: indents back to 0, alignment back to left,
// the tab counter reset.
void HardBreakImplications(WpfProc *proc);

// The whole tab stop list: SOTabsBegin, SOTab per record in use, SOTabsEnd.
void GiveTabstops(WpfProc *proc);

// Column units: WordPerfect 4 positions count tenths of an inch; 144 twips each.
constexpr int32_t kTwipsPerColumn = 144;

// Signed 32-bit arithmetic with two's-complement wrap-around, as the format's
// positions are computed.
inline int32_t Wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }
inline int32_t Columns(int c) { return Wrap(static_cast<int64_t>(c) * kTwipsPerColumn); }

// The SOAttr attribute of an underline mode: 0 -> 13, 1 -> 5, 2 -> 4,
// 3 -> 5; a mode above 3 (only from a restored record) has none, 0.
inline int UnderlineAttribute(unsigned mode) {
    static constexpr int kAttr[4] = {SO_ATTR_UNDERLINE_MODE0, SO_ATTR_UNDERLINE_ODD_MODES, SO_ATTR_UNDERLINE_MODE2,
                                     SO_ATTR_UNDERLINE_ODD_MODES};
    return mode < 4 ? kAttr[mode] : 0;
}

// The line distance sent with SOSpacing: LineHeight x Spacing / 2, both
// unsigned 16-bit, so the halved product always fits a signed 32-bit value.
inline int32_t LineDistance(const WpfSave &s) {
    return static_cast<int32_t>(static_cast<uint32_t>(s.LineHeight) * s.Spacing / 2);
}

// Handlers, by family.
// text.cpp
int Hyphen(Decoder &, int, int);
int Tab(Decoder &, int, int);
int HardReturn(Decoder &, int, int);
int SoftReturn(Decoder &, int, int);
int HardPage(Decoder &, int, int);
int HardSpace(Decoder &, int, int);
int HyphenCharScript(Decoder &, int, int);
int HyphenChar(Decoder &, int, int);
int SoftHyphen(Decoder &, int, int);
int ExtendedChar(Decoder &, int, int);
// attributes.cpp
int Attribute(Decoder &, int, int);
int Script(Decoder &, int, int);
int UnderlineModeCode(Decoder &, int, int);
// margins.cpp
int Margins(Decoder &, int, int);
int MarginRelease(Decoder &, int, int);
int CenterOrFlushRight(Decoder &, int, int);
int LeftIndent(Decoder &, int, int);
int Indent(Decoder &, int, int);
// tabs.cpp
int TabSet(Decoder &, int, int);
int AlignCharCode(Decoder &, int, int);
// subdocs.cpp
int HeaderFooter(Decoder &, int, int);
int Note(Decoder &, int, int);
int PageSubdoc(Decoder &, int, int);
int SubdocEnd(Decoder &, int, int);
// spacing.cpp
int LineSpacing(Decoder &, int, int);
int LinesPerInch(Decoder &, int, int);
int PitchFont(Decoder &, int, int);
int ColumnDef(Decoder &, int, int);

}  // namespace wp4

#endif
