// Bookkeeping of one device memory block of the allocator: which byte ranges are taken. It makes no
// Vulkan calls, so it can be tested on its own; the allocator pairs each block's memory with one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace Vulkan {

// What a range holds, for the buffer-image granularity rule: linear and optimal-tiling resources
// must not share a page of that granularity.
enum class SuballocationKind : uint8_t { Free, Linear, Optimal };

class BlockMetadata {
public:
    // `granularity` is the device's bufferImageGranularity (a power of two, 1 for none).
    BlockMetadata(uint64_t size, uint64_t granularity);

    // Offset of a new range of `size` bytes aligned to `alignment` (a power of two), placed in the
    // smallest free range it fits in; nothing when none fits. `kind` must not be Free.
    std::optional<uint64_t> Allocate(uint64_t size, uint64_t alignment, SuballocationKind kind);
    // Gives back the range that Allocate placed at `offset`; neighbouring free ranges merge.
    void Free(uint64_t offset);

    uint64_t Size() const {
        return size;
    }
    uint64_t UsedBytes() const {
        return used_bytes;
    }
    uint32_t AllocationCount() const {
        return allocation_count;
    }
    bool IsEmpty() const {
        return allocation_count == 0;
    }
    uint64_t LargestFreeRange() const;

    // Calls f(offset, size, kind) for every range, free ones included, in address order.
    template <typename F>
    void ForEachRange(F&& f) const {
        for (const auto& [offset, range] : ranges) {
            f(offset, range.size, range.kind);
        }
    }

private:
    struct Range {
        uint64_t size;
        SuballocationKind kind;
    };
    using RangeMap = std::map<uint64_t, Range>;

    // Where an allocation would start inside the free range `it`, or nothing when it does not fit.
    std::optional<uint64_t> Place(RangeMap::iterator it, uint64_t size, uint64_t alignment,
                                  SuballocationKind kind) const;
    bool SharesPage(uint64_t a, uint64_t b) const;
    void InsertFree(uint64_t offset, uint64_t range_size);

    uint64_t size;
    uint64_t granularity;
    uint64_t used_bytes = 0;
    uint32_t allocation_count = 0;
    RangeMap ranges;                                  // covers [0, size) without gaps
    std::set<std::pair<uint64_t, uint64_t>> free_by_size; // (size, offset) of every free range
};

} // namespace Vulkan
