// The layout writer: every flow of a document laid out in character
// columns, as the page stood on a fixed-pitch screen or printer.
//
//   columns      a column is one character at the pitch in force (1440 / 10
//                twips at pitch 10, 1440 / 12 at pitch 12), or 1440 / N with
//                LayoutOptions::columnsPerInch N. Positions in twips become
//                columns by rounding to the nearest one.
//   column 0     the page's left edge (the left margin is that many spaces),
//                or with Origin::Margin the line's left margin
//   a line       begins at the left margin plus the indent: the first line of
//                a paragraph where the structure says its text begins (the
//                first-line indent), the others at the left indent. It is
//                wrapped at the right margin (less the right indent) on the
//                last space before it; a word longer than the line is cut at
//                the margin. No line reaches past the right margin's column,
//                and none is longer than 1000 columns.
//   tabs         resolved from the column the text has reached (so they fall
//                right on wrapped lines too): a left stop's text begins at the
//                stop, a right stop's ends just before it, a centre stop's is
//                centred on it, a decimal stop has its alignment character at
//                it; a dot leader fills the gap with dots. Past the last stop,
//                the next half inch. A tab to a left stop moves the text on
//                by a column at least; text too long for its right, centre
//                or decimal stop begins at the pen, a column on from text
//                that ends there. On a line that is not left-aligned, and in
//                a note, a tab is half an inch of spaces.
//   alignment    flush right and centring after text lay out the rest of the
//                line against the right margin or centred between the
//                indents; a centred or flush-right line is padded with spaces
//                to the middle or to the right margin.
//   spacing      line spacing above single adds empty lines: double spacing
//                one after each line, one and a half one after every other
//                line (at most 8 after one line).
//   hard page    the line ends; the page break is a line of its own, which an
//                empty line ending right after it does not repeat.
//   hard space   U+00A0, a column that does not break; soft hyphens leave the
//                word whole.
//   subdocuments each open header, footer, page subdocument and note has
//                lines of its own (laid out in its own margins, or the main
//                text's where its own are unusable), except a note with
//                --subdocs=inline, which stands in the line around it as
//                "[Note N: text]". With --subdocs=end a note leaves "[N]"
//                where it stands and its own lines begin "[N] ".
#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "output.h"
#include "text_options.h"
#include "wp4layout.hpp"

namespace wp4host {

namespace {

constexpr int kMaxColumns = 1000;
constexpr int kMaxSpacingLines = 8;

// Twips to the nearest column.
int64_t Columns(int64_t twips, int32_t width) {
    return twips >= 0 ? (twips + width / 2) / width : -((-twips + width / 2) / width);
}

int Clamp(int64_t v, int lo, int hi) { return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, lo), hi)); }

uint16_t AttrsOf(const Style &s) {
    uint16_t a = static_cast<uint16_t>(s.attrs & 0x1F);
    if (s.script == Script::Super) a |= kCellSuper;
    if (s.script == Script::Sub) a |= kCellSub;
    return a;
}

}  // namespace

struct LayoutWriter::Builder {
    // The line, from column 0: cells [0, len) hold it (the rest are left
    // from lines before).
    std::unique_ptr<Cell[]> cells{new Cell[kMaxColumns + 1]};
    int len = 0;
    bool active = false;       // the line has begun: its settings are taken
    bool first = true;         // the first line of its paragraph
    bool afterPage = false;    // a page break's line stands just before
    layout::Margins margins{layout::kLeftMargin, layout::kRightMargin};  // the last line's
    int32_t colTwips = 144;
    int marginCol = 0, leftCol = 0, rightCol = 1;  // the left margin; the block's edges (right exclusive)
    int32_t align = SO_ALIGN_LEFT;
    int32_t lineHeight = layout::kLineHeight;
    int64_t spacing = 0;       // line spacing owed, twips
    int startCol = 0;          // where the line's text begins
    int32_t key[6] = {-1, -1, -1, -1, -1, -1};  // what the columns above were made from
    int col = 0;               // the pen
    int textBegin = 0;         // a wrap never breaks before this column
    int lastSpace = -1;        // the last column where the line may break
    // The current segment: Left places its text as it comes; the others
    // hold it until they end.
    layout::Align seg = layout::Align::Left;
    int anchor = 0;
    bool leader = false;
    char32_t alignChar = 0;
    std::vector<Cell> pending;
    long split = -1;           // decimal: where the alignment character is in pending
    std::vector<Cell> tail;    // scratch: the word carried to the next line

    void set(int at, Cell c) {
        cells[at] = c;
        if (at >= len) len = at + 1;
    }
};

LayoutWriter::LayoutWriter(ConvertOptions::Subdocs subdocs, const LayoutOptions &options, int codePage)
    : Structure(subdocs, false, codePage), options_(options), builders_(new Builder[kMaxDepth + 1]) {
    if (options_.columnsPerInch < 0) options_.columnsPerInch = 0;
    for (int i = 0; i <= kMaxDepth; ++i) target_[i] = i;
}

LayoutWriter::~LayoutWriter() = default;

// A line begins: its margins, indents, alignment, spacing and column width
// are those in force at its first content.
void LayoutWriter::startLine(int at) {
    Builder &b = builders_[at];
    const Format &f = format();
    const Line &l = line(at);
    int32_t left, right, start, fontSize;
    if (l.active && at == depth()) {
        left = l.left;
        right = l.right;
        start = b.first ? l.start : f.indentLeft;
        b.align = l.align;
        b.lineHeight = l.lineHeight;
        fontSize = l.fontSize;
    } else {
        layout::Margins m = layout::UsableMargins({f.left, f.right}, b.margins);
        left = m.left;
        right = m.right;
        start = b.first ? f.start : f.indentLeft;
        b.align = f.align;
        b.lineHeight = f.lineHeight;
        fontSize = f.style.fontSize;
    }
    b.margins = {left, right};
    // Nearly every line has the settings of the one before: its columns
    // are those of the last line.
    const int32_t key[6] = {left, right, start, fontSize, f.indentLeft, f.indentRight};
    if (std::memcmp(key, b.key, sizeof key) != 0) {
        std::memcpy(b.key, key, sizeof key);
        int32_t w = options_.columnsPerInch ? std::max<int32_t>(1, layout::kInch / options_.columnsPerInch)
                                            : static_cast<int32_t>(layout::CharWidth(fontSize));
        b.colTwips = w;
        int64_t origin = options_.origin == LayoutOptions::Origin::Margin ? Columns(left, w) : 0;
        layout::Block block = layout::LineBlock(left, right, f.indentLeft, f.indentRight);
        b.marginCol = Clamp(Columns(left, w) - origin, 0, kMaxColumns - 1);
        int rightMargin = Clamp(Columns(right, w) - origin, 1, kMaxColumns);
        b.rightCol = Clamp(Columns(block.left + block.width, w) - origin, 1, rightMargin);
        b.leftCol = Clamp(Columns(block.left, w) - origin, 0, b.rightCol - 1);
        b.startCol = Clamp(b.marginCol + Columns(start, w), 0, b.rightCol - 1);
    }
    b.col = b.textBegin = b.startCol;
    // Columns from the text's start on are written as the line is made;
    // those before it are spaces.
    std::fill(b.cells.get(), b.cells.get() + b.col, Cell{});
    b.lastSpace = -1;
    b.seg = layout::Align::Left;
    b.active = true;
    b.afterPage = false;
}

// A character placed at the pen; past the right edge the line wraps first.
void LayoutWriter::place(int at, Cell c) {
    Builder &b = builders_[at];
    if (!b.active) startLine(at);
    if (c.ch == U' ') {
        if (b.col >= b.rightCol) return wrap(at, true);  // the space ends the line
        b.set(b.col, c);
        b.lastSpace = b.col++;
        return;
    }
    // The word carried over may fill the next line too.
    while (b.col >= b.rightCol) wrap(at, false);
    b.set(b.col++, c);
}

// A character of the flow: placed, or held by a segment that is placed at
// its end.
void LayoutWriter::put(int at, Cell c) {
    Builder &b = builders_[at];
    if (b.seg == layout::Align::Left) return place(at, c);
    if (b.seg == layout::Align::Decimal && b.split < 0 && c.ch == b.alignChar)
        b.split = static_cast<long>(b.pending.size());
    b.pending.push_back(c);
}

void LayoutWriter::putString(int at, const char *s, uint16_t attrs) {
    for (; *s; ++s) put(at, Cell{static_cast<char32_t>(static_cast<unsigned char>(*s)), attrs});
}

// The pen moves on to `column`, over spaces or a dot leader; a target past
// the right edge is the next line.
void LayoutWriter::moveTo(int at, int column, bool leader) {
    Builder &b = builders_[at];
    if (!b.active) startLine(at);
    if (column <= b.col) return;
    if (column >= b.rightCol) {
        emit(at);
        startLine(at);
        return;
    }
    Cell fill = leader ? Cell{U'.', kCellLeader} : Cell{};
    for (; b.col < column; ++b.col) b.set(b.col, fill);
    if (!leader) b.lastSpace = column - 1;
}

// A right, centred or decimal segment ends: its text is placed against its
// stop, never before the pen.
void LayoutWriter::settleSegment(int at) {
    Builder &b = builders_[at];
    if (b.seg == layout::Align::Left) return;
    long width = static_cast<long>(b.pending.size());
    long before = b.split >= 0 ? b.split : width;
    long start = b.seg == layout::Align::Right    ? b.anchor - width
                 : b.seg == layout::Align::Centre ? b.anchor - width / 2
                                                  : b.anchor - before;
    b.seg = layout::Align::Left;
    b.split = -1;
    // Too long for its stop, it begins at the pen: a column on from text
    // that ends there, as a tab to a left stop moves on by one at least.
    if (b.col > 0 && b.cells[b.col - 1].ch != U' ' && !b.pending.empty() && b.pending[0].ch != U' ')
        start = std::max<long>(start, b.col + 1);
    if (start > b.col) moveTo(at, static_cast<int>(std::min<long>(start, kMaxColumns)), b.leader);
    std::vector<Cell> text;
    text.swap(b.pending);
    // Placed in runs up to the right edge.
    for (size_t i = 0, n = text.size(); i < n;) {
        if (b.col >= b.rightCol) {
            place(at, text[i++]);
            continue;
        }
        size_t stop = std::min(n, i + static_cast<size_t>(b.rightCol - b.col));
        std::copy(text.begin() + static_cast<long>(i), text.begin() + static_cast<long>(stop), b.cells.get() + b.col);
        for (size_t k = stop; k > i; --k)
            if (text[k - 1].ch == U' ') {
                b.lastSpace = b.col + static_cast<int>(k - 1 - i);
                break;
            }
        b.col += static_cast<int>(stop - i);
        i = stop;
        b.len = std::max(b.len, b.col);
    }
    text.clear();
    b.pending.swap(text);
}

// The line is handed over (trailing spaces dropped, a centred or
// flush-right line padded), then the empty lines of its spacing.
void LayoutWriter::emit(int at) {
    Builder &b = builders_[at];
    size_t n = static_cast<size_t>(b.len);
    while (n > 0 && b.cells[n - 1].ch == U' ') --n;
    if (n > 0 && (b.align == SO_ALIGN_CENTER || b.align == SO_ALIGN_RIGHT)) {
        size_t a = 0;
        while (a < n && b.cells[a].ch == U' ') ++a;
        long len = static_cast<long>(n - a);
        long room = b.rightCol - b.leftCol;
        long to = b.align == SO_ALIGN_CENTER ? b.leftCol + std::max(0L, room - len) / 2
                                             : std::max<long>(b.leftCol, b.rightCol - len);
        to = std::max(0L, std::min<long>(to, b.rightCol - len));
        if (to != static_cast<long>(a)) {
            std::memmove(b.cells.get() + to, b.cells.get() + a, sizeof(Cell) * static_cast<size_t>(len));
            for (long k = 0; k < to; ++k) b.cells[k] = Cell{};
            for (long k = to + len; k < static_cast<long>(n); ++k) b.cells[k] = Cell{};
            n = static_cast<size_t>(to + len);
            b.len = std::max(b.len, static_cast<int>(n));
        }
    }
    LaidLine line;
    line.cells = b.cells.get();
    line.count = n;
    line.level = at;
    onLine(line);
    b.spacing = std::max<int64_t>(0, b.spacing + b.lineHeight - layout::kLineHeight);
    LaidLine blank;
    blank.level = at;
    blank.spacing = true;
    // The blank lines the spacing makes, at most kMaxSpacingLines of them
    // (a damaged spacing can ask for billions: counted, not looped over).
    int64_t blanks = b.spacing / layout::kLineHeight;
    for (int64_t k = 0; k < std::min<int64_t>(blanks, kMaxSpacingLines); ++k) onLine(blank);
    b.spacing -= blanks * layout::kLineHeight;
    b.len = 0;
    b.active = false;
    b.first = false;
    b.afterPage = false;
}

// The pen passed the right edge: the line ends at its last space (the word
// after it goes on to the next line), or where it stands.
void LayoutWriter::wrap(int at, bool atSpace) {
    Builder &b = builders_[at];
    b.tail.clear();
    if (!atSpace && b.lastSpace >= b.textBegin && b.lastSpace < b.col) {
        b.tail.assign(b.cells.get() + b.lastSpace + 1, b.cells.get() + b.col);
        b.len = b.lastSpace;
    }
    emit(at);
    startLine(at);
    const int n = static_cast<int>(b.tail.size());
    if (n <= b.rightCol - b.col) {
        // It fits (it holds no space: it is what followed the last one).
        std::copy(b.tail.begin(), b.tail.end(), b.cells.get() + b.col);
        b.col += n;
        b.len = std::max(b.len, b.col);
        return;
    }
    std::vector<Cell> tail;
    tail.swap(b.tail);
    for (const Cell &c : tail) place(at, c);
    tail.clear();
    b.tail.swap(tail);
}

// A hard return (or the end of a flow): the line ends; an empty line right
// after a page break is that break's line.
void LayoutWriter::endLine(int at) {
    Builder &b = builders_[at];
    settleSegment(at);
    if (!b.active && b.afterPage) {
        b.afterPage = false;
    } else {
        if (!b.active) startLine(at);
        emit(at);
    }
    b.first = true;
}

void LayoutWriter::mark() {
    if (!options_.markMalformed || counts().malformed == malformedSeen_) return;
    malformedSeen_ = counts().malformed;
    put(level(), Cell{U'\u00A4', kCellMalformed});
}

// ---- the structure's events

void LayoutWriter::onText(const char *s, size_t n, size_t count) {
    mark();
    const int at = level();
    const uint16_t attrs = AttrsOf(style());
    Builder &b = builders_[at];
    if (!b.active && n > 0) startLine(at);
    if (count == n && b.seg != layout::Align::Left) {
        // ASCII held by a right, centred or decimal segment, in one go.
        size_t old = b.pending.size();
        b.pending.resize(old + n);
        for (size_t i = 0; i < n; ++i) b.pending[old + i] = Cell{static_cast<char32_t>(s[i]), attrs};
        if (b.seg == layout::Align::Decimal && b.split < 0 && b.alignChar < 0x80)
            if (const void *at = std::memchr(s, static_cast<int>(b.alignChar), n))
                b.split = static_cast<long>(old + (static_cast<const char *>(at) - s));
        return;
    }
    if (count == n) {
        // ASCII placed straight while it fits and holds no space.
        size_t i = 0;
        while (i < n) {
            char ch = s[i];
            if (b.col >= b.rightCol) {
                place(at, Cell{static_cast<char32_t>(ch), attrs});
                ++i;
                continue;
            }
            // Up to the right edge: spaces mark where the line may break.
            size_t stop = std::min(n, i + static_cast<size_t>(b.rightCol - b.col));
            Cell *line = b.cells.get() + b.col;
            const size_t from = i;
#ifdef __SSE2__
            // Sixteen bytes to sixteen cells: each byte widened to 32 bits,
            // the attributes above the character's 21.
            const __m128i zero = _mm_setzero_si128();
            const __m128i high = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(attrs) << 21));
            for (; i + 16 <= stop; i += 16, line += 16) {
                __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
                __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
                __m128i *to = reinterpret_cast<__m128i *>(line);
                _mm_storeu_si128(to, _mm_or_si128(_mm_unpacklo_epi16(lo, zero), high));
                _mm_storeu_si128(to + 1, _mm_or_si128(_mm_unpackhi_epi16(lo, zero), high));
                _mm_storeu_si128(to + 2, _mm_or_si128(_mm_unpacklo_epi16(hi, zero), high));
                _mm_storeu_si128(to + 3, _mm_or_si128(_mm_unpackhi_epi16(hi, zero), high));
            }
#endif
            for (; i < stop; ++i, ++line) *line = Cell{static_cast<char32_t>(s[i]), attrs};
            if (const void *sp = memrchr(s + from, ' ', stop - from))
                b.lastSpace = b.col + static_cast<int>(static_cast<const char *>(sp) - (s + from));
            b.col += static_cast<int>(stop - from);
            const int col = b.col;
            if (col > b.len) b.len = col;
        }
        return;
    }
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + len > n) len = n - i;
        if (len == 1) cp = c;
        else {
            cp = c & (0x3F >> (len - 1));
            for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        i += len;
        put(at, Cell{cp, attrs});
    }
}

void LayoutWriter::onHardSpace() {
    mark();
    put(level(), Cell{U'\u00A0', AttrsOf(style())});
}

void LayoutWriter::onTab(const TabEvent &e) {
    mark();
    const int at = level();
    Builder &b = builders_[at];
    if (e.cause == TabCause::AlignChar) return;  // the decimal segment holds its own
    settleSegment(at);
    if (!b.active) startLine(at);
    auto column = [&](int64_t twips) { return Clamp(b.marginCol + Columns(twips, b.colTwips), 0, kMaxColumns); };
    switch (e.cause) {
    case TabCause::Tab: {
        if (e.space) return moveTo(at, b.col + Clamp(Columns(layout::kHalfInch, b.colTwips), 1, kMaxColumns), false);
        layout::TabTarget t =
            layout::ResolveTab(static_cast<int64_t>(b.col - b.marginCol) * b.colTwips, format().tabs);
        int stop = column(t.anchor);
        if (t.align == layout::Align::Left) return moveTo(at, std::max(stop, b.col + 1), t.leader);
        b.seg = t.align;
        b.anchor = stop;
        b.leader = t.leader;
        b.alignChar = static_cast<char32_t>(t.alignChar ? t.alignChar : '.');
        b.split = -1;
        return;
    }
    case TabCause::FlushRight:
        b.seg = layout::Align::Right;
        b.anchor = b.rightCol;
        b.leader = false;
        return;
    case TabCause::Centre:
        b.seg = layout::Align::Centre;
        b.anchor = column(e.begun.anchor);
        b.leader = false;
        return;
    case TabCause::Indent: {
        // The line's block is the margins less the indents at its end (as
        // every writer has it): an indent after text narrows the rest.
        const Format &f = format();
        layout::Block block = layout::LineBlock(b.margins.left, b.margins.right, f.indentLeft, f.indentRight);
        int64_t origin = options_.origin == LayoutOptions::Origin::Margin ? Columns(b.margins.left, b.colTwips) : 0;
        int rightMargin = Clamp(Columns(b.margins.right, b.colTwips) - origin, 1, kMaxColumns);
        b.rightCol = std::max(b.col + 1, Clamp(Columns(block.left + block.width, b.colTwips) - origin, 1, rightMargin));
        b.key[4] = b.key[5] = INT32_MIN;  // the next line works its columns out afresh
        return moveTo(at, column(e.begun.anchor), false);
    }
    case TabCause::AlignChar: return;
    }
}

void LayoutWriter::onHardReturn() {
    mark();
    endLine(level());
    if (depth() == 0) onParagraphEnd();
}

void LayoutWriter::onHardPage() {
    mark();
    const int at = level();
    Builder &b = builders_[at];
    settleSegment(at);
    bool content = b.active;
    if (b.active) emit(at);
    LaidLine page;
    page.kind = LaidLine::Kind::PageBreak;
    page.level = at;
    onLine(page);
    b.afterPage = true;
    b.first = !content && b.first;
}

// A header, footer or page subdocument stands on lines of its own: the
// main text's line ends before it.
void LayoutWriter::onLineBroken() {
    Builder &b = builders_[0];
    settleSegment(0);
    if (b.active) emit(0);
}

void LayoutWriter::onSubdocBegin() {
    const int at = depth();
    const Subdocument &s = subdoc();
    const int around = target_[at - 1];
    if (subdocMode() == ConvertOptions::Subdocs::Inline && !s.blocks) {
        // In the line around it.
        target_[at] = around;
        putString(around, ("[" + s.label() + ": ").c_str(), 0);
        return;
    }
    target_[at] = at;
    Builder &b = builders_[at];
    layout::Margins outer = builders_[around].margins;
    b = Builder();
    b.margins = outer;
    onLaidSubdocBegin();
    if (subdocMode() == ConvertOptions::Subdocs::End && s.kind == SubdocKind::Note) {
        std::string number = std::to_string(s.note);
        putString(around, ("[" + number + "]").c_str(), kCellNoteRef);
        putString(at, ("[" + number + "] ").c_str(), kCellNoteRef);
    }
}

void LayoutWriter::onSubdocEnd() {
    mark();
    const int at = depth();
    if (target_[at] != at) {
        put(target_[at], Cell{U']', 0});
        target_[at] = at;
        return;
    }
    Builder &b = builders_[at];
    settleSegment(at);
    if (b.active) emit(at);
    onLaidSubdocEnd();
}

void LayoutWriter::onEnd() {
    mark();
    Builder &b = builders_[0];
    settleSegment(0);
    if (b.active) emit(0);
    onLaidEnd();
}

// ---------------------------------------------------------------------------
// wp4 text --layout

namespace {

class LayoutText final : public LayoutWriter {
public:
    LayoutText(Output &out, const ConvertOptions &options, const LayoutOptions &layout)
        : LayoutWriter(options.subdocs, layout, options.codePage),
          t_(out, Unwrapped(options), options) {}

    bool failed() const override { return t_.failed(); }
    std::string failure() const override { return t_.failures.failure(); }

protected:
    void onLine(const LaidLine &l) override {
        if (l.level == 0) return write(t_.chunk, l);
        if (Spool *s = spools_[l.level].get()) write(*s, l);
    }
    void onParagraphEnd() override { t_.chunk.send(); }
    void onEndOfFile() override { t_.chunk.send(); }
    void onLaidSubdocBegin() override { spools_[depth()] = std::make_unique<Spool>(t_.keep, t_.tempDir); }
    void onLaidSubdocEnd() override {
        const int at = depth();
        std::unique_ptr<Spool> text = std::move(spools_[at]);
        if (!text) return;
        t_.failures.keep(*text);
        const Subdocument &s = subdoc();
        if (subdocMode() == ConvertOptions::Subdocs::End) {
            if (s.kind != SubdocKind::Note)
                t_.foot.append("[" + s.label() + ", paragraph " + std::to_string(s.paragraph) + "]\n");
            text->sendTo(t_.foot);
            return;
        }
        // Inline: its label on a line of its own, then its lines, where it stands.
        int around = target(at - 1);
        Output &to = around == 0 ? static_cast<Output &>(t_.chunk) : *spools_[around];
        to.write("[" + s.label() + "]\n");
        text->sendTo(to);
    }
    void onLaidEnd() override {
        t_.end();
    }

private:
    // The layout wraps at the margins itself; the encoding and line ends
    // are the text options' stages.
    static ConvertOptions Unwrapped(ConvertOptions o) {
        o.wrap = 0;
        return o;
    }

    template <class To>
    void write(To &to, const LaidLine &l) {
        if (l.kind == LaidLine::Kind::PageBreak) {
            // --form-feeds: its own line, an empty line, or nothing.
            if (t_.formFeeds != ConvertOptions::FormFeeds::Omit)
                to.append(t_.formFeeds == ConvertOptions::FormFeeds::Keep ? "\f\n" : "\n",
                          t_.formFeeds == ConvertOptions::FormFeeds::Keep ? 2 : 1);
        } else {
            // No line is longer than kMaxColumns cells of at most 4 bytes.
            char *p = line_;
            size_t i = 0;
#ifdef __SSE2__
            // Eight cells of ASCII at a time: their characters packed to bytes.
            const __m128i chars = _mm_set1_epi32(0x1FFFFF), ascii = _mm_set1_epi32(0x7F);
            for (; i + 8 <= l.count; i += 8) {
                const __m128i *from = reinterpret_cast<const __m128i *>(l.cells + i);
                __m128i a = _mm_and_si128(_mm_loadu_si128(from), chars);
                __m128i b = _mm_and_si128(_mm_loadu_si128(from + 1), chars);
                if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(a, ascii), _mm_cmpgt_epi32(b, ascii)))) break;
                __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
                _mm_storel_epi64(reinterpret_cast<__m128i *>(p), bytes);
                p += 8;
            }
#endif
            for (; i < l.count; ++i) {
                char32_t c = l.cells[i].ch;
                if (c < 0x80) *p++ = static_cast<char>(c);
                else p += EncodeUtf8(c, p);
            }
            *p++ = '\n';
            to.append(line_, static_cast<size_t>(p - line_));
        }
    }

    TextOut t_;  // the stages (--encoding, --eol), the chunk, the End mode's entries, failures
    std::unique_ptr<Spool> spools_[kMaxDepth + 1];
    char line_[4 * kMaxColumns + 8];  // a line's UTF-8
};

}  // namespace

std::unique_ptr<Converter> MakeLayoutConverter(Output &out, const ConvertOptions &options,
                                               const LayoutOptions &layout) {
    return std::make_unique<LayoutText>(out, options, layout);
}

}  // namespace wp4host
