// Shader modules from SPIR-V words, for every generated and embedded shader of the GPU side.
#pragma once

#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// A module of `code` on `device`; a module the driver rejects stops the process. The caller owns it.
vk::ShaderModule CompileSPV(std::span<const u32> code, vk::Device device);

} // namespace Vulkan
