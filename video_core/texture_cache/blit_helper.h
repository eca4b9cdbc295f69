// The fragment-shader passes the transfer runtime needs for copies that Vulkan's transfer commands
// cannot do: between sample counts, and colour values into a multisampled depth image. Each pass
// draws one full-screen triangle into a dynamic-rendering pass recorded straight into the
// scheduler's command buffer. Callers bring both images into the stated layouts first and track
// their state afterwards: no barrier is recorded here. Used only by the thread that records into
// the scheduler.
#pragma once

#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class BlitHelper {
public:
    // One pipeline per sample count, attachment format and kind of source.
    struct MsPipelineKey {
        u32 num_samples = 1;
        vk::Format attachment_format = vk::Format::eUndefined;
        bool src_msaa = false; // always false for the colour-to-depth pipelines

        bool operator==(const MsPipelineKey&) const = default;
    };

    BlitHelper(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler);
    virtual ~BlitHelper();

    BlitHelper(const BlitHelper&) = delete;
    BlitHelper& operator=(const BlitHelper&) = delete;

    // Sample i of each destination pixel takes channel i of the source texel. The source is in
    // SHADER_READ_ONLY_OPTIMAL, the destination writable as a depth attachment; level 0 and layer 0
    // of each take part.
    virtual void ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples,
                                           vk::Format src_format, vk::Format dst_format,
                                           vk::Image src, vk::Image dst);
    // Pixel for pixel into a destination of `num_samples`: a single-sampled source fills every
    // sample, a multisampled one gives each sample its own. The source is in
    // SHADER_READ_ONLY_OPTIMAL, the destination in COLOR_ATTACHMENT_OPTIMAL, where it is left after
    // colour-attachment writes.
    virtual void CopyBetweenMsImages(u32 width, u32 height, u32 num_samples, vk::Format format,
                                     bool src_msaa, vk::Image src, vk::Image dst);

    // Pipelines made so far, for the statistics and the tests.
    size_t NumColorToMsDepthPipelines() const {
        return color_to_ms_depth_pipelines.size();
    }
    size_t NumMsCopyPipelines() const {
        return ms_copy_pipelines.size();
    }

private:
    using PipelineList = std::vector<std::pair<MsPipelineKey, vk::UniquePipeline>>;

    // The parts of a pass that differ between the two operations.
    struct Pass {
        vk::Format src_format;
        vk::ImageView src_view;
        vk::ImageView dst_view;
        bool depth_target;
        MsPipelineKey key;
    };

    void CreateShaders();
    void CreatePipelineLayouts();
    void CreateColorToMSDepthPipeline(const MsPipelineKey& key);
    void CreateMsCopyPipeline(const MsPipelineKey& key);
    vk::UniquePipeline CreatePipeline(const MsPipelineKey& key, vk::ShaderModule fragment,
                                      bool depth_target);
    vk::ImageView CreateView(vk::Image image, vk::Format format, vk::ImageAspectFlags aspect,
                             vk::ImageUsageFlags usage);
    vk::Pipeline FindOrCreatePipeline(const MsPipelineKey& key, bool depth_target);
    void RecordPass(u32 width, u32 height, const Pass& pass);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    vk::UniqueDescriptorSetLayout single_texture_set_layout;
    vk::UniquePipelineLayout single_texture_pipeline_layout;
    vk::ShaderModule fs_tri_vertex;
    vk::ShaderModule color_to_ms_depth_frag;
    vk::ShaderModule src_msaa_copy_frag;
    vk::ShaderModule src_non_msaa_copy_frag;
    PipelineList color_to_ms_depth_pipelines;
    PipelineList ms_copy_pipelines;
};

} // namespace VideoCore
