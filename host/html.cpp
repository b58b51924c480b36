// The HTML converter: a document as one standalone HTML5 page (UTF-8, inline
// CSS). Every character of the document is escaped; the only markup on the
// page is what this file writes.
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
// value, and SOCharX(0xFF, 1), through code page 437; 0x00 and values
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
// Tabs. A line with tabs is laid out in cells: each tab goes to the first
// stop beyond the text before it (the text's width estimated from its
// characters at the pitch), or to the next half inch when no stop is left
// or the list is empty. The text before a stop is an inline-block as wide as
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
// Subdocuments (ConvertOptions::subdocs). The format does not tell a header
// from a footer; both are <header class="hf">. A page subdocument is
// <aside class="ps">, a note a footnote.
//   Inline  headers, footers and page subdocuments as blocks where their
//           code stands (the paragraph's block ends before and goes on
//           after); a note as <span class="note"> within the line.
//   End     headers, footers and page subdocuments after the main text in
//           <section class="subdocs">; a note leaves a reference mark
//           <a class="fn" id="rP-K" href="#nP-K"> and its text becomes
//           <li id="nP-K"> in <section class="notes">, with a link back.
//           P is the paragraph, K the subdocument's number within it, so no
//           id depends on earlier paragraphs; the numbers shown come from a
//           CSS counter and the list's own numbering, which run alike.
//   Omit    nothing of them appears.
// A subdocument within another (the format does not nest them, but a
// header does not end at a note) appears inline in the outer one. Inside
// notes, hard returns are <br> and tabs half an inch of space.
//
// Framing: begin() writes the head, each paragraph's chunk is written when
// the paragraph ends (a very long paragraph also every 64 KiB), finish() the
// foot: in the End mode the subdocuments of the paragraphs converted. A
// chunk depends on the settings the paragraph's first read call replays and
// on the paragraph number; at ParagraphStart the attributes are cleared, as
// the replay then sends those that are on. The one thing no replay tells is
// the record a subdocument end puts back, which the converter follows from
// the subdocument starts it sees: an end code with no subdocument open
// after an empty header (which saves without a call) can set attributes
// that a conversion resumed later, or one without replays, sees otherwise
// until the next paragraph.
#include <algorithm>
#include <cstring>

#include "output.h"

namespace wp4host {

namespace {

constexpr size_t kFlushSize = 64 * 1024;    // a buffer this full is written out
constexpr size_t kCommitSize = 256 * 1024;  // a line held this long is written as it goes
constexpr int32_t kHalfInch = 720;          // the default tab grid, twips
constexpr int kMaxDepth = 16;               // subdocuments kept apart; deeper ones join the 16th

// Defaults of a freshly opened stream.
constexpr int32_t kLeftMargin = 1440, kRightMargin = 10800, kFontSize = 24, kLineHeight = 240;

const char kHead1[] =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"generator\" content=\"wp4\">\n<title>";
const char kHead2[] =
    "</title>\n<style>\n"
    "body{margin:0;background:#ddd;color:#000}\n"
    ".page{box-sizing:border-box;width:612pt;margin:12pt auto;padding:36pt 0;background:#fff;"
    "font:12pt/12pt \"Courier New\",Courier,monospace;counter-reset:fn}\n"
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
    ".fn::after{counter-increment:fn;content:counter(fn)}\n"
    "header.hf,aside.ps{display:block;border:1px dotted #999;margin:6pt 0;padding:3pt 0}\n"
    "span.hf,span.ps{display:block;border:1px dotted #999}\n"
    "span.note{font-size:smaller}\nspan.note::before{content:\"[\"}\nspan.note::after{content:\"]\"}\n"
    ".notes{margin:24pt 72pt 0;border-top:1px solid #000;padding-top:6pt;white-space:pre-wrap}\n"
    ".notes ol{margin:0;padding-left:36pt}\n"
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

// The settings the filter's calls make. The filter keeps one record of them
// and copies it whole at subdocument boundaries; so does the converter.
struct Format {
    int32_t left = kLeftMargin, right = kRightMargin;  // twips from the page's left edge
    int32_t indLeft = 0, indRight = 0, indFirst = 0;   // twips
    int32_t start = 0;  // where the next line's text begins, twips from the left margin
    int32_t align = SO_ALIGN_LEFT;
    int32_t fontSize = kFontSize;
    int32_t lineHeight = kLineHeight;
    unsigned attrs = 0;  // bits of Elem
    int script = 0;      // 0, kSub or kSup
    int tabCount = 0;
    TabStop tabs[WPF_TAB_COUNT];
};

// Inline elements, outermost first.
enum Elem : uint8_t { kSize, kBold, kU13, kU5, kU4, kStrike, kSup, kSub, kElems };
const char *const kOpenTag[kElems] = {nullptr, "<b>", "<u>", "<u class=\"u5\">", "<u class=\"u4\">", "<s>",
                                      "<sup>", "<sub>"};
const char *const kCloseTag[kElems] = {"</span>", "</b>", "</u>", "</u>", "</u>", "</s>", "</sup>", "</sub>"};

int32_t SaneSize(int32_t size) { return std::clamp<int32_t>(size, 2, 240); }
// Estimated advance of one character, twips: 1440 / pitch.
int64_t CharWidth(const Format &f) { return 6 * static_cast<int64_t>(SaneSize(f.fontSize)); }

// Inline HTML under construction, with the elements open at its end.
struct Inline {
    std::string html;
    Elem open[kElems];
    int n = 0;
    int32_t openSize = 0;  // of an open kSize span
    int32_t base = kFontSize;
    // The settings the open elements stand for; -1: to be worked out.
    unsigned keyAttrs = 0;
    int keyScript = 0;
    int32_t keySize = -1;

    void closeTo(int i) {
        while (n > i) html += kCloseTag[open[--n]];
        keySize = -1;
    }
    void closeAll() { closeTo(0); }

    // Opens and closes elements so that text appended next carries `f`.
    void sync(const Format &f) {
        if (f.attrs == keyAttrs && f.script == keyScript && f.fontSize == keySize) return;
        Elem want[kElems];
        int m = 0;
        if (SaneSize(f.fontSize) != SaneSize(base)) want[m++] = kSize;
        for (Elem e : {kBold, kU13, kU5, kU4, kStrike})
            if (f.attrs & (1u << e)) want[m++] = e;
        if (f.script) want[m++] = static_cast<Elem>(f.script);
        int i = 0;
        while (i < n && i < m && open[i] == want[i] && (want[i] != kSize || openSize == SaneSize(f.fontSize))) ++i;
        closeTo(i);
        for (; i < m; ++i) {
            if (want[i] == kSize) {
                openSize = SaneSize(f.fontSize);
                html += "<span style=\"font-size:";
                AppendPt(html, openSize * 10);
                html += "\">";
            } else {
                html += kOpenTag[want[i]];
            }
            open[n++] = want[i];
        }
        keyAttrs = f.attrs;
        keyScript = f.script;
        keySize = f.fontSize;
    }
};

enum SegType { kLeft, kRight, kCentre, kDecimal };

// One block of text: a line from one hard return (or hard page) to the
// next, laid out in cells once it has a tab.
struct Line {
    bool active = false;     // holds content; the settings below are taken
    bool first = true;       // the first block of its paragraph
    bool committed = false;  // its start tag is written; the rest follows as it comes
    bool tabbed = false;     // laid out in cells
    int32_t left = 0, right = 0, align = 0, fontSize = 0, lineHeight = 0, start = 0;
    std::string cells;  // the cells before the current segment
    Inline seg;         // the current segment (the whole line while not tabbed)
    SegType type = kLeft;
    int64_t segStart = 0, anchor = 0, width = 0;
    bool lead = false;  // a leader before this right-aligned segment's text
    int32_t alignChar = 0;

    size_t held() const { return cells.size() + seg.html.size(); }
    // A new line, in the strings' memory.
    void reset() {
        std::string c = std::move(cells), h = std::move(seg.html);
        *this = Line();
        c.clear();
        h.clear();
        cells = std::move(c);
        seg.html = std::move(h);
    }
    // Where the current segment's text ends (twips from the left margin).
    int64_t end() const {
        switch (type) {
        case kLeft: return segStart + width;
        case kCentre: return std::max(anchor + width / 2, segStart + width);
        default: return std::max(anchor, segStart + width);
        }
    }
};

// Where text goes: the main text, or a subdocument.
struct Flow {
    enum Mode { Undecided, Block, InlineText, Discard } mode = Undecided;
    int32_t type = 0;
    bool top = false;       // a subdocument of the main text
    bool footnote = false;  // End mode: its text goes to the notes
    std::string label;      // "P-K" for subdocuments of the main text
    Line line;              // Block
    std::string done;       // Block subdocuments: finished blocks
    Inline text;            // InlineText
    int64_t width = 0;      // InlineText: estimated advance of its text
};

class HtmlConverter final : public Converter {
public:
    HtmlConverter(Output &out, const ConvertOptions &options)
        : out_(out),
          mode_(options.subdocs),
          title_(options.title.empty() ? "Document" : options.title),
          footHf_(options.keepInMemory, options.tempDir),
          footNotes_(options.keepInMemory, options.tempDir) {
        flows_.emplace_back();
        flows_.back().mode = Flow::Block;
    }

    void begin() override {
        settle();
        head();
    }

    void finish() override {
        settle();
        if (finished_) return;
        head();
        while (flows_.size() > 1) endSubdoc();  // the document ended inside one
        depth_ = extraDepth_ = 0;
        Line &l = flows_[0].line;
        if (l.active) endLine(flows_[0], false);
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
        finished_ = true;
    }

    bool failed() const override { return failed_ || footHf_.failed() || footNotes_.failed(); }
    std::string failure() const override {
        return footHf_.failed() ? footHf_.failure() : footNotes_.failure();
    }

    void ParagraphStart(uint32_t number) override {
        settle();
        para_ = number;
        subdocs_ = 0;
        if (flows_.size() == 1) {
            // The replay that follows sends every attribute that is on.
            fmt_.attrs = 0;
            fmt_.script = 0;
        }
    }

    // ---- text

    void Char(int32_t c) override {
        settle();
        char32_t code;
        if (c >= 0x20 && c < 0x7F) {
            code = static_cast<char32_t>(c);
        } else if (c >= 0 && c <= 0xFF) {
            code = Cp437(static_cast<uint8_t>(c));
            if (code == 0) return;
        } else {
            code = 0xFFFD;
        }
        Flow &f = flows_.back();
        if (f.mode == Flow::Block) {
            Line &l = f.line;
            if (l.tabbed && !l.committed && l.type == kDecimal && c == l.alignChar) splitDecimal(l);
        }
        Inline *in = target();
        if (!in) return;
        in->sync(fmt_);
        AppendEscaped(in->html, code);
        advance(CharWidth(fmt_));
        if (in == &flows_[0].line.seg) plainAhead();
    }

    // The SOChar routine the reader installs. While only characters come,
    // a character that needs no escaping and would go onto the main text's
    // line is stored in plain_, to join the line at the next other call
    // (settle): the elements open on the line already stand for the
    // settings, and plainAhead() has made sure the line stays below the
    // sizes at which it is written out. Everything else goes through Char().
    static int32_t CharRoutine(int32_t c, uint32_t user1, uint32_t user2) {
        auto &html = static_cast<HtmlConverter &>(Reader::SinkOf(user1, user2));
        if (html.plainLen_ < html.plainRoom_ && static_cast<uint32_t>(c) < 0x80 && html.plainTable_[c]) {
            html.plain_[html.plainLen_++] = static_cast<char>(c);
            return 0;
        }
        return html.slowChar(c);
    }
    WpfRoutine charRoutine() const override { return reinterpret_cast<WpfRoutine>(CharRoutine); }

    void CharX(int32_t code, int32_t) override {
        settle();
        if (code < 0 || code > 0xFF) return Char(-1);
        Inline *in = target();
        if (!in) return;
        char32_t u = Cp437(static_cast<uint8_t>(code));
        if (u == 0) return;
        in->sync(fmt_);
        AppendEscaped(in->html, u);
        advance(CharWidth(fmt_));
    }

    void Special(int32_t kind, int32_t) override {
        settle();
        switch (kind) {
        case SO_SPECIAL_TAB: tab(); break;
        case SO_SPECIAL_PAGE: pageBreak(); break;
        case SO_SPECIAL_HARDSPACE: put("&nbsp;", CharWidth(fmt_)); break;
        case SO_SPECIAL_HYPHEN: put("-", CharWidth(fmt_)); break;
        case SO_SPECIAL_SOFT_HYPHEN: put("&shy;", 0); break;
        default: break;
        }
    }

    // ---- settings

    void Attr(int32_t attribute, int32_t on) override {
        settle();
        Elem e;
        switch (attribute) {
        case SO_ATTR_BOLD: e = kBold; break;
        case SO_ATTR_UNDERLINE_MODE0: e = kU13; break;
        case SO_ATTR_UNDERLINE_ODD_MODES: e = kU5; break;
        case SO_ATTR_UNDERLINE_MODE2: e = kU4; break;
        case SO_ATTR_STRIKEOUT: e = kStrike; break;
        case SO_ATTR_SCRIPT_BD: e = kSub; break;
        case SO_ATTR_SCRIPT_BC: e = kSup; break;
        default: return;
        }
        if (e == kSub || e == kSup) {
            if (on) fmt_.script = e;
            else if (fmt_.script == e) fmt_.script = 0;
        } else if (on) {
            fmt_.attrs |= 1u << e;
        } else {
            fmt_.attrs &= ~(1u << e);
        }
    }

    void FontSize(int32_t size) override {
        settle();
        fmt_.fontSize = size;
    }

    void Align(int32_t alignment) override {
        settle();
        if (alignment < SO_ALIGN_LEFT || alignment > SO_ALIGN_CENTER) return;
        if (Line *l = openLine()) {
            // After text on the line: the rest goes to the right edge or the middle.
            int64_t edge = static_cast<int64_t>(l->right) - l->left - fmt_.indRight;
            if (alignment == SO_ALIGN_RIGHT) newSegment(*l, kRight, edge, false, 0);
            if (alignment == SO_ALIGN_CENTER) newSegment(*l, kCentre, (fmt_.indLeft + edge) / 2, false, 0);
        }
        fmt_.align = alignment;
    }

    void Indents(int32_t left, int32_t right, int32_t first) override {
        settle();
        if (first != fmt_.indFirst) fmt_.start = first;
        else if (left != fmt_.indLeft) fmt_.start = left;
        if (left == 0 && right == 0 && first == 0) fmt_.start = 0;
        if (Line *l = openLine()) {
            // After text on the line: an indent past it is where the text goes on.
            if (left != fmt_.indLeft && left > l->end()) newSegment(*l, kLeft, left, false, 0);
        }
        fmt_.indLeft = left;
        fmt_.indRight = right;
        fmt_.indFirst = first;
    }

    void Margins(int32_t left, int32_t right) override {
        settle();
        fmt_.left = left;
        fmt_.right = right;
    }

    void TabsBegin() override {
        settle();
        tabCount_ = 0;
    }
    void Tab(const TabStop &t) override {
        settle();
        if (t.Position > 0 && tabCount_ < WPF_TAB_COUNT) tabs_[tabCount_++] = t;
    }
    void TabsEnd() override {
        settle();
        // By position, stops at one position in the order sent (the list
        // comes nearly always sorted: an insertion sort, no allocation).
        for (int i = 1; i < tabCount_; ++i)
            for (int j = i; j > 0 && tabs_[j].Position < tabs_[j - 1].Position; --j) std::swap(tabs_[j], tabs_[j - 1]);
        std::copy(tabs_, tabs_ + tabCount_, fmt_.tabs);
        fmt_.tabCount = tabCount_;
    }

    void Spacing(int32_t kind, int32_t distance, int32_t, int32_t) override {
        settle();
        if (kind == 3) fmt_.lineHeight = distance;
    }

    // ---- structure

    void Subdoc(int32_t type, int32_t) override {
        settle();
        // The first SOSubdoc after a start names it; the replay of a later
        // read call repeats it, which changes nothing.
        if (depth_ > 0 && extraDepth_ == 0 && flows_.back().mode == Flow::Undecided) decide(type);
    }

    int32_t Break(int32_t kind) override {
        settle();
        switch (kind) {
        case SO_BREAK_HARD_RETURN: hardReturn(); break;
        case SO_BREAK_SUBDOC_START:
            saved_ = fmt_;
            ++depth_;
            if (flows_.size() > kMaxDepth) {
                ++extraDepth_;
                break;
            }
            if (flows_.size() == 1) ++subdocs_;
            flows_.emplace_back();
            flows_.back().top = flows_.size() == 2;
            flows_.back().label = std::to_string(para_) + "-" + std::to_string(subdocs_);
            break;
        case SO_BREAK_SUBDOC_END:
            // The filter puts back the record saved at the last start, also
            // for an end with no start open.
            if (depth_ > 0) {
                --depth_;
                if (extraDepth_ > 0) --extraDepth_;
                else endSubdoc();
            }
            fmt_ = saved_;
            break;
        default: break;
        }
        return 0;
    }

private:
    [[gnu::noinline]] int32_t slowChar(int32_t c) {
        Char(c);
        return 0;
    }

    // After a character on the main text's line: how many plain
    // characters CharRoutine may take for it, each as Char() would put it
    // there (as many as keep the line below the sizes at which advance()
    // writes it out, and plain_ holds), and which: in a decimal cell not
    // the alignment character, which splits the cell.
    void plainAhead() {
        const Line &l = flows_[0].line;
        if (flows_.size() != 1 || !l.active) return;
        plainTable_ = kPlain;
        if (l.tabbed && !l.committed && l.type == kDecimal) {
            if (stopsAt_ != l.alignChar) {
                std::copy(kPlain, kPlain + 128, plainStop_);
                if (l.alignChar >= 0 && l.alignChar < 128) plainStop_[l.alignChar] = false;
                stopsAt_ = l.alignChar;
            }
            plainTable_ = plainStop_;
        }
        size_t held = l.held();
        size_t room = held < kCommitSize ? kCommitSize - held : 0;
        if (l.committed) room = std::min(room, kFlushSize - std::min(kFlushSize, l.seg.html.size()));
        plainRoom_ = std::min(room, sizeof plain_);
        plainWidth_ = CharWidth(fmt_);
    }

    // Before any call but a plain character: the characters CharRoutine
    // took join the main text's line.
    void settle() {
        plainRoom_ = 0;
        if (plainLen_ == 0) return;
        Line &l = flows_[0].line;
        l.seg.html.append(plain_, plainLen_);
        l.width += plainWidth_ * static_cast<int64_t>(plainLen_);
        plainLen_ = 0;
    }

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

    // The current segment of the innermost flow, or null when it is
    // discarded. A block's line takes its settings at its first content.
    Inline *target() {
        Flow &f = flows_.back();
        if (f.mode == Flow::Undecided) decide(0);
        switch (f.mode) {
        case Flow::Block: activate(f.line); return &f.line.seg;
        case Flow::InlineText: return &f.text;
        default: return nullptr;
        }
    }

    void activate(Line &l) {
        if (l.active) return;
        l.active = true;
        l.left = fmt_.left;
        l.right = fmt_.right;
        l.align = fmt_.align;
        l.fontSize = fmt_.fontSize;
        l.lineHeight = fmt_.lineHeight;
        l.start = l.first ? fmt_.start : fmt_.indLeft;
        l.seg.base = fmt_.fontSize;
        l.segStart = l.start;
    }

    // The line of the innermost flow when it has text and can take a cell.
    Line *openLine() {
        Flow &f = flows_.back();
        if (f.mode != Flow::Block || !f.line.active || f.line.committed || f.line.align != SO_ALIGN_LEFT)
            return nullptr;
        return &f.line;
    }

    void advance(int64_t w) {
        Flow &f = flows_.back();
        if (f.mode == Flow::Block) {
            f.line.width += w;
            if (flows_.size() == 1 && f.line.held() > kCommitSize) commit(f.line);
            if (f.line.committed && f.line.seg.html.size() > kFlushSize) {
                emit(f.line.seg.html);
                f.line.seg.html.clear();
            }
        } else if (f.mode == Flow::InlineText) {
            f.width += w;
        }
    }

    void put(const char *html, int64_t w) {
        Inline *in = target();
        if (!in) return;
        in->sync(fmt_);
        in->html += html;
        advance(w);
    }

    // A spacer of `w` twips (a tab where no cell can be made).
    void spacer(Inline &in, int64_t w) {
        in.closeAll();
        in.html += "<span class=\"c\" style=\"width:";
        AppendPt(in.html, w);
        in.html += "\"></span>";
    }

    // ---- tabs and cells

    void tab() {
        Inline *in = target();
        if (!in) return;
        Line *l = openLine();
        if (!l) {
            spacer(*in, kHalfInch);
            advance(kHalfInch);
            return;
        }
        int64_t pen = l->end();
        const TabStop *stop = nullptr;
        for (int i = 0; i < fmt_.tabCount && !stop; ++i)
            if (fmt_.tabs[i].Position > pen) stop = &fmt_.tabs[i];
        if (!stop) {
            int64_t next = (pen >= 0 ? pen / kHalfInch + 1 : -((-pen) / kHalfInch)) * kHalfInch;
            if (next <= pen) next += kHalfInch;
            newSegment(*l, kLeft, next, false, 0);
        } else {
            static const SegType kType[5] = {kLeft, kLeft, kRight, kCentre, kDecimal};
            SegType type = stop->Type <= 4 ? kType[stop->Type] : kLeft;
            newSegment(*l, type, stop->Position, stop->Leader == 0x2E, stop->AlignChar ? stop->AlignChar : '.');
        }
    }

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

    // Ends the current segment at a tab (or a centring, flush right or
    // indent after text) and starts one of `type` anchored at `anchor`.
    void newSegment(Line &l, SegType type, int64_t anchor, bool leader, int32_t alignChar) {
        l.seg.closeAll();
        int64_t pen = l.end();
        int64_t from = type == kLeft ? std::max(anchor, pen) : pen;
        if (l.type == kLeft) {
            // A left stop's leader fills the rest of the cell before it.
            cell(l.cells, l.seg.html, l.segStart, from, "", leader && type == kLeft);
        } else {
            int64_t to = finishCell(l, from);
            if (from > to) cell(l.cells, "", to, from, "", leader && type == kLeft);
        }
        l.seg.html.clear();
        l.tabbed = true;
        l.type = type;
        l.segStart = from;
        l.anchor = anchor;
        l.width = 0;
        l.lead = leader && type != kLeft;
        l.alignChar = alignChar;
    }

    // A right, centre or decimal segment as its cell; answers where the
    // cell ends. A centred cell is centred on its stop and reaches no
    // further than `limit`, where the next segment begins (or, at the end of
    // the line, as far to the right as its start is to the left).
    static int64_t finishCell(Line &l, int64_t limit = -1) {
        if (l.type != kCentre) {
            cell(l.cells, l.seg.html, l.segStart, l.end(), " r", l.lead);
            return l.end();
        }
        int64_t half = l.anchor - l.segStart;
        if (limit >= 0) half = std::min(half, limit - l.anchor);
        half = std::max(half, (l.width + 1) / 2);
        int64_t from = std::max(l.anchor - half, l.segStart);
        if (from > l.segStart) cell(l.cells, "", l.segStart, from, "", false);
        cell(l.cells, l.seg.html, from, l.anchor + half, " m", l.lead);
        return l.anchor + half;
    }

    // The alignment character of a decimal segment: the text so far ends
    // at the stop, the rest goes on from there as left text.
    void splitDecimal(Line &l) {
        l.seg.closeAll();
        int64_t at = l.end();
        finishCell(l);
        l.seg.html.clear();
        l.type = kLeft;
        l.segStart = at;
        l.width = 0;
        l.lead = false;
    }

    // ---- blocks

    // The start tag of a block. Blocks in a row nearly always have the same
    // settings, so the last tag is kept with the values it was made from.
    const std::string &startTag(const Line &l) {
        const int32_t key[kTagKey] = {l.left, l.right, l.align, l.start, l.fontSize, l.lineHeight,
                                      fmt_.indLeft, fmt_.indRight};
        if (tagKept_ && std::equal(key, key + kTagKey, tagKey_)) return tag_;
        tag_ = makeStartTag(l);
        std::copy(key, key + kTagKey, tagKey_);
        tagKept_ = true;
        return tag_;
    }

    std::string makeStartTag(const Line &l) const {
        std::string st;
        int64_t ml = std::max<int64_t>(static_cast<int64_t>(l.left) + fmt_.indLeft, 0);
        // A text narrower than half an inch (indents past each other) loses
        // its right indent first, then is half an inch wide.
        int64_t w = static_cast<int64_t>(l.right) - l.left - fmt_.indLeft - fmt_.indRight;
        if (w < kHalfInch) w = std::max<int64_t>(w + fmt_.indRight, kHalfInch);
        auto prop = [&st](const char *name, int64_t twips) {
            st += name;
            AppendPt(st, twips);
            st += ';';
        };
        if (ml != kLeftMargin) prop("margin-left:", ml);
        if (w != kRightMargin - kLeftMargin) prop("width:", w);
        if (l.align == SO_ALIGN_RIGHT) st += "text-align:right;";
        if (l.align == SO_ALIGN_CENTER) st += "text-align:center;";
        int64_t indent = static_cast<int64_t>(l.start) - fmt_.indLeft;
        if (l.align == SO_ALIGN_LEFT && indent != 0) prop("text-indent:", indent);
        if (SaneSize(l.fontSize) != kFontSize) prop("font-size:", SaneSize(l.fontSize) * 10);
        if (l.lineHeight != kLineHeight) prop("line-height:", std::max(l.lineHeight, 20));
        if (st.empty()) return "<p>";
        st.pop_back();
        return "<p style=\"" + st + "\">";
    }

    // The start tag and what the line holds so far go out; the rest of the
    // line follows as it comes, tabs as spacers.
    void commit(Line &l) {
        l.seg.keySize = -1;
        std::string s = startTag(l) + l.cells + l.seg.html;
        l.cells.clear();
        l.seg.html.clear();
        l.committed = true;
        l.type = kLeft;
        emit(s);
    }

    // Ends the line of a block flow. `always`: write it even when empty.
    void endLine(Flow &f, bool always) {
        Line &l = f.line;
        if (!l.active && !always) return;
        activate(l);
        l.seg.closeAll();
        bool main = &f == &flows_[0];
        std::string &to = main ? buf_ : f.done;
        if (!l.committed) to += startTag(l);
        if (l.tabbed && !l.committed && l.type != kLeft) {
            finishCell(l);
            l.seg.html.clear();
        }
        to += l.cells;
        to += l.seg.html;
        to += "</p>\n";
        l.reset();
        l.first = false;
        if (main && buf_.size() >= kFlushSize) writeOut();
    }

    // A hard page: the block ends, the page break stands between it and the
    // next block of the paragraph.
    void pageBreak() {
        Flow &f = flows_.back();
        if (f.mode == Flow::Undecided) decide(0);
        if (f.mode == Flow::InlineText) {
            f.text.closeAll();
            f.text.html += "<br>";
            return;
        }
        if (f.mode != Flow::Block) return;
        bool first = f.line.first && !f.line.active;
        endLine(f, false);
        f.line.first = first;
        std::string pb = "<div class=\"pb\"></div>\n";
        if (&f == &flows_[0]) emit(pb);
        else f.done += pb;
    }

    void hardReturn() {
        Flow &f = flows_.back();
        if (flows_.size() == 1 && depth_ == 0) {
            endLine(f, true);
            f.line.first = true;
            writeOut();  // the paragraph's chunk is complete
            fmt_.script = 0;
            ++para_;
            subdocs_ = 0;
            return;
        }
        if (f.mode == Flow::Undecided) decide(0);
        if (f.mode == Flow::Block) {
            endLine(f, true);
            f.line.first = true;
        } else if (f.mode == Flow::InlineText) {
            f.text.closeAll();
            f.text.html += "<br>";
            f.width = 0;
        }
    }

    // ---- subdocuments

    void decide(int32_t type) {
        Flow &f = flows_.back();
        Flow &parent = flows_[flows_.size() - 2];
        f.type = type;
        if (mode_ == ConvertOptions::Subdocs::Omit || parent.mode == Flow::Discard) {
            f.mode = Flow::Discard;
        } else if (!f.top) {
            f.mode = Flow::InlineText;
        } else if (type == SO_SUBDOC_NOTE) {
            f.mode = Flow::InlineText;
            if (mode_ == ConvertOptions::Subdocs::End) {
                f.footnote = true;
                f.text.base = kFontSize;
                // The reference mark, where the note stands.
                Line &l = flows_[0].line;
                activate(l);
                l.seg.sync(fmt_);
                l.seg.html += "<a class=\"fn\" id=\"r" + f.label + "\" href=\"#n" + f.label +
                              "\" aria-label=\"note\"></a>";
                l.width += CharWidth(fmt_);
            }
        } else {
            f.mode = Flow::Block;
            if (mode_ == ConvertOptions::Subdocs::Inline) {
                // The main text's block ends before the header.
                Flow &main = flows_[0];
                bool first = main.line.first && !main.line.active;
                endLine(main, false);
                main.line.first = first;
            }
        }
        if (f.mode == Flow::InlineText && !f.footnote) {
            const Line &pl = parent.line;
            f.text.base = parent.mode == Flow::Block ? (pl.active ? pl.fontSize : fmt_.fontSize) : parent.text.base;
        }
    }

    // The end of the innermost subdocument: its text goes where the mode
    // says, and the settings saved at its start come back.
    void endSubdoc() {
        if (flows_.back().mode == Flow::Undecided) decide(0);
        Flow f = std::move(flows_.back());
        flows_.pop_back();
        if (f.mode == Flow::Block && f.line.active) endLine(f, false);
        fmt_ = saved_;
        const char *kind = f.type == SO_SUBDOC_HEADER ? "hf" : f.type == SO_SUBDOC_NOTE ? "note" : "ps";
        if (f.mode == Flow::Block) {
            bool header = f.type == SO_SUBDOC_HEADER;
            std::string s = header ? "<header class=\"hf\"" : "<aside class=\"ps\"";
            s += " id=\"s" + f.label + "\">\n" + f.done + (header ? "</header>\n" : "</aside>\n");
            if (mode_ == ConvertOptions::Subdocs::End) footHf_.append(s);
            else emit(s);
        } else if (f.mode == Flow::InlineText) {
            f.text.closeAll();
            if (f.footnote) {
                footNotes_.append("<li id=\"n" + f.label + "\">");
                footNotes_.append(f.text.html);
                footNotes_.append(" <a class=\"back\" href=\"#r" + f.label +
                                  "\" aria-label=\"back to the text\">\xE2\x86\xA9</a></li>\n");
                return;
            }
            Flow &parent = flows_.back();
            Inline *in = target();
            if (!in) return;
            in->closeAll();
            in->html += "<span class=\"";
            in->html += kind;
            in->html += "\">" + f.text.html + "</span>";
            if (parent.mode == Flow::Block) parent.line.width += f.width;
            else parent.width += f.width;
        }
    }

    Output &out_;
    ConvertOptions::Subdocs mode_;
    std::string title_;
    bool headDone_ = false, finished_ = false, failed_ = false;
    std::string buf_;        // HTML not yet written
    Spool footHf_;     // End: headers, footers, page subdocuments
    Spool footNotes_;  // End: the notes' list items
    std::vector<Flow> flows_;  // the main text, then the open subdocuments
    Format fmt_;
    Format saved_;  // what a subdocument end brings back
    TabStop tabs_[WPF_TAB_COUNT];
    int tabCount_ = 0;  // of the list being received
    static constexpr int kTagKey = 8;
    bool tagKept_ = false;  // tag_ is the start tag of settings tagKey_
    int32_t tagKey_[kTagKey];
    std::string tag_;
    uint32_t para_ = 1;
    int subdocs_ = 0;     // subdocuments begun in this paragraph
    int depth_ = 0;       // subdocuments open (SOBreak 6 minus 7)
    int extraDepth_ = 0;  // of them, those beyond kMaxDepth
    // Plain characters CharRoutine took for the main text's line
    // (plainLen_ of them, at most plainRoom_; see plainAhead and settle).
    char plain_[1024];
    size_t plainLen_ = 0;
    size_t plainRoom_ = 0;
    int64_t plainWidth_ = 0;  // the advance of each
    const bool *plainTable_ = kPlain;  // the characters it may take
    bool plainStop_[128] = {};         // kPlain without stopsAt_
    int32_t stopsAt_ = -1;
};

}  // namespace

std::unique_ptr<Converter> MakeHtmlConverter(Output &out, const ConvertOptions &options) {
    return std::make_unique<HtmlConverter>(out, options);
}

}  // namespace wp4host
