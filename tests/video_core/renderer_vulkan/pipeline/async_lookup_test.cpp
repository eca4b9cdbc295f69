// Lookups with asynchronous compilation on the software driver: new shaders and pipelines arrive
// from the compiler pools while their draws are skipped and counted, failures are logged once and
// never retried, and the pools finish everything queued before the cache goes.
#include <future>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/fetch/fetch_fixture.h"
#include "tests/support/pm4_stream.h"
#include "tests/video_core/renderer_vulkan/pipeline/lookup_fixture.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_async_compiler.h"
#include "video_core/renderer_vulkan/vk_frame_counters.h"

namespace {

using namespace LookupTest;

u32 PendingDraws() {
    return Vulkan::g_orvex_pending_draws.load();
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The cache with the settings asking for background compilation.
class AsyncEnv : public CacheEnv {
public:
    AsyncEnv() {
        SetAsync(true);
    }

    // Draws until the draw gets its pipeline, publishing what the pools finished between draws;
    // returns how many draws were skipped first.
    u32 DrawUntilReady(Vulkan::GraphicsPipeline*& pipeline, u32 rounds = 6) {
        for (u32 skipped = 0; skipped < rounds; ++skipped) {
            if ((pipeline = Draw()) != nullptr) {
                return skipped;
            }
            cache->PublishShaders(true);
            cache->PublishGraphics(true);
        }
        return rounds;
    }
};

TEST(AsyncLookup, FirstDrawsAreSkippedAndCountedUntilThePipelineArrives) {
    AsyncEnv env;
    const u32 pending = PendingDraws();
    const u32 created = env.cache->CreatedPipelines();
    Vulkan::GraphicsPipeline* pipeline = nullptr;
    const u32 skipped = env.DrawUntilReady(pipeline);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_GE(skipped, 2u) << "a new shader and then a new pipeline each skip a draw";
    EXPECT_EQ(PendingDraws() - pending, skipped);
    EXPECT_EQ(env.Draw(), pipeline);
    EXPECT_EQ(env.cache->CreatedPipelines() - created, 1u);
    EXPECT_EQ(env.translations.count.load(), 2u);

    // The published pipeline reads the programs' own records, not the build's copies.
    const Vulkan::Program* vs = env.cache->FindProgram(VsHash);
    const Vulkan::Program* fs = env.cache->FindProgram(FsHash);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(pipeline->GetStage(Shader::SwStage::Vertex), &vs->info);
    EXPECT_EQ(pipeline->GetStage(Shader::SwStage::Fragment), &fs->info);
    ASSERT_EQ(fs->modules.size(), 1u);
    EXPECT_EQ(fs->info.samplers.size(), 1u) << "the capture's record became the program's";
    EXPECT_TRUE(fs->info_copy);
}

TEST(AsyncLookup, ANewPermutationIsBuiltInTheBackgroundToo) {
    AsyncEnv env;
    Vulkan::GraphicsPipeline* first = nullptr;
    env.DrawUntilReady(first);
    ASSERT_NE(first, nullptr);
    env.SetSampler(0x1 | 1u << 15); // unnormalised coordinates: another fragment permutation
    Vulkan::GraphicsPipeline* second = nullptr;
    EXPECT_GE(env.DrawUntilReady(second), 2u);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(env.cache->FindProgram(FsHash)->modules.size(), 2u);
}

TEST(AsyncLookup, ACaptureThatThrowsMarksTheProgramFailed) {
    AsyncEnv env;
    env.translations.records[VsHash] = [](Shader::Info&) { throw 42; };
    testing::internal::CaptureStderr();
    const u32 pending = PendingDraws();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(env.Draw(), nullptr);
        env.cache->PublishShaders(true);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(log, "orvex: shader 0x1000/0 capture failed: Unknown compiler error"), 1u)
        << log;
    const Vulkan::Program* vs = env.cache->FindProgram(VsHash);
    ASSERT_NE(vs, nullptr);
    EXPECT_TRUE(vs->failed);
    EXPECT_TRUE(vs->modules.empty());
    EXPECT_EQ(PendingDraws() - pending, 3u);
}

// Graphics pipeline creation that throws, as a driver failure surfacing as an exception would.
class ThrowingPipelineCreation {
public:
    ThrowingPipelineCreation() {
        create = VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateGraphicsPipelines;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateGraphicsPipelines = &Throw;
    }
    ~ThrowingPipelineCreation() {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateGraphicsPipelines = create;
    }

private:
    static VKAPI_ATTR VkResult VKAPI_CALL Throw(VkDevice, VkPipelineCache, uint32_t,
                                                const VkGraphicsPipelineCreateInfo*,
                                                const VkAllocationCallbacks*, VkPipeline*) {
        throw std::runtime_error("driver refused");
    }

    PFN_vkCreateGraphicsPipelines create = nullptr;
};

TEST(AsyncLookup, APipelineWhoseBuildThrowsIsLoggedOnceAndStaysPending) {
    AsyncEnv env;
    testing::internal::CaptureStderr();
    Vulkan::GraphicsPipeline* pipeline = nullptr;
    {
        const ThrowingPipelineCreation throwing;
        env.DrawUntilReady(pipeline);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(env.Draw(), nullptr);
            env.cache->PublishGraphics(true);
        }
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pipeline, nullptr);
    EXPECT_EQ(Occurrences(log, "compilation failed: driver refused"), 1u) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex{"orvex: pipeline 0x[0-9a-f]+ compilation failed"}))
        << log;
    EXPECT_EQ(env.Draw(), nullptr) << "the key is not tried again";
}

TEST(AsyncLookup, FinishingRunsEveryQueuedTaskAndStopsThePools) {
    AsyncEnv env;
    // Both programs queued: the first draw queues the vertex program, the next the fragment one
    // once the draw gets past the vertex stage.
    EXPECT_EQ(env.Draw(), nullptr);
    env.cache->PublishShaders(true);
    EXPECT_EQ(env.Draw(), nullptr);
    env.cache->FinishCompilations();
    const Vulkan::Program* vs = env.cache->FindProgram(VsHash);
    const Vulkan::Program* fs = env.cache->FindProgram(FsHash);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(vs->modules.size(), 1u);
    EXPECT_EQ(fs->modules.size(), 1u);
    EXPECT_FALSE(fs->pending_compile);

    // Nothing can be queued any more: the draw of a new program is skipped and counted.
    const GuestProgram other{0x3000};
    env.regs.BindProgram(HwStage::Fs, other);
    const u32 pending = PendingDraws();
    EXPECT_EQ(env.Draw(), nullptr);
    EXPECT_EQ(PendingDraws() - pending, 1u);
    const Vulkan::Program* queued = env.cache->FindProgram(0x3000);
    ASSERT_NE(queued, nullptr);
    EXPECT_FALSE(queued->pending_compile);
    EXPECT_FALSE(queued->failed);
}

TEST(AsyncLookup, TheStatisticsLineShowsQueuesWaitsAndPoolReuse) {
    AsyncEnv env;
    testing::internal::CaptureStdout();
    env.cache->ReportCompilerStats(); // takes what earlier tests left
    testing::internal::GetCapturedStdout();
    Vulkan::GraphicsPipeline* pipeline = nullptr;
    env.DrawUntilReady(pipeline);
    ASSERT_NE(pipeline, nullptr);
    testing::internal::CaptureStdout();
    env.cache->ReportCompilerStats();
    env.cache->ReportCompilerStats();
    const std::string out = testing::internal::GetCapturedStdout();
    // Two captures one after the other: the second borrows the pools the first gave back.
    const std::regex line{"Compiler stats: capture queue 0, compile queue 0; queue waits: capture "
                          "[0-9]+\\.[0-9] ms, compile [0-9]+\\.[0-9] ms; pools retained 1, reused "
                          "1\nCompiler stats: capture queue 0, compile queue 0; queue waits: "
                          "capture 0\\.0 ms, compile 0\\.0 ms; pools retained 1, reused 0\n"};
    EXPECT_TRUE(std::regex_match(out, line)) << out;
}

TEST(AsyncLookup, TheStatisticsWindowReportsTheLiveCacheOnly) {
    auto env = std::make_unique<AsyncEnv>();
    testing::internal::CaptureStdout();
    Vulkan::ReportCompilerStatsOfRenderer();
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Compiler stats: capture queue ", 0), 0u);
    env.reset();
    testing::internal::CaptureStdout();
    Vulkan::ReportCompilerStatsOfRenderer();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// What the emission of a vertex program read of its fetch sub-shader's V#, once the test let it.
struct EmissionProbe {
    std::promise<void> go;
    std::shared_future<void> allowed = go.get_future().share();
    std::atomic<u32> stride{0};
    bool let_go = false;

    void LetGo() {
        if (!std::exchange(let_go, true)) {
            go.set_value();
        }
    }
    ~EmissionProbe() {
        LetGo();
    }
};

// Emits on the compile worker as the recompiler does: a vertex program's emission reads the
// attributes' V#s through the fetch sub-shader (here the first one's stride).
class ProbedEmission final : public Vulkan::TranslatedShader {
public:
    ProbedEmission(const Shader::Info& info_, std::vector<u32> words_,
                   const Shader::Backend::Bindings& after_, EmissionProbe& probe_)
        : info{info_}, words{std::move(words_)}, after{after_}, probe{probe_} {}

    std::vector<u32> Emit(Shader::Backend::Bindings& bindings) override {
        if (info.has_fetch_shader) {
            probe.allowed.wait();
            const auto fetch = Shader::Gcn::ParseFetchShader(info);
            probe.stride = fetch->attributes.at(0).GetSharp(info).stride();
        }
        bindings = after;
        return std::move(words);
    }

private:
    const Shader::Info& info;
    std::vector<u32> words;
    Shader::Backend::Bindings after;
    EmissionProbe& probe;
};

class EmitLaterTranslator final : public Vulkan::ShaderTranslator {
public:
    EmitLaterTranslator(Translations& translations, EmissionProbe& probe_)
        : fixed{translations}, probe{probe_} {}

    std::vector<u32> Translate(std::span<const u32> code, Shader::Info& info,
                               const Shader::RuntimeInfo& runtime, const Shader::Profile& profile,
                               Shader::Backend::Bindings& bindings) override {
        return fixed.Translate(code, info, runtime, profile, bindings);
    }
    std::unique_ptr<Vulkan::TranslatedShader> TranslateForLater(
        std::span<const u32> code, Shader::Info& info, const Shader::RuntimeInfo& runtime,
        const Shader::Profile& profile, const Shader::Backend::Bindings& bindings) override {
        Shader::Backend::Bindings after = bindings;
        std::vector<u32> words = fixed.Translate(code, info, runtime, profile, after);
        return std::make_unique<ProbedEmission>(info, std::move(words), after, probe);
    }

private:
    FixedTranslator fixed;
    EmissionProbe& probe;
};

// The guest reuses its V# table for the next draw while the vertex program of this one still
// waits for its emission: the emission reads the V# the draw had.
TEST(AsyncLookup, TheCompileJobReadsTheFetchShadersVSharpsAsTheDrawLeftThem) {
    EmissionProbe probe;
    AsyncEnv env;
    env.cache.reset();
    Vulkan::SetShaderTranslatorFactory(
        [&] { return std::make_unique<EmitLaterTranslator>(env.translations, probe); });
    env.cache = std::make_unique<Vulkan::PipelineCache>(SharedInstance(), env.env.scheduler,
                                                        *env.liverpool, 16);
    // s[2:3] the fetch sub-shader, s[4:5] its V# table; the V# is dword 3 of the table.
    const std::vector<u32> fetch = Shader::Gcn::Test::OneAttributeFetch().Words();
    std::array<u32, 8> table{};
    const auto set_stride = [&table](u32 stride) {
        // A four-component 32-bit float attribute.
        table[3] = 0x10000;
        table[4] = stride << 16;
        table[5] = 1024;
        table[6] = 4 | 5 << 3 | 6 << 6 | 7 << 9 | 7 << 12 | 14 << 15;
    };
    const auto set_pair = [&env](u32 sgpr, const void* address) {
        const u64 value = reinterpret_cast<u64>(address);
        env.regs.SetUserData(HwStage::Vs, sgpr, static_cast<u32>(value));
        env.regs.SetUserData(HwStage::Vs, sgpr + 1, static_cast<u32>(value >> 32));
    };
    set_pair(2, fetch.data());
    set_pair(4, table.data());
    env.translations.records[VsHash] = [](Shader::Info& info) {
        info.has_fetch_shader = 1;
        info.fetch_shader_sgpr_base = 2;
    };
    set_stride(16);
    // The first draws queue the programs, the fragment one first.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(env.Draw(), nullptr);
        if (env.cache->FindProgram(VsHash) != nullptr) {
            break;
        }
        env.cache->PublishShaders(true);
    }
    ASSERT_NE(env.cache->FindProgram(VsHash), nullptr);
    set_stride(32);
    probe.LetGo();
    env.cache->PublishShaders(true);
    EXPECT_EQ(probe.stride.load(), 16u);
    ASSERT_NE(env.cache->FindProgram(VsHash), nullptr);
    EXPECT_EQ(env.cache->FindProgram(VsHash)->modules.size(), 1u);
}

// The capture of a vertex program's first draw parses its fetch sub-shader: one the guest left
// unusable fails the capture alone, logged once with the cause, and the program is not captured
// again.
TEST(AsyncLookup, AnUnusableFetchShaderFailsTheCaptureAlone) {
    AsyncEnv env;
    Shader::Gcn::Test::GuardedPages pages;
    const u64 unreadable = reinterpret_cast<u64>(pages.Inaccessible());
    env.regs.SetUserData(HwStage::Vs, 2, static_cast<u32>(unreadable));
    env.regs.SetUserData(HwStage::Vs, 3, static_cast<u32>(unreadable >> 32));
    env.translations.records[VsHash] = [](Shader::Info& info) {
        info.has_fetch_shader = 1;
        info.fetch_shader_sgpr_base = 2;
    };
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(env.Draw(), nullptr);
        env.cache->PublishShaders(true);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = fmt::format(
        "orvex: shader {:#x}/0 capture failed: fetch shader at {:#x} is not readable", VsHash,
        unreadable);
    EXPECT_EQ(Occurrences(err, line), 1u) << err;
    ASSERT_NE(env.cache->FindProgram(VsHash), nullptr);
    EXPECT_TRUE(env.cache->FindProgram(VsHash)->failed);
}

TEST(AsyncLookup, ADispatchStillCompilesAtOnce) {
    AsyncEnv env;
    const GuestProgram program{0x4000};
    env.translations.records[0x4000] = [](Shader::Info& info) { info.buffers.push_back({}); };
    DispatchingRasterizer rasterizer{*env.cache};
    rasterizer.RunDispatches(*env.liverpool, program, 1, 1);
    ASSERT_EQ(rasterizer.pipelines.size(), 1u);
    EXPECT_NE(rasterizer.pipelines[0], nullptr);
}

} // namespace
