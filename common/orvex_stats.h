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

// The GPU thread's work and waits, as the frame statistics break a stall down (times in
// nanoseconds unless named _us).
inline std::atomic<u64> draws{0};
inline std::atomic<u64> dispatches{0};
inline std::atomic<u64> gpu_user_us{0};
inline std::atomic<u64> gpu_sys_us{0};
inline std::atomic<u64> gpu_invol_switches{0};
inline std::atomic<u64> gpu_vol_switches{0};
inline std::atomic<u64> gpu_minor_faults{0};
inline std::atomic<u64> t_readback_wait{0};
inline std::atomic<u64> t_gc{0};
inline std::atomic<u64> t_host_wait{0};

// Buffers and images: registrations, uploads and the time spent making memory resident, creating
// and refreshing images and filling staging memory.
inline std::atomic<u64> images_registered{0};
inline std::atomic<u64> image_upload_bytes{0};
inline std::atomic<u64> buffer_upload_bytes{0};
inline std::atomic<u64> t_resident{0};
inline std::atomic<u64> t_image_create{0};
inline std::atomic<u64> t_refresh{0};
inline std::atomic<u64> t_staging{0};

// Large guest memory copies: bytes, thread time, CPU time, kernel time and page faults.
inline std::atomic<u64> copy_bytes{0};
inline std::atomic<u64> t_copy{0};
inline std::atomic<u64> t_copy_cpu{0};
inline std::atomic<u64> copy_sys_us{0};
inline std::atomic<u64> copy_minflt{0};

// Draws of the scene and those drawn at the reduced scene size.
inline std::atomic<u64> scene_draws{0};
inline std::atomic<u64> reduced_draws{0};

// The current GPU frame number.
inline std::atomic<u64> gpu_frames{0};

} // namespace OrvexStats
