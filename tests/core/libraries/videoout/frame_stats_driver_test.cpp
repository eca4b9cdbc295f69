// The driver's flips feed the frame statistics only when ORVEX_FRAME_STATS is on: this runs in one
// program without it and in one with it and ORVEX_STALL_MS=50 (FRAME_STATS_ON says which; the
// suite's name, FRAME_STATS_SUITE, differs between the two).
#include "core/libraries/videoout/frame_stats.h"
#include "tests/core/libraries/videoout/videoout_test_support.h"

using namespace Libraries::VideoOut;
using namespace VideoOutTest;

namespace {

using FRAME_STATS_SUITE = DriverTest;

TEST_F(FRAME_STATS_SUITE, AGapBetweenFlipsIsReportedOnlyWhenOn) {
    ASSERT_EQ(FrameStats::Enabled(), FRAME_STATS_ON != 0);
    ASSERT_EQ(OpenWithBuffers(1), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 0), 0);
    ASSERT_TRUE(WaitForFlips(1));
    std::this_thread::sleep_for(150ms);
    ASSERT_EQ(sceVideoOutSubmitFlip(1, 0, 1, 1), 0);
    ASSERT_TRUE(WaitForFlips(2));
    DriverTest::TearDown();
    const std::string out = testing::internal::GetCapturedStdout();
    size_t stalls = 0;
    for (size_t at = out.find("Stall: "); at != std::string::npos; at = out.find("Stall: ", at + 1)) {
        ++stalls;
    }
    EXPECT_EQ(stalls, FRAME_STATS_ON ? 1u : 0u) << out;
}

} // namespace
