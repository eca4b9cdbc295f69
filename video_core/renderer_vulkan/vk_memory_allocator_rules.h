// The allocator's decisions as plain functions of the device's figures, so they can be checked
// against made-up devices: memory-type ranking, block sizes, budget and non-coherent ranges.
#pragma once

#include <array>
#include <cstdint>

#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace Vulkan {

// The memory types (indices) an allocation may use, best first: every type allowed by
// `allowed_bits` (and by the create info's own type bits) that has the required flags, ordered by
// how many preferred flags it lacks plus how many unwanted flags it has, then by index.
struct RankedMemoryTypes {
    std::array<uint32_t, VK_MAX_MEMORY_TYPES> types{};
    uint32_t count = 0;

    const uint32_t* begin() const {
        return types.data();
    }
    const uint32_t* end() const {
        return types.data() + count;
    }
    bool empty() const {
        return count == 0;
    }
};
RankedMemoryTypes RankMemoryTypes(const vk::PhysicalDeviceMemoryProperties& memory,
                                  uint32_t allowed_bits, const AllocationCreateInfo& info);

// The size the blocks of a heap grow to: an eighth of heaps up to 1 GiB, else 256 MiB.
uint64_t PreferredBlockSize(uint64_t heap_size);

// The size of the next block of a memory type that already has `block_count` blocks: the first
// blocks are smaller (an eighth, a quarter, a half of the preferred size) so that little use costs
// little memory; never smaller than `needed`.
uint64_t NextBlockSize(uint64_t preferred, uint32_t block_count, uint64_t needed);

// Buffers above half the preferred block size get memory of their own.
bool IsLargeBuffer(uint64_t size, uint64_t preferred_block_size);

// The allocator's budget of a heap without driver figures: four fifths of it.
uint64_t HeapBudgetOf(uint64_t heap_size);

// The range of device memory to flush or invalidate for `offset`/`size` of an allocation at
// `allocation_offset` of `allocation_size` bytes inside memory of `memory_size` bytes: widened to
// multiples of the non-coherent atom size, kept inside the memory.
struct MemoryRange {
    uint64_t offset;
    uint64_t size;

    bool operator==(const MemoryRange&) const = default;
};
MemoryRange NonCoherentRange(uint64_t allocation_offset, uint64_t allocation_size, uint64_t offset,
                             uint64_t size, uint64_t atom_size, uint64_t memory_size);

} // namespace Vulkan
