// A sorted array of non-overlapping half-open intervals. Adding an interval replaces what it covers
// and merges it with neighbours that join it, so the list stays as short as the contents allow.
// Entries may carry more than their bounds (a backing's memory): IntervalTraits says how such an
// entry is cut and when two entries join.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include "common/types.h"

namespace VideoCore {

struct Interval {
    u64 begin = 0;
    u64 end = 0; // exclusive

    bool operator==(const Interval&) const = default;
};

// Plain intervals: cutting moves the bound only; touching intervals join.
template <typename T>
struct IntervalTraits {
    static void MoveBegin(T& entry, u64 begin, u32 /*unit_bits*/) {
        entry.begin = begin;
    }
    static bool Joins(const T& /*first*/, const T& /*second*/, u32 /*unit_bits*/) {
        return true;
    }
};

template <typename T>
class IntervalList {
public:
    using Traits = IntervalTraits<T>;

    // `unit_bits`: log2 of the bytes one unit of the bounds stands for, for entries that carry byte
    // offsets.
    explicit IntervalList(u32 unit_bits_ = 0) : unit_bits{unit_bits_} {}

    // Adds `x`: the parts of existing entries it covers are replaced by it. Empty intervals are
    // ignored.
    void Add(const T& x) {
        if (x.begin >= x.end) {
            return;
        }
        // Entries that overlap x, or touch it at its end.
        const auto first = std::partition_point(entries.begin(), entries.end(),
                                                [&](const T& e) { return e.end <= x.begin; });
        const auto last = std::partition_point(first, entries.end(),
                                               [&](const T& e) { return e.begin <= x.end; });
        std::size_t at = static_cast<std::size_t>(first - entries.begin());
        if (first == last) {
            entries.insert(first, x);
        } else {
            const T head = *first;
            T tail = *(last - 1);
            const auto erased = entries.erase(first, last);
            std::vector<T> replacement;
            if (head.begin < x.begin) {
                replacement.push_back(head);
                replacement.back().end = x.begin;
            }
            replacement.push_back(x);
            if (tail.end > x.end) {
                Traits::MoveBegin(tail, x.end, unit_bits);
                replacement.push_back(tail);
            }
            const std::size_t x_index = head.begin < x.begin ? 1 : 0;
            entries.insert(erased, replacement.begin(), replacement.end());
            at += x_index;
        }
        MergeAround(at);
    }

    // Calls func(begin, end) for each stretch of [begin, end) that no entry covers, in order.
    template <typename Func>
    void ForEachGap(u64 begin, u64 end, Func&& func) const {
        u64 cursor = begin;
        ForEachOverlap(begin, end, [&](const T& e) {
            if (e.begin > cursor) {
                func(cursor, e.begin);
            }
            cursor = std::max(cursor, e.end);
        });
        if (cursor < end) {
            func(cursor, end);
        }
    }

    // Calls func(entry) for each entry overlapping [begin, end), in order.
    template <typename Func>
    void ForEachOverlap(u64 begin, u64 end, Func&& func) const {
        auto it = std::partition_point(entries.begin(), entries.end(),
                                       [&](const T& e) { return e.end <= begin; });
        for (; it != entries.end() && it->begin < end; ++it) {
            func(*it);
        }
    }

    auto begin() const {
        return entries.begin();
    }
    auto end() const {
        return entries.end();
    }
    std::size_t size() const {
        return entries.size();
    }
    bool empty() const {
        return entries.empty();
    }
    const T& operator[](std::size_t index) const {
        return entries[index];
    }
    void clear() {
        entries.clear();
    }

private:
    // Joins the entry at `at` with the neighbours it touches and joins.
    void MergeAround(std::size_t at) {
        if (at + 1 < entries.size() && Touches(entries[at], entries[at + 1])) {
            entries[at].end = entries[at + 1].end;
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        }
        if (at > 0 && Touches(entries[at - 1], entries[at])) {
            entries[at - 1].end = entries[at].end;
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }

    bool Touches(const T& first, const T& second) const {
        return first.end == second.begin && Traits::Joins(first, second, unit_bits);
    }

    u32 unit_bits;
    std::vector<T> entries;
};

} // namespace VideoCore
