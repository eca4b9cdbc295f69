/*
 * Draws a sampled source image into a destination view with a full-screen triangle, for copies
 * between sample counts and from colour to multisampled depth. The constructor makes the shader
 * modules and the one pipeline layout, while pipelines are built the first time their key is met
 * and kept until destruction. Both public operations only create the two views and fill a Pass,
 * and RecordPass does the rest: it opens rendering, pushes the source view, looks up the pipeline,
 * draws and closes. The pipeline lists have no lock, so all calls must come from the recording
 * thread.
 */
#include "video_core/texture_cache/blit_helper.h"

#include <array>
#include <bit>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_lighting_test.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_render_state.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

#include "embedded_shaders/color_to_ms_depth_fallback_frag.h"
#include "embedded_shaders/color_to_ms_depth_frag.h"
#include "embedded_shaders/fs_tri_vert.h"
#include "embedded_shaders/ms_image_blit_frag.h"
#include "embedded_shaders/ms_image_blit_msaa_frag.h"

namespace VideoCore {

namespace {

// Vulkan's sample-count bits have the same value as the count they stand for, so a checked number
// can be cast directly: 4 becomes e4. Counts that are not a power of two, such as 6, and counts
// from 32 up are refused.
vk::SampleCountFlagBits ToSampleCount(u32 num_samples) {
    if (num_samples == 0 || num_samples >= 32 || !std::has_single_bit(num_samples)) {
        UNREACHABLE_MSG("Unknown samples count = {}", num_samples);
    }
    return static_cast<vk::SampleCountFlagBits>(num_samples);
}

constexpr vk::ImageSubresourceRange FirstLevelAndLayer(vk::ImageAspectFlags aspect) {
    return vk::ImageSubresourceRange{aspect, 0, 1, 0, 1};
}

} // namespace

// The layouts are made here, before any pipeline, because CreatePipeline puts the pipeline layout
// into every create info.
BlitHelper::BlitHelper(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_)
    : instance{instance_}, scheduler{scheduler_} {
    CreateShaders();
    CreatePipelineLayouts();
}

// The GPU must have finished with the pipelines before this runs, as nothing here waits for it.
// Views of recent passes are not touched: their deferred destruction captured the device and both
// handles by value and does not need this object.
BlitHelper::~BlitHelper() {
    const vk::Device device = instance.GetDevice();
    // The modules are plain handles without an owner, unlike the pipelines and layouts, so they
    // have to be destroyed by hand.
    for (const vk::ShaderModule module :
         {fs_tri_vertex, color_to_ms_depth_frag, src_msaa_copy_frag, src_non_msaa_copy_frag}) {
        device.destroyShaderModule(module);
    }
    ms_copy_pipelines.clear();
    color_to_ms_depth_pipelines.clear();
    single_texture_pipeline_layout.reset();
    single_texture_set_layout.reset();
}

void BlitHelper::CreateShaders() {
    const vk::Device device = instance.GetDevice();
    // The test flag is read once, at construction. Changing it later has no effect on this helper,
    // whose depth pipelines keep using the module chosen here.
    const bool fallback = (Vulkan::LightingTest::Current() & Vulkan::LightingTest::MsDepth) != 0;
    fs_tri_vertex = Vulkan::CompileSPV(FS_TRI_VERT, device);
    color_to_ms_depth_frag = fallback ? Vulkan::CompileSPV(COLOR_TO_MS_DEPTH_FALLBACK_FRAG, device)
                                      : Vulkan::CompileSPV(COLOR_TO_MS_DEPTH_FRAG, device);
    src_msaa_copy_frag = Vulkan::CompileSPV(MS_IMAGE_BLIT_MSAA_FRAG, device);
    src_non_msaa_copy_frag = Vulkan::CompileSPV(MS_IMAGE_BLIT_FRAG, device);
}

void BlitHelper::CreatePipelineLayouts() {
    const vk::Device device = instance.GetDevice();
    // The only resource is one sampled image at binding 0, visible to the fragment stage. The
    // layout holds no sampler, so the shaders can fetch texels but not filter them.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eSampledImage, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    // With the push-descriptor flag no descriptor set is ever allocated from a pool; RecordPass
    // writes the source view straight into the command buffer instead.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding};
    auto [set_result, set_layout] = device.createDescriptorSetLayoutUnique(set_info);
    ASSERT_MSG(set_result == vk::Result::eSuccess, "Failed to create descriptor set layout: {}",
               vk::to_string(set_result));
    single_texture_set_layout = std::move(set_layout);

    // The create info stores a pointer to the handle, so it needs a named variable that lives
    // until the layout is created.
    const vk::DescriptorSetLayout set_layout_handle = *single_texture_set_layout;
    const vk::PipelineLayoutCreateInfo layout_info{{}, set_layout_handle};
    auto [layout_result, layout] = device.createPipelineLayoutUnique(layout_info);
    ASSERT_MSG(layout_result == vk::Result::eSuccess,
               "Failed to create graphics pipeline layout: {}", vk::to_string(layout_result));
    single_texture_pipeline_layout = std::move(layout);
    Vulkan::SetObjectName(device, *single_texture_pipeline_layout, "Single texture pipeline layout");
}

// Builds a pipeline for either operation. The two differ in the fragment shader passed in, in the
// attachment the format is given to, and in whether depth is written or colour. The fixed state
// lives in locals that the create info only points to, so all of them must stay in scope until the
// create call.
vk::UniquePipeline BlitHelper::CreatePipeline(const MsPipelineKey& key, vk::ShaderModule fragment,
                                              bool depth_target) {
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, fs_tri_vertex, "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment, "main"},
    };
    // No vertex buffers are described, so the vertex shader has to derive the triangle's corners
    // from the vertex index alone.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, VK_FALSE};
    // The viewport and scissor counts stay 0 here, which Vulkan requires when both are dynamic
    // "with count" states; RecordPass sets them for each draw.
    const vk::PipelineViewportStateCreateInfo viewport{};
    const vk::PipelineRasterizationStateCreateInfo rasterization{
        {}, VK_FALSE, VK_FALSE, vk::PolygonMode::eFill, vk::CullModeFlagBits::eNone,
        vk::FrontFace::eCounterClockwise, VK_FALSE, 0.0f, 0.0f, 0.0f, 1.0f};
    // The sample count must equal that of the destination image. Sample shading is off, so a
    // fragment shader runs once per sample only if it asks for it itself, for instance by reading
    // the sample index.
    const vk::PipelineMultisampleStateCreateInfo multisample{
        {}, ToSampleCount(key.num_samples), VK_FALSE, 0.0f, nullptr, VK_FALSE, VK_FALSE};
    vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
    // Vulkan writes no depth while the depth test is off, so the test is enabled together with the
    // write, and eAlways lets every fragment through whatever the attachment holds.
    depth_stencil.depthTestEnable = depth_target;
    depth_stencil.depthWriteEnable = depth_target;
    depth_stencil.depthCompareOp = vk::CompareOp::eAlways;
    const vk::PipelineColorBlendAttachmentState blend_attachment{
        VK_FALSE,
        vk::BlendFactor::eOne,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::BlendFactor::eOne,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
            vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA};
    vk::PipelineColorBlendStateCreateInfo color_blend{};
    color_blend.logicOpEnable = VK_FALSE;
    // A depth pass has no colour attachment, so the blend state keeps a count of 0 to match the
    // rendering info below.
    if (!depth_target) {
        color_blend.setAttachments(blend_attachment);
    }
    const std::array dynamic_states{vk::DynamicState::eViewportWithCount,
                                    vk::DynamicState::eScissorWithCount};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};

    // Pipelines for dynamic rendering name their attachment formats here instead of a render pass.
    // They must match the views RecordPass renders to, which holds because the key and the
    // destination view are given the same format.
    vk::PipelineRenderingCreateInfo rendering{};
    if (depth_target) {
        rendering.depthAttachmentFormat = key.attachment_format;
    } else {
        rendering.setColorAttachmentFormats(key.attachment_format);
    }

    vk::GraphicsPipelineCreateInfo create_info{};
    create_info.pNext = &rendering;
    create_info.setStages(stages);
    create_info.pVertexInputState = &vertex_input;
    create_info.pInputAssemblyState = &input_assembly;
    create_info.pViewportState = &viewport;
    create_info.pRasterizationState = &rasterization;
    create_info.pMultisampleState = &multisample;
    create_info.pDepthStencilState = &depth_stencil;
    create_info.pColorBlendState = &color_blend;
    create_info.pDynamicState = &dynamic;
    create_info.layout = *single_texture_pipeline_layout;

    const vk::Device device = instance.GetDevice();
    auto [result, pipeline] = device.createGraphicsPipelineUnique({}, create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create graphics pipeline: {}",
               vk::to_string(result));
    if (depth_target) {
        Vulkan::SetObjectName(device, *pipeline, "Color to MS Depth {}", key.num_samples);
    } else {
        Vulkan::SetObjectName(device, *pipeline, "Non MS Image to MS Image {}", key.num_samples);
    }
    // A structured binding is not moved implicitly on return, and a unique handle cannot be
    // copied, so the move must be spelled out.
    return std::move(pipeline);
}

// The new pipeline must go to the end of the list, since FindOrCreatePipeline returns the last
// element right after this call; the same holds for CreateMsCopyPipeline.
void BlitHelper::CreateColorToMSDepthPipeline(const MsPipelineKey& key) {
    color_to_ms_depth_pipelines.emplace_back(key,
                                             CreatePipeline(key, color_to_ms_depth_frag, true));
}

void BlitHelper::CreateMsCopyPipeline(const MsPipelineKey& key) {
    // A multisampled source needs its own shader because SPIR-V image types state whether they are
    // multisampled. That is why src_msaa is part of the key.
    const vk::ShaderModule fragment = key.src_msaa ? src_msaa_copy_frag : src_non_msaa_copy_frag;
    ms_copy_pipelines.emplace_back(key, CreatePipeline(key, fragment, false));
}

// Searches the list linearly, so equal keys share one pipeline: copies to 4 and then 8 samples of
// one format make two, and repeating either makes none. The source format is not in the key
// because only the view depends on it. The returned handle stays owned by the list and valid while
// the helper lives, even when the vector grows.
vk::Pipeline BlitHelper::FindOrCreatePipeline(const MsPipelineKey& key, bool depth_target) {
    PipelineList& list = depth_target ? color_to_ms_depth_pipelines : ms_copy_pipelines;
    for (const auto& [existing, pipeline] : list) {
        if (existing == key) {
            return *pipeline;
        }
    }
    if (depth_target) {
        CreateColorToMSDepthPipeline(key);
    } else {
        CreateMsCopyPipeline(key);
    }
    return *list.back().second;
}

// Returns a view the caller must destroy. The usage info narrows it to the one use the pass makes
// of it; otherwise the view would inherit every usage of the image, and its format would have to
// support them all.
vk::ImageView BlitHelper::CreateView(vk::Image image, vk::Format format,
                                     vk::ImageAspectFlags aspect, vk::ImageUsageFlags usage) {
    const vk::ImageViewUsageCreateInfo usage_info{usage};
    const vk::ImageViewCreateInfo create_info{{},   image, vk::ImageViewType::e2D, format, {},
                                              FirstLevelAndLayer(aspect), &usage_info};
    auto [result, view] = instance.GetDevice().createImageView(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create image view: {}",
               vk::to_string(result));
    return view;
}

void BlitHelper::ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples,
                                           vk::Format src_format, vk::Format dst_format,
                                           vk::Image src, vk::Image dst) {
    // Only the depth aspect is viewed, so the stencil part of a combined destination format is not
    // written. For 4 samples into eD32Sfloat the key is {4, eD32Sfloat, false}.
    const Pass pass{
        .src_format = src_format,
        .src_view = CreateView(src, src_format, vk::ImageAspectFlagBits::eColor,
                               vk::ImageUsageFlagBits::eSampled),
        .dst_view = CreateView(dst, dst_format, vk::ImageAspectFlagBits::eDepth,
                               vk::ImageUsageFlagBits::eDepthStencilAttachment),
        .depth_target = true,
        .key = MsPipelineKey{num_samples, dst_format, false},
    };
    RecordPass(width, height, pass);
}

void BlitHelper::CopyBetweenMsImages(u32 width, u32 height, u32 num_samples, vk::Format format,
                                     bool src_msaa, vk::Image src, vk::Image dst) {
    // One format serves both views, so values are not reinterpreted. The sample count in the key
    // is the destination's: a single-sampled source copied into 4 samples gives {4, format,
    // false}.
    const Pass pass{
        .src_format = format,
        .src_view = CreateView(src, format, vk::ImageAspectFlagBits::eColor,
                               vk::ImageUsageFlagBits::eSampled),
        .dst_view = CreateView(dst, format, vk::ImageAspectFlagBits::eColor,
                               vk::ImageUsageFlagBits::eColorAttachment),
        .depth_target = false,
        .key = MsPipelineKey{num_samples, format, src_msaa},
    };
    RecordPass(width, height, pass);
}

// Takes over both views of the pass and records one complete rendering scope around a single draw.
void BlitHelper::RecordPass(u32 width, u32 height, const Pass& pass) {
    // The recorded commands refer to both views until the GPU has executed them, so their
    // destruction is left to the scheduler instead of following the draw.
    scheduler.DeferOperation([device = instance.GetDevice(), src_view = pass.src_view,
                              dst_view = pass.dst_view] {
        device.destroyImageView(src_view);
        device.destroyImageView(dst_view);
    });

    Vulkan::RenderState state{};
    if (pass.depth_target) {
        state.has_depth = true;
        state.depth_image_view = pass.dst_view;
        state.depth_image_layout = vk::ImageLayout::eDepthAttachmentOptimal;
        // Old depth need not be loaded, since the triangle covers the whole area and the eAlways
        // test replaces the cleared 0.0 everywhere.
        state.depth_load_op = static_cast<u8>(vk::AttachmentLoadOp::eClear);
        state.depth_clear = 0.0f;
    } else {
        state.num_color_attachments = 1;
        state.colors[0].image_view = pass.dst_view;
        state.colors[0].image_layout = vk::ImageLayout::eColorAttachmentOptimal;
        state.colors[0].clear = 1;
    }
    // The render state holds the size in 16 bits, so width and height must stay below 65536.
    state.width = static_cast<u16>(width);
    state.height = static_cast<u16>(height);
    state.num_layers = 1;
    scheduler.BeginRendering(state);

    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    const vk::DescriptorImageInfo image_info{{}, pass.src_view, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &image_info};
    // All pipelines here share this layout, so the image can be pushed before the pipeline is
    // bound and remains valid afterwards.
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, *single_texture_pipeline_layout,
                                0, write);
    // The first use of a key compiles its pipeline at this point, while the rendering scope is
    // already open.
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics,
                        FindOrCreatePipeline(pass.key, pass.depth_target));
    const vk::Viewport viewport{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                                0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {width, height}};
    cmdbuf.setViewportWithCount(viewport);
    cmdbuf.setScissorWithCount(scissor);
    cmdbuf.draw(3, 1, 0, 0);

    scheduler.EndRendering();
    // Viewport and scissor were set directly on the command buffer, bypassing the scheduler's
    // dynamic state, so whatever it remembers of them no longer holds for the next draw.
    scheduler.GetDynamicState().Invalidate();
}

} // namespace VideoCore
