// The example read call of the format's description: text, bold, a hard
// return answered with 1, then end of file.
#include <gtest/gtest.h>

#include "harness.h"

using namespace wp4test;

TEST(ReadCall, TextBoldHardReturnThenEof) {
    Session s(B({0x48, 0x69, 0x9D, 0x0A}), [](int32_t k) { return k == 1 ? 1 : 0; });
    s.read();
    s.read();
    Calls want = DefaultReplay();
    want.insert(want.end(), {"SOChar(72)", "SOChar(105)", "SOAttr(2,1)", "SOBreak(1,0)", "=> 0", "SOAttr(2,1)"});
    Calls replay = DefaultReplay();
    want.insert(want.end(), replay.begin(), replay.end());
    want.insert(want.end(), {"SOBreak(2,0)", "=> -1"});
    EXPECT_EQ(s.take(), want) << Join(want);
}
