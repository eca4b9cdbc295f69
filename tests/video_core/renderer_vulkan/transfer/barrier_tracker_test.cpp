// The range barrier tracker against a plain model of merged intervals, with its tree invariants
// checked along the way.
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_barrier_tracker.h"

namespace {

using Vulkan::Access;
using Vulkan::AddressRange;
using Vulkan::BarrierTracker;

using RangeSet = std::set<std::tuple<u64, u64, u64>>; // key, first, last

// Overlapping ranges merge; ranges that only touch stay apart.
class IntervalModel {
public:
    // One pass is enough although lo and hi grow on the way. The stored ranges are disjoint, so a
    // range that misses the new one but met the grown span would have to overlap a range already
    // absorbed. With 0-99 and 200-299 stored, inserting 50-249 absorbs both and leaves 0-299.
    void Insert(const AddressRange& range, Access kind) {
        // The comparison serves as the index: reads are kept in set 0 and writes in set 1.
        RangeSet& set = sets[kind == Access::Write];
        u64 lo = range.first;
        u64 hi = range.last;
        for (auto it = set.begin(); it != set.end();) {
            const auto [key, first, last] = *it;
            // Both ends are inclusive. For 0-99 against 100-199 the second test is 100 <= 99,
            // which fails, so touching ranges do not merge.
            if (key == range.key && first <= range.last && range.first <= last) {
                lo = std::min(lo, first);
                hi = std::max(hi, last);
                // Erasing hands back the next iterator, so this branch must not advance it again.
                it = set.erase(it);
            } else {
                ++it;
            }
        }
        set.emplace(range.key, lo, hi);
    }
    bool Find(const AddressRange& range, Access kind) const {
        for (const auto& [key, first, last] : sets[kind == Access::Write]) {
            if (key == range.key && first <= range.last && range.first <= last) {
                return true;
            }
        }
        return false;
    }
    void Clear() {
        sets[0].clear();
        sets[1].clear();
    }
    const RangeSet& Set(Access kind) const {
        return sets[kind == Access::Write];
    }

private:
    RangeSet sets[2];
};

// Walks one tree, checking order, parent links, disjointness and (while balanced) the red-black
// rules; returns the black height.
int CheckSubtree(const BarrierTracker& tracker, u32 n, u32 parent, bool balanced,
                 std::vector<AddressRange>& out) {
    // Index 0 means "no child". It counts as a black leaf of height one, which gives both sides of
    // a leaf node the same height.
    if (n == 0) {
        return 1;
    }
    const auto& nodes = tracker.Nodes();
    const auto& node = nodes[n];
    EXPECT_EQ(node.Parent(), parent) << "node " << n;
    EXPECT_LE(node.range.first, node.range.last);
    // The root's own colour is left out here and counted as black below, so a tree may have a red
    // root without failing.
    if (balanced && node.Red() && parent != 0) {
        EXPECT_FALSE(node.Left() != 0 && nodes[node.Left()].Red()) << "red node " << n << " has a red child";
        EXPECT_FALSE(node.Right() != 0 && nodes[node.Right()].Red()) << "red node " << n << " has a red child";
    }
    const int left = CheckSubtree(tracker, node.Left(), n, balanced, out);
    // Visiting the node between its two subtrees lists the ranges in tree order, which lets the
    // caller compare neighbours instead of all pairs.
    out.push_back(node.range);
    const int right = CheckSubtree(tracker, node.Right(), n, balanced, out);
    if (balanced) {
        EXPECT_EQ(left, right) << "black heights differ under node " << n;
    }
    const bool black = parent == 0 || !node.Red();
    // The left height speaks for both sides; in a balanced tree a differing right side has been
    // reported just above.
    return left + (black ? 1 : 0);
}

// Reads use trees 1 to 32 and writes 33 to 64. A tree's number is also the pool index of its root
// node, and 0 stays free to mean "none".
RangeSet CollectAndCheck(const BarrierTracker& tracker, Access kind) {
    RangeSet set;
    const u32 first_tree = kind == Access::Write ? 33 : 1;
    for (u32 tree = first_tree; tree < first_tree + 32; ++tree) {
        if (tracker.IsEmpty(tree)) {
            continue;
        }
        std::vector<AddressRange> ranges;
        // A tree marked unbalanced is excused from the colour and height rules, but its order and
        // parent links are still checked.
        CheckSubtree(tracker, tree, 0, !tracker.IsUnbalanced(tree), ranges);
        for (size_t i = 0; i < ranges.size(); ++i) {
            EXPECT_EQ(BarrierTracker::TreeOf(ranges[i].key, kind), tree);
            if (i > 0) {
                const auto& a = ranges[i - 1];
                const auto& b = ranges[i];
                // The strict comparison lets 0-99 stand beside 100-199 and rejects a shared byte.
                // It also reports duplicates, which the set below would silently swallow.
                EXPECT_TRUE(a.key < b.key || (a.key == b.key && a.last < b.first))
                    << "tree " << tree << " out of order or overlapping at " << i;
            }
            set.emplace(ranges[i].key, ranges[i].first, ranges[i].last);
        }
    }
    return set;
}

// Counts by walking the tree, because the node pool is shared by all trees and its size says
// nothing about one of them.
u32 NodeCount(const BarrierTracker& tracker, u32 tree) {
    std::vector<AddressRange> ranges;
    CheckSubtree(tracker, tree, 0, !tracker.IsUnbalanced(tree), ranges);
    return static_cast<u32>(ranges.size());
}

TEST(BarrierTracker, EdgeCases) {
    struct Case {
        const char* name;
        std::vector<AddressRange> writes;
        RangeSet expected;
    };
    const std::vector<Case> cases = {
        {"touching ranges stay apart", {{7, 0, 99}, {7, 100, 199}}, {{7, 0, 99}, {7, 100, 199}}},
        {"a bridge merges both sides", {{7, 0, 99}, {7, 200, 299}, {7, 50, 249}}, {{7, 0, 299}}},
        {"a covering range grows in place", {{7, 10, 20}, {7, 0, 30}}, {{7, 0, 30}}},
        {"a covered range changes nothing", {{7, 0, 30}, {7, 10, 20}}, {{7, 0, 30}}},
        {"a bridge over many", {{7, 0, 9}, {7, 20, 29}, {7, 40, 49}, {7, 60, 69}, {7, 5, 65}},
         {{7, 0, 69}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty tracker, so an earlier case cannot merge into a later
        // one.
        BarrierTracker tracker;
        for (const auto& range : c.writes) {
            tracker.InsertRange(range, Access::Write);
        }
        EXPECT_EQ(CollectAndCheck(tracker, Access::Write), c.expected);
        EXPECT_TRUE(CollectAndCheck(tracker, Access::Read).empty());
    }

    BarrierTracker tracker;
    tracker.InsertRange({7, 0, 99}, Access::Write);
    tracker.InsertRange({7, 100, 199}, Access::Write);
    // The query 99-100 straddles the seam between the two stored ranges and is found although
    // neither contains it whole.
    EXPECT_TRUE(tracker.FindRange({7, 99, 100}, Access::Write));
    EXPECT_FALSE(tracker.FindRange({7, 200, 300}, Access::Write));
    EXPECT_FALSE(tracker.FindRange({7, 0, 300}, Access::Read)) << "a write is not a read";
    EXPECT_FALSE(tracker.FindRange({8, 0, 300}, Access::Write)) << "another buffer";
}

TEST(BarrierTracker, BuffersSharingATreeNeverOverlap) {
    // Find a second key that lands in the same bucket as key 1.
    u64 other = 2;
    // The colliding key is searched for, so the test does not depend on how keys are spread over
    // the trees.
    while (BarrierTracker::TreeOf(other, Access::Write) != BarrierTracker::TreeOf(1, Access::Write)) {
        ++other;
    }
    BarrierTracker tracker;
    tracker.InsertRange({1, 0, 100}, Access::Write);
    tracker.InsertRange({other, 50, 150}, Access::Write);
    EXPECT_EQ(CollectAndCheck(tracker, Access::Write), (RangeSet{{1, 0, 100}, {other, 50, 150}}));
    // Bytes 0-49 are written in buffer 1 but not in the other one, so this fails if the lookup
    // compares bytes without the key.
    EXPECT_FALSE(tracker.FindRange({other, 0, 49}, Access::Write));
    EXPECT_TRUE(tracker.FindRange({1, 0, 49}, Access::Write));
}

TEST(BarrierTracker, ClearEmptiesAndReusesNodes) {
    BarrierTracker tracker;
    // Each range covers four bytes out of every ten, so nothing merges and each insertion needs a
    // node of its own.
    for (u64 i = 0; i < 1000; ++i) {
        tracker.InsertRange({i % 5, i * 10, i * 10 + 3}, i % 2 ? Access::Write : Access::Read);
    }
    // The same thousand insertions are repeated after the clear, so the pool needs no more nodes
    // than it holds here.
    const size_t pool = tracker.Nodes().size();
    tracker.Clear();
    EXPECT_EQ(tracker.NonEmptyMask(), 0u);
    EXPECT_EQ(tracker.GrownMask(), 0u);
    for (u64 i = 0; i < 1000; ++i) {
        EXPECT_FALSE(tracker.FindRange({i % 5, i * 10, i * 10 + 3}, Access::Write));
        EXPECT_FALSE(tracker.FindRange({i % 5, i * 10, i * 10 + 3}, Access::Read));
    }
    for (u64 i = 0; i < 1000; ++i) {
        tracker.InsertRange({i % 5, i * 10, i * 10 + 3}, i % 2 ? Access::Write : Access::Read);
    }
    EXPECT_EQ(tracker.Nodes().size(), pool) << "released nodes are reused before the pool grows";
}

TEST(BarrierTracker, RemovalMarksTheTreeUnbalancedUntilEmptied) {
    BarrierTracker tracker;
    const u32 tree = BarrierTracker::TreeOf(3, Access::Write);
    // Enough disjoint ranges that the tree has black nodes below the root, then a bridge that
    // removes several of them.
    for (u64 i = 0; i < 32; ++i) {
        tracker.InsertRange({3, i * 100, i * 100 + 9}, Access::Write);
    }
    EXPECT_FALSE(tracker.IsUnbalanced(tree));
    // The bridge meets the ranges from 100-109 to 1500-1509, fifteen of them, and becomes
    // 100-1509. Of the 32 ranges 18 are left.
    tracker.InsertRange({3, 105, 1505}, Access::Write);
    EXPECT_TRUE(tracker.IsUnbalanced(tree));
    // These forty ranges lie beyond all earlier ones. They show that inserting into a marked tree
    // does not lift the mark while the tree still holds nodes.
    for (u64 i = 40; i < 80; ++i) {
        tracker.InsertRange({3, i * 100, i * 100 + 9}, Access::Write);
    }
    EXPECT_TRUE(tracker.IsUnbalanced(tree));
    IntervalModel model;
    for (u64 i = 0; i < 32; ++i) {
        model.Insert({3, i * 100, i * 100 + 9}, Access::Write);
    }
    model.Insert({3, 105, 1505}, Access::Write);
    for (u64 i = 40; i < 80; ++i) {
        model.Insert({3, i * 100, i * 100 + 9}, Access::Write);
    }
    EXPECT_EQ(CollectAndCheck(tracker, Access::Write), model.Set(Access::Write));
    EXPECT_EQ(NodeCount(tracker, tree), model.Set(Access::Write).size());

    tracker.Clear();
    tracker.InsertRange({3, 0, 9}, Access::Write);
    EXPECT_FALSE(tracker.IsUnbalanced(tree)) << "the first insertion clears the mark";
}

TEST(BarrierTracker, MatchesIntervalModelOverRandomOperations) {
    // The fixed seed makes a failing operation number reproducible.
    std::mt19937_64 rng{0x5EED};
    BarrierTracker tracker;
    IntervalModel model;
    // Few buffers over a small byte space, so that ranges overlap, merge and share trees often.
    const std::vector<u64> keys = {0x1000, 0x1040, 0x7FFF'0000'1234, 0x55, 1, 2, 3};
    auto random_range = [&] {
        const u64 key = keys[rng() % keys.size()];
        const u64 first = rng() % 8192;
        // One size in four goes up to 2048 bytes and the others up to 64, so small ranges pile up
        // and a large one then bridges several. Size 1 gives a range whose first and last byte are
        // the same.
        const u64 size = 1 + (rng() % 4 == 0 ? rng() % 2048 : rng() % 64);
        return AddressRange{key, first, first + size - 1};
    };
    u64 hits = 0;
    for (int op = 0; op < 100'000; ++op) {
        const u64 choice = rng() % 1000;
        const Access kind = rng() % 2 ? Access::Write : Access::Read;
        // Two operations in a thousand clear everything, which leaves runs of about 500 operations
        // for the trees to fill. The rest is split almost evenly between insertions and lookups.
        if (choice < 2) {
            tracker.Clear();
            model.Clear();
        } else if (choice < 500) {
            const AddressRange range = random_range();
            tracker.InsertRange(range, kind);
            model.Insert(range, kind);
        } else {
            const AddressRange range = random_range();
            const bool found = tracker.FindRange(range, kind);
            ASSERT_EQ(found, model.Find(range, kind))
                << "op " << op << " key " << range.key << " [" << range.first << ", " << range.last << "]";
            hits += found;
        }
        // Walking all the trees is costly, so the full comparison runs about a hundred times in
        // the 100,000 operations, while every lookup is compared at once.
        if (op % 997 == 0) {
            ASSERT_EQ(CollectAndCheck(tracker, Access::Write), model.Set(Access::Write)) << "op " << op;
            ASSERT_EQ(CollectAndCheck(tracker, Access::Read), model.Set(Access::Read)) << "op " << op;
        }
    }
    // Guards against a run in which both sides keep answering "not found" and agree without
    // testing anything.
    EXPECT_GT(hits, 1000u);
    // About 50,000 ranges are inserted, so staying under 10,000 nodes requires that merged and
    // cleared nodes are used again.
    EXPECT_LT(tracker.Nodes().size(), 10'000u) << "the pool keeps only its peak";
}

} // namespace
