// The document writer every program that makes WordPerfect 4 bytes shares:
// the tests, the fuzz seeds and property documents, the benchmarks'
// documents and the bundled samples. Codes with a closing code take their
// payload length from the decoder's table (decoder/codes.h), so a writer
// and the decoder cannot disagree about a code's shape; subdocuments are
// written as their start, a body the caller writes, and their end; damaged
// forms (a wrong closing code, a document cut short) are spelled out.
//
// Header only, like the rest of the kit.
#ifndef WP4_TESTS_KIT_WRITER_H
#define WP4_TESTS_KIT_WRITER_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "decoder/codes.h"

namespace wp4kit {

using Bytes = std::vector<uint8_t>;

// One tab stop of a tab set: its column (0 to 255, tenths of an inch from
// the page's edge) and its 4-bit type (0 left, 1 centre, 2 right,
// 3 decimal, 4 to 7 the same with a dot leader).
struct TabSpec {
    int column;
    int type;
};

class Doc {
public:
    Bytes b;

    Doc &byte(int v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Doc &raw(std::initializer_list<int> v) {
        for (int x : v) byte(x);
        return *this;
    }
    Doc &raw(const Bytes &v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Doc &text(const char *s) {
        b.insert(b.end(), s, s + std::strlen(s));
        return *this;
    }
    Doc &text(const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Doc &ret() { return byte(0x0A); }  // a hard return

    // A code with a closing code: the code byte, its payload (which must
    // have the code's length), the code byte again, or `closing` in its
    // place for a damaged code.
    Doc &code(int c, const Bytes &payload, int closing) {
        byte(c);
        raw(payload);
        return byte(closing);
    }
    Doc &code(int c, const Bytes &payload) { return code(c, payload, c); }
    Doc &code(int c, std::initializer_list<int> payload) {
        Bytes p;
        for (int x : payload) p.push_back(static_cast<uint8_t>(x));
        return code(c, p);
    }
    // A code whose payload is its length of equal bytes.
    Doc &filled(int c, int fill = 0) { return code(c, Bytes(static_cast<size_t>(Length(c)), static_cast<uint8_t>(fill))); }

    // A tab set 0xF1 from its parts: the unused bytes, the column bitmap and
    // the type nibbles, each of the layout's size.
    Doc &tabSet(const uint8_t *unused, const uint8_t *bitmap, const uint8_t *types, int closing = 0xF1) {
        byte(0xF1);
        b.insert(b.end(), unused, unused + wp4::kTabSetUnused);
        b.insert(b.end(), bitmap, bitmap + wp4::kTabSetBitmap);
        b.insert(b.end(), types, types + wp4::kTabSetTypes);
        return byte(closing);
    }
    // A tab set with a stop at each column, the k-th stop taking the k-th
    // type (stops beyond the 40 types a set holds take type 0).
    Doc &tabs(const std::vector<TabSpec> &stops, int closing = 0xF1) {
        uint8_t unused[wp4::kTabSetUnused] = {}, bitmap[wp4::kTabSetBitmap] = {}, types[wp4::kTabSetTypes] = {};
        int k = 0;
        for (const TabSpec &s : stops) {
            bitmap[s.column >> 3] |= static_cast<uint8_t>(0x80 >> (s.column & 7));
            if (k < 2 * wp4::kTabSetTypes) types[k / 2] |= static_cast<uint8_t>(k % 2 ? s.type & 0x0F : (s.type & 0x0F) << 4);
            ++k;
        }
        return tabSet(unused, bitmap, types, closing);
    }

    // A header or footer 0xD1: four bytes of kind, the margin columns, then
    // the body the caller writes, then subdocEnd().
    Doc &headerStart(std::initializer_list<int> kind, int left, int right) {
        byte(0xD1);
        raw(kind);
        return raw({left, right});
    }
    // The empty form: 0xFF in place of the left margin; the bytes up to the
    // next 0xD1 are passed over.
    Doc &emptyHeader(std::initializer_list<int> kind, const Bytes &skipped) {
        byte(0xD1);
        raw(kind);
        byte(0xFF);
        raw(skipped);
        return byte(0xD1);
    }
    // The end of any subdocument: 0xFF and three bytes.
    Doc &subdocEnd() { return raw({0xFF, 0x00, 0x00, 0x00}); }

    // A note 0xD2 or 0xE2: its number bytes (none may be 0xFF), 0xFF, the
    // margin columns, then the body, then noteEnd() with either code.
    Doc &noteStart(int c, const Bytes &number, int left, int right) {
        byte(c);
        raw(number);
        byte(0xFF);
        return raw({left, right});
    }
    Doc &noteEnd(int c = 0xD2) { return byte(c); }

    // A page subdocument 0xF2: four bytes, then the body, then pageEnd().
    Doc &pageStart(std::initializer_list<int> four = {0, 0, 0, 0}) {
        byte(0xF2);
        return raw(four);
    }
    Doc &pageEnd() { return byte(0xF2); }

    // The document cut after its first n bytes (a document that ends inside
    // a code).
    Doc &cut(size_t n) {
        if (n < b.size()) b.resize(n);
        return *this;
    }

    // The payload length of a code with a closing code (-1 for others).
    static int Length(int c) { return wp4::FramedLength(c); }
};

// The subdocuments the tests use most, each around its text: a note with
// margins at columns 10 and 75, a header at 15 and 70, a page subdocument.
inline Bytes NoteWith(const std::string &text) {
    return Doc().noteStart(0xE2, {0x01}, 0x0A, 0x4B).text(text).noteEnd(0xE2).b;
}
inline Bytes HeaderWith(const std::string &text) {
    return Doc().headerStart({0, 0, 0, 0}, 0x0F, 0x46).text(text).subdocEnd().b;
}
inline Bytes PageWith(const std::string &text) { return Doc().pageStart().text(text).pageEnd().b; }

}  // namespace wp4kit

#endif
