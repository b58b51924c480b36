// What the text and HTML converters share: their own SOChar routine, and
// the End mode's temporary file.
#include <gtest/gtest.h>

#include <random>

#include "host_testing.h"
#include "wp4layout.hpp"

using namespace wp4test;
using Subdocs = wp4host::ConvertOptions::Subdocs;

namespace {

struct Kind {
    const char *name;
    MakeConverterFn make;
};
const Kind kKinds[] = {{"text", wp4host::MakeTextConverter},
                       {"html", wp4host::MakeHtmlConverter},
                       {"layout", [](wp4host::Output &out, const wp4host::ConvertOptions &options) {
                            return wp4host::MakeLayoutConverter(out, options, {});
                        }}};

// Hands every call on to a converter through its virtual functions, so the
// reader installs its own SOChar routine and the converter's Char() gets
// every character.
struct Forward final : wp4host::Converter {
    wp4host::Converter &c;
    explicit Forward(wp4host::Converter &to) : c(to) {}
    void begin() override { c.begin(); }
    void finish() override { c.finish(); }
    bool failed() const override { return c.failed(); }
    void Char(int32_t ch) override { c.Char(ch); }
    void CharX(int32_t a, int32_t b) override { c.CharX(a, b); }
    void Special(int32_t a, int32_t b) override { c.Special(a, b); }
    void Attr(int32_t a, int32_t b) override { c.Attr(a, b); }
    void FontSize(int32_t a) override { c.FontSize(a); }
    void Align(int32_t a) override { c.Align(a); }
    void Indents(int32_t a, int32_t b, int32_t d) override { c.Indents(a, b, d); }
    void TabsBegin() override { c.TabsBegin(); }
    void TabsEnd() override { c.TabsEnd(); }
    void Tab(const TabStop &t) override { c.Tab(t); }
    void Margins(int32_t a, int32_t b) override { c.Margins(a, b); }
    void Subdoc(int32_t a, int32_t b) override { c.Subdoc(a, b); }
    int32_t Break(int32_t k) override { return c.Break(k); }
    void Section(int32_t z) override { c.Section(z); }
    void Error(int32_t e) override { c.Error(e); }
    void Spacing(int32_t a, int32_t b, int32_t d, int32_t e) override { c.Spacing(a, b, d, e); }
    void ParagraphStart(uint32_t n) override { c.ParagraphStart(n); }
    void Resumed(const wp4host::Bookmark &b) override { c.Resumed(b); }
    bool wantsCodeBytes() const override { return c.wantsCodeBytes(); }
    void CodeBytes(int32_t kind, const uint8_t *bytes, size_t n) override { c.CodeBytes(kind, bytes, n); }
};

struct Result {
    std::string out;
    bool failed = false;
    std::string failure;
};

Result Convert(const Bytes &doc, const Kind &kind, const wp4host::ConvertOptions &options, bool forward = false) {
    Result r;
    auto filter = wp4host::Filter::BuiltIn();
    auto file = wp4host::MemoryFile(doc);
    auto sink = wp4host::StringOutput(r.out);
    auto conv = kind.make(*sink, options);
    Forward through(*conv);
    wp4host::Converter &used = forward ? static_cast<wp4host::Converter &>(through) : *conv;
    wp4host::Reader reader(*filter, *file, used);
    used.begin();
    while (reader.readParagraph()) {
    }
    used.finish();
    r.failed = conv->failed();
    r.failure = conv->failure();
    return r;
}


void Append(Bytes &to, const Bytes &b) { to.insert(to.end(), b.begin(), b.end()); }

}  // namespace

// The converters take most characters through a routine of their own, past
// Char(); whatever comes around those characters, the output is the same.
TEST(HostConverters, OwnCharRoutineWritesWhatCharWrites) {
    const std::vector<Bytes> pieces = {
        Text("plain words "), Text("a&b<c>d'e\"f"), Text("12.50"), B({0x0A}), B({0x09}), B({0x0C}), B({0x0D}),
        B({0x9D}), B({0x9C}), B({0x94}), B({0x95}), B({0xBC}), B({0xBD}), B({0xA0}), B({0xA9}), B({0xAC}),
        B({0x82}), B({0x7F}), B({0xE1, 0x03, 0xE1}), B({0xE1, 0xFF, 0xE1}), B({0xC3, 0, 0, 0, 0xC3}),
        B({0xC4, 0x0A, 0, 0, 0xC4}), B({0xE0, 0, 5, 0xE0}), B({0xCB, 0, 0, 12, 0, 0xCB}),
        B({0xC0, 0, 0, 5, 90, 0xC0}), TabSetCode({15, 30, 45}, {4, 2, 3}), TabSetCode({10, 20}, {4, 4}),
        NoteWith("note & <n>"), HeaderWith("head"), B({0xC5, 1, 2})};
    std::vector<Bytes> docs;
    // Long paragraphs, past the sizes at which the converters write a line
    // as it goes.
    Bytes longOnes;
    for (size_t i = 0; longOnes.size() < 600000; ++i) {
        Append(longOnes, i % 5 ? Text("words and more words ") : pieces[(i / 5) % pieces.size()]);
        if (i == 50000) Append(longOnes, B({0x0A}));
    }
    docs.push_back(longOnes);
    // Runs of plain characters to just across those sizes (256 KiB), then
    // a tab: a line written as it goes takes it as a spacer, a line still
    // held as a cell.
    Bytes runs = TabSetCode({15, 30}, {2, 4});
    for (size_t n : {262000, 262050, 262100, 262150, 262200, 262400, 263000})
        Append(runs, Cat({Text("a"), B({0x09}), Text(std::string(n, 'x').c_str()), B({0x09}), Text("1.5\n")}));
    docs.push_back(runs);
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        Bytes doc;
        for (int i = static_cast<int>(rng() % 60); i > 0; --i) Append(doc, pieces[rng() % pieces.size()]);
        docs.push_back(doc);
    }
    for (const char *name : {"sample.wp4", "codes.wp4", "subdocs.wp4", "damaged.wp4"}) docs.push_back(FileBytes(Sample(name)));
    for (const Kind &kind : kKinds) {
        for (Subdocs mode : {Subdocs::Inline, Subdocs::End, Subdocs::Omit}) {
            wp4host::ConvertOptions options;
            options.subdocs = mode;
            for (size_t d = 0; d < docs.size(); ++d) {
                std::string own = Convert(docs[d], kind, options).out;
                ASSERT_EQ(Convert(docs[d], kind, options, true).out, own)
                    << kind.name << " mode " << static_cast<int>(mode) << " document " << d;
            }
        }
    }
}

// What waits for the end of a subdocument or of the document (the End
// mode's entries; in text also a subdocument's own text) goes to a
// temporary file once it passes the memory allowance, and comes back from
// it in order.
TEST(HostConverters, SubdocumentsThroughATemporaryFile) {
    Bytes doc;
    for (int k = 0; k < 300; ++k) {
        Append(doc, Cat({Text("para"), NoteWith(("note " + std::to_string(k)).c_str()), Text("\n")}));
        if (k % 7 == 0) Append(doc, HeaderWith(("head " + std::to_string(k)).c_str()));
    }
    // Returns inside and at the end of subdocuments, a note in a header,
    // and a note the document ends in.
    Append(doc, Cat({Text("a"), NoteWith("x\n\ny\n\n"), B({0xD1, 0, 0, 0, 0, 0x0F, 0x46}), Text("h\n"), NoteWith("in\n"),
                     Text("\n"), B({0xFF, 0, 0, 0}), Text("b\n"), B({0xE2, 0xFF, 0x0A, 0x4B}), Text("cut\noff\n\n")}));
    TempDir dir;
    for (const Kind &kind : kKinds) {
        for (Subdocs mode : {Subdocs::End, Subdocs::Inline}) {
            wp4host::ConvertOptions options;
            options.subdocs = mode;
            Result inMemory = Convert(doc, kind, options);
            ASSERT_FALSE(inMemory.failed);
            ASSERT_NE(inMemory.out.find("note 299"), std::string::npos);
            for (size_t memory : {0, 1, 100}) {
                options.keepInMemory = memory;
                Result spooled = Convert(doc, kind, options);
                EXPECT_EQ(spooled.out, inMemory.out) << kind.name << " " << memory;
                EXPECT_FALSE(spooled.failed) << spooled.failure;
            }
            options.tempDir = dir.path;
            EXPECT_EQ(Convert(doc, kind, options).out, inMemory.out) << kind.name;
            // A temporary file that cannot be made is a failed output, with its reason.
            if (mode != Subdocs::End) continue;
            options.tempDir = dir / "missing";
            Result failed = Convert(doc, kind, options);
            EXPECT_TRUE(failed.failed) << kind.name;
            EXPECT_EQ(failed.failure, "temporary file in " + options.tempDir + ": No such file or directory") << kind.name;
        }
    }
    // The text's entries, in the order their subdocuments end.
    std::string text = Convert(doc, kKinds[0], {}).out;
    EXPECT_NE(text.find("\n\n[1] note 0\n[Header/footer, paragraph 2] head 0\n[2] note 1\n"), std::string::npos);
    EXPECT_NE(text.find("\n[301] x\n\ny\n[302] in\n[Header/footer, paragraph 301] h\n[302]\n"
                        "[303] cut\noff\n"),
              std::string::npos)
        << text.substr(text.size() - 200);
}
