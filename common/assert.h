// Invariants of the GPU side. A failed check logs its reason at Critical with class "Debug" and stops
// the process with exit code 23.
#pragma once

#include "common/logging/log.h"

// The attribute tells the compiler that control ends here, so a function may finish on a failed
// check without returning a value.
[[noreturn]] void assert_fail_impl();
[[noreturn]] void unreachable_impl();
[[noreturn]] void assert_fail_debug_msg(const char* msg);

// The condition is evaluated exactly once, in release builds too. The do-while wrapper makes the
// macro one statement, so it can stand unbraced before an else.
#define ASSERT(cond)                                                                                 \
    do {                                                                                             \
        if (!(cond)) [[unlikely]] {                                                                  \
            LOG_CRITICAL("Debug", "Assertion Failed!");                                              \
            assert_fail_impl();                                                                      \
        }                                                                                            \
    } while (0)

// The message arguments are evaluated only on failure. ASSERT_MSG(n < 8, "n is {}", n) with n = 9
// logs "n is 9"; the finished text is passed as an argument, so braces in it are not parsed again.
#define ASSERT_MSG(cond, ...)                                                                        \
    do {                                                                                             \
        if (!(cond)) [[unlikely]] {                                                                  \
            LOG_CRITICAL("Debug", "Assertion Failed!\n{}", ::fmt::format(__VA_ARGS__));              \
            assert_fail_impl();                                                                      \
        }                                                                                            \
    } while (0)

// Stops the process in every build, unlike a compiler hint that would make reaching it undefined.
#define UNREACHABLE()                                                                                \
    do {                                                                                             \
        LOG_CRITICAL("Debug", "Unreachable code!");                                                  \
        unreachable_impl();                                                                          \
    } while (0)

// Needs at least a format string, since the arguments go straight to fmt::format.
#define UNREACHABLE_MSG(...)                                                                         \
    do {                                                                                             \
        LOG_CRITICAL("Debug", "Unreachable code!\n{}", ::fmt::format(__VA_ARGS__));                  \
        unreachable_impl();                                                                          \
    } while (0)

#ifdef NDEBUG
// With NDEBUG the condition is dropped unevaluated, so it must not contain side effects the
// program depends on.
#define DEBUG_ASSERT(cond)                                                                           \
    do {                                                                                             \
    } while (0)
#else
#define DEBUG_ASSERT(cond) ASSERT(cond)
#endif
