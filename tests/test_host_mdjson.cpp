// The Markdown and pandoc JSON converters without their outside readers:
// what chosen documents become, the in-process reading of tests/kit/mdjson_checks.h on
// the escaping cases in every mode (the text is the text output's, no
// markup came of it), long lines and tables that stream, a failing output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/kit/convert_checks.h"
#include "host_testing.h"
#include "markdown_cases.h"

using namespace wp4test;
using Subdocs = wp4host::ConvertOptions::Subdocs;

namespace {

std::string Md(const Bytes &doc, Subdocs mode = Subdocs::End) {
    auto filter = wp4host::Filter::BuiltIn();
    wp4host::ConvertOptions opt;
    opt.subdocs = mode;
    return wp4check::ConvertWith(*filter, doc, wp4host::MakeMarkdownConverter, opt);
}

nlohmann::json Json(const Bytes &doc, Subdocs mode = Subdocs::End) {
    auto filter = wp4host::Filter::BuiltIn();
    wp4host::ConvertOptions opt;
    opt.subdocs = mode;
    opt.pandocApi = 22;
    return nlohmann::json::parse(wp4check::ConvertWith(*filter, doc, wp4host::MakePandocConverter, opt));
}

}  // namespace

TEST(HostMarkdown, WhatDocumentsBecome) {
    const struct {
        const char *name;
        Bytes in;
        std::string md;
    } cases[] = {
        {"paragraphs, an empty one dropped", Text("one\n\ntwo"), "one\n\ntwo\n\n"},
        {"bold and strikeout", Cat({B({0x9D}), Text("b"), B({0x9C, 0x92}), Text("s"), B({0x93})}), "**b**~~s~~\n\n"},
        {"spaces stand outside the delimiters", Cat({Text("a"), B({0x9D}), Text(" b "), B({0x9C}), Text("c")}),
         "a **b** c\n\n"},
        {"a delimiter that could not open is HTML", Cat({Text("a"), B({0x9D}), Text("\"b\""), B({0x9C})}),
         "a<strong>\"b\"</strong>\n\n"},
        {"a letter after a closing delimiter that needs it", Cat({B({0x9D}), Text("b."), B({0x9C}), Text("c")}),
         "**b.**&#99;\n\n"},
        {"underline, scripts", Cat({B({0x94}), Text("u"), B({0x95, 0xBC}), Text("2"), B({0xBD}), Text("i")}),
         "<u>u</u><sup>2</sup><sub>i</sub>\n\n"},
        {"hard page", Text("a\fb"), "a\n\n* * *\n\nb\n\n"},
        {"centred", Cat({B({0xC3, 0, 0, 0, 0xC3}), Text("c")}), "<div align=\"center\">\n\nc\n\n</div>\n\n"},
        {"two lines in the same tab columns are a table",
         Cat({TabSetCode({30, 50}, {0, 2}), Text("a\tb\tc\nd\te\tf\n")}),
         "| a | b | c |\n| --- | --- | --: |\n| d | e | f |\n\n"},
        {"a tabbed line alone is a paragraph", Cat({TabSetCode({30}), Text("a\tb\nplain")}), "a\tb\n\nplain\n\n"},
        {"a line beginning with a tab", Cat({TabSetCode({30}), Text("\ta")}), "&#9;a\n\n"},
        {"a line ending with tabs", Cat({TabSetCode({30, 40}), Text("a \t\t")}), "a&#32;\t&#9;\n\n"},
        {"a note", Cat({Text("x"), NoteWith("n"), Text(" y")}), "x[^1] y\n\n[^1]: n\n\n"},
        {"a header", Cat({HeaderWith("h"), Text("x")}),
         "x\n\n> *Header/footer, paragraph 1*\n>\n> h\n>\n\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(Md(c.in), c.md) << c.name;
    EXPECT_EQ(Md(Cat({Text("x"), NoteWith("n"), Text(" y\nz")}), Subdocs::Inline), "x[^1] y\n\n[^1]: n\n\nz\n\n");
    EXPECT_EQ(Md(Cat({Text("x"), NoteWith("n"), Text(" y")}), Subdocs::Omit), "x y\n\n");
}

TEST(HostMarkdown, TheEscapingCasesReadBackAsTheirText) {
    auto filter = wp4host::Filter::BuiltIn();
    for (const Bytes &doc : {EscapeDocument(), EscapeSubdocuments(), FileBytes(Sample("sample.wp4")),
                             FileBytes(Sample("subdocs.wp4")), FileBytes(Sample("codes.wp4"))})
        for (Subdocs mode : {Subdocs::End, Subdocs::Inline, Subdocs::Omit}) {
            wp4host::ConvertOptions opt;
            opt.subdocs = mode;
            EXPECT_EQ(wp4check::CheckMarkdownAndPandoc(*filter, doc, opt), "") << int(mode);
        }
    // The reader is strict: markup the writer does not make fails.
    for (const char *bad : {"*x*", "# x", "a_b", "[x](y)", "`x`", "a | b", "~x~", "&copy;", "www.x.org", "<b>",
                            " x", "x ", "1. x", "**x"}) {
        std::vector<std::string> lines;
        EXPECT_NE(wp4check::ReadMarkdown(std::string(bad) + "\n\n", &lines), "") << bad;
    }
}

TEST(HostMarkdown, LongLinesAndLongTablesStream) {
    // A line past the writer's hold is written as it goes: its text whole.
    std::string big;
    for (int i = 0; i < 40000; ++i) big += "word_*x* ";
    Bytes doc = Cat({B({0x9D}), Text(big.c_str()), B({0x9C}), Text("\nafter\n")});
    auto filter = wp4host::Filter::BuiltIn();
    EXPECT_EQ(wp4check::CheckMarkdownAndPandoc(*filter, doc, {}), "");
    // A note longer than the spool keeps in memory goes out as it is, whole.
    std::string lines;
    for (int i = 0; i < 5000; ++i) lines += "line " + std::to_string(i) + " of a long note\n";
    Bytes noted = Cat({Text("before"), NoteWith(lines), Text(" after\n")});
    EXPECT_EQ(wp4check::CheckMarkdownAndPandoc(*filter, noted, {}), "");
    nlohmann::json n = Json(noted);
    ASSERT_EQ(n["blocks"].size(), 1u);
    EXPECT_EQ(n["blocks"][0]["c"][1]["t"], "Note");
    EXPECT_EQ(n["blocks"][0]["c"][1]["c"].size(), 5000u);
    EXPECT_EQ(n["blocks"][0]["c"][3]["c"], "after");
    // Ten thousand rows: one table, each row once.
    Bytes rows = TabSetCode({30});
    for (int i = 0; i < 10000; ++i) {
        Bytes r = Text(("r" + std::to_string(i) + "\tv\n").c_str());
        rows.insert(rows.end(), r.begin(), r.end());
    }
    std::string md = Md(rows);
    EXPECT_EQ(std::count(md.begin(), md.end(), '\n'), 10000 + 1 + 1);
    nlohmann::json j = Json(rows);
    ASSERT_EQ(j["blocks"].size(), 1u);
    EXPECT_EQ(j["blocks"][0]["t"], "Table");
    EXPECT_EQ(j["blocks"][0]["c"][4][0][3].size(), 10000u);
}

// Lines that grow by tabs, hard spaces and runs of spaces alone, past what
// the writers hold: written as they go, and still read back as their text
// (a bold run whose spaces go out before it closes still closes).
TEST(HostMdJson, LinesOfWhitespaceStream) {
    std::string spaces(300000, ' ');
    Bytes tabs(300000, 0x09), hard(200000, 0xA0);
    const struct {
        const char *name;
        Bytes doc;
    } cases[] = {
        {"a main-text line of tabs", Cat({Text("a"), tabs, Text("b\n")})},
        {"a header line of tabs", Cat({HeaderWith(std::string(tabs.begin(), tabs.end())), Text("x\n")})},
        {"a header line of hard spaces", Cat({HeaderWith(std::string(hard.begin(), hard.end()) + "h"), Text("x\n")})},
        {"a bold line of spaces", Cat({Text("a"), B({0x9D}), Text(("b" + spaces + "c" + spaces).c_str()), B({0x9C}),
                                       Text("d\n")})},
        {"a bold note of spaces", Cat({Text("a"), NoteWith("\x9D" "b" + spaces + "c" + spaces + "\x9C" "d"), Text("e\n")})},
    };
    auto filter = wp4host::Filter::BuiltIn();
    for (const auto &c : cases)
        for (Subdocs mode : {Subdocs::End, Subdocs::Inline}) {
            wp4host::ConvertOptions opt;
            opt.subdocs = mode;
            EXPECT_EQ(wp4check::CheckMarkdownAndPandoc(*filter, c.doc, opt), "") << c.name << " mode " << int(mode);
        }
}

// Every Str of a pandoc tree in document order, notes and subdocuments
// included, a space apart.
void JsonWords(const nlohmann::json &j, std::string &to) {
    if (j.is_object() && j.value("t", "") == "Str") {
        to += j["c"].get<std::string>();
        to += ' ';
        return;
    }
    if (j.is_structured())
        for (const nlohmann::json &k : j) JsonWords(k, to);
}

TEST(HostMdJson, LongLinesOfSubdocumentsStreamWhole) {
    // One line longer than the writers hold (about 400 KB of Markdown, 2 MB
    // of JSON) in every place a subdocument's line can stand.
    std::string words;
    for (int i = 0; i < 60000; ++i) words += "w" + std::to_string(i) + " ";
    words.pop_back();
    std::string lines;  // and one of many lines, longer than a spool keeps in memory
    for (int i = 0; i < 5000; ++i) lines += "line " + std::to_string(i) + " of a long note\n";
    auto header = [](const Bytes &body) {
        return wp4kit::Doc().headerStart({0, 0, 0, 0}, 0x0F, 0x46).raw(body).subdocEnd().b;
    };
    const struct {
        const char *name;
        Bytes doc;
        const std::string &text;
    } cases[] = {
        {"a note", Cat({Text("before"), NoteWith(words), Text(" after\n")}), words},
        {"a header", Cat({HeaderWith(words), Text("after\n")}), words},
        {"a note in a header", Cat({header(Cat({Text("h "), NoteWith(words)})), Text("after\n")}), words},
        {"a note of many lines in a header", Cat({header(Cat({Text("h "), NoteWith(lines)})), Text("after\n")}), lines},
        {"a header in a note", Cat({Text("before"), B({0xE2, 0x01, 0xFF, 0x0A, 0x4B}), Text("n "),
                                     HeaderWith(words), Text(" m"), B({0xE2}), Text(" after\n")}),
         words},
    };
    auto filter = wp4host::Filter::BuiltIn();
    for (const auto &c : cases) {
        std::string want = c.text;
        std::replace(want.begin(), want.end(), '\n', ' ');
        if (want.back() == ' ') want.pop_back();
        for (Subdocs mode : {Subdocs::End, Subdocs::Inline}) {
            std::string where = std::string(c.name) + " mode " + std::to_string(int(mode));
            wp4host::ConvertOptions opt;
            opt.subdocs = mode;
            EXPECT_EQ(wp4check::CheckMarkdownAndPandoc(*filter, c.doc, opt), "") << where;
            std::string all;
            JsonWords(Json(c.doc, mode), all);
            EXPECT_NE(all.find(want), std::string::npos) << where << ": the JSON lost words";
            if (&c.text == &words) {
                EXPECT_NE(Md(c.doc, mode).find(want), std::string::npos) << where << ": the Markdown lost words";
            }
        }
    }
}

TEST(HostPandoc, WhatDocumentsBecome) {
    nlohmann::json j = Json(Cat({Text("a b"), B({0x9D}), Text("c"), B({0x9C}), NoteWith("n"), Text("\f"),
                                 HeaderWith("h"), Text("x\n\n")}));
    EXPECT_EQ(j["pandoc-api-version"], nlohmann::json::array({1, 22}));
    const nlohmann::json &b = j["blocks"];
    ASSERT_EQ(b.size(), 5u) << b.dump();
    EXPECT_EQ(b[0].dump(),
              R"({"c":[{"c":"a","t":"Str"},{"t":"Space"},{"c":"b","t":"Str"},{"c":[{"c":"c","t":"Str"}],"t":"Strong"},)"
              R"({"c":[{"c":[{"c":"n","t":"Str"}],"t":"Para"}],"t":"Note"}],"t":"Para"})");
    EXPECT_EQ(b[1]["c"][0][1][0], "page-break");
    EXPECT_EQ(b[2]["t"], "Para");  // "x"
    EXPECT_EQ(b[3]["c"].size(), 0u) << "an empty paragraph is an empty Para";
    EXPECT_EQ(b[4]["c"][0][1][0], "header-footer");
    EXPECT_EQ(b[4]["c"][0][2][0], nlohmann::json::array({"label", "Header/footer"}));
}

// The words and spaces of a line, as JSON writes them sixteen bytes at a
// time: every space a Space, every word one Str (never empty, never two in
// a row), quotes and backslashes escaped, wherever they fall against the
// blocks of sixteen, in lines of every length up to a few blocks.
TEST(HostPandoc, EverySpaceIsASpaceAndEveryWordOneStr) {
    const char kBytes[] = {'a', 'b', 'c', 'd', ' ', ' ', ' ', '"', '\\', 'e'};
    uint32_t seed = 1;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int n = 1; n <= 80; ++n)
        for (int k = 0; k < 40; ++k) {
            std::string line(static_cast<size_t>(n), 'x');
            for (char &c : line) c = kBytes[next() % (k < 20 ? 7 : sizeof kBytes)];
            nlohmann::json j = Json(Text(("w " + line + " w\n").c_str()));
            ASSERT_EQ(j["blocks"].size(), 1u);
            std::string back, why;
            std::string prev;
            for (const nlohmann::json &i : j["blocks"][0]["c"]) {
                std::string t = i["t"];
                if (t == "Str") {
                    if (i["c"].get<std::string>().empty()) why = "an empty Str";
                    if (prev == "Str") why = "two Str in a row";
                    back += i["c"].get<std::string>();
                } else if (t == "Space") {
                    back += ' ';
                } else {
                    why = "a " + t;
                }
                prev = t;
            }
            EXPECT_EQ(back, "w " + line + " w") << why;
            EXPECT_EQ(why, "") << line;
        }
}

TEST(HostMdJson, AnOutputThatRefusesFails) {
    Bytes doc = Text(std::string(100000, 'x').c_str());
    for (auto make : {wp4host::MakeMarkdownConverter, wp4host::MakePandocConverter}) {
        wp4check::LimitedOutput out(1000);
        wp4host::ConvertOptions opt;
        opt.pandocApi = 22;
        auto conv = make(out, opt);
        auto filter = wp4host::Filter::BuiltIn();
        auto file = wp4host::MemoryFile(doc);
        wp4host::Reader reader(*filter, *file, *conv);
        conv->begin();
        reader.readAll();
        conv->finish();
        EXPECT_TRUE(out.refused);
        EXPECT_TRUE(conv->failed());
    }
}

// The commands: the output file of each, and what --report says became of
// the codes.
TEST(CliMdJson, CommandsWriteTheirFilesAndReportTheFateOfTheCodes) {
    TempDir dir;
    for (const char *cmd : {"md", "json"}) {
        std::string report = dir.path + "/" + cmd + ".jsonl";
        std::vector<std::string> args = {cmd, Sample("sample.wp4"), "-o", dir.path + "/", "--report", report};
        if (std::string(cmd) == "json") args.insert(args.end(), {"--pandoc-api", "1.22"});
        RunResult r = RunWp4(args);
        ASSERT_EQ(r.code, 0) << cmd << ": " << r.err;
        std::string out = ReadFile(dir.path + "/sample." + cmd);
        EXPECT_FALSE(out.empty()) << cmd;
        nlohmann::json line = nlohmann::json::parse(ReadFile(report));
        EXPECT_EQ(line["options"]["format"], cmd);
        EXPECT_EQ(line["codes"]["attributes"]["fate"], "rendered") << line.dump();
        EXPECT_EQ(line["output"]["size"], out.size());
    }
    // md takes no --pandoc-api, neither takes --from.
    EXPECT_EQ(RunWp4({"md", "--pandoc-api", "1.22", Sample("sample.wp4")}).code, 2);
    EXPECT_EQ(RunWp4({"json", "--from", "2", Sample("sample.wp4")}).code, 2);
    EXPECT_EQ(RunWp4({"json", "--pandoc-api", "2.0", Sample("sample.wp4")}).code, 2);
}
