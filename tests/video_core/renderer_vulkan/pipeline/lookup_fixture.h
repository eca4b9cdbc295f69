// The pipeline cache on the software driver, with the command processor whose registers it reads and
// a translator that plays the recompiler: each program's translation leaves the record a test gives
// for it and fixed SPIR-V for its stage. A preparation worker is played by a selection of its own
// over a copy of the registers, turned into the prepared draw the draw path hands over.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/elf_info.h"
#include "shader_recompiler/backend/descriptor_bindings.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "tests/support/pm4_stream.h"
#include "tests/video_core/renderer_vulkan/pipeline/pipeline_fixture.h"
#include "tests/video_core/renderer_vulkan/pipeline/selection_fixture.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/rasterizer_interface.h"

namespace LookupTest {

using namespace SelectionTest;
using PipelineTest::PipelineEnv;
using PipelineTest::SharedInstance;
using Shader::HwStage;
using Shader::SwStage;

inline std::span<const u32> VertexWords() {
    static const u32 words[] = {
#include "pass.vert.inc"
    };
    return words;
}
inline std::span<const u32> FragmentWords() {
    static const u32 words[] = {
#include "color.frag.inc"
    };
    return words;
}
inline std::span<const u32> ComputeWords() {
    static const u32 words[] = {
#include "push_value.comp.inc"
    };
    return words;
}

// What the translation of each program (by hash) leaves in its record, and how many ran.
struct Translations {
    std::map<u64, std::function<void(Shader::Info&)>> records;
    // Programs (by hash) whose translation the recompiler refuses, with the refusal; refusals of
    // later permutations start once the program's first translation succeeded.
    std::map<u64, std::string> refused;
    std::map<u64, std::string> refused_later;
    std::set<u64> translated; // under `mutex`: capture workers translate at once
    std::mutex mutex;
    std::atomic<u32> count{0};
};

class FixedTranslator final : public Vulkan::ShaderTranslator {
public:
    explicit FixedTranslator(Translations& translations_) : translations{translations_} {}

    std::vector<u32> Translate(std::span<const u32>, Shader::Info& info,
                               const Shader::RuntimeInfo&, const Shader::Profile&,
                               Shader::Backend::Bindings& bindings) override {
        ++translations.count;
        if (const auto it = translations.refused.find(info.pgm_hash);
            it != translations.refused.end()) {
            throw Shader::Backend::SPIRV::UnsupportedShader(it->second);
        }
        {
            const std::scoped_lock lock{translations.mutex};
            const bool again = !translations.translated.insert(info.pgm_hash).second;
            if (const auto it = translations.refused_later.find(info.pgm_hash);
                again && it != translations.refused_later.end()) {
                throw std::out_of_range(it->second);
            }
        }
        if (const auto it = translations.records.find(info.pgm_hash);
            it != translations.records.end()) {
            it->second(info);
        }
        Shader::Backend::AdvanceStageBindings(info, bindings);
        const std::span<const u32> words = info.stage == HwStage::Cs   ? ComputeWords()
                                           : info.stage == HwStage::Fs ? FragmentWords()
                                                                       : VertexWords();
        return {words.begin(), words.end()};
    }

private:
    Translations& translations;
};

// A bound 1x1 image (an inline T#).
inline Shader::ImageResource InlineImage() {
    AmdGpu::Image sharp = AmdGpu::Image::Null();
    sharp.set_base_address(0x100);
    Shader::ImageResource image{};
    image.inline_dwords = sharp.dword;
    return image;
}

// A sampler whose S# is user-data registers 0 to 3.
inline Shader::SamplerResource UserDataSampler() {
    Shader::SamplerResource sampler{};
    sampler.dword_source = 0xF;
    sampler.dword_offsets = {0, 1, 2, 3};
    return sampler;
}

constexpr u64 VsHash = 0x1000;
constexpr u64 FsHash = 0x2000;
constexpr u32 CbColorControl = 0xA202, CbTargetMask = 0xA08E, CbShaderMask = 0xA08F,
              VgtPrimitiveType = 0xC242;

// The cache over a command processor whose registers hold a triangle-list draw of a vertex and a
// fragment program into one 8_8_8_8 target; the fragment program samples an image through a
// user-data S#.
class CacheEnv {
public:
    CacheEnv() {
        static const bool filled = [] {
            Common::ElfInfo::Fill("Pipeline tests", "TEST00001", 0, 0);
            return true;
        }();
        (void)filled;
        liverpool->regs.SetDefaults();
        // Lookups compile at once unless a test asks for the compiler pools.
        SetAsync(false);
        Vulkan::SetShaderTranslatorFactory(
            [this] { return std::make_unique<FixedTranslator>(translations); });
        cache = std::make_unique<Vulkan::PipelineCache>(SharedInstance(), env.scheduler,
                                                        *liverpool, 16);
        translations.records[FsHash] = [](Shader::Info& info) {
            info.rt_export_mask = 1;
            info.images.push_back(InlineImage());
            info.samplers.push_back(UserDataSampler());
        };
        regs.Set(VgtPrimitiveType, 4);
        regs.Set(CbColorControl, 1u << 4 | 0xCCu << 16);
        regs.Set(CbTargetMask, 0xF);
        regs.Set(CbShaderMask, 0xF);
        regs.Set(0xA318, 0x100);     // CB_COLOR0_BASE
        regs.Set(0xA31C, 10u << 2); // CB_COLOR0_INFO: 8_8_8_8 unorm
        regs.BindProgram(HwStage::Vs, vs);
        regs.BindProgram(HwStage::Fs, fs);
        SetSampler(0x1);
    }
    ~CacheEnv() {
        env.scheduler.Finish();
        cache.reset();
        Vulkan::SetShaderTranslatorFactory({});
        SetAsync(async_before);
    }
    CacheEnv(const CacheEnv&) = delete;
    CacheEnv& operator=(const CacheEnv&) = delete;

    void SetAsync(bool on) {
        OrvexSettings::Get().async_shaders.store(on);
    }
    // The first word of the fragment program's S#: bit 15 (unnormalised coordinates) changes the
    // generated code.
    void SetSampler(u32 word0) {
        regs.SetUserData(HwStage::Fs, 0, word0);
    }
    Vulkan::GraphicsPipeline* Draw(const Vulkan::PreparedDraw* prepared = nullptr) {
        return cache->GetGraphicsPipeline({}, prepared);
    }

    const bool async_before = OrvexSettings::Get().async_shaders.load();
    Translations translations;
    PipelineEnv env;
    std::unique_ptr<AmdGpu::Liverpool> liverpool = std::make_unique<AmdGpu::Liverpool>();
    RegisterWriter regs{liverpool->regs};
    GuestProgram vs{VsHash};
    GuestProgram fs{FsHash};
    std::unique_ptr<Vulkan::PipelineCache> cache;
};

// A preparation worker's lookup of the draw in a copy of the registers, and the prepared draw made
// from it, whose flattened user data it keeps; its stages name the programs' own records, which the
// GPU thread refreshes when it checks the draw.
class WorkerPreparation {
public:
    explicit WorkerPreparation(const AmdGpu::Regs& regs)
        : copy{std::make_unique<AmdGpu::Regs>(regs)} {
        selection.regs = copy.get();
        selection.prepare_scratch = &scratch;
    }

    // The worker's lookup; on success the prepared draw says so.
    bool Prepare(Vulkan::PipelineCache& cache, u64 reg_hash) {
        scratch.Reset();
        if (!cache.PrepareGraphicsPipeline(selection)) {
            return false;
        }
        draw = {};
        draw.state = Vulkan::PreparedDraw::Prepared;
        draw.reg_hash = reg_hash;
        std::memcpy(draw.key.data(), &selection.key, sizeof(selection.key));
        draw.motion_wanted = selection.motion_wanted;
        draw.num_stages = static_cast<u32>(scratch.stages.size());
        for (u32 i = 0; i < draw.num_stages; ++i) {
            const Vulkan::PrepareScratch::Stage& stage = scratch.stages[i];
            words[i].assign(stage.user_data_words, stage.user_data_words + stage.user_data_count);
            draw.stages[i] = {};
            draw.stages[i].info = &const_cast<Vulkan::Program*>(stage.program)->info;
            draw.stages[i].program = stage.program;
            draw.stages[i].hash = stage.hash;
            draw.stages[i].stage = stage.stage;
            draw.stages[i].code_address = stage.code_address;
            draw.stages[i].user_data_words = words[i].data();
            draw.stages[i].user_data_count = stage.user_data_count;
        }
        return true;
    }

    std::unique_ptr<AmdGpu::Regs> copy;
    RegisterWriter regs{*copy};
    Vulkan::PrepareScratch scratch;
    Vulkan::PipelineSelection selection;
    Vulkan::PreparedDraw draw;
    std::array<std::vector<u32>, 6> words;
};

// Calls the compute lookup for every dispatch of the command processor.
class DispatchingRasterizer final : public VideoCore::RasterizerInterface {
public:
    explicit DispatchingRasterizer(Vulkan::PipelineCache& cache_) : cache{cache_} {}

    void RegisterMemory(uint64_t, uint64_t) override {}
    void MapMemory(uint64_t, uint64_t) override {}
    void UnmapMemory(uint64_t, uint64_t) override {}
    bool InvalidateMemory(uint64_t, uint64_t, bool) override {
        return true;
    }
    bool IsMapped(uint64_t, uint64_t) override {
        return true;
    }
    bool OnWriteFault(uint64_t, bool) override {
        return false;
    }
    bool ReadMemory(uint64_t, uint64_t, bool) override {
        return true;
    }
    void NoteBackingWrite(uint64_t, uint64_t) override {}
    bool IsGpuSideThread() override { return false; }
    void DispatchDirect() override {
        pipelines.push_back(cache.GetComputePipeline());
        done.fetch_add(1);
        done.notify_all();
    }

    // Submits `count` dispatches of `program` with `threads_x` threads per group through this
    // rasterizer and waits until the command processor is idle again; unbinds it afterwards.
    void RunDispatches(AmdGpu::Liverpool& liverpool, const GuestProgram& program, u32 threads_x,
                       u32 count) {
        liverpool.BindRasterizer(this);
        // COMPUTE_NUM_THREAD_X..Z at 0x2E07, COMPUTE_PGM_LO/HI at 0x2E0C.
        orvex::test::Pm4Stream dcb;
        dcb.SetRegs(AmdGpu::PM4ItOpcode::SetShReg, 0x207, {threads_x, 1, 1});
        dcb.SetRegs(AmdGpu::PM4ItOpcode::SetShReg, 0x20C, {program.Lo(), program.Hi()});
        for (u32 i = 0; i < count; ++i) {
            dcb.Packet(AmdGpu::PM4ItOpcode::DispatchDirect, {1, 1, 1, 1});
        }
        const u32 before = done.load();
        liverpool.SubmitGfx(dcb.Span(), {});
        for (u32 seen = done.load(); seen < before + count; seen = done.load()) {
            done.wait(seen);
        }
        while (!liverpool.IsGpuIdle()) {
            std::this_thread::yield();
        }
        liverpool.BindRasterizer(nullptr);
    }

    Vulkan::PipelineCache& cache;
    std::vector<Vulkan::ComputePipeline*> pipelines;
    std::atomic<u32> done{0};
};

} // namespace LookupTest
