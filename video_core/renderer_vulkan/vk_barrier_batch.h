// One barrier epoch of the transfer runtime: buffer accesses noted as byte ranges and folded into
// one pending global memory barrier, pending image barriers, and the flush that emits them all as a
// single dependency into a sink. The runtime's sink records through the scheduler; tests record
// into a list.
#pragma once

#include <array>
#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_barrier_tracker.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

// Accesses noted as writes and as reads; other accesses only add their stage to the barrier.
constexpr vk::AccessFlags2 BUFFER_WRITE_ACCESS{0x2011540};
constexpr vk::AccessFlags2 BUFFER_READ_ACCESS{0x8AAE};

// Optimization bits of this unit: bit 9 sends every note to the tracker without the cache, bit 11
// stops widening read notes to whole pages.
constexpr u32 OPT_BIT_NO_ACCESS_CACHE = 9;
constexpr u32 OPT_BIT_NO_PAGE_WIDENING = 11;

class BarrierSink {
public:
    virtual ~BarrierSink() = default;
    // Closes an open rendering pass: barriers may not be recorded inside one.
    virtual void EndRendering() = 0;
    // Records one dependency: the memory barrier when given, then the image barriers.
    virtual void PipelineBarrier(const vk::MemoryBarrier2* memory_barrier,
                                 std::span<const vk::ImageMemoryBarrier2> image_barriers) = 0;
};

class BarrierBatch {
public:
    explicit BarrierBatch(BarrierSink& sink);

    BarrierBatch(const BarrierBatch&) = delete;
    BarrierBatch& operator=(const BarrierBatch&) = delete;

    // Notes that work recorded from now on accesses [offset, offset + size) of the buffer `key`.
    void AccessBuffer(u64 key, u64 offset, u64 size, vk::PipelineStageFlags2 stages,
                      vk::AccessFlags2 access);
    // True when a noted write overlaps the range; for a write also when a noted read does.
    bool IsBufferAccessed(u64 key, u64 offset, u64 size, bool is_write) const;
    bool IsRangeWritten(const AddressRange& range) const {
        return tracker.FindRange(range, Access::Write);
    }
    bool IsRangeRead(const AddressRange& range) const {
        return tracker.FindRange(range, Access::Read);
    }

    // Emits everything pending as one dependency and starts a new epoch; returns false (and keeps
    // the epoch) when nothing was pending.
    bool Flush();

    VideoCore::ImageBarrierList& ImageBarriers() {
        return image_barriers;
    }
    const vk::MemoryBarrier2& PendingMemoryBarrier() const {
        return memory_barrier;
    }
    u32 Epoch() const {
        return access_epoch;
    }
    const BarrierTracker& Tracker() const {
        return tracker;
    }
    // Notes that reached the tracker (cache misses), for tests.
    u64 TrackerInsertions() const {
        return tracker_insertions;
    }

    static constexpr u32 ACCESS_CACHE_SIZE = 512;

private:
    struct CacheEntry {
        u64 key = 0;
        u64 first = 0;
        u64 last = 0;
        u32 epoch = 0;
        u32 kind = 0;
    };

    void Note(const AddressRange& range, Access kind);

    BarrierSink& sink;
    BarrierTracker tracker;
    VideoCore::ImageBarrierList image_barriers;
    vk::MemoryBarrier2 memory_barrier;
    std::array<CacheEntry, ACCESS_CACHE_SIZE> access_cache{};
    u32 access_epoch = 1;
    u64 tracker_insertions = 0;
};

} // namespace Vulkan
