/*
 * Defines the timing counters and gathers them, with the pipeline cache's and the scheduler's,
 * into one FrameCounters value. Reading and taking share a single field list in Gather and differ
 * only in the access passed in. The compiler report is kept apart under its own mutex, tagged with
 * the owner that registered it.
 */
#include "video_core/renderer_vulkan/vk_frame_counters.h"

#include <mutex>

#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

std::atomic<u64> g_orvex_capture_ns{0};
std::atomic<u64> g_orvex_async_ns{0};
std::atomic<u64> g_orvex_compile_wait_ns{0};
std::atomic<u64> g_orvex_snapshot_ns{0};
std::atomic<u64> g_orvex_guest_wait_ns{0};

namespace {

// Held while the report runs, so that clearing it waits for a report in progress.
std::mutex compiler_report_mutex;
const void* compiler_report_owner = nullptr;
std::function<void()> compiler_report;

// Each counter is accessed atomically on its own, so the result is not one consistent snapshot: an
// increment made meanwhile may show in one field and not yet in another.
template <typename Access>
FrameCounters Gather(Access&& access) {
    return {
        .compiles = access(g_orvex_compiles),
        .compile_ns = access(g_orvex_compile_ns),
        .capture_ns = access(g_orvex_capture_ns),
        .async_ns = access(g_orvex_async_ns),
        .compile_wait_ns = access(g_orvex_compile_wait_ns),
        .snapshot_ns = access(g_orvex_snapshot_ns),
        .guest_wait_ns = access(g_orvex_guest_wait_ns),
        .pending_draws = access(g_orvex_pending_draws),
        .direct_recordings = access(Scheduler::direct_recordings),
    };
}

} // namespace

FrameCounters ReadFrameCounters() {
    return Gather([](auto& counter) -> u64 { return counter.load(std::memory_order_relaxed); });
}

FrameCounters TakeFrameCounters() {
    return Gather([](auto& counter) -> u64 { return counter.exchange(0, std::memory_order_relaxed); });
}

void SetCompilerStatsReport(const void* owner, std::function<void()> report) {
    const std::scoped_lock lock{compiler_report_mutex};
    compiler_report_owner = owner;
    compiler_report = std::move(report);
}

void ClearCompilerStatsReport(const void* owner) {
    const std::scoped_lock lock{compiler_report_mutex};
    // An owner that has already been replaced leaves its successor's report alone.
    if (compiler_report_owner == owner) {
        compiler_report_owner = nullptr;
        compiler_report = nullptr;
    }
}

void ReportCompilerStatsOfRenderer() {
    const std::scoped_lock lock{compiler_report_mutex};
    if (compiler_report) {
        // Runs under the lock, so the report must not set or clear a report itself: std::mutex is
        // not recursive.
        compiler_report();
    }
}

} // namespace Vulkan
