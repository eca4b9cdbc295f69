// Drives the memory unit from a fresh process: `memory_probe <case> [argument]`.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host/memory.h"
#include "runtime/memory.h"

namespace {

// Polls up to 200 times with 25 ms between looks, so it gives up after about five seconds.
bool wait_for_mask(uint64_t mask) {
    for (int i = 0; i < 200; ++i) {
        if (runtime_disabled_optimizations.load() == mask) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

} // namespace

// Exit code 2 means that setup failed or the case is unknown; 3, 4 and 5 tell which step of the
// toggle case timed out. The occupied case must map its page before the reservation, while all
// others reserve first.
int main(int argc, char** argv) {
    const char* which = argc > 1 ? argv[1] : "";
    if (std::strcmp(which, "occupied") == 0) {
        // Something already lives inside the console range.
        if (host_memory_map_fixed_new(0x20'0000'0000ull, 0x4000, HOST_PROT_READ) != 0) return 2;
        runtime_memory_reserve();
        std::printf("reserved\n");
        return 0;
    }
    runtime_memory_reserve();
    if (std::strcmp(which, "budget") == 0) {
        std::printf("budget=%llu\n", static_cast<unsigned long long>(direct_size()));
        return 0;
    }
    if (std::strcmp(which, "map-below") == 0 || std::strcmp(which, "map-above") == 0) {
        int64_t offset = 0;
        if (direct_allocate(0, 0x100000, 0x8000, 0, 0, &offset) != 0) return 2;
        // Character 4 is the first letter after the dash. The upper address lies inside the range,
        // but only 0x4000 of the 0x8000 bytes fit before its end.
        void* address = reinterpret_cast<void*>(which[4] == 'b' ? 0x8'0000'0000ull : CONSOLE_RANGE_END - 0x4000);
        int32_t result = direct_map(&address, 0x8000, 3, GUEST_MAP_FIXED, offset, 0);
        // Printed only if the call returns, which lets the parent see whether the process stopped
        // inside it.
        std::printf("mapped 0x%x\n", static_cast<unsigned>(result));
        return 0;
    }
    if (std::strcmp(which, "toggle") == 0 && argc > 2) {
        // The toggle file is argv[2]: starts absent, then holds "5", then is deleted again.
        const char* path = argv[2];
        runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!wait_for_mask(0)) return 3;
        std::FILE* file = std::fopen(path, "w");
        if (!file) return 2;
        std::fputs("  5\n", file);
        std::fclose(file);
        const auto written = std::chrono::steady_clock::now();
        if (!wait_for_mask(5)) return 4;
        const auto seen = std::chrono::steady_clock::now();
        std::remove(path);
        if (!wait_for_mask(0)) return 5;
        // Leaves time for an unexpected further mask line to reach stdout, which the parent
        // compares exactly. The timing below goes to stderr for the same reason.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        std::fprintf(stderr, "mask took %lld ms\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(seen - written).count()));
        // _Exit does not flush stdio buffers, so without this the buffered mask lines could be
        // lost.
        std::fflush(stdout);
        std::_Exit(0);
    }
    std::fprintf(stderr, "memory_probe: unknown case %s\n", which);
    return 2;
}
