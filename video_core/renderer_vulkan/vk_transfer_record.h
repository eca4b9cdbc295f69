// Arrays that a recorded transfer command needs when it runs: copied into the current record
// chunk when the command is appended to one, kept on the heap when they are too large for a chunk,
// and borrowed from the caller when the command runs at once.
#pragma once

#include <cstring>
#include <memory>
#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_record_chunk.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

template <typename T>
class RecordedArray {
public:
    static RecordedArray Make(Scheduler& scheduler, std::span<const T> items) {
        RecordedArray array;
        array.count = static_cast<u32>(items.size());
        if (items.empty()) {
            return array;
        }
        // Without chunk recording the command runs inside Record, while the caller's array lives.
        if (!scheduler.UsesRecorder() || scheduler.IsDirectMode()) {
            array.items = items.data();
            return array;
        }
        const u64 bytes = items.size_bytes();
        if (bytes + 8 + Scheduler::RESERVE_SLACK <= RecordChunk::STORAGE_SIZE) {
            scheduler.ReserveRecordData(bytes + 8);
            if (void* storage = scheduler.AllocateRecordData(bytes)) {
                std::memcpy(storage, items.data(), bytes);
                array.items = static_cast<const T*>(storage);
                return array;
            }
        }
        // Larger than a chunk can hold, or chunk recording switched off: a copy of its own.
        array.heap = std::make_unique<T[]>(items.size());
        std::copy(items.begin(), items.end(), array.heap.get());
        array.items = array.heap.get();
        return array;
    }

    const T* Data() const {
        return items;
    }
    u32 Count() const {
        return count;
    }

private:
    const T* items = nullptr;
    u32 count = 0;
    std::unique_ptr<T[]> heap;
};

} // namespace Vulkan
