// The HTML converter: a document as one standalone HTML5 page (UTF-8, inline
// CSS), written from the structure layer's events (wp4structure.hpp: the
// format, tab targets, subdocuments and their depth come from there). Every
// character of the document is escaped; the only markup on the page is what
// this file writes.
//
// The page. A head with the style sheet, then a white "page" 8.5 in wide in
// which every block stands at its real margins: margin-left is the left
// margin plus the left indent (from the page's left edge), width the text
// width, text-indent the first line's start against the left indent. Lengths
// go out in points (20 twips a point), so they are exact. Only what differs
// from the defaults (margins 1 in and 7.5 in, 6 lines per inch, 10 pitch) is
// written on a block.
//
// Type. The text is set in a monospaced face at the size whose advance is
// the document's pitch: SOFontSize's value is 240 / pitch, and the size in
// points is half of it (24 -> 12 pt, 10 pitch; 20 -> 10 pt, 12 pitch), since a
// monospaced face advances 0.6 em. Line spacing (SOSpacing, twips per line)
// is the line-height. Spaces are kept (white-space: pre-wrap): documents of
// this kind line text up with them.
//
// Characters: 0x20..0x7E as themselves, escaped (& < > " '); every other
// value, and SOCharX(0xFF, 1), through the code page; 0x00 and values
// outside a byte are dropped or become U+FFFD. Hard space &nbsp;, hyphen
// "-", soft hyphen &shy;.
//
// Attributes, nested in one fixed order and closed and reopened wherever
// the document switches them in another order (nothing is opened until text
// needs it, so a switch with no text in between leaves no element):
//   font size  <span style="font-size:..."> when not the block's size
//   2  bold    <b>
//   13 <u>, 5 <u class="u5"> (drawn double), 4 <u class="u4"> (drawn
//      single, like 13) - the three underline attributes
//   12 strikeout <s>
//   11 (code 0xBC) <sup>, 10 (code 0xBD) <sub>: one character each.
// The one-character script is a single setting, as it is in the filter: a
// later script replaces an earlier one, and either end clears it. A script
// still pending at a hard return ends there: the first read call of the
// next paragraph does not replay it, so keeping it would make the
// paragraph's look depend on where the conversion started.
//
// Paragraphs. One chunk per main-text paragraph, ended by its hard return.
// A chunk holds the paragraph's line as a <p> block; a hard page (SOSpecial
// 4) closes the block, writes <div class="pb"></div> (break-before: page)
// and goes on in a new block of the same paragraph. Format calls only change
// the settings; a block takes the margins, alignment, size and spacing in
// force at its first content, and the indents in force at its end, so a
// paragraph that begins "1." and then indents ends up with a hanging
// indent. Indents that leave less than half an inch of text lose the right
// indent (and the text is at least half an inch wide). A paragraph ended by
// the end of the document is written only when it holds something.
//
// Tabs. A line with tabs is laid out in cells: each tab goes to the target
// the structure layer resolved (the first stop beyond the text before it,
// the text's width estimated from its characters at the pitch, or the next
// half inch when no stop is left or the list is empty). The text before a stop is an inline-block as wide as
// the distance to it; a right stop's text is a right-aligned cell that ends
// at the stop, a centre stop's a centred cell around it, a decimal stop's
// text up to the alignment character (the stop's, or '.') a right-aligned
// cell ending at the stop. Dot leaders fill the gap with dots. So columns
// line up in any face; the estimate only decides which stop a tab goes to.
// A centring or flush-right code after text on a line becomes a centred
// cell at the middle or a right cell at the right edge; an indent that moves
// the left indent past the text is a cell boundary there. Centred and
// flush-right lines and lines too long to hold (256 KiB) take a tab as half
// an inch of space.
//
// Subdocuments (ConvertOptions::subdocs). Headers and footers are
// <header class="hf">, a page subdocument <aside class="ps">, a note a
// footnote numbered 1, 2, 3 in document order.
//   Inline  headers, footers and page subdocuments as blocks where their
//           code stands (the paragraph's block ends before and goes on
//           after); a note as <span class="note"> within the line.
//   End     headers, footers and page subdocuments after the main text in
//           <section class="subdocs">; a note leaves a reference mark
//           <a class="fn" id="rP-K" href="#nP-K">N</a> and its text becomes
//           <li id="nP-K"><span class="nn">N.</span> text in
//           <section class="notes">, with a link back. P is the paragraph,
//           K the subdocument's number within it; N the note's number, as
//           text, so copying the page keeps it.
//   Omit    nothing of them appears.
// A subdocument within another (the format does not nest them, but a
// header does not end at a note) appears inline in the outer one. Inside
// notes, hard returns are <br> and tabs half an inch of space.
//
// Framing: begin() writes the head, each paragraph's chunk is written when
// the paragraph ends (a very long paragraph also every 64 KiB), finish() the
// foot: in the End mode the subdocuments of the paragraphs converted. A
// chunk depends on the settings the paragraph's first read call replays, on
// the paragraph number and on the notes before it (the bookmark carries
// their number); at ParagraphStart the attributes are cleared, as the
// replay then sends those that are on. The one thing no replay tells is
// the record a subdocument end puts back, which the converter follows from
// the subdocument starts it sees: an end code with no subdocument open
// after an empty header (which saves without a call) can set attributes
// that a conversion resumed later, or one without replays, sees otherwise
// until the next paragraph.
#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "output.h"
#include "wp4structure.hpp"

namespace wp4host {

namespace {

constexpr size_t kFlushSize = 64 * 1024;    // a buffer this full is written out
constexpr size_t kCommitSize = 256 * 1024;  // a line held this long is written as it goes
using layout::kHalfInch;
using layout::kLeftMargin;
using layout::kRightMargin;
using layout::kFontSize;
using layout::kLineHeight;
using layout::SaneFontSize;

const char kHead1[] =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"generator\" content=\"wp4\">\n<title>";
const char kHead2[] =
    "</title>\n<style>\n"
    "body{margin:0;background:#ddd;color:#000}\n"
    ".page{box-sizing:border-box;width:612pt;margin:12pt auto;padding:36pt 0;background:#fff;"
    "font:12pt/12pt \"Courier New\",Courier,monospace}\n"
    ".page p{margin:0 0 0 72pt;width:468pt;white-space:pre-wrap;overflow-wrap:break-word}\n"
    ".page p:empty::before{content:\"\\a0\"}\n"
    ".pb{break-before:page;border-top:1px dashed #999;margin:6pt 0}\n"
    ".c{display:inline-block;white-space:pre;text-indent:0}\n"
    ".r{text-align:right}\n.m{text-align:center}\n"
    ".l{display:inline-flex}\n"
    ".l::after,.l.r::before{content:\"" /* dots follow */;
const char kHead3[] =
    "\";flex:1 1 0;min-width:0;overflow:hidden;white-space:nowrap}\n"
    ".l.r::after{content:none}\n.l.r::before{direction:rtl}\n"
    "u.u5{text-decoration-style:double}\n"
    "sup,sub{line-height:0}\n"
    ".fn{vertical-align:super;font-size:smaller;line-height:0;text-decoration:none}\n"
        "header.hf,aside.ps{display:block;border:1px dotted #999;margin:6pt 0;padding:3pt 0}\n"
    "span.hf,span.ps{display:block;border:1px dotted #999}\n"
    "span.note{font-size:smaller}\nspan.note::before{content:\"[\"}\nspan.note::after{content:\"]\"}\n"
    ".notes{margin:24pt 72pt 0;border-top:1px solid #000;padding-top:6pt;white-space:pre-wrap}\n"
    ".notes ol{margin:0;padding-left:0;list-style:none}\n"
    ".back{text-decoration:none}\n"
    "@page{margin:72pt 0}\n"
    "@media print{body{background:#fff}.page{margin:0;padding:0}.pb{border:0;margin:0}}\n"
    "</style>\n</head>\n<body>\n<div class=\"page\">\n";
const char kFoot[] = "</div>\n</body>\n</html>\n";

// Lengths: twips as points, exact to the hundredth.
void AppendPt(std::string &s, int64_t twips) {
    twips = std::clamp<int64_t>(twips, -14400000, 14400000);
    if (twips < 0) {
        s += '-';
        twips = -twips;
    }
    s += std::to_string(twips / 20);
    int hundredths = static_cast<int>(twips % 20) * 5;
    if (hundredths) {
        s += '.';
        s += static_cast<char>('0' + hundredths / 10);
        if (hundredths % 10) s += static_cast<char>('0' + hundredths % 10);
    }
    s += "pt";
}

// Printable ASCII that HTML text takes as it is.
constexpr bool IsPlain(int c) { return c >= 0x20 && c < 0x7F && c != '&' && c != '<' && c != '>' && c != '"' && c != '\''; }
struct PlainTable {
    bool at[128];
    constexpr PlainTable() : at() {
        for (int c = 0; c < 128; ++c) at[c] = IsPlain(c);
    }
};
constexpr PlainTable kPlainTable;
constexpr const bool *kPlain = kPlainTable.at;

// A document character as HTML text.
void AppendEscaped(std::string &s, char32_t c) {
    switch (c) {
    case '&': s += "&amp;"; break;
    case '<': s += "&lt;"; break;
    case '>': s += "&gt;"; break;
    case '"': s += "&quot;"; break;
    case '\'': s += "&#39;"; break;
    default: AppendUtf8(s, c); break;
    }
}

// Any byte string as text: valid UTF-8 stays, anything else becomes
// U+FFFD; control characters are dropped.
std::string EscapeAny(const std::string &in) {
    std::string s;
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    size_t n = in.size();
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        int len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        bool ok = len > 0 && c < 0xF5 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (!ok) {
            AppendUtf8(s, 0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x20 && (cp < 0x7F || cp >= 0xA0)) AppendEscaped(s, cp);
        i += len;
    }
    return s;
}

// Inline elements, outermost first.
enum Elem : uint8_t { kSize, kEBold, kEU13, kEU5, kEU4, kEStrike, kSup, kSub, kElems };
const char *const kOpenTag[kElems] = {nullptr, "<b>", "<u>", "<u class=\"u5\">", "<u class=\"u4\">", "<s>",
                                      "<sup>", "<sub>"};
const char *const kCloseTag[kElems] = {"</span>", "</b>", "</u>", "</u>", "</u>", "</s>", "</sup>", "</sub>"};
const std::pair<unsigned, Elem> kStyleElems[] = {
    {kBold, kEBold}, {kUnderline, kEU13}, {kDoubleUnderline, kEU5}, {kUnderline4, kEU4}, {kStrikeout, kEStrike}};

// Inline HTML under construction, with the elements open at its end.
struct Inline {
    std::string html;
    Elem open[kElems];
    int n = 0;
    int32_t openSize = 0;  // of an open kSize span
    int32_t base = kFontSize;
    // The style the open elements stand for; keySize -1: to be worked out.
    Style key;
    int32_t keySize = -1;

    void closeTo(int i) {
        while (n > i) html += kCloseTag[open[--n]];
        keySize = -1;
    }
    void closeAll() { closeTo(0); }

    // Opens and closes elements so that text appended next carries `st`.
    void sync(const Style &st) {
        if (st.fontSize == keySize && st.attrs == key.attrs && st.script == key.script) return;
        Elem want[kElems];
        int m = 0;
        if (SaneFontSize(st.fontSize) != SaneFontSize(base)) want[m++] = kSize;
        for (auto [bit, e] : kStyleElems)
            if (st.attrs & bit) want[m++] = e;
        if (st.script == Script::Super) want[m++] = kSup;
        if (st.script == Script::Sub) want[m++] = kSub;
        int i = 0;
        while (i < n && i < m && open[i] == want[i] && (want[i] != kSize || openSize == SaneFontSize(st.fontSize))) ++i;
        closeTo(i);
        for (; i < m; ++i) {
            if (want[i] == kSize) {
                openSize = SaneFontSize(st.fontSize);
                html += "<span style=\"font-size:";
                AppendPt(html, openSize * 10);
                html += "\">";
            } else {
                html += kOpenTag[want[i]];
            }
            open[n++] = want[i];
        }
        key = st;
        keySize = st.fontSize;
    }

    // A run of document text, escaped: eight bytes at a time while none of
    // them needs it.
    void text(const char *s, size_t len) {
        const char *end = s + len;
        const char *from = s;
        while (s < end) {
#ifdef __SSE2__
            if (end - s >= 16 && !NeedsEscape16(s)) {
                s += 16;
                continue;
            }
#endif
            if (end - s >= 8 && !NeedsEscape8(s)) {
                s += 8;
                continue;
            }
            auto c = static_cast<unsigned char>(*s);
            if (c < 0x80 && !kPlain[c]) {
                html.append(from, static_cast<size_t>(s - from));
                AppendEscaped(html, c);
                from = s + 1;
            }
            ++s;
        }
        html.append(from, static_cast<size_t>(end - from));
    }

#ifdef __SSE2__
    // Whether one of sixteen bytes is & < > " or '.
    static bool NeedsEscape16(const char *p) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('&')), _mm_cmpeq_epi8(x, _mm_set1_epi8('<'))),
                                   _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('>')), _mm_cmpeq_epi8(x, _mm_set1_epi8('"'))));
        any = _mm_or_si128(any, _mm_cmpeq_epi8(x, _mm_set1_epi8('\'')));
        return _mm_movemask_epi8(any) != 0;
    }
#endif

    // Whether one of eight bytes may be & < > " or ' (also true for '#').
    static bool NeedsEscape8(const char *p) {
        uint64_t x;
        std::memcpy(&x, p, 8);
        constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
        uint64_t quoteAmp = (x & ~(0x05 * kOnes)) ^ (0x22 * kOnes);  // 0 for " # & '
        uint64_t angle = (x & ~(0x02 * kOnes)) ^ (0x3C * kOnes);     // 0 for < >
        return (((quoteAmp - kOnes) & ~quoteAmp) | ((angle - kOnes) & ~angle)) & kHigh;
    }
};

// What the writer keeps of a flow (the main text, or an open subdocument):
// for blocks the cells of the line so far and its current segment, for
// inline text the text.
struct HtmlFlow {
    bool blocks = true;
    bool footnote = false;
    bool committed = false;  // the line's start tag is written; the rest follows as it comes
    std::string cells;       // the cells before the current segment
    Inline seg;              // the current segment (the whole line while not tabbed); inline text
    std::string done;        // block subdocuments: finished blocks

    size_t held() const { return cells.size() + seg.html.size(); }
    // A new line, in the strings' memory.
    void resetLine() {
        cells.clear();
        seg.html.clear();
        seg.n = 0;
        seg.keySize = -1;
        committed = false;
    }
};

class HtmlConverter final : public Structure {
public:
    HtmlConverter(Output &out, const ConvertOptions &options)
        : Structure(options.subdocs, false, options.codePage),
          out_(out),
          title_(options.title.empty() ? "Document" : options.title),
          footHf_(options.keepInMemory, options.tempDir),
          footNotes_(options.keepInMemory, options.tempDir) {
        flows_.emplace_back();
    }

    bool failed() const override { return failed_ || footHf_.failed() || footNotes_.failed(); }
    std::string failure() const override {
        return footHf_.failed() ? footHf_.failure() : footNotes_.failure();
    }

protected:
    void onBegin() override { head(); }

    void onText(const char *s, size_t n, size_t) override {
        Inline &in = target();
        in.sync(style());
        in.text(s, n);
        grown();
    }
    void onHardSpace() override { put("&nbsp;"); }
    void onSoftHyphen() override { put("&shy;"); }

    void onTab(const TabEvent &e) override {
        HtmlFlow &f = flows_.back();
        bool cells = f.blocks && !f.committed && !e.space;
        if (e.cause == TabCause::AlignChar) {
            if (cells) splitDecimal(f, e.ended);
            return;
        }
        if (e.cause != TabCause::Tab && !cells) return;
        if (!cells) {
            // Where no cell can be made: half an inch of space.
            spacer(target(), kHalfInch);
            grown();
            return;
        }
        newSegment(f, e);
    }

    void onHardReturn() override {
        HtmlFlow &f = flows_.back();
        if (depth() == 0) {
            endLine(f, line(0), true);
            writeOut();  // the paragraph's chunk is complete
            return;
        }
        if (f.blocks) {
            endLine(f, line(), false);
        } else {
            f.seg.closeAll();
            f.seg.html += "<br>";
        }
    }

    // A hard page: the block ends, the page break stands between it and the
    // next block of the paragraph.
    void onHardPage() override {
        HtmlFlow &f = flows_.back();
        if (!f.blocks) {
            f.seg.closeAll();
            f.seg.html += "<br>";
            return;
        }
        bool main = flows_.size() == 1;
        if (line().active) endLine(f, line(), main);
        const char pb[] = "<div class=\"pb\"></div>\n";
        if (main) emit(pb);
        else f.done += pb;
    }

    void onLineBroken() override { endLine(flows_[0], line(0), true); }

    void onSubdocBegin() override {
        const Subdocument &sub = subdoc();
        HtmlFlow f;
        f.blocks = sub.blocks;
        f.footnote = sub.footnote;
        if (f.footnote) {
            f.seg.base = kFontSize;
            // The reference, where the note stands, with its number.
            HtmlFlow &main = flows_[0];
            main.seg.base = line(0).fontSize;
            main.seg.sync(style());
            std::string key = sub.key();
            main.seg.html += "<a class=\"fn\" id=\"r" + key + "\" href=\"#n" + key + "\">" + std::to_string(sub.note) +
                             "</a>";
        } else if (!f.blocks) {
            const HtmlFlow &parent = flows_.back();
            const Line &pl = line(depth() - 1);
            f.seg.base = parent.blocks ? (pl.active ? pl.fontSize : style().fontSize) : parent.seg.base;
        }
        flows_.push_back(std::move(f));
    }

    // The end of the innermost subdocument: its text goes where the mode
    // says.
    void onSubdocEnd() override {
        const Subdocument &sub = subdoc();
        HtmlFlow f = std::move(flows_.back());
        flows_.pop_back();
        std::string key = sub.key();
        if (f.blocks) {
            if (line().active) endLine(f, line(), false);
            bool header = sub.kind != SubdocKind::Page && sub.kind != SubdocKind::Other;
            std::string s = header ? "<header class=\"hf\"" : "<aside class=\"ps\"";
            s += " id=\"s" + key + "\">\n" + f.done + (header ? "</header>\n" : "</aside>\n");
            if (subdocMode() == ConvertOptions::Subdocs::End) footHf_.append(s);
            else emit(s);
            return;
        }
        f.seg.closeAll();
        if (f.footnote) {
            footNotes_.append("<li id=\"n" + key + "\"><span class=\"nn\">" + std::to_string(sub.note) + ".</span> ");
            footNotes_.append(f.seg.html);
            footNotes_.append(" <a class=\"back\" href=\"#r" + key +
                              "\" aria-label=\"back to the text\">\xE2\x86\xA9</a></li>\n");
            return;
        }
        const char *kind = sub.kind == SubdocKind::Note ? "note" : sub.kind == SubdocKind::Page ? "ps" : "hf";
        Inline &in = flows_.back().seg;
        in.closeAll();
        in.html += "<span class=\"";
        in.html += kind;
        in.html += "\">" + f.seg.html + "</span>";
    }

    void onEnd() override {
        HtmlFlow &main = flows_[0];
        if (line(0).active) endLine(main, line(0), true);
        if (!footHf_.empty()) {
            buf_ += "<section class=\"subdocs\">\n";
            sendSpool(footHf_);
            buf_ += "</section>\n";
        }
        if (!footNotes_.empty()) {
            buf_ += "<section class=\"notes\">\n<ol>\n";
            sendSpool(footNotes_);
            buf_ += "</ol>\n</section>\n";
        }
        buf_ += kFoot;
        writeOut();
    }

private:
    // ---- output

    void head() {
        if (headDone_) return;
        headDone_ = true;
        std::string h = kHead1;
        h += EscapeAny(title_);
        h += kHead2;
        h.append(160, '.');
        h += kHead3;
        buf_.insert(0, h);
        writeOut();
    }

    void writeOut() {
        if (!headDone_) head();
        if (!failed_ && !buf_.empty() && !out_.write(buf_.data(), buf_.size())) failed_ = true;
        buf_.clear();
    }

    // What a spool kept, after what buf_ holds.
    void sendSpool(Spool &spool) {
        writeOut();
        if (!failed_ && !spool.sendTo(out_)) failed_ = true;
    }

    // Finished HTML of the main text.
    void emit(const std::string &s) {
        buf_ += s;
        if (buf_.size() >= kFlushSize) writeOut();
    }

    // ---- where text goes

    // The inline HTML of the innermost flow; a block's line has taken its
    // settings (the structure activated it).
    Inline &target() {
        HtmlFlow &f = flows_.back();
        if (f.blocks) f.seg.base = line().fontSize;
        return f.seg;
    }

    // After content went to the innermost flow: a main-text line held this
    // long is written as it goes.
    void grown() {
        HtmlFlow &f = flows_.back();
        if (!f.blocks || flows_.size() != 1) return;
        if (!f.committed && f.held() > kCommitSize) commit(f, line(0));
        if (f.committed && f.seg.html.size() > kFlushSize) {
            emit(f.seg.html);
            f.seg.html.clear();
        }
    }

    void put(const char *html) {
        Inline &in = target();
        in.sync(style());
        in.html += html;
        grown();
    }

    // A spacer of `w` twips (a tab where no cell can be made).
    static void spacer(Inline &in, int64_t w) {
        in.closeAll();
        in.html += "<span class=\"c\" style=\"width:";
        AppendPt(in.html, w);
        in.html += "\"></span>";
    }

    // ---- tabs and cells

    // The cell [from, to) around `html`.
    static void cell(std::string &into, const std::string &html, int64_t from, int64_t to, const char *cls,
                     bool leader) {
        into += "<span class=\"c";
        into += cls;
        if (leader) into += " l";
        into += "\" style=\"width:";
        AppendPt(into, std::max<int64_t>(to - from, 0));
        into += "\">";
        if (leader) into += "<span>";
        into += html;
        if (leader) into += "</span>";
        into += "</span>";
    }

    // The segment that ends at a tab (or a centring, flush right or indent
    // after text) becomes a cell up to where the next one begins.
    void newSegment(HtmlFlow &f, const TabEvent &e) {
        f.seg.closeAll();
        int64_t from = e.begun.start;
        bool leftLeader = e.leader && e.begun.align == layout::Align::Left;
        if (e.ended.align == layout::Align::Left) {
            // A left stop's leader fills the rest of the cell before it.
            cell(f.cells, f.seg.html, e.ended.start, from, "", leftLeader);
        } else {
            int64_t to = finishCell(f, e.ended, from);
            if (from > to) cell(f.cells, "", to, from, "", leftLeader);
        }
        f.seg.html.clear();
    }

    // A right, centre or decimal segment as its cell; answers where the
    // cell ends. A centred cell is centred on its stop and reaches no
    // further than `limit`, where the next segment begins (or, at the end of
    // the line, as far to the right as its start is to the left).
    static int64_t finishCell(HtmlFlow &f, const layout::Segment &s, int64_t limit = -1) {
        if (s.align != layout::Align::Centre) {
            cell(f.cells, f.seg.html, s.start, s.end(), " r", s.leader);
            return s.end();
        }
        int64_t half = s.anchor - s.start;
        if (limit >= 0) half = std::min(half, limit - s.anchor);
        half = std::max(half, (s.width + 1) / 2);
        int64_t from = std::max(s.anchor - half, s.start);
        if (from > s.start) cell(f.cells, "", s.start, from, "", false);
        cell(f.cells, f.seg.html, from, s.anchor + half, " m", s.leader);
        return s.anchor + half;
    }

    // The alignment character of a decimal segment: the text so far ends
    // at the stop, the rest goes on from there as left text.
    static void splitDecimal(HtmlFlow &f, const layout::Segment &ended) {
        f.seg.closeAll();
        finishCell(f, ended);
        f.seg.html.clear();
    }

    // ---- blocks

    // The start tag of a block. Blocks in a row nearly always have the same
    // settings, so the last tag is kept with the values it was made from.
    const std::string &startTag(const Line &l) {
        const Format &fmt = format();
        const int32_t key[kTagKey] = {l.left, l.right, l.align, l.start, l.fontSize, l.lineHeight,
                                      fmt.indentLeft, fmt.indentRight};
        if (tagKept_ && std::equal(key, key + kTagKey, tagKey_)) return tag_;
        tag_ = makeStartTag(l);
        std::copy(key, key + kTagKey, tagKey_);
        tagKept_ = true;
        return tag_;
    }

    std::string makeStartTag(const Line &l) const {
        const Format &fmt = format();
        std::string st;
        layout::Block b = layout::LineBlock(l.left, l.right, fmt.indentLeft, fmt.indentRight);
        auto prop = [&st](const char *name, int64_t twips) {
            st += name;
            AppendPt(st, twips);
            st += ';';
        };
        if (b.left != kLeftMargin) prop("margin-left:", b.left);
        if (b.width != kRightMargin - kLeftMargin) prop("width:", b.width);
        if (l.align == SO_ALIGN_RIGHT) st += "text-align:right;";
        if (l.align == SO_ALIGN_CENTER) st += "text-align:center;";
        int64_t indent = static_cast<int64_t>(l.start) - fmt.indentLeft;
        if (l.align == SO_ALIGN_LEFT && indent != 0) prop("text-indent:", indent);
        if (SaneFontSize(l.fontSize) != kFontSize) prop("font-size:", SaneFontSize(l.fontSize) * 10);
        if (l.lineHeight != kLineHeight) prop("line-height:", std::max(l.lineHeight, 20));
        if (st.empty()) return "<p>";
        st.pop_back();
        return "<p style=\"" + st + "\">";
    }

    // The start tag and what the line holds so far go out; the rest of the
    // line follows as it comes, tabs as spacers.
    void commit(HtmlFlow &f, const Line &l) {
        f.seg.keySize = -1;
        std::string s = startTag(l) + f.cells + f.seg.html;
        f.cells.clear();
        f.seg.html.clear();
        f.committed = true;
        emit(s);
    }

    // Ends the line `l` of a block flow.
    void endLine(HtmlFlow &f, const Line &l, bool main) {
        f.seg.closeAll();
        std::string &to = main ? buf_ : f.done;
        if (!f.committed) to += startTag(l);
        if (l.tabbed && !f.committed && l.segment.align != layout::Align::Left) {
            finishCell(f, l.segment);
            f.seg.html.clear();
        }
        to += f.cells;
        to += f.seg.html;
        to += "</p>\n";
        f.resetLine();
        if (main && buf_.size() >= kFlushSize) writeOut();
    }

    Output &out_;
    std::string title_;
    bool headDone_ = false, failed_ = false;
    std::string buf_;          // HTML not yet written
    Spool footHf_;             // End: headers, footers, page subdocuments
    Spool footNotes_;          // End: the notes' list items
    std::vector<HtmlFlow> flows_;  // the main text, then the open subdocuments reported
    static constexpr int kTagKey = 8;
    bool tagKept_ = false;  // tag_ is the start tag of settings tagKey_
    int32_t tagKey_[kTagKey];
    std::string tag_;
};

}  // namespace

std::unique_ptr<Converter> MakeHtmlConverter(Output &out, const ConvertOptions &options) {
    return std::make_unique<HtmlConverter>(out, options);
}

}  // namespace wp4host
