// What the ODT and DOCX writers share (office.h): XML escaping and the
// writer that follows a document's flows and ends its paragraphs (the zip
// package is package.cpp's).
#include "office.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace wp4host {
namespace office {

// ---------------------------------------------------------------------------
// XML

namespace {

// A byte of text XML does not take as it is: & < > escaped, tab and line
// feed kept, other control characters dropped (XML 1.0 cannot hold them).
bool Plain(unsigned char c) { return c > '>' || (c >= 0x20 && c != '&' && c != '<' && c != '>'); }
void AppendSpecial(std::string &to, unsigned char c) {
    if (c == '&') to += "&amp;";
    else if (c == '<') to += "&lt;";
    else if (c == '>') to += "&gt;";
    else if (c == '\t' || c == '\n') to += static_cast<char>(c);
}

}  // namespace

void AppendText(std::string &to, const char *s, size_t n) {
    const char *end = s + n, *from = s;
    for (; s < end; ++s) {
        auto c = static_cast<unsigned char>(*s);
        if (Plain(c)) continue;
        to.append(from, static_cast<size_t>(s - from));
        from = s + 1;
        AppendSpecial(to, c);
    }
    to.append(from, static_cast<size_t>(end - from));
}

void AppendText(std::string &to, const char *s, size_t n, bool &white, void (*spaces)(std::string &, size_t)) {
    const char *end = s + n, *from = s;
    bool afterSpace = white;  // a space here would follow no text, or a space
    for (const char *p = s; p < end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c > '>') {
            afterSpace = false;
            continue;
        }
        if (c == ' ') {
            if (!afterSpace) {  // one after text: itself
                afterSpace = true;
                continue;
            }
            // One a reader would collapse: it and the rest of its run.
            to.append(from, static_cast<size_t>(p - from));
            const char *e = p;
            while (e < end && *e == ' ') ++e;
            spaces(to, static_cast<size_t>(e - p));
            from = e;
            p = e - 1;
            continue;
        }
        afterSpace = false;
        if (Plain(c)) continue;
        to.append(from, static_cast<size_t>(p - from));
        from = p + 1;
        AppendSpecial(to, c);
    }
    to.append(from, static_cast<size_t>(end - from));
    white = afterSpace;
}

std::string Escape(const std::string &in) {
    std::string s;
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    size_t n = in.size();
    for (size_t i = 0; i < n;) {
        char32_t cp = 0;
        size_t len = DecodeUtf8(p + i, n - i, &cp);
        bool ok = len > 0 && cp != 0xFFFE && cp != 0xFFFF;
        if (!ok) {
            AppendUtf8(s, 0xFFFD);
            ++i;
            continue;
        }
        i += len;
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) continue;
        switch (cp) {
        case '&': s += "&amp;"; break;
        case '<': s += "&lt;"; break;
        case '>': s += "&gt;"; break;
        case '"': s += "&quot;"; break;
        default: AppendUtf8(s, cp); break;
        }
    }
    return s;
}

std::string Pt(int64_t twips) {
    std::string s;
    AppendPt(s, twips);
    return s;
}

// ---------------------------------------------------------------------------
// The writer

OfficeWriter::OfficeWriter(Output &out, const ConvertOptions &options)
    : BlockWriter(out, options,
                  options.subdocs == ConvertOptions::Subdocs::Omit ? ConvertOptions::Subdocs::Omit
                                                                   : ConvertOptions::Subdocs::End),
      notes_(options.keepInMemory, options.tempDir) {
    options_.title = TitleText(options_.title);  // dc:title, for ODT and DOCX alike
    watch(notes_);
}

void OfficeWriter::text(std::string &to, const char *s, size_t n, bool &white) {
    if (SpacesFn sp = spaces()) AppendText(to, s, n, white, sp);
    else AppendText(to, s, n);
}

}  // namespace office
}  // namespace wp4host
