/*
 * Builds the Vulkan pipeline of a compute program entirely in the constructor: the layouts come
 * first, then the shader stage that may ask for a fixed subgroup size, then the pipeline itself,
 * which is named and has its wave sizes recorded once it exists. A refusal by the driver ends in
 * an exception while preloading and in an assertion otherwise.
 */
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"

#include "common/assert.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

bool WantsSubgroupSize64(const Instance& instance) {
    return instance.GetVk13Features().subgroupSizeControl &&
           instance.GetVk13Properties().maxSubgroupSize >= 64;
}

ComputePipeline::ComputePipeline(const Instance& instance_, Scheduler& scheduler_,
                                 DescriptorHeap& desc_heap_, const Shader::Profile& profile_,
                                 vk::PipelineCache pipeline_cache, ComputePipelineKey compute_key_,
                                 const Shader::Info& info, vk::ShaderModule module,
                                 SerializationSupport&, bool preloading)
    : Pipeline{instance_, scheduler_, desc_heap_, profile_, pipeline_cache, true},
      compute_key{compute_key_} {
    // Keeps the address, not a copy, so the shader info must outlive every use of this stage.
    stages[static_cast<u32>(Shader::SwStage::Compute)] = &info;
    const std::string debug_name = GetDebugString();

    // Lives at constructor scope because `stage.pNext` may point at it until the create call
    // returns.
    const vk::PipelineShaderStageRequiredSubgroupSizeCreateInfo subgroup_size{64};
    BuildSetLayout();
    BuildPipelineLayout(debug_name);

    vk::PipelineShaderStageCreateInfo stage{};
    // A null chain leaves the subgroup size to the driver, as on a device whose largest subgroup
    // is 32.
    stage.pNext = WantsSubgroupSize64(instance) ? &subgroup_size : nullptr;
    stage.stage = vk::ShaderStageFlagBits::eCompute;
    stage.module = module;
    stage.pName = "main";
    vk::ComputePipelineCreateInfo create_info{};
    create_info.stage = stage;
    create_info.layout = *pipeline_layout;
    auto [result, created] =
        instance.GetDevice().createComputePipelineUnique(pipeline_cache, create_info);
    // Comes before the assertion, so a failed preload reaches the caller as an exception.
    if (result != vk::Result::eSuccess && preloading) {
        throw PreloadFailure{"the driver refused it: " + vk::to_string(result)};
    }
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create compute pipeline: {}",
               vk::to_string(result));
    pipeline = std::move(created);
    SetObjectName(instance.GetDevice(), *pipeline, "Compute Pipeline {}", debug_name);
    RecordWaveSizes();
}

ComputePipeline::~ComputePipeline() = default;

} // namespace Vulkan
