// Stand-in for the GPU side until it is built: it offers no symbols and cannot start, so a game run
// without "--cpu-only" stops at the GPU step. Delete this file when the real bridge lands.
#include "gpu/shim/orvexgpu.h"

extern "C" {

void orvexgpu_register_kernel(void) {}

int orvexgpu_init(const OrvexGpuConfig*) {
    return 1;
}

void* orvexgpu_resolve(const char*) {
    return nullptr;
}

uint32_t orvexgpu_symbol_count(void) {
    return 0;
}

int orvexgpu_handle_fault(host::Fault*, uint64_t) {
    return 0;
}

void orvexgpu_dump_guest_writes(host::Fault*) {}

} // extern "C"
