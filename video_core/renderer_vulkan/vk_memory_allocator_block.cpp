/*
 * Tracks the taken and free byte ranges of one memory block in two indexes that must change
 * together: `ranges` by offset and `free_by_size` by (size, offset). Allocate walks the size index
 * upwards, lets Place settle a start, then splits the chosen range; Free finds the range by its
 * offset and merges it with free neighbours. Nothing here locks, so callers must serialize access
 * to one object.
 */
#include "video_core/renderer_vulkan/vk_memory_allocator_block.h"

#include "common/assert.h"

namespace Vulkan {

namespace {

// The mask works only for powers of two: AlignUp(300, 256) clears the low eight bits of 555 and
// gives 512.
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
    // Smaller entries cannot fit, so the walk starts at the tightest candidate. Padding for
    // alignment or granularity can still rule a range out, and then the next entry is tried.
    for (auto candidate = free_by_size.lower_bound({alloc_size, 0}); candidate != free_by_size.end();
         ++candidate) {
        const auto it = ranges.find(candidate->second);
        const std::optional<uint64_t> start = Place(it, alloc_size, alignment, kind);
        if (!start) {
            continue;
        }
        const uint64_t range_offset = it->first;
        const uint64_t range_end = range_offset + it->second.size;
        // The free range's nodes become the new range and the free tail: this runs for every small
        // allocation, and reusing them saves most of its heap traffic.
        auto size_node = free_by_size.extract(candidate);
        // The old node must leave before InsertFree runs, because the front gap reuses its offset
        // as key and emplace ignores a key already present. Taking 200 bytes aligned to 256 from
        // free [100, 1000) leaves free [100, 256), taken [256, 456) and free [456, 1000).
        auto range_node = ranges.extract(it);
        if (*start > range_offset) {
            InsertFree(range_offset, *start - range_offset);
        }
        range_node.key() = *start;
        range_node.mapped() = Range{alloc_size, kind};
        ranges.insert(std::move(range_node));
        const uint64_t tail = *start + alloc_size;
        if (tail < range_end) {
            ranges.emplace(tail, Range{range_end - tail, SuballocationKind::Free});
            size_node.value() = {range_end - tail, tail};
            free_by_size.insert(std::move(size_node));
        }
        used_bytes += alloc_size;
        ++allocation_count;
        return start;
    }
    return std::nullopt;
}

// Checking the two adjacent ranges is enough: no page holds both kinds, so a neighbour of the same
// kind on the page rules out a conflicting range beyond it.
std::optional<uint64_t> BlockMetadata::Place(RangeMap::iterator it, uint64_t alloc_size,
                                             uint64_t alignment, SuballocationKind kind) const {
    const uint64_t range_offset = it->first;
    const uint64_t range_end = range_offset + it->second.size;
    uint64_t start = AlignUp(range_offset, alignment);
    // Free ranges never touch each other, so the neighbours of a free range are taken ones.
    if (granularity > 1 && it != ranges.begin()) {
        const auto prev = std::prev(it);
        if (Conflicts(prev->second.kind, kind) && SharesPage(prev->first + prev->second.size - 1, start)) {
            // Both values are powers of two, so the page start found here also keeps the requested
            // alignment.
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
            // Moving the start up would only push the end further towards the next range, so this
            // candidate is given up.
            return std::nullopt;
        }
    }
    return start;
}

void BlockMetadata::Free(uint64_t offset) {
    auto it = ranges.find(offset);
    ASSERT_MSG(it != ranges.end() && it->second.kind != SuballocationKind::Free,
               "No allocation at offset {:#x} of the memory block", offset);
    used_bytes -= it->second.size;
    --allocation_count;
    // The range merges with free neighbours into one node; a neighbour's size entry is reused.
    auto merged = it;
    uint64_t merged_size = it->second.size;
    decltype(free_by_size)::node_type size_node;
    if (it != ranges.begin()) {
        const auto prev = std::prev(it);
        if (prev->second.kind == SuballocationKind::Free) {
            // The lookup needs the predecessor's old size, so it comes before the merged size is
            // written.
            size_node = free_by_size.extract({prev->second.size, prev->first});
            merged_size += prev->second.size;
            ranges.erase(it);
            merged = prev;
        }
    }
    const auto next = std::next(merged);
    if (next != ranges.end() && next->second.kind == SuballocationKind::Free) {
        auto next_node = free_by_size.extract({next->second.size, next->first});
        if (!size_node) {
            size_node = std::move(next_node);
        }
        // With both neighbours free, three ranges become one: the predecessor's size entry is kept
        // and the successor's is released with next_node.
        merged_size += next->second.size;
        ranges.erase(next);
    }
    merged->second = Range{merged_size, SuballocationKind::Free};
    if (size_node) {
        size_node.value() = {merged_size, merged->first};
        free_by_size.insert(std::move(size_node));
    } else {
        free_by_size.emplace(merged_size, merged->first);
    }
}

uint64_t BlockMetadata::LargestFreeRange() const {
    return free_by_size.empty() ? 0 : free_by_size.rbegin()->first;
}

// Place passes last bytes, not end offsets: with 1024-byte pages, a range ending at 1024 has last
// byte 1023 and does not share the page starting at 1024.
bool BlockMetadata::SharesPage(uint64_t a, uint64_t b) const {
    return (a & ~(granularity - 1)) == (b & ~(granularity - 1));
}

void BlockMetadata::InsertFree(uint64_t offset, uint64_t range_size) {
    ranges.emplace(offset, Range{range_size, SuballocationKind::Free});
    free_by_size.emplace(range_size, offset);
}

} // namespace Vulkan
