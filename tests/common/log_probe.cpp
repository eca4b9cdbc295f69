// Small program the log tests run as a child process.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/assert.h"

// Runs the scenario named by the first argument. The line and threads modes return 0 after
// logging; the stop modes print a status line and should end inside their macro. Reaching the
// final return gives 1, which tells the parent that no stop took place.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "line") {
        const char buffer[] = "Render.Vulkan";
        // The view covers 6 of the 13 characters, so the class is Render.
        LOG_INFO(std::string_view(buffer, 6), "value {:#x}", 42);
        LOG_DEBUG("Lib.VideoOut", "debug line");
        LOG_TRACE("Lib.VideoOut", "trace line");
        LOG_WARNING("Core", "warning line");
        return 0;
    }
    if (mode == "threads") {
        auto run = [](char c) {
            for (int i = 0; i < 1000; ++i) {
                LOG_INFO("Core", "{}", std::string(200, c));
            }
        };
        std::thread a(run, 'a'), b(run, 'b');
        a.join();
        b.join();
        return 0;
    }
    std::printf("status before stop\n");
    if (mode == "assert") {
        int value = 7;
        ASSERT_MSG(value == 3, "bad value {}", value);
    }
    if (mode == "unreachable") {
        UNREACHABLE_MSG("never {}", "here");
    }
    return 1;
}
