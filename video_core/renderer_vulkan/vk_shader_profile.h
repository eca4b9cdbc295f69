// The host capability profile every shader compilation of a device receives, from what the instance
// found of the device.
#pragma once

#include "common/types.h"
#include "shader_recompiler/profile.h"

namespace Vulkan {

class Instance;

// The device's shader capabilities and enabled shader extensions as plain values.
Shader::DeviceProperties ShaderDeviceProperties(const Instance& instance);

// The pipeline cache's profile: the device's capabilities, the buffer cache's sparse block size
// (log2), the depth-compare lighting switch and ORVEX_INTERP_INT_FIX, which is read at every call so
// that a cache built again sees a changed value.
Shader::Profile CacheProfile(const Instance& instance, u32 sparse_block_bits);

} // namespace Vulkan
