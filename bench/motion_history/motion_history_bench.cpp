// Goals: a frame of History bookkeeping at most half the time of the same work on std::unordered_map
// maps emptied with clear() each frame (counter `ratio`), and a cached index range at most a
// twentieth of rescanning a 65,536-index list (counter `index_ratio`).
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/paired_batches.h"
#include "video_core/renderer_vulkan/vk_motion_history.h"

namespace {

using Vulkan::Motion::Draw;
using Vulkan::Motion::History;
using Vulkan::Motion::IndexRangeCache;

// Each draw takes 1 * 200 vertices, so a frame uses 800,000 of the capacity and the benchmark
// never reaches the branch where a draw doesn't fit.
constexpr u32 draws_per_frame = 4000;
constexpr u32 capacity = 4'194'304;

// 4,000 draws of 3,000 identities: a quarter of them issued twice, as instanced props are.
std::vector<Draw> FrameDraws() {
    std::vector<Draw> draws;
    for (u32 i = 0; i < draws_per_frame; ++i) {
        // Draw 3000 repeats identity 0 and draw 3999 repeats identity 999. A repeat equals its
        // first draw in every field, so only the key's occurrence tells the two apart.
        const u32 identity = i < 3000 ? i : i - 3000;
        draws.push_back(Draw{.vertex_shader_hash = 0x1000 + identity % 97,
                             .vertex_binding_hash = 0xABCD0000ull + identity,
                             .index_address = 0x200000000ull + identity * 0x400ull,
                             .index_hash = identity * 0x9E37ull,
                             .index_count = 300,
                             .instance_count = 1,
                             .first_vertex = 0,
                             .vertex_count = 200});
    }
    return draws;
}

// The same algorithm over node-based maps that free their nodes at every clear.
struct StandardHistory {
    // Borrows History's own hash, so the ratio compares the containers and not two hash functions.
    struct KeyHash {
        u64 operator()(const History::Key& k) const {
            return History::Hash{}(k);
        }
    };
    std::unordered_map<History::Key, u32, KeyHash> previous, current, occurrences;
    u32 used = 0;
    u64 frame = 0;

    History::Placement Prepare(const Draw& draw) {
        History::Key key{draw, 0};
        // The count is looked up while the key's occurrence is still 0, so equal draws share one
        // counter: the first gets 0, the second 1. Matching across frames thus relies on equal
        // draws coming in the same order.
        key.occurrence = occurrences[key]++;
        History::Placement placement{.vertex_count = draw.vertex_count,
                                     .instance_count = draw.instance_count,
                                     .first_vertex = draw.first_vertex,
                                     .first_instance = draw.first_instance};
        if (const auto it = previous.find(key); it != previous.end()) {
            placement.previous_base = it->second;
        }
        const u32 n = draw.instance_count * draw.vertex_count;
        // Written as a subtraction because used never exceeds capacity, so it can't wrap, while
        // used + n could. A draw that doesn't fit gets no base and isn't recorded, so the next
        // frame finds no previous base for it.
        if (n <= capacity - used) {
            // Bases start at 1 and the halves alternate by frame: the first draw gets 1 in frame 0
            // and 4,194,305 in frame 1, so a frame never overlaps the one before it.
            placement.base = used + 1 + ((frame & 1) ? capacity : 0);
            used += n;
            current.emplace(key, placement.base);
        }
        return placement;
    }
    void NextFrame() {
        // The swap must come before the clear: it keeps this frame's bases for lookup and leaves
        // the older map to be emptied.
        std::swap(previous, current);
        current.clear();
        occurrences.clear();
        ++frame;
        used = 0;
    }
};

void BM_HistoryFrame(benchmark::State& state) {
    const std::vector<Draw> draws = FrameDraws();
    History history{capacity};
    StandardHistory standard;
    Bench::RunPairedBatches(
        state, "history_ns", "unordered_map_ns",
        [&] {
            for (const Draw& draw : draws) benchmark::DoNotOptimize(history.Prepare(draw));
            history.NextFrame();
        },
        [&] {
            for (const Draw& draw : draws) benchmark::DoNotOptimize(standard.Prepare(draw));
            standard.NextFrame();
        });
}

void BM_IndexRangeHit(benchmark::State& state) {
    std::vector<u16> indices(65536);
    // 7919 is odd, so the product modulo 65,536 visits each 16-bit value exactly once, in
    // scattered order.
    for (u32 i = 0; i < indices.size(); ++i) indices[i] = static_cast<u16>((i * 7919u) & 0xFFFF);
    const IndexRangeCache::IndexData data{.data = indices.data(),
                                          .index_size = 2,
                                          .count = static_cast<u32>(indices.size()),
                                          .bytes = indices.size() * sizeof(u16)};
    const IndexRangeCache::Key key{.address = 0x300000000ull, .count = data.count, .index_size = 2};
    IndexRangeCache cache;
    Bench::RunPairedBatches(
        state, "cached_ns", "rescan_ns",
        [&] { benchmark::DoNotOptimize(cache.Lookup(key, 0, true, [&] { return data; })); },
        [&] { benchmark::DoNotOptimize(IndexRangeCache::Scan(data)); });
    // Copied before the erase, since reading the counter afterwards would create a new zero entry.
    state.counters["index_ratio"] = state.counters["ratio"];
    state.counters.erase("ratio");
}

} // namespace

BENCHMARK(BM_HistoryFrame)->Threads(1)->UseRealTime();
BENCHMARK(BM_IndexRangeHit)->Threads(1)->UseRealTime();

BENCHMARK_MAIN();
