// The vertex shader of the full-screen triangle that the host passes draw, for libraries that
// cannot include the texture cache's embedded words at build time.
#pragma once

#include <span>

#include "common/types.h"

namespace VideoCore {

std::span<const u32> FullScreenTriangleVertex();

} // namespace VideoCore
