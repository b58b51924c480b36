// Documents for the property tests and the seed corpus, generated from a
// seed. Each kind exercises one family of the format:
//
//   Text       printable text, hyphens, soft and hard returns, tabs, pages,
//              hard spaces, attributes and one-character scripts
//   Codes      every multi-byte code with a payload and its closing code,
//              the variable skips and the extended character
//   Subdocs    headers, footers (also the empty form), notes and page
//              subdocuments, each with text and codes of its own
//   TabSets    tab sets of every tab type, alignment characters, tabs
//   Faults     all of the above plus wrong closing codes, stray subdocument
//              ends, nested starts, bytes without a handler, and a cut at a
//              random place
//
// All kinds but Faults are well formed: every restore of the saved state at
// a subdocument end has a save of its own before it.
#ifndef WP4_TESTS_KIT_DOCGEN_H
#define WP4_TESTS_KIT_DOCGEN_H

#include <cstdint>
#include <vector>

#include "decoder/codes.h"
#include "tests/kit/checking_host.h"
#include "tests/kit/writer.h"

namespace wp4check {

using Bytes = std::vector<uint8_t>;

enum class Kind { Text, Codes, Subdocs, TabSets, Faults };
constexpr Kind kKinds[] = {Kind::Text, Kind::Codes, Kind::Subdocs, Kind::TabSets, Kind::Faults};
inline const char *KindName(Kind k) {
    static const char *const kNames[] = {"text", "codes", "subdocs", "tabsets", "faults"};
    return kNames[static_cast<int>(k)];
}

using wp4::FramedCode;
using wp4::kFramedCodes;
using wp4::kVariableSkips;
constexpr uint32_t kFramedCount = sizeof kFramedCodes / sizeof kFramedCodes[0];

struct DocGen {
    Rng r;
    wp4kit::Doc w;
    Bytes &b = w.b;
    explicit DocGen(uint64_t seed) : r(seed) {}
    DocGen(const DocGen &) = delete;
    DocGen &operator=(const DocGen &) = delete;

    void put(int x) { b.push_back(static_cast<uint8_t>(x)); }
    int pick(std::initializer_list<int> v) { return *(v.begin() + r.below(static_cast<uint32_t>(v.size()))); }

    void word() {
        for (int n = 1 + static_cast<int>(r.below(9)); n > 0; --n) put('a' + static_cast<int>(r.below(26)));
    }
    // Text and the one-byte codes; no byte that starts or ends a subdocument.
    void text(int pieces) {
        for (int i = 0; i < pieces; ++i) {
            switch (r.below(12)) {
            case 0: put(pick({0x0A, 0x88, 0x8C, 0xAF})); break;
            case 1: put(pick({0x0B, 0x0D})); break;
            case 2: put(pick({0x09, 0x89})); break;
            case 3: put(pick({0x92, 0x93, 0x94, 0x95, 0x9C, 0x9D})); break;
            case 4: put(pick({0xBC, 0xBD})); word(); break;
            case 5: put(pick({0x2D, 0xA0, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE})); break;
            case 6: put(pick({0x0C, 0xB0})); break;
            case 7: put(0x20 + static_cast<int>(r.below(0x60))); break;
            default: word(); put(' '); break;
            }
        }
    }
    Bytes payload(int len, uint8_t code) {
        Bytes p;
        for (int k = 0; k < len; ++k) {
            // Small values are the usual columns and counts; any byte may
            // appear in a payload, the code byte itself included.
            int v = r.oneIn(4) ? static_cast<int>(r.below(256)) : static_cast<int>(r.below(90));
            if (code == 0xD5 && k == 1 && r.oneIn(6)) v = 0;  // lines per inch 0
            if (code == 0xCB && k == 2 && r.oneIn(6)) v = 0;  // pitch 0
            p.push_back(static_cast<uint8_t>(v));
        }
        return p;
    }
    void fixedCode(const FramedCode &c) {
        if (c.byte == 0xF1) return tabSet();
        w.code(c.byte, payload(c.len, c.byte));
    }
    void variableSkip() {
        uint8_t code = kVariableSkips[r.below(sizeof kVariableSkips)];
        put(code);
        for (int n = static_cast<int>(r.below(12)); n > 0; --n) {
            int v = static_cast<int>(r.below(256));
            put(v == code ? 0 : v);
        }
        put(code);
    }
    void codes(int n) {
        for (int i = 0; i < n; ++i) {
            if (r.oneIn(8))
                variableSkip();
            else
                fixedCode(kFramedCodes[r.below(kFramedCount)]);
            if (r.oneIn(2)) text(1 + static_cast<int>(r.below(3)));
        }
    }
    void tabSet() {
        uint8_t unused[wp4::kTabSetUnused], bits[wp4::kTabSetBitmap] = {}, types[wp4::kTabSetTypes] = {};
        int stops = static_cast<int>(r.below(45));
        int col = static_cast<int>(r.below(20));
        for (int k = 0; k < stops && col < 256; ++k) {
            bits[col / 8] |= static_cast<uint8_t>(0x80 >> (col % 8));
            // Runs of half-inch steps, the form the defaults take.
            col += r.oneIn(3) ? 5 : 1 + static_cast<int>(r.below(12));
        }
        for (uint8_t &t : types) t = static_cast<uint8_t>(r.oneIn(3) ? r.below(256) : (r.below(8) << 4 | r.below(8)));
        for (uint8_t &x : unused) x = static_cast<uint8_t>(r.below(256));
        w.tabSet(unused, bits, types);
    }
    void alignChar() { w.code(0xD8, {0, pick({'.', ',', ':', 0, 0xFF, 'x'})}); }
    void margins() { w.code(0xC0, {0, 0, static_cast<int>(r.below(40)), 50 + static_cast<int>(r.below(40))}); }

    // Subdocument bodies: text and codes, never a byte that ends them early.
    void body() {
        for (int n = 1 + static_cast<int>(r.below(4)); n > 0; --n) {
            if (r.oneIn(3)) codes(1);
            text(2);
        }
    }
    int below(uint32_t n) { return static_cast<int>(r.below(n)); }
    void header() {
        std::initializer_list<int> kind = {below(4), below(4), below(4), below(4)};
        if (r.oneIn(4)) {  // the empty form: up to the next 0xD1
            Bytes skipped;
            for (int n = below(8); n > 0; --n) skipped.push_back(static_cast<uint8_t>(below(0xD0)));
            w.emptyHeader(kind, skipped);
            return;
        }
        int left = below(30);
        w.headerStart(kind, left, 40 + below(40));
        body();
        w.subdocEnd();
    }
    void note() {
        int code = pick({0xD2, 0xE2});
        Bytes number;
        for (int n = below(5); n > 0; --n) number.push_back(static_cast<uint8_t>(below(0xFF)));
        int left = below(30);
        w.noteStart(code, number, left, 40 + below(40));
        body();
        w.noteEnd(pick({0xD2, 0xE2}));
    }
    void page() {
        w.pageStart({below(256), below(256), below(256), below(256)});
        body();
        w.pageEnd();
    }

    Bytes make(Kind kind, int size) {
        b.clear();
        while (static_cast<int>(b.size()) < size) {
            switch (kind) {
            case Kind::Text: text(8); break;
            case Kind::Codes: codes(3); break;
            case Kind::Subdocs:
                switch (r.below(5)) {
                case 0: header(); break;
                case 1: note(); break;
                case 2: page(); break;
                case 3: margins(); break;
                default: text(4); break;
                }
                break;
            case Kind::TabSets:
                switch (r.below(4)) {
                case 0: tabSet(); break;
                case 1: alignChar(); break;
                case 2: margins(); break;
                default: text(4); break;
                }
                break;
            case Kind::Faults:
                switch (r.below(9)) {
                case 0: header(); break;
                case 1: note(); break;
                case 2: page(); break;
                case 3: codes(2); break;
                case 4: tabSet(); break;
                case 5: {  // a code with a wrong closing code
                    const FramedCode &c = kFramedCodes[r.below(kFramedCount)];
                    Bytes p = payload(c.len, c.byte);
                    w.code(c.byte, p, c.byte ^ (1 + below(255)));
                    break;
                }
                case 6: put(pick({0xFF, 0xD2, 0xE2, 0xF2, 0xD1})); break;  // stray end or start
                case 7: put(static_cast<int>(r.below(256))); break;
                default: text(4); break;
                }
                break;
            }
        }
        if (kind == Kind::Faults && r.oneIn(2)) w.cut(r.below(static_cast<uint32_t>(b.size()) + 1));
        return b;
    }
};

inline Bytes MakeDocument(Kind kind, uint64_t seed, int size) { return DocGen(seed).make(kind, size); }

}  // namespace wp4check

#endif
