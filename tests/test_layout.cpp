// wp4 text --layout: documents laid out in character columns.
#include <gtest/gtest.h>

#include <random>

#include "host_testing.h"
#include "wp4layout.hpp"

using namespace wp4test;
using Subdocs = wp4host::ConvertOptions::Subdocs;
using Origin = wp4host::LayoutOptions::Origin;

namespace {

// Binds one set of layout options into a converter factory for ConvertInChunks and ConvertFrom.
// They are captured by value, so the returned function stays usable after the argument is gone.
MakeConverterFn Layout(wp4host::LayoutOptions layout) {
    return [layout](wp4host::Output &out, const wp4host::ConvertOptions &options) {
        return wp4host::MakeLayoutConverter(out, options, layout);
    };
}

// Converts the document and joins head, paragraphs and foot into one string for comparison. A cpi
// of 0 forces no pitch: the document's font code then decides the columns, as the pitch 12 row
// shows.
std::string Laid(const Bytes &doc, Origin origin = Origin::Margin, int cpi = 0, Subdocs mode = Subdocs::End) {
    wp4host::ConvertOptions options;
    options.subdocs = mode;
    wp4host::LayoutOptions layout;
    layout.origin = origin;
    layout.columnsPerInch = cpi;
    Chunks c = ConvertInChunks(doc, Layout(layout), options);
    std::string s = c.head;
    for (const std::string &p : c.paragraphs) s += p;
    return s + c.foot;
}

// A line of text placed at columns: {{0, "a"}, {10, "b"}}.
std::string At(std::initializer_list<std::pair<size_t, const char *>> parts) {
    std::string s;
    for (const auto &p : parts) {
        // Padding counts bytes and only lengthens the string. The parts {0, "a"}, {10, "b"} give
        // a, nine spaces and b; a part whose column has already been passed is appended directly,
        // without a gap.
        if (s.size() < p.first) s.resize(p.first, ' ');
        s += p.second;
    }
    return s + "\n";
}

// Margins at columns (pitch 10) from the page's edge: 0xC0, the old two,
// the new two.
Bytes Margins(int left, int right) { return B({0xC0, 0, 0, left, right, 0xC0}); }

struct LayoutCase {
    const char *name;
    Bytes in;
    std::string out;
    Origin origin = Origin::Margin;
    int cpi = 0;
};

}  // namespace

TEST(Layout, MarginsWrappingAndPitch) {
    // Without a margin code the left margin is column 10, so Hi gets ten spaces at the page
    // origin. In the hard space row, aaaa bbb, 0xA0 and cc make 11 characters for a width of 10,
    // so the line breaks at the ordinary space before bbb. The expected literal there is split
    // after \xA0 because the letters cc are hexadecimal digits too and would join the escape.
    const LayoutCase cases[] = {
        {"empty document", {}, ""},
        {"at the left margin", Text("Hi"), "Hi\n"},
        {"page edge: the margin as spaces", Text("Hi"), At({{10, "Hi"}}), Origin::Page},
        {"empty paragraphs are empty lines", Text("A\n\nB\n"), "A\n\nB\n"},
        {"wrapped on the last space", Cat({Margins(20, 40), Text("aaaa bbbb cccc dddd eeee ffff")}),
         "aaaa bbbb cccc dddd\neeee ffff\n"},
        {"a space at the margin ends the line", Cat({Margins(20, 30), Text("aaaa bbbbb cc")}), "aaaa bbbbb\ncc\n"},
        {"a word longer than the line is cut", Cat({Margins(20, 30), Text("abcdefghijklmno pq")}),
         "abcdefghij\nklmno pq\n"},
        {"wrapped lines keep the page edge", Cat({Margins(20, 30), Text("aaaa bbbb cccc")}),
         At({{20, "aaaa bbbb"}}) + At({{20, "cccc"}}), Origin::Page},
        {"soft returns are spaces to wrap at", Cat({Margins(20, 30), Text("aaaa"), B({0x0D}), Text("bbbbbb cc")}),
         "aaaa\nbbbbbb cc\n"},
        // Pitch 12 (font code 0xCB): 12 columns an inch, margins included.
        {"pitch 12", Cat({B({0xCB, 0x00, 0x00, 0x0C, 0x00, 0xCB}), Text("x")}), At({{12, "x"}}), Origin::Page},
        {"columns per inch forced", Text("x"), At({{12, "x"}}), Origin::Page, 12},
        {"hard space does not break", Cat({Margins(20, 30), Text("aaaa bbb"), B({0xA0}), Text("cc")}),
         "aaaa\nbbb\xC2\xA0" "cc\n"},
        {"soft hyphen leaves the word whole", Cat({Text("syl"), B({0xAC}), Text("lable")}), "syllable\n"},
        // A form feed stands on a line of its own; the paragraph goes on.
        {"page break", Cat({Text("one"), B({0x0C}), Text("two")}), "one\n\f\ntwo\n"},
        {"page break before a hard return", Cat({Text("one"), B({0x0C}), Text("\ntwo")}), "one\n\f\ntwo\n"},
        {"page break at the end", Cat({Text("one\n"), B({0x0C})}), "one\n\f\n"},
    };
    for (const LayoutCase &c : cases) EXPECT_EQ(Laid(c.in, c.origin, c.cpi), c.out) << c.name;
}

// Centring and flush right work between the margins, which without a margin code are columns 10
// and 75, 65 apart. One character is centred at (65 - 1) / 2 = 32; two come to 31.5, taken down to
// 31, which is 41 from the page's edge. Page 1 has six characters and starts at 75 - 6 = 69.
// Spacing counts half lines: 4 puts an empty line after each line, while 3 saves up the odd halves
// and puts one after every second line.
TEST(Layout, TabStopsIndentsAlignmentSpacing) {
    // Stops at columns 20, 30, 40 and 50 of the page: 10, 20, 30 and 40
    // from the left margin. Types: 0 left, 1 centre, 2 right, 3 decimal,
    // 4 left with dots, 6 right with dots, 7 decimal with dots.
    Bytes stops = TabSetCode({20, 30, 40, 50}, {0, 2, 1, 3});
    // Expected columns count from the margin at 10, so the right stop at page column 30 is 20 here
    // and XYZ starts at 20 - 3 = 17. The centre stop at 30 puts cc at 29, and the decimal stop at
    // 40 takes the point itself, which starts 12.5 at 38. A leader fills just the gap: a, nine
    // dots, then b on column 10. In the wrapped row the first line uses 29 of 30 columns, and the
    // tab after gggg is measured from the margin again.
    const LayoutCase cases[] = {
        {"left, right, centre and decimal stops",
         Cat({stops, Text("a\tb\tc\tdd\t12.5")}), At({{0, "a"}, {10, "b"}, {19, "c"}, {29, "dd"}, {38, "12.5"}})},
        {"decimal without its character ends at the stop", Cat({stops, Text("\t\t\t\t125")}), At({{37, "125"}})},
        {"a table: every row on the same columns",
         Cat({stops, Text("Item\tN\tX\tc\t4.50\nPens\t100\tXYZ\tcc\t0.35\n")}),
         At({{0, "Item"}, {10, "N"}, {19, "X"}, {30, "c"}, {39, "4.50"}}) +
             At({{0, "Pens"}, {10, "100"}, {17, "XYZ"}, {29, "cc"}, {39, "0.35"}})},
        {"text past a stop goes to the next", Cat({stops, Text("abcdefghijkl\tb")}), At({{0, "abcdefghijkl"}, {19, "b"}})},
        {"past the last stop: the next half inch", Cat({TabSetCode({20}, {0}), Text("\tx\ty")}), At({{10, "x"}, {15, "y"}})},
        {"left stop with a dot leader", Cat({TabSetCode({20}, {4}), Text("a\tb")}), "a.........b\n"},
        {"right stop with a dot leader", Cat({TabSetCode({30}, {6}), Text("Total\t9")}), "Total..............9\n"},
        {"tabs on a wrapped line fall on the stops",
         Cat({Margins(10, 40), TabSetCode({20}, {0}), Text("aaaa bbbb cccc dddd eeee ffff gggg\tz")}),
         "aaaa bbbb cccc dddd eeee ffff\n" + At({{0, "gggg"}, {10, "z"}})},
        {"centred line", Cat({B({0xC3, 0, 0, 0, 0xC3}), Text("c\nn")}), At({{32, "c"}}) + "n\n"},
        {"centred line from the page edge", Cat({B({0xC3, 0, 0, 0, 0xC3}), Text("cc")}), At({{41, "cc"}}), Origin::Page},
        {"flush right line", Cat({B({0xC4, 0x0A, 0, 0, 0xC4}), Text("r")}), At({{64, "r"}})},
        {"flush right ends at the right margin's column", Cat({B({0xC4, 0x0A, 0, 0, 0xC4}), Text("Page 1")}),
         At({{69, "Page 1"}}), Origin::Page},
        {"left indent: every line", Cat({Margins(10, 30), B({0xCC, 0, 15, 0xCC}), Text("aaaa bbbb cccc dddd")}),
         At({{5, "aaaa bbbb cccc"}}) + At({{5, "dddd"}})},
        {"hanging: text, then an indent", Cat({Text("1."), B({0xE0, 0, 5, 0xE0}), Text("item")}), At({{0, "1."}, {5, "item"}})},
        {"double spacing", Cat({B({0xC1, 0, 4, 0xC1}), Text("a\nb")}), "a\n\nb\n\n"},
        {"one and a half", Cat({B({0xC1, 0, 3, 0xC1}), Text("a\nb\nc\nd")}), "a\nb\n\nc\nd\n\n"},
    };
    for (const LayoutCase &c : cases) EXPECT_EQ(Laid(c.in, c.origin, c.cpi), c.out) << c.name;
}

TEST(Layout, SubdocumentsInEachMode) {
    Bytes doc = Cat({HeaderWith("Head"), Text("Body"), NoteWith("Fine print"), Text(" goes on.\nNext"), NoteWith("Second")});
    // With End the main text keeps numbered references, and the subdocuments follow after an empty
    // line in document order, the header labelled with the paragraph it stands in.
    EXPECT_EQ(Laid(doc, Origin::Margin, 0, Subdocs::End),
              "Body[1] goes on.\nNext[2]\n\n[Header/footer, paragraph 1]\nHead\n[1] Fine print\n[2] Second\n");
    EXPECT_EQ(Laid(doc, Origin::Margin, 0, Subdocs::Inline),
              "[Header/footer]\nHead\nBody[Note 1: Fine print] goes on.\nNext[Note 2: Second]\n");
    EXPECT_EQ(Laid(doc, Origin::Margin, 0, Subdocs::Omit), "Body goes on.\nNext\n");
    // A header with its own margins of 0 and 0 is laid out in the main text's.
    EXPECT_EQ(Laid(Cat({Doc().headerStart({0, 0, 0, 0}, 0, 0).text("h").subdocEnd().b, Text("x")}), Origin::Page, 0,
                   Subdocs::Inline),
              "[Header/footer]\n" + At({{10, "h"}}) + At({{10, "x"}}));
}

// No line passes the right margin's column, whatever the text, tabs,
// indents and margins.
TEST(Layout, NoLinePastTheRightMargin) {
    // The fixed seed and the standard's definition of mt19937 give the same documents on every
    // run, so the round number in a failure is enough to repeat it. Plain remainders keep this
    // true across standard libraries, whose distributions may differ.
    std::mt19937 rng(7);
    const Bytes pieces[] = {Text("word "), Text("longerwordthanmost "), Text("\t"), Text("\n"), B({0xA0}),
                            TabSetCode({15, 40, 60, 70}, {3, 2, 1, 6}), B({0xC3, 0, 0, 0, 0xC3}),
                            B({0xC4, 0x0A, 0, 0, 0xC4}), B({0xCC, 0, 15, 0xCC}), B({0xE0, 0, 5, 0xE0}),
                            Text(std::string(90, 'x').c_str()), Text("3.25")};
    for (int round = 0; round < 100; ++round) {
        // Gives 30 to 79, so with the left margin at 10 a line has 20 to 69 columns, and the run
        // of 90 x always has to be cut.
        int right = 30 + static_cast<int>(rng() % 50);
        Bytes doc = Margins(10, right);
        for (int i = 0; i < 80; ++i) {
            const Bytes &p = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
            doc.insert(doc.end(), p.begin(), p.end());
        }
        std::string out = Laid(doc, Origin::Page);
        size_t start = 0;
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            std::string line = out.substr(start, end - start);
            size_t columns = 0;
            // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the hard
            // space, 0xC2 0xA0, is one column.
            for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
            EXPECT_LE(columns, static_cast<size_t>(right)) << "round " << round << ": " << line;
            start = end + 1;
        }
    }
}

// The text framing: from paragraph N, the chunks N.. of the full layout.
TEST(Layout, ResumedAtEveryParagraph) {
    // The tab stops, double spacing and narrower margins are set in early paragraphs and hold for
    // later ones, so a conversion that starts later still has to pick them up.
    Bytes doc = Cat({TabSetCode({20, 30}, {2, 3}), Text("a\tb\tc\n"), B({0xC1, 0, 4, 0xC1}), Text("double\n"),
                     Margins(15, 40), Text("a long line of words that wraps at the margin\n"), B({0x0C}),
                     Text("after\n\nlast")});
    for (Subdocs mode : {Subdocs::Inline, Subdocs::Omit}) {
        wp4host::ConvertOptions options;
        options.subdocs = mode;
        Chunks full = ConvertInChunks(doc, Layout({}), options);
        for (uint32_t n = 1; n <= full.paragraphs.size(); ++n) {
            std::string want = full.head;
            for (size_t k = n - 1; k < full.paragraphs.size(); ++k) want += full.paragraphs[k];
            EXPECT_EQ(ConvertFrom(doc, n, Layout({}), options), want + full.foot) << "from " << n;
        }
    }
}

TEST(Layout, SamplesThroughTheCommand) {
    RunResult r = RunWp4({"text", "--layout", Sample("sample.wp4")});
    ASSERT_EQ(r.code, 0) << r.err;
    // The sample is at pitch 12: its margins of 1.2 in and 7.2 in are
    // columns 14 and 86; its table's stops fall on columns.
    EXPECT_NE(r.out.find(At({{38, "Harbour Office Supplies"}})), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(At({{14, "Paper"}, {26, "12"}, {49, "4.50"}, {69, "54.00"}})), std::string::npos) << r.out;
    // Page 1 takes columns 80 to 85 and so ends at the right margin, 86; the form feed's own line
    // follows directly.
    EXPECT_NE(r.out.find(At({{80, "Page 1"}}) + "\f\n"), std::string::npos) << r.out;
    RunResult margin = RunWp4({"text", "--layout=margin", "--columns-per-inch", "10", Sample("sample.wp4")});
    ASSERT_EQ(margin.code, 0) << margin.err;
    EXPECT_NE(margin.out.find("\nDear Ms. Alvarez,\n"), std::string::npos) << margin.out;
    // Exit code 2 answers each misuse from here on: an unknown origin, a pitch without --layout, a
    // pitch of 0, and --layout with html.
    EXPECT_EQ(RunWp4({"text", "--layout=left", Sample("sample.wp4")}).code, 2);
    EXPECT_EQ(RunWp4({"text", "--columns-per-inch", "12", Sample("sample.wp4")}).code, 2);
    EXPECT_EQ(RunWp4({"text", "--layout", "--columns-per-inch", "0", Sample("sample.wp4")}).code, 2);
    EXPECT_EQ(RunWp4({"html", "--layout", Sample("sample.wp4")}).code, 2);
}

namespace {

// The lines a layout writer hands over, with their cells' attributes: what
// wp4 view draws from.
struct LaidLines final : wp4host::LayoutWriter {
    explicit LaidLines(const wp4host::LayoutOptions &o) : LayoutWriter(Subdocs::End, o) {}
    std::vector<std::vector<wp4host::Cell>> lines;
    std::vector<int> levels;
    void onLine(const wp4host::LaidLine &l) override {
        lines.emplace_back(l.cells, l.cells + l.count);
        levels.push_back(l.level);
    }
};

// Feeds the document through a reader into the writer, with begin before the first paragraph and
// finish after the last. The loop body is empty because reading itself drives the writer's
// callbacks. The filter and the file are declared before the reader and so outlive it.
LaidLines &Lay(LaidLines &w, const Bytes &doc) {
    auto filter = wp4host::Filter::BuiltIn();
    auto file = wp4host::MemoryFile(doc);
    wp4host::Reader reader(*filter, *file, w);
    w.begin();
    while (reader.readParagraph()) {
    }
    w.finish();
    return w;
}

// The attributes of the first cell holding `c` in main-text line `k`
// (0xFFFF where there is none).
uint16_t AttrsOf(const LaidLines &w, size_t k, char32_t c) {
    for (size_t i = 0; i < w.lines.size(); ++i) {
        // The level is tested first, so k goes down only on main-text lines: with k = 1 the first
        // such line is skipped and the second searched. Lines of notes in between do not shift the
        // count.
        if (w.levels[i] != 0 || k-- > 0) continue;
        for (const wp4host::Cell &cell : w.lines[i])
            if (cell.ch == c) return cell.attrs;
        break;
    }
    return 0xFFFF;
}

}  // namespace

TEST(Layout, CellsCarryTheAttributes) {
    wp4host::LayoutOptions o;
    o.origin = Origin::Margin;
    o.markMalformed = true;
    LaidLines w(o);
    // The first main line is B, U, x, the note's reference, the leader dots and L; the second is
    // a, the mark and b, since 0xC5 closed by 0xC6 is malformed; the third is the 2 after 0xBC.
    Lay(w, Cat({B({0x9D}), Text("B"), B({0x9C, 0x94}), Text("U"), B({0x95}), Text("x"), NoteWith("n"),
                TabSetCode({30}, {4}), Text("\tL\n"), Text("a"), B({0xC5, 1, 2, 3, 4, 0xC6}), Text("b\n"),
                B({0xBC}), Text("2")}));
    ASSERT_GE(w.lines.size(), 4u);
    EXPECT_EQ(AttrsOf(w, 0, U'B'), wp4host::kBold);
    EXPECT_EQ(AttrsOf(w, 0, U'U'), wp4host::kUnderline);
    EXPECT_EQ(AttrsOf(w, 0, U'x'), 0);
    EXPECT_EQ(AttrsOf(w, 0, U'['), wp4host::kCellNoteRef);
    EXPECT_EQ(AttrsOf(w, 0, U'.'), wp4host::kCellLeader);
    // The malformed code's mark stands where it was.
    EXPECT_EQ(AttrsOf(w, 1, U'\u00A4'), wp4host::kCellMalformed);
    EXPECT_EQ(AttrsOf(w, 2, U'2'), wp4host::kCellSuper);
    // The note's own line, at its level, begins with its number.
    bool noteLine = false;
    // Tests the level as well as the bracket, because the reference in the main text is written
    // with [ too.
    for (size_t k = 0; k < w.lines.size(); ++k)
        if (w.levels[k] == 1 && !w.lines[k].empty() && w.lines[k][0].ch == U'[') noteLine = true;
    EXPECT_TRUE(noteLine);
}
