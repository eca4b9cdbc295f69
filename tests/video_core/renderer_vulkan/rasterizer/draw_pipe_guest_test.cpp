// Guest games with the draw pipe switched on: the real loader, graphics driver and command
// processor posting to the recording thread. A flip at the end of a command buffer reaches the
// presenter on the recording thread, a CPU flip behind a drain of the command queue; DMA fills and
// copies land before a later label write; a frame's fast clears dump the direct road's bytes.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/guest_frame_test.h"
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

class DrawPipeFrame : public orvex::test::GuestFrameTest {};

// The guest's fast clears (filtered draws on the pipe) and its DMA fill of the CMASK, with every
// packet's copies checked: the display buffer dumps as on the direct road, byte for byte.
TEST_F(DrawPipeFrame, FastClearsThroughThePipeDumpTheDirectRoadsBytes) {
    std::vector<std::vector<std::uint8_t>> dumps;
    for (const char* pipe : {"0", "1"}) {
        std::filesystem::remove_all(dump_dir);
        std::filesystem::create_directory(dump_dir);
        std::ofstream{trigger} << "";
        options.env["ORVEX_DRAW_PIPE"] = pipe;
        options.env["ORVEX_PIPE_VERIFY"] = "1";
        Start("fast_clear");
        const bool dumped = WaitForDumps(0);
        Finish();
        ASSERT_TRUE(dumped) << result.out << result.err;
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_THAT(orvex::test::Complaints(result.err), testing::IsEmpty()) << result.err;
        EXPECT_THAT(result.out, Not(HasSubstr("Draw pipe: "))) << "a verify report";
        dumps.push_back(orvex::test::ReadBytes(DisplayDump(0)));
    }
    ASSERT_EQ(dumps[1].size(), orvex::test::FRAME_BYTES);
    EXPECT_TRUE(dumps[0] == dumps[1]) << "the posted road's display buffer differs";
}

} // namespace
