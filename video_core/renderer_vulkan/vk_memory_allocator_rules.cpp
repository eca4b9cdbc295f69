/*
 * Holds the allocator's policy as functions without state or Vulkan calls: which memory types suit
 * a request and in what order, how large shared blocks grow, and which bytes a flush must cover.
 * Memory types are first filtered by hard requirements and then ranked by a cost that counts unmet
 * wishes. The size rules work from the heap size, through the preferred block size derived from
 * it.
 */
#include "video_core/renderer_vulkan/vk_memory_allocator_rules.h"

#include <algorithm>
#include <bit>

namespace Vulkan {

namespace {

constexpr uint64_t MiB = 1ull << 20;
constexpr uint64_t GiB = 1ull << 30;

using Property = vk::MemoryPropertyFlagBits;

struct Wanted {
    vk::MemoryPropertyFlags required;
    vk::MemoryPropertyFlags preferred;
    vk::MemoryPropertyFlags unwanted;
};

// Only `required` excludes a type; the other two sets merely raise its cost. Auto with
// HostAccessSequentialWrite requires host-visible memory and counts both host-cached and
// device-local as unwanted.
Wanted WantedProperties(const AllocationCreateInfo& info) {
    Wanted wanted{info.required_flags, info.preferred_flags, {}};
    const bool sequential = HasFlag(info.flags, AllocationFlags::HostAccessSequentialWrite);
    const bool random = HasFlag(info.flags, AllocationFlags::HostAccessRandom);
    // Memory the CPU touches must be visible to it.
    if (sequential || random || HasFlag(info.flags, AllocationFlags::Mapped)) {
        wanted.required |= Property::eHostVisible;
    }
    if (info.usage != MemoryUsage::Unknown) {
        // Random access wins when both access flags are set, since uncached memory is slow to
        // read.
        if (random) {
            wanted.preferred |= Property::eHostCached;
        } else if (sequential) {
            // Write-combined memory serves sequential writes best.
            wanted.unwanted |= Property::eHostCached;
        }
        // Mapped alone does not count as host access here, so Auto with only Mapped still prefers
        // device-local memory.
        const bool prefer_device =
            info.usage == MemoryUsage::AutoPreferDevice ||
            (info.usage == MemoryUsage::Auto && !sequential && !random);
        if (prefer_device) {
            wanted.preferred |= Property::eDeviceLocal;
        } else {
            wanted.unwanted |= Property::eDeviceLocal;
        }
    }
    // Special-purpose memory only when asked for by name.
    wanted.unwanted |= (Property::eDeviceCoherentAMD | Property::eDeviceUncachedAMD |
                        Property::eLazilyAllocated) & ~wanted.required & ~wanted.preferred;
    return wanted;
}

uint32_t Count(vk::MemoryPropertyFlags flags) {
    return static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(flags)));
}

} // namespace

RankedMemoryTypes RankMemoryTypes(const vk::PhysicalDeviceMemoryProperties& memory,
                                  uint32_t allowed_bits, const AllocationCreateInfo& info) {
    if (info.memory_type_bits != 0) {
        allowed_bits &= info.memory_type_bits;
    }
    const Wanted wanted = WantedProperties(info);
    RankedMemoryTypes ranked;
    std::array<uint32_t, VK_MAX_MEMORY_TYPES> costs{};
    const uint32_t type_count = std::min<uint32_t>(memory.memoryTypeCount, VK_MAX_MEMORY_TYPES);
    for (uint32_t i = 0; i < type_count; ++i) {
        const vk::MemoryPropertyFlags flags = memory.memoryTypes[i].propertyFlags;
        if (!(allowed_bits & (1u << i)) || (flags & wanted.required) != wanted.required) {
            continue;
        }
        // Protected memory needs protected resources; never hand it out unasked.
        if ((flags & Property::eProtected) && !(wanted.required & Property::eProtected)) {
            continue;
        }
        // One point per missing preferred bit and per unwanted bit present. For AutoPreferDevice
        // with sequential writes, a device-local uncached type costs 0, a plain host-visible one 1
        // and a host-cached one outside device-local memory 2.
        const uint32_t cost = Count(wanted.preferred & ~flags) + Count(wanted.unwanted & flags);
        // Insertion in cost order; equal costs keep index order. This runs for every allocation,
        // so it stays free of heap memory.
        uint32_t at = ranked.count++;
        for (; at > 0 && costs[at - 1] > cost; --at) {
            costs[at] = costs[at - 1];
            ranked.types[at] = ranked.types[at - 1];
        }
        costs[at] = cost;
        ranked.types[at] = i;
    }
    return ranked;
}

uint64_t PreferredBlockSize(uint64_t heap_size) {
    return heap_size <= GiB ? std::max<uint64_t>(heap_size / 8, 1) : 256 * MiB;
}

// The first blocks are smaller so that light use holds little memory: with 256 MiB preferred, they
// start at 32, 64, 128 and then 256 MiB. A first block needing 100 MiB doubles from 32 to 128; a
// need above the preferred size is returned exactly.
uint64_t NextBlockSize(uint64_t preferred, uint32_t block_count, uint64_t needed) {
    const uint32_t shift = block_count >= 3 ? 0 : 3 - block_count;
    uint64_t size = std::max<uint64_t>(preferred >> shift, 1);
    while (size < needed && size < preferred) {
        size *= 2;
    }
    return std::max(size, needed);
}

// Exactly half is not large, so two such buffers can still share a block of the preferred size.
bool IsLargeBuffer(uint64_t size, uint64_t preferred_block_size) {
    return size > preferred_block_size / 2;
}

// Dividing first keeps the product from overflowing, at the cost of rounding down: 9 bytes give 4.
uint64_t HeapBudgetOf(uint64_t heap_size) {
    return heap_size / 5 * 4;
}

// Widens the range to whole atoms, so it may reach into neighbouring allocations. With atom 64, an
// allocation at 100 and 50 bytes from offset 10, bytes 110 to 160 become begin 64 and size 128.
MemoryRange NonCoherentRange(uint64_t allocation_offset, uint64_t allocation_size, uint64_t offset,
                             uint64_t size, uint64_t atom_size, uint64_t memory_size) {
    atom_size = std::max<uint64_t>(atom_size, 1);
    offset = std::min(offset, allocation_size);
    const uint64_t available = allocation_size - offset;
    size = size == VK_WHOLE_SIZE ? available : std::min(size, available);
    const uint64_t begin = (allocation_offset + offset) / atom_size * atom_size;
    uint64_t end = allocation_offset + offset + size;
    // Rounding up may pass the end of the device memory; Vulkan accepts a partial last atom only
    // when the range ends exactly there.
    end = std::min((end + atom_size - 1) / atom_size * atom_size, memory_size);
    return {begin, end - begin};
}

} // namespace Vulkan
