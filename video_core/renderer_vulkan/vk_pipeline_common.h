// What graphics and compute pipelines share: the pipeline with its layout and its one descriptor-set
// layout, the stage infos it was built from, and the per-draw bind of push constants and descriptors.
#pragma once

#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "shader_recompiler/params.h"
#include "shader_recompiler/stage.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Shader {
struct Info;
struct Profile;
} // namespace Shader

namespace Vulkan {

class Instance;
class Scheduler;
class DescriptorHeap;

// The Vulkan stage of each logical stage (fragment, tessellation control and evaluation, vertex,
// geometry, compute).
inline constexpr std::array<vk::ShaderStageFlagBits, Shader::NumSwStages> LogicalStageToStageBit{
    vk::ShaderStageFlagBits::eFragment,
    vk::ShaderStageFlagBits::eTessellationControl,
    vk::ShaderStageFlagBits::eTessellationEvaluation,
    vk::ShaderStageFlagBits::eVertex,
    vk::ShaderStageFlagBits::eGeometry,
    vk::ShaderStageFlagBits::eCompute,
};

using StageInfos = std::array<const Shader::Info*, Shader::NumSwStages>;

// Set 0 of a pipeline by the binding rule the SPIR-V declarations and the draw's descriptor writes
// follow too: one running number over the present stages in logical-stage order, and within a stage
// its buffers, images and samplers. Each binding carries its stage's bit alone.
struct SetLayoutBindings {
    boost::container::small_vector<vk::DescriptorSetLayoutBinding, 32> bindings;
    u32 descriptors = 0; // the total descriptor count
};
SetLayoutBindings CollectSetBindings(const StageInfos& stages);

// A pipeline rebuilt from the pipeline cache that the driver refuses, or whose stored generated
// shaders are not SPIR-V: the warm-up passes over it as a stale entry.
class PreloadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Pipeline {
public:
    Pipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
             const Shader::Profile& profile, vk::PipelineCache pipeline_cache, bool is_compute);
    virtual ~Pipeline();

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    vk::Pipeline Handle() const {
        return *pipeline;
    }
    vk::PipelineLayout GetLayout() const {
        return *pipeline_layout;
    }
    vk::DescriptorSetLayout GetDescriptorSetLayout() const {
        return *desc_set_layout;
    }
    const Shader::Info* GetStage(Shader::SwStage stage) const {
        return stages[static_cast<u32>(stage)];
    }
    // Publication re-points the stages at the programs' own infos.
    const Shader::Info*& GetStage(Shader::SwStage stage) {
        return stages[static_cast<u32>(stage)];
    }
    bool UsesPushDescriptors() const {
        return uses_push_descriptors;
    }
    bool IsCompute() const {
        return is_compute;
    }

    // Records the 128-byte push constants and binds `writes` (numbered by the set-0 rule): as push
    // descriptors, copied into the record chunk when the scheduler records into chunks, else pushed
    // at once; or, without push descriptors, in a set committed from the heap, which the writes
    // then name as their destination.
    void BindResources(std::vector<vk::WriteDescriptorSet>& writes,
                       const Shader::PushData& push_data) const;

    // The present stages as "<stage>_<hash>", joined with ",".
    std::string GetDebugString() const;

protected:
    // Creates the set layout from the present stages and decides between push descriptors and the
    // heap: push descriptors when the total count is below the device's limit.
    void BuildSetLayout();
    // One set layout and the push-constant range of the pipeline kind.
    void BuildPipelineLayout(std::string_view debug_name);
    void RecordWaveSizes() const;

    const Instance& instance;
    Scheduler& scheduler;
    DescriptorHeap& desc_heap;
    const Shader::Profile& profile;
    vk::UniquePipeline pipeline;
    vk::UniquePipelineLayout pipeline_layout;
    vk::UniqueDescriptorSetLayout desc_set_layout;
    StageInfos stages{};
    bool uses_push_descriptors = false;
    bool is_compute;

private:
    void PushDescriptorsRecorded(const std::vector<vk::WriteDescriptorSet>& writes,
                                 vk::PipelineBindPoint bind_point) const;
};

} // namespace Vulkan
