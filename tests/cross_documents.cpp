// Writes the generated documents of the cross-writer test
// (cross_writers.py): for each kind of the property generator (damaged ones
// among them) and each benchmark kind, a few small documents from fixed
// seeds, DIR/gen-KIND-N.wp4.
//
//   wp4_cross_documents DIR
#include <cstdio>
#include <string>

#include "bench/gendoc.h"
#include "tests/kit/docgen.h"

namespace {

bool Write(const std::string &path, const std::vector<uint8_t> &b) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

constexpr int kPerKind = 50;       // property documents of each kind
constexpr int kPerBenchKind = 10;  // benchmark documents of each kind
constexpr size_t kBenchSize = 3000;

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wp4_cross_documents DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    for (wp4check::Kind kind : wp4check::kKinds)
        for (int i = 0; i < kPerKind; ++i) {
            std::string path = dir + "/gen-" + wp4check::KindName(kind) + "-" + std::to_string(i) + ".wp4";
            if (!Write(path, wp4check::MakeDocument(kind, 1000 + static_cast<uint64_t>(i), 600))) return 1;
        }
    wp4bench::Bytes doc;
    for (const char *kind : {"letter", "codes", "subdocs"})
        for (int i = 0; i < kPerBenchKind; ++i) {
            if (!wp4bench::Generate(kind, kBenchSize, static_cast<unsigned>(i + 1), doc)) return 1;
            std::vector<uint8_t> b(doc.begin(), doc.end());
            if (!Write(dir + "/bench-" + kind + "-" + std::to_string(i) + ".wp4", b)) return 1;
        }
    return 0;
}
