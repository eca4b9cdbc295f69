// Guest games with the draw pipe switched on: the real loader, graphics driver and command
// processor posting to the recording thread. A flip at the end of a command buffer reaches the
// presenter on the recording thread, a CPU flip behind a drain of the command queue; DMA fills and
// copies land before a later label write.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

namespace {

using testing::HasSubstr;
using testing::Not;

orvex::test::ChildResult RunGuest(const char* guest, const std::string& markers) {
    orvex::test::XvfbServer server;
    EXPECT_FALSE(server.display().empty()) << "could not start Xvfb for the window (install xvfb)";
    orvex::test::TempDir dir;
    orvex::test::ChildOptions options;
    options.working_dir = dir.path();
    options.timeout_seconds = 120;
    options.env = server.ChildEnv();
    options.env["VK_ICD_FILENAMES"] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    options.env["ORVEX_GPU_LOG"] = "info";
    options.env["ORVEX_FPS_LIMIT"] = std::nullopt;
    options.env["ORVEX_VBLANK_HZ"] = std::nullopt;
    options.env["ORVEX_DRAW_PIPE"] = "1";
    options.env["ORVEX_VK_MARKERS"] = markers;
    return orvex::test::RunChild(orvex::test::OrvexBinary(),
                                 {std::string(ORVEX_GUEST_DIR) + "/" + guest}, options);
}

// Host labels keep the pipe unused: the same guests then run with every call made at once.
class DrawPipeGuest : public testing::TestWithParam<const char*> {};

TEST_P(DrawPipeGuest, FlipsAtTheFlipMarkerAndFromTheCpu) {
    const auto r = RunGuest("videoout.bin", GetParam());
    EXPECT_EQ(r.exit_code, 100) << r.out << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("<Critical>")));
}

TEST_P(DrawPipeGuest, DmaResultsAreInMemoryBeforeALaterMarkerLands) {
    const auto r = RunGuest("dma_data.bin", GetParam());
    EXPECT_EQ(r.exit_code, 100) << r.out << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("<Critical>")));
    EXPECT_THAT(r.err, Not(HasSubstr("<Error>")));
}

INSTANTIATE_TEST_SUITE_P(Markers, DrawPipeGuest, testing::Values("0", "1"));

} // namespace
