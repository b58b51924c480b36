// The check of the Markdown and pandoc JSON converters on arbitrary
// documents, in process (no outside reader):
//   Markdown  valid UTF-8; read back by a strict reader of exactly the
//             markup the writer makes, every markup character of the
//             document's text was escaped (an unescaped * _ ` [ ] < | ~ &,
//             an unbalanced ** or ~~, "www." or ":/" as they are, a line
//             that begins a block, whitespace Markdown would strip, all
//             fail); without subdocuments its text is the text output's
//   JSON      valid JSON and UTF-8; without subdocuments the text of its
//             blocks is the text output's
#ifndef WP4_TESTS_KIT_MDJSON_CHECKS_H
#define WP4_TESTS_KIT_MDJSON_CHECKS_H

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "wp4host.hpp"

namespace wp4check {

// ---- Markdown read back

inline bool AsciiPunct(unsigned char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// One line (or table cell) of the writer's inline Markdown as text; "" or
// what is wrong with it. `cell`: a table cell (its edges were trimmed).
inline std::string ReadInline(const std::string &m, std::string *text, bool lineStart) {
    static const char *const kTags[] = {"<u>", "</u>", "<sup>", "</sup>", "<sub>", "</sub>",
                                        "<strong>", "</strong>", "<del>", "</del>"};
    if (!m.empty() && (m[0] == ' ' || m[0] == '\t')) return "whitespace at an edge";
    if (!m.empty() && (m.back() == ' ' || m.back() == '\t')) return "whitespace at an edge";
    if (lineStart && !m.empty()) {
        if (std::strchr("#>-+=", m[0])) return std::string("a line beginning with ") + m[0];
        size_t d = 0;
        while (d < m.size() && d < 10 && m[d] >= '0' && m[d] <= '9') ++d;
        if (d > 0 && d < m.size() && (m[d] == '.' || m[d] == ')')) return "an ordered list item";
    }
    int bold = 0, strike = 0;
    std::string &t = *text;
    for (size_t i = 0; i < m.size();) {
        auto c = static_cast<unsigned char>(m[i]);
        if (c == '\\') {
            if (i + 1 >= m.size() || !AsciiPunct(static_cast<unsigned char>(m[i + 1]))) return "a lone backslash";
            t += m[i + 1];
            i += 2;
            continue;
        }
        if (c == '&') {
            size_t semi = m.find(';', i);
            if (m.compare(i, 2, "&#") != 0 || semi == std::string::npos || semi == i + 2 || semi > i + 9)
                return "an unescaped &";
            uint32_t cp = 0;
            for (size_t k = i + 2; k < semi; ++k) {
                if (m[k] < '0' || m[k] > '9') return "an unescaped &";
                cp = cp * 10 + static_cast<uint32_t>(m[k] - '0');
            }
            wp4host::AppendUtf8(t, cp);
            i = semi + 1;
            continue;
        }
        if (c == '*' || c == '~') {
            if (i + 1 >= m.size() || m[i + 1] != m[i]) return std::string("an unescaped ") + m[i];
            (c == '*' ? bold : strike) ^= 1;
            i += 2;
            continue;
        }
        if (c == '<') {
            bool ours = false;
            for (const char *tag : kTags)
                if (m.compare(i, std::strlen(tag), tag) == 0) {
                    i += std::strlen(tag);
                    ours = true;
                    break;
                }
            if (!ours) return "an unescaped <";
            continue;
        }
        if (c == '[') {
            size_t close = m.find(']', i);
            if (m.compare(i, 2, "[^") != 0 || close == std::string::npos || close == i + 2) return "an unescaped [";
            for (size_t k = i + 2; k < close; ++k)
                if (m[k] < '0' || m[k] > '9') return "an unescaped [";
            i = close + 1;
            if (i < m.size() && (m[i] == ':' || m[i] == '(')) return "a footnote reference followed by markup";
            continue;
        }
        if (std::strchr("_`]|", c)) return std::string("an unescaped ") + m[i];
        if (c == ':' && i + 1 < m.size() && m[i + 1] == '/') return "an autolink (:/)";
        if (c == '.' && i >= 3 && (m[i - 1] | 0x20) == 'w' && (m[i - 2] | 0x20) == 'w' && (m[i - 3] | 0x20) == 'w')
            return "an autolink (www.)";
        t += m[i++];
    }
    if (bold || strike) return "** or ~~ not closed";
    return "";
}

// "[^N]: " begins a footnote definition (a reference the writer puts at
// a line's start is never followed by ':').
inline bool IsDefinition(const std::string &l) {
    if (l.compare(0, 2, "[^") != 0) return false;
    size_t i = 2;
    while (i < l.size() && l[i] >= '0' && l[i] <= '9') ++i;
    return i > 2 && l.compare(i, 3, "]: ") == 0;
}

// The lines of the writer's Markdown as the text output has them (a
// paragraph one, a table row one with its cells joined by tabs, a thematic
// break a form feed; headers, footers and notes left out but read too).
inline std::string ReadMarkdown(const std::string &md, std::vector<std::string> *lines) {
    std::vector<std::string> raw;
    for (size_t a = 0; a <= md.size();) {
        size_t b = md.find('\n', a);
        if (b == std::string::npos) b = md.size();
        raw.push_back(md.substr(a, b - a));
        a = b + 1;
    }
    bool delimiter = false;  // the next line is a table's delimiter row
    for (size_t k = 0; k < raw.size(); ++k) {
        const std::string &l = raw[k];
        std::string why, text;
        if (l.empty() || l == ">" || l.rfind("<div align=\"", 0) == 0 || l == "</div>") {
            delimiter = false;
            continue;
        }
        if (l == "* * *") {
            lines->push_back("\f");
            continue;
        }
        if (l.rfind("> ", 0) == 0) {  // a header, footer or page subdocument
            std::string body = l.substr(2);
            if (body == "* * *") continue;
            if ((k == 0 || (raw[k - 1].rfind("> ", 0) != 0 && raw[k - 1] != ">")) && body.size() > 2 && body[0] == '*' &&
                body.back() == '*')
                body = body.substr(1, body.size() - 2);  // the label
            why = ReadInline(body, &text, true);
        } else if (IsDefinition(l)) {  // a footnote definition
            why = ReadInline(l.substr(l.find("]: ") + 3), &text, true);
        } else if (l.rfind("    ", 0) == 0) {  // a footnote's further paragraph
            why = ReadInline(l.substr(4), &text, true);
        } else if (l[0] == '|') {
            if (delimiter) {
                delimiter = false;
                if (l.find_first_not_of("|-: ") != std::string::npos) return "line " + std::to_string(k) + ": no delimiter row";
                continue;
            }
            if (k == 0 || raw[k - 1].empty()) delimiter = true;
            if (l.size() < 3 || l.back() != '|') return "line " + std::to_string(k) + ": a row without its end";
            std::string row;
            size_t from = 1;
            for (size_t i = 1; i < l.size(); ++i) {
                if (l[i] == '\\') {
                    ++i;
                    continue;
                }
                if (l[i] != '|') continue;
                std::string cell = l.substr(from, i - from);
                if (!cell.empty() && cell[0] == ' ') cell.erase(0, 1);
                if (!cell.empty() && cell.back() == ' ') cell.pop_back();
                std::string ct;
                std::string bad = ReadInline(cell, &ct, false);
                if (!bad.empty() && bad != "an unescaped |") return "line " + std::to_string(k) + ": " + bad;
                row += (from > 1 ? "\t" : "") + ct;
                from = i + 1;
            }
            lines->push_back(row);
            continue;
        } else {
            why = ReadInline(l, &text, true);
            // A paragraph's tabs are tab characters; one may begin it only as
            // a reference (the check above saw none).
            lines->push_back(text);
        }
        if (!why.empty()) return "line " + std::to_string(k) + ": " + why + ": " + l;
    }
    return "";
}

// ---- pandoc JSON read back

inline std::string JsonInlineText(const nlohmann::json &inlines) {
    std::string s;
    for (const nlohmann::json &i : inlines) {
        const std::string t = i.value("t", "");
        if (t == "Str") s += i["c"].get<std::string>();
        else if (t == "Space") s += " ";
        else if (t == "Span") s += JsonInlineText(i["c"][1]);
        else if (t != "Note") s += JsonInlineText(i["c"]);
    }
    return s;
}

// The main text's lines: a Para one, a table row one (its cells joined by
// tabs), a page-break Div a form feed; other Divs left out.
inline void JsonLines(const nlohmann::json &blocks, std::vector<std::string> &lines) {
    for (const nlohmann::json &b : blocks) {
        const std::string t = b.value("t", "");
        if (t == "Para") lines.push_back(JsonInlineText(b["c"]));
        if (t == "Div") {
            const nlohmann::json &classes = b["c"][0][1];
            std::string cls = classes.empty() ? "" : classes[0].get<std::string>();
            if (cls == "page-break") lines.push_back("\f");
            if (cls == "center" || cls == "right") JsonLines(b["c"][1], lines);
        }
        if (t == "Table")
            for (const nlohmann::json &body : b["c"][4])
                for (const nlohmann::json &row : body[3]) {
                    std::string l;
                    for (size_t c = 0; c < row[1].size(); ++c) {
                        if (c) l += "\t";
                        for (const nlohmann::json &plain : row[1][c][4]) l += JsonInlineText(plain["c"]);
                    }
                    lines.push_back(l);
                }
    }
}

// Lines to compare: empty ones and soft hyphens left out, and, with
// `tabsAsSpaces`, a tab as a space (a tab outside a table is a Space in
// JSON).
inline std::vector<std::string> ComparableLines(std::vector<std::string> lines, bool tabsAsSpaces) {
    std::vector<std::string> out;
    for (std::string &l : lines) {
        for (size_t at; (at = l.find("\xC2\xAD")) != std::string::npos;) l.erase(at, 2);
        if (tabsAsSpaces)
            for (char &c : l)
                if (c == '\t') c = ' ';
        if (!l.empty()) out.push_back(l);
    }
    return out;
}

inline std::vector<std::string> SplitLines(const std::string &t) {
    std::vector<std::string> lines;
    for (size_t a = 0; a < t.size();) {
        size_t b = t.find('\n', a);
        if (b == std::string::npos) b = t.size();
        lines.push_back(t.substr(a, b - a));
        a = b + 1;
    }
    return lines;
}

// The converters of `make` on `doc` with `mode`: the output.
inline std::string ConvertWith(const wp4host::Filter &filter, const std::vector<uint8_t> &doc,
                               std::unique_ptr<wp4host::Converter> (*make)(wp4host::Output &,
                                                                            const wp4host::ConvertOptions &),
                               wp4host::ConvertOptions opt) {
    std::string out;
    std::unique_ptr<wp4host::Output> sink = wp4host::StringOutput(out);
    std::unique_ptr<wp4host::Converter> conv = make(*sink, opt);
    std::unique_ptr<wp4host::FileObject> file = wp4host::MemoryFile(doc);
    wp4host::Reader reader(filter, *file, *conv);
    conv->begin();
    reader.readAll();
    conv->finish();
    return out;
}

inline std::string CheckUtf8(const std::string &s);  // convert.h

// "" when the Markdown and the JSON of `doc` hold (see above), with
// subdocuments as `opt` says and without them.
inline std::string CheckMarkdownAndPandoc(const wp4host::Filter &filter, const std::vector<uint8_t> &doc,
                                          wp4host::ConvertOptions opt) {
    opt.pandocApi = 22;  // never ask a pandoc
    std::string md = ConvertWith(filter, doc, wp4host::MakeMarkdownConverter, opt);
    std::string why = CheckUtf8(md);
    if (!why.empty()) return "md: " + why;
    std::vector<std::string> lines;
    why = ReadMarkdown(md, &lines);
    if (!why.empty()) return "md: " + why;
    std::string json = ConvertWith(filter, doc, wp4host::MakePandocConverter, opt);
    why = CheckUtf8(json);
    if (!why.empty()) return "json: " + why;
    if (!nlohmann::json::accept(json)) return "json: not JSON";

    opt.subdocs = wp4host::ConvertOptions::Subdocs::Omit;
    std::vector<std::string> text =
        SplitLines(ConvertWith(filter, doc, wp4host::MakeTextConverter, opt));
    lines.clear();
    ReadMarkdown(ConvertWith(filter, doc, wp4host::MakeMarkdownConverter, opt), &lines);
    if (ComparableLines(lines, false) != ComparableLines(text, false)) return "md: the text differs from the text output's";
    nlohmann::json tree = nlohmann::json::parse(ConvertWith(filter, doc, wp4host::MakePandocConverter, opt), nullptr, false);
    if (tree.is_discarded()) return "json: not JSON without subdocuments";
    lines.clear();
    JsonLines(tree["blocks"], lines);
    if (ComparableLines(lines, true) != ComparableLines(text, true)) return "json: the text differs from the text output's";
    return "";
}

}  // namespace wp4check

#endif
