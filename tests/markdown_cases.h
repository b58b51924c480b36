// Lines of document text that Markdown would read as markup if written as
// they are, and documents that hold them in every context a writer
// escapes in: the Markdown tests (cmark-gfm's reading, the in-process
// reader of tests/kit/mdjson_checks.h) share them.
#ifndef WP4_TESTS_MARKDOWN_CASES_H
#define WP4_TESTS_MARKDOWN_CASES_H

#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace wp4test {

inline const char *const kEscapeCases[] = {
    "# heading", "###### h6", "#", "* item", "- item", "+ item", "1. item", "1) item", "123456789. item",
    "> quote", ">", "<b>bold</b>", "<div>block</div>", "<!-- comment -->", "<http://example.com>",
    "<a@b.example>", "[link](http://example.com)", "[ref]", "[ref]: /url", "[^1]", "[^1]: note", "![img](a.png)",
    "`code`", "``code``", "```", "~~~", "    four spaces", "a | b", "| a | b |", "|---|", "~x~", "~~x~~",
    "*emph*", "_emph_", "**strong**", "__strong__", "a*b*c", "snake_case_name", "2 * 3 * 4", "&copy;",
    "&#169;", "&#x41;", "&amp;", "AT&T", "www.example.com", "see www.example.com.", "http://example.com",
    "https://example.com/a_b", "ftp://x.org", "---", "===", "***", "___", "- - -", "* * *", "= x", "a\\",
    "back\\slash", "\\*", "trailing  ", " leading", "x<y>z", "1.5", "a :smile:", "|", "-", "+", "<", "*",
    "a~b", "\xE1\x82\xE1 accent", "end.",
};

inline Bytes EscapeDocument() {
    std::vector<Bytes> parts;
    for (const char *c : kEscapeCases) {
        std::string s = c;
        parts.push_back(Text((s + "\n").c_str()));                           // a line of its own
        parts.push_back(Text(("x " + s + "\n").c_str()));                    // within a line
        parts.push_back(Cat({B({0x9D}), Text(s.c_str()), B({0x9C}), Text("\n")}));  // bold
        parts.push_back(Cat({Text("a"), B({0x92}), Text(s.c_str()), B({0x93}), Text("b\n")}));  // struck, in a word
        parts.push_back(Cat({Text("w"), B({0x94}), Text(s.c_str()), B({0x95}), Text("\n")}));  // underlined
        parts.push_back(Text(("   " + s + "\n").c_str()));                   // after spaces
        parts.push_back(Text(("\t" + s + "\n").c_str()));                    // after a tab, alone
    }
    Bytes doc;
    for (const Bytes &p : parts) doc.insert(doc.end(), p.begin(), p.end());
    // A table of the cases: each twice on a line in the same columns.
    Bytes table = TabSetCode({30, 50}, {0, 2});
    doc.insert(doc.end(), table.begin(), table.end());
    for (const char *c : kEscapeCases) {
        std::string s = c;
        Bytes row = Text((s + "\t" + s + "\t" + s + "\n").c_str());
        doc.insert(doc.end(), row.begin(), row.end());
    }
    return doc;
}

// The cases in notes and a header.
inline Bytes EscapeSubdocuments() {
    Bytes doc;
    for (const char *c : kEscapeCases) {
        Bytes p = Cat({Text("n"), NoteWith(std::string(c) + "\n" + c), Text("\n"), HeaderWith(c), Text("h\n")});
        doc.insert(doc.end(), p.begin(), p.end());
    }
    return doc;
}

}  // namespace wp4test

#endif
