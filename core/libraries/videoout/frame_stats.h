// Diagnostics of the flips the present thread takes (ORVEX_FRAME_STATS): the time between flips,
// one report per stall with where the GPU side spent that time, and every 5 seconds a summary of
// throughput and waits and one line of frame pacing. Touched by the present thread only.
#pragma once

#include <chrono>
#include <cstdio>
#include <vector>

#include "common/types.h"

namespace Libraries::VideoOut {

class FrameStats {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        double stall_ms;  // a flip interval longer than this is a stall
        u32 vblank_hz;
    };

    // ORVEX_FRAME_STATS as a flag, read once.
    static bool Enabled();
    // ORVEX_STALL_MS (read once): its leading decimal number, 0 without one, 40 when unset; and
    // the vblank rate.
    static Settings FromEnvironment();
    static double StallMsFrom(const char* value);

    struct Pacing {
        double median_ms;
        double stddev_ms;
        double p99_ms;
        u32 over;  // intervals longer than 1.5 x the median
    };
    static Pacing PacingOf(const std::vector<double>& intervals_ms);

    // Lines go to `out`.
    explicit FrameStats(Settings settings, std::FILE* out = stdout);

    void OnFlip(Clock::time_point now);

private:
    // The counters a stall report breaks down, as read at one flip.
    struct Counters {
        u64 readback_wait_ns, tick_wait_ns, recorder_ns, host_copies_ns, compiles, compile_ns,
            gc_ns;
        u64 read_faults, read_fault_ns, write_fault_ns;
        u64 gpu_cpu_ns, images_registered, image_upload_bytes, buffer_upload_bytes;
        u64 draws, dispatches, submissions, gpu_user_us, gpu_sys_us, preempted, waits;
        u64 resident_ns, protect_ns, image_create_ns, refresh_ns, staging_ns, host_wait_ns;
        u64 gpu_minor_faults, gpu_signal_faults, protect_calls, protect_pages,
            protect_revoke_calls, protect_revoke_pages;
        u64 copy_ns, copy_bytes, copy_cpu_ns, copy_sys_us, copy_minflt;
    };
    Counters ReadCounters() const;

    void PrintStall(double dt_ms, const Counters& now) const;
    void EndWindow(Clock::time_point now, double seconds);

    const Settings settings;
    std::FILE* const out;

    bool started = false;
    Clock::time_point window_start;
    Clock::time_point last;
    std::vector<double> intervals;
    double worst_ms = 0;
    u32 frames = 0;
    bool primed = false;
    u32 stalls_shown = 0;
    Counters baseline{};
    u64 window_draws = 0;
    u64 window_gpu_us = 0;
};

} // namespace Libraries::VideoOut
