/*
 * Keeps the threshold in one atomic that ShouldLog reads and SetThreshold swaps, and prints lines
 * the LOG macros have already formatted.
 */
#include "common/logging/log.h"
#include "common/logging/threshold.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Common::Log {

namespace {

constexpr const char* level_names[] = {"Trace", "Debug", "Info", "Warning", "Error", "Critical"};

// A function-local static is set up on first use, so logging also works from other files' static
// initialisers.
std::atomic<int>& Threshold() {
    static std::atomic<int> threshold{ParseThreshold(std::getenv("ORVEX_GPU_LOG"))};
    return threshold;
}

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

// Names must match exactly in lower case: "error" gives 4, while "Error", "4" or null give the
// default, warn.
int ParseThreshold(const char* value) {
    if (value) {
        for (int level = 0; level <= 5; ++level) {
            static constexpr const char* keys[] = {"trace", "debug", "info", "warning", "error", "critical"};
            if (std::strcmp(value, keys[level]) == 0) {
                return level;
            }
        }
    }
    return spdlog::level::warn;
}

const char* LevelName(Level level) {
    return level_names[static_cast<int>(level)];
}

bool ShouldLog(Level level) {
    // Relaxed order is enough, since no other data is published through the threshold.
    return static_cast<int>(level) >= Threshold().load(std::memory_order_relaxed);
}

Level SetThreshold(Level level) {
    return static_cast<Level>(Threshold().exchange(static_cast<int>(level)));
}

void Write(std::string_view log_class, Level level, const char* file, int line, const char* function,
           std::string&& message) {
    static std::mutex mutex;
    std::scoped_lock lock{mutex};
    // A string_view need not end in a null, so the class is printed by length.
    std::fprintf(stderr, "GPU [%.*s] <%s> %s:%d %s: %s\n", static_cast<int>(log_class.size()),
                 log_class.data(), LevelName(level), BaseName(file), line, function, message.c_str());
}

} // namespace Common::Log
