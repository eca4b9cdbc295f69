#include "video_core/buffer_cache/buffer.h"

#include <string>
#include <utility>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

Vulkan::AllocationCreateInfo AllocationFor(MemoryType type) {
    using Vulkan::AllocationFlags;
    switch (type) {
    case MemoryType::HostUncached:
    case MemoryType::Stream:
        return {.flags = AllocationFlags::Mapped | AllocationFlags::HostAccessSequentialWrite,
                .usage = Vulkan::MemoryUsage::AutoPreferHost};
    case MemoryType::HostCached:
        return {.flags = AllocationFlags::Mapped | AllocationFlags::HostAccessRandom,
                .usage = Vulkan::MemoryUsage::AutoPreferHost};
    case MemoryType::DeviceLocal:
    case MemoryType::Sparse:
    default:
        return {.usage = Vulkan::MemoryUsage::AutoPreferDevice};
    }
}

constexpr vk::BufferUsageFlags BUFFER_USAGE =
    vk::BufferUsageFlagBits::eTransferSrc | vk::BufferUsageFlagBits::eTransferDst |
    vk::BufferUsageFlagBits::eUniformBuffer | vk::BufferUsageFlagBits::eStorageBuffer |
    vk::BufferUsageFlagBits::eVertexBuffer | vk::BufferUsageFlagBits::eIndexBuffer |
    vk::BufferUsageFlagBits::eIndirectBuffer | vk::BufferUsageFlagBits::eUniformTexelBuffer |
    vk::BufferUsageFlagBits::eStorageTexelBuffer;

} // namespace

UniqueBuffer::UniqueBuffer(VmaAllocator allocator_, Vulkan::Scheduler& scheduler_)
    : allocator{allocator_}, scheduler{&scheduler_} {}

UniqueBuffer::~UniqueBuffer() {
    Destroy();
}

UniqueBuffer::UniqueBuffer(UniqueBuffer&& other) noexcept
    : buffer{std::exchange(other.buffer, vk::Buffer{})}, allocator{other.allocator},
      scheduler{other.scheduler}, allocation{std::exchange(other.allocation, nullptr)} {}

UniqueBuffer& UniqueBuffer::operator=(UniqueBuffer&& other) noexcept {
    if (this != &other) {
        Destroy();
        buffer = std::exchange(other.buffer, vk::Buffer{});
        allocator = other.allocator;
        scheduler = other.scheduler;
        allocation = std::exchange(other.allocation, nullptr);
    }
    return *this;
}

void UniqueBuffer::Create(const vk::BufferCreateInfo& buffer_info, MemoryType type,
                          Vulkan::AllocationInfo* allocation_info) {
    ASSERT_MSG(allocator != nullptr && scheduler != nullptr, "Buffer created without an allocator");
    ASSERT_MSG(!buffer, "Buffer created twice");
    vk::Buffer created;
    Vulkan::Check<"create buffer">(allocator->CreateBuffer(buffer_info, AllocationFor(type),
                                                           &created, &allocation, allocation_info));
    buffer = created;
}

void UniqueBuffer::Destroy() {
    if (buffer) {
        scheduler->DeferRelease([allocator = allocator, buffer = buffer, allocation = allocation] {
            allocator->Free(buffer, allocation);
        });
    }
    buffer = vk::Buffer{};
    allocation = nullptr;
}

Buffer::Buffer(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, u64 cpu_addr_,
               u64 size_bytes_, MemoryType type, std::string_view name)
    : buffer{instance.GetAllocator(), scheduler}, cpu_addr{cpu_addr_}, size_bytes{size_bytes_},
      memory_type{type} {
    vk::BufferCreateInfo buffer_info{};
    buffer_info.size = size_bytes;
    buffer_info.usage = BUFFER_USAGE;
    Vulkan::AllocationInfo info{};
    buffer.Create(buffer_info, type, &info);
    mapped_data = static_cast<u8*>(info.mapped_data);
    const std::string owned_name{name};
    Vulkan::SetObjectName(instance.GetDevice(), buffer.buffer, std::string_view{owned_name});
}

Buffer::~Buffer() = default;

} // namespace VideoCore
