// Drives the staging pool into its stops, for the tests that run it as a child process. Prints
// "done" when a mode ends normally.
#include <cstdio>
#include <cstring>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: staging_probe free-twice|free-ring|stream-type\n");
        return 2;
    }
    const char* mode = argv[1];
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance};
    Vulkan::StagingBufferPool pool{instance, scheduler};
    if (std::strcmp(mode, "free-twice") == 0) {
        const Vulkan::StagingBufferRef ref =
            pool.Request(100, VideoCore::MemoryType::HostUncached, 1, true);
        pool.FreeDeferred(ref);
        std::printf("freed once\n");
        std::fflush(stdout);
        pool.FreeDeferred(ref);
    } else if (std::strcmp(mode, "free-ring") == 0) {
        pool.FreeDeferred(pool.Request(100, VideoCore::MemoryType::HostUncached));
    } else if (std::strcmp(mode, "stream-type") == 0) {
        pool.Request(100, VideoCore::MemoryType::Stream);
    }
    std::printf("done\n");
    return 0;
}
