// The CPU cost of recording one draw through the rasterizer's draw recording (target lookup,
// resource binding of one buffer, one texture and one sampler, the pass, vertex input, push data,
// dynamic state and the draw) with a warm pipeline, against recording the same draw's commands
// directly (bind, push descriptors and constants, viewport, scissor, draw). Draws are recorded on
// one thread, the command processor's, so there is no multi-threaded form. Both record straight
// into the draw scheduler's command buffer, which is submitted every few hundred draws.
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/support/guest_memory.h"
#include "bench/support/paired_batches.h"
#include "bench/draw_record/draw_setup.h"
#include "common/elf_info.h"

namespace {

using namespace DrawBench;

void DrawRecord(benchmark::State& state) {
    Bench::MapGuestMemoryOrExit(GUEST, GUEST_BYTES, "draw_record_bench");
    Common::ElfInfo::Fill("Draw recording bench", "BENCH0002", 0, 0);
    Setup setup;
    Vulkan::Rasterizer& rasterizer = *setup.rasterizer;
    Vulkan::Scheduler& scheduler = setup.scheduler;
    const Vulkan::GraphicsPipeline& pipeline = *setup.pipeline;

    setup.liverpool->SendCommand<true>([&] {
        // The first draw warms the caches; its descriptors are the ones the raw road pushes.
        rasterizer.DrawRecord(&pipeline, nullptr, false, 0);
        RawDraw direct{rasterizer, scheduler, pipeline};

        u32 recorded = 0;
        const auto submit_now_and_then = [&] {
            if (++recorded % SUBMIT_EVERY == 0) {
                rasterizer.Flush();
            }
        };
        const auto recording = [&] {
            rasterizer.DrawRecord(&pipeline, nullptr, false, 0);
            submit_now_and_then();
        };
        const auto raw = [&] {
            direct.Record();
            submit_now_and_then();
        };
        Bench::RunPairedBatches(state, "draw_record_ns", "raw_vulkan_ns", recording, raw);
    });
}
BENCHMARK(DrawRecord)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
