// What the host image, view and blit tests share: a scheduler, transfer runtime and view slots on
// the validated software device, image descriptions by kind, and reading back every sample of a
// multisampled image through a compute pass.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/slot_vector.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/image_view.h"

namespace HostImageTest {

struct Texel {
    float r, g, b, a;
};

VideoCore::ImageInfo ColorInfo(vk::Format format, u32 width, u32 height, u32 samples = 1);
VideoCore::ImageInfo DepthInfo(vk::Format format, u32 width, u32 height, u32 samples = 1);

class HostImageFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Flushes what is pending and waits for the GPU.
    void Finish();

    VideoCore::Image* MakeImage(const VideoCore::ImageInfo& info);

    // Every sample of level 0, layer 0 of the image's current backing, pixel-major: the colour
    // channels of a colour image, depth in `r` for `aspect` Depth. Leaves the image readable by
    // compute shaders.
    std::vector<Texel> ReadSamples(VideoCore::Image* image,
                                   vk::ImageAspectFlagBits aspect = vk::ImageAspectFlagBits::eColor);

    // Fills level 0 of a single-sampled RGBA32F image, pixel by pixel.
    void FillRgba32f(VideoCore::Image* image, const std::function<Texel(u32 x, u32 y)>& texel);

    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    Common::SlotVector<VideoCore::ImageView> views;
    std::vector<std::unique_ptr<VideoCore::Image>> images;

private:
    void CreateReadbackPipeline();

    vk::UniqueDescriptorSetLayout readback_set_layout;
    vk::UniquePipelineLayout readback_layout;
    vk::UniquePipeline readback_pipeline;
};

} // namespace HostImageTest
