// Host buffers for guest memory: a Vulkan buffer of one memory type with its allocation, named at
// creation, mapped for its whole life when the memory is host-visible.
#pragma once

#include <string_view>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_memory_allocator_seam.h"

namespace Vulkan {
class Instance;
class Allocation;
} // namespace Vulkan

namespace VideoCore {

enum class MemoryType : u8 {
    DeviceLocal = 0,
    HostUncached = 1,
    HostCached = 2,
    Stream = 3,
    Sparse = 4,
};

class Buffer {
public:
    Buffer(const Vulkan::Instance& instance, u64 cpu_addr, u64 size_bytes, MemoryType type,
           std::string_view name);
    ~Buffer();

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    vk::Buffer Handle() const {
        return buffer;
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
    VmaAllocator allocator = nullptr;
    vk::Buffer buffer;
    Vulkan::Allocation* allocation = nullptr;
    u8* mapped_data = nullptr;
    u64 cpu_addr = 0;
    u64 size_bytes = 0;
    MemoryType memory_type = MemoryType::DeviceLocal;
};

} // namespace VideoCore
