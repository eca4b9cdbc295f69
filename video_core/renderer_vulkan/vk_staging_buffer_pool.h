// Host-visible memory for uploads and downloads, from recording a copy until the GPU has run it.
// Requests of up to 16 MiB come from rings of 16 MiB stream buffers, one ring per memory type; larger
// or dedicated requests get whole buffers that are reused by size class. Memory idle for 3000 frames
// is released, down to a number of ring blocks each ring keeps.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"

namespace VideoCore {
class StreamBuffer;
}

namespace Vulkan {

class Instance;
class Scheduler;

struct StagingBufferRef {
    VideoCore::Buffer* buffer = nullptr;
    u64 offset = 0;
    u64 size = 0;
    u8* mapped = nullptr; // host address of `offset`; null when the buffer is not host-mapped
    VideoCore::MemoryType type = VideoCore::MemoryType::HostUncached;
};

class StagingBufferPool {
public:
    static constexpr u64 BLOCK_SIZE = 16ull << 20;
    static constexpr u64 INITIAL_BLOCKS = 8;
    static constexpr u64 DEFAULT_KEEP_BLOCKS = 32;
    static constexpr u64 IDLE_FRAMES = 3000;
    static constexpr u64 MIN_GRANULARITY = 64ull << 10;

    StagingBufferPool(const Instance& instance, Scheduler& scheduler);
    ~StagingBufferPool();

    StagingBufferPool(const StagingBufferPool&) = delete;
    StagingBufferPool& operator=(const StagingBufferPool&) = delete;

    // Memory of `type` (DeviceLocal, HostUncached or HostCached) for use in the current tick. A
    // dedicated request is held until FreeDeferred.
    StagingBufferRef Request(u64 size, VideoCore::MemoryType type, u64 alignment = 1,
                             bool dedicated = false);

    // Gives a dedicated allocation back; it is reused once the current tick has completed.
    void FreeDeferred(const StagingBufferRef& ref);

    // Advances the frame counter and releases idle memory.
    void TickFrame();

    // The size-class rules of large buffers: the granularity a size is rounded to, the capacity a
    // new buffer gets, and the largest capacity a request accepts for reuse.
    static u64 LargeGranularity(u64 size);
    static u64 LargeCapacity(u64 size);
    static u64 LargeReuseLimit(u64 size);
    // Ring blocks kept however idle, for an ORVEX_STAGING_KEEP_MB value (nullptr when unset).
    static u64 KeepBlocksFor(const char* keep_mb);

    std::size_t RingBlockCount(VideoCore::MemoryType type) const;
    std::size_t LargeBufferCount(VideoCore::MemoryType type) const;
    u64 KeepBlocks() const {
        return keep_blocks;
    }
    u64 Frame() const {
        return frame;
    }

private:
    struct Block {
        std::unique_ptr<VideoCore::StreamBuffer> stream;
        u64 last_frame = 0;
    };
    struct Ring {
        std::vector<Block> blocks;
        u64 cursor = 0;
    };
    struct LargeBuffer {
        std::unique_ptr<VideoCore::Buffer> buffer;
        u64 tick = 0;
        u64 frame = 0;
        bool held = false;
    };

    static std::size_t Index(VideoCore::MemoryType type);
    StagingBufferRef RequestFromRing(u64 size, VideoCore::MemoryType type, u64 alignment);
    StagingBufferRef RequestLarge(u64 size, VideoCore::MemoryType type, bool held);
    void TrimRing(Ring& ring);
    void TrimLarge(std::vector<LargeBuffer>& list);
    // Whether `tick` has completed, asking the driver once when the cached counter says no.
    bool TickComplete(u64 tick);

    const Instance& instance;
    Scheduler& scheduler;
    std::array<Ring, 3> rings;
    u64 keep_blocks = DEFAULT_KEEP_BLOCKS;
    std::array<std::vector<LargeBuffer>, 3> large_buffers;
    u64 frame = 0;
};

} // namespace Vulkan
