// What each fuzz target checks, as functions that answer "" or what went
// wrong. The fuzz targets abort on a non-empty answer; the test suite
// replays the inputs kept under fuzz/regressions/ through the same
// functions.
#ifndef WP4_TESTS_KIT_FILTER_CHECKS_H
#define WP4_TESTS_KIT_FILTER_CHECKS_H

#include <algorithm>
#include <deque>

#include "frame/stream.h"
#include "tests/kit/checking_host.h"
#include "tests/kit/replay.h"

namespace wp4check {

// ---------------------------------------------------------------------------
// document: a whole document through the entry points
//
// Input: flags, seed, document.
//   flags bit 0  short reads          bit 3  failing Tells
//         bit 1  host moves its file  bit 4  the stream is moved before the seek back
//         bit 2  failing reads        bit 5  fresh blocks where exact
//         bits 6-7 SOBreak answers: 1 always, 0 always, mixed
inline RunOptions DocumentOptions(uint8_t flags, uint8_t seed) {
    RunOptions o;
    o.read.shortReads = flags & 1;
    o.hostMoves = flags & 2;
    o.read.failures = flags & 4;
    o.read.failTells = flags & 8;
    o.disturbStream = flags & 16;
    o.freshBlocks = (flags & 32) ? 1 : 0;
    o.breakMode = (flags >> 6) % 3;
    o.seed = o.read.seed = 0x5EED0000u + seed;
    o.saveRestore = true;
    return o;
}

inline std::string CheckDocument(const uint8_t *data, size_t size) {
    if (size < 2) return "";
    return CheckResume(data + 2, size - 2, DocumentOptions(data[0], data[1]));
}

// ---------------------------------------------------------------------------
// record: VwSetData with an arbitrary record, then read calls
//
// Input: flags (as above; bit 5 here: VwStreamSeek to the record's
// StreamPos), 532 bytes of record, document. Besides resuming exactly, the
// first read call's replay must show the record's visible fields.

inline std::string CheckRecord(const uint8_t *data, size_t size) {
    if (size < 1 + WPF_SAVE_SIZE) return "";
    RunOptions o = DocumentOptions(data[0] & ~32u, static_cast<uint8_t>(data[1] ^ data[7]));
    o.freshBlocks = 1;
    o.record = data + 1;
    o.seekRecord = data[0] & 32;
    std::vector<Call> ref;
    std::string r = CheckResume(data + 1 + WPF_SAVE_SIZE, size - 1 - WPF_SAVE_SIZE, o, true, &ref);
    if (!r.empty()) return r;
    WpfSave s;
    std::memcpy(&s, data + 1, sizeof s);
    // ref: SOSection(0), then the first read call's replay.
    std::string d = wp4kit::ReplayShows(s, wp4kit::ReplayPart(std::vector<Call>(ref.begin() + 1, ref.end())));
    return d.empty() ? "" : "replay of the record: " + d;
}

// ---------------------------------------------------------------------------
// stream: VwCharSeek / VwCharTell / GETC / GetInt in any order against a
// plain model of the file's bytes
//
// Input: two bytes of file length (mod 9000), a content seed, then
// operations, one byte each (some take bytes of their own).

// A file of `base` zero bytes and then `data`, with 64-bit positions, so
// that it may reach past 4 GiB; Tell fails beyond the 32-bit range, as a
// real file object's must.
struct StreamFile {
    HostFileRoutines rtns;
    std::vector<uint8_t> data;
    uint64_t base = 0;
    uint64_t pos = 0;
    // What the next Reads do: n > 0 at most n bytes; 0 fail; -1 claim too
    // much; empty queue: whole reads.
    std::deque<int> plan;
    bool failSeek = false, failTell = false;  // the next call of each
    uint32_t reads = 0, seeks = 0, tells = 0;
    std::vector<int> readLog;  // per Read: bytes handed out, -1 for a failure

    StreamFile() { rtns = HostFileRoutines{Close, Read, nullptr, Seek, Tell, nullptr, Open}; }
    HostFile handle() { return reinterpret_cast<HostFile>(&rtns); }
    static StreamFile *of(HostFile f) { return reinterpret_cast<StreamFile *>(f); }
    uint64_t size() const { return base + data.size(); }
    int at(uint64_t p) const { return p < base ? 0 : p - base < data.size() ? data[p - base] : -1; }

    static int32_t Close(HostFile) { return 0; }
    static int32_t Read(HostFile f, void *dest, uint32_t wanted, uint32_t *count) {
        StreamFile *m = of(f);
        ++m->reads;
        int p = 1 << 30;
        if (!m->plan.empty()) {
            p = m->plan.front();
            m->plan.pop_front();
        }
        if (p == 0) {
            m->readLog.push_back(-1);
            return 1;  // nothing stored
        }
        if (p < 0) {
            m->readLog.push_back(-1);
            *count = wanted + 1;  // more than asked: the stream must not believe it
            return 0;
        }
        uint64_t avail = m->pos < m->size() ? m->size() - m->pos : 0;
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>({wanted, avail, static_cast<uint64_t>(p)}));
        for (uint32_t k = 0; k < n; ++k) static_cast<uint8_t *>(dest)[k] = static_cast<uint8_t>(m->at(m->pos + k));
        m->pos += n;
        *count = n;
        m->readLog.push_back(static_cast<int>(n));
        return 0;
    }
    static int32_t Seek(HostFile f, int32_t origin, uint32_t offset) {
        StreamFile *m = of(f);
        ++m->seeks;
        if (m->failSeek) {
            m->failSeek = false;
            return 1;
        }
        if (origin == WPF_SEEK_END) {
            int64_t p = static_cast<int64_t>(m->size()) + static_cast<int32_t>(offset);
            if (p < 0) return 1;
            m->pos = static_cast<uint64_t>(p);
        } else {
            m->pos = offset;
        }
        return 0;
    }
    static int32_t Tell(HostFile f, uint32_t *position) {
        StreamFile *m = of(f);
        ++m->tells;
        if (m->failTell || m->pos > 0xFFFFFFFFu) {
            m->failTell = false;
            return 1;
        }
        *position = static_cast<uint32_t>(m->pos);
        return 0;
    }
    static int32_t Open(HostFile *, int32_t, const void *, int32_t) { return 1; }
};

// The stream as its description tells it, in terms of file offsets only:
// the next byte's offset, the window of the current block (where a seek
// makes no host call), and the count of reads that found nothing (tell
// reports the failed offset plus that count, held at 32767). The largest
// offset, 0xFFFFFFFF, is the end: nothing is read there.
struct StreamModel {
    uint32_t pos = 0;      // next byte while over == 0; the failed offset otherwise
    uint32_t over = 0;     // GETCs that answered -1 since the last data
    uint32_t wstart = 0;   // window of the current block
    uint32_t wcount = 0;

    // Held at the largest offset, as the stream holds it.
    uint32_t tell() const {
        uint64_t t = uint64_t{pos} + over;
        return t < 0xFFFFFFFFu ? static_cast<uint32_t>(t) : 0xFFFFFFFFu;
    }
    bool inWindow(uint32_t x) const { return x >= wstart && x - wstart < wcount; }
    // Does the next GETC refill? (Else it hands out a buffered byte.)
    bool refills() const { return over > 0 || !inWindow(pos); }
};

inline std::string CheckStream(const uint8_t *data, size_t size) {
    if (size < 3) return "";
    StreamFile file;
    uint32_t len = (static_cast<uint32_t>(data[0]) << 8 | data[1]) % 9000;
    Rng content(data[2]);
    file.data.resize(len);
    for (uint8_t &b : file.data) b = static_cast<uint8_t>(content.next());
    // Now and then the data sits across the 4 GiB line.
    if (data[2] & 0x80) file.base = 0xFFFFFFFFu - len / 2 - (data[2] & 0x3F);
    CharStream *s = VwBlockToChar(file.handle());
    if (!s) return "";
    StreamModel m;
    std::string err;
    size_t i = 3;
    size_t readsSeen = 0;  // entries of file.readLog the model has accounted for
    bool longRun = false;
    auto next = [&]() -> uint32_t { return i < size ? data[i++] : 0; };
    auto next32 = [&]() -> uint32_t {
        uint32_t v = next();
        v |= next() << 8;
        v |= next() << 16;
        v |= next() << 24;
        return v;
    };
    auto fail = [&](const std::string &why) {
        if (err.empty()) err = why + " (before input byte " + std::to_string(i) + ")";
    };

    // The model's side of one GETC: the byte it must give. A refill takes
    // the next Read the host logged.
    auto step = [&]() -> int {
        if (!m.refills()) return file.at(m.pos++);
        if (m.pos == 0xFFFFFFFFu) {  // the end of what 32-bit offsets reach: no Read
            m.wcount = 0;
            if (m.over < 32767) ++m.over;
            return -1;
        }
        if (readsSeen >= file.readLog.size()) {
            fail("the block was used up but no Read was made");
            return -2;
        }
        int n = file.readLog[readsSeen++];
        uint32_t at = m.pos;
        if (n > 0) {
            m.wstart = at;
            m.wcount = static_cast<uint32_t>(n);
            m.over = 0;
            m.pos = at + 1;
            return file.at(at);
        }
        m.wcount = 0;
        if (m.over < 32767) ++m.over;
        return -1;
    };
    auto getc = [&]() {
        bool refill = m.refills();
        uint32_t seeksBefore = file.seeks;
        bool seekDue = (file.pos != m.pos || file.failTell) && m.pos != 0xFFFFFFFFu;
        int got = GETC(s);
        int want = step();
        if (refill && err.empty()) {
            // The refill asks where the host file stands and seeks only when
            // it stands elsewhere or cannot say.
            bool sought = file.seeks != seeksBefore;
            if (sought != seekDue) fail(sought ? "refill sought needlessly" : "refill did not seek");
        }
        if (got != want) fail("GETC gave " + std::to_string(got) + ", the file " + std::to_string(want));
    };

    while (i < size && err.empty()) {
        uint8_t op = static_cast<uint8_t>(next());
        switch (op % 10) {
        case 0:
        case 1:
            for (int k = 0, n = 1 + op / 10; k < n && err.empty(); ++k) getc();
            break;
        case 2: {  // GetInt: two GETCs whose values are dropped
            if (GetInt(s, nullptr) != 0) fail("GetInt answered non-zero");
            step();
            step();
            break;
        }
        case 3: {
            uint32_t t = VwCharTell(s);
            if (t != m.tell()) fail("VwCharTell " + std::to_string(t) + ", model " + std::to_string(m.tell()));
            break;
        }
        case 4:
        case 5:
        case 6: {  // seek from the start (origins 0, 3, -1), from here, from the end
            static const int16_t kStart[3] = {0, 3, -1};
            int16_t origin = op % 10 == 4 ? kStart[(op / 10) % 3] : op % 10 == 5 ? 1 : 2;
            uint8_t how = static_cast<uint8_t>(next());
            uint32_t off = (how & 1) ? next32() : static_cast<uint32_t>(static_cast<int16_t>(next() | next() << 8));
            if (origin != 1 && origin != 2 && !(how & 1)) off &= 0x3FFF;
            file.failSeek = how & 2;  // the first Seek of this call fails
            file.failTell = how & 4;  // the first Tell (of this call or the next refill)
            uint32_t seeksBefore = file.seeks;
            int32_t r = VwCharSeek(s, off, origin);
            int32_t want = 0;
            int64_t fromEnd = static_cast<int64_t>(file.size()) + static_cast<int32_t>(off);
            bool endKnown = fromEnd >= 0 && fromEnd <= 0xFFFFFFFF && !(how & 6);
            uint32_t target = origin == 1 ? off + m.tell() : origin == 2 ? static_cast<uint32_t>(fromEnd) : off;
            uint32_t hostSeeks = origin == 2 ? 1 : 0;
            if (origin == 2 && !endKnown) {
                want = -1;  // the end could not be found: nothing changed
            } else if (m.over == 0 && m.inWindow(target)) {
                m.pos = target;  // inside the block: no host call
            } else {
                m.pos = target;
                m.over = 0;
                m.wcount = 0;
                ++hostSeeks;
                if (origin != 2 && (how & 2)) want = -1;  // stands at the target all the same
            }
            if (file.seeks - seeksBefore != hostSeeks)
                fail("VwCharSeek made " + std::to_string(file.seeks - seeksBefore) + " host Seeks, model " +
                     std::to_string(hostSeeks));
            if (origin == 2) file.failTell = false;
            file.failSeek = false;
            if (r != want) fail("VwCharSeek answered " + std::to_string(r) + ", model " + std::to_string(want));
            break;
        }
        case 7:  // the host moves its own file
            file.pos = file.base / 2 * (op / 10 % 3) + next32() % (len + 5000);
            break;
        case 8: {  // what the next Reads do
            uint8_t b = static_cast<uint8_t>(next());
            static const int kPlans[8] = {1, 2, 3, 7, 100, 2047, 0, -1};
            for (int k = 0; k <= (op / 10) % 4; ++k) file.plan.push_back(kPlans[(b >> (k * 2)) % 8]);
            break;
        }
        case 9:
            if (op / 10 == 0 && !longRun) {  // once: a long run of GETC, far past the end when the end is near
                longRun = true;
                for (int k = 0; k < 33000 && err.empty(); ++k) getc();
            } else {
                file.failTell = true;  // the next refill cannot learn the position
            }
            break;
        }
    }
    if (err.empty() && readsSeen != file.readLog.size()) fail("the stream made Reads the model did not expect");
    VwCharToBlock(s);
    return err;
}

}  // namespace wp4check

#endif
