// The persistent side of the pipeline cache at start-up: the profile check, the loaders that
// rebuild one stored pipeline as a live build would, the blocking warm-up and its pool.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/logging/log.h"
#include "common/serdes.h"
#include "common/settings.h"
#include "common/thread.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_binary_cache.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/renderer_vulkan/vk_warmup_pool.h"

namespace Vulkan {

namespace {

using Storage::BlobType;

// Upper bound on how long Wait sleeps between two calls of its callback; a finishing job wakes it
// sooner.
constexpr auto PoolWakeInterval = std::chrono::milliseconds{50};
constexpr auto LoadingRedrawInterval = std::chrono::milliseconds{250};
constexpr const char* ProfileBlobName = "profile";

// Anything non-empty that does not begin with '0' asks for the pool, a looser rule than SwitchedOn
// below: "2" counts here and would not there.
bool ParallelWarmupRequested() {
    // Read at each warm-up.
    const char* value = std::getenv("ORVEX_PARALLEL_WARMUP");
    return value != nullptr && value[0] != '\0' && value[0] != '0';
}

// Set and beginning with "1", "y" or "t".
bool SwitchedOn(const char* value) {
    return value != nullptr && (value[0] == '1' || value[0] == 'y' || value[0] == 't');
}

// Stores the raw bytes of the struct, so a stored profile can be compared only by a build with the
// same layout; CheckCacheProfile tests the size before it copies the bytes back.
void SaveProfile(const Shader::Profile& profile) {
    std::vector<u8> bytes(sizeof(profile));
    std::memcpy(bytes.data(), &profile, sizeof(profile));
    Storage::DataBase::Instance().Save(BlobType::Profile, ProfileBlobName, std::move(bytes));
}

// The pipeline `build` makes of stored data, or null (with a Warning) when that data cannot make
// one: the entry then counts as stale instead of stopping the start-up.
template <typename Build>
auto BuildStored(Build&& build, u64 key) -> decltype(build()) {
    // Only PreloadFailure is turned into null. Any other exception leaves this function: on a pool
    // thread Run catches it and counts the job as failed, while a build on the calling thread
    // passes it on to the caller.
    try {
        return build();
    } catch (const PreloadFailure& failure) {
        LOG_WARNING("Render.Vulkan", "Stored pipeline {:#x} cannot be rebuilt ({}): skipped", key,
                    failure.what());
        return nullptr;
    }
}

// Erases the entries of a pipeline map that hold no pipeline.
template <typename Map>
void EraseEmptyEntries(Map& map) {
    // The iterator moves on through erase's return value, because the erased one is no longer
    // valid.
    for (auto it = map.begin(); it != map.end();) {
        it = it->second ? std::next(it) : map.erase(it);
    }
}

} // namespace

// Leaves two hardware threads free and stays between 1 and 6: 4 gives 2, 8 gives 6, 16 gives 6.
// Raising the count to 3 before subtracting keeps 0 (a count the library cannot tell), 1 and 2
// from wrapping around as unsigned values; they give 1.
u32 WarmupPoolThreads(u32 hardware_threads) {
    return std::min(std::max(hardware_threads, 3u) - 2, 6u);
}

PipelineCache::WarmupPool::WarmupPool(u32 thread_count, bool background) {
    threads.reserve(thread_count);
    for (u32 i = 0; i < thread_count; ++i) {
        threads.emplace_back([this, background] {
            if (background) {
                Common::SetCurrentThreadName("Orvex:ShaderWarmup");
                Common::SetCurrentThreadPriority(Common::ThreadPriority::Low);
            }
            Run();
        });
    }
}

// Jobs still queued are dropped, and those already running are waited for by the joins. The flag
// is set under the mutex so that a worker between testing its condition and going to sleep cannot
// miss the wake-up.
PipelineCache::WarmupPool::~WarmupPool() {
    {
        const std::scoped_lock lock{mutex};
        jobs.clear();
        stop = true;
    }
    work_cv.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void PipelineCache::WarmupPool::Queue(Job job) {
    {
        const std::scoped_lock lock{mutex};
        jobs.push_back(std::move(job));
    }
    work_cv.notify_one();
}

// Blocks until the queue is empty and no job runs, calling `on_wake` on the waiting thread after
// each wake-up. The mutex is released around the callback so that workers can take and finish jobs
// while it draws. When the pool is already idle, the callback is not called at all.
void PipelineCache::WarmupPool::Wait(const std::function<void()>& on_wake) {
    std::unique_lock lock{mutex};
    while (!jobs.empty() || active != 0) {
        idle_cv.wait_for(lock, PoolWakeInterval);
        lock.unlock();
        if (on_wake) {
            on_wake();
        }
        lock.lock();
    }
}

// Unlike Wait, this throws away what has not started and waits just for running jobs. Dropped jobs
// are counted neither as completed nor as failed.
void PipelineCache::WarmupPool::Drain() {
    std::unique_lock lock{mutex};
    jobs.clear();
    idle_cv.wait(lock, [this] { return active == 0; });
}

// Both conditions are needed: a job that has been taken from the queue but not finished shows only
// in `active`.
bool PipelineCache::WarmupPool::Idle() const {
    const std::scoped_lock lock{mutex};
    return jobs.empty() && active == 0;
}

// The worker loop. The mutex is held except while a job runs, and `active` rises in the same
// locked section that takes the job, so Wait and Drain cannot see an empty queue with the job
// unaccounted for.
void PipelineCache::WarmupPool::Run() {
    std::unique_lock lock{mutex};
    for (;;) {
        if (!stop) {
            work_cv.wait(lock, [this] { return stop || !jobs.empty(); });
        }
        // With an empty queue the wait above can have ended only through `stop`, so the thread
        // ends here.
        if (jobs.empty()) {
            return;
        }
        Job job = std::move(jobs.front());
        jobs.pop_front();
        ++active;
        lock.unlock();
        bool succeeded = false;
        // An exception escaping a thread's function would end the process, so every one is caught
        // here and the job counts as failed.
        try {
            succeeded = job();
        } catch (const std::exception& e) {
            LOG_ERROR("Render.Vulkan", "orvex: warm-up pipeline failed: {}", e.what());
        } catch (...) {
            LOG_ERROR("Render.Vulkan", "orvex: warm-up pipeline failed");
        }
        (succeeded ? completed : failed).fetch_add(1, std::memory_order_relaxed);
        // Destroys the job and what it captured before `active` falls, and outside the mutex.
        // Whoever sees the pool idle can then rely on the captures being gone and on the counters
        // above including this job.
        job = nullptr;
        lock.lock();
        --active;
        idle_cv.notify_all();
    }
}

// True only when the store holds a profile equal to this system's, which is the condition for
// preloading anything. With no profile, one of another size or a different one, the current
// profile is saved for the next start and the answer is false.
bool PipelineCache::CheckCacheProfile() {
    if (!EmulatorSettingsImpl::IsPipelineCacheEnabled()) {
        return false;
    }
    Storage::DataBase& store = Storage::DataBase::Instance();
    store.Open();
    std::vector<u8> stored;
    store.Load(BlobType::Profile, ProfileBlobName, stored);
    if (stored.empty()) {
        store.FinishPreload();
        SaveProfile(profile);
        return false;
    }
    if (stored.size() != sizeof(Shader::Profile)) {
        LOG_WARNING("Render", "Pipeline cache profile has unexpected size ({} != {})",
                    stored.size(), sizeof(Shader::Profile));
    } else {
        Shader::Profile stored_profile;
        std::memcpy(&stored_profile, stored.data(), sizeof(stored_profile));
        if (stored_profile == profile) {
            return true;
        }
    }
    LOG_WARNING("Render", "Pipeline cache isn't compatible with current system: rebuilding it");
    // Clearing comes before the new profile is saved: otherwise the next start would find a
    // matching profile beside blobs made under the old one.
    store.Clear();
    store.FinishPreload();
    SaveProfile(profile);
    return false;
}

// Depends on nothing but its arguments. With the cache enabled, `binary_key` true and all
// variables unset, the result is OnDemand; with `binary_key` false it is Background, and Blocking
// once the background switch begins with '0'. Isolation and capture-only must both be on to rule
// out OnDemand.
PipelineCache::StartupPath PipelineCache::ChooseStartupPath(const StartupSwitches& switches,
                                                            bool binary_key) {
    const bool binaries_usable =
        (switches.binaries == nullptr || SwitchedOn(switches.binaries)) && switches.cache_enabled;
    const bool isolated_capture = SwitchedOn(switches.isolated) && SwitchedOn(switches.capture_only);
    if (!isolated_capture && binaries_usable && binary_key) {
        return StartupPath::OnDemand;
    }
    // Unset and empty both leave the background path chosen, since only a leading '0' turns it
    // off.
    if (switches.background == nullptr || switches.background[0] != '0') {
        return StartupPath::Background;
    }
    return StartupPath::Blocking;
}

void PipelineCache::ChooseStartupMode(LoadingScreen& screen) {
    const StartupSwitches switches{std::getenv("ORVEX_PIPELINE_BINARIES"),
                                   EmulatorSettingsImpl::IsPipelineCacheEnabled(),
                                   std::getenv("ORVEX_PIPELINE_BINARY_ISOLATED"),
                                   std::getenv("ORVEX_PIPELINE_CAPTURE_ONLY"),
                                   std::getenv("ORVEX_BACKGROUND_WARMUP")};
    const StartupPath path = ChooseStartupPath(switches, instance.IsPipelineBinarySupported());
    if (path == StartupPath::OnDemand) {
        StartOnDemand();
        return;
    }
    // A background warm-up that does not start falls through to the blocking one below.
    if (path == StartupPath::Background && StartBackgroundWarmUp()) {
        return;
    }
    // One frame is shown before the work begins, because the callback below draws nothing until
    // 250 ms have passed.
    screen.SetLoading(true, 0, 0);
    screen.PresentLoadingFrame();
    auto last_update = std::chrono::steady_clock::now();
    WarmUp([&](u32 done, u32 total) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_update >= LoadingRedrawInterval) {
            last_update = now;
            screen.SetLoading(true, done, total);
            screen.PresentLoadingFrame();
        }
    });
    screen.SetLoading(false, 0, 0);
}

void PipelineCache::StartOnDemand() {
    CheckCacheProfile();
    Storage::DataBase::Instance().FinishPreload();
    std::printf("Pipeline startup: on demand, no bulk warm-up\n");
}

// Visits each stored key blob and rebuilds its pipeline, either at once or, with a pool, by
// queueing the construction. Stage loading stays on the visiting side in both cases; results from
// the pool enter the pipeline maps only after the pool is idle.
void PipelineCache::WarmUp(const WarmupProgress& progress) {
    if (!CheckCacheProfile()) {
        return;
    }
    Storage::DataBase& store = Storage::DataBase::Instance();
    u32 loaded = 0;
    u32 visited = 0;
    const u32 total = static_cast<u32>(store.CountBlobs(BlobType::PipelineKey));
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<WarmupPool> pool;
    if (ParallelWarmupRequested()) {
        pool = std::make_unique<WarmupPool>(
            WarmupPoolThreads(std::thread::hardware_concurrency()), false);
        // A non-null `warmup_pool` is what makes the two loaders queue their builds instead of
        // running them.
        warmup_pool = pool.get();
    }
    const auto report = [&] {
        if (!progress) {
            return;
        }
        // With a pool, visiting a blob mostly just queues it, so finished jobs measure the
        // progress. Taking the larger of `visited` and `total` keeps the fraction at or below one
        // if more blobs turn up than were counted.
        const u32 done = pool ? pool->completed.load() + pool->failed.load() : visited;
        progress(done, std::max(visited, total));
    };

    store.ForEachBlob(BlobType::PipelineKey, [&](std::vector<u8>&& blob) {
        ++visited;
        report();
        Serialization::Archive archive{std::move(blob)};
        Serialization::Reader in{archive};
        u32 version = 0;
        u32 type = 0;
        // A blob refused here stays in `visited` but not in `loaded`, so it is reported as stale
        // at the end.
        if (!in.Pod(version) || version != KeyBlobVersion || !in.Pod(type)) {
            return;
        }
        // The loaders make their own Reader on the same archive and go on after the two words read
        // above.
        const bool built = type != GraphicsKeyBlobType ? LoadComputePipeline(archive)
                                                        : LoadGraphicsPipeline(archive);
        loaded += built ? 1 : 0;
    });

    u32 thread_count = 0;
    if (pool) {
        thread_count = pool->ThreadCount();
        pool->Wait(report);
        // Reset before the pool is destroyed, so that later loads build directly and do not reach
        // a dead pool.
        warmup_pool = nullptr;
        MergeWarmResults();
        // The loaders already reported success when they queued a job, so failed jobs are taken
        // off afterwards. With 100 blobs visited, 95 queued and 3 failed, 92 are loaded and 8 are
        // reported as stale.
        loaded -= std::min(loaded, pool->failed.load());
        pool.reset();
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::printf("Pipeline warm-up: %u of %u pipelines in %.2f s (%u threads)\n", loaded, visited,
                seconds.count(), thread_count);
    LOG_INFO("Render", "Preloaded {} pipelines", loaded);
    ReportPipelineBinaryCache();
    if (loaded < visited) {
        LOG_WARNING("Render", "{} stale pipelines were found. Consider re-generating the cache",
                    visited - loaded);
    }
    store.FinishPreload();
}

// Moves the pool's results into the pipeline maps. Workers append to the result lists and leave
// the maps alone, so this must run after Wait; an earlier call would also erase the reserved
// entries of jobs still to finish.
void PipelineCache::MergeWarmResults() {
    const std::scoped_lock lock{warmup_results_mutex};
    for (WarmGraphicsResult& result : warmup_graphics_results) {
        InsertGraphicsPipeline(result.key, std::move(result.pipeline), result.modules);
    }
    for (WarmComputeResult& result : warmup_compute_results) {
        InsertComputePipeline(result.key, std::move(result.pipeline), result.module);
    }
    // Entries whose job failed: their pipelines are built again on first use.
    EraseEmptyEntries(graphics_pipelines);
    EraseEmptyEntries(compute_pipelines);
    warmup_graphics_results.clear();
    warmup_compute_results.clear();
}

// LoadPipelineStage fills only the slots a key names, so without this an unused slot would pass
// the previous pipeline's stage on to the next one.
void PipelineCache::ClearSelectionStages() {
    selection.infos.fill(nullptr);
    selection.modules.fill({});
    selection.fetch_shader.reset();
}

// Turns one stored stage into a program entry and a module, and records them in `selection`. Each
// check and the compilation come before the insertion, so a refused stage adds nothing. Stages
// accepted earlier for the same pipeline stay in the program table, where another pipeline can
// reuse them.
bool PipelineCache::LoadPipelineStage(Serialization::Archive& archive, u32 slot, u64 stage_key,
                                      Shader::SwStage stage) {
    auto fresh = std::make_unique<Program>();
    Shader::StageSpecialization spec;
    u64 permutation = 0;
    std::optional<Shader::Gcn::FetchShaderData> fetch;
    if (!LoadShaderMeta(archive, fresh->info, fetch, spec, permutation) ||
        !StageFitsSlot(fresh->info, spec, permutation, stage_key, stage)) {
        return false;
    }
    const u64 hash = fresh->info.pgm_hash;
    std::vector<u32> spirv = LoadStageBinaryBlob(hash, permutation);
    if (spirv.empty()) {
        return false;
    }
    // The store holds the emitted words: a patch applies at each load, and a removed one no more.
    spirv = PatchedSpirv(std::move(spirv), hash, fresh->info.stage, permutation);
    const vk::Device device = instance.GetDevice();
    // Deferred, because a program that already holds this permutation supplies its module and
    // needs no compilation. The calls below are made without `program_mutex`, which is then not
    // held during driver work.
    const auto compile = [&] {
        const vk::ShaderModule module = TryCompileSPV(spirv, device);
        if (module) {
            SetObjectName(device, module, GetShaderName(fresh->info.stage, hash, permutation));
        }
        return module;
    };
    Program* program = FindProgram(hash);
    vk::ShaderModule module{};
    if (program == nullptr) {
        module = compile();
        if (!module) {
            return false;
        }
        const std::scoped_lock lock{program_mutex};
        program = &InsertProgram(hash, std::move(fresh));
    } else {
        // The stored index must agree with the program in memory. Stored index 2 is refused when
        // the same specialisation sits at 0, or when it is absent and slot 2 holds a module; index
        // 5 in a list of 3 is free.
        const std::optional<u64> found = FindPermutation(*program, spec, permutation);
        // A slot the stored index names that holds another permutation conflicts as well: placing
        // this one there would lose that one's module.
        const bool slot_taken = !found && permutation < program->modules.size() &&
                                program->modules[permutation].module;
        if ((found && *found != permutation) || slot_taken) {
            LOG_WARNING("Render.Vulkan",
                        "Cached permutation {} of {}_{:x} conflicts with index {}, "
                        "skipping preload",
                        permutation, program->info.stage, hash, found.value_or(permutation));
            return false;
        }
        module = found ? program->modules[permutation].module : compile();
        if (!module) {
            return false;
        }
    }
    if (fetch) {
        selection.fetch_shader = std::move(fetch);
    }
    // The specialisation still points at the Info it was read into. When the program already
    // existed, that Info belongs to `fresh` and dies on return, so the pointer must be moved to
    // the lasting one.
    spec.info = &program->info;
    // Copied before `spec` is moved into the program below.
    selection.runtime_info[slot] = spec.runtime_info;
    {
        const std::scoped_lock lock{program_mutex};
        program->InsertPermut(module, std::move(spec), permutation);
    }
    selection.infos[slot] = &program->info;
    selection.modules[slot] = module;
    return true;
}

bool PipelineCache::LoadComputePipeline(Serialization::Archive& archive) {
    Serialization::Reader in{archive};
    std::optional<Serialization::Archive> meta;
    // The order matters: the map entry is reserved last, so a failed stage leaves no empty entry
    // behind. A key already in the map makes try_emplace report false, and the duplicate is not
    // built again.
    const bool loaded = in.Pod(compute_key) && (meta = LoadStageMetaBlob(compute_key)) &&
                        LoadPipelineStage(*meta, 0, compute_key, Shader::SwStage::Compute) &&
                        compute_pipelines.try_emplace(compute_key).second;
    if (!loaded) {
        ClearSelectionStages();
        return false;
    }
    // Local copies, because the next blob overwrites `compute_key` and `selection` while a queued
    // job may still be waiting.
    const ComputePipelineKey key = compute_key;
    const Shader::Info* info = selection.infos[0];
    const vk::ShaderModule module = selection.modules[0];
    ClearSelectionStages();
    const auto build = [this, key, info, module] {
        ComputePipeline::SerializationSupport sdata;
        return std::make_unique<ComputePipeline>(instance, scheduler, desc_heap, profile,
                                                 *main_cache, key, *info, module, sdata, true);
    };
    if (warmup_pool != nullptr) {
        warmup_pool->Queue([this, key, module, build] {
            auto pipeline = BuildStored(build, key);
            if (!pipeline) {
                return false;
            }
            const std::scoped_lock lock{warmup_results_mutex};
            warmup_compute_results.push_back({key, std::move(pipeline), module});
            return true;
        });
        // Means queued, not built; WarmUp corrects its count for jobs that fail later.
        return true;
    }
    auto pipeline = BuildStored(build, key);
    if (!pipeline) {
        // Takes back the entry reserved above, so that no null pipeline stays under this key.
        compute_pipelines.erase(key);
        return false;
    }
    InsertComputePipeline(key, std::move(pipeline), module);
    return true;
}

bool PipelineCache::LoadGraphicsPipeline(Serialization::Archive& archive) {
    Serialization::Reader in{archive};
    GraphicsPipeline::SerializationSupport sdata;
    bool loaded = ReadGraphicsKeyBlob(in, selection.key, sdata);
    // Stops at the first stage that fails. The slot number is also the stage's SwStage value,
    // which StageFitsSlot compares with the stage found in the blob; a zero key marks an unused
    // slot.
    for (u32 slot = 0; loaded && slot < selection.key.stage_hash.size(); ++slot) {
        const u64 stage_key = selection.key.stage_hash[slot];
        if (stage_key == 0) {
            continue;
        }
        auto meta = LoadStageMetaBlob(stage_key);
        loaded = meta && LoadPipelineStage(*meta, slot, stage_key,
                                           static_cast<Shader::SwStage>(slot));
    }
    loaded = loaded && graphics_pipelines.try_emplace(selection.key).second;
    if (!loaded) {
        ClearSelectionStages();
        return false;
    }
    const GraphicsPipelineKey key = selection.key;
    auto infos = selection.infos;
    auto runtime_info = selection.runtime_info;
    auto modules = selection.modules;
    // Must be taken before ClearSelectionStages, which resets the member.
    auto fetch_shader = std::move(selection.fetch_shader);
    ClearSelectionStages();
    // Owns everything it hands to the constructor apart from the cache's own members and the
    // program Infos, so it can run after `selection` has gone on to another key. It is mutable
    // because `sdata` is passed on as a non-const object.
    auto build = [this, key, infos, runtime_info, modules, fetch_shader = std::move(fetch_shader),
                  sdata = std::move(sdata)]() mutable {
        return std::make_unique<GraphicsPipeline>(instance, scheduler, desc_heap, profile, key,
                                                  *main_cache, infos, runtime_info, fetch_shader,
                                                  modules, sdata, true);
    };
    const u64 name = HashKey(key);
    if (warmup_pool != nullptr) {
        warmup_pool->Queue([this, key, name, modules, build = std::move(build)]() mutable {
            auto pipeline = BuildStored(build, name);
            if (!pipeline) {
                return false;
            }
            const std::scoped_lock lock{warmup_results_mutex};
            warmup_graphics_results.push_back({key, std::move(pipeline), modules});
            return true;
        });
        return true;
    }
    auto pipeline = BuildStored(build, name);
    if (!pipeline) {
        graphics_pipelines.erase(key);
        return false;
    }
    InsertGraphicsPipeline(key, std::move(pipeline), modules);
    return true;
}

} // namespace Vulkan
