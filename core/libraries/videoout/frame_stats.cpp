/*
 * At each flip, the code measures the time since the previous flip and snapshots running counters
 * that other code increments. A long interval is explained by subtracting the previous flip's
 * snapshot, kept in baseline, from the new one. Once a window has lasted long enough, its summary
 * is printed and the per-window state starts over. Some counters are zeroed at that point and
 * others keep running, so baseline has to be corrected for the zeroed ones. The order inside
 * OnFlip matters: report against the old baseline, replace it, then close the window.
 */
#include "core/libraries/videoout/frame_stats.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "common/orvex_stats.h"
#include "common/settings.h"
#include "host/cpu_times.h"
#include "video_core/renderer_vulkan/vk_frame_counters.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"

namespace Libraries::VideoOut {

namespace {

constexpr double WindowSeconds = 5.0;
// Limits printing only; later stalls in the window still count in the worst frame and the pacing
// line.
constexpr u32 MaxStallsPerWindow = 10;
constexpr double DefaultStallMs = 40.0;

// Relaxed order suffices because each counter stands alone. Values read one after another are not
// a snapshot of a single instant.
u64 Read(const std::atomic<u64>& counter) {
    return counter.load(std::memory_order_relaxed);
}
// Reading and zeroing are one atomic step, so an increment from another thread lands either in
// this window or in the next. A separate load and store could lose it.
u64 Take(std::atomic<u64>& counter) {
    return counter.exchange(0, std::memory_order_relaxed);
}

double Ms(u64 ns) {
    return static_cast<double>(ns) / 1e6;
}
double MsFromUs(u64 us) {
    return static_cast<double>(us) / 1e3;
}
// Decimal megabytes, 1,000,000 bytes each.
double Mb(u64 bytes) {
    return static_cast<double>(bytes) / 1e6;
}
// Gives printf exactly the type %llu expects, whichever 64-bit type u64 is.
unsigned long long Count(u64 value) {
    return static_cast<unsigned long long>(value);
}

// A running total, used through differences. 0 means that no thread id has been stored or that the
// CPU time could not be read.
u64 GpuThreadCpuNs() {
    const u64 id = OrvexStats::gpu_thread_id.load(std::memory_order_relaxed);
    u64 ns = 0;
    if (id == 0 || compat_thread_cpu_ns(id, &ns) != 0) {
        return 0;
    }
    return ns;
}

} // namespace

bool FrameStats::Enabled() {
    static const bool enabled = EmulatorSettingsImpl::Flag("ORVEX_FRAME_STATS", false);
    return enabled;
}

// "25ms" gives 25, as strtod stops at the first character it cannot use. "off" gives 0, and then
// every interval above 0 ms counts as a stall, within the limit per window.
double FrameStats::StallMsFrom(const char* value) {
    if (value == nullptr) {
        return DefaultStallMs;
    }
    char* end = nullptr;
    const double parsed = std::strtod(value, &end);
    return end == value ? 0.0 : parsed;
}

// Only the stall threshold is cached; the vblank rate is asked for on each call.
FrameStats::Settings FrameStats::FromEnvironment() {
    static const double stall_ms = StallMsFrom(std::getenv("ORVEX_STALL_MS"));
    return {stall_ms, static_cast<u32>(EmulatorSettingsImpl::GetVblankFrequency())};
}

// Needs at least one interval, since it divides by n and indexes the sorted copy. For 16, 16, 17
// and 40 ms the median is 17, the deviation about 10.26, the p99 40, and one interval exceeds the
// 25.5 ms limit.
FrameStats::Pacing FrameStats::PacingOf(const std::vector<double>& intervals_ms) {
    std::vector<double> sorted = intervals_ms;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    double sum = 0;
    double sum_squares = 0;
    for (const double dt : intervals_ms) {
        sum += dt;
        sum_squares += dt * dt;
    }
    const double mean = sum / static_cast<double>(n);
    const double variance = sum_squares / static_cast<double>(n) - mean * mean;
    Pacing pacing{};
    // With an even count this is the upper of the two middle values, not their average.
    pacing.median_ms = sorted[n / 2];
    // For nearly equal intervals, rounding can leave the variance slightly below zero, and its
    // square root would be NaN.
    pacing.stddev_ms = std::sqrt(std::max(variance, 0.0));
    // Up to 100 intervals this is the longest one; with 300 it is index 297, the third longest.
    pacing.p99_ms = sorted[std::min(n * 99 / 100, n - 1)];
    pacing.over = static_cast<u32>(std::count_if(
        sorted.begin(), sorted.end(), [&](double dt) { return dt > 1.5 * pacing.median_ms; }));
    return pacing;
}

FrameStats::FrameStats(Settings settings_, std::FILE* out_) : settings{settings_}, out{out_} {}

// Values ending in _us are microseconds and those ending in _ns nanoseconds; the printing code
// picks MsFromUs or Ms accordingly.
FrameStats::Counters FrameStats::ReadCounters() const {
    using namespace OrvexStats;
    const Vulkan::FrameCounters renderer = Vulkan::ReadFrameCounters();
    Counters c{};
    c.readback_wait_ns = Read(t_readback_wait);
    c.tick_wait_ns = Read(tick_wait_ns);
    c.recorder_ns = Read(sync_recording_ns);
    c.host_copies_ns = Read(host_copies_wait_ns);
    c.compiles = renderer.compiles;
    c.compile_ns = renderer.compile_ns;
    c.gc_ns = Read(t_gc);
    c.read_faults = Read(read_faults);
    c.read_fault_ns = Read(t_read_faults);
    c.write_fault_ns = Read(t_write_faults);
    c.gpu_cpu_ns = GpuThreadCpuNs();
    c.images_registered = Read(images_registered);
    c.image_upload_bytes = Read(image_upload_bytes);
    c.buffer_upload_bytes = Read(buffer_upload_bytes);
    c.draws = Read(draws);
    c.dispatches = Read(dispatches);
    c.submissions = Read(submissions);
    c.gpu_user_us = Read(gpu_user_us);
    c.gpu_sys_us = Read(gpu_sys_us);
    c.preempted = Read(gpu_invol_switches);
    c.waits = Read(gpu_vol_switches);
    c.resident_ns = Read(t_resident);
    c.protect_ns = Read(t_protect);
    c.image_create_ns = Read(t_image_create);
    c.refresh_ns = Read(t_refresh);
    c.staging_ns = Read(t_staging);
    c.host_wait_ns = Read(t_host_wait);
    c.gpu_minor_faults = Read(gpu_minor_faults);
    c.gpu_signal_faults = Read(gpu_signal_faults);
    c.protect_calls = Read(protect_calls);
    c.protect_pages = Read(protect_pages);
    c.protect_revoke_calls = Read(protect_revoke_calls);
    c.protect_revoke_pages = Read(protect_revoke_pages);
    c.copy_ns = Read(t_copy);
    c.copy_bytes = Read(copy_bytes);
    c.copy_cpu_ns = Read(t_copy_cpu);
    c.copy_sys_us = Read(copy_sys_us);
    c.copy_minflt = Read(copy_minflt);
    return c;
}

// The first flip has no predecessor, so last is set to now and its interval comes out as 0 ms.
void FrameStats::OnFlip(Clock::time_point now) {
    if (!started) {
        started = true;
        window_start = now;
        last = now;
    }
    const double dt = std::chrono::duration<double, std::milli>(now - last).count();
    worst_ms = std::max(worst_ms, dt);
    intervals.push_back(dt);
    last = now;

    // Until primed is set, baseline holds only zeros, and a report would show totals since the
    // counters began instead of one frame's share.
    const bool show = primed && dt > settings.stall_ms && stalls_shown < MaxStallsPerWindow;
    stalls_shown += show ? 1 : 0;
    primed = true;
    // Read on every flip, stall or not, because the next flip needs these values as its baseline.
    const Counters counters = ReadCounters();
    if (show) {
        PrintStall(dt, counters);
    }
    // Must follow PrintStall, which still needs the old values, and precede EndWindow, which
    // zeroes some of these fields.
    baseline = counters;

    // Counted before the window can close, so EndWindow never divides by zero frames.
    ++frames;
    const double seconds = std::chrono::duration<double>(now - window_start).count();
    if (seconds >= WindowSeconds) {
        EndWindow(now, seconds);
    }
}

// Every figure is the new snapshot minus baseline in unsigned arithmetic, so no counter may fall
// below its baseline value.
void FrameStats::PrintStall(double dt_ms, const Counters& c) const {
    const Counters& b = baseline;
    std::fprintf(out,
                 "Stall: %.1f ms frame; waits: readback %.1f ms, GPU ticks %.1f ms, recorder %.1f "
                 "ms, host copies %.1f ms; %llu compiles %.1f ms; GC %.1f ms\n",
                 dt_ms, Ms(c.readback_wait_ns - b.readback_wait_ns),
                 Ms(c.tick_wait_ns - b.tick_wait_ns), Ms(c.recorder_ns - b.recorder_ns),
                 Ms(c.host_copies_ns - b.host_copies_ns), Count(c.compiles - b.compiles),
                 Ms(c.compile_ns - b.compile_ns), Ms(c.gc_ns - b.gc_ns));
    std::fprintf(out, "       fault handlers: %llu read faults %.1f ms, write faults %.1f ms\n",
                 Count(c.read_faults - b.read_faults), Ms(c.read_fault_ns - b.read_fault_ns),
                 Ms(c.write_fault_ns - b.write_fault_ns));
    // CPU time far below the frame time suggests that the GPU thread was waiting rather than
    // working.
    std::fprintf(out,
                 "       GPU thread on CPU %.1f ms; %llu images registered, %.1f MB image uploads, "
                 "%.1f MB buffer uploads\n",
                 Ms(c.gpu_cpu_ns - b.gpu_cpu_ns), Count(c.images_registered - b.images_registered),
                 Mb(c.image_upload_bytes - b.image_upload_bytes),
                 Mb(c.buffer_upload_bytes - b.buffer_upload_bytes));
    std::fprintf(out,
                 "       %llu draws, %llu dispatches, %llu submissions; GPU thread user %.1f ms, "
                 "kernel %.1f ms, %llu preempted, %llu waits\n",
                 Count(c.draws - b.draws), Count(c.dispatches - b.dispatches),
                 Count(c.submissions - b.submissions), MsFromUs(c.gpu_user_us - b.gpu_user_us),
                 MsFromUs(c.gpu_sys_us - b.gpu_sys_us), Count(c.preempted - b.preempted),
                 Count(c.waits - b.waits));
    std::fprintf(out,
                 "       ms in: resident %.1f, protect %.1f, image create %.1f, image refresh %.1f, "
                 "staging %.1f, waiting for host copies %.1f\n",
                 Ms(c.resident_ns - b.resident_ns), Ms(c.protect_ns - b.protect_ns),
                 Ms(c.image_create_ns - b.image_create_ns), Ms(c.refresh_ns - b.refresh_ns),
                 Ms(c.staging_ns - b.staging_ns), Ms(c.host_wait_ns - b.host_wait_ns));
    // The process-wide page-fault count is not gathered.
    std::fprintf(out,
                 "       GPU thread page faults %llu (process %llu), protection faults %llu; "
                 "protect calls %llu (%llu pages), of which write-revoking %llu (%llu pages)\n",
                 Count(c.gpu_minor_faults - b.gpu_minor_faults), 0ULL,
                 Count(c.gpu_signal_faults - b.gpu_signal_faults),
                 Count(c.protect_calls - b.protect_calls), Count(c.protect_pages - b.protect_pages),
                 Count(c.protect_revoke_calls - b.protect_revoke_calls),
                 Count(c.protect_revoke_pages - b.protect_revoke_pages));
    // Skips the line when no copy time was added, which also keeps the division below away from
    // zero.
    if (c.copy_ns > b.copy_ns) {
        const u64 copy_ns = c.copy_ns - b.copy_ns;
        const u64 bytes = c.copy_bytes - b.copy_bytes;
        // Bytes per nanosecond equal GB/s: 8,000,000 bytes in 2,000,000 ns is 4 GB/s. The time is
        // summed over threads, hence the rate per thread.
        std::fprintf(out,
                     "       guest copies %.1f MB in %.1f thread-ms, %.1f ms on CPU (kernel %.1f "
                     "ms, %llu page faults in large copies) (%.2f GB/s per thread)\n",
                     Mb(bytes), Ms(copy_ns), Ms(c.copy_cpu_ns - b.copy_cpu_ns),
                     MsFromUs(c.copy_sys_us - b.copy_sys_us), Count(c.copy_minflt - b.copy_minflt),
                     static_cast<double>(bytes) / static_cast<double>(copy_ns));
    }
}

// Expects frames and seconds to be above zero, as both are divisors here.
void FrameStats::EndWindow(Clock::time_point now, double seconds) {
    using namespace OrvexStats;
    const Vulkan::FrameCounters renderer = Vulkan::TakeFrameCounters();
    const u64 window_tracker_faults = Take(tracker_faults);
    const u64 idle_ns = Take(gpu_idle_ns);
    const u64 recorder_ns = Take(sync_recording_ns);
    const u64 host_copies_ns = Take(host_copies_wait_ns);
    const u64 window_host_copy_waits = Take(host_copy_waits);
    const u64 copy_threads_ns = Take(copy_threads_wait_ns);
    const u64 tick_ns = Take(tick_wait_ns);
    const u64 window_reduced_draws = Take(reduced_draws);
    const u64 window_scene_draws = Take(scene_draws);
    // Read without zeroing, because stall reports also subtract these totals. The window's share
    // comes from window_draws and window_gpu_us, which hold the totals at the previous window's
    // end.
    const u64 draws_now = Read(draws);
    const u64 gpu_us_now = Read(gpu_user_us) + Read(gpu_sys_us);
    const long long hot = static_cast<long long>(Read(hot_pages));

    const u64 window_draw_count = draws_now - window_draws;
    // 2,500,000 us over 500,000 draws prints 5.00 us/draw; a window without draws prints 0.
    const double us_per_draw =
        draws_now > window_draws ? static_cast<double>(gpu_us_now - window_gpu_us) /
                                       static_cast<double>(window_draw_count)
                                 : 0.0;
    const double per_frame = 1.0 / static_cast<double>(frames);
    // Moved forward only after both differences have been taken.
    window_draws = draws_now;
    window_gpu_us = gpu_us_now;
    // The factor 1e7 is 1e9 ns per second divided by 100 percent: 1e9 ns blocked in a 5 s window
    // gives 20%.
    const auto percent = [seconds](u64 ns) { return static_cast<double>(ns) / (seconds * 1e7); };

    std::fprintf(
        out,
        "Frame stats: %.1f FPS, worst frame %.1f ms (vblank %u Hz); %u shader/pipeline compiles, "
        "%.1f ms; async: capture %.1f ms, workers %.1f ms, sync wait %.1f ms, snapshots %.1f ms, "
        "GPU capture wait %.1f ms, %u pending draws; %llu recorder syncs; %.0f write faults/s, "
        "%lld hot pages; GPU thread %.2f us/draw, %.0f draws/frame, idle %.1f%%; blocked: recorder "
        "%.1f%%, host copies %.1f%% (%.0f/frame), copy threads %.1f%%, GPU ticks %.1f%%; "
        "reduced-size draws %.0f/frame of %.0f in the scene\n",
        static_cast<double>(frames) / seconds, worst_ms, settings.vblank_hz,
        static_cast<u32>(renderer.compiles), Ms(renderer.compile_ns), Ms(renderer.capture_ns),
        Ms(renderer.async_ns), Ms(renderer.compile_wait_ns), Ms(renderer.snapshot_ns),
        Ms(renderer.guest_wait_ns), static_cast<u32>(renderer.pending_draws),
        Count(renderer.direct_recordings),
        static_cast<double>(window_tracker_faults) / seconds, hot, us_per_draw,
        static_cast<double>(window_draw_count) * per_frame, percent(idle_ns),
        percent(recorder_ns), percent(host_copies_ns),
        static_cast<double>(window_host_copy_waits) * per_frame, percent(copy_threads_ns),
        percent(tick_ns), static_cast<double>(window_reduced_draws) * per_frame,
        static_cast<double>(window_scene_draws) * per_frame);
    // The compiler pools' line and the wait-site profile print to stdout after the lines above.
    std::fflush(out);
    Vulkan::ReportCompilerStatsOfRenderer();
    Vulkan::WaitDiagnostics::Report();
    // Also keeps PacingOf from being called with an empty list.
    if (intervals.size() >= 3) {
        const Pacing pacing = PacingOf(intervals);
        std::fprintf(out,
                     "Frame pacing: median %.2f ms, stddev %.2f ms, p99 %.2f ms, %u frames over "
                     "1.5x median\n",
                     pacing.median_ms, pacing.stddev_ms, pacing.p99_ms, pacing.over);
    }

    // last is left alone, so the interval that crosses the window boundary is measured in full and
    // belongs to the new window.
    intervals.clear();
    window_start = now;
    frames = 0;
    worst_ms = 0;
    stalls_shown = 0;
    // These counters started over at 0 above.
    baseline.tick_wait_ns = 0;
    // Keeping an old baseline of 9 ms while the restarted counter stands at 2 ms would wrap the
    // unsigned difference to a huge number. A counter newly zeroed in this method needs the same
    // reset here if it is part of Counters.
    baseline.recorder_ns = 0;
    baseline.host_copies_ns = 0;
    baseline.compile_ns = 0;
    baseline.compiles = 0;
}

} // namespace Libraries::VideoOut
