/*
 * Books waits into a fixed table, one entry per pair of file and line, under a mutex that booking
 * and printing share. A wait whose site finds no room goes to the last entry, so its time still
 * shows up. Printing copies and clears the table under the mutex, then sorts and formats the copy
 * with the mutex released, so waits can be booked meanwhile. Booking does not test the environment
 * switch itself; printing does.
 */
#include "common/timer.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace Vulkan {

namespace {

std::atomic<WaitDiagnostics::ClockFn> clock_fn{&Common::SteadyNanoseconds};

std::string_view FileNameOf(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

double Milliseconds(u64 ns) {
    return static_cast<double>(ns) / 1e6;
}

} // namespace

bool WaitDiagnostics::EnabledFrom(const char* value) {
    return value != nullptr && value[0] == '1';
}

bool WaitDiagnostics::Enabled() {
    // Read once, on the first call: changing the variable later has no effect.
    static const bool enabled = EnabledFrom(std::getenv("ORVEX_PERF_DIAG"));
    return enabled;
}

WaitDiagnostics::Stats& WaitDiagnostics::Get() {
    static Stats stats;
    return stats;
}

u64 WaitDiagnostics::Now() {
    return clock_fn.load(std::memory_order_relaxed)();
}

void WaitDiagnostics::SetClock(ClockFn clock) {
    // Null brings back the steady clock, so Now never calls a null pointer.
    clock_fn.store(clock ? clock : &Common::SteadyNanoseconds, std::memory_order_relaxed);
}

void WaitDiagnostics::Add(std::string_view site, u32 line, u64 submit_ns, u64 wait_ns) {
    Stats& stats = Get();
    std::scoped_lock lock{stats.mutex};
    Entry* entry = nullptr;
    // Entries fill from the front and are cleared all at once, so the first free one ends the scan.
    for (std::size_t i = 0; i < OTHER_ENTRY; ++i) {
        Entry& candidate = stats.entries[i];
        if (candidate.calls == 0) {
            candidate.site = site;
            candidate.line = line;
            entry = &candidate;
            break;
        }
        // Compares the text, not its address, so equal file names stored twice share an entry.
        if (candidate.line == line && candidate.site == site) {
            entry = &candidate;
            break;
        }
    }
    if (!entry) {
        // Reached once 63 sites have entries of their own. The line stays 0, so this one prints as
        // "other wait sites:0".
        entry = &stats.entries[OTHER_ENTRY];
        entry->site = OTHER_SITE;
    }
    entry->calls += 1;
    entry->submit_ns += submit_ns;
    entry->wait_ns += wait_ns;
    entry->max_wait_ns = std::max(entry->max_wait_ns, wait_ns);
}

void WaitDiagnostics::Report() {
    if (!Enabled()) {
        return;
    }
    std::array<Entry, NUM_ENTRIES> copy;
    {
        Stats& stats = Get();
        std::scoped_lock lock{stats.mutex};
        copy = stats.entries;
        stats.entries = {};
    }
    std::stable_sort(copy.begin(), copy.end(), [](const Entry& a, const Entry& b) {
        return a.submit_ns + a.wait_ns > b.submit_ns + b.wait_ns;
    });
    for (const Entry& entry : copy) {
        if (entry.calls == 0) {
            continue;
        }
        const std::string_view name = FileNameOf(entry.site);
        // The length is passed along because a string_view need not end in a null character.
        std::printf("Wait profile: %.*s:%u; %u calls, CPU submit %.3f ms, semaphore wait %.3f ms, "
                    "max wait %.3f ms\n",
                    static_cast<int>(name.size()), name.data(), entry.line, entry.calls,
                    Milliseconds(entry.submit_ns), Milliseconds(entry.wait_ns),
                    Milliseconds(entry.max_wait_ns));
    }
}

} // namespace Vulkan
