#include "video_core/buffer_cache/buffer.h"

#include <string>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_platform.h"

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

Buffer::Buffer(const Vulkan::Instance& instance, u64 cpu_addr_, u64 size_bytes_, MemoryType type,
               std::string_view name)
    : allocator{instance.GetAllocator()}, cpu_addr{cpu_addr_}, size_bytes{size_bytes_},
      memory_type{type} {
    vk::BufferCreateInfo buffer_info{};
    buffer_info.size = size_bytes;
    buffer_info.usage = BUFFER_USAGE;
    Vulkan::AllocationInfo info{};
    vk::Buffer handle;
    Vulkan::Check<"create buffer">(
        allocator->CreateBuffer(buffer_info, AllocationFor(type), &handle, &allocation, &info));
    buffer = handle;
    mapped_data = static_cast<u8*>(info.mapped_data);
    const std::string owned_name{name};
    Vulkan::SetObjectName(instance.GetDevice(), buffer, std::string_view{owned_name});
}

Buffer::~Buffer() {
    if (buffer) {
        allocator->Free(buffer, allocation);
    }
}

} // namespace VideoCore
