/*
 * Hands out aligned slices of a mapped buffer at ever growing positions and learns from scheduler
 * ticks when old slices may be overwritten. `Retire` queues pairs of position and tick; `Reserve`
 * drains them through `Reclaim`, and only when the space already known to be released does not
 * suffice.
 */
#include "video_core/renderer_vulkan/vk_constant_ring.h"

#include <algorithm>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

u64 DeviceAlignment(const Instance& instance) {
    const vk::PhysicalDeviceLimits& limits = instance.GetLimits();
    return std::max<u64>(limits.minUniformBufferOffsetAlignment,
                         limits.minStorageBufferOffsetAlignment);
}

} // namespace

ConstantRing::ConstantRing(const Instance& instance, Scheduler& scheduler_, u64 alignment_)
    : scheduler{&scheduler_},
      buffer{instance, scheduler_, 0, RING_SIZE, VideoCore::MemoryType::Stream,
             "orvex constant ring"},
      alignment{alignment_ != 0 ? alignment_ : DeviceAlignment(instance)} {
    ASSERT(buffer.MappedData() != nullptr);
    ASSERT(alignment != 0 && (alignment & (alignment - 1)) == 0);
}

std::optional<u64> ConstantRing::Reserve(u64 size) {
    // Rounding up by mask needs the power of two asserted above: with alignment 256, head 300
    // gives 512.
    u64 start = (head + alignment - 1) & ~(alignment - 1);
    // A slice must be contiguous: 512 bytes at 32 MiB - 256 would straddle the end, so they start
    // at position 32 MiB, offset 0.
    if ((start % RING_SIZE) + size > RING_SIZE) {
        start = start - start % RING_SIZE + RING_SIZE;
    }
    const u64 end = start + size;
    // The slice overwrites positions one lap back, so those below `end - RING_SIZE` must be
    // released; the first lap overwrites nothing.
    if (end > RING_SIZE && end - RING_SIZE > reclaimed) {
        Reclaim();
        if (end - RING_SIZE > reclaimed) {
            return std::nullopt;
        }
    }
    head = end;
    return start % RING_SIZE;
}

void ConstantRing::Flush(u64 offset, u64 size) {
    buffer.Flush(offset, size);
}

void ConstantRing::Reclaim() {
    Semaphore& master = *scheduler->GetMasterSemaphore();
    master.Refresh();
    const u64 completed = master.KnownGpuTick();
    // Pairs with the release store in `Retire`, so the entries below `written` are fully visible
    // here.
    const u64 written = retire_write.load(std::memory_order_acquire);
    u64 read = retire_read.load(std::memory_order_relaxed);
    while (read < written && completed >= retire_queue[read % RETIRE_ENTRIES].tick) {
        reclaimed = retire_queue[read % RETIRE_ENTRIES].position;
        ++read;
    }
    retire_read.store(read, std::memory_order_release);
}

void ConstantRing::Retire(u64 packet_head, u64 tick) {
    if (packet_head == last_seen) {
        return;
    }
    // Once the tick moved on, the command buffer that read below `last_seen` has been submitted.
    const u64 written = retire_write.load(std::memory_order_relaxed);
    // A full queue skips this release without losing its space: a later entry carries a higher
    // position and covers it.
    if (tick != last_tick && last_seen != last_retired &&
        written - retire_read.load(std::memory_order_acquire) <= RETIRE_ENTRIES - 1) {
        retire_queue[written % RETIRE_ENTRIES] = {last_seen, last_tick};
        retire_write.store(written + 1, std::memory_order_release);
        last_retired = last_seen;
    }
    last_seen = packet_head;
    last_tick = tick;
}

} // namespace Vulkan
