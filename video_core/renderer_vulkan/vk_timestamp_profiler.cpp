/*
 * Measures GPU time by writing a timestamp into the command stream at each label and subtracting
 * neighbouring timestamps later on the CPU. Labels fill the current slot until BeginFrame closes
 * it with one more timestamp, notes the scheduler tick and moves to the next slot, whose older
 * results are collected and whose queries are then reset for reuse. Collected sections add up in
 * the totals until Print writes the averages and clears them. A slot still in use by the GPU stops
 * measuring instead of blocking the caller.
 */
#include "video_core/renderer_vulkan/vk_timestamp_profiler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

constexpr u32 TOTAL_QUERIES = TimestampProfiler::SLOTS * TimestampProfiler::SLOT_QUERIES;
constexpr size_t MAX_REPORTED_LABELS = 30;

// The whole string has to be a number from 1 to 3600000: "250" gives 250 ms, while "250ms", "0" or
// an empty value falls back to the default. A number too large for long is clamped by strtol and
// then fails the upper bound.
TimestampProfiler::Clock::duration PrintPeriodFromEnvironment() {
    if (const char* value = std::getenv("ORVEX_GPU_PROFILE_MS")) {
        char* end = nullptr;
        const long ms = std::strtol(value, &end, 10);
        if (end != value && *end == '\0' && ms > 0 && ms <= 3'600'000) {
            return std::chrono::milliseconds{ms};
        }
    }
    return TimestampProfiler::DEFAULT_PRINT_PERIOD;
}

} // namespace

std::unique_ptr<GpuProfiler> GpuProfiler::Init(const Instance& instance, Scheduler& scheduler) {
    const char* value = std::getenv("ORVEX_GPU_PROFILE");
    // Just the first character is tested, so "1" and "10" both turn profiling on. One profiler is
    // registered at a time: a second call returns null while the first is alive.
    if (value == nullptr || value[0] != '1' || instance_ptr != nullptr) {
        return nullptr;
    }
    if (!TimestampProfiler::Supported(instance)) {
        std::printf("GPU profile: unavailable (the device cannot reset queries from the host or "
                    "lacks synchronization2)\n");
        std::fflush(stdout);
        return nullptr;
    }
    auto profiler = std::make_unique<TimestampProfiler>(instance, scheduler);
    // The caller owns the profiler; this raw pointer is withdrawn by the destructor.
    instance_ptr = profiler.get();
    return profiler;
}

bool TimestampProfiler::Supported(const Instance& instance) {
    return instance.GetVk12Features().hostQueryReset && instance.GetVk13Features().synchronization2;
}

TimestampProfiler::TimestampProfiler(const Instance& instance, Scheduler& scheduler_)
    : device{instance.GetDevice()}, scheduler{scheduler_}, last_print{now()},
      print_period{PrintPeriodFromEnvironment()} {
    const vk::QueryPoolCreateInfo info{{}, vk::QueryType::eTimestamp, TOTAL_QUERIES};
    query_pool = Check<"create timestamp query pool">(device.createQueryPool(info));
    // New queries have undefined contents and must be reset before their first write. Later resets
    // cover just the queries a frame used, which relies on the whole pool starting out reset.
    device.resetQueryPool(query_pool, 0, TOTAL_QUERIES);
    period_ns = instance.GetLimits().timestampPeriod;
    for (std::vector<u64>& slot_labels : labels) {
        slot_labels.reserve(SLOT_QUERIES);
    }
    results.reserve(SLOT_QUERIES);
    std::printf("GPU profile: on (timestamp period %.2f ns)\n", period_ns);
    std::fflush(stdout);
}

TimestampProfiler::~TimestampProfiler() {
    // A profiler constructed directly, without Init, must not clear another one's registration.
    if (instance_ptr == this) {
        instance_ptr = nullptr;
    }
    // Commands recorded with the pool complete before it goes.
    scheduler.Finish();
    device.destroyQueryPool(query_pool);
}

const Scheduler* TimestampProfiler::ProfiledScheduler() const {
    return &scheduler;
}

void TimestampProfiler::RecordTimestamp(u32 query) {
    scheduler.EndRendering();
    // Pool and query index are captured by value, so the command does not depend on the slot
    // state, which moves on. With the all-commands stage the timestamp is taken once the preceding
    // commands have completed.
    scheduler.Record([pool = query_pool, query](vk::CommandBuffer cmdbuf) {
        cmdbuf.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, pool, query);
    });
}

void TimestampProfiler::WriteTimestamp(u64 id) {
    if (stalled || counts[slot] >= MAX_LABELS) {
        return;
    }
    // Each slot owns a contiguous range of the pool: the sixth timestamp of slot 2 is query 2 *
    // 4096 + 5 = 8197. The label is stored at the same offset, which AddSections relies on.
    const u32 query = slot * SLOT_QUERIES + counts[slot];
    counts[slot] += 1;
    labels[slot].push_back(id);
    last_label = id;
    RecordTimestamp(query);
}

void TimestampProfiler::BeginFrame() {
    // A frame without a label has nothing to measure.
    if (!stalled && counts[slot] >= 1 && counts[slot] <= MAX_LABELS) {
        RecordTimestamp(slot * SLOT_QUERIES + counts[slot]);
        counts[slot] += 1;
        pending[slot] = true;
        // Read after the closing timestamp is recorded, so the tick covers the last query of the
        // slot.
        ticks[slot] = scheduler.CurrentTick();
    }
    const u32 next = (slot + 1) % SLOTS;
    if (pending[next] && !scheduler.IsFree(ticks[next])) {
        scheduler.GetMasterSemaphore()->Refresh();
        if (!scheduler.IsFree(ticks[next])) {
            // The frame three frames back is still on the GPU: skip this one rather than wait.
            stalled = true;
            Print();
            return;
        }
    }
    // The slot did not advance while stalled, so its closed frame stays pending and is collected
    // when the ring comes round to it again.
    stalled = false;
    slot = next;
    if (pending[slot]) {
        // Collecting must come before the reset and the clearing below, which discard the query
        // results, the count and the labels it reads.
        Collect(slot);
    }
    if (counts[slot] != 0) {
        device.resetQueryPool(query_pool, slot * SLOT_QUERIES, counts[slot]);
    }
    counts[slot] = 0;
    labels[slot].clear();
    pending[slot] = false;
    Print();
}

void TimestampProfiler::Collect(u32 of_slot) {
    const u32 count = counts[of_slot];
    results.resize(count);
    const vk::Result result = device.getQueryPoolResults(
        query_pool, of_slot * SLOT_QUERIES, count, count * sizeof(u64), results.data(),
        sizeof(u64), vk::QueryResultFlagBits::e64);
    // Without the wait flag, a query that is not ready makes the call return eNotReady. Such a
    // frame adds to neither the totals nor the frame count, so the averages stay consistent.
    if (result != vk::Result::eSuccess) {
        return;
    }
    AddSections(labels[of_slot], results, period_ns, totals);
    frames += 1;
}

void TimestampProfiler::AddSections(std::span<const u64> labels, std::span<const u64> ticks,
                                    f64 period_ns, Totals& totals) {
    for (size_t i = 0; i + 1 < ticks.size() && i < labels.size(); ++i) {
        Total& total = totals[labels[i]];
        // The period is in nanoseconds per tick: ticks 1000 and 251000 at 10 ns give 2.5 ms. A
        // label written twice in a frame adds both sections and counts 2.
        total.ms += period_ns * static_cast<f64>(ticks[i + 1] - ticks[i]) / 1'000'000.0;
        total.count += 1;
    }
}

void TimestampProfiler::Print() {
    const Clock::time_point at = now();
    // With no frame collected, last_print stays as it is, so an overdue report appears with the
    // next collected frame. This also keeps Report from dividing by zero.
    if (at - last_print < print_period || frames == 0) {
        return;
    }
    last_print = at;
    std::fputs(Report(totals, names, frames).c_str(), stdout);
    std::fflush(stdout);
    totals.clear();
    frames = 0;
}

std::string TimestampProfiler::Report(const Totals& totals, Names& names, u64 frames) {
    std::vector<std::pair<u64, Total>> sorted(totals.begin(), totals.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
    f64 sum = 0.0;
    for (const auto& [id, total] : sorted) {
        sum += total.ms;
    }
    const f64 per_frame = static_cast<f64>(frames);
    std::string text = fmt::format("GPU profile: {:.2f} ms/frame over {} frames, {} labels\n",
                                   sum / per_frame, frames, sorted.size());
    // The heading's sum and label count include the labels cut off here.
    for (size_t i = 0; i < sorted.size() && i < MAX_REPORTED_LABELS; ++i) {
        const auto& [id, total] = sorted[i];
        text += fmt::format("  {:6.3f} ms/frame {:5.1f}/frame  {}\n", total.ms / per_frame,
                            static_cast<f64>(total.count) / per_frame, names[id]);
    }
    return text;
}

} // namespace Vulkan
