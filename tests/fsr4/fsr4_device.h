// What the FSR 4 context tests share: the validated software device, one command buffer submitted
// and waited on at a time, images made and filled from the CPU and left as the context expects its
// external images (GENERAL, last used by compute shaders), read-backs of images and buffers, and a
// context built from the test passes in a block of the right size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "fsr4/ffx_fsr4_vk.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace Fsr4Test {

struct TestImage {
    vk::Image image;
    vk::ImageView view;
    vk::DeviceMemory memory;
    vk::Format format;
    uint32_t width = 0, height = 0;
};

class Fsr4Device {
public:
    // On the shared validated instance, or on `instance`.
    Fsr4Device();
    explicit Fsr4Device(Vulkan::Instance& instance);
    ~Fsr4Device();

    Vulkan::Instance& Instance() const {
        return *instance;
    }
    VkDevice Device() const;
    VkPhysicalDevice PhysicalDevice() const;

    // Recording starts on first use and Submit runs it and waits.
    vk::CommandBuffer Cmd();
    void Submit();

    // An image in GENERAL, filled with `bytes` (tightly packed texels) when given.
    TestImage MakeImage(vk::Format format, uint32_t width, uint32_t height, const std::vector<uint8_t>& bytes = {});
    void Destroy(TestImage& image);
    // The texels of an image or the first `size` bytes of a buffer, after the recorded work ran;
    // both are left as the context expects them (last used by compute shaders).
    std::vector<uint8_t> Read(const TestImage& image, uint32_t texel_size);
    std::vector<uint32_t> ReadBuffer(VkBuffer buffer, uint64_t size);

    // The external image state the provider front declares: GENERAL, compute, read (and write).
    static FfxFsr4VkExternalImageState Declared(const TestImage& image, bool written);

private:
    Vulkan::Instance* instance;
    vk::CommandPool pool;
    vk::CommandBuffer cmd;
    vk::Fence fence;
    bool recording = false;
};

// The test passes as create info, with a model initializer of 64 words (i + 1) and pre-pass weights
// of 1024 bytes whose first word is WEIGHTS_WORD.
constexpr uint32_t WEIGHTS_WORD = 0xabcd1234u;
struct ContextBlock {
    std::vector<uint8_t> memory = std::vector<uint8_t>(ffxFsr4VkGetScratchMemorySize());
    std::vector<uint32_t> initializer;
    std::vector<uint32_t> weights;
    FfxFsr4VkCreateInfo info{};
    FfxFsr4VkBackendInterface backend{};

    explicit ContextBlock(const Fsr4Device& device);
    ~ContextBlock();
    VkResult Create();
    bool created = false;
};

// Turns the feature bypass on for the life of the object.
class FeatureBypass {
public:
    FeatureBypass() {
        ffxFsr4VkSetTestFeatureBypass(1);
    }
    ~FeatureBypass() {
        ffxFsr4VkSetTestFeatureBypass(0);
    }
};

float HalfToFloat(uint16_t half);
uint16_t FloatToHalf(float value); // exact for the values the tests use

} // namespace Fsr4Test
