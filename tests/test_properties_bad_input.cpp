// Hostile input that the fuzz targets found no fault with, pinned as cases:
// overlong names for related files, subdocument ends with nothing saved,
// records restored from outside with values no document produces.
#include <gtest/gtest.h>

#include <climits>

#include "tests/kit/filter_checks.h"
#include "harness.h"

using namespace wp4test;

namespace {

// A file object whose Open records what it was asked and refuses kind 1,
// so that VwBlockOpen goes on to its second attempt.
struct OpenLog {
    HostFileRoutines rtns;
    std::vector<std::pair<int32_t, std::string>> calls;
    bool baseNameTerminated = true;
    static OpenLog *self;  // Open does not receive the file object for kind 1

    OpenLog() {
        rtns = HostFileRoutines{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, Open};
        self = this;
    }
    HostFile file() { return reinterpret_cast<HostFile>(&rtns); }
    static int32_t Open(HostFile *made, int32_t kind, const void *what, int32_t) {
        if (kind == WPF_OPEN_RELATED) {
            auto *r = static_cast<const RelatedOpen *>(what);
            const void *nul = std::memchr(r->BaseName, 0, sizeof r->BaseName);
            if (!nul) self->baseNameTerminated = false;
            self->calls.emplace_back(kind, std::string(r->BaseName, nul ? static_cast<const char *>(nul)
                                                                        : r->BaseName + sizeof r->BaseName));
        } else {
            self->calls.emplace_back(kind, static_cast<const char *>(what));
        }
        *made = nullptr;
        return 1;
    }
};
OpenLog *OpenLog::self = nullptr;

}  // namespace

// A base name must fit RelatedOpen.BaseName with its NUL: 255 characters
// go to the kind-9 attempt whole, 256 or more make VwBlockOpen answer -1
// after the kind-1 attempt alone. The directory part does not count.
TEST(BadInput, OverlongRelatedFileNames) {
    struct Case {
        std::string name;
        bool secondAttempt;
        size_t baseLength;
    } cases[] = {
        {std::string(255, 'a'), true, 255},
        {std::string(256, 'a'), false, 0},
        {std::string(5000, 'a'), false, 0},
        {"dir/" + std::string(255, 'b'), true, 255},
        {"dir\\" + std::string(256, 'b'), false, 0},
        {std::string(400, 'd') + ":" + "short.wp4", true, 9},
    };
    for (const Case &c : cases) {
        OpenLog log;
        HostFile got = VwBlockOpen(log.file(), c.name.c_str(), 0);
        EXPECT_EQ(got, WPF_BAD_FILE) << c.name.size();
        ASSERT_GE(log.calls.size(), 1u);
        EXPECT_EQ(log.calls[0], std::make_pair(int32_t{WPF_OPEN_NAME}, c.name));
        ASSERT_EQ(log.calls.size(), c.secondAttempt ? 2u : 1u) << c.name.size();
        if (c.secondAttempt) {
            EXPECT_EQ(log.calls[1].first, WPF_OPEN_RELATED);
            EXPECT_EQ(log.calls[1].second, c.name.substr(c.name.size() - c.baseLength));
        }
        EXPECT_TRUE(log.baseNameTerminated);
    }
}

// A subdocument end with nothing saved before it restores the defaults:
// VwAllocProc stores them in OuterSave as well. So does a note or page end
// whose flag comes from a record restored into a fresh block.
TEST(BadInput, SubdocumentEndsWithNothingSavedRestoreTheDefaults) {
    auto flagged = [](uint8_t WpfSave::*flag) {
        WpfSave s;
        WpfProc *p = VwAllocProc();
        s = p->WpfSave;
        VwFreeProc(p);
        s.*flag = 1;
        s.Bold = 1;
        s.LeftMargin = 2880;
        return s;
    };
    struct Case {
        const char *what;
        Bytes doc;
        bool restore;
        WpfSave record;
    } cases[] = {
        {"stray 0xFF", Cat({B({0x9D, 0xC0, 0, 0, 20, 60, 0xC0, 0xFF, 0, 0, 0}), Text("x")}), false, {}},
        {"note end from a restored record", Cat({B({0xD2}), Text("x")}), true, flagged(&WpfSave::InNoteSubdoc)},
        {"page end from a restored record", Cat({B({0xF2}), Text("x")}), true, flagged(&WpfSave::InPageSubdoc)},
    };
    for (Case &c : cases) {
        Session s(c.doc, [](int32_t k) { return k == 7 ? 1 : 0; });
        if (c.restore) VwSetData(&c.record, s.proc);
        s.read();
        s.take();
        s.read();  // the replay of what the end restored
        Calls want = DefaultReplay();
        for (const char *x : {"SOChar(120)", "SOBreak(2,0)", "=> -1"}) want.push_back(x);
        EXPECT_EQ(s.take(), want) << c.what;
        EXPECT_EQ(s.proc->WpfSave.InNoteSubdoc + s.proc->WpfSave.InPageSubdoc, 0) << c.what;
    }
}

// Records from outside: values no document produces. The replay sends
// them as they stand (the replay shows each record's visible fields),
// the positions wrap in 32 bits, nothing reads outside the block, and the
// document decodes to its end, resumable at every return.
TEST(BadInput, RecordsRestoredFromOutside) {
    auto base = [] {
        WpfProc *p = VwAllocProc();
        WpfSave s = p->WpfSave;
        VwFreeProc(p);
        return s;
    };
    struct Case {
        const char *what;
        void (*change)(WpfSave &);
    } cases[] = {
        {"stream position near 4 GiB", [](WpfSave &s) { s.StreamPos = 0xFFFFFFF0u; }},
        {"margins at the ends of the range",
         [](WpfSave &s) {
             s.LeftMargin = 0x80000000u;
             s.RightMargin = 0xFFFFFFFFu;
         }},
        {"indents at the ends of the range",
         [](WpfSave &s) {
             s.IndentLeft = INT_MIN;
             s.IndentRight = INT_MAX;
             s.IndentFirst = -1;
         }},
        {"largest line height and spacing",
         [](WpfSave &s) {
             s.LineHeight = 0xFFFF;
             s.Spacing = 0xFFFF;
         }},
        {"flags, script and underline mode out of range",
         [](WpfSave &s) {
             s.Bold = 2;
             s.Underline = 0xFF;
             s.Strikeout = 7;
             s.ScriptPending = 9;
             s.UnderlineMode = 200;
         }},
        {"subdocument type and both flags",
         [](WpfSave &s) {
             s.SubdocType = 0xFFFF;
             s.SubdocSubtype = 0x8000;
             s.InNoteSubdoc = 1;
             s.InPageSubdoc = 1;
         }},
        {"tab records with any member",
         [](WpfSave &s) {
             for (int i = 0; i < WPF_TAB_COUNT; ++i) {
                 s.Tabs[i].Type = static_cast<uint16_t>(i * 4099);
                 s.Tabs[i].AlignChar = 0xFFFF;
                 s.Tabs[i].Leader = static_cast<uint16_t>(i);
                 s.Tabs[i].Position = i % 3 == 0 ? INT_MAX - i : i % 3 == 1 ? INT_MIN + i : i;
             }
         }},
    };
    // Text, returns, a tab set, an alignment character, notes, a stray end
    // and an indent: codes that read the restored fields.
    Bytes doc = Cat({Text("ab"), B({0x09, 0x0A, 0xD8, 0, ',', 0xD8, 0xE0, 0, 3, 0xE0, 0xCC, 0, 9, 0xCC}),
                     B({0xD2, 0xFF, 1, 2}), Text("n"), B({0xD2, 0xBD, 'x', 0x0A, 0xFF, 0, 0, 0}), Text("z")});
    for (const Case &c : cases) {
        WpfSave s = base();
        c.change(s);
        for (uint8_t flags : {0x00, 0x20, 0x1B, 0x87}) {
            const auto *raw = reinterpret_cast<const uint8_t *>(&s);
            Bytes in(raw, raw + sizeof s);
            in.insert(in.begin(), flags);
            in.insert(in.end(), doc.begin(), doc.end());
            EXPECT_EQ(wp4check::CheckRecord(in.data(), in.size()), "") << c.what << ", flags " << int(flags);
        }
    }
}

// A failing Read that stores no count: VwBlockRead stores 0 and answers -1.
TEST(BadInput, BlockReadWhoseFailingReadStoresNothing) {
    HostFileRoutines rtns{};
    rtns.Read = [](HostFile, void *, uint32_t, uint32_t *) -> int32_t { return 5; };
    uint16_t count = 0xBEEF;
    char buf[8];
    EXPECT_EQ(VwBlockRead(reinterpret_cast<HostFile>(&rtns), buf, sizeof buf, &count), -1);
    EXPECT_EQ(count, 0);
}

// A file that goes on past 4 GiB. Offsets are 32-bit and the largest,
// 0xFFFFFFFF, is the end: the last block stops there, the next read call
// reports the end, and the stream never wraps around to the start of the
// file (which would decode the document again, for ever).
TEST(BadInput, FileBeyondFourGiBEndsAtTheLargestOffset) {
    wp4check::StreamFile file;
    file.base = 0xFFFFF000u;  // zeros up to here
    Bytes doc = Cat({Text("AB"), B({0x0A}), Bytes(0xFFD, 'x'), Text("CD")});  // "CD" past 4 GiB
    file.data = doc;
    Recorder rec;
    WpfProc *p = VwAllocProc();
    CharStream *s = nullptr;
    VwLocalUp(file.handle(), &s, p);
    rec.install(p);
    FilterInfo info{};
    VwStreamOpen(nullptr, nullptr, nullptr, &info, p);
    p->WpfSave.StreamPos = 0xFFFFF000u;
    ASSERT_EQ(VwStreamSeek(s, p), 0);
    int calls = 0;
    while (calls < 10 && VwStreamRead(s, p) != -1) ++calls;
    EXPECT_EQ(calls, 0);  // SOBreak answers 0: one read call to the end
    size_t xs = std::count(rec.calls.begin(), rec.calls.end(), "SOChar(120)");
    EXPECT_EQ(xs, 0xFFCu);  // the byte at 0xFFFFFFFF is not read
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "SOChar(65)"), 1);
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "SOChar(67)"), 0);
    EXPECT_EQ(rec.calls.back(), "SOBreak(2,0)");
    EXPECT_EQ(VwCharTell(s), 0xFFFFFFFFu);  // held there, not wrapped to 0
    // Again and again: the end, without a host call.
    uint32_t reads = file.reads;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(VwStreamRead(s, p), -1);
    EXPECT_EQ(file.reads, reads);
    EXPECT_EQ(VwCharTell(s), 0xFFFFFFFFu);
    HostFile back = nullptr;
    VwLocalDown(s, &back, p);
    VwFreeProc(p);
}
