// The device memory allocator: chooses memory types, gives images and large buffers memory of their
// own and places small buffers in shared blocks, keeps mappings, flushes non-coherent memory and
// keeps the figures the memory budget code reads. One per device, created by the instance.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_memory_allocator_block.h"
#include "video_core/renderer_vulkan/vk_memory_allocator_seam.h"

namespace Vulkan {

// Where an allocation should live. The Auto forms derive the property flags from the allocation
// flags below; Unknown uses only the required and preferred flags.
enum class MemoryUsage : uint8_t {
    Unknown,
    Auto,
    AutoPreferDevice,
    AutoPreferHost,
};

enum class AllocationFlags : uint32_t {
    None = 0,
    // Memory of its own instead of a range of a shared block.
    DedicatedMemory = 1u << 0,
    // Mapped for its whole life; the pointer is in AllocationInfo::mapped_data.
    Mapped = 1u << 1,
    // Fail rather than grow the heap's use beyond its budget.
    WithinBudget = 1u << 2,
    // The CPU writes the memory front to back (staging uploads): host-visible, preferably uncached.
    HostAccessSequentialWrite = 1u << 3,
    // The CPU reads or writes in any order (readbacks): host-visible, preferably cached.
    HostAccessRandom = 1u << 4,
};

constexpr AllocationFlags operator|(AllocationFlags a, AllocationFlags b) {
    return static_cast<AllocationFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr AllocationFlags& operator|=(AllocationFlags& a, AllocationFlags b) {
    return a = a | b;
}
constexpr bool HasFlag(AllocationFlags flags, AllocationFlags flag) {
    return (static_cast<uint32_t>(flags) & static_cast<uint32_t>(flag)) != 0;
}

struct AllocationCreateInfo {
    AllocationFlags flags = AllocationFlags::None;
    MemoryUsage usage = MemoryUsage::Auto;
    vk::MemoryPropertyFlags required_flags{};
    vk::MemoryPropertyFlags preferred_flags{};
    uint32_t memory_type_bits = 0; // 0: every type the resource accepts
};

struct AllocationInfo {
    uint32_t memory_type = 0;
    vk::DeviceMemory device_memory;
    vk::DeviceSize offset = 0; // of the allocation inside device_memory
    vk::DeviceSize size = 0;
    void* mapped_data = nullptr; // the persistent mapping; null unless Mapped was asked for
};

// Counts of one memory type, one heap or everything. A dedicated allocation is one block holding
// one allocation.
struct MemoryStatistics {
    uint32_t block_count = 0;
    uint32_t allocation_count = 0;
    uint32_t dedicated_count = 0;
    uint64_t block_bytes = 0;      // device memory held
    uint64_t allocation_bytes = 0; // of it, bytes handed out

    bool operator==(const MemoryStatistics&) const = default;
};

struct AllocatorStatistics {
    std::array<MemoryStatistics, VK_MAX_MEMORY_TYPES> memory_type{};
    std::array<MemoryStatistics, VK_MAX_MEMORY_HEAPS> memory_heap{};
    MemoryStatistics total{};
};

// The allocator's use of one heap against the heap's budget. The allocator does not read the
// driver's budget figures: usage is what it holds itself, the budget four fifths of the heap.
struct HeapBudget {
    MemoryStatistics statistics{};
    uint64_t usage = 0;
    uint64_t budget = 0;
};

// One allocation; owned by the allocator, handed out as a pointer and given back through Free.
class Allocation;
struct MemoryBlock;
struct MemoryTypeState;

class MemoryAllocator {
public:
    // Loads its entry points through the two given in `info`; a result other than Success means the
    // allocator must not be used.
    explicit MemoryAllocator(const MemoryAllocatorCreateInfo& info);
    ~MemoryAllocator();

    MemoryAllocator(const MemoryAllocator&) = delete;
    MemoryAllocator& operator=(const MemoryAllocator&) = delete;

    vk::Result InitResult() const {
        return init_result;
    }

    // Creates the buffer, gives it memory and binds it. On failure nothing is left behind and the
    // out values are untouched. `allocation_info` may be null.
    vk::Result CreateBuffer(const vk::BufferCreateInfo& buffer_info,
                            const AllocationCreateInfo& create_info, vk::Buffer* buffer,
                            Allocation** allocation, AllocationInfo* allocation_info);
    // The same for an image; images always get memory of their own.
    vk::Result CreateImage(const vk::ImageCreateInfo& image_info,
                           const AllocationCreateInfo& create_info, vk::Image* image,
                           Allocation** allocation, AllocationInfo* allocation_info);

    // The one way memory goes back: destroys the resource (when given) and frees its allocation.
    // Callers that must wait for the GPU defer this call until it is done with the resource.
    void Free(vk::Buffer buffer, Allocation* allocation);
    void Free(vk::Image image, Allocation* allocation);

    AllocationInfo GetAllocationInfo(const Allocation* allocation) const;
    vk::MemoryPropertyFlags GetMemoryTypeProperties(uint32_t memory_type) const;
    const vk::PhysicalDeviceMemoryProperties& GetMemoryProperties() const {
        return memory_properties;
    }

    // Maps the allocation (counted: every Map needs one Unmap). Fails on memory the CPU cannot see.
    vk::Result Map(Allocation* allocation, void** data);
    void Unmap(Allocation* allocation);

    // After CPU writes / before CPU reads of a mapped range on non-coherent memory; nothing on
    // coherent memory. `offset` is relative to the allocation; VK_WHOLE_SIZE reaches its end.
    // Non-coherent memory must be mapped (persistently or by Map), else MemoryMapFailed.
    vk::Result Flush(Allocation* allocation, vk::DeviceSize offset, vk::DeviceSize size);
    vk::Result Invalidate(Allocation* allocation, vk::DeviceSize offset, vk::DeviceSize size);

    AllocatorStatistics GetStatistics() const;
    std::vector<HeapBudget> GetHeapBudgets() const;
    // Device memory the allocator holds in one heap.
    uint64_t AllocatedHeapBytes(uint32_t heap_index) const;

private:
    vk::Result Allocate(const vk::MemoryRequirements& requirements, bool dedicated,
                        SuballocationKind kind, const AllocationCreateInfo& create_info,
                        const vk::MemoryDedicatedAllocateInfo& dedicated_info, Allocation** out);
    vk::Result AllocateDedicated(uint32_t memory_type, const vk::MemoryRequirements& requirements,
                                 const AllocationCreateInfo& create_info,
                                 const vk::MemoryDedicatedAllocateInfo& dedicated_info,
                                 Allocation** out);
    vk::Result AllocateInBlock(uint32_t memory_type, const vk::MemoryRequirements& requirements,
                               SuballocationKind kind, const AllocationCreateInfo& create_info,
                               Allocation** out);
    vk::Result AllocateDeviceMemory(uint32_t memory_type, vk::DeviceSize size, bool within_budget,
                                    const void* next, vk::DeviceMemory* memory);
    void FreeDeviceMemory(uint32_t memory_type, vk::DeviceMemory memory, vk::DeviceSize size);
    void FreeAllocation(Allocation* allocation);
    Allocation* NewAllocation(const Allocation& value);
    vk::Result MapLocked(Allocation* allocation, void** data);
    void UnmapLocked(Allocation* allocation);
    vk::Result FlushOrInvalidate(Allocation* allocation, vk::DeviceSize offset, vk::DeviceSize size,
                                 bool flush);
    uint64_t HeapBlockBytesLocked(uint32_t heap_index) const;
    bool IsCoherent(uint32_t memory_type) const;

    vk::Result init_result = vk::Result::eSuccess;
    vk::detail::DispatchLoaderDynamic dispatch;
    vk::PhysicalDevice physical_device;
    vk::Device device;
    vk::PhysicalDeviceMemoryProperties memory_properties{};
    vk::DeviceSize buffer_image_granularity = 1;
    vk::DeviceSize non_coherent_atom_size = 1;
    bool buffer_device_address = false;

    mutable std::mutex mutex;
    std::vector<std::unique_ptr<MemoryTypeState>> memory_types;
    std::vector<Allocation*> spare_allocations; // freed objects, reused before new ones
};

} // namespace Vulkan
