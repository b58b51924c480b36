// Whole documents mixing the format codes with text and returns. The host
// stops at every hard return; at every place a read call returned it marks
// the place (VwStreamTell + VwGetData) and later comes back to it
// (VwSetData + VwStreamSeek), into the same block or into a fresh one. From
// there on it must see exactly the calls of the run that never went back.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"

using namespace wp4test;

namespace {

int32_t StopAtReturns(int32_t kind) { return kind == SO_BREAK_HARD_RETURN ? 1 : 0; }

bool AtEnd(const Calls &c) {
    return c.size() >= 2 && c[c.size() - 2] == "SOBreak(2,0)" && c.back() == "=> -1";
}

// A reference run: the calls of each read call, and the record marked after
// each one that did not end at the end of the document.
struct MarkedRun {
    std::vector<Calls> calls;
    std::vector<WpfSave> marks;
};

MarkedRun Reference(const Bytes &doc) {
    MarkedRun run;
    Session s(doc, StopAtReturns);
    for (int i = 0; i < 10000; ++i) {
        s.read();
        run.calls.push_back(s.take());
        if (AtEnd(run.calls.back())) break;
        WpfSave mark;
        VwStreamTell(s.stream, s.proc);
        VwGetData(&mark, s.proc);
        run.marks.push_back(mark);
    }
    return run;
}

// The calls of the read calls after mark i.
Calls After(const MarkedRun &run, size_t i) {
    Calls c;
    for (size_t k = i + 1; k < run.calls.size(); ++k) c.insert(c.end(), run.calls[k].begin(), run.calls[k].end());
    return c;
}

Calls ReadToEnd(Session &s) {
    for (int i = 0; i < 10000; ++i) {
        s.read();
        if (AtEnd(s.rec.calls)) break;
    }
    return s.take();
}

void CheckResumes(const char *name, const Bytes &doc) {
    MarkedRun run = Reference(doc);
    ASSERT_FALSE(run.marks.empty()) << name;
    for (size_t i = 0; i < run.marks.size(); ++i) {
        Calls want = After(run, i);

        // A fresh block over the same document.
        Session fresh(doc, StopAtReturns);
        WpfSave mark = run.marks[i];
        VwSetData(&mark, fresh.proc);
        VwStreamSeek(fresh.stream, fresh.proc);
        EXPECT_EQ(ReadToEnd(fresh), want) << name << ": fresh block from mark " << i;

        // The same block: read up to the mark, mark it, read on (two more
        // calls, or to the end), then go back.
        Session same(doc, StopAtReturns);
        for (size_t k = 0; k <= i; ++k) same.read();
        WpfSave own;
        VwStreamTell(same.stream, same.proc);
        VwGetData(&own, same.proc);
        EXPECT_EQ(std::memcmp(&own, &run.marks[i], sizeof own), 0) << name << ": record at mark " << i;
        for (int k = 0; k < 2 && !AtEnd(same.rec.calls); ++k) same.read();
        same.take();
        VwSetData(&own, same.proc);
        VwStreamSeek(same.stream, same.proc);
        EXPECT_EQ(ReadToEnd(same), want) << name << ": same block from mark " << i;
    }
}

Bytes Letter() {
    return Cat({
        // A centred bold title.
        B({0xC3, 0x00, 0x00, 0x00, 0xC3, 0x9D}), Text("Title"), B({0x9C, 0x0A}),
        // Margins 2160 and 10080, stops at 720 (left), 2160 (decimal),
        // 3600 (right); the left stops at 4320 and 5040 are dropped.
        B({0xC0, 0x00, 0x00, 0x0F, 0x46, 0xC0}), TabSetCode({20, 30, 40, 45, 50}, {0, 3, 2, 0, 0}),
        // A comma for the decimal stop, then tabbed figures.
        Text("a"), B({0xD8, 0x00, 0x2C, 0xD8, 0x09}), Text("1,5"), B({0x09}), Text("7"), B({0x0A}),
        // Underline running over a return and changing mode.
        B({0x94}), Text("u"), B({0xDA, 0x00, 0x01, 0xDA}), Text("v"), B({0x0A}),
        B({0xE0, 0x00, 0x05, 0xE0}), Text("ind"), B({0x95, 0x0A}),
        // Spacing, lines per inch, pitch, a superscript.
        B({0xC1, 0x00, 0x03, 0xC1, 0xD5, 0x00, 0x08, 0xD5, 0xCB, 0x00, 0x00, 0x0C, 0x00, 0xCB}), Text("x"),
        B({0xBD}), Text("2"), B({0x0A}),
        // A strikeout and a subscript pending over a return, flush right.
        B({0x92, 0xBC, 0x0A}), Text("s"), B({0x93, 0xC4, 0x0A, 0x00, 0x00, 0xC4}), Text("r"), B({0x0A}),
        B({0xCC, 0x00, 0x14, 0xCC, 0xC2, 0x02, 0xC2}), Text("end"),
    });
}

}  // namespace

TEST(FormatDocuments, LetterDecodes) {
    // The calls of the first four read calls, written out, so the resumes
    // below compare against a run that is itself right.
    MarkedRun run = Reference(Letter());
    ASSERT_GE(run.calls.size(), 4u);
    Calls want0 = DefaultReplay();
    want0.insert(want0.end(), {"SOAlign(3)", "SOAttr(2,1)", "SOChar(84)", "SOChar(105)", "SOChar(116)", "SOChar(108)",
                               "SOChar(101)", "SOAttr(2,0)", "SOBreak(1,0)", "=> 0"});
    EXPECT_EQ(run.calls[0], want0) << Join(want0);

    Calls list = {"SOTabsBegin()", Tab(0, 1, 0, 0, 720), Tab(1, 4, 0x2E, 0, 2160), Tab(2, 2, 0, 0, 3600),
                  "SOTabsEnd()"};
    Calls comma = {"SOTabsBegin()", Tab(0, 1, 0, 0, 720), Tab(1, 4, 0x2C, 0, 2160), Tab(2, 2, 0, 0, 3600),
                   "SOTabsEnd()"};
    Calls want1 = DefaultReplay();
    want1.insert(want1.end(), {"SOMargins(2160,10080)"});
    want1.insert(want1.end(), list.begin(), list.end());
    want1.insert(want1.end(), {"SOChar(97)"});
    want1.insert(want1.end(), comma.begin(), comma.end());
    want1.insert(want1.end(), {"SOSpecial(1,1)", "SOChar(49)", "SOChar(44)", "SOChar(53)", "SOSpecial(1,1)",
                               "SOChar(55)", "SOBreak(1,0)", "=> 0"});
    EXPECT_EQ(run.calls[1], want1) << Join(want1);

    Calls replay = {"SOFontSize(24)", "SOAlign(1)"};
    replay.insert(replay.end(), comma.begin(), comma.end());
    replay.insert(replay.end(), {"SOMargins(2160,10080)", "SOIndents(0,0,0)", "SOSpacing(3,240,0,0)"});
    Calls want2 = replay;
    want2.insert(want2.end(), {"SOAttr(13,1)", "SOChar(117)", "SOAttr(13,0)", "SOAttr(5,1)", "SOChar(118)",
                               "SOBreak(1,0)", "=> 0"});
    EXPECT_EQ(run.calls[2], want2) << Join(want2);

    Calls want3 = {"SOAttr(5,1)"};
    want3.insert(want3.end(), replay.begin(), replay.end());
    want3.insert(want3.end(), {"SOIndents(720,720,720)", "SOChar(105)", "SOChar(110)", "SOChar(100)", "SOAttr(5,0)",
                               "SOBreak(1,0)", "=> 0"});
    EXPECT_EQ(run.calls[3], want3) << Join(want3);
}

TEST(FormatDocuments, LetterResumesAtEveryBreak) { CheckResumes("letter", Letter()); }

TEST(FormatDocuments, ResumesAfterClosingCodeMismatches) {
    // Every malformed code ends a read call with -1; the host may mark and
    // come back there too.
    Bytes doc = Cat({
        Text("p"), B({0xC1, 0x00, 0x04, 0xC0}), Text("q"),
        B({0x9D, 0x94, 0xDA, 0x00, 0x02, 0xD0}), Text("w"), B({0x0A}),
        TabSetCode({12, 20}, {3, 3}, 0xF0), B({0xD8, 0x00, 0x2C, 0xD9}), TabSetCode({12, 20}, {3, 3}), B({0x0A}),
        B({0xCC, 0x00, 0x0F, 0xCD}), Text("z"), B({0xC3, 0x00, 0x00, 0x00, 0xC4}), B({0xCB, 0x00, 0x00, 0x0C, 0x00, 0xCA}),
        Text("y"), B({0xD5, 0x00, 0x04, 0xD4}), B({0x9C, 0x95}),
    });
    MarkedRun run = Reference(doc);
    size_t errors = 0;
    for (const Calls &c : run.calls)
        if (c.size() >= 2 && c[c.size() - 2] == "SOError(1)") ++errors;
    EXPECT_EQ(errors, 8u);
    CheckResumes("mismatches", doc);
}

TEST(FormatDocuments, LongDocumentResumesAcrossBufferBlocks) {
    // About 8 KB: marks fall in several 2048-byte blocks of the stream.
    Bytes doc;
    for (int i = 0; i < 48; ++i) {
        doc = Cat({doc, B({0x9D}), Text("Lorem ipsum dolor "), B({0x9C, 0xC3, 0x00, 0x00, 0x00, 0xC3}),
                   TabSetCode({15 + i % 5, 25, 35}, {i % 8, 3, 0}), Text("sit"), B({0x09, 0xD8, 0x00, 0x21 + i % 3, 0xD8}),
                   Text("amet"), B({0xE0, 0x00, 0x03, 0xE0, 0xC1, 0x00, 0x02 + i % 2, 0xC1}),
                   B({0x0A})});
    }
    ASSERT_GT(doc.size(), 3u * 2048u);
    CheckResumes("long", doc);
}
