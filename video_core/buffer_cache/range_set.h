// A set of guest address ranges: adding joins touching and overlapping ranges, subtracting cuts them.
// Its nodes come from one pool shared by every range set, since sets are rebuilt often and stay
// small.
#pragma once

#include <algorithm>
#include <functional>

#include <boost/icl/interval_set.hpp>
#include <boost/pool/pool_alloc.hpp>

#include "common/types.h"

namespace VideoCore {

template <typename T>
using RangeSetsAllocator =
    boost::fast_pool_allocator<T, boost::default_user_allocator_new_delete,
                               boost::details::pool::default_mutex>;

class RangeSet {
public:
    void Add(u64 begin, u64 end) {
        if (begin < end) {
            set.add(Range{begin, end});
        }
    }
    void Subtract(u64 begin, u64 end) {
        if (begin < end) {
            set.subtract(Range{begin, end});
        }
    }
    void Clear() {
        set.clear();
    }
    bool Empty() const {
        return set.empty();
    }

    // Calls func(begin, end) for each range, in address order.
    template <typename Func>
    void ForEach(Func&& func) const {
        for (const Range& range : set) {
            func(range.lower(), range.upper());
        }
    }

    // Calls func(begin, end) for each range overlapping [begin, end), cut to it, in address order.
    template <typename Func>
    void ForEachInRange(u64 begin, u64 end, Func&& func) const {
        if (begin >= end) {
            return;
        }
        const auto [first, last] = set.equal_range(Range{begin, end});
        for (auto it = first; it != last; ++it) {
            func(std::max(it->lower(), begin), std::min(it->upper(), end));
        }
    }

private:
    using Range = boost::icl::right_open_interval<u64>;
    boost::icl::interval_set<u64, std::less, Range, RangeSetsAllocator> set;
};

} // namespace VideoCore
