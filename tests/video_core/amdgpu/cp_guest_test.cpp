// A guest game whose command buffers carry labels, fences and a constant command buffer, and which
// feeds a compute ring, while the GPU side runs with its window: the real loader, graphics driver,
// command processor, interrupts and event queues.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

namespace {

using testing::HasSubstr;

TEST(CommandProcessorGuest, LabelsFencesAndInterruptsReachTheGame) {
    orvex::test::XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "could not start Xvfb for the window (install xvfb)";
    orvex::test::TempDir dir;
    orvex::test::ChildOptions options;
    options.working_dir = dir.path();
    options.timeout_seconds = 60;
    options.env = server.ChildEnv();
    options.env["ORVEX_GPU_LOG"] = "info";
    const auto r = orvex::test::RunChild(orvex::test::OrvexBinary(),
                                         {std::string(ORVEX_GUEST_DIR) + "/cp_fences.bin"}, options);
    EXPECT_EQ(r.exit_code, 100) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("sceGnmMapComputeQueue: ASC pipe 2 queue 0 mapped to vqueue 1\n"));
    // The cut packet was joined, not stopped on or skipped.
    EXPECT_THAT(r.err, testing::Not(HasSubstr("<Critical>")));
}

} // namespace
