// What the upscaler pass tests share: a scheduler on the validated software device, images of the
// passes' formats filled from the CPU and left in GENERAL, their read-back as RGBA floats, and the
// passes' pipelines.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_upscaler_passes.h"
#include "video_core/texture_cache/image.h"

namespace UpscalerPassTest {

using Texel = std::array<float, 4>;

// An image in GENERAL with a view of its own format.
struct TestImage {
    VideoCore::UniqueImage image;
    vk::UniqueImageView view;
    vk::Format format;
    u32 width;
    u32 height;
};

class PassFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    vk::Device Device() const;
    vk::CommandBuffer Cmd();
    // Runs `record` between barriers that order it after every earlier command and before the
    // read-backs, then submits and waits.
    void Run(const std::function<void(vk::CommandBuffer)>& record);

    // Formats: RGBA32F, RGBA16F, RG16F, R32F, R8 and RGBA8 unorm.
    TestImage MakeImage(vk::Format format, u32 width, u32 height,
                        const std::function<Texel(u32 x, u32 y)>& texel);
    std::vector<Texel> Read(const TestImage& image);

    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::UpscalerPasses> passes;
};

} // namespace UpscalerPassTest
