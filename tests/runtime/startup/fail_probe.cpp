// Calls `fail` while another thread waits on a condition variable with static storage, the way a
// guest thread waits at the pause gate or a GPU-side thread waits for work.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "runtime/startup.h"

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

int main() {
    std::thread(wait_forever).detach();
    {
        std::unique_lock guard(lock);
        wake.wait(guard, [] { return waiting; });
    }
    std::printf("waiter parked\n");  // buffered: the error path must flush it
    fail("probe failure");
}
