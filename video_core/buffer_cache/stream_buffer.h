// A ring over one host-visible buffer for data the GPU reads soon after the CPU writes it. Each
// reserved range is stamped with the scheduler's current tick and is handed out again only once that
// tick has completed.
#pragma once

#include <deque>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"

namespace Vulkan {
class Scheduler;
}

namespace VideoCore {

class StreamBuffer : public Buffer {
public:
    struct Reservation {
        u64 offset = 0;
        bool ok = false;
    };

    StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, MemoryType type,
                 u64 size_bytes);

    // A range of `size` bytes at a multiple of `alignment` (a power of two). With `allow_wait` false
    // it fails rather than wait for the GPU; a size larger than the buffer always fails.
    Reservation Reserve(u64 size, u64 alignment, bool allow_wait);

    // The tick of the last reservation (0 before the first).
    u64 LastUsedTick() const {
        return last_used_tick;
    }

private:
    // A range handed out during `tick`.
    struct Watch {
        u64 begin = 0;
        u64 end = 0;
        u64 tick = 0;
    };

    bool WaitForRange(u64 begin, u64 end, bool allow_wait);

    Vulkan::Scheduler& scheduler;
    std::deque<Watch> watches;
    u64 cursor = 0;
    u64 last_used_tick = 0;
};

} // namespace VideoCore
