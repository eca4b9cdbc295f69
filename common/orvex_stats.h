// Process-wide statistics counters. Any thread of the GPU side adds to them with atomic additions;
// the video-out frame statistics read them, and reset some, every 5 seconds. Timing is taken only
// when `enabled` (ORVEX_FRAME_STATS begins with '1'); plain counts are always kept.
#pragma once

#include <atomic>

#include "common/types.h"

namespace OrvexStats {

// ORVEX_FRAME_STATS begins with '1'; read once, before main.
extern const bool enabled;

// Host thread id of the GPU command-processor thread; 0 until it runs.
inline std::atomic<u64> gpu_thread_id{0};
// Nanoseconds the GPU thread slept waiting for work, and the graphics submissions it finished
// (counted while `enabled`).
inline std::atomic<u64> gpu_idle_ns{0};
inline std::atomic<u64> submissions{0};

// Scheduler and copy pool.
// Nanoseconds the recording thread spent waiting for the recorder thread to drain.
inline std::atomic<u64> sync_recording_ns{0};
// Nanoseconds spent waiting for GPU ticks.
inline std::atomic<u64> tick_wait_ns{0};
// WaitHostCopies calls that had to wait for recorded host copies.
inline std::atomic<u64> host_copy_waits{0};
// Nanoseconds spent waiting for recorded host copies and for deferred signals.
inline std::atomic<u64> host_copies_wait_ns{0};
// Nanoseconds spent waiting for the host copy pool.
inline std::atomic<u64> copy_threads_wait_ns{0};

// Host protection of guest pages changed for write and read tracking: calls and pages, and those
// that took write access away.
inline std::atomic<u64> protect_calls{0};
inline std::atomic<u64> protect_pages{0};
inline std::atomic<u64> protect_revoke_calls{0};
inline std::atomic<u64> protect_revoke_pages{0};
// Nanoseconds spent changing host protection.
inline std::atomic<u64> t_protect{0};

// Guest memory tracking.
// Faults taken on the command processor's and the draw pipe's threads.
inline std::atomic<u64> gpu_signal_faults{0};
// Read faults handled.
inline std::atomic<u64> read_faults{0};
// Nanoseconds spent handling write and read faults (timed only when enabled).
inline std::atomic<u64> t_write_faults{0};
inline std::atomic<u64> t_read_faults{0};
// CPU-modified marks on write-watched pages.
inline std::atomic<u64> tracker_faults{0};
// Pages currently kept open because they fault again and again.
inline std::atomic<u64> hot_pages{0};

} // namespace OrvexStats
