// The structure layer: the filter's output routine calls turned, once, into
// what the document holds, for every writer (include/wp4structure.hpp;
// docs/architecture.md says how it is divided and the rules it applies).
//
// Flows. The main text is flow 0; each open subdocument is a flow above it,
// up to kMaxDepth (deeper ones are counted, and their text joins the
// deepest flow kept). A flow is laid out as blocks (the main text, and a
// header, footer or page subdocument of the main text: lines with segments
// at tab stops) or as inline text (a note, and any subdocument inside
// another: its tabs are half an inch of space), or discarded (Omit).
//
// Characters. The SOChar routine keeps printable ASCII in a run of up to
// 1 KiB; Char() does the same for any character (code page 437 to UTF-8),
// so a writer sees the same runs whichever way the characters came. Every
// other call first hands the run to the flow (settle), so the format and
// style in force while a run is reported are those of its characters.
//
// The twips arithmetic the layer lays lines out with (layout::) is in
// twips.cpp.
#include "wp4structure.hpp"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace wp4host {

// ---------------------------------------------------------------------------
// Subdocuments

namespace {

const char *const kOccurs[] = {"", ", discontinued", ", every page", ", odd pages", ", even pages"};

// A definition byte: the low two bits the kind (header A, header B, footer
// A, footer B), the high six the occurrence.
Occurrence OccurrenceOf(uint8_t definition) {
    switch (definition >> 2) {
    case 0: return Occurrence::Never;
    case 1: return Occurrence::EveryPage;
    case 2: return Occurrence::OddPages;
    case 4: return Occurrence::EvenPages;
    default: return Occurrence::Unknown;
    }
}

}  // namespace

std::string Subdocument::label() const {
    switch (kind) {
    case SubdocKind::Header:
    case SubdocKind::Footer:
        return std::string(kind == SubdocKind::Header ? "Header " : "Footer ") + (which == 1 ? "B" : "A") +
               kOccurs[static_cast<int>(occurs)];
    case SubdocKind::HeaderFooter: return "Header/footer";
    case SubdocKind::Note: return "Note " + std::to_string(note);
    case SubdocKind::Page: return "Page";
    default: return "Subdocument";
    }
}

std::string Subdocument::key() const { return std::to_string(paragraph) + "-" + std::to_string(index); }

// ---------------------------------------------------------------------------
// The structure

struct Structure::Flow {
    enum Mode : uint8_t { Undecided, Blocks, InlineText, Discard } mode = Blocks;
    bool footnote = false;  // End mode: a note of the main text, told apart
    Subdocument sub;
    layout::Margins outer{layout::kLeftMargin, layout::kRightMargin};  // the main text's, at its start
    Line line;
    // The word rule: the last content reported in this flow ends in a word
    // byte; words before and after stand apart here (a separator is due
    // before the next text, where a word byte stands on either side).
    bool word = false;
    bool apart = false;
    // The same where a subdocument nested in another begins or ends: any
    // character but a space on either side is parted (its text may stand
    // elsewhere in one writer and here in another); `ink`: the last content
    // is not a space.
    bool strong = false;
    bool ink = false;
};

namespace {

constexpr bool IsPrintable(int32_t c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

Structure::Structure(ConvertOptions::Subdocs subdocs, bool words, int codePage)
    : mode_(subdocs), flows_(new Flow[kMaxDepth + 1]), countWords_(words),
      page_(CodePageTable(codePage) ? CodePageTable(codePage) : CodePageTable(437)) {
    codesWanted = CodesRead();
}

Structure::~Structure() = default;

const Line &Structure::line(int level) const { return flows_[std::clamp(level, 0, kept_)].line; }
const Subdocument &Structure::subdoc() const { return flows_[kept_].sub; }
const Subdocument &Structure::subdoc(int level) const { return flows_[std::clamp(level, 0, kept_)].sub; }

void Structure::begin() {
    settle();
    if (begun_) return;
    begun_ = true;
    onBegin();
}

void Structure::finish() {
    settle();
    if (finished_) return;
    begin();
    extra_ = 0;
    while (kept_ > 0) endSubdoc();  // the document ended inside one
    if (paragraphHolds()) ++counts_.paragraphs;
    finished_ = true;
    onEnd();
}

bool Structure::paragraphHolds() const {
    // Characters not yet joined to the line are text of the flow at hand.
    return paragraphHasContent_ || flows_[0].line.active || (kept_ == 0 && runLen_ > 0);
}

void Structure::advance(int64_t width) { flows_[kept_].line.segment.width += width; }

// ---- characters

WpfRoutine Structure::charRoutine() const { return reinterpret_cast<WpfRoutine>(CharRoutine); }

// Printable ASCII, nearly every character, is one store; the rest, and the
// alignment character of a decimal segment, goes through Char().
int32_t Structure::CharRoutine(int32_t c, uint32_t user1, uint32_t user2) {
    auto &s = static_cast<Structure &>(Reader::SinkOf(user1, user2));
    if (IsPrintable(c) && c != s.stopChar_ && s.runLen_ < kRun) {
        s.run_[s.runLen_++] = static_cast<char>(c);
        return 0;
    }
    return s.slowChar(c);
}

int32_t Structure::slowChar(int32_t c) {
    Char(c);
    return 0;
}

void Structure::Char(int32_t c) {
    if (c == stopChar_) {
        // The decimal segment's text ends at the stop; the rest goes on from it.
        settle();
        content();
        newSegment(TabCause::AlignChar, layout::Align::Left, 0, false, 0);
    }
    if (IsPrintable(c)) {
        if (runLen_ == kRun) flushRun();
        run_[runLen_++] = static_cast<char>(c);
        return;
    }
    if (c < 0 || c > 0xFF) return appendChar(0xFFFD);
    appendChar((*page_)[static_cast<uint8_t>(c)]);
}

void Structure::CharX(int32_t code, int32_t) {
    settle();
    appendChar(code < 0 || code > 0xFF ? 0xFFFD : (*page_)[static_cast<uint8_t>(code)]);
}

void Structure::appendChar(char32_t c) {
    if (c == 0) return;  // NUL is no character
    if (runLen_ + 4 > kRun) flushRun();
    runLen_ += EncodeUtf8(c, run_ + runLen_);
    runWide_ |= c >= 0x80;
}

// Before any call but a character: the run joins its flow.
void Structure::settle() {
    if (runLen_) flushRun();
}

void Structure::flushRun() {
    size_t n = runLen_;
    runLen_ = 0;
    size_t count = n;
    if (countWords_) {
        count = countRun(n);
    } else if (runWide_) {
        for (size_t i = 0; i < n; ++i) count -= (static_cast<unsigned char>(run_[i]) & 0xC0) == 0x80;
        runWide_ = false;
    }
    if (!reported()) return;
    content();
    separate(run_[0]);
    Flow &f = flows_[kept_];
    f.line.segment.width += layout::CharWidth(fmt_.style.fontSize) * static_cast<int64_t>(count);
    onText(run_, n, count);
    flows_[kept_].word = WordByte(run_[n - 1]);
    flows_[kept_].ink = run_[n - 1] != ' ';
}

// Content beginning with `first` follows in the innermost flow: where its
// words stand apart from the word before, one space parts them, reported
// as text in style() like any other (so every writer parts them alike).
void Structure::separate(char first) {
    Flow &f = flows_[kept_];
    if (!f.apart) return;
    f.apart = false;
    bool part = f.strong ? f.ink && first != ' ' : f.word && WordByte(first);
    f.strong = false;
    if (!part) return;
    f.line.segment.width += layout::CharWidth(fmt_.style.fontSize);
    onText(" ", 1, 1);
}

void Structure::parted() {
    Flow &f = flows_[kept_];
    f.word = f.apart = f.strong = f.ink = false;
}

namespace {

// Bits set in a 16-bit mask.
inline unsigned Bits16(unsigned m) {
    m = m - ((m >> 1) & 0x5555u);
    m = (m & 0x3333u) + ((m >> 2) & 0x3333u);
    m = (m + (m >> 4)) & 0x0F0Fu;
    return (m + (m >> 8)) & 0x1Fu;
}

}  // namespace

// Characters are the bytes that begin one in UTF-8; a word begins at a
// character other than a space that follows a space (a continuation byte is
// never one), or at the run's start outside a word. Sixteen bytes at a time
// (the run has room past its end, and the bytes there do not count): where
// the machine compares them at once, else as two words of eight in which
// each test leaves the high bit of a byte set where it holds. A run of
// ASCII has as many characters as bytes.
size_t Structure::countRun(size_t n) {
    const char *s = run_;
    uint64_t chars = 0, words = 0;
    bool ascii = !runWide_;
    unsigned before = inWord_ ? 0 : 1;  // the byte before is a space (or there is none)
    for (size_t i = 0; i < n; i += 16) {
        unsigned valid = n - i >= 16 ? 0xFFFFu : (1u << (n - i)) - 1;
#ifdef __SSE2__
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        unsigned space = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(' '))));
        // 10xxxxxx are the bytes below 0xC0 taken as signed: -128 to -65.
        unsigned cont =
            ascii ? 0 : static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(0xC0)))));
#else
        unsigned space = 0, cont = 0;
        for (int half = 0; half < 2; ++half) {
            constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu, kSpaces = 0x2020202020202020u;
            uint64_t x;
            std::memcpy(&x, s + i + 8 * half, 8);
            uint64_t t = x ^ kSpaces;
            uint64_t sp = ~(((t & kLow7) + kLow7) | t | kLow7);  // exactly the bytes 0x20
            uint64_t co = x & ~(x << 1);                         // 10xxxxxx
            for (int k = 0; k < 8; ++k) {
                space |= static_cast<unsigned>((sp >> (8 * k + 7)) & 1) << (8 * half + k);
                cont |= static_cast<unsigned>((co >> (8 * k + 7)) & 1) << (8 * half + k);
            }
        }
#endif
        unsigned lead = ~cont & valid;
        if (!ascii) chars += Bits16(lead);
        words += Bits16(lead & ~space & ((space << 1) | before));
        before = (space >> 15) & 1;
    }
    if (ascii) chars = n;
    runWide_ = false;
    if (n) inWord_ = s[n - 1] != ' ';
    counts_.characters += chars;
    counts_.words += words;
    return static_cast<size_t>(chars);
}

// ---- the flow that takes content

void Structure::content() {
    Flow &f = flows_[kept_];
    if (f.mode == Flow::Undecided) named(0);
    if (kept_ == 0) paragraphHasContent_ = true;
    flows_[kept_].line.held = true;
    if (flows_[kept_].mode == Flow::Blocks) activate(kept_);
}

void Structure::activate(int level) {
    Flow &f = flows_[level];
    Line &l = f.line;
    if (l.active) return;
    l.active = true;
    layout::Margins m{fmt_.left, fmt_.right};
    if (level > 0) m = layout::UsableMargins(m, f.outer);
    l.left = m.left;
    l.right = m.right;
    l.align = fmt_.align;
    l.fontSize = fmt_.style.fontSize;
    l.lineHeight = fmt_.lineHeight;
    l.start = l.first ? fmt_.start : fmt_.indentLeft;
    l.segment = layout::Segment();
    l.segment.start = l.start;
    if (reported() || level == 0) onLineBegin(level);
}

void Structure::newSegment(TabCause cause, layout::Align align, int64_t anchor, bool leader, int32_t alignChar) {
    Line &l = flows_[kept_].line;
    TabEvent e{cause, l.segment, layout::NextSegment(l.segment, align, anchor, leader, alignChar), leader};
    l.segment = e.begun;
    l.tabbed = true;
    stopChar_ = align == layout::Align::Decimal ? alignChar : -1;
    if (cause != TabCause::AlignChar) parted();
    onTab(e);
}

// The line of the innermost flow ends; the next begins.
void Structure::endLine(bool page) {
    Flow &f = flows_[kept_];
    Line &l = f.line;
    bool first = l.first && !l.active;
    parted();
    if (page) onHardPage();
    else onHardReturn();
    l = Line();
    l.first = page ? first : true;
    stopChar_ = -1;
}

// ---- specials and format

void Structure::Special(int32_t kind, int32_t) {
    if (kind == SO_SPECIAL_HYPHEN) {
        if (runLen_ == kRun) flushRun();
        run_[runLen_++] = '-';
        return;
    }
    settle();
    switch (kind) {
    case SO_SPECIAL_TAB: {
        inWord_ = false;
        if (!reported()) return;
        content();
        Flow &f = flows_[kept_];
        Line &l = f.line;
        if (f.mode != Flow::Blocks || l.align != SO_ALIGN_LEFT) {
            parted();
            TabEvent e{TabCause::Tab, l.segment, l.segment, false, true};
            l.segment.width += layout::kHalfInch;
            e.begun = l.segment;
            onTab(e);
            return;
        }
        layout::TabTarget t = layout::ResolveTab(l.segment.end(), fmt_.tabs, layout::CharWidth(fmt_.style.fontSize));
        newSegment(TabCause::Tab, t.align, t.anchor, t.leader, t.alignChar);
        break;
    }
    case SO_SPECIAL_PAGE:
        ++counts_.hardPages;
        inWord_ = false;
        if (kept_ == 0) paragraphHasContent_ = true;
        if (!reported()) return;
        if (flows_[kept_].mode == Flow::Undecided) named(0);
        endLine(true);
        break;
    case SO_SPECIAL_HARDSPACE:
        if (countWords_) ++counts_.characters;
        if (!reported()) return;
        content();
        separate('\xC2');  // U+00A0 in UTF-8: a word byte to the rule, as its text is
        flows_[kept_].line.segment.width += layout::CharWidth(fmt_.style.fontSize);
        onHardSpace();
        flows_[kept_].word = flows_[kept_].ink = true;
        break;
    case SO_SPECIAL_SOFT_HYPHEN:
        if (!reported()) return;
        content();
        onSoftHyphen();
        break;
    default: break;
    }
}

void Structure::Attr(int32_t attribute, int32_t on) {
    settle();
    Style &s = fmt_.style;
    unsigned bit = 0;
    switch (attribute) {
    case SO_ATTR_BOLD: bit = kBold; break;
    case SO_ATTR_UNDERLINE_MODE0: bit = kUnderline; break;
    case SO_ATTR_UNDERLINE_ODD_MODES: bit = kDoubleUnderline; break;
    case SO_ATTR_UNDERLINE_MODE2: bit = kUnderline4; break;
    case SO_ATTR_STRIKEOUT: bit = kStrikeout; break;
    case SO_ATTR_SCRIPT_BD:
    case SO_ATTR_SCRIPT_BC: {
        Script sc = attribute == SO_ATTR_SCRIPT_BC ? Script::Super : Script::Sub;
        if (on) s.script = sc;
        else if (s.script == sc) s.script = Script::None;
        return;
    }
    default: return;
    }
    if (on) s.attrs |= bit;
    else s.attrs &= ~bit;
}

void Structure::FontSize(int32_t size) {
    settle();
    fmt_.style.fontSize = size;
}

// After text on a left-aligned line, flush right and centring lay out the
// rest of the line: it ends at the right margin, or is centred between the
// indents; before any text they align the whole line.
void Structure::Align(int32_t alignment) {
    settle();
    if (alignment < SO_ALIGN_LEFT || alignment > SO_ALIGN_CENTER) return;
    Flow &f = flows_[kept_];
    Line &l = f.line;
    bool segment = false;
    if (reported() && f.mode == Flow::Blocks && l.active && l.align == SO_ALIGN_LEFT) {
        int64_t edge = static_cast<int64_t>(l.right) - l.left - fmt_.indentRight;
        segment = alignment != SO_ALIGN_LEFT;
        if (alignment == SO_ALIGN_RIGHT) newSegment(TabCause::FlushRight, layout::Align::Right, edge, false, 0);
        if (alignment == SO_ALIGN_CENTER)
            newSegment(TabCause::Centre, layout::Align::Centre, (fmt_.indentLeft + edge) / 2, false, 0);
    }
    // Inside a line the words before and after stand apart on the page:
    // at a segment of their own, or (where none is made: a line already
    // aligned, a note's text) by the word rule.
    if (alignment != SO_ALIGN_LEFT) {
        inWord_ = false;
        if (segment) onGap(Gap::Align);
        else if (reported()) f.apart = true;
    }
    fmt_.align = alignment;
}

// An indent after text that moves the left indent past it is where the
// text goes on.
void Structure::Indents(int32_t left, int32_t right, int32_t first) {
    settle();
    fmt_.start = layout::StartAfterIndents(fmt_.start, fmt_.indentLeft, fmt_.indentFirst, left, right, first);
    Flow &f = flows_[kept_];
    Line &l = f.line;
    bool moves = reported() && f.mode == Flow::Blocks && l.active && l.align == SO_ALIGN_LEFT &&
                 left != fmt_.indentLeft && left > l.segment.end();
    // In force while the writer hears of the new segment.
    fmt_.indentLeft = left;
    fmt_.indentRight = right;
    fmt_.indentFirst = first;
    if (moves) {
        inWord_ = false;
        newSegment(TabCause::Indent, layout::Align::Left, left, false, 0);
    }
}

void Structure::Margins(int32_t left, int32_t right) {
    settle();
    fmt_.left = left;
    fmt_.right = right;
}

void Structure::TabsBegin() {
    settle();
    incomingCount_ = 0;
}

void Structure::Tab(const TabStop &t) {
    settle();
    if (t.Position > 0 && incomingCount_ < WPF_TAB_COUNT) incoming_[incomingCount_++] = t;
}

void Structure::TabsEnd() {
    settle();
    layout::SortStops(incoming_, incomingCount_);
    std::copy(incoming_, incoming_ + incomingCount_, fmt_.tabs.stops);
    fmt_.tabs.count = incomingCount_;
    keepOldTabs();  // host/codes.cpp
}

void Structure::Spacing(int32_t kind, int32_t distance, int32_t, int32_t) {
    settle();
    if (kind == 3) fmt_.lineHeight = distance;
}

// What a malformed code stood for is lost; the words around it are kept
// apart.
void Structure::Error(int32_t) {
    settle();
    ++counts_.malformed;
    inWord_ = false;
    if (reported()) flows_[kept_].apart = true;
}

// ---- paragraphs and places

void Structure::ParagraphStart(uint32_t number) {
    settle();
    paragraph_ = number;
    subdocs_ = 0;
    if (kept_ == 0 && extra_ == 0) {
        // The replay that follows sends every attribute that is on.
        fmt_.style.attrs = 0;
        fmt_.style.script = Script::None;
    }
}

void Structure::Resumed(const Bookmark &b) {
    settle();
    resumeCodes();  // host/codes.cpp
    paragraph_ = b.paragraph;
    notes_ = b.notes;
    subdocs_ = 0;
}

void Structure::CodeBytes(int32_t kind, const uint8_t *bytes, size_t n) {
    if (kind == SO_BREAK_SUBDOC_START) {
        startBytesN_ = std::min(n, sizeof startBytes_);
        std::memcpy(startBytes_, bytes, startBytesN_);
    } else {
        endBytesN_ = std::min(n, sizeof endBytes_);
        std::memcpy(endBytes_, bytes, endBytesN_);
    }
}

// ---- breaks and subdocuments

int32_t Structure::Break(int32_t kind) {
    settle();
    switch (kind) {
    case SO_BREAK_HARD_RETURN:
        inWord_ = false;
        if (kept_ == 0 && extra_ == 0) {
            activate(0);
            parted();
            onHardReturn();
            ++counts_.paragraphs;
            flows_[0].line = Line();
            stopChar_ = -1;
            // A script pending at a hard return ends there: the next
            // paragraph's first read call does not replay it.
            fmt_.style.script = Script::None;
            ++paragraph_;
            subdocs_ = 0;
            paragraphHasContent_ = false;
        } else if (reported()) {
            content();
            endLine(false);
        }
        break;
    case SO_BREAK_SUBDOC_START: {
        inWord_ = false;
        saved_ = fmt_;
        pendingStart_ = true;
        if (kept_ == 0) paragraphHasContent_ = true;
        if (kept_ == kMaxDepth) {
            ++extra_;
            break;
        }
        if (kept_ == 0) ++subdocs_;
        Flow &f = flows_[++kept_];
        f = Flow();
        f.mode = Flow::Undecided;
        f.sub.depth = kept_;
        f.sub.paragraph = paragraph_;
        f.sub.index = subdocs_;
        f.outer = kept_ == 1 ? layout::Margins{fmt_.left, fmt_.right} : flows_[kept_ - 1].outer;
        stopChar_ = -1;
        break;
    }
    case SO_BREAK_SUBDOC_END:
        inWord_ = false;
        pendingStart_ = false;
        // The filter puts back the record saved at the last start, also for
        // an end with no start open.
        if (extra_ > 0) --extra_;
        else if (kept_ > 0) endSubdoc();
        fmt_ = saved_;
        break;
    case SO_BREAK_EOF: onEndOfFile(); break;
    default: break;
    }
    if (kind == SO_BREAK_HARD_RETURN && columnEndsAtBreak_) columnModeOff();  // host/codes.cpp
    return 0;
}

// The first SOSubdoc after a start names it; the replay at the start of a
// later read call repeats it, which changes nothing.
void Structure::Subdoc(int32_t type, int32_t) {
    settle();
    if (!pendingStart_) return;
    pendingStart_ = false;
    if (type == SO_SUBDOC_NOTE) ++notes_, ++counts_.notes;
    if (type == SO_SUBDOC_HEADER) ++counts_.headersFooters;
    if (type == SO_SUBDOC_PAGE) ++counts_.pageSubdocs;
    if (extra_ == 0 && kept_ > 0 && flows_[kept_].mode == Flow::Undecided) named(type);
}

// The innermost flow gets its kind, and its place in the flow around it.
void Structure::named(int32_t type) {
    Flow &f = flows_[kept_];
    wp4host::Subdocument &s = f.sub;
    switch (type) {
    case SO_SUBDOC_NOTE:
        s.kind = SubdocKind::Note;
        s.note = notes_;
        break;
    case SO_SUBDOC_PAGE: s.kind = SubdocKind::Page; break;
    case SO_SUBDOC_HEADER:
        s.kind = SubdocKind::HeaderFooter;
        // 0xD1, the old definition, half-lines, 0xFF 0xFF, the two margins:
        // the kind is right in the old definition too (its occurrence is
        // what this one replaced).
        if (startBytesN_ == 7 && startBytes_[0] == 0xD1 && startBytes_[3] == 0xFF && startBytes_[4] == 0xFF) {
            s.kind = (startBytes_[1] & 2) ? SubdocKind::Footer : SubdocKind::Header;
            s.which = startBytes_[1] & 1;
            s.definition = true;
        } else {
            ++counts_.headersFootersUnread;  // labelled "Header/footer"
        }
        break;
    default: s.kind = SubdocKind::Other; break;
    }
    startBytesN_ = 0;
    Flow &parent = flows_[kept_ - 1];
    if (mode_ == ConvertOptions::Subdocs::Omit || parent.mode == Flow::Discard) f.mode = Flow::Discard;
    else if (kept_ > 1 || type == SO_SUBDOC_NOTE) f.mode = Flow::InlineText;
    else f.mode = Flow::Blocks;
    if (f.mode == Flow::Discard) return;
    s.blocks = f.mode == Flow::Blocks;
    // A header, footer or page subdocument nested in another: its words
    // stand apart from those before it (and, at its end, after it).
    if (f.mode == Flow::InlineText && kept_ > 1 && s.kind != SubdocKind::Note) {
        f.word = parent.word;
        f.ink = parent.ink;
        f.apart = f.strong = true;
    }
    if (kept_ == 1 && type == SO_SUBDOC_NOTE && mode_ == ConvertOptions::Subdocs::End) {
        // Its reference stands in the main text's line: one character.
        f.footnote = s.footnote = true;
        activate(0);
        flows_[0].line.segment.width += layout::CharWidth(fmt_.style.fontSize);
    } else if (f.mode == Flow::Blocks && mode_ == ConvertOptions::Subdocs::Inline) {
        // A block of its own: the main text's line ends before it.
        Line &main = flows_[0].line;
        if (main.active) {
            bool first = main.first && !main.active;
            flows_[0].word = flows_[0].apart = flows_[0].strong = flows_[0].ink = false;
            onLineBroken();
            main = Line();
            main.first = first;
        }
    }
    onSubdocBegin();
}

// The end of the innermost subdocument kept: the writer hears of it while
// it is still the innermost, then the settings saved at its start come back
// and an inline one takes its room in the line around it.
void Structure::endSubdoc() {
    Flow &f = flows_[kept_];
    if (f.mode == Flow::Undecided) named(0);
    wp4host::Subdocument &s = f.sub;
    // 0xFF, half-lines, the new definition, 0xD1: when the header or
    // footer applies.
    if (s.definition && endBytesN_ == 4 && endBytes_[0] == 0xFF && endBytes_[3] == 0xD1 &&
        (endBytes_[2] & 3) == (s.which | (s.kind == SubdocKind::Footer ? 2 : 0)))
        s.occurs = OccurrenceOf(endBytes_[2]);
    endBytesN_ = 0;
    if (f.mode != Flow::Discard) onSubdocEnd();
    bool inlineText = f.mode == Flow::InlineText && !f.footnote;
    int64_t width = f.line.segment.width;
    // Its text is not where its code stands, or may not be (left out; a
    // header, footer or page subdocument, shown apart; a header, footer or
    // page subdocument nested in another, which a writer shows in brackets
    // or apart): the words around it stand apart. A note leaves its mark
    // there in every writer.
    bool nested = f.mode == Flow::InlineText && kept_ > 1 && s.kind != SubdocKind::Note;
    bool elsewhere = f.mode == Flow::Discard || f.mode == Flow::Blocks || nested;
    bool nestedInk = nested && f.ink;  // where it is shown in the line, its text is before what follows
    --kept_;
    fmt_ = saved_;
    stopChar_ = -1;
    if (elsewhere && flows_[kept_].mode != Flow::Discard) {
        flows_[kept_].apart = true;
        flows_[kept_].strong = nested;
        flows_[kept_].ink |= nestedInk;
    }
    if (inlineText && flows_[kept_].mode != Flow::Discard) {
        if (kept_ == 0) paragraphHasContent_ = true;
        if (flows_[kept_].mode == Flow::Blocks) activate(kept_);
        flows_[kept_].line.segment.width += width;
    }
    Line &l = flows_[kept_].line;
    if (flows_[kept_].mode == Flow::Blocks && l.segment.align == layout::Align::Decimal)
        stopChar_ = l.segment.alignChar;
}

// ---------------------------------------------------------------------------

Counts CountDocument(const Filter &filter, FileObject &file, MalformedCodes *malformed) {
    Structure s(ConvertOptions::Subdocs::End);
    Reader reader(filter, file, s);
    s.begin();
    while (reader.readParagraph()) {
    }
    s.finish();
    if (malformed) *malformed = reader.malformed();
    return s.counts();
}

bool IsParagraph(const Filter &filter, FileObject &file, const Bookmark &b) {
    Structure s(ConvertOptions::Subdocs::End, false);
    Reader reader(filter, file, s);
    // A reader that cannot start cannot tell: the caller's own reader
    // meets the same trouble and says what it is.
    if (!reader.ok() || (b.paragraph > 1 && !reader.resume(b))) return true;
    s.begin();
    s.ParagraphStart(b.paragraph);  // as readParagraph() begins a paragraph
    // Read calls end at the hard return (the reader answers it); the
    // stretch holds something once it does, so reading stops there.
    while (!s.paragraphHolds() && s.counts().paragraphs == 0)
        if (reader.read() == -1 && reader.atEnd()) break;
    return s.paragraphHolds() || s.counts().paragraphs > 0;
}

}  // namespace wp4host
