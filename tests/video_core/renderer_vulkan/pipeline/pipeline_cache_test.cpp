// Replacing a shader module at run time: every permutation that used it gets the new module, and the
// pipelines built with it are dropped to be rebuilt, while others stay.
#include <array>
#include <memory>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "tests/video_core/renderer_vulkan/pipeline/pipeline_fixture.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

namespace {

using namespace PipelineTest;
using Vulkan::PipelineCache;

const u32 push_value_words[] = {
#include "push_value.comp.inc"
};
const u32 empty_words[] = {
#include "empty_compute.comp.inc"
};
const u32 vert_words[] = {
#include "pass.vert.inc"
};

TEST(ReplaceShader, NewModuleForEveryPermutationAndItsPipelinesDropped) {
    const vk::Device device = SharedInstance().GetDevice();
    PipelineEnv env;
    AmdGpu::Liverpool liverpool;
    PipelineCache cache{SharedInstance(), env.scheduler, liverpool, 16};

    // Two programs share the replaced module in some permutations; a third module stays.
    const vk::ShaderModule replaced = Vulkan::CompileSPV(push_value_words, device);
    const vk::ShaderModule kept = Vulkan::CompileSPV(push_value_words, device);
    auto first = std::make_unique<Vulkan::Program>();
    first->info = ComputeInfo(1, 0, 0, 0, 1, 0x1);
    first->AddPermut(replaced, {});
    first->AddPermut(kept, {});
    Vulkan::Program& program_a = cache.InsertProgram(0x1, std::move(first));
    auto second = std::make_unique<Vulkan::Program>();
    second->info = ComputeInfo(1, 0, 0, 0, 1, 0x2);
    second->InsertPermut(replaced, {}, 2);
    Vulkan::Program& program_b = cache.InsertProgram(0x2, std::move(second));
    ASSERT_EQ(program_b.modules.size(), 3u);
    EXPECT_FALSE(program_b.modules[0].module);

    Vulkan::ComputePipeline::SerializationSupport sdata;
    cache.InsertComputePipeline(
        0x10,
        std::make_unique<Vulkan::ComputePipeline>(SharedInstance(), env.scheduler, env.heap,
                                                  env.profile, vk::PipelineCache{}, 0x10,
                                                  program_a.info, replaced, sdata, false),
        replaced);
    cache.InsertComputePipeline(
        0x11,
        std::make_unique<Vulkan::ComputePipeline>(SharedInstance(), env.scheduler, env.heap,
                                                  env.profile, vk::PipelineCache{}, 0x11,
                                                  program_a.info, kept, sdata, false),
        kept);

    // A graphics pipeline built with the replaced module in one stage.
    Common::ElfInfo::Fill("Pipeline tests", "TEST00001", 0, 0);
    const vk::ShaderModule vertex = Vulkan::CompileSPV(vert_words, device);
    const Shader::Info vs_info{Shader::HwStage::Vs, Shader::SwStage::Vertex, 0x3};
    std::array<const Shader::Info*, 6> infos{};
    infos[static_cast<u32>(Shader::SwStage::Vertex)] = &vs_info;
    std::array<vk::ShaderModule, 6> modules{};
    modules[static_cast<u32>(Shader::SwStage::Vertex)] = vertex;
    Vulkan::GraphicsPipelineKey key{};
    key.raster_bits = 4 | 2u << 5;
    key.samples = key.depth_samples = 1;
    const std::array<Shader::RuntimeInfo, 6> runtime{};
    Vulkan::GraphicsPipeline::SerializationSupport graphics_sdata;
    std::array<vk::ShaderModule, 6> noted = modules;
    noted[static_cast<u32>(Shader::SwStage::Fragment)] = replaced;
    cache.InsertGraphicsPipeline(
        key,
        std::make_unique<Vulkan::GraphicsPipeline>(SharedInstance(), env.scheduler, env.heap,
                                                   env.profile, key, vk::PipelineCache{}, infos,
                                                   runtime, std::nullopt, modules, graphics_sdata,
                                                   false),
        noted);

    const auto [module, any] = cache.ReplaceShader(replaced, empty_words);
    EXPECT_TRUE(any);
    EXPECT_TRUE(module);
    EXPECT_NE(module, replaced);
    // One new module for every permutation that had the old one, which is destroyed once.
    EXPECT_EQ(program_a.modules[0].module, module);
    EXPECT_EQ(program_b.modules[2].module, module);
    EXPECT_FALSE(program_b.modules[0].module);
    EXPECT_EQ(program_a.modules[1].module, kept);
    EXPECT_EQ(cache.FindComputePipeline(0x10), nullptr);
    EXPECT_NE(cache.FindComputePipeline(0x11), nullptr);
    EXPECT_EQ(cache.FindGraphicsPipeline(key), nullptr);

    // The rebuilt pipeline is noted under the new module; the old module's list is gone, so
    // asking again for the old module replaces and drops nothing, nor does the empty handle of
    // unfilled slots.
    cache.InsertComputePipeline(
        0x10,
        std::make_unique<Vulkan::ComputePipeline>(SharedInstance(), env.scheduler, env.heap,
                                                  env.profile, vk::PipelineCache{}, 0x10,
                                                  program_a.info, module, sdata, false),
        module);
    const auto [none, replaced_any] = cache.ReplaceShader(replaced, empty_words);
    EXPECT_FALSE(replaced_any);
    EXPECT_FALSE(none);
    EXPECT_NE(cache.FindComputePipeline(0x10), nullptr);
    EXPECT_FALSE(cache.ReplaceShader(vk::ShaderModule{}, empty_words).second);
    EXPECT_FALSE(program_b.modules[0].module);

    env.scheduler.Finish();
    env.scheduler.PopPendingOperations();
    // The modules of the programs belong to the cache, which destroys them.
    device.destroyShaderModule(vertex);
}

} // namespace
