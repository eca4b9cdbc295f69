// Readable and writable guest memory at a fixed address for benchmarks that run guest-facing code;
// the program ends with a message when the address space cannot give it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/memory.h"

namespace Bench {

inline void MapGuestMemoryOrExit(uint64_t base, uint64_t bytes, const char* program) {
    runtime_memory_reserve();
    int64_t offset = 0;
    void* address = reinterpret_cast<void*>(base);
    if (direct_allocate(0, static_cast<int64_t>(direct_size()), bytes, 0, 0, &offset) != 0 ||
        direct_map(&address, bytes, GUEST_PROT_CPU_READ | GUEST_PROT_CPU_WRITE, GUEST_MAP_FIXED, offset, 0) != 0) {
        std::fprintf(stderr, "%s: no guest memory\n", program);
        std::exit(1);
    }
}

} // namespace Bench
