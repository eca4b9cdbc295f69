// Audio output ports: how close the timer sink paces to the buffer duration (p50 and p99 of the
// error over 2000 buffers, and p99 over the duration), how many buffers sit queued on SDL's dummy
// driver (goal 2 to 4), and an 8-channel float output with downmix against a plain downmix loop.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/audio.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double buffer_ms = 256 * 1000.0 / 48000;

void BM_TimerSinkPacing(benchmark::State& state) {
    setenv("ORVEX_AUDIO", "none", 1);
    runtime_audio_set_backend(nullptr);
    audio_init();
    const uint32_t port = static_cast<uint32_t>(audio_open(1, 0, 0, 256, 48000, 1));
    std::vector<int16_t> buffer(512, 0);
    std::vector<double> errors;
    for (auto _ : state) {
        auto last = Clock::now();
        audio_output(port, buffer.data());
        for (int i = 0; i < 2000; ++i) {
            audio_output(port, buffer.data());
            const auto now = Clock::now();
            errors.push_back(std::abs(std::chrono::duration<double, std::milli>(now - last).count() - buffer_ms));
            last = now;
        }
    }
    audio_close(port);
    unsetenv("ORVEX_AUDIO");
    std::sort(errors.begin(), errors.end());
    state.counters["p50_error_ms"] = errors[errors.size() / 2];
    state.counters["p99_error_ms"] = errors[errors.size() * 99 / 100];
    state.counters["ratio"] = errors[errors.size() * 99 / 100] / buffer_ms;  // p99 error over the duration
}
BENCHMARK(BM_TimerSinkPacing)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_QueuedLatencyOnTheDummyDriver(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    runtime_audio_set_backend(nullptr);
    audio_init();
    const uint32_t port = static_cast<uint32_t>(audio_open(1, 0, 0, 256, 48000, 1));
    std::vector<int16_t> buffer(512, 1);
    double queued_sum = 0;
    int samples = 0;
    for (auto _ : state) {
        for (int i = 0; i < 400; ++i) {
            audio_output(port, buffer.data());
            if (i >= 100) {  // past the start-up
                queued_sum += SDL_GetQueuedAudioSize(2) / 1024.0;
                ++samples;
            }
        }
    }
    audio_close(port);
    state.counters["queued_buffers"] = queued_sum / samples;
    state.counters["ratio"] = queued_sum / samples / 3.0;  // against the middle of the 2 to 4 goal
}
BENCHMARK(BM_QueuedLatencyOnTheDummyDriver)->Iterations(1)->Unit(benchmark::kMillisecond);

// A backend whose clock runs away from the pacing, so only conversion and downmix are measured.
uint64_t fake_now = 0;
const audio_backend unpaced = {
    [] { return true; }, [] { return "bench"; }, [] { return 2; },
    [](int, bool, const char**) -> uint32_t { return 1; }, [](uint32_t) { return 1u << 20; },
    [](uint32_t, const void* data, uint32_t) { benchmark::DoNotOptimize(data); }, [](uint32_t) {},
    [] { return fake_now += 1'000'000'000; }, [](uint64_t) {},
};

__attribute__((noinline)) void PlainDownmix(const float* in, float* out, int frames) {
    for (int i = 0; i < frames; ++i) {
        const float* c = in + i * 8;
        out[i * 2] = std::clamp(c[0] + 0.70710677f * (c[2] + c[4] + c[6]), -1.0f, 1.0f);
        out[i * 2 + 1] = std::clamp(c[1] + 0.70710677f * (c[2] + c[5] + c[7]), -1.0f, 1.0f);
    }
}

void BM_EightChannelFloatDownmixAgainstAPlainLoop(benchmark::State& state) {
    runtime_audio_set_backend(&unpaced);
    audio_init();
    const uint32_t port = static_cast<uint32_t>(audio_open(1, 0, 0, 2048, 48000, 5));  // 8 ch float
    std::vector<float> buffer(2048 * 8, 0.25f), out(2048 * 2);
    Clock::duration ours{}, plain{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(audio_output(port, buffer.data()));
        const auto t1 = Clock::now();
        PlainDownmix(buffer.data(), out.data(), 2048);
        benchmark::ClobberMemory();
        ours += t1 - t0;
        plain += Clock::now() - t1;
    }
    audio_close(port);
    runtime_audio_set_backend(nullptr);
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(plain).count();
}
BENCHMARK(BM_EightChannelFloatDownmixAgainstAPlainLoop);

} // namespace

BENCHMARK_MAIN();
