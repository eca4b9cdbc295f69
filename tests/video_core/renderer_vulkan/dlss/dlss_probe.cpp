// The program the DLSS tests copy beside a fake bridge and run once per case: it asks for the
// provider, or brings the Vulkan device up on the software driver (presenting it, in the mode
// "nvidia", as an NVIDIA device through the device-creation seam) and drives a feature through
// its life, printing what the tests look at.
#include <cstdio>
#include <cstring>
#include <string>

#include "video_core/renderer_vulkan/vk_dlss.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace {

// The mode "nvidia" puts this in the device-creation seam, so whichever physical device is asked
// about reports NVIDIA's PCI vendor id.
uint32_t NvidiaVendor(VkPhysicalDevice) {
    return 0x10DE;
}

template <typename Handle>
Handle FakeHandle(uintptr_t value) {
    // The number only has to be recognisable in the bridge's log. No Vulkan call in this program
    // receives such a handle.
    return reinterpret_cast<Handle>(value);
}

// The view is the image's number plus one, so image 0x1000 comes with view 0x1001. PutResource in
// dlss_test.cpp builds the same pair, which makes a swapped image and view show up.
Vulkan::Dlss::Resource Resource(uintptr_t image, VkFormat format, VkImageAspectFlags aspect, uint32_t width,
                                uint32_t height) {
    return {FakeHandle<VkImage>(image), FakeHandle<VkImageView>(image + 1), format, aspect, width, height};
}

void PrintProvider() {
    Vulkan::Dlss* dlss = Vulkan::Dlss::Get();
    std::printf("PROVIDER: %s\n", dlss != nullptr ? "yes" : "no");
    if (dlss != nullptr) {
        std::printf("AVAILABLE: %d\n", dlss->Available() ? 1 : 0);
        std::printf("PROBLEM: %s\n", dlss->Problem().c_str());
    }
}

void PrintExtensions(const Vulkan::Instance& instance) {
    std::string device;
    // Names are joined with commas and no trailing one. The test adds a comma at both ends before
    // it looks for a whole name.
    for (const char* name : instance.GetEnabledExtensions()) {
        device += std::string(device.empty() ? "" : ",") + name;
    }
    std::string names;
    for (const std::string& name : Vulkan::GetEnabledInstanceExtensions()) {
        names += (names.empty() ? "" : ",") + name;
    }
    std::printf("DEVICE_EXTENSIONS: %s\nINSTANCE_EXTENSIONS: %s\n", device.c_str(), names.c_str());
}

// A feature through its life: evaluation before it exists, creation, evaluation, release.
void DriveFeature(const Vulkan::Instance& instance, Vulkan::Dlss& dlss) {
    const vk::Device device = instance.GetDevice();
    const vk::CommandPool pool = device.createCommandPool({{}, instance.GetQueueFamilyIndex()}).value;
    // The command buffer is neither begun nor submitted. The fake bridge only logs whether the
    // handle is set.
    const VkCommandBuffer cmd =
        device.allocateCommandBuffers({pool, vk::CommandBufferLevel::ePrimary, 1}).value[0];
    // The scale 1920 / 1280 is 1.5, for which QualityForScale gives 1. That 1 is the fifth number
    // in the bridge's "create feature" line.
    const Vulkan::Dlss::FeatureDesc desc{1280, 720, 1920, 1080, Vulkan::Dlss::QualityForScale(1920.0f / 1280.0f),
                                         true};
    Vulkan::Dlss::Frame frame{};
    frame.color = Resource(0x1000, VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT, 1280, 720);
    frame.depth = Resource(0x2000, VK_FORMAT_D32_SFLOAT, VK_IMAGE_ASPECT_DEPTH_BIT, 1280, 720);
    frame.motion_vectors = Resource(0x3000, VK_FORMAT_R16G16_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT, 1280, 720);
    frame.output = Resource(0x4000, VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT, 1920, 1080);
    // These values differ from each other and are exact in binary floating point, so the logged
    // bytes can be compared exactly and a swapped field is noticed.
    frame.jitter_x = 0.25f;
    frame.jitter_y = -0.5f;
    frame.reset = true;
    frame.frame_time = 16.5f;
    frame.sharpness = 0.75f;
    std::printf("HAS_FEATURE_BEFORE: %d\n", dlss.HasFeature(desc) ? 1 : 0);
    std::printf("EVALUATE_BEFORE: %d\n", dlss.Evaluate(cmd, frame) ? 1 : 0);
    std::printf("CREATE: %d\n", dlss.CreateFeature(cmd, desc) ? 1 : 0);
    // This differs from the created description in hdr alone, to show that HasFeature compares the
    // description and not just whether a feature exists.
    Vulkan::Dlss::FeatureDesc sdr = desc;
    sdr.hdr = false;
    std::printf("HAS_FEATURE: %d %d\n", dlss.HasFeature(desc) ? 1 : 0, dlss.HasFeature(sdr) ? 1 : 0);
    std::printf("EVALUATE: %d\n", dlss.Evaluate(cmd, frame) ? 1 : 0);
    dlss.ReleaseFeature();
    std::printf("HAS_FEATURE_AFTER_RELEASE: %d\n", dlss.HasFeature(desc) ? 1 : 0);
    std::printf("EVALUATE_AFTER_RELEASE: %d\n", dlss.Evaluate(cmd, frame) ? 1 : 0);
    // Output to a pipe is buffered, so it is pushed out here, before teardown could end the
    // process early.
    std::fflush(stdout);
    // Destroying the pool also frees the command buffer allocated from it.
    device.destroyCommandPool(pool);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "get") {
        PrintProvider();
        return 0;
    }
    if (mode == "device" || mode == "nvidia") {
        if (mode == "nvidia") {
            // Starting from the default seam leaves its other members as they are. It has to be
            // installed before the Instance below is constructed, since that is when the device is
            // created.
            Vulkan::DeviceCreationSeam seam = Vulkan::DefaultDeviceCreationSeam();
            seam.vendor_id = &NvidiaVendor;
            Vulkan::SetDeviceCreationSeam(seam);
        }
        Vulkan::Instance instance{-1, false};
        std::printf("DEVICE: %s\n", instance.GetDevice() ? "created" : "none");
        PrintExtensions(instance);
        PrintProvider();
        // The mode "device" stops short of this, so its output has no CREATE or EVALUATE lines.
        if (Vulkan::Dlss* dlss = Vulkan::Dlss::Get(); dlss != nullptr && mode == "nvidia") {
            DriveFeature(instance, *dlss);
        }
        std::fflush(stdout);
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
