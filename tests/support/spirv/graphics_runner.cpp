/*
 * A job is checked first, then turned into attachments, host buffers and one pipeline, recorded as
 * a single command buffer, and decoded on the CPU once the submission has finished. Every object's
 * release is registered with one cleanup object as it is made, so failures can return from any
 * step. Errors travel as strings, with an empty one meaning success. Two things link the halves of
 * the work: the per-target layout, which sizes the readback buffer and later decodes it, and the
 * index order of the targets, which the pipeline formats, blend states and attachments all follow.
 */
#include "tests/support/spirv/graphics_runner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <boost/container/static_vector.hpp>
#include <fmt/format.h>

#include "tests/shader_recompiler/backend/spirv/module/spirv_tools.h"
#include "tests/support/spirv/run_resources.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"

namespace ShaderTest {

namespace {

// The depth image, its view and the pipeline's rendering info all take this constant, because
// Vulkan wants them to agree. Draw also relies on its texel being one 32-bit float: it sizes the
// readback at one word a pixel and copies it straight into f32 values.
constexpr vk::Format DepthFormat = vk::Format::eD32Sfloat;
// One mask serves the descriptor layout, the push constant range and the push command. Vulkan
// requires a push to name every stage of the range it overlaps, so the last two must stay equal.
constexpr vk::ShaderStageFlags GraphicsStages =
    vk::ShaderStageFlagBits::eVertex | vk::ShaderStageFlagBits::eTessellationControl |
    vk::ShaderStageFlagBits::eTessellationEvaluation | vk::ShaderStageFlagBits::eFragment;

// Splits the half into 1 sign, 5 exponent and 10 mantissa bits and rebuilds the value with ldexp,
// which is exact here because every half fits in an f32.
f32 HalfToFloat(u16 half) {
    const u32 sign = u32{half} >> 15;
    const u32 exponent = u32{half} >> 10 & 0x1F;
    const u32 mantissa = u32{half} & 0x3FF;
    f32 magnitude;
    if (exponent == 0) {
        // Subnormals have no implicit leading one. The smallest, 0x0001, gives 1 * 2^-24, and a
        // zero mantissa gives 0.
        magnitude = std::ldexp(static_cast<f32>(mantissa), -24);
    } else if (exponent == 31) {
        // The top exponent holds the specials: 0x7C00 becomes infinity, and a nonzero mantissa
        // becomes a NaN whose payload is not kept.
        magnitude = mantissa != 0 ? NAN : INFINITY;
    } else {
        // 0x400 puts back the implicit leading one, which makes the mantissa an integer 2^10 too
        // large; the exponent bias of 15 and that 10 make up the 25. For 0x3C00 the exponent is
        // 15, so 1024 * 2^-10 = 1.
        magnitude = std::ldexp(static_cast<f32>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    }
    // Negating rather than subtracting from zero keeps the sign of zero: 0x8000 reads as -0.
    return sign != 0 ? -magnitude : magnitude;
}

// How a target's texels read back as colours: the channels' type and count.
enum class Channel : u8 {
    Unorm8,
    Uint8,
    Unorm16,
    Snorm16,
    Uint16,
    Sint16,
    Float16,
    Uint32,
    Sint32,
    Float32,
};

// The defaults matter: LayoutOf names a channel count just for the one- and two-channel formats
// and leaves the others at 4.
struct TargetLayout {
    Channel channel = Channel::Float32;
    u32 channels = 4;
};

// The default branch covers the three 32-bit kinds. A new narrower channel type needs its own case
// here, or it would be read with a stride of 4 bytes.
u32 ChannelBytes(Channel channel) {
    switch (channel) {
    case Channel::Unorm8:
    case Channel::Uint8:
        return 1;
    case Channel::Unorm16:
    case Channel::Snorm16:
    case Channel::Uint16:
    case Channel::Sint16:
    case Channel::Float16:
        return 2;
    default:
        return 4;
    }
}

// Copying the bytes avoids reading through a cast pointer, which would break the aliasing rules
// and could be misaligned for T.
template <typename T>
T Load(const u8* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// Normalised channels are divided by their largest code, so 255 in 8 bits and 65535 in 16 bits
// both read as exactly 1. Integer channels keep their numeric value.
f32 ReadChannel(Channel channel, const u8* bytes) {
    switch (channel) {
    case Channel::Unorm8:
        return Load<u8>(bytes) / 255.0f;
    case Channel::Uint8:
        return Load<u8>(bytes);
    case Channel::Unorm16:
        return Load<u16>(bytes) / 65535.0f;
    case Channel::Snorm16:
        // Signed codes reach one step further below zero than above it: -32768 / 32767 is slightly
        // under -1, so both -32768 and -32767 read as -1.
        return std::max(Load<s16>(bytes) / 32767.0f, -1.0f);
    case Channel::Uint16:
        return Load<u16>(bytes);
    case Channel::Sint16:
        return Load<s16>(bytes);
    case Channel::Float16:
        return HalfToFloat(Load<u16>(bytes));
    case Channel::Uint32:
        // An f32 holds integers exactly just up to 2^24, so larger ones may be rounded: 16777217
        // reads as 16777216. Tests comparing wide integer outputs have to allow for that.
        return static_cast<f32>(Load<u32>(bytes));
    case Channel::Sint32:
        return static_cast<f32>(Load<s32>(bytes));
    case Channel::Float32:
        // Leaves the switch for the load at the end, which gives the function a return on every
        // path.
        break;
    }
    return Load<f32>(bytes);
}

// Channels the format lacks read as green and blue 0, alpha 1.
Color Decode(const TargetLayout& layout, const u8* texel) {
    Color color{0.0f, 0.0f, 0.0f, 1.0f};
    for (u32 c = 0; c < layout.channels; ++c) {
        // Channels lie packed in memory order, so channel c starts at c times the channel size; in
        // Rgba16Float, alpha starts at byte 6.
        color[c] = ReadChannel(layout.channel, texel + c * ChannelBytes(layout.channel));
    }
    return color;
}

// Gives 4, 8 or 16 for the layouts LayoutOf returns. All are multiples of 4, which lets Draw count
// readback buffers in whole 32-bit words.
u32 TexelBytes(const TargetLayout& layout) {
    return layout.channels * ChannelBytes(layout.channel);
}

// This is the gate for target formats: a number without a case gives nullopt, and Draw refuses the
// job. Adding a format takes a case here, and a new Channel as well if its encoding is not among
// the existing ones.
std::optional<TargetLayout> LayoutOf(u32 format) {
    namespace T = TargetFormats;
    switch (format) {
    case T::Rgba8Unorm:
        return TargetLayout{Channel::Unorm8};
    case T::Rgba8Uint:
        return TargetLayout{Channel::Uint8};
    case T::Rgba16Unorm:
        return TargetLayout{Channel::Unorm16};
    case T::Rgba16Snorm:
        return TargetLayout{Channel::Snorm16};
    case T::Rgba16Uint:
        return TargetLayout{Channel::Uint16};
    case T::Rgba16Sint:
        return TargetLayout{Channel::Sint16};
    case T::Rgba16Float:
        return TargetLayout{Channel::Float16};
    case T::R32Float:
        return TargetLayout{Channel::Float32, 1};
    case T::Rg32Float:
        return TargetLayout{Channel::Float32, 2};
    case T::Rgba32Uint:
        return TargetLayout{Channel::Uint32};
    case T::Rgba32Sint:
        return TargetLayout{Channel::Sint32};
    case T::Rgba32Float:
        return TargetLayout{Channel::Float32};
    default:
        return std::nullopt;
    }
}

// A colour or depth attachment and the buffer it is read back into.
struct Target {
    vk::Format format{};
    TargetLayout layout;
    vk::Image image;
    vk::ImageView view;
    Run::HostBuffer readback;
};

} // namespace

// Runs one job from start to finish and keeps no state of its own between calls. On an early
// return `ok` is still false and `error` says which step failed.
GraphicsResult GraphicsRunner::Draw(const GraphicsJob& job) {
    GraphicsResult result;
    if (!device.Problem().empty()) {
        result.error = device.Problem();
        return result;
    }
    // The messages are collected again at the end of the draw, so old ones must be dropped here or
    // they would fail this job.
    device.TakeValidationMessages(); // what earlier runs left
    // Validation and module creation both walk this table and skip empty entries, so a stage
    // missing from the job never reaches the pipeline.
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
    // Vulkan takes tessellation control and evaluation shaders only as a pair, so one without the
    // other is turned down before any object is made.
    if (job.tess_control.empty() != job.tess_eval.empty()) {
        result.error = "both tessellation stages or neither";
        return result;
    }
    // An empty list becomes one target, so there is always a target 0 for `result.pixels` to be
    // copied from.
    const std::vector<u32> target_formats =
        job.target_formats.empty() ? std::vector<u32>{TargetFormats::Rgba32Float} : job.target_formats;
    std::vector<Target> targets(target_formats.size());
    for (size_t t = 0; t < targets.size(); ++t) {
        const std::optional<TargetLayout> layout = LayoutOf(target_formats[t]);
        if (!layout) {
            result.error = fmt::format("colour target {} has format {}, which is not read back here",
                                       t, target_formats[t]);
            return result;
        }
        targets[t].format = static_cast<vk::Format>(target_formats[t]);
        targets[t].layout = *layout;
    }

    Vulkan::Instance& instance = device.Device();
    const vk::Device dev = instance.GetDevice();
    // The returns below release nothing by hand: each image, view, layout and pipeline made here
    // registers its release with this object directly after it was created.
    Run::Cleanup cleanup;
    Run::Resources resources{instance, cleanup};
    result.error = resources.Create(job.buffers, {}, job.images, job.samplers, GraphicsStages);
    if (!result.error.empty()) {
        return result;
    }
    // Stores the message in the outer result and returns a copy of it, so a failing step can
    // report and leave Draw in one statement.
    const auto fail = [&result](std::string_view what, vk::Result code) {
        result.error = fmt::format("{}: {}", what, vk::to_string(code));
        return result;
    };

    // The colour and depth targets and the buffers they are read back into.
    Vulkan::MemoryAllocator* allocator = instance.GetAllocator();
    // Makes a single-level, single-sample image of the job's size with its view, writing both
    // handles through the reference parameters. It returns the first failing Vulkan code, or
    // success.
    const auto make_target = [&](vk::Format format, vk::ImageUsageFlags usage,
                                 vk::ImageAspectFlags aspect, vk::Image& image, vk::ImageView& view) {
        vk::ImageCreateInfo info{};
        info.imageType = vk::ImageType::e2D;
        info.format = format;
        info.extent = vk::Extent3D{job.width, job.height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = vk::SampleCountFlagBits::e1;
        // The transfer source usage is added for both kinds of target, because each is copied into
        // a buffer after the draw.
        info.usage = usage | vk::ImageUsageFlagBits::eTransferSrc;
        Vulkan::Allocation* allocation = nullptr;
        const Vulkan::AllocationCreateInfo device_memory{Vulkan::AllocationFlags::None,
                                                         Vulkan::MemoryUsage::AutoPreferDevice};
        if (const vk::Result r = allocator->CreateImage(info, device_memory, &image, &allocation, nullptr);
            r != vk::Result::eSuccess) {
            return r;
        }
        // Registered before the view is made, so the image is still freed if the view fails. The
        // capture copies the handle's value, although `image` is a reference parameter.
        cleanup.Add([allocator, image, allocation] { allocator->Free(image, allocation); });
        auto [view_result, made] =
            dev.createImageView({{}, image, vk::ImageViewType::e2D, format, {}, {aspect, 0, 1, 0, 1}});
        if (view_result == vk::Result::eSuccess) {
            view = made;
            cleanup.Add([dev, made] { dev.destroyImageView(made); });
        }
        return view_result;
    };
    // Widening the first factor makes the multiplication run in size_t instead of 32 bits.
    const size_t num_pixels = size_t{job.width} * job.height;
    for (Target& target : targets) {
        if (const vk::Result r = make_target(target.format, vk::ImageUsageFlagBits::eColorAttachment,
                                             vk::ImageAspectFlagBits::eColor, target.image, target.view);
            r != vk::Result::eSuccess) {
            return fail("colour target", r);
        }
        // The size is passed in 32-bit words. An 8x8 Rgba16Float target needs 64 * 8 / 4 = 128
        // words.
        result.error = Run::MakeHostBuffer(instance, cleanup,
                                           num_pixels * TexelBytes(target.layout) / 4,
                                           vk::BufferUsageFlagBits::eTransferDst, target.readback);
        if (!result.error.empty()) {
            return result;
        }
    }
    // Its `layout` member stays at the default and is not used; depth is copied out without going
    // through Decode.
    Target depth_target{.format = DepthFormat};
    if (const vk::Result r = make_target(DepthFormat, vk::ImageUsageFlagBits::eDepthStencilAttachment,
                                         vk::ImageAspectFlagBits::eDepth, depth_target.image,
                                         depth_target.view);
        r != vk::Result::eSuccess) {
        return fail("depth target", r);
    }
    result.error = Run::MakeHostBuffer(instance, cleanup, num_pixels,
                                       vk::BufferUsageFlagBits::eTransferDst, depth_target.readback);
    if (!result.error.empty()) {
        return result;
    }
    const vk::ImageSubresourceRange color_range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    const vk::ImageSubresourceRange depth_range{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1};

    // The vertex buffers.
    std::vector<Run::HostBuffer> vertex_buffers(job.vertex_bindings.size());
    std::vector<vk::VertexInputBindingDescription> binding_descriptions;
    for (size_t i = 0; i < vertex_buffers.size(); ++i) {
        const VertexBinding& binding = job.vertex_bindings[i];
        result.error = Run::MakeHostBuffer(instance, cleanup, binding.words.size(),
                                           vk::BufferUsageFlagBits::eVertexBuffer, vertex_buffers[i]);
        if (!result.error.empty()) {
            return result;
        }
        // The whole word array is uploaded, including what lies before the binding's offset; the
        // offset is applied when the buffer is bound.
        std::memcpy(vertex_buffers[i].data, binding.words.data(), binding.words.size() * 4);
        binding_descriptions.push_back({binding.binding, binding.stride,
                                        binding.per_instance ? vk::VertexInputRate::eInstance
                                                             : vk::VertexInputRate::eVertex});
    }
    std::vector<vk::VertexInputAttributeDescription> attribute_descriptions;
    for (const VertexAttributeInput& attribute : job.vertex_attributes) {
        attribute_descriptions.push_back({attribute.location, attribute.binding,
                                          static_cast<vk::Format>(attribute.format), attribute.offset});
    }

    // The pipeline.
    const vk::PushConstantRange push_range{GraphicsStages, 0, static_cast<u32>(job.push.size())};
    auto [layout_result, pipeline_layout] =
        dev.createPipelineLayout(vk::PipelineLayoutCreateInfo{{}, resources.layout, push_range});
    if (layout_result != vk::Result::eSuccess) {
        return fail("pipeline layout", layout_result);
    }
    cleanup.Add([dev, pipeline_layout] { dev.destroyPipelineLayout(pipeline_layout); });
    // The capacity equals the number of entries in `stages`. Adding a stage there means raising it
    // here.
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
        // The entry point name is fixed, so every module in a job has to export "main".
        stage_infos.push_back({{}, stage, module, "main"});
    }
    const bool patches = job.topology == Topology::PatchList;
    const vk::PipelineVertexInputStateCreateInfo vertex_input{{}, binding_descriptions,
                                                              attribute_descriptions};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, patches ? vk::PrimitiveTopology::ePatchList : vk::PrimitiveTopology::eTriangleList};
    const vk::PipelineTessellationStateCreateInfo tessellation{{}, job.patch_control_points};
    // With a positive height, Vulkan's y axis points down: clip-space y = -1 lands on row 0, which
    // is also the first row read back.
    const vk::Viewport viewport{0.0f, 0.0f, static_cast<f32>(job.width), static_cast<f32>(job.height),
                                0.0f, 1.0f};
    const vk::Rect2D scissor{{0, 0}, {job.width, job.height}};
    const vk::PipelineViewportStateCreateInfo viewport_state{{}, viewport, scissor};
    // Culling is off, so triangles of either winding produce fragments. The line width is set
    // because Vulkan expects 1.0 unless wide lines are enabled, even when no lines are drawn.
    vk::PipelineRasterizationStateCreateInfo rasterization{};
    rasterization.polygonMode = vk::PolygonMode::eFill;
    rasterization.cullMode = vk::CullModeFlagBits::eNone;
    rasterization.lineWidth = 1.0f;
    const vk::PipelineMultisampleStateCreateInfo multisample{};
    vk::PipelineColorBlendAttachmentState blend_attachment{};
    // A value-initialised mask would write no channel at all, so all four are turned on; blending
    // stays off and the shader's output replaces the target's value.
    blend_attachment.colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                                      vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
    // Vulkan wants as many blend states as there are colour attachments, so the one state is
    // repeated for each target.
    const std::vector<vk::PipelineColorBlendAttachmentState> blend_attachments(targets.size(),
                                                                               blend_attachment);
    const vk::PipelineColorBlendStateCreateInfo color_blend{{}, false, {}, blend_attachments};
    vk::PipelineDepthStencilStateCreateInfo depth_state{};
    // Vulkan writes no depth while the depth test is disabled, so the test is on with a comparison
    // that always passes. Where fragments overlap, the later one sets the depth, not the nearer
    // one.
    depth_state.depthTestEnable = true;
    depth_state.depthWriteEnable = true;
    depth_state.depthCompareOp = vk::CompareOp::eAlways;
    std::vector<vk::Format> color_formats;
    for (const Target& target : targets) {
        color_formats.push_back(target.format);
    }
    // The pipeline is used with dynamic rendering, so it learns its attachment formats from this
    // chained structure instead of a render pass. Their order must match the attachments given to
    // beginRendering.
    const vk::PipelineRenderingCreateInfo rendering{0, color_formats, DepthFormat};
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
        using Layout = vk::ImageLayout;
        // Uploads are recorded before rendering begins and readbacks after it ends, since Vulkan
        // allows no copy commands inside a rendering instance.
        resources.RecordUploads(cmd);
        const auto barrier = [](vk::AccessFlags from, vk::AccessFlags to, Layout old_layout,
                                Layout new_layout, vk::Image image,
                                const vk::ImageSubresourceRange& range) {
            return vk::ImageMemoryBarrier{from, to, old_layout, new_layout, VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED, image, range};
        };
        std::vector<vk::ImageMemoryBarrier> to_attachments;
        std::vector<vk::ImageMemoryBarrier> to_transfer;
        std::vector<vk::RenderingAttachmentInfo> colors;
        for (const Target& target : targets) {
            // Coming from the undefined layout discards whatever the image held, which is fine
            // because the load operation clears it.
            to_attachments.push_back(barrier({}, Access::eColorAttachmentWrite, Layout::eUndefined,
                                             Layout::eColorAttachmentOptimal, target.image,
                                             color_range));
            to_transfer.push_back(barrier(Access::eColorAttachmentWrite, Access::eTransferRead,
                                          Layout::eColorAttachmentOptimal,
                                          Layout::eTransferSrcOptimal, target.image, color_range));
            vk::RenderingAttachmentInfo color{};
            color.imageView = target.view;
            color.imageLayout = Layout::eColorAttachmentOptimal;
            color.loadOp = vk::AttachmentLoadOp::eClear;
            color.storeOp = vk::AttachmentStoreOp::eStore;
            color.clearValue.color = vk::ClearColorValue{job.clear};
            colors.push_back(color);
        }
        to_attachments.push_back(barrier({}, Access::eDepthStencilAttachmentWrite, Layout::eUndefined,
                                         Layout::eDepthAttachmentOptimal, depth_target.image,
                                         depth_range));
        to_transfer.push_back(barrier(Access::eDepthStencilAttachmentWrite, Access::eTransferRead,
                                      Layout::eDepthAttachmentOptimal, Layout::eTransferSrcOptimal,
                                      depth_target.image, depth_range));
        // Nothing earlier in the pipe has to finish first, but the layout changes must be done
        // before colour output and both depth test stages touch the attachments.
        cmd.pipelineBarrier(Stage::eTopOfPipe,
                            Stage::eColorAttachmentOutput | Stage::eEarlyFragmentTests |
                                Stage::eLateFragmentTests,
                            {}, {}, {}, to_attachments);
        vk::RenderingAttachmentInfo depth{};
        depth.imageView = depth_target.view;
        depth.imageLayout = Layout::eDepthAttachmentOptimal;
        depth.loadOp = vk::AttachmentLoadOp::eClear;
        depth.storeOp = vk::AttachmentStoreOp::eStore;
        depth.clearValue.depthStencil = vk::ClearDepthStencilValue{1.0f, 0};
        // The scissor rectangle doubles as the render area, so the clear and the draw both cover
        // the full target.
        cmd.beginRendering(vk::RenderingInfo{{}, scissor, 1, 0, colors, &depth});
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
        // The set handle may be null, and then there is nothing to bind.
        if (resources.set) {
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline_layout, 0,
                                   resources.set, {});
        }
        for (size_t i = 0; i < vertex_buffers.size(); ++i) {
            cmd.bindVertexBuffers(job.vertex_bindings[i].binding, vertex_buffers[i].buffer,
                                  vk::DeviceSize{job.vertex_bindings[i].offset});
        }
        cmd.pushConstants(pipeline_layout, GraphicsStages, 0, static_cast<u32>(job.push.size()),
                          job.push.data());
        cmd.draw(job.vertex_count, job.instance_count, 0, 0);
        cmd.endRendering();
        // Makes the copies wait until colour and depth writes are finished and visible, and moves
        // every target to the layout the copies name.
        cmd.pipelineBarrier(Stage::eColorAttachmentOutput | Stage::eLateFragmentTests,
                            Stage::eTransfer, {}, {}, {}, to_transfer);
        const vk::Extent3D extent{job.width, job.height, 1};
        for (const Target& target : targets) {
            // The zero row length and image height mean tightly packed rows, so pixel p starts at
            // p times the texel size with no padding to skip.
            cmd.copyImageToBuffer(target.image, Layout::eTransferSrcOptimal, target.readback.buffer,
                                  vk::BufferImageCopy{0, 0, 0,
                                                      {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                                      {0, 0, 0}, extent});
        }
        cmd.copyImageToBuffer(depth_target.image, Layout::eTransferSrcOptimal,
                              depth_target.readback.buffer,
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1},
                                                  {0, 0, 0}, extent});
        resources.RecordReadbacks(cmd);
    });
    // The mapped readback memory holds the draw's output only after a successful submission, so
    // nothing is decoded before this check.
    if (!result.error.empty()) {
        return result;
    }
    result.width = job.width;
    for (const Target& target : targets) {
        std::vector<Color>& pixels = result.targets.emplace_back(num_pixels);
        const u8* const texels = reinterpret_cast<const u8*>(target.readback.data);
        for (size_t p = 0; p < num_pixels; ++p) {
            // Pixels run row by row: in an 8-wide target, x = 3, y = 2 is p = 19, which starts at
            // byte 152 in an Rgba16Float buffer.
            pixels[p] = Decode(target.layout, texels + p * TexelBytes(target.layout));
        }
    }
    result.pixels = result.targets[0];
    result.depth.resize(num_pixels);
    std::memcpy(result.depth.data(), depth_target.readback.data, num_pixels * sizeof(f32));
    result.buffers = resources.Buffers();
    // Set before the messages are gathered, so any validation message turns it back to false. The
    // pixels, depth and buffers stay filled in that case, and a caller can still look at them.
    result.ok = true;
    for (const std::string& message : device.TakeValidationMessages()) {
        result.ok = false;
        result.error += "validation: " + message + "\n";
    }
    return result;
}

} // namespace ShaderTest
