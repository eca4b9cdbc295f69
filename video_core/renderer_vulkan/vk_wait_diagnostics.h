// Where the CPU waits for the GPU: each wait is charged to the source location that asked for it,
// and the table is printed and cleared with the periodic frame statistics. Off unless
// ORVEX_PERF_DIAG begins with '1'.
#pragma once

#include <array>
#include <mutex>
#include <string_view>

#include "common/types.h"

namespace Vulkan {

class WaitDiagnostics {
public:
    struct Entry {
        std::string_view site; // refers to static text (a source location's file name)
        u32 line = 0;
        u32 calls = 0; // 0 marks a free entry
        u64 submit_ns = 0;
        u64 wait_ns = 0;
        u64 max_wait_ns = 0;
    };

    static constexpr std::size_t NUM_ENTRIES = 64;
    static constexpr std::size_t OTHER_ENTRY = NUM_ENTRIES - 1;
    static constexpr std::string_view OTHER_SITE = "other wait sites";

    static bool Enabled();
    // The rule behind Enabled, over a raw variable value (nullptr when unset).
    static bool EnabledFrom(const char* value);

    static void Add(std::string_view site, u32 line, u64 submit_ns, u64 wait_ns);
    // Prints one line per booked site, costliest first, and clears the table. Nothing when off.
    static void Report();

    // Monotonic nanoseconds for the timings of waits; tests may install their own clock.
    using ClockFn = u64 (*)();
    static u64 Now();
    static void SetClock(ClockFn clock);

private:
    struct Stats {
        std::mutex mutex;
        std::array<Entry, NUM_ENTRIES> entries{};
    };
    static Stats& Get();
};

} // namespace Vulkan
