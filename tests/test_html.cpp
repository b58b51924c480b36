// The HTML converter on small built documents: the markup for text,
// attributes, blocks, tabs and subdocuments; structure and escaping checked
// by a parser; the same page whoever answers the breaks; resumed
// conversions give the tail; a failing output.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>

#include "tests/kit/convert_checks.h"
#include "host/html_layout.h"
#include "host_testing.h"

using namespace wp4test;
using Subdocs = wp4host::ConvertOptions::Subdocs;

namespace {

// Body() cuts the page at these two markers, so they must match the converter's output to the
// byte, line ends included.
const char kPageStart[] = "<div class=\"page\">\n";
const char kPageEnd[] = "</div>\n</body>\n</html>\n";

// ---- structure

const std::set<std::string> kPhrasing = {"span", "b", "u", "s", "sup", "sub", "a", "br"};
// An element the converter starts to use has to be added here, and to the set above as well when
// it may stand inside a paragraph. The script element is in neither, so a script tag that came out
// of the text unescaped would be reported as unknown.
const std::set<std::string> kKnown = {"html",   "head",  "meta",    "title", "style", "body", "div",
                                      "p",      "header", "footer", "aside",  "section", "ol",  "li",   "span",
                                      "b",      "u",     "s",       "sup",   "sub",   "a",    "br"};
const std::set<std::string> kAttributes = {"class", "style", "id", "href", "aria-label", "charset", "name", "content"};

// "" when the page is one well-formed document (the shared checker: tags
// balanced, values quoted, text escaped, valid UTF-8) made of known elements
// with known attributes, with nothing but phrasing elements inside a <p>
// (a parser would end the paragraph at a block), every id unique and every
// "#id" link pointing at one.
std::string CheckPage(const std::string &h) {
    // This check comes first because the scan below leans on it: with tags balanced and values
    // quoted, each tag has its end, open is not popped while empty, and a quote follows the equals
    // sign of an attribute.
    std::string why = wp4check::CheckHtml(h);
    if (!why.empty()) return why;
    std::vector<std::string> open;
    std::set<std::string> ids, links;
    for (size_t i = h.find('<'); i != std::string::npos; i = h.find('<', i + 1)) {
        if (h.compare(i, 2, "<!") == 0) continue;
        size_t e = h.find('>', i);
        std::string tag = h.substr(i + 1, e - i - 1);
        bool closing = tag[0] == '/';
        size_t ne = tag.find(' ');
        // closing also serves as a number: for "/p" the name starts at 1, for "p" at 0. It runs to
        // the first space, or to the end of the tag when there is none.
        std::string name = tag.substr(closing, ne == std::string::npos ? std::string::npos : ne - closing);
        if (!kKnown.count(name)) return "unknown element <" + name + ">";
        if (closing) {
            open.pop_back();
            continue;
        }
        // Looks through all open elements, not only the innermost, so a div within a span within a
        // paragraph is found too.
        if (std::find(open.begin(), open.end(), "p") != open.end() && !kPhrasing.count(name))
            return "<" + name + "> inside <p>";
        // a stands on the space before an attribute. The value starts at eq + 2, behind its
        // opening quote, and ends at q. a then moves to q, so the search for the next space begins
        // after the value, and spaces inside it, as in class="c r", are passed over.
        for (size_t a = ne; a != std::string::npos && a < tag.size(); a = tag.find(' ', a + 1)) {
            size_t eq = tag.find('=', a);
            if (eq == std::string::npos) break;
            std::string attr = tag.substr(a + 1, eq - a - 1);
            if (!kAttributes.count(attr)) return "unknown attribute " + attr + " on <" + name + ">";
            size_t q = tag.find('"', eq + 2);
            std::string value = tag.substr(eq + 2, q - eq - 2);
            if (attr == "id" && !ids.insert(value).second) return "id " + value + " twice";
            // Links are only collected here, since the target may come later in the page, as a
            // note's entry does after its reference.
            if (attr == "href") links.insert(value);
            a = q;
        }
        if (name == "style") {
            // Style rules are not markup, so the scan jumps to the closing tag. The loop then
            // searches from i + 1 and does not see that tag, which is why style is not put on
            // open: nothing would take it off again.
            i = h.find("</style>", i);
            continue;
        }
        // These two have no closing tag and would stay on open for good.
        if (name != "br" && name != "meta") open.push_back(name);
    }
    for (const std::string &l : links)
        if (l.empty() || l[0] != '#' || !ids.count(l.substr(1))) return "link " + l + " leads nowhere";
    return "";
}

// ---- conversions

struct Conversion {
    std::string page;
    bool failed = false;
};

// breaks decides whether one readAll() drives the reader or a loop over single paragraphs does;
// begin() and finish() frame both. c.page fills up while the converter writes to out, so it is
// read only after finish(), and failed() is asked last to take in a refusal of the final writes.
Conversion Convert(const Bytes &doc, Subdocs mode, wp4host::Reader::Breaks breaks, const std::string &title = "t") {
    wp4host::ConvertOptions options;
    options.subdocs = mode;
    options.title = title;
    Conversion c;
    auto filter = wp4host::Filter::BuiltIn();
    auto file = wp4host::MemoryFile(doc);
    auto out = wp4host::StringOutput(c.page);
    auto conv = wp4host::MakeHtmlConverter(*out, options);
    wp4host::Reader reader(*filter, *file, *conv, breaks);
    conv->begin();
    if (breaks == wp4host::Reader::Breaks::Sink) reader.readAll();
    else while (reader.readParagraph()) {}
    conv->finish();
    c.failed = conv->failed();
    return c;
}

// The page of `doc`, checked; the part inside the page division.
std::string Body(const Bytes &doc, Subdocs mode = Subdocs::End) {
    Conversion c = Convert(doc, mode, wp4host::Reader::Breaks::Paragraphs);
    std::string why = CheckPage(c.page);
    EXPECT_EQ(why, "") << c.page;
    size_t a = c.page.find(kPageStart), b = c.page.rfind(kPageEnd);
    // The message takes the place of the body, so the caller's comparison fails with the page in
    // view and nothing is cut at a position that was not found.
    if (a == std::string::npos || b == std::string::npos || b < a) return "no page in " + c.page;
    // sizeof counts the terminating NUL as well, hence the 1.
    a += sizeof kPageStart - 1;
    return c.page.substr(a, b - a);
}

bool Has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }


struct HtmlCase {
    const char *name;
    Bytes in;
    std::string body;  // the whole body, or a part of it when `part`
    bool part = false;
};

void ExpectBodies(const std::vector<HtmlCase> &cases, Subdocs mode = Subdocs::End) {
    for (const HtmlCase &c : cases) {
        std::string body = Body(c.in, mode);
        if (c.part) EXPECT_TRUE(Has(body, c.body)) << c.name << ": wanted " << c.body << "\nin\n" << body;
        else EXPECT_EQ(body, c.body) << c.name;
    }
}

// A document with something of everything, for the whole-page properties.
Bytes Rich() {
    // Bold and underline overlap here: underline starts within bold and outlives it. The tab stops
    // are of three kinds: left (0), right (2) and decimal with a dot leader (7, the 3 of decimal
    // plus 4). Subdocuments stand before the text, within it and near its end, one note holds a
    // hard return, and a malformed code sits in the middle of a line.
    return Cat({HeaderWith("Head <1>"), Text("Title & \"more\""), B({0x0A, 0x9D}), Text("bold "), B({0x94}),
                Text("both"), B({0x9C}), Text(" under"), B({0x95, 0x0A}),
                TabSetCode({20, 40, 50}, {0, 2, 7}), Text("a\tb\tc\t1.5\n"),
                B({0xE0, 0x00, 0x05, 0xE0}), Text("indented"), NoteWith("note 'x' <y>"), Text(" after"),
                B({0xC3, 0, 0, 0, 0xC3}), Text(" centred"), B({0x0A, 0x0C}), Text("page two"),
                B({0xBC}), Text("2"), B({0xC5, 1, 2, 3, 4, 0xC6}), Text("ok"), B({0x0A}), PageWith("pg"),
                Text("x"), B({0xC0, 0, 0, 0x14, 0x46, 0xC0, 0xD5, 0, 3, 0xD5}), Text("\nlast\n"),
                NoteWith("second\nline"), Text("\n")});
}

}  // namespace

TEST(HostHtml, TextAndParagraphs) {
    ExpectBodies({
        {"empty document", {}, ""},
        {"paragraphs", Text("Hello\nWorld"), "<p>Hello</p>\n<p>World</p>\n"},
        {"a last hard return adds nothing", Text("Hello\n"), "<p>Hello</p>\n"},
        {"empty paragraphs stay", Text("A\n\nB"), "<p>A</p>\n<p></p>\n<p>B</p>\n"},
        {"spaces are kept", Text("a   b"), "<p>a   b</p>\n"},
        {"hard space", Cat({Text("12"), B({0xA0}), Text("boxes")}), "<p>12&nbsp;boxes</p>\n"},
        {"hyphens", Cat({Text("a-b"), B({0xA9}), Text("c")}), "<p>a-b-c</p>\n"},
        {"soft hyphen", Cat({Text("syl"), B({0xAC}), Text("la")}), "<p>syl&shy;la</p>\n"},
        {"soft return", Cat({Text("a"), B({0x0D}), Text("b")}), "<p>a b</p>\n"},
        {"code page 437", B({0xE1, 0x82, 0xE1, 0xE1, 0x9C, 0xE1, 0xE1, 0xFF, 0xE1}),
         "<p>\xC3\xA9\xC2\xA3\xC2\xA0</p>\n"},
        {"controls through code page 437, NUL dropped", B({0xE1, 0x01, 0xE1, 0xE1, 0x00, 0xE1, 0x7F}),
         "<p>\xE2\x98\xBA\xE2\x8C\x82</p>\n"},
        {"a malformed code parts the words around it", Cat({Text("a"), B({0xC5, 1, 2, 3, 4, 0xC6}), Text("b")}), "<p>a b</p>\n"},
        {"page break between blocks", Cat({Text("one"), B({0x0C}), Text("two")}),
         "<p>one</p>\n<div class=\"pb\"></div>\n<p>two</p>\n"},
        {"page break at a paragraph start", Cat({Text("one\n"), B({0x0C}), Text("two")}),
         "<p>one</p>\n<div class=\"pb\"></div>\n<p>two</p>\n"},
        {"page break alone at the end", Cat({Text("one\n"), B({0x0C})}), "<p>one</p>\n<div class=\"pb\"></div>\n"},
    });
    Conversion c = Convert(Text("x"), Subdocs::End, wp4host::Reader::Breaks::Paragraphs);
    EXPECT_TRUE(Has(c.page, ".pb{break-before:page")) << "a page break prints as one";
}

TEST(HostHtml, EverythingIsEscaped) {
    const char *nasty = "<script>alert(\"x'&\")</script><!-- -->";
    std::string escaped = "&lt;script&gt;alert(&quot;x&#39;&amp;&quot;)&lt;/script&gt;&lt;!-- --&gt;";
    // Puts the same text into five places of the document; the title makes the sixth. The text
    // holds no full stop, so the decimal stop does not cut it in two, and its escaped form can be
    // found whole behind the tab.
    Bytes doc = Cat({Text(nasty), HeaderWith(nasty), NoteWith(nasty), PageWith(nasty), Text("\n"),
                     TabSetCode({30}, {3}), Text("\t"), Text(nasty)});
    // Omit is not among the modes, as the three subdocuments would be missing from the count of 6.
    for (Subdocs mode : {Subdocs::Inline, Subdocs::End}) {
        Conversion c = Convert(doc, mode, wp4host::Reader::Breaks::Paragraphs, nasty);
        EXPECT_EQ(CheckPage(c.page), "") << c.page;
        EXPECT_FALSE(Has(c.page, "<script")) << c.page;
        EXPECT_FALSE(Has(c.page, "<!-- -->")) << c.page;
        EXPECT_TRUE(Has(c.page, "<title>" + escaped + "</title>"));
        size_t count = 0;
        for (size_t at = c.page.find(escaped); at != std::string::npos; at = c.page.find(escaped, at + 1)) ++count;
        EXPECT_EQ(count, 6u) << "title, text, header, note, page subdocument, tabbed text";
    }
    // A title that is not UTF-8 or holds control characters.
    Conversion c = Convert({}, Subdocs::End, wp4host::Reader::Breaks::Paragraphs, "a\xFF\xC0\x80" "b\x01\x7F\n\xC2\x85z");
    EXPECT_TRUE(Has(c.page, "<title>a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "bz</title>")) << c.page;
    EXPECT_EQ(CheckPage(c.page), "");
}

TEST(HostHtml, Attributes) {
    ExpectBodies({
        {"bold", Cat({B({0x9D}), Text("b"), B({0x9C}), Text("x")}), "<p><b>b</b>x</p>\n"},
        {"crossed switches close and reopen",
         Cat({B({0x9D}), Text("a"), B({0x94}), Text("b"), B({0x9C}), Text("c"), B({0x95}), Text("d")}),
         "<p><b>a<u>b</u></b><u>c</u>d</p>\n"},
        {"no text, no element", Cat({B({0x9D, 0x94, 0x9C, 0x95}), Text("x")}), "<p>x</p>\n"},
        {"strikeout", Cat({B({0x92}), Text("s"), B({0x93})}), "<p><s>s</s></p>\n"},
        {"underline mode 1 and 3", Cat({B({0xDA, 0, 1, 0xDA, 0x94}), Text("d"), B({0xDA, 0, 3, 0xDA}), Text("e")}),
         "<p><u class=\"u5\">de</u></p>\n"},
        {"underline mode 2", Cat({B({0xDA, 0, 2, 0xDA, 0x94}), Text("c")}), "<p><u class=\"u4\">c</u></p>\n"},
        {"mode change while on", Cat({B({0x94}), Text("a"), B({0xDA, 0, 2, 0xDA}), Text("b")}),
         "<p><u>a</u><u class=\"u4\">b</u></p>\n"},
        {"scripts", Cat({Text("H"), B({0xBD}), Text("2O x"), B({0xBC}), Text("2")}),
         "<p>H<sub>2</sub>O x<sup>2</sup></p>\n"},
        {"script over a tab", Cat({B({0xBC, 0x09}), Text("a")}),
         "<p><span class=\"c\" style=\"width:36pt\"><span class=\"t\">\t</span></span><sup>a</sup></p>\n"},
        {"the later script wins", Cat({B({0xBC, 0xBD}), Text("ab")}), "<p><sub>a</sub>b</p>\n"},
        {"a script pending at a hard return ends there", Cat({B({0xBC}), Text("\nA")}), "<p></p>\n<p>A</p>\n"},
        {"attributes outlive paragraphs", Cat({B({0x9D}), Text("a\nb"), B({0x9C})}),
         "<p><b>a</b></p>\n<p><b>b</b></p>\n"},
        {"pitch within a line", Cat({Text("a"), B({0xCB, 0, 0, 12, 0, 0xCB}), Text("b")}),
         "<p>a<span style=\"font-size:10pt\">b</span></p>\n"},
        {"pitch before a line sets the block", Cat({B({0xCB, 0, 0, 12, 0, 0xCB, 0x9D}), Text("b")}),
         "<p style=\"font-size:10pt\"><b>b</b></p>\n"},
        {"bold inside a header ends with it", Cat({HeaderWith("h"), Text("x")}), "<p>x</p>\n", true},
    });
    // Bold switched on inside a header is off after it: the filter sends
    // nothing at the end, the converter puts its settings back too.
    std::string body = Body(Cat({B({0xD1, 0, 0, 0, 0, 0x0F, 0x46, 0x9D}), Text("h"), B({0xFF, 0, 0, 0}), Text("x")}),
                            Subdocs::Inline);
    EXPECT_TRUE(Has(body, "<b>h</b>") && Has(body, "<p>x</p>")) << body;
}

TEST(HostHtml, BlocksInRealUnits) {
    ExpectBodies({
        {"margins 2 in and 7 in", Cat({B({0xC0, 0, 0, 20, 70, 0xC0}), Text("m")}),
         "<p style=\"margin-left:144pt;width:360pt\">m</p>\n"},
        {"centred", Cat({B({0xC3, 0, 0, 0, 0xC3}), Text("c\nn")}),
         "<p style=\"text-align:center\">c</p>\n<p>n</p>\n"},
        {"flush right", Cat({B({0xC4, 0x0A, 0, 0, 0xC4}), Text("r")}), "<p style=\"text-align:right\">r</p>\n"},
        {"indent both sides", Cat({B({0xE0, 0, 5, 0xE0}), Text("i\nn")}),
         "<p style=\"margin-left:108pt;width:396pt\">i</p>\n<p>n</p>\n"},
        {"indents past each other drop the right one", Cat({B({0xE0, 10, 20, 0xE0}), Text("i")}),
         "<p style=\"margin-left:144pt;width:396pt\">i</p>\n"},
        {"left indent", Cat({B({0xCC, 0, 15, 0xCC}), Text("i")}),
         "<p style=\"margin-left:108pt;width:432pt\">i</p>\n"},
        {"margin release", Cat({B({0xC2, 5, 0xC2}), Text("r")}), "<p style=\"text-indent:-36pt\">r</p>\n"},
        {"hanging indent: text, then an indent",
         Cat({Text("1."), B({0xE0, 0, 5, 0xE0}), Text("item")}),
         "<p style=\"margin-left:108pt;width:396pt;text-indent:-36pt\">1.<span class=\"c\" style=\"width:21.6pt\"><span class=\"t\">\t</span></span>item</p>\n"},
        {"double spacing", Cat({B({0xC1, 0, 4, 0xC1}), Text("d")}), "<p style=\"line-height:24pt\">d</p>\n"},
        {"8 lines per inch", Cat({B({0xD5, 0, 8, 0xD5}), Text("d")}), "<p style=\"line-height:9pt\">d</p>\n"},
        {"a header's margins", HeaderWith("h"), "<p style=\"margin-left:108pt;width:396pt\">h</p>", true},
        {"margins after a page break", Cat({Text("a"), B({0x0C, 0xC0, 0, 0, 20, 70, 0xC0}), Text("b")}),
         "<p>a</p>\n<div class=\"pb\"></div>\n<p style=\"margin-left:144pt;width:360pt\">b</p>\n"},
    });
}

namespace {

// The cells of a tabbed line: class, left edge and width (twips from the
// line start), text. The text after the last cell comes last, class "".
struct Cell {
    // The value of the class attribute: c for a cell, with r or m added for right or centred text
    // and l for a dot leader.
    std::string cls;
    int64_t from, width;
    std::string text;
};

// A point is 20 twips. The product is rounded, not cut, because 7.2 has no exact binary form and
// 7.2pt has to give 144, not 143.
int64_t Twips(const std::string &pt) { return std::llround(std::stod(pt) * 20); }

// The pieces of a tab line's text and where each begins (twips from the
// line's start at 10 pitch, on its first row): text advances 144 a
// character, a spacer its width, and a spacer or an unseen tab ends a piece.
std::vector<Cell> Cells(const std::string &p) {
    std::vector<Cell> cells{{"", 0, 0, ""}};
    int depth = 0, spacerDepth = -1;
    int64_t x = 0;
    auto next = [&] {
        if (!cells.back().text.empty()) cells.push_back({"", x, 0, ""});
        cells.back().from = x;
    };
    for (size_t i = p.find('>') + 1; i < p.size();) {
        if (p[i] != '<') {
            size_t e = p.find('<', i);
            if (spacerDepth < 0) {
                std::string t = p.substr(i, e - i);
                cells.back().text += t;
                for (char c : t) x += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 144;
            }
            i = e;
            continue;
        }
        size_t e = p.find('>', i);
        std::string tag = p.substr(i, e - i + 1);
        i = e + 1;
        if (tag == "</p>") break;
        if (tag[1] == '/') {
            if (--depth == spacerDepth) spacerDepth = -1;
            continue;
        }
        if (tag == "<br>") continue;
        if (spacerDepth < 0 && (tag.rfind("<span class=\"c", 0) == 0 || tag == "<span class=\"t\">")) {
            if (tag.rfind("<span class=\"c", 0) == 0) {
                size_t w = tag.find("width:") + 6;
                next();
                cells.back().cls = tag.substr(13, tag.find('"', 13) - 13);
                x += Twips(tag.substr(w, tag.find("pt", w) - w));
                cells.back().from = x;
            } else {
                next();
            }
            spacerDepth = depth;
        }
        ++depth;
    }
    return cells;
}

// The blocks of a body, one string each.
std::vector<std::string> Paragraphs(const std::string &body) {
    std::vector<std::string> ps;
    // Of the known elements only the paragraph has a name that begins with p, so no other tag is
    // found. The 4 takes in the closing tag, at which Cells() stops.
    for (size_t at = body.find("<p"); at != std::string::npos; at = body.find("<p", at + 1))
        ps.push_back(body.substr(at, body.find("</p>", at) + 4 - at));
    return ps;
}

}  // namespace

TEST(HostHtml, TabsLineUpInColumns) {
    // Stops 1 in left, 3 in right, 4 in decimal; then rows of several widths.
    Bytes doc = Cat({TabSetCode({20, 40, 50}, {0, 2, 3}), Text("Item\tCount\tPrice\tTotal\n"),
                     Text("x\t12\t7\t3.5\n"), Text("longer\t1234\t77\t10.25\n"), Text("\t\t\t.75\n")});
    std::vector<std::string> ps = Paragraphs(Body(doc));
    ASSERT_EQ(ps.size(), 4u);
    for (const std::string &p : ps) {
        std::vector<Cell> cells = Cells(p);
        std::map<std::string, const Cell *> byText;
        for (const Cell &c : cells) byText[c.text] = &c;
        // Left stop at 1440: the second column's text starts there.
        for (const char *t : {"Count", "12", "1234"}) {
            if (byText.count(t)) {
                EXPECT_EQ(byText[t]->from, 1440) << t << " in " << p;
            }
        }
        // Right stop at 4320 and decimal stop at 5760: right-aligned text
        // ends there, the alignment character stands there.
        const std::pair<const char *, int64_t> ends[] = {{"Price", 4320}, {"7", 4320}, {"77", 4320},
                                                         {"Total", 5760}};
        for (auto [t, at] : ends) {
            if (!byText.count(t)) continue;
            EXPECT_EQ(byText[t]->from + 144 * static_cast<int64_t>(std::strlen(t)), at) << t << " in " << p;
        }
        for (const char *t : {"3.5", "10.25", ".75"}) {
            if (byText.count(t)) {
                EXPECT_EQ(byText[t]->from + 144 * static_cast<int64_t>(std::strchr(t, '.') - t), 5760) << t << " in " << p;
            }
        }
    }
    EXPECT_EQ(Cells(ps[1]).size(), 4u) << ps[1];  // x, 12, 7, 3.5
    EXPECT_EQ(Cells(ps[3]).size(), 1u) << ps[3];  // .75 after three spacers
    ExpectBodies({
        {"default stops every half inch", Text("a\tb\tc"),
         "<p>a<span class=\"c\" style=\"width:28.8pt\"><span class=\"t\">\t</span></span>b<span class=\"c\" style=\"width:28.8pt\"><span class=\"t\">\t</span></span>c</p>\n"},
        {"a tab past the text before it", Text("abcdef\tb"),
         "<p>abcdef<span class=\"c\" style=\"width:28.8pt\"><span class=\"t\">\t</span></span>b</p>\n"},
        {"beyond the last stop: the half-inch grid", Cat({TabSetCode({12}, {0}), Text("abc\tx")}),
         "<p>abc<span class=\"c\" style=\"width:14.4pt\"><span class=\"t\">\t</span></span>x</p>\n"},
        {"dot leader to a left stop", Cat({TabSetCode({30}, {4}), Text("a\tb")}),
         "<p>a<span class=\"c l\" style=\"width:136.8pt\"><span class=\"t\">\t</span></span>b</p>\n"},
        {"dot leader to a right stop", Cat({TabSetCode({30}, {6}), Text("a\tb")}),
         "<p>a<span class=\"c l\" style=\"width:129.6pt\"><span class=\"t\">\t</span></span>b</p>\n"},
        {"centre stop", Cat({TabSetCode({30}, {1}), Text("a\tbc")}),
         "<p>a<span class=\"c\" style=\"width:129.6pt\"><span class=\"t\">\t</span></span>bc</p>\n"},
        {"a centred cell stops where the next stop begins", Cat({TabSetCode({30, 40}, {1, 0}), Text("a\tb\tc")}),
         "<p>a<span class=\"c\" style=\"width:133.2pt\"><span class=\"t\">\t</span></span>b<span class=\"c\" style=\"width:68.4pt\"><span class=\"t\">\t</span></span>c</p>\n"},
        {"flush right after text", Cat({Text("left"), B({0xC4, 0x0A, 0, 0, 0xC4}), Text("right")}),
         "<p>left<span class=\"c\" style=\"width:403.2pt\"><span class=\"t\">\t</span></span>right</p>\n"},
        {"a tab in a centred line is a space", Cat({B({0xC3, 0, 0, 0, 0xC3}), Text("a\tb")}),
         "<p style=\"text-align:center\">a<span class=\"c\" style=\"width:36pt\"><span class=\"t\">\t</span></span>b</p>\n"},
        {"attributes close at a cell's end", Cat({B({0x9D}), Text("a\tb"), B({0x9C})}),
         "<p><b>a</b><span class=\"c\" style=\"width:28.8pt\"><span class=\"t\">\t</span></span><b>b</b></p>\n"},
        {"the tab of a flush-right code that is none", Cat({Text("a"), B({0xC4, 5, 0, 0, 0xC4}), Text("b")}),
         "<p>a<span class=\"c\" style=\"width:28.8pt\"><span class=\"t\">\t</span></span>b</p>\n"},
    });
}

TEST(HostHtml, SubdocumentsWhereTheModeSays) {
    Bytes doc = Cat({HeaderWith("head"), Text("One"), NoteWith("the note"), Text(" two\nPara"), PageWith("pg"),
                     Text(" end")});
    // End: notes are footnotes linked both ways, the rest after the text.
    std::string end = Body(doc, Subdocs::End);
    EXPECT_TRUE(Has(end, "<p>One<a class=\"fn\" id=\"r1-2\" href=\"#n1-2\">1</a> two</p>\n"
                         "<p>Para end</p>\n"))
        << end;
    EXPECT_TRUE(Has(end, "<section class=\"subdocs\">\n<header class=\"hf\" id=\"s1-1\" aria-label=\"Header/footer\">\n"
                         "<p style=\"margin-left:108pt;width:396pt\">head</p>\n</header>\n"
                         "<aside class=\"ps\" id=\"s2-1\" aria-label=\"Page\">\n<p>pg</p>\n</aside>\n</section>\n"))
        << end;
    EXPECT_TRUE(Has(end, "<section class=\"notes\">\n<ol>\n<li id=\"n1-2\"><span class=\"nn\">1.</span> the note <a class=\"back\" "
                         "href=\"#r1-2\" aria-label=\"back to the text\">\xE2\x86\xA9</a></li>\n</ol>\n</section>\n"))
        << end;
    // Inline: where their codes stand.
    std::string in = Body(doc, Subdocs::Inline);
    EXPECT_EQ(in,
              "<header class=\"hf\" id=\"s1-1\" aria-label=\"Header/footer\">\n<p style=\"margin-left:108pt;width:396pt\">head</p>\n</header>\n"
              "<p>One<span class=\"note\"><span class=\"t\">\t</span><span class=\"nn\">1</span> the note<span class=\"t\">\t</span></span> two</p>\n"
              "<p>Para</p>\n<aside class=\"ps\" id=\"s2-1\" aria-label=\"Page\">\n<p>pg</p>\n</aside>\n<p> end</p>\n");
    // Omit: nothing of them.
    EXPECT_EQ(Body(doc, Subdocs::Omit), "<p>One two</p>\n<p>Para end</p>\n");
    // A note with hard returns and a tab; a note inside a header.
    ExpectBodies(
        {
            {"note lines", NoteWith("a\nb\tc"),
             "<li id=\"n1-1\"><span class=\"nn\">1.</span> a<br>b<span class=\"c\" style=\"width:36pt\"><span class=\"t\">\t</span></span>c <a", true},
            {"a note in a header stays in it",
             Cat({B({0xD1, 0, 0, 0, 0, 0x0F, 0x46}), Text("h"), NoteWith("n"), B({0xFF, 0, 0, 0})}),
             "<p style=\"margin-left:108pt;width:396pt\">h<span class=\"note\"><span class=\"t\">\t</span><span class=\"nn\">1</span> n<span class=\"t\">\t</span></span></p>", true},
            {"a document ending inside a note", Cat({Text("a"), B({0xE2, 1, 0xFF, 0x0A, 0x4B}), Text("n")}),
             "<li id=\"n1-1\"><span class=\"nn\">1.</span> n <a", true},
            {"header lines", HeaderWith("a\n\nb"),
             "<p style=\"margin-left:108pt;width:396pt\">a</p>\n<p style=\"margin-left:108pt;width:396pt\"></p>\n"
             "<p style=\"margin-left:108pt;width:396pt\">b</p>\n</header>",
             true},
        },
        Subdocs::End);
}

TEST(HostHtml, SamePageWhoeverAnswersTheBreaks) {
    std::vector<Bytes> docs = {Rich(), FileBytes(Sample("sample.wp4")), FileBytes(Sample("damaged.wp4"))};
    for (const Bytes &doc : docs)
        for (Subdocs mode : {Subdocs::Inline, Subdocs::End, Subdocs::Omit}) {
            Conversion sink = Convert(doc, mode, wp4host::Reader::Breaks::Sink);
            Conversion paragraphs = Convert(doc, mode, wp4host::Reader::Breaks::Paragraphs);
            EXPECT_EQ(sink.page, paragraphs.page);
            EXPECT_EQ(CheckPage(sink.page), "") << sink.page;
        }
}

namespace {

// The foot of a full End-mode conversion as a conversion from paragraph
// `from` writes it: only the entries of paragraphs `from` on.
std::string FootFrom(const std::string &foot, uint32_t from) {
    std::string kept, section, open, items, close;
    std::istringstream lines(foot);
    std::string line;
    // keep is set by the first line of an entry and holds until the next one, so the inner
    // paragraphs and the closing tag of a header share the fate of its opening line.
    bool keep = true;
    while (std::getline(lines, line)) {
        line += "\n";
        unsigned p = 0;
        if (line.rfind("<section", 0) == 0) {
            section = line;
            open = items = close = "";
        } else if (line == "</section>\n") {
            // A section with no entry left disappears together with its frame.
            if (!items.empty()) kept += section + open + items + close + line;
            section.clear();
        } else if (section.empty()) {
            kept += line;
        } else if (line == "<ol>\n") {
            open = line;
        } else if (line == "</ol>\n") {
            close = line;
        } else {
            // sscanf returns 1 when the number was read, so a line that begins no entry leaves
            // keep as it is. The id n1-2 gives p = 1: it is kept for a start at paragraph 1 and
            // dropped from 2 on.
            if (std::sscanf(line.c_str(), "<li id=\"n%u-", &p) == 1 ||
                std::sscanf(line.c_str(), "<header class=\"hf\" id=\"s%u-", &p) == 1 ||
                std::sscanf(line.c_str(), "<aside class=\"ps\" id=\"s%u-", &p) == 1)
                keep = p >= from;
            if (keep) items += line;
        }
    }
    return kept;
}

}  // namespace

TEST(HostHtml, ResumedConversionIsTheTail) {
    std::vector<Bytes> docs = {Rich(), FileBytes(Sample("sample.wp4"))};
    for (const Bytes &doc : docs)
        for (Subdocs mode : {Subdocs::Inline, Subdocs::End, Subdocs::Omit}) {
            wp4host::ConvertOptions options;
            options.subdocs = mode;
            Chunks full = ConvertInChunks(doc, wp4host::MakeHtmlConverter, options);
            ASSERT_GT(full.paragraphs.size(), 3u);
            for (uint32_t n = 1; n <= full.paragraphs.size(); ++n) {
                // A resumed conversion gives a complete page, so the head stands in front again.
                // Paragraph numbers count from 1 and the vector from 0: for n = 3 the first part
                // added is paragraphs[2].
                std::string want = full.head;
                for (size_t k = n; k <= full.paragraphs.size(); ++k) want += full.paragraphs[k - 1];
                want += mode == Subdocs::End ? FootFrom(full.foot, n) : full.foot;
                EXPECT_EQ(ConvertFrom(doc, n, wp4host::MakeHtmlConverter, options), want) << "from " << n;
            }
        }
}

namespace {

// Counts writes; refuses everything after `limit` bytes.
struct CountingOutput : wp4host::Output {
    // With SIZE_MAX as the limit nothing is refused in practice. largest is the size of the
    // biggest single write, which shows how much the converter holds back at a time.
    size_t limit = SIZE_MAX, taken = 0, writes = 0, writesAfterRefusal = 0, largest = 0;
    bool refused = false;
    bool write(const char *, size_t n) override {
        if (refused) ++writesAfterRefusal;
        ++writes;
        largest = std::max(largest, n);
        // A piece that would pass the limit is refused whole and not added to taken.
        if (taken + n > limit) {
            refused = true;
            return false;
        }
        taken += n;
        return true;
    }
};

}  // namespace

TEST(HostHtml, OutputFailureAndBuffering) {
    Bytes many;
    for (int i = 0; i < 2000; ++i) {
        Bytes p = Text("A paragraph of text.\n");
        many.insert(many.end(), p.begin(), p.end());
    }
    // The count for beforeFinish is taken between readAll() and finish(), so it tells how many
    // writes were made while the document was still being read. The counters of an output add up,
    // so each run gets a fresh one.
    auto run = [](const Bytes &doc, CountingOutput &out, bool *failed, size_t *beforeFinish) {
        auto filter = wp4host::Filter::BuiltIn();
        auto file = wp4host::MemoryFile(doc);
        auto conv = wp4host::MakeHtmlConverter(out, {});
        wp4host::Reader reader(*filter, *file, *conv);
        conv->begin();
        reader.readAll();
        *beforeFinish = out.writes;
        conv->finish();
        *failed = conv->failed();
    };
    bool failed = true;
    size_t before = 0;
    CountingOutput all;
    run(many, all, &failed, &before);
    EXPECT_FALSE(failed);
    // The 2000 paragraphs leave 3 writes for the head and the foot. Writing each tag and text by
    // itself would go far beyond that.
    EXPECT_LE(all.writes, 2003u) << "a write per paragraph at most, head and foot";
    // The output refuses: failed(), and nothing more is offered to it.
    CountingOutput refusing;
    // Each paragraph makes 28 bytes of output, 56000 in all, so the limit is passed early, with
    // much of the document still to come.
    refusing.limit = 5000;
    run(many, refusing, &failed, &before);
    EXPECT_TRUE(failed);
    EXPECT_TRUE(refusing.refused);
    EXPECT_EQ(refusing.writesAfterRefusal, 0u);
    // One paragraph of 2 MB: written as it goes, in pieces of bounded size.
    Bytes huge(2 << 20, 'x');
    CountingOutput big;
    run(huge, big, &failed, &before);
    EXPECT_FALSE(failed);
    EXPECT_GT(before, 5u) << "the long paragraph is not held whole";
    EXPECT_LT(big.largest, 512u * 1024);
    EXPECT_EQ(big.taken > (2u << 20), true);
}

TEST(HostHtml, RandomDocumentsGiveWellFormedPages) {
    // Codes the converter reacts to, with their payloads, mixed with text.
    const std::vector<Bytes> pieces = {
        Text("ab<&>'\""), B({0x0A}), B({0x09}), B({0x0C}), B({0x9D}), B({0x9C}), B({0x94}), B({0x95}), B({0x92}),
        B({0x93}), B({0xBC}), B({0xBD}), B({0xA0}), B({0xAC}), B({0xE1, 0x03, 0xE1}), B({0xC3, 0, 0, 0, 0xC3}),
        B({0xC4, 0x0A, 0, 0, 0xC4}), B({0xE0, 0, 5, 0xE0}), B({0xCC, 0, 15, 0xCC}), B({0xC2, 5, 0xC2}),
        B({0xCB, 0, 0, 12, 0, 0xCB}), B({0xDA, 0, 1, 0xDA}), B({0xC0, 0, 0, 5, 90, 0xC0}),
        TabSetCode({15, 30, 45}, {2, 3, 7}), B({0xD1, 0, 0, 0, 0, 0x0F, 0x46}), B({0xFF, 0, 0, 0}),
        B({0xE2, 1, 0xFF, 0x0A, 0x4B}), B({0xD2}), B({0xF2, 0, 0, 0, 0}), B({0xF2}), B({0xC5, 1, 2})};
    // One paragraph long enough to be written as it goes, with tabs,
    // attributes, format codes and notes in it.
    Bytes longOne;
    for (size_t i = 0; longOne.size() < 400000; ++i) {
        size_t k = i % 26;
        // Index 1 is the hard return, which would end the paragraph, so a note takes its place.
        // Indexes 24 and 25 are the opening and closing codes of a header, and plain text is used
        // instead of them.
        Bytes piece = k == 1 ? NoteWith("n") : k >= 24 ? Text("text") : pieces[k];
        longOne.insert(longOne.end(), piece.begin(), piece.end());
    }
    for (Subdocs mode : {Subdocs::Inline, Subdocs::End}) {
        Conversion sink = Convert(longOne, mode, wp4host::Reader::Breaks::Sink);
        ASSERT_GT(sink.page.size(), 300000u);
        ASSERT_EQ(CheckPage(sink.page), "");
        ASSERT_EQ(Convert(longOne, mode, wp4host::Reader::Breaks::Paragraphs).page, sink.page);
    }
    // The seed is fixed, and the standard fixes the sequence of mt19937, so each run builds the
    // same documents and a failing round can be found again by its number.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        Bytes doc;
        int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            // The pieces are joined without regard to one another: a note may open and never
            // close, a closing code may come first, and the last piece of the list is a code
            // without its end. With n = 0 the document is empty.
            const Bytes &piece = pieces[rng() % pieces.size()];
            doc.insert(doc.end(), piece.begin(), piece.end());
        }
        for (Subdocs mode : {Subdocs::Inline, Subdocs::End, Subdocs::Omit}) {
            Conversion sink = Convert(doc, mode, wp4host::Reader::Breaks::Sink);
            ASSERT_EQ(CheckPage(sink.page), "") << "round " << round << "\n" << sink.page;
            ASSERT_EQ(Convert(doc, mode, wp4host::Reader::Breaks::Paragraphs).page, sink.page) << "round " << round;
        }
    }
}

// The rows of a tab line (the column layout's arithmetic, twips in and
// out): 65 characters of 144 twips to a row of 9360.
TEST(HostHtml, RowsOfATabLine) {
    using wp4host::html::Row;
    using wp4host::layout::Align;
    const int64_t w = 144;
    const std::string sixty(60, 'x');
    const struct {
        const char *name;
        std::string text;   // placed from 0 (first row) with the next rows at 720
        int64_t target;     // then a move to this target (-2: none)
        int64_t pen, width; // the pen after, and the move's answer
        int rows;
    } cases[] = {
        {"text that fits, then a stop", "abc", 1440, 1440, 1008, 1},
        {"a stop at or before the pen: no move", "abcdefghij", 1440, 1440, 0, 1},
        {"a stop at the edge begins a new row at the indent", "abc", 9360, 720, -1, 2},
        {"text wraps at its last space, the word goes on", sixty + " abcdefghij", -2, 720 + 10 * w, 0, 2},
        {"a space past the edge ends the row", std::string(65, 'x') + " a", -2, 720 + w, 0, 2},
        {"a word longer than the row is cut at the edge", std::string(70, 'x'), -2, 720 + 5 * w, 0, 2},
        {"a tab from a wrapped row resolves from there", sixty + " abcdefghij", 2880, 2880, 2880 - 720 - 10 * w, 2},
    };
    for (const auto &c : cases) {
        Row r(0, 720, 9360);
        r.text(c.text.data(), c.text.size(), c.text.size(), w);
        int64_t got = c.target == -2 ? 0 : r.moveTo(c.target);
        EXPECT_EQ(got, c.width) << c.name;
        EXPECT_EQ(r.pen(), c.pen) << c.name;
        EXPECT_EQ(r.rows(), c.rows) << c.name;
    }
    // A hard space does not break: the word it joins goes on whole.
    Row h(0, 720, 9360);
    const std::string words = std::string(59, 'x') + " ";
    h.text(words.data(), 60, 60, w);
    h.text("ab", 2, 2, w);
    h.text("\xC2\xA0", 2, 1, w, false);
    h.text("cdef", 4, 4, w);
    EXPECT_EQ(h.rows(), 2);
    EXPECT_EQ(h.pen(), 720 + 7 * w);
    // Right, centred and decimal segments: against the stop, never before
    // the pen, a character on from text that ends there.
    Row s(0, 720, 9360);
    s.text("abcde", 5, 5, w);
    EXPECT_EQ(s.segmentStart(Align::Right, 4320, 3 * w, w, true), 4320 - 3 * w);
    EXPECT_EQ(s.segmentStart(Align::Centre, 4320, 4 * w, w, true), 4320 - 2 * w);
    EXPECT_EQ(s.segmentStart(Align::Decimal, 1000, 3 * w, w, true), 5 * w + w) << "too long: on from the text";
    EXPECT_EQ(s.segmentStart(Align::Right, 1000, 3 * w, w, false), 5 * w) << "its text begins with a space";
}
