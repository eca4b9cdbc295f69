// A ring over one buffer for data the CPU writes once and the GPU reads soon after. Space is handed
// out front to back; at the end the ring starts again at 0 and, before reusing bytes, waits for the
// submissions that read them. Reuse is tracked with watches: a scheduler tick and the ring offset the
// writes of that tick reached.
#pragma once

#include <cstring>
#include <optional>
#include "common/source_location.h"
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"

namespace Vulkan {
class Scheduler;
}

namespace VideoCore {

// The ticks a ring orders its reuse by: the scheduler's, or a test's.
class StreamTicks {
public:
    // The highest tick known to be complete, without asking the GPU.
    virtual u64 CompletedTick() = 0;
    // Asks the GPU for its completed tick.
    virtual void RefreshCompleted() = 0;
    // The tick of the work being recorded now.
    virtual u64 CurrentTick() = 0;
    // Blocks until `tick` is complete, submitting first when it is the current one.
    virtual void WaitTick(u64 tick, Common::SourceLocation location) = 0;

protected:
    ~StreamTicks() = default;
};

// The ring's bookkeeping, apart from the memory it hands out.
class StreamRing {
public:
    struct Watch {
        u64 tick = 0;        // the submission that reads the bytes
        u64 upper_bound = 0; // ring offset the writes of that tick reached
    };

    // Watch arrays start with and grow by this many entries; they never shrink.
    static constexpr u64 WATCH_GROWTH = 256;

    // With `round_to_atom` (mapped memory that is not coherent) every range covers whole atoms.
    StreamRing(u64 size, u64 atom_size, bool round_to_atom);

    // Makes room for `size` bytes at a multiple of `alignment` (0: none) and returns their offset;
    // nullopt when the size exceeds the ring or reuse would have to wait and `allow_wait` is false.
    std::optional<u64> Prepare(u64 size, u64 alignment, bool allow_wait, StreamTicks& ticks,
                               Common::SourceLocation location);
    // Publishes the last prepared range as read by `tick`.
    void Advance(u64 tick);

    u64 Offset() const {
        return offset;
    }
    u64 MappedSize() const {
        return mapped_size;
    }
    u64 LastTick() const {
        return last_tick;
    }
    bool Invalidated() const {
        return invalidated;
    }
    u64 CurrentWatchCount() const {
        return current_watch_cursor;
    }
    const Watch& CurrentWatch(u64 index) const {
        return current_watches[index];
    }
    u64 WatchCapacity() const {
        return current_watches.size();
    }

    // Grows `watches` by `count` entries.
    static void ReserveWatches(std::vector<Watch>& watches, u64 count);

private:
    // Waits for the previous pass's watches up to ring offset `upper`; false when it would have to
    // wait without permission.
    bool WaitPendingOperations(u64 upper, bool allow_wait, StreamTicks& ticks,
                               Common::SourceLocation location);

    u64 size_bytes;
    u64 atom_size;
    bool round_to_atom;
    u64 offset = 0;
    u64 mapped_size = 0;
    u64 last_tick = 0;
    std::vector<Watch> current_watches;
    u64 current_watch_cursor = 0;
    u64 previous_watch_count = 0;
    bool invalidated = false; // the ring has wrapped at least once
    std::vector<Watch> previous_watches;
    u64 wait_cursor = 0;
    u64 wait_bound = 0; // ring offsets below this are free
};

class StreamBuffer : public Buffer {
public:
    StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, MemoryType type,
                 u64 size_bytes);

    // Prepares `size` bytes and returns {host pointer, ring offset}; the pointer is null when the
    // buffer is not host-mapped. {null, 0} when refused.
    std::pair<u8*, u64> Map(u64 size, u64 alignment = 0, bool allow_wait = true,
                            Common::SourceLocation location = Common::SourceLocation::current());
    // Publishes what was written into the last mapped range, flushing it first.
    void Commit();

    // Prepares and at once publishes `size` bytes (without flushing) for a caller that fills them
    // later; nullopt when refused.
    std::optional<u64> Reserve(u64 size, u64 alignment = 0, bool allow_wait = true,
                               Common::SourceLocation location = Common::SourceLocation::current());
    // Publishes the last prepared range without flushing.
    void AdvanceAndWatch();

    // Copies `size` bytes into the ring, waiting as long as needed, and returns their offset.
    template <typename T>
    u64 Copy(const T* data, u64 size, u64 alignment = 0,
             Common::SourceLocation location = Common::SourceLocation::current()) {
        const auto [pointer, ring_offset] = Map(size, alignment, true, location);
        ASSERT_MSG(pointer != nullptr, "Failed to copy {:#x} bytes", size);
        std::memcpy(pointer, data, size);
        Commit();
        return ring_offset;
    }

    // The tick of the last commit (0 before the first).
    u64 LastTick() const {
        return ring.LastTick();
    }
    const StreamRing& Ring() const {
        return ring;
    }

private:
    class SchedulerTicks final : public StreamTicks {
    public:
        explicit SchedulerTicks(Vulkan::Scheduler& scheduler_) : scheduler{scheduler_} {}
        u64 CompletedTick() override;
        void RefreshCompleted() override;
        u64 CurrentTick() override;
        void WaitTick(u64 tick, Common::SourceLocation location) override;

    private:
        Vulkan::Scheduler& scheduler;
    };

    SchedulerTicks ticks;
    StreamRing ring;
};

} // namespace VideoCore
