// Host buffers for guest memory: a Vulkan buffer of one memory type with its allocation, named at
// creation, mapped for its whole life when the memory is host-visible. Both are freed only once the
// GPU has completed the work recorded before they were destroyed.
#pragma once

#include <string_view>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_memory_allocator_seam.h"

namespace Vulkan {
class Instance;
class Allocation;
struct AllocationInfo;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

enum class MemoryType : u8 {
    DeviceLocal = 0,
    HostUncached = 1,
    HostCached = 2,
    Stream = 3,
    Sparse = 4,
};

// A Vulkan buffer with its own allocation. Destroy (and the destructor) hand both to the deferred
// releases of the scheduler whose work uses the buffer: they are freed once the GPU has completed
// the tick being recorded. The owner is destroyed before that scheduler.
class UniqueBuffer {
public:
    UniqueBuffer() = default;
    UniqueBuffer(VmaAllocator allocator, Vulkan::Scheduler& scheduler);
    ~UniqueBuffer();

    UniqueBuffer(const UniqueBuffer&) = delete;
    UniqueBuffer& operator=(const UniqueBuffer&) = delete;
    UniqueBuffer(UniqueBuffer&& other) noexcept;
    UniqueBuffer& operator=(UniqueBuffer&& other) noexcept;

    // Creates the buffer and its memory placed for `type`; a failure stops the process.
    void Create(const vk::BufferCreateInfo& buffer_info, MemoryType type,
                Vulkan::AllocationInfo* allocation_info);
    void Destroy();

    vk::Buffer buffer;

private:
    VmaAllocator allocator = nullptr;
    Vulkan::Scheduler* scheduler = nullptr;
    Vulkan::Allocation* allocation = nullptr;
};

class Buffer {
public:
    // `scheduler` is the one whose recorded work uses the buffer.
    Buffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, u64 cpu_addr,
           u64 size_bytes, MemoryType type, std::string_view name);
    ~Buffer();

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    vk::Buffer Handle() const {
        return buffer.buffer;
    }
    u64 CpuAddr() const {
        return cpu_addr;
    }
    u64 SizeBytes() const {
        return size_bytes;
    }
    MemoryType GetMemoryType() const {
        return memory_type;
    }
    // The persistent mapping; null when the memory is not host-visible.
    u8* MappedData() const {
        return mapped_data;
    }

private:
    UniqueBuffer buffer;
    u8* mapped_data = nullptr;
    u64 cpu_addr = 0;
    u64 size_bytes = 0;
    MemoryType memory_type = MemoryType::DeviceLocal;
};

} // namespace VideoCore
