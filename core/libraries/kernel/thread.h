// Host threads of the GPU side's system libraries. They may call back into the game and touch guest
// memory, so each attaches itself to the runtime as the guest thread "orvex:hle" before its function
// runs. A stop is a request the function watches through its token.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace Libraries::Kernel {

class Thread {
public:
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts `function` on a new thread; a thread still running from an earlier call is asked to
    // stop and joined first.
    void Run(std::function<void(std::stop_token)> function);
    // Waits for the thread. From the thread itself it detaches instead, so a library thread that
    // ends its own wrapper does not wait for itself.
    void Join();
    // Asks the running thread to stop through its token; does not wait.
    void RequestStop() {
        thread.request_stop();
    }
    bool Joinable() const {
        return thread.joinable();
    }
    // True once the function of the latest Run has returned.
    bool Done() const {
        return done && done->load();
    }

private:
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;  // shared with the running thread
};

} // namespace Libraries::Kernel
