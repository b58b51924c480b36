// The code-page tables against the C library's iconv converters, for every
// byte 0x80..0xFF of every page; below 0x80 every page keeps code page
// 437's graphic characters (iconv gives control characters there).
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "wp4host.hpp"

namespace {

// The code point iconv gives for one byte of a code page, or -1.
long IconvCodePoint(const std::string &from, uint8_t byte) {
    iconv_t cd = iconv_open("UTF-32LE", from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[8] = {};
    char *ip = in, *op = reinterpret_cast<char *>(out);
    size_t il = 1, ol = sizeof out;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || ol != 4) return -1;
    return out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<long>(out[3]) << 24);
}

TEST(CodePages, EveryHighByteAsIconvConvertsIt) {
    ASSERT_EQ(wp4host::CodePages(), (std::vector<int>{437, 850, 852, 860, 863, 865}));
    for (int page : wp4host::CodePages()) {
        const auto *table = wp4host::CodePageTable(page);
        ASSERT_NE(table, nullptr) << page;
        const std::string name = "CP" + std::to_string(page);
        for (int b = 0x80; b <= 0xFF; ++b) {
            long expected = IconvCodePoint(name, static_cast<uint8_t>(b));
            ASSERT_NE(expected, -1) << name << " has no converter for byte " << b;
            EXPECT_EQ(static_cast<long>((*table)[b]), expected) << name << " byte 0x" << std::hex << b;
        }
    }
}

TEST(CodePages, BelowTheHighHalfEveryPageIsCodePage437) {
    for (int page : wp4host::CodePages()) {
        const auto &table = *wp4host::CodePageTable(page);
        for (int b = 0; b < 0x80; ++b) {
            EXPECT_EQ(table[b], wp4host::Cp437(static_cast<uint8_t>(b))) << page << " byte " << b;
            if (b >= 0x20 && b < 0x7F) {
                EXPECT_EQ(table[b], static_cast<char32_t>(b));
            }
        }
        EXPECT_EQ(table[0x00], U'\0');
        EXPECT_EQ(table[0x01], U'\u263A');  // white smiling face
        EXPECT_EQ(table[0x1F], U'\u25BC');
        EXPECT_EQ(table[0x7F], U'\u2302');  // house
    }
    // The code-page-437 function and its table agree on every byte.
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ((*wp4host::CodePageTable(437))[b], wp4host::Cp437(static_cast<uint8_t>(b)));
}

TEST(CodePages, UnknownPagesHaveNoTable) {
    for (int page : {0, 1252, 437437, -437, 851}) EXPECT_EQ(wp4host::CodePageTable(page), nullptr) << page;
}

}  // namespace

namespace {

// Every extended character (0xE1, the byte, 0xE1) of the high half, and
// 0x7F, through a converter with the code page chosen.
std::string ConvertAll(int page, bool html) {
    std::vector<uint8_t> doc;
    for (int b = 0x80; b <= 0xFF; ++b) doc.insert(doc.end(), {0xE1, static_cast<uint8_t>(b), 0xE1});
    doc.push_back(0x7F);
    auto filter = wp4host::Filter::BuiltIn();
    auto file = wp4host::MemoryFile(doc);
    std::string out;
    auto sink = wp4host::StringOutput(out);
    wp4host::ConvertOptions o;
    o.codePage = page;
    auto conv = html ? wp4host::MakeHtmlConverter(*sink, o) : wp4host::MakeTextConverter(*sink, o);
    wp4host::Reader reader(*filter, *file, *conv);
    conv->begin();
    while (reader.readParagraph()) {
    }
    conv->finish();
    return out;
}

TEST(CodePages, ConvertersWriteTheChosenPage) {
    for (int page : wp4host::CodePages()) {
        std::string expected;
        for (int b = 0x80; b <= 0xFF; ++b) wp4host::AppendUtf8(expected, (*wp4host::CodePageTable(page))[b]);
        wp4host::AppendUtf8(expected, U'\u2302');
        std::string text = ConvertAll(page, false);
        EXPECT_EQ(text, expected + "\n") << page;
        // HTML escapes only markup; none of these characters is.
        std::string html = ConvertAll(page, true);
        EXPECT_NE(html.find(expected.substr(0, expected.size() - 3)), std::string::npos) << page;
    }
    // An unknown number is code page 437.
    EXPECT_EQ(ConvertAll(1252, false), ConvertAll(437, false));
}

}  // namespace
