/*
 * Turns ImGui draw data into Vulkan commands that blend the overlay over an image the caller has
 * already rendered. Renderer::Create checks the format and builds the pipeline; each Record call
 * then frees staging buffers that are old enough, uploads or destroys registered textures, copies
 * the geometry into one slot of buffers and draws it with dynamic rendering. No fence is waited
 * on: the delays for reuse and release are counted in recordings, `frames` of them, through
 * record_count. Nothing is locked either, so calls on one Renderer must not overlap.
 */
#include "ui/orvex_overlay_renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <imgui.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

#include "embedded_shaders/overlay_frag.h"
#include "embedded_shaders/overlay_vert.h"

namespace OrvexOverlay {

namespace {

// One set per uploaded texture, so this is also the limit of textures that can be on the GPU at
// once.
constexpr u32 DescriptorSets = 128;
// Small overlays share this floor, so the geometry buffers are not recreated for each small
// growth.
constexpr vk::DeviceSize MinGeometryBytes = 64 * 1024;

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;

// Mip level 0 of layer 0, which is all that Upload creates.
constexpr vk::ImageSubresourceRange ColourLevel{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

// Pushed to the vertex shader as raw bytes, so order and size must match the shader's block: four
// floats, 16 bytes.
struct Transform {
    float scale[2];
    float translate[2];
};

// Changes the layout of one image and makes the `src` writes visible to the `dst` reads. Both
// queue families are ignored, so ownership stays with the current queue.
void Barrier(vk::CommandBuffer cmd, vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
             vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
             vk::AccessFlags2 dst_access) {
    const vk::ImageMemoryBarrier2 barrier{src_stage, src_access, dst_stage, dst_access, from, to,
                                          VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image, ColourLevel};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

vk::PipelineShaderStageCreateInfo ShaderStage(vk::ShaderStageFlagBits stage, vk::ShaderModule module) {
    return {{}, stage, module, "main"};
}

} // namespace

// The way to get a usable Renderer: the constructor alone builds no pipeline. On failure the
// result is null and `problem` holds the reason.
std::unique_ptr<Renderer> Renderer::Create(const Vulkan::Instance& instance, vk::Format format, u32 frames,
                                           std::string& problem) {
    const vk::FormatProperties properties = instance.GetPhysicalDevice().getFormatProperties(format);
    // The overlay is translucent, so a format that can be rendered to but not blended into is
    // refused here, before anything is created.
    if (!(properties.optimalTilingFeatures & vk::FormatFeatureFlagBits::eColorAttachmentBlend)) {
        problem = "the device cannot blend into " + vk::to_string(format);
        return nullptr;
    }
    // At least 1, because Record takes record_count modulo `frames` to choose a slot and the
    // constructor makes one slot for each.
    std::unique_ptr<Renderer> renderer{new Renderer(instance, format, std::max(frames, 1u))};
    if (!renderer->CreatePipeline(problem)) {
        return nullptr;
    }
    return renderer;
}

Renderer::Renderer(const Vulkan::Instance& instance_, vk::Format format_, u32 frames_)
    : instance{instance_}, device{instance_.GetDevice()}, format{format_}, frames{frames_}, frame_buffers(frames_) {}

// Nothing here waits for the device, so the GPU must have finished all recordings before this
// runs. It also runs after a failed CreatePipeline, when `pipeline` is still null, which Vulkan
// accepts in a destroy call.
Renderer::~Renderer() {
    // Before the pool goes, because DestroyObjects returns each descriptor set to it. The Texture
    // objects are not deleted, only marked, so their holders can see that the GPU side is gone.
    for (Texture* texture : textures) {
        DestroyObjects(*texture);
        texture->status = TextureStatus::Destroyed;
    }
    for (FrameBuffers& frame : frame_buffers) {
        FreeBuffer(frame.vertices);
        FreeBuffer(frame.indices);
    }
    for (PendingRelease& release : pending) {
        FreeBuffer(release.buffer);
    }
    device.destroyPipeline(pipeline);
    device.destroyPipelineLayout(layout);
    device.destroyDescriptorPool(pool);
    // The layout goes before the sampler that is built into it.
    device.destroyDescriptorSetLayout(set_layout);
    device.destroySampler(sampler);
}

bool Renderer::CreatePipeline(std::string& problem) {
    vk::SamplerCreateInfo sampler_info{};
    sampler_info.magFilter = vk::Filter::eLinear;
    sampler_info.minFilter = vk::Filter::eLinear;
    sampler_info.mipmapMode = vk::SamplerMipmapMode::eNearest;
    sampler_info.addressModeU = vk::SamplerAddressMode::eClampToEdge;
    sampler_info.addressModeV = vk::SamplerAddressMode::eClampToEdge;
    sampler_info.addressModeW = vk::SamplerAddressMode::eClampToEdge;
    // Textures have a single mip level, so sampling is held at level 0.
    sampler_info.maxLod = 0.0f;
    sampler = Vulkan::Check(device.createSampler(sampler_info));

    // The sampler is immutable, part of the layout itself, so it must be created first and outlive
    // the layout.
    const vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eCombinedImageSampler, 1,
                                                 vk::ShaderStageFlagBits::eFragment, &sampler};
    set_layout = Vulkan::Check(device.createDescriptorSetLayout({{}, binding}));
    const vk::DescriptorPoolSize pool_size{vk::DescriptorType::eCombinedImageSampler, DescriptorSets};
    // Without the free flag, single sets could not be given back when a texture is destroyed.
    pool = Vulkan::Check(
        device.createDescriptorPool({vk::DescriptorPoolCreateFlagBits::eFreeDescriptorSet, DescriptorSets, pool_size}));
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eVertex, 0, sizeof(Transform)};
    layout = Vulkan::Check(device.createPipelineLayout({{}, set_layout, push}));

    const vk::ShaderModule vertex = Vulkan::CompileSPV(OVERLAY_VERT, device);
    const vk::ShaderModule fragment = Vulkan::CompileSPV(OVERLAY_FRAG, device);
    const std::array stages{ShaderStage(vk::ShaderStageFlagBits::eVertex, vertex),
                            ShaderStage(vk::ShaderStageFlagBits::eFragment, fragment)};
    const vk::VertexInputBindingDescription vertex_binding{0, sizeof(ImDrawVert), vk::VertexInputRate::eVertex};
    // Position, texture coordinates and packed colour of ImDrawVert, at shader locations 0, 1 and
    // 2. The colour's four bytes reach the shader as floats from 0 to 1.
    const std::array attributes{
        vk::VertexInputAttributeDescription{0, 0, vk::Format::eR32G32Sfloat, offsetof(ImDrawVert, pos)},
        vk::VertexInputAttributeDescription{1, 0, vk::Format::eR32G32Sfloat, offsetof(ImDrawVert, uv)},
        vk::VertexInputAttributeDescription{2, 0, vk::Format::eR8G8B8A8Unorm, offsetof(ImDrawVert, col)},
    };
    const vk::PipelineVertexInputStateCreateInfo vertex_input{{}, vertex_binding, attributes};
    const vk::PipelineInputAssemblyStateCreateInfo assembly{{}, vk::PrimitiveTopology::eTriangleList};
    // One viewport and one scissor without values: both are dynamic and set in Draw, so a new
    // window size needs no new pipeline.
    const vk::PipelineViewportStateCreateInfo viewport_state{{}, 1, nullptr, 1, nullptr};
    vk::PipelineRasterizationStateCreateInfo rasterization{};
    // ImGui does not promise a winding order for its triangles, so none may be culled.
    rasterization.cullMode = vk::CullModeFlagBits::eNone;
    rasterization.lineWidth = 1.0f;
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1};
    const vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
    // Premultiplied into the image's alpha, so the image stays usable as a blend source.
    const vk::PipelineColorBlendAttachmentState blend_attachment{
        VK_TRUE,
        vk::BlendFactor::eSrcAlpha,
        vk::BlendFactor::eOneMinusSrcAlpha,
        vk::BlendOp::eAdd,
        vk::BlendFactor::eOne,
        vk::BlendFactor::eOneMinusSrcAlpha,
        vk::BlendOp::eAdd,
        vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG | vk::ColorComponentFlagBits::eB |
            vk::ColorComponentFlagBits::eA};
    const vk::PipelineColorBlendStateCreateInfo blend{{}, VK_FALSE, {}, blend_attachment};
    const std::array dynamic_states{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
    // Takes the place of a render pass through the pNext chain. Targets given to Record must have
    // this same format.
    const vk::PipelineRenderingCreateInfo rendering{0, format};
    const vk::GraphicsPipelineCreateInfo info{{},         stages,     &vertex_input, &assembly,      nullptr,
                                              &viewport_state, &rasterization, &multisample, &depth_stencil, &blend,
                                              &dynamic,   layout,     {},            0,              {},
                                              0,          &rendering};
    auto [result, created] = device.createGraphicsPipeline({}, info);
    // A pipeline no longer needs its modules once creation has returned, so they go on success and
    // failure alike.
    device.destroyShaderModule(vertex);
    device.destroyShaderModule(fragment);
    if (result != vk::Result::eSuccess) {
        problem = "no pipeline for " + vk::to_string(format) + ": " + vk::to_string(result);
        return false;
    }
    pipeline = created;
    return true;
}

// Keeps the bare pointer: the texture must stay alive until Remove, since every Record and the
// destructor visit it.
void Renderer::Add(Texture* texture) {
    textures.push_back(texture);
}

// Only forgets the pointer. A texture removed before its status is Destroyed keeps its Vulkan
// objects, and the destructor no longer reaches them.
void Renderer::Remove(Texture* texture) {
    std::erase(textures, texture);
}

// Makes `buffer` hold at least `size` bytes. It never shrinks, and growing loses the old contents.
bool Renderer::EnsureBuffer(HostBuffer& buffer, vk::DeviceSize size, vk::BufferUsageFlags usage) {
    if (buffer.size >= size) {
        return true;
    }
    // Freed at once, not through `pending`, so the GPU must be done with the buffer. This holds
    // for a slot whose turn has come round again and for a new staging buffer.
    FreeBuffer(buffer);
    // Rounded up to a power of two to make growth rare: 10 bytes give 65,536 and 100,000 give
    // 131,072.
    const vk::DeviceSize wanted = std::bit_ceil(std::max(size, MinGeometryBytes));
    const vk::BufferCreateInfo info{{}, wanted, usage, vk::SharingMode::eExclusive};
    Vulkan::AllocationCreateInfo placement{};
    // Mapped for its whole life and meant to be written front to back. Reading from such memory
    // can be very slow.
    placement.flags = Vulkan::AllocationFlags::Mapped | Vulkan::AllocationFlags::HostAccessSequentialWrite;
    Vulkan::AllocationInfo allocation_info{};
    if (instance.GetAllocator()->CreateBuffer(info, placement, &buffer.buffer, &buffer.allocation,
                                              &allocation_info) != vk::Result::eSuccess) {
        // A size of 0 makes the next call try again.
        buffer = {};
        return false;
    }
    buffer.mapped = allocation_info.mapped_data;
    buffer.size = wanted;
    return true;
}

void Renderer::FreeBuffer(HostBuffer& buffer) {
    if (buffer.buffer) {
        instance.GetAllocator()->Free(buffer.buffer, buffer.allocation);
    }
    buffer = {};
}

// Call outside any rendering scope, with `target` already in the colour attachment layout: no
// barrier for it is recorded here. `extent` is in pixels and must fit the target.
void Renderer::Record(vk::CommandBuffer cmd, const ImDrawData& data, vk::ImageView target, vk::Extent2D extent) {
    // Advanced first, since the release times and the slot below are all counted from the current
    // recording.
    ++record_count;
    // A staging buffer filled in recording 5 with three frames carries 8 and is freed at the start
    // of recording 8.
    std::erase_if(pending, [this](PendingRelease& release) {
        if (release.at > record_count) {
            return false;
        }
        FreeBuffer(release.buffer);
        return true;
    });
    // Has to precede beginRendering, because copies and these layout changes are not allowed
    // inside it. It also lets a new texture be drawn in the same recording.
    ServiceTextures(cmd);

    // This slot's buffers were last read `frames` recordings ago, which the GPU has finished.
    FrameBuffers& frame = frame_buffers[record_count % frames];
    UploadGeometry(frame, data);

    const vk::RenderingAttachmentInfo attachment{target,
                                                 vk::ImageLayout::eColorAttachmentOptimal,
                                                 vk::ResolveModeFlagBits::eNone,
                                                 {},
                                                 vk::ImageLayout::eUndefined,
                                                 vk::AttachmentLoadOp::eLoad,
                                                 vk::AttachmentStoreOp::eStore};
    // The load operation keeps the picture already in the target, and the overlay is blended over
    // it.
    cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, extent}, 1, 0, attachment});
    Draw(cmd, frame, data, extent);
    cmd.endRendering();
}

void Renderer::ServiceTextures(vk::CommandBuffer cmd) {
    for (Texture* texture : textures) {
        switch (texture->status) {
        case TextureStatus::WantCreate:
            // On failure the status stays WantCreate, so the next recording tries again; until
            // then Draw skips the texture.
            if (Upload(cmd, *texture)) {
                texture->status = TextureStatus::Ok;
            }
            break;
        case TextureStatus::WantDestroy:
            // 0 means not scheduled yet; a real time is never 0 because `frames` is at least 1.
            // With three frames, a request first seen in recording 10 is set to 13, passes 11 and
            // 12 untouched and is carried out in 13.
            if (texture->destroy_at == 0) {
                texture->destroy_at = record_count + frames;
            } else if (record_count >= texture->destroy_at) {
                DestroyObjects(*texture);
                texture->status = TextureStatus::Destroyed;
            }
            break;
        case TextureStatus::Ok:
        case TextureStatus::Destroyed:
            break;
        }
    }
}

// Creates the image and records the copy of its pixels. A false return comes before any command is
// recorded and gives back what was taken so far.
bool Renderer::Upload(vk::CommandBuffer cmd, Texture& texture) {
    // Widened before multiplying, so large sides do not overflow. Four bytes per pixel: 1024x1024
    // needs exactly 4,194,304, and any other pixel count is refused.
    const vk::DeviceSize bytes = static_cast<vk::DeviceSize>(texture.width) * texture.height * 4;
    if (texture.width < 1 || texture.height < 1 || texture.pixels.size() != bytes) {
        return false;
    }
    HostBuffer staging;
    if (!EnsureBuffer(staging, bytes, vk::BufferUsageFlagBits::eTransferSrc)) {
        return false;
    }
    const vk::Extent3D size{static_cast<u32>(texture.width), static_cast<u32>(texture.height), 1};
    vk::ImageCreateInfo image_info{};
    image_info.imageType = vk::ImageType::e2D;
    image_info.format = vk::Format::eR8G8B8A8Unorm;
    image_info.extent = size;
    image_info.mipLevels = 1;
    image_info.arrayLayers = 1;
    image_info.samples = vk::SampleCountFlagBits::e1;
    image_info.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst;
    Vulkan::AllocationCreateInfo placement{};
    placement.usage = Vulkan::MemoryUsage::AutoPreferDevice;
    // Drivers need not refuse sets beyond the pool's count, so the count is kept here.
    const vk::DescriptorSetAllocateInfo set_info{pool, set_layout};
    vk::DescriptorSet set;
    if (sets_in_use == DescriptorSets || device.allocateDescriptorSets(&set_info, &set) != vk::Result::eSuccess) {
        FreeBuffer(staging);
        return false;
    }
    if (instance.GetAllocator()->CreateImage(image_info, placement, &texture.image, &texture.allocation, nullptr) !=
        vk::Result::eSuccess) {
        device.freeDescriptorSets(pool, set);
        FreeBuffer(staging);
        return false;
    }
    // Filled only once the image exists. Draw takes a null set as not ready.
    texture.set = set;
    ++sets_in_use;
    texture.view = Vulkan::Check(device.createImageView(
        {{}, texture.image, vk::ImageViewType::e2D, vk::Format::eR8G8B8A8Unorm, {}, ColourLevel}));
    const vk::DescriptorImageInfo image_descriptor{sampler, texture.view, vk::ImageLayout::eShaderReadOnlyOptimal};
    device.updateDescriptorSets(
        vk::WriteDescriptorSet{set, 0, 0, vk::DescriptorType::eCombinedImageSampler, image_descriptor}, {});

    std::memcpy(staging.mapped, texture.pixels.data(), bytes);
    // Needed where mapped memory is not coherent; without it the GPU could read stale bytes.
    Vulkan::Check(instance.GetAllocator()->Flush(staging.allocation, 0, VK_WHOLE_SIZE));
    // From the undefined layout, as a new image has no contents to keep and no earlier work to
    // wait for.
    Barrier(cmd, texture.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal, Stage::eNone,
            Access::eNone, Stage::eCopy, Access::eTransferWrite);
    const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, size};
    cmd.copyBufferToImage(staging.buffer, texture.image, vk::ImageLayout::eTransferDstOptimal, region);
    // Fragment shaders wait for the copy, so draws later in this command buffer sample finished
    // pixels in the layout named in the descriptor.
    Barrier(cmd, texture.image, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eShaderReadOnlyOptimal,
            Stage::eCopy, Access::eTransferWrite, Stage::eFragmentShader, Access::eShaderSampledRead);
    // The copy is only recorded so far and runs after submission, so the staging buffer has to
    // outlive this call.
    pending.push_back({record_count + frames, staging});
    // The pixels now live in the staging buffer, so the texture's own copy is given up.
    texture.pixels = {};
    return true;
}

// Works for a texture that was never uploaded and for a second call, since null handles are
// skipped and all are cleared at the end. sets_in_use drops only when a set is really returned.
void Renderer::DestroyObjects(Texture& texture) {
    if (texture.view) {
        device.destroyImageView(texture.view);
    }
    if (texture.image) {
        instance.GetAllocator()->Free(texture.image, texture.allocation);
    }
    if (texture.set) {
        device.freeDescriptorSets(pool, texture.set);
        --sets_in_use;
    }
    texture.view = vk::ImageView{};
    texture.image = vk::Image{};
    texture.allocation = nullptr;
    texture.set = vk::DescriptorSet{};
}

// Packs all draw lists one after another into a single vertex and a single index buffer. Draw
// relies on exactly this order to find each list again.
void Renderer::UploadGeometry(FrameBuffers& frame, const ImDrawData& data) {
    const vk::DeviceSize vertex_bytes = static_cast<vk::DeviceSize>(data.TotalVtxCount) * sizeof(ImDrawVert);
    const vk::DeviceSize index_bytes = static_cast<vk::DeviceSize>(data.TotalIdxCount) * sizeof(ImDrawIdx);
    if (vertex_bytes == 0 || !EnsureBuffer(frame.vertices, vertex_bytes, vk::BufferUsageFlagBits::eVertexBuffer) ||
        !EnsureBuffer(frame.indices, index_bytes, vk::BufferUsageFlagBits::eIndexBuffer)) {
        return;
    }
    auto* vertices = static_cast<ImDrawVert*>(frame.vertices.mapped);
    auto* indices = static_cast<ImDrawIdx*>(frame.indices.mapped);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        std::memcpy(vertices, list.VtxBuffer.Data, list.VtxBuffer.Size * sizeof(ImDrawVert));
        std::memcpy(indices, list.IdxBuffer.Data, list.IdxBuffer.Size * sizeof(ImDrawIdx));
        // The pointers are typed, so they advance by elements. The lists' sizes must add up to
        // TotalVtxCount and TotalIdxCount, from which the buffers were sized.
        vertices += list.VtxBuffer.Size;
        indices += list.IdxBuffer.Size;
    }
    Vulkan::Check(instance.GetAllocator()->Flush(frame.vertices.allocation, 0, VK_WHOLE_SIZE));
    Vulkan::Check(instance.GetAllocator()->Flush(frame.indices.allocation, 0, VK_WHOLE_SIZE));
}

void Renderer::Draw(vk::CommandBuffer cmd, FrameBuffers& frame, const ImDrawData& data, vk::Extent2D extent) {
    const vk::DeviceSize vertex_bytes = static_cast<vk::DeviceSize>(data.TotalVtxCount) * sizeof(ImDrawVert);
    // A minimised window can report a display size of 0, which would divide by zero in the
    // transform below.
    if (vertex_bytes == 0 || frame.vertices.size < vertex_bytes || data.DisplaySize.x <= 0.0f ||
        data.DisplaySize.y <= 0.0f) {
        return;
    }
    // Everything a draw needs except scissor and texture. It is a lambda because ImGui can ask for
    // the same state again in the middle of a list.
    const auto reset_state = [&] {
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
        cmd.bindVertexBuffers(0, frame.vertices.buffer, vk::DeviceSize{0});
        cmd.bindIndexBuffer(frame.indices.buffer, 0,
                            sizeof(ImDrawIdx) == 2 ? vk::IndexType::eUint16 : vk::IndexType::eUint32);
        cmd.setViewport(0, vk::Viewport{0.0f, 0.0f, static_cast<float>(extent.width),
                                        static_cast<float>(extent.height), 0.0f, 1.0f});
        Transform transform{};
        // Maps ImGui coordinates to Vulkan's -1 to 1. With DisplayPos.x 100 and a width of 1920, x
        // = 100 gives -1 and x = 2020 gives 1. The y axis needs no flip, as both count downwards.
        transform.scale[0] = 2.0f / data.DisplaySize.x;
        transform.scale[1] = 2.0f / data.DisplaySize.y;
        transform.translate[0] = -1.0f - data.DisplayPos.x * transform.scale[0];
        transform.translate[1] = -1.0f - data.DisplayPos.y * transform.scale[1];
        cmd.pushConstants(layout, vk::ShaderStageFlagBits::eVertex, 0, sizeof transform, &transform);
    };
    reset_state();
    const float width = static_cast<float>(extent.width), height = static_cast<float>(extent.height);
    const ImVec2 origin = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    // The set bound last, kept to avoid binding it again for neighbouring draws with the same
    // texture.
    vk::DescriptorSet bound;
    u32 vertex_base = 0, index_base = 0;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        for (const ImDrawCmd& draw : list.CmdBuffer) {
            if (draw.UserCallback == ImDrawCallback_ResetRenderState) {
                reset_state();
                // Forgotten so that the next draw binds its texture anew after the reset.
                bound = vk::DescriptorSet{};
                continue;
            }
            // State that a callback changes is not restored here; that takes an
            // ImDrawCallback_ResetRenderState entry after it.
            if (draw.UserCallback != nullptr) {
                draw.UserCallback(&list, &draw);
                continue;
            }
            // Clip rectangles are in ImGui coordinates, the scissor in pixels. With an origin of
            // 100 and a scale of 2, a left edge at 150 becomes pixel 100. Clamping matters because
            // Vulkan forbids negative scissor offsets.
            const float x0 = std::clamp((draw.ClipRect.x - origin.x) * scale.x, 0.0f, width);
            const float y0 = std::clamp((draw.ClipRect.y - origin.y) * scale.y, 0.0f, height);
            const float x1 = std::clamp((draw.ClipRect.z - origin.x) * scale.x, 0.0f, width);
            const float y1 = std::clamp((draw.ClipRect.w - origin.y) * scale.y, 0.0f, height);
            auto* texture = static_cast<Texture*>(draw.TextureId);
            // Skips fully clipped draws and textures that are not uploaded yet or already
            // destroyed.
            if (x1 <= x0 || y1 <= y0 || texture == nullptr || !texture->set) {
                continue;
            }
            const vk::Rect2D scissor{{static_cast<s32>(x0), static_cast<s32>(y0)},
                                     {static_cast<u32>(x1 - x0), static_cast<u32>(y1 - y0)}};
            cmd.setScissor(0, scissor);
            if (texture->set != bound) {
                bound = texture->set;
                cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, layout, 0, bound, {});
            }
            // ImGui's offsets count from the start of their own list. If the first list has 400
            // vertices and 600 indices, a command of the second with IdxOffset 30 and VtxOffset 0
            // starts at index 630 and adds 400 to each index value.
            cmd.drawIndexed(draw.ElemCount, 1, index_base + draw.IdxOffset,
                            static_cast<s32>(vertex_base + draw.VtxOffset), 0);
        }
        // Advanced by the list's full size, whichever of its commands were skipped, to stay in
        // step with UploadGeometry.
        vertex_base += static_cast<u32>(list.VtxBuffer.Size);
        index_base += static_cast<u32>(list.IdxBuffer.Size);
    }
}

} // namespace OrvexOverlay
