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
#ifndef WP4_FUZZ_DOCGEN_H
#define WP4_FUZZ_DOCGEN_H

#include <cstdint>
#include <vector>

#include "fuzz/host.h"

namespace wp4check {

using Bytes = std::vector<uint8_t>;

enum class Kind { Text, Codes, Subdocs, TabSets, Faults };
constexpr Kind kKinds[] = {Kind::Text, Kind::Codes, Kind::Subdocs, Kind::TabSets, Kind::Faults};
inline const char *KindName(Kind k) {
    static const char *const kNames[] = {"text", "codes", "subdocs", "tabsets", "faults"};
    return kNames[static_cast<int>(k)];
}

// The multi-byte codes with a closing code, by payload length.
struct FixedCode {
    uint8_t code;
    uint8_t len;
};
constexpr FixedCode kFixedCodes[] = {
    {0xC0, 4},  {0xC1, 2},  {0xC2, 1},  {0xC3, 3},  {0xC4, 3},  {0xC5, 4},  {0xC6, 2},  {0xC7, 4},
    {0xC8, 6},  {0xC9, 40}, {0xCA, 1},  {0xCB, 4},  {0xCC, 2},  {0xCD, 1},  {0xCE, 2},  {0xCF, 1},
    {0xD0, 4},  {0xD3, 2},  {0xD4, 2},  {0xD5, 2},  {0xD6, 4},  {0xD8, 2},  {0xD9, 2},  {0xDA, 2},
    {0xDB, 2},  {0xDD, 22}, {0xDE, 2},  {0xE0, 2},  {0xE1, 1},  {0xE3, 148}, {0xE4, 4}, {0xE5, 21},
    {0xE6, 9},  {0xE7, 1},  {0xE8, 1},  {0xEB, 30}, {0xEC, 2},  {0xEE, 42}, {0xEF, 16}, {0xF0, 4},
    {0xF1, 104}, {0xF3, 98},
};
constexpr uint8_t kVariableSkips[] = {0xD7, 0xDC, 0xDF, 0xE9, 0xEA, 0xED};

struct DocGen {
    Rng r;
    Bytes b;
    explicit DocGen(uint64_t seed) : r(seed) {}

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
    void payload(int len, uint8_t code) {
        for (int k = 0; k < len; ++k) {
            // Small values are the usual columns and counts; any byte may
            // appear in a payload, the code byte itself included.
            int v = r.oneIn(4) ? static_cast<int>(r.below(256)) : static_cast<int>(r.below(90));
            if (code == 0xD5 && k == 1 && r.oneIn(6)) v = 0;  // lines per inch 0
            if (code == 0xCB && k == 2 && r.oneIn(6)) v = 0;  // pitch 0
            put(v);
        }
    }
    void fixedCode(const FixedCode &c) {
        if (c.code == 0xF1) return tabSet();
        put(c.code);
        payload(c.len, c.code);
        put(c.code);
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
                fixedCode(kFixedCodes[r.below(sizeof kFixedCodes / sizeof kFixedCodes[0])]);
            if (r.oneIn(2)) text(1 + static_cast<int>(r.below(3)));
        }
    }
    void tabSet() {
        uint8_t bits[32] = {}, types[20] = {};
        int stops = static_cast<int>(r.below(45));
        int col = static_cast<int>(r.below(20));
        for (int k = 0; k < stops && col < 256; ++k) {
            bits[col / 8] |= static_cast<uint8_t>(0x80 >> (col % 8));
            // Runs of half-inch steps, the form the defaults take.
            col += r.oneIn(3) ? 5 : 1 + static_cast<int>(r.below(12));
        }
        for (uint8_t &t : types) t = static_cast<uint8_t>(r.oneIn(3) ? r.below(256) : (r.below(8) << 4 | r.below(8)));
        put(0xF1);
        for (int k = 0; k < 52; ++k) put(static_cast<int>(r.below(256)));
        for (uint8_t x : bits) put(x);
        for (uint8_t x : types) put(x);
        put(0xF1);
    }
    void alignChar() {
        put(0xD8);
        put(0);
        put(pick({'.', ',', ':', 0, 0xFF, 'x'}));
        put(0xD8);
    }
    void margins() { put(0xC0); put(0); put(0); put(static_cast<int>(r.below(40))); put(50 + static_cast<int>(r.below(40))); put(0xC0); }

    // Subdocument bodies: text and codes, never a byte that ends them early.
    void body() {
        for (int n = 1 + static_cast<int>(r.below(4)); n > 0; --n) {
            if (r.oneIn(3)) codes(1);
            text(2);
        }
    }
    void header() {
        put(0xD1);
        for (int k = 0; k < 4; ++k) put(static_cast<int>(r.below(4)));
        if (r.oneIn(4)) {  // the empty form: up to the next 0xD1
            put(0xFF);
            for (int n = static_cast<int>(r.below(8)); n > 0; --n) put(static_cast<int>(r.below(0xD0)));
            put(0xD1);
            return;
        }
        put(static_cast<int>(r.below(30)));
        put(40 + static_cast<int>(r.below(40)));
        body();
        put(0xFF);
        put(0);
        put(0);
        put(0);
    }
    void note() {
        put(pick({0xD2, 0xE2}));
        for (int n = static_cast<int>(r.below(5)); n > 0; --n) put(static_cast<int>(r.below(0xFF)));
        put(0xFF);
        put(static_cast<int>(r.below(30)));
        put(40 + static_cast<int>(r.below(40)));
        body();
        put(pick({0xD2, 0xE2}));
    }
    void page() {
        put(0xF2);
        for (int k = 0; k < 4; ++k) put(static_cast<int>(r.below(256)));
        body();
        put(0xF2);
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
                    const FixedCode &c = kFixedCodes[r.below(sizeof kFixedCodes / sizeof kFixedCodes[0])];
                    put(c.code);
                    payload(c.len, c.code);
                    put(c.code ^ (1 + static_cast<int>(r.below(255))));
                    break;
                }
                case 6: put(pick({0xFF, 0xD2, 0xE2, 0xF2, 0xD1})); break;  // stray end or start
                case 7: put(static_cast<int>(r.below(256))); break;
                default: text(4); break;
                }
                break;
            }
        }
        if (kind == Kind::Faults && r.oneIn(2)) b.resize(r.below(static_cast<uint32_t>(b.size()) + 1));
        return b;
    }
};

inline Bytes MakeDocument(Kind kind, uint64_t seed, int size) { return DocGen(seed).make(kind, size); }

}  // namespace wp4check

#endif
