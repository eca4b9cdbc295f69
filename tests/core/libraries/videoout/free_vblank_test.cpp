// Run with ORVEX_VBLANK_HZ=0: the vblank runs free at 480 Hz and the frame limit follows the
// display (60 without one).
#include "tests/core/libraries/videoout/videoout_test_support.h"

using namespace VideoOutTest;

namespace {

using FreeVblank = DriverTest;

TEST_F(FreeVblank, VblanksComeAbout480TimesASecondWithTheDisplaysLimit) {
    DriverTest::TearDown();
    testing::internal::CaptureStdout();
    Restart();
    ASSERT_TRUE(WaitUntil([&] { return VblankCount() > 0; }));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("VideoOut: vblank 480 Hz, frame limit 60 FPS\n"), std::string::npos) << out;

    // 240 are due in half a second; a loaded machine delays the vblank thread, so the floor only
    // keeps the rate well above the display's 60 Hz (30 vblanks).
    const u64 before = VblankCount();
    std::this_thread::sleep_for(500ms);
    const u64 vblanks = VblankCount() - before;
    EXPECT_GE(vblanks, 60u);
    EXPECT_LE(vblanks, 360u);
}

} // namespace
