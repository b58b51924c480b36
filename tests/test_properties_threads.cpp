// One loaded module, several streams on several threads: the filter keeps
// all of its state in the block and the stream, so two threads decoding
// through the same dlopen()ed module give exactly the calls of one decoding
// after the other. Run under ThreadSanitizer by the tsan preset.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/kit/docgen.h"

using namespace wp4check;

namespace {

// The module's entry points, from its entry table.
struct Module {
    void *handle = nullptr;
    void *table[19] = {};
    Module() {
        handle = dlopen(WP4FILTER_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        auto getRtns = reinterpret_cast<decltype(&VwGetRtns)>(dlsym(handle, "VwGetRtns"));
        if (getRtns) getRtns(table, 19);
    }
    ~Module() {
        if (handle) dlclose(handle);
    }
    template <typename Fn>
    Fn at(int pos) const {
        return reinterpret_cast<Fn>(table[pos]);
    }
};

// One document through the module's entries, SOBreak answered 1, to the end.
std::vector<Call> Decode(const Module &m, const Bytes &doc) {
    RunOptions o;
    Driver d(doc.data(), doc.size(), o);
    auto alloc = m.at<decltype(&VwAllocProc)>(WPF_RTN_ALLOCPROC);
    auto freeProc = m.at<decltype(&VwFreeProc)>(WPF_RTN_FREEPROC);
    auto localUp = m.at<decltype(&VwLocalUp)>(WPF_RTN_LOCALUP);
    auto localDown = m.at<decltype(&VwLocalDown)>(WPF_RTN_LOCALDOWN);
    auto setRtn = m.at<decltype(&VwSetSoRtn)>(WPF_RTN_SETSORTN);
    auto setUser = m.at<decltype(&VwSetUser)>(WPF_RTN_SETUSER);
    auto open = m.at<decltype(&VwStreamOpen)>(WPF_RTN_STREAMOPEN);
    auto section = m.at<decltype(&VwStreamSection)>(WPF_RTN_STREAMSECTION);
    auto read = m.at<decltype(&VwStreamRead)>(WPF_RTN_STREAMREAD);
    auto tell = m.at<decltype(&VwStreamTell)>(WPF_RTN_STREAMTELL);
    auto seek = m.at<decltype(&VwStreamSeek)>(WPF_RTN_STREAMSEEK);
    auto getData = m.at<decltype(&VwGetData)>(WPF_RTN_GETDATA);
    auto setData = m.at<decltype(&VwSetData)>(WPF_RTN_SETDATA);

    WpfProc *p = alloc();
    CharStream *s = nullptr;
    localUp(d.file.handle(), &s, p);
    d.proc = p;  // SOTab records are checked against this block
    for (const Driver::Routine &r : Driver::Routines()) setRtn(r.id, r.fn, p);
    uint32_t user1, user2;
    WpfPointerToUser(&d, &user1, &user2);
    setUser(user1, user2, p);
    FilterInfo info{};
    open(nullptr, nullptr, nullptr, &info, p);
    section(nullptr, p);
    for (size_t n = 0; n < 4 * doc.size() + 64; ++n) {
        int32_t r = read(s, p);
        d.push(0, r);
        if (r == -1 && d.file.lastReadEmpty) break;
        // Mark and come back at every return, through the module too.
        uint8_t rec[WPF_SAVE_SIZE];
        tell(s, p);
        getData(rec, p);
        setData(rec, p);
        seek(s, p);
    }
    HostFile f = nullptr;
    localDown(s, &f, p);
    freeProc(p);
    d.proc = nullptr;
    d.stream = nullptr;
    EXPECT_EQ(d.error, "");
    return d.calls;
}

}  // namespace

TEST(PropertiesThreads, TwoThreadsThroughOneModuleGiveTheSequentialCalls) {
    Module m;
    ASSERT_NE(m.handle, nullptr) << dlerror();
    ASSERT_NE(m.table[WPF_RTN_STREAMREAD], nullptr);
    const Bytes docs[2] = {MakeDocument(Kind::Subdocs, 11, 20000), MakeDocument(Kind::TabSets, 12, 20000)};
    // One after the other first.
    const std::vector<Call> want[2] = {Decode(m, docs[0]), Decode(m, docs[1])};
    ASSERT_GT(want[0].size(), 1000u);

    // Then both at once, several times each, and a third thread on the first
    // document again.
    std::vector<Call> got[3][4];
    auto work = [&](int t, const Bytes &doc) {
        for (auto &g : got[t]) g = Decode(m, doc);
    };
    std::thread a(work, 0, std::cref(docs[0])), b(work, 1, std::cref(docs[1])), c(work, 2, std::cref(docs[0]));
    a.join();
    b.join();
    c.join();
    for (int t = 0; t < 3; ++t)
        for (const auto &g : got[t]) EXPECT_EQ(FirstDifference(want[t == 1 ? 1 : 0], g), "") << "thread " << t;
}
