// A fixed array of N bits, bit i in word i / 64 at position i % 64, with searches for runs of set bits.
// Ranges are half-open [start, end).
#pragma once

#include <array>
#include <bit>

#include "common/types.h"

namespace Common {

// Bit and word indices are not checked, so callers must keep bits below N. Range searches signal
// their end with start equal to N.
template <u64 N>
class BitArray {
    static_assert(N % 64 == 0, "BitArray holds whole words");
    static constexpr u64 WORD_COUNT = N / 64;

public:
    struct Range {
        u64 start;
        u64 end;
        constexpr bool operator==(const Range&) const = default;
    };

    // Holds a pointer to the array, not a copy, so the array must outlive it, and bits changed
    // beyond the current run are seen by the next step.
    class Iterator {
    public:
        constexpr Iterator(const BitArray& array, Range range) : array{&array}, range{range} {}
        constexpr const Range& operator*() const { return range; }
        constexpr const Range* operator->() const { return &range; }
        constexpr Iterator& operator++() {
            // The old end is a clear bit or N, so the search cannot return the same run again.
            range = array->FirstRangeFrom(range.end);
            return *this;
        }
        // Comparing starts is enough: runs do not overlap, and the end iterator starts at N.
        constexpr bool operator==(const Iterator& other) const { return range.start == other.range.start; }

    private:
        const BitArray* array;
        Range range;
    };

    constexpr bool Get(u64 bit) const { return (words[bit / 64] >> (bit % 64)) & 1; }
    constexpr void Set(u64 bit) { words[bit / 64] |= u64{1} << (bit % 64); }
    constexpr void Unset(u64 bit) { words[bit / 64] &= ~(u64{1} << (bit % 64)); }

    constexpr void SetRange(u64 start, u64 end) { ApplyRange(start, end, true); }
    constexpr void UnsetRange(u64 start, u64 end) { ApplyRange(start, end, false); }
    // True when every bit of [start, end) is set.
    constexpr bool AllSet(u64 start, u64 end) const { return CountRange(start, end) == end - start; }
    // An empty range gives false here but true in AllSet.
    constexpr bool AnySet(u64 start, u64 end) const { return CountRange(start, end) != 0; }

    constexpr void Fill() { words.fill(~u64{0}); }
    constexpr void Clear() { words.fill(0); }
    constexpr bool None() const {
        for (u64 word : words) {
            if (word != 0) {
                return false;
            }
        }
        return true;
    }
    constexpr u64 Count() const { return CountRange(0, N); }

    constexpr u64& Word(u64 index) { return words[index]; }
    constexpr u64 Word(u64 index) const { return words[index]; }

    constexpr Range FirstRange() const { return FirstRangeFrom(0); }

    // A position inside a run becomes the start of the result. With bits 60 to 69 set, position 62
    // gives {62, 70}.
    constexpr Range FirstRangeFrom(u64 position) const {
        if (position >= N) {
            return {N, N};
        }
        u64 word = position / 64;
        // Clears the bits below position so that they cannot be found.
        u64 bits = words[word] & (~u64{0} << (position % 64));
        while (bits == 0) {
            if (++word == WORD_COUNT) {
                return {N, N};
            }
            bits = words[word];
        }
        const u64 start = word * 64 + std::countr_zero(bits);
        return {start, RunEnd(start)};
    }

    // An empty array gives {0, 0} here, whereas FirstRange gives {N, N}.
    constexpr Range LastRange() const {
        u64 word = WORD_COUNT;
        while (word-- > 0) {
            const u64 bits = words[word];
            if (bits == 0) {
                continue;
            }
            // If the highest set bit of word 1 is bit 5, countl_zero is 58 and the end is 64 + 64
            // - 58 = 70.
            const u64 end = word * 64 + 64 - std::countl_zero(bits);
            return {RunStart(end), end};
        }
        return {0, 0};
    }

    constexpr Iterator begin() const { return Iterator{*this, FirstRange()}; }
    constexpr Iterator end() const { return Iterator{*this, {N, N}}; }

private:
    // The first clear bit at or after `start` (N when none).
    constexpr u64 RunEnd(u64 start) const {
        u64 word = start / 64;
        // The shift brings in zeros at the top, so the count reaches the word's end only if the
        // run does, and only then are later words examined.
        u64 ones = std::countr_one(words[word] >> (start % 64));
        if (start % 64 + ones < 64) {
            return start + ones;
        }
        while (++word < WORD_COUNT && words[word] == ~u64{0}) {
        }
        if (word == WORD_COUNT) {
            return N;
        }
        // Adds nothing when the word begins with a clear bit, so the run ends on the word
        // boundary.
        return word * 64 + std::countr_one(words[word]);
    }

    // The first bit of the run of set bits that ends just before `end`.
    constexpr u64 RunStart(u64 end) const {
        u64 word = (end - 1) / 64;
        // Moves bit end - 1 to the top for countl_one. For bits 60 to 69 and end 70 the shift is
        // 58, all 6 remaining bits are ones, and word 0 adds 4 more, giving 60.
        const u64 shift = 63 - (end - 1) % 64;
        const u64 ones = std::countl_one(words[word] << shift);
        if (ones < 64 - shift) {
            return end - ones;
        }
        while (word-- > 0 && words[word] == ~u64{0}) {
        }
        // The unsigned index wraps when the loop passes word 0, which means the run reaches back
        // to bit 0.
        if (word == ~u64{0}) {
            return 0;
        }
        return word * 64 + 64 - std::countl_one(words[word]);
    }

    // A full end of 64 is handled apart because shifting a u64 by 64 is undefined.
    static constexpr u64 Mask(u64 start, u64 end) {
        // Bits [start, end) of one word, 0 <= start < end <= 64.
        const u64 high = end == 64 ? ~u64{0} : (u64{1} << end) - 1;
        return high & (~u64{0} << start);
    }

    // Works one word at a time: [60, 70) becomes bits 60 to 63 of word 0, then bits 0 to 5 of word
    // 1. Nothing happens when start is not below end.
    constexpr void ApplyRange(u64 start, u64 end, bool value) {
        while (start < end) {
            const u64 word = start / 64;
            const u64 stop = end < word * 64 + 64 ? end : word * 64 + 64;
            const u64 mask = Mask(start % 64, stop - word * 64);
            words[word] = value ? words[word] | mask : words[word] & ~mask;
            start = stop;
        }
    }

    // Splits the range as ApplyRange does, so [60, 70) fully set counts 4 + 6 = 10.
    constexpr u64 CountRange(u64 start, u64 end) const {
        u64 count = 0;
        while (start < end) {
            const u64 word = start / 64;
            const u64 stop = end < word * 64 + 64 ? end : word * 64 + 64;
            count += std::popcount(words[word] & Mask(start % 64, stop - word * 64));
            start = stop;
        }
        return count;
    }

    std::array<u64, WORD_COUNT> words{};
};

} // namespace Common
