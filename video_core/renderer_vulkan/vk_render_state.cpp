// The scheduler's rendering pass: at most one is open, and beginning the very pass that is open
// already does nothing, so that consecutive draws to the same targets share one pass.
#include <cstring>

#include "video_core/renderer_vulkan/vk_render_state.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

vk::RenderingAttachmentInfo AttachmentInfo(vk::ImageView view, vk::ImageLayout layout,
                                           vk::AttachmentLoadOp load_op,
                                           const vk::ClearValue& clear_value) {
    vk::RenderingAttachmentInfo info{};
    info.imageView = view;
    info.imageLayout = layout;
    info.resolveMode = vk::ResolveModeFlagBits::eNone;
    info.resolveImageView = nullptr;
    info.resolveImageLayout = vk::ImageLayout::eUndefined;
    info.loadOp = load_op;
    info.storeOp = vk::AttachmentStoreOp::eStore;
    info.clearValue = clear_value;
    return info;
}

// The recorded begin carries its own copies of the attachment records; the rendering record points
// into them, so the pointers are set again where the command ends up.
struct BeginRenderingCommand {
    std::array<vk::RenderingAttachmentInfo, RenderState::MAX_COLOR_ATTACHMENTS> colors;
    vk::RenderingAttachmentInfo depth;
    vk::RenderingAttachmentInfo stencil;
    vk::RenderingInfo info;

    void operator()(vk::CommandBuffer cmdbuf) {
        info.pColorAttachments = colors.data();
        if (info.pDepthAttachment) {
            info.pDepthAttachment = &depth;
        }
        if (info.pStencilAttachment) {
            info.pStencilAttachment = &stencil;
        }
        if (Scheduler::FullBarriers()) {
            Scheduler::RecordFullBarrier(cmdbuf);
        }
        cmdbuf.beginRendering(info);
    }
};

} // namespace

void Scheduler::BeginRendering(const RenderState& new_state) {
    if (is_rendering && std::memcmp(&render_state, &new_state, sizeof(RenderState)) == 0) {
        return;
    }
    EndRendering();
    is_rendering = true;
    render_state = new_state;

    BeginRenderingCommand command{};
    const u32 num_colors =
        std::min<u32>(new_state.num_color_attachments, RenderState::MAX_COLOR_ATTACHMENTS);
    for (u32 i = 0; i < num_colors; ++i) {
        const RenderState::ColorAttachment& color = new_state.colors[i];
        command.colors[i] = AttachmentInfo(
            color.image_view, color.image_layout,
            color.clear != 0 ? vk::AttachmentLoadOp::eClear : vk::AttachmentLoadOp::eLoad,
            color.clear_value);
    }
    vk::ClearValue depth_clear{};
    depth_clear.depthStencil = vk::ClearDepthStencilValue{new_state.depth_clear, 0};
    command.depth = AttachmentInfo(new_state.depth_image_view, new_state.depth_image_layout,
                                   static_cast<vk::AttachmentLoadOp>(new_state.depth_load_op),
                                   depth_clear);
    vk::ClearValue stencil_clear{};
    stencil_clear.depthStencil = vk::ClearDepthStencilValue{0.0f, new_state.stencil_clear};
    command.stencil = AttachmentInfo(new_state.depth_image_view, new_state.depth_image_layout,
                                     static_cast<vk::AttachmentLoadOp>(new_state.stencil_load_op),
                                     stencil_clear);

    vk::RenderingInfo& info = command.info;
    info.flags = {};
    info.renderArea = vk::Rect2D{{0, 0}, {new_state.width, new_state.height}};
    info.layerCount = new_state.num_layers;
    info.viewMask = 0;
    info.colorAttachmentCount = num_colors;
    info.pColorAttachments = command.colors.data();
    info.pDepthAttachment = new_state.has_depth ? &command.depth : nullptr;
    info.pStencilAttachment = new_state.has_stencil ? &command.stencil : nullptr;
    Record(command);
}

void Scheduler::EndRendering() {
    if (!is_rendering) {
        return;
    }
    // The memo keeps its bytes; without the flag it matches nothing.
    is_rendering = false;
    Record([](vk::CommandBuffer cmdbuf) {
        cmdbuf.endRendering();
        if (FullBarriers()) {
            RecordFullBarrier(cmdbuf);
        }
    });
}

} // namespace Vulkan
