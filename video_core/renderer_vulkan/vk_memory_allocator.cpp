/*
 * Hands out device memory for buffers and images, either as a memory object of its own or as a
 * piece of a larger shared block. A create call makes the resource, asks for its requirements,
 * goes through Allocate and then binds; Free runs the other way. Allocate walks the memory types
 * from best to worst and sends each attempt to AllocateDedicated or AllocateInBlock, which both
 * get their memory from AllocateDeviceMemory. One mutex guards the blocks, map counts, statistics
 * and spare objects, and the private helpers that change them expect it to be held already.
 */
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

#include <algorithm>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_memory_allocator_rules.h"

namespace Vulkan {

// One vkAllocateMemory shared by many small allocations.
struct MemoryBlock {
    MemoryBlock(vk::DeviceMemory memory_, uint64_t size, uint64_t granularity)
        : memory{memory_}, metadata{size, granularity} {}

    vk::DeviceMemory memory;
    BlockMetadata metadata;
    void* mapped = nullptr; // the whole block, while map_refs > 0
    uint32_t map_refs = 0;
};

// Everything kept for one Vulkan memory type. The position in memory_types equals the Vulkan type
// index, so an allocation's memory_type indexes both lists.
struct MemoryTypeState {
    uint32_t heap = 0;
    vk::MemoryPropertyFlags flags{};
    uint64_t preferred_block_size = 0;
    // Held by pointer because allocations store the address of their block; growing or erasing
    // from the vector must not move the others.
    std::vector<std::unique_ptr<MemoryBlock>> blocks;
    // Device memory and allocations are counted apart. One 64 MiB block holding three 1 MiB
    // buffers plus one dedicated 10 MiB image gives block_count 2, block_bytes 74 MiB,
    // allocation_count 4, allocation_bytes 13 MiB and dedicated_count 1.
    MemoryStatistics statistics{};
};

// The record behind the handle a caller holds. Memory, offset, size and type stay fixed from
// creation to release; the map fields change under the allocator's mutex.
class Allocation {
public:
    MemoryBlock* block = nullptr; // null: the allocation owns `memory`
    vk::DeviceMemory memory;
    vk::DeviceSize offset = 0;
    vk::DeviceSize size = 0;
    uint32_t memory_type = 0;
    uint32_t user_maps = 0;     // Map calls not yet undone by Unmap
    void* persistent = nullptr; // mapping kept for the whole life (Mapped)
    // The mapping of memory of its own, while own_map_refs > 0.
    void* own_mapping = nullptr;
    uint32_t own_map_refs = 0;
};

namespace {

// Freed allocation objects kept for reuse; beyond this many they go back to the heap.
constexpr std::size_t max_spare_allocations = 4096;

// These two results let the search go on with another memory type or a smaller block. Any other
// failure ends it.
constexpr bool IsOutOfMemory(vk::Result result) {
    return result == vk::Result::eErrorOutOfDeviceMemory || result == vk::Result::eErrorOutOfHostMemory;
}

} // namespace

// Construction reports failure through init_result instead of throwing. On an early return
// memory_types stays empty, so the destructor finds no blocks to release.
MemoryAllocator::MemoryAllocator(const MemoryAllocatorCreateInfo& info)
    : physical_device{info.physical_device}, device{info.device} {
    if (!info.instance || !physical_device || !device || !info.get_instance_proc_addr ||
        !info.get_device_proc_addr) {
        init_result = vk::Result::eErrorInitializationFailed;
        return;
    }
    dispatch.init(info.instance, info.get_instance_proc_addr, info.device, info.get_device_proc_addr);
    // These functions are later called through the dispatcher without further checks, so a single
    // null pointer here rejects the allocator before it can be used.
    const bool loaded =
        dispatch.vkGetPhysicalDeviceMemoryProperties && dispatch.vkGetPhysicalDeviceProperties &&
        dispatch.vkAllocateMemory && dispatch.vkFreeMemory && dispatch.vkMapMemory &&
        dispatch.vkUnmapMemory && dispatch.vkFlushMappedMemoryRanges &&
        dispatch.vkInvalidateMappedMemoryRanges && dispatch.vkBindBufferMemory &&
        dispatch.vkBindImageMemory && dispatch.vkGetBufferMemoryRequirements2 &&
        dispatch.vkGetImageMemoryRequirements2 && dispatch.vkCreateBuffer &&
        dispatch.vkDestroyBuffer && dispatch.vkCreateImage && dispatch.vkDestroyImage;
    if (!loaded) {
        init_result = vk::Result::eErrorInitializationFailed;
        return;
    }
    memory_properties = physical_device.getMemoryProperties(dispatch);
    const vk::PhysicalDeviceProperties properties = physical_device.getProperties(dispatch);
    // At least 1, so that a reported 0 cannot reach the alignment arithmetic of this limit or the
    // next.
    buffer_image_granularity = std::max<vk::DeviceSize>(properties.limits.bufferImageGranularity, 1);
    non_coherent_atom_size = std::max<vk::DeviceSize>(properties.limits.nonCoherentAtomSize, 1);
    buffer_device_address = info.buffer_device_address;
    for (uint32_t i = 0; i < memory_properties.memoryTypeCount; ++i) {
        auto state = std::make_unique<MemoryTypeState>();
        state->heap = memory_properties.memoryTypes[i].heapIndex;
        state->flags = memory_properties.memoryTypes[i].propertyFlags;
        state->preferred_block_size =
            PreferredBlockSize(memory_properties.memoryHeaps[state->heap].size);
        memory_types.push_back(std::move(state));
    }
}

// Releases the shared blocks in one go, whatever still lies in them. Resources should be freed
// before this point; leftovers are only logged. The device has to outlive the allocator, since the
// memory is returned through it.
MemoryAllocator::~MemoryAllocator() {
    for (uint32_t type = 0; type < memory_types.size(); ++type) {
        MemoryTypeState& state = *memory_types[type];
        if (state.statistics.allocation_count != 0) {
            LOG_ERROR("Render.Vulkan", "{} allocations of memory type {} are still live",
                      state.statistics.allocation_count, type);
        }
        for (const auto& block : state.blocks) {
            device.freeMemory(block->memory, nullptr, dispatch);
        }
    }
    for (Allocation* allocation : spare_allocations) {
        delete allocation;
    }
}

// The output pointers are written only on full success. On failure the buffer and any memory taken
// are released again, so the caller has nothing to clean up. A zero size is refused up front
// because Vulkan does not allow such a buffer.
vk::Result MemoryAllocator::CreateBuffer(const vk::BufferCreateInfo& buffer_info,
                                         const AllocationCreateInfo& create_info,
                                         vk::Buffer* buffer, Allocation** allocation,
                                         AllocationInfo* allocation_info) {
    if (buffer_info.size == 0) {
        return vk::Result::eErrorInitializationFailed;
    }
    auto [result, new_buffer] = device.createBuffer(buffer_info, nullptr, dispatch);
    if (result != vk::Result::eSuccess) {
        return result;
    }
    vk::MemoryDedicatedRequirements dedicated_requirements{};
    vk::MemoryRequirements2 requirements{};
    // The chained structure makes the driver also report whether it prefers or requires memory of
    // its own for this buffer. Either answer, or the caller's flag, is enough to bypass the shared
    // blocks.
    requirements.pNext = &dedicated_requirements;
    const vk::BufferMemoryRequirementsInfo2 requirements_info{new_buffer};
    device.getBufferMemoryRequirements2(&requirements_info, &requirements, dispatch);
    const bool dedicated = HasFlag(create_info.flags, AllocationFlags::DedicatedMemory) ||
                           dedicated_requirements.prefersDedicatedAllocation ||
                           dedicated_requirements.requiresDedicatedAllocation;
    vk::MemoryDedicatedAllocateInfo dedicated_info{};
    // Names the buffer the memory is for. It reaches the driver only on the dedicated path; block
    // memory is allocated without it.
    dedicated_info.buffer = new_buffer;
    Allocation* new_allocation = nullptr;
    result = Allocate(requirements.memoryRequirements, dedicated, SuballocationKind::Linear,
                      create_info, dedicated_info, &new_allocation);
    if (result == vk::Result::eSuccess) {
        result = device.bindBufferMemory(new_buffer, new_allocation->memory, new_allocation->offset,
                                         dispatch);
        if (result != vk::Result::eSuccess) {
            // Allocate has released the mutex by now, so it must be taken again for
            // FreeAllocation.
            std::scoped_lock lock{mutex};
            FreeAllocation(new_allocation);
        }
    }
    if (result != vk::Result::eSuccess) {
        // Reached both when no memory was found and when binding failed; in the second case the
        // memory has already been given back.
        device.destroyBuffer(new_buffer, nullptr, dispatch);
        return result;
    }
    *buffer = new_buffer;
    *allocation = new_allocation;
    if (allocation_info) {
        *allocation_info = GetAllocationInfo(new_allocation);
    }
    return vk::Result::eSuccess;
}

// Follows the same steps as CreateBuffer, with the same promise that outputs are written only on
// success.
vk::Result MemoryAllocator::CreateImage(const vk::ImageCreateInfo& image_info,
                                        const AllocationCreateInfo& create_info, vk::Image* image,
                                        Allocation** allocation, AllocationInfo* allocation_info) {
    auto [result, new_image] = device.createImage(image_info, nullptr, dispatch);
    if (result != vk::Result::eSuccess) {
        return result;
    }
    vk::MemoryRequirements2 requirements{};
    const vk::ImageMemoryRequirementsInfo2 requirements_info{new_image};
    device.getImageMemoryRequirements2(&requirements_info, &requirements, dispatch);
    vk::MemoryDedicatedAllocateInfo dedicated_info{};
    dedicated_info.image = new_image;
    const SuballocationKind kind = image_info.tiling == vk::ImageTiling::eLinear
                                       ? SuballocationKind::Linear
                                       : SuballocationKind::Optimal;
    Allocation* new_allocation = nullptr;
    // The true asks for dedicated memory without consulting the driver's preference: an image
    // never shares a block and is always bound at offset 0.
    result = Allocate(requirements.memoryRequirements, true, kind, create_info, dedicated_info,
                      &new_allocation);
    if (result == vk::Result::eSuccess) {
        result = device.bindImageMemory(new_image, new_allocation->memory, new_allocation->offset,
                                        dispatch);
        if (result != vk::Result::eSuccess) {
            std::scoped_lock lock{mutex};
            FreeAllocation(new_allocation);
        }
    }
    if (result != vk::Result::eSuccess) {
        device.destroyImage(new_image, nullptr, dispatch);
        return result;
    }
    *image = new_image;
    *allocation = new_allocation;
    if (allocation_info) {
        *allocation_info = GetAllocationInfo(new_allocation);
    }
    return vk::Result::eSuccess;
}

// Either argument may be null and is then skipped. The resource goes before its memory, and
// outside the mutex, which guards only the allocator's own records. The GPU must have finished
// with the buffer.
void MemoryAllocator::Free(vk::Buffer buffer, Allocation* allocation) {
    if (buffer) {
        device.destroyBuffer(buffer, nullptr, dispatch);
    }
    if (allocation) {
        std::scoped_lock lock{mutex};
        FreeAllocation(allocation);
    }
}

void MemoryAllocator::Free(vk::Image image, Allocation* allocation) {
    if (image) {
        device.destroyImage(image, nullptr, dispatch);
    }
    if (allocation) {
        std::scoped_lock lock{mutex};
        FreeAllocation(allocation);
    }
}

// Needs no lock, as the fields read here do not change once creation has returned. mapped_data is
// null unless the allocation was created with the Mapped flag; a mapping made by Map does not show
// up here.
AllocationInfo MemoryAllocator::GetAllocationInfo(const Allocation* allocation) const {
    return AllocationInfo{
        .memory_type = allocation->memory_type,
        .device_memory = allocation->memory,
        .offset = allocation->offset,
        .size = allocation->size,
        .mapped_data = allocation->persistent,
    };
}

vk::MemoryPropertyFlags MemoryAllocator::GetMemoryTypeProperties(uint32_t memory_type) const {
    return memory_properties.memoryTypes[memory_type].propertyFlags;
}

// Picks a memory type and fills in the counters and the optional lasting mapping. An empty ranking
// means that no type fits both the resource and the request, which is reported differently from
// memory that has run out.
vk::Result MemoryAllocator::Allocate(const vk::MemoryRequirements& requirements, bool dedicated,
                                     SuballocationKind kind, const AllocationCreateInfo& create_info,
                                     const vk::MemoryDedicatedAllocateInfo& dedicated_info,
                                     Allocation** out) {
    const RankedMemoryTypes ranked =
        RankMemoryTypes(memory_properties, requirements.memoryTypeBits, create_info);
    if (ranked.empty()) {
        return vk::Result::eErrorFeatureNotPresent;
    }
    // Held to the end, so the search, the counters and the mapping appear to other threads as one
    // step. That is why the code below calls the helpers without locking.
    std::scoped_lock lock{mutex};
    vk::Result result = vk::Result::eErrorOutOfDeviceMemory;
    // A type that is full (or over budget) hands over to the next best one.
    for (const uint32_t type : ranked) {
        // Decided anew for each type, because the preferred block size follows the heap. The same
        // buffer may count as large on a small heap and still share a block on a bigger one.
        const bool own_memory =
            dedicated || IsLargeBuffer(requirements.size, memory_types[type]->preferred_block_size);
        result = own_memory
                     ? AllocateDedicated(type, requirements, create_info, dedicated_info, out)
                     : AllocateInBlock(type, requirements, kind, create_info, out);
        // Stops on success as well as on errors that another type would not cure.
        if (!IsOutOfMemory(result)) {
            break;
        }
    }
    if (result != vk::Result::eSuccess) {
        return result;
    }
    Allocation* allocation = *out;
    MemoryStatistics& statistics = memory_types[allocation->memory_type]->statistics;
    // Counted before mapping, because FreeAllocation subtracts these same figures if the mapping
    // fails.
    ++statistics.allocation_count;
    statistics.allocation_bytes += allocation->size;
    if (HasFlag(create_info.flags, AllocationFlags::Mapped)) {
        // This mapping adds a map reference but no user_maps entry. Unmap therefore cannot take it
        // away, and it lasts until FreeAllocation.
        result = MapLocked(allocation, &allocation->persistent);
        if (result != vk::Result::eSuccess) {
            FreeAllocation(allocation);
            return result;
        }
    }
    return vk::Result::eSuccess;
}

// Takes a memory object of exactly the required size. The block pointer stays null, which is how
// the map, flush and free code recognises memory that is not shared.
vk::Result MemoryAllocator::AllocateDedicated(uint32_t memory_type,
                                              const vk::MemoryRequirements& requirements,
                                              const AllocationCreateInfo& create_info,
                                              const vk::MemoryDedicatedAllocateInfo& dedicated_info,
                                              Allocation** out) {
    vk::DeviceMemory memory;
    const vk::Result result = AllocateDeviceMemory(
        memory_type, requirements.size, HasFlag(create_info.flags, AllocationFlags::WithinBudget),
        &dedicated_info, &memory);
    if (result != vk::Result::eSuccess) {
        return result;
    }
    // Raised only after the memory exists; FreeAllocation lowers it for allocations without a
    // block.
    ++memory_types[memory_type]->statistics.dedicated_count;
    *out = NewAllocation(Allocation{
        .memory = memory,
        .offset = 0,
        .size = requirements.size,
        .memory_type = memory_type,
    });
    return vk::Result::eSuccess;
}

// Tries the existing blocks in order and takes new device memory only when none has room. The
// budget is not consulted for existing blocks, since placing something in them takes nothing more
// from the heap.
vk::Result MemoryAllocator::AllocateInBlock(uint32_t memory_type,
                                            const vk::MemoryRequirements& requirements,
                                            SuballocationKind kind,
                                            const AllocationCreateInfo& create_info,
                                            Allocation** out) {
    MemoryTypeState& state = *memory_types[memory_type];
    // Flushes widen ranges to whole atoms; starting every allocation on an atom keeps a flush
    // from reaching into its neighbour.
    vk::DeviceSize alignment = std::max<vk::DeviceSize>(requirements.alignment, 1);
    // Both values are powers of two, so the larger one satisfies both. A buffer needing 16 with an
    // atom of 64 is placed at multiples of 64. Coherent memory needs no flush, and memory the host
    // cannot see is never flushed, so both keep the plain alignment.
    if (!IsCoherent(memory_type) && (state.flags & vk::MemoryPropertyFlagBits::eHostVisible)) {
        alignment = std::max(alignment, non_coherent_atom_size);
    }
    // Reserves a range in the block and creates the record for it. If the block has no fitting
    // gap, *out is left alone and the next block can be tried.
    const auto place = [&](MemoryBlock& block) {
        const std::optional<uint64_t> offset = block.metadata.Allocate(requirements.size, alignment, kind);
        if (offset) {
            *out = NewAllocation(Allocation{
                .block = &block,
                .memory = block.memory,
                .offset = *offset,
                .size = requirements.size,
                .memory_type = memory_type,
            });
        }
        return offset.has_value();
    };
    for (const auto& block : state.blocks) {
        if (place(*block)) {
            return vk::Result::eSuccess;
        }
    }
    const bool within_budget = HasFlag(create_info.flags, AllocationFlags::WithinBudget);
    // The extra alignment leaves room for moving the start up to an aligned offset: 1000 bytes
    // aligned to 256 ask for 1256.
    const uint64_t needed = requirements.size + alignment;
    uint64_t block_size = NextBlockSize(state.preferred_block_size,
                                        static_cast<uint32_t>(state.blocks.size()), needed);
    vk::DeviceMemory memory;
    vk::Result result;
    // When the heap cannot give a block of that size, a smaller one may still do.
    while (true) {
        result = AllocateDeviceMemory(memory_type, block_size, within_budget, nullptr, &memory);
        // Halving goes on only while the half still holds the request. With 40 MiB needed and a
        // first size of 256 MiB, the attempts are 256, 128 and 64; half of 64 is 32, too small, so
        // the last error is returned and Allocate moves on to the next type. A budget refusal
        // counts as out of memory here, so it shrinks the block too.
        if (result == vk::Result::eSuccess || !IsOutOfMemory(result) || block_size / 2 < needed) {
            break;
        }
        block_size /= 2;
    }
    if (result != vk::Result::eSuccess) {
        return result;
    }
    // The block remembers the size actually obtained, not the preferred one, because
    // FreeDeviceMemory later subtracts that size from the statistics.
    auto& block = state.blocks.emplace_back(
        std::make_unique<MemoryBlock>(memory, block_size, buffer_image_granularity));
    const bool placed = place(*block);
    ASSERT_MSG(placed, "A new memory block of {} bytes does not hold {} bytes", block_size,
               requirements.size);
    return vk::Result::eSuccess;
}

// The single place where device memory is taken, for blocks and dedicated allocations alike.
// Callers hold the mutex. The counters move only after the driver has succeeded, so a failed
// attempt leaves no trace in them.
vk::Result MemoryAllocator::AllocateDeviceMemory(uint32_t memory_type, vk::DeviceSize size,
                                                 bool within_budget, const void* next,
                                                 vk::DeviceMemory* memory) {
    MemoryTypeState& state = *memory_types[memory_type];
    if (within_budget) {
        const uint64_t budget = HeapBudgetOf(memory_properties.memoryHeaps[state.heap].size);
        // Counts the device memory of every type on this heap, including unused space inside
        // blocks. With a budget of 800 MiB and 700 MiB taken, 100 more is accepted because the sum
        // equals the budget, while 200 more is refused without asking the driver.
        if (HeapBlockBytesLocked(state.heap) + size > budget) {
            return vk::Result::eErrorOutOfDeviceMemory;
        }
    }
    vk::MemoryAllocateFlagsInfo flags_info{};
    flags_info.pNext = next;
    vk::MemoryAllocateInfo allocate_info{size, memory_type};
    allocate_info.pNext = next;
    if (buffer_device_address) {
        // Any buffer bound to the memory may then ask for its device address.
        flags_info.flags = vk::MemoryAllocateFlagBits::eDeviceAddress;
        // The flags structure goes in front and already points to `next`, so dedicated information
        // stays in the chain. Without device addresses, `next` is chained directly.
        allocate_info.pNext = &flags_info;
    }
    auto [result, new_memory] = device.allocateMemory(allocate_info, nullptr, dispatch);
    if (result != vk::Result::eSuccess) {
        return result;
    }
    *memory = new_memory;
    ++state.statistics.block_count;
    state.statistics.block_bytes += size;
    return vk::Result::eSuccess;
}

// Counterpart of AllocateDeviceMemory: `size` has to be the size that was allocated, or the heap
// totals used for budget checks drift.
void MemoryAllocator::FreeDeviceMemory(uint32_t memory_type, vk::DeviceMemory memory,
                                       vk::DeviceSize size) {
    device.freeMemory(memory, nullptr, dispatch);
    MemoryStatistics& statistics = memory_types[memory_type]->statistics;
    --statistics.block_count;
    statistics.block_bytes -= size;
}

// Undoes everything tied to an allocation; the mutex must be held. The pointer is dead to the
// caller afterwards, since the object may soon be handed out again for another resource.
void MemoryAllocator::FreeAllocation(Allocation* allocation) {
    if (allocation->persistent) {
        UnmapLocked(allocation);
    }
    // Map calls the caller never undid are undone here. Their references are counted on the shared
    // block, which would otherwise stay mapped after its last user had gone.
    for (; allocation->user_maps > 0; --allocation->user_maps) {
        UnmapLocked(allocation);
    }
    MemoryTypeState& state = *memory_types[allocation->memory_type];
    --state.statistics.allocation_count;
    state.statistics.allocation_bytes -= allocation->size;
    MemoryBlock* const block = allocation->block;
    if (!block) {
        --state.statistics.dedicated_count;
        FreeDeviceMemory(allocation->memory_type, allocation->memory, allocation->size);
    } else {
        // The offset is what identifies the range inside the block, so it must be the one the
        // metadata returned.
        block->metadata.Free(allocation->offset);
        // Keep one empty block per type, so that a type in steady use does not allocate and free
        // device memory over and over.
        if (block->metadata.IsEmpty()) {
            const auto empty = std::count_if(state.blocks.begin(), state.blocks.end(),
                                             [](const auto& b) { return b->metadata.IsEmpty(); });
            // The count includes the block that has just become empty. If another one was empty
            // already, the count is 2 and this block is released; if it is the only one, the count
            // is 1 and it stays for the next request.
            if (empty > 1) {
                const auto it = std::find_if(state.blocks.begin(), state.blocks.end(),
                                             [block](const auto& b) { return b.get() == block; });
                // Comes before the erase, which destroys the block along with the handle and size
                // read here.
                FreeDeviceMemory(allocation->memory_type, block->memory, block->metadata.Size());
                state.blocks.erase(it);
            }
        }
    }
    if (spare_allocations.size() < max_spare_allocations) {
        spare_allocations.push_back(allocation);
    } else {
        delete allocation;
    }
}

// Takes a used object from the spare list when there is one, which saves a heap allocation.
// Assigning the whole value also resets the map counts and pointers left by the previous use.
// Needs the mutex.
Allocation* MemoryAllocator::NewAllocation(const Allocation& value) {
    if (spare_allocations.empty()) {
        return new Allocation{value};
    }
    Allocation* const allocation = spare_allocations.back();
    spare_allocations.pop_back();
    *allocation = value;
    return allocation;
}

// Calls may be nested, and each successful one needs its own Unmap. A failed call is not counted
// and must not be undone.
vk::Result MemoryAllocator::Map(Allocation* allocation, void** data) {
    std::scoped_lock lock{mutex};
    const vk::Result result = MapLocked(allocation, data);
    if (result == vk::Result::eSuccess) {
        ++allocation->user_maps;
    }
    return result;
}

void MemoryAllocator::Unmap(Allocation* allocation) {
    std::scoped_lock lock{mutex};
    // Guards the references of others: without it, an extra Unmap could drop the lasting mapping
    // or that of a neighbour in the same block.
    ASSERT_MSG(allocation->user_maps > 0, "Unmap of an allocation that is not mapped");
    --allocation->user_maps;
    UnmapLocked(allocation);
}

// Counts references per memory object, not per allocation. Two buffers in one block, each mapped
// once, share a single vkMapMemory and a count of 2. The mutex must be held.
vk::Result MemoryAllocator::MapLocked(Allocation* allocation, void** data) {
    MemoryBlock* const block = allocation->block;
    uint32_t& refs = block ? block->map_refs : allocation->own_map_refs;
    void*& base = block ? block->mapped : allocation->own_mapping;
    if (refs == 0) {
        // Checked only for the first reference, since a count above zero proves that this memory
        // could be mapped.
        if (!(GetMemoryTypeProperties(allocation->memory_type) & vk::MemoryPropertyFlagBits::eHostVisible)) {
            return vk::Result::eErrorMemoryMapFailed;
        }
        // Memory can be mapped only once at a time: the whole of it stays mapped while any of its
        // allocations is.
        void* mapped = nullptr;
        const vk::Result result =
            device.mapMemory(allocation->memory, 0, VK_WHOLE_SIZE, {}, &mapped, dispatch);
        if (result != vk::Result::eSuccess) {
            return result;
        }
        base = mapped;
    }
    // The base points to the start of the memory object, so the allocation's offset is added: an
    // allocation at 4096 gets base + 4096. Dedicated memory has offset 0 and gets the base itself.
    ++refs;
    *data = static_cast<uint8_t*>(base) + allocation->offset;
    return vk::Result::eSuccess;
}

// Drops one reference and unmaps the memory when the last is gone. The count must be above zero on
// entry, because it is unsigned and would wrap around. Clearing the base avoids leaving a stale
// pointer behind.
void MemoryAllocator::UnmapLocked(Allocation* allocation) {
    MemoryBlock* const block = allocation->block;
    uint32_t& refs = block ? block->map_refs : allocation->own_map_refs;
    void*& base = block ? block->mapped : allocation->own_mapping;
    if (--refs == 0) {
        device.unmapMemory(allocation->memory, dispatch);
        base = nullptr;
    }
}

// Makes host writes to non-coherent memory available to the device. The offset is relative to the
// allocation, not to the block.
vk::Result MemoryAllocator::Flush(Allocation* allocation, vk::DeviceSize offset,
                                  vk::DeviceSize size) {
    return FlushOrInvalidate(allocation, offset, size, true);
}

// The opposite direction: call it after the device has finished writing and before the host reads.
vk::Result MemoryAllocator::Invalidate(Allocation* allocation, vk::DeviceSize offset,
                                       vk::DeviceSize size) {
    return FlushOrInvalidate(allocation, offset, size, false);
}

// Shared path of Flush and Invalidate. An empty range, coherent memory and memory the host cannot
// map all succeed without a driver call, so callers need not check the memory type first.
vk::Result MemoryAllocator::FlushOrInvalidate(Allocation* allocation, vk::DeviceSize offset,
                                              vk::DeviceSize size, bool flush) {
    if (size == 0 || IsCoherent(allocation->memory_type) ||
        !(GetMemoryTypeProperties(allocation->memory_type) & vk::MemoryPropertyFlagBits::eHostVisible)) {
        return vk::Result::eSuccess;
    }
    std::scoped_lock lock{mutex};
    // Only mapped memory can be flushed; the mapping must not go away meanwhile.
    const uint32_t map_refs =
        allocation->block ? allocation->block->map_refs : allocation->own_map_refs;
    if (map_refs == 0) {
        return vk::Result::eErrorMemoryMapFailed;
    }
    // Vulkan forbids a range past the end of the memory object, so widening needs the size of the
    // whole block, or of the allocation itself when it is dedicated.
    const uint64_t memory_size =
        allocation->block ? allocation->block->metadata.Size() : allocation->size;
    const MemoryRange range = NonCoherentRange(allocation->offset, allocation->size, offset, size,
                                               non_coherent_atom_size, memory_size);
    const vk::MappedMemoryRange mapped_range{allocation->memory, range.offset, range.size};
    return flush ? device.flushMappedMemoryRanges(mapped_range, dispatch)
                 : device.invalidateMappedMemoryRanges(mapped_range, dispatch);
}

bool MemoryAllocator::IsCoherent(uint32_t memory_type) const {
    return bool(GetMemoryTypeProperties(memory_type) & vk::MemoryPropertyFlagBits::eHostCoherent);
}

// Copies the counters under one lock, so the type, heap and total figures agree with each other.
// Several types can share a heap, so heap entries are sums, not copies.
AllocatorStatistics MemoryAllocator::GetStatistics() const {
    const auto add = [](MemoryStatistics& sum, const MemoryStatistics& part) {
        sum.block_count += part.block_count;
        sum.allocation_count += part.allocation_count;
        sum.dedicated_count += part.dedicated_count;
        sum.block_bytes += part.block_bytes;
        sum.allocation_bytes += part.allocation_bytes;
    };
    AllocatorStatistics statistics{};
    std::scoped_lock lock{mutex};
    for (uint32_t type = 0; type < memory_types.size(); ++type) {
        const MemoryTypeState& state = *memory_types[type];
        statistics.memory_type[type] = state.statistics;
        add(statistics.memory_heap[state.heap], state.statistics);
        add(statistics.total, state.statistics);
    }
    return statistics;
}

// Takes no lock itself, because GetStatistics already does. Usage covers only the memory this
// allocator holds, and the budget is derived from the heap size, so neither reflects what other
// programs use.
std::vector<HeapBudget> MemoryAllocator::GetHeapBudgets() const {
    const AllocatorStatistics statistics = GetStatistics();
    std::vector<HeapBudget> budgets;
    for (uint32_t heap = 0; heap < memory_properties.memoryHeapCount; ++heap) {
        budgets.push_back(HeapBudget{
            .statistics = statistics.memory_heap[heap],
            .usage = statistics.memory_heap[heap].block_bytes,
            .budget = HeapBudgetOf(memory_properties.memoryHeaps[heap].size),
        });
    }
    return budgets;
}

uint64_t MemoryAllocator::AllocatedHeapBytes(uint32_t heap_index) const {
    std::scoped_lock lock{mutex};
    return HeapBlockBytesLocked(heap_index);
}

// For callers that already hold the mutex, such as the budget check in AllocateDeviceMemory;
// AllocatedHeapBytes is the variant that takes it. The sum is over all types on the heap, since
// they draw on the same memory.
uint64_t MemoryAllocator::HeapBlockBytesLocked(uint32_t heap_index) const {
    uint64_t bytes = 0;
    for (const auto& state : memory_types) {
        if (state->heap == heap_index) {
            bytes += state->statistics.block_bytes;
        }
    }
    return bytes;
}

} // namespace Vulkan
