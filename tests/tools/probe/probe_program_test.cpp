// The probe program on the software driver, run as a launcher would run it.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "tests/support/child_process.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"

namespace {

using orvex::test::ChildOptions;
using orvex::test::ChildResult;
using orvex::test::RunChild;

// Both driver variables name the same manifest because the Vulkan loader prefers VK_DRIVER_FILES
// where it knows it, and older loaders read only VK_ICD_FILENAMES. Passing another `icd` swaps the
// driver for that run alone.
ChildResult Probe(const std::vector<std::string>& args, const std::string& icd = VulkanTest::LAVAPIPE_ICD,
                  std::optional<std::string> gpu_id = std::nullopt) {
    ChildOptions options;
    options.env["VK_ICD_FILENAMES"] = icd;
    options.env["VK_DRIVER_FILES"] = icd;
    options.env["VK_INSTANCE_LAYERS"] = std::nullopt;
    options.env["ORVEX_GPU_ID"] = gpu_id;
    return RunChild(ORVEX_PROBE_PATH, args, options);
}

// The expected side of the comparisons: the name must match the probe's output to the letter, and
// the order of the labels sets the order of the expected lines.
struct SoftwareDevice {
    std::string name;
    std::vector<std::string> blit_lacks;  // labels of the formats without blit support, in test order
};

// What the probe should find, read from the software driver in this process.
SoftwareDevice ReadSoftwareDevice() {
    // The loader reads these when the instance is created, so they have to be set first. They stay
    // set in the test process afterwards.
    setenv("VK_ICD_FILENAMES", VulkanTest::LAVAPIPE_ICD, 1);
    setenv("VK_DRIVER_FILES", VulkanTest::LAVAPIPE_ICD, 1);
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    SoftwareDevice found;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) {
        // The ASSERT macros need a function returning void, so the failure is recorded by hand and
        // an empty result returned.
        ADD_FAILURE() << "no instance on the software driver";
        return found;
    }
    // A count of 1 on entry caps the enumeration at the first device, even if the driver offers
    // more.
    uint32_t count = 1;
    VkPhysicalDevice device = VK_NULL_HANDLE;
    vkEnumeratePhysicalDevices(instance, &count, &device);
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(device, &properties);
    found.name = properties.deviceName;
    // The labels are the texts the probe prints for these formats; a change to either side must be
    // made to both.
    const std::pair<VkFormat, const char*> formats[] = {
        {VK_FORMAT_R8G8B8A8_UNORM, "RGBA8"},         {VK_FORMAT_R8G8B8A8_SRGB, "RGBA8 sRGB"},
        {VK_FORMAT_B10G11R11_UFLOAT_PACK32, "B10G11R11"}, {VK_FORMAT_R16G16B16A16_SFLOAT, "RGBA16F"},
        {VK_FORMAT_D32_SFLOAT_S8_UINT, "D32S8"}};
    const VkFormatFeatureFlags blit = VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_BLIT_DST_BIT;
    for (const auto& [format, label] : formats) {
        VkFormatProperties fp;
        vkGetPhysicalDeviceFormatProperties(device, format, &fp);
        // Both directions are required: a format that can be a blit source but not a destination
        // counts as lacking.
        if ((fp.optimalTilingFeatures & blit) != blit) {
            found.blit_lacks.push_back(label);
        }
    }
    vkDestroyInstance(instance, nullptr);
    return found;
}

class ProbeProgram : public ::testing::Test {
protected:
    // Runs before each test, so the device is read afresh every time. Without the driver the
    // ASSERT fails and the test body is skipped.
    void SetUp() override {
        ASSERT_TRUE(VulkanTest::SoftwareDriverPresent());
        device_ = ReadSoftwareDevice();
    }
    SoftwareDevice device_;
};

TEST_F(ProbeProgram, ListShowsTheSoftwareDeviceAsOtherWithMultisamplingOnAndChosen) {
    // The extra argument and the out-of-range id 7 must both leave the row unchanged: index, name,
    // kind, multisampling default and chosen mark, separated by tabs.
    const ChildResult r = Probe({"--list", "ignored"}, VulkanTest::LAVAPIPE_ICD, "7");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "0\t" + device_.name + "\tother\ton\t1\n");
    EXPECT_EQ(r.err, "");  // ORVEX_GPU_ID is not read by the list
}

TEST_F(ProbeProgram, LiveResolutionIsOffOnTheSoftwareDevice) {
    const ChildResult r = Probe({"--live-resolution"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "0\n");
    const std::string prefix = "GPU: " + device_.name + ", integrated or other, ";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The heap size between prefix and tail depends on the machine and is left unchecked.
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    const std::string tail = " MiB: live resolution changes off (startup resolution patch)\n";
    // Guards the subtraction below, which would wrap around on a shorter text and make substr
    // throw.
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
}

TEST_F(ProbeProgram, LiveResolutionWithAGpuIdOutsideTheListSaysSoFirst) {
    const ChildResult r = Probe({"--live-resolution"}, VulkanTest::LAVAPIPE_ICD, "7");
    EXPECT_EQ(r.exit_code, 0);
    // The second "GPU: " shows that the usual device line still follows the warning.
    EXPECT_EQ(r.err.rfind("GPU: ORVEX_GPU_ID is outside the device list; choosing automatically\nGPU: ", 0), 0u)
        << r.err;
}

TEST_F(ProbeProgram, BlitCheckReportsWhatTheDeviceFormatTableSays) {
    // "--list" in second place must not select the list: both argument sets have to end in the
    // blit check.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--anything", "--list"}}) {
        const ChildResult r = Probe(args);
        std::string expected;
        for (const std::string& lack : device_.blit_lacks) {
            expected += "GPU scene scaling: " + device_.name + " lacks blit support for " + lack + "\n";
        }
        // One lacking format, say D32S8, means one line and exit code 1; only an empty list gives
        // the "supports" line and 0.
        if (device_.blit_lacks.empty()) {
            expected = "GPU scene scaling: " + device_.name + " supports live presets\n";
        }
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.exit_code, device_.blit_lacks.empty() ? 0 : 1);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ProbeProgram, WithoutADriverItSaysSoAndExitsOne) {
    const ChildResult r = Probe({"--list"}, "/nonexistent/orvex_icd.json");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // A missing manifest leaves the loader with no driver, which can show either as a failed
    // instance or as an instance without devices; both messages pass.
    EXPECT_TRUE(r.err == "GPU scene scaling: no Vulkan device\n" ||
                r.err == "GPU scene scaling: cannot create Vulkan instance\n")
        << r.err;
}

} // namespace
