// The draw's fixed-function state as dynamic state: each step translates the registers the
// recording thread draws with into the draw scheduler's cache, and the commit records what changed.
#include "video_core/renderer_vulkan/vk_fixed_function_state.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

// The five translations only fill the scheduler's dynamic state, so their results reach the
// command stream through the commit, which has to come last. A value translated after it would
// miss this draw's commit. The pipeline must not be null, since the blending step dereferences it
// unchecked.
void Rasterizer::UpdateDynamicState(const GraphicsPipeline* pipeline, bool is_indexed) const {
    UpdateViewportScissorState();
    UpdateDepthStencilState();
    UpdatePrimitiveState(is_indexed);
    UpdateRasterizationState();
    UpdateColorBlendingState(pipeline);
    const FixedFunctionConfig config = FixedFunctionConfig::Of(instance);
    // The cache hands its commands to the callback, which forwards each to the scheduler with its
    // value category kept, so a temporary can be moved into the recording instead of copied.
    scheduler.GetDynamicState().CommitWith(
        config.depth_bounds, config.dynamic_write_masks, config.dynamic_feedback_loop,
        [this](auto&& command) { scheduler.Record(std::forward<decltype(command)>(command)); });
}

// Scale and offset come from the rasterizer's own members, not the registers, so they must already
// hold this draw's values.
void Rasterizer::UpdateViewportScissorState() const {
    TranslateViewportsAndScissors(Regs(), FixedFunctionConfig::Of(instance),
                                  {viewport_scale, viewport_offset}, scheduler.GetDynamicState());
}

void Rasterizer::UpdateDepthStencilState() const {
    TranslateDepthStencil(Regs(), FixedFunctionConfig::Of(instance), scheduler.GetDynamicState());
}

// Whether the draw is indexed is passed in by the caller alongside the register state.
void Rasterizer::UpdatePrimitiveState(bool is_indexed) const {
    TranslatePrimitive(Regs(), FixedFunctionConfig::Of(instance), is_indexed,
                       scheduler.GetDynamicState());
}

void Rasterizer::UpdateRasterizationState() const {
    TranslateLineWidth(Regs(), FixedFunctionConfig::Of(instance), scheduler.GetDynamicState());
}

// Combines the registers with the key of the pipeline passed in and the feedback_loop member,
// which must be settled before this runs.
void Rasterizer::UpdateColorBlendingState(const GraphicsPipeline* pipeline) const {
    TranslateColorBlending(Regs(), pipeline->GetGraphicsKey(), feedback_loop,
                           scheduler.GetDynamicState());
}

} // namespace Vulkan
