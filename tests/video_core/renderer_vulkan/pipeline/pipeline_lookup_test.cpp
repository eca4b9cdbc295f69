// Pipeline lookups of the draw and dispatch paths on the software driver: programs compiled once and
// found again, permutations for sampler set-ups, prepared draws accepted only while their state
// holds, holes among permutations, a dispatch through the command processor, and preparation workers
// looking programs up while the GPU thread adds to them.
#include <array>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/singleton.h"
#include "core/platform.h"
#include "tests/shader_recompiler/frontend/fetch/fetch_fixture.h"
#include "tests/support/pm4_stream.h"
#include "tests/video_core/renderer_vulkan/pipeline/lookup_fixture.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/binary_info.h"
#include "video_core/rasterizer_interface.h"

namespace {

using namespace LookupTest;
using Vulkan::PermutationHash;

u32 Compiles() {
    return Vulkan::g_orvex_compiles.load();
}

TEST(PipelineLookup, PermutationHashOfNothingIsTheGoldenRatioWord) {
    EXPECT_EQ(PermutationHash(0, 0), 0x9E3779B9u);
    EXPECT_EQ(PermutationHash(0, 1), 0x9E3779BAu);
    EXPECT_EQ(PermutationHash(0x10, 0), 0x9E3879AAu);
}

TEST(PipelineLookup, SynchronousDrawCompilesOnceAndRepeatsFindIt) {
    CacheEnv env;
    const u32 before = Compiles();
    Vulkan::GraphicsPipeline* pipeline = env.Draw();
    ASSERT_NE(pipeline, nullptr);
    // Two modules and the pipeline.
    EXPECT_EQ(Compiles() - before, 3u);
    EXPECT_EQ(env.translations.count.load(), 2u);
    EXPECT_EQ(env.cache->CreatedPipelines(), 1u);
    EXPECT_EQ(env.cache->PreparedUsed(), nullptr);
    const Vulkan::GraphicsPipelineKey& key = env.cache->Selection().key;
    EXPECT_EQ(key.stage_hash[0], PermutationHash(FsHash, 0));
    EXPECT_EQ(key.stage_hash[3], PermutationHash(VsHash, 0));
    EXPECT_EQ(pipeline->GetGraphicsKey(), key);

    const u32 after_first = Compiles();
    EXPECT_EQ(env.Draw(), pipeline);
    EXPECT_EQ(env.Draw(), pipeline);
    EXPECT_EQ(Compiles(), after_first) << "a repeated draw compiles nothing";
    EXPECT_EQ(env.translations.count.load(), 2u);
    EXPECT_EQ(env.cache->CreatedPipelines(), 1u);
}

TEST(PipelineLookup, TwoSamplerSetupsAreTwoPermutations) {
    CacheEnv env;
    Vulkan::GraphicsPipeline* normalized = env.Draw();
    ASSERT_NE(normalized, nullptr);

    env.SetSampler(0x1 | 1u << 15);
    Vulkan::GraphicsPipeline* unnormalized = env.Draw();
    ASSERT_NE(unnormalized, nullptr);
    EXPECT_NE(unnormalized, normalized);
    const Vulkan::Program* fs = env.cache->FindProgram(FsHash);
    ASSERT_NE(fs, nullptr);
    ASSERT_EQ(fs->modules.size(), 2u);
    EXPECT_NE(fs->modules[0].module, fs->modules[1].module);
    EXPECT_EQ(env.cache->Selection().key.stage_hash[0], PermutationHash(FsHash, 1));
    EXPECT_EQ(env.cache->Selection().key.stage_hash[3], PermutationHash(VsHash, 0));
    EXPECT_EQ(env.translations.count.load(), 3u) << "only the fragment stage is compiled again";
    ASSERT_NE(env.cache->FindProgram(VsHash), nullptr);
    EXPECT_EQ(env.cache->FindProgram(VsHash)->modules.size(), 1u);

    // Each set-up again: found, nothing compiled, and tried first the next time.
    const u32 compiles = Compiles();
    EXPECT_EQ(env.Draw(), unnormalized);
    EXPECT_EQ(fs->last_permut, 1u);
    env.SetSampler(0x1);
    EXPECT_EQ(env.Draw(), normalized);
    EXPECT_EQ(fs->last_permut, 0u);
    EXPECT_EQ(Compiles(), compiles);
    EXPECT_EQ(env.cache->CreatedPipelines(), 2u);
}

// A shader the recompiler refuses fails alone: its draw is skipped, the refusal is logged once
// with the shader's hash and reason, and the shader is not translated again. A refused second
// permutation leaves the first one drawing.
TEST(PipelineLookup, ARefusedShaderSkipsItsDrawsAndIsLoggedOnce) {
    CacheEnv env;
    env.translations.refused[FsHash] = "this host cannot run it";
    testing::internal::CaptureStderr();
    EXPECT_EQ(env.Draw(), nullptr);
    EXPECT_EQ(env.Draw(), nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line =
        "Shader 0x2000/0 is refused, its draws are skipped: this host cannot run it";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
    EXPECT_EQ(env.cache->CreatedPipelines(), 0u);
    const u32 translated = env.translations.count.load();
    EXPECT_EQ(env.Draw(), nullptr);
    EXPECT_EQ(env.translations.count.load(), translated);

    CacheEnv permutations;
    permutations.translations.refused_later[FsHash] = "map::at";
    Vulkan::GraphicsPipeline* first = permutations.Draw();
    ASSERT_NE(first, nullptr);
    permutations.SetSampler(0x1 | 1u << 15);
    testing::internal::CaptureStderr();
    EXPECT_EQ(permutations.Draw(), nullptr);
    EXPECT_EQ(permutations.Draw(), nullptr);
    const std::string second = testing::internal::GetCapturedStderr();
    EXPECT_NE(second.find("Shader 0x2000/1 is refused, its draws are skipped: map::at"),
              std::string::npos)
        << second;
    permutations.SetSampler(0x1);
    EXPECT_EQ(permutations.Draw(), first);
}

// The V# table the fetch sub-shaders below load their descriptor from (dword 3 on).
const std::array<u32, 8> VertexBufferTable{};

// The vertex program's translation says it calls a fetch sub-shader through the user-data pair
// at `sgpr`; the draw's user data puts the sub-shader at `code` (in s[2:3]) and its V# table in
// s[4:5].
void FetchThrough(CacheEnv& env, u32 sgpr, const void* code) {
    env.translations.records[VsHash] = [sgpr](Shader::Info& info) {
        info.has_fetch_shader = 1;
        info.fetch_shader_sgpr_base = sgpr;
    };
    const auto set_pair = [&env](u32 reg, const void* pointer) {
        const u64 address = reinterpret_cast<u64>(pointer);
        env.regs.SetUserData(HwStage::Vs, reg, static_cast<u32>(address));
        env.regs.SetUserData(HwStage::Vs, reg + 1, static_cast<u32>(address >> 32));
    };
    set_pair(2, code);
    set_pair(4, VertexBufferTable.data());
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A fetch sub-shader the guest left unusable, on the draw path: the vertex stage is refused and
// the draw skipped with one warning naming the vertex program and the cause, never a stop. So for
// the program's first draw (its specialization after the compile) and for a later draw that looks
// its permutation up, which draws again once the user data is sound; a preparation worker gives
// the draw up and leaves the warning to the GPU thread.
TEST(PipelineLookup, AFetchShaderTheGuestLeftUnusableRefusesTheVertexStage) {
    using namespace orvex::test::gcn;
    using Shader::Gcn::Opcode;
    using Shader::Gcn::Test::GuardedPages;
    const std::vector<u32> sound = Shader::Gcn::Test::OneAttributeFetch().Words();
    const std::vector<u32> other_register = Encoder()
                                                .Vop2(Opcode::V_ADD_I32, V(1), S(6), V(1))
                                                .Sop1(Opcode::S_SETPC_B64, S(0), S(0))
                                                .Words();
    GuardedPages pages;
    const u64 unreadable = reinterpret_cast<u64>(pages.Inaccessible());
    struct Case {
        const char* name;
        u32 sgpr;
        const void* code;
        std::string cause;
    };
    const std::vector<Case> cases{
        {"an offset into another register", 2, other_register.data(),
         fmt::format("fetch shader at {:#x}: V_ADD_I32 at byte offset 0x0 adds to v1; only the "
                     "vertex index (v0) and the instance index (v3) take an offset",
                     reinterpret_cast<u64>(other_register.data()))},
        {"code without access", 2, pages.Inaccessible(),
         fmt::format("fetch shader at {:#x} is not readable", unreadable)},
        {"an address pair outside the user data", 15, sound.data(),
         "fetch shader address in s[15:16], outside the 16 user-data registers"},
    };
    // The next two draws of `env`: the first refuses the vertex stage, neither draws, and the
    // warning comes once.
    const auto expect_refused = [](CacheEnv& env, const std::string& cause) {
        const std::string line = fmt::format("Skipping draws of the vertex shader at {:#x}: {}",
                                             env.vs.Address(), cause);
        testing::internal::CaptureStderr();
        EXPECT_EQ(env.Draw(), nullptr);
        EXPECT_TRUE(env.cache->Selection().stage_refused);
        EXPECT_FALSE(env.cache->Selection().stage_pending);
        EXPECT_EQ(env.Draw(), nullptr);
        EXPECT_EQ(Count(testing::internal::GetCapturedStderr(), line), 1u) << line;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CacheEnv first;
        FetchThrough(first, c.sgpr, c.code);
        expect_refused(first, c.cause);
        EXPECT_EQ(first.cache->CreatedPipelines(), 0u);

        // The register pair is the translation's: only the user data changes for a later draw.
        if (c.sgpr != 2) {
            continue;
        }
        CacheEnv later;
        FetchThrough(later, 2, sound.data());
        Vulkan::GraphicsPipeline* pipeline = later.Draw();
        ASSERT_NE(pipeline, nullptr);
        FetchThrough(later, c.sgpr, c.code);
        testing::internal::CaptureStderr();
        WorkerPreparation worker{later.liverpool->regs};
        EXPECT_FALSE(worker.Prepare(*later.cache, 0));
        EXPECT_TRUE(worker.scratch.not_ready);
        const std::string worker_log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(worker_log.find("Skipping draws"), std::string::npos) << worker_log;
        expect_refused(later, c.cause);
        FetchThrough(later, 2, sound.data());
        EXPECT_EQ(later.Draw(), pipeline) << "the program still draws with sound user data";
    }
}

TEST(PipelineLookup, AHoleAmongPermutationsIsNeverReturned) {
    CacheEnv env;
    ASSERT_NE(env.Draw(), nullptr);
    Vulkan::Program* fs = env.cache->FindProgram(FsHash);
    ASSERT_NE(fs, nullptr);
    // The module moves to index 1 and index 0 becomes a hole with the same specialization, as
    // placing permutations by index can leave.
    const vk::ShaderModule module = fs->modules[0].module;
    Shader::StageSpecialization spec = fs->modules[0].spec;
    fs->InsertPermut(module, Shader::StageSpecialization{spec}, 1);
    fs->InsertPermut(vk::ShaderModule{}, std::move(spec), 0);
    fs->last_permut = 0;

    const u32 compiles = Compiles();
    Vulkan::GraphicsPipeline* pipeline = env.Draw();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(env.cache->Selection().modules[0], module);
    EXPECT_EQ(env.cache->Selection().key.stage_hash[0], PermutationHash(FsHash, 1));
    EXPECT_EQ(fs->last_permut, 1u);
    // A new key (permutation 1): one pipeline, no module.
    EXPECT_EQ(Compiles() - compiles, 1u);
    EXPECT_FALSE(fs->modules[0].module);
}

// Notes every shader module destroyed, and destroys it, while alive.
class ModuleDestructions {
public:
    ModuleDestructions() {
        // The device's functions are loaded with the device: first the device, then the hook.
        SharedInstance();
        destroyed.clear();
        destroy = VULKAN_HPP_DEFAULT_DISPATCHER.vkDestroyShaderModule;
        VULKAN_HPP_DEFAULT_DISPATCHER.vkDestroyShaderModule = &Destroy;
    }
    ~ModuleDestructions() {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkDestroyShaderModule = destroy;
    }

    static inline std::multiset<VkShaderModule> destroyed;

private:
    static VKAPI_ATTR void VKAPI_CALL Destroy(VkDevice device, VkShaderModule module,
                                              const VkAllocationCallbacks* allocator) {
        destroyed.insert(module);
        destroy(device, module, allocator);
    }
    static inline PFN_vkDestroyShaderModule destroy = nullptr;
};

TEST(PipelineLookup, TheCacheDestroysEveryModuleOnce) {
    const ModuleDestructions destructions;
    std::set<VkShaderModule> modules;
    {
        CacheEnv env;
        ASSERT_NE(env.Draw(), nullptr);
        env.SetSampler(0x1 | 1u << 15);
        ASSERT_NE(env.Draw(), nullptr);
        // A module two programs share, as a replaced shader leaves it.
        Vulkan::Program* fs = env.cache->FindProgram(FsHash);
        auto sharing = std::make_unique<Vulkan::Program>();
        sharing->AddPermut(fs->modules[1].module, {});
        env.cache->InsertProgram(0x7000, std::move(sharing));
        for (const u64 hash : {VsHash, FsHash}) {
            for (const Vulkan::Program::Module& permutation : env.cache->FindProgram(hash)->modules) {
                modules.insert(static_cast<VkShaderModule>(permutation.module));
            }
        }
        ASSERT_EQ(modules.size(), 3u);
        EXPECT_TRUE(ModuleDestructions::destroyed.empty());
    }
    EXPECT_EQ(ModuleDestructions::destroyed, std::multiset<VkShaderModule>(modules.begin(), modules.end()));
}

TEST(PipelineLookup, PreparedDrawIsUsedOnlyWhileItsStateHolds) {
    CacheEnv env;
    Vulkan::GraphicsPipeline* pipeline = env.Draw();
    ASSERT_NE(pipeline, nullptr);
    const u64 reg_hash = 0x5151;
    env.liverpool->reg_hash = reg_hash;

    WorkerPreparation worker{env.liverpool->regs};
    ASSERT_TRUE(worker.Prepare(*env.cache, reg_hash));
    EXPECT_EQ(worker.draw.num_stages, 2u);
    EXPECT_EQ(worker.selection.key, env.cache->Selection().key);
    EXPECT_NE(worker.selection.infos[0], &env.cache->FindProgram(FsHash)->info)
        << "the worker looks up with its own copy of the record";

    // Still valid: the prepared key supplies the pipeline.
    const u32 compiles = Compiles();
    EXPECT_EQ(env.Draw(&worker.draw), pipeline);
    EXPECT_EQ(env.cache->PreparedUsed(), &worker.draw);

    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<void()> undo;
    } cases[] = {
        {"the register stream moved on", [&] { env.liverpool->reg_hash = reg_hash + 1; },
         [&] { env.liverpool->reg_hash = reg_hash; }},
        {"the user data changed", [&] { env.regs.SetUserData(HwStage::Fs, 5, 0x77); },
         [&] { env.regs.SetUserData(HwStage::Fs, 5, 0); }},
        {"motion vectors were switched off",
         [] { OrvexSettings::Get().object_motion = false; },
         [] { OrvexSettings::Get().object_motion = true; }},
        {"not prepared", [&] { worker.draw.state = 0; },
         [&] { worker.draw.state = Vulkan::PreparedDraw::Prepared; }},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_EQ(env.cache->TryPreparedPipeline(worker.draw), nullptr) << c.name;
        // The draw is looked up from the registers instead; the pipeline still exists.
        EXPECT_EQ(env.Draw(&worker.draw), pipeline) << c.name;
        EXPECT_EQ(env.cache->PreparedUsed(), nullptr) << c.name;
        c.undo();
        EXPECT_EQ(env.cache->TryPreparedPipeline(worker.draw), pipeline) << c.name;
    }

    // Another program at the fragment stage's address, then at another address.
    env.fs.SetHash(0x3000);
    EXPECT_EQ(env.cache->TryPreparedPipeline(worker.draw), nullptr);
    env.fs.SetHash(FsHash);
    const GuestProgram moved{FsHash};
    env.regs.BindProgram(HwStage::Fs, moved);
    EXPECT_EQ(env.cache->TryPreparedPipeline(worker.draw), nullptr);
    env.regs.BindProgram(HwStage::Fs, env.fs);
    EXPECT_EQ(env.cache->TryPreparedPipeline(worker.draw), pipeline);

    // Programs that open with the literal move naming their record's distance, as compiled ones
    // do: the record it names decides, as it does for the search.
    u32* const code = reinterpret_cast<u32*>(env.fs.Address());
    const auto record_at = [&](u32 word, u64 hash) {
        AmdGpu::BinaryInfo record{};
        std::memcpy(record.words, AmdGpu::BinaryInfo::Signature, sizeof(AmdGpu::BinaryInfo::Signature));
        record.hash = hash;
        std::memcpy(code + word, &record, sizeof(record));
    };
    struct Literal {
        const char* name;
        u32 distance;    // the literal: the record at word 2 + 2 x distance
        u64 named_hash;  // the record written there (0: none)
        bool accepted;
    } literals[] = {
        {"the literal names the record", 0, FsHash, true},
        {"the literal names another program's record", 0, 0x3000, false},
        {"a newer record behind the literal, the old one left in place", 5, 0x3000, false},
        {"no record behind the literal: the first one found by scanning", 9, 0, true},
    };
    for (const Literal& c : literals) {
        std::memset(code + 4, 0, 200);
        env.fs.SetHash(FsHash);
        env.fs.SetCodeWord(0, 0xBEEB03FF);
        env.fs.SetCodeWord(1, c.distance);
        if (c.named_hash != 0) {
            record_at(2 + 2 * c.distance, c.named_hash);
        }
        EXPECT_EQ(env.cache->TryPreparedPipeline(worker.draw), c.accepted ? pipeline : nullptr)
            << c.name;
    }
    std::memset(code + 4, 0, 200);
    env.fs.SetCodeWord(0, 0xBF810000);
    env.fs.SetCodeWord(1, 0);
    env.fs.SetHash(FsHash);
    EXPECT_EQ(env.cache->TryPreparedPipeline(worker.draw), pipeline);
    EXPECT_EQ(Compiles(), compiles) << "nothing was compiled for prepared draws";
}

TEST(PipelineLookup, PreparationFindsOnlyWhatExists) {
    CacheEnv env;
    WorkerPreparation before{env.liverpool->regs};
    EXPECT_FALSE(before.Prepare(*env.cache, 0)) << "no program yet";
    EXPECT_TRUE(before.scratch.not_ready);
    EXPECT_EQ(env.translations.count.load(), 0u) << "preparation never compiles";

    ASSERT_NE(env.Draw(), nullptr);
    WorkerPreparation other_sampler{env.liverpool->regs};
    other_sampler.regs.SetUserData(HwStage::Fs, 0, 0x1 | 1u << 15);
    EXPECT_FALSE(other_sampler.Prepare(*env.cache, 0)) << "a permutation that does not exist";
    EXPECT_TRUE(other_sampler.scratch.not_ready);
    EXPECT_EQ(env.translations.count.load(), 2u);

    WorkerPreparation same{env.liverpool->regs};
    EXPECT_TRUE(same.Prepare(*env.cache, 0));
    EXPECT_FALSE(same.scratch.not_ready);
}

TEST(PipelineLookup, DispatchCompilesItsProgramOnceFromTheQueuesComputeState) {
    CacheEnv env;
    const GuestProgram program{0x4000};
    env.translations.records[0x4000] = [](Shader::Info& info) {
        info.buffers.push_back({});
    };
    DispatchingRasterizer rasterizer{*env.cache};
    const u32 compiles = Compiles();
    rasterizer.RunDispatches(*env.liverpool, program, 1, 2);
    ASSERT_EQ(rasterizer.pipelines.size(), 2u);
    ASSERT_NE(rasterizer.pipelines[0], nullptr);
    EXPECT_EQ(rasterizer.pipelines[1], rasterizer.pipelines[0]);
    EXPECT_EQ(rasterizer.pipelines[0]->GetComputeKey(), PermutationHash(0x4000, 0));
    // One module and one pipeline.
    EXPECT_EQ(Compiles() - compiles, 2u);
}

TEST(PipelineLookup, WorkersPrepareWhileTheGpuThreadAddsProgramsAndPermutations) {
    CacheEnv env;
    ASSERT_NE(env.Draw(), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<u32> prepared{0};
    std::thread worker{[&, regs = std::make_unique<AmdGpu::Regs>(env.liverpool->regs)] {
        WorkerPreparation preparation{*regs};
        while (!stop.load()) {
            if (preparation.Prepare(*env.cache, 0)) {
                prepared.fetch_add(1);
            }
        }
    }};
    // New fragment programs and sampler set-ups, each a new program or permutation.
    std::vector<std::unique_ptr<GuestProgram>> programs;
    for (u32 i = 0; i < 8; ++i) {
        programs.push_back(std::make_unique<GuestProgram>(0x5000 + i));
        env.translations.records[0x5000 + i] = [](Shader::Info& info) { info.rt_export_mask = 1; };
        env.regs.BindProgram(HwStage::Fs, *programs.back());
        EXPECT_NE(env.Draw(), nullptr);
        env.regs.BindProgram(HwStage::Fs, env.fs);
        env.SetSampler(0x1 | (i & 1) << 15 | (i & 2) << 19);
        EXPECT_NE(env.Draw(), nullptr);
    }
    while (prepared.load() == 0) {
        std::this_thread::yield();
    }
    stop = true;
    worker.join();
    EXPECT_EQ(env.cache->FindProgram(FsHash)->modules.size(), 4u);
}

} // namespace
