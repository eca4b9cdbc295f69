// Times a call against its baseline in alternating batches, so that both see the same machine load,
// and reports each one's time per call and their ratio as counters averaged over the threads.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace Bench {

inline constexpr int paired_batch = 1000;

template <typename Measured, typename Baseline>
void RunPairedBatches(benchmark::State& state, const char* measured_counter, const char* baseline_counter,
                      Measured measured, Baseline baseline) {
    using Clock = std::chrono::steady_clock;
    Clock::duration measured_time{}, baseline_time{};
    for (auto _ : state) {
        const auto begin = Clock::now();
        for (int i = 0; i < paired_batch; ++i) measured();
        const auto middle = Clock::now();
        for (int i = 0; i < paired_batch; ++i) baseline();
        const auto end = Clock::now();
        measured_time += middle - begin;
        baseline_time += end - middle;
    }
    const double calls = static_cast<double>(state.iterations()) * paired_batch;
    const auto nanoseconds = [](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); };
    using Counter = benchmark::Counter;
    state.counters[measured_counter] = Counter(nanoseconds(measured_time) / calls, Counter::kAvgThreads);
    state.counters[baseline_counter] = Counter(nanoseconds(baseline_time) / calls, Counter::kAvgThreads);
    state.counters["ratio"] = Counter(nanoseconds(measured_time) / nanoseconds(baseline_time), Counter::kAvgThreads);
}

} // namespace Bench
