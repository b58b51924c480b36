// Writes the seed corpus of the fuzz targets, one directory per target:
//
//   document/  flags, seed, a generated document of every kind
//   record/    flags, a record the filter itself saved somewhere in a
//              document, the rest of that document
//   stream/    file length, content seed, a few runs of stream operations
//   convert/   flags, a generated document (some resumed at a saved place)
//
// Usage: make_seeds OUTDIR
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/kit/docgen.h"

using namespace wp4check;

namespace {

bool Write(const std::string &path, const Bytes &b) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

Bytes Prefix(std::initializer_list<int> head, const Bytes &doc) {
    Bytes b;
    for (int x : head) b.push_back(static_cast<uint8_t>(x));
    b.insert(b.end(), doc.begin(), doc.end());
    return b;
}

// The record the filter holds after `calls` read calls of `doc` (SOBreak
// answered 1), and the offset it stands at.
Bytes RecordAfter(const Bytes &doc, int calls, uint32_t *offset) {
    RunOptions o;
    Driver run(doc.data(), doc.size(), o);
    Bytes rec(WPF_SAVE_SIZE);
    *offset = 0;
    if (!run.Open(&run.proc, &run.stream)) return rec;
    for (int i = 0; i < calls; ++i)
        if (VwStreamRead(run.stream, run.proc) == -1 && run.file.lastReadEmpty) break;
    VwStreamTell(run.stream, run.proc);
    VwGetData(rec.data(), run.proc);
    *offset = run.proc->WpfSave.StreamPos;
    return rec;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    std::string out = argv[1];
    for (const char *d : {"", "/document", "/record", "/stream", "/convert"}) mkdir((out + d).c_str(), 0777);
    int n = 0;
    bool ok = true;
    auto put = [&](const char *dir, const Bytes &b) {
        ok = Write(out + "/" + dir + "/seed-" + std::to_string(n++), b) && ok;
    };

    const int kSizes[] = {40, 300, 2500};
    uint64_t seed = 1;
    for (Kind k : kKinds) {
        for (int size : kSizes) {
            Bytes doc = MakeDocument(k, seed++, size);
            // plain; short reads and moves; failures; fresh blocks, mixed answers
            put("document", Prefix({0x00, 1}, doc));
            put("document", Prefix({0x1B, 2}, doc));
            put("document", Prefix({0x07, 3}, doc));
            put("document", Prefix({0xA1, 4}, doc));
            put("convert", Prefix({static_cast<int>(seed % 4)}, doc));

            uint32_t at = 0;
            Bytes rec = RecordAfter(doc, 1 + static_cast<int>(seed % 5), &at);
            Bytes rest(doc.begin() + std::min<size_t>(at, doc.size()), doc.end());
            Bytes r = Prefix({0x20}, rec);  // with VwStreamSeek to the record's offset
            r.insert(r.end(), doc.begin(), doc.end());
            put("record", r);
            r = Prefix({0x00}, rec);
            r.insert(r.end(), rest.begin(), rest.end());
            put("record", r);

            // A conversion resumed at that place: offset, record, outer state.
            Bytes c = Prefix({0x10 | static_cast<int>(seed % 4), static_cast<int>(at & 0xFF),
                              static_cast<int>(at >> 8 & 0xFF), static_cast<int>(at >> 16 & 0xFF),
                              static_cast<int>(at >> 24)},
                             rec);
            c.insert(c.end(), rec.begin(), rec.end());
            c.insert(c.end(), doc.begin(), doc.end());
            put("convert", c);
        }
    }
    // Stream operations: read a while, tell, seek back into the block, seek
    // past it, short and failing reads, run far past the end.
    put("stream", Bytes{0x10, 0x00, 7, 1, 1, 3, 4, 0, 0x10, 0x00, 0, 3, 5, 0, 0xF0, 0xFF, 0, 3});
    put("stream", Bytes{0x00, 0x40, 9, 8, 0x1B, 0, 0, 0, 3, 0, 3, 9, 3, 4, 0, 0, 0, 0, 3});
    put("stream", Bytes{0x08, 0x01, 3, 6, 0, 0, 0, 0, 3, 6, 0, 0xFE, 0xFF, 0, 3, 2, 3, 0, 3});
    put("stream", Bytes{0x00, 0x00, 1, 0, 3, 9, 3, 4, 1, 0x10, 0, 0, 0, 0, 3, 6, 4, 0, 0, 3});
    put("stream", Bytes{0x20, 0x00, 5, 7, 0, 0, 0, 0, 19, 3, 28, 0x33, 0, 0, 3, 4, 2, 5, 0, 0, 3});
    if (!ok) {
        std::fprintf(stderr, "make_seeds: cannot write under %s\n", out.c_str());
        return 1;
    }
    return 0;
}
