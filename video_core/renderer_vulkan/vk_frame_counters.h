// The Vulkan renderer's process-wide counters as the frame statistics read them, declared without
// Vulkan types so that video out can read them. The renderer's threads add to them with relaxed
// atomic increments.
#pragma once

#include <atomic>
#include <functional>

#include "common/types.h"

namespace Vulkan {

// The pipeline cache's synchronous compiles, their time, and the draws skipped while their
// pipeline was pending.
extern std::atomic<u32> g_orvex_compiles;
extern std::atomic<u64> g_orvex_compile_ns;
extern std::atomic<u32> g_orvex_pending_draws;
// Asynchronous work in nanoseconds: capture jobs, compile and build jobs, waits for a compile,
// stage-data snapshots, and the render thread's waits for a queued capture.
extern std::atomic<u64> g_orvex_capture_ns;
extern std::atomic<u64> g_orvex_async_ns;
extern std::atomic<u64> g_orvex_compile_wait_ns;
extern std::atomic<u64> g_orvex_snapshot_ns;
extern std::atomic<u64> g_orvex_guest_wait_ns;

struct FrameCounters {
    u64 compiles;
    u64 compile_ns;
    u64 capture_ns;
    u64 async_ns;
    u64 compile_wait_ns;
    u64 snapshot_ns;
    u64 guest_wait_ns;
    u64 pending_draws;
    u64 direct_recordings;  // the schedulers' switches to direct command-buffer recording
};

// The counters as they are.
FrameCounters ReadFrameCounters();
// The counters, each taken and reset to 0 in one exchange, so that no increment is lost.
FrameCounters TakeFrameCounters();

// The compiler pools' line that follows each statistics window's summary: the live pipeline cache
// registers its report and clears it before it goes, so a window never reports a cache that is
// being destroyed. Nothing is printed while none is registered.
void SetCompilerStatsReport(const void* owner, std::function<void()> report);
// Clears the report when `owner` registered the current one.
void ClearCompilerStatsReport(const void* owner);
void ReportCompilerStatsOfRenderer();

} // namespace Vulkan
