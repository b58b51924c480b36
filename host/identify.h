// The identifier's evidence, for the kit's own tests and tools: what a walk
// over the bytes finds, and the signatures of the formats that are confused
// with WordPerfect 4. The public answer is wp4host::Identify.
#ifndef WP4HOST_IDENTIFY_H
#define WP4HOST_IDENTIFY_H

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

namespace wp4host {
namespace identify {

// What a walk over the bytes found. The walk frames the bytes as the
// filter's read loop does (code byte, payload, closing code; subdocument
// codes and variable skips as the filter reads them) but decodes nothing.
struct Walk {
    uint64_t bytes = 0;       // bytes walked
    uint64_t textLevel = 0;   // bytes outside payloads
    uint64_t printable = 0;   // of those: 0x20..0x7E, tab, CR, LF
    uint64_t closed = 0;      // multi-byte codes whose closing code matched
    uint64_t repeats = 0;     // of those: the payload only repeats the code
                              // byte (a run such as a line of box drawing)
    uint64_t unclosed = 0;    // closing code did not match
    uint64_t cutAtEnd = 0;    // a code still open where the bytes end
    uint64_t variable = 0;    // variable skips ended by their own byte
    uint64_t subdocs = 0;     // subdocument starts, of which:
    uint64_t headers = 0, notes = 0, pages = 0;  // 0xD1, 0xD2/0xE2, 0xF2
    uint64_t framedHeaders = 0;  // headers/footers with 0xFF 0xFF after the
                                 // definition and 0xD1 closing their end
    uint64_t attrPairs = 0;      // an attribute turned off after it was on
    uint64_t attrRedundant = 0;  // on while on, off while off
    uint64_t weak = 0;        // other single-byte codes above 0x7F
    uint64_t ignored = 0;     // 0x80..0xBF values the format gives no meaning
    uint64_t never = 0;       // 0x00..0x08, 0x0E..0x1F, 0xF4..0xFE in text
    uint64_t firstNever = 0;  // offset of the first of those
    uint32_t distinct = 0;    // distinct multi-byte codes closed
    std::array<uint64_t, 256> byValue{};  // each byte value at text level
};

// The walk, fed in pieces of any size: a whole document costs no memory.
class Walker {
public:
    // `byValue` false: Walk::byValue stays zero (the identifier weighs no
    // single value, and the count is most of the walk's time in text).
    explicit Walker(bool byValue = true) : byValue_(byValue) {}
    void feed(const uint8_t *data, size_t n);
    // `complete`: the bytes fed are the whole file, so a code open at
    // their end is cut off (counted as unclosed), not merely outside a
    // prefix (counted as cutAtEnd).
    Walk finish(bool complete);

private:
    enum class State : uint8_t {
        Text, Payload, Close, Variable, HeaderLead, HeaderRight, HeaderEmpty, NoteSkip, NoteMargins, PageLead,
        EndLead,
    };
    // What a subdocument start saves and its end restores, as far as the
    // walk needs it; the format keeps one saved copy.
    struct Saved {
        bool note = false, page = false;
        std::array<bool, 3> attr{};  // strikeout, underline, bold
    };
    void text(uint8_t c);
    size_t printableEnd(const uint8_t *d, size_t from, size_t n) const;
    bool byValue_;
    Walk w_;
    State state_ = State::Text;
    uint8_t code_ = 0;
    uint32_t left_ = 0;
    bool same_ = true;
    uint8_t lead_[5] = {};
    Saved cur_, outer_;
    bool headerOpen_ = false, headerDefined_ = false;
    std::bitset<256> seen_;
    uint64_t at_ = 0;
};

// Walks `n` bytes at once.
Walk WalkBytes(const uint8_t *data, size_t n, bool complete);

// A control character that text never holds: 0x00..0x08, 0x0E..0x1F.
bool IsControl(uint8_t b);

// A format recognised by its first bytes.
struct Signature {
    const char *format;   // "PDF", "WordPerfect 5 or later", ...
    const char *mime;
    bool text;            // a text format (HTML, RTF, ...): a document
                          // with codes of its own may still begin so
};
// The signature the bytes begin with, or null.
const Signature *MatchSignature(const uint8_t *data, size_t n);

// The bytes (all of them, but for a sequence cut at the end when
// !complete) are UTF-8 with at least one multi-byte character.
bool IsUtf8Text(const uint8_t *data, size_t n, bool complete);
// The bytes look like UTF-16 without a byte order mark: one byte of each
// pair is almost always 0, the other almost never.
bool IsUtf16Text(const uint8_t *data, size_t n);

}  // namespace identify
}  // namespace wp4host

#endif
