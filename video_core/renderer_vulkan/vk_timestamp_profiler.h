// GPU time per labelled section of the draw scheduler's command stream, from timestamp queries in
// four slots of one frame each: a slot is read back once its frame's GPU work has completed, and
// the averages of the frames read are printed every five seconds. Used only by the thread that
// records into or submits the profiled scheduler, so it takes no lock.
#pragma once

#include <array>
#include <chrono>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"

namespace Vulkan {

class TimestampProfiler final : public GpuProfiler {
public:
    static constexpr u32 SLOTS = 4;
    static constexpr u32 SLOT_QUERIES = 4096;
    // The last query of a slot is kept for the end-of-frame timestamp.
    static constexpr u32 MAX_LABELS = SLOT_QUERIES - 1;
    // Between reports, unless ORVEX_GPU_PROFILE_MS gives a period in milliseconds (a short run
    // reaches a report with it).
    static constexpr std::chrono::seconds DEFAULT_PRINT_PERIOD{5};

    using Clock = std::chrono::steady_clock;
    // The steady clock, replaced by tests.
    static inline Clock::time_point (*now)() = &Clock::now;

    struct Total {
        f64 ms = 0.0;
        u64 count = 0;
    };
    using Totals = std::unordered_map<u64, Total>;
    using Names = std::unordered_map<u64, std::string>;

    // Whether the device offers what the profiler needs: host query reset and synchronization2.
    static bool Supported(const Instance& instance);

    TimestampProfiler(const Instance& instance, Scheduler& scheduler);
    ~TimestampProfiler() override;
    TimestampProfiler(const TimestampProfiler&) = delete;
    TimestampProfiler& operator=(const TimestampProfiler&) = delete;

    const Scheduler* ProfiledScheduler() const override;
    u64 LastLabel() const override {
        return last_label;
    }
    bool HasLabel(u64 id) const override {
        return names.contains(id);
    }
    void AddLabel(u64 id, std::string name) override {
        names.emplace(id, std::move(name));
    }
    void WriteTimestamp(u64 id) override;
    // Ends the measured frame, moves on to the next slot once its frame has completed on the GPU
    // (else skips measuring until it has) and reads that slot's results.
    void BeginFrame() override;

    // Adds the slot's sections to the totals; a slot whose results are not available is dropped.
    void Collect(u32 slot);
    // The report, at most every print period and only once a frame was collected.
    void Print();

    // The sections of one frame: label i lasted from tick i to tick i + 1; the last tick only
    // closes the last section.
    static void AddSections(std::span<const u64> labels, std::span<const u64> ticks,
                            f64 period_ns, Totals& totals);
    // The printed lines for `frames` collected frames: the sum, then the 30 largest labels.
    static std::string Report(const Totals& totals, Names& names, u64 frames);

    u32 Slot() const {
        return slot;
    }
    u32 Count(u32 of_slot) const {
        return counts[of_slot];
    }
    bool Stalled() const {
        return stalled;
    }
    u64 Frames() const {
        return frames;
    }
    const Totals& GetTotals() const {
        return totals;
    }
    f64 PeriodNs() const {
        return period_ns;
    }

private:
    // One timestamp at `query`, outside any rendering scope.
    void RecordTimestamp(u32 query);

    vk::Device device;
    Scheduler& scheduler;
    vk::QueryPool query_pool;
    f64 period_ns = 1.0;
    u32 slot = 0;
    std::array<std::vector<u64>, SLOTS> labels;
    std::array<u32, SLOTS> counts{};
    std::array<bool, SLOTS> pending{};
    std::array<u64, SLOTS> ticks{};
    bool stalled = false;
    Names names;
    Totals totals;
    u64 frames = 0;
    u64 last_label = 0;
    Clock::time_point last_print;
    Clock::duration print_period = DEFAULT_PRINT_PERIOD;
    std::vector<u64> results;
};

} // namespace Vulkan
