// Host buffers' stops, through the probe run as a child process.
#include <gtest/gtest.h>

#include "tests/support/gpu_stop.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"

namespace {

// A refused request ends the process that makes it, so each mode runs in a child and the parent
// compares the child's whole reported reason.
TEST(BufferStops, RefusalsStopWithTheirReason) {
    const struct {
        const char* mode;
        const char* reason;
    } cases[] = {
        {"oversized-buffer", "Assertion Failed!\nFailed allocating buffer with error ErrorOutOfDeviceMemory"},
        {"oversized-copy", "Assertion Failed!\nFailed to copy 0x10004 bytes"},
    };
    // The copy case asks for 0x4001 words, 0x10004 bytes, from a stream of 0x10000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        orvex::test::ChildOptions options;
        options.env["VK_ICD_FILENAMES"] = VulkanTest::LAVAPIPE_ICD;
        options.env["ORVEX_GPU_LOG"] = std::nullopt;
        const auto result = orvex::test::RunChild(ORVEX_BUFFER_PROBE_PATH, {c.mode}, options);
        EXPECT_EQ(orvex::test::GpuStopReason(result), c.reason) << orvex::test::DescribeChild(result);
        // The probe prints this only after the mode's block completes, so its absence shows the
        // stop came first.
        EXPECT_EQ(result.out.find("done"), std::string::npos);
    }
}

} // namespace
