// Statistics of what the game's draw command buffers hold, printed every 5 s when ORVEX_DCB_STATS is
// on: one set for submitted buffers and one for indirect buffers.
#pragma once

#include <array>
#include <span>

#include "common/types.h"

namespace AmdGpu {

class DcbStats {
public:
    // Seconds on a steady clock.
    using Clock = double (*)();
    static double SteadySeconds();

    explicit DcbStats(Clock clock = SteadySeconds);

    // Replaces the clock and starts the print interval at its present reading.
    void SetClock(Clock clock);

    // ORVEX_DCB_STATS, read once.
    static bool Enabled();

    // Counts one buffer that starts a task at nesting depth `depth` (0: submitted by the game). A
    // submitted buffer prints both sets and starts them over once 5 s passed since the last print.
    void Gather(std::span<const u32> dcb, u32 depth);

private:
    struct Set {
        u64 buffers;
        u64 buffers_with_draws;
        u64 draws;
        u64 dispatches;
        u64 max_draws;
        u64 clear_state_starts;
        u64 context_values;
        u64 sh_values;
        u64 indirect_buffers;
        u64 words;
        std::array<u64, 6> histogram; // draws per buffer: 0, 1-9, 10-99, 100-499, 500-1999, 2000+
    };

    void Print(double seconds) const;

    Clock clock;
    double last_print;
    Set submitted{};
    Set indirect{};
};

// The process-wide statistics of the GPU thread.
DcbStats& GraphicsDcbStats();

} // namespace AmdGpu
