/*
 * Draws the prepared view into the frame's image with one full-screen triangle, whose fragment
 * shader converts the colours for display. Create has to run before Render: it specializes one
 * fragment shader into a pipeline for each combination of display mode, texel access and curve, so
 * that recording a frame only picks one by index. Render clamps the gamma first, because both the
 * choice of pipeline and the pushed constants depend on it. The input view is pushed into the
 * command buffer, so no descriptor sets are allocated and the object itself does not change from
 * frame to frame.
 */
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "common/assert.h"
#include "video_core/renderer_vulkan/host_passes/host_pass_common.h"
#include "video_core/renderer_vulkan/vk_frame.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

#include "embedded_shaders/fs_tri_vert.h"
#include "embedded_shaders/post_process_frag.h"

namespace Vulkan::HostPasses {

namespace {

// The pipeline of `create_info` with the fragment shader's constants: its mode, whether it reads
// texels directly and whether its curve is the sRGB one.
vk::UniquePipeline MakePipeline(vk::Device device, vk::GraphicsPipelineCreateInfo create_info,
                                vk::ShaderModule vertex, vk::ShaderModule fragment, u32 mode,
                                u32 direct, u32 srgb_curve) {
    // The data block that the map entries below point into by offset. The flags are VkBool32
    // because Vulkan wants boolean specialization constants in that four-byte form.
    struct Constants {
        u32 mode;
        VkBool32 direct;
        VkBool32 srgb_curve;
    };
    const Constants constants{mode, direct, srgb_curve};
    const std::array entries{
        vk::SpecializationMapEntry{0, offsetof(Constants, mode), sizeof(u32)},
        vk::SpecializationMapEntry{1, offsetof(Constants, direct), sizeof(VkBool32)},
        vk::SpecializationMapEntry{2, offsetof(Constants, srgb_curve), sizeof(VkBool32)}};
    const vk::SpecializationInfo specialization{static_cast<u32>(entries.size()), entries.data(),
                                                sizeof(constants), &constants};
    // The stages, the specialization and its data live in this function, and create_info is a
    // by-value copy, so the pointers stored in it are needed only until the pipeline has been
    // created.
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, vertex, "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment, "main",
                                          &specialization},
    };
    create_info.setStages(stages);
    return Check<"create post process pipeline">(device.createGraphicsPipelineUnique(nullptr, create_info));
}

} // namespace

// HDR is tested first, so srgb_input has no effect on the mode once hdr is non-zero: {hdr 1,
// srgb_input 1} gives Hdr, {0, 1} gives SdrFromSrgb.
PostProcessingPass::Mode PostProcessingPass::ModeOf(const Settings& settings) {
    return settings.hdr != 0 ? Mode::Hdr : settings.srgb_input != 0 ? Mode::SdrFromSrgb : Mode::Sdr;
}

// The exact comparison works because 1.0 lies inside the clamp range and passes through unchanged;
// a NaN gamma also becomes 1.0 and so counts as the plain curve.
bool PostProcessingPass::IsSrgbCurve(const Settings& settings) {
    return ModeOf(settings) != Mode::Hdr && ClampGamma(settings.gamma) == 1.0f;
}

float PostProcessingPass::ClampGamma(float gamma) {
    // NaN needs its own test: comparisons with it are false, so std::clamp would hand it back.
    // Otherwise 5.0 becomes 3.0 and 0.0 becomes 0.1.
    if (std::isnan(gamma)) {
        return 1.0f;
    }
    return std::clamp(gamma, MIN_GAMMA, MAX_GAMMA);
}

void PostProcessingPass::Create(vk::Device device, vk::Format format) {
    // Binding 0 of set 0 is what Render writes; a change here has to be made there and in the
    // shader too.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment};
    descriptor_set_layout = Check<"create pp descriptor set layout">(
        device.createDescriptorSetLayoutUnique(vk::DescriptorSetLayoutCreateInfo{
            vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, binding}));

    // Stage, offset and size have to agree with the pushConstants call in Render, which pushes the
    // same struct whole.
    const vk::PushConstantRange push_range{vk::ShaderStageFlagBits::eFragment, 0, sizeof(Settings)};

    const vk::ShaderModule vertex = CompileSPV(FS_TRI_VERT, device);
    ASSERT(vertex);
    SetObjectName(device, vertex, "fs_tri.vert");
    const vk::ShaderModule fragment = CompileSPV(POST_PROCESS_FRAG, device);
    ASSERT(fragment);
    SetObjectName(device, fragment, "post_process.frag");

    const vk::DescriptorSetLayout set_layout = *descriptor_set_layout;
    pipeline_layout = Check<"create pp pipeline layout">(
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, set_layout, push_range}));

    // The pipelines are made for dynamic rendering, without a render pass, so the format given
    // here must be that of the frame views later drawn into.
    const vk::PipelineRenderingCreateInfo rendering{0, format};
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, VK_FALSE};
    const vk::Viewport viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {1, 1}};
    const vk::PipelineViewportStateCreateInfo viewport_state{{}, viewport, scissor};
    // Back faces are culled and clockwise is the front, so the vertex shader's triangle has to
    // come out clockwise on screen or nothing is drawn.
    const vk::PipelineRasterizationStateCreateInfo rasterization{
        {}, VK_FALSE, VK_FALSE, vk::PolygonMode::eFill, vk::CullModeFlagBits::eBack,
        vk::FrontFace::eClockwise, VK_FALSE, 0.0f, 0.0f, 0.0f, 1.0f};
    const vk::PipelineMultisampleStateCreateInfo multisample{
        {}, vk::SampleCountFlagBits::e1, VK_FALSE, 0.0f, nullptr, VK_FALSE, VK_FALSE};
    // Blending is off, which leaves the factors without effect; the shader's four components
    // replace what the image held.
    const vk::PipelineColorBlendAttachmentState blend_attachment{
        VK_FALSE,
        vk::BlendFactor::eZero,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::BlendFactor::eZero,
        vk::BlendFactor::eZero,
        vk::BlendOp::eAdd,
        vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
            vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA};
    const vk::PipelineColorBlendStateCreateInfo color_blend{
        {}, VK_FALSE, vk::LogicOp::eCopy, blend_attachment, {1.0f, 1.0f, 1.0f, 1.0f}};
    const std::array dynamic_states{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};

    vk::GraphicsPipelineCreateInfo create_info{};
    create_info.pNext = &rendering;
    create_info.pVertexInputState = &vertex_input;
    create_info.pInputAssemblyState = &input_assembly;
    create_info.pViewportState = &viewport_state;
    create_info.pRasterizationState = &rasterization;
    create_info.pMultisampleState = &multisample;
    create_info.pColorBlendState = &color_blend;
    create_info.pDynamicState = &dynamic;
    create_info.layout = *pipeline_layout;
    // The index order [mode][direct][srgb_curve] is the one Render uses. The numbers also go to
    // the shader as constants, so mode must keep the values of the Mode enum.
    for (u32 mode = 0; mode < MODES; ++mode) {
        for (u32 direct = 0; direct < 2; ++direct) {
            for (u32 srgb_curve = 0; srgb_curve < 2; ++srgb_curve) {
                pipelines[mode][direct][srgb_curve] =
                    MakePipeline(device, create_info, vertex, fragment, mode, direct, srgb_curve);
            }
        }
    }
    // Vulkan lets modules go as soon as the pipelines built from them exist.
    device.destroyShaderModule(vertex);
    device.destroyShaderModule(fragment);

    vk::SamplerCreateInfo sampler_info = LinearClampSamplerInfo();
    sampler_info.addressModeW = vk::SamplerAddressMode::eRepeat;
    sampler = Check<"create pp sampler">(device.createSamplerUnique(sampler_info));
}

void PostProcessingPass::Render(vk::CommandBuffer cmd, vk::ImageView input, vk::Extent2D input_size,
                                Frame& frame, Settings settings) {
    // The game sets the gamma unchecked; outside this range the curve has no finite exponent.
    settings.gamma = ClampGamma(settings.gamma);
    const HostPassLabel label{cmd, "Host/Post processing"};
    const vk::Extent2D size{frame.width, frame.height};

    const u32 mode = static_cast<u32>(ModeOf(settings));
    // An input of exactly the frame's size selects the variant that reads texels directly; any
    // difference in width or height selects the filtering one.
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics,
                     *pipelines[mode][input_size == size ? 1 : 0][IsSrgbCurve(settings) ? 1 : 0]);
    cmd.setViewport(0, vk::Viewport{0.0f, 0.0f, static_cast<float>(size.width),
                                    static_cast<float>(size.height), 0.0f, 1.0f});
    cmd.setScissor(0, vk::Rect2D{{0, 0}, size});

    const vk::DescriptorImageInfo image_info{*sampler, input, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::WriteDescriptorSet write{{}, 0, 0, vk::DescriptorType::eCombinedImageSampler, image_info};
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, *pipeline_layout, 0, write);
    // Pushes the local copy, with its gamma already clamped, so the shader never sees the caller's
    // raw value.
    cmd.pushConstants(*pipeline_layout, vk::ShaderStageFlagBits::eFragment, 0, sizeof(settings),
                      &settings);

    vk::RenderingAttachmentInfo attachment{};
    attachment.imageView = frame.image_view;
    attachment.imageLayout = vk::ImageLayout::eColorAttachmentOptimal;
    attachment.loadOp = vk::AttachmentLoadOp::eClear;
    attachment.storeOp = vk::AttachmentStoreOp::eStore;
    attachment.clearValue.color = vk::ClearColorValue{0.0f, 0.0f, 0.0f, 0.0f};
    vk::RenderingInfo rendering{};
    rendering.renderArea = vk::Rect2D{{0, 0}, size};
    rendering.layerCount = 1;
    rendering.setColorAttachments(attachment);
    cmd.beginRendering(rendering);
    // Three vertices without a vertex buffer: the vertex input state is empty, so the shader has
    // to derive the positions from the vertex index.
    cmd.draw(3, 1, 0, 0);
    cmd.endRendering();

    // Makes the finished colour writes visible to fragment shader reads that follow, and moves the
    // image to GENERAL. Other kinds of later access need a barrier of their own.
    RecordBarriers(cmd, ColorImageBarrier(frame.image, vk::ImageLayout::eColorAttachmentOptimal,
                                          vk::ImageLayout::eGeneral,
                                          vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                          vk::AccessFlagBits2::eColorAttachmentWrite,
                                          vk::PipelineStageFlagBits2::eFragmentShader,
                                          vk::AccessFlagBits2::eShaderRead));
}

} // namespace Vulkan::HostPasses
