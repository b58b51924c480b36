/*
 * Runs filter code against an in-memory file and turns what it does into lists of strings that
 * tests compare. A Session wires a MemFile and a Recorder to one filter block. Each read() drives
 * the filter, whose file requests land in the F* routines and whose output calls land in the
 * Recorder. File activity goes to MemFile::log and output calls to Recorder::calls, so the two are
 * not interleaved. The remaining helpers build input bytes and expected lists.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>

namespace wp4test {

namespace {

// Text beyond 255 characters is cut off, since vsnprintf never writes past buf and always
// terminates it.
std::string Fmt(const char *f, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

int32_t FClose(HostFile f) {
    MemFile::of(f)->log.push_back("Close");
    return 0;
}
// A forced failure uses up one failReads and leaves both the position and *count untouched.
// Otherwise the smallest limit wins: with 100 bytes, pos 60 and wanted 2048, n is 40 and pos
// becomes 100. At the end of the data the read succeeds with a count of 0.
int32_t FRead(HostFile f, void *dest, uint32_t wanted, uint32_t *count) {
    MemFile *m = MemFile::of(f);
    if (m->failReads > 0) {
        --m->failReads;
        m->log.push_back(Fmt("Read %u -> fail", wanted));
        return 1;
    }
    // FSeek may leave pos past the end, where the unsigned subtraction would wrap to a huge count.
    uint32_t avail = m->pos < m->data.size() ? static_cast<uint32_t>(m->data.size()) - m->pos : 0;
    uint32_t n = std::min({wanted, avail, m->maxRead});
    if (n) std::memcpy(dest, m->data.data() + m->pos, n);
    m->pos += n;
    *count = n;
    m->log.push_back(Fmt("Read %u -> %u", wanted, n));
    return 0;
}
// The request is logged even when it then fails, and a failure leaves pos alone. Offsets are
// unsigned, so a backward move relies on wraparound: origin 2 with offset 0xFFFFFFFF over 10 bytes
// gives pos 9.
int32_t FSeek(HostFile f, int32_t origin, uint32_t offset) {
    MemFile *m = MemFile::of(f);
    m->log.push_back(Fmt("Seek %d %u", origin, offset));
    if (m->failSeek) return 1;
    if (origin == 2)
        m->pos = static_cast<uint32_t>(m->data.size()) + offset;
    else if (origin == 1)
        m->pos += offset;
    else
        m->pos = offset;
    return 0;
}
int32_t FTell(HostFile f, uint32_t *position) {
    MemFile *m = MemFile::of(f);
    if (m->failTell) {
        m->log.push_back("Tell -> fail");
        return 1;
    }
    *position = m->pos;
    m->log.push_back(Fmt("Tell -> %u", m->pos));
    return 0;
}
int32_t FOpen(HostFile *, int32_t kind, const void *, int32_t) {
    (void)kind;
    return 1;  // the memory file opens nothing further
}

}  // namespace

MemFile::MemFile(Bytes d) : data(std::move(d)) {
    rtns = HostFileRoutines{FClose, FRead, nullptr, FSeek, FTell, nullptr, FOpen};
}

void Recorder::record(const wp4kit::Call &c) { calls.push_back(wp4kit::Describe(c)); }

void Recorder::recordTab(const TabStop *t) { record(wp4kit::TabCall(t, proc ? proc->WpfSave.Tabs : nullptr)); }

int32_t Recorder::recordBreak(const wp4kit::Call &c) {
    record(c);
    return breakAnswer(c.a);
}

// The routines get this recorder's address, so it must stay in place while the block is in use.
// Setting proc lets recordTab work out slots; without it every tab reports slot -1.
void Recorder::install(WpfProc *p) {
    proc = p;
    wp4kit::Recording<Recorder>::Install(this, p);
}

Session::Session(Bytes data, std::function<int32_t(int32_t)> breakAnswer) : file(std::move(data)) {
    // An empty function must not replace the default, because calling it would throw.
    if (breakAnswer) rec.breakAnswer = std::move(breakAnswer);
    proc = VwAllocProc();
    VwLocalUp(file.file(), &stream, proc);
    rec.install(proc);
    VwStreamOpen(nullptr, nullptr, nullptr, &info, proc);
    VwStreamSection(nullptr, proc);
    rec.calls.clear();  // SOSection(0); tests of the section look at it themselves
}

Session::~Session() {
    HostFile f = nullptr;
    VwStreamClose(stream, proc);
    if (stream) VwLocalDown(stream, &f, proc);
    VwFreeProc(proc);
}

int32_t Session::read() {
    int32_t r = VwStreamRead(stream, proc);
    rec.calls.push_back(Fmt("=> %d", r));
    return r;
}

void Session::readUntilFail(int limit) {
    for (int i = 0; i < limit; ++i)
        if (read() == -1) return;
}

void Session::readAll(int limit) {
    for (int i = 0; i < limit; ++i) {
        // read() has just appended its "=> -1", so the call that came before the result is the
        // second entry from the end. A -1 after anything else keeps the loop going.
        if (read() == -1 && rec.calls.size() >= 2 && rec.calls[rec.calls.size() - 2] == "SOBreak(2,0)")
            return;
    }
}

Calls Session::take() {
    Calls c;
    c.swap(rec.calls);
    return c;
}

Calls DefaultReplay() {
    return {"SOFontSize(24)", "SOAlign(1)", "SOTabsBegin()", "SOTabsEnd()", "SOMargins(1440,10800)",
            "SOIndents(0,0,0)", "SOSpacing(3,240,0,0)"};
}

Calls Expand(const Calls &l) {
    Calls out;
    for (const std::string &c : l) {
        if (c == "replay") {
            Calls r = DefaultReplay();
            out.insert(out.end(), r.begin(), r.end());
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string Tab(int slot, int type, int align, int leader, int pos) {
    return wp4kit::Describe(wp4kit::MakeCall(SO_TAB, slot, type, align, leader, pos));
}

std::string Join(const Calls &c) {
    std::string s;
    for (const auto &x : c) s += "  " + x + "\n";
    return s;
}

Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Stops at the first zero byte and leaves the terminator out.
Bytes Text(const char *s) { return Bytes(s, s + std::strlen(s)); }

Calls FirstRead(const Bytes &doc) {
    Session s(doc);
    s.read();
    Calls c = s.take();
    Calls replay = DefaultReplay();
    // The size test comes first because std::equal would otherwise run past the end of a shorter
    // list.
    if (c.size() >= replay.size() && std::equal(replay.begin(), replay.end(), c.begin()))
        c.erase(c.begin(), c.begin() + static_cast<long>(replay.size()));
    return c;
}

void ExpectFirstReads(const std::vector<ReadCase> &cases) {
    for (const ReadCase &c : cases) {
        Calls want = c.out;
        if (c.fails)
            want.insert(want.end(), {"SOError(1)", "=> -1"});
        else
            want.insert(want.end(), {"SOBreak(2,0)", "=> -1"});
        EXPECT_EQ(FirstRead(c.in), want) << c.name << "\n" << Join(want);
    }
}

Bytes TabSetCode(std::initializer_list<int> columns, std::initializer_list<int> types, int closing) {
    std::vector<wp4kit::TabSpec> stops;
    const int *type = types.begin();
    // Types pair with columns by list position: columns {5, 10} with types {1} give {5, 1} and
    // {10, 0}. Surplus types are ignored.
    for (int col : columns) stops.push_back({col, type != types.end() ? *type++ : 0});
    return wp4kit::Doc().tabs(stops, closing).b;
}

}  // namespace wp4test
