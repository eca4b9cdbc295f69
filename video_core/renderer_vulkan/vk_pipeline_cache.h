// The pipeline cache: the guest shader programs with their compiled permutations, the graphics and
// compute pipelines built from them, the lookups the draw and dispatch paths make for the current
// register state, and the shader files around them (dumps for inspection and patches that replace
// emitted SPIR-V).
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "common/types.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/specialization.h"
#include "shader_recompiler/stage.h"
#include "video_core/prepared_draw.h"
#include "video_core/renderer_vulkan/vk_async_compiler.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"
#include "video_core/renderer_vulkan/vk_pipeline_selection.h"
#include "video_core/renderer_vulkan/vk_shader_translator.h"

namespace AmdGpu {
class Liverpool;
}

namespace Serialization {
struct Archive;
}

namespace Shader {
struct Pools;
}

namespace Vulkan {

class ComputePipeline;
class GraphicsPipeline;
class Instance;
class Scheduler;
struct AsyncGraphicsCompilation;
struct AsyncShaderCompilation;

using PreparedDraw = VideoCore::PreparedDraw;
using PreparedStage = VideoCore::PreparedStage;

// Compiles made here (modules, synchronous graphics pipelines, compute pipelines) and their time,
// and draws skipped because a pipeline was not ready; the frame statistics read and reset them.
extern std::atomic<u32> g_orvex_compiles;
extern std::atomic<u64> g_orvex_compile_ns;
extern std::atomic<u32> g_orvex_pending_draws;

// One guest shader program: its record and its compiled permutations, each a module with the
// specialization it was compiled for. A permutation's index is its position in `modules`; entries
// placed by index may leave holes (a null module), which no lookup returns.
struct Program {
    struct Module {
        vk::ShaderModule module;
        Shader::StageSpecialization spec;
    };

    Program() = default;
    // A program without modules for the stage's code; its record points at the stage's user data.
    Program(Shader::HwStage hw, Shader::SwStage sw, const Shader::ShaderParams& params);

    Shader::Info info;
    boost::container::small_vector<Module, 8> modules;
    u64 last_permut = 0; // tried first by the next lookup
    // Taken when the first module exists and never changed: what preparation workers copy.
    std::unique_ptr<Shader::Info> info_copy;
    std::shared_ptr<AsyncShaderCompilation> pending_compile;
    bool failed = false; // the first permutation could not be built; it never will be
    std::vector<Shader::StageSpecialization> failed_specs;

    void AddPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec);
    // Places the permutation at `index`, growing the list with empty entries up to it.
    void InsertPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec, u64 index);
};

// The permutation of `program` compiled for `spec`: `first` is tried before the others. Holes left
// by placing permutations by index never match.
std::optional<u64> FindPermutation(const Program& program, const Shader::StageSpecialization& spec,
                                   u64 first);

class PipelineCache final : public PipelineKeyBuilder {
public:
    // `sparse_block_bits` is the log2 of the buffer cache's sparse block size, which shader code
    // depends on.
    PipelineCache(const Instance& instance, Scheduler& scheduler, AmdGpu::Liverpool& liverpool,
                  u32 sparse_block_bits);
    ~PipelineCache() override;

    PipelineCache(const PipelineCache&) = delete;
    PipelineCache& operator=(const PipelineCache&) = delete;

    // ---- Lookups of the draw and dispatch paths (GPU thread) ----

    // The pipeline of the current draw, null when the draw must be skipped. A prepared draw whose
    // preparation still holds supplies the key; `PreparedUsed` tells whether it did.
    GraphicsPipeline* GetGraphicsPipeline(DrawIndirectParams params,
                                          const PreparedDraw* prepared = nullptr);
    // The pipeline of a prepared draw when the registers, settings, programs and flattened user
    // data are still those it was prepared with; else null.
    GraphicsPipeline* TryPreparedPipeline(const PreparedDraw& draw);
    // The pipeline of the current dispatch, built at once when new; null without a compute program.
    ComputePipeline* GetComputePipeline();

    const PreparedDraw* PreparedUsed() const {
        return prepared_used;
    }

    // The program of one stage: the GPU thread's lookup, which compiles what is missing, or a
    // preparation worker's (a selection with a scratch), which only finds what exists.
    ProgramResult GetProgram(PipelineSelection& selection, Shader::HwStage hw, Shader::SwStage sw,
                             const Shader::ShaderParams& params,
                             Shader::Backend::Bindings& bindings) override;

    // Translates and compiles one permutation; advances `bindings` by the stage's resources.
    vk::ShaderModule CompileModule(Shader::Info& info, const Shader::RuntimeInfo& runtime_info,
                                   std::span<const u32> code, u64 permutation,
                                   Shader::Backend::Bindings& bindings);
    // CompileModule, or nothing once the recompiler refused the shader (logged).
    std::optional<vk::ShaderModule> CompileOrRefuse(Shader::Info& info,
                                                    const Shader::RuntimeInfo& runtime_info,
                                                    std::span<const u32> code, u64 permutation,
                                                    Shader::Backend::Bindings& bindings);

    // Whether draws compile in the background: a compile pool exists and the settings ask for it.
    bool AsyncCompilation() const;

    // The compute stage and key of the cache's own selection.
    using PipelineKeyBuilder::RefreshComputeKey;
    bool RefreshComputeKey();

    PipelineSelection& Selection() {
        return selection;
    }
    u32 CreatedPipelines() const {
        return created_pipelines;
    }

    // ---- Programs and pipelines ----

    Program* FindProgram(u64 hash) const;
    Program& InsertProgram(u64 hash, std::unique_ptr<Program> program);

    GraphicsPipeline* FindGraphicsPipeline(const GraphicsPipelineKey& key) const;
    ComputePipeline* FindComputePipeline(ComputePipelineKey key) const;
    // Stores a pipeline with the modules it was built from, so that replacing one of those modules
    // makes it be rebuilt.
    GraphicsPipeline& InsertGraphicsPipeline(const GraphicsPipelineKey& key,
                                             std::unique_ptr<GraphicsPipeline> pipeline,
                                             std::span<const vk::ShaderModule> modules);
    ComputePipeline& InsertComputePipeline(ComputePipelineKey key,
                                           std::unique_ptr<ComputePipeline> pipeline,
                                           vk::ShaderModule module);

    // Compiles `spv_code` in place of every permutation whose module is `module`, and drops the
    // pipelines built with `module` so that they are rebuilt on their next use; the dropped ones are
    // destroyed once the GPU is done with them. Returns the last new module and whether any
    // permutation was replaced. Compilations in flight must be published first.
    std::pair<vk::ShaderModule, bool> ReplaceShader(vk::ShaderModule module,
                                                    std::span<const u32> spv_code);

    // ---- Shader files ----

    // Writes `code` to "<stage>_<hash>_<perm>.<ext>" in the shader dump directory when
    // ORVEX_DUMP_SHADERS is on; nothing otherwise.
    static void DumpShader(std::span<const u32> code, u64 hash, Shader::HwStage stage,
                           size_t perm_idx, std::string_view ext);

    // The words of the patch file "<stage>_<hash>_<perm>.<ext>" in the shader patch directory.
    // Nothing when there is none; a file larger than MaxPatchBytes or without the SPIR-V magic word
    // is ignored with a warning.
    static std::optional<std::vector<u32>> GetShaderPatch(u64 hash, Shader::HwStage stage,
                                                          size_t perm_idx, std::string_view ext);

    // The SPIR-V a compile path builds its module from: the permutation's patch when there is one
    // (a patch exists to replace what the recompiler emits), else `spirv` itself.
    static std::vector<u32> PatchedSpirv(std::vector<u32> spirv, u64 hash, Shader::HwStage stage,
                                         size_t perm_idx);

    // "<stage>_0x<hash as 16 hex digits>", with "_<perm>" when a permutation is given.
    static std::string GetShaderName(Shader::HwStage stage, u64 hash,
                                     std::optional<size_t> perm = {});

    static constexpr u64 MaxPatchBytes = 16ull << 20;
    static constexpr u32 SpirvMagic = 0x07230203;

    // ---- Asynchronous compilation (GPU thread) ----

    // Captures and translates one permutation now, while the guest memory is as the draw left it,
    // and queues its module. False when nothing was queued: full or stopped pools, or a failed
    // capture, which marks the program (its first permutation) or the permutation failed.
    bool QueueShader(Program& program, Shader::HwStage hw, Shader::SwStage sw,
                     const Shader::ShaderParams& params, Shader::RuntimeInfo runtime,
                     Shader::Backend::Bindings bindings, u64 permutation, bool capture_first,
                     std::optional<Shader::StageSpecialization> spec);
    // Take over the finished shader modules and graphics pipelines; `wait` blocks for each one in
    // flight. A failure is logged once; the program, permutation or key is not tried again.
    void PublishShaders(bool wait);
    void PublishGraphics(bool wait);
    // Stops the pools for good once they ran everything queued, publishes it and merges the
    // workers' pipeline caches into the main one.
    void FinishCompilations();
    // Once: gives every compile worker's pipeline cache what the main one holds.
    void SeedWorkerCaches();
    // Prints the pools' queues and waits and the reuse of IR pools, resetting the sums.
    void ReportCompilerStats();

    // ---- Persistent cache and start-up (presenter's start-up thread, before the first frame) ----

    class WarmupPool;
    using WarmupProgress = std::function<void(u32 done, u32 total)>;

    // Opens the blob store and tells whether what it holds was made for this host profile: a first
    // run writes the profile, a mismatch clears the store. False, store left closed, when the
    // persistent cache is switched off.
    bool CheckCacheProfile();
    // What a blocking warm-up shows while it runs: the overlay's loading bar and loading frames.
    class LoadingScreen {
    public:
        virtual ~LoadingScreen() = default;
        virtual void SetLoading(bool shown, u32 done, u32 total) = 0;
        virtual void PresentLoadingFrame() = 0;
    };
    // The start-up switches as the environment holds them; null for one that is unset.
    struct StartupSwitches {
        const char* binaries = nullptr;     // ORVEX_PIPELINE_BINARIES
        bool cache_enabled = true;          // ORVEX_PIPELINE_CACHE
        const char* isolated = nullptr;     // ORVEX_PIPELINE_BINARY_ISOLATED
        const char* capture_only = nullptr; // ORVEX_PIPELINE_CAPTURE_ONLY
        const char* background = nullptr;   // ORVEX_BACKGROUND_WARMUP
    };
    // Background: the background warm-up is tried first, the blocking one runs when it does not
    // start.
    enum class StartupPath { OnDemand, Background, Blocking };
    // On demand only with the device's pipeline-binary key, binaries not switched off, the cache on
    // and no isolated capture-only run; else the background warm-up unless ORVEX_BACKGROUND_WARMUP
    // begins with '0'; else the blocking one.
    static StartupPath ChooseStartupPath(const StartupSwitches& switches, bool binary_key);
    // The start-up mode, chosen once by the presenter after the cache exists: on demand when the
    // device's pipeline binaries make first builds cheap, else the background warm-up, else the
    // blocking one behind `screen` (redrawn at most every 250 ms).
    void ChooseStartupMode(LoadingScreen& screen);
    // Pipelines are built on first use; nothing is read in bulk.
    void StartOnDemand();
    // Rebuilds every stored pipeline now, reporting progress after each key blob.
    void WarmUp(const WarmupProgress& progress = {});
    // Starts rebuilding stored pipelines while the game runs: a reader loads the stored stages and
    // keys on a pool sized for `hardware_threads` (0: the host's count) and lookups hand the
    // pipelines to the pool's other workers. False when that cannot be done (the caller warms up
    // blocking); true also when there is nothing to warm.
    bool StartBackgroundWarmUp(u32 hardware_threads = 0);
    // The render thread's bounded share of the background warm-up, made at every lookup: takes
    // finished pipelines into the maps and, at most every 4 ms, hands a batch of stored entries to
    // the pool; prints progress, and the summary once everything is done.
    void PumpWarmUp();
    // Ends a background warm-up at any point: the reader stops, queued builds are dropped, running
    // ones are waited for, and what they built is not taken.
    void StopWarmUp();
    // StopWarmUp, then every compilation finished and the blob store closed.
    void Sync();

    // The state of the background warm-up of this run; null before it starts and after a stop.
    struct BackgroundWarmup;
    const BackgroundWarmup* BackgroundWarmupState() const {
        return background_warmup.get();
    }
    // Nanoseconds of a steady clock; the background warm-up's cadences and times are measured
    // with it. Called on the warm-up's workers too. Set before the warm-up starts.
    using WarmupClock = std::function<u64()>;
    void SetWarmupClock(WarmupClock clock);
    // The reader's work for one key blob: loads the stages it has not met yet and queues the entry.
    void ReadWarmEntry(BackgroundWarmup& state, std::vector<u8>&& blob);

    // One stored stage of the background warm-up, shared by the pipelines that use it.
    struct WarmStage;
    // Places a stored stage's permutation in the program map (the caller holds the program lock
    // exclusively). False when it could collide with what the map holds: a compile in flight, an
    // equal permutation at another index, or another permutation at its index.
    bool MergeWarmStage(WarmStage& stage);

    // The loaders of WarmUp: the meta blob of `stage_key` into selection slot `slot` (the stage
    // must be the slot's), and a key blob after its version and type words. False when the blob, a
    // stage of it or its SPIR-V cannot be used, when the pipeline exists already, or when the
    // driver refuses to build it (a Warning).
    bool LoadPipelineStage(Serialization::Archive& archive, u32 slot, u64 stage_key,
                           Shader::SwStage stage);
    bool LoadComputePipeline(Serialization::Archive& archive);
    bool LoadGraphicsPipeline(Serialization::Archive& archive);

protected:
    const AmdGpu::ComputeProgram& DispatchedProgram() const override;

private:
    using PipelineRef = std::variant<GraphicsPipelineKey, ComputePipelineKey>;
    struct ModuleHash {
        std::size_t operator()(vk::ShaderModule module) const {
            return std::hash<VkShaderModule>{}(static_cast<VkShaderModule>(module));
        }
    };

    ProgramResult GetPreparedProgram(PipelineSelection& selection, const Shader::RuntimeInfo& runtime,
                                     const Shader::ShaderParams& params,
                                     Shader::Backend::Bindings& bindings);
    // Both refuse the selection's stage when the guest left its fetch sub-shader unusable.
    ProgramResult CreateProgram(PipelineSelection& selection, Shader::HwStage hw,
                                Shader::SwStage sw, const Shader::RuntimeInfo& runtime,
                                const Shader::ShaderParams& params,
                                Shader::Backend::Bindings& bindings);
    ProgramResult FindOrCompilePermutation(PipelineSelection& selection, Program& program,
                                           const Shader::RuntimeInfo& runtime,
                                           const Shader::ShaderParams& params,
                                           Shader::Backend::Bindings& bindings, bool async);
    // A synchronous lookup waits for the program's compile in flight; null when the program was
    // left without a module and has been dropped, to be built again.
    Program* SettlePendingCompile(Program& program, u64 hash);
    ProgramResult QueueNewProgram(Shader::HwStage hw, Shader::SwStage sw,
                                  const Shader::RuntimeInfo& runtime,
                                  const Shader::ShaderParams& params,
                                  Shader::Backend::Bindings& bindings);
    void CreateCompilerPools();
    // Whether the current draw's shaders and pipeline are built on the pools: tessellated draws
    // never are.
    bool AsyncDraw() const;
    bool CaptureShader(AsyncShaderCompilation& compilation);
    std::shared_ptr<AsyncShaderCompilation> CompileShader(AsyncShaderCompilation& compilation);
    void PublishShader(Program& program, AsyncShaderCompilation& compilation);
    void QueueGraphicsPipeline(const GraphicsPipelineKey& key);
    std::shared_ptr<AsyncGraphicsCompilation> BuildGraphicsPipeline(
        AsyncGraphicsCompilation& compilation);
    void DestroyModules();
    void ClearSelectionStages();
    void MergeWarmResults();
    // The background warm-up's steps (its state, the reader, the render thread, the build jobs).
    struct WarmBuild;
    std::shared_ptr<WarmStage> FindOrLoadWarmStage(BackgroundWarmup& state, u64 stage_key,
                                                   Shader::SwStage stage);
    void TakeWarmPipelines(BackgroundWarmup& state);
    void SubmitWarmEntries(BackgroundWarmup& state, u64 now);
    bool BuildWarmPipeline(BackgroundWarmup& state, WarmBuild& build);
    void FinishBackgroundWarmUp(BackgroundWarmup& state, u64 now);

    // Members in the order they are built; teardown runs backwards.
    const Instance& instance;
    Scheduler& scheduler;
    AmdGpu::Liverpool& liverpool;
    DescriptorHeap desc_heap;
    vk::UniquePipelineCache main_cache;
    // Translation on the GPU thread, with its IR pools.
    std::unique_ptr<ShaderTranslator> translator;
    tsl::robin_map<u64, std::unique_ptr<Program>> programs;
    // Taken exclusively by the GPU thread for every change of the programs, shared by the
    // preparation workers for their whole lookup.
    mutable std::shared_mutex program_mutex;
    const PreparedDraw* prepared_used = nullptr;
    tsl::robin_map<ComputePipelineKey, std::unique_ptr<ComputePipeline>> compute_pipelines;
    tsl::robin_map<GraphicsPipelineKey, std::unique_ptr<GraphicsPipeline>, GraphicsPipelineKeyHash>
        graphics_pipelines;
    PipelineSelection selection;
    ComputePipelineKey compute_key = 0;
    u32 created_pipelines = 0;
    // The pipelines built with each module.
    tsl::robin_map<vk::ShaderModule, std::vector<PipelineRef>, ModuleHash> module_related_pipelines;

    // The pool of a parallel blocking warm-up while it runs; its jobs build pipelines into the
    // result lists, which the warm-up moves into the maps once the pool is idle.
    struct WarmGraphicsResult {
        GraphicsPipelineKey key;
        std::unique_ptr<GraphicsPipeline> pipeline;
        std::array<vk::ShaderModule, 6> modules;
    };
    struct WarmComputeResult {
        ComputePipelineKey key;
        std::unique_ptr<ComputePipeline> pipeline;
        vk::ShaderModule module;
    };
    WarmupPool* warmup_pool = nullptr;
    std::mutex warmup_results_mutex;
    std::vector<WarmGraphicsResult> warmup_graphics_results;
    std::vector<WarmComputeResult> warmup_compute_results;
    // The background warm-up of this run, and the clock it measures with.
    WarmupClock warmup_clock;
    std::unique_ptr<BackgroundWarmup> background_warmup;

    // The asynchronous compiler: the programs with a compile in flight, the graphics builds in
    // flight, the IR pools translations borrow, one translator per capture worker and one
    // pipeline cache per compile worker. The pools come last, so their workers are gone before
    // anything their jobs use.
    std::vector<Program*> compiling;
    tsl::robin_map<GraphicsPipelineKey, std::shared_ptr<AsyncGraphicsCompilation>,
                   GraphicsPipelineKeyHash>
        pending_graphics;
    std::unique_ptr<CompilerPool<Shader::Pools>> compiler_pool;
    std::vector<std::unique_ptr<ShaderTranslator>> capture_translators;
    std::vector<vk::UniquePipelineCache> worker_caches;
    bool seeded = false;
    std::unique_ptr<AsyncCompiler> capture_pool;
    std::unique_ptr<AsyncCompiler> compile_pool;
};

} // namespace Vulkan
