// Character attributes: the on/off codes, the underline mode code 0xDA, the
// one-character scripts, and how the replay carries attributes across calls.
#include <gtest/gtest.h>

#include <memory>

#include "harness.h"

using namespace wp4test;

TEST(Attributes, OnOffCodesActOnlyOnChange) {
    ExpectFirstReads({
        {"bold on twice, off twice", B({0x9D, 0x9D, 0x9C, 0x9C}), {"SOAttr(2,1)", "SOAttr(2,0)"}},
        {"bold off while off", B({0x9C}), {}},
        {"underline in the default mode 0", B({0x94, 0x95}), {"SOAttr(13,1)", "SOAttr(13,0)"}},
        {"underline repeated", B({0x94, 0x94, 0x95, 0x95}), {"SOAttr(13,1)", "SOAttr(13,0)"}},
        {"underline off while off", B({0x95}), {}},
        {"strikeout", B({0x92, 0x92, 0x93}), {"SOAttr(12,1)", "SOAttr(12,0)"}},
        {"strikeout off while off", B({0x93, 0x93}), {}},
        {"attributes are independent", B({0x9D, 0x92, 0x94, 0x9C, 0x93, 0x95}),
         {"SOAttr(2,1)", "SOAttr(12,1)", "SOAttr(13,1)", "SOAttr(2,0)", "SOAttr(12,0)", "SOAttr(13,0)"}},
    });
}

TEST(Attributes, UnderlineModeCode) {
    ExpectFirstReads({
        {"mode 2 while off sends nothing; 0x94 uses it", B({0xDA, 0x00, 0x02, 0xDA, 0x94}), {"SOAttr(4,1)"}},
        {"mode byte 5 AND 3 is mode 1", B({0xDA, 0x00, 0x05, 0xDA, 0x94, 0x95}), {"SOAttr(5,1)", "SOAttr(5,0)"}},
        {"mode 3 uses attribute 5", B({0xDA, 0x00, 0x03, 0xDA, 0x94}), {"SOAttr(5,1)"}},
        {"first payload byte is ignored", B({0xDA, 0xFF, 0x00, 0xDA, 0x94}), {"SOAttr(13,1)"}},
        {"on in mode 0, change to 1", B({0x94, 0xDA, 0x00, 0x01, 0xDA}),
         {"SOAttr(13,1)", "SOAttr(13,0)", "SOAttr(5,1)"}},
        {"modes 1 -> 3 share attribute 5 yet send off then on",
         B({0xDA, 0x00, 0x01, 0xDA, 0x94, 0xDA, 0x00, 0x03, 0xDA}), {"SOAttr(5,1)", "SOAttr(5,0)", "SOAttr(5,1)"}},
        {"on in mode 2, byte 6 is mode 2 again", B({0xDA, 0x00, 0x02, 0xDA, 0x94, 0xDA, 0x00, 0x06, 0xDA}),
         {"SOAttr(4,1)"}},
        {"off code uses the mode in force", B({0x94, 0xDA, 0x00, 0x02, 0xDA, 0x95}),
         {"SOAttr(13,1)", "SOAttr(13,0)", "SOAttr(4,1)", "SOAttr(4,0)"}},
        {"closing mismatch after the change", B({0x94, 0xDA, 0x00, 0x01, 0xD0}),
         {"SOAttr(13,1)", "SOAttr(13,0)", "SOAttr(5,1)"}, true},
        {"end of file for the mode byte gives mode 3", B({0x94, 0xDA, 0x00}),
         {"SOAttr(13,1)", "SOAttr(13,0)", "SOAttr(5,1)"}, true},
        {"end of file right after the code", B({0x94, 0xDA}), {"SOAttr(13,1)", "SOAttr(13,0)", "SOAttr(5,1)"}, true},
        {"end of file while underline is off", B({0xDA}), {}, true},
    });
}

TEST(Attributes, ModeStandsAfterClosingMismatch) {
    // The new mode and its calls stand; the next call replays underline in
    // mode 1 and decodes on after the byte that failed.
    Session s(B({0x94, 0xDA, 0x00, 0x01, 0xD0, 0x95}));
    s.read();
    EXPECT_EQ(s.proc->WpfSave.UnderlineMode, 1);
    s.take();
    s.read();
    Calls want = {"SOAttr(5,1)"};
    Calls replay = DefaultReplay();
    want.insert(want.end(), replay.begin(), replay.end());
    want.insert(want.end(), {"SOAttr(5,0)", "SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(s.take(), want) << Join(want);
}

TEST(Attributes, OneCharacterScripts) {
    ExpectFirstReads({
        {"0xBC then a character", B({0xBC, 0x41}), {"SOAttr(11,1)", "SOChar(65)", "SOAttr(11,0)"}},
        {"0xBD then a character", B({0xBD, 0x41}), {"SOAttr(10,1)", "SOChar(65)", "SOAttr(10,0)"}},
        {"only the next character", B({0xBD, 0x41, 0x42}), {"SOAttr(10,1)", "SOChar(65)", "SOAttr(10,0)", "SOChar(66)"}},
        {"other attributes leave it pending", B({0xBC, 0x9D, 0x41}),
         {"SOAttr(11,1)", "SOAttr(2,1)", "SOChar(65)", "SOAttr(11,0)"}},
        {"acts every time; the last one is ended", B({0xBC, 0xBD, 0x41}),
         {"SOAttr(11,1)", "SOAttr(10,1)", "SOChar(65)", "SOAttr(10,0)"}},
        {"survives a tab, a format code and a hard return", B({0xBD, 0x09, 0xC1, 0x00, 0x02, 0xC1, 0x0A, 0x41}),
         {"SOAttr(10,1)", "SOSpecial(1,1)", "SOSpacing(3,240,0,0)", "SOBreak(1,0)", "SOChar(65)", "SOAttr(10,0)"}},
        {"pending at end of file", B({0xBC}), {"SOAttr(11,1)"}},
    });
}

TEST(Attributes, PendingScriptIsNotReplayed) {
    // The replay sends nothing for the script; the first character of the
    // next call is followed by its end.
    Session s(B({0xBD, 0x0A, 0x41}), [](int32_t k) { return k == 1 ? 1 : 0; });
    s.read();
    s.take();
    s.read();
    Calls want = DefaultReplay();
    want.insert(want.end(), {"SOChar(65)", "SOAttr(10,0)", "SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(s.take(), want) << Join(want);
}

TEST(Attributes, ReplaySendsAttributesThatAreOn) {
    // Bold, strikeout and underline in mode 3 on when the call returns: the
    // next replay starts them in the order bold, strikeout, underline.
    Session s(B({0x94, 0xDA, 0x00, 0x03, 0xDA, 0x92, 0x9D, 0x0A}), [](int32_t k) { return k == 1 ? 1 : 0; });
    s.read();
    s.take();
    s.read();
    Calls want = {"SOAttr(2,1)", "SOAttr(12,1)", "SOAttr(5,1)"};
    Calls replay = DefaultReplay();
    want.insert(want.end(), replay.begin(), replay.end());
    want.insert(want.end(), {"SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(s.take(), want) << Join(want);
}

// Records the host restored with values no code of the document produces.
class RestoredAttributes : public ::testing::Test {
protected:
    Calls ReadWith(Bytes doc, void (*edit)(WpfSave &)) {
        s = std::make_unique<Session>(std::move(doc));
        WpfSave save;
        VwGetData(&save, s->proc);
        edit(save);
        VwSetData(&save, s->proc);
        s->read();
        return s->take();
    }
    std::unique_ptr<Session> s;
};

TEST_F(RestoredAttributes, UnderlineModeAboveThreeSendsNothing) {
    Calls got = ReadWith(B({0x95, 0x94, 0xDA, 0x00, 0x01, 0xDA}), [](WpfSave &w) {
        w.Underline = 1;
        w.UnderlineMode = 5;
    });
    // The replay sends no underline; 0x95 and 0x94 change the flag silently;
    // the mode change ends nothing and starts attribute 5.
    Calls want = DefaultReplay();
    want.insert(want.end(), {"SOAttr(5,1)", "SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(got, want) << Join(want);
    EXPECT_EQ(s->proc->WpfSave.Underline, 1);
    EXPECT_EQ(s->proc->WpfSave.UnderlineMode, 1);
}

TEST_F(RestoredAttributes, FlagTestsCompareTheWholeByte) {
    // A flag holding 2 is neither off (0) nor on (1): both codes leave it.
    Calls got = ReadWith(B({0x9D, 0x9C, 0x92, 0x93}), [](WpfSave &w) {
        w.Bold = 2;
        w.Strikeout = 2;
    });
    Calls want = {"SOAttr(2,1)", "SOAttr(12,1)"};
    Calls replay = DefaultReplay();
    want.insert(want.end(), replay.begin(), replay.end());
    want.insert(want.end(), {"SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(got, want) << Join(want);
    EXPECT_EQ(s->proc->WpfSave.Bold, 2);
    EXPECT_EQ(s->proc->WpfSave.Strikeout, 2);
}
