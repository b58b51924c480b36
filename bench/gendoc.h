// Large WordPerfect 4 documents for the benchmarks, generated from a seed so
// every run decodes the same bytes.
//
//   letter   letter-like text: words, soft returns at the end of each line,
//            hard returns between paragraphs, now and then a bold or
//            underlined word, a tab, a hyphen or a hard space
//   codes    dense formatting codes: margins, indents, spacing, pitch,
//            centring, attributes, scripts, extended characters and skipped
//            codes, with a few words between them
//   subdocs  many small subdocuments (headers, footers, notes, page
//            subdocuments) and tab sets, each with a line or two of text
//
// Every document of these kinds is well formed: each multi-byte code ends
// with its closing code, so decoding runs from the first byte to the end of
// file. Damaged and odd kinds, not in Kinds(), measure memory: open-header
// and open-note, a letter whose text all lies in a header or a note that
// never ends; note-in-header (and note-in-header-line, the note one line of
// soft returns), a header whose note holds the text; long-note-line and
// long-header-line, a note or header of one line; deep-subdocs, headers in
// headers eighteen deep, the text in a note in the innermost; pages-in-line,
// one main-text line with a page subdocument every few words;
// header-returns and header-spaces, a header of hard returns alone, or of
// one line of tabs and hard spaces; tabs-line and header-tabs, one line of
// tabs alone in the main text or in a header; indented-lines, lines of letters each
// with an indent after it; long-headers, headers and footers of 400 KB each
// defined anew before every hard page.
#ifndef WP4_BENCH_GENDOC_H
#define WP4_BENCH_GENDOC_H

#include <cstddef>
#include <string>
#include <vector>

namespace wp4bench {

using Bytes = std::vector<unsigned char>;

// The kinds above, in this order.
const std::vector<std::string> &Kinds();

// A document of the kind, at least `size` bytes long (it ends at the first
// paragraph or code boundary past `size`). Answers false for an unknown kind.
bool Generate(const std::string &kind, size_t size, unsigned seed, Bytes &out);

}  // namespace wp4bench

#endif
