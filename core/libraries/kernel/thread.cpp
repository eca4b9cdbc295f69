/*
 * Runs each library function on a jthread attached to the runtime, where a second start, an
 * explicit join and destruction all end the old thread through JoinThread.
 */
#include "core/libraries/kernel/thread.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "runtime/core_services.h"

namespace Libraries::Kernel {

namespace {

void JoinThread(std::jthread& thread, const std::shared_ptr<std::atomic<bool>>& done) {
    if (!thread.joinable()) {
        return;
    }
    const bool self = thread.get_id() == std::this_thread::get_id();
    if (self) {
        thread.detach();
        return;
    }
    try {
        thread.join();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "HLE thread: join failed (%s); waiting for it to finish\n", error.what());
        // Without a working join, the done flag is polled for up to 5000 naps of 1 ms, about five
        // seconds, before the thread is detached; a null flag ends the wait at once.
        for (int poll = 0; poll < 5000 && done && !done->load(); ++poll) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (thread.joinable()) {
            thread.detach();
        }
    }
}

} // namespace

Thread::Thread() = default;

Thread::~Thread() {
    if (thread.joinable()) {
        thread.request_stop();
        Join();
    }
}

void Thread::Run(std::function<void(std::stop_token)> function) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The function may use this wrapper (join it, say), so it starts once the wrapper holds it.
    auto stored = std::make_shared<std::atomic<bool>>(false);
    std::jthread started([function = std::move(function), flag, stored](std::stop_token stop) {
        runtime_thread_attach_host("orvex:hle");
        stored->wait(false);
        function(stop);
        flag->exchange(true);
    });
    // The old thread is joined before `done` and `thread` are replaced, because JoinThread polls
    // the old flag; meanwhile the new one sleeps on `stored`.
    if (thread.joinable()) {
        thread.request_stop();
        JoinThread(thread, done);
    }
    done = std::move(flag);
    thread = std::move(started);
    stored->store(true);
    stored->notify_one();
}

void Thread::Join() {
    JoinThread(thread, done);
}

} // namespace Libraries::Kernel
