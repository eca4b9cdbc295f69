// The background warm-up over a real store on the software driver, with a clock the test moves by
// hand: what an earlier run stored comes back while lookups go on, shared stages are loaded once,
// the render thread's share stays within its bounds and cadences, pipelines built on demand or
// stages with a compile in flight are left alone, and a stop ends it at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/pipeline/store_env.h"
#include "ui/orvex_overlay.h"
#include "video_core/renderer_vulkan/vk_background_warmup.h"
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"

namespace {

using namespace LookupTest;
using namespace StoreTest;
using Vulkan::PipelineCache;
using Warmup = PipelineCache::BackgroundWarmup;

constexpr u64 Ms = 1'000'000;

// The fragment program of the store fixture's pipeline `index`.
u64 FragmentHash(u32 index) {
    return FsHash + 0x100 * (index + 1);
}

std::span<const u32> GeometryWords() {
    static const u32 words[] = {
#include "pass.geom.inc"
    };
    return words;
}

// Nanoseconds that move only when the test says. The warm-up's workers read it too: while `hold`
// answers true for the warm-up's state they wait in the call, which lets a test stop the reader
// between two key blobs.
class TestClock {
public:
    u64 Read() {
        if (std::this_thread::get_id() != test_thread) {
            const Warmup* warmup = state.load();
            while (warmup == nullptr) {
                std::this_thread::yield();
                warmup = state.load();
            }
            if (hold && hold(*warmup)) {
                holds.fetch_add(1);
                while (hold(*warmup)) {
                    std::this_thread::yield();
                }
            }
            u32 seen = reads_seen.load();
            const u32 reads = warmup->read_count.load();
            while (seen < reads && !reads_seen.compare_exchange_weak(seen, reads)) {
            }
        }
        return now.load();
    }

    std::atomic<u64> now{1'000'000 * Ms};
    const std::thread::id test_thread = std::this_thread::get_id();
    std::atomic<const Warmup*> state{nullptr};
    std::function<bool(const Warmup&)> hold; // set before the warm-up starts
    std::atomic<u32> reads_seen{0};          // the most key blobs read, as the workers saw it
    std::atomic<u32> holds{0};               // how often a worker has started to wait in `hold`
};

// A store an earlier run filled, and a later run's cache warming up from it on the test clock.
class WarmEnv : public StoreEnv {
public:
    // The first run: `count` pipelines sharing one vertex stage; then the later run's cache.
    void RunFirst(u32 count) {
        EXPECT_FALSE(Cache().CheckCacheProfile());
        for (Vulkan::GraphicsPipeline* pipeline : DrawPipelines(count)) {
            ASSERT_NE(pipeline, nullptr);
        }
        Restart();
    }
    // Starts the warm-up with a pool for `hardware_threads`; returns its start line.
    std::string Start(u32 hardware_threads = 4) {
        Cache().SetWarmupClock([this] { return clock.Read(); });
        testing::internal::CaptureStdout();
        EXPECT_TRUE(Cache().StartBackgroundWarmUp(hardware_threads));
        const std::string out = testing::internal::GetCapturedStdout();
        state = Cache().BackgroundWarmupState();
        clock.state.store(state);
        return out;
    }
    void WaitUntil(const std::function<bool()>& condition) const {
        while (!condition()) {
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
    }
    // Until the reader's job has ended and left the pool idle.
    void WaitForReader() const {
        WaitUntil([this] { return state->reading.load() == 0 && state->pool->Idle(); });
    }
    // One pump `advance` after the previous clock reading; what it printed.
    std::string Pump(u64 advance) {
        clock.now += advance;
        testing::internal::CaptureStdout();
        Cache().PumpWarmUp();
        return testing::internal::GetCapturedStdout();
    }
    // Batch rounds until the warm-up has finished; what they printed.
    std::string PumpUntilFinished(const std::function<void()>& between = {}) {
        std::string out;
        while (!state->finished) {
            out += Pump(4 * Ms);
            if (between) {
                between();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        }
        return out;
    }
    PipelineCache& Cache() {
        return *env.cache;
    }
    // Draws the first `count` pipelines, each of which must be found or built; returns how many
    // pipelines this run's lookups have built.
    u32 DrawAllCountingBuilds(u32 count) {
        for (Vulkan::GraphicsPipeline* pipeline : DrawPipelines(count)) {
            EXPECT_NE(pipeline, nullptr);
        }
        return Cache().CreatedPipelines();
    }
    Vulkan::GraphicsPipelineKey KeyOf(u32 pipeline) {
        return DrawPipelines(pipeline + 1)[pipeline]->GetGraphicsKey();
    }

    TestClock clock;
    const Warmup* state = nullptr;
};

OrvexOverlay::BackgroundProgress Overlay() {
    return OrvexOverlay::BackgroundLoading();
}

// Blobs anyone may have edited: a pipeline whose stage sits in the wrong slot, whose SPIR-V was cut
// short or whose record cannot build is passed over, with a Warning for the last, and the rest
// load.
TEST(BackgroundWarmup, DamagedOrEditedPipelinesArePassedOver) {
    WarmEnv warm;
    warm.RunFirst(4);
    DamageStoredPipeline(warm, FragmentHash(0), Damage::StageInWrongSlot);
    DamageStoredPipeline(warm, FragmentHash(1), Damage::TruncatedSpirv);
    DamageStoredPipeline(warm, FragmentHash(2), Damage::UnbuildableRecord);
    testing::internal::CaptureStderr();
    warm.Start();
    warm.WaitForReader();
    const std::string out = warm.PumpUntilFinished();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Pipeline warm-up: 1 of 4 pipelines in "), std::string::npos) << out;
    EXPECT_NE(log.find("cannot be rebuilt (a stored generated shader is not SPIR-V): skipped"),
              std::string::npos)
        << log;
    EXPECT_EQ(warm.DrawAllCountingBuilds(4), 3u) << "the three are built on demand";
}

TEST(BackgroundWarmup, ALaterRunGetsEveryStoredPipelineBackWithSharedStagesLoadedOnce) {
    WarmEnv warm;
    warm.RunFirst(100);
    const u32 translations = warm.env.translations.count.load();
    const u32 threads = Vulkan::BackgroundWarmupThreads(std::thread::hardware_concurrency());
    // Builds wait until every entry is submitted, so that their results come in all at once.
    std::atomic<bool> hold_builds{true};
    warm.clock.hold = [&](const Warmup& state) {
        return state.reading.load() == 0 && hold_builds.load();
    };
    EXPECT_EQ(warm.Start(0),
              fmt::format("Pipeline warm-up: loading in the background ({} threads)\n", threads));
    warm.WaitForReader();
    testing::internal::CaptureStderr();
    std::string out;
    for (u32 round = 0; round < 4; ++round) {
        out += warm.Pump(4 * Ms);
    }
    EXPECT_EQ(warm.state->submitted.load(), 100u);
    hold_builds = false;
    warm.WaitUntil([&] { return warm.state->builds_completed.load() == 100; });
    out += warm.Pump(1 * Ms);
    EXPECT_EQ(warm.state->loaded, 64u) << "64 finished pipelines per pump";
    out += warm.PumpUntilFinished();
    testing::internal::GetCapturedStderr();

    EXPECT_NE(out.find(fmt::format("Pipeline warm-up: 100 of 100 pipelines in ")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(fmt::format(" s in the background ({} threads)\n", threads)),
              std::string::npos);
    for (const char* line : {"Pipeline binary cache: ", "Warm-up profile: reader wall ",
                             "Pipeline binary profile: keys ", "Pipeline build time: "}) {
        EXPECT_EQ(Count(out, line), 1u) << line << out;
    }
    // One vertex module for the hundred pipelines, one fragment module each.
    EXPECT_EQ(warm.state->modules_count.load(), 101u);
    EXPECT_NE(out.find(" s (101); GPU pump "), std::string::npos) << out;
    const Vulkan::Program* vertex = warm.Cache().FindProgram(VsHash);
    ASSERT_NE(vertex, nullptr);
    EXPECT_EQ(vertex->modules.size(), 1u);
    EXPECT_EQ(warm.env.translations.count.load(), translations) << "nothing is translated";
    EXPECT_EQ(Overlay().total, 0u) << "the background line is hidden at the end";

    // The lookups find every pipeline, pointing at the programs' own records.
    const u32 compiles = Compiles();
    const std::vector<Vulkan::GraphicsPipeline*> pipelines = warm.DrawPipelines(100);
    EXPECT_EQ(Compiles(), compiles);
    EXPECT_EQ(warm.Cache().CreatedPipelines(), 0u);
    for (u32 i = 0; i < pipelines.size(); ++i) {
        ASSERT_NE(pipelines[i], nullptr);
        EXPECT_EQ(pipelines[i]->GetStage(SwStage::Vertex), &vertex->info);
        const Vulkan::Program* fragment = warm.Cache().FindProgram(FragmentHash(i));
        ASSERT_NE(fragment, nullptr);
        EXPECT_EQ(pipelines[i]->GetStage(SwStage::Fragment), &fragment->info);
    }
    EXPECT_EQ(warm.Pump(4 * Ms), "") << "a finished warm-up does nothing";
}

TEST(BackgroundWarmup, ThePumpTakesBoundedBatchesAtMostEveryFourMillisecondsAndReportsEachSecond) {
    WarmEnv warm;
    warm.RunFirst(40);
    // Builds wait while the test says, so that the warm-up outlasts the pumps below.
    std::atomic<bool> hold_builds{false};
    warm.clock.hold = [&](const Warmup& state) {
        return state.reading.load() == 0 && hold_builds.load();
    };
    warm.Start();
    warm.WaitForReader();

    const std::string first = warm.Pump(0);
    EXPECT_EQ(warm.state->submitted.load(), 32u) << "32 entries per batch";
    EXPECT_EQ(Count(first, "Warm-up progress: "), 1u) << first;
    EXPECT_EQ(first.rfind("Warm-up progress: 0.00 s, read 40, submitted 32, completed ", 0), 0u)
        << first;
    EXPECT_NE(first.find("/40, batches 1, reading 0\n"), std::string::npos) << first;
    EXPECT_GT(Overlay().total, 0u) << "the background line shows from the first round";

    // 2 ms later: finished pipelines are taken, entries are not, and nothing is printed.
    warm.WaitUntil([&] { return warm.state->builds_completed.load() >= 1; });
    hold_builds = true;
    EXPECT_EQ(warm.Pump(2 * Ms), "");
    EXPECT_EQ(warm.state->submitted.load(), 32u);
    EXPECT_EQ(warm.state->batches, 1u);
    EXPECT_GE(warm.state->loaded, 1u);

    // 4 ms after the batch: the rest is taken; the next report waits for a second to pass.
    EXPECT_EQ(warm.Pump(2 * Ms), "");
    EXPECT_EQ(warm.state->submitted.load(), 40u);
    EXPECT_EQ(warm.state->batches, 2u);
    EXPECT_EQ(warm.Pump(500 * Ms), "");
    const std::string later = warm.Pump(500 * Ms);
    EXPECT_EQ(later.rfind("Warm-up progress: 1.00 s, read 40, submitted 40, ", 0), 0u) << later;
    EXPECT_NE(later.find(", batches 4, reading 0\n"), std::string::npos) << later;

    hold_builds = false;
    EXPECT_NE(warm.PumpUntilFinished().find("Pipeline warm-up: 40 of 40 pipelines in "),
              std::string::npos);
}

TEST(BackgroundWarmup, APipelineBuiltOnDemandMeanwhileIsSkipped) {
    WarmEnv warm;
    warm.RunFirst(8);
    std::atomic<bool> released{false};
    warm.clock.hold = [&](const Warmup&) { return !released.load(); };
    warm.Start();
    // The lookup pumps first: its round finds nothing read yet and reports so.
    testing::internal::CaptureStdout();
    ASSERT_NE(warm.DrawPipelines(1)[0], nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Warm-up progress: 0.00 s, read 0, submitted 0, completed 0, done 0/", 0),
              0u)
        << out;
    EXPECT_EQ(warm.Cache().CreatedPipelines(), 1u);
    released = true;
    warm.WaitForReader();

    EXPECT_NE(warm.PumpUntilFinished().find("Pipeline warm-up: 7 of 8 pipelines in "),
              std::string::npos);
    EXPECT_EQ(warm.state->submitted.load(), 7u) << "the entry of the built key is not built again";
    EXPECT_EQ(warm.state->done.load(), 8u);
    EXPECT_EQ(warm.DrawAllCountingBuilds(8), 1u);
}

TEST(BackgroundWarmup, AStageWithACompileInFlightFailsThePipelinesUsingIt) {
    WarmEnv warm;
    warm.RunFirst(8);
    // This run's draws compile in the background: the first one's fragment stage is published,
    // the second one queues the shared vertex stage, which nothing publishes before the warm-up
    // merges.
    warm.env.SetAsync(true);
    EXPECT_EQ(warm.DrawPipelines(1)[0], nullptr);
    warm.Cache().PublishShaders(true);
    EXPECT_EQ(warm.DrawPipelines(1)[0], nullptr);
    ASSERT_NE(warm.Cache().FindProgram(VsHash)->pending_compile, nullptr);
    warm.Start();
    warm.WaitForReader();
    EXPECT_NE(warm.PumpUntilFinished().find("Pipeline warm-up: 0 of 8 pipelines in "),
              std::string::npos);
    EXPECT_EQ(warm.state->submitted.load(), 0u);
    EXPECT_EQ(warm.state->done.load(), 8u);

    // Their draws build them on demand.
    warm.env.SetAsync(false);
    EXPECT_EQ(warm.DrawAllCountingBuilds(8), 8u);
}

TEST(BackgroundWarmup, AGeometryPipelineKeepsItsVertexStagesFetchData) {
    WarmEnv warm;
    EXPECT_FALSE(warm.Cache().CheckCacheProfile());
    // Stored beside a drawn pipeline: the same state with a vertex stage that has fetch data and
    // a geometry stage that has none.
    Vulkan::GraphicsPipelineKey key = warm.KeyOf(0);
    const auto store_stage = [](Shader::HwStage hw, SwStage sw, u64 hash,
                                std::optional<Shader::Gcn::FetchShaderData> fetch,
                                std::span<const u32> words) {
        const Shader::Info info{hw, sw, hash};
        Shader::StageSpecialization spec{info, Shader::RuntimeInfo{sw, hw}, Shader::Profile{}, {}};
        spec.fetch_shader_data = fetch; // stored with the specialisation
        Vulkan::RegisterShaderMeta(info, fetch, spec, Vulkan::PermutationHash(hash, 0), 0);
        Vulkan::RegisterShaderBinary({words.begin(), words.end()}, hash, 0);
        return Vulkan::PermutationHash(hash, 0);
    };
    key.stage_hash[static_cast<u32>(SwStage::Vertex)] = store_stage(
        Shader::HwStage::Vs, SwStage::Vertex, 0x5000, Shader::Gcn::FetchShaderData{}, VertexWords());
    key.stage_hash[static_cast<u32>(SwStage::Geometry)] = store_stage(
        Shader::HwStage::Gs, SwStage::Geometry, 0x6000, std::nullopt, GeometryWords());
    Vulkan::RegisterPipelineData(key, Vulkan::HashKey(key), {});
    warm.Restart();

    warm.Start();
    warm.WaitForReader();
    EXPECT_NE(warm.PumpUntilFinished().find("Pipeline warm-up: 2 of 2 pipelines in "),
              std::string::npos);
    const Vulkan::GraphicsPipeline* pipeline = warm.Cache().FindGraphicsPipeline(key);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_TRUE(pipeline->GetFetchShader().has_value());
    EXPECT_EQ(pipeline->GetStage(SwStage::Geometry), &warm.Cache().FindProgram(0x6000)->info);
}

TEST(BackgroundWarmup, AStopWhileReadingEndsTheReaderAndDropsQueuedBuilds) {
    WarmEnv warm;
    warm.RunFirst(8);
    // The reader waits before its second key blob until the stop is asked for.
    warm.clock.hold = [](const Warmup& state) {
        return state.read_count.load() >= 1 && state.stop_requested.load() == 0;
    };
    warm.Start(4);
    ASSERT_EQ(warm.state->threads, 1u) << "the reader holds the only worker";
    // Stopped before it waits, the reader would end before the second blob instead.
    warm.WaitUntil([&] { return warm.clock.holds.load() == 1; });
    warm.Pump(0);
    ASSERT_EQ(warm.state->submitted.load(), 1u) << "one build queued behind the reader";
    EXPECT_GT(Overlay().total, 0u);

    const u32 built = Vulkan::g_orvex_pipelines_built.load();
    testing::internal::CaptureStdout();
    warm.Cache().StopWarmUp();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(warm.Cache().BackgroundWarmupState(), nullptr);
    EXPECT_EQ(warm.clock.reads_seen.load(), 2u) << "the reader ends after the blob it was reading";
    EXPECT_EQ(Vulkan::g_orvex_pipelines_built.load(), built) << "the queued build never ran";
    EXPECT_EQ(Overlay().total, 0u);
    // Lookups go on without it.
    EXPECT_EQ(warm.DrawAllCountingBuilds(8), 8u);
}

TEST(BackgroundWarmup, WithoutStoredPipelinesTheFirstRoundAfterReadingFinishesAtNoneOfNone) {
    WarmEnv warm;
    warm.RunFirst(0);
    warm.Start();
    warm.WaitForReader();
    const std::string out = warm.Pump(0);
    EXPECT_EQ(out.rfind("Warm-up progress: 0.00 s, read 0, submitted 0, completed 0, done 0/0, "
                        "batches 1, reading 0\n"
                        "Pipeline warm-up: 0 of 0 pipelines in 0.00 s in the background "
                        "(1 threads)\n",
                        0),
              0u)
        << out;
    EXPECT_TRUE(warm.state->finished);
    EXPECT_EQ(Overlay().total, 0u);
}

TEST(BackgroundWarmup, KeyBlobsWithoutStagesOrOfAnotherVersionAreCountedWithoutABuild) {
    WarmEnv warm;
    warm.RunFirst(0);
    std::vector<u8> old_version = Vulkan::ComputeKeyBlob(2);
    old_version[0] = 4;
    WriteFile(warm.Dir() / (Vulkan::ComputeKeyBlobName(2) + ".key"), old_version);
    WriteFile(warm.Dir() / (Vulkan::ComputeKeyBlobName(0) + ".key"), Vulkan::ComputeKeyBlob(0));
    warm.Start();
    warm.WaitForReader();
    EXPECT_NE(warm.Pump(0).find("Pipeline warm-up: 0 of 2 pipelines in "), std::string::npos);
    EXPECT_EQ(warm.state->done.load(), 2u);
    EXPECT_EQ(warm.state->submitted.load(), 0u);
}

TEST(BackgroundWarmup, SyncEndsTheWarmupAndClosesTheStore) {
    WarmEnv warm;
    warm.RunFirst(8);
    warm.Start();
    warm.Cache().Sync();
    EXPECT_EQ(warm.Cache().BackgroundWarmupState(), nullptr);
    EXPECT_FALSE(Store().IsOpen());
    EXPECT_EQ(Overlay().total, 0u);
}

TEST(BackgroundWarmup, BuildsReadTheirOwnRecordsWhileDrawsRepointThePrograms) {
    WarmEnv warm;
    // The fragment programs sample an image whose T# is user data: a pipeline's build reads it
    // through the record's flattened user data to count the image's level descriptors.
    warm.env.translations.records[FsHash] = [](Shader::Info& info) {
        Shader::ImageResource image{};
        image.dword_source = 0xFF;
        image.dword_offsets = {4, 5, 6, 7, 8, 9, 10, 11};
        image.mip_mode = Shader::MipMode::ShaderSelects;
        info.rt_export_mask = 1;
        info.images.push_back(image);
    };
    warm.RunFirst(32);
    warm.Start(8);
    warm.WaitForReader();
    // Between the rounds, draws point the programs' records at their user data while builds run;
    // they queue their own builds instead of waiting for them.
    warm.env.SetAsync(true);
    while (!warm.state->finished) {
        warm.Pump(4 * Ms);
        warm.DrawPipelines(32);
    }
    warm.env.SetAsync(false);
    warm.Cache().PublishGraphics(true);
    for (Vulkan::GraphicsPipeline* pipeline : warm.DrawPipelines(32)) {
        ASSERT_NE(pipeline, nullptr);
        EXPECT_EQ(pipeline->GetStage(SwStage::Vertex), &warm.Cache().FindProgram(VsHash)->info);
    }
}

TEST(BackgroundWarmup, AnAsynchronousBuildOfAKeyTheWarmupBroughtIsDropped) {
    WarmEnv warm;
    EXPECT_FALSE(warm.Cache().CheckCacheProfile());
    const Vulkan::GraphicsPipelineKey key = warm.KeyOf(0);
    warm.Restart();
    // This run compiles the two stages in the background and queues the pipeline's build ...
    warm.env.SetAsync(true);
    for (u32 stage = 0; stage < 2; ++stage) {
        EXPECT_EQ(warm.DrawPipelines(1)[0], nullptr);
        warm.Cache().PublishShaders(true);
    }
    EXPECT_EQ(warm.DrawPipelines(1)[0], nullptr);
    // ... while the warm-up brings the same key, which draws then use.
    warm.Start();
    warm.WaitForReader();
    warm.PumpUntilFinished();
    Vulkan::GraphicsPipeline* warmed = warm.Cache().FindGraphicsPipeline(key);
    ASSERT_NE(warmed, nullptr);
    warm.Cache().PublishGraphics(true);
    EXPECT_EQ(warm.Cache().FindGraphicsPipeline(key), warmed);
    EXPECT_EQ(warm.Cache().CreatedPipelines(), 0u);
}

// A later run started as the presenter starts it, on the steady clock: no loading screen, the
// warm-up brings every stored pipeline back while the render thread pumps, and the lookups then
// compile nothing.
TEST(BackgroundWarmup, ALaterRunStartsInTheBackgroundAndItsLookupsCompileNothing) {
    class NoScreen final : public PipelineCache::LoadingScreen {
    public:
        void SetLoading(bool, u32, u32) override {
            ++calls;
        }
        void PresentLoadingFrame() override {
            ++calls;
        }
        u32 calls = 0;
    } screen;
    StoreEnv store;
    EXPECT_FALSE(store.env.cache->CheckCacheProfile());
    for (Vulkan::GraphicsPipeline* pipeline : store.DrawPipelines(8)) {
        ASSERT_NE(pipeline, nullptr);
    }
    store.Restart();
    testing::internal::CaptureStdout();
    store.env.cache->ChooseStartupMode(screen);
    if (store.env.cache->BackgroundWarmupState() == nullptr) {
        FAIL() << "no background warm-up: " << testing::internal::GetCapturedStdout();
    }
    while (!store.env.cache->BackgroundWarmupState()->finished) {
        store.env.cache->PumpWarmUp();
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(screen.calls, 0u);
    const size_t started = out.find("Pipeline warm-up: loading in the background (");
    const size_t finished = out.find("Pipeline warm-up: 8 of 8 pipelines in ");
    ASSERT_NE(started, std::string::npos) << out;
    ASSERT_NE(finished, std::string::npos) << out;
    EXPECT_LT(started, finished);

    const u32 compiles = Compiles();
    for (Vulkan::GraphicsPipeline* pipeline : store.DrawPipelines(8)) {
        EXPECT_NE(pipeline, nullptr);
    }
    EXPECT_EQ(Compiles(), compiles);
    EXPECT_EQ(store.env.cache->CreatedPipelines(), 0u);
}

} // namespace
