// The background warm-up: a reader on the warm-up pool loads the stored stages once and queues one
// entry per stored pipeline; the render thread, at every lookup, takes finished pipelines into the
// maps and, in bounded batches, merges entries' stages into the program map and hands their
// pipelines to the pool's build jobs. Nothing here blocks a frame.
#include "video_core/renderer_vulkan/vk_background_warmup.h"

#include <cstdio>
#include <thread>

#include "common/logging/log.h"
#include "common/serdes.h"
#include "common/timer.h"
#include "ui/orvex_overlay.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/vk_async_compilation.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_binary_cache.h"
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace Vulkan {

namespace {

// Lookups may come far more often than this; spacing the batches bounds what the render thread
// hands over. With 32 entries a batch, at most 8000 entries a second are submitted.
constexpr u64 BatchIntervalNs = 4'000'000;
constexpr u64 ReportIntervalNs = 1'000'000'000;
// Applies to each pump, not each batch, so finished pipelines are still taken in between batches.
// What exceeds the limit stays queued in order for the next pump.
constexpr u64 MaxBuiltPerPump = 64;
constexpr u64 MaxEntriesPerBatch = 32;

double Seconds(u64 ns) {
    return static_cast<double>(ns) / 1e9;
}
double Milliseconds(u64 ns) {
    return static_cast<double>(ns) / 1e6;
}

// Adds the clock time of its scope to `total` and counts it in `count`, also when the scope
// throws.
class TimedScope {
public:
    // Keeps references to the state and both counters, so they must outlive the scope.
    TimedScope(const PipelineCache::BackgroundWarmup& state_, std::atomic<u64>& total_,
               std::atomic<u32>* count_ = nullptr)
        : state{state_}, total{total_}, count{count_}, start{state_.Now()} {}
    ~TimedScope() {
        total.fetch_add(state.Now() - start, std::memory_order_relaxed);
        if (count != nullptr) {
            count->fetch_add(1, std::memory_order_relaxed);
        }
    }
    TimedScope(const TimedScope&) = delete;
    TimedScope& operator=(const TimedScope&) = delete;

private:
    const PipelineCache::BackgroundWarmup& state;
    std::atomic<u64>& total;
    std::atomic<u32>* count;
    const u64 start;
};

// A rebuilt graphics pipeline takes its vertex input, multisample state and generated shaders from
// its stored record, so the stages' runtime information plays no part.
const std::array<Shader::RuntimeInfo, 6> no_runtime_infos{};

} // namespace

// What one build job needs, taken on the render thread. The job reads its own copies of the
// programs' records: the render thread keeps re-pointing those records at each draw's user data.
struct PipelineCache::WarmBuild {
    // Clock reading of the pump that submitted the job; its wait in the pool is counted from here.
    u64 queued_at = 0;
    bool is_compute = false;
    GraphicsPipelineKey graphics_key{};
    ComputePipelineKey compute_key = 0;
    GraphicsPipeline::SerializationSupport support;
    std::array<const Shader::Info*, 6> program_infos{}; // what the built pipeline points at
    std::array<std::unique_ptr<Shader::Info>, 6> infos; // what the build reads
    // Handed to OwnedInfo together with each record, so it is kept beside the copies for as long
    // as the job lives.
    std::array<std::array<u32, Shader::NumUserDataRegs>, 6> user_data{};
    std::array<vk::ShaderModule, 6> modules{};
    std::optional<Shader::Gcn::FetchShaderData> fetch;
};

// Takes effect at the next StartBackgroundWarmUp, which copies the clock into its state; a warm-up
// already running keeps the one it has. An empty clock selects the steady clock.
void PipelineCache::SetWarmupClock(WarmupClock clock) {
    warmup_clock = std::move(clock);
}

// Returns false only when the store cannot serve concurrent reads, in which case no state is
// created. True means either that the reader was queued or that there is nothing to warm; in the
// latter case `background_warmup` is left as it was.
bool PipelineCache::StartBackgroundWarmUp(u32 hardware_threads) {
    Storage::DataBase& store = Storage::DataBase::Instance();
    if (!store.ConcurrentReads()) {
        return false;
    }
    if (!CheckCacheProfile()) {
        return true; // nothing stored for this host: nothing to warm, and nothing to block on
    }
    // hardware_concurrency may itself return 0 when the count is unknown; BackgroundWarmupThreads
    // then gives one worker. Other results: 4 gives 1, 6 gives 4, 8 and above give 6.
    if (hardware_threads == 0) {
        hardware_threads = std::thread::hardware_concurrency();
    }
    background_warmup =
        std::make_unique<BackgroundWarmup>(warmup_clock ? warmup_clock : Common::SteadyNanoseconds);
    BackgroundWarmup& state = *background_warmup;
    state.start_time = state.Now();
    state.threads = BackgroundWarmupThreads(hardware_threads);
    state.pool = std::make_unique<WarmupPool>(state.threads, true);
    // The job refers to the state without owning it. That holds because StopWarmUp drains the pool
    // before it destroys the state, and the pool is the state's last member.
    state.pool->Queue([this, &state] {
        // The render thread finishes the warm-up once reading has ended, however it ended.
        struct EndOfReading {
            BackgroundWarmup& state;
            // Runs after the last entry was pushed, so once the render thread reads 0 here, an
            // empty entry queue stays empty. Were the flag left at 1 after an exception, the
            // finish would never be reached.
            ~EndOfReading() {
                state.reading.store(0);
            }
        } end_of_reading{state};
        const u64 start = state.Now();
        Storage::DataBase& blobs = Storage::DataBase::Instance();
        // Counted before the first blob is read, so that progress has its total early. Until this
        // store the render thread sees 0.
        state.total.store(static_cast<u32>(blobs.CountBlobs(Storage::BlobType::PipelineKey)));
        blobs.ForEachBlob(
            Storage::BlobType::PipelineKey,
            [&](std::vector<u8>&& blob) { ReadWarmEntry(state, std::move(blob)); },
            [&] { return state.stop_requested.load() != 0; });
        state.stage_map.clear(); // the entries keep their stages
        state.reader_wall_ns.store(state.Now() - start);
        return true;
    });
    std::printf("Pipeline warm-up: loading in the background (%u threads)\n", state.threads);
    std::fflush(stdout);
    return true;
}

// Decodes one key blob, loads the stages it names and ends in one of two ways: the entry is
// pushed, or `done` is raised at once. An entry must not vanish without either, or progress would
// stop short of the total: of 10 blobs with 2 unreadable, those 2 are counted here and 8 go on.
void PipelineCache::ReadWarmEntry(BackgroundWarmup& state, std::vector<u8>&& blob) {
    const u64 start = state.Now();
    Serialization::Archive archive{std::move(blob)};
    Serialization::Reader in{archive};
    BackgroundWarmup::Entry entry;
    std::array<u64, 6> stage_keys{};
    u32 version = 0;
    u32 type = 0;
    // The checks run in order and stop at the first failure, so a blob of another version is
    // refused before its type or key is read.
    bool readable = in.Pod(version) && version == KeyBlobVersion && in.Pod(type);
    if (readable) {
        // Any type other than the graphics one is read as a compute key.
        entry.is_compute = type != GraphicsKeyBlobType;
        if (entry.is_compute) {
            readable = in.Pod(entry.compute_key);
            // A compute pipeline has a single stage, and its key doubles as that stage's key, in
            // slot 0.
            stage_keys[0] = entry.compute_key;
        } else {
            readable = ReadGraphicsKeyBlob(in, entry.graphics_key, entry.support);
            stage_keys = entry.graphics_key.stage_hash;
        }
        // A key naming no stage (a compute key 0) has nothing to build from.
        readable = readable && std::any_of(stage_keys.begin(), stage_keys.end(),
                                           [](u64 stage_key) { return stage_key != 0; });
    }
    if (readable) {
        // The loop goes on after a slot has failed: the remaining stages are still loaded, and
        // later entries that share them find them in the map.
        for (u32 slot = 0; slot < stage_keys.size(); ++slot) {
            if (stage_keys[slot] != 0) {
                const auto stage = entry.is_compute ? Shader::SwStage::Compute
                                                    : static_cast<Shader::SwStage>(slot);
                // Null means only that the stage does not fit the slot. A stage that could not be
                // loaded comes back without a module, so its entry is still pushed and is dropped
                // in SubmitWarmEntries.
                entry.stage_refs[slot] = FindOrLoadWarmStage(state, stage_keys[slot], stage);
                // A stored stage that is not the slot's makes the whole entry unusable.
                readable = readable && entry.stage_refs[slot] != nullptr;
            }
        }
    }
    if (readable) {
        // Stamped after the stages are loaded, so the queue time holds only the wait for the
        // render thread.
        entry.queued_at = state.Now();
        state.entries.Push(std::move(entry));
    } else {
        state.done.fetch_add(1);
    }
    state.entries_ns.fetch_add(state.Now() - start, std::memory_order_relaxed);
    state.read_count.fetch_add(1);
}

// Looks the stage up by key and loads it on a miss. Failed loads are kept too, without a module,
// so a broken stage costs one attempt however many pipelines name it. The map has no lock and may
// be used by the reader alone.
std::shared_ptr<PipelineCache::WarmStage> PipelineCache::FindOrLoadWarmStage(
    BackgroundWarmup& state, u64 stage_key, Shader::SwStage slot) {
    if (const auto it = state.stage_map.find(stage_key); it != state.stage_map.end()) {
        // A stage loaded for one slot cannot serve another: a key first loaded as a vertex stage
        // gives null to an entry naming it as a fragment stage.
        return it->second->slot == slot ? it->second : nullptr;
    }
    const u64 start = state.Now();
    u64 module_ns = 0;
    auto stage = std::make_shared<WarmStage>();
    stage->device = instance.GetDevice();
    stage->program = std::make_unique<Program>();
    Shader::Info& info = stage->program->info;
    // The specialization points into the stage's own program for now; MergeWarmStage points it at
    // the map's program when that one already exists.
    stage->spec.info = &info;
    stage->slot = slot;
    std::optional<Serialization::Archive> meta = LoadStageMetaBlob(stage_key);
    const bool read =
        meta && LoadShaderMeta(*meta, info, stage->fetch, stage->spec, stage->perm_index);
    if (read && !StageFitsSlot(info, stage->spec, stage->perm_index, stage_key, slot)) {
        // Not kept: the stage may well fit the slot another entry names it in.
        state.meta_ns.fetch_add(state.Now() - start, std::memory_order_relaxed);
        return nullptr;
    }
    if (read) {
        std::vector<u32> spirv = LoadStageBinaryBlob(info.pgm_hash, stage->perm_index);
        if (!spirv.empty()) {
            const u64 module_start = state.Now();
            // The store holds the emitted words: a patch applies at each load.
            spirv = PatchedSpirv(std::move(spirv), info.pgm_hash, info.stage, stage->perm_index);
            stage->module = TryCompileSPV(spirv, stage->device);
            if (stage->module) {
                SetObjectName(stage->device, stage->module,
                              GetShaderName(info.stage, info.pgm_hash, stage->perm_index));
            }
            module_ns = state.Now() - module_start;
            state.modules_ns.fetch_add(module_ns, std::memory_order_relaxed);
            state.modules_count.fetch_add(1);
        }
    }
    // Module time is taken out so that the two totals do not overlap: a 10 ms load with 7 ms of
    // module creation adds 3 ms here and 7 ms to `modules_ns`.
    state.meta_ns.fetch_add(state.Now() - start - module_ns, std::memory_order_relaxed);
    // A stage without a module never merges: every pipeline using it is left to on-demand builds.
    stage->resolved = !stage->module;
    return state.stage_map.emplace(stage_key, std::move(stage)).first->second;
}

// Takes finished pipelines at every call, but submits, reports and tests for the end only when a
// batch is due. It returns at once when no warm-up exists or it has finished, which keeps later
// lookups cheap.
void PipelineCache::PumpWarmUp() {
    BackgroundWarmup* const state = background_warmup.get();
    if (state == nullptr || state->finished) {
        return;
    }
    const u64 now = state->Now();
    // The first pump has no predecessor; without this test the whole clock reading would count as
    // a gap.
    if (state->last_pump != 0) {
        state->gap_max_ns = std::max(state->gap_max_ns, now - state->last_pump);
    }
    state->last_pump = now;
    // Comes before the batch, so that the duplicate check in SubmitWarmEntries and the test for
    // the end see the pipelines just inserted.
    TakeWarmPipelines(*state);
    // With the last batch at 10 ms, a pump at 13 ms only takes finished pipelines, and one at 14
    // ms runs the next batch.
    if (state->last_batch == 0 || now - state->last_batch >= BatchIntervalNs) {
        state->last_batch = now;
        ++state->batches;
        // `done` leaves out failed build jobs, which the pool counts, so the two are added. The
        // larger of total and done is shown as the total, since the reader may not have counted
        // its blobs yet.
        const u32 done = state->done.load() + state->pool->failed.load();
        OrvexOverlay::SetBackgroundLoading(done, std::max(state->total.load(), done));
        SubmitWarmEntries(*state, now);
        if (state->last_report == 0 || now - state->last_report >= ReportIntervalNs) {
            state->last_report = now;
            std::printf("Warm-up progress: %.2f s, read %u, submitted %u, completed %u, done "
                        "%u/%u, batches %u, reading %u\n",
                        Seconds(now - state->start_time), state->read_count.load(),
                        state->submitted.load(), state->builds_completed.load(),
                        state->done.load(), state->total.load(), state->batches,
                        static_cast<u32>(state->reading.load()));
            std::fflush(stdout);
        }
        // The pool is asked before `built`: a job pushes its result before it counts as ended.
        if (state->reading.load() == 0 && state->entries.Empty() && state->pool->Idle() &&
            state->built.Empty()) {
            // Nothing can arrive any more at this point: the reader has ended and its queue is
            // empty, and build jobs are queued only by this thread.
            FinishBackgroundWarmUp(*state, now);
        }
    }
    // The pump that finishes the warm-up prints the profile before this line, so its own time is
    // missing from the printed figures.
    const u64 spent = state->Now() - now;
    state->pump_ns += spent;
    state->pump_max_ns = std::max(state->pump_max_ns, spent);
}

void PipelineCache::TakeWarmPipelines(BackgroundWarmup& state) {
    for (BackgroundWarmup::Built& built : state.built.Take(MaxBuiltPerPump)) {
        // A pipeline built on demand meanwhile stays; the rebuilt one was never used and goes.
        if (built.graphics && !graphics_pipelines.contains(built.graphics_key)) {
            InsertGraphicsPipeline(built.graphics_key, std::move(built.graphics), built.modules);
            ++state.loaded;
        } else if (built.compute && !compute_pipelines.contains(built.compute_key)) {
            // Compute pipelines use slot 0 alone, so the other modules are null.
            InsertComputePipeline(built.compute_key, std::move(built.compute), built.modules[0]);
            ++state.loaded;
        }
        // Raised for duplicates as well, while `loaded` counts insertions only. The final line may
        // therefore report fewer pipelines than the total although every entry was handled.
        state.done.fetch_add(1);
    }
}

// Turns up to one batch of entries into build jobs: it merges their stages into the program map,
// copies the program records and queues the job. An entry that gets no job is counted in `done`
// here.
void PipelineCache::SubmitWarmEntries(BackgroundWarmup& state, u64 now) {
    for (BackgroundWarmup::Entry& entry : state.entries.Take(MaxEntriesPerBatch)) {
        state.read_queue_ns.fetch_add(now - entry.queued_at, std::memory_order_relaxed);
        // Checked before any merging, so a pipeline already built on demand costs nothing more.
        // TakeWarmPipelines checks again, because a lookup may build the same one while the job
        // runs.
        const bool present = entry.is_compute ? compute_pipelines.contains(entry.compute_key)
                                              : graphics_pipelines.contains(entry.graphics_key);
        if (present) {
            state.done.fetch_add(1);
            continue;
        }
        // Shared because the job's closure captures it by value, while the record itself cannot be
        // copied on account of its unique_ptr members.
        auto build = std::make_shared<WarmBuild>();
        bool merged = true;
        {
            // Held for one entry's merges and released before the records are copied and the job
            // is queued, so other users of the program map wait for one entry at most, not for a
            // batch.
            const std::scoped_lock lock{program_mutex};
            // Stops at the first stage that cannot be merged. Stages merged before it stay in the
            // program map, where other entries and lookups can use them.
            for (u32 slot = 0; slot < entry.stage_refs.size() && merged; ++slot) {
                WarmStage* const stage = entry.stage_refs[slot].get();
                if (stage == nullptr) {
                    continue;
                }
                // A stage shared by many pipelines is merged for the first one; the others read
                // its stored outcome, where a null `merged_program` means refused.
                if (!stage->resolved) {
                    MergeWarmStage(*stage);
                }
                merged = stage->merged_program != nullptr;
                if (merged) {
                    build->program_infos[slot] = &stage->merged_program->info;
                    build->modules[slot] = stage->merged_module;
                }
                // The fetch data is the vertex stage's: later stages without any keep it.
                if (stage->fetch) {
                    build->fetch = stage->fetch;
                }
            }
        }
        // One refused stage drops the whole pipeline, which is then left to be built when a draw
        // or dispatch needs it.
        if (!merged) {
            state.done.fetch_add(1);
            continue;
        }
        for (u32 slot = 0; slot < build->program_infos.size(); ++slot) {
            if (build->program_infos[slot] != nullptr) {
                build->infos[slot] = OwnedInfo(*build->program_infos[slot], build->user_data[slot]);
            }
        }
        build->queued_at = now;
        build->is_compute = entry.is_compute;
        build->graphics_key = entry.graphics_key;
        build->compute_key = entry.compute_key;
        build->support = std::move(entry.support);
        state.submitted.fetch_add(1);
        state.pool->Queue([this, &state, build] { return BuildWarmPipeline(state, *build); });
    }
}

// Places the stage's module in the program map at its stored index, or refuses. For index 2: an
// equal permutation already at 2 is reused, an equal one at 0 refuses, a different one at 2
// refuses, and an empty 2 is filled. An unknown program is given to the map whole. The caller
// holds `program_mutex`.
bool PipelineCache::MergeWarmStage(WarmStage& stage) {
    // Set before any test so that a refusal is final too: a stage refused because of a compile in
    // flight is not tried again after that compile ends.
    stage.resolved = true;
    if (!stage.module || !stage.program) {
        return false;
    }
    const u64 hash = stage.program->info.pgm_hash;
    Program* program = FindProgram(hash);
    if (program == nullptr) {
        // Set before the specialization is copied, since the copy carries this pointer into the
        // map.
        stage.spec.info = &stage.program->info;
        stage.program->InsertPermut(stage.module, Shader::StageSpecialization{stage.spec},
                                    stage.perm_index);
        // The stage's own program pointer is null from here on; only the map's program may be
        // used.
        program = &InsertProgram(hash, std::move(stage.program));
    } else if (program->pending_compile) {
        // The compile in flight may become any permutation: placing one now could collide.
        return false;
    } else if (const auto found = FindPermutation(*program, stage.spec, stage.perm_index)) {
        if (*found != stage.perm_index) {
            return false;
        }
        // The program's module is used and `module_given` stays false, so the stage destroys its
        // own duplicate module when the last entry lets go of it.
        stage.merged_program = program;
        stage.merged_module = program->modules[*found].module;
        return true;
    } else if (stage.perm_index < program->modules.size() &&
               program->modules[stage.perm_index].module) {
        return false; // the index holds another permutation, whose module would be lost
    } else {
        // The stage's own program dies with the stage, so the copy stored in the map must point at
        // the record of the program that stays.
        stage.spec.info = &program->info;
        program->InsertPermut(stage.module, Shader::StageSpecialization{stage.spec},
                              stage.perm_index);
    }
    // Ownership of the module passes to the program; without this mark the stage's destructor
    // would destroy a module that pipelines are still built from.
    stage.module_given = true;
    stage.merged_program = program;
    stage.merged_module = stage.module;
    return true;
}

// Runs on a pool worker and leaves the pipeline maps alone: the result reaches the render thread
// through `built`. A build that returns false pushes nothing and does not raise `done`; PumpWarmUp
// adds the pool's count of failures instead.
bool PipelineCache::BuildWarmPipeline(BackgroundWarmup& state, WarmBuild& build) {
    state.build_queue_ns.fetch_add(state.Now() - build.queued_at, std::memory_order_relaxed);
    if (state.stop_requested.load() != 0) {
        return false; // a stop drops what has not begun
    }
    // Starts after the stop check, so dropped jobs are not counted as completed, while builds that
    // throw are.
    const TimedScope timer{state, state.builds_ns, &state.builds_completed};
    BackgroundWarmup::Built built;
    built.modules = build.modules;
    try {
        if (build.is_compute) {
            ComputePipeline::SerializationSupport sdata;
            built.compute_key = build.compute_key;
            built.compute = std::make_unique<ComputePipeline>(
                instance, scheduler, desc_heap, profile, *main_cache, build.compute_key,
                *build.infos[0], build.modules[0], sdata, true);
            // Built from the job's copy, the pipeline must refer to the program's own record
            // before it leaves, as the copy is freed with the job.
            built.compute->GetStage(Shader::SwStage::Compute) = build.program_infos[0];
        } else {
            std::array<const Shader::Info*, 6> infos{};
            for (u32 slot = 0; slot < infos.size(); ++slot) {
                // Stays null for a slot without a stage, and so does the program record assigned
                // to that slot below.
                infos[slot] = build.infos[slot].get();
            }
            built.graphics_key = build.graphics_key;
            built.graphics = std::make_unique<GraphicsPipeline>(
                instance, scheduler, desc_heap, profile, build.graphics_key, *main_cache, infos,
                no_runtime_infos, build.fetch, build.modules, build.support, true);
            // The copies go with the job; the pipeline reads the programs' records from now on.
            for (u32 slot = 0; slot < infos.size(); ++slot) {
                built.graphics->GetStage(static_cast<Shader::SwStage>(slot)) =
                    build.program_infos[slot];
            }
        }
    } catch (const PreloadFailure& failure) {
        // Only PreloadFailure becomes a skipped pipeline; any other exception leaves this method
        // and goes to the pool.
        LOG_WARNING("Render.Vulkan", "Stored pipeline {:#x} cannot be rebuilt ({}): skipped",
                    build.is_compute ? build.compute_key : HashKey(build.graphics_key),
                    failure.what());
        return false;
    }
    state.built.Push(std::move(built));
    return true;
}

// Called once, from the pump, when reader and build jobs have ended, so the counters it prints no
// longer change. Thread-seconds and item-seconds are sums over workers and items and may exceed
// the elapsed time: 6 workers busy for 10 s give 60 thread-s.
void PipelineCache::FinishBackgroundWarmUp(BackgroundWarmup& state, u64 now) {
    std::printf("Pipeline warm-up: %u of %u pipelines in %.2f s in the background (%u threads)\n",
                state.loaded, state.total.load(), Seconds(now - state.start_time), state.threads);
    std::fflush(stdout);
    LOG_INFO("Render", "Preloaded {} pipelines in the background", state.loaded);
    ReportPipelineBinaryCache();
    std::printf("Warm-up profile: reader wall %.3f s, entries %.3f s, shader IO/meta %.3f s, "
                "modules %.3f s (%u); GPU pump %.3f s, max %.3f ms, gap max %.3f ms, batches %u; "
                "builds %.3f thread-s, read queue %.3f item-s, build queue %.3f item-s\n",
                Seconds(state.reader_wall_ns.load()), Seconds(state.entries_ns.load()),
                Seconds(state.meta_ns.load()), Seconds(state.modules_ns.load()),
                state.modules_count.load(), Seconds(state.pump_ns),
                Milliseconds(state.pump_max_ns), Milliseconds(state.gap_max_ns), state.batches,
                Seconds(state.builds_ns.load()), Seconds(state.read_queue_ns.load()),
                Seconds(state.build_queue_ns.load()));
    const PipelineBinaryTimes binaries = GetPipelineBinaryTimes();
    std::printf("Pipeline binary profile: keys %.3f thread-s, disk/decode/migration %.3f "
                "thread-s, binary handles %.3f thread-s, driver restore %.3f thread-s, driver "
                "compile %.3f thread-s\n",
                Seconds(binaries.key_ns), Seconds(binaries.load_ns), Seconds(binaries.handles_ns),
                Seconds(binaries.restore_ns), Seconds(binaries.compile_ns));
    const u32 built = g_orvex_pipelines_built.load();
    const u64 total_ns = g_orvex_pipeline_total_ns.load();
    const u64 driver_ns = g_orvex_pipeline_driver_ns.load();
    // At least 1, so that the averages below do not divide by zero when no graphics pipeline was
    // built. For 50 pipelines with 10 s in total and 8 s in the driver, the line reads 200 ms
    // each, 160 ms driver and 40 ms rest.
    const double each = static_cast<double>(std::max(built, 1u));
    std::printf("Pipeline build time: %u graphics pipelines, %.1f ms each (driver %.1f ms, the "
                "rest %.1f ms), %.1f s in all\n",
                built, Milliseconds(total_ns) / each, Milliseconds(driver_ns) / each,
                (Milliseconds(total_ns) - Milliseconds(driver_ns)) / each, Seconds(total_ns));
    std::fflush(stdout);
    // Makes later pumps return at once. The state and its pool stay until StopWarmUp.
    state.finished = true;
    OrvexOverlay::SetBackgroundLoading(0, 0);
    Storage::DataBase::Instance().FinishPreload();
}

// The flag is raised before the pool is drained, so the reader is told to stop between blobs and
// jobs not yet begun return at once, rather than the whole backlog being worked off.
void PipelineCache::StopWarmUp() {
    if (!background_warmup) {
        return;
    }
    background_warmup->stop_requested.store(1);
    background_warmup->pool->Drain();
    // Entries and built pipelines still queued are destroyed here. Modules already merged stay
    // with their programs; the others go with their stages.
    background_warmup.reset();
    OrvexOverlay::SetBackgroundLoading(0, 0);
}

// The store is closed last, because the warm-up's reader loads from it and must have ended by
// then.
void PipelineCache::Sync() {
    StopWarmUp();
    FinishCompilations();
    Storage::DataBase::Instance().Close();
}

} // namespace Vulkan
