// Margins, indents and alignment: 0xC0, 0xC2, 0xC3, 0xC4, 0xCC, 0xE0.
#include <gtest/gtest.h>

#include <memory>

#include "harness.h"

using namespace wp4test;

namespace {

// Lists the calls expected when a read begins by restating the state in force. The calls in
// afterFontSize go right behind the font size, which is where indents left over from a failed code
// are taken back, ahead of the rest.
Calls Replay(const char *margins, const Calls &afterFontSize = {}) {
    Calls c = {"SOFontSize(24)"};
    c.insert(c.end(), afterFontSize.begin(), afterFontSize.end());
    c.insert(c.end(), {"SOAlign(1)", "SOTabsBegin()", "SOTabsEnd()", margins, "SOIndents(0,0,0)",
                       "SOSpacing(3,240,0,0)"});
    return c;
}

Calls Then(Calls c, const Calls &more) {
    c.insert(c.end(), more.begin(), more.end());
    return c;
}

}  // namespace

TEST(Margins, MarginCode) {
    // A column is 144 units: 0x0A is 10 x 144 = 1440 and 0x4B is 75 x 144 = 10800. A byte missing
    // at the end of the file counts as -1, hence -144, and the call is still made.
    // SOIndents(0,0,0) follows only where an indent was in force, so the first row has none. The
    // trailing true marks rows whose code is cut short or closed by the wrong byte.
    ExpectFirstReads({
        {"margins with all indents 0", B({0xC0, 0x00, 0x00, 0x0A, 0x4B, 0xC0}), {"SOMargins(1440,10800)"}},
        {"first two bytes are passed over", B({0xC0, 0xFF, 0xFF, 0x14, 0x50, 0xC0}), {"SOMargins(2880,11520)"}},
        {"indents in force are cleared", B({0xCC, 0x00, 0x0F, 0xCC, 0xC0, 0x00, 0x00, 0x0A, 0x4B, 0xC0}),
         {"SOIndents(720,0,720)", "SOMargins(1440,10800)", "SOIndents(0,0,0)"}},
        {"a first-line indent alone is cleared too", B({0xC2, 0x01, 0xC2, 0xC0, 0x00, 0x00, 0x0A, 0x4B, 0xC0}),
         {"SOIndents(0,0,-144)", "SOMargins(1440,10800)", "SOIndents(0,0,0)"}},
        {"column 255", B({0xC0, 0x00, 0x00, 0xFF, 0xFF, 0xC0}), {"SOMargins(36720,36720)"}},
        {"closing mismatch after the call", B({0xC0, 0x00, 0x00, 0x14, 0x50, 0xC1}), {"SOMargins(2880,11520)"}, true},
        {"end of file for both columns", B({0xC0, 0x00, 0x00}), {"SOMargins(-144,-144)"}, true},
        {"end of file for the right column", B({0xC0, 0x00, 0x00, 0x0A}), {"SOMargins(1440,-144)"}, true},
        {"end of file right after the code", B({0xC0}), {"SOMargins(-144,-144)"}, true},
    });
}

TEST(Margins, IndentCodes) {
    // SOIndents takes the left, right and first-line indent, measured from margins of 1440 and
    // 10800. For 0xCC, column 15 gives 2160 - 1440 = 720 as both left and first-line indent. For
    // 0xE0 a first byte above 0 is the right column: 0x46 gives 10800 - 70 x 144 = 720, and 0x80,
    // taken as 128, gives 10800 - 18432 = -7632. With a first byte of 0 the second is a distance:
    // five columns add 720 to the indents.
    ExpectFirstReads({
        {"margin release", B({0xC2, 0x05, 0xC2}), {"SOIndents(0,0,-720)"}},
        {"margin release adds up", B({0xC2, 0x05, 0xC2, 0xC2, 0x05, 0xC2}), {"SOIndents(0,0,-720)", "SOIndents(0,0,-1440)"}},
        {"left indent", B({0xCC, 0x00, 0x0F, 0xCC}), {"SOIndents(720,0,720)"}},
        {"left indent left of the margin", B({0xCC, 0x00, 0x05, 0xCC}), {"SOIndents(-720,0,-720)"}},
        {"left indent keeps the right indent", B({0xE0, 0x46, 0x0F, 0xE0, 0xCC, 0x00, 0x14, 0xCC}),
         {"SOIndents(720,720,0)", "SOIndents(1440,720,1440)"}},
        {"left indent against a changed margin", B({0xC0, 0x00, 0x00, 0x14, 0x50, 0xC0, 0xCC, 0x00, 0x0F, 0xCC}),
         {"SOMargins(2880,11520)", "SOIndents(-720,0,-720)"}},
        {"absolute indent", B({0xE0, 0x46, 0x0F, 0xE0}), {"SOIndents(720,720,0)"}},
        {"absolute indent keeps the first-line indent", B({0xC2, 0x05, 0xC2, 0xE0, 0x46, 0x0F, 0xE0}),
         {"SOIndents(0,0,-720)", "SOIndents(720,720,-720)"}},
        {"first byte 0x80 is above 0: absolute form", B({0xE0, 0x80, 0x0F, 0xE0}), {"SOIndents(720,-7632,0)"}},
        {"first byte 0xFF is above 0: absolute form", B({0xE0, 0xFF, 0x0F, 0xE0}), {"SOIndents(720,-25920,0)"}},
        {"relative indent adds up", B({0xE0, 0x00, 0x05, 0xE0, 0xE0, 0x00, 0x05, 0xE0}),
         {"SOIndents(720,720,720)", "SOIndents(1440,1440,1440)"}},
        {"relative indent starts from the first-line indent", B({0xCC, 0x00, 0x0F, 0xCC, 0xE0, 0x00, 0x05, 0xE0}),
         {"SOIndents(720,0,720)", "SOIndents(1440,720,1440)"}},
        {"a hard return takes the indents back", B({0xE0, 0x00, 0x05, 0xE0, 0x0A, 0xE0, 0x00, 0x05, 0xE0}),
         {"SOIndents(720,720,720)", "SOBreak(1,0)", "SOIndents(0,0,0)", "SOIndents(720,720,720)"}},
    });
}

TEST(Margins, IndentCodesFailing) {
    // The indent is sent before the closing byte is checked, so a mismatch still shows it. Missing
    // bytes count as -1: 0xC2 then moves the first line by +144, 0xCC gives -144 - 1440 = -1584,
    // and 0xE0 cut after 5 gives that same left indent with 10800 - 720 = 10080 on the right.
    ExpectFirstReads({
        {"margin release, mismatch", B({0xC2, 0x05, 0xC0}), {"SOIndents(0,0,-720)"}, true},
        {"margin release, end of file: -1 column", B({0xC2}), {"SOIndents(0,0,144)"}, true},
        {"left indent, mismatch", B({0xCC, 0x00, 0x0F, 0xCD}), {"SOIndents(720,0,720)"}, true},
        {"left indent, end of file for the column", B({0xCC, 0x00}), {"SOIndents(-1584,0,-1584)"}, true},
        {"indent, mismatch", B({0xE0, 0x46, 0x0F, 0x0A}), {"SOIndents(720,720,0)"}, true},
        {"indent, end of file for A: relative form with -1", B({0xE0}), {"SOIndents(-144,-144,-144)"}, true},
        {"indent, end of file for B", B({0xE0, 0x05}), {"SOIndents(-1584,10080,0)"}, true},
    });
}

TEST(Margins, CentringAndFlushRight) {
    // SOAlign is 1 for left, 2 for right and 3 for centred, and P is the first byte after the
    // code. The return to SOAlign(1) comes at a hard return, once however often centring was sent,
    // and after the indents are cleared. A page break leaves the alignment alone.
    ExpectFirstReads({
        {"centring", B({0xC3, 0x00, 0x00, 0x00, 0xC3}), {"SOAlign(3)"}},
        {"P 1 does nothing", B({0xC3, 0x01, 0x00, 0x00, 0xC3}), {}},
        {"only P counts", B({0xC3, 0x02, 0x01, 0x01, 0xC3}), {"SOAlign(3)"}},
        {"centring ends at a hard return", B({0xC3, 0x00, 0x00, 0x00, 0xC3, 0x0A}),
         {"SOAlign(3)", "SOBreak(1,0)", "SOAlign(1)"}},
        {"P 1 sets no alignment", B({0xC3, 0x01, 0x00, 0x00, 0xC3, 0x0A}), {"SOBreak(1,0)"}},
        {"sent again, ended once", B({0xC3, 0x00, 0x00, 0x00, 0xC3, 0xC3, 0x00, 0x00, 0x00, 0xC3, 0x0A}),
         {"SOAlign(3)", "SOAlign(3)", "SOBreak(1,0)", "SOAlign(1)"}},
        {"flush right", B({0xC4, 0x0A, 0x00, 0x00, 0xC4, 0x0A}), {"SOAlign(2)", "SOBreak(1,0)", "SOAlign(1)"}},
        {"0xC4 with another P is a tab", B({0xC4, 0x05, 0x00, 0x00, 0xC4, 0x0A}), {"SOSpecial(1,2)", "SOBreak(1,0)"}},
        {"0xC4 with P 1 is a tab", B({0xC4, 0x01, 0x00, 0x00, 0xC4}), {"SOSpecial(1,2)"}},
        {"alignment outlives a page, margins and indents",
         B({0xC3, 0x00, 0x00, 0x00, 0xC3, 0x0C, 0xC0, 0x00, 0x00, 0x0A, 0x4B, 0xC0, 0xCC, 0x00, 0x0F, 0xCC, 0x0A}),
         {"SOAlign(3)", "SOSpecial(4,1)", "SOMargins(1440,10800)", "SOIndents(720,0,720)", "SOBreak(1,0)",
          "SOIndents(0,0,0)", "SOAlign(1)"}},
        {"closing code of the other code", B({0xC3, 0x00, 0x00, 0x00, 0xC4}), {"SOAlign(3)"}, true},
        {"centring, end of file: P -1 is not 1", B({0xC3}), {"SOAlign(3)"}, true},
        {"centring P 1, end of file", B({0xC3, 0x01}), {}, true},
        {"0xC4, end of file: P -1 is not 0x0A", B({0xC4}), {"SOSpecial(1,2)"}, true},
        {"flush right, end of file", B({0xC4, 0x0A, 0x00}), {"SOAlign(2)"}, true},
    });
}

TEST(Margins, FlushRightFallBackCountsTabs) {
    Bytes doc;
    for (int i = 0; i < 257; ++i) doc = Cat({doc, B({0xC4, 0x05, 0x00, 0x00, 0xC4})});
    // One tab, the flush right code and a hard return make up the first read, which stops at that
    // return with the alignment still in force. The 257 tabs are left for the second read.
    Session s(Cat({B({0xC4, 0x05, 0x00, 0x00, 0xC4, 0xC4, 0x0A, 0x00, 0x00, 0xC4, 0x0A}), doc}),
              [](int32_t k) { return k == 1 ? 1 : 0; });
    s.read();
    EXPECT_EQ(s.proc->TabCount, 1);  // flush right is not a tab
    EXPECT_EQ(s.proc->AlignActive, 1);
    s.read();
    // The count starts again with the new read: 257 mod 256 = 1, where carrying on from the first
    // tab would give 258 mod 256 = 2.
    EXPECT_EQ(s.proc->TabCount, 1);  // 257 tabs, counted modulo 256
    EXPECT_EQ(s.proc->AlignActive, 0);
}

// A failed closing code leaves the handler's effects standing; the next read
// call replays them (margins) or takes them back (indents, alignment) and
// continues after the byte that failed.
TEST(Margins, NextCallAfterMismatch) {
    // The field first holds the calls sent before the error, second those of the following read up
    // to the end of the document. The 0x41 behind the bad closing byte has to come out as
    // SOChar(65), which shows that the failing byte is not read again.
    struct {
        const char *name;
        Bytes in;
        Calls first;
        Calls second;
    } cases[] = {
        {"margins", B({0xC0, 0x00, 0x00, 0x14, 0x50, 0xC1, 0x41}), {"SOMargins(2880,11520)"},
         Then(Replay("SOMargins(2880,11520)"), {"SOChar(65)"})},
        {"margins at end of file", B({0xC0, 0x00}), {"SOMargins(-144,-144)"}, Replay("SOMargins(-144,-144)")},
        {"left indent", B({0xCC, 0x00, 0x0F, 0xCD, 0x41}), {"SOIndents(720,0,720)"},
         Then(Replay("SOMargins(1440,10800)", {"SOIndents(0,0,0)"}), {"SOChar(65)"})},
        {"centring", B({0xC3, 0x00, 0x00, 0x00, 0xC4, 0x41}), {"SOAlign(3)"},
         Then(Replay("SOMargins(1440,10800)"), {"SOChar(65)"})},
    };
    for (auto &c : cases) {
        Session s(c.in);
        s.read();
        s.read();
        Calls want = Then(DefaultReplay(), c.first);
        want = Then(want, {"SOError(1)", "=> -1"});
        want = Then(want, c.second);
        want = Then(want, {"SOBreak(2,0)", "=> -1"});
        EXPECT_EQ(s.take(), want) << c.name << "\n" << Join(want);
    }
}

// Margins restored by the host with values no margin code yields: they enter
// the indent arithmetic with their 32-bit value, which wraps around.
TEST(Margins, ArithmeticWrapsAroundWithRestoredMargins) {
    // The margins are unsigned so that they hold the bit patterns directly: 0xFFFFFF70 is -144. In
    // the first row the indent is 2160 - (-144) = 2304. In the second, 2160 + 2^31 passes the
    // largest signed value and comes out as 2160 - 2^31 = -2147481488.
    struct {
        const char *name;
        uint32_t left, right;
        Bytes in;
        const char *margins;
        const char *indents;
    } cases[] = {
        {"left margin -144", 0xFFFFFF70u, 10800, B({0xCC, 0x00, 0x0F, 0xCC}), "SOMargins(-144,10800)",
         "SOIndents(2304,0,2304)"},
        {"left margin 2^31", 0x80000000u, 10800, B({0xCC, 0x00, 0x0F, 0xCC}), "SOMargins(-2147483648,10800)",
         "SOIndents(-2147481488,0,-2147481488)"},
        {"right margin 2^31", 1440, 0x80000000u, B({0xE0, 0x01, 0x0F, 0xE0}), "SOMargins(1440,-2147483648)",
         "SOIndents(720,2147483504,0)"},
        {"left margin -(2^31 - 1), absolute indent", 0x80000001u, 10800, B({0xE0, 0x01, 0xFF, 0xE0}),
         "SOMargins(-2147483647,10800)", "SOIndents(-2147446929,10656,0)"},
    };
    for (auto &c : cases) {
        Session s(c.in);
        WpfSave save;
        // The state is fetched first and only its margins are replaced, so the other fields go
        // back as they were. This happens before the first read, whose replay therefore already
        // shows the new margins.
        VwGetData(&save, s.proc);
        save.LeftMargin = c.left;
        save.RightMargin = c.right;
        VwSetData(&save, s.proc);
        s.read();
        Calls want = Then(Replay(c.margins), {c.indents, "SOBreak(2,0)", "=> -1"});
        EXPECT_EQ(s.take(), want) << c.name << "\n" << Join(want);
    }
}
