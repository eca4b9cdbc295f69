#include "tests/support/spirv/graphics_runner.h"

#include <cstring>

#include <boost/container/static_vector.hpp>
#include <fmt/format.h>

#include "tests/shader_recompiler/backend/spirv/module/spirv_tools.h"
#include "tests/support/spirv/run_resources.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace ShaderTest {

namespace {

constexpr vk::Format TargetFormat = vk::Format::eR32G32B32A32Sfloat;
constexpr vk::Format DepthFormat = vk::Format::eD32Sfloat;
constexpr vk::ShaderStageFlags GraphicsStages =
    vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eTessellationControl |
    vk::ShaderStageFlagBits::eTessellationEvaluation | vk::ShaderStageFlagBits::eFragment;

} // namespace

GraphicsResult GraphicsRunner::Draw(const GraphicsJob& job) {
    GraphicsResult result;
    if (!device.Problem().empty()) {
        result.error = device.Problem();
        return result;
    }
    device.TakeValidationMessages(); // what earlier runs left
    const std::pair<const std::vector<u32>*, vk::ShaderStageFlagBits> stages[] = {
        {&job.vertex, vk::ShaderStageFlagBits::eVertex},
        {&job.tess_control, vk::ShaderStageFlagBits::eTessellationControl},
        {&job.tess_eval, vk::ShaderStageFlagBits::eTessellationEvaluation},
        {&job.fragment, vk::ShaderStageFlagBits::eFragment},
    };
    for (const auto& [words, stage] : stages) {
        if (words->empty()) {
            continue;
        }
        const SpirvTest::ToolResult validated = SpirvTest::Validate(*words);
        if (!validated.ok) {
            result.error = fmt::format("spirv-val ({}): {}", vk::to_string(stage), validated.output);
            return result;
        }
    }
    if (job.tess_control.empty() != job.tess_eval.empty()) {
        result.error = "both tessellation stages or neither";
        return result;
    }

    Vulkan::Instance& instance = device.Device();
    const vk::Device dev = instance.GetDevice();
    Run::Cleanup cleanup;
    Run::Resources resources{instance, cleanup};
    result.error = resources.Create(job.buffers, {}, job.images, job.samplers, GraphicsStages);
    if (!result.error.empty()) {
        return result;
    }
    const auto fail = [&result](std::string_view what, vk::Result code) {
        result.error = fmt::format("{}: {}", what, vk::to_string(code));
        return result;
    };

    // The colour and depth targets and the buffers they are read back into.
    Vulkan::MemoryAllocator* allocator = instance.GetAllocator();
    const auto make_target = [&](vk::Format format, vk::ImageUsageFlags usage,
                                 vk::ImageAspectFlags aspect, vk::Image& image, vk::ImageView& view) {
        vk::ImageCreateInfo info{};
        info.imageType = vk::ImageType::e2D;
        info.format = format;
        info.extent = vk::Extent3D{job.width, job.height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = vk::SampleCountFlagBits::e1;
        info.usage = usage | vk::ImageUsageFlagBits::eTransferSrc;
        Vulkan::Allocation* allocation = nullptr;
        const Vulkan::AllocationCreateInfo device_memory{Vulkan::AllocationFlags::None,
                                                         Vulkan::MemoryUsage::AutoPreferDevice};
        if (const vk::Result r = allocator->CreateImage(info, device_memory, &image, &allocation, nullptr);
            r != vk::Result::eSuccess) {
            return r;
        }
        cleanup.Add([allocator, image, allocation] { allocator->Free(image, allocation); });
        auto [view_result, made] =
            dev.createImageView({{}, image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}});
        if (view_result == vk::Result::eSuccess) {
            view = made;
            cleanup.Add([dev, made] { dev.destroyImageView(made); });
        }
        return view_result;
    };
    vk::Image target, depth_target;
    vk::ImageView target_view, depth_view;
    if (const vk::Result r = make_target(TargetFormat, vk::ImageUsageFlagBits::eColorAttachment,
                                         vk::ImageAspectFlagBits::eColor, target, target_view);
        r != vk::Result::eSuccess) {
        return fail("colour target", r);
    }
    if (const vk::Result r = make_target(DepthFormat, vk::ImageUsageFlagBits::eDepthStencilAttachment,
                                         vk::ImageAspectFlagBits::eDepth, depth_target, depth_view);
        r != vk::Result::eSuccess) {
        return fail("depth target", r);
    }
    const vk::ImageSubresourceRange color_range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    const vk::ImageSubresourceRange depth_range{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1};
    Run::HostBuffer readback, depth_readback;
    for (auto [buffer, words] : {std::pair{&readback, 4}, std::pair{&depth_readback, 1}}) {
        result.error = Run::MakeHostBuffer(instance, cleanup, size_t{job.width} * job.height * words,
                                           vk::BufferUsageFlagBits::eTransferDst, *buffer);
        if (!result.error.empty()) {
            return result;
        }
    }

    // The pipeline.
    const vk::PushConstantRange push_range{GraphicsStages, 0, static_cast<u32>(job.push.size())};
    auto [layout_result, pipeline_layout] =
        dev.createPipelineLayout(vk::PipelineLayoutCreateInfo{{}, resources.layout, push_range});
    if (layout_result != vk::Result::eSuccess) {
        return fail("pipeline layout", layout_result);
    }
    cleanup.Add([dev, pipeline_layout] { dev.destroyPipelineLayout(pipeline_layout); });
    boost::container::static_vector<vk::PipelineShaderStageCreateInfo, 4> stage_infos;
    for (const auto& [words, stage] : stages) {
        if (words->empty()) {
            continue;
        }
        vk::ShaderModule module;
        result.error = Run::MakeModule(instance, cleanup, *words, module);
        if (!result.error.empty()) {
            return result;
        }
        stage_infos.push_back({{}, stage, module, "main"});
    }
    const bool patches = job.topology == Topology::PatchList;
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, patches ? vk::PrimitiveTopology::ePatchList : vk::PrimitiveTopology::eTriangleList};
    const vk::PipelineTessellationStateCreateInfo tessellation{{}, job.patch_control_points};
    const vk::Viewport viewport{0.0f, 0.0f, static_cast<f32>(job.width), static_cast<f32>(job.height),
                                0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {job.width, job.height}};
    const vk::PipelineViewportStateCreateInfo viewport_state{{}, viewport, scissor};
    vk::PipelineRasterizationStateCreateInfo rasterization{};
    rasterization.polygonMode = vk::PolygonMode::eFill;
    rasterization.cullMode = vk::CullModeFlagBits::eNone;
    rasterization.lineWidth = 1.0f;
    const vk::PipelineMultisampleStateCreateInfo multisample{};
    vk::PipelineColorBlendAttachmentState blend_attachment{};
    blend_attachment.colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                                      vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
    const vk::PipelineColorBlendStateCreateInfo color_blend{{}, false, {}, blend_attachment};
    vk::PipelineDepthStencilStateCreateInfo depth_state{};
    depth_state.depthTestEnable = true;
    depth_state.depthWriteEnable = true;
    depth_state.depthCompareOp = vk::CompareOp::eAlways;
    const vk::PipelineRenderingCreateInfo rendering{0, TargetFormat, DepthFormat};
    vk::GraphicsPipelineCreateInfo pipeline_info{};
    pipeline_info.pNext = &rendering;
    pipeline_info.stageCount = static_cast<u32>(stage_infos.size());
    pipeline_info.pStages = stage_infos.data();
    pipeline_info.pVertexInputState = &vertex_input;
    pipeline_info.pInputAssemblyState = &input_assembly;
    pipeline_info.pTessellationState = patches ? &tessellation : nullptr;
    pipeline_info.pViewportState = &viewport_state;
    pipeline_info.pRasterizationState = &rasterization;
    pipeline_info.pMultisampleState = &multisample;
    pipeline_info.pColorBlendState = &color_blend;
    pipeline_info.pDepthStencilState = &depth_state;
    pipeline_info.layout = pipeline_layout;
    auto [pipeline_result, pipeline] = dev.createGraphicsPipeline({}, pipeline_info);
    if (pipeline_result != vk::Result::eSuccess) {
        return fail("graphics pipeline", pipeline_result);
    }
    cleanup.Add([dev, pipeline] { dev.destroyPipeline(pipeline); });

    result.error = Run::SubmitAndWait(instance, cleanup, [&](vk::CommandBuffer cmd) {
        using Access = vk::AccessFlagBits;
        using Stage = vk::PipelineStageFlagBits;
        resources.RecordUploads(cmd);
        cmd.pipelineBarrier(Stage::eTopOfPipe,
                            Stage::eColorAttachmentOutput | Stage::eEarlyFragmentTests |
                                Stage::eLateFragmentTests,
                            {}, {}, {},
                            {vk::ImageMemoryBarrier{{}, Access::eColorAttachmentWrite,
                                                    vk::ImageLayout::eUndefined,
                                                    vk::ImageLayout::eColorAttachmentOptimal,
                                                    VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                                    target, color_range},
                             vk::ImageMemoryBarrier{{}, Access::eDepthStencilAttachmentWrite,
                                                    vk::ImageLayout::eUndefined,
                                                    vk::ImageLayout::eDepthAttachmentOptimal,
                                                    VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                                    depth_target, depth_range}});
        vk::RenderingAttachmentInfo color{};
        color.imageView = target_view;
        color.imageLayout = vk::ImageLayout::eColorAttachmentOptimal;
        color.loadOp = vk::AttachmentLoadOp::eClear;
        color.storeOp = vk::AttachmentStoreOp::eStore;
        color.clearValue.color = vk::ClearColorValue{job.clear};
        vk::RenderingAttachmentInfo depth{};
        depth.imageView = depth_view;
        depth.imageLayout = vk::ImageLayout::eDepthAttachmentOptimal;
        depth.loadOp = vk::AttachmentLoadOp::eClear;
        depth.storeOp = vk::AttachmentStoreOp::eStore;
        depth.clearValue.depthStencil = vk::ClearDepthStencilValue{1.0f, 0};
        cmd.beginRendering(vk::RenderingInfo{{}, scissor, 1, 0, color, &depth});
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
        if (resources.set) {
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline_layout, 0,
                                   resources.set, {});
        }
        cmd.pushConstants(pipeline_layout, GraphicsStages, 0, static_cast<u32>(job.push.size()),
                          job.push.data());
        cmd.draw(job.vertex_count, 1, 0, 0);
        cmd.endRendering();
        cmd.pipelineBarrier(Stage::eColorAttachmentOutput | Stage::eLateFragmentTests,
                            Stage::eTransfer, {}, {}, {},
                            {vk::ImageMemoryBarrier{Access::eColorAttachmentWrite, Access::eTransferRead,
                                                    vk::ImageLayout::eColorAttachmentOptimal,
                                                    vk::ImageLayout::eTransferSrcOptimal,
                                                    VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                                    target, color_range},
                             vk::ImageMemoryBarrier{Access::eDepthStencilAttachmentWrite,
                                                    Access::eTransferRead,
                                                    vk::ImageLayout::eDepthAttachmentOptimal,
                                                    vk::ImageLayout::eTransferSrcOptimal,
                                                    VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                                    depth_target, depth_range}});
        const vk::Extent3D extent{job.width, job.height, 1};
        cmd.copyImageToBuffer(target, vk::ImageLayout::eTransferSrcOptimal, readback.buffer,
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                                  {0, 0, 0}, extent});
        cmd.copyImageToBuffer(depth_target, vk::ImageLayout::eTransferSrcOptimal,
                              depth_readback.buffer,
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1},
                                                  {0, 0, 0}, extent});
        resources.RecordReadbacks(cmd);
    });
    if (!result.error.empty()) {
        return result;
    }
    result.width = job.width;
    result.pixels.resize(size_t{job.width} * job.height);
    std::memcpy(result.pixels.data(), readback.data, result.pixels.size() * sizeof(Color));
    result.depth.resize(result.pixels.size());
    std::memcpy(result.depth.data(), depth_readback.data, result.depth.size() * sizeof(f32));
    result.buffers = resources.Buffers();
    result.ok = true;
    for (const std::string& message : device.TakeValidationMessages()) {
        result.ok = false;
        result.error += "validation: " + message + "\n";
    }
    return result;
}

} // namespace ShaderTest
