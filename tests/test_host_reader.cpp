// The reader of the host kit: the calls reach the sink unchanged, through
// the user words only; paragraph stepping; malformed codes; bookmarks that
// resume exactly; the same with the filter loaded as a module.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "host_testing.h"

using namespace wp4test;
using wp4host::Reader;

namespace {

// Writes every call in the kit's notation (tests/kit/calls.h), as the
// harness's Recorder does.
struct RecordingSink : wp4host::Sink {
    Calls calls;
    std::function<int32_t(int32_t)> answer = [](int32_t) { return 0; };
    std::vector<uint32_t> paragraphs;

    void push(const wp4kit::Call &c) { calls.push_back(wp4kit::Describe(c)); }
    void Char(int32_t c) override { push(wp4kit::MakeCall(SO_CHAR, c)); }
    void CharX(int32_t c, int32_t k) override { push(wp4kit::MakeCall(SO_CHARX, c, k)); }
    void Special(int32_t k, int32_t v) override { push(wp4kit::MakeCall(SO_SPECIAL, k, v)); }
    void Attr(int32_t a, int32_t on) override { push(wp4kit::MakeCall(SO_ATTR, a, on)); }
    void FontSize(int32_t s) override { push(wp4kit::MakeCall(SO_FONTSIZE, s)); }
    void Align(int32_t a) override { push(wp4kit::MakeCall(SO_ALIGN, a)); }
    void Indents(int32_t l, int32_t r, int32_t f) override { push(wp4kit::MakeCall(SO_INDENTS, l, r, f)); }
    void TabsBegin() override { push(wp4kit::MakeCall(SO_TABSBEGIN)); }
    void TabsEnd() override { push(wp4kit::MakeCall(SO_TABSEND)); }
    void Tab(const TabStop &t) override { push(wp4kit::TabCall(&t, nullptr)); }  // no slot: the sink sees the record
    void Margins(int32_t l, int32_t r) override { push(wp4kit::MakeCall(SO_MARGINS, l, r)); }
    void Subdoc(int32_t t, int32_t s) override { push(wp4kit::MakeCall(SO_SUBDOC, t, s)); }
    int32_t Break(int32_t k) override {
        push(wp4kit::MakeCall(SO_BREAK, k, 0));
        return answer(k);
    }
    void Section(int32_t z) override { push(wp4kit::MakeCall(SO_SECTION, z)); }
    void Error(int32_t e) override { push(wp4kit::MakeCall(SO_ERROR, e)); }
    void Spacing(int32_t k, int32_t d, int32_t x, int32_t y) override { push(wp4kit::MakeCall(SO_SPACING, k, d, x, y)); }
    void ParagraphStart(uint32_t n) override { paragraphs.push_back(n); }
};

// The harness's own host, reading to the end with `answer` to SOBreak; its
// SOTab lines with the slot of no record, as the kit's sink sees only the
// record itself.
Calls HarnessCalls(const Bytes &doc, std::function<int32_t(int32_t)> answer) {
    Session s(doc, answer);
    s.readAll();
    Calls c = s.take();
    static const std::regex slot("slot \\d+: ");
    for (std::string &line : c)
        if (line.compare(0, 6, "SOTab(") == 0) line = std::regex_replace(line, slot, "slot -1: ");
    return c;
}

Calls KitCalls(const wp4host::Filter &filter, const Bytes &doc, std::function<int32_t(int32_t)> answer) {
    auto file = wp4host::MemoryFile(doc);
    RecordingSink sink;
    sink.answer = answer;
    Reader reader(filter, *file, sink, Reader::Breaks::Sink);
    sink.calls.clear();  // SOSection(0), which the harness drops as well
    for (;;) {
        int32_t r = reader.read();
        sink.calls.push_back("=> " + std::to_string(r));
        if (r == -1 && reader.atEnd()) break;
    }
    return sink.calls;
}

std::vector<Bytes> Documents() {
    return {FileBytes(Sample("sample.wp4")), FileBytes(Sample("damaged.wp4")), Text("Hi"), {}};
}

}  // namespace

TEST(HostReader, DeliversEveryCallAsTheHarnessRecordsIt) {
    auto filter = wp4host::Filter::BuiltIn();
    for (auto answer : std::vector<std::function<int32_t(int32_t)>>{[](int32_t) { return 0; },
                                                                   [](int32_t) { return 1; }}) {
        for (const Bytes &doc : Documents()) {
            Calls want = HarnessCalls(doc, answer);
            EXPECT_EQ(KitCalls(*filter, doc, answer), want) << Join(want);
        }
    }
}

TEST(HostReader, ModuleGivesTheSameCallsAsTheBuiltInFilter) {
    std::string error;
    auto module = wp4host::Filter::Load(WP4FILTER_MODULE, &error);
    ASSERT_TRUE(module) << error;
    auto builtIn = wp4host::Filter::BuiltIn();
    // Really the module's code, not the program's own copy.
    EXPECT_NE(&module->identity(), &builtIn->identity());
    EXPECT_EQ(module->origin, WP4FILTER_MODULE);
    for (const Bytes &doc : Documents()) {
        auto ones = [](int32_t) { return 1; };
        EXPECT_EQ(KitCalls(*module, doc, ones), KitCalls(*builtIn, doc, ones));
    }
}

TEST(HostReader, LoadReportsWhatIsWrong) {
    std::string error;
    EXPECT_FALSE(wp4host::Filter::Load("/nonexistent/wp4filter.so", &error));
    EXPECT_NE(error.find("/nonexistent/wp4filter.so"), std::string::npos) << error;
    TempDir dir;
    WriteFile(dir / "fake.so", Text("not an ELF file"));
    error.clear();
    EXPECT_FALSE(wp4host::Filter::Load(dir / "fake.so", &error));
    EXPECT_FALSE(error.empty());
}

// A module built from another header reports other sizes for the saved
// record or the state block, and is refused with both sizes named.
TEST(HostReader, LoadRefusesAModuleOfAnotherInterface) {
    const struct {
        const char *module, *says;
    } cases[] = {
        {WP4_OTHER_RECORD_MODULE, "saved record of 540 bytes"},
        {WP4_OTHER_BLOCK_MODULE, "fixed part is 1256 bytes"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(wp4host::Filter::Load(c.module, &error)) << c.module;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_NE(error.find("this host has 532 and 1248"), std::string::npos) << error;
    }
}

TEST(HostReader, ReadersOnSeveralThreadsKeepToTheirOwnSinks) {
    auto filter = wp4host::Filter::BuiltIn();
    std::vector<Bytes> docs;
    for (int i = 0; i < 8; ++i) {
        std::string s;
        for (int k = 0; k < 300; ++k) s += static_cast<char>('A' + i);
        docs.push_back(Cat({Text(s.c_str()), B({0x0A}), Text(s.c_str())}));
    }
    std::vector<Calls> got(docs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < docs.size(); ++i)
        threads.emplace_back([&, i] { got[i] = KitCalls(*filter, docs[i], [](int32_t) { return 0; }); });
    for (auto &t : threads) t.join();
    for (size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(got[i], HarnessCalls(docs[i], [](int32_t) { return 0; }));
}

TEST(HostReader, ParagraphsEndAtHardReturnsOutsideSubdocuments) {
    auto filter = wp4host::Filter::BuiltIn();
    // "A" \n, a note holding a hard return, "B" \n, "C" (no return).
    Bytes doc = Cat({Text("A"), B({0x0A, 0xE2, 0xFF, 0x0A, 0x4B}), Text("n1"), B({0x0A}), Text("n2"), B({0xE2}),
                     Text("B"), B({0x0A}), Text("C")});
    auto file = wp4host::MemoryFile(doc);
    RecordingSink sink;
    sink.answer = [](int32_t) { return 7; };  // not used: the reader answers itself
    Reader reader(*filter, *file, sink);
    EXPECT_TRUE(reader.readParagraph());
    EXPECT_EQ(reader.paragraph(), 2u);
    EXPECT_TRUE(reader.readParagraph());
    EXPECT_EQ(reader.offset(), doc.size() - 1);  // just after the return that ends "B"
    EXPECT_FALSE(reader.readParagraph());
    EXPECT_FALSE(reader.readParagraph());  // at the end it stays at the end
    EXPECT_EQ(sink.paragraphs, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(HostReader, MalformedCodesAreReportedWithTheirOffset) {
    auto filter = wp4host::Filter::BuiltIn();
    auto file = wp4host::MemoryFile(FileBytes(Sample("damaged.wp4")));
    wp4host::Sink none;
    Reader reader(*filter, *file, none);
    EXPECT_EQ(reader.readAll(), 2);
    const wp4host::MalformedCodes &m = reader.malformed();
    EXPECT_EQ(m.count, 2u);
    ASSERT_EQ(m.first.size(), 2u);
    EXPECT_EQ(m.first[0].offset, 32u);  // the 0xC1 closing a 0xC0
    EXPECT_FALSE(m.first[0].cutOff);
    EXPECT_EQ(m.first[1].offset, 73u);  // the file's size: 0xE3 cut off
    EXPECT_TRUE(m.first[1].cutOff);
}

// A file of nothing but bad codes: every one is counted, only the first
// are kept, so the reader's memory stays the same whatever the file holds.
TEST(HostReader, MalformedCodesBeyondTheKeptOnesAreOnlyCounted) {
    std::vector<uint8_t> doc;
    const size_t n = 3 * wp4host::MalformedCodes::kKept;
    for (size_t i = 0; i < n; ++i) doc.insert(doc.end(), {0xC6, 0, 0, 0xC5});  // closing code is not 0xC6
    auto filter = wp4host::Filter::BuiltIn();
    auto file = wp4host::MemoryFile(doc);
    wp4host::Sink none;
    Reader reader(*filter, *file, none);
    EXPECT_EQ(reader.readAll(), static_cast<int>(n));
    const wp4host::MalformedCodes &m = reader.malformed();
    EXPECT_EQ(m.count, n);
    ASSERT_EQ(m.first.size(), wp4host::MalformedCodes::kKept);
    EXPECT_EQ(m.first.back().offset, 4 * wp4host::MalformedCodes::kKept - 1);
}

TEST(HostReader, BookmarkHoldsTheFiltersRecord) {
    auto filter = wp4host::Filter::BuiltIn();
    Bytes doc = Cat({B({0x9D}), Text("bold"), B({0x0A}), Text("x")});
    auto file = wp4host::MemoryFile(doc);
    wp4host::Sink none;
    Reader reader(*filter, *file, none);
    wp4host::Bookmark first = reader.mark();
    EXPECT_EQ(first.paragraph, 1u);
    EXPECT_EQ(first.offset, 0u);
    ASSERT_TRUE(reader.readParagraph());
    wp4host::Bookmark second = reader.mark();
    EXPECT_EQ(second.paragraph, 2u);
    EXPECT_EQ(second.offset, 6u);
    WpfSave save;
    std::memcpy(&save, second.record.data(), sizeof save);
    EXPECT_EQ(save.StreamPos, 6u);
    EXPECT_EQ(save.Bold, 1);
    EXPECT_EQ(save.LeftMargin, 1440u);
}

// Documents for the resume tests: the samples, subdocuments with hard
// returns, a document without its last return, only returns, an empty one,
// and a stray subdocument end that brings back the state of an earlier
// subdocument start (the reason bookmarks carry OuterSave).
std::vector<Bytes> TailDocuments() {
    return {
        FileBytes(Sample("sample.wp4")),
        FileBytes(Sample("damaged.wp4")),
        Cat({Text("One"), B({0x0A, 0xE2, 0x01, 0xFF, 0x0A, 0x4B}), Text("Note A"), B({0x0A}), Text("line 2"),
             B({0xE2}), Text(" after"), B({0x0A, 0x0A, 0xD1, 0, 0, 0, 0, 0x0F, 0x46}), Text("Head"),
             B({0xFF, 0, 0, 0}), Text("Two "), B({0x9D}), Text("B"), B({0x9C, 0x0A}), Text("End")}),
        Cat({Text("A"), B({0xE2, 0x01, 0xFF, 0x0A, 0x4B}), Text("n"), B({0xD1, 0, 0, 0, 0, 0x0F, 0x46}), Text("h"),
             B({0xFF, 0, 0, 0, 0xE2}), Text("B"), B({0x0A}), Text("C"), B({0x0A, 0xFF, 0, 0, 0, 0xE2}), Text("DE"),
             B({0xFF, 0x0A, 0x4B}), Text("F"), B({0xE2}), Text("G"), B({0x0A}), Text("H")}),
        B({0x0A, 0x0A, 0x0A}),
        {},
    };
}

TEST(HostBookmarks, ResumingAtEveryParagraphGivesTheTailOfTheText) {
    using S = wp4host::ConvertOptions::Subdocs;
    for (S mode : {S::End, S::Inline, S::Omit}) {
        wp4host::ConvertOptions options;
        options.subdocs = mode;
        int d = 0;
        for (const Bytes &doc : TailDocuments()) {
            Chunks full = ConvertInChunks(doc, wp4host::MakeTextConverter, options);
            for (uint32_t n = 1; n <= full.paragraphs.size(); ++n)
                EXPECT_EQ(ConvertFrom(doc, n, wp4host::MakeTextConverter, options), TextTail(full, n, mode == S::End))
                    << "document " << d << ", paragraph " << n << ", mode " << static_cast<int>(mode);
            ++d;
        }
    }
}

TEST(HostBookmarks, ResumingAtEveryParagraphGivesTheSameCalls) {
    // Below the converters: after a resume the filter makes exactly the
    // calls the uninterrupted reading made from that paragraph on.
    auto filter = wp4host::Filter::BuiltIn();
    for (const Bytes &doc : TailDocuments()) {
        auto file = wp4host::MemoryFile(doc);
        RecordingSink sink;
        Reader reader(*filter, *file, sink);
        std::vector<wp4host::Bookmark> marks;
        std::vector<size_t> at;
        bool more;
        do {
            marks.push_back(reader.mark());
            at.push_back(sink.calls.size());
            more = reader.readParagraph();
        } while (more);
        for (size_t k = 0; k < marks.size(); ++k) {
            auto again = wp4host::MemoryFile(doc);
            RecordingSink tail;
            Reader resumed(*filter, *again, tail);
            ASSERT_TRUE(resumed.resume(marks[k]));
            tail.calls.clear();
            while (resumed.readParagraph()) {
            }
            EXPECT_EQ(tail.calls, Calls(sink.calls.begin() + static_cast<long>(at[k]), sink.calls.end()))
                << "paragraph " << k + 1;
        }
    }
}

TEST(HostBookmarks, WithoutTheOuterStateAStraySubdocumentEndWouldGoAstray) {
    // The fourth tail document: resuming at paragraph 3 with OuterSave left
    // as a fresh block has it decodes the stray end differently.
    Bytes doc = TailDocuments()[3];
    auto filter = wp4host::Filter::BuiltIn();
    auto file = wp4host::MemoryFile(doc);
    wp4host::Sink none;
    Reader skim(*filter, *file, none);
    skim.readParagraph();
    skim.readParagraph();
    wp4host::Bookmark b = skim.mark();
    wp4host::Bookmark fresh = b;
    {
        auto f = wp4host::MemoryFile({});
        Reader blank(*filter, *f, none);
        fresh.outer = blank.mark().outer;
    }
    ASSERT_NE(b.outer, fresh.outer);
    auto textFrom = [&](const wp4host::Bookmark &m) {
        std::string out;
        auto o = wp4host::StringOutput(out);
        auto conv = wp4host::MakeTextConverter(*o, {});
        auto f = wp4host::MemoryFile(doc);
        Reader r(*filter, *f, *conv);
        r.resume(m);
        while (r.readParagraph()) {
        }
        conv->finish();
        return out;
    };
    EXPECT_NE(textFrom(b), textFrom(fresh));
}
