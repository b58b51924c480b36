// The Markdown and pandoc JSON outputs, read by the programs that read
// them: cmark-gfm renders every Markdown output (its text must be the
// document's, and no line of the escaping table may become markup), pandoc
// reads every JSON output and writes Markdown and DOCX from it. Each test
// skips where its program is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "host_testing.h"
#include "markdown_cases.h"

using namespace wp4test;
using Subdocs = wp4host::ConvertOptions::Subdocs;

namespace {

bool Have(const char *program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The standard output of a shell command, and its exit status.
std::string Shell(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string Convert(const Bytes &doc, const MakeConverterFn &make, Subdocs mode) {
    wp4host::ConvertOptions options;
    options.subdocs = mode;
    bool failed = false;
    std::string s = ConvertWhole(doc, make, options, &failed);
    EXPECT_FALSE(failed);
    return s;
}

// ---- cmark-gfm's XML, as a tree

struct Node {
    std::string name, text;  // text: of a text, code or HTML node
    std::string tag;         // the start tag's attributes
    std::vector<Node> kids;
};

std::string Unescape(const std::string &s) {
    static const std::pair<const char *, const char *> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    std::string r;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        for (auto [e, c] : kEntities)
            if (s.compare(i, std::strlen(e), e) == 0) {
                r += c;
                i += std::strlen(e);
                done = true;
                break;
            }
        if (!done) r += s[i++];
    }
    return r;
}

// cmark-gfm writes footnote nodes as "<<unknown>>", "<<unknown> />" and
// "</<unknown>>": they are the node "footnote".
Node ParseXml(const std::string &x) {
    Node root;
    std::vector<Node *> stack{&root};
    size_t i = x.find("<document");
    while (i < x.size()) {
        size_t lt = x.find('<', i);
        if (lt == std::string::npos) break;
        if (x.compare(lt, 11, "<<unknown>>") == 0) {
            stack.back()->kids.push_back({"footnote", "", "", {}});
            stack.push_back(&stack.back()->kids.back());
            i = lt + 11;
            continue;
        }
        if (x.compare(lt, 13, "<<unknown> />") == 0) {
            stack.back()->kids.push_back({"footnote", "", "", {}});
            i = lt + 13;
            continue;
        }
        if (x.compare(lt, 12, "</<unknown>>") == 0) {
            stack.pop_back();
            i = lt + 12;
            continue;
        }
        size_t gt = x.find('>', lt);
        std::string tag = x.substr(lt + 1, gt - lt - 1);
        i = gt + 1;
        if (tag[0] == '/') {
            if (stack.size() > 1) stack.pop_back();
            continue;
        }
        bool empty = tag.back() == '/';
        std::string name = tag.substr(0, tag.find_first_of(" /"));
        Node n{name, "", tag.substr(name.size()), {}};
        // A leaf with text: the text follows up to its closing tag.
        if (!empty && (name == "text" || name == "code" || name == "html_inline" || name == "html_block" ||
                       name == "code_block")) {
            size_t close = x.find("</" + name + ">", i);
            n.text = Unescape(x.substr(i, close - i));
            i = close + name.size() + 3;
            stack.back()->kids.push_back(n);
            continue;
        }
        stack.back()->kids.push_back(n);
        if (!empty) stack.push_back(&stack.back()->kids.back());
    }
    return root.kids.empty() ? root : root.kids[0];
}

std::string TextOf(const Node &n) {
    if (n.name == "text") return n.text;
    if (n.name == "html_inline" || n.name == "footnote") return "";
    std::string s;
    for (const Node &k : n.kids) s += TextOf(k);
    return s;
}

// "" when every node is one the writer makes: no heading, list, code,
// link, image or emphasis came from the document's text.
std::string CheckNodes(const Node &n, bool inQuote = false) {
    static const std::set<std::string> kAllowed = {
        "document", "paragraph", "text", "strong", "strikethrough", "html_inline", "html_block", "table",
        "table_header", "table_row", "table_cell", "thematic_break", "block_quote", "footnote", "emph"};
    static const std::set<std::string> kInline = {"<u>", "</u>", "<sup>", "</sup>", "<sub>", "</sub>",
                                                  "<strong>", "</strong>", "<del>", "</del>"};
    // GitHub's autolink extension links an e-mail address whatever its
    // escapes (its text stays the same): the one link allowed.
    if (n.name == "link" && n.tag.find("destination=\"mailto:") != std::string::npos) return "";
    if (!kAllowed.count(n.name)) return "a " + n.name + " node (" + TextOf(n) + ")";
    if (n.name == "html_inline" && !kInline.count(n.text)) return "inline HTML " + n.text;
    if (n.name == "html_block" && n.text.rfind("<div align=\"", 0) != 0 && n.text.rfind("</div>", 0) != 0)
        return "an HTML block " + n.text;
    if (n.name == "emph") {
        std::string t = TextOf(n);
        if (!inQuote || !(t.rfind("Header", 0) == 0 || t.rfind("Footer", 0) == 0 || t.rfind("Page", 0) == 0))
            return "emphasis (" + t + ")";
    }
    for (const Node &k : n.kids) {
        std::string why = CheckNodes(k, inQuote || n.name == "block_quote");
        if (!why.empty()) return why;
    }
    return "";
}

// The main text as lines: a paragraph is one, a table row one (its cells
// joined by tabs), a thematic break a form feed.
std::vector<std::string> MainLines(const Node &doc) {
    std::vector<std::string> lines;
    for (const Node &b : doc.kids) {
        if (b.name == "paragraph") lines.push_back(TextOf(b));
        if (b.name == "thematic_break") lines.push_back("\f");
        if (b.name == "table")
            for (const Node &row : b.kids) {
                std::string l;
                for (size_t c = 0; c < row.kids.size(); ++c) l += (c ? "\t" : "") + TextOf(row.kids[c]);
                lines.push_back(l);
            }
    }
    for (std::string &l : lines)  // the soft hyphen: text drops it
        for (size_t at; (at = l.find("\xC2\xAD")) != std::string::npos;) l.erase(at, 2);
    return lines;
}

// What `wp4 text --subdocs=omit` has as lines, empty ones left out
// (Markdown has no empty paragraph).
std::vector<std::string> TextLines(const Bytes &doc) {
    std::string t = Convert(doc, wp4host::MakeTextConverter, Subdocs::Omit);
    std::vector<std::string> lines;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    return lines;
}

struct Rendered {
    Node doc;
    std::string html;
};

Rendered Render(const std::string &md, const TempDir &dir) {
    std::string path = dir.path + "/in.md";
    WriteFile(path, Bytes(md.begin(), md.end()));
    const std::string cmark = "cmark-gfm -e table -e strikethrough -e footnotes -e autolink --unsafe ";
    int st = 0;
    Rendered r;
    r.doc = ParseXml(Shell(cmark + "-t xml " + path, &st));
    EXPECT_EQ(st, 0);
    r.html = Shell(cmark + path);
    return r;
}

TEST(MarkdownReaders, CmarkGfmReadsTheDocumentsTextAndNoMarkup) {
    if (!Have("cmark-gfm")) GTEST_SKIP() << "cmark-gfm is not installed";
    TempDir dir;
    struct Doc {
        const char *name;
        Bytes bytes;
    };
    std::vector<Doc> docs = {{"escaping", EscapeDocument()},
                             {"subdocuments", EscapeSubdocuments()},
                             {"sample.wp4", FileBytes(Sample("sample.wp4"))},
                             {"subdocs.wp4", FileBytes(Sample("subdocs.wp4"))},
                             {"codes.wp4", FileBytes(Sample("codes.wp4"))},
                             {"damaged.wp4", FileBytes(Sample("damaged.wp4"))}};
    // A bold line of spaces longer than the writer holds: the spaces go out
    // before the bold closes, and it still closes.
    const std::string spaces(300000, ' ');
    docs.push_back({"a bold line of spaces",
                    Cat({Text("a"), B({0x9D}), Text(("b" + spaces + "c" + spaces).c_str()), B({0x9C}), Text("d\n")})});
    for (const Doc &d : docs) {
        for (Subdocs mode : {Subdocs::Omit, Subdocs::End, Subdocs::Inline}) {
            std::string md = Convert(d.bytes, wp4host::MakeMarkdownConverter, mode);
            Rendered r = Render(md, dir);
            EXPECT_EQ(r.doc.name, "document") << d.name;
            EXPECT_EQ(CheckNodes(r.doc), "") << d.name << " mode " << int(mode) << "\n" << md;
            if (mode == Subdocs::Omit) {
                std::vector<std::string> want = TextLines(d.bytes), got = MainLines(r.doc);
                EXPECT_EQ(got, want) << d.name;
                for (size_t i = 0; i < std::min(want.size(), got.size()); ++i)
                    if (want[i] != got[i]) {
                        ADD_FAILURE() << d.name << " line " << i << ": [" << got[i] << "] for [" << want[i] << "]";
                        break;
                    }
            }
            if (mode == Subdocs::End && d.name == std::string("subdocuments")) {
                // Every note is a footnote whose paragraphs are the note's lines.
                size_t notes = 0;
                for (const Node &b : r.doc.kids)
                    if (b.name == "footnote") {
                        ASSERT_EQ(b.kids.size(), 2u) << md;
                        std::string c = kEscapeCases[notes++];
                        if (c.find('\xE1') != std::string::npos) continue;  // through the code page
                        EXPECT_EQ(TextOf(b.kids[0]), c);
                        EXPECT_EQ(TextOf(b.kids[1]), c);
                    }
                EXPECT_EQ(notes, std::size(kEscapeCases));
                EXPECT_NE(r.html.find("class=\"footnote-ref\""), std::string::npos);
            }
        }
    }
}

// ---- pandoc JSON

using Json = nlohmann::json;

std::string InlineText(const Json &inlines) {
    std::string s;
    for (const Json &i : inlines) {
        const std::string t = i["t"];
        if (t == "Str") s += i["c"].get<std::string>();
        else if (t == "Space") s += " ";
        else if (t == "Span") s += InlineText(i["c"][1]);
        else if (t != "Note") s += InlineText(i["c"]);
    }
    return s;
}

// The main text as lines, as MainLines has them: a Para is one, a table
// row one, a page-break Div a form feed; header and footer Divs are left
// out.
void JsonLines(const Json &blocks, std::vector<std::string> &lines) {
    for (const Json &b : blocks) {
        const std::string t = b["t"];
        if (t == "Para") lines.push_back(InlineText(b["c"]));
        if (t == "Div") {
            const Json &classes = b["c"][0][1];
            std::string cls = classes.empty() ? "" : classes[0].get<std::string>();
            if (cls == "page-break") lines.push_back("\f");
            if (cls == "center" || cls == "right") JsonLines(b["c"][1], lines);
        }
        if (t == "Table")
            for (const Json &body : b["c"][4])
                for (const Json &row : body[3]) {
                    std::string l;
                    for (const Json &cell : row[1]) {
                        if (!l.empty() || &cell != &row[1][0]) l += "\t";
                        for (const Json &plain : cell[4]) l += InlineText(plain["c"]);
                    }
                    lines.push_back(l);
                }
    }
}

// Lines compared without tabs (a tab outside a table is a Space), empty
// lines and soft hyphens.
std::vector<std::string> Normal(std::vector<std::string> lines) {
    std::vector<std::string> out;
    for (std::string &l : lines) {
        for (size_t at; (at = l.find("\xC2\xAD")) != std::string::npos;) l.erase(at, 2);
        for (char &c : l)
            if (c == '\t') c = ' ';
        if (!l.empty()) out.push_back(l);
    }
    return out;
}

TEST(PandocReaders, PandocReadsEveryJsonOutputAndWritesMarkdownAndDocx) {
    if (!Have("pandoc")) GTEST_SKIP() << "pandoc is not installed";
    int api = wp4host::ProbePandocApi();
    ASSERT_NE(api, 0) << "pandoc --version could not be read";
    TempDir dir;
    std::vector<std::pair<std::string, Bytes>> docs = {{"escaping", EscapeDocument()},
                                                       {"subdocuments", EscapeSubdocuments()},
                                                       {"sample.wp4", FileBytes(Sample("sample.wp4"))},
                                                       {"subdocs.wp4", FileBytes(Sample("subdocs.wp4"))},
                                                       {"codes.wp4", FileBytes(Sample("codes.wp4"))},
                                                       {"damaged.wp4", FileBytes(Sample("damaged.wp4"))}};
    const std::string in = dir.path + "/in.json", docx = dir.path + "/out.docx";
    for (const auto &[name, bytes] : docs) {
        for (Subdocs mode : {Subdocs::Omit, Subdocs::End, Subdocs::Inline}) {
            wp4host::ConvertOptions options;
            options.subdocs = mode;
            options.pandocApi = api;
            std::string json = ConvertWhole(bytes, wp4host::MakePandocConverter, options);
            std::string where = name + " mode " + std::to_string(int(mode));
            Json doc = Json::parse(json, nullptr, false);
            ASSERT_FALSE(doc.is_discarded()) << where << ": not JSON\n" << json;
            EXPECT_EQ(doc["pandoc-api-version"], Json::array({1, api}));
            WriteFile(in, Bytes(json.begin(), json.end()));
            // pandoc reads exactly the tree written: its own JSON of it has
            // the same blocks.
            int st = -1;
            Json back = Json::parse(Shell("pandoc -f json -t json " + in, &st), nullptr, false);
            EXPECT_EQ(st, 0) << where;
            EXPECT_EQ(back["blocks"], doc["blocks"]) << where;
            std::string md = Shell("pandoc -f json -t markdown " + in, &st);
            EXPECT_EQ(st, 0) << where;
            EXPECT_FALSE(md.empty() && !doc["blocks"].empty()) << where;
            std::remove(docx.c_str());
            Shell("pandoc -f json -t docx -o " + docx + " " + in, &st);
            EXPECT_EQ(st, 0) << where;
            Bytes d = FileBytes(docx);
            EXPECT_TRUE(d.size() > 4 && d[0] == 'P' && d[1] == 'K') << where << ": no DOCX written";
            if (mode == Subdocs::Omit) {
                std::vector<std::string> lines;
                JsonLines(doc["blocks"], lines);
                EXPECT_EQ(Normal(lines), Normal(TextLines(bytes))) << where;
            }
        }
    }
    // Notes are Note where they stand; headers and page subdocuments Divs
    // of their class, after the main text in the End mode.
    std::string json = Convert(FileBytes(Sample("subdocs.wp4")), wp4host::MakePandocConverter, Subdocs::End);
    Json doc = Json::parse(json);
    size_t notes = 0;
    std::set<std::string> classes;
    std::function<void(const Json &)> walk = [&](const Json &j) {
        if (j.is_object() && j.contains("t")) {
            if (j["t"] == "Note") ++notes;
            if (j["t"] == "Div") classes.insert(j["c"][0][1][0].get<std::string>());
        }
        if (j.is_structured())
            for (const Json &k : j) walk(k);
    };
    walk(doc["blocks"]);
    EXPECT_EQ(notes, 2u);
    EXPECT_EQ(classes, (std::set<std::string>{"header-footer", "page"}));
}

// The version pandoc reads: the one probed, or the one asked for; pandoc
// refuses another.
TEST(PandocReaders, TheApiVersionIsPandocsOwnOrTheOneAskedFor) {
    if (!Have("pandoc")) GTEST_SKIP() << "pandoc is not installed";
    int api = wp4host::ProbePandocApi();
    TempDir dir;
    std::string out = dir.path + "/s.json";
    RunResult r = RunWp4({"json", Sample("sample.wp4"), "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Json::parse(ReadFile(out))["pandoc-api-version"], Json::array({1, api}));
    int st = -1;
    Shell("pandoc -f json -t plain " + out + " 2>/dev/null", &st);
    EXPECT_EQ(st, 0);
    std::string other = api == 22 ? "1.23" : "1.22";
    r = RunWp4({"json", "--pandoc-api", other, Sample("sample.wp4"), "-o", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Json::parse(ReadFile(out))["pandoc-api-version"], Json::array({1, other == "1.22" ? 22 : 23}));
    Shell("pandoc -f json -t plain " + out + " 2>/dev/null", &st);
    EXPECT_NE(st, 0) << "pandoc read another version's JSON";
}

}  // namespace
