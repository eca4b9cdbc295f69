// Drives the memory unit from a fresh process: `memory_probe <case>`.
#include <cstdio>
#include <cstring>

#include "runtime/memory.h"

int main(int argc, char** argv) {
    runtime_memory_reserve();
    const char* which = argc > 1 ? argv[1] : "";
    if (std::strcmp(which, "budget") == 0) {
        std::printf("budget=%llu\n", static_cast<unsigned long long>(direct_size()));
        return 0;
    }
    if (std::strcmp(which, "reserve-twice") == 0) {
        runtime_memory_reserve();
        std::printf("reserved\n");
        return 0;
    }
    if (std::strcmp(which, "map-below") == 0 || std::strcmp(which, "map-above") == 0) {
        int64_t offset = 0;
        if (direct_allocate(0, 0x100000, 0x8000, 0, 0, &offset) != 0) return 2;
        void* address = reinterpret_cast<void*>(which[4] == 'b' ? 0x8'0000'0000ull : CONSOLE_RANGE_END - 0x4000);
        int32_t result = direct_map(&address, 0x8000, 3, GUEST_MAP_FIXED, offset, 0);
        std::printf("mapped 0x%x\n", static_cast<unsigned>(result));
        return 0;
    }
    std::fprintf(stderr, "memory_probe: unknown case %s\n", which);
    return 2;
}
