// The graphics driver's own shader programs and the register records that bind them.
#pragma once

#include <array>

#include "common/types.h"

namespace Libraries::GnmDriver {

struct EmbeddedShaderRecords {
    // Pixel shaders 0 and 1, in the element order of a pixel-stage record.
    std::array<u32, 12> ps[2];
    // The full-screen vertex shader, in the element order of a vertex-stage record.
    std::array<u32, 7> vs;
};

// Built on the first call, from the one copy of the programs the GPU reads; never changed after.
const EmbeddedShaderRecords& EmbeddedShaders();

} // namespace Libraries::GnmDriver
