// What the recompiler does with guest code it cannot follow: it throws, the compile that met it
// fails alone, and the process goes on. The cases run in forked children, so that one that stops
// the process instead shows how it ended.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/gpu_stop.h"

namespace orvex::test {

inline constexpr int RefusedExitCode = 10;

// One shape the recompiler refuses and the reason its exception gives.
struct RefusalCase {
    const char* name;
    std::function<void()> body;
    std::string reason;
};

// Runs `body` in a forked child; the reason on stdout and RefusedExitCode when it throws, exit code
// 0 when it returns.
inline ChildResult RunRefusable(const std::function<void()>& body) {
    return RunForked([&] {
        try {
            body();
        } catch (const std::exception& e) {
            std::fputs(e.what(), stdout);
            std::fflush(stdout);
            std::_Exit(RefusedExitCode);
        }
    });
}

// Each body must throw with its reason, and so neither stop the process nor return.
inline void ExpectRefusals(const std::vector<RefusalCase>& cases) {
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult result = RunRefusable(c.body);
        EXPECT_EQ(result.exit_code, RefusedExitCode) << DescribeChild(result);
        EXPECT_EQ(result.out, c.reason);
    }
}

} // namespace orvex::test
