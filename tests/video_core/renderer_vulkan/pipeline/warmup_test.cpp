// The persistent pipeline cache over a real store on the software driver: the profile check of a
// first and a later run, the blocking warm-up rebuilding what an earlier run registered without
// compiling anything, stale blobs, the warm-up pool, and the start-up mode choice.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "common/settings.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/scoped_env.h"
#include "tests/video_core/renderer_vulkan/pipeline/store_env.h"
#include "video_core/cache_storage.h"
#include "video_core/renderer_vulkan/vk_pipeline_serialization.h"
#include "video_core/renderer_vulkan/vk_warmup_pool.h"

namespace {

namespace fs = std::filesystem;
using namespace LookupTest;
using namespace StoreTest;

// The first check finds no profile, answers false and writes one; the check after the restart
// compares against it and answers true.
TEST(PipelineWarmup, AFirstRunWritesTheProfileAndALaterRunReadsIt) {
    StoreEnv store;
    EXPECT_FALSE(store.env.cache->CheckCacheProfile());
    // Restart waits for the queued writes and closes the store, so the size below is that of a
    // finished file.
    store.Restart();
    EXPECT_EQ(fs::file_size(store.Dir() / "profile.bin"), sizeof(Shader::Profile));
    EXPECT_TRUE(store.env.cache->CheckCacheProfile());
}

TEST(PipelineWarmup, AProfileOfAnotherSizeWarnsClearsTheStoreAndIsWritten) {
    StoreEnv store;
    fs::create_directories(store.Dir());
    // 60 bytes where the profile takes 64: the size alone rules the file out, whatever its bytes
    // say.
    WriteFile(store.Dir() / "profile.bin", std::vector<u8>(60, 1));
    // A key blob from before the check, so that the clearing of the store can be seen.
    WriteFile(store.Dir() / "g_0x0000000000000001.key", Vulkan::ComputeKeyBlob(1));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store.env.cache->CheckCacheProfile());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Pipeline cache profile has unexpected size (60 != 64)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Pipeline cache isn't compatible with current system: rebuilding it"),
              std::string::npos);
    // The new profile goes through the write queue, so the files are looked at only once the queue
    // is empty.
    store.Flush();
    EXPECT_FALSE(fs::exists(store.Dir() / "g_0x0000000000000001.key"));
    EXPECT_EQ(fs::file_size(store.Dir() / "profile.bin"), sizeof(Shader::Profile));
}

TEST(PipelineWarmup, WithTheCacheSwitchedOffNothingIsReadOrWritten) {
    // The switch is read once per process.
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_PIPELINE_CACHE", "0"}})) {
        // The rest of the test runs only in the process that was started with the switch set.
        return;
    }
    ASSERT_FALSE(EmulatorSettingsImpl::IsPipelineCacheEnabled());
    StoreEnv store;
    EXPECT_FALSE(store.env.cache->CheckCacheProfile());
    EXPECT_FALSE(Store().IsOpen());
    // Drawing works without a store; the pipeline is simply not kept.
    ASSERT_NE(store.DrawPipelines(1)[0], nullptr);
    store.env.cache->WarmUp();
    // Neither the draw nor the warm-up has created the directory.
    EXPECT_FALSE(fs::exists(store.Dir()));
}

// The first run registers eight pipelines; two key blobs of an older version lie beside them.
void RunFirst(StoreEnv& store) {
    EXPECT_FALSE(store.env.cache->CheckCacheProfile());
    for (Vulkan::GraphicsPipeline* pipeline : store.DrawPipelines(8)) {
        ASSERT_NE(pipeline, nullptr);
    }
    // Registration only queues the writes, so the files are counted after the queue has drained.
    store.Flush();
    ASSERT_EQ(store.Files(".key").size(), 8u);
    // One vertex program and eight fragment programs.
    ASSERT_EQ(store.Files(".meta").size(), 9u);
    ASSERT_EQ(store.Files(".spv").size(), 9u);
    for (const u64 old : {1, 2}) {
        std::vector<u8> blob = Vulkan::ComputeKeyBlob(old);
        // The first byte of a key blob holds its version. Setting it to 4 makes the blob stale, so
        // later warm-ups see ten pipelines and can build at most eight.
        blob[0] = 4;
        WriteFile(store.Dir() / Vulkan::ComputeKeyBlobName(old).append(".key"), blob);
    }
    // The new cache starts with no programs and no pipelines, so whatever the tests find in it
    // before drawing came from the store.
    store.Restart();
}

TEST(PipelineWarmup, ALaterRunRebuildsWhatWasRegisteredAndDrawsWithoutCompiling) {
    StoreEnv store;
    RunFirst(store);
    std::vector<std::pair<u32, u32>> progress;
    // The count is read after the first run, whose draws did translate.
    const u32 translations = store.env.translations.count.load();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The callback gets the number done and the total after each pipeline, the stale ones
    // included.
    store.env.cache->WarmUp([&](u32 done, u32 total) { progress.emplace_back(done, total); });
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Pipeline warm-up: 8 of 10 pipelines in "), std::string::npos) << out;
    // No pool is used here, which the summary reports as 0 threads.
    EXPECT_NE(out.find(" s (0 threads)\n"), std::string::npos) << out;
    EXPECT_NE(log.find("2 stale pipelines were found. Consider re-generating the cache"),
              std::string::npos)
        << log;
    // Ten calls for eight pipelines built and two passed over, with the done count going from 1 to
    // 10.
    ASSERT_EQ(progress.size(), 10u);
    for (u32 i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].first, i + 1);
        EXPECT_GE(progress[i].second, progress[i].first);
    }
    EXPECT_EQ(store.env.translations.count.load(), translations) << "nothing is translated again";

    // Read after the warm-up, so that the difference belongs to the draws alone.
    const u32 compiles = Compiles();
    for (Vulkan::GraphicsPipeline* pipeline : store.DrawPipelines(8)) {
        EXPECT_NE(pipeline, nullptr);
    }
    EXPECT_EQ(Compiles(), compiles);
    // Pipelines made by the warm-up are not counted as created, and no draw had to make one.
    EXPECT_EQ(store.env.cache->CreatedPipelines(), 0u);
}

TEST(PipelineWarmup, APoolBuildsThePipelinesOfAParallelWarmup) {
    // The pool is used although the value reads "false": it is enough that the variable is set.
    // The damage test further down passes a null value to run without the pool.
    const orvex::test::ScopedEnv parallel{"ORVEX_PARALLEL_WARMUP", "false"};
    StoreEnv store;
    RunFirst(store);
    testing::internal::CaptureStdout();
    store.env.cache->WarmUp();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Pipeline warm-up: 8 of 10 pipelines in "), std::string::npos) << out;
    // Worked out with the same function as the cache uses, because the number depends on the
    // machine.
    const u32 threads = Vulkan::WarmupPoolThreads(std::thread::hardware_concurrency());
    EXPECT_NE(out.find(fmt::format(" s ({} threads)\n", threads)), std::string::npos) << out;
    const u32 compiles = Compiles();
    for (Vulkan::GraphicsPipeline* pipeline : store.DrawPipelines(8)) {
        EXPECT_NE(pipeline, nullptr);
    }
    // Pipelines built by the pool's workers are found by the draws just like those of the
    // single-threaded warm-up.
    EXPECT_EQ(Compiles(), compiles);
}

TEST(PipelineWarmup, AMissingStageBlobFailsItsPipelineOnly) {
    StoreEnv store;
    RunFirst(store);
    // The fixture gives its fragment programs the hashes FsHash + 0x100, FsHash + 0x200 and so on,
    // so this is the stage of the first pipeline. Meta blobs are named by the permutation hash,
    // here for index 0.
    const u64 first_fragment = Vulkan::PermutationHash(FsHash + 0x100, 0);
    fs::remove(store.Dir() / (Vulkan::StageMetaBlobName(first_fragment) + ".meta"));
    testing::internal::CaptureStdout();
    store.env.cache->WarmUp();
    const std::string out = testing::internal::GetCapturedStdout();
    // The eight good pipelines less the one without its meta blob; the total still counts it and
    // the two stale ones.
    EXPECT_NE(out.find("Pipeline warm-up: 7 of 10 pipelines in "), std::string::npos) << out;
    // Only the pipeline whose stage was missing is compiled by its draw.
    const u32 created = store.env.cache->CreatedPipelines();
    for (Vulkan::GraphicsPipeline* pipeline : store.DrawPipelines(8)) {
        EXPECT_NE(pipeline, nullptr);
    }
    // Seven draws find a warmed pipeline and one builds its own.
    EXPECT_EQ(store.env.cache->CreatedPipelines() - created, 1u);
}

// Blobs anyone may have edited: whatever one pipeline's blobs hold, that pipeline is passed over
// as stale (its draw builds it again) and the others load, in the blocking warm-up with and
// without its pool.
TEST(PipelineWarmup, ADamagedOrEditedPipelineIsStaleInEitherBlockingMode) {
    const std::pair<Damage, const char*> damages[] = {
        {Damage::TruncatedSpirv, "truncated SPIR-V"},
        {Damage::SpirvWordCount, "an instruction past the end"},
        {Damage::StageInWrongSlot, "a stage in the wrong slot"},
        {Damage::NineTargets, "nine targets"},
        {Damage::UnbuildableRecord, "a record that cannot build"},
    };
    for (const bool parallel : {false, true}) {
        const orvex::test::ScopedEnv pool{"ORVEX_PARALLEL_WARMUP", parallel ? "1" : nullptr};
        for (const auto& [damage, what] : damages) {
            SCOPED_TRACE(fmt::format("{}{}", what, parallel ? " (pool)" : ""));
            // A new store for each damage, so that each warm-up meets exactly one damaged
            // pipeline.
            StoreEnv store;
            RunFirst(store);
            // RunFirst ends with a restart, so the store is closed and no pending write can
            // replace the edited file.
            DamageStoredPipeline(store, FsHash + 0x100, damage);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            store.env.cache->WarmUp();
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string log = testing::internal::GetCapturedStderr();
            // Every kind of damage costs just its own pipeline: seven of the eight good ones still
            // load.
            EXPECT_NE(out.find("Pipeline warm-up: 7 of 10 pipelines in "), std::string::npos)
                << out << log;
            // The one kind whose log line is checked here. The key is changed to a rectangle list,
            // but the stored record was made without the generated shaders that needs.
            if (damage == Damage::UnbuildableRecord) {
                EXPECT_NE(log.find("cannot be rebuilt (a stored generated shader is not "
                                   "SPIR-V): skipped"),
                          std::string::npos)
                    << log;
            }
            const u32 created = store.env.cache->CreatedPipelines();
            for (Vulkan::GraphicsPipeline* pipeline : store.DrawPipelines(8)) {
                EXPECT_NE(pipeline, nullptr);
            }
            // The damaged pipeline is built anew by its draw and the other seven are found, so a
            // bad blob costs one build and no lost draw.
            EXPECT_EQ(store.env.cache->CreatedPipelines() - created, 1u);
        }
    }
}

// The store keeps the words the translator emitted: a shader patch is applied at every load, so
// one that is removed stops applying instead of living on in the cache.
TEST(PipelineWarmup, ShaderPatchesApplyAtEachLoadAndAreNeverStored) {
    // The patch's line is an Info line.
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_GPU_LOG", "info"}})) {
        // The log level has to be in place when the process starts, so the test proper runs in a
        // process of its own.
        return;
    }
    orvex::test::TempDir shaders;
    // The path is not put back, which is fine in a process that runs this test alone.
    Common::FS::SetUserPath(Common::FS::PathType::ShaderDir, shaders.path());
    const u64 fragment = FsHash + 0x100;
    // Width 18 counts the "0x", which leaves the 16 hex digits used in shader names; the patch is
    // for permutation 0 of the fragment stage.
    const fs::path patch = fs::path{shaders.path()} / "patch" /
                           fmt::format("fs_{:#018x}_0.spv", fragment);
    // Another generator word: the same module, told apart from the emitted one.
    std::vector<u32> patched{FragmentWords().begin(), FragmentWords().end()};
    // Word 2 of a SPIR-V header names the generator. The exclusive-or changes that word alone, so
    // the patched module builds like the emitted one yet compares unequal to it.
    patched[2] ^= 0x00AB0000;
    fs::create_directories(patch.parent_path());
    std::ofstream{patch, std::ios::binary}.write(reinterpret_cast<const char*>(patched.data()),
                                                 static_cast<std::streamsize>(patched.size() * 4));

    StoreEnv store;
    EXPECT_FALSE(store.env.cache->CheckCacheProfile());
    testing::internal::CaptureStderr();
    ASSERT_NE(store.DrawPipelines(1)[0], nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Using shader patch"), std::string::npos);
    // The stored words are read back below, so their write must have finished.
    store.Flush();
    const std::vector<u32> stored = Vulkan::LoadStageBinaryBlob(fragment, 0);
    // The draw used the patch, but the store received the words as emitted.
    EXPECT_EQ(stored, std::vector<u32>(FragmentWords().begin(), FragmentWords().end()));

    // The order matters: both rounds load the same stored blobs, and only the second runs after
    // the patch file is gone.
    for (const bool patch_present : {true, false}) {
        SCOPED_TRACE(patch_present ? "with the patch" : "patch removed");
        if (!patch_present) {
            fs::remove(patch);
        }
        store.Restart();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        store.env.cache->WarmUp();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("Pipeline warm-up: 1 of 1 pipelines in "), std::string::npos) << out;
        // Checked both ways: the line must appear while the patch exists and must be missing once
        // it is removed.
        EXPECT_EQ(log.find("Using shader patch") != std::string::npos, patch_present) << log;
    }
}

TEST(PipelineWarmup, AStoredComputePipelineIsBuiltFromItsKeyMetaAndSpirvBlobs) {
    StoreEnv store;
    EXPECT_FALSE(store.env.cache->CheckCacheProfile());
    // What a dispatch of program 0x4000 registers: its meta and SPIR-V blobs and its key.
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, 0x4000};
    // The info is filled in before the specialisation below, which is built from it.
    info.buffers.push_back({});
    info.flat_buffer.resize(Shader::NumUserDataRegs);
    const Shader::StageSpecialization spec{
        info, Shader::RuntimeInfo{Shader::SwStage::Compute, Shader::HwStage::Cs},
        Shader::Profile{}, {}};
    // A compute pipeline has a single stage, so its key is simply that stage's permutation hash.
    const Vulkan::ComputePipelineKey key = Vulkan::PermutationHash(0x4000, 0);
    // Meta, SPIR-V and key are stored as separate blobs, and the warm-up needs all three to build
    // the pipeline. Index 0 has to agree in the meta, the binary and the hash that forms the key.
    Vulkan::RegisterShaderMeta(info, spec.fetch_shader_data, spec, key, 0);
    const std::span<const u32> words = ComputeWords();
    Vulkan::RegisterShaderBinary({words.begin(), words.end()}, 0x4000, 0);
    Vulkan::RegisterPipelineData(key, Vulkan::ComputePipeline::SerializationSupport{});
    // Writes out what was registered and drops the first cache, so the pipeline found below can
    // only come from the blobs.
    store.Restart();

    testing::internal::CaptureStdout();
    store.env.cache->WarmUp();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Pipeline warm-up: 1 of 1 pipelines in "), std::string::npos) << out;
    Vulkan::ComputePipeline* pipeline = store.env.cache->FindComputePipeline(key);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(pipeline->GetComputeKey(), key);
    // The program enters the map along with the pipeline.
    EXPECT_NE(store.env.cache->FindProgram(0x4000), nullptr);
}

TEST(PipelineWarmup, OnDemandOpensTheStoreWithoutReadingIt) {
    StoreEnv store;
    RunFirst(store);
    testing::internal::CaptureStdout();
    // The store holds eight usable pipelines at this point, and none of them is loaded.
    store.env.cache->StartOnDemand();
    const std::string out = testing::internal::GetCapturedStdout();
    // The whole output is compared, so a warm-up summary would fail the test.
    EXPECT_EQ(out, "Pipeline startup: on demand, no bulk warm-up\n");
    EXPECT_TRUE(Store().IsOpen());
    // Nothing was preloaded: each draw builds its pipeline, and what it builds is registered.
    const u32 created = store.env.cache->CreatedPipelines();
    ASSERT_NE(store.DrawPipelines(1)[0], nullptr);
    // The pipeline is built even though the store has a blob for it, which shows that the blobs
    // were not read.
    EXPECT_EQ(store.env.cache->CreatedPipelines() - created, 1u);
}

TEST(PipelineWarmup, AStoredPermutationThatAnotherIndexAlreadyHoldsIsRefused) {
    StoreEnv store;
    EXPECT_FALSE(store.env.cache->CheckCacheProfile());
    ASSERT_NE(store.DrawPipelines(1)[0], nullptr);
    // Closes the store, so the files can be edited by hand below.
    store.Restart();
    // The fragment stage's blobs now say that its only permutation has index 1, as an earlier
    // run that built another permutation first would have stored it: the meta blob under the
    // stage key of index 1, and the pipeline's key naming that stage key.
    const u64 fragment = FsHash + 0x100;
    const u64 stage_key = Vulkan::PermutationHash(fragment, 1);
    const fs::path meta =
        store.Dir() / (Vulkan::StageMetaBlobName(Vulkan::PermutationHash(fragment, 0)) + ".meta");
    std::vector<u8> blob = ReadBytes(meta);
    // Bytes 8 to 15 of the meta blob hold the stage key and byte 16 starts the permutation index.
    // Both are changed together with the file name, so the blob agrees with itself and only the
    // live program contradicts it.
    std::memcpy(blob.data() + 8, &stage_key, sizeof(stage_key));
    blob[16] = 1;
    // Removed so that index 1 is the only one the stored meta blobs know.
    fs::remove(meta);
    WriteFile(store.Dir() / (Vulkan::StageMetaBlobName(stage_key) + ".meta"), blob);
    // The SPIR-V blob is named by program hash and index, so index 1 needs a file of its own.
    fs::copy_file(store.Dir() / (Vulkan::StageBinaryBlobName(fragment, 0) + ".spv"),
                  store.Dir() / (Vulkan::StageBinaryBlobName(fragment, 1) + ".spv"));
    // A single draw was stored, so there is exactly one key blob.
    const fs::path key = store.Files(".key").at(0);
    std::vector<u8> key_blob = ReadBytes(key);
    std::memcpy(key_blob.data() + 8, &stage_key, sizeof(stage_key)); // the fragment slot
    WriteFile(key, key_blob);
    // This run has built the same permutation at index 0 before the warm-up reads the store.
    ASSERT_NE(store.DrawPipelines(1)[0], nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    store.env.cache->WarmUp();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string log = testing::internal::GetCapturedStderr();
    // Taking the stored stage would put the same permutation at both index 0 and index 1, so it is
    // refused and its pipeline is not preloaded.
    EXPECT_NE(out.find("Pipeline warm-up: 0 of 1 pipelines in "), std::string::npos) << out;
    EXPECT_NE(log.find(fmt::format("Cached permutation 1 of fs_{:x} conflicts with index 0, "
                                   "skipping preload",
                                   fragment)),
              std::string::npos)
        << log;
}

TEST(PipelineWarmup, AStoredPermutationWhoseIndexAnotherPermutationHoldsIsRefused) {
    StoreEnv store;
    EXPECT_FALSE(store.env.cache->CheckCacheProfile());
    ASSERT_NE(store.DrawPipelines(1)[0], nullptr);
    store.Restart();
    // This run's first draw samples with unnormalised coordinates: another specialisation of the
    // fragment program now holds index 0, which the stored one names as well.
    store.env.SetSampler(0x1 | 1u << 15);
    // The draw comes before the warm-up so that the live permutation takes index 0 first.
    ASSERT_NE(store.DrawPipelines(1)[0], nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    store.env.cache->WarmUp();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string log = testing::internal::GetCapturedStderr();
    // The stored stage is refused rather than allowed to replace the live one at the same index.
    EXPECT_NE(out.find("Pipeline warm-up: 0 of 1 pipelines in "), std::string::npos) << out;
    EXPECT_NE(log.find(fmt::format("Cached permutation 0 of fs_{:x} conflicts with index 0",
                                   FsHash + 0x100)),
              std::string::npos)
        << log;
    // The live permutation keeps its module: its pipeline is still found without a compile.
    const u32 compiles = Compiles();
    // The sampler is still the unnormalised one, so this asks for the live permutation and not for
    // the stored one.
    ASSERT_NE(store.DrawPipelines(1)[0], nullptr);
    EXPECT_EQ(Compiles(), compiles);
}

// Notes each call of the loading screen as a line of text, in the order the calls arrive, so that
// a test can check the sequence. The flag is written as true or false, followed by the done and
// total counts.
class RecordingScreen final : public Vulkan::PipelineCache::LoadingScreen {
public:
    void SetLoading(bool shown, u32 done, u32 total) override {
        calls.push_back(fmt::format("loading {} {} {}", shown, done, total));
    }
    void PresentLoadingFrame() override {
        calls.push_back("frame");
    }
    std::vector<std::string> calls;
};

TEST(PipelineWarmup, WithoutPipelineBinariesOrABackgroundWarmupTheBlockingOneRuns) {
    // Switches the background warm-up off, which leaves the blocking one for the start-up choice
    // to fall back on.
    const orvex::test::ScopedEnv background{"ORVEX_BACKGROUND_WARMUP", "0"};
    StoreEnv store;
    RunFirst(store);
    RecordingScreen screen;
    testing::internal::CaptureStdout();
    store.env.cache->ChooseStartupMode(screen);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Pipeline warm-up: 8 of 10 pipelines in "), std::string::npos) << out;
    // Must hold before the entries are read by index. It is a lower bound because progress adds
    // calls between the first two and the last.
    ASSERT_GE(screen.calls.size(), 3u);
    EXPECT_EQ(screen.calls.front(), "loading true 0 0");
    // A frame is presented as soon as the screen is switched on, before any progress is known.
    EXPECT_EQ(screen.calls[1], "frame");
    // The last call takes the screen down again, with both counts back at 0.
    EXPECT_EQ(screen.calls.back(), "loading false 0 0");
}

TEST(WarmupPool, SizesLeaveTwoHardwareThreadsAndStayWithinSix) {
    // Hardware threads less two, kept between one and six: 1 and 3 both give 1, 4 gives 2, 8 gives
    // 6 and 32 stays at 6.
    const std::pair<u32, u32> sizes[] = {{1, 1}, {3, 1}, {4, 2}, {5, 3}, {8, 6}, {32, 6}};
    for (const auto& [hardware, workers] : sizes) {
        EXPECT_EQ(Vulkan::WarmupPoolThreads(hardware), workers) << hardware;
    }
}

TEST(WarmupPool, JobsThatFailOrThrowAreCountedAndLogged) {
    Vulkan::PipelineCache::WarmupPool pool{2, false};
    u32 wakes = 0;
    // With no job queued, the wait returns without calling the callback even once.
    pool.Wait([&] { ++wakes; });
    EXPECT_EQ(wakes, 0u) << "an idle pool returns at once";
    // Capturing starts before the first job is queued, since the jobs may run at once on the
    // workers.
    testing::internal::CaptureStderr();
    pool.Queue([] { return true; });
    pool.Queue([] { return false; });
    // An exception counts as a failed job and does not leave the worker, whether or not it derives
    // from std::exception.
    pool.Queue([]() -> bool { throw std::runtime_error{"no memory for the pipeline"}; });
    pool.Queue([]() -> bool { throw 7; });
    // An empty callback is accepted. The counts and the log are read only after this wait, when
    // all four jobs have ended.
    pool.Wait({});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pool.completed.load(), 1u);
    // The false result and both exceptions are counted alike.
    EXPECT_EQ(pool.failed.load(), 3u);
    EXPECT_EQ(Count(log, "orvex: warm-up pipeline failed: no memory for the pipeline\n"), 1u)
        << log;
    // The line break in the pattern keeps it from matching the longer line with a message. The two
    // failures without a message give one such line between them.
    EXPECT_EQ(Count(log, "orvex: warm-up pipeline failed\n"), 1u) << log;
}

} // namespace
