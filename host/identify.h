// The identifier's evidence, for the kit's own tests and tools: what a walk
// over the bytes finds, and the signatures of the formats that are confused
// with WordPerfect 4. The public answer is wp4host::Identify.
#ifndef WP4HOST_IDENTIFY_H
#define WP4HOST_IDENTIFY_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace wp4host {
namespace identify {

// What the walk over the prefix found. The walk frames the bytes as the
// filter's read loop does (code byte, payload, closing code; subdocument
// codes and variable skips as the filter reads them) but decodes nothing.
struct Walk {
    uint32_t bytes = 0;       // bytes walked
    uint32_t textLevel = 0;   // bytes outside payloads
    uint32_t printable = 0;   // of those: 0x20..0x7E, tab, CR, LF
    uint32_t closed = 0;      // multi-byte codes whose closing code matched
    uint32_t repeats = 0;     // of those: the payload only repeats the code
                              // byte (a run such as a line of box drawing)
    uint32_t unclosed = 0;    // closing code did not match
    uint32_t cutAtEnd = 0;    // a code still open where the bytes end
    uint32_t variable = 0;    // variable skips ended by their own byte
    uint32_t subdocs = 0;     // subdocument starts (0xD1, 0xD2/0xE2, 0xF2)
    uint32_t framedHeaders = 0;  // headers/footers with 0xFF 0xFF after the
                                 // definition and 0xD1 closing their end
    uint32_t attrPairs = 0;      // an attribute turned off after it was on
    uint32_t attrRedundant = 0;  // on while on, off while off
    uint32_t weak = 0;        // other single-byte codes above 0x7F
    uint32_t ignored = 0;     // 0x80..0xBF values the format gives no meaning
    uint32_t never = 0;       // 0x00..0x08, 0x0E..0x1F, 0xF4..0xFE in text
    uint32_t firstNever = 0;  // offset of the first of those
    uint32_t distinct = 0;    // distinct multi-byte codes closed
};

// Walks `n` bytes. `complete`: the bytes are the whole file, so a code
// open at their end is cut off (counted as unclosed), not merely outside
// the prefix (counted as cutAtEnd).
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
