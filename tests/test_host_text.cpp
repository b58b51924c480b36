// The text converter on small built documents, and code page 437.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "host_testing.h"
#include "wp4structure.hpp"

using namespace wp4test;
using Subdocs = wp4host::ConvertOptions::Subdocs;

namespace {

// Joins the chunks of one whole conversion in output order: head, paragraphs, foot. The tests that
// use it see only the finished text, not where the converter cuts it.
std::string ToText(const Bytes &doc, Subdocs mode = Subdocs::End) {
    wp4host::ConvertOptions options;
    options.subdocs = mode;
    Chunks c = ConvertInChunks(doc, wp4host::MakeTextConverter, options);
    std::string s = c.head;
    for (const std::string &p : c.paragraphs) s += p;
    return s + c.foot;
}

struct TextCase {
    const char *name;
    Bytes in;
    std::string out;
};


}  // namespace

// In the C4 rows the second byte matters: with 0x00 the code gives a tab, with 0x0A it is flush
// right and gives a tab only when text stands before it on the line. A text without a last hard
// return still ends in a newline; one that has it gets no second.
TEST(HostText, Characters) {
    // A character of code page 437 stands between two 0xE1 bytes. E1 9C E1 is the pound sign, and
    // in E1 E1 E1 the middle byte is itself the character, ß. Some expected strings are written as
    // two literals because a hex escape takes in every hex digit after it, and the b of "boxes" is
    // one.
    const TextCase cases[] = {
        {"empty document", {}, ""},
        {"no last return", Text("Hi"), "Hi\n"},
        {"last return", Text("Hi\n"), "Hi\n"},
        {"empty paragraphs", Text("A\n\nB\n\n"), "A\n\nB\n\n"},
        {"tab", Text("a\tb"), "a\tb\n"},
        {"tab from flush right", Cat({Text("a"), B({0xC4, 0x00, 0x00, 0x00, 0xC4}), Text("b")}), "a\tb\n"},
        {"hard space", Cat({Text("12"), B({0xA0}), Text("boxes")}), "12\xC2\xA0" "boxes\n"},
        {"hyphen byte", Text("a-b"), "a-b\n"},
        {"hyphen characters", Cat({Text("a"), B({0xA9, 0xAA, 0xAB}), Text("b")}), "a---b\n"},
        {"soft hyphens", Cat({Text("syl"), B({0xAC}), Text("la"), B({0xAD, 0xAE}), Text("ble")}), "syllable\n"},
        // A form feed stands on a line of its own; the paragraph goes on.
        {"page break", Cat({Text("one\n"), B({0x0C}), Text("two")}), "one\n\f\ntwo\n"},
        {"page break within a line", Cat({Text("one"), B({0x0C}), Text("two")}), "one\n\f\ntwo\n"},
        {"page break before a hard return", Cat({Text("one"), B({0x0C}), Text("\ntwo")}), "one\n\f\ntwo\n"},
        {"two page breaks", Cat({Text("one"), B({0x0C, 0x0C})}), "one\n\f\n\f\n"},
        {"page break at the end", Cat({Text("one\n"), B({0x0C})}), "one\n\f\n"},
        {"soft returns", Cat({Text("a"), B({0x0D}), Text("b"), B({0x0B}), Text("c")}), "a b c\n"},
        {"extended characters", Cat({B({0xE1, 0x9C, 0xE1, 0xE1, 0x15, 0xE1, 0xE1, 0x81, 0xE1, 0xE1, 0xE1, 0xE1})}),
         "\xC2\xA3\xC2\xA7\xC3\xBC\xC3\x9F\n"},
        {"extended 0xFF is SOCharX", B({0xE1, 0xFF, 0xE1}), "\xC2\xA0\n"},
        {"extended controls", B({0xE1, 0x01, 0xE1, 0xE1, 0x0A, 0xE1, 0xE1, 0x00, 0xE1}), "\xE2\x98\xBA\xE2\x97\x99\n"},
        {"0x7F", B({0x7F}), "\xE2\x8C\x82\n"},
        {"formatting is not shown",
         Cat({B({0xC3, 0, 0, 0, 0xC3, 0x9D}), Text("b"), B({0x9C, 0x94}), Text("u"), B({0x95}), Text("c"),
              B({0xBC}), Text("2"), B({0xC0, 0, 0, 0x0C, 0x48, 0xC0})}),
         "buc2\n"},
        // What a malformed code stood for is lost, but the words around it
        // stay apart.
        {"malformed code: the text goes on", Cat({Text("a"), B({0xC5, 1, 2, 3, 4, 0xC6}), Text("b")}), "a b\n"},
        {"malformed code before a space", Cat({Text("a"), B({0xC5, 1, 2, 3, 4, 0xC6}), Text(" b")}), "a b\n"},
        {"malformed code at a line's start", Cat({B({0xC5, 1, 2, 3, 4, 0xC6}), Text("b")}), "b\n"},
        // Flush right and centring inside a line are a tab; at its start,
        // nothing.
        {"flush right inside a line", Cat({Text("Left part"), B({0xC4, 0x0A, 0, 0, 0xC4}), Text("FlushEnd")}),
         "Left part\tFlushEnd\n"},
        {"centring inside a line", Cat({Text("A"), B({0xC3, 0, 0, 0, 0xC3}), Text("Centre")}), "A\tCentre\n"},
        {"flush right at a line's start", Cat({Text("a\n"), B({0xC4, 0x0A, 0, 0, 0xC4}), Text("Right")}), "a\nRight\n"},
        {"centring after a hard page", Cat({Text("a"), B({0x0C, 0xC3, 0, 0, 0, 0xC3}), Text("b")}), "a\n\f\nb\n"},
        {"an indent after text", Cat({Text("1."), B({0xCC, 0x00, 0x0F, 0xCC}), Text("Item")}), "1.\tItem\n"},
    };
    for (const TextCase &c : cases) EXPECT_EQ(ToText(c.in), c.out) << c.name;
}

TEST(HostText, SubdocumentsInEachMode) {
    Bytes doc = Cat({HeaderWith("Head"), Text("Body"), NoteWith("Fine print"), Text(" goes on.\nNext"), NoteWith("Second")});
    // In End mode an empty line parts the text from the entries. A note leaves its number in the
    // text and repeats it at its entry; the header leaves nothing there, so its entry names the
    // paragraph it stood in.
    EXPECT_EQ(ToText(doc, Subdocs::End),
              "Body[1] goes on.\nNext[2]\n\n[Header/footer, paragraph 1] Head\n[1] Fine print\n[2] Second\n");
    // Inline, the header takes a line of its own before Body, while a note stays inside the line
    // at the place of its code.
    EXPECT_EQ(ToText(doc, Subdocs::Inline),
              "[Header/footer: Head]\nBody[Note 1: Fine print] goes on.\nNext[Note 2: Second]\n");
    EXPECT_EQ(ToText(doc, Subdocs::Omit), "Body goes on.\nNext\n");
}

// In the nested row the note, which ends first, is listed above the header that holds it, and the
// header's own text carries the marker [1]. A header code without text leaves no entry, no empty
// line and no gap: a and b join to ab.
TEST(HostText, SubdocumentEdges) {
    const struct {
        const char *name;
        Bytes in;
        Subdocs mode;
        std::string out;
    } cases[] = {
        // Hard returns inside a note are newlines in its text, not paragraphs.
        {"returns in a note", Cat({Text("a"), NoteWith("x\ny\n"), Text("b")}), Subdocs::End, "a[1]b\n\n[1] x\ny\n"},
        {"returns in a note, inline", Cat({Text("a"), NoteWith("x\ny"), Text("b")}), Subdocs::Inline, "a[Note 1: x\ny]b\n"},
        // A header in the middle of a line goes on a line of its own.
        {"header mid-line", Cat({Text("a"), HeaderWith("H"), Text("b")}), Subdocs::Inline, "a\n[Header/footer: H]\nb\n"},
        {"page subdocument", Cat({Text("a"), B({0xF2, 0, 0, 0, 0}), Text("p"), B({0xF2}), Text("b")}),
         Subdocs::Inline, "a\n[Page: p]\nb\n"},
        // A note left open by the end of the document is still shown.
        {"note cut off", Cat({Text("a"), B({0xE2, 0xFF, 0x0A, 0x4B}), Text("n")}), Subdocs::Inline, "a[Note 1: n]\n"},
        // A note inside a header: its marker in the header's entry.
        {"nested", Cat({B({0xD1, 0, 0, 0, 0, 0x0F, 0x46}), Text("h"), NoteWith("n"), B({0xFF, 0, 0, 0}), Text("b")}),
         Subdocs::End, "b\n\n[1] n\n[Header/footer, paragraph 1] h[1]\n"},
        {"empty header code", Cat({Text("a"), B({0xD1, 0, 0, 0, 0, 0xFF, 1, 2, 0xD1}), Text("b")}), Subdocs::End, "ab\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(ToText(c.in, c.mode), c.out) << c.name;
}

// Every word of the page stays a word of the text: none missing, none glued
// to its neighbour, wherever the page leaves a gap that no character of the
// document fills. The counts of the structure layer agree.
TEST(HostText, EveryWordStaysAWord) {
    // The words: runs of letters and digits (brackets, colons and commas of
    // the labels part them too).
    auto words = [](const std::string &text) {
        // cur gathers the word being read and goes to w at the first character that is no letter
        // or digit. The text "a[Note 1: x]" gives a, Note, 1 and x.
        std::vector<std::string> w;
        std::string cur;
        for (char c : text) {
            // isalnum takes the values of unsigned char, and a negative char would be undefined
            // behaviour. In the default C locale the bytes of non-ASCII characters count as
            // separators, so the rows below keep to ASCII words.
            if (std::isalnum(static_cast<unsigned char>(c))) cur += c;
            else if (!cur.empty()) w.push_back(cur), cur.clear();
        }
        // A word at the very end has no separator after it and would be lost without this.
        if (!cur.empty()) w.push_back(cur);
        return w;
    };
    using V = std::vector<std::string>;
    const Bytes flushRight = B({0xC4, 0x0A, 0, 0, 0xC4}), centre = B({0xC3, 0, 0, 0, 0xC3});
    // The code opens with 0xC5 but closes with 0xC6, which makes it malformed. Its payload holds
    // no letters or digits that could pass for a word.
    const Bytes malformed = B({0xC5, 1, 2, 3, 4, 0xC6});
    const struct {
        const char *name;
        Bytes in;
        Subdocs mode;
        V words;
        // It depends neither on the mode nor on the labels the converter adds. The row with a note
        // left out shows 2 words but counts 4: Body, fine, print and next. The row on a note's
        // marker shows 5, two of them the number 1, and counts 3.
        uint64_t pageWords;  // the count of the structure layer: words of all text
    } cases[] = {
        {"flush right", Cat({Text("Left part"), flushRight, Text("FlushEnd")}), Subdocs::End, {"Left", "part", "FlushEnd"}, 3},
        {"centring", Cat({Text("A"), centre, Text("Centre")}), Subdocs::End, {"A", "Centre"}, 2},
        {"flush right on a centred line", Cat({centre, Text("mid"), flushRight, Text("end")}), Subdocs::End,
         {"mid", "end"}, 2},
        {"centring inside a note",
         Cat({Text("See"), B({0xE2, 0xFF, 0x0A, 0x4B}), Text("x"), centre, Text("y"), B({0xE2}), Text(" on")}),
         Subdocs::End, {"See", "1", "on", "1", "x", "y"}, 4},
        {"flush right inside a note",
         Cat({Text("See"), B({0xE2, 0xFF, 0x0A, 0x4B}), Text("x"), flushRight, Text("y"), B({0xE2}), Text(" on")}),
         Subdocs::Inline, {"See", "Note", "1", "x", "y", "on"}, 4},
        {"a malformed code", Cat({Text("one"), malformed, Text("two")}), Subdocs::End, {"one", "two"}, 2},
        {"a malformed code in a note", Cat({Text("a"), B({0xE2, 0xFF, 0x0A, 0x4B}), Text("x"), malformed, Text("y"), B({0xE2})}),
         Subdocs::End, {"a", "1", "1", "x", "y"}, 3},
        {"a note left out", Cat({Text("Body"), NoteWith("fine print"), Text("next")}), Subdocs::Omit, {"Body", "next"}, 4},
        {"a header left out", Cat({Text("ab"), HeaderWith("Head"), Text("cd")}), Subdocs::Omit, {"ab", "cd"}, 3},
        {"a header after the main text", Cat({Text("ab"), HeaderWith("Head"), Text("cd")}), Subdocs::End,
         {"ab", "cd", "Header", "footer", "paragraph", "1", "Head"}, 3},
        {"a header where it stands", Cat({Text("ab"), HeaderWith("Head"), Text("cd")}), Subdocs::Inline,
         {"ab", "Header", "footer", "Head", "cd"}, 3},
        {"a note's marker", Cat({Text("Body"), NoteWith("n"), Text("next")}), Subdocs::End, {"Body", "1", "next", "1", "n"}, 3},
        {"a hard page inside a word", Cat({Text("one"), B({0x0C}), Text("two")}), Subdocs::End, {"one", "two"}, 2},
        {"a tab", Text("a\tb"), Subdocs::End, {"a", "b"}, 2},
        {"the tab of a flush-right code", Cat({Text("a"), B({0xC4, 5, 0, 0, 0xC4}), Text("b")}), Subdocs::End, {"a", "b"}, 2},
        {"an indent after text", Cat({Text("1"), B({0xCC, 0x00, 0x0F, 0xCC}), Text("Item")}), Subdocs::End, {"1", "Item"}, 2},
        {"a soft hyphen keeps the word whole", Cat({Text("syl"), B({0xAC}), Text("lable")}), Subdocs::End, {"syllable"}, 1},
        {"bold inside a word keeps it whole", Cat({Text("bo"), B({0x9D}), Text("ld"), B({0x9C})}), Subdocs::End, {"bold"}, 1},
    };
    auto filter = wp4host::Filter::BuiltIn();
    for (const auto &c : cases) {
        EXPECT_EQ(words(ToText(c.in, c.mode)), c.words) << c.name << ": " << ToText(c.in, c.mode);
        // The count is taken from the document itself, not from the converted text, so a mistake
        // of the converter cannot hide in it.
        auto file = wp4host::MemoryFile(c.in);
        EXPECT_EQ(wp4host::CountDocument(*filter, *file).words, c.pageWords) << c.name;
    }
}

// --wrap, --eol, --form-feeds and --encoding.
TEST(HostText, Options) {
    using O = wp4host::ConvertOptions;
    auto wrap = [](uint32_t n) {
        O o;
        o.wrap = n;
        return o;
    };
    O crlf;
    crlf.eol = O::Eol::CrLf;
    O ascii;
    ascii.encoding = O::Encoding::Ascii;
    const Bytes e = B({0xE1, 0x82, 0xE1});  // é
    // A line breaks when the next word would pass the column. With wrap 9, "one two" takes 7 and "
    // three" would make 13; "three four" would make 10, so there are three lines. With wrap 11, ab
    // takes 2, the tab leads to 8, cd ends at 10 and " ef" would pass the limit. In the row on
    // characters, ab, a space and three é are 9 bytes but 6 columns, which just fit.
    const struct {
        const char *name;
        Bytes in;
        // In the row on entries the label wraps like a word: "[1] x" would be 5 columns, over 4,
        // so the label stands alone, "x y" fits with 3 and z follows by itself.
        O options;
        std::string out;
    } cases[] = {
        {"no wrapping", Text("one two three four"), wrap(0), "one two three four\n"},
        {"wrapped at spaces", Text("one two three four"), wrap(9), "one two\nthree\nfour\n"},
        {"a word that just fits", Text("one two"), wrap(7), "one two\n"},
        {"a longer word stands alone, whole", Text("a abcdefghij b"), wrap(5), "a\nabcdefghij\nb\n"},
        {"blanks at a break go, at a line's start stay", Text("  ab  cd"), wrap(5), "  ab\ncd\n"},
        {"a tab reaches the next multiple of 8", Text("ab\tcd ef"), wrap(11), "ab\tcd\nef\n"},
        {"columns are characters", Cat({Text("ab "), e, e, e}), wrap(6), "ab \xC3\xA9\xC3\xA9\xC3\xA9\n"},
        {"each paragraph on its own", Text("aa bb\ncc dd"), wrap(5), "aa bb\ncc dd\n"},
        {"entries after the main text too", Cat({Text("a"), NoteWith("x y z")}), wrap(4), "a[1]\n\n[1]\nx y\nz\n"},
        {"CR LF", Cat({Text("one\ntwo"), B({0x0C}), Text("three")}), crlf, "one\r\ntwo\r\n\f\r\nthree\r\n"},
        {"ASCII letters and signs", Cat({Text("Caf"), e, B({0xE1, 0xE1, 0xE1, 0xE1, 0xB3, 0xE1, 0xA0, 0xE1, 0xAB, 0xE1})}), ascii,
         "Cafess| 1/2\n"},
        {"ASCII marks the rest", Cat({B({0xE1, 0xE0, 0xE1}), Text("x"), B({0xE1, 0x01, 0xE1})}), ascii, "?x?\n"},
    };
    for (const auto &c : cases) {
        wp4host::ConvertOptions o = c.options;
        o.subdocs = Subdocs::End;
        Chunks ch = ConvertInChunks(c.in, wp4host::MakeTextConverter, o);
        std::string text = ch.head;
        for (const std::string &p : ch.paragraphs) text += p;
        EXPECT_EQ(text + ch.foot, c.out) << c.name;
    }
    // The ASCII counts: "Café ß", a hard space, "α".
    wp4host::AsciiCounts counts;
    // The rows above hold copies of these options, so the pointer reaches only the conversion
    // below. counts has to live until that conversion is over.
    ascii.ascii = &counts;
    Chunks ch = ConvertInChunks(Cat({Text("Caf"), e, B({0xE1, 0xE1, 0xE1, 0xA0, 0xE1, 0xE0, 0xE1})}),
                                wp4host::MakeTextConverter, ascii);
    EXPECT_EQ(ch.paragraphs.back() + ch.foot, "Cafess ?\n");
    // These are é, ß and the hard space; the ß counts once although it becomes two letters. The α
    // has no ASCII form here and becomes the question mark counted next.
    EXPECT_EQ(counts.transliterated, 3u);
    EXPECT_EQ(counts.marked, 1u);
}

// --form-feeds: keep (a form feed on a line of its own), blank (an empty
// line there), omit (only the line before ends).
TEST(HostText, FormFeeds) {
    using F = wp4host::ConvertOptions::FormFeeds;
    const struct {
        const char *name;
        Bytes in;
        Subdocs mode;
        // The same input is converted once for each setting. Two breaks give two form feeds, two
        // empty lines or, with omit, just the one line end. A break before any text leaves nothing
        // at all under omit, not even that line end.
        std::string keep, blank, omit;
    } cases[] = {
        {"after a hard return", Cat({Text("one\n"), B({0x0C}), Text("two")}), Subdocs::End, "one\n\f\ntwo\n",
         "one\n\ntwo\n", "one\ntwo\n"},
        {"within a line", Cat({Text("one"), B({0x0C}), Text("two")}), Subdocs::End, "one\n\f\ntwo\n", "one\n\ntwo\n",
         "one\ntwo\n"},
        {"before a hard return", Cat({Text("one"), B({0x0C}), Text("\ntwo")}), Subdocs::End, "one\n\f\ntwo\n",
         "one\n\ntwo\n", "one\ntwo\n"},
        {"two", Cat({Text("one"), B({0x0C, 0x0C}), Text("two")}), Subdocs::End, "one\n\f\n\f\ntwo\n",
         "one\n\n\ntwo\n", "one\ntwo\n"},
        {"at the end", Cat({Text("one\n"), B({0x0C})}), Subdocs::End, "one\n\f\n", "one\n\n", "one\n"},
        {"first of all", Cat({B({0x0C}), Text("one")}), Subdocs::End, "\f\none\n", "\none\n", "one\n"},
        {"in a note", Cat({Text("a"), B({0xE2, 0xFF, 0x0A, 0x4B}), Text("x"), B({0x0C}), Text("y"), B({0xE2}), Text("b")}),
         Subdocs::Inline, "a[Note 1: x\n\f\ny]b\n", "a[Note 1: x\n\ny]b\n", "a[Note 1: x\ny]b\n"},
    };
    for (const auto &c : cases) {
        const std::pair<F, std::string> modes[] = {{F::Keep, c.keep}, {F::Blank, c.blank}, {F::Omit, c.omit}};
        for (const auto &[feeds, out] : modes) {
            wp4host::ConvertOptions o;
            o.subdocs = c.mode;
            o.formFeeds = feeds;
            Chunks ch = ConvertInChunks(c.in, wp4host::MakeTextConverter, o);
            std::string text = ch.head;
            for (const std::string &p : ch.paragraphs) text += p;
            EXPECT_EQ(text + ch.foot, out) << c.name << " " << static_cast<int>(feeds);
        }
    }
}

// With the options too, a conversion from paragraph N is the tail of the
// full one.
TEST(HostText, OptionsKeepTheFraming) {
    using O = wp4host::ConvertOptions;
    // The first paragraph has to wrap at 40: up to "enough" it takes 38 columns, and " to" would
    // make 41. The rest brings in what the other options act on: characters to transliterate or
    // mark, a page break, and a note and a header that become entries.
    Bytes doc = Cat({Text("The first paragraph, with words enough to be wrapped at forty columns\n"), B({0xE1, 0x82, 0xE1, 0xE1, 0xE0, 0xE1}), Text("x"),
                     NoteWith("a note of some length"), B({0x0C}), Text("after the page\n"), HeaderWith("Head"),
                     Text("last one here")});
    for (Subdocs mode : {Subdocs::End, Subdocs::Inline}) {
        O o;
        o.subdocs = mode;
        o.wrap = 40;  // the entries' labels stay whole, as TextTail reads them
        o.eol = O::Eol::CrLf;
        o.formFeeds = O::FormFeeds::Blank;
        o.encoding = O::Encoding::Ascii;
        Chunks full = ConvertInChunks(doc, wp4host::MakeTextConverter, o);
        // Paragraph numbers start at 1, and n = 1 is the whole text again. The last argument tells
        // TextTail whether the entries stand after the main text, as they do in End mode; inline
        // they are part of their paragraphs.
        for (uint32_t n = 1; n <= full.paragraphs.size(); ++n)
            EXPECT_EQ(ConvertFrom(doc, n, wp4host::MakeTextConverter, o), TextTail(full, n, mode == Subdocs::End))
                << static_cast<int>(mode) << " from " << n;
    }
}

TEST(HostText, OutputThatRefusesBytesStopsTheConverter) {
    // Accepts two writes and refuses from the third on. Refused calls are counted too, which lets
    // the test see one made after the refusal.
    struct Refusing : wp4host::Output {
        int calls = 0;
        bool write(const char *, size_t) override { return ++calls > 2 ? false : true; }
    } out;
    auto conv = wp4host::MakeTextConverter(out, {});
    auto filter = wp4host::Filter::BuiltIn();
    auto file = wp4host::MemoryFile(Text("abcdefgh\nijk"));
    wp4host::Reader reader(*filter, *file, *conv);
    // The reading goes on after the refusal and finish() is called as in a normal run, so it is up
    // to the converter itself to stay silent.
    conv->begin();
    while (reader.readParagraph()) {
    }
    conv->finish();
    EXPECT_TRUE(conv->failed());
    // Exactly 3 also shows that the document caused at least three writes; with fewer, nothing
    // would have been refused.
    EXPECT_EQ(out.calls, 3);  // no further write after the refusal
}

TEST(HostText, CodePage437) {
    EXPECT_EQ(wp4host::Cp437(0x41), U'A');
    EXPECT_EQ(wp4host::Cp437(0x80), U'\u00C7');
    EXPECT_EQ(wp4host::Cp437(0xB0), U'\u2591');
    EXPECT_EQ(wp4host::Cp437(0xE1), U'\u00DF');
    EXPECT_EQ(wp4host::Cp437(0xFE), U'\u25A0');
    EXPECT_EQ(wp4host::Cp437(0xFF), U'\u00A0');
    EXPECT_EQ(wp4host::Cp437(0x00), U'\0');
    // Every byte maps to a distinct code point.
    std::set<char32_t> seen;
    // An int, because a uint8_t would wrap from 255 to 0 and the loop would never end. Two bytes
    // with the same code point would leave fewer than 256 entries in the set.
    for (int b = 0; b < 256; ++b) seen.insert(wp4host::Cp437(static_cast<uint8_t>(b)));
    EXPECT_EQ(seen.size(), 256u);
    std::string s;
    // One code point for each length of UTF-8, from one byte to four. U+00E9 becomes C3 A9: C0
    // plus its upper bits, 3, and 80 plus its lower six, 29 in hex.
    for (char32_t c : {U'A', U'\u00E9', U'\u2591', U'\U0001F600'}) wp4host::AppendUtf8(s, c);
    EXPECT_EQ(s, "A\xC3\xA9\xE2\x96\x91\xF0\x9F\x98\x80");
}
