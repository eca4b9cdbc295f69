/*
 * Hands out staging memory and takes it back once the GPU is done with it. Request sends sizes up
 * to one block to a ring of stream buffers, and larger or dedicated ones to a list of whole
 * buffers. Both stamp what they hand out with the current frame, and TickFrame uses those stamps,
 * along with GPU ticks, to choose what to release. The pool takes no lock of its own, so calls
 * must not overlap.
 */
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/assert.h"
#include "video_core/buffer_cache/stream_buffer.h"
#include "video_core/renderer_vulkan/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

using VideoCore::MemoryType;

StagingBufferPool::StagingBufferPool(const Instance& instance_, Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_},
      keep_blocks{KeepBlocksFor(std::getenv("ORVEX_STAGING_KEEP_MB"))} {
    Ring& ring = rings[Index(MemoryType::HostUncached)];
    for (u64 i = 0; i < INITIAL_BLOCKS; ++i) {
        auto stream = std::make_unique<VideoCore::StreamBuffer>(instance, scheduler,
                                                                MemoryType::HostUncached, BLOCK_SIZE);
        // Only these first blocks are cleared here; blocks added later are not, so a caller must
        // not count on zeroed memory.
        if (u8* mapped = stream->MappedData()) {
            std::memset(mapped, 0, BLOCK_SIZE);
        }
        ring.blocks.push_back({std::move(stream), 0});
    }
}

// Copies recorded into the blocks and buffers may still be running: each hands its memory to the
// scheduler's deferred releases as it goes.
StagingBufferPool::~StagingBufferPool() = default;

// Text that is not a number parses as 0, and values below 16 round down to 0 blocks, which lets
// idle trimming empty a ring; 100 gives 100 / 16 = 6 blocks.
u64 StagingBufferPool::KeepBlocksFor(const char* keep_mb) {
    if (keep_mb == nullptr) {
        return DEFAULT_KEEP_BLOCKS;
    }
    // Whole blocks of the megabytes given; dividing first cannot overflow.
    return std::strtoull(keep_mb, nullptr, 10) / (BLOCK_SIZE >> 20);
}

// A quarter of the largest power of two within the size, at least 64 KiB: 21 MiB gives 16 / 4 = 4
// MiB, so LargeCapacity rounds it up to 24 MiB.
u64 StagingBufferPool::LargeGranularity(u64 size) {
    if (size == 0) {
        return MIN_GRANULARITY;
    }
    return std::max(std::bit_floor(size) / 4, MIN_GRANULARITY);
}

u64 StagingBufferPool::LargeCapacity(u64 size) {
    const u64 granularity = LargeGranularity(size);
    // At least one granule: a buffer cannot be empty.
    return std::max((size + granularity - 1) / granularity * granularity, granularity);
}

// The size plus a quarter, so 21 MiB accepts up to 26.25 MiB. For small sizes the granule can
// exceed that: 100 KiB plus a quarter is 125 KiB, but its own buffer has 128 KiB and must stay
// reusable.
u64 StagingBufferPool::LargeReuseLimit(u64 size) {
    return std::max(size + size / 4, LargeCapacity(size));
}

std::size_t StagingBufferPool::Index(MemoryType type) {
    // The rings and lists exist for these three types only.
    ASSERT_MSG(type == MemoryType::DeviceLocal || type == MemoryType::HostUncached ||
                   type == MemoryType::HostCached,
               "Staging memory of type {} requested", static_cast<u32>(type));
    return static_cast<std::size_t>(type);
}

std::size_t StagingBufferPool::RingBlockCount(MemoryType type) const {
    return rings[Index(type)].blocks.size();
}

std::size_t StagingBufferPool::LargeBufferCount(MemoryType type) const {
    return large_buffers[Index(type)].size();
}

bool StagingBufferPool::TickComplete(u64 tick) {
    if (scheduler.IsFree(tick)) {
        return true;
    }
    scheduler.GetMasterSemaphore()->Refresh();
    return scheduler.IsFree(tick);
}

StagingBufferRef StagingBufferPool::Request(u64 size, MemoryType type, u64 alignment,
                                            bool dedicated) {
    Index(type);
    if (size <= BLOCK_SIZE && !dedicated) {
        return RequestFromRing(size, type, alignment);
    }
    return RequestLarge(size, type, dedicated);
}

StagingBufferRef StagingBufferPool::RequestFromRing(u64 size, MemoryType type, u64 alignment) {
    Ring& ring = rings[Index(type)];
    const u64 n = ring.blocks.size();
    std::optional<u64> offset;
    for (u64 i = 0; i < n && !offset; ++i) {
        // The scan starts at the block that served last and wraps: cursor 6 of 8 tries 6, 7, 0 and
        // on to 5. An empty ring skips the loop, so there is no modulo by zero.
        const u64 index = (ring.cursor + i) % n;
        offset = ring.blocks[index].stream->Reserve(size, alignment, false);
        if (offset) {
            ring.cursor = index;
        }
    }
    if (!offset) {
        ring.blocks.push_back(
            {std::make_unique<VideoCore::StreamBuffer>(instance, scheduler, type, BLOCK_SIZE), 0});
        ring.cursor = ring.blocks.size() - 1;
        offset = ring.blocks.back().stream->Reserve(size, alignment, false);
        ASSERT_MSG(offset.has_value(), "A new staging block cannot hold {} bytes", size);
    }
    Block& block = ring.blocks[ring.cursor];
    block.last_frame = frame;
    u8* const mapped = block.stream->MappedData();
    return {block.stream.get(), *offset, size, mapped ? mapped + *offset : nullptr, type};
}

StagingBufferRef StagingBufferPool::RequestLarge(u64 size, MemoryType type, bool held) {
    auto& list = large_buffers[Index(type)];
    const u64 limit = LargeReuseLimit(size);
    LargeBuffer* chosen = nullptr;
    for (LargeBuffer& candidate : list) {
        const u64 capacity = candidate.buffer->SizeBytes();
        if (capacity < size || capacity > limit || candidate.held) {
            continue;
        }
        // The smallest fit wins; candidates no better than the chosen one are passed over before
        // their tick is checked.
        if (chosen && capacity >= chosen->buffer->SizeBytes()) {
            continue;
        }
        if (TickComplete(candidate.tick)) {
            chosen = &candidate;
        }
    }
    if (!chosen) {
        list.push_back({std::make_unique<VideoCore::Buffer>(instance, scheduler, 0,
                                                            LargeCapacity(size), type,
                                                            "StagingBufferPool:Dedicated")});
        chosen = &list.back();
    }
    // The tick keeps later requests off this buffer until the GPU has passed it.
    chosen->tick = scheduler.CurrentTick();
    chosen->frame = frame;
    chosen->held = held;
    return {chosen->buffer.get(), 0, size, chosen->buffer->MappedData(), type};
}

void StagingBufferPool::FreeDeferred(const StagingBufferRef& ref) {
    LargeBuffer* found = nullptr;
    // Index asserts on other types, so they skip the search and reach the assertion below instead.
    if (ref.type == MemoryType::DeviceLocal || ref.type == MemoryType::HostUncached ||
        ref.type == MemoryType::HostCached) {
        for (LargeBuffer& large : large_buffers[Index(ref.type)]) {
            if (large.buffer.get() == ref.buffer) {
                found = &large;
                break;
            }
        }
    }
    ASSERT_MSG(found && found->held, "FreeDeferred on an allocation that is not held");
    found->held = false;
    // Copies may have been recorded since the request, so reuse waits for this tick, not the one
    // stamped then.
    found->tick = scheduler.CurrentTick();
    found->frame = frame;
}

void StagingBufferPool::TickFrame() {
    ++frame;
    for (Ring& ring : rings) {
        TrimRing(ring);
    }
    for (auto& list : large_buffers) {
        TrimLarge(list);
    }
}

void StagingBufferPool::TrimRing(Ring& ring) {
    // Going backwards, an erase moves only blocks already visited. The keep count is checked anew
    // each time, so 34 blocks with 32 kept lose two at most.
    for (u64 i = ring.blocks.size(); i-- > 0;) {
        if (ring.blocks.size() <= keep_blocks) {
            break;
        }
        const Block& block = ring.blocks[i];
        if (frame - block.last_frame < IDLE_FRAMES || !TickComplete(block.stream->LastTick())) {
            continue;
        }
        ring.blocks.erase(ring.blocks.begin() + static_cast<std::ptrdiff_t>(i));
        // Keeps the cursor on the same block after the shift: erasing block 2 moves cursor 5 to 4.
        if (i < ring.cursor) {
            --ring.cursor;
        } else if (i == ring.cursor) {
            ring.cursor = 0;
        }
    }
    if (ring.cursor >= ring.blocks.size()) {
        ring.cursor = 0;
    }
}

void StagingBufferPool::TrimLarge(std::vector<LargeBuffer>& list) {
    // No minimum is kept here, so a list can become empty. The tick is checked last, which spares
    // buffers in recent use a query.
    std::erase_if(list, [&](const LargeBuffer& large) {
        return !large.held && frame - large.frame >= IDLE_FRAMES && TickComplete(large.tick);
    });
}

} // namespace Vulkan
