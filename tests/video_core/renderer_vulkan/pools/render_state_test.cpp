// The scheduler's render-state memo: consecutive identical passes share one begin, and passes reach
// the GPU with the attachments, load operations and clear values of their state.
#include <cstring>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/renderer_vulkan/vk_render_state.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using SchedulerTest::HostBuffer;
using SchedulerTest::SharedInstance;
using Vulkan::RenderState;
using Vulkan::Scheduler;

// Edge length in texels of each image and of the render area. At four bytes a texel an image takes
// 4 * 4 * 4 = 64 bytes.
constexpr u32 SIZE = 4;

// A small device-local image with its view.
class Target {
public:
    // Builds the image, its memory and its view in the order Vulkan requires: the memory
    // requirements come from the created image, and memory must be bound before a view is made.
    // Transfer usage is added to the caller's usage because the tests clear images with a transfer
    // command and copy them out to a buffer.
    Target(vk::Format format, vk::ImageUsageFlags usage, vk::ImageAspectFlags aspect_)
        : device{SharedInstance().GetDevice()}, aspect{aspect_} {
        vk::ImageCreateInfo image_info{};
        image_info.imageType = vk::ImageType::e2D;
        image_info.format = format;
        image_info.extent = vk::Extent3D{SIZE, SIZE, 1};
        image_info.mipLevels = 1;
        image_info.arrayLayers = 1;
        image_info.usage = usage | vk::ImageUsageFlagBits::eTransferSrc |
                           vk::ImageUsageFlagBits::eTransferDst;
        image = Vulkan::Check(device.createImage(image_info));
        const vk::MemoryRequirements requirements = device.getImageMemoryRequirements(image);
        const auto& properties = SharedInstance().GetMemoryProperties();
        u32 type = 0;
        // Picks the lowest memory type the image accepts: bits 0b1100 give type 2. Vulkan
        // guarantees at least one set bit, which ends the loop.
        while (!(requirements.memoryTypeBits & (1u << type))) {
            ++type;
        }
        // An EXPECT rather than an ASSERT, since gtest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_LT(type, properties.memoryTypeCount);
        memory = Vulkan::Check(device.allocateMemory({requirements.size, type}));
        Vulkan::Check(device.bindImageMemory(image, memory, 0));
        vk::ImageViewCreateInfo view_info{};
        view_info.image = image;
        view_info.viewType = vk::ImageViewType::e2D;
        view_info.format = format;
        view_info.subresourceRange = vk::ImageSubresourceRange{aspect, 0, 1, 0, 1};
        view = Vulkan::Check(device.createImageView(view_info));
    }
    // Dependents go first: the view, then the image, then the memory behind it. The GPU must be
    // done with all three by then, so a test has to finish the scheduler before its targets leave
    // scope.
    ~Target() {
        device.destroyImageView(view);
        device.destroyImage(image);
        device.freeMemory(memory);
    }

    // Makes all earlier writes visible to all later commands, which is broad but spares each
    // caller from naming stages. `from` must be the layout the image is really in, or eUndefined,
    // which lets the driver discard the contents.
    void Transition(vk::CommandBuffer cmdbuf, vk::ImageLayout from, vk::ImageLayout to) const {
        vk::ImageMemoryBarrier2 barrier{};
        barrier.srcStageMask = vk::PipelineStageFlagBits2::eAllCommands;
        barrier.srcAccessMask = vk::AccessFlagBits2::eMemoryWrite;
        barrier.dstStageMask = vk::PipelineStageFlagBits2::eAllCommands;
        barrier.dstAccessMask =
            vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite;
        barrier.oldLayout = from;
        barrier.newLayout = to;
        barrier.image = image;
        barrier.subresourceRange = vk::ImageSubresourceRange{aspect, 0, 1, 0, 1};
        vk::DependencyInfo dependency{};
        dependency.imageMemoryBarrierCount = 1;
        dependency.pImageMemoryBarriers = &barrier;
        cmdbuf.pipelineBarrier2(dependency);
    }

    // The image must already be in eTransferSrcOptimal. Row length and image height stay zero in
    // the region, which means tightly packed rows, so the texels land as one run starting at
    // `offset`.
    void CopyTo(vk::CommandBuffer cmdbuf, const HostBuffer& buffer, vk::DeviceSize offset) const {
        vk::BufferImageCopy region{};
        region.bufferOffset = offset;
        region.imageSubresource = vk::ImageSubresourceLayers{aspect, 0, 0, 1};
        region.imageExtent = vk::Extent3D{SIZE, SIZE, 1};
        cmdbuf.copyImageToBuffer(image, vk::ImageLayout::eTransferSrcOptimal, buffer.Handle(), 1,
                                 &region);
    }

    vk::Image image;
    vk::ImageView view;

private:
    vk::Device device;
    vk::DeviceMemory memory;
    vk::ImageAspectFlags aspect;
};

// One colour attachment covering the whole target. A `clear` of 0 loads the existing contents and
// a nonzero one clears, so two calls differing only in `clear` give states the memo must tell
// apart.
RenderState ColorState(vk::ImageView view, u32 clear) {
    RenderState state{};
    state.colors[0].image_view = view;
    state.colors[0].image_layout = vk::ImageLayout::eColorAttachmentOptimal;
    state.colors[0].clear = clear;
    state.width = SIZE;
    state.height = SIZE;
    state.num_layers = 1;
    state.num_color_attachments = 1;
    return state;
}

// Recorded bytes show what the memo records: the tests need the recorder thread.
class RenderStateMemo : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so no byte count is compared without the recorder.
    void SetUp() override {
        ASSERT_TRUE(scheduler.UsesRecorder())
            << "these tests need the recorder thread (ORVEX_VK_RECORD_THREAD must not be 0)";
    }
    // Closes whatever pass a test left open, then waits for the GPU, because `target` is destroyed
    // right afterwards.
    void TearDown() override {
        scheduler.EndRendering();
        scheduler.Finish();
    }

    // Moves `mark` forward on each call, so every check sees only the bytes since the one before.
    // With a mark of 100 and 140 bytes recorded it returns 40, and an immediate second call
    // returns 0.
    u64 RecordedSince(u64& mark) {
        const u64 now = scheduler.RecordedBytes();
        const u64 grown = now - mark;
        mark = now;
        return grown;
    }

    // Declared before `target`, so it is destroyed after it.
    Scheduler scheduler{SharedInstance(), true};
    Target target{vk::Format::eR8G8B8A8Unorm, vk::ImageUsageFlagBits::eColorAttachment,
                  vk::ImageAspectFlagBits::eColor};
};

TEST_F(RenderStateMemo, IdenticalPassesShareOneBegin) {
    u64 mark = scheduler.RecordedBytes();
    const RenderState state = ColorState(target.view, 0);

    scheduler.BeginRendering(state);
    EXPECT_GT(RecordedSince(mark), 0u);
    EXPECT_TRUE(scheduler.IsRendering());
    scheduler.BeginRendering(state);
    EXPECT_EQ(RecordedSince(mark), 0u) << "the identical open pass records nothing";

    // A state that clears never equals one that loads.
    scheduler.BeginRendering(ColorState(target.view, 1));
    EXPECT_GT(RecordedSince(mark), 0u);
    // The memo now holds the clearing state, which differs from `state` at least in `clear`.
    EXPECT_EQ(std::memcmp(&scheduler.GetRenderState(), &state, sizeof(RenderState)) == 0, false);

    scheduler.EndRendering();
    EXPECT_GT(RecordedSince(mark), 0u);
    EXPECT_FALSE(scheduler.IsRendering());
    scheduler.EndRendering();
    EXPECT_EQ(RecordedSince(mark), 0u) << "ending while closed records nothing";

    // After an end the same state opens a new pass.
    scheduler.BeginRendering(ColorState(target.view, 1));
    EXPECT_GT(RecordedSince(mark), 0u);
}

TEST_F(RenderStateMemo, SubmittingEndsTheOpenPass) {
    const RenderState state = ColorState(target.view, 1);
    scheduler.BeginRendering(state);
    scheduler.Flush();
    EXPECT_FALSE(scheduler.IsRendering());
    // Taken after the flush, so only the new begin is counted. Were the memo to survive the
    // submit, the equal state would record nothing and the new command buffer would have no open
    // pass.
    u64 mark = scheduler.RecordedBytes();
    scheduler.BeginRendering(state);
    EXPECT_GT(RecordedSince(mark), 0u) << "a pass never spans two command buffers";
}

// Passes on the GPU: colour slots load or clear by their flag, and a pass without colour
// attachments clears its depth.
TEST(RenderStatePasses, LoadOperationsReachTheGpu) {
    Scheduler scheduler{SharedInstance(), true};
    const vk::ImageUsageFlags color_usage = vk::ImageUsageFlagBits::eColorAttachment;
    Target a{vk::Format::eR8G8B8A8Unorm, color_usage, vk::ImageAspectFlagBits::eColor};
    Target b{vk::Format::eR8G8B8A8Unorm, color_usage, vk::ImageAspectFlagBits::eColor};
    Target c{vk::Format::eR8G8B8A8Unorm, color_usage, vk::ImageAspectFlagBits::eColor};
    Target depth{vk::Format::eD32Sfloat, vk::ImageUsageFlagBits::eDepthStencilAttachment,
                 vk::ImageAspectFlagBits::eDepth};
    // Holds for the depth image too, as D32 is also four bytes a texel. The readback puts the
    // colour slots at bytes 0, 64 and 128 and depth at 192.
    constexpr vk::DeviceSize IMAGE_BYTES = SIZE * SIZE * 4;
    HostBuffer readback{SharedInstance(), 4 * IMAGE_BYTES};

    vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // 0.25 * 255 = 63.75, stored as 64, or 0x40, in every channel.
    const vk::ClearColorValue grey{std::array<float, 4>{0.25f, 0.25f, 0.25f, 0.25f}};
    const vk::ImageSubresourceRange color_range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    for (const Target* target : {&a, &b, &c}) {
        target->Transition(cmdbuf, vk::ImageLayout::eUndefined,
                           vk::ImageLayout::eTransferDstOptimal);
        cmdbuf.clearColorImage(target->image, vk::ImageLayout::eTransferDstOptimal, &grey, 1,
                               &color_range);
        target->Transition(cmdbuf, vk::ImageLayout::eTransferDstOptimal,
                           vk::ImageLayout::eColorAttachmentOptimal);
    }
    // No initial fill is needed here, since the depth pass clears the image.
    depth.Transition(cmdbuf, vk::ImageLayout::eUndefined,
                     vk::ImageLayout::eDepthAttachmentOptimal);

    RenderState state{};
    const Target* targets[] = {&a, &b, &c};
    // Slot 0 loads, so its red clear value must not show. Slots 1 and 2 clear, the 5 checking that
    // any nonzero flag counts and not just 1.
    const u32 clears[] = {0, 1, 5};
    const std::array<float, 4> colours[] = {
        {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}};
    for (int i = 0; i < 3; ++i) {
        state.colors[i].image_view = targets[i]->view;
        state.colors[i].image_layout = vk::ImageLayout::eColorAttachmentOptimal;
        state.colors[i].clear_value.color = vk::ClearColorValue{colours[i]};
        state.colors[i].clear = clears[i];
    }
    state.width = SIZE;
    state.height = SIZE;
    state.num_layers = 1;
    state.num_color_attachments = 3;
    // Nothing is drawn between begin and end, so the load operations alone decide what the images
    // hold.
    scheduler.BeginRendering(state);
    scheduler.EndRendering();

    RenderState depth_state{};
    depth_state.depth_image_view = depth.view;
    depth_state.depth_image_layout = vk::ImageLayout::eDepthAttachmentOptimal;
    depth_state.depth_clear = 0.75f;
    depth_state.has_depth = true;
    depth_state.depth_load_op = static_cast<u8>(vk::AttachmentLoadOp::eClear);
    depth_state.width = SIZE;
    depth_state.height = SIZE;
    depth_state.num_layers = 1;
    scheduler.BeginRendering(depth_state);
    scheduler.EndRendering();

    // Both passes are closed by now, which the layout transitions and copies below need: neither
    // is allowed inside a pass like these.
    cmdbuf = scheduler.CommandBuffer();
    for (int i = 0; i < 3; ++i) {
        targets[i]->Transition(cmdbuf, vk::ImageLayout::eColorAttachmentOptimal,
                               vk::ImageLayout::eTransferSrcOptimal);
        targets[i]->CopyTo(cmdbuf, readback, i * IMAGE_BYTES);
    }
    depth.Transition(cmdbuf, vk::ImageLayout::eDepthAttachmentOptimal,
                     vk::ImageLayout::eTransferSrcOptimal);
    depth.CopyTo(cmdbuf, readback, 3 * IMAGE_BYTES);
    // The buffer may be read only once the copies have completed on the GPU.
    scheduler.Finish();

    // Red is the lowest byte of each word: the loaded grey, then opaque green, then opaque blue.
    // Had slot 0 been cleared, it would read 0xFF0000FF.
    const u32 expected[] = {0x40404040u, 0xFF00FF00u, 0xFFFF0000u};
    for (int i = 0; i < 3; ++i) {
        for (u32 texel = 0; texel < SIZE * SIZE; ++texel) {
            ASSERT_EQ(readback.Words()[i * SIZE * SIZE + texel], expected[i])
                << "slot " << i << " texel " << texel;
        }
    }
    float depth_value = 0.0f;
    // Word 48, the first depth texel. Its bits are copied into a float, and the comparison can be
    // exact because 0.75 has an exact binary form.
    const u32 depth_word = readback.Words()[3 * SIZE * SIZE];
    std::memcpy(&depth_value, &depth_word, sizeof(depth_value));
    EXPECT_EQ(depth_value, 0.75f);
}

} // namespace
