// Objects referred to by dense slot ids. Growth moves the objects, so callers hold ids, never
// pointers.
#pragma once

#include <bit>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Common {

// Equality and ordering compare the index alone. A default id holds INVALID_INDEX and tests false.
struct SlotId {
    static constexpr u32 INVALID_INDEX = 0xFFFFFFFF;

    constexpr auto operator<=>(const SlotId&) const noexcept = default;
    constexpr explicit operator bool() const noexcept { return index != INVALID_INDEX; }

    u32 index = INVALID_INDEX;
};

// `stored_bitset` marks the slots that hold a live object and `free_list` holds the other indices
// below `values_capacity`. Every index must be in exactly one of the two, or an object is leaked,
// overwritten or destroyed twice.
template <typename T>
class SlotVector {
public:
    SlotVector() = default;
    SlotVector(const SlotVector&) = delete;
    SlotVector& operator=(const SlotVector&) = delete;

    ~SlotVector() {
        for (u64 word = 0; word < stored_bitset.size(); ++word) {
            // `bits &= bits - 1` clears the lowest set bit, so only live slots are visited: word 1
            // with bits 0b101 gives slots 64 and 66.
            for (u64 bits = stored_bitset[word]; bits != 0; bits &= bits - 1) {
                values[word * 64 + std::countr_zero(bits)].object.~T();
            }
        }
        delete[] values;
    }

    // Unchecked: the id must name a live slot. The reference lasts until that slot is erased or an
    // insert or Reserve grows the storage.
    T& operator[](SlotId id) noexcept { return values[id.index].object; }
    const T& operator[](SlotId id) const noexcept { return values[id.index].object; }

    template <typename... Args>
    SlotId insert(Args&&... args) {
        if (free_list.empty()) {
            Reserve(values_capacity == 0 ? 1 : values_capacity * 2);
        }
        const u32 index = free_list.back();
        free_list.pop_back();
        std::construct_at(&values[index].object, std::forward<Args>(args)...);
        SetStored(index);
        return SlotId{index};
    }

    // The freed index goes to the back of the list, so the next insert reuses it and an old copy
    // of the id then names the new object.
    void erase(SlotId id) noexcept {
        values[id.index].object.~T();
        free_list.push_back(id.index);
        ResetStored(id.index);
    }

    bool Contains(SlotId id) const noexcept {
        // The range test comes first: at capacity 64, index 64 would read a second bitset word
        // that does not exist.
        return id.index < values_capacity && ((stored_bitset[id.index / 64] >> (id.index % 64)) & 1) != 0;
    }

    u64 Capacity() const noexcept { return values_capacity; }

    void Reserve(u64 new_capacity) {
        if (new_capacity <= values_capacity) {
            return;
        }
        NonTrivialDummy* const new_values = new NonTrivialDummy[new_capacity];
        for (u64 word = 0; word < stored_bitset.size(); ++word) {
            for (u64 bits = stored_bitset[word]; bits != 0; bits &= bits - 1) {
                const u64 index = word * 64 + std::countr_zero(bits);
                std::construct_at(&new_values[index].object, std::move(values[index].object));
                values[index].object.~T();
            }
        }
        // Rounds up to whole words: a capacity of 65 needs 2. Words already there keep their bits.
        stored_bitset.resize((new_capacity + 63) / 64, 0);
        // Taken from the back: the lowest new id comes first.
        free_list.reserve(free_list.size() + (new_capacity - values_capacity));
        for (u64 index = new_capacity; index-- > values_capacity;) {
            free_list.push_back(static_cast<u32>(index));
        }
        // Frees storage only; the live objects were moved out and destroyed in the loop above.
        delete[] values;
        values = new_values;
        values_capacity = new_capacity;
    }

private:
    // Storage for one T that constructs and destroys nothing by itself.
    union NonTrivialDummy {
        // The empty bodies are needed because a union whose member has a non-trivial constructor
        // or destructor gets none of its own.
        NonTrivialDummy() noexcept {}
        ~NonTrivialDummy() noexcept {}
        T object;
    };

    void SetStored(u32 index) noexcept { stored_bitset[index / 64] |= u64{1} << (index % 64); }
    void ResetStored(u32 index) noexcept { stored_bitset[index / 64] &= ~(u64{1} << (index % 64)); }

    NonTrivialDummy* values = nullptr;
    u64 values_capacity = 0;
    std::vector<u64> stored_bitset;
    std::vector<u32> free_list;
};

} // namespace Common

template <>
struct std::hash<Common::SlotId> {
    size_t operator()(const Common::SlotId& id) const noexcept { return std::hash<u32>{}(id.index); }
};
