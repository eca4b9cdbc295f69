// What the rest of the GPU side asks of the rasterizer, without Vulkan types. The memory adapters
// and the command processor hold a pointer to it, null while no rasterizer is bound; the
// rasterizer implements it.
#pragma once

#include <cstdint>

namespace VideoCore {

class RasterizerInterface {
public:
    virtual ~RasterizerInterface() = default;

    // Guest memory: mappings, invalidation and write faults.

    // Command processor: draws, dispatches, drains, markers, fills and copies.
};

} // namespace VideoCore
