// Writes benchmark documents.
//
//   wp4_gendoc KIND SIZE OUT          one document of KIND, at least SIZE bytes
//                                     (SIZE may end in K or M)
//   wp4_gendoc batch COUNT SIZE DIR [PER]
//                                     COUNT small documents of every kind in
//                                     turn, DIR/doc00000.wp4 and on; with PER,
//                                     PER documents to a directory:
//                                     DIR/d000/doc00000.wp4 and on
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "gendoc.h"

namespace {

// Takes decimal digits with at most one suffix letter and sets `out` only on success. "64K" gives
// 64 << 10 = 65536; "64KB" fails because text remains after the suffix.
bool ParseSize(const char *s, size_t &out) {
    char *end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 10);
    // strtoull leaves `end` at the start when it found no digits, as with "" or "K".
    if (end == s) return false;
    if (*end == 'K' || *end == 'k') v <<= 10, ++end;
    else if (*end == 'M' || *end == 'm') v <<= 20, ++end;
    if (*end != '\0') return false;
    out = static_cast<size_t>(v);
    return true;
}

bool Write(const std::string &path, const wp4bench::Bytes &b) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose comes first so the file is closed even after a short write; it also flushes buffered
    // bytes, so a full disk may only show up here.
    return std::fclose(f) == 0 && ok;
}

// Returns the exit status for a bad command line, 2, while a failed write exits with 1.
int Usage() {
    std::fprintf(stderr,
                 "usage: wp4_gendoc KIND SIZE OUT\n"
                 "       wp4_gendoc batch COUNT SIZE DIR [PER]\n"
                 "kinds: letter codes subdocs open-header open-note note-in-header\n"
                 "       note-in-header-line long-note-line long-header-line deep-subdocs\n"
                 "       pages-in-line header-returns header-spaces tabs-line header-tabs\n"
                 "       indented-lines long-headers\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    wp4bench::Bytes doc;
    size_t size = 0, count = 0;
    if ((argc == 5 || argc == 6) && std::string(argv[1]) == "batch") {
        size_t per = 0;
        if (!ParseSize(argv[2], count) || !ParseSize(argv[3], size)) return Usage();
        // Zero is refused because `per` == 0 already means that no PER was given.
        if (argc == 6 && (!ParseSize(argv[5], per) || per == 0)) return Usage();
        const auto &kinds = wp4bench::Kinds();
        for (size_t i = 0; i < count; ++i) {
            wp4bench::Generate(kinds[i % kinds.size()], size, static_cast<unsigned>(i + 1), doc);
            char name[80];
            if (per) {
                std::snprintf(name, sizeof name, "/d%03zu", i / per);
                // Runs for every document, so it fails with EEXIST after the first in a directory;
                // any other failure surfaces when Write cannot open the file. With PER 100,
                // document 250 goes to d002/doc00250.wp4.
                mkdir((argv[4] + std::string(name)).c_str(), 0777);
                std::snprintf(name, sizeof name, "/d%03zu/doc%05zu.wp4", i / per, i);
            } else {
                std::snprintf(name, sizeof name, "/doc%05zu.wp4", i);
            }
            if (!Write(argv[4] + std::string(name), doc)) {
                std::perror(argv[4]);
                return 1;
            }
        }
        return 0;
    }
    if (argc != 4 || !ParseSize(argv[2], size)) return Usage();
    // Runs before OUT is opened, so a refused KIND leaves an existing file untouched.
    if (!wp4bench::Generate(argv[1], size, 1, doc)) return Usage();
    if (!Write(argv[3], doc)) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
