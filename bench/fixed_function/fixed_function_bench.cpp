// The per-draw fixed-function work of a draw that changes nothing (the translation of its viewport,
// scissor, depth-stencil, primitive, line and blend registers, then a commit that records nothing)
// against the same draw on a fresh command buffer, whose commit records every item; the ratio
// counter compares them. The draw scheduler's cache is used by the one thread that records draws,
// so there is no multi-threaded form. Commands go into a list of closures, as the draw scheduler's
// record chunks keep them; no device is needed.
#include <bit>
#include <functional>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/paired_batches.h"
#include "video_core/renderer_vulkan/vk_fixed_function_state.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace {

// A typical scene draw: one full-screen viewport with its scissors, a depth test with writes, a
// stencil test on both faces, culling and blend constants.
std::unique_ptr<AmdGpu::Regs> SceneDraw() {
    auto regs = std::make_unique<AmdGpu::Regs>();
    u32* r = regs->reg_array;
    const auto set_float = [r](u32 index, float value) { r[index] = std::bit_cast<u32>(value); };
    r[0xA206] = 0x3F; // all viewport transform enables
    for (const auto& [index, value] : {std::pair{0xA10Fu, 960.0f}, {0xA110u, 960.0f},
                                       {0xA111u, -540.0f}, {0xA112u, 540.0f}, {0xA113u, 0.5f},
                                       {0xA114u, 0.5f}}) {
        set_float(index, value);
    }
    r[0xA00D] = 1920 | 1080u << 16; // screen scissor
    r[0xA082] = 1920 | 1080u << 16; // window scissor
    r[0xA091] = 1920 | 1080u << 16; // generic scissor
    r[0xA010] = 3;                  // 32-bit float depth
    r[0xA011] = 1;                  // 8-bit stencil
    r[0xA012] = 0x1000;
    r[0xA013] = 0x2000;
    r[0xA200] = 1 | 1u << 1 | 1u << 2 | 1u << 4 | 1u << 7 | 3u << 8 | 3u << 20;
    r[0xA10B] = 0x531 | 0x156u << 12; // zero, replace with the test value, clamped add and sub
    r[0xA10C] = 0xFFFF01;
    r[0xA10D] = 0xFFFF02;
    r[0xA205] = 2;      // cull back faces
    r[0xC242] = 4;      // triangle list
    r[0xA282] = 8;      // one-pixel lines
    set_float(0xA105, 0.5f);
    return regs;
}

void UnchangedDraw(benchmark::State& state) {
    const std::unique_ptr<AmdGpu::Regs> regs = SceneDraw();
    Vulkan::FixedFunctionConfig config;
    config.dynamic_write_masks = true;
    Vulkan::GraphicsPipelineKey key{};
    key.write_mask[0] = 0xF;
    Vulkan::DynamicState cache;
    std::vector<std::function<void(vk::CommandBuffer)>> recorded;
    recorded.reserve(64);
    const auto draw = [&](bool fresh_command_buffer) {
        if (fresh_command_buffer) {
            cache.Invalidate();
        }
        Vulkan::TranslateViewportsAndScissors(*regs, config, {}, cache);
        Vulkan::TranslateDepthStencil(*regs, config, cache);
        Vulkan::TranslatePrimitive(*regs, config, false, cache);
        Vulkan::TranslateLineWidth(*regs, config, cache);
        Vulkan::TranslateColorBlending(*regs, key, false, cache);
        cache.CommitWith(config.depth_bounds, config.dynamic_write_masks,
                         config.dynamic_feedback_loop,
                         [&](auto&& command) { recorded.emplace_back(command); });
        benchmark::DoNotOptimize(recorded.data());
        recorded.clear();
    };
    Bench::RunPairedBatches(
        state, "unchanged_ns", "fresh_ns", [&] { draw(false); }, [&] { draw(true); });
}
BENCHMARK(UnchangedDraw);

} // namespace

BENCHMARK_MAIN();
