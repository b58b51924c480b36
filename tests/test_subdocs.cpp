// Subdocuments: headers and footers (0xD1, and the empty form), notes (0xD2,
// 0xE2), the page subdocument (0xF2) and the subdocument end (0xFF). What is
// sent at a start and an end, the stop when SOBreak answers 1, the whole-record
// save and restore through OuterSave (one level only), and the end of the
// document inside each code.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "harness.h"

using namespace wp4test;

namespace {

Calls Plus(Calls a, const Calls &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The replay with default state except the margins, led by SOSubdoc when
// `subdoc` is given (as "SOSubdoc(1,3)").
Calls Replay(int left, int right, const char *subdoc = nullptr) {
    Calls r = DefaultReplay();
    r[4] = "SOMargins(" + std::to_string(left) + "," + std::to_string(right) + ")";
    if (subdoc) r.insert(r.begin(), subdoc);
    return r;
}

// The record VwStreamOpen leaves in a fresh block.
WpfSave Defaults() {
    Session s({});
    WpfSave r;
    VwGetData(&r, s.proc);
    return r;
}

bool SameRecord(const WpfSave &a, const WpfSave &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// SOBreak answering 1 at subdocument starts and ends, 0 elsewhere.
int32_t StopAtSubdocBreaks(int32_t kind) { return kind == 6 || kind == 7 ? 1 : 0; }

// ---------------------------------------------------------------------------
// Each kind, its start and its end, in one read call

TEST(Subdocs, EachKindStartAndEnd) {
    ExpectFirstReads({
        {"header: margins from the payload, ended by 0xFF (three bytes)",
         B({0xD1, 0, 0, 0, 0, 0x0F, 0x46, 'A', 0xFF, 0, 0, 0xD1}),
         {"SOBreak(6,0)", "SOSubdoc(1,3)", "SOMargins(2160,10080)", "SOIndents(0,0,0)", "SOChar(65)",
          "SOBreak(7,0)"}},
        {"header bytes before the margins are not decoded",
         B({0xD1, 0x0A, 'x', 0x9D, 0xC0, 10, 20, 'A', 0xFF, 0x41, 0x0A, 0x9D}),
         {"SOBreak(6,0)", "SOSubdoc(1,3)", "SOMargins(1440,2880)", "SOIndents(0,0,0)", "SOChar(65)",
          "SOBreak(7,0)"}},
        {"empty header: nothing sent, runs up to and including the next 0xD1",
         B({0xD1, 0, 0, 0, 0, 0xFF, 0x12, 'x', 0x0A, 0xD1, 'A'}), {"SOChar(65)"}},
        {"empty header: the 0xD1 that ends its skip is consumed",
         B({0xD1, 0, 0, 0, 0, 0xFF, 'x', 0xD1, 0xD1, 0, 0, 0, 0, 1, 2, 0xFF, 0, 0, 0}),
         {"SOBreak(6,0)", "SOSubdoc(1,3)", "SOMargins(144,288)", "SOIndents(0,0,0)", "SOBreak(7,0)"}},
        {"note 0xE2 ended by 0xE2", B({0xE2, 0x01, 0x02, 0xFF, 0x0A, 0x4B, 'A', 0xE2}),
         {"SOBreak(6,0)", "SOSubdoc(3,255)", "SOMargins(1440,10800)", "SOIndents(0,0,0)", "SOChar(65)",
          "SOBreak(7,0)"}},
        {"note 0xD2 ended by 0xE2", B({0xD2, 0xFF, 5, 6, 'A', 0xE2, 'B'}),
         {"SOBreak(6,0)", "SOSubdoc(3,255)", "SOMargins(720,864)", "SOIndents(0,0,0)", "SOChar(65)", "SOBreak(7,0)",
          "SOChar(66)"}},
        {"note 0xE2 ended by 0xD2", B({0xE2, 0xFF, 5, 6, 'A', 0xD2, 'B'}),
         {"SOBreak(6,0)", "SOSubdoc(3,255)", "SOMargins(720,864)", "SOIndents(0,0,0)", "SOChar(65)", "SOBreak(7,0)",
          "SOChar(66)"}},
        {"note: the skip passes over codes and text up to the first 0xFF",
         B({0xD2, 'a', 0x0A, 0x9D, 0xD2, 0xFF, 5, 6, 0xD2}),
         {"SOBreak(6,0)", "SOSubdoc(3,255)", "SOMargins(720,864)", "SOIndents(0,0,0)", "SOBreak(7,0)"}},
        {"page subdocument: no margins, no indents, ended by 0xF2", B({0xF2, 0, 0, 0, 0, 'A', 0xF2, 'B'}),
         {"SOBreak(6,0)", "SOSubdoc(4,0)", "SOChar(65)", "SOBreak(7,0)", "SOChar(66)"}},
        {"page subdocument: its four bytes are not decoded", B({0xF2, 0x0A, 0xFF, 0x9D, 0xF2, 0xF2}),
         {"SOBreak(6,0)", "SOSubdoc(4,0)", "SOBreak(7,0)"}},
        {"0xFF ends a page subdocument too; the next 0xF2 starts one",
         B({0xF2, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0xF2, 0, 0, 0, 0}),
         {"SOBreak(6,0)", "SOSubdoc(4,0)", "SOBreak(7,0)", "SOBreak(6,0)", "SOSubdoc(4,0)"}},
        {"0xFF ends a note; the note's own 0xD2 then starts a new one",
         B({0xD2, 0xFF, 1, 2, 0xFF, 0, 0, 0, 'A', 0xD2, 'x', 0xFF, 3, 4}),
         {"SOBreak(6,0)", "SOSubdoc(3,255)", "SOMargins(144,288)", "SOIndents(0,0,0)", "SOBreak(7,0)", "SOChar(65)",
          "SOBreak(6,0)", "SOSubdoc(3,255)", "SOMargins(432,576)", "SOIndents(0,0,0)"}},
        {"0xFF with nothing open: SOBreak(7,0) only, its three bytes passed over", B({0xFF, 'x', 0x0A, 0x9D, 'A'}),
         {"SOBreak(7,0)", "SOChar(65)"}},
        {"an empty header inside a header sends nothing and ends nothing",
         B({0xD1, 0, 0, 0, 0, 1, 2, 'A', 0xD1, 0, 0, 0, 0, 0xFF, 0xD1, 'B', 0xFF, 0, 0, 0}),
         {"SOBreak(6,0)", "SOSubdoc(1,3)", "SOMargins(144,288)", "SOIndents(0,0,0)", "SOChar(65)", "SOChar(66)",
          "SOBreak(7,0)"}},
    });
}

// The margin columns are bytes: column 255 is not the empty marker in the
// right margin, and large columns give their twips unchanged.
TEST(Subdocs, MarginColumnsBecomeTwips) {
    ExpectFirstReads({
        {"header right column 0xFF", B({0xD1, 0, 0, 0, 0, 1, 0xFF}),
         {"SOBreak(6,0)", "SOSubdoc(1,3)", "SOMargins(144,36720)", "SOIndents(0,0,0)"}},
        {"header left column 0", B({0xD1, 0, 0, 0, 0, 0, 0}),
         {"SOBreak(6,0)", "SOSubdoc(1,3)", "SOMargins(0,0)", "SOIndents(0,0,0)"}},
        {"note columns 0xFF 0xFF", B({0xD2, 0xFF, 0xFF, 0xFF}),
         {"SOBreak(6,0)", "SOSubdoc(3,255)", "SOMargins(36720,36720)", "SOIndents(0,0,0)"}},
    });
}

// The end of the document inside each code completes the handler.
TEST(Subdocs, EndOfFileInsideEachCode) {
    ExpectFirstReads({
        {"header cut in its four bytes: taken as empty", B({0xD1, 0, 0}), {}},
        {"header cut before the left column: taken as empty", B({0xD1, 0, 0, 0, 0}), {}},
        {"header cut before the right column: -144", B({0xD1, 0, 0, 0, 0, 15}),
         {"SOBreak(6,0)", "SOSubdoc(1,3)", "SOMargins(2160,-144)", "SOIndents(0,0,0)"}},
        {"empty header cut in its skip", B({0xD1, 0, 0, 0, 0, 0xFF, 'x', 0x0A}), {}},
        {"note cut in its skip: subtype 0xFFFF, margins -144", B({0xD2, 'a', 0x0A}),
         {"SOBreak(6,0)", "SOSubdoc(3,65535)", "SOMargins(-144,-144)", "SOIndents(0,0,0)"}},
        {"note cut right after its code", B({0xE2}),
         {"SOBreak(6,0)", "SOSubdoc(3,65535)", "SOMargins(-144,-144)", "SOIndents(0,0,0)"}},
        {"note cut before its right column", B({0xD2, 0xFF, 10}),
         {"SOBreak(6,0)", "SOSubdoc(3,255)", "SOMargins(1440,-144)", "SOIndents(0,0,0)"}},
        {"page subdocument cut in its four bytes", B({0xF2, 0}), {"SOBreak(6,0)", "SOSubdoc(4,0)"}},
        {"subdocument end cut in its three bytes", B({0xFF, 0}), {"SOBreak(7,0)"}},
    });
}

TEST(Subdocs, EndOfFileInsideANoteStartLeavesTheNoteOpen) {
    Session s(B({0xD2, 'a'}));
    s.read();
    const WpfSave &w = s.proc->WpfSave;
    EXPECT_EQ(w.InNoteSubdoc, 1);
    EXPECT_EQ(w.SubdocType, 3);
    EXPECT_EQ(w.SubdocSubtype, 0xFFFF);
    EXPECT_EQ(static_cast<int32_t>(w.LeftMargin), -144);
    EXPECT_EQ(static_cast<int32_t>(w.RightMargin), -144);
    EXPECT_TRUE(SameRecord(s.proc->OuterSave, Defaults()));
}

// ---------------------------------------------------------------------------
// SOBreak answering 1: the read call ends right after the break; the next
// call's replay carries the state

TEST(Subdocs, AnswerOneAtStartsAndEnds) {
    struct Case {
        const char *name;
        Bytes doc;
        Calls calls;  // every read call to the end of the document
    };
    const Calls eof = {"SOBreak(2,0)", "=> -1"};
    const Case cases[] = {
        {"header start and end", B({0xD1, 0, 0, 0, 0, 15, 70, 'A', 0xFF, 0, 0, 0, 'B'}),
         Plus(Plus(Plus(Plus(Plus(DefaultReplay(), {"SOBreak(6,0)", "=> 0"}), Replay(2160, 10080, "SOSubdoc(1,3)")),
                        {"SOChar(65)", "SOBreak(7,0)", "=> 0"}),
                   DefaultReplay()),
              Plus({"SOChar(66)"}, eof))},
        {"note start and end", B({0xD2, 0xFF, 5, 6, 'A', 0xE2, 'B'}),
         Plus(Plus(Plus(Plus(Plus(DefaultReplay(), {"SOBreak(6,0)", "=> 0"}), Replay(720, 864, "SOSubdoc(3,255)")),
                        {"SOChar(65)", "SOBreak(7,0)", "=> 0"}),
                   DefaultReplay()),
              Plus({"SOChar(66)"}, eof))},
        {"page start and end", B({0xF2, 0, 0, 0, 0, 'A', 0xF2, 'B'}),
         Plus(Plus(Plus(Plus(Plus(DefaultReplay(), {"SOBreak(6,0)", "=> 0"}), Replay(1440, 10800, "SOSubdoc(4,0)")),
                        {"SOChar(65)", "SOBreak(7,0)", "=> 0"}),
                   DefaultReplay()),
              Plus({"SOChar(66)"}, eof))},
        {"0xFF with nothing open", B({0xFF, 0, 0, 0, 'B'}),
         Plus(Plus(Plus(DefaultReplay(), {"SOBreak(7,0)", "=> 0"}), DefaultReplay()), Plus({"SOChar(66)"}, eof))},
        {"note start cut by the end of the document", B({0xD2, 'a'}),
         Plus(Plus(Plus(DefaultReplay(), {"SOBreak(6,0)", "=> 0"}), Replay(-144, -144, "SOSubdoc(3,65535)")), eof)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.doc, StopAtSubdocBreaks);
        s.readAll();
        EXPECT_EQ(s.take(), c.calls);
    }
}

// The stop comes before SOSubdoc: the state is all set, the stream stands
// after the last byte the start consumed.
TEST(Subdocs, StopAtAStartLeavesTheSubdocumentStateSet) {
    Session s(B({0x9D, 0xD1, 0, 0, 0, 0, 15, 70, 'A'}), StopAtSubdocBreaks);
    EXPECT_EQ(s.read(), 0);
    const WpfSave &w = s.proc->WpfSave;
    EXPECT_EQ(w.SubdocType, 1);
    EXPECT_EQ(w.SubdocSubtype, 3);
    EXPECT_EQ(w.LeftMargin, 2160u);
    EXPECT_EQ(w.RightMargin, 10080u);
    EXPECT_EQ(VwCharTell(s.stream), 8u);
    EXPECT_EQ(s.proc->OuterSave.SubdocType, 0);
    EXPECT_EQ(s.proc->OuterSave.Bold, 1);
    s.take();
    s.read();
    EXPECT_EQ(s.take(), Plus(Plus({"SOSubdoc(1,3)", "SOAttr(2,1)"}, Replay(2160, 10080)),
                             {"SOChar(65)", "SOBreak(2,0)", "=> -1"}));
}

// A hard return inside a subdocument that stops the read call: the next
// call's replay begins with SOSubdoc and the subdocument's margins.
TEST(Subdocs, HardReturnInsideAHeaderResumesInTheHeader) {
    Session s(B({0xD1, 0, 0, 0, 0, 15, 70, 'A', 0x0A, 'B', 0xFF, 0, 0, 0}), [](int32_t k) { return k == 1; });
    s.readAll();
    Calls want = Plus(DefaultReplay(), {"SOBreak(6,0)", "SOSubdoc(1,3)", "SOMargins(2160,10080)", "SOIndents(0,0,0)",
                                        "SOChar(65)", "SOBreak(1,0)", "=> 0"});
    want = Plus(Plus(want, Replay(2160, 10080, "SOSubdoc(1,3)")), {"SOChar(66)", "SOBreak(7,0)", "SOBreak(2,0)",
                                                                   "=> -1"});
    EXPECT_EQ(s.take(), want);
}

// ---------------------------------------------------------------------------
// Save and restore: the whole record, one level

// A record with a value in every byte (indents 0, no flags set), put in place
// with VwSetData: a start followed by an end brings back all 532 bytes,
// whatever the codes inside the subdocument changed.
TEST(Subdocs, AnEndRestoresTheWholeRecord) {
    WpfSave start;
    auto *bytes = reinterpret_cast<uint8_t *>(&start);
    for (size_t i = 0; i < sizeof start; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    start.IndentLeft = start.IndentRight = start.IndentFirst = 0;
    start.InNoteSubdoc = start.InPageSubdoc = 0;
    start.Bold = start.Underline = start.Strikeout = 0;

    // Codes that change nearly every field: margins, indents, spacing, lines
    // per inch, pitch, alignment character, underline mode, attributes,
    // script, tab set, columns.
    const Bytes inside = Cat({B({0xC0, 0, 0, 5, 60, 0xC0, 0xE0, 0, 8, 0xE0, 0xC1, 0, 3, 0xC1, 0xD5, 0, 8, 0xD5,
                                 0xCB, 0, 0, 12, 0, 0xCB, 0xD8, 0, ',', 0xD8, 0xDA, 0, 2, 0xDA, 0x9D, 0x94, 0x92,
                                 0xBC}),
                              TabSetCode({20, 30}, {0, 3}),
                              B({0xDD}), Bytes(11, 0), B({3, 10, 20, 30, 40, 50, 60, 0, 0, 0, 0, 0xDD}),
                              Text("text")});
    struct Case {
        const char *name;
        Bytes start, end;
    };
    const Case cases[] = {
        {"header, 0xFF", B({0xD1, 0, 0, 0, 0, 3, 50}), B({0xFF, 0, 0, 0})},
        {"note, 0xD2", B({0xD2, 0xFF, 3, 50}), B({0xD2})},
        {"note, 0xFF", B({0xE2, 0xFF, 3, 50}), B({0xFF, 0, 0, 0})},
        {"page, 0xF2", B({0xF2, 0, 0, 0, 0}), B({0xF2})},
        {"page, 0xFF", B({0xF2, 0, 0, 0, 0}), B({0xFF, 0, 0, 0})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s(Cat({c.start, inside, c.end}));
        WpfSave set = start;
        VwSetData(&set, s.proc);
        s.read();
        ASSERT_EQ(s.take().end()[-2], "SOBreak(2,0)") << "the codes inside decode without error";
        EXPECT_TRUE(SameRecord(s.proc->WpfSave, start));
        EXPECT_TRUE(SameRecord(s.proc->OuterSave, start));
    }
}

// What changed inside a subdocument is dropped at its end without a call;
// the next replay shows the main text's state again.
TEST(Subdocs, ChangesInsideAreDroppedAtTheEnd) {
    Session s(Cat({B({0xD2, 0xFF, 5, 60, 0x9D}), TabSetCode({30}), Text("n"), B({0xD2}), Text("m"), B({0x0A})}),
              [](int32_t k) { return k == 1; });
    s.read();
    s.read();
    Calls got = s.take();
    Calls want = Plus(DefaultReplay(), {"SOBreak(6,0)", "SOSubdoc(3,255)", "SOMargins(720,8640)",
                                        "SOIndents(0,0,0)", "SOAttr(2,1)", "SOTabsBegin()",
                                        Tab(0, 1, 0, 0, 30 * 144 - 720), "SOTabsEnd()", "SOChar(110)",
                                        "SOBreak(7,0)", "SOChar(109)", "SOBreak(1,0)", "=> 0"});
    want = Plus(Plus(want, DefaultReplay()), {"SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(got, want) << Join(got);
}

// The empty header saves too: OuterSave receives the current state, which
// stays as it was.
TEST(Subdocs, EmptyHeaderSavesTheCurrentState) {
    Session s(B({0xC0, 0, 0, 5, 60, 0xC0, 0x9D, 0xD1, 0, 0, 0, 0, 0xFF, 0xD1}));
    s.read();
    EXPECT_EQ(s.proc->WpfSave.LeftMargin, 720u);
    EXPECT_EQ(s.proc->WpfSave.Bold, 1);
    EXPECT_TRUE(SameRecord(s.proc->OuterSave, s.proc->WpfSave));
}

// One level only. Each row: the state after the whole document; `subdoc` is
// the SubdocType left, `bold` the Bold flag, `note` InNoteSubdoc.
TEST(Subdocs, OneLevelOnly) {
    struct Case {
        const char *name;
        Bytes doc;
        int subdoc, bold, note;
        uint32_t left;
    };
    const Case cases[] = {
        // The note saves the header's state over the main text's; its end
        // brings the header back, the header's 0xFF restores it once more.
        {"note inside a header: the header's 0xFF brings the header's state back",
         B({0xD1, 0, 0, 0, 0, 15, 70, 0x9D, 0xD2, 0xFF, 5, 6, 'n', 0xD2, 'h', 0xFF, 0, 0, 0}), 1, 1, 0, 2160},
        {"empty header inside a note: the note's end brings the note's state back",
         B({0xD2, 0xFF, 5, 6, 0x9D, 0xD1, 0, 0, 0, 0, 0xFF, 0xD1, 'n', 0xD2}), 3, 1, 0, 720},
        {"0xFF in main text after a subdocument undoes what changed since",
         B({0xF2, 0, 0, 0, 0, 'p', 0xF2, 0x9D, 0xC0, 0, 0, 5, 60, 0xC0, 0xFF, 0, 0, 0}), 0, 0, 0, 1440},
        {"0xFF inside a note restores a state with InNoteSubdoc 0",
         B({0xD2, 0xFF, 5, 6, 'n', 0xFF, 0, 0, 0}), 0, 0, 0, 1440},
        {"a second 0xFF after a header finds the main text's state again",
         B({0x9D, 0xD1, 0, 0, 0, 0, 15, 70, 0x9C, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0}), 0, 1, 0, 1440},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Session s(c.doc);
        s.read();
        const WpfSave &w = s.proc->WpfSave;
        EXPECT_EQ(w.SubdocType, c.subdoc);
        EXPECT_EQ(w.Bold, c.bold);
        EXPECT_EQ(w.InNoteSubdoc, c.note);
        EXPECT_EQ(w.LeftMargin, c.left);
    }
}

// A note inside a header: after the header's 0xFF the next read call's replay
// still says it is in the header.
TEST(Subdocs, NoteInsideAHeaderLeavesTheHeaderOpenForTheReplay) {
    Session s(B({0xD1, 0, 0, 0, 0, 15, 70, 0xD2, 0xFF, 5, 6, 'n', 0xD2, 'h', 0xFF, 0, 0, 0, 'm'}),
              StopAtSubdocBreaks);
    s.readAll();
    Calls got = s.take();
    Calls want = Plus(DefaultReplay(), {"SOBreak(6,0)", "=> 0"});
    want = Plus(Plus(want, Replay(2160, 10080, "SOSubdoc(1,3)")), {"SOBreak(6,0)", "=> 0"});
    want = Plus(Plus(want, Replay(720, 864, "SOSubdoc(3,255)")), {"SOChar(110)", "SOBreak(7,0)", "=> 0"});
    want = Plus(Plus(want, Replay(2160, 10080, "SOSubdoc(1,3)")), {"SOChar(104)", "SOBreak(7,0)", "=> 0"});
    want = Plus(Plus(want, Replay(2160, 10080, "SOSubdoc(1,3)")), {"SOChar(109)", "SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(got, want) << Join(got);
}

// ---------------------------------------------------------------------------
// OuterSave before the first save holds the defaults of VwStreamOpen (the
// block is made that way), so an end with no earlier save is well defined.

TEST(Subdocs, EndBeforeAnySaveRestoresTheDefaults) {
    Session s(Cat({B({0xC0, 0, 0, 5, 60, 0xC0, 0x9D, 0x94, 0xD8, 0, ',', 0xD8}), TabSetCode({30}),
                   B({0xFF, 0, 0, 0})}));
    s.read();
    EXPECT_TRUE(SameRecord(s.proc->WpfSave, Defaults()));
}

// A record saved inside a subdocument, restored into a fresh block: the
// end finds the fresh block's OuterSave, the defaults, clears the flag and
// stops on an answer of 1 as usual.
TEST(Subdocs, EndInAFreshBlockRestoresTheDefaults) {
    struct Case {
        const char *name;
        uint8_t WpfSave::*flag;
        int type;
        uint8_t code;
    };
    const Case cases[] = {
        {"note ended by 0xD2", &WpfSave::InNoteSubdoc, 3, 0xD2},
        {"note ended by 0xE2", &WpfSave::InNoteSubdoc, 3, 0xE2},
        {"page subdocument ended by 0xF2", &WpfSave::InPageSubdoc, 4, 0xF2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WpfSave r = Defaults();
        r.*c.flag = 1;
        r.SubdocType = static_cast<uint16_t>(c.type);
        r.LeftMargin = 720;
        r.Bold = 1;
        Session s(B({c.code, 'x'}), StopAtSubdocBreaks);
        VwSetData(&r, s.proc);
        EXPECT_EQ(s.read(), 0);
        Calls got = s.take();
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(Calls(got.end() - 2, got.end()), (Calls{"SOBreak(7,0)", "=> 0"}));
        EXPECT_EQ(VwCharTell(s.stream), 1u) << "no byte read after the code";
        EXPECT_TRUE(SameRecord(s.proc->WpfSave, Defaults()));
    }
}

// ---------------------------------------------------------------------------
// The bundled examples/subdocs.wp4: every subdocument it holds starts from
// the main text and gives the main text's state back at its end.

#ifdef WP4_SOURCE_DIR
TEST(Subdocs, BundledExampleRestoresTheMainTextAfterEachSubdocument) {
    std::ifstream in(std::string(WP4_SOURCE_DIR) + "/examples/subdocs.wp4", std::ios::binary);
    ASSERT_TRUE(in) << "examples/subdocs.wp4";
    Bytes doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Session s(doc);
    std::vector<int> kinds;  // SubdocType at each start
    int ends = 0;
    s.rec.breakAnswer = [&](int32_t kind) {
        const WpfSave &w = s.proc->WpfSave;
        if (kind == 6) {
            kinds.push_back(w.SubdocType);
            EXPECT_EQ(s.proc->OuterSave.SubdocType, 0) << "opened from the main text";
        } else if (kind == 7) {
            ++ends;
            EXPECT_EQ(w.SubdocType, 0);
            EXPECT_EQ(w.Bold, 1);
            EXPECT_EQ(w.Underline, 0);
            EXPECT_EQ(w.LeftMargin, 15u * 144);
            EXPECT_EQ(w.RightMargin, 70u * 144);
            EXPECT_EQ(w.FontSize, 24);
            EXPECT_EQ(w.Tabs[0].Position, 0);
        }
        return 0;
    };
    s.read();
    EXPECT_EQ(s.take().end()[-2], "SOBreak(2,0)");
    EXPECT_EQ(kinds, (std::vector<int>{1, 1, 3, 3, 4})) << "header, footer, two notes, page";
    EXPECT_EQ(ends, 5);
}
#endif

}  // namespace
