// A two-level index over a guest address space: a first level of pointers, one per span of
// second-level entries, and second-level arrays made on first write from an object pool. Reads
// never create arrays, so a sparse address space costs one pointer per unused span.
#pragma once

#include <array>
#include <vector>

#include "common/assert.h"
#include "common/object_pool.h"
#include "common/types.h"

namespace VideoCore {

// Traits name the entry type and the widths: `ADDRESS_BITS` of address space in pages of
// 2^`PAGE_BITS` bytes, with 2^`SECOND_LEVEL_BITS` pages per second-level array.
template <typename Traits>
class MultiLevelPageTable {
public:
    using Entry = typename Traits::Entry;

    static constexpr u64 ADDRESS_BITS = Traits::ADDRESS_BITS;
    static constexpr u64 PAGE_BITS = Traits::PAGE_BITS;
    static constexpr u64 SECOND_LEVEL_BITS = Traits::SECOND_LEVEL_BITS;
    static constexpr u64 NUM_PAGES = u64{1} << (ADDRESS_BITS - PAGE_BITS);
    static constexpr u64 SECOND_LEVEL_SIZE = u64{1} << SECOND_LEVEL_BITS;
    static constexpr u64 FIRST_LEVEL_SIZE = NUM_PAGES / SECOND_LEVEL_SIZE;
    static constexpr u64 ADDRESS_LIMIT = u64{1} << ADDRESS_BITS;

    MultiLevelPageTable() : pool{SECOND_LEVEL_SIZE}, first_level(FIRST_LEVEL_SIZE, nullptr) {}

    MultiLevelPageTable(const MultiLevelPageTable&) = delete;
    MultiLevelPageTable& operator=(const MultiLevelPageTable&) = delete;

    // Whether [address, address + size) lies inside the indexed space.
    static constexpr bool Covers(u64 address, u64 size) {
        return address < ADDRESS_LIMIT && size <= ADDRESS_LIMIT - address;
    }

    // The entry of `page`, making its second-level array when there is none yet.
    Entry& operator[](u64 page) {
        ASSERT_MSG(page < NUM_PAGES, "Page {:#x} outside the page table", page);
        SecondLevel*& second = first_level[page >> SECOND_LEVEL_BITS];
        if (second == nullptr) {
            second = pool.Create();
        }
        return second->entries[page & (SECOND_LEVEL_SIZE - 1)];
    }

    // The entry of `page`, or null when its array was never made (or the page lies outside).
    Entry* Find(u64 page) {
        if (page >= NUM_PAGES) {
            return nullptr;
        }
        SecondLevel* const second = first_level[page >> SECOND_LEVEL_BITS];
        return second != nullptr ? &second->entries[page & (SECOND_LEVEL_SIZE - 1)] : nullptr;
    }
    const Entry* Find(u64 page) const {
        return const_cast<MultiLevelPageTable*>(this)->Find(page);
    }

    // Second-level arrays made so far.
    u64 SecondLevelCount() const {
        u64 count = 0;
        for (const SecondLevel* second : first_level) {
            count += second != nullptr ? 1 : 0;
        }
        return count;
    }

private:
    struct SecondLevel {
        std::array<Entry, SECOND_LEVEL_SIZE> entries{};
    };

    Common::ObjectPool<SecondLevel> pool;
    std::vector<SecondLevel*> first_level;
};

} // namespace VideoCore
