// What a draw really does with depth and stencil, folded from register state that can enable tests
// without a depth buffer, enable tests that change nothing, or keep the depth block busy through its
// override controls. Dynamic depth-stencil state, the depth attachment lookup and the pipeline key
// all take this one answer, so they always agree.
#pragma once

#include "video_core/amdgpu/regs.h"

namespace Vulkan {

struct EffectiveDepthStencil {
    bool uses_depth_stencil; // the draw needs the depth-stencil attachment at all
    bool depth_test;
    bool depth_write;
    bool depth_bounds;
    bool stencil_test;

    bool operator==(const EffectiveDepthStencil&) const = default;
};

// A pure function of the registers: callers pass the register file they draw with.
EffectiveDepthStencil GetEffectiveDepthStencilState(const AmdGpu::Regs& regs);

} // namespace Vulkan
