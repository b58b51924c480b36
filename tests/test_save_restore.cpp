// Marking a place and coming back to it: at every return of a document the
// host marks (VwStreamTell + VwGetData); coming back (VwSetData +
// VwStreamSeek) into the same block or a fresh one must give the calls of
// the run that never went back. The host answers 1 to every break, so the
// document returns at every hard return and at every subdocument start and
// end, besides its malformed codes and its end.
//
// Only WpfSave travels in the record. The main text's state kept while a
// subdocument runs (OuterSave) does not: a place marked inside a
// subdocument comes back exactly up to that subdocument's end, where the
// block restores whatever its own OuterSave holds.
#include <gtest/gtest.h>

#include "harness.h"

using namespace wp4test;

namespace {

int32_t StopAtEveryBreak(int32_t) { return 1; }

bool AtEnd(const Calls &c) { return c.size() >= 2 && c[c.size() - 2] == "SOBreak(2,0)" && c.back() == "=> -1"; }

struct Mark {
    WpfSave record;
    Calls after;  // the calls of every later read call of the uninterrupted run
};

// The uninterrupted run, marked after every read call, the last included.
std::vector<Mark> MarkEveryReturn(const Bytes &doc) {
    Session s(doc, StopAtEveryBreak);
    std::vector<Calls> calls;
    std::vector<WpfSave> records;
    for (int i = 0; i < 1000; ++i) {
        s.read();
        calls.push_back(s.take());
        WpfSave r;
        EXPECT_EQ(VwStreamTell(s.stream, s.proc), 0);
        VwGetData(&r, s.proc);
        records.push_back(r);
        if (AtEnd(calls.back())) break;
    }
    // Coming back to the end replays and reports the end again, as a read
    // after the end does.
    s.read();
    calls.push_back(s.take());
    std::vector<Mark> marks;
    for (size_t i = 0; i < records.size(); ++i) {
        Mark m{records[i], {}};
        for (size_t k = i + 1; k < records.size(); ++k) m.after.insert(m.after.end(), calls[k].begin(), calls[k].end());
        if (i + 1 == records.size()) m.after = calls.back();
        marks.push_back(m);
    }
    return marks;
}

Calls ReadToEnd(Session &s) {
    s.take();
    for (int i = 0; i < 1000 && !AtEnd(s.rec.calls); ++i) s.read();
    return s.take();
}

// Up to and including the first read call that ends at a subdocument end.
Calls UpToSubdocEnd(const Calls &c) {
    for (size_t i = 0; i + 1 < c.size(); ++i)
        if (c[i] == "SOBreak(7,0)") return Calls(c.begin(), c.begin() + static_cast<long>(i) + 2);
    return c;
}

// Where two call lists part, for failure messages.
std::string FirstDifference(const Calls &got, const Calls &want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    auto at = [i](const Calls &c) { return i < c.size() ? c[i] : std::string("(end)"); };
    return "call " + std::to_string(i) + ": got " + at(got) + ", want " + at(want);
}

void Resume(Session &s, const Mark &m) {
    WpfSave r = m.record;
    VwSetData(&r, s.proc);
    EXPECT_EQ(VwStreamSeek(s.stream, s.proc), 0);
}

void CheckEveryMark(const Bytes &doc) {
    std::vector<Mark> marks = MarkEveryReturn(doc);
    ASSERT_GT(marks.size(), 10u);
    Session same(doc, StopAtEveryBreak);
    ReadToEnd(same);
    for (size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE("mark " + std::to_string(i));
        const Mark &m = marks[i];
        bool inSubdoc = m.record.SubdocType != 0;
        Calls want = inSubdoc ? UpToSubdocEnd(m.after) : m.after;

        Session fresh(doc, StopAtEveryBreak);
        Resume(fresh, m);
        Calls got = ReadToEnd(fresh);
        if (inSubdoc) got = UpToSubdocEnd(got);
        EXPECT_TRUE(got == want) << "fresh block, " << FirstDifference(got, want);

        // The same block, which has read the whole document meanwhile.
        Resume(same, m);
        got = ReadToEnd(same);
        if (inSubdoc) got = UpToSubdocEnd(got);
        EXPECT_TRUE(got == want) << "same block, " << FirstDifference(got, want);
    }
}

// Formats around and inside every kind of subdocument, a script pending
// over a return, a malformed code and an end inside a skipped code.
Bytes Document() {
    return Cat({
        B({0x9D}), Text("Bold head"), B({0x9C, 0x0A}),
        B({0xC0, 0, 0, 15, 70, 0xC0}), TabSetCode({20, 40}, {0, 3}), B({0x94}), Text("under"), B({0x0A}),
        // A note with a return inside; the next 0xD2 ends it.
        B({0xD2, 1, 2, 0xFF, 10, 60}), Text("note one"), B({0x0A}), Text("more"), B({0xD2}),
        Text("after"), B({0xBD, 0x0A}), Text("2"),
        // A header, ended by 0xFF.
        B({0xD1, 0, 0, 0, 0, 12, 66}), Text("header"), B({0x92, 0xFF, 0, 0, 0}),
        // A page subdocument with a hard page inside.
        B({0xF2, 0, 0, 0, 0}), Text("page"), B({0x0C}), Text("p2"), B({0xF2}),
        // An extended character, then one whose closing code is wrong.
        B({0xE1, 0xFF, 0xE1, 0xE1, 0x41, 0x00}),
        // A note changing bold inside; its end brings the outer state back.
        B({0xE2, 0xFF, 5, 50, 0x9D}), Text("bold note"), B({0xE2}),
        B({0xCC, 0, 20, 0xCC}), Text("indented"), B({0xC3, 0, 0, 0, 0xC3}), Text("ctr"), B({0x0A}),
        B({0xDA, 0, 2, 0xDA}), Text("mode"), B({0x8C}),
        B({0xC5, 1, 2, 3}),
    });
}

}  // namespace

TEST(SaveRestore, EveryReturnResumesIntoTheSameAndAFreshBlock) { CheckEveryMark(Document()); }

TEST(SaveRestore, MarksInSeveralBlocks) {
    Bytes doc;
    while (doc.size() < 3 * 2048) doc = Cat({doc, Document(), Bytes(300, 'w'), B({0x0A})});
    CheckEveryMark(doc);
}

// A place marked inside a note, resumed in a fresh block: the note's end
// restores the fresh block's own OuterSave, the defaults, not the main
// text's margins and underline of the uninterrupted run.
TEST(SaveRestore, FreshBlockInsideASubdocumentEndsWithItsOwnOuterState) {
    Bytes doc = Cat({B({0xC0, 0, 0, 15, 70, 0xC0, 0x94, 0xD2, 0xFF, 10, 60}), Text("n"), B({0xD2}), Text("m")});
    Session run(doc, StopAtEveryBreak);
    run.read();  // stops at the note's start
    WpfSave r;
    VwStreamTell(run.stream, run.proc);
    VwGetData(&r, run.proc);
    ASSERT_EQ(r.SubdocType, 3);
    run.take();
    ReadToEnd(run);

    Session fresh(doc, StopAtEveryBreak);
    VwSetData(&r, fresh.proc);
    VwStreamSeek(fresh.stream, fresh.proc);
    Calls got = ReadToEnd(fresh);
    Calls want = {"SOSubdoc(3,255)", "SOAttr(13,1)", "SOFontSize(24)", "SOAlign(1)", "SOTabsBegin()", "SOTabsEnd()",
                  "SOMargins(1440,8640)", "SOIndents(0,0,0)", "SOSpacing(3,240,0,0)", "SOChar(110)", "SOBreak(7,0)",
                  "=> 0"};
    Calls tail = DefaultReplay();
    want.insert(want.end(), tail.begin(), tail.end());
    want.insert(want.end(), {"SOChar(109)", "SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(got, want) << Join(got);
}
