// The depth copy of the scene proxies by draw, for depth formats the device cannot blit: one
// full-screen triangle reads the source depth (and stencil) by nearest texel and writes it as the
// destination's depth (and stencil). Stencil goes through shader stencil export where the device
// has it, or else through nine passes that each set one stencil bit under a write mask.
#include <array>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/texture_cache/full_screen_triangle.h"

#include "embedded_shaders/depth_resample_frag.h"
#include "embedded_shaders/depth_stencil_bits_frag.h"
#include "embedded_shaders/depth_stencil_resample_frag.h"

namespace Vulkan {

namespace {

// The clear pass first (no bit: depth everywhere, stencil untouched), then one pass per bit.
constexpr std::array<u32, 9> STENCIL_BIT_PASSES{0, 1, 2, 4, 8, 16, 32, 64, 128};

} // namespace

// Called from the constructor body, so stencil_bits is already set. Just one of the two stencil
// shaders is built, and the choice is read back later: ResamplePipeline and Resample treat a null
// depth_stencil_resample_frag as the sign to go bit by bit.
void SceneTargets::CreateResampleResources() {
    const vk::Device device = instance.GetDevice();
    fs_tri_vert = CompileSPV(VideoCore::FullScreenTriangleVertex(), device);
    depth_resample_frag = CompileSPV(DEPTH_RESAMPLE_FRAG, device);
    // A request for bit passes wins even when the device can export stencil from a shader.
    if (instance.IsShaderStencilExportSupported() && !stencil_bits) {
        depth_stencil_resample_frag = CompileSPV(DEPTH_STENCIL_RESAMPLE_FRAG, device);
    } else {
        // Without shader export, ShaderResampled lets a stencil image through only if stencil_bits
        // is set, so this module is used for stencil in that case alone.
        depth_stencil_bits_frag = CompileSPV(DEPTH_STENCIL_BITS_FRAG, device);
    }

    // Binding 0 is the source depth and binding 1 the source stencil. A depth-only draw pushes
    // binding 0 alone, so the depth-only shader must not read binding 1.
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1,
                                       vk::ShaderStageFlagBits::eFragment},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eSampledImage, 1,
                                       vk::ShaderStageFlagBits::eFragment},
    };
    // With push descriptors the views are written straight into the command buffer, so there is no
    // pool to size and no descriptor set to keep alive until the GPU is done.
    resample_set_layout = Check(device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    // These four bytes hold the stencil bit of the current pass; the other two paths never push
    // them.
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eFragment, 0, sizeof(u32)};
    const vk::DescriptorSetLayout set_layout = *resample_set_layout;
    resample_layout = Check(device.createPipelineLayoutUnique({{}, set_layout, push}));
}

// The GPU must be done with the pipelines before this runs, which is why the destructor calls
// scheduler.Finish() first.
void SceneTargets::DestroyResampleResources() {
    const vk::Device device = instance.GetDevice();
    resample_pipelines.clear();
    resample_layout.reset();
    resample_set_layout.reset();
    // The modules are raw handles that nothing else frees. The reference wrappers make the loop
    // work on the members themselves, so each is nulled after its destruction and a second call
    // does nothing.
    for (vk::ShaderModule& module :
         {std::ref(fs_tri_vert), std::ref(depth_resample_frag),
          std::ref(depth_stencil_resample_frag), std::ref(depth_stencil_bits_frag)}) {
        if (module) {
            device.destroyShaderModule(module);
            module = vk::ShaderModule{};
        }
    }
}

// Pipelines are built on first use and kept per format and stencil flag. The bit-pass choice is
// not part of the key because the shader modules stay fixed from construction to destruction. The
// returned handle is owned by resample_pipelines and stays valid until DestroyResampleResources
// clears it.
vk::Pipeline SceneTargets::ResamplePipeline(vk::Format format, bool stencil) {
    for (const ResamplePipelineEntry& entry : resample_pipelines) {
        if (entry.format == format && entry.stencil == stencil) {
            return *entry.pipeline;
        }
    }
    const bool bits = stencil && !depth_stencil_resample_frag;
    const vk::ShaderModule fragment = !stencil ? depth_resample_frag
                                      : bits   ? depth_stencil_bits_frag
                                               : depth_stencil_resample_frag;
    const std::array stages{
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, fs_tri_vert, "main"},
        vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment, "main"},
    };
    // No vertex buffer is bound; the vertex shader gets nothing but the indices 0, 1 and 2 of the
    // draw.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, vk::PrimitiveTopology::eTriangleList, VK_FALSE};
    // Both counts stay zero because Vulkan demands that when viewport and scissor are dynamic
    // "with count"; Resample must therefore set both before it draws.
    const vk::PipelineViewportStateCreateInfo viewport{};
    const vk::PipelineRasterizationStateCreateInfo rasterization{
        {}, VK_FALSE, VK_FALSE, vk::PolygonMode::eFill, vk::CullModeFlagBits::eNone,
        vk::FrontFace::eCounterClockwise, VK_FALSE, 0.0f, 0.0f, 0.0f, 1.0f};
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1};
    // Replace on every outcome with an always-passing compare stores the reference value whatever
    // was there. With shader export the fragment's own value takes the place of the reference 0,
    // and the full 0xFF mask lets all eight bits through.
    const vk::StencilOpState stencil_ops{vk::StencilOp::eReplace, vk::StencilOp::eReplace,
                                         vk::StencilOp::eReplace, vk::CompareOp::eAlways,
                                         0xFF, 0xFF, 0};
    vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
    // Vulkan writes depth only while the depth test is enabled, so the test is on and made to pass
    // every time.
    depth_stencil.depthTestEnable = VK_TRUE;
    depth_stencil.depthWriteEnable = VK_TRUE;
    depth_stencil.depthCompareOp = vk::CompareOp::eAlways;
    depth_stencil.stencilTestEnable = stencil;
    depth_stencil.front = stencil_ops;
    depth_stencil.back = stencil_ops;
    const vk::PipelineColorBlendStateCreateInfo color_blend{};

    std::vector<vk::DynamicState> dynamic_states{vk::DynamicState::eViewportWithCount,
                                                 vk::DynamicState::eScissorWithCount};
    // Only the bit passes change mask and reference between draws. The export pipeline keeps the
    // static values above, so Resample must not rely on setting them there.
    if (bits) {
        dynamic_states.push_back(vk::DynamicState::eStencilWriteMask);
        dynamic_states.push_back(vk::DynamicState::eStencilReference);
    }
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};

    vk::PipelineRenderingCreateInfo rendering{};
    rendering.depthAttachmentFormat = format;
    // This has to agree with the rendering Resample begins, which has a stencil attachment only
    // when its stencil flag is set.
    rendering.stencilAttachmentFormat = stencil ? format : vk::Format::eUndefined;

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
    create_info.layout = *resample_layout;
    vk::UniquePipeline pipeline =
        Check(instance.GetDevice().createGraphicsPipelineUnique({}, create_info));
    const vk::Pipeline handle = *pipeline;
    resample_pipelines.push_back({format, stencil, std::move(pipeline)});
    return handle;
}

// Copies level 0 of src over level 0 of dst. The caller must already have put src in the
// shader-read-only layout and dst in the depth-stencil attachment layout, as CopyByDraw does. The
// format and aspects of native serve for both images, since a proxy is created from its native
// image's create info; extent is the size of dst.
void SceneTargets::Resample(vk::Image src, vk::Image dst, const VideoCore::Image& native,
                            vk::Extent2D extent) {
    const bool stencil = (native.aspect_mask & vk::ImageAspectFlagBits::eStencil) ? true : false;
    const bool bits = stencil && !depth_stencil_resample_frag;
    const vk::Format format = native.backing->image.image_ci.format;
    const vk::Device device = instance.GetDevice();

    // Each view is narrowed to the one usage it needs; without the chained structure it would
    // inherit every usage flag of the image.
    const auto make_view = [&](vk::Image image, vk::ImageAspectFlags aspect,
                               vk::ImageUsageFlags usage) {
        const vk::ImageViewUsageCreateInfo view_usage{usage};
        return Check(device.createImageView(vk::ImageViewCreateInfo{
            {}, image, vk::ImageViewType::e2D, format, {},
            vk::ImageSubresourceRange{aspect, 0, 1, 0, 1}, &view_usage}));
    };
    // A view read by a shader may name only one of depth and stencil, hence two source views,
    // while the attachment view below covers all aspects at once.
    const vk::ImageView src_depth = make_view(src, vk::ImageAspectFlagBits::eDepth,
                                              vk::ImageUsageFlagBits::eSampled);
    const vk::ImageView src_stencil =
        stencil ? make_view(src, vk::ImageAspectFlagBits::eStencil, vk::ImageUsageFlagBits::eSampled)
                : vk::ImageView{};
    const vk::ImageView dst_view = make_view(dst, native.aspect_mask,
                                             vk::ImageUsageFlagBits::eDepthStencilAttachment);
    // The commands recorded below still refer to these views after this function returns, so their
    // destruction is handed to the scheduler. The handles are captured by value because the locals
    // are gone by then.
    scheduler.DeferOperation([device, src_depth, src_stencil, dst_view] {
        device.destroyImageView(src_depth);
        if (src_stencil) {
            device.destroyImageView(src_stencil);
        }
        device.destroyImageView(dst_view);
    });

    const vk::Pipeline pipeline = ResamplePipeline(format, stencil);
    // The copy begins a rendering of its own, and Vulkan does not allow one to start inside
    // another.
    scheduler.EndRendering();
    scheduler.Record([pipeline, layout = *resample_layout, src_depth, src_stencil, dst_view,
                      extent, stencil, bits](vk::CommandBuffer cmdbuf) {
        // The old depth need not be loaded, because the triangle covers the whole area and the
        // depth test always passes.
        const vk::RenderingAttachmentInfo depth_attachment{
            dst_view, vk::ImageLayout::eDepthStencilAttachmentOptimal, {}, {}, {},
            vk::AttachmentLoadOp::eDontCare, vk::AttachmentStoreOp::eStore};
        vk::RenderingAttachmentInfo stencil_attachment = depth_attachment;
        // The bit passes only ever set bits, so stencil must start at zero or bits left from
        // earlier contents would survive. The export path overwrites the whole value and needs no
        // clear.
        if (bits) {
            stencil_attachment.loadOp = vk::AttachmentLoadOp::eClear;
            stencil_attachment.clearValue.depthStencil = vk::ClearDepthStencilValue{0.0f, 0};
        }
        vk::RenderingInfo rendering{{}, vk::Rect2D{{0, 0}, extent}, 1, 0};
        rendering.pDepthAttachment = &depth_attachment;
        rendering.pStencilAttachment = stencil ? &stencil_attachment : nullptr;
        cmdbuf.beginRendering(rendering);

        const std::array images{
            vk::DescriptorImageInfo{{}, src_depth, vk::ImageLayout::eShaderReadOnlyOptimal},
            vk::DescriptorImageInfo{{}, src_stencil, vk::ImageLayout::eShaderReadOnlyOptimal},
        };
        const std::array writes{
            vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &images[0]},
            vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eSampledImage, &images[1]},
        };
        // Without stencil the second view is null, so the count of 1 keeps that entry from being
        // pushed.
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, layout, 0, stencil ? 2 : 1,
                                    writes.data());
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
        const vk::Viewport viewport{0.0f, 0.0f, static_cast<float>(extent.width),
                                    static_cast<float>(extent.height), 0.0f, 1.0f};
        const vk::Rect2D scissor{{0, 0}, extent};
        cmdbuf.setViewportWithCount(viewport);
        cmdbuf.setScissorWithCount(scissor);
        if (bits) {
            // Mask and reference are both the pass's bit, so a pass can change that bit alone. For
            // a source stencil of 5, passes 1 and 4 write and the other bits stay at their cleared
            // zero, giving 1 + 4 = 5. The first pass has mask 0 and so leaves stencil as cleared
            // while it writes depth.
            for (const u32 bit : STENCIL_BIT_PASSES) {
                cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eFragment, 0, sizeof(bit),
                                     &bit);
                cmdbuf.setStencilWriteMask(vk::StencilFaceFlagBits::eFrontAndBack, bit);
                cmdbuf.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, bit);
                cmdbuf.draw(3, 1, 0, 0);
            }
        } else {
            cmdbuf.draw(3, 1, 0, 0);
        }
        cmdbuf.endRendering();
    });
    // The pass set viewport, scissor and stencil state behind the game's draws.
    scheduler.GetDynamicState().Invalidate();
}

} // namespace Vulkan
