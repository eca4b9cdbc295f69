// The constant ring: a 32 MiB host-visible buffer into which stage A of the draw pipe copies the
// small read-only buffers and flattened user data a posted draw reads, so that stage B binds what
// the game had written when the draw was met, not what it wrote since.
//
// Positions grow without wrapping; a position's byte offset in the buffer is position mod
// RING_SIZE, and no snapshot crosses a lap. Stage B reports, per replayed packet, how far the ring
// had come and under which scheduler tick; stage A reuses space only once the GPU has completed
// that tick, and binds the live guest range rather than wait for it.
#pragma once

#include <array>
#include <atomic>
#include <optional>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"

namespace Vulkan {

class Instance;
class Scheduler;

class alignas(64) ConstantRing {
public:
    static constexpr u64 RING_SIZE = u64{32} << 20;
    static constexpr u32 RETIRE_ENTRIES = 1024;
    // Larger buffers are always bound live: copying them would slow stage A down.
    static constexpr u64 MAX_SNAPSHOT = 16384;

    // `alignment` 0 takes the device's larger uniform and storage offset alignment.
    ConstantRing(const Instance& instance, Scheduler& scheduler, u64 alignment = 0);

    // Stage A: the ring offset of `size` fresh bytes at the next aligned position, or none when
    // the GPU has not yet released that space.
    std::optional<u64> Reserve(u64 size);
    // Stage A: where a reservation's bytes go, and making them visible to the device.
    u8* Data(u64 offset) const {
        return buffer.MappedData() + offset;
    }
    void Flush(u64 offset, u64 size);
    // Stage A: the position after the last reservation.
    u64 Head() const {
        return head;
    }
    // Stage B, after each replayed packet: `head` is the packet's ring head and `tick` the
    // scheduler's current tick.
    void Retire(u64 head, u64 tick);

    const VideoCore::Buffer& Buffer() const {
        return buffer;
    }
    u64 Alignment() const {
        return alignment;
    }

private:
    struct Release {
        u64 position;
        u64 tick;
    };

    // Stage A: takes the releases whose ticks the GPU has completed.
    void Reclaim();

    Scheduler* const scheduler;
    VideoCore::Buffer buffer;
    const u64 alignment;
    // Stage A's.
    u64 head = 0;
    u64 reclaimed = 0;
    // Stage B's.
    u64 last_seen = 0;
    u64 last_tick = 0;
    u64 last_retired = 0;
    std::array<Release, RETIRE_ENTRIES> retire_queue{};
    alignas(64) std::atomic<u64> retire_write{0};
    alignas(64) std::atomic<u64> retire_read{0};
};

} // namespace Vulkan
