// Modules built with the builder alone, shared by the validation and the Vulkan tests.
#pragma once

#include <vector>

#include "common/types.h"

namespace SpirvTest {

// Compute shader, 64 invocations per workgroup, one storage buffer of u32 at set 0 binding 0:
// data[g] = ComputeExpected(g) for every global invocation g. Uses a loop with deferred phis, a
// hoisted local variable, a called function with a parameter and GLSL.std.450.
std::vector<u32> BuildComputeModule();
constexpr u32 kComputeLocalSize = 64;
u32 ComputeExpected(u32 invocation);

} // namespace SpirvTest
