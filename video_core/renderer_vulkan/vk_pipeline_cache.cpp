/*
 * Turns the current draw or dispatch into a Vulkan pipeline, translating guest shaders on the way.
 * A draw first tries the pipeline prepared for it; otherwise its key is refreshed, GetProgram
 * finds or compiles the shaders, and the pipeline is found or built from them. A program holds one
 * module per specialization, and module_related_pipelines ties modules to the pipelines made from
 * them, so that a replaced shader can drop them. Programs and permutations compiled here are added
 * under program_mutex, because draw preparation reads them under its shared lock. Refused shaders
 * are remembered, so later draws skip them without a new translation.
 */
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/settings.h"
#include "shader_recompiler/backend/descriptor_bindings.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/pools.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/preparation_recovery.h"
#include "video_core/renderer_vulkan/vk_async_compilation.h"
#include "video_core/renderer_vulkan/vk_background_warmup.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_frame_counters.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_profile.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

// Raised by CompileTimer, so shader translations and pipeline constructions both count. Relaxed
// order is enough for these counters: no other data is published through them.
std::atomic<u32> g_orvex_compiles{0};
std::atomic<u64> g_orvex_compile_ns{0};
// Draws skipped because a shader or a pipeline was not ready yet; refused draws are not counted
// here.
std::atomic<u32> g_orvex_pending_draws{0};

namespace {

namespace fs = std::filesystem;

using Shader::HwStage;
using Shader::SwStage;

// Keeps the hash maps at most half full, which shortens lookups at the cost of memory: 100 entries
// need at least 200 buckets.
constexpr float MapLoadFactor = 0.5f;

// Counts one compile and its time, also when the compile throws.
class CompileTimer {
public:
    CompileTimer() : start{std::chrono::steady_clock::now()} {}
    // The counting sits in the destructor so that leaving the scope by an exception counts as
    // well.
    ~CompileTimer() {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        g_orvex_compile_ns.fetch_add(
            std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(),
            std::memory_order_relaxed);
        g_orvex_compiles.fetch_add(1, std::memory_order_relaxed);
    }
    // A copy would count the same compile a second time when it is destroyed.
    CompileTimer(const CompileTimer&) = delete;
    CompileTimer& operator=(const CompileTimer&) = delete;

private:
    std::chrono::steady_clock::time_point start;
};

// `permutation` must be a valid index into the program's modules. The record is passed apart from
// the program because draw preparation works on its own copy; the result keeps a pointer to it, so
// the record has to outlive the result.
ProgramResult PermutationResult(const Shader::Info& info, const Program& program, u64 permutation) {
    const Program::Module& chosen = program.modules[permutation];
    return {&info, chosen.module, chosen.spec.fetch_shader_data,
            PermutationHash(program.info.pgm_hash, permutation)};
}

// The specialization of `info` for the current draw. The stage's fetch sub-shader is the guest's:
// when it cannot be parsed the stage is refused, and nothing is returned.
std::optional<Shader::StageSpecialization> SpecializeOrRefuse(PipelineSelection& selection,
                                                              const Shader::Info& info,
                                                              const Shader::RuntimeInfo& runtime,
                                                              const Shader::Profile& profile,
                                                              Shader::Backend::Bindings bindings) {
    try {
        return Shader::StageSpecialization{info, runtime, profile, bindings};
    } catch (const Shader::GuestDataError& e) {
        // Just the guest-data error becomes a refusal; another exception passes through to the
        // caller.
        RefuseStage(selection, "vertex shader", info.code_base, e.what());
        return std::nullopt;
    }
}

// Reads guest memory (the resource tables the walker follows, the fetch sub-shader). False when the
// fetch sub-shader cannot be parsed: the GPU thread refuses the stage when it meets the draw.
[[gnu::noinline]] bool FlattenAndSpecialize(Shader::Info& copy, const Shader::RuntimeInfo& runtime,
                                            const Shader::Profile& profile,
                                            Shader::Backend::Bindings bindings,
                                            Shader::StageSpecialization& out) {
    // The specialization reads descriptors through the flat buffer, so the buffer has to be filled
    // from the current user data first.
    copy.RefreshFlatBuf();
    try {
        out = Shader::StageSpecialization{copy, runtime, profile, bindings};
    } catch (const Shader::GuestDataError&) {
        return false;
    }
    return true;
}

// The hash of the record behind the leading literal move of the program at `address`, read with
// plain loads under a recovery point; false when the program has no such record or a load faulted.
// Nothing with a destructor lives in this frame.
[[gnu::noinline]] bool LiteralRecordHash(u64 address, u64& hash) {
    OrvexJumpBuffer recovery;
    // orvex_setjmp returns 0 when the point is set and non-zero when a fault jumps back here. Both
    // ways out disarm, since the buffer lies in this frame and must not be jumped to after the
    // return.
    if (orvex_setjmp(&recovery) != 0) {
        VideoCore::DisarmPreparationRecovery();
        return false;
    }
    VideoCore::ArmPreparationRecovery(&recovery);
    // The two fences keep the compiler from moving the guest loads out of the armed stretch, where
    // a fault would have no recovery point to return to.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const AmdGpu::BinaryInfo* record =
        AmdGpu::LiteralBinaryInfo(reinterpret_cast<const u32*>(address));
    if (record != nullptr) {
        // The record is guest memory too, so its hash is read before the disarming.
        hash = record->Hash();
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    VideoCore::DisarmPreparationRecovery();
    return record != nullptr;
}

// Whether the program at `address` is still the one with hash `hash`, by the record the direct
// road's search would find. Games' programs open with the literal move that names their record, and
// reading it directly spares the search's reads through the kernel on every prepared draw.
bool ProgramAtHasHash(u64 address, u64 hash) {
    u64 found = 0;
    // A hash that was read settles the question, also when it differs. The slower search runs just
    // when there was no leading record or the read faulted.
    if (LiteralRecordHash(address, found)) {
        return found == hash;
    }
    const AmdGpu::BinaryInfo* record = AmdGpu::FindBinaryInfo(reinterpret_cast<const u32*>(address));
    return record != nullptr && record->Hash() == hash;
}

// FlattenAndSpecialize under a recovery point; false when a fault abandoned it or it failed.
// Nothing with a destructor lives in this frame: a fault resumes here without unwinding.
[[gnu::noinline]] bool FlattenUnderRecovery(Shader::Info& copy, const Shader::RuntimeInfo& runtime,
                                            const Shader::Profile& profile,
                                            Shader::Backend::Bindings bindings,
                                            Shader::StageSpecialization& out) {
    // The work that needs destructors is done in FlattenAndSpecialize, a separate noinline
    // function, so that this frame holds nothing but the jump buffer and a flag. `copy` and `out`
    // belong to the caller and may be left half written after a fault, so their contents must not
    // be used when this returns false.
    OrvexJumpBuffer recovery;
    if (orvex_setjmp(&recovery) != 0) {
        VideoCore::DisarmPreparationRecovery();
        return false;
    }
    VideoCore::ArmPreparationRecovery(&recovery);
    const bool specialized = FlattenAndSpecialize(copy, runtime, profile, bindings, out);
    VideoCore::DisarmPreparationRecovery();
    return specialized;
}

// A directory under the user's shader directory, made when missing.
fs::path ShaderSubdirectory(std::string_view name) {
    // The error code overload keeps a failed creation from throwing; the error itself is dropped,
    // and a later open or write in the directory fails instead.
    fs::path dir = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir) / name;
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

std::string ShaderFileName(u64 hash, Shader::HwStage stage, size_t perm_idx,
                           std::string_view ext) {
    return fmt::format("{}.{}", PipelineCache::GetShaderName(stage, hash, perm_idx), ext);
}

} // namespace

// Tries `first` as a hint, then the others in index order. With 4 modules and `first` 2 the order
// is 2, 0, 1, 3; a hint past the end, such as 5, is ignored and all four are tried. Entries
// without a module are passed over, which covers the gaps InsertPermut can leave.
std::optional<u64> FindPermutation(const Program& program, const Shader::StageSpecialization& spec,
                                   u64 first) {
    const auto matches = [&](u64 p) {
        const Program::Module& permutation = program.modules[p];
        return permutation.module && spec == permutation.spec;
    };
    const u64 count = program.modules.size();
    if (first < count && matches(first)) {
        return first;
    }
    for (u64 p = 0; p < count; ++p) {
        if (p != first && matches(p)) {
            return p;
        }
    }
    return std::nullopt;
}

Program::Program(HwStage hw, SwStage sw, const Shader::ShaderParams& params)
    : info{hw, sw, params.hash} {
    // These describe the draw that first met the program; FindOrCompilePermutation sets both again
    // for each draw it handles.
    info.user_data = {params.user_data, Shader::NumUserDataRegs};
    info.code_base = params.CodeAddress();
}

// The new permutation's index is the module count before the call. Callers that need the index for
// names and hashes take it beforehand.
void Program::AddPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec) {
    modules.push_back({module, std::move(spec)});
}

void Program::InsertPermut(vk::ShaderModule module, Shader::StageSpecialization&& spec,
                           u64 index) {
    // Permutations may arrive out of order. Inserting index 3 into a list of 1 grows it to 4, and
    // entries 1 and 2 stay without a module until they are inserted themselves. An entry already
    // at the index is overwritten, and its old module is not destroyed here.
    if (modules.size() <= index) {
        modules.resize(index + 1);
    }
    modules[index] = {module, std::move(spec)};
}

PipelineCache::PipelineCache(const Instance& instance_, Scheduler& scheduler_,
                             AmdGpu::Liverpool& liverpool_, u32 sparse_block_bits)
    : PipelineKeyBuilder{PipelineDeviceCaps::Of(instance_),
                         CacheProfile(instance_, sparse_block_bits)},
      instance{instance_}, scheduler{scheduler_}, liverpool{liverpool_},
      desc_heap{instance_, scheduler_, DescriptorHeapSizes}, translator{MakeShaderTranslator(instance_)} {
    programs.max_load_factor(MapLoadFactor);
    compute_pipelines.max_load_factor(MapLoadFactor);
    graphics_pipelines.max_load_factor(MapLoadFactor);
    module_related_pipelines.max_load_factor(MapLoadFactor);
    // The selection points at the live registers, so a key refresh sees the state of the current
    // draw without copying it.
    selection.regs = &liverpool.regs;
    // The empty create info starts the driver's cache without any data from an earlier run. The
    // pipelines built below share this one cache.
    auto [result, cache] = instance.GetDevice().createPipelineCacheUnique({});
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create pipeline cache: {}",
               vk::to_string(result));
    main_cache = std::move(cache);
    CreateCompilerPools();
    // The callback captures this object, so the destructor has to withdraw it before anything else
    // is torn down.
    SetCompilerStatsReport(this, [this] { ReportCompilerStats(); });
}

PipelineCache::~PipelineCache() {
    ClearCompilerStatsReport(this);
    // Background work is stopped and finished before the maps are emptied, since it could
    // otherwise still use or add programs and pipelines while they are being destroyed.
    StopWarmUp();
    FinishCompilations();
    // Pipelines go before the modules they were built from; the maps then go in reverse order of
    // declaration.
    module_related_pipelines.clear();
    // What the selection still holds from the last draw is released along with the pipelines.
    selection.fetch_shader.reset();
    graphics_pipelines.clear();
    compute_pipelines.clear();
    DestroyModules();
}

void PipelineCache::DestroyModules() {
    // Permutations of several programs can share one module (a replaced shader): each goes once.
    std::unordered_set<VkShaderModule> destroyed;
    const vk::Device device = instance.GetDevice();
    for (auto& [hash, program] : programs) {
        for (const Program::Module& permutation : program->modules) {
            const auto handle = static_cast<VkShaderModule>(permutation.module);
            // insert reports true just for the first sight of a handle. If two programs share a
            // module, the second meeting is skipped, as are the null handles of empty entries.
            if (handle != VK_NULL_HANDLE && destroyed.insert(handle).second) {
                device.destroyShaderModule(permutation.module);
            }
        }
    }
}

const AmdGpu::ComputeProgram& PipelineCache::DispatchedProgram() const {
    // A negative index means that no compute queue is being processed; program 0 is used then.
    const s32 queue = liverpool.CurrentQueueIndex();
    return liverpool.GetComputeProgram(queue < 0 ? 0 : static_cast<u32>(queue));
}

bool PipelineCache::RefreshComputeKey() {
    return RefreshComputeKey(selection, compute_key);
}

// Null means that the draw has to be skipped: a stage was refused or is pending, the pipeline is
// still being compiled, or its construction failed earlier. The caller can tell from prepared_used
// whether the prepared draw was taken, so that is cleared before each attempt.
GraphicsPipeline* PipelineCache::GetGraphicsPipeline(DrawIndirectParams params,
                                                     const PreparedDraw* prepared) {
    SeedWorkerCaches();
    // Finished background work is taken in before the lookups, so that a pipeline completed since
    // the last draw can be found by this one.
    PublishShaders(false);
    PublishGraphics(false);
    PumpWarmUp();
    prepared_used = nullptr;
    if (prepared != nullptr) {
        if (GraphicsPipeline* pipeline = TryPreparedPipeline(*prepared)) {
            prepared_used = prepared;
            return pipeline;
        }
    }
    // From here on the selection is rebuilt from the registers; a prepared draw that was accepted
    // has returned without touching it.
    selection.draw_params = params;
    if (!RefreshGraphicsKey(selection)) {
        // A failed refresh has two causes: a stage still being compiled, which counts as a pending
        // draw, and a refused one, which does not.
        if (selection.stage_pending) {
            g_orvex_pending_draws.fetch_add(1, std::memory_order_relaxed);
        }
        return nullptr;
    }
    const GraphicsPipelineKey& key = selection.key;
    // The iterator is tested instead of calling FindGraphicsPipeline, because an empty entry must
    // end the search with null here, while a missing one leads on to a compile.
    if (const auto it = graphics_pipelines.find(key); it != graphics_pipelines.end()) {
        return it->second.get();
    }
    // This comes before the empty entry is made: an entry for a merely queued key would make later
    // draws take it for a failed one.
    if (AsyncDraw()) {
        QueueGraphicsPipeline(key);
        g_orvex_pending_draws.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    // A key whose construction failed keeps its empty entry: it is not tried again.
    graphics_pipelines.try_emplace(key);
    LOG_INFO("Render.Vulkan", "Compiling graphics pipeline {:#x}", HashKey(key));
    {
        const CompileTimer timer;
        GraphicsPipeline::SerializationSupport sdata;
        std::unique_ptr<GraphicsPipeline> pipeline;
        try {
            pipeline = std::make_unique<GraphicsPipeline>(
                instance, scheduler, desc_heap, profile, key, *main_cache, selection.infos,
                selection.runtime_info, std::move(selection.fetch_shader), selection.modules,
                sdata, false);
        } catch (const Shader::GuestDataError& e) {
            // The guest took a V# table of the vertex stage away since the selection read it: the
            // draw is skipped and the key tried again at the next one.
            const Shader::Info* vs = selection.infos[static_cast<u32>(Shader::SwStage::Vertex)];
            WarnSkippedProgram("vertex shader", vs != nullptr ? vs->code_base : 0, e.what());
            // Without the erase the empty entry would mark the key as failed for good.
            graphics_pipelines.erase(key);
            return nullptr;
        }
        // The filled pipeline replaces the empty entry, and its modules are recorded so that
        // ReplaceShader can find it. The serialization data is registered afterwards, once the
        // constructor has filled it.
        InsertGraphicsPipeline(key, std::move(pipeline), selection.modules);
        RegisterPipelineData(key, HashKey(key), sdata);
        ++created_pipelines;
        // The fetch shader was handed over by move; clearing it leaves no moved-from value behind
        // for the next draw.
        selection.fetch_shader.reset();
    }
    return FindGraphicsPipeline(key);
}

// Accepts a prepared draw if everything its key was derived from is unchanged: register hash,
// motion setting, programs, and the words the stages read from guest memory. Null just sends the
// caller down the ordinary path, so a mismatch costs time but not the draw.
GraphicsPipeline* PipelineCache::TryPreparedPipeline(const PreparedDraw& draw) {
    if (draw.LoadState() != PreparedDraw::Prepared || draw.reg_hash != liverpool.reg_hash ||
        draw.motion_wanted != MotionWantedBySettings()) {
        return nullptr;
    }
    const AmdGpu::Regs& regs = liverpool.regs;
    for (u32 i = 0; i < draw.num_stages; ++i) {
        const PreparedStage& stage = draw.stages[i];
        // Bounds the stage before it is used to pick registers.
        if (static_cast<u32>(stage.stage) > static_cast<u32>(HwStage::Ls)) {
            return nullptr;
        }
        const u64 address = StageProgramAddress(regs, stage.stage);
        // Address 0 means that no program is bound, and it has to be ruled out before the hash
        // check reads memory there.
        if (address == 0 || !ProgramAtHasHash(address, stage.hash)) {
            return nullptr;
        }
        // The record is brought up to date with the current registers and its flat buffer read
        // again, so an accepted draw also finds the present user data in it.
        Shader::Info& info = *stage.info;
        info.user_data = {StageUserData(regs, stage.stage), Shader::NumUserDataRegs};
        info.code_base = address;
        info.RefreshFlatBuf();
        // The sizes have to be compared first: std::equal reads as many recorded words as the
        // fresh buffer holds, so a fresh 12 against a recorded 8 would run past the end. One
        // differing word is enough to reject, since a descriptor may have changed and with it the
        // specialization.
        if (address != stage.code_address || info.flat_buffer.size() != stage.user_data_count ||
            !std::equal(info.flat_buffer.begin(), info.flat_buffer.end(), stage.user_data_words)) {
            return nullptr;
        }
    }
    GraphicsPipelineKey key;
    static_assert(sizeof(key) == PreparedDraw::KeyBytes);
    // The prepared draw stores its key as raw bytes; the assertion above keeps both sizes equal,
    // so the copy fills the key exactly.
    std::memcpy(&key, draw.key.data(), sizeof(key));
    // A key with no finished pipeline gives null as well, and the ordinary path then decides
    // whether to compile, queue or skip.
    return FindGraphicsPipeline(key);
}

// Dispatches do not use the deferred path that draws have: a missing pipeline is built on the
// spot, and the call returns once it is done.
ComputePipeline* PipelineCache::GetComputePipeline() {
    PublishShaders(false);
    PublishGraphics(false);
    PumpWarmUp();
    if (!RefreshComputeKey()) {
        return nullptr;
    }
    if (ComputePipeline* pipeline = FindComputePipeline(compute_key)) {
        return pipeline;
    }
    compute_pipelines.try_emplace(compute_key);
    LOG_INFO("Render.Vulkan", "Compiling compute pipeline {:#x}", compute_key);
    {
        const CompileTimer timer;
        ComputePipeline::SerializationSupport sdata;
        // A compute selection has a single stage, so its record and module are in slot 0.
        auto pipeline = std::make_unique<ComputePipeline>(
            instance, scheduler, desc_heap, profile, *main_cache, compute_key, *selection.infos[0],
            selection.modules[0], sdata, false);
        InsertComputePipeline(compute_key, std::move(pipeline), selection.modules[0]);
        RegisterPipelineData(compute_key, sdata);
        ++created_pipelines;
    }
    return FindComputePipeline(compute_key);
}

ProgramResult PipelineCache::GetProgram(PipelineSelection& sel, HwStage hw, SwStage sw,
                                        const Shader::ShaderParams& params,
                                        Shader::Backend::Bindings& bindings) {
    // Built before any lookup because it can refuse the stage, and because every path below needs
    // it for the specialization.
    const Shader::RuntimeInfo runtime = BuildRuntimeInfo(sel, hw, sw);
    // The guest's data left the stage's runtime information incomplete: it is not compiled.
    if (sel.stage_refused) {
        return {};
    }
    // Preparation branches off before the code that creates programs, settles compiles or queues
    // work, as it may only read what exists.
    if (sel.prepare_scratch != nullptr) {
        return GetPreparedProgram(sel, runtime, params, bindings);
    }
    // Compute shaders are compiled at once even when draws are deferred.
    const bool async = hw != HwStage::Cs && AsyncDraw();
    Program* program = FindProgram(params.hash);
    if (program != nullptr && !async) {
        // A synchronous caller cannot leave the shader pending, so an outstanding compile is
        // settled first. The result replaces the pointer, which is why the null test comes after
        // this step.
        program = SettlePendingCompile(*program, params.hash);
    }
    if (program == nullptr) {
        return async ? QueueNewProgram(hw, sw, runtime, params, bindings)
                     : CreateProgram(sel, hw, sw, runtime, params, bindings);
    }
    // A failed program stays failed, and one whose first module is still being compiled has
    // nothing to offer yet. Both give an empty result.
    if (program->failed || (program->modules.empty() && program->pending_compile)) {
        return {};
    }
    // The program is known but has no module, and no compile is under way: permutation 0 is
    // queued, and the stage stays empty for this draw.
    if (program->modules.empty()) {
        QueueShader(*program, hw, sw, params, runtime, bindings, 0, true, std::nullopt);
        return {};
    }
    return FindOrCompilePermutation(sel, *program, runtime, params, bindings, async);
}

ProgramResult PipelineCache::CreateProgram(PipelineSelection& sel, HwStage hw, SwStage sw,
                                           const Shader::RuntimeInfo& runtime,
                                           const Shader::ShaderParams& params,
                                           Shader::Backend::Bindings& bindings) {
    auto created = std::make_unique<Program>(hw, sw, params);
    // Translation takes the bindings by reference and can move them on for the next stage. The
    // specialization needs the values this stage started with, the same ones a later lookup will
    // compare with.
    const Shader::Backend::Bindings before = bindings;
    const std::optional<vk::ShaderModule> compiled =
        CompileOrRefuse(created->info, runtime, params.code, 0, bindings);
    if (!compiled) {
        // The failed program is stored too. Later draws then find it by its hash and stop at the
        // failed flag instead of translating it again.
        created->failed = true;
        const std::scoped_lock lock{program_mutex};
        InsertProgram(params.hash, std::move(created));
        return {};
    }
    const vk::ShaderModule module = *compiled;
    // The specialization reads the descriptors the translation found through the flat buffer. A
    // fetch sub-shader it cannot parse fails the program as a refused translation does.
    created->info.RefreshFlatBuf();
    std::optional<Shader::StageSpecialization> spec =
        SpecializeOrRefuse(sel, created->info, runtime, profile, before);
    if (!spec) {
        // No program has taken the module yet, so nobody else would destroy it.
        instance.GetDevice().destroyShaderModule(module);
        created->failed = true;
        const std::scoped_lock lock{program_mutex};
        InsertProgram(params.hash, std::move(created));
        return {};
    }
    // This reads the specialization, so it has to come before the move into AddPermut.
    RegisterShaderMeta(created->info, spec->fetch_shader_data, *spec,
                       PermutationHash(params.hash, 0), 0);
    created->AddPermut(module, std::move(*spec));
    // Preparation starts from this copy, because the live record is rewritten at every draw. A
    // program without one is not ready for preparation.
    created->info_copy = std::make_unique<Shader::Info>(created->info);
    Program* program;
    {
        // The exclusive lock covers just the insertion. The long translation ran outside it on a
        // program nobody else could see, so preparing threads were not held up.
        const std::scoped_lock lock{program_mutex};
        program = &InsertProgram(params.hash, std::move(created));
    }
    return PermutationResult(program->info, *program, 0);
}

ProgramResult PipelineCache::FindOrCompilePermutation(PipelineSelection& sel, Program& program,
                                                      const Shader::RuntimeInfo& runtime,
                                                      const Shader::ShaderParams& params,
                                                      Shader::Backend::Bindings& bindings,
                                                      bool async) {
    // The copy has to be taken before the record is overwritten for this draw below. It is
    // published under the lock because GetPreparedProgram tests and reads it under the shared one.
    if (!program.info_copy) {
        const std::scoped_lock lock{program_mutex};
        program.info_copy = std::make_unique<Shader::Info>(program.info);
    }
    program.info.user_data = {params.user_data, Shader::NumUserDataRegs};
    program.info.code_base = params.CodeAddress();
    program.info.RefreshFlatBuf();
    std::optional<Shader::StageSpecialization> specialized =
        SpecializeOrRefuse(sel, program.info, runtime, profile, bindings);
    if (!specialized) {
        return {};
    }
    Shader::StageSpecialization& spec = *specialized;
    // Consecutive draws often need the same permutation, so the last match is tried first.
    if (const auto found = FindPermutation(program, spec, program.last_permut)) {
        program.last_permut = *found;
        // No translation runs on a hit, so the bindings are moved on by hand; otherwise the next
        // stage would start at this stage's numbers.
        Shader::Backend::AdvanceStageBindings(program.info, bindings);
        return PermutationResult(program.info, program, *found);
    }
    // While one compile of the program is pending no second one is started, and a specialization
    // that was refused before is not tried again.
    if (program.pending_compile ||
        std::find(program.failed_specs.begin(), program.failed_specs.end(), spec) !=
            program.failed_specs.end()) {
        return {};
    }
    if (async) {
        QueueShader(program, program.info.stage, program.info.sw_stage, params, runtime, bindings,
                    program.modules.size(), false, std::move(spec));
        return {};
    }
    // A new permutation, translated from a record of its own: the program's record stays as the
    // first translation left it.
    const u64 permutation = program.modules.size();
    Shader::Info fresh{program.info.stage, program.info.sw_stage, params.hash};
    fresh.user_data = program.info.user_data;
    fresh.code_base = program.info.code_base;
    const std::optional<vk::ShaderModule> compiled =
        CompileOrRefuse(fresh, runtime, params.code, permutation, bindings);
    if (!compiled) {
        // Just this specialization is marked: the program's other permutations stay usable.
        program.failed_specs.push_back(std::move(spec));
        return {};
    }
    const vk::ShaderModule module = *compiled;
    RegisterShaderMeta(program.info, spec.fetch_shader_data, spec,
                       PermutationHash(params.hash, permutation), permutation);
    {
        // Adding may reallocate the module list while a preparing thread searches it, hence the
        // exclusive lock.
        const std::scoped_lock lock{program_mutex};
        program.AddPermut(module, std::move(spec));
    }
    return PermutationResult(program.info, program, permutation);
}

// Looks a stage up for a draw prepared ahead of time, without compiling or changing the program.
// Whatever is missing sets not_ready and gives an empty result, which leaves the draw to the
// ordinary path.
ProgramResult PipelineCache::GetPreparedProgram(PipelineSelection& sel,
                                                const Shader::RuntimeInfo& runtime,
                                                const Shader::ShaderParams& params,
                                                Shader::Backend::Bindings& bindings) {
    PrepareScratch& scratch = *sel.prepare_scratch;
    // The lock is taken and released by hand, on every path: nothing that unwinds is kept across
    // the part that may fault.
    program_mutex.lock_shared();
    const Program* program = FindProgram(params.hash);
    // A full stage list counts as not ready, so the push_back below never has to reallocate.
    if (program == nullptr || !program->info_copy || scratch.stages.size() == scratch.stages.capacity()) {
        scratch.not_ready = true;
        program_mutex.unlock_shared();
        return {};
    }
    // Each program gets one record in the scratch, copied at first use and reused afterwards with
    // fresh user data. The program's own record is left alone, since the GPU thread rewrites it.
    std::unique_ptr<Shader::Info>& slot = scratch.infos[program];
    if (!slot) {
        slot = std::make_unique<Shader::Info>(*program->info_copy);
    }
    Shader::Info& copy = *slot;
    copy.user_data = {params.user_data, Shader::NumUserDataRegs};
    copy.code_base = params.CodeAddress();

    // Guest memory the stage reads may be gone or protected: then this draw is looked up later on
    // the GPU thread.
    const bool read =
        FlattenUnderRecovery(copy, runtime, profile, bindings, scratch.spec);
    // The search starts at 0 and not at last_permut, which FindOrCompilePermutation writes without
    // holding the lock.
    const std::optional<u64> found =
        read ? FindPermutation(*program, scratch.spec, 0) : std::nullopt;
    if (!found) {
        scratch.not_ready = true;
        program_mutex.unlock_shared();
        return {};
    }
    Shader::Backend::AdvanceStageBindings(copy, bindings);
    // The stage keeps a pointer into the copy's flat buffer, not the words, so it holds only until
    // that record is refreshed or destroyed.
    scratch.stages.push_back({program, params.hash, copy.stage, params.CodeAddress(),
                              copy.flat_buffer.data(),
                              static_cast<u32>(copy.flat_buffer.size())});
    // The result is put together before the unlock because it reads the module list.
    ProgramResult result = PermutationResult(copy, *program, *found);
    program_mutex.unlock_shared();
    return result;
}

// Translates one permutation, creates its module and registers its SPIR-V. The guest code is
// dumped before the translation, so a shader that the translator refuses still leaves its input
// behind when dumping is on.
vk::ShaderModule PipelineCache::CompileModule(Shader::Info& info,
                                              const Shader::RuntimeInfo& runtime_info,
                                              std::span<const u32> code, u64 permutation,
                                              Shader::Backend::Bindings& bindings) {
    const u64 hash = info.pgm_hash;
    LOG_INFO("Render.Vulkan", "Compiling {} shader {:#x} {}", info.stage, hash,
             permutation != 0 ? "(permutation)" : "");
    DumpShader(code, hash, info.stage, permutation, "bin");
    const CompileTimer timer;
    std::vector<u32> spirv = translator->Translate(code, info, runtime_info, profile, bindings);
    DumpShader(spirv, hash, info.stage, permutation, "spv");
    // The store keeps the emitted words: a patch is applied at every load, so removing it counts.
    const vk::Device device = instance.GetDevice();
    const vk::ShaderModule module =
        CompileSPV(PatchedSpirv(spirv, hash, info.stage, permutation), device);
    // The words are moved away here, so this has to follow the dump and the module creation.
    RegisterShaderBinary(std::move(spirv), hash, permutation);
    SetObjectName(device, module, GetShaderName(info.stage, hash, permutation));
    return module;
}

// The recompiler refuses shaders the host cannot run or whose guest data it cannot follow; such a
// shader fails alone: the refusal is logged once, and the draws that need it are skipped.
std::optional<vk::ShaderModule> PipelineCache::CompileOrRefuse(
    Shader::Info& info, const Shader::RuntimeInfo& runtime_info, std::span<const u32> code,
    u64 permutation, Shader::Backend::Bindings& bindings) {
    try {
        return CompileModule(info, runtime_info, code, permutation, bindings);
    } catch (const std::exception& e) {
        // Catching std::exception turns errors of the whole compile into a refusal, not just
        // guest-data errors. The caller has to remember the failure, or the next draw would try
        // again.
        LOG_ERROR("Render.Vulkan", "Shader {:#x}/{} is refused, its draws are skipped: {}",
                  info.pgm_hash, permutation, e.what());
        return std::nullopt;
    }
}

// Takes no lock itself: a preparing thread must hold the shared lock around the call and for as
// long as it uses the program.
Program* PipelineCache::FindProgram(u64 hash) const {
    const auto it = programs.find(hash);
    return it == programs.end() ? nullptr : it->second.get();
}

// The callers here hold program_mutex exclusively. Programs live behind pointers, so references to
// them survive a rehash of the map, but a program already stored under the hash is destroyed by
// the assignment.
Program& PipelineCache::InsertProgram(u64 hash, std::unique_ptr<Program> program) {
    return *(programs[hash] = std::move(program));
}

// Null stands for both a missing key and an empty entry; a caller that has to tell them apart must
// look into the map itself.
GraphicsPipeline* PipelineCache::FindGraphicsPipeline(const GraphicsPipelineKey& key) const {
    const auto it = graphics_pipelines.find(key);
    return it == graphics_pipelines.end() ? nullptr : it->second.get();
}

ComputePipeline* PipelineCache::FindComputePipeline(ComputePipelineKey key) const {
    const auto it = compute_pipelines.find(key);
    return it == compute_pipelines.end() ? nullptr : it->second.get();
}

GraphicsPipeline& PipelineCache::InsertGraphicsPipeline(const GraphicsPipelineKey& key,
                                                        std::unique_ptr<GraphicsPipeline> pipeline,
                                                        std::span<const vk::ShaderModule> modules) {
    for (const vk::ShaderModule module : modules) {
        // Stages that the pipeline does not use have a null module and get no entry.
        if (module) {
            module_related_pipelines[module].emplace_back(key);
        }
    }
    return *(graphics_pipelines[key] = std::move(pipeline));
}

ComputePipeline& PipelineCache::InsertComputePipeline(ComputePipelineKey key,
                                                      std::unique_ptr<ComputePipeline> pipeline,
                                                      vk::ShaderModule module) {
    module_related_pipelines[module].emplace_back(key);
    return *(compute_pipelines[key] = std::move(pipeline));
}

// Returns the new module and true when some permutation used the old one, else a null module and
// false. The pipelines built from the old module are dropped, and later draws that need them build
// them again with the new one.
std::pair<vk::ShaderModule, bool> PipelineCache::ReplaceShader(vk::ShaderModule module,
                                                               std::span<const u32> spv_code) {
    PublishShaders(true);
    // Permutations of several programs may share the module: it is destroyed once, and one new
    // module takes its place in all of them.
    const vk::Device device = instance.GetDevice();
    std::pair<vk::ShaderModule, bool> result{};
    for (auto& [hash, program] : programs) {
        for (Program::Module& permutation : program->modules) {
            if (!module || permutation.module != module) {
                continue;
            }
            // The new module is created at the first match, so a module that no program uses costs
            // no compile. Later matches share it.
            if (!result.second) {
                result = {CompileSPV(spv_code, device), true};
            }
            permutation.module = result.first;
        }
    }
    // Vulkan allows a module to be destroyed while pipelines created from it are still in use, so
    // this need not wait for the GPU as the pipelines below do.
    if (result.second) {
        device.destroyShaderModule(module);
    }
    const auto related = module_related_pipelines.find(module);
    if (related == module_related_pipelines.end()) {
        return result;
    }
    // Recorded work may still use the dropped pipelines: they go once the GPU is done with it.
    for (const PipelineRef& ref : related->second) {
        if (const auto* key = std::get_if<ComputePipelineKey>(&ref)) {
            // A pipeline is listed under each of its modules. If its vertex module was replaced
            // earlier, the list of its fragment module still names the key, so a key that is no
            // longer found is simply passed over.
            if (const auto it = compute_pipelines.find(*key); it != compute_pipelines.end()) {
                // The pointer moves into the callback, which becomes the owner; the entry can then
                // be erased at once without destroying the pipeline.
                scheduler.DeferRelease([pipeline = std::move(it.value())]() mutable { pipeline.reset(); });
                compute_pipelines.erase(it);
            }
        } else if (const auto it = graphics_pipelines.find(std::get<GraphicsPipelineKey>(ref));
                   it != graphics_pipelines.end()) {
            scheduler.DeferRelease([pipeline = std::move(it.value())]() mutable { pipeline.reset(); });
            graphics_pipelines.erase(it);
        }
    }
    // The old handle is dead, and a driver may give the same value to a new module, which must not
    // inherit this list.
    module_related_pipelines.erase(related);
    return result;
}

void PipelineCache::DumpShader(std::span<const u32> code, u64 hash, Shader::HwStage stage,
                               size_t perm_idx, std::string_view ext) {
    // The setting is checked first, so without dumping neither the directory nor a file name is
    // made.
    if (!EmulatorSettingsImpl::IsDumpShaders()) {
        return;
    }
    // Compile workers may dump the same permutation at once: each file is renamed into place whole.
    const fs::path path = ShaderSubdirectory("dumps") / ShaderFileName(hash, stage, perm_idx, ext);
    Common::FS::WriteFileWhole(path, std::as_bytes(code), "Render.Vulkan");
}

// Gives the words of a replacement shader from the user's patch directory. A file that is missing,
// cannot be opened, is too large or does not start with the SPIR-V magic number gives nothing, and
// the caller keeps its own words.
std::optional<std::vector<u32>> PipelineCache::GetShaderPatch(u64 hash, Shader::HwStage stage,
                                                              size_t perm_idx,
                                                              std::string_view ext) {
    const fs::path path = ShaderSubdirectory("patch") / ShaderFileName(hash, stage, perm_idx, ext);
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return std::nullopt;
    }
    const Common::FS::IOFile file{path, Common::FS::FileAccessMode::Read};
    if (!file.IsOpen()) {
        return std::nullopt;
    }
    const u64 size = file.GetSize();
    // The bound is checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > MaxPatchBytes) {
        LOG_WARNING("Render.Vulkan", "Ignoring shader patch {}: {} bytes, more than {}",
                    Common::FS::PathToUTF8String(path), size, MaxPatchBytes);
        return std::nullopt;
    }
    // Only whole words are read: a file of 4098 bytes gives 1024 words and its last 2 bytes are
    // ignored. The second resize cuts the list to what was really read, so a short read leaves no
    // zero words at the end.
    std::vector<u32> words(size / sizeof(u32));
    words.resize(file.ReadRaw<u32>(words.data(), words.size()));
    // The empty test comes first, since a file under 4 bytes has no first word to look at.
    if (words.empty() || words[0] != SpirvMagic) {
        LOG_WARNING("Render.Vulkan", "Ignoring shader patch {}: not SPIR-V",
                    Common::FS::PathToUTF8String(path));
        return std::nullopt;
    }
    return words;
}

// Takes the words by value, so a caller that passes a named vector keeps its own unpatched words,
// as CompileModule needs for the store.
std::vector<u32> PipelineCache::PatchedSpirv(std::vector<u32> spirv, u64 hash,
                                             Shader::HwStage stage, size_t perm_idx) {
    if (auto patch = GetShaderPatch(hash, stage, perm_idx, "spv")) {
        LOG_INFO("Render.Vulkan", "Using shader patch {}", GetShaderName(stage, hash, perm_idx));
        return std::move(*patch);
    }
    return spirv;
}

// The width of 18 includes the "0x", so the hash always has 16 digits: hash 0x1234 with
// permutation 2 ends in "_0x0000000000001234_2". Dump and patch files share this name, so a dumped
// "spv" file can be edited and put into the patch directory without renaming.
std::string PipelineCache::GetShaderName(Shader::HwStage stage, u64 hash,
                                         std::optional<size_t> perm) {
    if (perm) {
        return fmt::format("{}_{:#018x}_{}", stage, hash, *perm);
    }
    return fmt::format("{}_{:#018x}", stage, hash);
}

} // namespace Vulkan
