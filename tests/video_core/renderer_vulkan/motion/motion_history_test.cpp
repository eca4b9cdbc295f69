/*
 * Checks the bookkeeping behind object motion without a Vulkan device. The first group feeds draws
 * to History: Prepare places a draw in the current frame's position slots and looks up where the
 * same draw sat one frame earlier, and NextFrame makes the current frame the earlier one. The map
 * that empties itself by changing its generation is tested directly. The second group drives
 * IndexRangeCache, which scans index data for the span of vertices it reaches and reuses the
 * result for a limited number of frames. Each test builds its own object, so the counters it
 * checks start at zero.
 */
#include <gtest/gtest.h>

#include <vector>

#include "video_core/renderer_vulkan/vk_motion_history.h"

namespace {

using Vulkan::Motion::Draw;
using Vulkan::Motion::History;
using Vulkan::Motion::IndexRangeCache;

// Slots of one frame, not of both halves together. Numbering starts at 1, so a base of 0 is free
// to mean that the draw has no place.
constexpr u32 capacity = 4'194'304;

Draw MakeDraw(u64 shader, u32 vertex_count, u32 instance_count = 1) {
    return Draw{.vertex_shader_hash = shader,
                .vertex_binding_hash = 0x55,
                .index_count = vertex_count,
                .instance_count = instance_count,
                .vertex_count = vertex_count};
}

// Identical draws within a frame are told apart by their order: the first takes slots 1 to 100 and
// the second starts at 101. In the next frame the first repeat must find base 1 and the second
// base 101, or two objects sharing a mesh would swap their histories.
TEST(MotionHistory, RepeatedIdentityGetsItsOwnRangeEachFrame) {
    History history{capacity};
    const Draw draw = MakeDraw(1, 100);
    const auto first = history.Prepare(draw);
    const auto second = history.Prepare(draw);
    EXPECT_EQ(first.base, 1u);
    EXPECT_EQ(second.base, 101u);
    EXPECT_EQ(first.previous_base, 0u);
    EXPECT_EQ(history.unmatched, 2u);

    history.NextFrame();
    const auto again_first = history.Prepare(draw);
    const auto again_second = history.Prepare(draw);
    EXPECT_EQ(again_first.previous_base, first.base);
    EXPECT_EQ(again_second.previous_base, second.base);
    EXPECT_EQ(again_first.base, capacity + 1);
    EXPECT_EQ(again_second.base, capacity + 101);
    EXPECT_EQ(history.with_history, 2u);
    EXPECT_EQ(history.stored, 4u);
    EXPECT_EQ(history.draws, 4u);
}

TEST(MotionHistory, FramesAlternateHalvesOfThePositionSlots) {
    History history{capacity};
    EXPECT_EQ(history.Prepare(MakeDraw(1, 10)).base, 1u);
    history.NextFrame();
    EXPECT_EQ(history.Prepare(MakeDraw(1, 10)).base, capacity + 1);
    history.NextFrame();
    EXPECT_EQ(history.Prepare(MakeDraw(1, 10)).base, 1u);
}

// A draw needs vertices times instances slots, here 10 * 50 = 500 of 1000. In the second frame
// another draw takes 1001 to 1990, so 500 no longer fit. The skipped draw gets base 0 but keeps
// its previous base and counts, and it uses up nothing: the last 10 slots still go to a later,
// smaller draw.
TEST(MotionHistory, DrawWithoutRoomKeepsItsPreviousBase) {
    History history{1000};
    const auto placed = history.Prepare(MakeDraw(1, 10, 50));
    history.NextFrame();
    EXPECT_EQ(history.Prepare(MakeDraw(2, 990)).base, 1001u);
    const auto skipped = history.Prepare(MakeDraw(1, 10, 50));
    EXPECT_EQ(skipped.base, 0u);
    EXPECT_EQ(skipped.previous_base, placed.base);
    EXPECT_EQ(skipped.vertex_count, 10u);
    EXPECT_EQ(skipped.instance_count, 50u);
    EXPECT_EQ(history.capacity_skips, 1u);
    // Exactly the room left still fits.
    EXPECT_EQ(history.Prepare(MakeDraw(3, 10)).base, 1991u);
}

TEST(MotionHistory, UntrackableCountsGiveZerosAndCountInvalid) {
    struct Case {
        const char* what;
        Draw draw;
    };
    // The third case ends at vertex 0x7FFFFFFF + 1 = 0x80000000, which needs a 32nd bit. In the
    // fourth, 0xFFFFFFFE + 2 instances overflows 32 bits. The limit checks after the loop use one
    // vertex or one instance fewer, so that the sums just fit.
    const std::vector<Case> cases = {
        {"no vertices", MakeDraw(1, 0)},
        {"no instances", MakeDraw(1, 10, 0)},
        {"last vertex past 31 bits", Draw{.first_vertex = 0x7FFFFFFF, .vertex_count = 2}},
        {"instances past 32 bits", Draw{.instance_count = 2, .first_instance = 0xFFFFFFFE, .vertex_count = 3}},
    };
    for (const Case& c : cases) {
        // A fresh history per case, so that one invalid draw is counted each time and no slots are
        // in use beforehand.
        History history{capacity};
        const auto placement = history.Prepare(c.draw);
        EXPECT_EQ(placement.base, 0u) << c.what;
        EXPECT_EQ(placement.previous_base, 0u) << c.what;
        EXPECT_EQ(placement.vertex_count, 0u) << c.what;
        EXPECT_EQ(placement.instance_count, 0u) << c.what;
        EXPECT_EQ(history.invalid, 1u) << c.what;
        EXPECT_EQ(history.used, 0u) << c.what;
    }
    // The limits themselves are trackable.
    History history{capacity};
    EXPECT_NE(history.Prepare(Draw{.first_vertex = 0x7FFFFFFF, .vertex_count = 1}).base, 0u);
    EXPECT_NE(history.Prepare(Draw{.instance_count = 1, .first_instance = 0xFFFFFFFE, .vertex_count = 1}).base,
              0u);
    EXPECT_EQ(history.invalid, 0u);
}

// Matching reaches back one frame only. The second NextFrame ends a frame without draws, so the
// 200 later draws find nothing and join the first 200 as unmatched.
TEST(MotionHistory, TwoFrameEndsForgetEveryDraw) {
    History history{capacity};
    for (u64 shader = 0; shader < 200; ++shader) {
        history.Prepare(MakeDraw(shader, 3));
    }
    history.NextFrame();
    history.NextFrame();
    for (u64 shader = 0; shader < 200; ++shader) {
        EXPECT_EQ(history.Prepare(MakeDraw(shader, 3)).previous_base, 0u);
    }
    EXPECT_EQ(history.with_history, 0u);
    EXPECT_EQ(history.unmatched, 400u);
}

// Two slots per draw give shader n the base 2n + 1, so each expected value is distinct and an
// entry lost or mixed up while the map grows shows as a wrong previous base.
TEST(MotionHistory, ManyDrawsGrowTheMapsAndAllFindTheirHistory) {
    History history{capacity};
    std::vector<u32> bases;
    for (u64 shader = 0; shader < 5000; ++shader) {
        bases.push_back(history.Prepare(MakeDraw(shader, 2)).base);
    }
    history.NextFrame();
    for (u64 shader = 0; shader < 5000; ++shader) {
        ASSERT_EQ(history.Prepare(MakeDraw(shader, 2)).previous_base, bases[shader]) << shader;
    }
}

// Clear advances the generation instead of visiting the entries, so a counter that wraps could
// make a very old entry look current. Key 5 is left behind from an early generation, and the wrap
// goes from 0xFFFFFFFF to 1, where it must stay hidden.
TEST(MotionHistory, GenerationWrapDoesNotReviveOldEntries) {
    struct Hash {
        u64 operator()(u64 v) const {
            return v;
        }
    };
    Vulkan::Motion::FlatMap<u64, u32, Hash> map;
    map.Insert(5).first->value = 7;
    map.Clear();
    // Jumps to the last generation, so a single Clear causes the wrap.
    map.SetGenerationForTest(0xFFFFFFFFu);
    map.Insert(9).first->value = 3;
    ASSERT_NE(map.find(9), nullptr);
    map.Clear();
    EXPECT_EQ(map.Generation(), 1u);
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_EQ(map.find(9), nullptr);
    EXPECT_EQ(map.find(5), nullptr);
    const auto [slot, inserted] = map.Insert(5);
    EXPECT_TRUE(inserted);
    // A reinserted key starts from a zero value, not from the 7 it held before the clear.
    EXPECT_EQ(slot->value, 0u);
    // Steps through the generations after the wrap, in case the stale entry carries one of these
    // low numbers.
    for (u32 i = 0; i < 5; ++i) {
        map.Clear();
        EXPECT_EQ(map.find(5), nullptr) << "clear " << i;
    }
}

// Index ranges.

struct IndexSource {
    std::vector<u16> indices;
    bool restart = false;
    s32 base_vertex = 0;
    // Counts calls of the fetch callback, which is how the tests tell a scan from a reused range.
    int reads = 0;

    // The key describes where and how the indices are read, not their values, so changing values
    // at the same count still finds the old entry.
    IndexRangeCache::Key Key() const {
        return {.address = 0x1000,
                .count = static_cast<u32>(indices.size()),
                .index_size = 2,
                .base_vertex = base_vertex,
                .primitive_restart = restart};
    }
    // The callback captures this and hands out a pointer into the vector, so the source must
    // outlive the lookup.
    auto Fetch() {
        return [this] {
            ++reads;
            return IndexRangeCache::IndexData{.data = indices.data(),
                                              .index_size = 2,
                                              .count = static_cast<u32>(indices.size()),
                                              .base_vertex = base_vertex,
                                              .primitive_restart = restart,
                                              .bytes = indices.size() * sizeof(u16)};
        };
    }
};

TEST(IndexRanges, RestartIndexIsSkippedOnlyWithRestart) {
    IndexRangeCache cache;
    IndexSource with_restart{.indices = {0xFFFF}, .restart = true, .base_vertex = 3};
    const auto skipped = cache.Lookup(with_restart.Key(), 0, true, with_restart.Fetch());
    EXPECT_EQ(skipped.first_vertex, 0u);
    EXPECT_EQ(skipped.vertex_count, 0u);

    // Without restart 0xFFFF is an ordinary index: 3 + 65535 = 65538 is the one vertex referenced.
    IndexSource plain{.indices = {0xFFFF}, .restart = false, .base_vertex = 3};
    const auto counted = cache.Lookup(plain.Key(), 0, true, plain.Fetch());
    EXPECT_EQ(counted.first_vertex, 3u + 65535u);
    EXPECT_EQ(counted.vertex_count, 1u);
    EXPECT_NE(counted.index_hash, 0u);
}

// With 0xFFFF skipped, the indices span 3 to 12. Adding the base vertex 10 gives 13 to 22, ten
// vertices, including those that no index names.
TEST(IndexRanges, RangeIsTheSpanOfReferencedVertices) {
    IndexRangeCache cache;
    IndexSource source{.indices = {7, 3, 0xFFFF, 12, 5}, .restart = true, .base_vertex = 10};
    const auto range = cache.Lookup(source.Key(), 0, true, source.Fetch());
    EXPECT_EQ(range.first_vertex, 13u);
    EXPECT_EQ(range.vertex_count, 10u);

    std::vector<u32> wide = {0x7FFFFFF0, 0x7FFFFFFF, 0xFFFFFFFF};
    const IndexRangeCache::IndexData data{.data = wide.data(), .index_size = 4, .count = 3,
                                          .primitive_restart = true, .bytes = 12};
    EXPECT_EQ(IndexRangeCache::Scan(data).first_vertex, 0x7FFFFFF0u);
    EXPECT_EQ(IndexRangeCache::Scan(data).vertex_count, 16u);
    // One past the 31-bit range gives no range.
    const IndexRangeCache::IndexData past{.data = wide.data(), .index_size = 4, .count = 3,
                                          .base_vertex = 1, .primitive_restart = true, .bytes = 12};
    EXPECT_EQ(IndexRangeCache::Scan(past).vertex_count, 0u);
    // The lowest index plus the base vertex is 0x7FFFFFF0 - 0x7FFFFFF1 = -1, and a span that
    // starts below zero gives no range either.
    const IndexRangeCache::IndexData below{.data = wide.data(), .index_size = 4, .count = 2,
                                           .base_vertex = -0x7FFFFFF1, .bytes = 8};
    EXPECT_EQ(IndexRangeCache::Scan(below).vertex_count, 0u);
}

TEST(IndexRanges, RangeIsReusedThirtyOneFramesAfterItsScan) {
    IndexRangeCache cache;
    IndexSource source{.indices = {1, 2, 3}};
    const auto scanned = cache.Lookup(source.Key(), 100, true, source.Fetch());
    EXPECT_EQ(scanned.vertex_count, 3u);
    // Same count, so the key is unchanged and the new contents go unnoticed until the entry is
    // scanned again at frame 132. The span then grows from 1 to 3 to 1 to 9.
    source.indices = {1, 2, 9};
    for (u64 frame = 101; frame <= 131; ++frame) {
        EXPECT_EQ(cache.Lookup(source.Key(), frame, true, source.Fetch()), scanned) << frame;
    }
    EXPECT_EQ(source.reads, 1);
    EXPECT_EQ(cache.hits, 31u);
    const auto rescanned = cache.Lookup(source.Key(), 132, true, source.Fetch());
    EXPECT_EQ(source.reads, 2);
    EXPECT_EQ(rescanned.vertex_count, 9u);
    EXPECT_EQ(cache.scanned, 2u);
    EXPECT_EQ(cache.changed, 1u);
}

TEST(IndexRanges, UnmappedRangeGivesNothingAndIsNotKept) {
    IndexRangeCache cache;
    IndexSource source{.indices = {1, 2, 3}};
    const auto range = cache.Lookup(source.Key(), 0, false, source.Fetch());
    EXPECT_EQ(range.vertex_count, 0u);
    EXPECT_EQ(source.reads, 0);
    EXPECT_EQ(cache.entries.size(), 0u);

    // A range that was valid and is then unmapped is read again once it is back.
    cache.Lookup(source.Key(), 1, true, source.Fetch());
    EXPECT_EQ(cache.Lookup(source.Key(), 2, false, source.Fetch()).vertex_count, 0u);
    // Frame 3 is well within the reuse period of the scan at frame 1, so a second read shows that
    // the unmapped lookup discarded the entry.
    EXPECT_EQ(cache.Lookup(source.Key(), 3, true, source.Fetch()).vertex_count, 3u);
    EXPECT_EQ(source.reads, 2);
}

// The limit is inclusive: last used at 599, the entry survives 1199, exactly 600 frames later, and
// goes at 1200.
TEST(IndexRanges, UnusedRangesAreDroppedAfterSixHundredFrames) {
    IndexRangeCache cache;
    IndexSource source{.indices = {1, 2, 3}};
    cache.Lookup(source.Key(), 599, true, source.Fetch());
    cache.DropUnusedBefore(1199);
    EXPECT_EQ(cache.entries.size(), 1u);
    cache.DropUnusedBefore(1200);
    EXPECT_EQ(cache.entries.size(), 0u);
}

TEST(IndexRanges, KeyHashMixesEveryField) {
    const IndexRangeCache::KeyHash hash;
    const IndexRangeCache::Key base{.address = 0x2000, .count = 6, .index_size = 2, .base_vertex = -1};
    // Spells out the expected hash step by step: the address is multiplied first, then the count
    // in the high half is mixed in with the base vertex, whose -1 becomes 0xFFFFFFFF in the low
    // half. Index size 2 without restart enters last, as 4.
    u64 h = 0x2000ull * 0x9E3779B97F4A7C15ull;
    h ^= ((6ull << 32) | 0xFFFFFFFFull) + (h << 6) + (h >> 2);
    h ^= 4ull + (h << 6) + (h >> 2);
    EXPECT_EQ(hash(base), h);
    auto restart = base;
    restart.primitive_restart = true;
    EXPECT_NE(hash(restart), hash(base));
}

} // namespace
