// office.h - what the ODT and DOCX writers share, inside the host kit.
//
//   XML          text and attribute escaping, lengths in points
//   (package.h   the package time and the zip package)
//   OfficeWriter the writer both formats are: the block layer (block.h)
//                with XML text; a format maps its hooks to markup and
//                assembles the package
#ifndef WP4HOST_OFFICE_H
#define WP4HOST_OFFICE_H

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "block.h"
#include "output.h"
#include "package.h"
#include "wp4structure.hpp"

namespace wp4host {
namespace office {

// ---- XML

// Document text as XML character data: & < > escaped, control characters
// (which XML 1.0 cannot hold) dropped.
void AppendText(std::string &to, const char *s, size_t n);
// The same, where the format collapses white space (ODT): each space that
// the format would collapse (one that follows another, or stands where the
// line has no text before it: `white` on entry) goes to `spaces` as a run,
// the others stay spaces. `white` says on return whether the text ends in
// a space.
void AppendText(std::string &to, const char *s, size_t n, bool &white, void (*spaces)(std::string &, size_t));
// Any bytes as an attribute value or text: & < > " escaped, bytes that are
// not UTF-8 as U+FFFD, control characters dropped.
std::string Escape(const std::string &s);
// Twips as points, exact to the hundredth ("12pt", "-3.5pt").
using layout::AppendPt;
std::string Pt(int64_t twips);

// ---- The writer

// The block layer's types, by the names the two formats use.
using block::LineStops;
using block::ParaKey;
using block::Registry;
using block::Role;
using block::RunKey;
using block::Slot;
using block::Stop;

// The writer both formats are: the block layer with XML text, the title as
// dc:title has it, and a spool of the format's own (DOCX: footnotes.xml's
// notes). A format writes its package in package().
class OfficeWriter : public block::BlockWriter {
public:
    OfficeWriter(Output &out, const ConvertOptions &options);

protected:
    // A run of `n` spaces the format would collapse (ODT's text:s), null
    // where it keeps spaces as they are (DOCX's xml:space="preserve").
    using SpacesFn = void (*)(std::string &, size_t);
    virtual SpacesFn spaces() const { return nullptr; }
    void text(std::string &to, const char *s, size_t n, bool &white) final;
    void end() final { package(); }
    virtual void package() = 0;

    Spool notes_;
};

}  // namespace office
}  // namespace wp4host

#endif
