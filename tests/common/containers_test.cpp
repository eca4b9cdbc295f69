/*
 * Tests the common containers through their visible results: ids, capacities, visiting order, bit
 * runs, and how often stored objects are moved or destroyed. Tracked supplies those move and
 * destruction counts through static counters, which all tests here share, so a test resets the
 * ones it reads before it starts. Several tests run a table of cases through one body, and Walk
 * and Make shorten the cache and bit array checks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/bit_array.h"
#include "common/lru_cache.h"
#include "common/object_pool.h"
#include "common/slot_vector.h"
#include "common/unique_function.h"

namespace {

using Common::SlotId;

// Counts its moves and destructions, and knows the value it was built with.
struct Tracked {
    static inline int moves = 0;
    static inline int destroyed = 0;
    explicit Tracked(int v) : value{v} {}
    // Declaring a move constructor removes the implicit copy, so a container can only move these
    // objects. The source is still destroyed afterwards, so one relocation raises both counters.
    Tracked(Tracked&& other) noexcept : value{other.value} { ++moves; }
    ~Tracked() { ++destroyed; }
    int value;
};

TEST(SlotVector, IdsAreDenseAndErasedOnesReusedNewestFirst) {
    Common::SlotVector<int> slots;
    struct Step {
        int value;
        u32 id;
        u64 capacity;
    } steps[] = {{10, 0, 1}, {11, 1, 2}, {12, 2, 4}, {13, 3, 4}, {14, 4, 8}};
    for (const auto& s : steps) {
        EXPECT_EQ(slots.insert(s.value).index, s.id);
        EXPECT_EQ(slots.Capacity(), s.capacity);
    }
    slots.erase(SlotId{1});
    slots.erase(SlotId{2});
    EXPECT_FALSE(slots.Contains(SlotId{1}));
    // Id 2 was erased last and comes back first, then id 1. With both reused, the next insert
    // takes 5, the first id never handed out.
    EXPECT_EQ(slots.insert(20).index, 2u);
    EXPECT_EQ(slots.insert(21).index, 1u);
    EXPECT_EQ(slots.insert(22).index, 5u);
    EXPECT_EQ(slots[SlotId{0}], 10);
    EXPECT_EQ(slots[SlotId{1}], 21);
    EXPECT_EQ(slots[SlotId{2}], 20);
    EXPECT_EQ(slots[SlotId{4}], 14);
    EXPECT_FALSE(slots.Contains(SlotId{}));
    // Index 0 is a real slot, so the empty id has to be something other than zero.
    EXPECT_FALSE(static_cast<bool>(SlotId{}));
    EXPECT_TRUE(static_cast<bool>(SlotId{0}));
}

TEST(SlotVector, GrowthMovesEachObjectOnceAndKeepsIds) {
    Tracked::moves = Tracked::destroyed = 0;
    {
        Common::SlotVector<Tracked> slots;
        // Room for all three up front, so none of the inserts below has to relocate anything and
        // the move count stays at zero.
        slots.Reserve(3);
        std::vector<SlotId> ids;
        for (int i = 0; i < 3; ++i) {
            ids.push_back(slots.insert(100 + i));
        }
        slots.erase(ids[1]);
        EXPECT_EQ(Tracked::destroyed, 1);
        EXPECT_EQ(Tracked::moves, 0);
        slots.insert(200); // reuses id 1
        // Exceeds the present capacity and forces a relocation. The erase above counted one
        // destruction, and the three old places bring the total to 4.
        slots.Reserve(100);
        // Three stored objects, each moved once and its old place destroyed.
        EXPECT_EQ(Tracked::moves, 3);
        EXPECT_EQ(Tracked::destroyed, 4);
        EXPECT_EQ(slots[ids[0]].value, 100);
        EXPECT_EQ(slots[ids[1]].value, 200);
        EXPECT_EQ(slots[ids[2]].value, 102);
        EXPECT_EQ(slots.insert(300).index, 3u);
    }
    // The destructor destroys the four stored objects.
    EXPECT_EQ(Tracked::destroyed, 8);
}

TEST(ObjectPool, ReleaseFoldsIntoOneChunk) {
    struct Case {
        int creations;
        u64 chunks_before;
        u64 capacity_after;
    } cases[] = {{10, 3, 12}, {3, 1, 4}, {4, 1, 4}, {5, 2, 8}, {0, 1, 4}};
    for (const auto& c : cases) {
        // Reset for each case, because the pool of the previous round destroys its second set of
        // objects only when that round ends.
        Tracked::destroyed = 0;
        Common::ObjectPool<Tracked> pool(4);
        std::vector<Tracked*> made;
        for (int i = 0; i < c.creations; ++i) {
            made.push_back(pool.Create(i));
        }
        for (int i = 0; i < c.creations; ++i) {
            EXPECT_EQ(made[i]->value, i); // objects never move
        }
        EXPECT_EQ(pool.ChunkCount(), c.chunks_before) << c.creations;
        pool.ReleaseContents();
        EXPECT_EQ(Tracked::destroyed, c.creations);
        EXPECT_EQ(pool.ChunkCount(), 1u);
        EXPECT_EQ(pool.ChunkCapacity(0), c.capacity_after) << c.creations;
        // The folded chunk takes the same use again without growing.
        for (int i = 0; i < c.creations; ++i) {
            pool.Create(i);
        }
        EXPECT_EQ(pool.ChunkCount(), 1u);
    }
}

TEST(ObjectPool, DestructorDestroysEverything) {
    Tracked::destroyed = 0;
    {
        Common::ObjectPool<Tracked> pool(2);
        for (int i = 0; i < 5; ++i) {
            pool.Create(i);
        }
        // Memory hands out raw storage that the pool already counts as an object, so the caller
        // must construct one there. The pool destroys it with the other five, giving 6.
        new (pool.Memory()) Tracked(9);
    }
    EXPECT_EQ(Tracked::destroyed, 6);
}

// Collects the keys in visiting order, oldest touch first. The limit is inclusive: an item touched
// at exactly `tick` is visited.
std::vector<char> Walk(Common::LeastRecentlyUsedCache<char, u64>& cache, u64 tick) {
    std::vector<char> seen;
    cache.ForEachItemBelow(tick, [&](char key) { seen.push_back(key); });
    return seen;
}

TEST(LruCache, OrderByTickAndOnceMovePerTick) {
    Common::LeastRecentlyUsedCache<char, u64> cache;
    const auto a = cache.Build('a');
    const auto b = cache.Build('b');
    const auto c = cache.Build('c');
    EXPECT_EQ(Walk(cache, 100), std::vector<char>{}); // built items join on their first touch
    cache.Touch(a, 1);
    cache.Touch(b, 2);
    cache.Touch(c, 3);
    cache.Touch(a, 4);
    // Touching a at 4 moved it behind c and past the limit of 3, while c at exactly 3 is still
    // visited.
    EXPECT_EQ(Walk(cache, 3), (std::vector<char>{'b', 'c'}));
    cache.Touch(b, 2); // not newer: stays first
    EXPECT_EQ(Walk(cache, 100), (std::vector<char>{'b', 'c', 'a'}));
    cache.Touch(b, 5);
    EXPECT_EQ(Walk(cache, 100), (std::vector<char>{'c', 'a', 'b'}));
    // The oldest item left is c at tick 3, so a limit of 2 reaches nothing.
    EXPECT_EQ(Walk(cache, 2), std::vector<char>{});
}

TEST(LruCache, FreeDuringWalkAndIdReuse) {
    Common::LeastRecentlyUsedCache<char, u64> cache;
    std::vector<Common::LeastRecentlyUsedCache<char, u64>::ItemId> ids;
    for (char key : {'a', 'b', 'c', 'd'}) {
        ids.push_back(cache.Build(key));
        // Gives a to d the ticks 10 to 13, so a limit of 12 leaves only d.
        cache.Touch(ids.back(), 10 + (key - 'a'));
    }
    // Evict everything up to tick 12 while walking.
    std::vector<char> evicted;
    cache.ForEachItemBelow(12, [&](char key) {
        evicted.push_back(key);
        // Frees the very item being visited, so the walk must be able to go on without it.
        cache.Free(ids[key - 'a']);
    });
    EXPECT_EQ(evicted, (std::vector<char>{'a', 'b', 'c'}));
    EXPECT_EQ(Walk(cache, 100), std::vector<char>{'d'});
    // Freed ids come back oldest first, and start afresh: a low tick still joins the order.
    const auto e = cache.Build('e');
    const auto f = cache.Build('f');
    EXPECT_EQ(e, ids[0]);
    EXPECT_EQ(f, ids[1]);
    cache.Touch(e, 1);
    EXPECT_EQ(Walk(cache, 100), (std::vector<char>{'d', 'e'})); // a touch always appends
    // Leaves f as the only item; it was built but not touched again since its id was reused, so
    // the walk finds nothing.
    cache.Free(ids[3]);
    cache.Free(e);
    EXPECT_EQ(Walk(cache, 100), std::vector<char>{});
    // A first touch counts even at tick 0, the lowest there is.
    cache.Touch(f, 0);
    EXPECT_EQ(Walk(cache, 0), std::vector<char>{'f'});
}

using Bits = Common::BitArray<1024>;
using Range = Bits::Range;

Bits Make(std::initializer_list<Range> ranges) {
    Bits bits;
    for (const Range& r : ranges) {
        // Ranges are half-open: {3, 6} sets bits 3, 4 and 5.
        bits.SetRange(r.start, r.end);
    }
    return bits;
}

TEST(BitArray, RunSearches) {
    struct Case {
        std::vector<Range> set;
        Range first, last;
        u64 from;
        // The expected run is cut at the starting point: from 4, the run {3, 6} is reported as {4,
        // 6}; from 6, its exclusive end, the search goes on to {64, 71}. Without a run, forward
        // searches give {1024, 1024} and the backward one {0, 0}. Starting at 1024 itself is
        // allowed.
        Range first_from;
    } cases[] = {
        {{{3, 6}, {64, 71}}, {3, 6}, {64, 71}, 4, {4, 6}},
        {{{3, 6}, {64, 71}}, {3, 6}, {64, 71}, 6, {64, 71}},
        {{{3, 6}, {64, 71}}, {3, 6}, {64, 71}, 71, {1024, 1024}},
        {{{60, 68}}, {60, 68}, {60, 68}, 0, {60, 68}},
        {{{0, 1024}}, {0, 1024}, {0, 1024}, 1000, {1000, 1024}},
        {{}, {1024, 1024}, {0, 0}, 0, {1024, 1024}},
        {{{0, 1}, {1023, 1024}}, {0, 1}, {1023, 1024}, 1, {1023, 1024}},
        {{{64, 256}, {300, 301}}, {64, 256}, {300, 301}, 128, {128, 256}},
        {{{5, 200}}, {5, 200}, {5, 200}, 1024, {1024, 1024}},
        {{{0, 128}, {130, 131}}, {0, 128}, {130, 131}, 0, {0, 128}},
    };
    for (const auto& c : cases) {
        Bits bits;
        for (const Range& r : c.set) {
            bits.SetRange(r.start, r.end);
        }
        EXPECT_EQ(bits.FirstRange(), c.first) << c.first.start;
        EXPECT_EQ(bits.LastRange(), c.last) << c.first.start;
        EXPECT_EQ(bits.FirstRangeFrom(c.from), c.first_from) << c.first.start << " from " << c.from;
    }
}

TEST(BitArray, IterationAndRangeEdits) {
    Bits bits = Make({{3, 6}, {64, 71}, {127, 129}, {1020, 1024}});
    std::vector<Range> runs;
    // Iterating yields whole runs rather than single bits, and {127, 129} must come out as one run
    // although it crosses bit 128.
    for (const Range& r : bits) {
        runs.push_back(r);
    }
    EXPECT_EQ(runs, (std::vector<Range>{{3, 6}, {64, 71}, {127, 129}, {1020, 1024}}));
    // Cuts into two runs at once: {3, 6} keeps only bit 3 and {64, 71} keeps 66 to 70.
    bits.UnsetRange(4, 66);
    EXPECT_EQ(bits.FirstRange(), (Range{3, 4}));
    EXPECT_EQ(bits.FirstRangeFrom(4), (Range{66, 71}));
    EXPECT_TRUE(bits.AllSet(66, 71));
    EXPECT_FALSE(bits.AllSet(65, 71));
    EXPECT_FALSE(bits.AnySet(4, 66));
    EXPECT_EQ(bits.Count(), 1u + 5 + 2 + 4);
    bits.Unset(3);
    bits.Set(0);
    EXPECT_TRUE(bits.Get(0));
    EXPECT_FALSE(bits.Get(3));
    bits.Clear();
    EXPECT_TRUE(bits.None());
    EXPECT_TRUE(bits.begin() == bits.end());
}

TEST(UniqueFunction, OwnsMoveOnlyCallables) {
    auto owned = std::make_unique<int>(41);
    // The captured unique_ptr makes this lambda move-only, which std::function would not accept.
    Common::UniqueFunction<int, int> add{[p = std::move(owned)](int x) { return *p + x; }};
    EXPECT_EQ(add(1), 42);
    Common::UniqueFunction<int, int> moved = std::move(add);
    EXPECT_FALSE(static_cast<bool>(add));
    EXPECT_EQ(moved(2), 43);

    std::string log;
    // The argument has to pass through as a reference; a copy on the way would leave the log
    // empty.
    Common::UniqueFunction<void, std::string&> append{[](std::string& s) { s += "x"; }};
    append(log);
    append(log);
    EXPECT_EQ(log, "xx");

    int calls = 0;
    std::vector<Common::UniqueFunction<void>> deferred;
    for (int i = 0; i < 3; ++i) {
        // The vector may relocate its elements as it grows, so the wrappers must still work after
        // being moved.
        deferred.emplace_back([&calls] { ++calls; });
    }
    for (auto& op : deferred) {
        op();
    }
    EXPECT_EQ(calls, 3);

    Tracked::destroyed = 0;
    {
        Common::UniqueFunction<int> holds{[t = Tracked(5)] { return t.value; }};
        // Taken after construction, since moving the callable into the wrapper may already have
        // destroyed temporaries. The call itself must then destroy nothing, which shows it runs
        // the stored callable and not a copy.
        const int before = Tracked::destroyed;
        EXPECT_EQ(holds(), 5);
        EXPECT_EQ(Tracked::destroyed, before);
    }
    EXPECT_GT(Tracked::destroyed, 0);
}

} // namespace
