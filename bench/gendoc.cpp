#include "gendoc.h"

#include <cstdint>
#include <cstring>

#include "tests/kit/writer.h"

namespace wp4bench {
namespace {

// xorshift32: small, fast, and the same on every machine.
struct Rng {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
};

const char *const kWords[] = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "with", "was", "on",
    "be", "at", "by", "this", "had", "not", "are", "but", "from", "or", "have", "an", "they",
    "which", "one", "you", "were", "all", "we", "her", "she", "there", "would", "their", "will",
    "when", "who", "him", "been", "has", "more", "if", "no", "out", "so", "said", "what", "up",
    "its", "about", "than", "into", "them", "can", "only", "other", "new", "some", "could",
    "time", "these", "two", "may", "then", "first", "any", "like", "now", "my", "such", "over",
    "order", "price", "delivery", "invoice", "account", "customer", "quarter", "report",
    "department", "schedule", "meeting", "regards", "enclosed", "statement", "Thursday",
    "shipment", "warehouse", "catalogue", "agreement", "1995", "12.50", "No.", "Mr.", "Ltd.",
};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

struct Writer {
    wp4kit::Doc d;
    Bytes &b = d.b;
    Rng rng;

    int hardReturn = 0x0A;  // what ends a paragraph (0x0D: the text is one line)

    explicit Writer(unsigned seed) : rng{seed} {}
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    void byte(int v) { d.byte(v); }
    void bytes(std::initializer_list<int> v) { d.raw(v); }
    void text(const char *s) { d.text(s); }
    void word() { text(kWords[rng.below(kWordCount)]); }
    // A code with its payload of small values, then its closing code.
    void fixed(int code) {
        Bytes payload(static_cast<size_t>(wp4kit::Doc::Length(code)));
        for (unsigned char &x : payload) x = static_cast<unsigned char>(rng.below(0x40));
        d.code(code, payload);
    }
    void words(int n) {
        for (int i = 0; i < n; ++i) {
            if (i) byte(' ');
            word();
        }
    }
    // A tab set: `n` stops at increasing columns with random types.
    void tabSet(int n) {
        std::vector<wp4kit::TabSpec> stops;
        int col = 5 + rng.below(5);
        for (int k = 0; k < n && col < 256; ++k) {
            int type = rng.below(8);
            if (type == 5) type = 0;
            stops.push_back({col, type});
            col += 3 + rng.below(8);
        }
        d.tabs(stops);
    }
};

// One paragraph of a letter: lines of about 65 columns joined by soft
// returns, closed by a hard return and (mostly) a blank line.
void LetterParagraph(Writer &w) {
    if (w.rng.chance(20)) w.byte(0x09);
    int lines = 2 + w.rng.below(7);
    for (int line = 0; line < lines; ++line) {
        int col = 0;
        while (col < 60) {
            if (col) w.byte(' '), ++col;
            size_t before = w.b.size();
            int r = w.rng.below(1000);
            if (r < 8) {
                w.byte(0x9D), w.word(), w.byte(0x9C);         // a bold word
            } else if (r < 12) {
                w.byte(0x94), w.words(2), w.byte(0x95);       // underlined words
            } else if (r < 20) {
                w.word(), w.byte(0x2D), w.word();             // a hyphenated pair
            } else if (r < 24) {
                w.word(), w.byte(0xA0), w.word();             // a hard space
            } else {
                w.word();
            }
            col += static_cast<int>(w.b.size() - before);
        }
        w.byte(line + 1 < lines ? 0x0D : w.hardReturn);
    }
    if (w.rng.chance(80)) w.byte(w.hardReturn);
}

void LetterHead(Writer &w) {
    w.bytes({0xCB, 0x0A, 0x01, 0x0C, 0x01, 0xCB});  // pitch 12
    w.bytes({0xC0, 0x00, 0x00, 0x0C, 0x48, 0xC0});  // margins at columns 12 and 72
    w.tabSet(6);
}

// Dense formatting: every few bytes a code, from a table of the codes a
// formatted document uses most, with the bytes each one needs.
void CodeRun(Writer &w) {
    switch (w.rng.below(24)) {
    case 0: w.bytes({0xC0, 0, 0, 10 + w.rng.below(10), 60 + w.rng.below(15), 0xC0}); break;
    case 1: w.bytes({0xC1, 0, 2 + w.rng.below(3), 0xC1}); break;
    case 2: w.bytes({0xC2, 1 + w.rng.below(5), 0xC2}); break;
    case 3: w.bytes({0xC3, 0, 0, 0, 0xC3}); w.words(3); w.byte(0x0A); break;
    case 4: w.bytes({0xC4, 0x0A, 0, 0, 0xC4}); w.words(2); w.byte(0x0A); break;
    case 5: w.bytes({0xCB, 0x0A, 0x01, 10 + w.rng.below(8), 0x01, 0xCB}); break;
    case 6: w.bytes({0xCC, 0, 5 + w.rng.below(20), 0xCC}); break;
    case 7: w.bytes({0xD5, 0, 6 + 2 * w.rng.below(2), 0xD5}); break;
    case 8: w.bytes({0xD8, 0, w.rng.chance(50) ? '.' : ',', 0xD8}); break;
    case 9: w.bytes({0xDA, 0, w.rng.below(4), 0xDA}); break;
    case 10: w.bytes({0xE0, w.rng.below(2), 5, 0xE0}); break;
    case 11: w.bytes({0xE1, 0x15 + w.rng.below(0x60), 0xE1}); break;
    case 12: w.fixed(0xC5); break;
    case 13: w.fixed(0xC6); break;
    case 14: w.fixed(0xC9); break;
    case 15: w.fixed(0xE3); break;
    case 16: w.bytes({0xD7, 1, 2, 3, 4, 5, 0xD7}); break;  // a variable skip
    case 17: w.byte(0x9D), w.word(), w.byte(0x9C); break;
    case 18: w.byte(0x94), w.word(), w.byte(0x95); break;
    case 19: w.byte(0x92), w.word(), w.byte(0x93); break;
    case 20: w.byte(w.rng.chance(50) ? 0xBC : 0xBD), w.byte('2'); break;
    case 21: w.byte(0x09); break;
    case 22: w.fixed(0xDD); break;
    default: w.byte(0x0A); break;
    }
    int n = w.rng.below(3);
    if (n) w.byte(' '), w.words(n);
}

// Small subdocuments and tab sets, each wrapped in a little text.
void SubdocRun(Writer &w) {
    w.words(1 + w.rng.below(6));
    w.byte(0x0A);
    switch (w.rng.below(5)) {
    case 0: {  // a header or footer
        int left = 10 + w.rng.below(5);
        int right = 70 + w.rng.below(5);
        w.d.headerStart({0, 0, 0}, left, right);
        w.words(2 + w.rng.below(3));
        w.d.subdocEnd();
        break;
    }
    case 1:  // a note
        w.d.noteStart(0xD2, {static_cast<unsigned char>(1 + w.rng.below(99))}, 12, 72);
        w.words(4 + w.rng.below(8));
        w.d.noteEnd(0xD2);
        break;
    case 2:  // a page subdocument
        w.d.pageStart();
        w.words(2 + w.rng.below(4));
        w.d.pageEnd();
        break;
    default:
        w.tabSet(2 + w.rng.below(10));
        break;
    }
}

}  // namespace

const std::vector<std::string> &Kinds() {
    static const std::vector<std::string> kinds = {"letter", "codes", "subdocs"};
    return kinds;
}

// Runs of the odd kinds below: a line of words holding a page subdocument
// now and then, joined by soft returns; hard returns alone; tabs and hard
// spaces alone.
void PageInLineRun(Writer &w) {
    w.words(1 + w.rng.below(8));
    w.byte(' ');
    w.d.pageStart();
    w.words(1 + w.rng.below(3));
    w.d.pageEnd();
    w.byte(w.rng.chance(20) ? 0x0D : ' ');
}
void ReturnsRun(Writer &w) { w.byte(0x0A); }
// Headers A and B and footers A and B on every page, each of some 400 KB of
// letter paragraphs, defined again before every hard page.
void LongHeadersRun(Writer &w) {
    for (int kind = 0; kind < 4; ++kind) {
        int def = 4 | kind;
        w.d.headerStart({def, 0, 0xFF, 0xFF}, 12, 72);
        for (size_t end = w.b.size() + 400 * 1024; w.b.size() < end;) LetterParagraph(w);
        w.bytes({0xFF, 0, def, 0xD1});
    }
    w.text("page");
    w.byte(0x0C);
}
// A line of letters, after each an indent two columns on (0xE0 1 B 0xE0),
// a few left out at random so most lines differ.
void IndentsRun(Writer &w) {
    for (int col = 14; col < 250; col += 2) {
        w.byte('a' + w.rng.below(26));
        if (!w.rng.chance(3)) w.bytes({0xE0, 1, col, 0xE0});
    }
    w.byte(0x0A);
}
void SpacesRun(Writer &w) { w.byte(w.rng.chance(50) ? 0x09 : 0xA0); }
void TabsRun(Writer &w) { w.byte(0x09); }

// The damaged and odd kinds: where the letter's text lies, and whether it
// is one line (soft returns only). Each subdocument of `open` is begun
// before the text, innermost last, and with `closed` ended after it: h a
// header A that was never in force, n a note 0xD2 numbered 1 0; H a header
// A on every page, N a note 0xE2 numbered 1 (no 0x00 byte, which the
// identifier takes for binary data when many come before a closed code).
struct Odd {
    const char *kind;
    const char *open;  // h: a header, n: a note
    bool closed;
    bool oneLine;
    void (*run)(Writer &) = LetterParagraph;
};
const Odd kOdd[] = {
    {"open-header", "h", false, false},       // a header that never ends
    {"open-note", "n", false, false},         // a note that never ends
    {"note-in-header", "HN", true, false},    // a header holding a note of all the text
    {"note-in-header-line", "HN", true, true},  // the same, the note one line
    {"long-note-line", "N", true, true},      // a note of one line
    {"long-header-line", "H", true, true},    // a header of one line
    {"deep-subdocs", "HHHHHHHHHHHHHHHHHN", true, false},  // headers in headers, a note in the 17th: all the text eighteen deep
    {"pages-in-line", "", true, true, PageInLineRun},  // one main-text line holding page subdocuments
    {"header-returns", "H", true, false, ReturnsRun},  // a header of empty lines
    {"header-spaces", "H", true, false, SpacesRun},    // a header of one line of tabs and hard spaces
    {"tabs-line", "", true, false, TabsRun},           // one main-text line of tabs alone
    {"header-tabs", "H", true, false, TabsRun},        // a header of one line of tabs alone
    {"indented-lines", "", true, false, IndentsRun},   // lines of a hundred indents after text
    {"long-headers", "", true, false, LongHeadersRun}, // four headers and footers of 400 KB, anew at every page
};

bool Generate(const std::string &kind, size_t size, unsigned seed, Bytes &out) {
    void (*run)(Writer &) = LetterParagraph;
    const Odd *odd = nullptr;
    for (const Odd &o : kOdd)
        if (kind == o.kind) odd = &o;
    if (kind == "codes") run = CodeRun;
    else if (kind == "subdocs") run = SubdocRun;
    else if (odd) run = odd->run;
    else if (kind != "letter") return false;
    Writer w(seed ? seed : 1);
    w.b.reserve(size + 4096);
    LetterHead(w);
    if (odd) {
        w.hardReturn = odd->oneLine ? 0x0D : 0x0A;
        for (const char *c = odd->open; *c; ++c) {
            switch (*c) {
            case 'h': w.d.headerStart({0, 4, 0xFF, 0xFF}, 12, 72); break;
            case 'H': w.d.headerStart({4, 4, 0xFF, 0xFF}, 12, 72); break;
            case 'n': w.d.noteStart(0xD2, {1, 0}, 12, 72); break;
            default: w.d.noteStart(0xE2, {1}, 12, 72); break;
            }
            if (c[1]) w.text(*c == 'h' || *c == 'H' ? "head " : "note ");  // the outer ones hold a word first
        }
    }
    while (w.b.size() < size) run(w);
    if (odd && odd->closed) {
        for (size_t i = std::strlen(odd->open); i-- > 0;) {
            char c = odd->open[i];
            if (c == 'h' || c == 'H') w.d.subdocEnd();
            else w.d.noteEnd(c == 'n' ? 0xD2 : 0xE2);
        }
        w.byte(0x0A);
        w.text("End");
        w.byte(0x0A);
    }
    out = std::move(w.b);
    return true;
}

}  // namespace wp4bench
