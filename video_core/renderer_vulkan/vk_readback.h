// Readbacks of GPU images into host memory, for writers that run once the GPU is done.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace Vulkan {

// A host-visible buffer a copy lands in, mapped for its whole life and freed with its owner, which
// travels from the recording thread to the writer on the priority thread.
class Readback {
public:
    static std::optional<Readback> Create(const Instance& instance, u64 size) {
        vk::BufferCreateInfo buffer_info{};
        buffer_info.size = size;
        buffer_info.usage = vk::BufferUsageFlagBits::eTransferDst;
        buffer_info.sharingMode = vk::SharingMode::eExclusive;
        AllocationCreateInfo create_info{};
        create_info.flags = AllocationFlags::Mapped | AllocationFlags::HostAccessRandom;
        create_info.usage = MemoryUsage::AutoPreferHost;
        Readback readback{instance.GetAllocator(), size};
        if (readback.allocator->CreateBuffer(buffer_info, create_info, &readback.buffer,
                                             &readback.allocation, &readback.info) !=
                vk::Result::eSuccess ||
            readback.info.mapped_data == nullptr) {
            return std::nullopt;
        }
        return readback;
    }

    Readback(Readback&& other) noexcept
        : allocator{other.allocator}, size{other.size},
          buffer{std::exchange(other.buffer, vk::Buffer{})},
          allocation{std::exchange(other.allocation, nullptr)}, info{other.info} {}
    Readback& operator=(Readback&&) = delete;
    ~Readback() {
        if (allocation != nullptr) {
            allocator->Free(buffer, allocation);
        }
    }

    vk::Buffer Handle() const {
        return buffer;
    }

    // The copied bytes, once the GPU work that wrote them has completed.
    std::span<const u8> Read() {
        allocator->Invalidate(allocation, 0, VK_WHOLE_SIZE);
        return {static_cast<const u8*>(info.mapped_data), size};
    }

    // Copies level 0, layer 0 of `image` tightly packed and makes the bytes visible to the host.
    void RecordCopy(vk::CommandBuffer cmd, vk::Image image, vk::ImageLayout layout, u32 width,
                    u32 height) const {
        const vk::BufferImageCopy region{
            0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
        cmd.copyImageToBuffer(image, layout, buffer, region);
        const vk::MemoryBarrier2 to_host{
            vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferWrite,
            vk::PipelineStageFlagBits2::eHost, vk::AccessFlagBits2::eHostRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});
    }

private:
    Readback(VmaAllocator allocator_, u64 size_) : allocator{allocator_}, size{size_} {}

    VmaAllocator allocator;
    u64 size;
    vk::Buffer buffer{};
    Allocation* allocation = nullptr;
    AllocationInfo info{};
};

} // namespace Vulkan
