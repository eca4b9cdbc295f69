// Stand-in until the allocator exists: no allocator object, nothing allocated.
#include "video_core/renderer_vulkan/vk_memory_allocator_seam.h"

namespace Vulkan {

vk::Result CreateMemoryAllocator(const MemoryAllocatorCreateInfo&, VmaAllocator* allocator) {
    *allocator = nullptr;
    return vk::Result::eSuccess;
}

void DestroyMemoryAllocator(VmaAllocator) {}

uint64_t AllocatedHeapBytes(VmaAllocator, uint32_t) {
    return 0;
}

} // namespace Vulkan
