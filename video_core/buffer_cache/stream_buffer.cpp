#include "video_core/buffer_cache/stream_buffer.h"

#include <fmt/format.h>

#include "video_core/renderer_vulkan/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

StreamBuffer::StreamBuffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler_,
                           MemoryType type, u64 size_bytes)
    : Buffer{instance, scheduler_, 0, size_bytes, type,
             fmt::format("StreamBuffer({}):{:#x}", static_cast<u32>(type), size_bytes)},
      scheduler{scheduler_} {}

bool StreamBuffer::WaitForRange(u64 begin, u64 end, bool allow_wait) {
    bool refreshed = false;
    for (const Watch& watch : watches) {
        if (watch.end <= begin || watch.begin >= end || scheduler.IsFree(watch.tick)) {
            continue;
        }
        if (!refreshed) {
            scheduler.GetMasterSemaphore()->Refresh();
            refreshed = true;
            if (scheduler.IsFree(watch.tick)) {
                continue;
            }
        }
        if (!allow_wait) {
            return false;
        }
        scheduler.Wait(watch.tick);
    }
    // Every range overlapping [begin, end) is free now.
    std::erase_if(watches, [&](const Watch& watch) { return watch.end > begin && watch.begin < end; });
    return true;
}

StreamBuffer::Reservation StreamBuffer::Reserve(u64 size, u64 alignment, bool allow_wait) {
    if (alignment == 0) {
        alignment = 1;
    }
    if (size > SizeBytes()) {
        return {};
    }
    u64 offset = (cursor + alignment - 1) & ~(alignment - 1);
    if (offset + size > SizeBytes()) {
        offset = 0;
    }
    if (!WaitForRange(offset, offset + size, allow_wait)) {
        return {};
    }
    const u64 tick = scheduler.CurrentTick();
    if (!watches.empty() && watches.back().tick == tick && watches.back().end == offset) {
        watches.back().end = offset + size;
    } else {
        watches.push_back({offset, offset + size, tick});
    }
    cursor = offset + size;
    last_used_tick = tick;
    return {offset, true};
}

} // namespace VideoCore
