// A guest game that flips through video out while the GPU side runs with its window: the real
// loader, import binding, graphics driver, command processor, interrupts and present thread.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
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

} // namespace
