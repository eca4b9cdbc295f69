// What the GPU profiler calls a render pass: its size, target formats and shaders, as a stable id
// and as the text its report prints.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

struct PassLabel {
    u32 width = 0;
    u32 height = 0;
    u64 vs_hash = 0;
    u64 ps_hash = 0; // 0 without a pixel stage
    std::optional<vk::Format> depth;
    u32 num_colors = 0;
    // Slots at or past `num_colors` are ignored; an empty slot has no format.
    std::array<std::optional<vk::Format>, 8> colors{};
};

// XXH3-64 of the pass key: (height << 32 | width), the two program hashes, the depth format and
// per colour slot its format plus one, so that a format of value 0 differs from an empty slot.
u64 PassLabelId(const PassLabel& pass);

// "pass {w}x{h} [{formats} ] depth {format} vs {hash} ps {hash}".
std::string PassLabelText(const PassLabel& pass);

} // namespace Vulkan
