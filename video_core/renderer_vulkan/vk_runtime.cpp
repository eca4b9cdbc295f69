/*
 * Orders buffer transfers against earlier work and records them on the scheduler. Each operation
 * ends rendering, since transfers are not allowed inside a render pass, then asks the barrier
 * batch whether its ranges meet earlier accesses and flushes if so. It then records the command
 * and notes its own accesses for whoever comes next. That order matters: accesses noted before the
 * check would make an operation collide with itself. The flush comes back through
 * SchedulerBarrierSink, which turns the collected barriers into a recorded command.
 */
#include "video_core/renderer_vulkan/vk_runtime.h"

#include <algorithm>

#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_transfer_record.h"
#include "video_core/texture_cache/blit_helper.h"

namespace Vulkan {

namespace {

// The object's address is the key, so the notes belong to this Buffer object and not to its Vulkan
// handle.
u64 KeyOf(const VideoCore::Buffer* buffer) {
    return reinterpret_cast<u64>(buffer);
}

// Copies of this many regions or more are checked and noted as two union ranges.
constexpr size_t UNION_REGION_COUNT = 5;

} // namespace

void SchedulerBarrierSink::EndRendering() {
    scheduler.EndRendering();
}

void SchedulerBarrierSink::PipelineBarrier(const vk::MemoryBarrier2* memory_barrier,
                                           std::span<const vk::ImageMemoryBarrier2> image_barriers) {
    const bool has_memory_barrier = memory_barrier != nullptr;
    // Copied by value because the recorded command must not depend on the caller's pointer, which
    // may also be null.
    const vk::MemoryBarrier2 memory = has_memory_barrier ? *memory_barrier : vk::MemoryBarrier2{};
    auto images = RecordedArray<vk::ImageMemoryBarrier2>::Make(scheduler, image_barriers);
    scheduler.Record([memory, has_memory_barrier,
                      images = std::move(images)](vk::CommandBuffer cmdbuf) {
        vk::DependencyInfo dependency{};
        dependency.memoryBarrierCount = has_memory_barrier ? 1 : 0;
        // Points at the command's own copy. When there is no memory barrier the count is 0 and
        // Vulkan ignores the pointer.
        dependency.pMemoryBarriers = &memory;
        dependency.imageMemoryBarrierCount = images.Count();
        dependency.pImageMemoryBarriers = images.Data();
        cmdbuf.pipelineBarrier2(dependency);
    });
}

Runtime::Runtime(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_}, staging_pool{instance_, scheduler_},
      barrier_sink{scheduler_}, barriers{barrier_sink},
      own_blit_helper{std::make_unique<VideoCore::BlitHelper>(instance_, scheduler_)} {
    // Set in the body because own_blit_helper is the last member to be initialised, after
    // blit_helper itself.
    blit_helper = own_blit_helper.get();
}

// Defined here, where BlitHelper is a complete type, as the unique_ptr needs for deletion. The
// header only declares it.
Runtime::~Runtime() = default;

void Runtime::TickFrame() {
    staging_pool.TickFrame();
}

void Runtime::AccessBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size,
                           vk::PipelineStageFlags2 stages, vk::AccessFlags2 access) {
    barriers.AccessBuffer(KeyOf(buffer), offset, size, stages, access);
}

bool Runtime::IsBufferAccessed(const VideoCore::Buffer* buffer, u64 offset, u64 size,
                               bool is_write) const {
    return barriers.IsBufferAccessed(KeyOf(buffer), offset, size, is_write);
}

bool Runtime::IsRangeWritten(const VideoCore::Buffer* buffer, u64 offset, u64 size) const {
    // Range ends are inclusive: offset 256 and size 64 give 256 to 319. The zero test comes first
    // because size - 1 would wrap.
    return size != 0 && barriers.IsRangeWritten({KeyOf(buffer), offset, offset + size - 1});
}

bool Runtime::IsRangeRead(const VideoCore::Buffer* buffer, u64 offset, u64 size) const {
    return size != 0 && barriers.IsRangeRead({KeyOf(buffer), offset, offset + size - 1});
}

void Runtime::FlushBarriers() {
    // The hook goes first so that whatever it changes in the barrier state is part of this flush.
    RunPreOpHook();
    barriers.Flush();
}

void Runtime::CopyBuffer(const VideoCore::Buffer* src, const VideoCore::Buffer* dst,
                         std::span<const vk::BufferCopy> regions) {
    scheduler.EndRendering();
    if (regions.empty()) {
        return;
    }
    const bool as_unions = regions.size() >= UNION_REGION_COUNT;
    // The low ends start at the maximum so that the first region replaces them. The high ends are
    // exclusive.
    u64 src_lo = ~u64{0}, src_hi = 0, dst_lo = ~u64{0}, dst_hi = 0;
    for (const vk::BufferCopy& region : regions) {
        src_lo = std::min(src_lo, region.srcOffset);
        src_hi = std::max(src_hi, region.srcOffset + region.size);
        dst_lo = std::min(dst_lo, region.dstOffset);
        dst_hi = std::max(dst_hi, region.dstOffset + region.size);
    }
    bool hazard = false;
    if (as_unions) {
        // A union also covers the gaps: 16 bytes at 0 and 16 at 4096 count as 0 to 4112. That can
        // cause a needless flush but cannot miss a hazard.
        hazard = IsRangeWritten(src, src_lo, src_hi - src_lo) ||
                 IsBufferAccessed(dst, dst_lo, dst_hi - dst_lo, true);
    } else {
        for (const vk::BufferCopy& region : regions) {
            // The source is only read, so earlier writes matter; the destination is written, so
            // earlier reads matter too. Regions of this same copy are not checked against each
            // other.
            hazard = hazard || IsRangeWritten(src, region.srcOffset, region.size) ||
                     IsBufferAccessed(dst, region.dstOffset, region.size, true);
        }
    }
    if (hazard) {
        FlushBarriers();
    }
    auto recorded = RecordedArray<vk::BufferCopy>::Make(scheduler, regions);
    scheduler.Record([src_buffer = src->Handle(), dst_buffer = dst->Handle(),
                      recorded = std::move(recorded)](vk::CommandBuffer cmdbuf) {
        cmdbuf.copyBuffer(src_buffer, dst_buffer, recorded.Count(), recorded.Data());
    });
    constexpr auto copy = vk::PipelineStageFlagBits2::eCopy;
    // Noted with the same unions as were checked, and after the flush, so that the notes stay
    // pending for later operations.
    if (as_unions) {
        AccessBuffer(src, src_lo, src_hi - src_lo, copy, vk::AccessFlagBits2::eTransferRead);
        AccessBuffer(dst, dst_lo, dst_hi - dst_lo, copy, vk::AccessFlagBits2::eTransferWrite);
        return;
    }
    for (const vk::BufferCopy& region : regions) {
        AccessBuffer(src, region.srcOffset, region.size, copy, vk::AccessFlagBits2::eTransferRead);
        AccessBuffer(dst, region.dstOffset, region.size, copy, vk::AccessFlagBits2::eTransferWrite);
    }
}

void Runtime::FillBuffer(const VideoCore::Buffer* buffer, u64 offset, u64 size, u32 value) {
    scheduler.EndRendering();
    // The whole-size form fills to the end of the buffer; the notes need the byte count.
    const u64 noted_size = size == VK_WHOLE_SIZE ? buffer->SizeBytes() - offset : size;
    if (IsBufferAccessed(buffer, offset, noted_size, true)) {
        FlushBarriers();
    }
    scheduler.Record([handle = buffer->Handle(), offset, size, value](vk::CommandBuffer cmdbuf) {
        cmdbuf.fillBuffer(handle, offset, size, value);
    });
    // Buffer fills count as clears or as copies depending on the driver and layer generation:
    // the barrier must cover both stages.
    AccessBuffer(buffer, offset, noted_size,
                 vk::PipelineStageFlagBits2::eClear | vk::PipelineStageFlagBits2::eCopy,
                 vk::AccessFlagBits2::eTransferWrite);
}

void Runtime::InlineData(const VideoCore::Buffer* buffer, u64 offset, u32 value) {
    scheduler.EndRendering();
    if (IsBufferAccessed(buffer, offset, sizeof(u32), true)) {
        FlushBarriers();
    }
    scheduler.Record([handle = buffer->Handle(), offset, value](vk::CommandBuffer cmdbuf) {
        // vkCmdUpdateBuffer copies the word into the command buffer while recording, so the
        // address of the captured value need not outlive this call.
        cmdbuf.updateBuffer(handle, offset, sizeof(u32), &value);
    });
    AccessBuffer(buffer, offset, sizeof(u32), vk::PipelineStageFlagBits2::eCopy,
                 vk::AccessFlagBits2::eTransferWrite);
}

} // namespace Vulkan
