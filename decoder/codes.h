// The shapes of the format's multi-byte codes, stated once: the decoder's
// dispatch takes its payload lengths from here, and so do the programs that
// write documents (the test kit, the benchmarks' and fuzzers' generators,
// the sample writer). Header only and free of the decoder's handlers, so
// that a writer needs nothing else of the filter.
#ifndef WP4_DECODER_CODES_H
#define WP4_DECODER_CODES_H

#include <cstdint>

namespace wp4 {

// A code with a closing code: the code byte, `len` payload bytes, the code
// byte again.
struct FramedCode {
    uint8_t byte;
    uint8_t len;
};

constexpr FramedCode kFramedCodes[] = {
    {0xC0, 4},   {0xC1, 2},  {0xC2, 1},  {0xC3, 3},  {0xC4, 3},  {0xC5, 4},   {0xC6, 2},  {0xC7, 4},
    {0xC8, 6},   {0xC9, 40}, {0xCA, 1},  {0xCB, 4},  {0xCC, 2},  {0xCD, 1},   {0xCE, 2},  {0xCF, 1},
    {0xD0, 4},   {0xD3, 2},  {0xD4, 2},  {0xD5, 2},  {0xD6, 4},  {0xD8, 2},   {0xD9, 2},  {0xDA, 2},
    {0xDB, 2},   {0xDD, 22}, {0xDE, 2},  {0xE0, 2},  {0xE1, 1},  {0xE3, 148}, {0xE4, 4},  {0xE5, 21},
    {0xE6, 9},   {0xE7, 1},  {0xE8, 1},  {0xEB, 30}, {0xEC, 2},  {0xEE, 42},  {0xEF, 16}, {0xF0, 4},
    {0xF1, 104}, {0xF3, 98},
};

// The payload length of a code with a closing code, or -1 for any other
// byte value.
constexpr int FramedLength(int byte) {
    for (const FramedCode &c : kFramedCodes)
        if (c.byte == byte) return c.len;
    return -1;
}

// Codes that run up to the next byte equal to the code byte: no payload
// length, no closing code.
constexpr uint8_t kVariableSkips[] = {0xD7, 0xDC, 0xDF, 0xE9, 0xEA, 0xED};

// The layout of the tab set 0xF1 inside its payload.
constexpr int kTabSetUnused = 52;   // bytes the filter passes over
constexpr int kTabSetBitmap = 32;   // columns 0 to 255, bit 0x80 of a byte first
constexpr int kTabSetTypes = 20;    // a 4-bit type per set bit, high nibble first
static_assert(kTabSetUnused + kTabSetBitmap + kTabSetTypes == FramedLength(0xF1), "tab set layout");

}  // namespace wp4

#endif
