// Stand-in for the parts of the GPU side not built yet: it cannot start, so a game run without
// "--cpu-only" stops at the GPU step.
#include "gpu/shim/orvexgpu.h"

extern "C" {

int orvexgpu_init(const OrvexGpuConfig*) {
    return 1;
}

int orvexgpu_handle_fault(host::Fault*, uint64_t) {
    return 0;
}

void orvexgpu_dump_guest_writes(host::Fault*) {}

} // extern "C"
