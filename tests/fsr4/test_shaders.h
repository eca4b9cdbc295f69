// The test passes of the FSR 4 context, compiled at build time: each copies what its job gave it
// (constant blocks, group counts, inputs) into the scratch buffer or its output image, so a test
// reads back what every job received.
#pragma once

#include <cstdint>

#include "fsr4/ffx_fsr4_vk.h"

namespace Fsr4Test {

// The pass of shader blob `index` (0 pre, 1..12 network, 13 post, 14 sharpening, 15 exposure),
// with entry point "main".
FfxFsr4VkShaderBlob TestShader(uint32_t index);
// Passes the binding rules refuse, or that use a binding their job leaves empty.
FfxFsr4VkShaderBlob CombinedSamplerShader();
FfxFsr4VkShaderBlob ModelPassWithBinding4();
FfxFsr4VkShaderBlob PreWithBinding5();

} // namespace Fsr4Test
