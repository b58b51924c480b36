// html_page.h - the HTML page around a document, inside the host kit:
//
//   the head and its style sheet, made from the layout constants the
//   structure layer lays the document out with; the foot
//   escaping: document text, and any bytes (the title)
//   lengths in points, and the start tag of a block from its line's format
//
// The line layout (cells at tab stops) is html_layout.h; routing the
// structure's events to blocks, notes and spools is html.cpp.
#ifndef WP4HOST_HTML_PAGE_H
#define WP4HOST_HTML_PAGE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "wp4structure.hpp"

namespace wp4host {
namespace html {

// The page's opening, up to and including <div class="page">.
std::string PageHead(const std::string &title);
extern const char kPageFoot[];

// A zero-width tab character: what copying a tab line gives between its
// columns, drawn as nothing.
extern const char kTabMark[];

// Lengths: twips as points, exact to the hundredth ("36pt", "7.2pt").
using layout::AppendPt;

// A document character as HTML text (& < > " ' escaped).
void AppendEscaped(std::string &s, char32_t c);
// A run of UTF-8 document text, escaped.
void AppendText(std::string &s, const char *utf8, size_t n);
// Any byte string as text: valid UTF-8 stays, anything else becomes
// U+FFFD; control characters are dropped.
std::string EscapeAny(const std::string &in);

// The start tag of a block: the line's margins, alignment, start, size and
// spacing as taken at its first content, the indents in force at its end.
// Only what differs from the page's defaults is written.
std::string StartTag(const Line &l, const Format &atEnd);

}  // namespace html
}  // namespace wp4host

#endif
