// A graphics pipeline for dynamic rendering, built from a pipeline key and the stage programs: the
// state the key fixes is baked in, the rest is dynamic; rect and quad lists get generated
// tessellation stages, clip distances without a fragment program a generated discard shader, and
// MIN/MAX blends of squared terms a second "squaring" pipeline.
#pragma once

#include <array>
#include <atomic>
#include <optional>
#include <span>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/renderer_vulkan/vk_pipeline_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace Vulkan {

// Nanoseconds spent in graphics pipeline construction (squaring pipelines included) and the number
// of graphics pipelines built, across all threads.
extern std::atomic<u64> g_orvex_pipeline_total_ns;
extern std::atomic<u32> g_orvex_pipelines_built;

inline constexpr u32 MaxVertexBuffers = 32;

template <typename T>
using VertexList = boost::container::static_vector<T, MaxVertexBuffers>;

// One colour target's blend state, and its state in the squaring pass.
struct TargetBlend {
    vk::PipelineColorBlendAttachmentState attachment;
    vk::PipelineColorBlendAttachmentState squaring;
    bool needs_squaring = false;
};

// The blend of target `index` of `key`; `dynamic_write_mask` leaves every channel on for the dynamic
// write mask to select. Logs the warning of a MIN/MAX blend without host equivalent.
TargetBlend TranslateTargetBlend(const GraphicsPipelineKey& key, u32 index,
                                 bool dynamic_write_mask);

class GraphicsPipeline final : public Pipeline {
public:
    // What construction derives from guest memory or generates, stored with the key so that a
    // rebuild from the pipeline cache needs neither.
    struct SerializationSupport {
        VertexList<vk::VertexInputAttributeDescription> vertex_attributes;
        VertexList<vk::VertexInputBindingDescription> vertex_bindings;
        VertexList<vk::VertexInputBindingDivisorDescriptionEXT> vertex_divisors;
        vk::PipelineMultisampleStateCreateInfo multisample_state;
        std::vector<u32> tcs_spirv;
        std::vector<u32> tes_spirv;
        std::vector<u32> discard_spirv;
    };

    GraphicsPipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                     const Shader::Profile& profile, const GraphicsPipelineKey& key,
                     vk::PipelineCache pipeline_cache, std::span<const Shader::Info*, 6> infos,
                     std::span<const Shader::RuntimeInfo, 6> runtime_infos,
                     std::optional<Shader::Gcn::FetchShaderData> fetch_shader,
                     std::span<const vk::ShaderModule> modules, SerializationSupport& sdata,
                     bool preloading);
    ~GraphicsPipeline() override;

    const GraphicsPipelineKey& GetGraphicsKey() const {
        return key;
    }
    vk::Pipeline SquaringHandle() const {
        return squaring_pipeline ? *squaring_pipeline : vk::Pipeline{};
    }
    const std::optional<Shader::Gcn::FetchShaderData>& GetFetchShader() const {
        return fetch_shader;
    }

    // The vertex inputs of the fetch shader's attributes, with their vertex-buffer descriptors: for
    // the static vertex input state (divisors in their own list) ...
    // Each returns the first attribute whose V# has no host vertex format (the guest's data; the
    // lists then end before it), nothing when every attribute has one, and throws
    // Shader::GuestDataError when a V# cannot be read.
    std::optional<u32> GetVertexInputs(VertexList<vk::VertexInputAttributeDescription>& attributes,
                                       VertexList<vk::VertexInputBindingDescription>& bindings,
                                       VertexList<vk::VertexInputBindingDivisorDescriptionEXT>& divisors,
                                       VertexList<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0,
                                       u32 step_rate_1) const;
    // ... and for dynamic vertex input, with the divisor in the binding; `divisors` stays as it is.
    std::optional<u32> GetVertexInputs(VertexList<vk::VertexInputAttributeDescription2EXT>& attributes,
                                       VertexList<vk::VertexInputBindingDescription2EXT>& bindings,
                                       VertexList<vk::VertexInputBindingDivisorDescriptionEXT>& divisors,
                                       VertexList<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0,
                                       u32 step_rate_1) const;

private:
    // The formats come from `formats` when it is not empty (the key's, which the selection
    // checked), else from the V#s.
    template <typename Attribute, typename Binding>
    std::optional<u32> CollectVertexInputs(
        VertexList<Attribute>& attributes, VertexList<Binding>& bindings,
        VertexList<vk::VertexInputBindingDivisorDescriptionEXT>* divisors,
        VertexList<AmdGpu::Buffer>& guest_buffers, u32 step_rate_0, u32 step_rate_1,
        std::span<const vk::Format> formats = {}) const;
    void BuildDescSetLayout(bool preloading);

    GraphicsPipelineKey key;
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
    vk::UniquePipeline squaring_pipeline;
};

} // namespace Vulkan
