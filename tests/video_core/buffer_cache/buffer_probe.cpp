// Drives host buffers into their stops, for the tests that run it as a child process. Prints "done"
// when a mode ends normally.
#include <cstdio>
#include <cstring>
#include <vector>

#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/stream_buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: buffer_probe oversized-buffer|oversized-copy\n");
        return 2;
    }
    const char* mode = argv[1];
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance};
    if (std::strcmp(mode, "oversized-buffer") == 0) {
        // More than the largest heap holds: the allocator refuses within the budget.
        u64 largest = 0;
        const auto& memory = instance.GetMemoryProperties();
        for (u32 i = 0; i < memory.memoryHeapCount; ++i) {
            largest = std::max<u64>(largest, memory.memoryHeaps[i].size);
        }
        VideoCore::Buffer buffer{instance, scheduler, 0, largest + (1ull << 20),
                                 VideoCore::MemoryType::HostUncached, "oversized"};
    } else if (std::strcmp(mode, "oversized-copy") == 0) {
        VideoCore::StreamBuffer stream{instance, scheduler, VideoCore::MemoryType::Stream, 0x10000};
        const std::vector<u32> words(0x4001);
        stream.Copy(words.data(), words.size() * sizeof(u32));
    }
    std::printf("done\n");
    return 0;
}
