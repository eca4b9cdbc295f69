// The seam between the device and its memory allocator. The instance creates one allocator for its
// device through these calls and destroys it first when it goes; the allocator itself (memory-type
// choice, dedicated and sub-allocated blocks, mapping, flushes) lives behind them.
#pragma once

#include <cstdint>

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class MemoryAllocator;
}

// The instance's handle of its allocator (vk_memory_allocator.h); null until the device exists.
using VmaAllocator = Vulkan::MemoryAllocator*;

namespace Vulkan {

struct MemoryAllocatorCreateInfo {
    vk::Instance instance;
    vk::PhysicalDevice physical_device;
    vk::Device device;
    uint32_t vulkan_api_version = VK_API_VERSION_1_3;
    bool buffer_device_address = true; // buffers may ask for device addresses
    // The allocator fetches every other entry point itself through these two.
    PFN_vkGetInstanceProcAddr get_instance_proc_addr = nullptr;
    PFN_vkGetDeviceProcAddr get_device_proc_addr = nullptr;
};

// Creates the allocator; a result other than Success leaves `allocator` untouched.
vk::Result CreateMemoryAllocator(const MemoryAllocatorCreateInfo& info, VmaAllocator* allocator);

void DestroyMemoryAllocator(VmaAllocator allocator);

// Bytes the allocator holds in one memory heap: the usage figure when the device reports no budget.
uint64_t AllocatedHeapBytes(VmaAllocator allocator, uint32_t heap_index);

} // namespace Vulkan
