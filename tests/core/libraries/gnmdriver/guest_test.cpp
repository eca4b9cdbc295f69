// A guest game that submits command buffers through the graphics driver while the GPU side runs
// with its window: the real loader, import binding, command processor and interrupts.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

namespace {

using testing::ContainsRegex;
using testing::HasSubstr;

// With ORVEX_COPY_GPU_BUFFERS on, the command processor runs copies of the buffers, made in the
// space the registration reserved for them.
class GnmSubmitGuest : public testing::TestWithParam<const char*> {};

TEST_P(GnmSubmitGuest, SubmitsSeesTheGpuWriteAndClosesTheFrame) {
    orvex::test::XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "could not start Xvfb for the window (install xvfb)";
    orvex::test::TempDir dir;
    orvex::test::ChildOptions options;
    options.working_dir = dir.path();
    options.timeout_seconds = 60;
    options.env = server.ChildEnv();
    options.env["ORVEX_GPU_LOG"] = "info";
    options.env["ORVEX_COPY_GPU_BUFFERS"] = GetParam();
    const auto r = orvex::test::RunChild(orvex::test::OrvexBinary(),
                                         {std::string(ORVEX_GUEST_DIR) + "/gnm_submit.bin"}, options);
    EXPECT_EQ(r.exit_code, 100) << r.out << r.err;
    // The event-queue and event-flag libraries' 24, the movie player's 26, the graphics driver's 254
    // and video out's 30.
    EXPECT_THAT(r.out, ContainsRegex("GPU: window and Vulkan presenter ready; SDK 0x[0-9a-f]{8}, "
                                     "334 HLE symbols\n"));
    EXPECT_THAT(r.err, ContainsRegex("GPU \\[Lib.GnmDriver\\] <Info> [a-z_]+\\.cpp:[0-9]+ "
                                     "RegisterLib: Initializing presenter\n"));
    EXPECT_THAT(r.err, HasSubstr("sceGnmMapComputeQueue: ASC pipe 0 queue 0 mapped to vqueue 1\n"));
    // Handle 2 names no video-out port.
    EXPECT_THAT(r.err, ContainsRegex("<Error> [a-z_]+\\.cpp:[0-9]+ "
                                     "sceGnmSubmitAndFlipCommandBuffersForWorkload: Flip request "
                                     "failed\n"));
}

INSTANTIATE_TEST_SUITE_P(CopyGpuBuffers, GnmSubmitGuest, testing::Values("0", "1"));

} // namespace
