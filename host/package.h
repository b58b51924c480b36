// package.h - the zip package the ODT and DOCX writers write, inside the
// host kit.
//
//   PackageTime  the one time written into packages (SOURCE_DATE_EPOCH)
//   Package      a zip package written with libzip: parts from strings or
//                from spools, deflated in slices on a few threads, the
//                archive built in an unlinked temporary file and then
//                copied to the Output
#ifndef WP4HOST_PACKAGE_H
#define WP4HOST_PACKAGE_H

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "output.h"

namespace wp4host {
namespace office {

// ---- Time

// The time a package says it was made: SOURCE_DATE_EPOCH when it is set to
// a number, else 1980-01-01 00:00:00 UTC (the earliest a zip entry holds),
// so the same input gives the same bytes.
time_t PackageTime();
// "1980-01-01T00:00:00Z".
std::string IsoTime(time_t t);

// ---- Package

// A zip package. Parts are stored in the order added; `store` keeps one
// uncompressed (an ODF package's mimetype), the rest are deflated at level
// 1 (fastest: the XML shrinks nearly as much as at the default level at a
// fraction of the time). Every entry carries `when`.
//
// A part is deflated in slices of 256 KiB at fixed offsets, each on its
// own (the 32 KiB before it its dictionary) and ended with a sync flush,
// so the slices' output one after another is the part's deflate stream;
// libzip takes it as it is. The slices are deflated by the thread writing
// the package and up to 3 helper threads, as many as the machine has cores
// idle when the package begins (none for a package with no part longer
// than a slice, and none where every core is busy, as in a batch whose
// workers fill the cores): the bytes are the same whatever the count. A
// part holds at most two slices a thread in memory (8 with 3 helpers, 2
// alone), read from its pieces as the archive needs them.
class Package {
public:
    Package(time_t when, std::string tempDir) : when_(when), tempDir_(std::move(tempDir)) {}
    // A piece of a part: a string, or what a spool holds (read in place),
    // from byte `from` on, `length` bytes at most.
    struct Piece {
        const std::string *text = nullptr;
        Spool *spool = nullptr;
        uint64_t from = 0, length = UINT64_MAX;
        uint64_t size() const {
            if (text) return text->size();
            uint64_t all = spool->size();
            return from >= all ? 0 : std::min(all - from, length);
        }
    };
    void add(const std::string &name, std::string bytes, bool store = false);
    void add(const std::string &name, std::vector<Piece> pieces);
    // Builds the archive and copies it to `out`; false with *error on
    // failure (the Output's own refusal leaves *error empty).
    bool writeTo(Output &out, std::string *error);
    // Deflates with exactly `n` helper threads, whatever the cores idle
    // (the same bytes).
    void setHelpers(unsigned n) { helpers_ = static_cast<int>(n); }

private:
    struct Part {
        std::string name;
        std::string bytes;
        std::vector<Piece> pieces;
        bool store = false;
        bool owned = true;  // bytes, not pieces
    };
    time_t when_;
    std::string tempDir_;
    std::vector<Part> parts_;
    int helpers_ = -1;  // -1: as many as cores are idle
};

}  // namespace office
}  // namespace wp4host

#endif
