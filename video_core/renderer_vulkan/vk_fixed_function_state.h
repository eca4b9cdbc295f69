// The per-draw fixed-function state as the registers mean it, translated into the items of the
// draw scheduler's dynamic-state cache: viewports and scissors, depth and stencil, primitive
// restart, culling and winding, rasterizer discard, line width, blend constants, write masks and
// the feedback loop. Each step is a function of a register file and what the device offers, so it
// runs on whichever register copy the recording thread draws with.
#pragma once

#include <array>

#include "common/types.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_dynamic_state.h"

namespace Vulkan {

class Instance;
struct GraphicsPipelineKey;

// What the translation and the commit take of the device (and of the lighting-test switches).
struct FixedFunctionConfig {
    bool depth_bounds = false;          // the depthBounds feature
    bool dynamic_write_masks = false;   // extended dynamic state 3 with its colour write mask
    bool dynamic_feedback_loop = false; // the attachment feedback loop layout and dynamic state
    bool list_restart = false;          // primitive restart for list topologies
    bool patch_list_restart = false;    // primitive restart for patch lists
    bool depth_range_unrestricted = false;
    std::array<u32, 2> max_viewport{16384, 16384};
    std::array<float, 2> viewport_bounds{-32768.0f, 32767.0f}; // viewportBoundsRange
    std::array<float, 2> line_width_range{1.0f, 1.0f};
    bool depth_bias_slope_undivided = false; // lighting-test switch "bias"

    static FixedFunctionConfig Of(const Instance& instance);
};

// How the current pass maps guest viewport coordinates onto its attachments: the ratio of host to
// guest target size, and an offset in host pixels added to every viewport origin (jitter).
struct ViewportTransform {
    std::array<float, 2> scale{1.0f, 1.0f};
    std::array<float, 2> offset{0.0f, 0.0f};
};

// The 16 guest viewports and their scissors; viewports with a zero X scale are left out.
void TranslateViewportsAndScissors(const AmdGpu::Regs& regs, const FixedFunctionConfig& config,
                                   const ViewportTransform& transform, DynamicState& state);

// Depth test, write and compare, depth bounds, depth bias and, while the stencil test is on, the
// stencil operations, references and masks of both faces.
void TranslateDepthStencil(const AmdGpu::Regs& regs, const FixedFunctionConfig& config,
                           DynamicState& state);

// Primitive restart, rasterizer discard, cull mode and front face.
void TranslatePrimitive(const AmdGpu::Regs& regs, const FixedFunctionConfig& config,
                        bool is_indexed, DynamicState& state);

void TranslateLineWidth(const AmdGpu::Regs& regs, const FixedFunctionConfig& config,
                        DynamicState& state);

// Blend constants, the pipeline's colour write masks and whether the pass is a feedback loop.
void TranslateColorBlending(const AmdGpu::Regs& regs, const GraphicsPipelineKey& key,
                            bool feedback_loop, DynamicState& state);

} // namespace Vulkan
