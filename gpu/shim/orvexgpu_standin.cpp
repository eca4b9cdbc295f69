// Stand-in for the parts of the GPU side not built yet: it cannot start, so a game run without
// "--cpu-only" stops at the GPU step.
#include "gpu/shim/orvexgpu.h"

extern "C" {

int orvexgpu_init(const OrvexGpuConfig*) {
    return 1;
}

} // extern "C"
