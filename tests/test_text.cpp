// Text, breaks and special characters: each handler's calls, which of them
// end a pending one-character script, the hard return's paragraph reset,
// the extended character and the tab counter.
#include <gtest/gtest.h>

#include "harness.h"

using namespace wp4test;

namespace {

struct Case {
    const char *name;
    Bytes bytes;
    // Returned for each SOBreak of the case. With 1 a hard return ends the read call with 0; the
    // end of the document gives -1 with either answer.
    int32_t breakAnswer;
    Calls calls;  // every read call to the end of the document
};

void RunCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t answer = c.breakAnswer;
        Session s(c.bytes, [answer](int32_t) { return answer; });
        s.readAll();
        Calls want = Expand(c.calls);
        EXPECT_EQ(s.take(), want) << Join(want);
    }
}

TEST(Text, Handlers) {
    // The byte after 0xE1 is sent before the closing code is checked, so 0xE1 0x41 0x00 still
    // gives SOChar(65) ahead of SOError(1), and the next call goes on at 0x42. That byte counts as
    // a character even where the bare byte would be a code: 0x0A gives SOChar(10), not a break.
    // 0xFF goes out through SOCharX instead.
    RunCases({
        {"hyphen byte", B({0x41, 0x2D, 0x42}), 0,
         {"replay", "SOChar(65)", "SOSpecial(7,2)", "SOChar(66)", "SOBreak(2,0)", "=> -1"}},
        {"tabs", B({0x09, 0x89}), 0, {"replay", "SOSpecial(1,1)", "SOSpecial(1,1)", "SOBreak(2,0)", "=> -1"}},
        {"soft returns", B({0x0B, 0x0D}), 0, {"replay", "SOChar(32)", "SOChar(32)", "SOBreak(2,0)", "=> -1"}},
        {"hard pages", B({0x0C, 0xB0}), 0, {"replay", "SOSpecial(4,1)", "SOSpecial(4,1)", "SOBreak(2,0)", "=> -1"}},
        {"hard space", B({0xA0}), 0, {"replay", "SOSpecial(6,1)", "SOBreak(2,0)", "=> -1"}},
        {"hyphen characters", B({0xA9, 0xAA, 0xAB}), 0,
         {"replay", "SOChar(45)", "SOChar(45)", "SOChar(45)", "SOBreak(2,0)", "=> -1"}},
        {"kind 3", B({0xAC, 0xAD, 0xAE}), 0,
         {"replay", "SOSpecial(3,1)", "SOSpecial(3,1)", "SOSpecial(3,1)", "SOBreak(2,0)", "=> -1"}},
        {"hard returns going on", B({0x0A, 0x88, 0x8C, 0xAF}), 0,
         {"replay", "SOBreak(1,0)", "SOBreak(1,0)", "SOBreak(1,0)", "SOBreak(1,0)", "SOBreak(2,0)", "=> -1"}},
        {"hard returns stopping", B({0x0A, 0x88, 0x8C, 0xAF}), 1,
         {"replay", "SOBreak(1,0)", "=> 0", "replay", "SOBreak(1,0)", "=> 0", "replay", "SOBreak(1,0)", "=> 0",
          "replay", "SOBreak(1,0)", "=> 0", "replay", "SOBreak(2,0)", "=> -1"}},
        {"extended 0xFF", B({0xE1, 0xFF, 0xE1}), 0, {"replay", "SOCharX(255,1)", "SOBreak(2,0)", "=> -1"}},
        {"extended control byte is a character", B({0xE1, 0x0A, 0xE1}), 0,
         {"replay", "SOChar(10)", "SOBreak(2,0)", "=> -1"}},
        {"extended hyphen is a character", B({0xE1, 0x2D, 0xE1}), 0,
         {"replay", "SOChar(45)", "SOBreak(2,0)", "=> -1"}},
        {"extended 0x00 and 0xFE", B({0xE1, 0x00, 0xE1, 0xE1, 0xFE, 0xE1}), 0,
         {"replay", "SOChar(0)", "SOChar(254)", "SOBreak(2,0)", "=> -1"}},
        {"extended with a wrong closing code", B({0xE1, 0x41, 0x00, 0x42}), 0,
         {"replay", "SOChar(65)", "SOError(1)", "=> -1", "replay", "SOChar(66)", "SOBreak(2,0)", "=> -1"}},
        {"extended cut after its character", B({0xE1, 0x41}), 0,
         {"replay", "SOChar(65)", "SOError(1)", "=> -1", "replay", "SOBreak(2,0)", "=> -1"}},
        {"extended cut after its code: nothing sent for the character", B({0xE1}), 0,
         {"replay", "SOError(1)", "=> -1", "replay", "SOBreak(2,0)", "=> -1"}},
    });
}

// Which bytes end a pending one-character script, for both scripts.
struct ScriptCase {
    const char *name;
    Bytes bytes;
    Calls calls;
    bool ends;
};

TEST(Text, ScriptEnd) {
    // The calls sent do not tell whether a script ends: 0xA9, 0xAA and 0xAB each send SOChar(45),
    // but of the three just 0xA9 ends it, so they cannot share one handling.
    const ScriptCase cases[] = {
        {"character", B({'x'}), {"SOChar(120)"}, true},
        {"soft return 0x0B", B({0x0B}), {"SOChar(32)"}, true},
        {"soft return 0x0D", B({0x0D}), {"SOChar(32)"}, true},
        {"hard space", B({0xA0}), {"SOSpecial(6,1)"}, true},
        {"hyphen character 0xA9", B({0xA9}), {"SOChar(45)"}, true},
        {"extended character", B({0xE1, 0x80, 0xE1}), {"SOChar(128)"}, true},
        {"extended 0xFF", B({0xE1, 0xFF, 0xE1}), {"SOCharX(255,1)"}, true},
        {"hyphen byte", B({0x2D}), {"SOSpecial(7,2)"}, false},
        {"hyphen character 0xAA", B({0xAA}), {"SOChar(45)"}, false},
        {"hyphen character 0xAB", B({0xAB}), {"SOChar(45)"}, false},
        {"tab", B({0x09}), {"SOSpecial(1,1)"}, false},
        {"tab 0x89", B({0x89}), {"SOSpecial(1,1)"}, false},
        {"hard return going on", B({0x0A}), {"SOBreak(1,0)"}, false},
        {"hard page", B({0x0C}), {"SOSpecial(4,1)"}, false},
        {"hard page 0xB0", B({0xB0}), {"SOSpecial(4,1)"}, false},
        {"kind 3", B({0xAD}), {"SOSpecial(3,1)"}, false},
        {"ignored byte", B({0x80}), {}, false},
    };
    for (int code : {0xBD, 0xBC}) {
        const std::string attr = code == 0xBD ? "10" : "11";
        for (const ScriptCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (code == 0xBD ? ", superscript" : ", subscript"));
            Calls want = {"SOAttr(" + attr + ",1)"};
            want.insert(want.end(), c.calls.begin(), c.calls.end());
            // The trailing 'A' is the probe. For 'x' the result is on, SOChar(120), off,
            // SOChar(65); for the hyphen byte it is on, SOSpecial(7,2), SOChar(65), off. The off
            // call comes right after the character that ends the script.
            if (!c.ends) want.push_back("SOChar(65)");  // the next character ends it
            want.push_back("SOAttr(" + attr + ",0)");
            if (c.ends) want.push_back("SOChar(65)");
            want.insert(want.end(), {"SOBreak(2,0)", "=> -1"});
            EXPECT_EQ(FirstRead(Cat({B({code}), c.bytes, B({'A'})})), want);
        }
    }
}

TEST(Text, ScriptOutlivesTheReadCall) {
    // A pending script is kept between calls, but the replay does not repeat its on call: after
    // the stopping return, 'A' still brings SOAttr(10,0). With a wrong closing code the off call
    // comes before the error, since the character itself ends the script.
    RunCases({
        {"script pending over a stopping return", B({0xBD, 0x0A, 'A'}), 1,
         {"replay", "SOAttr(10,1)", "SOBreak(1,0)", "=> 0", "replay", "SOChar(65)", "SOAttr(10,0)", "SOBreak(2,0)",
          "=> -1"}},
        {"extended character ends the script before its closing code", B({0xBC, 0xE1, 0x41, 0x00}), 0,
         {"replay", "SOAttr(11,1)", "SOChar(65)", "SOAttr(11,0)", "SOError(1)", "=> -1", "replay", "SOBreak(2,0)",
          "=> -1"}},
        {"extended character cut short leaves the script pending", B({0xBC, 0xE1}), 0,
         {"replay", "SOAttr(11,1)", "SOError(1)", "=> -1", "replay", "SOBreak(2,0)", "=> -1"}},
    });
    // No character follows, so the recorded calls cannot tell a pending script from a lost one.
    // The stored field is checked instead: 2 for the subscript code 0xBC.
    Session s(B({0xBC, 0xE1}));
    s.read();
    EXPECT_EQ(s.proc->WpfSave.ScriptPending, 2);
}

TEST(Text, HardReturnResetsTheParagraph) {
    // 0xCC 0 20 0xCC: left indent one inch; 0xC3 0 0 0 0xC3: centring.
    const Bytes indentAndCentre = B({0xCC, 0, 20, 0xCC, 0xC3, 0, 0, 0, 0xC3});
    // The break is sent first, then the cleared indents, then left alignment, and the last two
    // just when there was something to clear; so the second 0x0A sends a bare break. A hard page
    // leaves both for the next hard return to clear.
    RunCases({
        {"nothing set: the break alone", B({'a', 0x0A, 'b'}), 0,
         {"replay", "SOChar(97)", "SOBreak(1,0)", "SOChar(98)", "SOBreak(2,0)", "=> -1"}},
        {"indents and centring cleared in order, once", Cat({indentAndCentre, B({0x0A, 0x0A})}), 0,
         {"replay", "SOIndents(1440,0,1440)", "SOAlign(3)", "SOBreak(1,0)", "SOIndents(0,0,0)", "SOAlign(1)",
          "SOBreak(1,0)", "SOBreak(2,0)", "=> -1"}},
        {"a hard page keeps indents and alignment", Cat({indentAndCentre, B({0x0C, 0x0A})}), 0,
         {"replay", "SOIndents(1440,0,1440)", "SOAlign(3)", "SOSpecial(4,1)", "SOBreak(1,0)", "SOIndents(0,0,0)",
          "SOAlign(1)", "SOBreak(2,0)", "=> -1"}},
        {"attributes, margins and a pending script stay",
         B({0x9D, 0xC0, 0, 0, 15, 70, 0xC0, 0xBD, 0x0A, 'A'}), 0,
         {"replay", "SOAttr(2,1)", "SOMargins(2160,10080)", "SOAttr(10,1)", "SOBreak(1,0)", "SOChar(65)",
          "SOAttr(10,0)", "SOBreak(2,0)", "=> -1"}},
    });
}

TEST(Text, HardReturnStoppingKeepsTheIndentsUntilTheNextReplay) {
    // The host's answer takes effect before the paragraph is reset, so a return that stops the
    // call leaves the indent of (20 - 10) * 144 = 1440, the centring and the tab count of 1
    // untouched.
    Session s(B({0xCC, 0, 20, 0xCC, 0xC3, 0, 0, 0, 0xC3, 0x09, 0x0A}), [](int32_t) { return 1; });
    s.read();
    WpfSave rec;
    VwGetData(&rec, s.proc);
    EXPECT_EQ(rec.IndentLeft, 1440);
    EXPECT_EQ(rec.IndentFirst, 1440);
    EXPECT_EQ(s.proc->AlignActive, 1);
    EXPECT_EQ(s.proc->TabCount, 1);
}

// TabCount: tabs since the last hard return, hard page or read call start,
// modulo 256.
struct CountCase {
    const char *name;
    Bytes bytes;
    int32_t breakAnswer;
    int tabCount;  // after the first read call
};

Bytes Tabs(int n, int byte = 0x09) { return Bytes(static_cast<size_t>(n), static_cast<uint8_t>(byte)); }

TEST(Text, TabCount) {
    // 0x09 0xB0 0x89 counts 1, 0, 1. After three tabs and a return, going on resets to 0 and the
    // last tab makes 1; stopping leaves 3, with the last tab still unread.
    const CountCase cases[] = {
        {"two tabs", B({0x09, 0x89}), 0, 2},
        {"a hard page resets", B({0x09, 0x09, 0x0C}), 0, 0},
        {"a hard page 0xB0 resets", B({0x09, 0xB0, 0x89}), 0, 1},
        {"255 tabs", Tabs(255), 0, 255},
        {"256 tabs wrap to 0", Tabs(256, 0x89), 0, 0},
        {"257 tabs", Tabs(257), 0, 1},
        {"a hard return going on resets", B({0x09, 0x09, 0x09, 0x0A, 0x09}), 0, 1},
        {"a hard return stopping does not", B({0x09, 0x09, 0x09, 0x0A, 0x09}), 1, 3},
        {"a soft return does not", B({0x09, 0x0D, 0x09}), 0, 2},
    };
    for (const CountCase &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t answer = c.breakAnswer;
        Session s(c.bytes, [answer](int32_t) { return answer; });
        s.read();
        EXPECT_EQ(s.proc->TabCount, c.tabCount);
        s.read();
        // Just the stopped case has a byte left for the second call. Its one tab gives 1, where a
        // count carried over would give 4.
        if (c.breakAnswer == 1) {
            EXPECT_EQ(s.proc->TabCount, 1);  // the next call starts again from 0
        }
    }
}

// The count decides which decimal stops the alignment character code 0xD8
// updates: the records past index TabCount. Three decimal stops at slots
// 0, 1, 2; after n tabs, 0xD8 makes ',' the alignment character.
TEST(Text, TabCountWrapSeenByTheAlignmentCharacter) {
    // 46 is '.', which the stops start with, and 44 is ','. After 256 tabs the count is 0, so
    // records 1 and 2 change; after 257 it is 1 and record 2 alone changes; after 255 no stop lies
    // past the count and no list is sent.
    struct {
        int tabs;
        Calls list;  // what 0xD8 sends
    } cases[] = {
        {1, {"SOTabsBegin()", Tab(0, 4, 46, 0, 1440), Tab(1, 4, 46, 0, 2880), Tab(2, 4, 44, 0, 4320), "SOTabsEnd()"}},
        {255, {}},
        {256, {"SOTabsBegin()", Tab(0, 4, 46, 0, 1440), Tab(1, 4, 44, 0, 2880), Tab(2, 4, 44, 0, 4320), "SOTabsEnd()"}},
        {257, {"SOTabsBegin()", Tab(0, 4, 46, 0, 1440), Tab(1, 4, 46, 0, 2880), Tab(2, 4, 44, 0, 4320), "SOTabsEnd()"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tabs);
        Session s(Cat({TabSetCode({20, 30, 40}, {3, 3, 3}), Tabs(c.tabs), B({0xD8, 0, ',', 0xD8})}));
        s.read();
        Calls got = s.take();
        // Finds the first tab call, for the assertion below: without a tab, lastTab would be
        // rend() and the range would begin at the start of the recording.
        auto firstAfterTabs = std::find(got.begin(), got.end(), "SOSpecial(1,1)");
        // Searches backwards because the list sent by the tab set itself comes before the tabs and
        // must stay out of the comparison.
        auto lastTab = std::find_if(got.rbegin(), got.rend(), [](const std::string &x) { return x == "SOSpecial(1,1)"; });
        ASSERT_NE(firstAfterTabs, got.end());
        // base() of the reverse iterator points one past the tab it found, so the range starts
        // with the first call after the last tab. Stopping two entries early leaves off
        // SOBreak(2,0) and the return value.
        Calls afterTabs(lastTab.base(), got.end() - 2);  // up to the end-of-file break
        EXPECT_EQ(afterTabs, c.list) << Join(afterTabs);
    }
}

}  // namespace
