// A guest game's DMA_DATA fills and copies of its own memory, with the GPU side running with its
// window: the real loader, graphics driver, command processor and rasterizer on the software
// driver.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

namespace {

using testing::HasSubstr;
using testing::Not;

TEST(RasterizerGuest, DmaResultsAreInMemoryBeforeALaterMarkerLands) {
    orvex::test::XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "could not start Xvfb for the window (install xvfb)";
    orvex::test::TempDir dir;
    orvex::test::ChildOptions options;
    options.working_dir = dir.path();
    options.timeout_seconds = 120;
    options.env = server.ChildEnv();
    options.env["VK_ICD_FILENAMES"] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    options.env["ORVEX_GPU_LOG"] = "info";
    const auto r = orvex::test::RunChild(orvex::test::OrvexBinary(),
                                         {std::string(ORVEX_GUEST_DIR) + "/dma_data.bin"}, options);
    EXPECT_EQ(r.exit_code, 100) << r.out << r.err;
    // The default settings want object motion, and the software driver can store from vertices.
    const std::string motion_line = "Object motion: on (4194304 vertices per frame)\n";
    const size_t first = r.out.find(motion_line);
    EXPECT_NE(first, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(motion_line, first + 1), std::string::npos) << "printed once\n" << r.out;
    EXPECT_THAT(r.err, Not(HasSubstr("<Critical>")));
    EXPECT_THAT(r.err, Not(HasSubstr("<Error>")));
}

} // namespace
