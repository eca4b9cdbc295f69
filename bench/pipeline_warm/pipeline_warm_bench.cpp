// A first run builds N graphics pipelines on a fresh user directory; a second pipeline cache on the
// same directory runs the blocking warm-up and then makes the same lookups. The counters are the
// compiles of each run (modules and pipelines, Vulkan::g_orvex_compiles): the second run must
// compile nothing, so `compile_ratio` (second over first) is 0. Runs on whatever driver the loader
// picks; for the software driver:
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json pipeline_warm_bench
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "shader_recompiler/backend/descriptor_bindings.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

namespace fs = std::filesystem;
using Shader::HwStage;

constexpr u32 kPipelines = 16;
constexpr u64 kVertexHash = 0x1000;
constexpr u64 kFragmentHash = 0x2000;

const u32 kVertexWords[] = {
#include "pass.vert.inc"
};
const u32 kFragmentWords[] = {
#include "color.frag.inc"
};

// Plays the recompiler: fixed SPIR-V per stage; fragment stages export one colour target.
class FixedTranslator final : public Vulkan::ShaderTranslator {
public:
    std::vector<u32> Translate(std::span<const u32>, Shader::Info& info,
                               const Shader::RuntimeInfo&, const Shader::Profile&,
                               Shader::Backend::Bindings& bindings) override {
        if (info.stage == HwStage::Fs) {
            info.rt_export_mask = 1;
        }
        Shader::Backend::AdvanceStageBindings(info, bindings);
        const std::span<const u32> words =
            info.stage == HwStage::Fs ? std::span<const u32>{kFragmentWords} : kVertexWords;
        return {words.begin(), words.end()};
    }
};

// A guest program: an end instruction, then the binary-information record that names its hash.
class GuestProgram {
public:
    explicit GuestProgram(u64 hash) : words{static_cast<u32*>(std::aligned_alloc(256, 256))} {
        std::memset(words, 0, 256);
        words[0] = 0xBF810000; // s_endpgm
        AmdGpu::BinaryInfo footer{};
        std::memcpy(footer.words, AmdGpu::BinaryInfo::Signature,
                    sizeof(AmdGpu::BinaryInfo::Signature));
        footer.words[2] = 2u << 10;
        footer.hash = hash;
        std::memcpy(words + 2, &footer, sizeof(footer));
    }
    ~GuestProgram() {
        std::free(words);
    }
    GuestProgram(const GuestProgram&) = delete;
    GuestProgram& operator=(const GuestProgram&) = delete;

    void Bind(AmdGpu::Regs& regs, HwStage stage) const {
        const u64 address = reinterpret_cast<u64>(words);
        const u32 base = 0x2C08 + 0x40 * static_cast<u32>(stage);
        regs.reg_array[base] = static_cast<u32>(address >> 8);
        regs.reg_array[base + 1] = static_cast<u32>(address >> 40);
    }

private:
    u32* words;
};

Vulkan::Instance& Device() {
    static Vulkan::Instance instance{-1, false};
    return instance;
}

// One run of the game: a pipeline cache over the command processor's registers, which hold a
// triangle-list draw into one 8_8_8_8 target.
class Run {
public:
    Run() {
        liverpool->regs.SetDefaults();
        AmdGpu::Regs& regs = liverpool->regs;
        regs.reg_array[0xC242] = 4;                     // VGT_PRIMITIVE_TYPE: triangle list
        regs.reg_array[0xA202] = 1u << 4 | 0xCCu << 16; // CB_COLOR_CONTROL
        regs.reg_array[0xA08E] = 0xF;                   // CB_TARGET_MASK
        regs.reg_array[0xA08F] = 0xF;                   // CB_SHADER_MASK
        regs.reg_array[0xA318] = 0x100;                 // CB_COLOR0_BASE
        regs.reg_array[0xA31C] = 10u << 2;              // CB_COLOR0_INFO: 8_8_8_8 unorm
        // Draws build their pipelines at once, as the warm-up's would.
        OrvexSettings::Get().async_shaders.store(false);
        cache = std::make_unique<Vulkan::PipelineCache>(Device(), scheduler, *liverpool, 16);
    }
    ~Run() {
        scheduler.Finish();
        cache.reset();
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The draws of the N pipelines; the compiles they made.
    u32 Draw(const std::vector<std::unique_ptr<GuestProgram>>& fragments,
             const GuestProgram& vertex) {
        const u32 before = Vulkan::g_orvex_compiles.load();
        vertex.Bind(liverpool->regs, HwStage::Vs);
        for (const auto& fragment : fragments) {
            fragment->Bind(liverpool->regs, HwStage::Fs);
            if (cache->GetGraphicsPipeline({}) == nullptr) {
                std::fprintf(stderr, "a draw found no pipeline\n");
                std::abort();
            }
        }
        return Vulkan::g_orvex_compiles.load() - before;
    }

    Vulkan::Scheduler scheduler{Device(), false};
    std::unique_ptr<AmdGpu::Liverpool> liverpool = std::make_unique<AmdGpu::Liverpool>();
    std::unique_ptr<Vulkan::PipelineCache> cache;
};

void BM_PipelineWarm(benchmark::State& state) {
    Common::ElfInfo::Fill("Pipeline warm-up bench", "BENCH0001", 0, 0);
    Vulkan::SetShaderTranslatorFactory([] { return std::make_unique<FixedTranslator>(); });
    const GuestProgram vertex{kVertexHash};
    std::vector<std::unique_ptr<GuestProgram>> fragments;
    for (u32 i = 0; i < kPipelines; ++i) {
        fragments.push_back(std::make_unique<GuestProgram>(kFragmentHash + 0x100 * i));
    }
    u32 first = 0;
    u32 second = 0;
    for (auto _ : state) {
        char pattern[] = "/tmp/pipeline_warm_XXXXXX";
        const fs::path user = mkdtemp(pattern);
        // The cache and its secret both live in the run's own directory, never the working one's.
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user);
        Common::FS::SetUserPath(Common::FS::PathType::CacheDir, user / "cache");
        {
            Run run;
            run.cache->CheckCacheProfile();
            first = run.Draw(fragments, vertex);
            Storage::DataBase::Instance().WaitForWrites(std::chrono::seconds{30});
        }
        {
            Run run;
            run.cache->WarmUp();
            second = run.Draw(fragments, vertex);
        }
        Storage::DataBase::Instance().WaitForWrites(std::chrono::seconds{30});
        Storage::DataBase::Instance().Close();
        fs::remove_all(user);
    }
    state.counters["first_run_compiles"] = first;
    state.counters["second_run_compiles"] = second;
    state.counters["compile_ratio"] = first != 0 ? static_cast<double>(second) / first : 1.0;
    Vulkan::SetShaderTranslatorFactory({});
}
BENCHMARK(BM_PipelineWarm)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
