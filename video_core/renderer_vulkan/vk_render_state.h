// One dynamic-rendering pass as the scheduler's pass memo keeps it. The record is compared byte by
// byte, so its layout is fixed and builders value-initialise it before filling it: equal passes then
// compare equal.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

struct RenderState {
    struct ColorAttachment {
        vk::ImageView image_view; // null: no attachment in this slot
        vk::ImageLayout image_layout;
        vk::ClearValue clear_value;
        u32 clear; // non-zero: cleared at load
    };

    static constexpr u32 MAX_COLOR_ATTACHMENTS = 8;

    std::array<ColorAttachment, MAX_COLOR_ATTACHMENTS> colors;
    // The stencil attachment uses the depth attachment's view and layout.
    vk::ImageView depth_image_view;
    vk::ImageLayout depth_image_layout;
    f32 depth_clear;
    u32 stencil_clear;
    u8 reserved[8]; // zero in every state the builders make
    bool has_depth;
    u8 depth_load_op; // vk::AttachmentLoadOp in one byte: 0 load, 1 clear, 2 don't care
    bool has_stencil;
    u8 stencil_load_op;
    u16 width;
    u16 height;
    u16 num_layers;
    u16 num_color_attachments; // only these first slots reach Vulkan
};

static_assert(std::is_trivially_copyable_v<RenderState>);
static_assert(sizeof(RenderState::ColorAttachment) == 32);
static_assert(offsetof(RenderState::ColorAttachment, clear_value) == 12);
static_assert(offsetof(RenderState::ColorAttachment, clear) == 28);
static_assert(offsetof(RenderState, depth_image_view) == 256);
static_assert(offsetof(RenderState, depth_clear) == 268);
static_assert(offsetof(RenderState, has_depth) == 284);
static_assert(offsetof(RenderState, width) == 288);
static_assert(offsetof(RenderState, num_color_attachments) == 294);
static_assert(sizeof(RenderState) == 296);

} // namespace Vulkan
