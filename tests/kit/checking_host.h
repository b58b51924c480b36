// A checking host for the filter, shared by the fuzz targets and the property
// tests: a file object whose reads, tells and seeks follow a schedule, and a
// driver that records every output routine call (the kit's call records,
// tests/kit/calls.h) while it takes one document through the entry points,
// optionally saving, disturbing and restoring the state block at every
// return.
//
// Header only, so that the fuzz targets (clang, libFuzzer) and the test
// suite (any compiler) share one copy without a library of their own.
#ifndef WP4_TESTS_KIT_CHECKING_HOST_H
#define WP4_TESTS_KIT_CHECKING_HOST_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/kit/calls.h"
#include "wp4filter.h"

namespace wp4check {

// splitmix64: small, fast and good enough to turn a few input bytes into a
// long schedule.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed = 0) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(next() % n) : 0; }
    bool oneIn(uint32_t n) { return below(n) == 0; }
};

inline uint64_t Hash(uint64_t a, uint64_t b, uint64_t c = 0) {
    Rng r(a ^ (b * 0x100000001B3ull) ^ (c << 48) ^ (c >> 16));
    r.next();
    return r.next();
}

using wp4kit::Call;
using wp4kit::Describe;
using wp4kit::FirstDifference;

// ---------------------------------------------------------------------------
// The file object

// How Read behaves. With a key, the size of a read and whether it fails
// depend only on the offset read from and on how often that offset has been
// tried, so two runs that refill at the same offsets see the same faults.
struct ReadPlan {
    bool shortReads = false;   // reads hand out less than asked
    bool keyed = false;        // sizes and faults keyed by offset (else from the run's Rng)
    bool failures = false;     // some reads fail (keyed plans only)
    bool failTells = false;    // some Tells fail (never changes what is read)
    uint64_t seed = 0;
};

struct CheckFile {
    HostFileRoutines rtns;  // first: the filter sees a HostFile
    const uint8_t *data = nullptr;
    uint32_t size = 0;
    uint32_t pos = 0;
    ReadPlan plan;
    Rng rng{1};
    std::map<uint32_t, int> tries;  // keyed plans: reads made at each offset
    bool lastReadFailed = false;     // the last Read failed (not: found the end)
    bool lastReadEmpty = false;      // the last Read succeeded with nothing
    uint32_t reads = 0, seeks = 0, tells = 0;

    CheckFile(const uint8_t *d, size_t n, ReadPlan p) : data(d), size(static_cast<uint32_t>(n)), plan(p), rng(p.seed ^ 0xF11E) {
        rtns = HostFileRoutines{Close, Read, nullptr, Seek, Tell, nullptr, Open};
    }
    HostFile handle() { return reinterpret_cast<HostFile>(&rtns); }
    static CheckFile *of(HostFile f) { return reinterpret_cast<CheckFile *>(f); }

    // Read sizes spread over the interesting values: single bytes, a few,
    // a code's length, most of a block, the whole block.
    static uint32_t PickSize(uint64_t h) {
        static const uint32_t kSizes[] = {1, 1, 2, 3, 5, 7, 16, 100, 511, 2047, 2048, 2048};
        return kSizes[h % (sizeof kSizes / sizeof kSizes[0])];
    }

    static int32_t Close(HostFile) { return 0; }
    static int32_t Read(HostFile f, void *dest, uint32_t wanted, uint32_t *count) {
        CheckFile *m = of(f);
        ++m->reads;
        uint32_t limit = wanted;
        if (m->plan.keyed) {
            int attempt = m->tries[m->pos]++;
            uint64_t h = Hash(m->plan.seed, m->pos, static_cast<uint64_t>(attempt));
            // Only reads that would find data fail: at the end a failure and
            // the end itself look alike to the filter, but not to the driver,
            // which stops at the real end.
            bool failing = m->plan.failures && attempt < 2 && m->pos < m->size;
            if (failing && h % 7 == 0) {
                m->lastReadFailed = true;
                m->lastReadEmpty = false;
                // A failing Read may store anything; the stream must ignore it.
                *count = (h >> 8) % 3 == 0 ? 0xFFFFu : 17u;
                return 1;
            }
            if (failing && h % 11 == 0) {
                // A Read that claims more than the block: counted as a failure.
                m->lastReadFailed = true;
                m->lastReadEmpty = false;
                *count = wanted + 1 + static_cast<uint32_t>((h >> 8) % 5000);
                return 0;
            }
            if (m->plan.shortReads) limit = PickSize(h >> 16);
        } else if (m->plan.shortReads) {
            limit = PickSize(m->rng.next());
        }
        uint32_t avail = m->pos < m->size ? m->size - m->pos : 0;
        uint32_t n = wanted < avail ? wanted : avail;
        if (limit < n) n = limit;
        if (n) std::memcpy(dest, m->data + m->pos, n);
        m->pos += n;
        *count = n;
        m->lastReadFailed = false;
        m->lastReadEmpty = n == 0;
        return 0;
    }
    static int32_t Seek(HostFile f, int32_t origin, uint32_t offset) {
        CheckFile *m = of(f);
        ++m->seeks;
        if (origin == WPF_SEEK_END)
            m->pos = m->size + offset;
        else if (origin == WPF_SEEK_CUR)
            m->pos += offset;
        else
            m->pos = offset;
        return 0;
    }
    static int32_t Tell(HostFile f, uint32_t *position) {
        CheckFile *m = of(f);
        ++m->tells;
        if (m->plan.failTells && m->rng.oneIn(5)) {
            *position = static_cast<uint32_t>(m->rng.next());  // not to be trusted
            return 1;
        }
        *position = m->pos;
        return 0;
    }
    static int32_t Open(HostFile *, int32_t, const void *, int32_t) { return 1; }
};

// ---------------------------------------------------------------------------
// The recorder and the driver

struct RunOptions {
    ReadPlan read;
    int breakMode = 0;           // SOBreak answers: 0 always 1, 1 always 0, 2 mixed by call
    uint64_t seed = 0;           // break answers (mode 2) and disturbances
    bool saveRestore = false;    // at every return: tell, get, disturb, set, seek
    bool disturbStream = false;  // ... and move the stream elsewhere before the seek back
    bool hostMoves = false;      // the host moves its file between calls and in SOBreak
    // Fresh blocks: 0 never; 1 when the old block's OuterSave equals a new
    // block's (always exact); 2 whenever the saved record is outside any
    // subdocument (exact for documents without stray subdocument ends).
    int freshBlocks = 0;
    const uint8_t *record = nullptr;  // a 532-byte record set before the first read
    bool seekRecord = false;          // ... followed by VwStreamSeek
};

struct Driver {
    RunOptions opt;
    CheckFile file;
    std::vector<Call> calls;
    std::string error;  // a broken rule found on the way
    WpfProc *proc = nullptr;
    CharStream *stream = nullptr;
    Rng rng;
    uint32_t breaks = 0;
    uint32_t freshSwitches = 0, restores = 0;

    Driver(const uint8_t *doc, size_t n, const RunOptions &o)
        : opt(o), file(doc, n, o.read), rng(o.seed ^ 0xD157) {}
    ~Driver() { Close(); }
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    void push(int id, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0, int32_t e = 0) {
        calls.push_back(wp4kit::MakeCall(id, a, b, c, d, e));
    }
    void fail(const std::string &why) {
        if (error.empty()) error = why;
    }

    // The recording routines' calls (tests/kit/calls.h).
    void record(const Call &c) { calls.push_back(c); }
    void recordTab(const TabStop *t) {
        Call c = wp4kit::TabCall(t, proc->WpfSave.Tabs);
        if (c.a < 0) {
            fail("SOTab with a record outside Tabs");
            push(SO_TAB, -1);
            return;
        }
        if (t->Position <= 0) fail("SOTab with a record not in use");
        calls.push_back(c);
    }
    int32_t recordBreak(const Call &c) {
        calls.push_back(c);
        uint32_t n = breaks++;
        if (opt.hostMoves && rng.oneIn(3)) file.pos = rng.below(file.size + 3000);
        switch (opt.breakMode) {
        case 0: return 1;
        case 1: return 0;
        default: {
            // The same answer for the same break in every run of one input.
            static const int32_t kAnswers[] = {1, 1, 1, 0, 2, -1, 7, 0x10001};
            return kAnswers[Hash(opt.seed, n, 0xB) % 8];
        }
        }
    }

    // Every routine the filter calls, by id: what install() puts in a block,
    // and what a host driving a loaded module installs through its entries.
    using Routine = wp4kit::Recording<Driver>::Routine;
    static const std::array<Routine, 16> &Routines() { return wp4kit::Recording<Driver>::Routines(); }

    void install(WpfProc *p) { wp4kit::Recording<Driver>::Install(this, p); }

    // A block and stream through the host sequence, up to the first read.
    bool Open(WpfProc **p, CharStream **s) {
        *p = VwAllocProc();
        if (!*p) return false;
        VwLocalUp(file.handle(), s, *p);
        if (!*s) return false;
        install(*p);
        FilterInfo info{};
        VwStreamOpen(nullptr, nullptr, nullptr, &info, *p);
        return true;
    }
    void Close() {
        if (stream) {
            HostFile f = nullptr;
            VwStreamClose(stream, proc);
            VwLocalDown(stream, &f, proc);
            if (f != file.handle()) fail("VwLocalDown handed back another file object");
            stream = nullptr;
        }
        if (proc) VwFreeProc(proc);
        proc = nullptr;
    }

    static bool Outside(const WpfSave &s) { return s.SubdocType == 0 && !s.InNoteSubdoc && !s.InPageSubdoc; }

    // Between two read calls: mark the place, wreck what the record does not
    // carry (and the record itself), come back.
    void SaveAndRestore() {
        VwStreamTell(stream, proc);
        uint8_t rec[WPF_SAVE_SIZE];
        VwGetData(rec, proc);
        WpfSave saved;
        std::memcpy(&saved, rec, sizeof saved);
        ++restores;

        bool fresh = false;
        if (opt.freshBlocks == 1) {
            WpfProc *probe = VwAllocProc();
            fresh = probe && std::memcmp(&probe->OuterSave, &proc->OuterSave, sizeof(WpfSave)) == 0;
            VwFreeProc(probe);
        } else if (opt.freshBlocks == 2) {
            fresh = Outside(saved);
        }
        if (fresh && rng.oneIn(2)) {
            Close();
            if (!Open(&proc, &stream)) {
                fail("no memory for a fresh block");
                return;
            }
            ++freshSwitches;
        } else {
            auto *raw = reinterpret_cast<uint8_t *>(&proc->WpfSave);
            for (size_t i = 0; i < sizeof(WpfSave); ++i) raw[i] = static_cast<uint8_t>(rng.next());
            for (int32_t &w : proc->ColumnWidth) w = static_cast<int32_t>(rng.next());
            for (uint8_t &b : proc->TabBits) b = static_cast<uint8_t>(rng.next());
            for (uint8_t &b : proc->TabTypes) b = static_cast<uint8_t>(rng.next());
            proc->AlignActive = static_cast<uint8_t>(rng.next());
            proc->TabCount = static_cast<uint8_t>(rng.next());
            if (opt.disturbStream) {
                static const int16_t kOrigins[] = {0, 1, 2, 3, -1};
                VwCharSeek(stream, static_cast<uint32_t>(rng.next()) % (file.size + 4100),
                           kOrigins[rng.below(5)]);
            }
        }
        VwSetData(rec, proc);
        uint8_t back[WPF_SAVE_SIZE];
        VwGetData(back, proc);
        if (std::memcmp(back, rec, sizeof rec) != 0) fail("VwGetData after VwSetData differs from the record");
        if (VwStreamSeek(stream, proc) != 0) fail("VwStreamSeek failed on a host that never fails to seek");
    }

    // The return protocol: 0 right after SOBreak(1|6|7) answered 1; -1 right
    // after SOBreak(2,0) or SOError(1).
    void CheckReturn(int32_t r, size_t before) {
        if (r != 0 && r != -1) {
            fail("read call answered " + std::to_string(r));
            return;
        }
        if (calls.size() <= before) {
            fail("read call returned without a call");
            return;
        }
        const Call &last = calls.back();
        if (r == -1) {
            bool eof = last.id == SO_BREAK && last.a == SO_BREAK_EOF && last.b == 0;
            bool err = last.id == SO_ERROR && last.a == 1;
            if (!eof && !err) fail("-1 after " + Describe(last));
        } else {
            bool brk = last.id == SO_BREAK && (last.a == 1 || last.a == 6 || last.a == 7);
            if (!brk) fail("0 after " + Describe(last));
        }
    }

    // The whole document: read calls until the end of the file has been
    // reached and reported. Answers false when a rule was broken.
    bool Go() {
        if (!Open(&proc, &stream)) {
            fail("no memory");
            return false;
        }
        VwStreamSection(nullptr, proc);
        if (opt.record) {
            VwSetData(const_cast<uint8_t *>(opt.record), proc);
            if (opt.seekRecord) VwStreamSeek(stream, proc);
        }
        // Every call consumes a byte or reports the end (or a failed read,
        // of which each offset has at most two): this bounds the calls.
        const size_t limit = 3 * static_cast<size_t>(file.size) + 64;
        for (size_t n = 0;; ++n) {
            if (n > limit) {
                fail("read calls make no progress");
                return false;
            }
            size_t before = calls.size();
            uint32_t readsBefore = file.reads;
            int32_t r = VwStreamRead(stream, proc);
            CheckReturn(r, before);
            push(0, r);
            if (!error.empty()) return false;
            // The end: the file had nothing more, or the stream stands at the
            // largest offset, where it reads nothing at all.
            if (r == -1 && calls.size() >= 2 && calls[calls.size() - 2].id == SO_BREAK &&
                calls[calls.size() - 2].a == SO_BREAK_EOF && (file.lastReadEmpty || file.reads == readsBefore))
                return true;
            if (opt.hostMoves && rng.oneIn(2)) file.pos = rng.below(file.size + 3000);
            // Right after a failed read the stream counts the failed byte in
            // its position (tell = offset + failed reads), so a place marked
            // there is not where decoding stands: such places are not saved.
            if (opt.saveRestore && !file.lastReadFailed) SaveAndRestore();
            if (!error.empty()) return false;
        }
    }
};

// ---------------------------------------------------------------------------
// Checks

// One document, one schedule: an uninterrupted run against a run that saves
// and restores at every return and whose host reads short, fails to tell,
// moves its file and (when no read fails) switches to fresh blocks and moves
// the stream. Answers "" or what went wrong.
inline std::string CheckResume(const uint8_t *doc, size_t n, RunOptions base, bool keepReference = false,
                               std::vector<Call> *reference = nullptr) {
    if (base.read.failures) base.read.keyed = true;
    RunOptions ref = base;
    ref.saveRestore = false;
    ref.disturbStream = false;
    ref.hostMoves = false;
    ref.freshBlocks = 0;
    ref.read.failTells = false;
    if (!ref.read.keyed) ref.read.shortReads = false;  // unkeyed short reads: only in the checked run
    Driver a(doc, n, ref);
    if (!a.Go()) return "reference run: " + a.error;
    if (keepReference && reference) *reference = a.calls;

    RunOptions chk = base;
    if (chk.read.failures) {
        // Failures are keyed by refill offset: the checked run must refill
        // where the reference does, so neither the stream nor the block moves.
        chk.read.keyed = true;
        chk.disturbStream = false;
        chk.freshBlocks = 0;
    }
    Driver b(doc, n, chk);
    if (!b.Go()) return "checked run: " + b.error;
    return FirstDifference(a.calls, b.calls);
}

}  // namespace wp4check

#endif
