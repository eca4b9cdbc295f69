// Host copies in stream order: copies the CPU makes into GPU-visible memory run between the recorded
// commands around them, every submission waits for them, and guest-visible signals can be held back
// until they have finished without blocking the recording thread.
#include <thread>

#include "common/orvex_stats.h"
#include "common/timer.h"
#include "runtime/core_services.h"
#include "video_core/renderer_vulkan/orvex_copy.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

bool DeferredSignalWaitsDisabled() {
    return (runtime_disabled_optimizations.load(std::memory_order_relaxed) >> 49) & 1;
}

} // namespace

void Scheduler::WaitHostCopies() {
    if (host_copies_executed.load(std::memory_order_acquire) <
        host_copies_recorded.load(std::memory_order_relaxed)) {
        OrvexStats::host_copy_waits.fetch_add(1, std::memory_order_relaxed);
        const u64 start = Common::SteadyNanoseconds();
        KickRecording(true);
        while (host_copies_executed.load(std::memory_order_acquire) <
               host_copies_recorded.load(std::memory_order_relaxed)) {
            std::this_thread::yield();
        }
        OrvexStats::host_copies_wait_ns.fetch_add(Common::SteadyNanoseconds() - start,
                                                  std::memory_order_relaxed);
    }
    const u64 start = Common::SteadyNanoseconds();
    OrvexCopy::WaitAsync();
    OrvexStats::copy_threads_wait_ns.fetch_add(Common::SteadyNanoseconds() - start,
                                               std::memory_order_relaxed);
}

void Scheduler::SignalAfterHostCopies(std::function<void()> fn) {
    if (!fn) {
        // Thrown here rather than on the thread that would call it.
        throw std::bad_function_call();
    }
    if (!use_recorder || direct_mode || ChunkRecordingDisabled()) {
        WaitHostCopies();
        fn();
        return;
    }
    OrvexCopy::FlushBatch();
    deferred_signals_scheduled.fetch_add(1, std::memory_order_relaxed);
    Record([fn = std::move(fn), completed = deferred_signals_completed](vk::CommandBuffer) {
        // On the recorder thread, after the host copies recorded before: what they queued on the
        // copy pool still has to finish.
        OrvexCopy::AfterCopies([fn, completed] {
            fn();
            completed->fetch_add(1, std::memory_order_release);
        });
    });
    KickRecording(true);
}

void Scheduler::WaitDeferredSignals() {
    if (deferred_signals_completed->load(std::memory_order_acquire) >=
        deferred_signals_scheduled.load(std::memory_order_relaxed)) {
        return;
    }
    if (DeferredSignalWaitsDisabled()) {
        return;
    }
    const u64 start = Common::SteadyNanoseconds();
    KickRecording(true);
    while (deferred_signals_completed->load(std::memory_order_acquire) <
           deferred_signals_scheduled.load(std::memory_order_relaxed)) {
        OrvexCopy::WaitAsync();
        std::this_thread::yield();
    }
    OrvexStats::host_copies_wait_ns.fetch_add(Common::SteadyNanoseconds() - start,
                                              std::memory_order_relaxed);
}

} // namespace Vulkan
