#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>

namespace wp4test {

namespace {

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
int32_t FRead(HostFile f, void *dest, uint32_t wanted, uint32_t *count) {
    MemFile *m = MemFile::of(f);
    if (m->failReads > 0) {
        --m->failReads;
        m->log.push_back(Fmt("Read %u -> fail", wanted));
        return 1;
    }
    uint32_t avail = m->pos < m->data.size() ? static_cast<uint32_t>(m->data.size()) - m->pos : 0;
    uint32_t n = std::min({wanted, avail, m->maxRead});
    if (n) std::memcpy(dest, m->data.data() + m->pos, n);
    m->pos += n;
    *count = n;
    m->log.push_back(Fmt("Read %u -> %u", wanted, n));
    return 0;
}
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

Recorder *R(uint32_t u1, uint32_t u2) { return Recorder::from(u1, u2); }
void Push(uint32_t u1, uint32_t u2, std::string s) { R(u1, u2)->calls.push_back(std::move(s)); }

int32_t RChar(int32_t c, uint32_t a, uint32_t b) { Push(a, b, Fmt("SOChar(%d)", c)); return 0; }
int32_t RCharX(int32_t c, int32_t k, uint32_t a, uint32_t b) { Push(a, b, Fmt("SOCharX(%d,%d)", c, k)); return 0; }
int32_t RSpecial(int32_t k, int32_t v, uint32_t a, uint32_t b) { Push(a, b, Fmt("SOSpecial(%d,%d)", k, v)); return 0; }
int32_t RAttr(int32_t at, int32_t on, uint32_t a, uint32_t b) { Push(a, b, Fmt("SOAttr(%d,%d)", at, on)); return 0; }
int32_t RFontSize(int32_t s, uint32_t a, uint32_t b) { Push(a, b, Fmt("SOFontSize(%d)", s)); return 0; }
int32_t RAlign(int32_t s, uint32_t a, uint32_t b) { Push(a, b, Fmt("SOAlign(%d)", s)); return 0; }
int32_t RIndents(int32_t l, int32_t r, int32_t f, uint32_t a, uint32_t b) {
    Push(a, b, Fmt("SOIndents(%d,%d,%d)", l, r, f));
    return 0;
}
int32_t RTabsBegin(uint32_t a, uint32_t b) { Push(a, b, "SOTabsBegin()"); return 0; }
int32_t RTabsEnd(uint32_t a, uint32_t b) { Push(a, b, "SOTabsEnd()"); return 0; }
int32_t RTab(const TabStop *t, uint32_t a, uint32_t b) {
    Recorder *r = R(a, b);
    long slot = r->proc ? static_cast<long>(t - r->proc->WpfSave.Tabs) : -1;
    if (slot < 0 || slot >= WPF_TAB_COUNT) slot = -1;  // not a record inside Tabs
    r->calls.push_back(Tab(static_cast<int>(slot), t->Type, t->AlignChar, t->Leader, t->Position));
    return 0;
}
int32_t RMargins(int32_t l, int32_t r, uint32_t a, uint32_t b) { Push(a, b, Fmt("SOMargins(%d,%d)", l, r)); return 0; }
int32_t RSubdoc(int32_t t, int32_t s, uint32_t a, uint32_t b) { Push(a, b, Fmt("SOSubdoc(%d,%d)", t, s)); return 0; }
int32_t RBreak(int32_t k, int32_t z, uint32_t a, uint32_t b) {
    Push(a, b, Fmt("SOBreak(%d,%d)", k, z));
    return R(a, b)->breakAnswer(k);
}
int32_t RSection(int32_t z, uint32_t a, uint32_t b) { Push(a, b, Fmt("SOSection(%d)", z)); return 0; }
int32_t RError(int32_t e, uint32_t a, uint32_t b) { Push(a, b, Fmt("SOError(%d)", e)); return 0; }
int32_t RSpacing(int32_t k, int32_t d, int32_t x, int32_t y, uint32_t a, uint32_t b) {
    Push(a, b, Fmt("SOSpacing(%d,%d,%d,%d)", k, d, x, y));
    return 0;
}

template <typename Fn>
WpfRoutine Rtn(Fn f) {
    return reinterpret_cast<WpfRoutine>(f);
}

}  // namespace

MemFile::MemFile(Bytes d) : data(std::move(d)) {
    rtns = HostFileRoutines{FClose, FRead, nullptr, FSeek, FTell, nullptr, FOpen};
}

Recorder *Recorder::from(uint32_t u1, uint32_t u2) {
    return static_cast<Recorder *>(WpfUserToPointer(u1, u2));
}

void Recorder::install(WpfProc *p) {
    proc = p;
    VwSetSoRtn(SO_CHAR, Rtn(RChar), p);
    VwSetSoRtn(SO_CHARX, Rtn(RCharX), p);
    VwSetSoRtn(SO_SPECIAL, Rtn(RSpecial), p);
    VwSetSoRtn(SO_ATTR, Rtn(RAttr), p);
    VwSetSoRtn(SO_FONTSIZE, Rtn(RFontSize), p);
    VwSetSoRtn(SO_ALIGN, Rtn(RAlign), p);
    VwSetSoRtn(SO_INDENTS, Rtn(RIndents), p);
    VwSetSoRtn(SO_TABSBEGIN, Rtn(RTabsBegin), p);
    VwSetSoRtn(SO_TABSEND, Rtn(RTabsEnd), p);
    VwSetSoRtn(SO_TAB, Rtn(RTab), p);
    VwSetSoRtn(SO_MARGINS, Rtn(RMargins), p);
    VwSetSoRtn(SO_SUBDOC, Rtn(RSubdoc), p);
    VwSetSoRtn(SO_BREAK, Rtn(RBreak), p);
    VwSetSoRtn(SO_SECTION, Rtn(RSection), p);
    VwSetSoRtn(SO_ERROR, Rtn(RError), p);
    VwSetSoRtn(SO_SPACING, Rtn(RSpacing), p);
    uint32_t user1, user2;
    WpfPointerToUser(this, &user1, &user2);
    VwSetUser(user1, user2, p);
}

Session::Session(Bytes data, std::function<int32_t(int32_t)> breakAnswer) : file(std::move(data)) {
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
    return Fmt("SOTab(slot %d: type %d align %d leader %d pos %d)", slot, type, align, leader, pos);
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

Bytes Text(const char *s) { return Bytes(s, s + std::strlen(s)); }

Calls FirstRead(const Bytes &doc) {
    Session s(doc);
    s.read();
    Calls c = s.take();
    Calls replay = DefaultReplay();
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
    Bytes b(1 + 104 + 1, 0);
    b[0] = 0xF1;
    for (int col : columns) b[1 + 52 + (col >> 3)] |= static_cast<uint8_t>(0x80 >> (col & 7));
    int k = 0;
    for (int t : types) {
        b[1 + 84 + k / 2] |= static_cast<uint8_t>((k % 2 ? t : t << 4) & (k % 2 ? 0x0F : 0xF0));
        ++k;
    }
    b[105] = static_cast<uint8_t>(closing);
    return b;
}

}  // namespace wp4test
