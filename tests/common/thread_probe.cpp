// thread_probe <priority>: sets the priority of a new thread and prints the nice value the host
// gives that thread and the main thread; thread_probe can-raise: whether this process may raise a
// thread's priority above its own. A child process each, as a thread cannot always lower its nice value
// back.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/thread.h"

namespace {

int NiceOfCurrentThread() {
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    if (std::strcmp(argv[1], "can-raise") == 0) {
        bool raised = false;
        std::thread([&] {
            const int own = NiceOfCurrentThread();
            raised = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), own - 1) == 0;
        }).join();
        std::printf("%s\n", raised ? "yes" : "no");
        return 0;
    }
    const auto priority = static_cast<Common::ThreadPriority>(std::strtoul(argv[1], nullptr, 10));
    int thread_nice = 0;
    std::thread([&] {
        Common::SetCurrentThreadPriority(priority);
        thread_nice = NiceOfCurrentThread();
    }).join();
    std::printf("thread=%d main=%d\n", thread_nice, NiceOfCurrentThread());
    return 0;
}
