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

} // namespace OrvexStats
