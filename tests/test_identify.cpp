// The identifier on a small built corpus: documents of every family of codes
// (recall), the formats that are confused with them and plain data (false
// positives), the encrypted form, and how much of a file it reads.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "tests/kit/docgen.h"
#include "host/identify.h"
#include "host_testing.h"
#include "wp4host.hpp"

using wp4host::Identification;
using Verdict = Identification::Verdict;

namespace {

const wp4host::Filter &TheFilter() {
    static const auto filter = wp4host::Filter::BuiltIn();
    return *filter;
}

Identification Id(const std::vector<uint8_t> &b) { return wp4host::Identify(TheFilter(), b.data(), b.size(), -1); }
Identification Id(const std::string &s) {
    return Id(std::vector<uint8_t>(s.begin(), s.end()));
}

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::mt19937 r(seed);
    std::vector<uint8_t> b(n);
    for (auto &x : b) x = static_cast<uint8_t>(r());
    return b;
}

std::vector<uint8_t> Cat(std::string head, const std::vector<uint8_t> &tail) {
    std::vector<uint8_t> b(head.begin(), head.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// The start of a ZIP file: the first member's local header and data.
std::string ZipStart(const std::string &name, const std::string &data) {
    std::string h("PK\3\4\x14\0\0\0\0\0\0\0\0\0\0\0\0\0", 18);
    for (int k = 0; k < 2; ++k) h += std::string{static_cast<char>(data.size()), 0, 0, 0};
    h += std::string{static_cast<char>(name.size()), 0, 0, 0};  // name length, no extra field
    return h + name + data;
}

std::string Prose(size_t n) {
    static const char *const kWords[] = {"the", "letter", "was", "sent", "on", "Monday", "and", "arrived", "late."};
    std::string s;
    for (size_t i = 0; s.size() < n; ++i) {
        s += kWords[i % 9];
        s += i % 11 == 10 ? "\n" : " ";
    }
    return s;
}

// A letter as a word processor writes it: a pitch and font code, margins,
// a tab set, a header framed as the format frames it, centred and bold
// lines, soft and hard returns, a note.
std::vector<uint8_t> Letter() {
    std::vector<uint8_t> b = {0xCB, 0x0A, 0x01, 0xF6, 0x01, 0xCB, 0xC0, 0x0A, 0x4A, 0x09, 0x4A, 0xC0};
    b.push_back(0xF1);
    for (int k = 0; k < 104; ++k) b.push_back(k >= 52 && k < 84 && k % 2 ? 0x84 : 0);
    b.push_back(0xF1);
    for (uint8_t x : {0xD1, 0x00, 0x02, 0xFF, 0xFF, 0x0A, 0x4A}) b.push_back(x);
    for (char c : std::string("Annual accounts")) b.push_back(static_cast<uint8_t>(c));
    for (uint8_t x : {0xFF, 0x02, 0x05, 0xD1}) b.push_back(x);
    for (uint8_t x : {0xC3, 0x00, 0x29, 0x17, 0xC3, 0x9D}) b.push_back(x);
    for (char c : std::string("Dear reader,")) b.push_back(static_cast<uint8_t>(c));
    b.push_back(0x9C);
    b.push_back(0x0A);
    std::string body = Prose(600);
    for (char c : body) b.push_back(c == '\n' ? 0x0D : static_cast<uint8_t>(c));
    for (uint8_t x : {0xD2, 0x01, 0x00, 0xFF, 0x0A, 0x46}) b.push_back(x);
    for (char c : std::string("A note.")) b.push_back(static_cast<uint8_t>(c));
    b.push_back(0xD2);
    b.push_back(0x0A);
    return b;
}

TEST(Identify, RecallOnDocumentsOfEveryFamily) {
    // The bundled documents, and generated ones of every family of codes
    // that hold at least one multi-byte code or attribute pair.
    int total = 0, found = 0;
    std::string misses;
    auto check = [&](const std::vector<uint8_t> &doc, const std::string &name) {
        ++total;
        Identification r = Id(doc);
        if (r.verdict == Verdict::Wp4) ++found;
        else if (misses.size() < 2000) misses += name + ": " + wp4host::VerdictName(r.verdict) + " " + r.basis + "\n";
    };
    for (const char *name : {"sample.wp4", "codes.wp4", "subdocs.wp4"}) check(wp4test::FileBytes(wp4test::Sample(name)), name);
    check(Letter(), "letter");
    using wp4check::Kind;
    for (Kind k : {Kind::Codes, Kind::Subdocs, Kind::TabSets})
        for (uint64_t seed = 1; seed <= 300; ++seed)
            check(wp4check::MakeDocument(k, seed, 100 + static_cast<int>(seed * 13 % 3000)),
                  std::string(wp4check::KindName(k)) + " " + std::to_string(seed));
    EXPECT_GE(found * 100, total * 99) << found << " of " << total << "\n" << misses;

    // Attribute codes alone, turned on and off in turn, with soft returns.
    std::vector<uint8_t> plain;
    for (int i = 0; i < 3; ++i) {
        std::string p = Prose(200);
        plain.insert(plain.end(), p.begin(), p.end());
        plain.push_back(i % 2 ? 0x94 : 0x9D);
        plain.insert(plain.end(), {'w', 'o', 'r', 'd'});
        plain.push_back(i % 2 ? 0x95 : 0x9C);
        plain.push_back(0x0D);
    }
    Identification attrs = Id(plain);
    EXPECT_EQ(attrs.verdict, Verdict::Wp4) << attrs.basis;
    EXPECT_LT(attrs.confidence, 0.9);  // 8-bit text could hold these bytes

    Identification letter = Id(Letter());
    EXPECT_EQ(letter.verdict, Verdict::Wp4);
    EXPECT_GE(letter.confidence, 0.9);
    EXPECT_EQ(letter.id, "fmt/949");
    EXPECT_EQ(letter.format, "WordPerfect 4");
    EXPECT_NE(letter.basis.find("1 header or footer framed"), std::string::npos) << letter.basis;
    EXPECT_NE(letter.basis.find("all closed"), std::string::npos) << letter.basis;
}

TEST(Identify, OtherFormatsAreNotWordPerfect4) {
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *format;  // as named in the answer
    };
    const std::vector<uint8_t> tail = Random(3000, 7);
    const std::vector<Case> cases = {
        {"WordPerfect 5", Cat(std::string("\xFFWPC\x10\x00\x00\x00\x01\x0A", 10), tail), "WordPerfect 5 or later"},
        {"OLE2", Cat("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", tail), "OLE2 compound file (Word, Works, Excel, ...)"},
        {"PDF", Cat("%PDF-1.4\n", tail), "PDF"},
        {"ODF", Cat(ZipStart("mimetype", "application/vnd.oasis.opendocument.text"), tail), "OpenDocument (ZIP)"},
        {"DOCX", Cat(ZipStart("[Content_Types].xml", "<?xml"), tail), "Office Open XML (ZIP)"},
        {"ZIP", Cat(ZipStart("notes.txt", "hello"), tail), "ZIP archive"},
        {"RTF", Cat("{\\rtf1\\ansi ", std::vector<uint8_t>(200, 'x')), "RTF"},
        {"HTML", Cat("  <!DOCTYPE html>\n<p>", std::vector<uint8_t>(200, 'x')), "HTML"},
        {"XML", Cat("<?xml version=\"1.0\"?>", std::vector<uint8_t>(200, 'x')), "XML"},
        {"PNG", Cat("\x89PNG\r\n\x1A\n", tail), "PNG image"},
        {"ELF", Cat("\x7F" "ELF\x02\x01\x01", tail), "ELF executable or library"},
        {"gzip", Cat("\x1F\x8B\x08", tail), "gzip"},
        {"tar", Cat(std::string(257, 'a') + "ustar", tail), "tar archive"},
        {"UTF-8", Cat("caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC 5\n", {}), "UTF-8 text"},
        {"UTF-16", [] {
             std::vector<uint8_t> b;
             for (char c : Prose(200)) { b.push_back(static_cast<uint8_t>(c)); b.push_back(0); }
             return b;
         }(), "UTF-16 text"},
        {"random data", Random(5000, 1), "binary data"},
        {"Latin-1 text", Cat("Cr\xE8me br\xFBl\xE9" "e, \xE0 la fran\xE7" "aise. ", Cat(Prose(300), std::vector<uint8_t>{0xE0, ' ', 'x', 'y', 0xE8, ' ', 'z', 0xF1, 'a'})),
         "text in an 8-bit character set"},
        {"box drawing", [] {
             std::string s = "\xDA\xC4\xC4\xC4\xC4\xBF\n\xB3 menu \xB3\n\xC0\xC4\xC4\xC4\xC4\xD9\n";
             std::string all;
             for (int i = 0; i < 20; ++i) all += s;
             return std::vector<uint8_t>(all.begin(), all.end());
         }(), "text in an 8-bit character set"},
    };
    for (const Case &c : cases) {
        Identification r = Id(c.bytes);
        EXPECT_EQ(r.verdict, Verdict::NotWp4) << c.name << ": " << r.basis;
        EXPECT_EQ(r.format, c.format) << c.name << ": " << r.basis;
        EXPECT_EQ(r.id, "") << c.name;
        EXPECT_GE(r.confidence, 0.6) << c.name;
    }
    // No random data is called a confident document.
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        Identification r = Id(Random(64 + seed * 37 % 9000, seed));
        EXPECT_NE(r.verdict, Verdict::Wp4) << seed << ": " << r.basis;
    }
}

TEST(Identify, TextWithoutCodesIsUncertain) {
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"ASCII prose", Prose(2000)},
        {"CRLF lines", "first line\r\nsecond line\r\n\tand a tab\f"},
        {"empty", ""},
        // Latin-1 no-break spaces and soft hyphens are this format's hard
        // spaces and soft hyphens; nothing frames a payload.
        {"Latin-1 without letters", "price\xA0" "5 and a soft\xAD" "hyphen, " + Prose(300)},
        {"a damaged document", std::string("Cut short.\n\xC0\x00\x00\x0C\x48\xC1 then text\n", 28)},
    };
    for (const auto &c : cases) {
        Identification r = Id(c.bytes);
        EXPECT_EQ(r.verdict, Verdict::Uncertain) << c.name << ": " << r.basis;
        EXPECT_LE(r.confidence, 0.5) << c.name;
    }
    EXPECT_EQ(Id(Prose(100)).basis, "no function codes: plain text");
}

TEST(Identify, EncryptedDocumentsAreReportedNotDecoded) {
    Identification r = Id(Cat("\xFE\xFF\x61\x61", Random(500, 3)));
    EXPECT_EQ(r.verdict, Verdict::Wp4);
    EXPECT_TRUE(r.encrypted);
    EXPECT_EQ(r.id, "fmt/1424");
    EXPECT_EQ(r.version, "4.2");
    EXPECT_EQ(r.warning, "encrypted; not decoded");
    // Any other UTF-16 big-endian start is text.
    EXPECT_EQ(Id(Cat("\xFE\xFF", {0, 'a', 0, 'b'})).format, "UTF-16 text (big-endian)");
}

// The walk frames bytes as the filter does: on damaged documents of every
// kind it finds exactly the malformed codes the filter reports.
TEST(Identify, WalkFramesCodesAsTheFilterDoes) {
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        auto doc = wp4check::MakeDocument(wp4check::Kind::Faults, seed, 50 + static_cast<int>(seed * 7 % 2000));
        auto file = wp4host::MemoryFile(doc);
        wp4host::Sink quiet;
        wp4host::Reader reader(TheFilter(), *file, quiet, wp4host::Reader::Breaks::Sink);
        reader.readAll();
        auto w = wp4host::identify::WalkBytes(doc.data(), doc.size(), true);
        ASSERT_EQ(w.unclosed, reader.malformed().count) << "seed " << seed;
        ASSERT_EQ(w.cutAtEnd, 0u);
        // Fed in pieces, the walk finds the same.
        wp4host::identify::Walker pieces;
        for (size_t at = 0; at < doc.size(); at += 7) pieces.feed(doc.data() + at, std::min<size_t>(7, doc.size() - at));
        auto p = pieces.finish(true);
        ASSERT_EQ(p.unclosed, w.unclosed);
        ASSERT_EQ(p.closed, w.closed);
        ASSERT_EQ(p.subdocs, w.subdocs);
        ASSERT_EQ(p.byValue, w.byValue);
        // Without the count by value (the identifier's walk), the rest the same.
        wp4host::identify::Walker quick(false);
        quick.feed(doc.data(), doc.size());
        auto q = quick.finish(true);
        auto fields = [](const wp4host::identify::Walk &x) {
            return std::vector<uint64_t>{x.bytes, x.textLevel, x.printable, x.closed, x.repeats, x.unclosed,
                                         x.variable, x.subdocs, x.framedHeaders, x.attrPairs, x.attrRedundant,
                                         x.weak, x.ignored, x.never, x.firstNever, x.distinct};
        };
        ASSERT_EQ(fields(q), fields(w)) << "seed " << seed;
    }
}

// A file object that counts the bytes read from it.
class CountingFile final : public wp4host::FileObject {
public:
    explicit CountingFile(std::vector<uint8_t> b) : inner_(wp4host::MemoryFile(std::move(b))) {}
    int64_t size() const override { return inner_->size(); }
    const std::string &path() const override { return inner_->path(); }
    int32_t read(void *dest, uint32_t wanted, uint32_t *count) override {
        int32_t r = inner_->read(dest, wanted, count);
        read_ += *count;
        return r;
    }
    int32_t seek(int32_t origin, uint32_t offset) override { return inner_->seek(origin, offset); }
    int32_t tell(uint32_t *position) override { return inner_->tell(position); }
    int32_t close() override { return 0; }
    uint64_t read_ = 0;

private:
    std::unique_ptr<wp4host::FileObject> inner_;
};

TEST(Identify, ReadsABoundedPrefixAndRewinds) {
    // A document whose codes begin past the prefix: the prefix alone is
    // text, and the code cut by the prefix's end is not held against it.
    std::vector<uint8_t> big = Letter();
    std::vector<uint8_t> text(8 << 20, 'a');
    big.insert(big.end(), text.begin(), text.end());
    CountingFile file(big);
    Identification r = wp4host::Identify(TheFilter(), file);
    EXPECT_EQ(file.read_, wp4host::kIdentifyPrefix);
    EXPECT_EQ(r.verdict, Verdict::Wp4) << r.basis;
    EXPECT_NE(r.basis.find("(in the first 65536 bytes)"), std::string::npos) << r.basis;
    uint32_t at = 1;
    ASSERT_EQ(file.tell(&at), 0);
    EXPECT_EQ(at, 0u);

    // A tab set cut by the end of the prefix is outside it, not malformed.
    std::vector<uint8_t> cut(wp4host::kIdentifyPrefix - 50, 'a');
    std::vector<uint8_t> l = Letter();
    cut.insert(cut.begin(), l.begin(), l.end());
    cut.push_back(0xF1);
    cut.resize(wp4host::kIdentifyPrefix + 1000, 0);
    Identification c = wp4host::Identify(TheFilter(), cut.data(), cut.size(), -1);
    EXPECT_EQ(c.verdict, Verdict::Wp4) << c.basis;
    EXPECT_EQ(c.warning, "");
}

}  // namespace

namespace {

wp4host::Census CensusOf(const std::vector<uint8_t> &b) {
    auto file = wp4host::MemoryFile(b);
    return wp4host::TakeCensus(*file);
}

// Every byte value that is a code belongs to exactly one family of the
// census; characters and the subdocument codes (counted at their starts)
// to none.
TEST(Census, EveryCodeByteIsInOneFamily) {
    for (int b = 0; b < 256; ++b) {
        wp4host::Census c = CensusOf({static_cast<uint8_t>(b)});
        uint64_t total = 0;
        for (const auto &f : c.families) total += f.count;
        const bool character = b >= 0x20 && b <= 0x7F && b != 0x2D;
        const bool subdoc = b == 0xD1 || b == 0xD2 || b == 0xE2 || b == 0xF2 || b == 0xFF;
        EXPECT_EQ(total, character || subdoc ? 0u : 1u) << "byte 0x" << std::hex << b;
    }
}

TEST(Census, CountsTextCodesAndSubdocuments) {
    wp4host::Census c = CensusOf(Letter());
    std::map<std::string, uint64_t> fam;
    for (const auto &f : c.families) fam[f.name] = f.count;
    const std::map<std::string, uint64_t> expected = {
        {"pitch_font", 1}, {"margins", 1}, {"tab_sets", 1}, {"headers_footers", 1}, {"centring_flush_right", 1},
        {"attributes", 2}, {"hard_returns", 2}, {"soft_returns", fam["soft_returns"]}, {"notes", 1}};
    EXPECT_EQ(fam, expected);
    EXPECT_GT(fam["soft_returns"], 5u);
    EXPECT_EQ(c.malformed, 0u);
    EXPECT_EQ(c.bytes, Letter().size());

    // Malformed codes.
    wp4host::Census d = CensusOf(wp4test::FileBytes(wp4test::Sample("damaged.wp4")));
    EXPECT_EQ(d.malformed, 2u);
}

}  // namespace
