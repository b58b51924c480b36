// What the structure makes of the codes the filter passes over: page
// numbers, note kinds and numbers, columns, redline, the tab set of 4.1 and
// earlier and the tab-align character, as events and as pageCodes(), on
// built documents and on torture4.wp, a real 4.2 document.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "cli/cli.h"
#include "host_testing.h"
#include "wp4structure.hpp"

using namespace wp4test;
using namespace wp4host;

namespace {

const char *kPositions[] = {"none", "TL", "TC", "TR", "TLR", "BL", "BC", "BR", "BLR", "?"};

// Writes down the page-code events, with the state each one shows.
class CodesLog final : public Structure {
public:
    std::string log;

protected:
    void onText(const char *s, size_t n, size_t) override { log += std::string(s, n); }
    void onHardReturn() override { log += depth() ? "<br>" : "<p>"; }
    void onHardPage() override { log += pageCodes().columnMode ? "<column break>" : "<page>"; }
    void onSubdocBegin() override { log += "{"; }
    void onSubdocEnd() override { log += "}"; }
    void onPageNumber() override { log += "<#>"; }
    void onPageNumbering() override {
        const PageCodes &c = pageCodes();
        log += std::string("<numbering ") + kPositions[static_cast<int>(c.position)];
        if (c.numberSet) log += " " + std::to_string(c.number) + (c.roman ? " roman" : " arabic");
        log += ">";
    }
    void onNoteNumber() override { log += "<note#>"; }
    void onNoteDefinition() override {
        const NoteDefinition &n = pageCodes().note;
        log += std::string("<") + (n.endnote ? "endnote" : "footnote") + " " +
               (n.characters ? "chars " + std::to_string(n.charCount) + "x" + std::to_string(n.character)
                             : std::to_string(n.number)) +
               ">";
    }
    void onNextNoteNumber() override { log += "<next note " + std::to_string(pageCodes().nextNote) + ">"; }
    void onColumns() override {
        const ColumnDefinition &c = pageCodes().columns;
        log += "<columns " + std::to_string(c.count) + (c.parallel ? " parallel" : " newspaper");
        for (int i = 0; i < c.count; ++i)
            log += " " + std::to_string(c.left[static_cast<size_t>(i)]) + "-" +
                   std::to_string(c.right[static_cast<size_t>(i)]);
        log += ">";
    }
    void onColumnMode(bool on) override { log += on ? "<columns on>" : "<columns off>"; }
    void onRedline(bool on) override { log += on ? "<red>" : "</red>"; }
    void onOldTabSet(const layout::TabList &t) override {
        log += "<old tabs";
        for (int i = 0; i < t.count; ++i) log += " " + std::to_string(t.stops[i].Position);
        log += ">";
    }
    void onTabAlign() override {
        log += std::string("<align '") + static_cast<char>(pageCodes().alignChar) + "'" +
               (pageCodes().alignLeader ? " dots" : "") + ">";
    }
};

std::string Log(const Bytes &doc) {
    auto filter = Filter::BuiltIn();
    auto file = MemoryFile(doc);
    CodesLog s;
    Reader reader(*filter, *file, s);
    s.begin();
    while (reader.readParagraph()) {
    }
    s.finish();
    return s.log;
}

// A column definition 0xF3: `count` (its high bit parallel) and the pairs.
Bytes ColumnsF3(int count, std::initializer_list<int> pairs) {
    Bytes p(98, 0);
    p[49] = static_cast<uint8_t>(count);
    size_t i = 50;
    for (int v : pairs) p[i++] = static_cast<uint8_t>(v);
    return Doc().code(0xF3, p).b;
}

// An old tab set 0xC9 with stops at `columns` in its new table.
Bytes OldTabs(std::initializer_list<int> columns) {
    Bytes p(40, 0);
    for (int c : columns) p[20 + static_cast<size_t>(c >> 3)] |= static_cast<uint8_t>(0x80 >> (c & 7));
    return Doc().code(0xC9, p).b;
}

}  // namespace

// One feature a row, then combined.
TEST(StructureCodes, EventsForEachFeature) {
    const struct {
        const char *name;
        Bytes doc;
        std::string log;
    } cases[] = {
        {"page number in a header", HeaderWith("Page \x02"), "{Page <#>}"},
        {"page number in the text", Doc().text("p").byte(0x02).ret().b, "p<#><p>"},
        {"page-number position bottom centre", Doc().code(0xC6, {0, 6}).b, "<numbering BC>"},
        {"new page number 6, Arabic", Doc().code(0xC7, {0, 0, 0x00, 0x06}).b, "<numbering none 6 arabic>"},
        {"new page number 3, Roman", Doc().code(0xC7, {0, 0, 0x80, 0x03}).b, "<numbering none 3 roman>"},
        {"page number from 15 bits", Doc().code(0xC7, {0, 0, 0x81, 0x00}).b, "<numbering none 256 roman>"},
        {"endnote 1", B({0xE2, 0x02, 0x00, 0x01, 0x01, 0x01, 0x00, 0xFF, 0x00, 0x00, 0x41, 0xE2}),
         "<endnote 1>{A}"},
        {"footnote 130: two 7-bit bytes", B({0xE2, 0x00, 0x01, 0x02, 0x00, 0x01, 0xFF, 0x0A, 0x4B, 0x42, 0xE2}),
         "<footnote 130>{B}"},
        {"footnote marked by characters", B({0xE2, 0x01, 0x02, '*', 0x00, 0x01, 0xFF, 0x0A, 0x4B, 0xE2}),
         "<footnote chars 2x42>{}"},
        {"number of the note", B({0xE2, 0x00, 0x00, 0x03, 0x00, 0x01, 0xFF, 0x0A, 0x4B, 0x8D, 0x43, 0xE2}),
         "<footnote 3>{<note#>C}"},
        {"next note number 512", Doc().code(0xE4, {0, 0, 0x04, 0x00}).b, "<next note 512>"},
        {"two newspaper columns, 4.1 form",
         Doc().code(0xDD, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02, 10, 40, 45, 75, 0, 0, 0, 0, 0, 0}).b,
         "<columns 2 newspaper 1440-5760 6480-10800>"},
        {"three parallel columns", ColumnsF3(0x83, {10, 30, 35, 55, 60, 80}),
         "<columns 3 parallel 1440-4320 5040-7920 8640-11520>"},
        {"column mode, a column break, 0x88 ends it after its paragraph",
         Doc().byte(0x87).text("left").byte(0x0C).text("right").byte(0x88).text("after").b,
         "<columns on>left<column break>right<p><columns off>after"},
        {"0xB0 ends columns after its page",
         Doc().byte(0x87).text("l").byte(0x0C).text("r").byte(0xB0).text("x").b,
         "<columns on>l<column break>r<column break><columns off>x"},
        {"0xAF ends columns with the line", Doc().byte(0x87).text("l").byte(0xAF).text("x").b,
         "<columns on>l<p><columns off>x"},
        {"a hard page outside column mode", Doc().text("a").byte(0x0C).text("b").b, "a<page>b"},
        {"redline", Doc().text("c").byte(0x90).text("h").byte(0x91).text("a").b, "c<red>h</red>a"},
        {"redline off when off: nothing", Doc().byte(0x91).b, ""},
        {"old tab set: left stops from the left margin", OldTabs({15, 25, 40}), "<old tabs 720 2160 4320>"},
        {"old tab set: a trailing half-inch run keeps its first",
         OldTabs({12, 20, 25, 30, 35}), "<old tabs 288 1440>"},
        {"tab-align on '.'", Doc().code(0xC4, {0x2E, 0x19, 0x15}).text("12.50").b, "<align '.'>12.50"},
        {"dot-leader flush right, a tab for the filter", Doc().code(0xC4, {0x8A, 0x4D, 0x42}).b, "<align '\n' dots>"},
        {"combined",
         Cat({Doc().code(0xC6, {0, 3}).code(0xC7, {0, 0, 0x80, 0x01}).b, HeaderWith("\x02"),
              Doc().byte(0x90).text("x").byte(0x91).code(0xE4, {0, 0, 0, 5}).b,
              B({0xE2, 0x02, 0x00, 0x05, 0x00, 0x01, 0x00, 0xFF, 0x00, 0x00, 0x8D, 0xE2})}),
         "<numbering TR><numbering TR 1 roman>{<#>}<red>x</red><next note 5><endnote 5>{<note#>}"},
    };
    for (const auto &c : cases) EXPECT_EQ(Log(c.doc), c.log) << c.name;
}

// A sink that is no CodeSink gets no SOCode: the filter's other calls are
// all it sees (the writers' outputs stay as they were: their own tests).
TEST(StructureCodes, PlainSinksAreNotToldOfCodes) {
    struct Counting : Sink {
        int chars = 0;
        void Char(int32_t) override { ++chars; }
    } plain;
    auto filter = Filter::BuiltIn();
    auto file = MemoryFile(Doc().byte(0x02).code(0xC6, {0, 6}).text("ab").b);
    Reader reader(*filter, *file, plain);
    reader.readAll();
    EXPECT_EQ(plain.chars, 2);
}

// torture4.wp, a real 4.2 document in wp2latex's examples: header A reads
// "Page " and the page number; its numbering is set at the bottom centre,
// from page 256 in Roman, then 6; a footnote numbered after "next note 512",
// an endnote 1 with its number marker; two newspaper columns with a column
// break, ended by 0xB0; redline on one letter.
TEST(StructureCodes, Torture4) {
    const std::string path = "/usr/share/doc/wp2latex/examples/torture4.wp";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << "wp2latex's examples/torture4.wp is not installed (Debian package wp2latex; .ci/deps ci "
                        "installs it)";
    std::string log = Log(FileBytes(path));
    auto has = [&](const std::string &s) { return log.find(s) != std::string::npos; };
    EXPECT_TRUE(has("{Page <#>}")) << log;
    EXPECT_TRUE(has("<numbering BC><numbering BC 256 roman>")) << log;
    EXPECT_TRUE(has("<numbering BC 6 arabic>")) << log;
    EXPECT_TRUE(has("<next note 512>")) << log;
    EXPECT_TRUE(has("<endnote 1>{<note#>")) << log;
    EXPECT_TRUE(has("<columns 2 newspaper 1440-5760 6480-10800>")) << log;
    EXPECT_TRUE(has("<columns on>left<column break>right<column break><columns off>")) << log;
    EXPECT_TRUE(has("c<red>h</red>")) << log;
    EXPECT_TRUE(has("<align '.'>")) << log;
}

// The stops of an old tab set are the stops in force, as a 4.2 tab set's
// would be: a tab goes to them, in the paragraph and after it (the filter's
// replay of its own list does not undo them); a later 0xF1 replaces them.
TEST(StructureCodes, OldTabSetStopsAreInForce) {
    struct Tabs final : Structure {
        std::string log;
        void onTab(const TabEvent &e) override { log += "<tab " + std::to_string(e.begun.anchor) + ">"; }
        void onHardReturn() override { log += "<p>"; }
    };
    auto run = [](const Bytes &doc) {
        auto filter = Filter::BuiltIn();
        auto file = MemoryFile(doc);
        Tabs s;
        Reader reader(*filter, *file, s);
        s.begin();
        while (reader.readParagraph()) {
        }
        s.finish();
        return s.log;
    };
    EXPECT_EQ(run(Cat({OldTabs({30, 50}), B({0x09, 0x09, 0x0A, 0x09, 0x0A})})), "<tab 2880><tab 5760><p><tab 2880><p>");
    EXPECT_EQ(run(Cat({OldTabs({30}), B({0x0A}), TabSetCode({20}), B({0x09, 0x0A})})), "<p><tab 1440><p>");
}

// ---- what carries from one paragraph to the next survives --from

namespace {

// The page codes in force, and the tab stops, as text.
std::string Describe(const Structure &s) {
    const PageCodes &c = s.pageCodes();
    std::string d = std::string(kPositions[static_cast<int>(c.position)]) + " " +
                    (c.numberSet ? std::to_string(c.number) + (c.roman ? "r" : "a") : "-") + " next " +
                    std::to_string(c.nextNote) + " cols " + std::to_string(c.columns.count) +
                    (c.columns.parallel ? "p" : "n") + (c.columnMode ? " on" : " off") +
                    (c.redline ? " red" : "") + " tabs";
    for (int i = 0; i < s.format().tabs.count; ++i) d += " " + std::to_string(s.format().tabs.stops[i].Position);
    return d;
}

// The state at the end of each main-text paragraph, from paragraph `from`.
class Snapshots final : public Structure {
public:
    std::vector<std::string> at;  // [i]: paragraph from + i
protected:
    void onHardReturn() override {
        if (depth() == 0) at.push_back(Describe(*this));
    }
};

std::vector<std::string> From(const Bytes &doc, uint32_t from, const Bookmark *checkpoint = nullptr) {
    auto filter = Filter::BuiltIn();
    auto file = MemoryFile(doc);
    Bookmark b;
    {
        SkimSink skim;
        Reader r(*filter, *file, skim);
        if (checkpoint) {
            EXPECT_TRUE(r.resume(*checkpoint));
        }
        while (r.paragraph() < from && r.readParagraph()) {
        }
        b = r.mark();
    }
    Snapshots s;
    Reader reader(*filter, *file, s);
    if (from > 1) {
        EXPECT_TRUE(reader.resume(b));
    }
    s.begin();
    while (reader.readParagraph()) {
    }
    s.finish();
    return s.at;
}

// Paragraphs that change each carried feature, apart by `filler`
// paragraphs of 100 bytes (so that an index has checkpoints among them).
Bytes Carrying(int filler) {
    Bytes para(99, 'x');
    para.push_back(0x0A);
    std::vector<Bytes> changes = {
        Doc().code(0xC6, {0, 6}).code(0xC7, {0, 0, 0x80, 0x03}).text("numbered").ret().b,
        Doc().code(0xE4, {0, 0, 0, 7}).text("notes").ret().b,
        Cat({ColumnsF3(0x82, {10, 40, 45, 75}), Doc().byte(0x87).text("columns").ret().b}),
        Doc().byte(0x90).text("red").ret().b,
        Doc().text("out").byte(0x88).b,
        Doc().byte(0x91).text("black").ret().b,
        Cat({OldTabs({20, 33}), Doc().text("old tabs").byte(0x09).ret().b}),
        Cat({TabSetCode({25}), Doc().text("new tabs").ret().b}),
    };
    Bytes doc;
    for (const Bytes &c : changes) {
        doc.insert(doc.end(), c.begin(), c.end());
        for (int i = 0; i < filler; ++i) doc.insert(doc.end(), para.begin(), para.end());
    }
    return doc;
}

}  // namespace

// From every paragraph, by reading forward (a skim), every paragraph begins
// in the state the whole reading gives it.
TEST(StructureCodes, CarriedStateSurvivesFrom) {
    Bytes doc = Carrying(1);
    std::vector<std::string> whole = From(doc, 1);
    ASSERT_EQ(whole.size(), 16u);
    // The features, one by one, in the whole reading.
    EXPECT_EQ(whole[1], "BC 3r next 0 cols 0n off tabs");
    EXPECT_EQ(whole[5], "BC 3r next 7 cols 2p on tabs");
    EXPECT_EQ(whole[7], "BC 3r next 7 cols 2p on red tabs");
    EXPECT_EQ(whole[9], "BC 3r next 7 cols 2p off red tabs");
    EXPECT_EQ(whole[13], "BC 3r next 7 cols 2p off tabs 1440 3312");
    EXPECT_EQ(whole[15], "BC 3r next 7 cols 2p off tabs 2160");
    for (uint32_t n = 2; n <= whole.size(); ++n) {
        std::vector<std::string> tail = From(doc, n);
        ASSERT_FALSE(tail.empty()) << "from " << n;
        EXPECT_EQ(tail, std::vector<std::string>(whole.begin() + (n - 1), whole.end())) << "from " << n;
    }
}

// Through an index: its checkpoints keep the carried codes (format 3), and
// a reading resumed at one and read forward begins each paragraph as the
// whole reading does.
TEST(StructureCodes, CarriedStateSurvivesFromWithIndex) {
    TempDir dir;
    Bytes doc = Carrying(300);  // 240 KB: checkpoints every 64 KiB
    const std::string path = dir / "d.wp4", index = dir / "d.index.jsonl";
    WriteFile(path, doc);
    RunResult made = RunWp4({"index", path});
    ASSERT_EQ(made.code, 0) << made.err;
    WriteFile(index, Bytes(made.out.begin(), made.out.end()));
    ASSERT_NE(made.out.find("\"codes\":"), std::string::npos) << "checkpoints keep the codes";
    std::vector<std::string> whole = From(doc, 1);
    auto filter = Filter::BuiltIn();
    for (uint32_t n : {700u, 1000u, 1500u, 2000u, 2400u}) {
        auto file = MemoryFile(doc);
        Bookmark b;
        std::string error;
        ASSERT_TRUE(wp4cli::ReadIndex(index, n, *filter, *file, std::nullopt, &b, &error)) << error;
        ASSERT_GT(b.paragraph, 1u) << "a checkpoint before paragraph " << n;
        std::vector<std::string> tail = From(doc, n, &b);
        ASSERT_FALSE(tail.empty());
        EXPECT_EQ(tail.front(), whole[n - 1]) << "from " << n << " (checkpoint at " << b.paragraph << ")";
    }
}
