#include <benchmark/benchmark.h>

#include "runtime/memory.h"

namespace {

// Many small mappings, as a game's heaps make them, so that an uncached lookup searches a real table.
uint64_t MapAreas() {
    static const uint64_t first = [] {
        runtime_memory_reserve();
        int64_t offset = 0;
        direct_allocate(0, static_cast<int64_t>(direct_size()), GUEST_PAGE, 0, 0, &offset);
        uint64_t base = 0x40'0000'0000ull;
        for (int i = 0; i < 4096; ++i) {
            void* address = reinterpret_cast<void*>(base + 2 * i * GUEST_PAGE);
            direct_map(&address, GUEST_PAGE, 3, GUEST_MAP_FIXED, offset, 0);
        }
        return base;
    }();
    return first;
}

void RegionQueries(benchmark::State& state) {
    const uint64_t base = MapAreas();
    runtime_disabled_optimizations.store(state.range(0) ? 0 : 1);
    uint64_t i = 0;
    for (auto _ : state) {
        // Eight hot areas: the cache holds them all.
        const uint64_t address = base + 2 * (i++ % 8) * 97 * GUEST_PAGE + 64;
        benchmark::DoNotOptimize(runtime_memory_clamp(address, 256));
        uint64_t start, end;
        int backed;
        benchmark::DoNotOptimize(runtime_memory_region(address, &start, &end, &backed));
    }
    runtime_disabled_optimizations.store(0);
}
BENCHMARK(RegionQueries)->Arg(1)->Arg(0)->ArgName("cached");

} // namespace

BENCHMARK_MAIN();
