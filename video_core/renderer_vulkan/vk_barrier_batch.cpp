/*
 * Folds buffer accesses into one pending memory barrier and remembers their byte ranges, so that
 * later work can ask whether it overlaps one already noted. AccessBuffer feeds Note, which passes
 * a range to the tracker unless the cache shows the same note in this epoch. Flush emits what is
 * pending, clears the masks and the tracker, and raises the epoch number, which outdates every
 * cache entry without touching it.
 */
#include "video_core/renderer_vulkan/vk_barrier_batch.h"

#include "runtime/core_services.h"

namespace Vulkan {

namespace {

bool OptimizationDisabled(u32 bit) {
    return (runtime_disabled_optimizations.load(std::memory_order_relaxed) >> bit) & 1;
}

u32 CacheSlot(const AddressRange& range, Access kind) {
    // Keeps a read and a write of one range in different hashes. Ranges that still share a slot
    // merely replace each other, as Note compares the full entry. The mask below needs a
    // power-of-two cache size.
    const u64 salt = kind == Access::Write ? 0x4000000000000000ull : 0x2000000000000000ull;
    u64 h = range.key ^ (range.last << 13) ^ salt ^ (range.first * 0x9E3779B97F4A7C15ull);
    h ^= h >> 31;
    h *= 0xFF51AFD7ED558CCDull;
    return static_cast<u32>(((h >> 29) ^ h) & (BarrierBatch::ACCESS_CACHE_SIZE - 1));
}

} // namespace

BarrierBatch::BarrierBatch(BarrierSink& sink_) : sink{sink_} {
    memory_barrier.srcStageMask = {};
    memory_barrier.srcAccessMask = {};
    memory_barrier.dstStageMask = vk::PipelineStageFlagBits2::eAllCommands;
    memory_barrier.dstAccessMask =
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite;
}

void BarrierBatch::AccessBuffer(u64 key, u64 offset, u64 size, vk::PipelineStageFlags2 stages,
                                vk::AccessFlags2 access) {
    memory_barrier.srcStageMask |= stages;
    // A read adds its stage alone: ordering a later write after it needs no access bits.
    memory_barrier.srcAccessMask |= access & BUFFER_WRITE_ACCESS;
    if (size == 0) {
        return;
    }
    // The last byte is inclusive, so size 0 had to return first. A read of 0x100 bytes at 0x1234
    // ends at 0x1333 and widens to 0x1000-0x1FFF.
    AddressRange range{key, offset, offset + size - 1};
    const bool writes = static_cast<bool>(access & BUFFER_WRITE_ACCESS);
    if (writes) {
        Note(range, Access::Write);
    } else if (!OptimizationDisabled(OPT_BIT_NO_PAGE_WIDENING)) {
        // Nearby reads merge into few nodes when noted by whole pages.
        range.first &= ~u64{0xFFF};
        range.last |= 0xFFF;
    }
    if (access & BUFFER_READ_ACCESS) {
        Note(range, Access::Read);
    }
}

void BarrierBatch::Note(const AddressRange& range, Access kind) {
    if (OptimizationDisabled(OPT_BIT_NO_ACCESS_CACHE)) {
        tracker.InsertRange(range, kind);
        ++tracker_insertions;
        return;
    }
    CacheEntry& entry = access_cache[CacheSlot(range, kind)];
    const u32 kind_value = static_cast<u32>(kind);
    if (entry.epoch == access_epoch && entry.key == range.key && entry.first == range.first &&
        entry.last == range.last && entry.kind == kind_value) {
        return;
    }
    tracker.InsertRange(range, kind);
    ++tracker_insertions;
    entry = {range.key, range.first, range.last, access_epoch, kind_value};
}

bool BarrierBatch::IsBufferAccessed(u64 key, u64 offset, u64 size, bool is_write) const {
    const AddressRange range{key, offset, offset + size - 1};
    if (tracker.FindRange(range, Access::Write)) {
        return true;
    }
    return is_write && tracker.FindRange(range, Access::Read);
}

bool BarrierBatch::Flush() {
    if (!memory_barrier.srcStageMask && image_barriers.empty()) {
        return false;
    }
    // Comes after the early return, so a flush with nothing pending leaves an open rendering pass
    // alone.
    sink.EndRendering();
    const vk::MemoryBarrier2 pending = memory_barrier;
    const bool has_memory_barrier = static_cast<bool>(pending.srcStageMask);
    sink.PipelineBarrier(has_memory_barrier ? &pending : nullptr,
                         {image_barriers.data(), image_barriers.size()});
    image_barriers.clear();
    memory_barrier.srcStageMask = {};
    memory_barrier.srcAccessMask = {};
    tracker.Clear();
    ++access_epoch;
    return true;
}

} // namespace Vulkan
