// Process-wide statistics counters the scheduler adds to; the frame-statistics line of the video-out
// driver reads and resets them. More counters of other subsystems join this namespace.
#pragma once

#include <atomic>

#include "common/types.h"

namespace OrvexStats {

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

} // namespace OrvexStats
