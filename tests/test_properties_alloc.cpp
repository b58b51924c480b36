// The filter's memory: a read call allocates nothing, and what a stream
// costs (its state block and its character stream) does not depend on the
// size of the document.
//
// Allocations are counted on the test's own thread only. Under AddressSanitizer
// or ThreadSanitizer the sanitizer's allocator hooks count them; in a plain
// build this file supplies malloc, calloc and realloc, which count and hand
// on to the C library's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "wp4filter.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define WP4_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define WP4_SANITIZER_ALLOCATOR 1
#endif

namespace {

struct Counter {
    bool on;
    unsigned long allocations;
    unsigned long bytes;
};
thread_local Counter tCount = {false, 0, 0};

inline void Count(size_t n) {
    if (tCount.on) {
        ++tCount.allocations;
        tCount.bytes += n;
    }
}

}  // namespace

#ifdef WP4_SANITIZER_ALLOCATOR
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
namespace {
void OnMalloc(const volatile void *, size_t n) { Count(n); }
void OnFree(const volatile void *) {}
void InstallCounter() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    ASSERT_TRUE(installed);
}
}  // namespace
#else
namespace {
// The next allocations on this thread fail (out of memory).
thread_local int tFail = 0;
}  // namespace
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *malloc(size_t n) noexcept {
    Count(n);
    if (tFail > 0 && tFail--) return nullptr;
    return __libc_malloc(n);
}
void *calloc(size_t k, size_t n) noexcept {
    Count(k * n);
    if (tFail > 0 && tFail--) return nullptr;
    return __libc_calloc(k, n);
}
void *realloc(void *p, size_t n) noexcept {
    Count(n);
    return __libc_realloc(p, n);
}
}
namespace {
void InstallCounter() {}
}  // namespace
#endif

namespace {

// A host that allocates nothing itself: a file over a buffer, output
// routines that only count.
struct QuietHost {
    HostFileRoutines rtns;
    const uint8_t *data;
    uint32_t size;
    uint32_t pos = 0;
    unsigned long calls = 0;
    bool sawEof = false;

    QuietHost(const uint8_t *d, size_t n) : data(d), size(static_cast<uint32_t>(n)) {
        rtns = HostFileRoutines{[](HostFile) -> int32_t { return 0; }, Read, nullptr, Seek, Tell, nullptr,
                                [](HostFile *, int32_t, const void *, int32_t) -> int32_t { return 1; }};
    }
    static QuietHost *of(HostFile f) { return reinterpret_cast<QuietHost *>(f); }
    static int32_t Read(HostFile f, void *dest, uint32_t wanted, uint32_t *count) {
        QuietHost *h = of(f);
        uint32_t n = h->pos < h->size ? std::min(wanted, h->size - h->pos) : 0;
        std::memcpy(dest, h->data + h->pos, n);
        h->pos += n;
        *count = n;
        return 0;
    }
    static int32_t Seek(HostFile f, int32_t origin, uint32_t offset) {
        QuietHost *h = of(f);
        h->pos = origin == WPF_SEEK_END ? h->size + offset : offset;
        return 0;
    }
    static int32_t Tell(HostFile f, uint32_t *p) {
        *p = of(f)->pos;
        return 0;
    }
    static QuietHost *from(uint32_t a, uint32_t b) {
        return static_cast<QuietHost *>(WpfUserToPointer(a, b));
    }
    static int32_t Any1(int32_t, uint32_t a, uint32_t b) { ++from(a, b)->calls; return 0; }
    static int32_t Any2(int32_t, int32_t, uint32_t a, uint32_t b) { ++from(a, b)->calls; return 0; }
    static int32_t Any3(int32_t, int32_t, int32_t, uint32_t a, uint32_t b) { ++from(a, b)->calls; return 0; }
    static int32_t Any0(uint32_t a, uint32_t b) { ++from(a, b)->calls; return 0; }
    static int32_t Tab(const TabStop *, uint32_t a, uint32_t b) { ++from(a, b)->calls; return 0; }
    static int32_t Spacing(int32_t, int32_t, int32_t, int32_t, uint32_t a, uint32_t b) { ++from(a, b)->calls; return 0; }
    static int32_t Break(int32_t kind, int32_t, uint32_t a, uint32_t b) {
        QuietHost *h = from(a, b);
        ++h->calls;
        if (kind == SO_BREAK_EOF) h->sawEof = true;
        return 1;
    }
};

template <typename Fn>
WpfRoutine R(Fn f) {
    return reinterpret_cast<WpfRoutine>(f);
}

struct Cost {
    unsigned long setupAllocations, setupBytes;  // everything but the read calls
    unsigned long readAllocations;                // during the read calls
    unsigned long readCalls, outputCalls;
};

// One document through the whole host sequence, counting.
Cost Decode(const std::vector<uint8_t> &doc) {
    QuietHost host(doc.data(), doc.size());
    Cost c{};
    tCount = {true, 0, 0};
    WpfProc *p = VwAllocProc();
    CharStream *s = nullptr;
    VwLocalUp(reinterpret_cast<HostFile>(&host.rtns), &s, p);
    const std::pair<int, WpfRoutine> routines[] = {
        {SO_CHAR, R(QuietHost::Any1)},      {SO_CHARX, R(QuietHost::Any2)},   {SO_SPECIAL, R(QuietHost::Any2)},
        {SO_ATTR, R(QuietHost::Any2)},      {SO_FONTSIZE, R(QuietHost::Any1)}, {SO_ALIGN, R(QuietHost::Any1)},
        {SO_INDENTS, R(QuietHost::Any3)},   {SO_TABSBEGIN, R(QuietHost::Any0)}, {SO_TABSEND, R(QuietHost::Any0)},
        {SO_TAB, R(QuietHost::Tab)},        {SO_MARGINS, R(QuietHost::Any2)}, {SO_SUBDOC, R(QuietHost::Any2)},
        {SO_BREAK, R(QuietHost::Break)},    {SO_SECTION, R(QuietHost::Any1)}, {SO_ERROR, R(QuietHost::Any1)},
        {SO_SPACING, R(QuietHost::Spacing)},
    };
    for (auto [id, fn] : routines) VwSetSoRtn(static_cast<int16_t>(id), fn, p);
    uint32_t user1, user2;
    WpfPointerToUser(&host, &user1, &user2);
    VwSetUser(user1, user2, p);
    FilterInfo info{};
    VwStreamOpen(nullptr, nullptr, nullptr, &info, p);
    VwStreamSection(nullptr, p);
    Counter setup = tCount;
    tCount = {true, 0, 0};
    uint8_t rec[WPF_SAVE_SIZE];
    while (c.readCalls < 10 * doc.size() + 10) {
        ++c.readCalls;
        int32_t r = VwStreamRead(s, p);
        if (r == -1 && host.sawEof && host.pos >= host.size) break;
        VwStreamTell(s, p);
        VwGetData(rec, p);
        VwSetData(rec, p);
        VwStreamSeek(s, p);
    }
    Counter reads = tCount;
    tCount = {true, 0, 0};
    HostFile f = nullptr;
    VwLocalDown(s, &f, p);
    VwFreeProc(p);
    tCount.on = false;
    c.setupAllocations = setup.allocations + tCount.allocations;
    c.setupBytes = setup.bytes + tCount.bytes;
    c.readAllocations = reads.allocations;
    c.outputCalls = host.calls;
    return c;
}

// A document of every kind of code, `repeat` times over.
std::vector<uint8_t> Document(int repeat) {
    static const uint8_t kUnit[] = {
        'H', 'e', 'l', 'l', 'o', 0x9D, 'b', 0x9C, 0x0A,                    // text, bold, return
        0xC0, 0, 0, 10, 70, 0xC0, 0xE0, 1, 5, 0xE0, 0x09, 'x', 0x0A,      // margins, indent, tab
        0xD1, 0, 0, 0, 0, 10, 70, 'h', 0xFF, 0, 0, 0,                      // header
        0xD2, 1, 0xFF, 10, 70, 'n', 0xD2,                                  // note
        0xF2, 0, 0, 0, 0, 'p', 0xF2,                                       // page subdocument
        0xD5, 0, 6, 0xD5, 0xCB, 0, 0, 12, 1, 0xCB, 0xBD, 'x',              // spacing, pitch, script
        0xE1, 0x82, 0xE1, 0xD7, 1, 2, 0xD7, 0xC5, 1, 2, 3, 4, 0xC6,        // extended, skips, a bad close
        0xFF, 0, 0, 0,                                                     // a stray end
    };
    std::vector<uint8_t> d;
    for (int i = 0; i < repeat; ++i) d.insert(d.end(), kUnit, kUnit + sizeof kUnit);
    // a tab set, once
    d.push_back(0xF1);
    d.insert(d.end(), 52, 0);
    for (int i = 0; i < 32; ++i) d.push_back(i % 3 ? 0x11 : 0);
    d.insert(d.end(), 20, 0x30);
    d.push_back(0xF1);
    return d;
}

}  // namespace

TEST(PropertiesMemory, ReadCallsAllocateNothingAndCostDoesNotGrowWithTheDocument) {
    InstallCounter();
    Cost small = Decode(Document(2));
    Cost large = Decode(Document(5000));  // about 350 KB
    ASSERT_GT(large.readCalls, 1000 * small.readCalls / 2);
    ASSERT_GT(large.outputCalls, 100000u);
    EXPECT_EQ(small.readAllocations, 0u);
    EXPECT_EQ(large.readAllocations, 0u);
    // The state block and the stream: two allocations, whatever the size.
    EXPECT_EQ(small.setupAllocations, 2u);
    EXPECT_EQ(large.setupAllocations, small.setupAllocations);
    EXPECT_EQ(large.setupBytes, small.setupBytes);
}

// Out of memory. Only a plain build can make the allocator fail on demand.
TEST(PropertiesMemory, OutOfMemoryAnswersNullOrMinusOne) {
#ifdef WP4_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
#else
    tFail = 1;
    EXPECT_EQ(VwAllocProc(), nullptr);
    tFail = 0;

    // VwLocalUp without memory for the stream: null, and every slot reset.
    WpfProc *p = VwAllocProc();
    ASSERT_NE(p, nullptr);
    for (WpfRoutine &r : p->SoRtn) r = nullptr;
    std::vector<uint8_t> doc(10, 'a');
    QuietHost host(doc.data(), doc.size());
    CharStream *s = reinterpret_cast<CharStream *>(&host);
    tFail = 1;
    EXPECT_EQ(VwLocalUp(reinterpret_cast<HostFile>(&host.rtns), &s, p), reinterpret_cast<HostFile>(&host.rtns));
    tFail = 0;
    EXPECT_EQ(s, nullptr);
    for (WpfRoutine r : p->SoRtn) EXPECT_EQ(r, reinterpret_cast<WpfRoutine>(&SODummy));
    VwFreeProc(p);
#endif
}

// VwCharBlockOpen that opened the file but has no memory for its stream
// closes the file again and answers -1.
TEST(PropertiesMemory, CharBlockOpenClosesWhatItOpenedWhenNoStreamCanBeMade) {
#ifdef WP4_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
#else
    struct Opener {
        HostFileRoutines rtns;
        int closes = 0;
    };
    static Opener made;  // what Open hands out
    made = Opener{};
    made.rtns.Close = [](HostFile f) -> int32_t {
        ++reinterpret_cast<Opener *>(f)->closes;
        return 0;
    };
    Opener anchor{};
    anchor.rtns.Open = [](HostFile *out, int32_t, const void *, int32_t) -> int32_t {
        *out = reinterpret_cast<HostFile>(&made.rtns);
        return 0;
    };
    CharStream *s = VwBlockToChar(reinterpret_cast<HostFile>(&anchor.rtns));
    ASSERT_NE(s, nullptr);
    tFail = 1;
    EXPECT_EQ(VwCharBlockOpen(s, "other.wp4", 0), WPF_BAD_STREAM);
    tFail = 0;
    EXPECT_EQ(made.closes, 1);
    EXPECT_EQ(anchor.closes, 0);
    VwCharToBlock(s);
#endif
}
