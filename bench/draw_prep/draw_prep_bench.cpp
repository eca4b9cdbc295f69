// Two costs of draw preparation. The command processor's thread per draw through Rasterizer::Draw
// when the draw takes the slot a preparation worker filled (descriptors read ahead, the image-
// descriptor cache and the texture-set memo warm) against the same draw with mask bits 5, 13 and
// 45 set (no slot, no descriptor cache, no memo), in alternating batches of the thread's CPU time;
// the goal is at most 0.7x.
// And the game thread's part, the copy of a submitted command buffer with its slots, against a
// memcpy of the same words, on 1 and 8 threads since every game thread that submits pays it: for a
// typical buffer, and for a 4 MiB buffer of draws with the memory its slots hold.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/draw_record/draw_setup.h"
#include "bench/support/guest_memory.h"
#include "bench/support/paired_batches.h"
#include "common/elf_info.h"
#include "shader_recompiler/backend/descriptor_bindings.h"
#include "tests/support/pm4_stream.h"
#include "tests/video_core/renderer_vulkan/draw_prep/no_programs.h"
#include "tests/video_core/renderer_vulkan/pipeline/selection_fixture.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_draw_prep.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_shader_translator.h"

namespace {

using namespace DrawBench;
using AmdGpu::PM4ItOpcode;
using Shader::HwStage;

constexpr u64 VsHash = 0x51;
constexpr u64 FsHash = 0x52;
constexpr u64 DISABLED_BITS = u64{1} << 5 | u64{1} << 13 | u64{1} << 45;

// The draw set-up's two programs: its SPIR-V, and the fragment stage's buffer, texture and
// sampler as the recompiler would have found them.
class SetupTranslator final : public Vulkan::ShaderTranslator {
public:
    // `fragment` is read when a program is translated.
    explicit SetupTranslator(const Shader::Info* const& fragment_) : fragment{fragment_} {}

    std::vector<u32> Translate(std::span<const u32>, Shader::Info& info,
                               const Shader::RuntimeInfo&, const Shader::Profile&,
                               Shader::Backend::Bindings& bindings) override {
        if (info.stage == HwStage::Fs) {
            info.buffers = fragment->buffers;
            info.images = fragment->images;
            info.samplers = fragment->samplers;
            info.rt_export_mask = 1;
        }
        Shader::Backend::AdvanceStageBindings(info, bindings);
        return info.stage == HwStage::Fs ? std::vector<u32>(std::begin(frag_words), std::end(frag_words))
                                         : std::vector<u32>(std::begin(vert_words), std::end(vert_words));
    }

private:
    const Shader::Info* const& fragment;
};

double ThreadCpuNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// CPU time of the calling thread over one batch of `work`.
template <typename Work>
double ThreadCpuNs(Work&& work) {
    const double begin = ThreadCpuNanoseconds();
    for (int i = 0; i < Bench::paired_batch; ++i) {
        work();
    }
    return ThreadCpuNanoseconds() - begin;
}

void PreparedDraw(benchmark::State& state) {
    Bench::MapGuestMemoryOrExit(GUEST, GUEST_BYTES, "draw_prep_bench");
    Common::ElfInfo::Fill("Draw preparation bench", "BENCH0004", 0, 0);
    char user_dir[] = "/tmp/orvex-draw-prep-bench-XXXXXX";
    if (mkdtemp(user_dir) == nullptr) {
        state.SkipWithError("no temporary folder for the pipeline cache");
        return;
    }
    setenv("ORVEX_GPU_USER_DIR", user_dir, 1);
    OrvexSettings::Get().async_shaders.store(false);
    // Installed before the pipeline cache exists; the first draw's translation reads the set-up's
    // fragment record.
    const Shader::Info* fragment = nullptr;
    Vulkan::SetShaderTranslatorFactory(
        [&] { return std::make_unique<SetupTranslator>(fragment); });
    Setup setup;
    fragment = &setup.fs_info;
    Vulkan::Rasterizer& rasterizer = *setup.rasterizer;
    AmdGpu::Liverpool& liverpool = *setup.liverpool;
    SelectionTest::GuestProgram vs{VsHash};
    SelectionTest::GuestProgram fs{FsHash};
    // Programs open as the compiler emits them, with s_mov_b32 vcc_hi of the distance to their
    // record, so that finding the record reads two words as in a game.
    for (SelectionTest::GuestProgram* program : {&vs, &fs}) {
        program->SetCodeWord(0, 0xBEEB03FF);
        program->SetCodeWord(1, 0);
    }
    SelectionTest::RegisterWriter regs{liverpool.regs};
    regs.BindProgram(HwStage::Vs, vs);
    regs.BindProgram(HwStage::Fs, fs);
    regs.Set(0xA08F, 0xF); // CB_SHADER_MASK

    orvex::test::Pm4Stream commands;
    commands.Packet(PM4ItOpcode::DrawIndexAuto, {4, 2});
    Vulkan::DrawPreparation preparation{rasterizer.GetPipelineCache(), 1, 1};
    std::shared_ptr<Vulkan::DrawPreparation::Prescan> submission;
    const VideoCore::PreparedDraw* slot = nullptr;
    bool accepted = false;
    liverpool.SendCommand<true>([&] {
        // The direct road compiles the pipeline; then a worker prepares the same draw.
        rasterizer.Draw(false, 0, nullptr);
        submission = preparation.Build(commands.words);
        preparation.Enqueue(0, submission);
        preparation.BeginSubmission(0, liverpool.regs, liverpool.reg_hash);
        const auto* header = reinterpret_cast<const AmdGpu::PM4Header*>(commands.words.data());
        AmdGpu::ApplyGraphicsRegisterPacket(liverpool.regs, header, liverpool.reg_hash, nullptr);
        slot = preparation.NextDraw();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
        while (slot != nullptr && slot->LoadState() == VideoCore::PreparedDraw::Empty &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        accepted = slot != nullptr && rasterizer.GetPipelineCache().TryPreparedPipeline(*slot);
        if (accepted) {
            rasterizer.Draw(false, 0, slot);
            accepted = rasterizer.GetPipelineCache().PreparedUsed() == slot;
        }
    });
    if (!accepted) {
        state.SkipWithError("the prepared slot was not accepted");
    } else {
        liverpool.SendCommand<true>([&] {
            const u64 saved = runtime_disabled_optimizations.load();
            u32 drawn = 0;
            const auto submit_now_and_then = [&] {
                if (++drawn % SUBMIT_EVERY == 0) {
                    rasterizer.Flush();
                }
            };
            const auto prepared = [&] {
                runtime_disabled_optimizations.store(saved, std::memory_order_relaxed);
                rasterizer.Draw(false, 0, slot);
                submit_now_and_then();
            };
            // Bit 13 is what makes the command processor hand the draw no slot.
            const auto unprepared = [&] {
                runtime_disabled_optimizations.store(saved | DISABLED_BITS,
                                                     std::memory_order_relaxed);
                rasterizer.Draw(false, 0, nullptr);
                submit_now_and_then();
            };
            prepared();
            unprepared();
            // The thread's own CPU time: the software driver runs the draws slower than they are
            // recorded, and the waits for it would bury the difference.
            double prepared_ns = 0, unprepared_ns = 0;
            for (auto _ : state) {
                prepared_ns += ThreadCpuNs(prepared);
                unprepared_ns += ThreadCpuNs(unprepared);
            }
            const double draws = static_cast<double>(state.iterations()) * Bench::paired_batch;
            state.counters["prepared_ns"] = prepared_ns / draws;
            state.counters["unprepared_ns"] = unprepared_ns / draws;
            state.counters["ratio"] = prepared_ns / unprepared_ns;
            runtime_disabled_optimizations.store(saved);
            rasterizer.Finish();
        });
    }
    liverpool.SendCommand<true>([&] { preparation.EndSubmission(); });
    Vulkan::SetShaderTranslatorFactory({});
    std::string remove = std::string{"rm -rf "} + user_dir;
    (void)std::system(remove.c_str());
}
BENCHMARK(PreparedDraw)->Unit(benchmark::kMicrosecond);

// A command buffer of 256 draws, each behind a few state packets, as a game submits it.
std::vector<u32> TypicalCommandBuffer() {
    orvex::test::Pm4Stream commands;
    for (u32 i = 0; i < 256; ++i) {
        commands.SetRegs(PM4ItOpcode::SetContextReg, 0x10F, {i, i + 1, i + 2, i + 3, i + 4, i + 5});
        commands.SetRegs(PM4ItOpcode::SetShReg, 0x0C, {i, i * 3, 0, 0});
        commands.Packet(PM4ItOpcode::DrawIndexAuto, {3 * (i + 1), 2});
    }
    return commands.words;
}

void SubmissionCopy(benchmark::State& state) {
    // Building touches no program: a key builder without any serves, and no submission is queued.
    static DrawPrepTest::NoPrograms programs;
    static Vulkan::DrawPreparation preparation{programs, 1, 1};
    const std::vector<u32> words = TypicalCommandBuffer();
    std::vector<u32> copy(words.size());
    const auto build = [&] { benchmark::DoNotOptimize(preparation.Build(words)); };
    const auto memcpy_words = [&] {
        std::memcpy(copy.data(), words.data(), words.size() * sizeof(u32));
        benchmark::DoNotOptimize(copy.data());
    };
    Bench::RunPairedBatches(state, "build_ns", "memcpy_ns", build, memcpy_words);
}
BENCHMARK(SubmissionCopy)->Threads(1)->Threads(8)->Unit(benchmark::kMicrosecond);

// A 4 MiB command buffer of nothing but draws (about 350,000): more draws than a submission has
// slots for.
std::vector<u32> DrawsOnlyCommandBuffer() {
    constexpr size_t bytes = 4u << 20;
    orvex::test::Pm4Stream commands;
    while ((commands.words.size() + 3) * sizeof(u32) <= bytes) {
        commands.Packet(PM4ItOpcode::DrawIndexAuto, {3, 2});
    }
    return commands.words;
}

// The game thread's copy of that buffer against a memcpy of it, and the memory its slots take: the
// goals are a ratio of at most 10 and at most 16 MiB of slots per submission.
void DrawsOnlySubmissionCopy(benchmark::State& state) {
    static DrawPrepTest::NoPrograms programs;
    static Vulkan::DrawPreparation preparation{programs, 1, 1};
    const std::vector<u32> words = DrawsOnlyCommandBuffer();
    std::vector<u32> copy(words.size());
    u64 slot_bytes = 0;
    const auto build = [&] {
        const auto submission = preparation.Build(words);
        slot_bytes = std::max<u64>(slot_bytes, u64{submission->draws_capacity} *
                                                   sizeof(VideoCore::PreparedDraw));
        benchmark::DoNotOptimize(submission.get());
    };
    const auto memcpy_words = [&] {
        std::memcpy(copy.data(), words.data(), words.size() * sizeof(u32));
        benchmark::DoNotOptimize(copy.data());
    };
    Bench::RunPairedBatches(state, "build_ns", "memcpy_ns", build, memcpy_words);
    using Counter = benchmark::Counter;
    constexpr double MiB = 1 << 20;
    state.counters["slot_MiB_per_submission"] =
        Counter(static_cast<double>(slot_bytes) / MiB, Counter::kAvgThreads);
    state.counters["slot_MiB_held"] = Counter(
        static_cast<double>(preparation.HeldSlots() * sizeof(VideoCore::PreparedDraw)) / MiB,
        Counter::kAvgThreads);
}
BENCHMARK(DrawsOnlySubmissionCopy)->Threads(1)->Threads(8)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
