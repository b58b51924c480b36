// The pandoc JSON converter: a document as pandoc's abstract syntax tree in
// JSON (what `pandoc -f json` reads), written from the structure layer's
// events (wp4structure.hpp).
//
// The document: {"pandoc-api-version":[1,N],"meta":{},"blocks":[...]},
// N from ConvertOptions::pandocApi (22 for pandoc 2.12 to 2.19, 23 for
// pandoc 3; pandoc reads only its own). The blocks:
//   paragraph (a line of the main text: a paragraph, or the part of one
//            between hard pages)   Para; an empty paragraph is an empty Para
//   centred, flush-right line      the Para in a Div of class "center",
//                                  "right"
//   hard page                      Div ["",["page-break"],[]] holding a
//                                  RawBlock in "openxml" (a page break in
//                                  DOCX; other writers leave it out)
//   two or more lines in a row in the same tab columns (as in Markdown:
//            tablerun.h)           Table: no head, a row per line, a cell
//                                  (Plain) per tab, the columns aligned as
//                                  their stops (AlignLeft, AlignRight for
//                                  right and decimal stops, AlignCenter)
//   header, footer, page subdocument   Div of class "header", "footer",
//            "header-footer" (the definition unreadable) or "page", with
//            the attributes label ("Header A, every page") and paragraph;
//            its lines are Para
// Inlines: Str for the characters between spaces (a hard space U+00A0 and
// a soft hyphen U+00AD inside them), Space for each space, and a tab
// outside a table; bold Strong, strikeout Strikeout, every underline
// Underline, Superscript, Subscript, nested in that order. A note is a
// Note where it stands (its lines Para), in every --subdocs mode but Omit.
// ConvertOptions::subdocs: End puts the Divs of headers, footers and page
// subdocuments after the main text, Inline where their code stands (the
// line ends before), Omit leaves them out. A subdocument inside another
// that is not a note is a Span of its class within the line around it.
//
// Streaming. A line is kept until it ends (one past 256 KiB is written as
// it goes, into the output or into the spool of its subdocument, and is
// never a table row), one line more is held to decide on a table, a
// header, footer or note waits in a Spool until its end (a note longer
// than the spool keeps in memory is then copied from it, not held), and in
// the End mode the Divs wait in a Spool until the end of the document.
#include <nlohmann/json.hpp>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "block.h"
#include "output.h"
#include "tablerun.h"
#include "wp4structure.hpp"

namespace wp4host {

namespace {


const char kNoAttr[] = "[\"\",[],[]]";

// Bytes that need more than a copy in a JSON string (and the space, which
// ends a Str).
struct JsonBytes {
    bool at[256];
    constexpr JsonBytes() : at() {
        for (int c = 0; c < 0x21; ++c) at[c] = true;
        at[static_cast<unsigned char>('"')] = at[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr JsonBytes kJsonBytes;

enum Elem : uint8_t { kEStrong, kEStrike, kEUnder, kESup, kESub, kElems };
const char *const kElemOpen[kElems] = {"{\"t\":\"Strong\",\"c\":[", "{\"t\":\"Strikeout\",\"c\":[",
                                       "{\"t\":\"Underline\",\"c\":[", "{\"t\":\"Superscript\",\"c\":[",
                                       "{\"t\":\"Subscript\",\"c\":["};

// A JSON value of ours (attributes, labels) as text; never throws.
std::string Dump(const nlohmann::json &j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Where a run is copied, padded, before it is written: one block for the
// converter, as large as the longest run needs.
class Scratch {
public:
    char *input(size_t need) {
        if (size_ < need) {
            buf_.reset(new char[need]);
            size_ = need;
        }
        return buf_.get();
    }

private:
    std::unique_ptr<char[]> buf_;
    size_t size_ = 0;
};

// The bytes of a line: a string whose room is written in place (room(),
// then grew() with what was written), so a run's JSON is made where it
// stays.
class LineBytes {
public:
    size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    const char *data() const { return p_.get(); }
    void clear() { n_ = 0; }
    char *room(size_t extra) {
        if (cap_ - n_ < extra) grow(extra);
        return p_.get() + n_;
    }
    void grew(size_t k) { n_ += k; }
    void append(const char *s, size_t k) {
        if (k == 0) return;
        std::memcpy(room(k), s, k);
        n_ += k;
    }
    LineBytes &operator+=(const char *s) {
        append(s, std::strlen(s));
        return *this;
    }
    LineBytes &operator+=(const std::string &s) {
        append(s.data(), s.size());
        return *this;
    }
    LineBytes &operator+=(char c) {
        *room(1) = c;
        ++n_;
        return *this;
    }

private:
    void grow(size_t extra) {
        size_t cap = std::max({cap_ * 2, n_ + extra, size_t{256}});
        std::unique_ptr<char[]> q(new char[cap]);
        if (n_) std::memcpy(q.get(), p_.get(), n_);
        p_ = std::move(q);
        cap_ = cap;
    }
    std::unique_ptr<char[]> p_;
    size_t n_ = 0, cap_ = 0;
};

// One line as pandoc inlines: its cells (the inlines between tabs, one cell
// for a line without tabs), and the elements open at its end.
class JsonLine : public TabCells {
public:
    LineBytes s;                // the cells' inline lists, one after another (outside cellMode tabs are a Space)

    bool empty() const { return s.empty() && cells.empty(); }
    void clear() {
        s.clear();
        clearCells();
        n_ = 0;
        first_[0] = true;
        str_ = false;
    }

    void text(const char *p, size_t n, const Style &st, Scratch &scratch) {
        if (n == 0) return;
        sync(st);
        // The run is copied with 32 bytes of padding (the loads below read
        // past its end), then written straight into the line, which has room
        // for the most it can become: 34 bytes for a byte (a space between
        // words), and 16 bytes more for a store of sixteen.
        char *in = scratch.input(n + 32);
        std::memcpy(in, p, n);
        std::memset(in + n, 0, 32);
        p = in;
        const char *end = p + n;
        char *w0 = s.room(n * 34 + 48), *w = w0;
        auto flush = [&] { s.grew(static_cast<size_t>(w - w0)); };
        auto resume = [&] { w0 = w = s.room(static_cast<size_t>(end - p) * 34 + 48); };
        static const char kBetween[] = "\"},{\"t\":\"Space\"},{\"t\":\"Str\",\"c\":\"";
        static const char kSpaceAgain[] = ",{\"t\":\"Space\"},{\"t\":\"Str\",\"c\":\"";
        constexpr size_t kBetweenSize = sizeof kBetween - 1, kSpaceAgainSize = sizeof kSpaceAgain - 1;
        constexpr size_t kOpenSize = sizeof ",{\"t\":\"Str\",\"c\":\"" - 1;
        while (p < end) {
#ifdef __SSE2__
            // Up to sixteen bytes at a time while there is nothing to escape,
            // inside a Str: each space ends the Str, is a Space, and begins the
            // next; a space after a space takes back the Str begun and is
            // another Space. A space in the run's last byte waits, since what
            // follows it decides, and one that ends the fast bytes leaves no
            // Str begun. The loads reach 31 bytes past p: the copy of the run
            // has that much padding.
            bool afterSpace = false;  // the last byte written was a space
            while (str_ && p < end) {
                auto m = static_cast<unsigned>(std::min<ptrdiff_t>(16, end - p));
                unsigned valid = (1u << m) - 1;
                __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                auto sp = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')))) & valid;
                __m128i plain = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x20)), x);  // >= 0x20
                __m128i quote = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
                unsigned special = (~static_cast<unsigned>(_mm_movemask_epi8(plain)) |
                                    static_cast<unsigned>(_mm_movemask_epi8(quote))) & valid;
                if (special || ((sp >> (m - 1)) && p + m == end)) break;
                unsigned from = 0;
                while (sp) {
                    unsigned k = static_cast<unsigned>(__builtin_ctz(sp));
                    sp &= sp - 1;
                    if (k == from && (k > 0 || afterSpace)) {
                        w -= kOpenSize;
                        std::memcpy(w, kSpaceAgain, kSpaceAgainSize);
                        w += kSpaceAgainSize;
                    } else {
                        _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + from)));
                        w += k - from;
                        std::memcpy(w, kBetween, kBetweenSize);
                        w += kBetweenSize;
                    }
                    from = k + 1;
                }
                _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + from)));
                w += m - from;
                afterSpace = from == m;
                p += m;
            }
            if (afterSpace) {
                w -= kOpenSize;
                str_ = false;
            }
            if (p == end) break;
#endif
            if (*p == ' ') {
                // Between two words (nearly every space): the Str ends, a
                // Space, the next Str begins.
                if (str_ && p + 1 < end && p[1] != ' ') {
                    std::memcpy(w, kBetween, kBetweenSize);
                    w += kBetweenSize;
                    ++p;
                    continue;
                }
                flush();
                space();
                ++p;
                resume();
                continue;
            }
            if (!str_) {
                flush();
                openStr();
                resume();
            }
            // Up to the next byte that ends the Str or needs escaping.
#ifdef __SSE2__
            while (p < end) {  // the padding's zeros stop it
                __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                __m128i printable = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x21)), x);  // >= 0x21
                __m128i quote = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
                unsigned stop = (~static_cast<unsigned>(_mm_movemask_epi8(printable)) |
                                 static_cast<unsigned>(_mm_movemask_epi8(quote))) & 0xFFFFu;
                _mm_storeu_si128(reinterpret_cast<__m128i *>(w), x);  // the line has room
                if (stop) {
                    int k = __builtin_ctz(stop);
                    w += k;
                    p += k;
                    break;
                }
                w += 16;
                p += 16;
            }
#endif
            while (p < end && !kJsonBytes.at[static_cast<unsigned char>(*p)]) *w++ = *p++;
            if (p < end && *p != ' ') {
                auto c = static_cast<unsigned char>(*p++);
                if (c == '"' || c == '\\') {
                    *w++ = '\\';
                    *w++ = static_cast<char>(c);
                } else {
                    static const char kHex[] = "0123456789abcdef";
                    std::memcpy(w, "\\u00", 4);
                    w[4] = kHex[c >> 4];
                    w[5] = kHex[c & 15];
                    w += 6;
                }
            }
        }
        flush();
    }
    // A soft hyphen: inside the word.
    void softHyphen(const Style &st, Scratch &scratch) {
        text("\xC2\xAD", 2, st, scratch);
    }
    // A tab where no cell ends (or a line end inside a line).
    void space(const Style &st) {
        sync(st);
        space();
    }
    // The rest of an inline of ours begun with raw().
    void append(const char *json) { s += json; }
    // An inline of ours, in `st`.
    void raw(const std::string &json, const Style &st) {
        sync(st);
        closeStr();
        item();
        s += json;
    }
    // A tab that ends a cell, to a stop of kind `align` at `anchor`.
    void tab(int align, int64_t anchor, const Style &st) {
        if (!cellMode) return space(st);
        endCell();
        cells.push_back(s.size());
        key.push_back(align);
        key.push_back(anchor);
        first_[0] = true;
    }
    void endCell() {
        closeStr();
        while (n_ > 0) close();
    }

    std::string cell(size_t i) const {
        size_t a = i == 0 ? 0 : cells[i - 1], b = i < cells.size() ? cells[i] : s.size();
        return std::string(s.data() + a, b - a);
    }
    // The cells as one inline list, a Space for each tab.
    void appendJoined(std::string &to) const {
        bool any = false;
        for (size_t i = 0; i < cellCount(); ++i) {
            if (i > 0) {
                if (any) to += ',';
                to += "{\"t\":\"Space\"}";
                any = true;
            }
            size_t a = i == 0 ? 0 : cells[i - 1], b = i < cells.size() ? cells[i] : s.size();
            if (b > a) {
                if (any) to += ',';
                to.append(s.data() + a, b - a);
                any = true;
            }
        }
    }
    // All written so far, as one inline list: for a long line written as it
    // goes. Tabs that follow are a Space.
    std::string take() {
        std::string joined;
        appendJoined(joined);
        bool any = !joined.empty();
        s.clear();
        cells.clear();
        key.clear();
        cellMode = false;
        if (any) first_[0] = false;
        return joined;
    }

private:
    void item() {
        if (!first_[n_]) s += ',';
        first_[n_] = false;
    }
    void openStr() {
        if (str_) return;
        item();
        s += "{\"t\":\"Str\",\"c\":\"";
        str_ = true;
    }
    void closeStr() {
        if (!str_) return;
        s += "\"}";
        str_ = false;
    }
    void space() {
        closeStr();
        item();
        s += "{\"t\":\"Space\"}";
    }
    void close() {
        closeStr();
        s += "]}";
        --n_;
    }
    void sync(const Style &st) {
        Elem want[kElems];
        int m = block::Marked(st, block::kTextMarks, kEStrong, want);
        block::Rerun(
            n_, m, [&](int i) { return open_[i] == want[i]; },
            [&](int i) {
                closeStr();
                while (n_ > i) close();
            },
            [&](int i) {
                item();
                s += kElemOpen[want[i]];
                open_[n_++] = want[i];
                first_[n_] = true;
            });
    }

    Elem open_[kElems];
    int n_ = 0;
    bool first_[kElems + 1] = {true};  // the next inline at each level is the first
    bool str_ = false;                 // a Str is open
};

enum class FlowKind : uint8_t { Main, Block, Note, Nested };

// The text of the main document or of a subdocument being written. Each
// has a sink: the output for the main text, its spool of blocks for a
// Block or a Note, the sink of the flow around it for a Nested one (a
// Span). A line too long to hold is written to the sink as it goes: the
// line is then committed, its Para (or Span) open in the sink.
struct JsonFlow {
    FlowKind kind = FlowKind::Main;
    JsonLine line;
    std::unique_ptr<Spool> blocks;  // Block, Note: the blocks so far
    uint64_t bytes = 0;             // in blocks
    bool any = false;               // a block written
    bool committed = false;         // the line goes to the sink as it grows
    Style outer;                    // Note, Nested: the style where it stands
    std::string spanHead;           // Nested: the opening of its Span
};

void AppendPara(std::string &to, const JsonLine &l) {
    to += "{\"t\":\"Para\",\"c\":[";
    l.appendJoined(to);
    to += "]}";
}
std::string Para(const JsonLine &l) {
    std::string p;
    AppendPara(p, l);
    return p;
}

// The class of a subdocument's Div or Span.
const char *ClassOf(SubdocKind k) {
    switch (k) {
    case SubdocKind::Header: return "header";
    case SubdocKind::Footer: return "footer";
    case SubdocKind::HeaderFooter: return "header-footer";
    case SubdocKind::Note: return "note";
    case SubdocKind::Page: return "page";
    case SubdocKind::Other: break;
    }
    return "subdocument";
}

class PandocConverter final : public Structure, private TableRun<JsonLine>::Writer {
public:
    PandocConverter(Output &out, const ConvertOptions &options)
        : Structure(options.subdocs, false, options.codePage),
          page_(out),
          // No process is started here: probing the pandoc on the PATH is
          // the caller's choice (ProbePandocApi), made once.
          api_(options.pandocApi ? options.pandocApi : kDefaultPandocApi),
          keep_(options.keepInMemory),
          tempDir_(options.tempDir),
          footHf_(options.keepInMemory, options.tempDir),
          run_(*this) {
        flows_.emplace_back();
        page_.failures.watch(footHf_);
    }

    bool failed() const override { return page_.failures.failed(); }
    std::string failure() const override { return page_.failures.failure(); }

protected:
    void onBegin() override {
        if (api_ == 0) api_ = kDefaultPandocApi;
        page_.buf = "{\"pandoc-api-version\":[1," + std::to_string(api_) + "],\"meta\":{},\"blocks\":[";
        writeOut();
    }

    void onText(const char *s, size_t n, size_t) override {
        target().text(s, n, style(), scratch_);
        grown();
    }
    // Whatever grows a line is followed by grown(), so that a line of hard
    // spaces or tabs alone is written as it goes too.
    void onHardSpace() override {
        target().text("\xC2\xA0", 2, style(), scratch_);
        grown();
    }
    void onSoftHyphen() override {
        target().softHyphen(style(), scratch_);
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
        if (e.cause == TabCause::Indent) return target().space(style());
        if (e.cause != TabCause::Tab) return;
        JsonFlow &f = flows_.back();
        if (e.space || f.kind != FlowKind::Main) return target().space(style());
        f.line.tab(static_cast<int>(e.begun.align), e.begun.anchor, style());
    }

    // Flush right or centring inside a line: a Space, as the text's tab
    // (the structure parts the words at a malformed code or a subdocument
    // shown apart itself).
    void onGap(Gap g) override {
        if (g == Gap::Align) target().space(style());
        grown();
    }

    void onHardReturn() override {
        JsonFlow &f = flows_.back();
        if (depth() == 0) return endMainLine(true);
        if (f.kind == FlowKind::Nested) {
            target().space(style());
            return grown();
        }
        endSubLine(f);
    }

    void onHardPage() override {
        JsonFlow &f = flows_.back();
        if (f.kind == FlowKind::Nested) {
            target().space(style());
            return grown();
        }
        if (depth() == 0) {
            endMainLine();
            run_.end();
            block(pageBreak());
            return;
        }
        endSubLine(f);
        subBlock(f, pageBreak());
    }

    void onLineBroken() override { endMainLine(); }

    void onSubdocBegin() override {
        const Subdocument &sub = subdoc();
        JsonFlow f;
        f.kind = sub.kind == SubdocKind::Note ? FlowKind::Note : sub.blocks ? FlowKind::Block : FlowKind::Nested;
        if (f.kind != FlowKind::Nested) f.blocks = std::make_unique<Spool>(keep_, tempDir_);
        else f.spanHead = "{\"t\":\"Span\",\"c\":[" + attr(sub) + ",[";
        f.outer = style();
        f.line.cellMode = false;
        flows_.push_back(std::move(f));
    }

    void onSubdocEnd() override {
        const Subdocument &sub = subdoc();
        JsonFlow &f = flows_.back();
        if (f.kind == FlowKind::Nested) {
            f.line.endCell();
            if (f.committed) {
                // Its Span is open in the line around it, which goes as it grows.
                std::string rest;
                f.line.appendJoined(rest);
                rest += "]]}";
                toSink(flows_.size() - 1, rest);
                flows_.pop_back();
                return;
            }
            std::string span = std::move(f.spanHead);
            f.line.appendJoined(span);
            span += "]]}";
            Style outer = f.outer;
            flows_.pop_back();
            target().raw(span, outer);
            grown();
            return;
        }
        endSubLine(f);
        JsonFlow done = std::move(f);
        flows_.pop_back();
        page_.failures.keep(*done.blocks);
        if (done.kind == FlowKind::Note) return note(done);
        std::string head = "{\"t\":\"Div\",\"c\":[" + attr(sub) + ",[";
        if (subdocMode() == ConvertOptions::Subdocs::End) {
            if (anyHf_) footHf_.append(",", 1);
            anyHf_ = true;
            footHf_.append(head);
            done.blocks->sendTo(footHf_);
            footHf_.append("]]}");
        } else {
            run_.end();
            separate();
            emit(head);
            page_.send(*done.blocks);
            emit("]]}");
        }
    }

    void onEnd() override {
        endMainLine();
        run_.end();
        if (!footHf_.empty()) {
            separate();
            page_.send(footHf_);
        }
        emit("]}\n");
        writeOut();
    }

private:
    // ---- output

    void emit(const std::string &s) { page_.emit(s); }
    void writeOut() { page_.send(); }
    // A comma before every top-level block but the first.
    void separate() {
        if (anyBlock_) page_.buf += ',';
        anyBlock_ = true;
    }
    void block(const std::string &b) {
        separate();
        emit(b);
    }

    std::string pageBreak() const {
        return "{\"t\":\"Div\",\"c\":[[\"\",[\"page-break\"],[]],[{\"t\":\"RawBlock\",\"c\":[\"openxml\","
               "\"<w:p><w:r><w:br w:type=\\\"page\\\"/></w:r></w:p>\"]}]]}";
    }

    std::string attr(const Subdocument &sub) const {
        using nlohmann::json;
        json kv = json::array({json::array({"label", sub.label()})});
        if (sub.kind != SubdocKind::Note) kv.push_back(json::array({"paragraph", std::to_string(sub.paragraph)}));
        return Dump(json::array({"", json::array({ClassOf(sub.kind)}), kv}));
    }

    // The line of the innermost flow.
    JsonLine &target() { return flows_.back().line; }

    // A line held this long is written to its flow's sink as it goes.
    void grown() {
        size_t i = flows_.size() - 1;
        JsonLine &l = flows_[i].line;
        if (!block::Due(l.held(l.s.size()), committed(i))) return;
        commit(i);
        toSink(i, l.take());
    }

    bool committed(size_t i) const { return i == 0 ? committed_ : flows_[i].committed; }

    // From here on flow i's line is written to its sink as it goes: the
    // opening of its Para (or Span) now.
    void commit(size_t i) {
        if (committed(i)) return;
        JsonFlow &f = flows_[i];
        switch (f.kind) {
        case FlowKind::Main: return commitMain();
        case FlowKind::Block:
        case FlowKind::Note:
            toSink(i, f.any ? ",{\"t\":\"Para\",\"c\":[" : "{\"t\":\"Para\",\"c\":[");
            f.any = true;
            break;
        case FlowKind::Nested: {
            commit(i - 1);
            JsonLine &around = flows_[i - 1].line;
            around.raw(f.spanHead, f.outer);
            toSink(i - 1, around.take());
            break;
        }
        }
        f.committed = true;
    }

    // Bytes into flow i's sink.
    void toSink(size_t i, const std::string &s) {
        JsonFlow &f = flows_[i];
        if (f.kind == FlowKind::Nested) return toSink(i - 1, s);
        if (f.kind == FlowKind::Main) return emit(s);
        f.blocks->append(s);
        f.bytes += s.size();
    }
    // A spool's bytes into flow i's sink; the spool is emptied.
    void toSink(size_t i, Spool &from) {
        JsonFlow &f = flows_[i];
        if (f.kind == FlowKind::Nested) return toSink(i - 1, from);
        if (f.kind == FlowKind::Main) {
            page_.send(from);
            return;
        }
        f.bytes += from.size();
        from.sendTo(*f.blocks);
    }

    // The main text's line is written as it goes from here on: the
    // paragraph's opening now.
    void commitMain() {
        if (committed_) return;
        run_.end();
        committed_ = true;
        committedAlign_ = line(0).align;
        separate();
        emit(alignOpen(committedAlign_) + "{\"t\":\"Para\",\"c\":[");
    }

    static std::string alignOpen(int32_t align) {
        if (align == SO_ALIGN_CENTER) return "{\"t\":\"Div\",\"c\":[[\"\",[\"center\"],[]],[";
        if (align == SO_ALIGN_RIGHT) return "{\"t\":\"Div\",\"c\":[[\"\",[\"right\"],[]],[";
        return "";
    }
    static const char *alignClose(int32_t align) { return align == SO_ALIGN_LEFT ? "" : "]]}"; }

    // The main text's line ends; an empty one is a Para only when `always`
    // (a paragraph's hard return).
    void endMainLine(bool always = false) {
        JsonLine &l = flows_[0].line;
        l.endCell();
        if (committed_) {
            emit(TakeRest(l) + "]}" + alignClose(committedAlign_));
            committed_ = false;
            return;
        }
        if (l.empty() && !always) return;
        int32_t align = line(0).align;
        if (run_.offer(l, align == SO_ALIGN_LEFT, line(0).left)) return;
        run_.end();
        paragraph(l, align);
        l.clear();
    }

    // A Para straight into the output.
    void paragraph(const JsonLine &l, int32_t align) {
        separate();
        if (align != SO_ALIGN_LEFT) page_.buf += alignOpen(align);
        AppendPara(page_.buf, l);
        page_.buf += alignClose(align);
        page_.grown();
    }

    // TableRun's writer.
    void paragraph(const JsonLine &l) override { paragraph(l, SO_ALIGN_LEFT); }
    void tableBegin(const JsonLine &first) override {
        std::string t = "{\"t\":\"Table\",\"c\":[";
        t += kNoAttr;
        t += ",[null,[]],[";
        for (size_t i = 0; i < first.cellCount(); ++i) {
            const char *align = "AlignLeft";
            if (i > 0) {
                auto a = static_cast<layout::Align>(first.key[2 * (i - 1)]);
                align = a == layout::Align::Centre ? "AlignCenter" : a == layout::Align::Left ? "AlignLeft" : "AlignRight";
            }
            t += i ? ",[{\"t\":\"" : "[{\"t\":\"";
            t += align;
            t += "\"},{\"t\":\"ColWidthDefault\"}]";
        }
        t += "],[";
        t += kNoAttr;
        t += ",[]],[[";
        t += kNoAttr;
        t += ",0,[],[";
        separate();
        emit(t);
        firstRow_ = true;
        row(first);
    }
    void row(const JsonLine &l) override {
        std::string r = firstRow_ ? "[" : ",[";
        firstRow_ = false;
        r += kNoAttr;
        r += ",[";
        for (size_t i = 0; i < l.cellCount(); ++i) {
            r += i ? ",[" : "[";
            r += kNoAttr;
            r += ",{\"t\":\"AlignDefault\"},1,1,[{\"t\":\"Plain\",\"c\":[" + l.cell(i) + "]}]]";
        }
        emit(r + "]]");
    }
    void tableEnd() override {
        emit("]]],[");
        emit(kNoAttr);
        emit(",[]]]}");
    }

    // ---- subdocument lines

    void subBlock(JsonFlow &f, const std::string &b) {
        if (f.any) f.blocks->append(",", 1);
        f.blocks->append(b);
        f.bytes += b.size() + 1;
        f.any = true;
    }

    // A note that has ended, into the line it stands in. One longer than
    // the spool keeps in memory goes out as it is: the line so far is
    // committed and written, then the note from its spool (a line of the
    // main text is then no table row).
    void note(JsonFlow &done) {
        size_t i = flows_.size() - 1;
        JsonLine &l = flows_[i].line;
        if (done.bytes > keep_) {
            l.raw("{\"t\":\"Note\",\"c\":[", done.outer);
            commit(i);
            toSink(i, l.take());
            toSink(i, *done.blocks);
            l.append("]}");
            return;
        }
        std::string blocks;
        std::unique_ptr<Output> into = StringOutput(blocks);
        done.blocks->sendTo(*into);
        l.raw("{\"t\":\"Note\",\"c\":[" + blocks + "]}", done.outer);
        grown();
    }

    void endSubLine(JsonFlow &f) {
        JsonLine &l = f.line;
        l.endCell();
        if (f.committed) {
            std::string rest;
            l.appendJoined(rest);
            rest += "]}";
            f.blocks->append(rest);
            f.bytes += rest.size();
            f.committed = false;
        } else if (!l.empty()) {
            subBlock(f, Para(l));
        }
        l.clear();
        l.cellMode = false;
    }

    block::Stream page_;  // the output's bytes on their way, and every failure
    int api_;
    size_t keep_;
    std::string tempDir_;
    bool anyBlock_ = false;  // a top-level block is written
    Spool footHf_;           // End: the Divs of headers, footers and pages
    bool anyHf_ = false;
    std::vector<JsonFlow> flows_;
    TableRun<JsonLine> run_;
    Scratch scratch_;
    bool firstRow_ = true;
    bool committed_ = false;
    int32_t committedAlign_ = SO_ALIGN_LEFT;
};

}  // namespace

// `pandoc --version` begins "pandoc 2.17.1.1": 2.12 to 2.19 read API 1.22,
// 2.10 and 2.11 1.21, 3 and later 1.23.
int ProbePandocApi() {
    FILE *p = popen("pandoc --version 2>/dev/null", "r");
    if (!p) return 0;
    char line[256] = {}, rest[256];
    bool got = std::fgets(line, sizeof line, p) != nullptr;
    while (std::fgets(rest, sizeof rest, p)) {
    }  // the rest, so that pandoc is not cut off mid-write
    pclose(p);
    int major = 0, minor = 0;
    if (!got || std::sscanf(line, "pandoc%*[^ ] %d.%d", &major, &minor) < 1) {
        if (!got || std::sscanf(line, "pandoc %d.%d", &major, &minor) < 1) return 0;
    }
    if (major >= 3) return 23;
    if (major == 2 && minor >= 12) return 22;
    if (major == 2 && minor >= 10) return 21;
    return 0;
}

std::unique_ptr<Converter> MakePandocConverter(Output &out, const ConvertOptions &options) {
    return std::make_unique<PandocConverter>(out, options);
}

}  // namespace wp4host
