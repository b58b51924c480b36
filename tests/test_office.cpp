// The ODT and DOCX converters on small built documents: what the XML holds
// (tab stops with their types, leaders and decimal character, margins,
// indents, alignment, spacing, attributes, notes, headers and footers, page
// breaks) read back from a table of cases; the packages as zip files
// (members, order, compression, times) and their bytes the same run after
// run; styles shared between paragraphs of one format; a failing output.
#include <gtest/gtest.h>
#include <zip.h>

#include <cctype>
#include <cstdlib>
#include <map>

#include "tests/kit/convert_checks.h"
#include "host_testing.h"

using namespace wp4test;

namespace {

bool Has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }
// The search resumes one byte past the start of a match, not past its end, so overlapping matches
// count separately. The parts counted in these tests cannot overlap themselves, which makes the
// result the plain number of occurrences.
size_t Count(const std::string &s, const std::string &part) {
    size_t n = 0;
    for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

using Make = std::unique_ptr<wp4host::Converter> (*)(wp4host::Output &, const wp4host::ConvertOptions &);

// The converter comes in as a factory function, so ODT and DOCX run down the same path. A caller
// that leaves out `failed` passes null to ConvertWhole and does not learn through it whether the
// output failed.
std::string Convert(Make make, const Bytes &doc, wp4host::ConvertOptions options = {}, bool *failed = nullptr) {
    return ConvertWhole(doc, make, options, failed);
}

// Flat output is one XML text with styles, master pages and body together, so a case can look for
// a paragraph and for the style it names in the same string, with no zip to open.
std::string Flat(const Bytes &doc, wp4host::ConvertOptions::Subdocs mode = wp4host::ConvertOptions::Subdocs::End) {
    wp4host::ConvertOptions o;
    o.flat = true;
    o.subdocs = mode;
    return Convert(wp4host::MakeOdtConverter, doc, o);
}

using wp4check::CheckXml;  // well-formed, valid UTF-8

// The members of a zip in `bytes`: name -> contents, in order in `names`;
// `stored` the names kept uncompressed, `times` every member's time.
struct Zip {
    // Archive order has to be kept here because the map below sorts by name, and the order of
    // members is itself under test.
    std::vector<std::string> names;
    std::map<std::string, std::string> parts;
    std::vector<std::string> stored;
    std::vector<time_t> times;
    // Empty when everything was read. A failed open returns with no members at all; a failed
    // member read leaves its message here while the loop goes on, so a later failure overwrites an
    // earlier one.
    std::string error;
};
// Reads a whole archive into memory through libzip. Failures are returned in `error` and not
// asserted here, so a caller must check that field before it relies on the parts.
Zip ReadZip(const std::string &bytes) {
    Zip z;
    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer: the source only borrows the string's memory, so
    // `bytes` has to outlive the archive handle. It does, as the handle is closed before the
    // return.
    zip_source_t *src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    // ZIP_CHECKCONS makes libzip compare the headers of the members with the central directory, so
    // a package whose two records disagree fails to open instead of being read leniently.
    zip_t *za = src ? zip_open_from_source(src, ZIP_CHECKCONS | ZIP_RDONLY, &err) : nullptr;
    if (!za) {
        z.error = zip_error_strerror(&err);
        // Opening hands the source over to the archive only on success. After a failed open it
        // still belongs to the caller and must be freed here; on the good path zip_close releases
        // it, and freeing it here too would be a double free.
        if (src) zip_source_free(src);
        return z;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        std::string data(st.size, '\0');
        zip_file_t *f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        // The null test comes first, so zip_fread is not called on a member that would not open. A
        // read shorter than the size in the directory counts as a failure too; an empty member
        // asks for 0 bytes and gets 0.
        if (!f || zip_fread(f, &data[0], st.size) != static_cast<zip_int64_t>(st.size)) z.error = "cannot read " + std::string(st.name);
        if (f) zip_fclose(f);
        z.names.push_back(st.name);
        z.parts[st.name] = data;
        if (st.comp_method == ZIP_CM_STORE) z.stored.push_back(st.name);
        z.times.push_back(st.mtime);
    }
    zip_close(za);
    return z;
}

// A header or footer with its definition bytes: kind 0 header A, 1 header
// B, 2 footer A, 3 footer B; occurrence 1 every page, 2 odd, 4 even, 0 never.
Bytes Defined(int kind, int occurs, const char *text) {
    // The occurrence sits above the two low bits that hold the kind: header A on every page is 1
    // << 2 | 0 = 4, footer B on odd pages 2 << 2 | 3 = 11. The same byte stands again before the
    // closing 0xD1, so both places take it from this one variable.
    int def = occurs << 2 | kind;
    return Cat({B({0xD1, def, 0, 0xFF, 0xFF, 0, 0}), Text(text), B({0xFF, 0, def, 0xD1})});
}

// One row of a table: a document and the fragments its flat conversion must and must not contain.
// The fragments are exact text, attribute order included, so a change in how the converter orders
// its attributes shows up here.
struct XmlCase {
    const char *name;
    Bytes in;
    std::vector<std::string> has;  // every one in the flat document
    // The default lets a row that has nothing to exclude stop after `has`.
    std::vector<std::string> hasNot = {};
};

// The checks are EXPECT, not ASSERT, so one bad row does not hide the rows after it. The whole
// document is printed for a missing fragment, since a style may have been written but with other
// values.
void ExpectFlat(const std::vector<XmlCase> &cases) {
    for (const XmlCase &c : cases) {
        std::string x = Flat(c.in);
        EXPECT_EQ(CheckXml(x), "") << c.name << "\n" << x;
        for (const std::string &h : c.has) EXPECT_TRUE(Has(x, h)) << c.name << ": wanted " << h << "\nin\n" << x;
        for (const std::string &h : c.hasNot) EXPECT_FALSE(Has(x, h)) << c.name << ": did not want " << h;
    }
}

}  // namespace

TEST(HostOdt, ParagraphFormats) {
    ExpectFlat({
        {"text and escaping", Text("a <b> & c\nd"),
         {"<text:p text:style-name=\"P1\">a &lt;b&gt; &amp; c</text:p><text:p text:style-name=\"P1\">d</text:p>"}},
        {"default page and paragraph",
         Text("x"),
         {"fo:page-width=\"612pt\" fo:page-height=\"792pt\"", "fo:margin-left=\"72pt\" fo:margin-right=\"72pt\"",
          // Only what differs from Standard: nothing here.
          "<style:style style:name=\"P1\" style:family=\"paragraph\" style:parent-style-name=\"Standard\">"
          "<style:paragraph-properties/></style:style>"}},
        {"margins 2 in and 7 in", Cat({B({0xC0, 0, 0, 20, 70, 0xC0}), Text("m")}),
         {"fo:margin-left=\"72pt\" fo:margin-right=\"36pt\""}},
        {"indent both sides", Cat({B({0xE0, 0, 5, 0xE0}), Text("i")}),
         {"fo:margin-left=\"36pt\" fo:margin-right=\"36pt\""}},
        {"hanging indent", Cat({Text("1."), B({0xE0, 0, 5, 0xE0}), Text("item")}),
         {"fo:margin-left=\"36pt\"", "fo:text-indent=\"-36pt\""}},
        {"centred", Cat({B({0xC3, 0, 0, 0, 0xC3}), Text("c")}), {"fo:text-align=\"center\""}},
        {"double spacing", Cat({B({0xC1, 0, 4, 0xC1}), Text("d")}), {"fo:line-height=\"24pt\""}},
        {"8 lines per inch", Cat({B({0xD5, 0, 8, 0xD5}), Text("d")}), {"fo:line-height=\"9pt\""}},
        {"hard page: the paragraph goes on after a break", Cat({Text("one"), B({0x0C}), Text("two")}),
         {"<text:p text:style-name=\"P1\">one</text:p><text:p text:style-name=\"P2\">two</text:p>",
          "style:name=\"P2\" style:family=\"paragraph\" style:parent-style-name=\"Standard\"><style:paragraph-properties "
          "fo:break-before=\"page\"/>"}},
        {"hard page at the end: an empty page", Cat({Text("one\n"), B({0x0C})}),
         {"<text:p text:style-name=\"P1\">one</text:p><text:p text:style-name=\"P2\"></text:p>",
          "fo:break-before=\"page\""}},
        {"a malformed code parts the words around it", Cat({Text("a"), B({0xC5, 1, 2, 3, 4, 0xC6}), Text("b")}),
         {"<text:p text:style-name=\"P1\">a b</text:p>"}},
        {"runs of spaces kept: text:s for every space a reader would collapse",
         Text("  lead\n||  BOXED   ||\nend  \ta  b"),
         {"><text:s text:c=\"2\"/>lead<", ">|| <text:s/>BOXED <text:s text:c=\"2\"/>||<", ">end <text:s/><text:tab/>a <text:s/>b<"}},
        {"hard space, soft hyphen, code page 437", Cat({Text("a"), B({0xA0}), Text("b"), B({0xAC}), Text("c"), B({0xE1, 0x82, 0xE1})}),
         {"a\xC2\xA0" "b\xC2\xAD" "c\xC3\xA9"}},
    });
    // One style for every paragraph of one format.
    std::string x = Flat(Text("a\nb\nc\nd\n"));
    EXPECT_FALSE(Has(x, "style:name=\"P2\"")) << x;
    EXPECT_EQ(Count(x, "<text:p text:style-name=\"P1\">"), 4u);
}

TEST(HostOdt, TabStops) {
    ExpectFlat({
        {"left, right and decimal stops",
         Cat({TabSetCode({20, 40, 50}, {0, 2, 3}), Text("a\tb\tc\t1.5")}),
         {"<style:tab-stops><style:tab-stop style:position=\"72pt\" style:type=\"left\"/>"
          "<style:tab-stop style:position=\"216pt\" style:type=\"right\"/>"
          // past the last stop LibreOffice's default stops are the layout's
          // half-inch grid (from an indent of whole half inches)
          "<style:tab-stop style:position=\"288pt\" style:type=\"char\" style:char=\".\"/></style:tab-stops>",
          ">a<text:tab/>b<text:tab/>c<text:tab/>1.5<"}},
        {"centre stop", Cat({TabSetCode({30}, {1}), Text("a\tb")}),
         {"style:position=\"144pt\" style:type=\"center\""}},
        {"dot leaders", Cat({TabSetCode({30, 40}, {4, 6}), Text("a\tb\tc")}),
         {"style:position=\"144pt\" style:type=\"left\" style:leader-style=\"dotted\" style:leader-text=\".\"",
          "style:position=\"216pt\" style:type=\"right\" style:leader-style=\"dotted\" style:leader-text=\".\""}},
        {"the decimal character of 0xD8", Cat({B({0xD8, 0x00, 0x2C, 0xD8}), TabSetCode({30}, {3}), Text("a\t1,5")}),
         {"style:type=\"char\" style:char=\",\""}},
        {"stops against the left indent", Cat({TabSetCode({30}, {0}), B({0xE0, 0, 5, 0xE0}), Text("a\tb")}),
         {"fo:margin-left=\"36pt\"", "style:position=\"108pt\" style:type=\"left\""}},
        {"flush right after text: a right stop of its own",
         Cat({Text("left"), B({0xC4, 0x0A, 0, 0, 0xC4}), Text("right")}),
         {"style:position=\"468pt\" style:type=\"right\"", ">left<text:tab/>right<"}},
        // Every stop a tab of the line may go to, none it passes over: a
        // reader resolving tabs itself lands each where the layout does.
        {"tab, then flush right: the grid before the text, none between it and the margin",
         Cat({Text("Name:\tJ. Smith"), B({0xC4, 0x0A, 0, 0, 0xC4}), Text("Page 1")}),
         {"<style:tab-stops><style:tab-stop style:position=\"36pt\" style:type=\"left\"/><style:tab-stop style:position=\"72pt\" style:type=\"left\"/><style:tab-stop style:position=\"108pt\" style:type=\"left\"/><style:tab-stop style:position=\"468pt\" style:type=\"right\"/></style:tab-stops>"}},
        // At pitch 12 thirteen characters end 6 twips before the stop at
        // 79.2pt; the layout wants a character's room and goes on to the grid.
        {"a stop within a character of the pen is passed over, and left out",
         Cat({B({0xCB, 0x00, 0x00, 0x0C, 0x00, 0xCB}), TabSetCode({21}, {0}), Text("abcdefghijklm\tx")}),
         {"<style:tab-stops><style:tab-stop style:position=\"108pt\" style:type=\"left\"/>"}, {"79.2pt"}},
        {"an indent of no whole half inches: the grid written to the edge",
         Cat({B({0xE0, 0, 3, 0xE0}), Text("a\tb")}),
         {"<style:tab-stop style:position=\"14.4pt\" style:type=\"left\"/>"
          "<style:tab-stop style:position=\"50.4pt\" style:type=\"left\"/>"}},
        {"a line without a tab: the stops in force alone", Cat({TabSetCode({20}, {0}), Text("a")}),
         {"<style:tab-stops><style:tab-stop style:position=\"72pt\" style:type=\"left\"/></style:tab-stops>"}},
        // One common style a list of stops, the parent of every paragraph
        // style with them.
        {"paragraphs of one list of stops share its style", Cat({TabSetCode({20}, {0}), Text("a\n"), B({0xC3, 0, 0, 0, 0xC3}),
                                                                    Text("b")}),
         {"<style:style style:name=\"Tabs_20_1\" style:display-name=\"Tabs 1\" style:family=\"paragraph\" "
          "style:parent-style-name=\"Standard\"><style:paragraph-properties><style:tab-stops>",
          "style:name=\"P1\" style:family=\"paragraph\" style:parent-style-name=\"Tabs_20_1\"",
          "style:name=\"P2\" style:family=\"paragraph\" style:parent-style-name=\"Tabs_20_1\""},
         {"Tabs_20_2"}},
    });
}

TEST(HostOdt, Attributes) {
    ExpectFlat({
        {"bold", Cat({B({0x9D}), Text("b"), B({0x9C}), Text("x")}),
         {"<text:span text:style-name=\"T1\">b</text:span>x",
          "style:name=\"T1\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\""}},
        // Lines under and through text, never across a tab's gap (as in HTML).
        {"an underlined tab row: its gaps are not underlined", Cat({B({0x94}), Text("a\tb"), B({0x95})}),
         {"<text:span text:style-name=\"T1\">a</text:span><text:tab/><text:span text:style-name=\"T1\">b</text:span>"}},
        {"underline, single", Cat({B({0x94}), Text("u"), B({0x95})}),
         {"style:text-underline-style=\"solid\""}, {"style:text-underline-type", "skip-white-space"}},
        {"underline, double (mode 1)", Cat({B({0xDA, 0, 1, 0xDA, 0x94}), Text("d"), B({0x95})}),
         {"style:text-underline-type=\"double\""}},
        {"underline, mode 2: single, white space not underlined", Cat({B({0xDA, 0, 2, 0xDA, 0x94}), Text("w"), B({0x95})}),
         {"style:text-underline-mode=\"skip-white-space\""}},
        {"strikeout", Cat({B({0x92}), Text("s"), B({0x93})}), {"style:text-line-through-style=\"solid\""}},
        {"superscript", Cat({Text("E=mc"), B({0xBC}), Text("2")}),
         {"style:text-position=\"super 58%\"", "mc<text:span text:style-name=\"T1\">2</text:span>"}},
        {"subscript", Cat({Text("H"), B({0xBD}), Text("2O")}), {"style:text-position=\"sub 58%\""}},
        {"one text style for each format, reused",
         Cat({B({0x9D}), Text("a"), B({0x9C}), Text(" "), B({0x9D}), Text("b"), B({0x9C})}),
         {"<text:span text:style-name=\"T1\">a</text:span> <text:span text:style-name=\"T1\">b</text:span>"},
         {"style:name=\"T2\""}},
    });
}

TEST(HostOdt, NotesHeadersFooters) {
    ExpectFlat({
        {"a note is a footnote where it stands",
         Cat({Text("tax."), NoteWith("net"), Text(" more")}),
         {"tax.<text:note text:id=\"ftn1\" text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
          "<text:note-body><text:p text:style-name=\"Footnote\">net</text:p></text:note-body></text:note><text:s/>more"}},
        {"notes numbered in order, lines as paragraphs",
         Cat({Text("a"), NoteWith("one"), Text("b"), NoteWith("two\nlines")}),
         {"<text:note-citation>2</text:note-citation><text:note-body><text:p text:style-name=\"Footnote\">two</text:p>"
          "<text:p text:style-name=\"Footnote\">lines</text:p>"}},
        {"header A, every page", Cat({Defined(0, 1, "Head"), Text("body")}),
         {"<style:header><text:p text:style-name=\"P1\">Head</text:p></style:header>",
          "style:name=\"P1\" style:family=\"paragraph\" style:parent-style-name=\"Header\""},
         {"<style:header-left", ">Head</text:p><text:p text:style-name=\"P2\">body"}},
        {"headers A and B together", Cat({Defined(0, 1, "A"), Defined(1, 1, "B"), Text("x")}),
         {"<style:header><text:p text:style-name=\"P1\">A</text:p><text:p text:style-name=\"P1\">B</text:p></style:header>"}},
        {"footer B on odd pages: the even pages' footer is empty", Cat({Defined(3, 2, "odd"), Text("x")}),
         {"<style:footer><text:p text:style-name=\"P1\">odd</text:p></style:footer>"
          "<style:footer-left><text:p text:style-name=\"Footer\"/></style:footer-left>"}},
        {"footer A on even pages", Cat({Defined(2, 4, "even"), Text("x")}),
         {"<style:footer><text:p text:style-name=\"Footer\"/></style:footer>"
          "<style:footer-left><text:p text:style-name=\"P1\">even</text:p></style:footer-left>"}},
        // What no page prints is set apart after the main text, under its
        // label: no text is lost.
        {"a discontinued header is on no page: set apart", Cat({Defined(0, 0, "gone"), Text("x")}),
         {">x</text:p><text:p text:style-name=\"P1\">[Header A, discontinued, paragraph 1]</text:p>"
          "<text:p text:style-name=\"P1\">gone</text:p></office:text>"},
         {"<style:header>"}},
        {"before the main text the last definition holds; the one it replaced is set apart",
         Cat({Defined(0, 1, "first"), Defined(0, 1, "second"), Text("x")}),
         {"<style:header><text:p text:style-name=\"P1\">second</text:p></style:header>",
          ">x</text:p><text:p text:style-name=\"P1\">[Header A, every page, paragraph 1]</text:p>"
          "<text:p text:style-name=\"P1\">first</text:p></office:text>"}},
        {"another header from a hard page on: the page after it has a master page of its own",
         Cat({Defined(0, 1, "one"), Text("a\n"), Defined(0, 1, "two"), Text("b"), B({0x0C}), Text("c")}),
         {"<style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"><style:header>"
          "<text:p text:style-name=\"P1\">one</text:p></style:header></style:master-page>"
          "<style:master-page style:name=\"MP2\" style:page-layout-name=\"pm1\"><style:header>"
          "<text:p text:style-name=\"P1\">two</text:p></style:header></style:master-page>",
          "style:master-page-name=\"MP2\"><style:paragraph-properties fo:break-before=\"page\"/>"}},
        {"a definition at the top of a page is that page's",
         Cat({Defined(0, 1, "one"), Text("a"), B({0x0C}), Defined(0, 1, "two"), Text("b")}),
         {"style:name=\"MP2\"", "style:master-page-name=\"MP2\""}},
        {"without a hard page the page style stays; the later header is set apart",
         Cat({Defined(0, 1, "one"), Text("a\n"), Defined(0, 1, "two"), Text("b")}),
         {">one</text:p></style:header>", ">b</text:p><text:p text:style-name=\"P1\">[Header A, every page, paragraph 2]"
          "</text:p><text:p text:style-name=\"P1\">two</text:p></office:text>"},
         {"MP2"}},
        {"discontinued from a hard page on",
         Cat({Defined(0, 1, "one"), Text("a\n"), Defined(0, 0, "gone"), B({0x0C}), Text("b")}),
         {"<style:master-page style:name=\"MP2\" style:page-layout-name=\"pm1\"></style:master-page>",
          "[Header A, discontinued, paragraph 2]</text:p><text:p text:style-name=\"P1\">gone</text:p></office:text>"}},
        {"a header still open at the end of the file is set apart",
         Cat({Text("a\n"), B({0xD1, 4, 0, 0xFF, 0xFF, 0, 0}), Text("open")}),
         {">a</text:p><text:p text:style-name=\"P2\">[Header A, paragraph 2]</text:p><text:p text:style-name=\"P2\">open</text:p>"
          "</office:text>"},
         {"<style:header>"}},
        {"the first headers again: the first master page",
         Cat({Defined(0, 1, "one"), Text("a"), B({0x0C}), Defined(0, 1, "two"), Text("b"), B({0x0C}),
              Defined(0, 1, "one"), Text("c")}),
         {"style:master-page-name=\"Standard\"", "style:master-page-name=\"MP2\""}, {"MP3"}},
        {"headers of a kind the file does not say: set apart, neither in another's place",
         Cat({HeaderWith("plain"), HeaderWith("other"), Text("x")}),
         {">x</text:p><text:p text:style-name=\"P2\">[Header/footer, paragraph 1]</text:p>"
          "<text:p text:style-name=\"P1\">plain</text:p><text:p text:style-name=\"P2\">[Header/footer, paragraph 1]"
          "</text:p><text:p text:style-name=\"P1\">other</text:p></office:text>"},
         {"<style:header>"}},
        {"a page subdocument after its paragraph", Cat({Text("a"), PageWith("pg"), Text("b\nc")}),
         {"<text:p text:style-name=\"P2\">a b</text:p><text:p text:style-name=\"P1\">pg</text:p>"
          "<text:p text:style-name=\"P2\">c</text:p>",
          "style:name=\"P1\" style:family=\"paragraph\" style:parent-style-name=\"Page_20_subdocument\""}},
        {"a note inside a header, in brackets",
         Cat({B({0xD1, 4, 0, 0xFF, 0xFF, 0, 0}), Text("h"), NoteWith("n"), Text("i"), B({0xFF, 0, 4, 0xD1}), Text("x")}),
         {">h[n]i</text:p></style:header>"}},
        {"a header inside a note: its hard returns end the note's paragraphs, none lost",
         Cat({Text("a"), B({0xE2, 1, 0xFF, 0x0A, 0x4B}), Text("n "), HeaderWith("h1\nh2"), Text(" m"), B({0xE2})}),
         {"<text:p text:style-name=\"Footnote\">n [h1</text:p><text:p text:style-name=\"Footnote\">h2] m</text:p>"}},
    });
    std::string omitted = Flat(Cat({Defined(0, 1, "Head"), Text("a"), NoteWith("n"), PageWith("p")}),
                               wp4host::ConvertOptions::Subdocs::Omit);
    EXPECT_EQ(CheckXml(omitted), "");
    EXPECT_FALSE(Has(omitted, ">Head<") || Has(omitted, "text:note ") || Has(omitted, ">p<")) << omitted;
}

TEST(HostOdt, Package) {
    Bytes doc = Cat({Defined(0, 1, "Head"), Text("a\tb"), NoteWith("n"), Text("\nend\n")});
    wp4host::ConvertOptions o;
    o.title = "T & <t>";
    unsetenv("SOURCE_DATE_EPOCH");
    std::string odt = Convert(wp4host::MakeOdtConverter, doc, o);
    Zip z = ReadZip(odt);
    ASSERT_EQ(z.error, "");
    EXPECT_EQ(z.names, (std::vector<std::string>{"mimetype", "content.xml", "styles.xml", "meta.xml",
                                                  "META-INF/manifest.xml"}));
    EXPECT_EQ(z.stored, std::vector<std::string>{"mimetype"});
    EXPECT_EQ(odt.substr(30, 47), "mimetypeapplication/vnd.oasis.opendocument.text")
        << "the mimetype first, stored, no extra field";
    EXPECT_EQ(z.parts["mimetype"], "application/vnd.oasis.opendocument.text");
    for (const auto &[name, xml] : z.parts)
        if (name != "mimetype") {
            EXPECT_EQ(CheckXml(xml), "") << name << "\n" << xml;
        }
    EXPECT_TRUE(Has(z.parts["content.xml"], "a<text:tab/>b<text:note "));
    EXPECT_TRUE(Has(z.parts["styles.xml"], ">Head</text:p></style:header>"));
    EXPECT_TRUE(Has(z.parts["styles.xml"], "style:name=\"P1\"")) << "the header's style where the header is";
    EXPECT_TRUE(Has(z.parts["content.xml"], "style:name=\"P2\""));
    EXPECT_FALSE(Has(z.parts["styles.xml"], "style:name=\"P2\"")) << "the main text's style only where it is used";
    EXPECT_TRUE(Has(z.parts["meta.xml"], "<dc:title>T &amp; &lt;t&gt;</dc:title>"));
    EXPECT_TRUE(Has(z.parts["meta.xml"], "<meta:creation-date>1980-01-01T00:00:00</meta:creation-date>"));
    EXPECT_TRUE(Has(z.parts["META-INF/manifest.xml"], "manifest:full-path=\"content.xml\""));
    // Reproducible: the same bytes again; the fixed time in every member,
    // or SOURCE_DATE_EPOCH's.
    EXPECT_EQ(Convert(wp4host::MakeOdtConverter, doc, o), odt);
    struct tm tm {};
    for (time_t t : z.times) {
        localtime_r(&t, &tm);
        EXPECT_EQ(tm.tm_year, 80);
        EXPECT_EQ(tm.tm_yday, 0);
    }
    setenv("SOURCE_DATE_EPOCH", "1700000000", 1);  // 2023-11-14 22:13:20 UTC
    std::string later = Convert(wp4host::MakeOdtConverter, doc, o);
    unsetenv("SOURCE_DATE_EPOCH");
    Zip zl = ReadZip(later);
    ASSERT_EQ(zl.error, "");
    EXPECT_TRUE(Has(zl.parts["meta.xml"], "<dc:date>2023-11-14T22:13:20</dc:date>"));
    for (time_t t : zl.times) {
        localtime_r(&t, &tm);
        EXPECT_EQ(tm.tm_year, 123);
        EXPECT_EQ(tm.tm_hour, 22);
        EXPECT_EQ(tm.tm_min, 13);
    }
    // The package's content and the flat document hold the same body.
    std::string flat = Flat(doc);
    std::string body = z.parts["content.xml"].substr(z.parts["content.xml"].find("<office:body>"));
    EXPECT_TRUE(Has(flat, body.substr(0, body.size() - std::string("</office:document-content>\n").size())));
}

TEST(HostOdt, LongDocumentsAndFailingOutput) {
    // Many paragraphs and a line longer than what is held in memory: the
    // main text passes through the spool's temporary file.
    Bytes doc;
    for (int i = 0; i < 3000; ++i) doc = Cat({doc, Text("paragraph number "), Text(std::to_string(i).c_str()), B({0x0A})});
    // 600 KiB in a single paragraph, and bold, so one text span has to stay intact however the
    // text is split up on its way through.
    std::string longLine(600 * 1024, 'x');
    doc = Cat({doc, B({0x9D}), Text(longLine.c_str()), B({0x9C}), Text("\nlast")});
    wp4host::ConvertOptions o;
    // A limit of 4 KiB is far below the size of this document, so what is held in memory overflows
    // early and repeatedly.
    o.keepInMemory = 4096;
    Zip z = ReadZip(Convert(wp4host::MakeOdtConverter, doc, o));
    ASSERT_EQ(z.error, "");
    const std::string &c = z.parts["content.xml"];
    EXPECT_EQ(CheckXml(c), "");
    EXPECT_TRUE(Has(c, ">paragraph number 2999</text:p>"));
    // 3000 numbered paragraphs, the long line and "last" make 3002.
    EXPECT_EQ(Count(c, "<text:p "), 3002u);
    EXPECT_TRUE(Has(c, "x</text:span></text:p><text:p text:style-name=\"P1\">last</text:p>"));
    // Counts the letter x in text only, because the markup is full of it, as in every "text:"
    // prefix. No other paragraph contains an x, so the total must equal the length of the long
    // line: a piece lost or written twice at a boundary changes it.
    size_t xs = 0;
    bool inTag = false;
    for (char ch : c) {
        // The state is updated before the character is counted, so the brackets themselves switch
        // it and anything between them is skipped.
        inTag = ch == '<' ? true : ch == '>' ? false : inTag;
        xs += !inTag && ch == 'x';
    }
    EXPECT_EQ(xs, longLine.size());

    // An output that refuses from the first write on, as a full disk would.
    struct Refusing : wp4host::Output {
        bool write(const char *, size_t) override { return false; }
    } refusing;
    for (bool flat : {false, true}) {
        wp4host::ConvertOptions fo;
        fo.flat = flat;
        // The reader is driven by hand here, in the order a converter needs: begin, then
        // paragraphs until the reader has no more, then finish. The failure is asked for only
        // after finish, because output may be held back until then, above all in the package form.
        auto conv = wp4host::MakeOdtConverter(refusing, fo);
        auto filter = wp4host::Filter::BuiltIn();
        auto file = wp4host::MemoryFile(Text("a\nb"));
        wp4host::Reader reader(*filter, *file, *conv);
        conv->begin();
        while (reader.readParagraph()) {
        }
        conv->finish();
        EXPECT_TRUE(conv->failed()) << flat;
    }
}

namespace {

// The parts of the DOCX of `doc`, each checked as XML.
Zip Docx(const Bytes &doc) {
    Zip z = ReadZip(Convert(wp4host::MakeDocxConverter, doc));
    // EXPECT and not ASSERT: the fatal form returns without a value, which a function that returns
    // a Zip cannot do. After a failed read the parts are empty and the checks in the caller fail
    // as well.
    EXPECT_EQ(z.error, "");
    for (const auto &[name, xml] : z.parts) {
        EXPECT_EQ(CheckXml(xml), "") << name << "\n" << xml;
    }
    return z;
}

}  // namespace

TEST(HostDocx, WhatTheXmlHolds) {
    struct Case {
        const char *name;
        Bytes in;
        std::string part;
        std::vector<std::string> has;
    };
    const std::string doc = "word/document.xml";
    const Case cases[] = {
        {"paragraphs, escaped", Text("a <&>\nb"), doc,
         {"<w:t xml:space=\"preserve\">a &lt;&amp;&gt;</w:t></w:r></w:p>", "<w:pgSz w:w=\"12240\" w:h=\"15840\"/>"}},
        {"tab stops, leaders, positions against the margin",
         Cat({TabSetCode({20, 40, 50}, {4, 2, 3}), Text("a\tb")}), doc,
         {"<w:tabs><w:tab w:val=\"left\" w:leader=\"dot\" w:pos=\"1440\"/><w:tab w:val=\"right\" w:pos=\"4320\"/>"
          "<w:tab w:val=\"decimal\" w:pos=\"5760\"/></w:tabs>",
          "a</w:t><w:tab/><w:t xml:space=\"preserve\">b"}},
        // Past the last stop Word and LibreOffice go on with the default
        // stops from the margin: the grid is written only as far as the
        // line's own stops reach, less those a tab passes over.
        {"a tab, then flush right: the grid before the text, none between it and the margin",
         Cat({Text("Name:\tJ. Smith"), B({0xC4, 0x0A, 0, 0, 0xC4}), Text("Page 1")}), doc,
         {"<w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/><w:tab w:val=\"left\" w:pos=\"1440\"/>"
          "<w:tab w:val=\"left\" w:pos=\"2160\"/><w:tab w:val=\"right\" w:pos=\"9360\"/></w:tabs>"}},
        {"the decimal character in the settings", Cat({B({0xD8, 0x00, 0x2C, 0xD8}), TabSetCode({30}, {3}), Text("1,5")}),
         "word/settings.xml", {"<w:decimalSymbol w:val=\",\"/>"}},
        {"margins and a hanging indent", Cat({B({0xC0, 0, 0, 20, 70, 0xC0}), Text("1."), B({0xE0, 0, 5, 0xE0}), Text("x")}),
         doc, {"<w:ind w:left=\"2160\" w:right=\"1440\" w:hanging=\"720\"/>"}},
        {"centred, double spacing", Cat({B({0xC3, 0, 0, 0, 0xC3, 0xC1, 0, 4, 0xC1}), Text("c")}), doc,
         {"<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"480\" w:lineRule=\"exact\"/>", "<w:jc w:val=\"center\"/>"}},
        {"hard page", Cat({Text("one"), B({0x0C}), Text("two")}), doc, {"<w:pageBreakBefore/>"}},
        {"attributes", Cat({B({0x9D, 0x92}), Text("b"), B({0x9C, 0x93, 0xDA, 0, 1, 0xDA, 0x94}), Text("u"), B({0x95}),
                            Text("x"), B({0xBC}), Text("2")}),
         doc,
         {"<w:rPr><w:b/><w:strike/></w:rPr><w:t xml:space=\"preserve\">b</w:t>",
          "<w:rPr><w:u w:val=\"double\"/></w:rPr><w:t xml:space=\"preserve\">u</w:t>",
          "<w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t xml:space=\"preserve\">2</w:t>"}},
        {"underline mode 2: words", Cat({B({0xDA, 0, 2, 0xDA, 0x94}), Text("w"), B({0x95})}), doc, {"<w:u w:val=\"words\"/>"}},
        {"an underlined tab row: the tab in a run of its own, not underlined",
         Cat({B({0x94}), Text("a\tb"), B({0x95})}), doc,
         {"a</w:t></w:r><w:r><w:t xml:space=\"preserve\"></w:t><w:tab/><w:t xml:space=\"preserve\"></w:t></w:r><w:r><w:rPr>"
          "<w:u w:val=\"single\"/></w:rPr>"}},
        {"a note: its reference, and the note in footnotes.xml", Cat({Text("a"), NoteWith("n1"), NoteWith("n2")}), doc,
         {"<w:footnoteReference w:id=\"1\"/>", "<w:footnoteReference w:id=\"2\"/>"}},
        {"the notes' text", Cat({Text("a"), NoteWith("n1"), NoteWith("n2")}), "word/footnotes.xml",
         {"<w:footnote w:type=\"separator\" w:id=\"-1\">",
          "<w:footnote w:id=\"2\"><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr><w:r><w:rPr><w:rStyle "
          "w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r>"}},
        {"a header inside a note: its lines are the note's paragraphs",
         Cat({Text("a"), B({0xE2, 1, 0xFF, 0x0A, 0x4B}), Text("n "), HeaderWith("h1\nh2"), Text(" m"), B({0xE2})}),
         "word/footnotes.xml",
         {"<w:t xml:space=\"preserve\">h1</w:t></w:r></w:p><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr>"
          "<w:r><w:t xml:space=\"preserve\">h2</w:t></w:r><w:r><w:t xml:space=\"preserve\">] m</w:t>"}},
        {"headers of a kind the file does not say: set apart after the text, under their labels",
         Cat({HeaderWith("plain"), HeaderWith("other"), Text("x")}), doc,
         {"<w:t xml:space=\"preserve\">[Header/footer, paragraph 1]</w:t></w:r></w:p><w:p><w:pPr><w:pStyle "
          "w:val=\"Header\"/>",
          "plain</w:t>", "other</w:t>"}},
        {"header and footer parts", Cat({Defined(0, 1, "Head"), Defined(3, 2, "Foot"), Text("x")}), doc,
         {"<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH1\"/><w:headerReference w:type=\"even\" "
          "r:id=\"rIdH1\"/><w:footerReference w:type=\"default\" r:id=\"rIdH2\"/>"
          "<w:footerReference w:type=\"even\" r:id=\"rIdH3\"/><w:pgSz"}},
        {"another header from a hard page on: a section",
         Cat({Defined(0, 1, "one"), Text("a"), B({0x0C}), Defined(0, 1, "two"), Text("b")}), doc,
         {"</w:p><w:p><w:pPr><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"20\" w:lineRule=\"exact\"/><w:rPr>"
          "<w:sz w:val=\"2\"/></w:rPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH1\"/>",
          "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdH2\"/><w:headerReference w:type=\"even\" "
          "r:id=\"rIdH2\"/><w:pgSz"}},
        {"the second section's header", Cat({Defined(0, 1, "one"), Text("a"), B({0x0C}), Defined(0, 1, "two"), Text("b")}),
         "word/header2.xml", {">two</w:t>"}},
        {"the header's text", Cat({Defined(0, 1, "Head"), Text("x")}), "word/header1.xml",
         {"<w:pStyle w:val=\"Header\"/>", ">Head</w:t>"}},
        {"odd and even footers", Cat({Defined(3, 2, "Foot"), Text("x")}), "word/settings.xml", {"<w:evenAndOddHeaders/>"}},
        {"docProps", Text("x"), "docProps/core.xml", {"<dcterms:created xsi:type=\"dcterms:W3CDTF\">1980-01-01T00:00:00Z"}},
    };
    unsetenv("SOURCE_DATE_EPOCH");
    for (const Case &c : cases) {
        Zip z = Docx(c.in);
        ASSERT_TRUE(z.parts.count(c.part)) << c.name << ": no " << c.part;
        for (const std::string &h : c.has) EXPECT_TRUE(Has(z.parts[c.part], h)) << c.name << ": wanted " << h << "\nin\n" << z.parts[c.part];
    }
    Zip z = Docx(Cat({Defined(0, 1, "Head"), Text("x")}));
    EXPECT_EQ(z.names[0], "[Content_Types].xml");
    EXPECT_TRUE(Has(z.parts["[Content_Types].xml"], "PartName=\"/word/header1.xml\""));
    EXPECT_TRUE(Has(z.parts["word/_rels/document.xml.rels"], "Target=\"header1.xml\""));
    Bytes d = Cat({Text("a"), NoteWith("n")});
    EXPECT_EQ(Convert(wp4host::MakeDocxConverter, d), Convert(wp4host::MakeDocxConverter, d)) << "the same bytes";
}

TEST(HostOdt, ManyDistinctFormatsKeepMemoryFlat) {
    // 5000 paragraphs, each in margins of its own, then the first margins
    // again: past the 4096 formats remembered a format met again gets a new
    // style; every style a paragraph names is defined, once.
    Bytes doc;
    // The left column cycles through 5 to 204 and the right one rises by one after each 200, from
    // 220 to 244, so all 5000 pairs differ, left stays below right and both fit in a byte. For
    // example, 0 gives 5 and 220, 201 gives 6 and 221.
    auto margins = [](int i) { return B({0xC0, 0, 0, 5 + i % 200, 220 + i / 200, 0xC0}); };
    for (int i = 0; i < 5000; ++i) doc = Cat({doc, margins(i), Text("p\n")});
    doc = Cat({doc, margins(0), Text("again")});
    std::string x = Flat(doc);
    EXPECT_EQ(CheckXml(x), "");
    std::map<std::string, int> defined;
    for (size_t at = x.find("<style:style style:name=\"P"); at != std::string::npos;
         at = x.find("<style:style style:name=\"P", at + 1))
        if (std::isdigit(static_cast<unsigned char>(x[at + 26])))  // not Page_20_subdocument
            ++defined[x.substr(at + 25, x.find('"', at + 25) - at - 25)];
    size_t used = 0;
    for (size_t at = x.find("<text:p text:style-name=\""); at != std::string::npos; at = x.find("<text:p text:style-name=\"", at + 1)) {
        std::string name = x.substr(at + 25, x.find('"', at + 25) - at - 25);
        // The count is tested first because a plain operator[] would insert the missing name and
        // so spoil the size checked below. The value 1 rules out both a style that is used but not
        // defined and one defined twice.
        EXPECT_EQ(defined.count(name) ? defined[name] : 0, 1) << name;
        ++used;
    }
    EXPECT_EQ(used, 5001u);
    EXPECT_EQ(defined.size(), 5001u) << "the first format, forgotten, is a new style";
    // Had the first format still been remembered, the last paragraph would have been given P1
    // again and there would be 5000 styles.
    EXPECT_TRUE(Has(x, "<text:p text:style-name=\"P5001\">again</text:p>"));
}

TEST(CliOffice, BatchesNamesAndErrors) {
    TempDir t;
    WriteFile(t / "tree/a.wp4", FileBytes(Sample("sample.wp4")));
    WriteFile(t / "tree/sub/b.wp4", FileBytes(Sample("subdocs.wp4")));
    // A tree, two at a time: a package per document, the tree mirrored.
    for (const char *cmd : {"odt", "docx"}) {
        // One tree is converted with two jobs into a directory per format, so the names a and
        // sub/b must come out under each with only the extension changed.
        RunResult r = RunWp4({cmd, "-r", t / "tree", "-o", t / std::string("out-") + cmd, "-j", "2", "-q"});
        EXPECT_EQ(r.code, 0) << cmd << ": " << r.err;
        for (const char *name : {"a", "sub/b"}) {
            std::string file = t / (std::string("out-") + cmd + "/" + name + "." + cmd);
            // These four bytes are the signature of a zip local header, so the file begins with a
            // member and has nothing in front of the package.
            EXPECT_EQ(ReadFile(file).compare(0, 4, "PK\x03\x04"), 0) << file;
            EXPECT_EQ(wp4check::CheckPackage(ReadFile(file), std::string(cmd) == "odt"), "") << file;
        }
    }
    RunResult flat = RunWp4({"odt", "--flat", "-r", t / "tree", "-o", t / "out-flat"});
    EXPECT_EQ(flat.code, 0) << flat.err;
    EXPECT_EQ(CheckXml(ReadFile(t / "out-flat/sub/b.fodt")), "");
    // Standard output: the same bytes as the file; two documents there are
    // refused (a zip after a zip is no package).
    RunResult one = RunWp4({"odt", t / "tree/a.wp4"});
    EXPECT_EQ(one.code, 0);
    // The file compared with was written by the run with two jobs, so this also shows that running
    // documents in parallel does not change their bytes.
    EXPECT_EQ(one.out, ReadFile(t / "out-odt/a.odt"));
    // Exit code 2 is a command line that is refused, as opposed to 1 below for a document that
    // failed.
    EXPECT_EQ(RunWp4({"docx", t / "tree/a.wp4", t / "tree/sub/b.wp4"}).code, 2);
    EXPECT_EQ(RunWp4({"docx", "--flat", t / "tree/a.wp4"}).code, 2) << "--flat is odt's";
    // --strict: a malformed code fails the file, and no package is left.
    RunResult strict = RunWp4({"odt", "--strict", "--force", "-o", t / "damaged.odt", Sample("damaged.wp4")});
    EXPECT_EQ(strict.code, 1) << strict.err;
    EXPECT_FALSE(std::filesystem::exists(t / "damaged.odt"));
    // --report records the format and the fates in it.
    RunResult rep = RunWp4({"docx", "--report", t / "r.jsonl", "-o", t / "r.docx", t / "tree/a.wp4"});
    EXPECT_EQ(rep.code, 0) << rep.err;
    std::string line = ReadFile(t / "r.jsonl");
    EXPECT_TRUE(Has(line, "\"format\":\"docx\"")) << line;
    // The count rests on sample.wp4 holding exactly one note; another note added to that sample
    // changes this line.
    EXPECT_TRUE(Has(line, "\"notes\":{\"count\":1,\"fate\":\"rendered\",\"how\":\"footnotes\"}")) << line;
}

TEST(HostOffice, ASubdocumentThatNeverEndsGoesOnInTheMainText) {
    // A damaged document: a header, or a note, that never ends holds the
    // rest of the text, or a header holds such a note, or headers nested
    // deeper than the structure keeps apart. Past what any real subdocument
    // holds, its text goes on as paragraphs of the main text, so memory
    // stays flat and nothing is lost.
    std::string words;
    // Ten numbered words to a line, about 1.5 MB in all. As each word is different, the checks can
    // tell which stretch of the text arrived, and how often.
    for (int i = 0; i < 150000; ++i) words += "word" + std::to_string(i) + (i % 10 == 9 ? "\n" : " ");
    // Only the opening halves of the codes: the 4 is header A on every page, as in Defined, and no
    // closing bytes follow in any of the documents below.
    const Bytes header = B({0xD1, 4, 0, 0xFF, 0xFF, 0, 0}), note = B({0xE2, 1, 0xFF, 0x0A, 0x4B});
    Bytes deep;
    // Eighteen headers opened one inside the other, each with a little text, so the nesting itself
    // goes past the depth kept apart before the note is opened.
    for (int i = 0; i < 18; ++i) deep = Cat({deep, header, Text("h ")});
    const Bytes starts[] = {header, note, Cat({header, Text("h "), note}), Cat({deep, note})};
    for (const Bytes &start : starts) {
        Bytes doc = Cat({Text("before "), start, Text(words.c_str())});
        std::string flat = Flat(doc);
        ASSERT_EQ(CheckXml(flat), "");
        std::string body = flat.substr(flat.find("<office:body>"));
        // The paragraph in front of the damaged subdocument is closed where it stood, so what
        // spills over starts paragraphs of its own and is not joined to it.
        EXPECT_TRUE(Has(body, ">before </text:p>"));
        // The characters around a word fix its place. word70001 is second in its line and so has a
        // space on both sides, and word149999 ends the last line, so a closing tag must follow.
        // word0 comes right after the opening codes, so nothing is asked about what precedes it.
        for (const char *w : {"word0 ", " word70001 ", " word149999<"}) EXPECT_TRUE(Has(body, w)) << w;
        // Found once and only once: text handed over to the main text must not stay behind in the
        // subdocument as well.
        EXPECT_EQ(Count(body, " word70001 "), 1u);
        std::string docx = Convert(wp4host::MakeDocxConverter, doc);
        ASSERT_EQ(wp4check::CheckPackage(docx, false), "");
        Zip z = ReadZip(docx);
        // Looked for in the main document part alone, so even the first words after the opening
        // code must have ended up there and not in a header or footnotes part.
        for (const char *w : {"before ", "word0 ", " word149999"}) EXPECT_TRUE(Has(z.parts["word/document.xml"], w)) << w;
    }
}

// A file name with bidirectional controls (a right-to-left override that
// turns "gpj.exe" around in a title bar, isolates, marks) becomes a title
// without them, in HTML, ODT and DOCX alike; other characters, and bytes
// that are not UTF-8, stay.
TEST(HostTitles, BidirectionalControlsAreDropped) {
    const std::string title = "invoice\u202Egpj.exe \u2066x\u2069\u200F\u061C \xC3\xA9t\xC3\xA9 \xFF";
    const std::string kept = "invoicegpj.exe x \xC3\xA9t\xC3\xA9 ";  // and the stray byte, as each writer escapes it
    wp4host::ConvertOptions o;
    o.title = title;
    struct Case {
        const char *name;
        Make make;
        const char *member;  // "" for the output itself
        std::string wanted;
    } cases[] = {
        {"html", wp4host::MakeHtmlConverter, "", "<title>" + kept},
        {"odt", wp4host::MakeOdtConverter, "meta.xml", "<dc:title>" + kept},
        {"docx", wp4host::MakeDocxConverter, "docProps/core.xml", "<dc:title>" + kept},
    };
    for (const Case &c : cases) {
        std::string out = Convert(c.make, Text("text\r\n"), o);
        std::string where = *c.member ? ReadZip(out).parts[c.member] : out;
        EXPECT_TRUE(Has(where, c.wanted)) << c.name << "\n" << where;
        for (const char *control : {"\u202E", "\u2066", "\u2069", "\u200F", "\u061C"})
            EXPECT_FALSE(Has(where, control)) << c.name;
    }
    o.title = "\u202E\u202C";  // nothing left: the HTML says what it says for no title
    EXPECT_TRUE(Has(Convert(wp4host::MakeHtmlConverter, Text("text\r\n"), o), "<title>Document</title>"));
}
