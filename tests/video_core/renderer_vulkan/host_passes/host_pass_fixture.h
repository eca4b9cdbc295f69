// What the host-pass tests share: a scheduler on the validated software device (any warning or
// error of the layer, synchronisation hazards included, fails the running test), input images
// filled from the CPU, frame images like the presenter's, read-backs of views and frames, and a
// watch on what a pass records.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_frame.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image.h"

namespace HostPassTest {

struct Texel {
    float r, g, b, a;
};

// A sampled image with its view, left in SHADER_READ_ONLY_OPTIMAL as the passes expect it.
struct InputImage {
    VideoCore::UniqueImage image;
    vk::UniqueImageView view;
    vk::Extent2D size;
};

// A frame slot's image in COLOR_ATTACHMENT_OPTIMAL, as frame preparation hands it to the
// post-processing pass; shaders can write it, as the last upscaling or sharpening pass does.
struct FrameImage {
    VideoCore::UniqueImage image;
    vk::UniqueImageView view;
    Vulkan::Frame frame;
};

// What a pass recorded, in call order.
struct Recorded {
    struct Dispatch {
        vk::Pipeline pipeline;
        std::array<u32, 3> groups;
        std::array<u32, 20> constants; // the last push before the dispatch
    };
    std::vector<Dispatch> dispatches;
    u32 barriers = 0; // pipeline barrier commands
    u32 commands = 0; // every command watched (binds, pushes, barriers, dispatches, draws)
};

// Watches the recording commands of the passes while it lives. One at a time.
class RecordWatch {
public:
    RecordWatch();
    ~RecordWatch();
    RecordWatch(const RecordWatch&) = delete;
    RecordWatch& operator=(const RecordWatch&) = delete;

    const Recorded& Get() const;
};

class HostPassFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    vk::Device Device() const;
    // The command buffer being recorded; Submit runs it and waits.
    vk::CommandBuffer Cmd();
    void Submit();

    // RGBA32F, texels row by row.
    InputImage MakeInput(u32 width, u32 height, const std::function<Texel(u32 x, u32 y)>& texel);
    InputImage MakeFlatInput(u32 width, u32 height, Texel colour);

    FrameImage MakeFrame(u32 width, u32 height, vk::Format format = vk::Format::eB8G8R8A8Unorm);
    // Brings the frame's image back to COLOR_ATTACHMENT_OPTIMAL for the next draw, its contents
    // dropped, as frame preparation does.
    void ReuseFrame(const FrameImage& frame);

    // Level 0 of a view in SHADER_READ_ONLY_OPTIMAL, read after the recorded commands ran.
    std::vector<Texel> ReadView(vk::ImageView view, vk::Extent2D size);
    // The frame's B8G8R8A8 image (in GENERAL) as RGBA floats.
    std::vector<Texel> ReadFrame(const FrameImage& frame);

    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;

private:
    void MakeReadbackPipeline();

    vk::UniqueDescriptorSetLayout readback_set_layout;
    vk::UniquePipelineLayout readback_layout;
    vk::UniquePipeline readback_pipeline;
};

} // namespace HostPassTest
