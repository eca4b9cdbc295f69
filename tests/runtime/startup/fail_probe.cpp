// Ends the process through one of the runtime's stops while another thread waits on a condition
// variable with static storage, the way a guest thread waits at the pause gate or a GPU-side thread
// waits for work. A stop that ran static destructors would hang on it.
//   fail_probe                      the ERROR line of malformed input
//   fail_probe isa-mismatch TABLE   a rewrite table that does not match the image
//   fail_probe vulkan-smoke         the Vulkan smoke test failing (no driver)
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "runtime/isa_rewrite.h"
#include "runtime/startup.h"
#include "runtime/vulkan_smoke.h"

namespace {

std::mutex lock;
std::condition_variable wake;
bool waiting = false;

void wait_forever() {
    std::unique_lock guard(lock);
    waiting = true;
    wake.notify_all();
    wake.wait(guard, [] { return false; });
}

} // namespace

int main(int argc, char** argv) {
    std::thread(wait_forever).detach();
    {
        std::unique_lock guard(lock);
        wake.wait(guard, [] { return waiting; });
    }
    std::printf("waiter parked\n");  // buffered: the stop must flush it
    const char* mode = argc > 1 ? argv[1] : "fail";
    if (std::strcmp(mode, "isa-mismatch") == 0 && argc > 2) {
        isa_startup_configure(argv[2], "movbe");
        isa_startup_load();
        const uint8_t image[16] = {};
        isa_startup_match(image, sizeof image);
    } else if (std::strcmp(mode, "vulkan-smoke") == 0) {
        vulkan_smoke();
    }
    fail("probe failure");
}
