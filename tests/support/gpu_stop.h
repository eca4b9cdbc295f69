// What a child process that ended in the GPU side's assertion stop shows: exit code 23, the reason
// logged at Critical with class "Debug", and the STOP line right after it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace orvex::test {

inline constexpr int GpuStopExitCode = 23;
inline constexpr const char* GpuStopLine = "STOP: GPU library assertion failed (see GPU log above)\n";

// The message of the child's last "GPU [Debug] <Critical>" line, continuation lines included
// ("Assertion Failed!\nreason"), when the child ended in the assertion stop; nullopt otherwise.
std::optional<std::string> GpuStopReason(const ChildResult& result);

// How the child ended and what it wrote to stderr, for failure messages.
std::string DescribeChild(const ChildResult& result);

// One way to stop and the reason it must log.
struct GpuStopCase {
    const char* name;
    std::function<void()> body;
    std::string reason;
};

// Runs each body in a forked child: each must end in the assertion stop with its reason.
inline void ExpectGpuStops(const std::vector<GpuStopCase>& cases) {
    for (const GpuStopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult result = RunForked(c.body);
        EXPECT_EQ(GpuStopReason(result), c.reason) << DescribeChild(result);
    }
}

} // namespace orvex::test
