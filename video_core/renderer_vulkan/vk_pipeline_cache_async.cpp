// The pipeline cache's asynchronous side: its compiler pools, queueing shaders and graphics
// pipelines on them, and publishing what they finished. Everything that changes the programs or
// the pipeline maps runs on the GPU thread; the jobs work only on their compilation objects.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/pools.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_async_compilation.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

namespace {

constexpr u32 VgtShaderStagesEn = 0xA2D5;
constexpr u32 HsStageEnable = 1u << 2;

// Adds the time of its scope to `counter`, also when the scope throws.
class ScopedNanos {
public:
    // The counter is held by reference, so it has to outlive the scope being timed.
    explicit ScopedNanos(std::atomic<u64>& counter_)
        : counter{counter_}, start{std::chrono::steady_clock::now()} {}
    ~ScopedNanos() {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Relaxed order keeps the sum exact when several workers add at once, but it orders no
        // other memory, so the counter must not be used to signal that work is done.
        counter.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(),
                          std::memory_order_relaxed);
    }
    // A copy would add the same interval a second time when it is destroyed.
    ScopedNanos(const ScopedNanos&) = delete;
    ScopedNanos& operator=(const ScopedNanos&) = delete;

private:
    std::atomic<u64>& counter;
    std::chrono::steady_clock::time_point start;
};

} // namespace

// Copies `info` for use on another thread and points the copy's `user_data` at `words` instead of
// the source's memory. The caller must keep `words` alive and in place as long as the returned
// info is used. At most `words.size()` values are copied; with fewer in the source, the rest of
// `words` is left as it was and the span covers just the copied part.
std::unique_ptr<Shader::Info> OwnedInfo(const Shader::Info& info,
                                        std::array<u32, Shader::NumUserDataRegs>& words) {
    auto copy = std::make_unique<Shader::Info>(info);
    const size_t count = std::min(info.user_data.size(), words.size());
    std::copy_n(info.user_data.begin(), count, words.begin());
    copy->user_data = {words.data(), count};
    return copy;
}

// Builds what the jobs use before the workers that run them: the IR pools, one driver cache per
// compile worker and one translator per capture worker, both indexed by
// `AsyncCompiler::worker_index`. `compile_pool` comes last because the other methods take a
// non-null `compile_pool` to mean that all of this exists.
void PipelineCache::CreateCompilerPools() {
    const CompilerPoolSizes sizes = CompilerPoolSizesFor(
        UsableCpus(AffinityCpuCount(), std::thread::hardware_concurrency()));
    const vk::Device device = instance.GetDevice();
    compiler_pool = std::make_unique<CompilerPool<Shader::Pools>>(RetainedShaderPools);
    // With a cache of its own, a worker builds pipelines without sharing one with the others.
    // SeedWorkerCaches fills these from the main cache, and FinishCompilations merges them back.
    for (u32 i = 0; i < sizes.compile; ++i) {
        auto [result, cache] = device.createPipelineCacheUnique({});
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create compiler pipeline cache");
        worker_caches.push_back(std::move(cache));
    }
    for (u32 i = 0; i < sizes.capture; ++i) {
        capture_translators.push_back(MakeShaderTranslator(instance));
    }
    capture_pool = std::make_unique<AsyncCompiler>(
        sizes.capture, CaptureQueueCapacity,
        CompilerWorkerInit("orvex:ShaderCapture", Common::ThreadPriority::High, true));
    compile_pool = std::make_unique<AsyncCompiler>(
        sizes.compile, CompileQueueCapacity,
        CompilerWorkerInit("orvex:ShaderCompile", Common::ThreadPriority::Low, false));
    LOG_INFO("Render.Vulkan", "orvex: async graphics compilation ready ({} capture, {} compile workers)",
             sizes.capture, sizes.compile);
}

// The setting is read at each call, so it can be switched while the pools exist. Turning it off
// does not drop jobs already queued.
bool PipelineCache::AsyncCompilation() const {
    return compile_pool != nullptr &&
           OrvexSettings::Get().async_shaders.load(std::memory_order_relaxed);
}

// Draws with the HS stage bit set are kept off the asynchronous path. A register value of 0x5
// gives 0x5 & 0x4 = 4, so the answer is false; 0x3 gives 0, and the setting decides.
bool PipelineCache::AsyncDraw() const {
    return AsyncCompilation() && (liverpool.regs.reg_array[VgtShaderStagesEn] & HsStageEnable) == 0;
}

// Snapshots the shader's inputs, has a capture worker translate them while this thread waits, then
// queues the slow emission on a compile worker. True means that `program.pending_compile` is set
// and `program` is listed in `compiling`, to be picked up by PublishShaders. False means nothing
// was queued, and the failure is recorded in the program only if the capture itself failed; a full
// queue leaves no mark, so the shader can be tried again.
bool PipelineCache::QueueShader(Program& program, Shader::HwStage hw, Shader::SwStage sw,
                                const Shader::ShaderParams& params, Shader::RuntimeInfo runtime,
                                Shader::Backend::Bindings bindings, u64 permutation,
                                bool capture_first,
                                std::optional<Shader::StageSpecialization> spec) {
    // Checked before anything is copied or translated, so a full queue costs the draw almost
    // nothing.
    if (!compile_pool || !compile_pool->HasCapacity()) {
        return false;
    }
    auto compilation = std::make_shared<AsyncShaderCompilation>();
    AsyncShaderCompilation* const c = compilation.get();
    {
        const ScopedNanos timer{g_orvex_snapshot_ns};
        c->info = Shader::Info{hw, sw, params.hash};
        c->code.assign(params.code.begin(), params.code.end());
        std::copy_n(params.user_data, Shader::NumUserDataRegs, c->user_data.begin());
        // The span points into the compilation itself, which works because the object stays at one
        // heap address. PublishShader has to clear it before the info moves into the program.
        c->info.user_data = {c->user_data.data(), c->user_data.size()};
        c->info.code_base = params.CodeAddress();
        c->runtime_info = runtime;
        c->bindings = bindings;
        c->device = instance.GetDevice();
        c->permutation = permutation;
        c->capture_first = capture_first;
        c->spec = std::move(spec);
    }

    // The capture reads the guest's memory as it is at this draw, so the GPU thread waits for it.
    AsyncJob<bool> capture;
    if (!capture.Start(*capture_pool, [this, c] { return CaptureShader(*c); }, false)) {
        return false;
    }
    {
        const ScopedNanos timer{g_orvex_guest_wait_ns};
        // This wait also keeps the raw `c` and the local `capture` valid for the whole capture
        // job.
        capture.Wait();
    }
    if (capture.Poll()) {
        if (c->job.Started() ||
            !c->job.Start(*compile_pool, [this, c] { return CompileShader(*c); }, true)) {
            return false;
        }
        // From here the program owns the compilation that the queued job reaches through a bare
        // pointer. The program must therefore stay in place until PublishShaders has removed it
        // from `compiling`.
        program.pending_compile = std::move(compilation);
        compiling.push_back(&program);
        return true;
    }
    // A failed first capture leaves no info to build any permutation from, so the whole program is
    // marked failed. Otherwise only this specialization is noted and the program's other
    // permutations stay usable.
    if (capture_first) {
        program.failed = true;
    } else if (c->spec) {
        program.failed_specs.push_back(*c->spec);
    }
    LOG_ERROR("Render.Vulkan", "orvex: shader {:#x}/{} capture failed: {}", params.hash,
              permutation, capture.Error());
    return false;
}

// Runs on a capture worker and does every read of guest memory the shader needs: translation, flat
// buffer, specialization and fetch shader snapshot. It has no false return; a failure leaves it as
// an exception.
bool PipelineCache::CaptureShader(AsyncShaderCompilation& c) {
    const ScopedNanos timer{g_orvex_capture_ns};
    // Each capture worker has its own translator, so no lock is needed here.
    ShaderTranslator& translator = *capture_translators[AsyncCompiler::worker_index];
    // The IR lives in borrowed pools, given back emptied once the compile job emitted it.
    CompilerPool<Shader::Pools>::Lease lease = compiler_pool->Acquire();
    if (lease.reused) {
        g_orvex_pool_reuses.fetch_add(1, std::memory_order_relaxed);
    }
    c.pools = std::move(lease.pools);
    c.pool_owner = compiler_pool.get();
    {
        // The guard takes the pools away from the translator even when the translation throws.
        // Otherwise the translator would keep a pointer to pools that belong to this compilation.
        struct Lent {
            ShaderTranslator& translator;
            ~Lent() {
                translator.LendPools(nullptr);
            }
        } const lent{translator};
        translator.LendPools(c.pools.get());
        c.translated =
            translator.TranslateForLater(c.code, c.info, c.runtime_info, profile, c.bindings);
    }
    // A specialization passed in by the caller is kept. A new program has none, and it can be
    // built only now, after the translation has filled `c.info`.
    if (!c.spec) {
        // The specialization reads the descriptors the translation found through the flat buffer.
        c.info.RefreshFlatBuf();
        c.spec.emplace(c.info, c.runtime_info, profile, c.bindings);
    }
    // The guest may change the fetch sub-shader's V#s once the draw is done; the emission reads
    // them from here.
    c.snapshot.Capture(c.info);
    return true;
}

// Runs on a compile worker and turns the translated IR into SPIR-V and a shader module, working
// from the snapshot alone. It touches neither the program nor the maps; PublishShader hands the
// results over later.
std::shared_ptr<AsyncShaderCompilation> PipelineCache::CompileShader(AsyncShaderCompilation& c) {
    const ScopedNanos timer{g_orvex_async_ns};
    const u64 hash = c.info.pgm_hash;
    {
        const Shader::Gcn::ScopedFetchShaderSnapshot snapshot{c.snapshot};
        // The emission gets a copy, so `c.bindings` keeps the starting numbers that the
        // specialization was built with.
        Shader::Backend::Bindings bindings = c.bindings;
        c.spirv = c.translated->Emit(bindings);
    }
    // Done right after the emission, so the borrowed pools are not held during the dumps and the
    // module creation.
    c.ReleaseTranslation();
    DumpShader(c.code, hash, c.info.stage, c.permutation, "bin");
    DumpShader(c.spirv, hash, c.info.stage, c.permutation, "spv");
    // The emitted words are what the store keeps; the patch applies to this module only.
    c.module = CompileSPV(PatchedSpirv(c.spirv, hash, c.info.stage, c.permutation), c.device);
    return c.shared_from_this();
}

// Brings a program to a final state before it is used: it returns the program once it has a module
// or is marked failed. If it has neither, as when QueueShader found the queue full, the entry is
// erased and null is returned, so the caller can start over. The `program` reference is dead after
// a null return.
Program* PipelineCache::SettlePendingCompile(Program& program, u64 hash) {
    if (!program.pending_compile && (!program.modules.empty() || program.failed)) {
        return &program;
    }
    if (program.pending_compile) {
        const ScopedNanos timer{g_orvex_compile_wait_ns};
        program.pending_compile->job.Wait();
    }
    // The job has ended by now, so a call without waiting is enough to publish it. Other finished
    // shaders are published along with it.
    PublishShaders(false);
    if (!program.modules.empty() || program.failed) {
        return &program;
    }
    const std::scoped_lock lock{program_mutex};
    programs.erase(hash);
    return nullptr;
}

// Inserts an empty program and queues its permutation 0 without a specialization, which
// CaptureShader then derives. The result is empty because there is no module yet, and `bindings`
// is not advanced. QueueShader's answer can be ignored: a refused program stays without module,
// failure mark or pending job, the state that SettlePendingCompile erases.
ProgramResult PipelineCache::QueueNewProgram(Shader::HwStage hw, Shader::SwStage sw,
                                             const Shader::RuntimeInfo& runtime,
                                             const Shader::ShaderParams& params,
                                             Shader::Backend::Bindings& bindings) {
    Program* program;
    {
        // The lock covers the insertion alone, since QueueShader waits for a capture and would
        // hold up other users of the programs.
        const std::scoped_lock lock{program_mutex};
        program = &InsertProgram(params.hash, std::make_unique<Program>(hw, sw, params));
    }
    QueueShader(*program, hw, sw, params, runtime, bindings, 0, true, std::nullopt);
    return {};
}

void PipelineCache::PublishShaders(bool wait) {
    // A settled entry is replaced by the last one and `i` stays put, so that the moved entry is
    // looked at too. With A, B, C and A finished, the list becomes C, B and index 0 is checked
    // again.
    for (size_t i = 0; i < compiling.size();) {
        Program& program = *compiling[i];
        // This extra reference keeps `c` alive past the reset of `pending_compile` below.
        const std::shared_ptr<AsyncShaderCompilation> compilation = program.pending_compile;
        AsyncShaderCompilation& c = *compilation;
        if (wait) {
            c.job.Wait();
        }
        if (c.job.Poll()) {
            PublishShader(program, c);
        } else if (!c.job.Failed()) {
            ++i;
            continue;
        } else {
            if (c.capture_first) {
                program.failed = true;
            } else {
                // The specialization would otherwise point at the compilation's info, which is
                // about to be destroyed.
                c.spec->info = &program.info;
                program.failed_specs.push_back(*c.spec);
            }
            LOG_ERROR("Render.Vulkan", "orvex: shader {:#x}/{} compilation failed: {}",
                      c.info.pgm_hash, c.permutation, c.job.Error());
        }
        program.pending_compile.reset();
        compiling[i] = compiling.back();
        compiling.pop_back();
    }
}

// Moves a finished shader into its program. The order matters: the name and hash are taken from
// `c.info` before it is moved away, and the metadata is registered last because it reads the
// program's info.
void PipelineCache::PublishShader(Program& program, AsyncShaderCompilation& c) {
    const u64 hash = c.info.pgm_hash;
    SetObjectName(c.device, c.module, GetShaderName(c.info.stage, hash, c.permutation));
    RegisterShaderBinary(std::move(c.spirv), hash, c.permutation);
    {
        const std::scoped_lock lock{program_mutex};
        if (c.capture_first) {
            program.info = std::move(c.info);
            // The span still points at the compilation's user data words, which do not outlive it.
            program.info.user_data = {};
            program.info_copy = std::make_unique<Shader::Info>(program.info);
        }
        c.spec->info = &program.info;
        // The program gets a copy of the specialization, as the registration below still reads
        // `c.spec`.
        program.InsertPermut(c.module, Shader::StageSpecialization{*c.spec}, c.permutation);
        // The program holds the module from here on, so the compilation gives up its handle.
        c.module = vk::ShaderModule{};
    }
    RegisterShaderMeta(program.info, c.spec->fetch_shader_data, *c.spec,
                       PermutationHash(hash, c.permutation), c.permutation);
}

// Copies the current selection into a compilation and queues the pipeline build. It needs the
// pools to exist, so callers check AsyncCompilation or AsyncDraw first. If the queue is full, the
// capture throws or the job does not start, the key is not marked pending and a later draw can try
// again.
void PipelineCache::QueueGraphicsPipeline(const GraphicsPipelineKey& key) {
    if (pending_graphics.count(key) != 0 || !compile_pool->HasCapacity()) {
        return;
    }
    auto compilation = std::make_shared<AsyncGraphicsCompilation>();
    AsyncGraphicsCompilation* const g = compilation.get();
    {
        const ScopedNanos timer{g_orvex_snapshot_ns};
        g->key = key;
        g->runtime_info = selection.runtime_info;
        g->modules = selection.modules;
        g->fetch_shader = selection.fetch_shader;
        // These are the programs' own infos, kept for PublishGraphics. The worker reads the copies
        // made below, because the programs may change on the GPU thread during the build.
        g->program_infos = selection.infos;
        for (size_t s = 0; s < g->infos.size(); ++s) {
            if (selection.infos[s] != nullptr) {
                g->infos[s] = OwnedInfo(*selection.infos[s], g->user_data[s]);
            }
        }
        // The selection parsed this fetch sub-shader a moment ago; the guest may have changed it
        // since, and then this draw is skipped.
        if (const auto& vertex = g->infos[static_cast<size_t>(Shader::SwStage::Vertex)]) {
            try {
                g->vertex_snapshot.Capture(*vertex);
            } catch (const Shader::GuestDataError& e) {
                WarnSkippedProgram("vertex shader", vertex->code_base, e.what());
                return;
            }
        }
    }
    if (g->job.Start(*compile_pool, [this, g] { return BuildGraphicsPipeline(*g); }, false)) {
        // The map now owns the compilation that the job reaches through `g`. Until this line the
        // local pointer kept it alive.
        pending_graphics.emplace(key, std::move(compilation));
    }
}

std::shared_ptr<AsyncGraphicsCompilation> PipelineCache::BuildGraphicsPipeline(
    AsyncGraphicsCompilation& g) {
    const ScopedNanos timer{g_orvex_async_ns};
    // Has to stay in scope during the construction below, so that the build sees the fetch shader
    // data captured with the draw.
    const Shader::Gcn::ScopedFetchShaderSnapshot snapshot{g.vertex_snapshot};
    std::array<const Shader::Info*, 6> infos{};
    for (size_t s = 0; s < infos.size(); ++s) {
        // An absent stage has no copy and gives null here.
        infos[s] = g.infos[s].get();
    }
    g.pipeline = std::make_unique<GraphicsPipeline>(
        instance, scheduler, desc_heap, profile, g.key, *worker_caches[AsyncCompiler::worker_index],
        infos, g.runtime_info, g.fetch_shader, g.modules, g.support, false);
    return g.shared_from_this();
}

// Moves finished pipelines into the pipeline map, leaving running and failed ones in place. With
// `wait` set it first waits for each job in turn, so that only failed keys remain afterwards.
void PipelineCache::PublishGraphics(bool wait) {
    for (auto it = pending_graphics.begin(); it != pending_graphics.end();) {
        AsyncGraphicsCompilation& g = *it->second;
        if (wait) {
            g.job.Wait();
        }
        if (!g.job.Poll()) {
            // A failed key stays pending: its draws stay skipped for the run.
            if (g.job.Failed() && !g.reported) {
                LOG_ERROR("Render.Vulkan", "orvex: pipeline {:#x} compilation failed: {}",
                          HashKey(g.key), g.job.Error());
                g.reported = true;
            }
            ++it;
            continue;
        }
        if (FindGraphicsPipeline(g.key) != nullptr) {
            // The background warm-up brought this key meanwhile, and draws may use that pipeline
            // already: it stays, and this one, never used, goes.
            it = pending_graphics.erase(it);
            continue;
        }
        // The copies die with the compilation; the pipeline reads the programs' records from now.
        for (size_t s = 0; s < g.program_infos.size(); ++s) {
            g.pipeline->GetStage(static_cast<Shader::SwStage>(s)) = g.program_infos[s];
        }
        // The next call empties `g.pipeline`, so the stages had to be re-pointed before it. The
        // key is copied out of `g` for the calls that follow.
        const GraphicsPipelineKey key = g.key;
        InsertGraphicsPipeline(key, std::move(g.pipeline), g.modules);
        RegisterPipelineData(key, HashKey(key), g.support);
        ++created_pipelines;
        it = pending_graphics.erase(it);
    }
}

// The order is needed: both pools are stopped, the remaining results are waited for and published,
// and only then are the worker caches merged, when no build is writing to them. A failed merge is
// just logged; the main cache then may lack what the workers compiled.
void PipelineCache::FinishCompilations() {
    if (!compile_pool) {
        return;
    }
    capture_pool->Stop();
    compile_pool->Stop();
    PublishShaders(true);
    PublishGraphics(true);
    std::vector<vk::PipelineCache> sources;
    for (const vk::UniquePipelineCache& cache : worker_caches) {
        sources.push_back(*cache);
    }
    const vk::Result result = instance.GetDevice().mergePipelineCaches(*main_cache, sources);
    if (result != vk::Result::eSuccess) {
        LOG_ERROR("Render.Vulkan", "orvex: compiler cache merge failed: {}", vk::to_string(result));
    }
}

// Copies the main cache's contents into each worker cache, once. A call before the pools exist
// does not set `seeded`, so a later call still does the work. Vulkan wants the target of a merge
// to itself, so no worker may be building with its cache at that time.
void PipelineCache::SeedWorkerCaches() {
    if (seeded || !compile_pool) {
        return;
    }
    const vk::Device device = instance.GetDevice();
    for (const vk::UniquePipelineCache& cache : worker_caches) {
        const vk::Result result = device.mergePipelineCaches(*cache, *main_cache);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to seed compiler pipeline cache");
    }
    seeded = true;
}

void PipelineCache::ReportCompilerStats() {
    if (!compile_pool) {
        return;
    }
    const u64 capture_queue = capture_pool->Queued();
    const u64 compile_queue = compile_pool->Queued();
    // Nanoseconds to milliseconds: 2,500,000 ns is printed as 2.5 ms.
    const double capture_ms = static_cast<double>(capture_pool->TakeWaitNs()) / 1e6;
    const double compile_ms = static_cast<double>(compile_pool->TakeWaitNs()) / 1e6;
    std::printf("Compiler stats: capture queue %zu, compile queue %zu; queue waits: capture %.1f ms, "
                "compile %.1f ms; pools retained %zu, reused %u\n",
                static_cast<size_t>(capture_queue), static_cast<size_t>(compile_queue), capture_ms,
                compile_ms, static_cast<size_t>(compiler_pool->Retained()),
                g_orvex_pool_reuses.exchange(0, std::memory_order_relaxed));
    std::fflush(stdout);
}

} // namespace Vulkan
