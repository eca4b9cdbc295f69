// Ending at the user's request. The window closes at once, but the game's last moments are kept: a
// game showing frames finishes the frame it is in (where it saves what it reached in it), then the
// file changes and save-data mounts for writing that are under way finish. Threads that would start
// new ones, and the flipping thread after its frame, wait until the process ends.
#include "runtime/exit.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

enum phase_value : int { running = 0, finishing_frame = 1, draining_writes = 2 };

std::atomic<int> phase{running};
std::atomic<uint64_t> last_flip_ns{0};
std::atomic<bool> frame_finished{false};
std::atomic<int> writes_under_way{0};
thread_local int writes_on_thread = 0;

std::mutex lock;
std::condition_variable changed;

runtime_exit_bounds bounds = {5'000'000'000ull, 5'000'000'000ull, 1'000'000'000ull};

uint64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(t.tv_nsec);
}

void notify() {
    { std::scoped_lock guard{lock}; }
    changed.notify_all();
}

[[noreturn]] void stop_for_good() {
    std::unique_lock guard{lock};
    for (;;) {
        changed.wait(guard);
    }
}

template <typename Done>
bool wait_for(uint64_t bound_ns, Done done) {
    std::unique_lock guard{lock};
    return changed.wait_for(guard, std::chrono::nanoseconds(bound_ns), done);
}

} // namespace

void runtime_exit_frame_gate() {
    last_flip_ns.store(monotonic_ns(), std::memory_order_relaxed);
    if (phase.load(std::memory_order_acquire) == running) [[likely]] {
        return;
    }
    frame_finished.store(true);
    notify();
    stop_for_good();
}

void runtime_exit_write_begin() {
    // Counted before the phase is read, and the settle sets the phase before it reads the count: a
    // call either waits here or is seen by the drain.
    writes_under_way.fetch_add(1);
    if (writes_on_thread == 0 && phase.load() == draining_writes) {
        writes_under_way.fetch_sub(1);
        notify();
        stop_for_good();
    }
    ++writes_on_thread;
}

void runtime_exit_write_end() {
    // A save-data mount may be unmounted by another thread than the one that mounted it.
    if (writes_on_thread > 0) --writes_on_thread;
    if (writes_under_way.fetch_sub(1) == 1 && phase.load() == draining_writes) {
        notify();
    }
}

void runtime_exit_set_bounds(const runtime_exit_bounds& replacement) {
    bounds = replacement;
}

int runtime_exit_settle() {
    const uint64_t last_flip = last_flip_ns.load();
    const bool showing_frames = last_flip != 0 && monotonic_ns() - last_flip < bounds.showing_frames_ns;
    phase.store(finishing_frame);
    bool settled = !showing_frames || wait_for(bounds.frame_wait_ns, [] { return frame_finished.load(); });
    phase.store(draining_writes);
    const bool drained = wait_for(bounds.write_wait_ns, [] { return writes_under_way.load() == 0; });
    if (!drained) {
        std::printf("Runtime: ending with %d game file writes still under way\n", writes_under_way.load());
    }
    return settled && drained ? 1 : 0;
}
