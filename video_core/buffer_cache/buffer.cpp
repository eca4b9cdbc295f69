/*
 * Creates Vulkan buffers for each memory type and ties their release to the scheduler. A memory
 * type, together with the process-wide stream placement, is translated into allocator usage, flags
 * and preferred properties; UniqueBuffer creates the object from these, and Buffer records the
 * mapping, coherence and memory that came back. Sparse buffers leave this path early, since they
 * are created directly on the device and get no allocation. Destruction queues a deferred release
 * rather than freeing at once.
 */
#include "video_core/buffer_cache/buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

using Vulkan::AllocationFlags;
using Property = vk::MemoryPropertyFlagBits;

// Only Stream looks at `stream`; the other types have a fixed answer. Unknown expresses no
// preference for a heap.
Vulkan::MemoryUsage UsageOf(MemoryType type, StreamPlacement stream) {
    switch (type) {
    case MemoryType::HostUncached:
    case MemoryType::HostCached:
        return Vulkan::MemoryUsage::AutoPreferHost;
    case MemoryType::Stream:
        return stream == StreamPlacement::Device ? Vulkan::MemoryUsage::AutoPreferDevice
                                                 : Vulkan::MemoryUsage::AutoPreferHost;
    case MemoryType::DeviceLocal:
        return Vulkan::MemoryUsage::AutoPreferDevice;
    case MemoryType::Sparse:
    default:
        return Vulkan::MemoryUsage::Unknown;
    }
}

// Mapped is what later gives a Buffer its persistent pointer. Sequential write suits memory the
// CPU only fills in order, while random access is asked for where the CPU may also read, as such
// reads are slow on uncached memory.
AllocationFlags HostFlagsOf(MemoryType type, StreamPlacement stream) {
    switch (type) {
    case MemoryType::HostUncached:
        return AllocationFlags::Mapped | AllocationFlags::HostAccessSequentialWrite;
    case MemoryType::HostCached:
        return AllocationFlags::Mapped | AllocationFlags::HostAccessRandom;
    case MemoryType::Stream:
        return AllocationFlags::Mapped | (stream == StreamPlacement::Cached
                                              ? AllocationFlags::HostAccessRandom
                                              : AllocationFlags::HostAccessSequentialWrite);
    default:
        return AllocationFlags::None;
    }
}

// These are preferences and not requirements, so the allocator may still return memory that is not
// coherent. Buffer therefore reads the real properties after creation, and Flush and Invalidate
// depend on those.
vk::MemoryPropertyFlags PreferredOf(MemoryType type, StreamPlacement stream) {
    if (type == MemoryType::DeviceLocal) {
        return {};
    }
    if (type == MemoryType::Stream && stream == StreamPlacement::Cached) {
        return Property::eHostCoherent | Property::eHostCached;
    }
    return Property::eHostCoherent;
}

} // namespace

std::string_view BufferTypeName(MemoryType type) {
    switch (type) {
    case MemoryType::DeviceLocal:
        return "DeviceLocal";
    case MemoryType::HostUncached:
        return "HostUncached";
    case MemoryType::HostCached:
        return "HostCached";
    case MemoryType::Stream:
        return "Stream";
    case MemoryType::Sparse:
        return "Sparse";
    }
    return "Invalid";
}

StreamPlacement StreamPlacementFrom(const char* value) {
    // A string_view must not be built from a null pointer, so an unset variable is replaced first.
    // The comparison is case-sensitive: "Device" ends up as Cached.
    const std::string_view text = value ? value : "cached";
    if (text == "device") {
        return StreamPlacement::Device;
    }
    if (text == "host") {
        return StreamPlacement::Host;
    }
    return StreamPlacement::Cached;
}

StreamPlacement StreamMemory() {
    // The static is initialised on the first call, once even with several threads; changing the
    // variable afterwards has no effect.
    static const StreamPlacement placement = StreamPlacementFrom(std::getenv("ORVEX_STREAM_MEMORY"));
    return placement;
}

Vulkan::AllocationCreateInfo BufferPlacement(MemoryType type, StreamPlacement stream,
                                             bool device_address) {
    Vulkan::AllocationCreateInfo info{};
    info.usage = UsageOf(type, stream);
    // WithinBudget makes an allocation fail rather than exceed the heap budget, and
    // UniqueBuffer::Create turns that failure into a stop.
    info.flags = AllocationFlags::WithinBudget | HostFlagsOf(type, stream);
    if (device_address) {
        info.flags |= AllocationFlags::DedicatedMemory;
    }
    info.preferred_flags = PreferredOf(type, stream);
    return info;
}

Vulkan::MemoryUsage MemoryUsageVma(MemoryType type) {
    return UsageOf(type, StreamMemory());
}

Vulkan::AllocationFlags MemoryUsageVmaFlags(MemoryType type) {
    return HostFlagsOf(type, StreamMemory());
}

vk::MemoryPropertyFlags MemoryUsagePreferredVmaFlags(MemoryType type) {
    return PreferredOf(type, StreamMemory());
}

std::optional<u32> FindMemoryType(const vk::PhysicalDeviceMemoryProperties& properties,
                                  vk::MemoryPropertyFlags wanted, u32 allowed_bits) {
    // The bound of 32 keeps the shift within the width of the mask. With `allowed_bits` 0b110,
    // type 0 is skipped even if its properties fit, and type 1 is the first candidate.
    for (u32 i = 0; i < properties.memoryTypeCount && i < 32; ++i) {
        if ((allowed_bits & (1u << i)) != 0 &&
            (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    return std::nullopt;
}

std::string BufferName(std::string_view name, u64 cpu_addr, u64 size_bytes) {
    if (name.empty()) {
        return fmt::format("Buffer {:#x}:{:#x}", cpu_addr, size_bytes);
    }
    return std::string{name};
}

UniqueBuffer::UniqueBuffer(vk::Device device_, VmaAllocator allocator_,
                           Vulkan::Scheduler& scheduler_)
    : device{device_}, allocator{allocator_}, scheduler{&scheduler_} {}

UniqueBuffer::~UniqueBuffer() {
    Destroy();
}

// The handles are taken out of `other`, so its destructor finds no buffer and releases nothing.
// The device, allocator and scheduler are only copied.
UniqueBuffer::UniqueBuffer(UniqueBuffer&& other) noexcept
    : device{other.device}, buffer{std::exchange(other.buffer, vk::Buffer{})},
      bda_addr{std::exchange(other.bda_addr, 0)}, allocator{other.allocator},
      allocation{std::exchange(other.allocation, nullptr)}, scheduler{other.scheduler} {}

UniqueBuffer& UniqueBuffer::operator=(UniqueBuffer&& other) noexcept {
    if (this != &other) {
        // Must run before the members are overwritten: the old buffer has to go to the old
        // scheduler with the old allocator. The self check above keeps a self-assignment from
        // releasing its own buffer.
        Destroy();
        device = other.device;
        buffer = std::exchange(other.buffer, vk::Buffer{});
        bda_addr = std::exchange(other.bda_addr, 0);
        allocator = other.allocator;
        allocation = std::exchange(other.allocation, nullptr);
        scheduler = other.scheduler;
    }
    return *this;
}

// Expects an empty object; call Destroy first to reuse one. For a sparse buffer `allocation_info`
// is left untouched, so the caller must not read it.
void UniqueBuffer::Create(vk::BufferCreateInfo& buffer_info, MemoryType type,
                          Vulkan::AllocationInfo* allocation_info) {
    ASSERT_MSG(allocator != nullptr && scheduler != nullptr, "Buffer created without an allocator");
    ASSERT_MSG(!buffer, "Buffer created twice");
    const bool device_address =
        static_cast<bool>(buffer_info.usage & vk::BufferUsageFlagBits::eShaderDeviceAddress);
    if (type == MemoryType::Sparse) {
        buffer_info.flags |=
            vk::BufferCreateFlagBits::eSparseBinding | vk::BufferCreateFlagBits::eSparseResidency;
        const auto [result, created] = device.createBuffer(buffer_info);
        ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", vk::to_string(result));
        buffer = created;
    } else {
        vk::Buffer created;
        const vk::Result result = allocator->CreateBuffer(
            buffer_info, BufferPlacement(type, StreamMemory(), device_address), &created,
            &allocation, allocation_info);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed allocating buffer with error {}",
                   vk::to_string(result));
        buffer = created;
    }
    // Comes last because an ordinary buffer must have its memory bound before its address may be
    // queried; the allocator has done that by now. A sparse buffer has an address even with no
    // memory bound.
    if (device_address) {
        bda_addr = device.getBufferAddress(vk::BufferDeviceAddressInfo{buffer});
        ASSERT_MSG(bda_addr != 0, "Failed to get buffer device address");
    }
}

void UniqueBuffer::Destroy() {
    if (buffer) {
        // A sparse buffer has no allocation: the allocator then destroys the buffer alone.
        scheduler->DeferRelease([allocator = allocator, buffer = buffer, allocation = allocation] {
            allocator->Free(buffer, allocation);
        });
    }
    // Clearing the members makes a second Destroy, such as the one in the destructor, do nothing,
    // and allows Create to be called again.
    buffer = vk::Buffer{};
    bda_addr = 0;
    allocation = nullptr;
}

Buffer::Buffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, u64 cpu_addr_,
               u64 size_bytes_, MemoryType type, std::string_view name)
    : cpu_addr{cpu_addr_}, size_bytes{size_bytes_}, usage{type},
      buffer{instance.GetDevice(), instance.GetAllocator(), scheduler} {
    vk::BufferCreateInfo buffer_info{};
    buffer_info.size = size_bytes;
    buffer_info.usage = BUFFER_USAGE;
    buffer_info.sharingMode = vk::SharingMode::eExclusive;
    Vulkan::AllocationInfo info{};
    buffer.Create(buffer_info, type, &info);
    SetName(instance, BufferName(name, cpu_addr, size_bytes));
    // Nothing was written to `info` for a sparse buffer, so the fields below keep their defaults:
    // unmapped, not coherent, no memory.
    if (type == MemoryType::Sparse) {
        return;
    }
    const vk::MemoryPropertyFlags properties =
        instance.GetAllocator()->GetMemoryTypeProperties(info.memory_type);
    if (info.mapped_data != nullptr) {
        // The span covers the requested size; the allocation behind it may be larger.
        mapped_data = {static_cast<u8*>(info.mapped_data), size_bytes};
    }
    is_coherent = static_cast<bool>(properties & Property::eHostCoherent);
    memory = info.device_memory;
    memory_offset = info.offset;
}

// The UniqueBuffer member stays default-constructed, with no handle and no scheduler. Its Destroy
// tests the handle first, so the null scheduler is not touched, and BufferDeviceAddress stops the
// process.
Buffer::Buffer(u64 cpu_addr_, u64 size_bytes_, MemoryType type)
    : cpu_addr{cpu_addr_}, size_bytes{size_bytes_}, usage{type} {}

Buffer::~Buffer() = default;

void Buffer::SetName(const Vulkan::Instance& instance, const std::string& name) {
    Vulkan::SetObjectName(instance.GetDevice(), buffer.buffer, std::string_view{name});
}

// `offset` counts from the start of the buffer's own allocation and not from the device memory, so
// MemoryOffset must not be added.
bool Buffer::Flush(u64 offset, u64 size) {
    if (!NeedsHostRangeSync(IsHostMapped(), is_coherent)) {
        return false;
    }
    Vulkan::Check<"flush buffer memory">(buffer.allocator->Flush(buffer.allocation, offset, size));
    return true;
}

// The counterpart of Flush for reads: the GPU work that wrote the range has to be complete before
// this call, or the CPU may still see old bytes.
bool Buffer::Invalidate(u64 offset, u64 size) {
    if (!NeedsHostRangeSync(IsHostMapped(), is_coherent)) {
        return false;
    }
    Vulkan::Check<"invalidate buffer memory">(
        buffer.allocator->Invalidate(buffer.allocation, offset, size));
    return true;
}

u64 Buffer::BufferDeviceAddress() const {
    ASSERT_MSG(buffer.bda_addr != 0, "Can't get BDA from a non BDA buffer");
    return buffer.bda_addr;
}

} // namespace VideoCore
