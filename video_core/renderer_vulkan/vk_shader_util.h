// Shader modules from SPIR-V words, for every generated and embedded shader of the GPU side.
#pragma once

#include <span>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// A module of `code` on `device`; a module the driver rejects stops the process. The caller owns it.
vk::ShaderModule CompileSPV(std::span<const u32> code, vk::Device device);

// Whether `code` is whole SPIR-V in form: the magic word and a header, then instructions whose word
// counts end exactly at the end. Words read back from disk are checked before a driver sees them.
bool IsWellFormedSpirv(std::span<const u32> code);

// A module of stored words: null when they are not well-formed SPIR-V or the driver rejects them.
vk::ShaderModule TryCompileSPV(std::span<const u32> code, vk::Device device);

} // namespace Vulkan
