// The HTML converter: a document as one standalone HTML5 page (UTF-8, inline
// CSS), written from the structure layer's events (wp4structure.hpp: the
// format, tab targets, subdocuments and their depth come from there). Every
// character of the document is escaped; the only markup on the page is what
// the converter writes. It is divided by concern: the page (head, style
// sheet from the layout's constants, escaping, block start tags) is
// html_page.cpp, the line layout (which cells a tab line becomes, pure) is
// html_layout.cpp, and this file routes the structure's events to blocks,
// cells, notes and the spools that hold what waits.
//
// What each part of a document becomes (the page, type, characters,
// attributes, paragraphs, tab cells, subdocuments) is in
// docs/output-mappings.md. Two reasons stand here: a one-character script
// still pending at a hard return ends there, because the first read call of
// the next paragraph does not replay it, and keeping it would make the
// paragraph's look depend on where the conversion started; and a block takes
// the indents in force at its end, so a paragraph that begins "1." and then
// indents ends up with a hanging indent.
//
// Memory. Nothing waits whole: a subdocument's blocks go to their place as
// each ends (in the End mode into a Spool, which passes to a temporary file
// beyond ConvertOptions::keepInMemory), a note's text into the notes' spool
// every 64 KiB, and a line held past 256 KiB (of the main text or of a
// subdocument; an inline subdocument writes into the line around it) is
// written as it goes. So a header or note that never ends costs no memory.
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

#include "block.h"
#include "html_layout.h"
#include "html_page.h"
#include "output.h"
#include "wp4structure.hpp"

namespace wp4host {

namespace {

using html::AppendPt;
using layout::kFontSize;
using layout::kHalfInch;
using layout::SaneFontSize;


// Inline elements, outermost first.
enum Elem : uint8_t { kSize, kEBold, kEU13, kEU5, kEU4, kEStrike, kSup, kSub, kElems };
const char *const kOpenTag[kElems] = {nullptr, "<b>", "<u>", "<u class=\"u5\">", "<u class=\"u4\">", "<s>",
                                      "<sup>", "<sub>"};
const char *const kCloseTag[kElems] = {"</span>", "</b>", "</u>", "</u>", "</u>", "</s>", "</sup>", "</sub>"};
// What turns on each element after kSize, in its order.
constexpr block::Mark kMarks[] = {{kBold, Script::None},      {kUnderline, Script::None}, {kDoubleUnderline, Script::None},
                                  {kUnderline4, Script::None}, {kStrikeout, Script::None}, {0, Script::Super},
                                  {0, Script::Sub}};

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
        m += block::Marked(st, kMarks, kEBold, want + m);
        block::Rerun(
            n, m, [&](int i) { return open[i] == want[i] && (want[i] != kSize || openSize == SaneFontSize(st.fontSize)); },
            [&](int i) { closeTo(i); },
            [&](int i) {
                if (want[i] == kSize) {
                    openSize = SaneFontSize(st.fontSize);
                    html += "<span style=\"font-size:";
                    AppendPt(html, openSize * 10);
                    html += "\">";
                } else {
                    html += kOpenTag[want[i]];
                }
                open[n++] = want[i];
            });
        key = st;
        keySize = st.fontSize;
    }
};

// What the writer keeps of a flow (the main text, or an open subdocument).
struct HtmlFlow {
    enum Kind { Blocks, Footnote, InlineText } kind = Blocks;
    Spool *to = nullptr;     // where finished HTML goes (null: the page itself)
    const char *close = "";  // a block subdocument's end tag
    bool committed = false;  // Blocks: the line's start tag is written; the rest follows as it comes
    std::string cells;       // Blocks: the line before the current segment
    Inline own;              // Blocks: the current segment (the whole line while not tabbed); Footnote: its text
    // Blocks: the line as the page breaks it into rows, and the current
    // segment as the rows resolve it: a left one's text is placed as it
    // comes; a right, centred or decimal one's is held (its width, and its
    // characters for the rows) until it ends, and then placed against its
    // stop.
    html::Row row;
    layout::Align seg = layout::Align::Left;
    int64_t anchor = 0, segWidth = 0, segChars = 0;
    bool leader = false, segInk = false;
    std::string segText;
    Inline *in = &own;       // where text goes: `own`, or (InlineText) the line or note around it
    int32_t outerBase = 0;   // InlineText: the font size `in` was set against before

    size_t held() const { return cells.size() + own.html.size(); }
    // A new line, in the strings' memory.
    void resetLine() {
        cells.clear();
        own.html.clear();
        own.n = 0;
        own.keySize = -1;
        committed = false;
        seg = layout::Align::Left;
        segWidth = segChars = 0;
        segText.clear();
    }
};

class HtmlConverter final : public Structure {
public:
    HtmlConverter(Output &out, const ConvertOptions &options)
        : Structure(options.subdocs, false, options.codePage),
          page_(out),
          title_(TitleText(options.title).empty() ? "Document" : TitleText(options.title)),
          headers_(options.keepInMemory, options.tempDir),
          subdocs_(options.keepInMemory, options.tempDir),
          notes_(options.keepInMemory, options.tempDir) {
        flows_.reserve(kMaxDepth + 1);  // a flow's `in` may point into another: no reallocation
        flows_.emplace_back();
        for (const Spool *s : {&headers_, &subdocs_, &notes_}) page_.failures.watch(*s);
    }

    bool failed() const override { return page_.failures.failed(); }
    std::string failure() const override { return page_.failures.failure(); }

protected:
    void onBegin() override { head(); }

    void onText(const char *s, size_t n, size_t count) override {
        Inline &in = target();
        in.sync(style());
        html::AppendText(in.html, s, n);
        placed(s, n, count, true);
        grown();
    }
    void onHardSpace() override {
        put("&nbsp;");
        placed("\xC2\xA0", 2, 1, false);
    }
    void onSoftHyphen() override { put("&shy;"); }

    void onTab(const TabEvent &e) override {
        HtmlFlow &f = flows_.back();
        bool cells = f.kind == HtmlFlow::Blocks && !f.committed && !e.space;
        if (!cells) {
            if (e.cause != TabCause::Tab) {
                // No cell: the words stay apart for copy and paste.
                if (e.cause != TabCause::AlignChar) target().html += html::kTabMark;
                return grown();
            }
            // Where no cell can be made: half an inch of space.
            Inline &in = target();
            in.closeAll();
            in.html += "<span class=\"c\" style=\"width:";
            AppendPt(in.html, kHalfInch);
            in.html += "\">";
            in.html += html::kTabMark;
            in.html += "</span>";
            grown();
            return;
        }
        settle(f);
        switch (e.cause) {
        case TabCause::AlignChar: return;  // the rest goes on from the stop
        case TabCause::Tab: {
            // Resolved from where the row's text has reached.
            layout::TabTarget t =
                layout::ResolveTab(f.row.pen(), format().tabs, layout::CharWidth(style().fontSize));
            if (t.align == layout::Align::Left) {
                spacer(f, f.row.moveTo(t.anchor), t.leader);
            } else {
                f.seg = t.align;
                f.anchor = t.anchor;
                f.leader = t.leader;
            }
            break;
        }
        case TabCause::FlushRight:
        case TabCause::Centre:
            f.seg = e.cause == TabCause::FlushRight ? layout::Align::Right : layout::Align::Centre;
            f.anchor = e.begun.anchor;
            f.leader = false;
            break;
        case TabCause::Indent: spacer(f, f.row.moveTo(e.begun.anchor), false); break;
        }
        grown();  // a line of tabs alone grows only its spacers
    }

    void onHardReturn() override {
        HtmlFlow &f = flows_.back();
        if (f.kind == HtmlFlow::Blocks) {
            endLine(flows_.size() - 1);
            if (flows_.size() == 1) writeOut();  // the paragraph's chunk is complete
            return;
        }
        f.in->closeAll();
        f.in->html += "<br>";
    }

    // A hard page: the block ends, the page break stands between it and the
    // next block of the paragraph.
    void onHardPage() override {
        HtmlFlow &f = flows_.back();
        if (f.kind != HtmlFlow::Blocks) {
            f.in->closeAll();
            f.in->html += "<br>";
            return;
        }
        if (line().active) endLine(flows_.size() - 1);
        write(f, "<div class=\"pb\"></div>\n");
    }

    void onLineBroken() override { endLine(0); }

    // A block's line begins: its rows, from the first line's start on, the
    // next rows at the left indent.
    void onLineBegin(int level) override {
        if (static_cast<size_t>(level) >= flows_.size()) return;
        HtmlFlow &f = flows_[static_cast<size_t>(level)];
        const Line &l = line(level);
        int64_t edge = static_cast<int64_t>(l.right) - l.left - format().indentRight;
        f.row = html::Row(l.start, format().indentLeft, edge);
        f.seg = layout::Align::Left;
        f.segWidth = f.segChars = 0;
        f.segText.clear();
    }

    void onSubdocBegin() override {
        const Subdocument &sub = subdoc();
        std::string key = sub.key();
        HtmlFlow &parent = flows_.back();
        flows_.emplace_back();
        HtmlFlow &f = flows_.back();
        bool end = subdocMode() == ConvertOptions::Subdocs::End;
        if (sub.blocks) {
            const char *open = "<header class=\"hf\"";
            f.close = "</header>\n";
            if (sub.kind == SubdocKind::Footer) {
                open = "<footer class=\"hf\"";
                f.close = "</footer>\n";
            } else if (sub.kind == SubdocKind::Page || sub.kind == SubdocKind::Other) {
                open = "<aside class=\"ps\"";
                f.close = "</aside>\n";
            }
            if (end) f.to = sub.kind == SubdocKind::Header ? &headers_ : &subdocs_;
            // Its kind is known here, when it applies only at its end.
            write(f, std::string(open) + " id=\"s" + key + "\" aria-label=\"" + sub.label() + "\">\n");
        } else if (sub.footnote) {
            f.kind = HtmlFlow::Footnote;
            f.to = &notes_;
            // The reference, where the note stands, with its number.
            HtmlFlow &main = flows_[0];
            main.own.base = line(0).fontSize;
            main.own.sync(style());
            std::string number = std::to_string(sub.note);
            main.own.html += "<a class=\"fn\" id=\"r" + key + "\" href=\"#n" + key + "\">" + number + "</a>";
            notes_.append("<li id=\"n" + key + "\"><span class=\"nn\">" + number + ".</span> ");
        } else {
            // Within the line or note around it.
            f.kind = HtmlFlow::InlineText;
            f.in = parent.in;
            f.outerBase = f.in->base;
            const Line &pl = line(depth() - 1);
            if (parent.kind == HtmlFlow::Blocks) f.in->base = pl.active ? pl.fontSize : style().fontSize;
            const char *kind = sub.kind == SubdocKind::Note ? "note" : sub.kind == SubdocKind::Page ? "ps" : "hf";
            f.in->closeAll();
            // Its brackets are the style sheet's, which copy and paste
            // leaves out: an unseen tab on either side keeps its words
            // apart from those around it there.
            f.in->html += std::string("<span class=\"") + kind + "\">" + html::kTabMark;
            // A note's number, as text, as everywhere.
            if (sub.kind == SubdocKind::Note) f.in->html += "<span class=\"nn\">" + std::to_string(sub.note) + "</span> ";
        }
    }

    // The end of the innermost subdocument: what it still holds goes where
    // it belongs.
    void onSubdocEnd() override {
        HtmlFlow &f = flows_.back();
        switch (f.kind) {
        case HtmlFlow::Blocks:
            if (line().active) endLine(flows_.size() - 1);
            write(f, f.close);
            break;
        case HtmlFlow::Footnote:
            f.own.closeAll();
            notes_.append(f.own.html);
            notes_.append(" <a class=\"back\" href=\"#r" + subdoc().key() +
                          "\" aria-label=\"back to the text\">\xE2\x86\xA9</a></li>\n");
            break;
        case HtmlFlow::InlineText:
            f.in->closeAll();
            f.in->html += html::kTabMark;
            f.in->html += "</span>";
            f.in->base = f.outerBase;
            break;
        }
        flows_.pop_back();
    }

    void onEnd() override {
        if (line(0).active) endLine(0);
        section("<section class=\"headers\">\n", headers_, "</section>\n");
        section("<section class=\"subdocs\">\n", subdocs_, "</section>\n");
        section("<section class=\"notes\">\n<ol>\n", notes_, "</ol>\n</section>\n");
        page_.buf += html::kPageFoot;
        writeOut();
    }

private:
    // ---- output

    void head() {
        if (headDone_) return;
        headDone_ = true;
        page_.buf.insert(0, html::PageHead(title_));
        writeOut();
    }

    void writeOut() {
        if (!headDone_) head();
        page_.send();
    }

    // What a spool kept, after what the page holds, inside `open` and `close`.
    void section(const char *open, Spool &spool, const char *close) {
        if (spool.empty()) return;
        page_.buf += open;
        writeOut();
        page_.send(spool);
        page_.buf += close;
    }

    // Finished HTML of the page itself.
    void emit(const std::string &s) { page_.emit(s); }
    // Finished HTML of a flow: to its spool, or to the page.
    void write(HtmlFlow &f, const std::string &s) {
        if (f.to) f.to->append(s);
        else emit(s);
    }

    // ---- where text goes

    // The inline HTML text goes to; a block's line has taken its settings
    // (the structure activated it).
    Inline &target() {
        HtmlFlow &f = flows_.back();
        if (f.kind == HtmlFlow::Blocks) f.own.base = line().fontSize;
        return *f.in;
    }

    void put(const char *h) {
        Inline &in = target();
        in.sync(style());
        in.html += h;
        grown();
    }

    // After content went into a line or note: one held this long is
    // written as it goes (an inline subdocument's content is its owner's).
    void grown() {
        size_t level = flows_.size() - 1;
        while (flows_[level].kind == HtmlFlow::InlineText) --level;
        HtmlFlow &f = flows_[level];
        if (f.kind == HtmlFlow::Footnote) {
            if (f.own.html.size() > kFlushSize) {
                notes_.append(f.own.html);
                f.own.html.clear();
            }
            return;
        }
        if (!f.committed && f.held() > kCommitSize) {
            // The start tag and what the line holds so far go out; the rest
            // of the line follows as it comes, tabs as spacers.
            std::string s = startTag(line(static_cast<int>(level))) + f.cells + f.own.html;
            f.cells.clear();
            f.own.html.clear();
            f.committed = true;
            write(f, s);
        }
        if (f.committed && f.own.html.size() > kFlushSize) {
            write(f, f.own.html);
            f.own.html.clear();
        }
    }

    // ---- rows and spacers

    // The block flow whose line the text of the innermost flow is in.
    HtmlFlow &owner() {
        size_t level = flows_.size() - 1;
        while (level > 0 && flows_[level].kind == HtmlFlow::InlineText) --level;
        return flows_[level];
    }

    // Characters went into a line: the row places them (a left segment's)
    // or the segment holds them until it ends.
    void placed(const char *s, size_t n, size_t count, bool breaks) {
        HtmlFlow &f = owner();
        if (f.kind != HtmlFlow::Blocks || f.committed) return;
        int64_t w = layout::CharWidth(style().fontSize);
        if (f.seg == layout::Align::Left) return f.row.text(s, n, count, w, breaks);
        if (f.segWidth == 0) f.segInk = n > 0 && s[0] != ' ';
        f.segWidth += w * static_cast<int64_t>(count);
        if (f.segText.size() < kFlushSize) {
            f.segText.append(breaks ? s : "\x01", breaks ? n : 1);
            f.segChars += breaks ? static_cast<int64_t>(count) : 1;
        }
    }

    // The current segment ends: its text goes into the line, a right,
    // centred or decimal one's after the spacer that puts it against its
    // stop.
    void settle(HtmlFlow &f) {
        f.own.closeAll();
        if (f.seg != layout::Align::Left) {
            int64_t w = layout::CharWidth(style().fontSize);
            int64_t start = f.row.segmentStart(f.seg, f.anchor, f.segWidth, w, f.segInk);
            spacer(f, f.row.moveTo(start), f.leader, false);
            if (f.segChars > 0)
                f.row.text(f.segText.data(), f.segText.size(), static_cast<size_t>(f.segChars), f.segWidth / f.segChars);
            f.seg = layout::Align::Left;
            f.segWidth = f.segChars = 0;
            f.segText.clear();
        }
        f.cells += f.own.html;
        f.own.html.clear();
    }

    // A gap of `width` twips (0: none; -1: a new row), dotted for a leader;
    // `mark`: it stands for a tab, whose character copy and paste keeps.
    void spacer(HtmlFlow &f, int64_t width, bool leader, bool mark = true) {
        if (width < 0) {
            if (mark) f.cells += html::kTabMark;
            f.cells += "<br>";
            return;
        }
        if (width == 0) {
            if (mark) f.cells += html::kTabMark;
            return;
        }
        f.cells += leader ? "<span class=\"c l\" style=\"width:" : "<span class=\"c\" style=\"width:";
        AppendPt(f.cells, width);
        f.cells += "\">";
        f.cells += html::kTabMark;
        f.cells += "</span>";
    }

    // ---- blocks

    // The start tag of a block. Blocks in a row nearly always have the same
    // settings, so the last tag is kept with the values it was made from.
    const std::string &startTag(const Line &l) {
        const Format &fmt = format();
        const int32_t key[kTagKey] = {l.left, l.right, l.align, l.start, l.fontSize, l.lineHeight,
                                      fmt.indentLeft, fmt.indentRight};
        if (tagKept_ && std::equal(key, key + kTagKey, tagKey_)) return tag_;
        tag_ = html::StartTag(l, fmt);
        std::copy(key, key + kTagKey, tagKey_);
        tagKept_ = true;
        return tag_;
    }

    // Ends the line of the block flow at `level`.
    void endLine(size_t level) {
        HtmlFlow &f = flows_[level];
        const Line &l = line(static_cast<int>(level));
        if (!f.committed) settle(f);
        f.own.closeAll();
        std::string s = f.committed ? std::string() : startTag(l);
        s += f.cells;
        s += f.own.html;
        s += "</p>\n";
        f.resetLine();
        write(f, s);
    }

    block::Stream page_;  // the page's bytes on their way, and every failure
    std::string title_;
    bool headDone_ = false;
    Spool headers_;     // End: headers
    Spool subdocs_;     // End: footers, headers and footers of unknown kind, page subdocuments
    Spool notes_;       // End: the notes' list items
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
