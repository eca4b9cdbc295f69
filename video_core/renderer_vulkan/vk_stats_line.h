// The window of a statistics line printed with ORVEX_FRAME_STATS: at each multiple of a count, once
// an interval has passed since the last line.
#pragma once

#include <chrono>

#include "common/types.h"

namespace Vulkan {

// When a statistics line is printed (only while ORVEX_FRAME_STATS is on): at each multiple of
// `every_draws` counted draws (or binds), once `interval` has passed on `now` since the last line;
// the first such check only starts the window.
struct PrepStatsWindow {
    using Clock = std::chrono::steady_clock;

    u32 every_draws = 1024;
    Clock::duration interval = std::chrono::seconds{5};
    Clock::time_point (*now)() = &Clock::now;

    // The defaults, with every_draws from ORVEX_PREP_STATS_DRAWS and the interval from
    // ORVEX_PREP_STATS_MS (milliseconds) when they hold positive numbers, so that a short run
    // reaches a line.
    static PrepStatsWindow FromEnvironment();
};

// One statistics line's window as it runs (the texture helper's line counts binds with it).
class StatsLine {
public:
    explicit StatsLine(const PrepStatsWindow& window_ = {}) : window{window_} {}

    // Whether the line is printed now, `counted` being what has been counted so far; never while
    // the statistics are off.
    bool Due(u64 counted);
    // Replaces the window and starts it over.
    void Restart(const PrepStatsWindow& window_) {
        window = window_;
        started = false;
    }

private:
    PrepStatsWindow window;
    PrepStatsWindow::Clock::time_point last{};
    bool started = false;
};

} // namespace Vulkan
