// Stage A's cost of one posted draw (the changed register blocks, the stage's user data and its
// constant snapshot written into the draw pipe) against the same draw recorded directly on the
// command processor's thread and against its raw Vulkan commands, in alternating batches; the goal
// is a posted draw at most half the direct one. The recording thread replays the posted draws
// meanwhile; it is drained between batches, outside the timing. Also the pipe's ring with random
// payload sizes against memcpy of the same bytes. Stage A is one thread, the command processor's.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/draw_record/draw_setup.h"
#include "bench/support/guest_memory.h"
#include "bench/support/paired_batches.h"
#include "common/elf_info.h"
#include "video_core/renderer_vulkan/vk_draw_pipe.h"

namespace {

using namespace DrawBench;
using Clock = std::chrono::steady_clock;

constexpr int BATCH = 1000;
// Register blocks a typical draw changes: viewport, scissor, blend and user data.
constexpr u32 CHANGED_REGS[] = {0xA10F, 0xA090, 0xA1E0, 0x2C0C};

template <typename Work>
Clock::duration Timed(Work&& work) {
    const auto begin = Clock::now();
    for (int i = 0; i < BATCH; ++i) {
        work();
    }
    return Clock::now() - begin;
}

void PostedDraw(benchmark::State& state) {
    // Read once, when the rasterizer is made.
    setenv("ORVEX_DRAW_PIPE", "1", 1);
    Bench::MapGuestMemoryOrExit(GUEST, GUEST_BYTES, "draw_pipe_bench");
    Common::ElfInfo::Fill("Draw pipe bench", "BENCH0003", 0, 0);
    Setup setup;
    Vulkan::Rasterizer& rasterizer = *setup.rasterizer;
    const Vulkan::GraphicsPipeline& pipeline = *setup.pipeline;
    if (!rasterizer.HasDrawPipe()) {
        state.SkipWithError("the rasterizer made no draw pipe");
        return;
    }
    AmdGpu::Liverpool& liverpool = *setup.liverpool;

    liverpool.SendCommand<true>([&] {
        rasterizer.DrawRecord(&pipeline, nullptr, false, 0);
        RawDraw raw{rasterizer, setup.scheduler, pipeline};
        u32 recorded = 0;
        const auto submit_now_and_then = [&] {
            if (++recorded % SUBMIT_EVERY == 0) {
                rasterizer.Flush();
            }
        };
        const auto posted = [&] {
            for (const u32 reg : CHANGED_REGS) {
                liverpool.dirty.Mark(AmdGpu::RegDirty::GroupOf(reg));
            }
            rasterizer.PostDraw(&pipeline, nullptr, false, 0, nullptr, nullptr);
        };
        const auto direct = [&] {
            rasterizer.DrainDrawPipe(260, __LINE__, "PostedDraw");
            rasterizer.DrawRecord(&pipeline, nullptr, false, 0);
            submit_now_and_then();
        };
        const auto vulkan = [&] {
            raw.Record();
            submit_now_and_then();
        };
        Clock::duration posted_time{}, direct_time{}, raw_time{};
        for (auto _ : state) {
            posted_time += Timed(posted);
            state.PauseTiming();
            rasterizer.Flush();
            state.ResumeTiming();
            direct_time += Timed(direct);
            raw_time += Timed(vulkan);
        }
        const double calls = static_cast<double>(state.iterations()) * BATCH;
        const auto ns = [](Clock::duration d) {
            return std::chrono::duration<double, std::nano>(d).count();
        };
        state.counters["posted_ns"] = ns(posted_time) / calls;
        state.counters["direct_ns"] = ns(direct_time) / calls;
        state.counters["raw_vulkan_ns"] = ns(raw_time) / calls;
        state.counters["posted_vs_direct"] = ns(posted_time) / ns(direct_time);
        state.counters["posted_vs_raw"] = ns(posted_time) / ns(raw_time);
        rasterizer.Finish();
    });
}
BENCHMARK(PostedDraw)->Unit(benchmark::kMicrosecond);

void NoConsumer(void*, const u8*, u32) {}

void RingThroughput(benchmark::State& state) {
    std::mt19937 random{5};
    std::vector<u32> sizes(4096);
    for (u32& size : sizes) {
        size = 8 + random() % 2048;
    }
    std::vector<u8> source(4096, 0x5A);
    std::vector<u8> destination(Vulkan::DrawPipe::RING_SIZE);
    Vulkan::DrawPipe pipe{&NoConsumer, nullptr};
    u32 next_posted = 0, next_copied = 0;
    u64 copied_at = 0;
    const auto posted = [&] {
        const u32 size = sizes[next_posted++ % sizes.size()];
        std::memcpy(pipe.Begin(size), source.data(), size);
        pipe.Commit(size);
    };
    const auto copied = [&] {
        const u32 size = sizes[next_copied++ % sizes.size()];
        if (copied_at + size > destination.size()) {
            copied_at = 0;
        }
        std::memcpy(destination.data() + copied_at, source.data(), size);
        copied_at += (size + 63) & ~63u;
        benchmark::DoNotOptimize(destination.data());
    };
    Bench::RunPairedBatches(state, "ring_ns", "memcpy_ns", posted, copied);
    pipe.Drain(261);
}
BENCHMARK(RingThroughput)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
