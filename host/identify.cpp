// Is it a WordPerfect 4 document? The format has no header, so the answer
// weighs evidence: signatures of the formats it is confused with, a walk
// that frames the bytes as the format does, and the malformed codes the
// filter itself reports through a checking host.
#include "identify.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "../decoder/codes.h"
#include "wp4host.hpp"

namespace wp4host {

namespace identify {
namespace {

// Payload bytes of the multi-byte codes that end with a repeat of their
// code byte (the closing code), 0 elsewhere: the format's shapes, from the
// one table the decoder and the document writers take them from. The
// filter itself is reached only through its entry points.
constexpr std::array<uint8_t, 256> MakePayloads() {
    // Value-initialised, so a byte that is not in kFramedCodes reads 0, which MakeClasses takes to
    // mean "no fixed payload".
    std::array<uint8_t, 256> t{};
    for (const wp4::FramedCode &c : wp4::kFramedCodes) t[c.byte] = c.len;
    return t;
}
constexpr std::array<uint8_t, 256> kPayload = MakePayloads();
// Takes a byte value 0 to 255; anything else would index outside the table.
constexpr uint8_t PayloadOf(int c) { return kPayload[static_cast<size_t>(c)]; }

// What a byte at text level is.
enum Class : uint8_t {
    kPrintable,  // 0x20..0x7E, tab, LF, CR
    kFormat,     // 0x0B, 0x0C, 0x7F: the format's, and plain text's too
    kNever,      // values the format never writes in text
    kIgnored,    // 0x80..0xBF without a meaning in the format
    kWeak,       // single-byte codes: returns, tabs, hyphens, spaces, scripts
    kAttribute,  // strikeout, underline, bold on and off
    kFixed,      // multi-byte code with a closing code
    kVariable,   // runs to the next byte equal to it
    kHeader, kNote, kPage, kEnd,  // subdocument codes
};

// Later assignments win: the loop gives each value a class from its range, then the framed codes
// and the explicit lists replace it. Tab, 0x09, is first kNever for being below 0x20 and ends as
// kPrintable. A new entry therefore belongs after the ranges it is an exception to.
constexpr std::array<Class, 256> MakeClasses() {
    std::array<Class, 256> t{};
    for (int c = 0; c < 256; ++c) {
        Class k = kIgnored;
        if (c < 0x20) k = kNever;
        else if (c < 0x7F) k = kPrintable;
        else if (c == 0x7F) k = kFormat;
        else if (c >= 0xF4 && c <= 0xFE) k = kNever;
        // Stands after the range chain so that a code with a payload is kFixed whatever its range
        // says. It is also the sole source of kFixed, so that class implies a payload of at least
        // one byte.
        if (PayloadOf(c) != 0) k = kFixed;
        t[c] = k;
    }
    // Without this, ordinary line ends and tabs would stay kNever and each would count against the
    // document.
    for (int c : {0x09, 0x0A, 0x0D}) t[c] = kPrintable;
    for (int c : {0x0B, 0x0C}) t[c] = kFormat;
    for (int c : {0x88, 0x89, 0x8C, 0xA0, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xBC, 0xBD})
        t[c] = kWeak;
    for (int c : {0x92, 0x93, 0x94, 0x95, 0x9C, 0x9D}) t[c] = kAttribute;
    for (uint8_t c : wp4::kVariableSkips) t[c] = kVariable;
    t[0xD1] = kHeader;
    t[0xD2] = t[0xE2] = kNote;
    t[0xF2] = kPage;
    t[0xFF] = kEnd;
    return t;
}
constexpr std::array<Class, 256> kClass = MakeClasses();

}  // namespace

// Leaves out 0xF4 to 0xFE, which are kNever too but are ordinary letters in many 8-bit character
// sets. White space, 0x0B, 0x0C and 0x7F are not controls here either.
bool IsControl(uint8_t b) { return b < 0x20 && kClass[b] == kNever; }

namespace {

// Attribute codes: which attribute (0 strikeout, 1 underline, 2 bold) and
// whether the code turns it on.
struct AttrCode {
    int which;
    bool on;
};
// Call it with kAttribute bytes only: any value not listed comes back as "bold off".
AttrCode AttributeOf(int c) {
    switch (c) {
    case 0x92: return {0, true};
    case 0x93: return {0, false};
    case 0x94: return {1, true};
    case 0x95: return {1, false};
    case 0x9D: return {2, true};
    default: return {2, false};  // 0x9C
    }
}

}  // namespace

// Where the run of printable bytes from d[from] ends: sixteen at a time
// where SSE2 is, 0x20..0x7E being the bytes whose signed value is above
// 0x1F and below 0x7F (tab, LF and CR go one at a time).
size_t Walker::printableEnd(const uint8_t *d, size_t i, size_t n) const {
#ifdef __SSE2__
    const __m128i low = _mm_set1_epi8(0x1F), high = _mm_set1_epi8(0x7F);
    while (i < n) {
        if (!byValue_ && n - i >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
            unsigned in = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, low), _mm_cmplt_epi8(v, high))));
            if (in == 0xFFFF) {
                i += 16;
                continue;
            }
            i += static_cast<size_t>(__builtin_ctz(~in));
        }
        if (i == n || kClass[d[i]] != kPrintable) return i;
        ++i;
    }
    return i;
#else
    while (i < n && kClass[d[i]] == kPrintable) ++i;
    return i;
#endif
}

void Walker::feed(const uint8_t *d, size_t n) {
    // at_ is the offset of d[i] only where text() reads it.
    const uint64_t base = at_;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = d[i];
        switch (state_) {
        case State::Text:
            if (kClass[b] == kPrintable) {
                // A run of printable characters, most of any document:
                // counted as text() counts each of them, in one go.
                size_t end = printableEnd(d, i + 1, n);
                if (byValue_)
                    for (size_t k = i; k < end; ++k) ++w_.byValue[d[k]];
                w_.textLevel += end - i;
                w_.printable += end - i;
                i = end - 1;  // the loop steps over the last
                break;
            }
            at_ = base + i;
            text(b);
            break;
        case State::Payload: {
            // The payload in one go, as far as these bytes hold it.
            size_t take = std::min<size_t>(left_, n - i);
            for (size_t k = i; same_ && k < i + take; ++k) same_ = d[k] == code_;
            left_ -= static_cast<uint32_t>(take);
            i += take - 1;
            if (left_ == 0) state_ = State::Close;
            break;
        }
        case State::Close:
            if (b == code_) {
                ++w_.closed;
                if (same_) ++w_.repeats;
                else seen_.set(code_);
            } else {
                ++w_.unclosed;  // the failed byte is consumed too
            }
            state_ = State::Text;
            break;
        case State::Variable:
            if (b == code_) {
                ++w_.variable;
                state_ = State::Text;
            }
            break;
        case State::HeaderLead:
            // 0xD1, the old definition, half-lines, 0xFF 0xFF, then the
            // left margin column (0xFF: the empty form) and the right one.
            lead_[left_++] = b;
            if (left_ < 5) break;
            outer_ = cur_;
            if (b == 0xFF) {
                cur_ = outer_;
                state_ = State::HeaderEmpty;
            } else {
                state_ = State::HeaderRight;
            }
            break;
        case State::HeaderRight:
            ++w_.subdocs;
            ++w_.headers;
            headerOpen_ = true;
            headerDefined_ = lead_[2] == 0xFF && lead_[3] == 0xFF;
            state_ = State::Text;
            break;
        case State::HeaderEmpty:
            if (b == 0xD1) state_ = State::Text;
            break;
        case State::NoteSkip:
            if (b == 0xFF) {
                state_ = State::NoteMargins;
                left_ = 0;
            }
            break;
        case State::NoteMargins:
            if (++left_ < 2) break;
            outer_ = cur_;
            cur_.note = true;
            ++w_.subdocs;
            ++w_.notes;
            state_ = State::Text;
            break;
        case State::PageLead:
            if (++left_ < 4) break;
            outer_ = cur_;
            cur_.page = true;
            ++w_.subdocs;
            ++w_.pages;
            state_ = State::Text;
            break;
        case State::EndLead:
            // 0xFF, half-lines, the new definition, and for a header or
            // footer 0xD1 again.
            lead_[left_++] = b;
            if (left_ < 3) break;
            if (headerOpen_ && headerDefined_ && b == 0xD1) ++w_.framedHeaders;
            headerOpen_ = false;
            cur_ = outer_;
            state_ = State::Text;
            break;
        }
    }
    at_ = base + n;
}

void Walker::text(uint8_t c) {
    ++w_.textLevel;
    if (byValue_) ++w_.byValue[c];
    switch (kClass[c]) {
    case kPrintable: ++w_.printable; break;
    case kFormat: break;
    case kNever:
        if (w_.never++ == 0) w_.firstNever = at_;
        break;
    case kIgnored: ++w_.ignored; break;
    case kWeak: ++w_.weak; break;
    case kAttribute: {
        AttrCode a = AttributeOf(c);
        bool on = cur_.attr[static_cast<size_t>(a.which)];
        if (on == a.on) ++w_.attrRedundant;
        else if (!a.on) ++w_.attrPairs;
        cur_.attr[static_cast<size_t>(a.which)] = a.on;
        break;
    }
    case kFixed:
        code_ = c;
        left_ = PayloadOf(c);
        same_ = true;
        state_ = State::Payload;
        break;
    case kVariable:
        code_ = c;
        state_ = State::Variable;
        break;
    case kHeader:
        left_ = 0;
        state_ = State::HeaderLead;
        break;
    case kNote:
        if (cur_.note) {
            cur_ = outer_;
            cur_.note = false;
        } else {
            state_ = State::NoteSkip;
        }
        break;
    case kPage:
        if (cur_.page) {
            cur_ = outer_;
            cur_.page = false;
        } else {
            left_ = 0;
            state_ = State::PageLead;
        }
        break;
    case kEnd:
        left_ = 0;
        state_ = State::EndLead;
        break;
    }
}

Walk Walker::finish(bool complete) {
    // Works on a copy, so the walker's own counters are left as they were.
    Walk w = w_;
    w.bytes = at_;
    if (state_ == State::Payload || state_ == State::Close) {
        // The filter reads -1 where the bytes end: a mismatch in a whole file.
        if (complete) ++w.unclosed;
        else ++w.cutAtEnd;
    } else if (state_ != State::Text && !complete) {
        ++w.cutAtEnd;  // a whole file just ends inside a skip or a lead
    }
    // Each code value counts once however often it closed.
    w.distinct = static_cast<uint32_t>(seen_.count());
    return w;
}

// For bytes that are all in memory; TakeCensus feeds a Walker block by block instead.
Walk WalkBytes(const uint8_t *d, size_t n, bool complete) {
    Walker walker;
    walker.feed(d, n);
    return walker.finish(complete);
}

namespace {

// The length is stored because many of the byte strings contain zeros, where strlen would stop.
struct Magic {
    size_t offset;
    const char *bytes;
    size_t len;
    Signature sig;
};

// The first bytes must be given as a string literal, since sizeof then counts embedded zeros and
// the 1 taken off is the terminator: "II*\x00" gives 4. The last field marks the signature as
// binary, which lets it settle the answer alone. A literal is split, as in "\x7F" "ELF", where the
// next letter would be read as another hex digit.
#define M(off, lit, format, mime) {off, lit, sizeof(lit) - 1, {format, mime, false}}
// Formats recognised by fixed bytes at a fixed place.
const Magic kMagic[] = {
    M(0, "\xFFWPC", "WordPerfect 5 or later", "application/vnd.wordperfect"),
    M(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", "OLE2 compound file (Word, Works, Excel, ...)", "application/x-ole-storage"),
    M(0, "%PDF-", "PDF", "application/pdf"),
    M(0, "\x31\xBE\x00\x00", "Word for DOS or Write", "application/msword"),
    M(0, "\x32\xBE\x00\x00", "Word for DOS or Write", "application/msword"),
    M(0, "\xDB\xA5\x2D\x00", "Word for Windows 2", "application/msword"),
    M(0, "\xEF\xBB\xBF", "UTF-8 text (with byte order mark)", "text/plain; charset=utf-8"),
    M(0, "\xFF\xFE", "UTF-16 text (little-endian)", "text/plain; charset=utf-16le"),
    M(0, "\xFE\xFF", "UTF-16 text (big-endian)", "text/plain; charset=utf-16be"),
    M(0, "\x89PNG\r\n\x1A\n", "PNG image", "image/png"),
    M(0, "\xFF\xD8\xFF", "JPEG image", "image/jpeg"),
    M(0, "GIF87a", "GIF image", "image/gif"),
    M(0, "GIF89a", "GIF image", "image/gif"),
    M(0, "II*\x00", "TIFF image", "image/tiff"),
    M(0, "MM\x00*", "TIFF image", "image/tiff"),
    M(0, "\x00\x00\x01\x00", "Windows icon", "image/vnd.microsoft.icon"),
    M(4, "ftyp", "ISO media (MP4, HEIF, ...)", "video/mp4"),
    M(0, "RIFF", "RIFF (WAV, AVI, WebP, ...)", "application/octet-stream"),
    M(0, "OggS", "Ogg", "audio/ogg"),
    M(0, "fLaC", "FLAC", "audio/flac"),
    M(0, "ID3", "MP3", "audio/mpeg"),
    M(0, "MThd", "MIDI", "audio/midi"),
    M(0, "\x7F" "ELF", "ELF executable or library", "application/x-executable"),
    M(0, "\xCA\xFE\xBA\xBE", "Java class or Mach-O universal binary", "application/java-vm"),
    M(0, "\xCF\xFA\xED\xFE", "Mach-O executable", "application/x-mach-binary"),
    M(0, "\xCE\xFA\xED\xFE", "Mach-O executable", "application/x-mach-binary"),
    M(0, "\x00" "asm", "WebAssembly", "application/wasm"),
    M(0, "\x1F\x8B", "gzip", "application/gzip"),
    M(0, "\x1F\x9D", "compress (.Z)", "application/x-compress"),
    M(0, "BZh", "bzip2", "application/x-bzip2"),
    M(0, "\xFD" "7zXZ\x00", "xz", "application/x-xz"),
    M(0, "\x28\xB5\x2F\xFD", "Zstandard", "application/zstd"),
    M(0, "\x04\x22\x4D\x18", "LZ4", "application/x-lz4"),
    M(0, "LZIP", "lzip", "application/x-lzip"),
    M(0, "7z\xBC\xAF\x27\x1C", "7-Zip", "application/x-7z-compressed"),
    M(0, "Rar!\x1A\x07", "RAR", "application/vnd.rar"),
    M(0, "!<arch>\n", "ar archive (.a, .deb)", "application/x-archive"),
    M(257, "ustar", "tar archive", "application/x-tar"),
    M(0, "070701", "cpio archive", "application/x-cpio"),
    M(0, "070707", "cpio archive", "application/x-cpio"),
    M(0, "\xDE\x12\x04\x95", "gettext message catalogue", "application/x-gettext-translation"),
    M(0, "\x95\x04\x12\xDE", "gettext message catalogue", "application/x-gettext-translation"),
    M(0, "TZif", "time zone data", "application/octet-stream"),
    M(0, "\x1A\x01", "terminfo entry", "application/octet-stream"),
    M(0, "\x1E\x02", "terminfo entry", "application/octet-stream"),
    M(0, "\x00\x01\x00\x00", "TrueType font", "font/ttf"),
    M(0, "OTTO", "OpenType font", "font/otf"),
    M(0, "ttcf", "TrueType font collection", "font/collection"),
    M(0, "wOFF", "WOFF font", "font/woff"),
    M(0, "wOF2", "WOFF2 font", "font/woff2"),
    M(0, "SQLite format 3\x00", "SQLite database", "application/vnd.sqlite3"),
};
#undef M

const Signature kZip = {"ZIP archive", "application/zip", false};
const Signature kOdf = {"OpenDocument (ZIP)", "application/vnd.oasis.opendocument.text", false};
const Signature kOoxml = {"Office Open XML (ZIP)",
                          "application/vnd.openxmlformats-officedocument.wordprocessingml.document", false};
const Signature kJar = {"Java archive (ZIP)", "application/java-archive", false};

// Text formats, by how they begin (letters in any case), after white space.
struct TextStart {
    // Must be in lower case: only the input is folded before comparing. The first match wins, so a
    // longer start has to precede its own prefix, as "<!doctype html" does "<!doctype".
    const char *start;
    Signature sig;
};
const TextStart kTextStarts[] = {
    {"<!doctype html", {"HTML", "text/html", true}},
    {"<html", {"HTML", "text/html", true}},
    {"<head", {"HTML", "text/html", true}},
    {"<body", {"HTML", "text/html", true}},
    {"<?xml", {"XML", "application/xml", true}},
    {"<svg", {"SVG image", "image/svg+xml", true}},
    {"<!doctype", {"SGML or XML", "application/xml", true}},
    {"{\\rtf", {"RTF", "application/rtf", true}},
    {"%!ps", {"PostScript", "application/postscript", true}},
    {"#!", {"script", "text/x-script", true}},
};

// Low byte first: 1E 00 reads as 30.
unsigned Le16(const uint8_t *p) { return p[0] | (p[1] << 8); }

// The length is tested before any byte is read, so a start that would run past the input is simply
// no match.
bool StartsAt(const uint8_t *d, size_t n, size_t at, const char *what, size_t len) {
    return at + len <= n && std::memcmp(d + at, what, len) == 0;
}

// Never returns null: whatever cannot be told more closely is a plain ZIP archive.
const Signature *ZipKind(const uint8_t *d, size_t n) {
    // The first local header: the name at 30, its length at 26, then the
    // extra field (length at 28) and the data of the first member.
    if (n < 30) return &kZip;
    size_t nameLen = Le16(d + 26), extra = Le16(d + 28);
    const char *name = reinterpret_cast<const char *>(d + 30);
    // The input may end inside the name, and the comparisons below would then read past it.
    if (30 + nameLen > n) return &kZip;
    // The name in the archive has no terminator, hence the length test before the bytes.
    auto named = [&](const char *s) { return nameLen == std::strlen(s) && std::memcmp(name, s, nameLen) == 0; };
    // Without an extra field the data of "mimetype" begins at 30 + 8 = 38. The 34 characters
    // compared are the part common to the OpenDocument types, so what follows them is not looked
    // at.
    if (named("mimetype") && StartsAt(d, n, 30 + nameLen + extra, "application/vnd.oasis.opendocument", 34))
        return &kOdf;
    if (named("[Content_Types].xml")) return &kOoxml;
    if (nameLen >= 9 && std::memcmp(name, "META-INF/", 9) == 0) return &kJar;
    return &kZip;
}

}  // namespace

// Returns a pointer into the static tables, or null when nothing matches. ZIP is tried first
// because it needs a look inside, then the fixed bytes, and the textual starts last, as they are
// only hints.
const Signature *MatchSignature(const uint8_t *d, size_t n) {
    if (n >= 4 && d[0] == 'P' && d[1] == 'K' && ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) ||
                                                 (d[2] == 7 && d[3] == 8)))
        return ZipKind(d, n);
    for (const Magic &m : kMagic)
        if (StartsAt(d, n, m.offset, m.bytes, m.len)) return &m.sig;
    // At most 4096 bytes of white space are skipped.
    size_t i = 0;
    while (i < n && i < 4096 && (d[i] == ' ' || d[i] == '\t' || d[i] == '\r' || d[i] == '\n')) ++i;
    for (const TextStart &t : kTextStarts) {
        size_t len = std::strlen(t.start);
        if (i + len > n) continue;
        bool same = true;
        // Having `same` in the condition ends the loop at the first difference.
        for (size_t k = 0; k < len && same; ++k)
            same = std::tolower(d[i + k]) == static_cast<unsigned char>(t.start[k]);
        if (same) return &t.sig;
    }
    return nullptr;
}

// True only if the bytes are well-formed and hold at least one multi-byte character. Pure ASCII
// gives false on purpose, since a document of this format may be nothing but ASCII.
bool IsUtf8Text(const uint8_t *d, size_t n, bool complete) {
    size_t multi = 0;
    for (size_t i = 0; i < n;) {
        uint8_t c = d[i];
        if (c < 0x80) {
            // A control character other than white space rules text out at once.
            if (kClass[c] == kNever) return false;
            ++i;
            continue;
        }
        // 0xC3 starts two bytes, 0xE2 three, 0xF0 four. Continuation bytes, 0xC0, 0xC1 and
        // anything above 0xF4 cannot start a character and give 0.
        size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (len == 0) return false;
        // A character cut by the end of a prefix is forgiven if a whole one came before; in a
        // complete file it is an error.
        if (i + len > n) return !complete && multi > 0;
        for (size_t k = 1; k < len; ++k)
            if ((d[i + k] & 0xC0) != 0x80) return false;
        // Overlong three- and four-byte forms, surrogates, past U+10FFFF.
        if ((c == 0xE0 && d[i + 1] < 0xA0) || (c == 0xED && d[i + 1] >= 0xA0) ||
            (c == 0xF0 && d[i + 1] < 0x90) || (c == 0xF4 && d[i + 1] >= 0x90))
            return false;
        ++multi;
        i += len;
    }
    return multi > 0;
}

bool IsUtf16Text(const uint8_t *d, size_t n) {
    size_t pairs = std::min(n, size_t{4096}) / 2;
    if (pairs < 16) return false;
    size_t zero[2] = {}, printable[2] = {};
    for (size_t k = 0; k < pairs; ++k) {
        for (int half = 0; half < 2; ++half) {
            uint8_t b = d[2 * k + half];
            zero[half] += b == 0;
            printable[half] += kClass[b] == kPrintable;
        }
        // Neither half can still be nine tenths zeros: not UTF-16.
        if ((k + 1 - zero[0]) * 10 > pairs && (k + 1 - zero[1]) * 10 > pairs) return false;
    }
    for (int z = 0; z < 2; ++z) {
        int other = 1 - z;
        if (zero[z] * 10 >= pairs * 9 && zero[other] * 10 <= pairs && printable[other] * 10 >= pairs * 8)
            return true;
    }
    return false;
}

}  // namespace identify

namespace {

using identify::Walk;
using Verdict = Identification::Verdict;

// The malformed codes the filter reports in the bytes, not counting a code
// cut off where a prefix ends. The checking host answers 0 to every break,
// so each read call runs to a malformed code or the end of the bytes, and
// takes no other output: the filter makes no other call.
struct Checking final : Sink {};
uint64_t FilterMalformed(const Filter &filter, const uint8_t *d, size_t n, bool complete) {
    auto file = MemoryView(d, n);
    Checking quiet;
    Reader reader(filter, *file, quiet, Reader::Breaks::Sink, Reader::Takes::BreaksAndErrors);
    if (!reader.ok()) return 0;
    reader.readAll();
    const MalformedCodes &m = reader.malformed();
    uint64_t count = m.count;
    if (!complete && !m.first.empty() && m.first.back().cutOff && m.count <= MalformedCodes::kKept) --count;
    return count;
}

std::string Plural(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Fills in the plain form of the format; the encrypted case in Identify overwrites the fields that
// differ.
Identification Wp4(double confidence, std::string basis) {
    Identification r;
    r.verdict = Verdict::Wp4;
    r.confidence = confidence;
    r.basis = std::move(basis);
    r.id = "fmt/949";
    r.format = "WordPerfect 4";
    r.version = "4.0-4.2";
    r.mime = "application/vnd.wordperfect; version=4";
    return r;
}

// For every answer but WordPerfect 4; id and version keep their defaults.
Identification Other(Verdict v, double confidence, std::string basis, const char *format, const char *mime) {
    Identification r;
    r.verdict = v;
    r.confidence = confidence;
    r.basis = std::move(basis);
    r.format = format;
    r.mime = mime;
    return r;
}

double Round2(double x) { return std::round(x * 100) / 100; }

}  // namespace

const char *VerdictName(Verdict v) {
    // Indexed by the enumerator's value, so the names must keep the order of Verdict.
    static const char *const kNames[] = {"wp4", "not-wp4", "uncertain"};
    return kNames[static_cast<int>(v)];
}

Identification Identify(const Filter &filter, const uint8_t *d, size_t n, int64_t fileSize) {
    const bool complete = fileSize < 0 ? n <= kIdentifyPrefix : static_cast<uint64_t>(fileSize) <= n;
    n = std::min(n, kIdentifyPrefix);
    if (n == 0 && complete)
        return Other(Verdict::Uncertain, 0.5, "empty file: a valid document with nothing in it", "empty",
                     "application/x-empty");

    // The encrypted form: a marker in place of a document, then the
    // encrypted bytes, which the filter cannot read.
    if (n >= 4 && d[0] == 0xFE && d[1] == 0xFF && d[2] == 0x61 && d[3] == 0x61) {
        Identification r = Wp4(0.9, "encryption marker FE FF 61 61");
        r.id = "fmt/1424";
        r.format = "WordPerfect 4.2 (encrypted)";
        r.version = "4.2";
        r.mime = "application/vnd.wordperfect; version=4.2";
        r.warning = "encrypted; not decoded";
        r.encrypted = true;
        return r;
    }
    const identify::Signature *sig = identify::MatchSignature(d, n);
    if (sig && !sig->text)
        return Other(Verdict::NotWp4, 0.99, std::string("signature of ") + sig->format, sig->format, sig->mime);
    if (identify::IsUtf8Text(d, n, complete))
        return Other(Verdict::NotWp4, 0.95, "UTF-8 text with multi-byte characters", "UTF-8 text",
                     "text/plain; charset=utf-8");
    if (identify::IsUtf16Text(d, n))
        return Other(Verdict::NotWp4, 0.9, "UTF-16 text without a byte order mark", "UTF-16 text",
                     "text/plain; charset=utf-16");

    identify::Walker walker(false);
    walker.feed(d, n);
    const Walk w = walker.finish(complete);
    const uint64_t malformed = FilterMalformed(filter, d, n, complete);
    const std::string within = complete ? "" : " (in the first " + std::to_string(n) + " bytes)";

    const double neg = static_cast<double>(malformed + w.never);
    const uint64_t framed = w.closed - w.repeats;  // codes framed by chance of 1 in 256
    const double pos = framed + 2.0 * w.framedHeaders + 0.5 * w.attrPairs;
    const uint64_t singles = w.weak + w.ignored + w.attrPairs + w.attrRedundant;

    if (pos == 0 && neg == 0 && singles == 0 && w.closed == 0 && w.variable == 0 && w.subdocs == 0) {
        if (sig)
            return Other(Verdict::NotWp4, 0.9, std::string("begins as ") + sig->format + "; no function codes",
                         sig->format, sig->mime);
        return Other(Verdict::Uncertain, 0.5, "no function codes: plain text" + within, "plain text",
                     "text/plain");
    }

    const bool text = w.textLevel > 0 && w.printable * 10 >= w.textLevel * 9 && w.never == 0;
    // 8-bit text of any character set: no control characters but white space.
    const bool eightBit = std::none_of(d, d + n, identify::IsControl);
    // Text with a malformed code or two: a damaged document reads so, and
    // so does text with an odd 8-bit character. The filter reads it either
    // way.
    if (pos < 1 && w.never == 0 && malformed >= 1 && malformed <= 2 && text) {
        std::string basis = "text with " + Plural(malformed, "malformed code", "malformed codes") +
                            " and no code closed" + within;
        Identification r = Other(Verdict::Uncertain, 0.4, basis, "text or damaged WordPerfect 4", "text/plain");
        r.warning = Plural(malformed, "malformed code", "malformed codes");
        return r;
    }
    if (neg > 0 && neg * 20 > pos) {
        std::string basis;
        if (malformed) basis = Plural(malformed, "malformed code", "malformed codes");
        if (w.never) {
            if (!basis.empty()) basis += ", ";
            basis += Plural(w.never, "byte", "bytes") + " this format never writes in text (the first at offset " +
                     std::to_string(w.firstNever) + ")";
        }
        if (framed) basis += "; " + Plural(framed, "closed code", "closed codes") + " against them";
        basis += within;
        const char *format = sig ? sig->format : eightBit ? "text in an 8-bit character set" : "binary data";
        const char *mime = sig ? sig->mime : eightBit ? "text/plain" : "application/octet-stream";
        return Other(Verdict::NotWp4, Round2(std::min(0.99, 0.6 + 0.05 * neg)), basis, format, mime);
    }

    if (pos >= 1) {
        double conf = 1 - 0.4 * std::pow(0.6, pos - 1);
        // Without a multi-byte code the evidence is attribute codes alone,
        // which 8-bit text can imitate.
        if (framed + w.framedHeaders == 0) conf = std::min(conf, 0.85);
        conf *= pos / (pos + 0.5 * w.attrRedundant);
        conf -= 0.1 * neg;
        std::string basis;
        if (framed)
            basis = Plural(framed, "multi-byte code", "multi-byte codes") + " (" +
                    Plural(w.distinct, "kind", "kinds") + ")" + (malformed ? "" : ", all closed");
        if (w.framedHeaders) {
            if (!basis.empty()) basis += "; ";
            basis += Plural(w.framedHeaders, "header or footer", "headers or footers") + " framed";
        }
        if (w.attrPairs) {
            if (!basis.empty()) basis += "; ";
            basis += Plural(w.attrPairs, "attribute turned on and off", "attributes turned on and off");
        }
        if (w.attrRedundant) basis += "; " + (w.attrRedundant == 1 ? std::string("1 attribute code that changes nothing")
                                                           : std::to_string(w.attrRedundant) +
                                                                 " attribute codes that change nothing");
        basis += within;
        std::string warning;
        if (malformed) warning = Plural(malformed, "malformed code", "malformed codes");
        if (w.never) {
            if (!warning.empty()) warning += ", ";
            warning += Plural(w.never, "byte", "bytes") + " this format never writes in text";
        }
        if (sig) {
            if (!warning.empty()) warning += "; ";
            warning += std::string("begins like ") + sig->format;
            conf = std::min(conf, 0.55);
        }
        conf = Round2(std::max(conf, 0.0));
        if (conf < 0.6) {
            Identification r = Other(Verdict::Uncertain, std::min(conf, 0.5), basis, "WordPerfect 4 or other",
                                     "application/octet-stream");
            r.warning = warning;
            return r;
        }
        Identification r = Wp4(std::min(conf, 0.99), basis);
        r.warning = warning;
        return r;
    }

    // Single-byte codes only: what 8-bit text in most character sets holds.
    std::string basis = Plural(singles + w.variable + w.subdocs + w.repeats, "code", "codes") +
                        " of this format but none that frames a payload: 8-bit text looks the same" + within;
    double conf = w.attrRedundant || w.repeats ? 0.4 : 0.5;
    return Other(Verdict::Uncertain, conf, basis, "text or WordPerfect 4", "text/plain");
}

namespace {

// The families of codes, by their byte values at text level. A family that
// is a subdocument is counted by its starts instead (kStarts).
struct FamilyBytes {
    const char *name;
    std::initializer_list<uint8_t> bytes;
};
// Selects the walk's counter for a family. Counting bytes would not do for these: a note's code
// stands at both its start and its end and would count twice.
enum Starts { kNone, kHeaders, kNotes, kPages };
struct FamilyRow {
    FamilyBytes f;
    Starts starts;
};
// The row order is the order of CodeFamilies and of a census. The subdocument codes 0xD1, 0xD2,
// 0xE2, 0xF2 and 0xFF are left out of the byte lists, so they are not counted under another
// family.
const FamilyRow kFamilyRows[] = {
    {{"extended_characters", {0xE1}}, kNone},
    {{"hard_returns", {0x0A, 0x88, 0x8C, 0xAF}}, kNone},
    {{"soft_returns", {0x0B, 0x0D}}, kNone},
    {{"tabs", {0x09, 0x89}}, kNone},
    {{"hard_pages", {0x0C, 0xB0}}, kNone},
    {{"hyphens", {0x2D, 0xA9, 0xAA, 0xAB}}, kNone},
    {{"soft_hyphens", {0xAC, 0xAD, 0xAE}}, kNone},
    {{"hard_spaces", {0xA0}}, kNone},
    {{"attributes", {0x92, 0x93, 0x94, 0x95, 0x9C, 0x9D}}, kNone},
    {{"underline_modes", {0xDA}}, kNone},
    {{"scripts", {0xBC, 0xBD}}, kNone},
    {{"margins", {0xC0, 0xC2}}, kNone},
    {{"indents", {0xCC, 0xE0}}, kNone},
    {{"centring_flush_right", {0xC3, 0xC4}}, kNone},
    {{"tab_sets", {0xF1}}, kNone},
    {{"alignment_characters", {0xD8}}, kNone},
    {{"line_spacing", {0xC1}}, kNone},
    {{"lines_per_inch", {0xD5}}, kNone},
    {{"pitch_font", {0xCB}}, kNone},
    {{"column_definitions", {0xDD, 0xF3}}, kNone},
    {{"headers_footers", {}}, kHeaders},
    {{"notes", {}}, kNotes},
    {{"page_subdocuments", {}}, kPages},
    {{"skipped_codes", {0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCD, 0xCE, 0xCF, 0xD0, 0xD3, 0xD4, 0xD6, 0xD9, 0xDB,
                        0xDE, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xEB, 0xEC, 0xEE, 0xEF, 0xF0, 0xD7, 0xDC, 0xDF,
                        0xE9, 0xEA, 0xED}},
     kNone},
    {{"no_meaning", {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x8A, 0x8B, 0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x96,
                     0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9E, 0x9F, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xB1,
                     0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBE, 0xBF, 0x00, 0x01, 0x02,
                     0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                     0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
                     0xFA, 0xFB, 0xFC, 0xFD, 0xFE}},
     kNone},
};

}  // namespace

// Built on the first call and shared afterwards; the names are string literals, so the pointers
// stay valid.
const std::vector<const char *> &CodeFamilies() {
    static const std::vector<const char *> kNames = [] {
        std::vector<const char *> v;
        for (const FamilyRow &r : kFamilyRows) v.push_back(r.f.name);
        return v;
    }();
    return kNames;
}

// Reads the whole file in blocks of kIdentifyPrefix bytes through one Walker, so a code may
// straddle two blocks. After a failed read the error is set and the census still covers the blocks
// read before it.
Census TakeCensus(FileObject &file, Error *error, const std::function<void(const uint8_t *, size_t)> &each) {
    identify::Walker walker;
    std::vector<uint8_t> buf(kIdentifyPrefix);
    if (error) *error = Error();
    bool failed = file.seek(0, 0) != 0;
    for (uint64_t at = 0; !failed;) {
        uint32_t count = 0;
        // Cleared so that a failure which sets no errno is not reported with a stale reason.
        errno = 0;
        if (file.read(buf.data(), static_cast<uint32_t>(buf.size()), &count) != 0) {
            failed = true;
            if (error) *error = Error(Error::Code::Read, errno ? std::strerror(errno) : "read failed", errno,
                                      static_cast<int64_t>(at));
            break;
        }
        // A successful read of zero bytes is the end of the file.
        if (count == 0) break;
        walker.feed(buf.data(), count);
        // Gets the same bytes the walker just took. The buffer is reused for the next block, so a
        // callback must copy what it wants to keep.
        if (each) each(buf.data(), count);
        at += count;
    }
    file.seek(0, 0);
    // No more bytes follow, so a code still open counts as unclosed.
    const Walk w = walker.finish(true);
    Census c;
    c.bytes = w.bytes;
    c.malformed = w.unclosed;
    for (const FamilyRow &r : kFamilyRows) {
        // The byte list of a subdocument family is empty, so the loop below adds nothing to this
        // count; for the other families it starts at 0.
        uint64_t n = r.starts == kHeaders ? w.headers : r.starts == kNotes ? w.notes : r.starts == kPages ? w.pages : 0;
        for (uint8_t b : r.f.bytes) n += w.byValue[b];
        // Families that do not occur are left out, not listed with zero.
        if (n) c.families.push_back({r.f.name, n});
    }
    return c;
}

Identification Identify(const Filter &filter, FileObject &file) {
    // Not cleared first: only the bytes read are looked at.
    std::unique_ptr<uint8_t[]> prefix(new uint8_t[kIdentifyPrefix]);
    size_t got = 0;
    std::string failure;
    if (file.seek(0, 0) != 0) failure = "cannot seek to the start";
    while (failure.empty() && got < kIdentifyPrefix) {
        uint32_t count = 0;
        errno = 0;
        if (file.read(prefix.get() + got, static_cast<uint32_t>(kIdentifyPrefix - got), &count) != 0) {
            failure = std::string("cannot read at byte offset ") + std::to_string(got) +
                      (errno ? std::string(": ") + std::strerror(errno) : std::string());
            break;
        }
        if (count == 0) break;
        got += count;
    }
    if (file.seek(0, 0) != 0 && failure.empty()) failure = "cannot seek back to the start";
    if (!failure.empty()) {
        Identification r = Other(Verdict::Uncertain, 0, "the file could not be read", "", "");
        r.warning = failure;
        return r;
    }
    int64_t size = file.size();
    return Identify(filter, prefix.get(), got, size < 0 ? static_cast<int64_t>(got) : size);
}

}  // namespace wp4host
