// Device addresses of the object-motion buffers, published by the object-motion code when it creates
// them and baked into motion-capturing vertex shaders at compile time.
#pragma once

#include <atomic>

#include "common/types.h"

namespace Shader::MotionVectors {

// The position buffer (16 bytes per slot); 0 until it exists, never changed afterwards.
extern std::atomic<u64> positions_address;
// The per-draw parameter records (32 bytes each); 0 until they exist.
extern std::atomic<u64> params_address;

} // namespace Shader::MotionVectors
