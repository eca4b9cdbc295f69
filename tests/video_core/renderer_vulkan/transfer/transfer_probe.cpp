// Runs one transfer-side case that ends the process, for the tests that check its stop.
#include <cstdio>
#include <cstring>

#include "video_core/renderer_vulkan/vk_barrier_tracker.h"

namespace {

// Notes disjoint ranges of one buffer until the node pool would overflow.
int TrackerOverflow() {
    Vulkan::BarrierTracker tracker;
    for (u64 i = 0;; ++i) {
        tracker.InsertRange({0x1000, i * 4, i * 4 + 1}, Vulkan::Access::Write);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "tracker-overflow") == 0) {
        return TrackerOverflow();
    }
    std::fprintf(stderr, "usage: transfer_probe tracker-overflow\n");
    return 2;
}
