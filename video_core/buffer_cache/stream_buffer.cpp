/*
 * Hands out consecutive parts of a fixed-size ring and keeps a part from being reused before the
 * GPU is done with it. Prepare finds room; Advance moves past it and records a watch, made of the
 * scheduler's tick and the offset reached. After a wrap, Prepare checks the watches of the pass
 * before as far as the new part reaches. Map leaves Advance to Commit, so a successful Map needs
 * its Commit before the next request, while Reserve does both steps at once.
 */
#include "video_core/buffer_cache/stream_buffer.h"

#include <numeric>

#include <fmt/format.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

// Divides instead of masking, so alignments that are no power of two work: 70 aligned to 24 gives
// 72. The alignment must not be zero.
u64 AlignUp(u64 value, u64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

StreamRing::StreamRing(u64 size, u64 atom_size_, bool round_to_atom_)
    : size_bytes{size}, atom_size{atom_size_ == 0 ? 1 : atom_size_}, round_to_atom{round_to_atom_} {
    ReserveWatches(current_watches, WATCH_GROWTH);
    ReserveWatches(previous_watches, WATCH_GROWTH);
}

void StreamRing::ReserveWatches(std::vector<Watch>& watches, u64 count) {
    watches.resize(watches.size() + count);
}

std::optional<u64> StreamRing::Prepare(u64 size, u64 alignment, bool allow_wait,
                                       StreamTicks& ticks, Common::SourceLocation location) {
    if (round_to_atom) {
        size = AlignUp(size, atom_size);
        // The start must suit both the caller and the atom: alignment 12 with an atom of 8 gives
        // 24.
        alignment = alignment == 0 ? atom_size : std::lcm(alignment, atom_size);
    }
    if (size > size_bytes) {
        return std::nullopt;
    }
    if (alignment != 0) {
        offset = AlignUp(offset, alignment);
    }
    if (offset + size > size_bytes) {
        // Wrap: the pass just finished becomes the one to wait for.
        previous_watch_count = current_watch_cursor;
        invalidated = true;
        current_watch_cursor = 0;
        offset = 0;
        // The lists trade places so their storage is reused. Old entries in the new current list
        // are overwritten from index 0, and previous_watch_count bounds what is read from the
        // other.
        std::swap(current_watches, previous_watches);
        wait_cursor = 0;
        wait_bound = 0;
    }
    if (!WaitPendingOperations(offset + size, allow_wait, ticks, location)) {
        return std::nullopt;
    }
    mapped_size = size;
    return offset;
}

bool StreamRing::WaitPendingOperations(u64 upper, bool allow_wait, StreamTicks& ticks,
                                       Common::SourceLocation location) {
    // Before the first wrap no older data is in the way. After it, space below wait_bound is
    // already known to be free.
    if (!invalidated || wait_bound >= upper) {
        return true;
    }
    // With watches ending at 100 and 300, a request up to 200 needs both ticks completed and
    // leaves wait_bound at 300, so later requests up to 300 return at once. wait_cursor keeps the
    // progress, so a request refused without waiting can be tried again.
    while (wait_cursor < previous_watch_count) {
        const Watch& watch = previous_watches[wait_cursor];
        if (ticks.CompletedTick() < watch.tick) {
            ticks.RefreshCompleted();
            if (ticks.CompletedTick() < watch.tick) {
                if (!allow_wait) {
                    return false;
                }
                ticks.WaitTick(watch.tick, location);
            }
        }
        wait_bound = watch.upper_bound;
        ++wait_cursor;
        if (wait_bound >= upper) {
            break;
        }
    }
    return true;
}

void StreamRing::Advance(u64 tick) {
    offset += mapped_size;
    last_tick = tick;
    // Parts advanced under the same tick share one watch, whose end just moves on.
    if (current_watch_cursor > 0 && current_watches[current_watch_cursor - 1].tick == tick) {
        current_watches[current_watch_cursor - 1].upper_bound = offset;
        return;
    }
    if (current_watch_cursor + 1 >= current_watches.size()) {
        ReserveWatches(current_watches, WATCH_GROWTH);
    }
    current_watches[current_watch_cursor++] = {tick, offset};
}

u64 StreamBuffer::SchedulerTicks::CompletedTick() {
    return scheduler.GetMasterSemaphore()->KnownGpuTick();
}

void StreamBuffer::SchedulerTicks::RefreshCompleted() {
    scheduler.GetMasterSemaphore()->Refresh();
}

u64 StreamBuffer::SchedulerTicks::CurrentTick() {
    return scheduler.CurrentTick();
}

void StreamBuffer::SchedulerTicks::WaitTick(u64 tick, Common::SourceLocation location) {
    scheduler.Wait(tick, location);
}

StreamBuffer::StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                           MemoryType type, u64 size_bytes)
    : Buffer{instance, scheduler, 0, size_bytes, type, {}}, ticks{scheduler},
      ring{size_bytes, instance.GetLimits().nonCoherentAtomSize,
           NeedsHostRangeSync(IsHostMapped(), IsCoherent())} {
    SetName(instance, fmt::format("StreamBuffer({}):{:#x}", BufferTypeName(type), size_bytes));
}

std::pair<u8*, u64> StreamBuffer::Map(u64 size, u64 alignment, bool allow_wait,
                                      Common::SourceLocation location) {
    const std::optional<u64> offset = ring.Prepare(size, alignment, allow_wait, ticks, location);
    if (!offset) {
        return {nullptr, 0};
    }
    // For a buffer that is not host-mapped the pointer is null although the offset is valid.
    return {IsHostMapped() ? MappedData() + *offset : nullptr, *offset};
}

void StreamBuffer::Commit() {
    // The sync has to precede AdvanceAndWatch, which moves the ring's offset past the mapped part.
    if (GetMemoryType() == MemoryType::HostCached) {
        Invalidate(ring.Offset(), ring.MappedSize());
    } else {
        Flush(ring.Offset(), ring.MappedSize());
    }
    AdvanceAndWatch();
}

std::optional<u64> StreamBuffer::Reserve(u64 size, u64 alignment, bool allow_wait,
                                         Common::SourceLocation location) {
    const std::optional<u64> offset = ring.Prepare(size, alignment, allow_wait, ticks, location);
    if (offset) {
        AdvanceAndWatch();
    }
    return offset;
}

void StreamBuffer::AdvanceAndWatch() {
    ring.Advance(ticks.CurrentTick());
}

} // namespace VideoCore
