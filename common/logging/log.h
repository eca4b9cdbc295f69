// The GPU side's log: one threshold read once from ORVEX_GPU_LOG, a level test before any formatting,
// and a writer that prints whole lines to stderr.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace spdlog::level {
enum level_enum : int { trace = 0, debug = 1, info = 2, warn = 3, err = 4, critical = 5 };
}

namespace Common::Log {

using Level = spdlog::level::level_enum;

// "Trace" .. "Critical"; the caller passes only levels 0..5.
const char* LevelName(Level level);

// Level >= threshold. The first call reads ORVEX_GPU_LOG.
bool ShouldLog(Level level);

// Prints "GPU [class] <Level> file:line function: message" under one process-wide mutex.
void Write(std::string_view log_class, Level level, const char* file, int line, const char* function,
           std::string&& message);

// The threshold as parsed from a value of ORVEX_GPU_LOG (nullptr when unset); exposed for tests.
int ParseThreshold(const char* value);

} // namespace Common::Log

#define ORVEX_LOG_AT(level, log_class, ...)                                                          \
    do {                                                                                             \
        if (::Common::Log::ShouldLog(level)) {                                                       \
            ::Common::Log::Write(log_class, level, __FILE__, __LINE__, __func__,                     \
                                 ::fmt::format(__VA_ARGS__));                                        \
        }                                                                                            \
    } while (0)

// Call-site forms: LOG_INFO("Render.Vulkan", "created {} images", n);
#define LOG_TRACE(log_class, ...) ORVEX_LOG_AT(::spdlog::level::trace, log_class, __VA_ARGS__)
#define LOG_DEBUG(log_class, ...) ORVEX_LOG_AT(::spdlog::level::debug, log_class, __VA_ARGS__)
#define LOG_INFO(log_class, ...) ORVEX_LOG_AT(::spdlog::level::info, log_class, __VA_ARGS__)
#define LOG_WARNING(log_class, ...) ORVEX_LOG_AT(::spdlog::level::warn, log_class, __VA_ARGS__)
#define LOG_ERROR(log_class, ...) ORVEX_LOG_AT(::spdlog::level::err, log_class, __VA_ARGS__)
#define LOG_CRITICAL(log_class, ...) ORVEX_LOG_AT(::spdlog::level::critical, log_class, __VA_ARGS__)
