// block.h - the block layer, inside the host kit: what a document's
// structure (wp4structure.hpp) becomes as paragraphs and runs, once for
// every writer that writes blocks.
//
//   Stop, ParaKey  a paragraph's resolved format: margins, indents,
//                  alignment, spacing, size, and every tab stop its line may
//                  reach (the stops in force, the half-inch grid past them,
//                  the line's own stops where a flush right, a centring or
//                  an indent after text begins), twips from the page's edge
//   RunKey         a run's format: attributes, script, size
//   Registry       formats met, each with a number, in bounded memory
//   Slot           a header or footer slot and the definition in force
//   BlockWriter    a Structure that follows the flows (main text, headers,
//                  footers, notes, page subdocuments) and tells the writer
//                  derived from it bracketed pieces: a paragraph opens in
//                  its ParaKey and closes, a run opens in its RunKey and
//                  closes (styles already diffed), text, a tab, a soft
//                  hyphen, a line break, a nested subdocument opens and
//                  closes, a note, the end. A page break is the `pageBreak`
//                  of the paragraph that begins the page.
//
// The layer owns what every such writer would otherwise decide again: the
// flow stack and where a subdocument's text goes (a page subdocument after
// the paragraph it stands in, a footnote to note(), a nested one within
// the line around it, a header or footer to its slot or, where no page
// prints it, set apart after the main text), the streaming limits (a line
// held past kCommitSize goes out as it comes, finished text past
// kFlushSize goes to its spool, a subdocument past kSubdocSize is released
// into the main text), and the failure of every spool, its own and those a
// writer watch()es. A writer maps: each hook appends the format's markup to
// the string it is given, and the format's escaping is its text() hook.
//
// Room is left for what the structure layer does not tell yet: a further
// kind of note (note() is told the number; a kind would join it), a field
// such as the page number (a hook beside softHyphen()), a column break
// (beside lineBreak(), or a flag of ParaKey as pageBreak is).
#ifndef WP4HOST_BLOCK_H
#define WP4HOST_BLOCK_H

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "output.h"
#include "wp4structure.hpp"

namespace wp4host {
namespace block {

// A tab stop of a paragraph, twips from the page's left edge.
struct Stop {
    int32_t pos;
    layout::Align align;
    bool leader;
    int32_t ch;  // decimal: the alignment character
    bool operator<(const Stop &o) const {
        return std::tie(pos, align, leader, ch) < std::tie(o.pos, o.align, o.leader, o.ch);
    }
    bool operator==(const Stop &o) const { return !(*this < o) && !(o < *this); }
};

enum class Role : uint8_t { Body, Header, Footer, Page, Note };

// A paragraph's format: lengths in twips. left and right are the text's
// edges from the page's left edge; indent is the first line's start against
// the left edge.
struct ParaKey {
    Role role = Role::Body;
    int32_t left = layout::kLeftMargin, right = layout::kRightMargin, indent = 0;
    int32_t align = SO_ALIGN_LEFT, lineHeight = layout::kLineHeight, fontSize = layout::kFontSize;
    bool pageBreak = false;
    int master = 0;  // the page style this paragraph's page begins (0: the one in force)
    std::vector<Stop> stops;
    auto tied() const {
        return std::tie(role, left, right, indent, align, lineHeight, fontSize, pageBreak, master, stops);
    }
    bool operator<(const ParaKey &o) const { return tied() < o.tied(); }
};

// A run's format. fontSize 0: the paragraph's.
struct RunKey {
    unsigned attrs = 0;
    Script script = Script::None;
    int32_t fontSize = 0;
    bool plain() const { return attrs == 0 && script == Script::None && fontSize == 0; }
    auto tied() const { return std::tie(attrs, script, fontSize); }
    bool operator<(const RunKey &o) const { return tied() < o.tied(); }
    bool operator==(const RunKey &o) const { return tied() == o.tied(); }
};

// Formats met, each with its number (1, 2, 3 in the order first met). At
// most kKept formats are remembered: past them the memory starts afresh,
// and a format met again gets a new number (a new style with the same
// properties), so a document of millions of distinct formats costs no
// memory; documents with fewer share one style per format.
template <class Key>
class Registry {
public:
    static constexpr size_t kKept = 4096;
    // The number of `k`; *made: it is new (its style is to be written).
    int id(const Key &k, bool *made) {
        auto it = ids_.find(k);
        *made = it == ids_.end();
        if (!*made) return it->second;
        if (ids_.size() >= kKept) ids_.clear();
        ids_.emplace(k, ++count_);
        return count_;
    }
    // The number of `k` if it is remembered, else 0.
    int find(const Key &k) const {
        auto it = ids_.find(k);
        return it == ids_.end() ? 0 : it->second;
    }

private:
    std::map<Key, int> ids_;
    int count_ = 0;
};

// What a line's tabs did to its paragraph's stops: the stops of its own
// that flush right, centring and indents after text make (at most kMax),
// and the stretches its tabs crossed (from the pen to the target, page
// positions): a stop of the format strictly inside one is one the layout
// passed over (within a character of the pen, or before the margin a flush
// right goes to), which a reader resolving tabs itself would take.
struct LineStops {
    static constexpr size_t kMax = 16;
    std::vector<Stop> own;
    std::vector<std::pair<int32_t, int32_t>> passed;
    void clear() {
        own.clear();
        passed.clear();
    }
};

// The header and footer slots (header A, header B, footer A, footer B) and
// what each holds: the definition in force (none after a discontinuation).
struct Slot {
    bool set = false;
    Occurrence occurs = Occurrence::EveryPage;
    std::string xml;  // its paragraphs, in the format's markup
    // A page has taken it (the first page, or one after a hard page); else
    // where it goes when replaced, or at the end: set apart under `label`.
    bool printed = false;
    Role role = Role::Header;
    std::string label;
};

// ---- Runs as nested elements

// Where a writer's runs are nested elements (HTML's, Markdown's and JSON's
// inline markup), a style stands in the elements it turns on, outermost
// first, and going from one style to the next keeps the elements the two
// share from the outside in: those past the first difference close
// (innermost first) and the new style's past it open.

// An inline element and what turns it on: any of the attribute bits
// `attrs`, or the one-character script `script`.
struct Mark {
    unsigned attrs;
    Script script;
};
// The marks Markdown and JSON nest, outermost first: bold, strikeout,
// underline (any of the three), superscript, subscript.
constexpr Mark kTextMarks[] = {{kBold, Script::None},
                               {kStrikeout, Script::None},
                               {kUnderline | kDoubleUnderline | kUnderline4, Script::None},
                               {0, Script::Super},
                               {0, Script::Sub}};

// The marks of `marks` that `st` turns on, outermost first, into `want` as
// the elements `first`, `first` + 1, ... (the marks' order); how many.
template <class Elem, size_t N>
int Marked(const Style &st, const Mark (&marks)[N], Elem first, Elem *want) {
    int m = 0;
#pragma GCC unroll 8  // the marks are constants: a test each, as written out by hand
    for (size_t i = 0; i < N; ++i)
        if ((st.attrs & marks[i].attrs) || (marks[i].script != Script::None && st.script == marks[i].script))
            want[m++] = static_cast<Elem>(first + i);
    return m;
}

// From `n` elements open to the `m` wanted: `same(i)` says the i-th of
// both is the same element, `closeTo(i)` closes the open ones past i,
// `open(i)` opens the i-th wanted. False when nothing changes.
template <class Same, class CloseTo, class Open>
bool Rerun(int n, int m, Same same, CloseTo closeTo, Open open) {
    int i = 0;
    while (i < n && i < m && same(i)) ++i;
    if (i == n && i == m) return false;
    closeTo(i);
    for (; i < m; ++i) open(i);
    return true;
}

// ---- The streaming limits of a line

// A line (or a subdocument's text) held `held` bytes goes out now: past
// kCommitSize before its start is written (it is then written as it
// goes), past kFlushSize after.
constexpr bool Due(size_t held, bool committed) { return held >= (committed ? kFlushSize : kCommitSize); }

// ---- Failures and the streamed page

// The failures of one conversion, gathered in one place: the Output's
// refusal, the message of a failure no spool still holds (the temporary
// file of a subdocument that has ended), and the spools watched. The first
// message wins; a spool watched keeps its own.
class Failures {
public:
    void watch(const Spool &s) { watched_.push_back(&s); }
    void refused() { refused_ = true; }
    bool outputRefused() const { return refused_; }
    void trouble(const std::string &message) {
        if (trouble_.empty()) trouble_ = message;
    }
    // A spool (or another Output that can fail) about to go: its failure,
    // if any, is kept.
    template <class Kept>
    void keep(const Kept &s) {
        if (s.failed()) trouble(s.failure());
    }
    bool failed() const;
    // The message kept, else the first watched spool's that failed (empty
    // where only the Output refused: the Output says why itself).
    std::string failure() const;

private:
    bool refused_ = false;
    std::string trouble_;
    std::vector<const Spool *> watched_;
};

// What a writer that streams its page (HTML, Markdown, JSON) hands to the
// Output: finished bytes gather in `buf` and go out past kFlushSize, at
// send() (a paragraph's end: one write per paragraph, as the framing of
// --from has it) and with a spool copied in place. Once the Output refuses
// bytes nothing more goes to it, and `failures` says so.
struct Stream {
    explicit Stream(Output &o) : out(o) {}
    void emit(const std::string &s) {
        buf += s;
        grown();
    }
    // After bytes went into `buf`: past kFlushSize they go out.
    void grown() {
        if (buf.size() >= kFlushSize) send();
    }
    void send();
    // What `spool` kept, after what `buf` holds.
    void send(Spool &spool);

    Output &out;
    std::string buf;  // bytes of the page not yet written
    Failures failures;
};

// ---- The layer

class BlockWriter : public Structure {
public:
    // `mode`: the structure's subdocument mode (a writer that places
    // subdocuments as the layer does passes End, or Omit).
    BlockWriter(Output &out, const ConvertOptions &options, ConvertOptions::Subdocs mode);
    // Every failure (failures_): the Output's refusal, a message kept, the
    // layer's spools and those a writer watches.
    bool failed() const override { return failures_.failed(); }
    std::string failure() const override { return failures_.failure(); }

protected:
    // ---- what a writer writes (each appends to `to`)
    // A run begins in `key`, or ends (the key it began in). Runs are
    // already diffed: a run opens only where the style changes.
    virtual void runOpen(std::string &to, const RunKey &key) = 0;
    virtual void runClose(std::string &to, const RunKey &key) = 0;
    // RunKey::fontSize against the default size (true) or against the
    // paragraph's (false: the run takes its paragraph's size).
    virtual bool runSizeOfItsOwn() const { return false; }
    // The half-inch grid past a line's stops is written out to its right
    // edge (true), or only as far as the line's own stops reach, where the
    // reader's own default stops are the layout's grid past them (counted
    // from the margin where the left indent, `indent` twips from the margin,
    // is a multiple of half an inch).
    virtual bool gridToEdge(int64_t indent) const { return indent % layout::kHalfInch != 0; }
    // Document text (UTF-8) within an open run, escaped as the format
    // needs. `white` says on entry whether a space here follows no text
    // (or a space), and on return whether the text ends in a space.
    virtual void text(std::string &to, const char *s, size_t n, bool &white) = 0;
    // A hard space; a tab, a soft hyphen, a line break within a run that
    // is open.
    virtual void hardSpace(std::string &to) { to += "\xC2\xA0"; }
    virtual void tab(std::string &to) = 0;
    virtual void softHyphen(std::string &to) = 0;
    virtual void lineBreak(std::string &to) = 0;
    // A subdocument within the line of the one around it (a note in a
    // note, a header in a note) begins and ends, in a run that is open.
    virtual void subdocOpen(std::string &to) { to += '['; }
    virtual void subdocClose(std::string &to) { to += ']'; }
    // A paragraph's start in `key`, and its end.
    virtual void paraOpen(std::string &to, const ParaKey &key) = 0;
    virtual void paraClose(std::string &to) = 0;
    void paragraph(std::string &to, const ParaKey &key, const std::string &content);
    // A note of the main text: `paras` its paragraphs (made by
    // paragraph() with Role::Note); what goes into the line where it stands.
    virtual void note(std::string &line, uint32_t number, const std::string &paras) = 0;
    // The document has ended and nothing failed: body_ holds the main
    // text (with what is set apart after it), slots_ the headers and
    // footers in force at the end.
    virtual void end() = 0;
    // Page styles. pagesBegin(): the first main-text paragraph is about to
    // be written (or the document ended without one); slots_ hold the
    // headers and footers of the first page. pagesChange(to, id, made): at a
    // hard page after which other headers or footers are in force, before
    // the paragraph that begins the page (written to `to`): page style `id`
    // (2, 3, ...) holds slots_ now; `made` when it is new (the same headers
    // and footers again are the same id).
    virtual void pagesBegin() {}
    virtual void pagesChange(std::string & /*to*/, int /*id*/, bool /*made*/) {}

    // A writer's own spool, whose failure is the conversion's.
    void watch(const Spool &s) { failures_.watch(s); }

    // The main text's paragraphs, in the format's markup.
    Spool body_;
    Slot slots_[4];
    Output &out_;
    ConvertOptions options_;
    Failures failures_;

    // Lengths of the page: 8.5 x 11 in, 1 in margins all round.
    static constexpr int32_t kPageWidth = layout::kPageWidth, kPageHeight = 15840, kMargin = 1440;

private:
    struct Flow {
        Role role = Role::Body;
        bool blocks = true;
        std::string line;   // the current line's content
        std::string paras;  // finished paragraphs (subdocuments)
        bool runOpen = false;
        RunKey run;
        LineStops stops;  // what the line's tabs did to its stops
        bool released = false;       // too long: its text goes to the main text as it comes
        bool lineCommitted = false;  // released, and its line's start is written
        bool opened = false;         // nested: its "[" stands in its parent's line already
        bool white = true;           // a space here would follow no text (or a space)
    };

    void onText(const char *s, size_t n, size_t) override;
    void onHardSpace() override;
    void onSoftHyphen() override;
    void onTab(const TabEvent &e) override;
    void onHardReturn() override;
    void onHardPage() override;
    void onSubdocBegin() override;
    void onSubdocEnd() override;
    void onEnd() override;

    Flow &flow() { return flows_.back(); }
    std::string &inRun() { return inRun(flow()); }  // the line of the innermost flow, a run open in style()
    // `drop`: attributes the run leaves out (the lines, for a tab's gap).
    std::string &inRun(Flow &f, unsigned drop = 0);
    void closeRun(Flow &f);
    size_t held() const;  // bytes the subdocuments' flows hold
    void fold(size_t level);
    ParaKey keyOf(const Line &l, Role role, const LineStops &stops, bool pageBreak) const;
    void endLine(Flow &f, const Line &l);
    void grown();
    void subParagraph(Flow &f, const ParaKey &key);
    void setApart(Role role, const std::string &label, const std::string &paras);
    void printed();
    void flushBody();

    std::vector<Flow> flows_;
    bool pageBreak_ = false;    // the next main-text paragraph begins a page
    Spool pending_;             // page subdocuments, after the paragraph they stand in
    Spool apart_;               // headers and footers no page prints, after the main text
    std::string bodyBufApart_;  // the one being set apart
    std::string bodyBuf_;       // main-text paragraphs not yet in body_
    bool committed_ = false;    // the main text's line has its start written
    // Page styles: begun (the first main-text paragraph was written), the
    // slots changed since the page style in force, and the page styles met
    // (by a hash of their slots; as bounded as Registry).
    void mainParagraph(ParaKey &key);
    std::pair<size_t, size_t> SlotsKey() const;
    bool pagesBegun_ = false, pagesChanged_ = false;
    int pageStyle_ = 1;
    Registry<std::pair<size_t, size_t>> pageStyles_;
};

}  // namespace block
}  // namespace wp4host

#endif
