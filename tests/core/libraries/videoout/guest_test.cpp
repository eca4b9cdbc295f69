// A guest game that flips through video out while the GPU side runs with its window: the real
// loader, import binding, graphics driver, command processor, interrupts and present thread.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/guest_frame_test.h"
#include "tests/support/xvfb_server.h"

namespace {

using testing::ContainsRegex;
using testing::HasSubstr;

TEST(VideoOutGuest, FlipsAtTheFlipMarkerAndFromTheCpuWithTheirEvents) {
    orvex::test::XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "could not start Xvfb for the window (install xvfb)";
    orvex::test::TempDir dir;
    orvex::test::ChildOptions options;
    options.working_dir = dir.path();
    options.timeout_seconds = 60;
    options.env = server.ChildEnv();
    options.env["ORVEX_FPS_LIMIT"] = std::nullopt;
    options.env["ORVEX_VBLANK_HZ"] = std::nullopt;
    const auto r = orvex::test::RunChild(orvex::test::OrvexBinary(),
                                         {std::string(ORVEX_GUEST_DIR) + "/videoout.bin"}, options);
    EXPECT_EQ(r.exit_code, 100) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("VideoOut: vblank 60 Hz, frame limit 0 FPS\n"));
    // The event-queue and event-flag libraries' 24, the movie player's 26, the graphics driver's 254
    // and video out's 30.
    EXPECT_THAT(r.out, ContainsRegex("GPU: window and Vulkan presenter ready; SDK 0x[0-9a-f]{8}, "
                                     "334 HLE symbols\n"));
}

// A guest's display buffers that the presenter's frames must survive, run with the validation
// layer on the software driver: the run ends with the guest's own exit code 0, and the only
// complaints are the refusals the guest met.
class DisplayBufferGuest : public testing::Test {
protected:
    orvex::test::ChildResult Run(const std::string& guest) {
        orvex::test::ChildOptions options;
        options.working_dir = dir.path();
        options.timeout_seconds = 180;
        options.env = server.ChildEnv();
        options.env["VK_ICD_FILENAMES"] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
        options.env["ORVEX_VK_VALIDATION"] = "1";
        options.env["ORVEX_GPU_USER_DIR"] = std::nullopt;
        return orvex::test::RunChild(orvex::test::OrvexBinary(),
                                     {std::string(ORVEX_GUEST_DIR) + "/" + guest + ".bin"}, options);
    }

    orvex::test::XvfbServer server{"1920x1080x24"};
    orvex::test::TempDir dir;
};

// 3840 x 1 texels fitted into the 1920 x 1080 window make frame slots of 1920 x 1.
TEST_F(DisplayBufferGuest, AWideBufferOfOneRowIsFlippedToTheEnd) {
    ASSERT_FALSE(server.display().empty()) << "could not start Xvfb for the window (install xvfb)";
    const auto r = Run("display_wide");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(orvex::test::Complaints(r.err), testing::IsEmpty()) << r.err;
}

TEST_F(DisplayBufferGuest, BuffersOfNoAreaOrAnUnknownFormatAreRefusedAndTheGameGoesOn) {
    ASSERT_FALSE(server.display().empty()) << "could not start Xvfb for the window (install xvfb)";
    const auto r = Run("display_empty");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> complaints = orvex::test::Complaints(r.err);
    ASSERT_EQ(complaints.size(), 3u) << r.err;
    EXPECT_THAT(complaints[0], HasSubstr("Invalid buffer size = 0x0"));
    EXPECT_THAT(complaints[1], HasSubstr("Invalid pixelFormat = 0x12345678"));
    EXPECT_THAT(complaints[2], HasSubstr("Slot in bufferIndex = 0 is not registered"));
}

} // namespace
