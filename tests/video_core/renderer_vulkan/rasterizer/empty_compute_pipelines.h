// Compute pipelines whose module does nothing, over copies of Infos kept alive here: for tests that
// look at what a dispatch binds and records rather than at what it computes. The program that
// includes this compiles draw_empty.comp into its binary folder.
#pragma once

#include <memory>
#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace RasterizerTest {

inline const u32 empty_compute_words[] = {
#include "draw_empty.comp.inc"
};

class EmptyComputePipelines {
public:
    // A pipeline over a copy of `info`, which `LastInfo` then gives.
    const Vulkan::ComputePipeline& Make(Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                                        const Shader::Info& info) {
        if (!heap) {
            heap = std::make_unique<Vulkan::DescriptorHeap>(instance, scheduler,
                                                            Vulkan::DescriptorHeapSizes);
            module = Vulkan::CompileSPV(empty_compute_words, instance.GetDevice());
        }
        infos.push_back(std::make_unique<Shader::Info>(info));
        pipelines.push_back(std::make_unique<Vulkan::ComputePipeline>(
            instance, scheduler, *heap, profile, vk::PipelineCache{}, Vulkan::ComputePipelineKey{},
            *infos.back(), module, sdata, false));
        return *pipelines.back();
    }
    Shader::Info& LastInfo() {
        return *infos.back();
    }
    // Once what was recorded with them has run.
    void Clear(Vulkan::Instance& instance) {
        pipelines.clear();
        heap.reset();
        if (module) {
            instance.GetDevice().destroyShaderModule(module);
            module = vk::ShaderModule{};
        }
    }

private:
    std::unique_ptr<Vulkan::DescriptorHeap> heap;
    vk::ShaderModule module{};
    Shader::Profile profile{};
    Vulkan::ComputePipeline::SerializationSupport sdata;
    std::vector<std::unique_ptr<Shader::Info>> infos;
    std::vector<std::unique_ptr<Vulkan::ComputePipeline>> pipelines;
};

} // namespace RasterizerTest
