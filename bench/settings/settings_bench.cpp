// Every GPU-side thread reads the settings record each frame, and pipeline selection reads it per
// draw. This benchmark times three reads through OrvexSettings::Get() against the same reads of
// three namespace-scope atomics, in alternating batches on 1 and 8 threads, while one thread keeps
// storing what the presenter and the upscaler publish into the record, and reports the ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "bench/support/paired_batches.h"
#include "ui/orvex_settings.h"

namespace {

std::atomic<int> plain_upscaler{1};
std::atomic<bool> plain_object_motion{true};
bool plain_is_brasmere = false;

// Stores the per-frame publications for as long as it lives.
class Publisher {
public:
    Publisher()
        : thread{[this] {
              auto& settings = OrvexSettings::Get();
              for (int frame = 0; !stop.load(std::memory_order_relaxed); ++frame) {
                  settings.presented_source_width = 1920 + (frame & 1);
                  settings.presented_output_width = 3840 - (frame & 1);
                  settings.scene_width = 1280 + (frame & 1);
              }
          }} {}
    ~Publisher() {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

void BM_SettingsReadRatio(benchmark::State& state) {
    static Publisher publisher;
    Bench::RunPairedBatches(
        state, "record_ns", "atomics_ns",
        [] {
            const auto& settings = OrvexSettings::Get();
            benchmark::DoNotOptimize(settings.upscaler.load());
            benchmark::DoNotOptimize(settings.object_motion.load());
            benchmark::DoNotOptimize(settings.is_brasmere);
        },
        [] {
            benchmark::DoNotOptimize(plain_upscaler.load());
            benchmark::DoNotOptimize(plain_object_motion.load());
            benchmark::DoNotOptimize(plain_is_brasmere);
        });
}
BENCHMARK(BM_SettingsReadRatio)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
