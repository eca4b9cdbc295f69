// Host buffers for guest memory: a Vulkan buffer of one memory type with its allocation, named at
// creation, mapped for its whole life when the memory is host-visible. Both are freed only once the
// GPU has completed the work recorded before they were destroyed.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

enum class MemoryType : u8 {
    DeviceLocal = 0,  // GPU-only data
    HostUncached = 1, // upload staging written front to back by the CPU
    HostCached = 2,   // download staging read back by the CPU
    Stream = 3,       // CPU-written data the GPU reads soon after
    Sparse = 4,       // arena buffers bound block by block; no allocation of their own
};

// Every buffer may be copied, bound as any kind of buffer and reached by its device address.
inline constexpr vk::BufferUsageFlags BUFFER_USAGE =
    vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst |
    vk::BufferUsageFlagBits::eUniformBuffer | vk::BufferUsageFlagBits::eStorageBuffer |
    vk::BufferUsageFlagBits::eIndexBuffer | vk::BufferUsageFlagBits::eVertexBuffer |
    vk::BufferUsageFlagBits::eIndirectBuffer | vk::BufferUsageFlagBits::eShaderDeviceAddress;
static_assert(static_cast<u32>(BUFFER_USAGE) == 0x201F3);

// "DeviceLocal" ... "Sparse"; "Invalid" for any other value.
std::string_view BufferTypeName(MemoryType type);

// Where Stream memory is placed (ORVEX_STREAM_MEMORY).
enum class StreamPlacement : u8 {
    Device = 0,
    Host = 1,
    Cached = 2,
};

// The placement a value of ORVEX_STREAM_MEMORY asks for (null when unset): exactly "device" or
// "host", anything else cached.
StreamPlacement StreamPlacementFrom(const char* value);
// The process's placement, read once.
StreamPlacement StreamMemory();

// How a buffer of `type` that is not Sparse is placed. A buffer that asks for its device address
// gets memory of its own.
Vulkan::AllocationCreateInfo BufferPlacement(MemoryType type, StreamPlacement stream,
                                             bool device_address);

// The parts of the placement that depend on the memory type alone (with the process's Stream
// placement), without the budget and dedicated flags.
Vulkan::MemoryUsage MemoryUsageVma(MemoryType type);
Vulkan::AllocationFlags MemoryUsageVmaFlags(MemoryType type);
vk::MemoryPropertyFlags MemoryUsagePreferredVmaFlags(MemoryType type);

// The first memory type, in the device's order, allowed by `allowed_bits` whose properties contain
// every flag of `wanted`.
std::optional<u32> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                  vk::MemoryPropertyFlags wanted, u32 allowed_bits);

// The debug name of a buffer: `name`, or "Buffer <guest address>:<size>" when it is empty.
std::string BufferName(std::string_view name, u64 cpu_addr, u64 size_bytes);

// Whether a range of a buffer needs an explicit flush or invalidate: only mapped memory that is not
// coherent does (sparse buffers are neither mapped nor coherent).
constexpr bool NeedsHostRangeSync(bool mapped, bool coherent) {
    return mapped && !coherent;
}

// A Vulkan buffer with its allocation (none for a sparse buffer). Destroy (and the destructor) hand
// both to the deferred releases of the scheduler whose work uses the buffer: they are freed once the
// GPU has completed the tick being recorded. The owner is destroyed before that scheduler.
class UniqueBuffer {
public:
    UniqueBuffer() = default;
    UniqueBuffer(vk::Device device, VmaAllocator allocator, Vulkan::Scheduler& scheduler);
    ~UniqueBuffer();

    UniqueBuffer(const UniqueBuffer&) = delete;
    UniqueBuffer& operator=(const UniqueBuffer&) = delete;
    UniqueBuffer(UniqueBuffer&& other) noexcept;
    UniqueBuffer& operator=(UniqueBuffer&& other) noexcept;

    // Creates the buffer placed for `type`; a sparse buffer gets the sparse create flags in
    // `buffer_info` and no memory. A failure stops the process.
    void Create(vk::BufferCreateInfo& buffer_info, MemoryType type,
                Vulkan::AllocationInfo* allocation_info);
    void Destroy();

    vk::Device device;
    vk::Buffer buffer;
    u64 bda_addr = 0; // 0 when the buffer has no device address
    VmaAllocator allocator = nullptr;
    Vulkan::Allocation* allocation = nullptr; // null for a sparse buffer

private:
    Vulkan::Scheduler* scheduler = nullptr;
};

class Buffer {
public:
    // `scheduler` is the one whose recorded work uses the buffer. An empty name gives the buffer the
    // name of its guest range.
    Buffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, u64 cpu_addr,
           u64 size_bytes, MemoryType type, std::string_view name);
    virtual ~Buffer();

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
        return usage;
    }
    // The persistent mapping; null when the memory is not host-visible.
    u8* MappedData() const {
        return mapped_data.data();
    }
    bool IsHostMapped() const {
        return !mapped_data.empty();
    }
    bool IsCoherent() const {
        return is_coherent;
    }

    // After CPU writes / before CPU reads of [offset, offset + size) on mapped memory that is not
    // coherent; nothing otherwise. True when the range was flushed or invalidated.
    bool Flush(u64 offset, u64 size);
    bool Invalidate(u64 offset, u64 size);

    // The device address; stops the process for a buffer that has none.
    u64 BufferDeviceAddress() const;

    // The device memory the buffer lives in and its offset there; null for a sparse buffer.
    vk::DeviceMemory Memory() const {
        return memory;
    }
    u64 MemoryOffset() const {
        return memory_offset;
    }

protected:
    // A buffer without a device object of its own, for a subclass that stands in for one.
    Buffer(u64 cpu_addr, u64 size_bytes, MemoryType type);

    // Renames the Vulkan object.
    void SetName(const Vulkan::Instance& instance, const std::string& name);

private:
    u64 cpu_addr = 0;
    u64 size_bytes = 0;
    std::span<u8> mapped_data;
    bool is_coherent = false;
    MemoryType usage = MemoryType::DeviceLocal;
    vk::DeviceMemory memory;
    u64 memory_offset = 0;
    UniqueBuffer buffer;
};

} // namespace VideoCore
