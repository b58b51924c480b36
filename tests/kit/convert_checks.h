// The check of the converters of the host kit on arbitrary documents: they
// never crash (the sanitizers watch), the text is valid UTF-8, the HTML
// is one well-formed page whose document text is always escaped, and the
// ODT and DOCX packages are valid zips of well-formed XML. The
// identifier runs on the same bytes: its answer is in range and its walk
// frames the codes as the filter does.
#ifndef WP4_TESTS_KIT_CONVERT_CHECKS_H
#define WP4_TESTS_KIT_CONVERT_CHECKS_H

#include <zip.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/kit/mdjson_checks.h"
#include "host/identify.h"
#include "wp4host.hpp"
#include "wp4layout.hpp"

namespace wp4check {

// "" when `s` is valid UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF) without control characters other than tab, line feed,
// carriage return and form feed; else where it is not.
inline std::string CheckUtf8(const std::string &s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned c = p[i];
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F)
                return "control character " + std::to_string(c) + " at " + std::to_string(i);
            ++i;
            continue;
        }
        int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (len == 0 || c >= 0xF5 || c == 0xC0 || c == 0xC1 || i + len > n)
            return "bad UTF-8 lead byte at " + std::to_string(i);
        uint32_t cp = c & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return "bad UTF-8 continuation at " + std::to_string(i + k);
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return "bad code point at " + std::to_string(i);
        if (cp >= 0x80 && cp < 0xA0) return "C1 control at " + std::to_string(i);
        i += len;
    }
    return "";
}

// A small HTML checker: the page starts with <!DOCTYPE html>; every tag is
// <name attr="value" ...>, </name> or a void element; elements nest and are
// all closed; text and attribute values hold no '<', and every '&' starts
// a character reference (&name; or &#...;); <title> holds text only; the
// content of <style> is CSS that does not end early; there is no <script>.
inline std::string CheckHtml(const std::string &h) {
    std::string bad = CheckUtf8(h);
    if (!bad.empty()) return bad;
    static const char kDoctype[] = "<!DOCTYPE html>";
    size_t i = 0;
    while (i < h.size() && (h[i] == '\n' || h[i] == ' ')) ++i;
    if (h.compare(i, sizeof kDoctype - 1, kDoctype) != 0) return "no <!DOCTYPE html> first";
    i += sizeof kDoctype - 1;
    static const char *const kVoid[] = {"br", "meta", "hr", "img", "col", "wbr", "link", "input", "area", "base",
                                        "source", "track", "embed", "param"};
    auto isVoid = [](const std::string &t) {
        for (const char *v : kVoid)
            if (t == v) return true;
        return false;
    };
    auto nameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    };
    auto entity = [&](size_t at) -> bool {  // h[at] == '&'
        size_t j = at + 1;
        if (j < h.size() && h[j] == '#') {
            ++j;
            bool hex = j < h.size() && (h[j] == 'x' || h[j] == 'X');
            if (hex) ++j;
            size_t d = j;
            while (j < h.size() && (isdigit(static_cast<unsigned char>(h[j])) ||
                                    (hex && isxdigit(static_cast<unsigned char>(h[j])))))
                ++j;
            return j > d && j < h.size() && h[j] == ';';
        }
        size_t d = j;
        while (j < h.size() && isalnum(static_cast<unsigned char>(h[j]))) ++j;
        return j > d && j < h.size() && h[j] == ';';
    };
    std::vector<std::string> open;
    bool sawHtml = false;
    while (i < h.size()) {
        char c = h[i];
        if (c == '&') {
            if (!entity(i)) return "bare & at " + std::to_string(i);
            ++i;
            continue;
        }
        if (c == '>') return "bare > in text at " + std::to_string(i);
        if (c != '<') {
            ++i;
            continue;
        }
        if (h.compare(i, 4, "<!--") == 0) {
            size_t e = h.find("-->", i + 4);
            if (e == std::string::npos) return "unclosed comment";
            i = e + 3;
            continue;
        }
        bool closing = i + 1 < h.size() && h[i + 1] == '/';
        size_t j = i + (closing ? 2 : 1);
        size_t ns = j;
        while (j < h.size() && nameChar(h[j])) ++j;
        std::string name = h.substr(ns, j - ns);
        if (name.empty()) return "'<' not starting a tag at " + std::to_string(i);
        for (char &ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        // attributes
        while (j < h.size() && h[j] != '>') {
            if (h[j] == ' ' || h[j] == '\n') {
                ++j;
                continue;
            }
            if (closing) return "attributes on a closing tag at " + std::to_string(i);
            size_t as = j;
            while (j < h.size() && nameChar(h[j])) ++j;
            if (j == as) return "bad attribute at " + std::to_string(j);
            if (j < h.size() && h[j] == '=') {
                ++j;
                if (j >= h.size() || h[j] != '"') return "unquoted attribute value at " + std::to_string(j);
                size_t e = ++j;
                while (e < h.size() && h[e] != '"') {
                    if (h[e] == '<') return "'<' in an attribute value at " + std::to_string(e);
                    if (h[e] == '&' && !entity(e)) return "bare & in an attribute value at " + std::to_string(e);
                    ++e;
                }
                if (e >= h.size()) return "unclosed attribute value";
                j = e + 1;
            }
        }
        if (j >= h.size()) return "unclosed tag at " + std::to_string(i);
        i = j + 1;
        if (closing) {
            if (open.empty() || open.back() != name)
                return "</" + name + "> closes " + (open.empty() ? std::string("nothing") : "<" + open.back() + ">") +
                       " at " + std::to_string(j);
            open.pop_back();
            continue;
        }
        if (name == "html") {
            if (sawHtml || !open.empty()) return "a second or nested <html>";
            sawHtml = true;
        } else if (open.empty()) {
            return "<" + name + "> outside <html>";
        }
        if (isVoid(name)) continue;
        // The converters write no script: one in the page came from the document.
        if (name == "script") return "<script> in the page at " + std::to_string(ns - 1);
        if (name == "title" || name == "textarea") {  // text only, no markup
            size_t e = h.find("</" + name + ">", i);
            if (e == std::string::npos) return "unclosed <" + name + ">";
            std::string inner = h.substr(i, e - i);
            if (inner.find('<') != std::string::npos || inner.find('>') != std::string::npos)
                return "markup inside <" + name + ">";
            for (size_t a = inner.find('&'); a != std::string::npos; a = inner.find('&', a + 1))
                if (!entity(i + a)) return "bare & inside <" + name + ">";
            i = e + name.size() + 3;
            continue;
        }
        if (name == "style") {
            size_t e = h.find("</" + name + ">", i);
            if (e == std::string::npos) return "unclosed <" + name + ">";
            if (h.substr(i, e - i).find('<') != std::string::npos) return "'<' inside <" + name + ">";
            i = e + name.size() + 3;
            continue;
        }
        open.push_back(name);
    }
    if (!sawHtml) return "no <html> element";
    if (!open.empty()) return "<" + open.back() + "> never closed";
    return "";
}

// An output that takes `limit` bytes, then refuses.
class LimitedOutput : public wp4host::Output {
public:
    explicit LimitedOutput(size_t limit) : limit_(limit) {}
    bool write(const char *data, size_t n) override {
        if (text.size() + n > limit_) {
            refused = true;
            return false;
        }
        text.append(data, n);
        return true;
    }
    std::string text;
    bool refused = false;

private:
    size_t limit_;
};

// Input: flags, document.
//   flags bits 0-1 where subdocuments go (inline, end, omit)
//         bit 2    a title full of markup
//         bit 3    an output that refuses after some bytes
//         bit 4    the conversion resumes at a bookmark taken from the input
//                  (a forged index): offset, record and outer state, 4 +
//                  532 + 532 bytes after the flags, then the document
// The identifier on any bytes: an answer in range, and a walk that frames
// the codes exactly as the filter does (the same malformed codes).
inline std::string CheckIdentify(const wp4host::Filter &filter, const std::vector<uint8_t> &doc) {
    wp4host::Identification id = wp4host::Identify(filter, doc.data(), doc.size(), -1);
    if (!(id.confidence >= 0 && id.confidence <= 1)) return "identify: confidence out of range";
    if (id.basis.empty()) return "identify: no basis";
    if ((id.verdict == wp4host::Identification::Verdict::Wp4) != (id.id == "fmt/949" || id.id == "fmt/1424"))
        return "identify: PRONOM id does not match the verdict";
    std::unique_ptr<wp4host::FileObject> file = wp4host::MemoryFile(doc);
    wp4host::Sink quiet;
    wp4host::Reader reader(filter, *file, quiet, wp4host::Reader::Breaks::Sink);
    reader.readAll();
    wp4host::identify::Walk w = wp4host::identify::WalkBytes(doc.data(), doc.size(), true);
    if (w.unclosed != reader.malformed().count || w.cutAtEnd != 0)
        return "identify: the walk found " + std::to_string(w.unclosed) + " malformed codes, the filter " +
               std::to_string(reader.malformed().count);
    return "";
}

// Text with --encoding ascii, --eol crlf and --wrap N: nothing beyond
// ASCII, every line ended by CR LF, and a line wider than N columns (a tab
// to the next multiple of 8; blanks at its end not counted) is one word
// after blanks.
inline std::string CheckTextOptions(const std::string &text, uint32_t wrap) {
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) return "a last line without its line end";
        if (nl == start || text[nl - 1] != '\r') return "a line end without CR at " + std::to_string(nl);
        std::string line = text.substr(start, nl - 1 - start);
        start = nl + 1;
        // Blanks that end a paragraph are its own, kept past the width.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        uint64_t cols = 0;
        for (char c : line) {
            if (static_cast<unsigned char>(c) >= 0x80) return "a byte beyond ASCII";
            cols = c == '\t' ? (cols / 8 + 1) * 8 : cols + 1;
        }
        if (cols <= wrap) continue;
        size_t b = line.find_first_not_of(" \t"), e = line.find_last_not_of(" \t");
        if (b != std::string::npos && line.substr(b, e - b + 1).find_first_of(" \t") != std::string::npos)
            return "a line of " + std::to_string(cols) + " columns with a break in it, wrapping at " +
                   std::to_string(wrap);
    }
    return "";
}

// A small XML checker: valid UTF-8; one XML declaration first; tags that
// nest and close; attribute values quoted; every '&' one of the five
// predefined references or a numeric one; no '<' in a value and no '>' in
// text.
inline std::string CheckXml(const std::string &x) {
    std::string bad = CheckUtf8(x);
    if (!bad.empty()) return bad;
    if (x.compare(0, 5, "<?xml") != 0) return "no XML declaration";
    size_t i = x.find("?>");
    if (i == std::string::npos) return "the declaration does not end";
    i += 2;
    std::vector<std::string> open;
    auto refsOk = [](const std::string &t) {
        for (size_t a = t.find('&'); a != std::string::npos; a = t.find('&', a + 1)) {
            size_t semi = t.find(';', a);
            if (semi == std::string::npos) return false;
            std::string ref = t.substr(a + 1, semi - a - 1);
            if (ref != "amp" && ref != "lt" && ref != "gt" && ref != "quot" && ref != "apos" &&
                !(ref.size() > 1 && ref[0] == '#'))
                return false;
        }
        return true;
    };
    bool rooted = false;
    while (i < x.size()) {
        size_t lt = x.find('<', i);
        std::string text = x.substr(i, lt == std::string::npos ? std::string::npos : lt - i);
        if (text.find('>') != std::string::npos) return "'>' in text at " + std::to_string(i);
        if (!refsOk(text)) return "a bad reference in text at " + std::to_string(i);
        if (open.empty() && text.find_first_not_of(" \n") != std::string::npos) return "text outside the root";
        if (lt == std::string::npos) break;
        size_t gt = lt + 1;
        bool quoted = false;
        for (; gt < x.size() && (quoted || x[gt] != '>'); ++gt) {
            if (x[gt] == '"') quoted = !quoted;
            if (quoted && x[gt] == '<') return "'<' in an attribute value at " + std::to_string(gt);
        }
        if (gt >= x.size()) return "a tag that does not end at " + std::to_string(lt);
        std::string tag = x.substr(lt + 1, gt - lt - 1);
        if (tag.empty()) return "an empty tag";
        if (!refsOk(tag)) return "a bad reference in <" + tag + ">";
        if (tag[0] == '/') {
            if (open.empty() || open.back() != tag.substr(1)) return "</" + tag.substr(1) + "> closes nothing open";
            open.pop_back();
        } else {
            if (open.empty() && rooted) return "a second root <" + tag + ">";
            rooted = true;
            if (tag.back() != '/') open.push_back(tag.substr(0, tag.find_first_of(" \n")));
        }
        i = gt + 1;
    }
    if (!open.empty()) return "<" + open.back() + "> not closed";
    if (!rooted) return "no root element";
    return "";
}

// A package: a zip libzip opens with its consistency checks, whose XML
// members (.xml, .rels) each pass CheckXml; an ODT's first member is its
// mimetype, stored.
inline std::string CheckPackage(const std::string &bytes, bool odt) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t *src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    zip_t *za = src ? zip_open_from_source(src, ZIP_CHECKCONS | ZIP_RDONLY, &err) : nullptr;
    if (!za) {
        std::string why = std::string("not a zip: ") + zip_error_strerror(&err);
        if (src) zip_source_free(src);
        zip_error_fini(&err);
        return why;
    }
    std::string why;
    zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n && why.empty(); ++i) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
            why = "a member without its entry";
            break;
        }
        std::string name = st.name;
        if (odt && i == 0 && (name != "mimetype" || st.comp_method != ZIP_CM_STORE)) why = "mimetype not first and stored";
        std::string data(static_cast<size_t>(st.size), '\0');
        zip_file_t *f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        if (!f || zip_fread(f, &data[0], st.size) != static_cast<zip_int64_t>(st.size)) why = name + ": cannot be read";
        if (f) zip_fclose(f);
        bool xml = name.size() > 4 && (name.compare(name.size() - 4, 4, ".xml") == 0 ||
                                       name.compare(name.size() - 5, 5, ".rels") == 0);
        if (why.empty() && xml) {
            std::string bad = CheckXml(data);
            if (!bad.empty()) why = name + ": " + bad;
        }
    }
    zip_close(za);
    zip_error_fini(&err);
    return why;
}

inline std::string CheckConverters(const uint8_t *data, size_t size) {
    if (size < 1) return "";
    uint8_t flags = data[0];
    const size_t kMark = 4 + 2 * WPF_SAVE_SIZE;
    bool resumed = (flags & 16) && size >= 1 + kMark;
    wp4host::Bookmark mark;
    if (resumed) {
        std::memcpy(&mark.offset, data + 1, 4);
        mark.offset %= static_cast<uint32_t>(size - kMark);  // mostly inside the document
        std::memcpy(mark.record.data(), data + 5, WPF_SAVE_SIZE);
        std::memcpy(mark.outer.data(), data + 5 + WPF_SAVE_SIZE, WPF_SAVE_SIZE);
        std::memcpy(mark.record.data(), &mark.offset, 4);  // StreamPos
    }
    std::vector<uint8_t> doc(data + 1 + (resumed ? kMark : 0), data + size);
    wp4host::ConvertOptions opt;
    static const wp4host::ConvertOptions::Subdocs kWhere[4] = {
        wp4host::ConvertOptions::Subdocs::Inline, wp4host::ConvertOptions::Subdocs::End,
        wp4host::ConvertOptions::Subdocs::Omit, wp4host::ConvertOptions::Subdocs::End};
    opt.subdocs = kWhere[flags & 3];
    opt.title = (flags & 4) ? "a<b>&c\"d'e</title><script>x</script>" : "fuzz";
    std::unique_ptr<wp4host::Filter> filter = wp4host::Filter::BuiltIn();
    if (!filter) return "no built-in filter";

    for (int html = 0; html < 2; ++html) {
        std::string out;
        std::unique_ptr<wp4host::Output> sink = wp4host::StringOutput(out);
        LimitedOutput limited(doc.size() % 700);
        wp4host::Output &where = (flags & 8) ? static_cast<wp4host::Output &>(limited) : *sink;
        std::unique_ptr<wp4host::Converter> conv =
            html ? wp4host::MakeHtmlConverter(where, opt) : wp4host::MakeTextConverter(where, opt);
        std::unique_ptr<wp4host::FileObject> file = wp4host::MemoryFile(doc);
        wp4host::Reader reader(*filter, *file, *conv);
        if (!reader.ok()) return "reader not ok";
        if (resumed && !reader.resume(mark)) return "resume failed on a memory file";
        conv->begin();
        reader.readAll();
        if (!reader.atEnd()) return "readAll stopped before the end";
        conv->finish();
        const std::string &text = (flags & 8) ? limited.text : out;
        if ((flags & 8) && limited.refused && !conv->failed()) return "the output refused bytes, failed() says no";
        if (!(flags & 8)) {
            if (conv->failed()) return "converter failed on an output that takes everything";
            std::string why = html ? CheckHtml(text) : CheckUtf8(text);
            if (!why.empty()) return std::string(html ? "html: " : "text: ") + why;
        }
    }
    // Laid out in columns: valid UTF-8, and no line past 1000 columns.
    {
        std::string out;
        std::unique_ptr<wp4host::Output> sink = wp4host::StringOutput(out);
        wp4host::LayoutOptions layout;
        layout.origin = (flags & 16) ? wp4host::LayoutOptions::Origin::Margin : wp4host::LayoutOptions::Origin::Page;
        layout.columnsPerInch = (flags & 32) ? 12 : 0;
        layout.markMalformed = (flags & 64) != 0;
        // With the text options' stages too: ASCII, CR LF, form feeds.
        wp4host::ConvertOptions laid = opt;
        if (flags & 128) {
            laid.eol = wp4host::ConvertOptions::Eol::CrLf;
            laid.encoding = wp4host::ConvertOptions::Encoding::Ascii;
            laid.formFeeds = (flags & 64) ? wp4host::ConvertOptions::FormFeeds::Omit : wp4host::ConvertOptions::FormFeeds::Blank;
        }
        std::unique_ptr<wp4host::Converter> conv = wp4host::MakeLayoutConverter(*sink, laid, layout);
        std::unique_ptr<wp4host::FileObject> file = wp4host::MemoryFile(doc);
        wp4host::Reader reader(*filter, *file, *conv);
        if (!reader.ok()) return "reader not ok";
        if (resumed && !reader.resume(mark)) return "resume failed on a memory file";
        conv->begin();
        reader.readAll();
        conv->finish();
        std::string why = CheckUtf8(out);
        if (!why.empty()) return "layout: " + why;
        size_t columns = 0;
        for (unsigned char c : out) {
            if (c == '\n') columns = 0;
            else if ((c & 0xC0) != 0x80 && ++columns > 1000 + 64) return "layout: a line past 1000 columns";
        }
        if (flags & 128) {
            why = CheckTextOptions(out, 1000 + 64);
            if (!why.empty()) return "layout with the text options: " + why;
        }
    }
    // ODT (package and flat) and DOCX: valid zips of well-formed XML.
    for (int office = 0; office < 3; ++office) {
        std::string out;
        std::unique_ptr<wp4host::Output> sink = wp4host::StringOutput(out);
        LimitedOutput limited(doc.size() % 700);
        wp4host::Output &where = (flags & 8) ? static_cast<wp4host::Output &>(limited) : *sink;
        wp4host::ConvertOptions o = opt;
        o.flat = office == 1;
        o.keepInMemory = (flags & 64) ? 256 : o.keepInMemory;  // the spools' temporary files too
        std::unique_ptr<wp4host::Converter> conv =
            office == 2 ? wp4host::MakeDocxConverter(where, o) : wp4host::MakeOdtConverter(where, o);
        std::unique_ptr<wp4host::FileObject> file = wp4host::MemoryFile(doc);
        wp4host::Reader reader(*filter, *file, *conv);
        if (!reader.ok()) return "reader not ok";
        if (resumed && !reader.resume(mark)) return "resume failed on a memory file";
        conv->begin();
        reader.readAll();
        conv->finish();
        static const char *const kName[3] = {"odt: ", "flat odt: ", "docx: "};
        if ((flags & 8) && limited.refused && !conv->failed()) return std::string(kName[office]) + "refused bytes unseen";
        if (flags & 8) continue;
        if (conv->failed()) return std::string(kName[office]) + "failed on an output that takes everything";
        std::string why = office == 1 ? CheckXml(out) : CheckPackage(out, office == 0);
        if (!why.empty()) return kName[office] + why;
    }
    if (flags & 32) {
        wp4host::ConvertOptions text = opt;
        text.wrap = 1 + static_cast<uint32_t>(doc.size() % 40);
        text.eol = wp4host::ConvertOptions::Eol::CrLf;
        text.encoding = wp4host::ConvertOptions::Encoding::Ascii;
        text.formFeeds = (flags & 64) ? wp4host::ConvertOptions::FormFeeds::Omit : wp4host::ConvertOptions::FormFeeds::Keep;
        std::string out;
        std::unique_ptr<wp4host::Output> sink = wp4host::StringOutput(out);
        std::unique_ptr<wp4host::Converter> conv = wp4host::MakeTextConverter(*sink, text);
        std::unique_ptr<wp4host::FileObject> file = wp4host::MemoryFile(doc);
        wp4host::Reader reader(*filter, *file, *conv);
        if (!reader.ok()) return "reader not ok";
        conv->begin();
        reader.readAll();
        conv->finish();
        std::string why = CheckTextOptions(out, text.wrap);
        if (!why.empty()) return "text options: " + why;
    }
    std::string why = CheckMarkdownAndPandoc(*filter, doc, opt);
    if (!why.empty()) return why;
    return CheckIdentify(*filter, doc);
}

}  // namespace wp4check

#endif
