// The pipeline of a dispatch: one compute program, its set layout by the set-0 rule, and the
// compute pipeline created directly on the caller's Vulkan pipeline cache.
#pragma once

#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace Vulkan {

class ComputePipeline final : public Pipeline {
public:
    // Registered and reloaded like a graphics pipeline's record; a compute pipeline stores nothing.
    struct SerializationSupport {};

    ComputePipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                    const Shader::Profile& profile, vk::PipelineCache pipeline_cache,
                    ComputePipelineKey compute_key, const Shader::Info& info,
                    vk::ShaderModule module, SerializationSupport& sdata, bool preloading);
    ~ComputePipeline() override;

    ComputePipelineKey GetComputeKey() const {
        return compute_key;
    }

private:
    ComputePipelineKey compute_key;
};

// The required subgroup size of 64 the stages of a pipeline carry, when the device can honour it.
bool WantsSubgroupSize64(const Instance& instance);

} // namespace Vulkan
