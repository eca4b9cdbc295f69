/*
 * Gives moving draws a parameter entry and position slots in two buffers reached by device
 * address, and owns the color image that motion passes render into. OnFrameStart advances the
 * history and the parameter ring, PrepareDraw returns a draw's entry index, Attach puts the image
 * into a render state and PrepareRead readies it for a compute shader. Positions pass between
 * vertex shaders of successive frames and need a barrier; parameters are written by the CPU and
 * need a wait on the ring's ticks. The members attached and image_layout carry the image's state
 * from call to call.
 */
#include "video_core/renderer_vulkan/vk_object_motion.h"

#include <cstdio>
#include <cstring>

#include "common/orvex_stats.h"
#include "runtime/core_services.h"
#include "shader_recompiler/motion_vectors.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_render_state.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

// Must match the array PrepareDraw copies: 8 words of 4 bytes, so 32 bytes per entry.
constexpr u32 entry_words = 8;
// A block of draws_per_frame entries for each ring quarter, plus entry 0, which stays zeroed and
// stands for no motion.
constexpr u64 param_entries = u64{ObjectMotion::draws_per_frame} * ObjectMotion::ring_quarters + 1;
// Two halves of vertices_per_frame slots, written in alternate frames, plus slot 0, which is not
// handed out because a base of 0 means none.
constexpr u64 position_slots = u64{ObjectMotion::vertices_per_frame} * 2 + 1;
constexpr u64 position_bytes = 16;
// Frames between statistics lines and between sweeps of unused index ranges.
constexpr u64 statistics_period = 600;
// Bit of the disabled-optimizations mask that turns object motion off.
constexpr u32 disable_bit = 29;

// Reads the settings anew on each call, so a change applies at once as long as the buffers exist.
bool MotionOn(const OrvexSettings::Values& settings) {
    return settings.object_motion.load(std::memory_order_relaxed) &&
           settings.upscaler.load(std::memory_order_relaxed) != 0;
}

} // namespace

// The buffers are created here or not at all. With is_brasmere set they are made even while motion
// is off, so that it can be switched on later; otherwise the setting must already be on now.
ObjectMotion::ObjectMotion(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_} {
    const OrvexSettings::Values& settings = OrvexSettings::Get();
    if (!settings.is_brasmere && !MotionOn(settings)) {
        std::printf("Object motion: off (enable in menu or ORVEX_OBJECT_MOTION=1)\n");
        return;
    }
    if (!instance.GetFeatures().vertexPipelineStoresAndAtomics) {
        std::printf("Object motion: vertexPipelineStoresAndAtomics unsupported, off\n");
        return;
    }
    if (!CreateBuffers()) {
        std::printf("Object motion: buffer creation failed, off\n");
        return;
    }
    // Entry 0 is the one a PrepareDraw result of 0 selects, so its flags and bases must all read
    // as zero.
    std::memset(params, 0, entry_words * sizeof(u32));
    available = true;
    std::printf("Object motion: %s (%u vertices per frame)\n",
                MotionOn(settings) ? "on" : "reserved for live enable", vertices_per_frame);
}

// Creates both buffers and publishes their addresses last, so a failure leaves neither address
// set. A buffer made before the failure stays in its member until the destructor frees it.
bool ObjectMotion::CreateBuffers() {
    MemoryAllocator& allocator = *instance.GetAllocator();
    const vk::Device device = instance.GetDevice();
    const vk::BufferUsageFlags usage =
        vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eShaderDeviceAddress;

    AllocationInfo params_info{};
    // PrepareDraw writes entries straight through the mapping; coherent memory spares it a flush
    // after each one.
    const AllocationCreateInfo params_alloc{
        .flags = AllocationFlags::Mapped | AllocationFlags::HostAccessSequentialWrite,
        .usage = MemoryUsage::Auto,
        .required_flags = vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent,
    };
    vk::BufferCreateInfo params_ci{};
    params_ci.size = param_entries * entry_words * sizeof(u32);
    params_ci.usage = usage;
    if (allocator.CreateBuffer(params_ci, params_alloc, &params_buffer, &params_allocation, &params_info) !=
        vk::Result::eSuccess) {
        return false;
    }
    params = static_cast<u32*>(params_info.mapped_data);
    const u64 params_address = device.getBufferAddress(vk::BufferDeviceAddressInfo{params_buffer});

    AllocationInfo positions_info{};
    // The CPU does not map this buffer, so it can live in device memory.
    const AllocationCreateInfo positions_alloc{.usage = MemoryUsage::AutoPreferDevice};
    vk::BufferCreateInfo positions_ci{};
    positions_ci.size = position_slots * position_bytes;
    positions_ci.usage = usage;
    if (allocator.CreateBuffer(positions_ci, positions_alloc, &positions_buffer, &positions_allocation,
                               &positions_info) != vk::Result::eSuccess) {
        return false;
    }
    const u64 positions_address = device.getBufferAddress(vk::BufferDeviceAddressInfo{positions_buffer});
    if (params == nullptr || params_address == 0 || positions_address == 0) {
        return false;
    }
    Shader::MotionVectors::params_address.store(params_address);
    Shader::MotionVectors::positions_address.store(positions_address);
    return true;
}

// Lets recorded work finish before freeing what it may still use. The scheduler and the instance's
// allocator must outlive this object. The handles are checked one by one because construction may
// have stopped halfway.
ObjectMotion::~ObjectMotion() {
    if (params_buffer || positions_buffer || image.image) {
        scheduler.Finish();
    }
    // A pipeline compiled after this must not bake the addresses of freed buffers.
    if (available) {
        Shader::MotionVectors::params_address.store(0);
        Shader::MotionVectors::positions_address.store(0);
    }
    MemoryAllocator& allocator = *instance.GetAllocator();
    if (params_buffer) {
        allocator.Free(params_buffer, params_allocation);
    }
    if (positions_buffer) {
        allocator.Free(positions_buffer, positions_allocation);
    }
    DestroyImage();
}

bool ObjectMotion::Enabled() const {
    return available && MotionOn(OrvexSettings::Get());
}

// Reads the history's used count as last frame's vertices, so it must run before NextFrame sets
// that to 0.
void ObjectMotion::PrintStatistics() const {
    const Motion::History& h = history;
    const Motion::IndexRangeCache& c = index_ranges;
    using ull = unsigned long long;
    std::printf("Object motion: %llu draws, %llu stored, %llu with history, %llu unmatched, %llu capacity "
                "skips, %llu invalid, %llu still (600 frames); last frame %u/%u vertices; index ranges %llu "
                "reused, %llu scanned (%llu found changed), %zu cached\n",
                ull(h.draws), ull(h.stored), ull(h.with_history), ull(h.unmatched), ull(h.capacity_skips),
                ull(h.invalid), ull(h.still), h.used, vertices_per_frame, ull(c.hits), ull(c.scanned),
                ull(c.changed), c.entries.size());
}

// Clears the counters only; the cached ranges and the history maps stay.
void ObjectMotion::ResetStatistics() {
    history.ResetCounters();
    index_ranges.hits = index_ranges.scanned = index_ranges.changed = 0;
}

// Moves the history, the parameter ring and the attachment state on to a new frame. It has to run
// before the frame's first PrepareDraw, or that draw would write into the previous frame's quarter
// and slots.
void ObjectMotion::OnFrameStart() {
    if (!Enabled()) {
        attached = false;
        return;
    }
    if (OrvexStats::enabled && frame % statistics_period == 0 && history.draws != 0) {
        PrintStatistics();
        ResetStatistics();
    }
    history.NextFrame();
    ++frame;
    if (frame % statistics_period == 0) {
        index_ranges.DropUnusedBefore(frame);
    }
    // The quarter being entered was last filled ring_quarters frames ago, and the GPU may still be
    // reading it. Waiting for the tick PrepareDraw left there keeps the CPU from overwriting live
    // entries; 0 means there is nothing to wait for.
    u64& tick = ring_ticks[frame % ring_quarters];
    if (tick != 0) {
        scheduler.Wait(tick);
        tick = 0;
    }
    draw_slots = 0;
    attached = false;

    // Last frame's position stores come before this frame's loads of them.
    scheduler.EndRendering();
    // Rendering is ended first because a barrier like this may not be recorded inside a rendering
    // scope. Both sides name reads and writes, since this frame also overwrites the half that the
    // last frame read from.
    scheduler.Record([](vk::CommandBuffer cmdbuf) {
        constexpr auto access = vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite;
        const vk::MemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eVertexShader, access,
                                         vk::PipelineStageFlagBits2::eVertexShader, access};
        vk::DependencyInfo dependency{};
        dependency.memoryBarrierCount = 1;
        dependency.pMemoryBarriers = &barrier;
        cmdbuf.pipelineBarrier2(dependency);
    });
}

// Returns the index of the draw's parameter entry, or 0 for no motion. The refusals come before
// history.Prepare, so a refused draw takes no position slots and no occurrence number. The
// draw_slots limit keeps the index inside the current quarter.
u32 ObjectMotion::PrepareDraw(const Motion::Draw& draw) {
    const bool disabled = (runtime_disabled_optimizations.load(std::memory_order_relaxed) >> disable_bit) & 1;
    if (!Enabled() || disabled || draw_slots >= draws_per_frame) {
        return 0;
    }
    const Motion::History::Placement placement = history.Prepare(draw);
    // Happens for an invalid draw, or for one with neither room nor history; entry 0 says the same
    // without spending a slot.
    if (placement.base == 0 && placement.previous_base == 0) {
        return 0;
    }
    const u32 quarter = static_cast<u32>(frame % ring_quarters);
    // The 1 skips the zeroed entry. If draws_per_frame were 1000, the third draw in quarter 2
    // would get 2 * 1000 + 2 + 1 = 2003.
    const u32 index = quarter * draws_per_frame + draw_slots + 1;
    ++draw_slots;
    // Bit 0 says the draw has slots this frame, bit 1 that it had some last frame: a new draw gets
    // 1, a known one 3, a known one that no longer fits 2.
    const u32 flags = (placement.base != 0 ? 1u : 0u) | (placement.previous_base != 0 ? 2u : 0u);
    const u32 entry[entry_words] = {placement.base,         placement.previous_base, placement.vertex_count,
                                    flags,                  placement.first_vertex,  placement.first_instance,
                                    placement.instance_count, 0};
    // The entry is built locally and copied in one go, as the mapping was requested for sequential
    // writes and should not be read back.
    std::memcpy(params + u64{index} * entry_words, entry, sizeof(entry));
    // Each draw overwrites the tick, so the quarter ends up with that of its last entry, the
    // latest one to wait for.
    ring_ticks[quarter] = scheduler.CurrentTick();
    return index;
}

// The view goes before the image it refers to. There is no wait here, so the callers finish the
// scheduler first.
void ObjectMotion::DestroyImage() {
    if (image_view) {
        instance.GetDevice().destroyImageView(image_view);
        image_view = vk::ImageView{};
    }
    image.Destroy();
}

// Keeps an image of the right size and replaces any other. A new image has undefined layout and
// contents, so attached is reset and the next Attach clears it, even in the middle of a frame.
void ObjectMotion::EnsureImage(u32 width, u32 height) {
    if (image.image && width == image_width && height == image_height) {
        return;
    }
    if (image.image) {
        scheduler.Finish();
    }
    DestroyImage();
    image_layout = vk::ImageLayout::eUndefined;
    image = VideoCore::UniqueImage{instance.GetDevice(), instance.GetAllocator(), scheduler};
    vk::ImageCreateInfo image_ci{};
    image_ci.imageType = vk::ImageType::e2D;
    image_ci.format = vk::Format::eR32G32B32A32Sfloat;
    image_ci.extent = vk::Extent3D{width, height, 1};
    image_ci.mipLevels = 1;
    image_ci.arrayLayers = 1;
    image_ci.samples = vk::SampleCountFlagBits::e1;
    image_ci.tiling = vk::ImageTiling::eOptimal;
    image_ci.usage = vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eSampled |
                     vk::ImageUsageFlagBits::eColorAttachment;
    image_ci.initialLayout = vk::ImageLayout::eUndefined;
    image.Create(image_ci);
    vk::ImageViewCreateInfo view_ci{};
    view_ci.image = image.image;
    view_ci.viewType = vk::ImageViewType::e2D;
    view_ci.format = vk::Format::eR32G32B32A32Sfloat;
    view_ci.subresourceRange = vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    image_view = Check<"create motion image view">(instance.GetDevice().createImageView(view_ci));
    image_width = width;
    image_height = height;
    attached = false;
}

namespace Motion {

// Waits for all earlier commands and memory accesses, so a caller needs to know the image's old
// layout but not its last use. It covers mip level 0 and layer 0, which is all the motion image
// has, and transfers no queue ownership.
vk::ImageMemoryBarrier2 ImageBarrier(vk::Image image, vk::ImageAspectFlags aspects, vk::ImageLayout from,
                                     vk::ImageLayout to, vk::PipelineStageFlags2 dst_stage,
                                     vk::AccessFlags2 dst_access) {
    vk::ImageMemoryBarrier2 barrier{};
    barrier.srcStageMask = vk::PipelineStageFlagBits2::eAllCommands;
    barrier.srcAccessMask = vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite;
    barrier.dstStageMask = dst_stage;
    barrier.dstAccessMask = dst_access;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = vk::ImageSubresourceRange{aspects, 0, 1, 0, 1};
    return barrier;
}

void RecordImageBarrier(vk::CommandBuffer cmdbuf, const vk::ImageMemoryBarrier2& barrier) {
    vk::DependencyInfo dependency{};
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    cmdbuf.pipelineBarrier2(dependency);
}

} // namespace Motion

// Adds the motion image to a pass's color attachments and sets whether the pass clears it.
// EnsureImage comes first because it may replace the view and reset both attached and
// image_layout.
void ObjectMotion::Attach(RenderState& state, u32 width, u32 height) {
    EnsureImage(width, height);
    RenderState::ColorAttachment& color = state.colors[attachment];
    color.image_view = image_view;
    color.image_layout = vk::ImageLayout::eColorAttachmentOptimal;
    color.clear_value = vk::ClearValue{vk::ClearColorValue{std::array<f32, 4>{0.0f, 0.0f, 0.0f, 0.0f}}};
    color.clear = 0;
    // The first pass of a frame gets a barrier and a clear. A pass right after it needs neither,
    // and one that follows PrepareRead needs the layout changed back but must keep the contents.
    if (!attached || image_layout != vk::ImageLayout::eColorAttachmentOptimal) {
        scheduler.EndRendering();
        const vk::ImageMemoryBarrier2 barrier = Motion::ImageBarrier(
            image.image, vk::ImageAspectFlagBits::eColor, image_layout, vk::ImageLayout::eColorAttachmentOptimal,
            vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite);
        // The barrier is captured by value, so the recorded command does not depend on this call's
        // locals.
        scheduler.Record([barrier](vk::CommandBuffer cmdbuf) { Motion::RecordImageBarrier(cmdbuf, barrier); });
        image_layout = vk::ImageLayout::eColorAttachmentOptimal;
        // The frame's first motion pass clears the image, later ones add to it.
        color.clear = attached ? 0 : 1;
        attached = true;
    }
    // This is a count, so it must reach one past the attachment's index; a larger count is kept.
    if (state.num_color_attachments < attachment + 1) {
        state.num_color_attachments = attachment + 1;
    }
}

// Records the change to a layout the compute shader can read and returns the view. The view is
// returned even when valid is false, so the caller has something to bind. The command buffer must
// be outside a rendering scope.
vk::ImageView ObjectMotion::PrepareRead(vk::CommandBuffer cmdbuf, u32 width, u32 height, bool& valid) {
    // Passing the current size back keeps an existing image; sizes of 0 become 1x1.
    EnsureImage(std::max(image_width, 1u), std::max(image_height, 1u));
    // Tested after EnsureImage, which resets attached for a new image. An image of 1920x1080 read
    // as 1280x720 is not valid, nor is one that no pass attached this frame.
    valid = attached && width == image_width && height == image_height;
    Motion::RecordImageBarrier(cmdbuf, Motion::ImageBarrier(image.image, vk::ImageAspectFlagBits::eColor, image_layout,
                                                            vk::ImageLayout::eGeneral,
                                                            vk::PipelineStageFlagBits2::eComputeShader,
                                                            vk::AccessFlagBits2::eShaderRead));
    // Makes the next Attach see that the image has left the attachment layout and bring it back.
    image_layout = vk::ImageLayout::eGeneral;
    return image_view;
}

} // namespace Vulkan
