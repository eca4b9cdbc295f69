// The motion debug switch as a player sets it: orvex running a guest that submits a draw, with its
// window, prints the debug overlay's line once when the switch begins with '1', whatever upscaler
// the environment names.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

namespace {

TEST(CameraMotionGuest, TheDebugOverlayLineFollowsTheSwitch) {
    orvex::test::XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "could not start Xvfb for the window (install xvfb)";
    struct Case {
        const char* debug;
        const char* upscaler;
        bool printed;
    };
    const Case cases[] = {{"1", nullptr, true}, {"1", "none", true}, {"true", nullptr, false}};
    for (const Case& c : cases) {
        orvex::test::TempDir dir;
        orvex::test::ChildOptions options;
        options.working_dir = dir.path();
        options.timeout_seconds = 120;
        options.env = server.ChildEnv();
        options.env["VK_ICD_FILENAMES"] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
        options.env["ORVEX_DEBUG_MOTION"] = c.debug;
        if (c.upscaler != nullptr) {
            options.env["ORVEX_UPSCALER"] = c.upscaler;
        }
        const auto r = orvex::test::RunChild(orvex::test::OrvexBinary(),
                                             {std::string(ORVEX_GUEST_DIR) + "/cp_fences.bin"}, options);
        const std::string what = std::string(c.debug) + "/" + (c.upscaler ? c.upscaler : "-");
        EXPECT_EQ(r.exit_code, 100) << what << r.out << r.err;
        const std::string line = "GPU: camera motion debug overlay on\n";
        const size_t first = r.out.find(line);
        EXPECT_EQ(first != std::string::npos, c.printed) << what << r.out;
        if (first != std::string::npos) {
            EXPECT_EQ(r.out.find(line, first + 1), std::string::npos) << "printed once\n" << r.out;
        }
        EXPECT_THAT(r.err, testing::Not(testing::HasSubstr("<Critical>"))) << what;
    }
}

} // namespace
