// wp4: drive a WordPerfect 4 document through the filter's entry points.
//
//   wp4 trace FILE   one line per output routine call and per read result
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wp4filter.h"

namespace {

// A host file object over a stdio stream.
struct StdFile {
    HostFileRoutines rtns;
    FILE *fp;
};

StdFile *Of(HostFile f) { return reinterpret_cast<StdFile *>(f); }

int32_t FClose(HostFile f) { return std::fclose(Of(f)->fp) == 0 ? 0 : 1; }
int32_t FRead(HostFile f, void *dest, uint32_t wanted, uint32_t *count) {
    size_t n = std::fread(dest, 1, wanted, Of(f)->fp);
    *count = static_cast<uint32_t>(n);
    return std::ferror(Of(f)->fp) ? 1 : 0;
}
int32_t FSeek(HostFile f, int32_t origin, uint32_t offset) {
    int whence = origin == 2 ? SEEK_END : origin == 1 ? SEEK_CUR : SEEK_SET;
    long off = origin == 0 ? static_cast<long>(offset) : static_cast<long>(static_cast<int32_t>(offset));
    return std::fseek(Of(f)->fp, off, whence) == 0 ? 0 : 1;
}
int32_t FTell(HostFile f, uint32_t *pos) {
    long p = std::ftell(Of(f)->fp);
    if (p < 0) return 1;
    *pos = static_cast<uint32_t>(p);
    return 0;
}
int32_t FOpen(HostFile *, int32_t, const void *, int32_t) { return 1; }

// What the routines reach through the user words.
struct Trace {
    FILE *out;
    bool sawEof;  // SOBreak(2, 0) came during the current read call
};

Trace *T(uint32_t u1, uint32_t u2) {
    return reinterpret_cast<Trace *>((static_cast<uintptr_t>(u2) << 32) | u1);
}
FILE *Out(uint32_t u1, uint32_t u2) { return T(u1, u2)->out; }

int32_t TChar(int32_t c, uint32_t a, uint32_t b) {
    if (c > 0x20 && c < 0x7F) std::fprintf(Out(a, b), "SOChar(0x%02X '%c')\n", c, c);
    else std::fprintf(Out(a, b), "SOChar(0x%02X)\n", c);
    return 0;
}
int32_t TCharX(int32_t c, int32_t k, uint32_t a, uint32_t b) { std::fprintf(Out(a, b), "SOCharX(0x%02X, %d)\n", c, k); return 0; }
int32_t TSpecial(int32_t k, int32_t v, uint32_t a, uint32_t b) { std::fprintf(Out(a, b), "SOSpecial(%d, %d)\n", k, v); return 0; }
int32_t TAttr(int32_t at, int32_t on, uint32_t a, uint32_t b) { std::fprintf(Out(a, b), "SOAttr(%d, %d)\n", at, on); return 0; }
int32_t TFontSize(int32_t s, uint32_t a, uint32_t b) { std::fprintf(Out(a, b), "SOFontSize(%d)\n", s); return 0; }
int32_t TAlign(int32_t s, uint32_t a, uint32_t b) { std::fprintf(Out(a, b), "SOAlign(%d)\n", s); return 0; }
int32_t TIndents(int32_t l, int32_t r, int32_t f, uint32_t a, uint32_t b) { std::fprintf(Out(a, b), "SOIndents(%d, %d, %d)\n", l, r, f); return 0; }
int32_t TTabsBegin(uint32_t a, uint32_t b) { std::fprintf(Out(a, b), "SOTabsBegin()\n"); return 0; }
int32_t TTabsEnd(uint32_t a, uint32_t b) { std::fprintf(Out(a, b), "SOTabsEnd()\n"); return 0; }
int32_t TTab(const TabStop *t, uint32_t a, uint32_t b) {
    std::fprintf(Out(a, b), "SOTab(Type %u, AlignChar 0x%02X, Leader 0x%02X, Position %d)\n", t->Type, t->AlignChar, t->Leader, t->Position);
    return 0;
}
int32_t TMargins(int32_t l, int32_t r, uint32_t a, uint32_t b) { std::fprintf(Out(a, b), "SOMargins(%d, %d)\n", l, r); return 0; }
int32_t TSubdoc(int32_t t, int32_t s, uint32_t a, uint32_t b) { std::fprintf(Out(a, b), "SOSubdoc(%d, %d)\n", t, s); return 0; }
int32_t TBreak(int32_t k, int32_t z, uint32_t a, uint32_t b) {
    std::fprintf(Out(a, b), "SOBreak(%d, %d)\n", k, z);
    if (k == SO_BREAK_EOF) T(a, b)->sawEof = true;
    return 1;  // stop at every break, so each read call shows up
}
int32_t TSection(int32_t z, uint32_t a, uint32_t b) { std::fprintf(Out(a, b), "SOSection(%d)\n", z); return 0; }
int32_t TError(int32_t e, uint32_t a, uint32_t b) { std::fprintf(Out(a, b), "SOError(%d)\n", e); return 0; }
int32_t TSpacing(int32_t k, int32_t d, int32_t x, int32_t y, uint32_t a, uint32_t b) { std::fprintf(Out(a, b), "SOSpacing(%d, %d, %d, %d)\n", k, d, x, y); return 0; }

template <typename Fn>
void Set(int16_t id, Fn f, WpfProc *p) { VwSetSoRtn(id, reinterpret_cast<WpfRoutine>(f), p); }

int RunTrace(const char *path) {
    FILE *fp = std::fopen(path, "rb");
    if (!fp) {
        std::fprintf(stderr, "wp4: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    StdFile file{{FClose, FRead, nullptr, FSeek, FTell, nullptr, FOpen}, fp};
    WpfProc *proc = VwAllocProc();
    CharStream *stream = nullptr;
    VwLocalUp(reinterpret_cast<HostFile>(&file), &stream, proc);
    if (!proc || !stream) {
        std::fprintf(stderr, "wp4: out of memory\n");
        return 1;
    }
    Set(SO_CHAR, TChar, proc); Set(SO_CHARX, TCharX, proc); Set(SO_SPECIAL, TSpecial, proc);
    Set(SO_ATTR, TAttr, proc); Set(SO_FONTSIZE, TFontSize, proc); Set(SO_ALIGN, TAlign, proc);
    Set(SO_INDENTS, TIndents, proc); Set(SO_TABSBEGIN, TTabsBegin, proc); Set(SO_TABSEND, TTabsEnd, proc);
    Set(SO_TAB, TTab, proc); Set(SO_MARGINS, TMargins, proc); Set(SO_SUBDOC, TSubdoc, proc);
    Set(SO_BREAK, TBreak, proc); Set(SO_SECTION, TSection, proc); Set(SO_ERROR, TError, proc);
    Set(SO_SPACING, TSpacing, proc);
    Trace trace{stdout, false};
    uintptr_t out = reinterpret_cast<uintptr_t>(&trace);
    VwSetUser(static_cast<uint32_t>(out), static_cast<uint32_t>(static_cast<uint64_t>(out) >> 32), proc);
    FilterInfo info;
    VwStreamOpen(nullptr, nullptr, nullptr, &info, proc);
    VwStreamSection(nullptr, proc);
    for (;;) {
        uint32_t at = VwCharTell(stream);
        trace.sawEof = false;
        int32_t r = VwStreamRead(stream, proc);
        std::printf("-- read from offset %u: %d\n", at, r);
        // -1 after the end-of-file break ends the document; -1 after a
        // malformed code lets the next read go on behind it.
        if (r == -1 && trace.sawEof) break;
    }
    HostFile back;
    VwStreamClose(stream, proc);
    VwLocalDown(stream, &back, proc);
    VwFreeProc(proc);
    std::fclose(fp);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "trace") == 0) return RunTrace(argv[2]);
    std::fprintf(stderr, "usage: wp4 trace FILE\n");
    return 2;
}
