// wp4structure.hpp - the structure of a document, made once from the
// filter's output routine calls, for every writer.
//
//   layout::     pure layout arithmetic in twips: character advance, which
//                stop a tab reaches, where a line's text begins, usable
//                margins of a subdocument, the segments of a tab line
//   Structure    a Converter that follows the filter's calls and tells a
//                writer (a class derived from it) what the document holds:
//                paragraphs and lines with the format in force, runs of
//                text in a style, tabs resolved to their stops, hard pages,
//                subdocuments (kind, depth, paragraph, note number, header
//                or footer definition) under one depth policy, and counts
//   Counts       paragraphs, words, characters, notes, headers/footers, page
//                subdocuments, hard pages and malformed codes of a document
//
// A writer derives from Structure and overrides the on...() events it
// needs; it reads the state in force (format(), style(), line(), subdoc())
// while an event runs. Characters arrive in runs of UTF-8 (the code page
// already applied), so a writer pays one call per run, not per character.
// The structure streams: it keeps the state of the open line and of at most
// kMaxDepth open subdocuments, nothing that grows with the document.
#ifndef WP4STRUCTURE_HPP
#define WP4STRUCTURE_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "wp4host.hpp"

// Exported from libwp4host, as wp4host.hpp explains.
#pragma GCC visibility push(default)

namespace wp4host {

// ---------------------------------------------------------------------------
// Layout arithmetic: twips in, twips out.

namespace layout {

constexpr int32_t kInch = 1440;
constexpr int32_t kHalfInch = 720;  // the tab grid where no stop is left
// The defaults of a freshly opened stream.
constexpr int32_t kLeftMargin = 1440, kRightMargin = 10800;  // from the page's left edge
constexpr int32_t kFontSize = 24;                            // 240 / pitch: 10 pitch
constexpr int32_t kLineHeight = 240;                         // 6 lines per inch
constexpr int32_t kPageWidth = 12240;                        // 8.5 in

// A font size the layout can use: SOFontSize's value clamped to 2..240.
constexpr int32_t SaneFontSize(int32_t size) { return size < 2 ? 2 : size > 240 ? 240 : size; }
// The advance of one character: 1440 / pitch = 6 x the font size.
constexpr int64_t CharWidth(int32_t fontSize) { return 6 * static_cast<int64_t>(SaneFontSize(fontSize)); }

// The next multiple of half an inch strictly beyond `pen`.
int64_t NextHalfInch(int64_t pen);

// How a segment of a line is aligned on its anchor.
enum class Align : uint8_t { Left, Right, Centre, Decimal };

// A run of a line between two tab targets. Positions are twips from the
// left margin. A left segment's text begins at `start`; a right or decimal
// one ends at `anchor` (its text, or for decimal the text up to the
// alignment character); a centred one is centred on `anchor`, its text
// beginning no earlier than `start`.
struct Segment {
    Align align = Align::Left;
    int64_t start = 0;   // where the segment begins: the pen when it began
    int64_t anchor = 0;  // the stop
    int64_t width = 0;   // estimated advance of its text so far
    bool leader = false;     // dots fill the gap before the text
    int32_t alignChar = 0;   // decimal: the character that stands at the stop
    // Where the segment's text ends.
    int64_t end() const;
};

// The tab stops in force: in use (position > 0), by position, stops at one
// position in the order sent.
struct TabList {
    int count = 0;
    TabStop stops[WPF_TAB_COUNT];
};
// Sorts `count` stops by position, keeping the order of equal ones (an
// insertion sort: the list nearly always comes sorted; no allocation).
void SortStops(TabStop *stops, int count);

// Where a tab goes. The rule: a tab from the pen (where the text before it
// ends) goes to the first stop of the list at least `gap` beyond the pen
// (one character of the current pitch, so the text after it never touches
// the text before); when no stop is left (or the list is empty) it goes to
// the first multiple of half an inch at least `gap` beyond the pen. So where
// the text already reaches or passes a stop the tab goes to the next one,
// and past the last one it still leaves at least one space.
struct TabTarget {
    Align align = Align::Left;
    int64_t anchor = 0;
    bool leader = false;
    int32_t alignChar = 0;     // decimal: the stop's, or '.'
    bool fromList = false;     // false: the half-inch grid
};
TabTarget ResolveTab(int64_t pen, const TabList &tabs, int64_t gap = 1);

// The segment that follows `ended` at a target: a left segment begins at
// its anchor or at the pen, whichever is further; the others begin at the
// pen (their text runs up to or around the anchor).
Segment NextSegment(const Segment &ended, Align align, int64_t anchor, bool leader, int32_t alignChar);

// Where the next line's text begins (twips from the left margin) after
// SOIndents(left, right, first) arrives with `start` in force and the
// indents before as `old...`: a new first-line indent sets it, else a new
// left indent; all three 0 (the replay's reset) put it back to 0.
int32_t StartAfterIndents(int32_t start, int32_t oldLeft, int32_t oldFirst, int32_t left, int32_t right,
                          int32_t first);

// The margins a subdocument's text is laid out in. Headers, footers and
// notes carry their own margins, and real documents give 0 and 0: margins
// whose right is not greater than the left, or whose text width is under an
// inch, are taken as the main text's.
struct Margins {
    int32_t left, right;
};
Margins UsableMargins(Margins own, Margins main);

// The block of a line: its left edge from the page's left edge and its
// width, from the margins and the indents at the line's end. Indents that
// leave less than half an inch lose the right indent, and the text is at
// least half an inch wide.
struct Block {
    int64_t left, width;
};
Block LineBlock(int32_t left, int32_t right, int32_t indentLeft, int32_t indentRight);

// Twips as points, exact to the hundredth ("36pt", "7.2pt", "-3.5pt"),
// appended to `s`; clamped to 10,000 inches either way.
void AppendPt(std::string &s, int64_t twips);

}  // namespace layout

// ---------------------------------------------------------------------------
// What the structure tells a writer

// Character attributes in force (Style::attrs bits).
enum StyleBit : unsigned {
    kBold = 1u << 0,
    kUnderline = 1u << 1,        // attribute 13: single
    kDoubleUnderline = 1u << 2,  // attribute 5
    kUnderline4 = 1u << 3,       // attribute 4: drawn single
    kStrikeout = 1u << 4,
};
enum class Script : uint8_t { None, Super, Sub };  // attribute 11 (0xBC), 10 (0xBD)

struct Style {
    unsigned attrs = 0;
    Script script = Script::None;  // one character's script: a single setting
    int32_t fontSize = layout::kFontSize;
    bool operator==(const Style &o) const { return attrs == o.attrs && script == o.script && fontSize == o.fontSize; }
    bool operator!=(const Style &o) const { return !(*this == o); }
};

// The settings the filter's calls make, as the filter keeps them (one
// record, copied whole at subdocument boundaries).
struct Format {
    int32_t left = layout::kLeftMargin, right = layout::kRightMargin;  // twips from the page's left edge
    int32_t indentLeft = 0, indentRight = 0, indentFirst = 0;          // twips
    int32_t start = 0;  // where the next line's text begins, twips from the left margin
    int32_t align = SO_ALIGN_LEFT;
    int32_t lineHeight = layout::kLineHeight;
    Style style;
    layout::TabList tabs;
};

// The line being laid out in the innermost flow: what it took from the
// format at its first content, and its current segment.
struct Line {
    bool active = false;  // holds content; the settings below are taken
    bool first = true;    // the first line of its paragraph (no hard page before it)
    bool tabbed = false;  // it has a segment after a tab target
    bool held = false;    // it holds content, in any flow (active only where lines are laid out)
    int32_t left = 0, right = 0;  // margins (usable ones in a subdocument)
    int32_t align = SO_ALIGN_LEFT;
    int32_t fontSize = layout::kFontSize, lineHeight = layout::kLineHeight;
    int32_t start = 0;  // where its text begins, twips from the left margin
    layout::Segment segment;
};

// Why a line goes to a new segment.
enum class TabCause : uint8_t {
    Tab,        // a tab (SOSpecial 1)
    FlushRight, // flush right after text: the rest ends at the right margin
    Centre,     // centring after text: the rest is centred between the margins
    Indent,     // an indent after text that moves past it: the text goes on there
    AlignChar,  // the alignment character of a decimal segment: the rest goes on from the stop
};
struct TabEvent {
    TabCause cause;
    layout::Segment ended;  // the segment before
    layout::Segment begun;  // the segment after
    bool leader = false;    // the target's dot leader (for a left stop it fills the gap before it)
    // A tab where no segment can be made (a line that is not left-aligned,
    // a note's text): half an inch of space instead; `ended` and `begun`
    // are then the same segment.
    bool space = false;
};

// A byte that can be part of a word for the gap rule: an ASCII letter or
// digit, or any byte of a character beyond ASCII. Where a gap stands
// between two such bytes, a writer parts them (a space or a tab).
constexpr bool WordByte(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
}

// Where words stand apart on the page though no character of the text
// comes between them (Structure::onGap).
enum class Gap : uint8_t {
    Align,      // flush right or centring begins inside a line that holds
                // content, in any flow (in a block's left-aligned line the
                // onTab of its new segment comes first)
    Malformed,  // a malformed code inside a line that holds content
    Omitted,    // a subdocument left out (Omit) ends in the flow around it
};

enum class SubdocKind : uint8_t { HeaderFooter, Header, Footer, Note, Page, Other };
// When a header or footer applies (its definition byte's high six bits).
enum class Occurrence : uint8_t { Unknown, Never, EveryPage, OddPages, EvenPages };

struct Subdocument {
    SubdocKind kind = SubdocKind::Other;
    int which = -1;  // header or footer: 0 for A, 1 for B; -1 unknown
    Occurrence occurs = Occurrence::Unknown;  // known at the subdocument's end
    int depth = 1;            // 1: in the main text
    uint32_t paragraph = 1;   // the main-text paragraph it begins in
    int index = 1;            // of the subdocuments of the main text begun in that paragraph
    uint32_t note = 0;        // notes: 1, 2, 3 in document order
    bool definition = false;  // the header or footer definition was read from the file
    // How its text is laid out: as blocks (a header, footer or page
    // subdocument of the main text) or as text within a line (a note, and
    // any subdocument inside another). A footnote (End mode: a note of the
    // main text) leaves one character, its reference, in the main text.
    bool blocks = false;
    bool footnote = false;
    // "Header A, every page", "Footer B, odd pages", "Header A, discontinued",
    // "Header/footer" (definition not readable), "Note 3", "Page".
    std::string label() const;
    // An id part for this subdocument of the main text: "P-K".
    std::string key() const;
};

// Counts of a document (or of the paragraphs converted). Words and
// characters are those of all text, main and subdocuments: characters are
// the text's characters, spaces, hard spaces and hyphens (tabs, line ends and
// page breaks are not characters); a word is a run of characters other than
// spaces, ended also by a tab, a line end, a page break, a subdocument
// boundary, an alignment or a malformed code (a hard space joins the words
// around it).
struct Counts {
    uint64_t paragraphs = 0;  // main-text paragraphs, as the text output has them
    uint64_t words = 0;       // 0 unless the structure was made to count them
    uint64_t characters = 0;  // likewise
    uint64_t notes = 0;
    uint64_t headersFooters = 0;
    uint64_t headersFootersUnread = 0;  // of them, those whose definition bytes could not be read
    uint64_t pageSubdocs = 0;
    uint64_t hardPages = 0;
    uint64_t malformed = 0;
};

// ---------------------------------------------------------------------------
// What the printed page carried: the codes the filter passes over (SOCode),
// as the structure keeps them (Structure::pageCodes()).

// Where the page number prints (0xC6).
enum class PageNumberPosition : uint8_t {
    None, TopLeft, TopCentre, TopRight, TopLeftAndRight, BottomLeft, BottomCentre, BottomRight,
    BottomLeftAndRight, Unknown
};

// A note's definition, from the first bytes of 0xE2 (0xD2: a footnote with
// a number byte).
struct NoteDefinition {
    bool endnote = false;     // definition bit 1
    bool characters = false;  // bit 0: marked by characters, not numbers
    uint32_t number = 0;      // numbers: two 7-bit bytes, high first
    uint32_t charCount = 0;   // characters: how many of `character`
    uint32_t character = 0;
};

// A column definition (0xDD for 4.1 and earlier, 0xF3): the new half.
struct ColumnDefinition {
    static constexpr int kMax = 24;
    int count = 0;          // 0 to 24 columns defined
    bool parallel = false;  // the high bit of the count: parallel, else newspaper
    // Each column's left and right edge, twips from the page's left edge.
    std::array<int32_t, kMax> left{}, right{};
};

struct PageCodes {
    PageNumberPosition position = PageNumberPosition::None;  // set by 0xC6
    bool numberSet = false;        // 0xC7 met: `number` and `roman` hold
    uint32_t number = 1;           // the page number set (low 15 bits)
    bool roman = false;            // its style: Roman, else Arabic
    uint32_t nextNote = 0;         // 0xE4: the next note's number (0: not set)
    NoteDefinition note;           // the last note begun by 0xE2 / 0xD2
    ColumnDefinition columns;      // the last column definition
    bool columnMode = false;       // between 0x87 and 0x88 / 0xAF / 0xB0
    bool redline = false;          // between 0x90 and 0x91
    // 0xC4 sent as a tab: its alignment character (the payload's low 7
    // bits) and dot leader (its high bit), while the line it aligns lasts.
    int32_t alignChar = 0;
    bool alignLeader = false;
};

// ---------------------------------------------------------------------------
// The structure layer

class Structure : public Converter, public CodeSink {
public:
    static constexpr int kMaxDepth = 16;  // subdocuments kept apart; deeper ones join the 16th

    // `subdocs` decides what reaches the writer (Omit: nothing of
    // subdocuments, though they are counted) and how a subdocument affects
    // the line it stands in (see docs/architecture.md).
    // `words`: count words and characters too (a pass over every run of
    // text; a writer that does not report them leaves it out).
    // `codePage`: the table of characters other than 0x20..0x7E
    // (ConvertOptions::codePage).
    explicit Structure(ConvertOptions::Subdocs subdocs = ConvertOptions::Subdocs::End, bool words = true,
                       int codePage = 437);
    ~Structure() override;

    // Converter: begin() calls onBegin(); finish() ends what is open
    // (subdocuments, the last paragraph) and calls onEnd().
    void begin() final;
    void finish() final;
    bool failed() const override { return false; }

    // ---- the state in force, for the writer

    const Format &format() const { return fmt_; }
    const Style &style() const { return fmt_.style; }
    // The line of the innermost flow (the main text, or the open subdocument),
    // and the line of a level (0 the main text).
    const Line &line() const { return line(kept_); }
    const Line &line(int level) const;
    // Open subdocuments kept apart (0 to kMaxDepth) and the innermost one.
    int depth() const { return kept_; }
    const Subdocument &subdoc() const;  // valid while depth() > 0
    const Subdocument &subdoc(int level) const;  // level 1..depth()
    uint32_t paragraph() const { return paragraph_; }
    const Counts &counts() const { return counts_; }
    // The main-text paragraph being read holds something so far: text, a
    // tab, a hard space, a hard page, a subdocument, a line begun. What
    // follows the document's last hard return is a paragraph only when it
    // does (see IsParagraph).
    bool paragraphHolds() const;
    ConvertOptions::Subdocs subdocMode() const { return mode_; }
    // The subdocument's text is reported (not Omit, and not inside an
    // omitted one).
    bool reported() const { return mode_ != ConvertOptions::Subdocs::Omit || kept_ == 0; }
    // A writer that puts something into the line the structure does not
    // know of adds its advance here.
    void advance(int64_t width);

    // ---- Sink (the reader calls these; a writer does not override them)
    void Char(int32_t c) final;
    void CharX(int32_t code, int32_t kind) final;
    void Special(int32_t kind, int32_t variant) final;
    void Attr(int32_t attribute, int32_t on) final;
    void FontSize(int32_t size) final;
    void Align(int32_t alignment) final;
    void Indents(int32_t left, int32_t right, int32_t first) final;
    void TabsBegin() final;
    void TabsEnd() final;
    void Tab(const TabStop &tab) final;
    void Margins(int32_t left, int32_t right) final;
    void Subdoc(int32_t type, int32_t subtype) final;
    int32_t Break(int32_t kind) final;
    void Section(int32_t) final {}
    void Error(int32_t code) final;
    void Spacing(int32_t kind, int32_t distance, int32_t a, int32_t b) final;
    void ParagraphStart(uint32_t number) final;
    void Resumed(const Bookmark &b) final;
    bool wantsCodeBytes() const final { return true; }
    void CodeBytes(int32_t kind, const uint8_t *bytes, size_t n) final;
    WpfRoutine charRoutine() const final;
    // CodeSink: the codes the filter passes over, into pageCodes() and the
    // events below (host/codes.cpp).
    void Code(int32_t code, const uint8_t *payload, size_t length, uint32_t offset) final;
    const PageCodes &pageCodes() const { return codes_; }
    // The code bytes Code() reads (its codesWanted).
    static std::bitset<256> CodesRead();

protected:
    // ---- events, in document order. Defaults do nothing.

    virtual void onBegin() {}
    // A line of a flow laid out as blocks takes its settings: its first
    // content is about to be reported (or it ends empty). line(level) is
    // it; `level` is 0 for the main text, which may be below depth() when a
    // note's reference is what begins the line.
    virtual void onLineBegin(int /*level*/) {}
    // A main-text paragraph begins (paragraph() is its number).
    virtual void onParagraph() {}
    // Characters in style(), UTF-8; `count` characters, all of one flow.
    virtual void onText(const char * /*utf8*/, size_t /*bytes*/, size_t /*count*/) {}
    virtual void onHardSpace() {}
    virtual void onSoftHyphen() {}
    virtual void onTab(const TabEvent &) {}
    // Words before and after stand apart here (see Gap); the flow is the
    // innermost one reported.
    virtual void onGap(Gap) {}
    // A hard return: in the main text the paragraph ends (the next
    // onParagraph follows at once, paragraph() still the one that ends);
    // in a subdocument a new line of its text. line() is the line that
    // ends, its segment complete.
    virtual void onHardReturn() {}
    // A hard page: the line ends, the page breaks, the paragraph goes on.
    virtual void onHardPage() {}
    // A header, footer or page subdocument in the main text makes the
    // main text's line end before it (Inline mode): line(0) is that line.
    virtual void onLineBroken() {}
    // A subdocument begins (subdoc() is it, its kind known) or ends
    // (subdoc() still it, its occurrence known where the file says).
    virtual void onSubdocBegin() {}
    virtual void onSubdocEnd() {}
    // SOBreak(2, 0): the filter found the end of the document (what is
    // open stays open until finish()).
    virtual void onEndOfFile() {}
    // finish(): every subdocument has ended (onSubdocEnd); line(0) is the
    // last paragraph's line, active when it holds anything.
    virtual void onEnd() {}

    // ---- what the printed page carried (pageCodes() holds the state)

    // 0x02: the page number stands here (in a header or footer, or anywhere).
    virtual void onPageNumber() {}
    // 0xC6 or 0xC7 changed the page numbering (position, number, style).
    virtual void onPageNumbering() {}
    // 0x8D: the number of the note this text is in stands here.
    virtual void onNoteNumber() {}
    // 0xE2 / 0xD2: the definition of the note about to begin (its
    // onSubdocBegin follows); 0xE4: the next note's number.
    virtual void onNoteDefinition() {}
    virtual void onNextNoteNumber() {}
    // 0xDD / 0xF3 defined columns; 0x87 turned column mode on, 0x88, 0xAF
    // or 0xB0 off (0x88 and 0xAF after the paragraph's hard return is
    // reported, 0xB0 after its page). A hard page while columnMode is on
    // (onHardPage) is a column break.
    virtual void onColumns() {}
    virtual void onColumnMode(bool /*on*/) {}
    // 0x90 / 0x91.
    virtual void onRedline(bool /*on*/) {}
    // 0xC9, the tab set of 4.1 and earlier: `stops` as a 4.2 tab set makes
    // them (all left stops, positions from the left margin in force).
    virtual void onOldTabSet(const layout::TabList & /*stops*/) {}
    // 0xC4 sent as a tab: the tab just reported aligns on alignChar.
    virtual void onTabAlign() {}

private:
    PageCodes codes_;
    bool columnEndsAtBreak_ = false;  // 0x88 / 0xAF told before its hard return
    // The stops of the last 0xC9, in force while the filter's own list
    // (which 0xC9 leaves as it was) is the one it replaced: `filterTabs_`,
    // or, after a resume, the first list the filter sends. (A later 0xF1
    // that sets exactly that list again is taken for its replay.)
    bool oldTabs_ = false, filterTabsKnown_ = false;
    bool resumed_ = false;  // resumed, and the filter has sent no tab list since
    layout::TabList oldTabList_, filterTabs_;
    void columnModeOff();
    void keepOldTabs();
    void resumeCodes();
    struct Flow;
    static int32_t CharRoutine(int32_t c, uint32_t user1, uint32_t user2);
    [[gnu::noinline]] int32_t slowChar(int32_t c);
    void settle();
    void flushRun();
    void separate(char first);
    void parted();
    void appendChar(char32_t c);
    void content();
    void activate(int level);
    void named(int32_t type);
    void endSubdoc();
    void endLine(bool page);
    void newSegment(TabCause cause, layout::Align align, int64_t anchor, bool leader, int32_t alignChar);
    size_t countRun(size_t n);

    ConvertOptions::Subdocs mode_;
    Format fmt_;
    Format saved_;  // what a subdocument end brings back
    TabStop incoming_[WPF_TAB_COUNT];
    int incomingCount_ = 0;
    std::unique_ptr<Flow[]> flows_;  // [0] the main text, [1..kept_] open subdocuments
    int kept_ = 0;          // subdocuments kept apart
    int extra_ = 0;         // open beyond kMaxDepth
    bool pendingStart_ = false;  // a start whose SOSubdoc has not come
    uint32_t paragraph_ = 1;
    int subdocs_ = 0;       // subdocuments of the main text begun in this paragraph
    uint32_t notes_ = 0;    // notes begun so far
    bool paragraphHasContent_ = false;
    bool inWord_ = false;
    bool begun_ = false, finished_ = false;
    uint8_t startBytes_[7] = {};  // CodeBytes before the last start
    size_t startBytesN_ = 0;
    uint8_t endBytes_[4] = {};
    size_t endBytesN_ = 0;
    Counts counts_;
    // Characters the SOChar routine took: the run joins the flow at the
    // next other call.
    static constexpr size_t kRun = 1024;
    char run_[kRun + 16];
    size_t runLen_ = 0;     // bytes
    bool runWide_ = false;  // the run holds characters beyond ASCII
    bool countWords_;
    const std::array<char32_t, 256> *page_;  // the code page
    int32_t stopChar_ = -1; // a decimal segment's alignment character: not taken into a run
};

// Counts a whole document: reads it through a Structure that writes
// nothing.
Counts CountDocument(const Filter &filter, FileObject &file, MalformedCodes *malformed = nullptr);

// The paragraphs of a document, defined once: every hard return of the
// main text ends one, and what follows the last hard return is one more
// only when it holds something (Structure::paragraphHolds): text, a tab, a
// hard space, a hard page, a subdocument. So "a<HRt>b<HRt>" has two, as
// its text has two lines, and an empty document none. Counts::paragraphs
// counts them; a Reader numbers every stretch between hard returns, so the
// empty stretch after a final hard return has a number (paragraph() after
// the last readParagraph) but is no paragraph. This tells whether the
// stretch that begins at `b` (a Reader's mark(), or the start) is one,
// reading only until it is known: a read call or two unless the stretch is
// long and empty. The file's position is left anywhere. A stream that
// cannot be opened or resumed there answers true (it cannot tell).
bool IsParagraph(const Filter &filter, FileObject &file, const Bookmark &b);

}  // namespace wp4host
#pragma GCC visibility pop

#endif
