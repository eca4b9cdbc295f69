#include "video_core/renderer_vulkan/vk_memory_allocator_block.h"

#include "common/assert.h"

namespace Vulkan {

namespace {

constexpr uint64_t AlignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// Linear and optimal-tiling resources may not share a granularity page.
constexpr bool Conflicts(SuballocationKind a, SuballocationKind b) {
    return a != SuballocationKind::Free && b != SuballocationKind::Free && a != b;
}

} // namespace

BlockMetadata::BlockMetadata(uint64_t size_, uint64_t granularity_)
    : size{size_}, granularity{granularity_ == 0 ? 1 : granularity_} {
    if (size > 0) {
        InsertFree(0, size);
    }
}

std::optional<uint64_t> BlockMetadata::Allocate(uint64_t alloc_size, uint64_t alignment,
                                                SuballocationKind kind) {
    ASSERT(kind != SuballocationKind::Free);
    if (alloc_size == 0 || alloc_size > size) {
        return std::nullopt;
    }
    alignment = alignment == 0 ? 1 : alignment;
    for (auto candidate = free_by_size.lower_bound({alloc_size, 0}); candidate != free_by_size.end();
         ++candidate) {
        const auto it = ranges.find(candidate->second);
        const std::optional<uint64_t> start = Place(it, alloc_size, alignment, kind);
        if (!start) {
            continue;
        }
        const uint64_t range_offset = it->first;
        const uint64_t range_end = range_offset + it->second.size;
        EraseFree(it);
        if (*start > range_offset) {
            InsertFree(range_offset, *start - range_offset);
        }
        ranges.emplace(*start, Range{alloc_size, kind});
        if (*start + alloc_size < range_end) {
            InsertFree(*start + alloc_size, range_end - (*start + alloc_size));
        }
        used_bytes += alloc_size;
        ++allocation_count;
        return start;
    }
    return std::nullopt;
}

std::optional<uint64_t> BlockMetadata::Place(RangeMap::iterator it, uint64_t alloc_size,
                                             uint64_t alignment, SuballocationKind kind) const {
    const uint64_t range_offset = it->first;
    const uint64_t range_end = range_offset + it->second.size;
    uint64_t start = AlignUp(range_offset, alignment);
    // Free ranges never touch each other, so the neighbours of a free range are taken ones.
    if (granularity > 1 && it != ranges.begin()) {
        const auto prev = std::prev(it);
        if (Conflicts(prev->second.kind, kind) && SharesPage(prev->first + prev->second.size - 1, start)) {
            start = AlignUp(start, granularity);
        }
    }
    if (start + alloc_size > range_end || start + alloc_size < start) {
        return std::nullopt;
    }
    if (granularity > 1) {
        const auto next = std::next(it);
        if (next != ranges.end() && Conflicts(next->second.kind, kind) &&
            SharesPage(start + alloc_size - 1, next->first)) {
            return std::nullopt;
        }
    }
    return start;
}

void BlockMetadata::Free(uint64_t offset) {
    auto it = ranges.find(offset);
    ASSERT_MSG(it != ranges.end() && it->second.kind != SuballocationKind::Free,
               "No allocation at offset {:#x} of the memory block", offset);
    uint64_t begin = it->first;
    uint64_t end = begin + it->second.size;
    used_bytes -= it->second.size;
    --allocation_count;
    if (it != ranges.begin()) {
        const auto prev = std::prev(it);
        if (prev->second.kind == SuballocationKind::Free) {
            begin = prev->first;
            EraseFree(prev);
        }
    }
    const auto next = std::next(it);
    if (next != ranges.end() && next->second.kind == SuballocationKind::Free) {
        end = next->first + next->second.size;
        EraseFree(next);
    }
    ranges.erase(offset);
    InsertFree(begin, end - begin);
}

uint64_t BlockMetadata::LargestFreeRange() const {
    return free_by_size.empty() ? 0 : free_by_size.rbegin()->first;
}

bool BlockMetadata::SharesPage(uint64_t a, uint64_t b) const {
    return (a & ~(granularity - 1)) == (b & ~(granularity - 1));
}

void BlockMetadata::InsertFree(uint64_t offset, uint64_t range_size) {
    ranges.emplace(offset, Range{range_size, SuballocationKind::Free});
    free_by_size.emplace(range_size, offset);
}

void BlockMetadata::EraseFree(RangeMap::iterator it) {
    free_by_size.erase({it->second.size, it->first});
    ranges.erase(it);
}

} // namespace Vulkan
