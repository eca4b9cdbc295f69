// The transfer side's refusals end the process with the assertion stop.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"

namespace {

// The stop ends the process that reaches it, so each case runs in a child and is judged by its
// exit code and output.
TEST(TransferStops, Refusals) {
    struct Case {
        const char* probe;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"tracker-overflow",
         "Assertion Failed!\nBuffer barrier tracker is full: 2097151 nodes in one barrier epoch"},
        {"swap-depth-samples", "Assertion Failed!\nSwapping samples is only valid for color images"},
        {"copy-mip-mismatch", "Assertion Failed!"},
        {"cube-copy", "Unreachable code!\nUnexpected image type Cube"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe);
        const auto result = orvex::test::RunChild(
            ORVEX_TRANSFER_PROBE_PATH, {c.probe},
            {.env = {{"VK_ICD_FILENAMES", VulkanTest::LAVAPIPE_ICD}},
             .timeout_seconds = 240});
        // The probe itself returns 0 when the refused call comes back and 2 for a name it does not
        // know, so neither can pass for the stop.
        EXPECT_EQ(result.exit_code, 23) << result.out << result.err;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("STOP: GPU library assertion failed (see GPU log above)"),
                  std::string::npos);
        // The probe prints this word once a device case has come back from its call, so finding it
        // means the refusal did not fire.
        EXPECT_EQ(result.out.find("returned"), std::string::npos);
    }
}

} // namespace
