// The Markdown converter: a document as GitHub-flavoured Markdown (UTF-8),
// written from the structure layer's events (wp4structure.hpp). No character
// of the document ever becomes Markdown syntax: the only markup is what
// this file writes.
//
// Blocks. Every line of the main text (a paragraph, or the part of one
// between hard pages) is a Markdown paragraph, followed by a blank line.
// An empty paragraph leaves nothing (Markdown has no empty paragraph). A
// hard page is a thematic break, "* * *", between the blocks. A centred or
// flush-right line stands in <div align="center"> (or "right") with blank
// lines around the paragraph, as GitHub aligns it; elsewhere the HTML is
// dropped and the text stays.
//
// Tables. Two or more lines in a row whose tabs reach the same tab columns
// (the same number of tabs, each to a stop of the same kind at the same
// place, on the same left margin) are a pipe table: the first line is the
// header row, the delimiter row aligns each column as its stop does (right
// and decimal stops right, centre stops centre), and every line a row, its
// cells the text between the tabs. A tabbed line alone is a paragraph with
// its tabs. Only the line before is held to decide, so memory stays flat.
//
// Characters: as in the text output (code page 437 applied); a hard space
// is U+00A0, a soft hyphen U+00AD (it shows where a word may break), a tab
// outside a table a tab character.
//
// Attributes: bold **...**, strikeout ~~...~~, every underline <u>...</u>,
// super- and subscript <sup>, <sub>. Delimiters are placed so that they
// take effect: spaces at a span's edges stand outside it, and where the
// flanking rules of CommonMark would not let ** or ~~ open the span is
// <strong> or <del> instead; a letter right after a closing delimiter that
// needs it is written as a numeric character reference.
//
// Escaping. Every ASCII character that can begin markup anywhere in a
// line is escaped with a backslash: \ ` * _ [ ] < | ~ &, the "." of
// "www." and the first "/" after ":" (autolinks). At the start of a line
// (or a table cell) also # > - + = and the "." or ")" after up to nine
// digits (headings, block quotes, lists, setext underlines, thematic
// breaks). A space or tab that begins or ends a line or cell, where
// Markdown would strip it or read an indented code block, is &#32; or &#9;.
// An e-mail address stays text in CommonMark; GitHub's autolink extension
// links it (its text unchanged).
//
// Subdocuments (ConvertOptions::subdocs). A note is a footnote: [^N] where
// it stands and a definition "[^N]: text" (a hard return in a note begins
// a new paragraph of it, indented four spaces). A header, footer or page
// subdocument is a block quote whose first paragraph is its label in
// emphasis ("*Header A, every page*"), then its lines as paragraphs.
//   End     the blocks after the main text (their label adds "paragraph
//           P"), then the footnote definitions.
//   Inline  the blocks where their code stands (the line ends before);
//           a note's definition after the paragraph or table it is in.
//   Omit    nothing of them.
// A subdocument inside another that is not a note is "\[Label: text\]"
// within the line of the one around it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "block.h"
#include "output.h"
#include "tablerun.h"
#include "wp4structure.hpp"

namespace wp4host {

namespace {

constexpr size_t kHeldWhitespace = 64 * 1024;  // trailing whitespace held at most, as a line goes

// What a raw byte of Markdown counts as for the flanking rules.
enum Raw : uint8_t { kW, kP, kO, kU };  // whitespace or line start, ASCII punctuation, other ASCII, beyond ASCII

// Bytes the fast path stops at.
//   1: always escaped   2: looked at (. / : and the line-start characters)
struct ByteTable {
    uint8_t at[256];
    constexpr ByteTable() : at() {
        for (const char *p = "\\`*_[]<|~&"; *p; ++p) at[static_cast<unsigned char>(*p)] = 1;
        for (const char *p = "./"; *p; ++p) at[static_cast<unsigned char>(*p)] = 2;
    }
};
constexpr ByteTable kBytes;

constexpr bool IsAsciiPunct(unsigned c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

Raw ClassOf(unsigned char c) {
    if (c == ' ' || c == '\t') return kW;
    if (c >= 0x80) return kU;
    return IsAsciiPunct(c) ? kP : kO;
}

// Inline elements, outermost first.
enum Elem : uint8_t { kEBold, kEStrike, kEU, kESup, kESub, kElems };
const char *const kMdOpen[kElems] = {"**", "~~", "<u>", "<sup>", "<sub>"};
const char *const kMdClose[kElems] = {"**", "~~", "</u>", "</sup>", "</sub>"};
const char *const kHtmlOpen[kElems] = {"<strong>", "<del>", "<u>", "<sup>", "<sub>"};
const char *const kHtmlClose[kElems] = {"</strong>", "</del>", "</u>", "</sup>", "</sub>"};
constexpr bool Delimited(Elem e) { return e == kEBold || e == kEStrike; }

// A numeric character reference for the UTF-8 character at `p` (n bytes).
size_t AppendReference(std::string &s, const char *p, size_t n) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(p[i]); };
    unsigned c = b(0);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (len > n) len = n;
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (b(k) & 0x3F);
    s += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
    return len;
}

// One line of Markdown being written: its cells (the text between tabs;
// one cell for a line without tabs), each escaped on its own, and the
// inline elements open at its end.
class MdLine : public TabCells {
public:
    std::string s;              // the cells, one after another (outside cellMode tabs are tab characters)

    bool empty() const { return s.empty() && cells.empty(); }
    void clear() {
        s.clear();
        clearCells();
        n_ = 0;
        start_ = true;
        block_ = true;
        digits_ = 0;
        trailingWs_ = 0;
        safeNext_ = false;
        afterRef_ = false;
    }

    // A run of document text in `st`.
    void text(const char *p, size_t n, const Style &st) {
        if (n == 0) return;
        const char *end = p + n;
        // Whitespace before the first other character stays outside any
        // element the style opens.
        while (p < end && (*p == ' ' || *p == '\t')) ws(*p++);
        if (p == end) return;
        auto c = static_cast<unsigned char>(*p);
        sync(st, kBytes.at[c] == 1 ? kP : ClassOf(c));
        if (safeNext_ && c != ' ') {
            if (ClassOf(c) == kO || ClassOf(c) == kU) p += AppendReference(s, p, static_cast<size_t>(end - p));
            safeNext_ = false;
        }
        if (afterRef_ && p < end && (*p == ':' || *p == '(')) {
            s += '\\';
            s += *p++;
        }
        afterRef_ = false;
        // The start of a line: block markup is decided here.
        while (p < end && (start_ || digits_)) {
            c = static_cast<unsigned char>(*p);
            if (start_) {
                start_ = false;
                bool block = block_;
                block_ = false;
                if (c == ' ' || c == '\t') {
                    s += c == ' ' ? "&#32;" : "&#9;";
                    ++p;
                    continue;
                }
                if (!block) break;
                if (std::strchr("#>-+=", c)) {
                    s += '\\';
                    s += *p++;
                    continue;
                }
                if (c >= '0' && c <= '9') {
                    digits_ = 1;
                    s += *p++;
                    continue;
                }
                break;
            }
            if (c >= '0' && c <= '9' && digits_ < 9) {
                ++digits_;
                s += *p++;
                continue;
            }
            if (c == '.' || c == ')') {
                s += '\\';
                s += *p++;
            }
            digits_ = 0;
        }
        // The rest: copied in spans between the bytes that need a look.
        const char *from = p;
        for (; p < end; ++p) {
            c = static_cast<unsigned char>(*p);
            uint8_t a = kBytes.at[c];
            if (!a) continue;
            s.append(from, static_cast<size_t>(p - from));
            from = p + 1;
            if (a == 1) {
                s += '\\';
            } else if (c == '.') {
                size_t k = s.size();
                if (k >= 3 && (s[k - 1] | 0x20) == 'w' && (s[k - 2] | 0x20) == 'w' && (s[k - 3] | 0x20) == 'w') s += '\\';
            } else if (c == '/') {
                if (!s.empty() && s.back() == ':') s += '\\';
            }
            s += static_cast<char>(c);
        }
        s.append(from, static_cast<size_t>(end - from));
        trailingWs_ = 0;
        countTrailing();
    }

    // A hard space, written as it is: Markdown does not strip it, but it is
    // whitespace to the flanking rules, so it stands outside a closing
    // delimiter like a space.
    void hardSpace() {
        s += "\xC2\xA0";
        trailingWs_ += 2;
        start_ = block_ = false;
        digits_ = 0;
        safeNext_ = false;
        afterRef_ = false;
    }
    void softHyphen(const Style &st) {
        sync(st, kU);
        if (safeNext_) {
            s += "&#173;";
            safeNext_ = false;
        } else {
            s += "\xC2\xAD";
        }
        start_ = block_ = false;
        digits_ = 0;
        trailingWs_ = 0;
    }
    // A footnote reference (or other markup of ours) in `st`.
    void markup(const std::string &m, const Style &st) {
        sync(st, kP);
        safeNext_ = false;
        s += m;
        start_ = block_ = false;
        digits_ = 0;
        trailingWs_ = 0;
        afterRef_ = true;
    }
    // A tab character (outside cells).
    void tabChar() {
        ws('\t');
    }

    // A tab that ends a cell, to a stop of kind `align` at `anchor`.
    void tab(int align, int64_t anchor) {
        if (!cellMode) return tabChar();
        endCell();
        cells.push_back(s.size());
        key.push_back(align);
        key.push_back(anchor);
        start_ = true;  // whitespace at the cell's edge is kept; block markup cannot begin here
        block_ = false;
        digits_ = 0;
    }

    // Ends the last cell: elements closed, its edge whitespace kept.
    void endCell() {
        closeTo(0);
        if (trailingWs_ > 0 && (s.back() == ' ' || s.back() == '\t')) {
            char c = s.back();
            s.pop_back();
            s += c == ' ' ? "&#32;" : "&#9;";
            trailingWs_ = 0;
        }
        safeNext_ = false;
        afterRef_ = false;
    }

    std::string cell(size_t i) const {
        size_t a = i == 0 ? 0 : cells[i - 1], b = i < cells.size() ? cells[i] : s.size();
        return s.substr(a, b - a);
    }

    // The cells joined by tab characters: the line as a paragraph. A tab
    // that begins the line, or ends it, is its reference (Markdown would
    // read an indented code block, or strip it).
    void appendJoined(std::string &to) const {
        size_t a = 0;
        for (size_t i = 0; i <= cells.size(); ++i) {
            size_t b = i < cells.size() ? cells[i] : s.size();
            bool last = i == cells.size() && i > 0 && cells[i - 1] == s.size();
            if (i > 0) to += allEmptyBefore(i) || last ? "&#9;" : "\t";
            to.append(s, a, b - a);
            a = b;
        }
    }

    // Everything written so far except what the next write may change
    // (trailing whitespace, the last bytes): for a long line written as it
    // goes. Cells end here: the tabs that follow are tab characters.
    //
    // Trailing whitespace is kept for a closing delimiter to move past it,
    // but a run of it longer than kHeldWhitespace (a line of nothing but
    // spaces and tabs) goes too, all but its last bytes; then, where an
    // element is open, the last space that goes is its reference, which is
    // no whitespace to the flanking rules, so the delimiter still closes.
    std::string take() {
        std::string joined;
        appendJoined(joined);
        cells.clear();
        key.clear();
        cellMode = false;
        size_t keep = std::min(joined.size(), trailingWs_ + 8);
        if (trailingWs_ > kHeldWhitespace) {
            keep = 16;
            if (joined[joined.size() - keep] == '\xA0') ++keep;  // never half a hard space
            trailingWs_ = keep;
            size_t at = joined.size() - keep;  // the last byte that goes is at - 1
            if (n_ > 0) {
                char c = joined[at - 1];
                bool hard = c == '\xA0';
                joined.replace(at - (hard ? 2 : 1), hard ? 2 : 1, c == ' ' ? "&#32;" : c == '\t' ? "&#9;" : "&#160;");
            }
        }
        s = joined.substr(joined.size() - keep);
        joined.resize(joined.size() - keep);
        return joined;
    }

private:
    // Spaces, tabs and hard spaces at the end of s.
    void countTrailing() {
        size_t k = s.size();
        while (k > 0) {
            if (s[k - 1] == ' ' || s[k - 1] == '\t') {
                --k;
            } else if (k >= 2 && s[k - 1] == '\xA0' && s[k - 2] == '\xC2') {
                k -= 2;
            } else {
                break;
            }
        }
        trailingWs_ = s.size() - k;
    }

    // Cells 0 to i-1 are empty: a tab after them begins the line.
    bool allEmptyBefore(size_t i) const {
        for (size_t k = 0; k < i; ++k)
            if (cells[k] != 0) return false;
        return true;
    }

    void ws(char c) {
        if (start_) {
            s += c == ' ' ? "&#32;" : "&#9;";
            start_ = false;
            block_ = false;
            digits_ = 0;
            return;
        }
        digits_ = 0;
        s += c;
        ++trailingWs_;
        safeNext_ = false;
        afterRef_ = false;
    }

    Raw last() const {
        if (s.empty() || start_) return kW;
        return ClassOf(static_cast<unsigned char>(s.back()));
    }

    // Closes elements down to `i` open; whitespace at the end moves after
    // the closing delimiters.
    void closeTo(int i) {
        if (n_ <= i) return;
        std::string tail = s.substr(s.size() - trailingWs_);
        s.resize(s.size() - trailingWs_);
        while (n_ > i) {
            Open o = open_[--n_];
            if (!o.html && Delimited(o.e) && (last() == kP || last() == kU)) safeNext_ = true;
            s += o.html ? kHtmlClose[o.e] : kMdClose[o.e];
        }
        if (!tail.empty()) {
            s += tail;
            safeNext_ = false;
        }
    }

    // Opens and closes elements so that what is written next, beginning
    // with a byte of class `next`, carries `st`.
    void sync(const Style &st, Raw next) {
        Elem want[kElems];
        int m = block::Marked(st, block::kTextMarks, kEBold, want);
        block::Rerun(n_, m, [&](int i) { return open_[i].e == want[i]; }, [&](int i) { closeTo(i); }, [&](int i) {
            Raw after = i + 1 < m ? kP : next;
            Raw before = last();
            // ** and ~~ open where what precedes is whitespace, or where what
            // follows is neither whitespace nor punctuation (CommonMark's
            // left-flanking rule, taking bytes beyond ASCII at their worst).
            // Between two punctuation characters a run would be right-flanking
            // too, and a reader may leave it as it stands: <strong>, <del>.
            bool md = !Delimited(want[i]) || before == kW || after == kO;
            s += md ? kMdOpen[want[i]] : kHtmlOpen[want[i]];
            open_[n_++] = {want[i], !md};
            start_ = block_ = false;
            digits_ = 0;
            // Every opening begins with punctuation, and ends any whitespace.
            safeNext_ = false;
            trailingWs_ = 0;
        });
    }

    struct Open {
        Elem e;
        bool html;
    };
    Open open_[kElems];
    int n_ = 0;
    bool start_ = true;      // nothing written in this cell yet
    bool block_ = true;      // nothing written in this line yet: block markup could begin
    int digits_ = 0;         // the cell so far is this many digits
    size_t trailingWs_ = 0;  // spaces and tabs at the end of s
    bool safeNext_ = false;  // a closing delimiter wants no letter right after it
    bool afterRef_ = false;  // a footnote reference was the last thing written
};

enum class FlowKind : uint8_t { Main, Block, Note, Nested };

struct MdFlow {
    FlowKind kind = FlowKind::Main;
    MdLine line;
    std::unique_ptr<Spool> text;  // Block, Note: the lines done
    bool any = false;             // Note: a line written
    bool committed = false;       // Block, Note: the line goes to `text` as it grows
    std::string definition;       // Note: "[^N]: ", what its first line begins with
};

class MarkdownConverter final : public Structure, private TableRun<MdLine>::Writer {
public:
    MarkdownConverter(Output &out, const ConvertOptions &options)
        : Structure(options.subdocs, false, options.codePage),
          page_(out),
          keep_(options.keepInMemory),
          tempDir_(options.tempDir),
          footHf_(options.keepInMemory, options.tempDir),
          footNotes_(options.keepInMemory, options.tempDir),
          after_(options.keepInMemory, options.tempDir),
          run_(*this) {
        flows_.emplace_back();
        for (const Spool *s : {&footHf_, &footNotes_, &after_}) page_.failures.watch(*s);
    }

    bool failed() const override { return page_.failures.failed(); }
    std::string failure() const override { return page_.failures.failure(); }

protected:
    void onText(const char *s, size_t n, size_t) override {
        target().text(s, n, style());
        grown();
    }
    // Whatever grows a line is followed by grown(), so that a line of hard
    // spaces or tabs alone is written as it goes too.
    void onHardSpace() override {
        target().hardSpace();
        grown();
    }
    void onSoftHyphen() override {
        target().softHyphen(style());
        grown();
    }

    void onTab(const TabEvent &e) override {
        tab(e);
        grown();
    }
    void tab(const TabEvent &e) {
        // An indent that moves past the text parts words as a tab does;
        // flush right and centring come as a gap, the alignment character
        // of a decimal stop is text.
        if (e.cause == TabCause::Indent) return target().tabChar();
        if (e.cause != TabCause::Tab) return;
        MdFlow &f = flows_.back();
        if (e.space || f.kind == FlowKind::Nested || f.kind == FlowKind::Note) return target().tabChar();
        f.line.tab(static_cast<int>(e.begun.align), e.begun.anchor);
    }

    // Flush right or centring inside a line: a tab, as in the text (the
    // structure parts the words at a malformed code or a subdocument shown
    // apart itself).
    void onGap(Gap g) override {
        if (g == Gap::Align) target().tabChar();
        grown();
    }

    void onHardReturn() override {
        MdFlow &f = flows_.back();
        if (depth() == 0) return endMainLine();
        if (f.kind == FlowKind::Nested) {
            target().text(" ", 1, style());
            return grown();
        }
        endSubLine(f);
    }

    void onHardPage() override {
        MdFlow &f = flows_.back();
        if (depth() == 0) {
            endMainLine();
            block("* * *\n\n");
            return;
        }
        if (f.kind == FlowKind::Nested) {
            target().text(" ", 1, style());
            return grown();
        }
        endSubLine(f);
        if (f.kind == FlowKind::Block) f.text->append("> * * *\n>\n");
    }

    void onLineBroken() override { endMainLine(); }

    void onSubdocBegin() override {
        const Subdocument &sub = subdoc();
        MdFlow f;
        if (sub.kind == SubdocKind::Note) {
            target().markup("[^" + std::to_string(sub.note) + "]", style());
            f.kind = FlowKind::Note;
            f.definition = "[^" + std::to_string(sub.note) + "]: ";
        } else if (sub.blocks) {
            f.kind = FlowKind::Block;
        } else {
            f.kind = FlowKind::Nested;
            target().markup("\\[", style());
            target().text(sub.label().data(), sub.label().size(), Style());
            target().text(": ", 2, Style());
        }
        if (f.kind != FlowKind::Nested) f.text = std::make_unique<Spool>(keep_, tempDir_);
        f.line.cellMode = f.kind == FlowKind::Block;
        flows_.push_back(std::move(f));
    }

    void onSubdocEnd() override {
        const Subdocument &sub = subdoc();
        MdFlow &f = flows_.back();
        if (f.kind == FlowKind::Nested) {
            flows_.pop_back();
            target().markup("\\]", style());
            return;
        }
        endSubLine(f);
        MdFlow done = std::move(f);
        flows_.pop_back();
        page_.failures.keep(*done.text);
        bool end = subdocMode() == ConvertOptions::Subdocs::End;
        if (done.kind == FlowKind::Note) {
            Spool &to = end ? footNotes_ : after_;
            if (!done.any) to.append("[^" + std::to_string(sub.note) + "]: &#32;");
            done.text->sendTo(to);
            to.append("\n\n");
            return;
        }
        std::string label = sub.label();
        if (end) label += ", paragraph " + std::to_string(sub.paragraph);
        MdLine head;
        head.text(label.data(), label.size(), Style());
        std::string quote = "> *" + head.s + "*\n>\n";
        if (end) {
            footHf_.append(quote);
            done.text->sendTo(footHf_);
            footHf_.append("\n");
        } else {
            flushHeld();
            emit(quote);
            page_.send(*done.text);
            emit("\n");
            flushAfter();
        }
    }

    void onEnd() override {
        endMainLine();
        flushHeld();
        flushAfter();
        if (!footHf_.empty()) page_.send(footHf_);
        if (!footNotes_.empty()) page_.send(footNotes_);
        writeOut();
    }

private:
    // ---- output

    void emit(const std::string &s) { page_.emit(s); }
    void writeOut() { page_.send(); }

    // The line text goes to: the innermost flow that has lines.
    size_t targetFlow() const {
        size_t i = flows_.size() - 1;
        while (i > 0 && flows_[i].kind == FlowKind::Nested) --i;
        return i;
    }
    MdLine &target() { return flows_[targetFlow()].line; }

    // A line held this long is written as it goes: one of the main text to
    // the output, one of a subdocument to its spool.
    void grown() {
        size_t t = targetFlow();
        MdFlow &f = flows_[t];
        bool committed = t == 0 ? committed_ : f.committed;
        if (!block::Due(f.line.held(f.line.s.size()), committed)) return;
        if (t > 0) {
            if (!f.committed) f.text->append(subLineBegin(f));
            f.committed = true;
            f.text->append(f.line.take());
            return;
        }
        if (!committed_) {
            flushHeld();
            committed_ = true;
            committedAlign_ = line(0).align;
            emit(alignOpen(committedAlign_));
        }
        emit(f.line.take());
    }

    static const char *alignOpen(int32_t align) {
        if (align == SO_ALIGN_CENTER) return "<div align=\"center\">\n\n";
        if (align == SO_ALIGN_RIGHT) return "<div align=\"right\">\n\n";
        return "";
    }
    static const char *alignClose(int32_t align) { return align == SO_ALIGN_LEFT ? "" : "</div>\n\n"; }

    // A block that is not part of a table: the held line and an open table
    // end first.
    void block(const std::string &s) {
        flushHeld();
        emit(s);
        flushAfter();
    }

    // Inline mode: the footnote definitions of the blocks written so far.
    void flushAfter() {
        if (after_.empty() || run_.busy()) return;
        page_.send(after_);
    }

    // ---- the main text's lines, paragraphs and tables

    void endMainLine() {
        MdLine &l = flows_[0].line;
        l.endCell();
        if (committed_) {
            emit(TakeRest(l) + "\n\n" + alignClose(committedAlign_));
            committed_ = false;
            flushAfter();
            return;
        }
        if (l.empty()) {
            flushHeld();
            flushAfter();
            l.clear();
            return;
        }
        int32_t align = line(0).align;
        if (run_.offer(l, align == SO_ALIGN_LEFT, line(0).left)) return;
        flushHeld();
        paragraph(l, align);
        l.clear();
        flushAfter();
    }

    // TableRun's writer: the first line is the header row.
    void paragraph(const MdLine &l) override { paragraph(l, SO_ALIGN_LEFT); }
    void tableBegin(const MdLine &first) override {
        tableRow(first);
        std::string delim = "| --- |";  // the first cell begins at the margin
        for (size_t i = 0; i + 1 < first.key.size(); i += 2) {
            auto a = static_cast<layout::Align>(first.key[i]);
            delim += a == layout::Align::Centre ? " :-: |" : a == layout::Align::Left ? " --- |" : " --: |";
        }
        emit(delim + "\n");
    }
    void row(const MdLine &l) override { tableRow(l); }
    void tableEnd() override { emit("\n"); }

    void paragraph(const MdLine &l, int32_t align) {
        std::string p = alignOpen(align);
        l.appendJoined(p);
        p += "\n\n";
        p += alignClose(align);
        emit(p);
    }

    void tableRow(const MdLine &l) {
        std::string r = "|";
        for (size_t i = 0; i < l.cellCount(); ++i) {
            std::string c = l.cell(i);
            r += c.empty() ? " |" : " " + c + " |";
        }
        emit(r + "\n");
    }

    // The line held back ends as a paragraph, or the table ends.
    void flushHeld() { run_.end(); }

    // ---- subdocument lines

    // What a line of a subdocument begins with: a block quote's marker, a
    // footnote's definition or the indent of its next paragraph.
    static std::string subLineBegin(MdFlow &f) {
        if (f.kind == FlowKind::Block) return "> ";
        bool first = !f.any;
        f.any = true;
        return first ? f.definition : "\n\n    ";
    }

    void endSubLine(MdFlow &f) {
        MdLine &l = f.line;
        l.endCell();
        if (l.empty() && !f.committed) return;
        std::string s = f.committed ? "" : subLineBegin(f);
        l.appendJoined(s);
        if (f.kind == FlowKind::Block) s += "\n>\n";
        f.text->append(s);
        f.committed = false;
        l.clear();
        l.cellMode = f.kind == FlowKind::Block;
    }

    block::Stream page_;  // the output's bytes on their way, and every failure
    size_t keep_;
    std::string tempDir_;
    Spool footHf_, footNotes_;  // End: headers, footers, pages; the notes' definitions
    Spool after_;               // Inline: definitions waiting for their block's end
    std::vector<MdFlow> flows_;  // the main text, then the open subdocuments
    TableRun<MdLine> run_;  // the tabbed lines: paragraphs or tables
    bool committed_ = false;  // the main line is being written as it goes
    int32_t committedAlign_ = SO_ALIGN_LEFT;
};

}  // namespace

std::unique_ptr<Converter> MakeMarkdownConverter(Output &out, const ConvertOptions &options) {
    return std::make_unique<MarkdownConverter>(out, options);
}

}  // namespace wp4host
