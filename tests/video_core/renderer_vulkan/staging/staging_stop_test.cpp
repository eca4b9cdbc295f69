// The staging pool's stops, through the probe run as a child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the probe once per misuse in a process of its own, because the stop ends the process and
// would take the test program with it. Each run must exit with 23, which differs from the probe's
// own 0 and 2, and must name its reason on stderr.
TEST(StagingStops, MisuseStopsWithItsReason) {
    const struct {
        const char* mode;
        const char* reason;
    } cases[] = {
        {"free-twice", "Assertion Failed!\nFreeDeferred on an allocation that is not held"},
        {"free-ring", "Assertion Failed!\nFreeDeferred on an allocation that is not held"},
        {"stream-type", "Assertion Failed!\nStaging memory of type 3 requested"},
    };
    for (const auto& c : cases) {
        orvex::test::ChildOptions options;
        options.env["VK_ICD_FILENAMES"] = VulkanTest::LAVAPIPE_ICD;
        options.env["ORVEX_GPU_LOG"] = std::nullopt;
        options.timeout_seconds = 120;
        const auto result = orvex::test::RunChild(ORVEX_STAGING_PROBE_PATH, {c.mode}, options);
        EXPECT_EQ(result.exit_code, 23) << c.mode << "\n" << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.reason)) << c.mode;
        EXPECT_THAT(result.err,
                    HasSubstr("STOP: GPU library assertion failed (see GPU log above)"));
        // The probe prints this after its last step, so its absence shows that the run ended
        // inside the misused call.
        EXPECT_THAT(result.out, Not(HasSubstr("done"))) << c.mode;
    }
}

} // namespace
