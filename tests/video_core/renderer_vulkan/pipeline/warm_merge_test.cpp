// Stored stages of the background warm-up merged into the program map: a new program is taken
// whole, a permutation already present is shared, and anything that could lose or collide with a
// live permutation refuses the merge, leaving its pipelines to be built on demand.
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/pipeline/lookup_fixture.h"
#include "video_core/renderer_vulkan/vk_async_compilation.h"
#include "video_core/renderer_vulkan/vk_background_warmup.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace {

using namespace LookupTest;
using Vulkan::PipelineCache;

// Up to four hardware threads give one worker. Above that two are left free, with a ceiling of six
// workers: 5 gives 3, 8 gives 6, and 32 still gives 6. The blocking warm-up's pool differs at four
// threads, where it takes two workers.
TEST(BackgroundWarmup, PoolSizeLeavesTheGameRoom) {
    struct Case {
        u32 hardware;
        u32 threads;
    };
    for (const Case& c : {Case{1, 1}, Case{4, 1}, Case{5, 3}, Case{6, 4}, Case{8, 6}, Case{32, 6}}) {
        EXPECT_EQ(Vulkan::BackgroundWarmupThreads(c.hardware), c.threads) << c.hardware;
    }
}

TEST(BackgroundWarmup, InboxHandsOverInOrderAndInBoundedBatches) {
    Vulkan::WarmupInbox<int> inbox;
    EXPECT_TRUE(inbox.Empty());
    std::thread producer{[&] {
        for (int i = 0; i < 100; ++i) {
            inbox.Push(i);
        }
    }};
    // The producer has finished before anything is taken, so the sizes below are exact: 100 items
    // leave as 64 and then 36.
    producer.join();
    const std::vector<int> first = inbox.Take(64);
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first.front(), 0);
    EXPECT_EQ(first.back(), 63);
    const std::vector<int> rest = inbox.Take(64);
    ASSERT_EQ(rest.size(), 36u);
    EXPECT_EQ(rest.front(), 64);
    EXPECT_TRUE(inbox.Empty());
    // Taking from an empty inbox returns an empty batch at once instead of waiting for a producer.
    EXPECT_TRUE(inbox.Take(64).empty());
}

// The cache after one synchronous draw: the vertex program holds permutation 0.
class MergeEnv : public CacheEnv {
public:
    // Draws first, because the program enters the map only when a draw needs it. The checks here
    // are EXPECT since ASSERT cannot be used in a constructor.
    MergeEnv() {
        EXPECT_NE(Draw(), nullptr);
        vs = cache->FindProgram(VsHash);
    }

    // A loaded stage of program `hash` for permutation `index` with the given key.
    std::unique_ptr<PipelineCache::WarmStage> Stage(u64 hash, u64 index,
                                                    const Shader::StageSpecialization& spec) {
        auto stage = std::make_unique<PipelineCache::WarmStage>();
        stage->device = SharedInstance().GetDevice();
        stage->program = std::make_unique<Vulkan::Program>();
        stage->program->info = Shader::Info{HwStage::Vs, SwStage::Vertex, hash};
        stage->spec = spec;
        // The copied key still points at the Info of the program it was taken from, so it is
        // turned to this stage's own.
        stage->spec.info = &stage->program->info;
        stage->perm_index = index;
        stage->module = Vulkan::CompileSPV(VertexWords(), stage->device);
        return stage;
    }
    // The live key with its fetch data toggled, so it differs from the live one whichever state
    // that has.
    Shader::StageSpecialization OtherSpec() const {
        Shader::StageSpecialization spec = vs->modules[0].spec;
        // Fetch data where the live permutation has none: another key.
        spec.fetch_shader_data = spec.fetch_shader_data ? std::nullopt
                                                        : std::optional{Shader::Gcn::FetchShaderData{}};
        return spec;
    }
    bool Merge(PipelineCache::WarmStage& stage) {
        return cache->MergeWarmStage(stage);
    }

    // Not owned: the program belongs to the cache's map and goes with the cache.
    Vulkan::Program* vs = nullptr;
};

TEST(BackgroundWarmup, ANewProgramIsTakenWithItsPermutationAtTheStoredIndex) {
    MergeEnv env;
    // No live program has this hash, so the merge hands over the whole program. Index 2 makes the
    // module list three long, with slots 0 and 1 left empty.
    auto stage = env.Stage(0x7000, 2, env.vs->modules[0].spec);
    ASSERT_TRUE(env.Merge(*stage));
    const Vulkan::Program* program = env.cache->FindProgram(0x7000);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(stage->merged_program, program);
    ASSERT_EQ(program->modules.size(), 3u);
    EXPECT_EQ(program->modules[2].module, stage->module);
    EXPECT_FALSE(program->modules[0].module);
    // The key must point at the Info of the program now in the map, not at anything that ends with
    // the stage.
    EXPECT_EQ(program->modules[2].spec.info, &program->info);
    EXPECT_EQ(stage->merged_module, stage->module);
    // Set when the program has taken over the module, so that the stage no longer counts it as its
    // own.
    EXPECT_TRUE(stage->module_given);
    EXPECT_TRUE(stage->resolved);
}

TEST(BackgroundWarmup, AnEqualPermutationAtTheSameIndexIsShared) {
    MergeEnv env;
    // Same key and same index as the live permutation: the stage is pointed at the live module and
    // the list does not grow.
    auto stage = env.Stage(VsHash, 0, env.vs->modules[0].spec);
    ASSERT_TRUE(env.Merge(*stage));
    EXPECT_EQ(stage->merged_program, env.vs);
    EXPECT_EQ(stage->merged_module, env.vs->modules[0].module);
    EXPECT_FALSE(stage->module_given) << "the stage's own module goes with the stage";
    EXPECT_EQ(env.vs->modules.size(), 1u);
}

TEST(BackgroundWarmup, ANewPermutationTakesAFreeIndexOfALiveProgram) {
    MergeEnv env;
    // Index 3 lies past the single live permutation, so the list grows to four.
    auto stage = env.Stage(VsHash, 3, env.OtherSpec());
    ASSERT_TRUE(env.Merge(*stage));
    ASSERT_EQ(env.vs->modules.size(), 4u);
    EXPECT_EQ(env.vs->modules[3].module, stage->module);
    EXPECT_EQ(env.vs->modules[3].spec.info, &env.vs->info);
    EXPECT_TRUE(stage->module_given);
}

TEST(BackgroundWarmup, MergesThatWouldCollideAreRefused) {
    struct Case {
        const char* what;
        u64 index;
        bool other_spec;
        bool compile_in_flight;
        bool without_module;
    };
    // Each case breaks a single condition. The last two use a new key at a free index, which would
    // otherwise merge as in the test above.
    for (const Case& c : {
             Case{"an equal permutation at another index", 1, false, false, false},
             Case{"another permutation where the index is taken", 0, true, false, false},
             Case{"a compile in flight", 1, true, true, false},
             Case{"a stage whose module could not be made", 1, true, false, true},
         }) {
        // A new environment for each case, so the program starts with exactly one permutation.
        MergeEnv env;
        auto stage = env.Stage(VsHash, c.index, c.other_spec ? env.OtherSpec()
                                                             : env.vs->modules[0].spec);
        if (c.compile_in_flight) {
            env.vs->pending_compile = std::make_shared<Vulkan::AsyncShaderCompilation>();
        }
        if (c.without_module) {
            // The module is destroyed before its handle is cleared, as nothing else could free it
            // afterwards.
            stage->device.destroyShaderModule(stage->module);
            stage->module = vk::ShaderModule{};
        }
        EXPECT_FALSE(env.Merge(*stage)) << c.what;
        // A refused stage counts as resolved too. The null merged_program is what tells it from
        // one that was taken.
        EXPECT_TRUE(stage->resolved) << c.what;
        EXPECT_EQ(stage->merged_program, nullptr) << c.what;
        EXPECT_FALSE(stage->module_given) << c.what;
        EXPECT_EQ(env.vs->modules.size(), 1u) << c.what;
        env.vs->pending_compile.reset();
    }
}

} // namespace
