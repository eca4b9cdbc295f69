/*
 * Wraps the allocator's constructor, destructor and heap figure in plain functions, turning the
 * stored InitResult into a returned one.
 */
#include "video_core/renderer_vulkan/vk_memory_allocator_seam.h"

#include <memory>

#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace Vulkan {

vk::Result CreateMemoryAllocator(const MemoryAllocatorCreateInfo& info, VmaAllocator* allocator) {
    auto created = std::make_unique<MemoryAllocator>(info);
    const vk::Result result = created->InitResult();
    // On failure the unique_ptr deletes the allocator on return; on success the caller owns it.
    if (result == vk::Result::eSuccess) {
        *allocator = created.release();
    }
    return result;
}

void DestroyMemoryAllocator(VmaAllocator allocator) {
    delete allocator;
}

uint64_t AllocatedHeapBytes(VmaAllocator allocator, uint32_t heap_index) {
    return allocator ? allocator->AllocatedHeapBytes(heap_index) : 0;
}

} // namespace Vulkan
