// Decode throughput against the floor of the interface.
//
//   wp4_decode_bench [benchmark flags] [--table=PATH] FILE...
//
// For every document three benchmarks, in MB/s of document bytes:
//
//   floor/NAME     the document's bytes read through the filter's own
//                  character stream (VwBlockToChar, the inline GETC) with one
//                  indirect call per byte and nothing else: what any filter
//                  with this interface pays at the least
//   decoder/NAME   the document decoded through the public entry points by a
//                  host whose routines only count; SOBreak answers 0, so one
//                  read call runs to the end of file
//   stops/NAME     the same, but SOBreak answers 1: every hard return and
//                  subdocument boundary ends the read call, and every call
//                  begins with the replay of the format state
//
// The documents are read into memory first and the host's file object reads
// from there, so no disk is measured. After the runs a table of the best run
// of each goes to stdout, and with --table=PATH as tab-separated lines to
// PATH: name, bytes, floor, decoder and stops in MB/s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frame/stream.h"
#include "wp4filter.h"

namespace {

// ---------------------------------------------------------------------------
// A host file object over bytes in memory.

struct MemFile {
    HostFileRoutines rtns;
    const unsigned char *data;
    uint32_t size;
    uint32_t pos;
};

MemFile *Of(HostFile f) { return reinterpret_cast<MemFile *>(f); }

int32_t MClose(HostFile) { return 0; }
int32_t MRead(HostFile f, void *dest, uint32_t wanted, uint32_t *count) {
    MemFile *m = Of(f);
    uint32_t n = m->pos < m->size ? m->size - m->pos : 0;
    if (n > wanted) n = wanted;
    std::memcpy(dest, m->data + m->pos, n);
    m->pos += n;
    *count = n;
    return 0;
}
int32_t MSeek(HostFile f, int32_t origin, uint32_t offset) {
    MemFile *m = Of(f);
    int64_t base = origin == WPF_SEEK_END ? m->size : origin == WPF_SEEK_CUR ? m->pos : 0;
    int64_t to = base + (origin == WPF_SEEK_SET ? static_cast<int64_t>(offset)
                                                : static_cast<int64_t>(static_cast<int32_t>(offset)));
    if (to < 0) return 1;
    m->pos = static_cast<uint32_t>(to);
    return 0;
}
int32_t MTell(HostFile f, uint32_t *pos) {
    *pos = Of(f)->pos;
    return 0;
}
int32_t MOpen(HostFile *, int32_t, const void *, int32_t) { return 1; }

MemFile OpenMem(const std::vector<unsigned char> &bytes) {
    return MemFile{{MClose, MRead, nullptr, MSeek, MTell, nullptr, MOpen},
                   bytes.data(),
                   static_cast<uint32_t>(bytes.size()),
                   0};
}

// ---------------------------------------------------------------------------
// A host whose routines only count.

struct Counts {
    uint64_t chars = 0;
    uint64_t calls = 0;  // every other routine
    int32_t breakAnswer = 0;
    bool eof = false;
};

Counts *C(uint32_t u1, uint32_t u2) {
    return static_cast<Counts *>(WpfUserToPointer(u1, u2));
}

int32_t CChar(int32_t, uint32_t a, uint32_t b) { ++C(a, b)->chars; return 0; }
int32_t C2(int32_t, uint32_t a, uint32_t b) { ++C(a, b)->calls; return 0; }
int32_t C3(int32_t, int32_t, uint32_t a, uint32_t b) { ++C(a, b)->calls; return 0; }
int32_t C4(int32_t, int32_t, int32_t, uint32_t a, uint32_t b) { ++C(a, b)->calls; return 0; }
int32_t C0(uint32_t a, uint32_t b) { ++C(a, b)->calls; return 0; }
int32_t CTab(const TabStop *, uint32_t a, uint32_t b) { ++C(a, b)->calls; return 0; }
int32_t CSpacing(int32_t, int32_t, int32_t, int32_t, uint32_t a, uint32_t b) {
    ++C(a, b)->calls;
    return 0;
}
int32_t CBreak(int32_t kind, int32_t, uint32_t a, uint32_t b) {
    Counts *c = C(a, b);
    ++c->calls;
    if (kind == SO_BREAK_EOF) c->eof = true;
    return c->breakAnswer;
}

template <typename Fn>
void Set(int16_t id, Fn f, WpfProc *p) {
    VwSetSoRtn(id, reinterpret_cast<WpfRoutine>(f), p);
}

// One whole document through the entry points, in the order a host uses them.
void Decode(const std::vector<unsigned char> &bytes, Counts &counts) {
    MemFile file = OpenMem(bytes);
    WpfProc *proc = VwAllocProc();
    CharStream *stream = nullptr;
    VwLocalUp(reinterpret_cast<HostFile>(&file), &stream, proc);
    Set(SO_CHAR, CChar, proc);
    Set(SO_CHARX, C3, proc);
    Set(SO_SPECIAL, C3, proc);
    Set(SO_ATTR, C3, proc);
    Set(SO_FONTSIZE, C2, proc);
    Set(SO_ALIGN, C2, proc);
    Set(SO_INDENTS, C4, proc);
    Set(SO_TABSBEGIN, C0, proc);
    Set(SO_TABSEND, C0, proc);
    Set(SO_TAB, CTab, proc);
    Set(SO_MARGINS, C3, proc);
    Set(SO_SUBDOC, C3, proc);
    Set(SO_BREAK, CBreak, proc);
    Set(SO_SECTION, C2, proc);
    Set(SO_ERROR, C2, proc);
    Set(SO_SPACING, CSpacing, proc);
    uint32_t u1, u2;
    WpfPointerToUser(&counts, &u1, &u2);
    VwSetUser(u1, u2, proc);
    FilterInfo info;
    VwStreamOpen(nullptr, nullptr, nullptr, &info, proc);
    VwStreamSection(nullptr, proc);
    counts.eof = false;
    while (!counts.eof) VwStreamRead(stream, proc);
    HostFile back;
    VwStreamClose(stream, proc);
    VwLocalDown(stream, &back, proc);
    VwFreeProc(proc);
}

// The floor: the same stream, one indirect call per byte.
void Floor(const std::vector<unsigned char> &bytes, Counts &counts) {
    MemFile file = OpenMem(bytes);
    SOCharFn fn = CChar;
    benchmark::DoNotOptimize(fn);  // a call through a pointer, as the decoder's are
    uint32_t u1, u2;
    WpfPointerToUser(&counts, &u1, &u2);
    CharStream *s = VwBlockToChar(reinterpret_cast<HostFile>(&file));
    for (int c; (c = GETC(s)) >= 0;) fn(c, u1, u2);
    VwCharToBlock(s);
}

struct Doc {
    std::string name;
    std::vector<unsigned char> bytes;
};

void BM_Floor(benchmark::State &st, const Doc *doc) {
    Counts counts;
    for (auto _ : st) Floor(doc->bytes, counts);
    benchmark::DoNotOptimize(counts.chars);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * doc->bytes.size());
}

void BM_Decode(benchmark::State &st, const Doc *doc, int32_t breakAnswer) {
    Counts counts;
    counts.breakAnswer = breakAnswer;
    for (auto _ : st) Decode(doc->bytes, counts);
    benchmark::DoNotOptimize(counts.chars);
    if (st.iterations() > 0) {
        st.counters["chars"] = static_cast<double>(counts.chars / st.iterations());
        st.counters["calls"] = static_cast<double>(counts.calls / st.iterations());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * doc->bytes.size());
}

// ---------------------------------------------------------------------------
// The console output as usual, and the throughput of every run kept for the
// table at the end. The table gives the best run of each benchmark: on a
// shared machine the best of several interleaved runs is the one least
// disturbed by others, so ratios of bests are what the code itself costs.

class TableReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> best;  // "floor/NAME" -> MB/s

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end() || r.error_occurred || r.run_type == Run::RT_Aggregate)
                continue;
            double &b = best[r.run_name.function_name];
            b = std::max(b, it->second.value / 1e6);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Get(const std::string &key) const {
        auto it = best.find(key);
        return it != best.end() ? it->second : 0.0;
    }
};

bool ReadFile(const char *path, std::vector<unsigned char> &out) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    unsigned char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::string BaseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    std::string table;
    std::vector<Doc> docs;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--table=", 8) == 0) {
            table = argv[i] + 8;
            continue;
        }
        Doc d{BaseName(argv[i]), {}};
        if (!ReadFile(argv[i], d.bytes) || d.bytes.size() > 0xFFFFFFF0u) {
            std::fprintf(stderr, "wp4_decode_bench: cannot use %s\n", argv[i]);
            return 1;
        }
        docs.push_back(std::move(d));
    }
    if (docs.empty()) {
        std::fprintf(stderr, "usage: wp4_decode_bench [benchmark flags] [--table=PATH] FILE...\n");
        return 2;
    }
    for (const Doc &d : docs) {
        benchmark::RegisterBenchmark(("floor/" + d.name).c_str(), BM_Floor, &d);
        benchmark::RegisterBenchmark(("decoder/" + d.name).c_str(), BM_Decode, &d, 0);
        benchmark::RegisterBenchmark(("stops/" + d.name).c_str(), BM_Decode, &d, 1);
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    FILE *tsv = table.empty() ? nullptr : std::fopen(table.c_str(), "w");
    std::printf("\n%-20s %10s %10s %10s %10s %7s\n", "document", "bytes", "floor", "decoder",
                "stops", "ratio");
    for (const Doc &d : docs) {
        double floor = reporter.Get("floor/" + d.name), dec = reporter.Get("decoder/" + d.name),
               stops = reporter.Get("stops/" + d.name);
        double ratio = floor > 0 ? dec / floor : 0.0;
        std::printf("%-20s %10zu %10.1f %10.1f %10.1f %7.2f\n", d.name.c_str(), d.bytes.size(),
                    floor, dec, stops, ratio);
        if (tsv)
            std::fprintf(tsv, "%s\t%zu\t%.1f\t%.1f\t%.1f\n", d.name.c_str(), d.bytes.size(), floor,
                         dec, stops);
    }
    if (tsv) std::fclose(tsv);
    return 0;
}
