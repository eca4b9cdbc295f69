// The fuzz harness's verdicts on a child's end, each seen from outside in a child of its own: the
// expected ends return, the others abort with the child's output.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/fork_fuzz.h"
#include "tests/support/gpu_stop.h"

namespace {

using namespace orvex::test;

struct Case {
    const char* name;
    std::function<void()> body;
    bool crash;
    std::string shown; // part of what the harness prints for a crash
};

// The assertion stop as the GPU side writes it.
void GpuStop() {
    std::fputs("GPU [Debug] <Critical> decode.cpp:1 f: Assertion Failed!\nreason\n", stderr);
    std::fputs(GpuStopLine, stderr);
    _exit(GpuStopExitCode);
}

const std::vector<Case> Cases{
    {"clean end", [] {}, false, ""},
    {"assertion stop", GpuStop, false, ""},
    {"signal", [] { std::raise(SIGTERM); }, true, "signal 15"},
    {"exit code 23 without the stop", [] { _exit(23); }, true, "exit code 23"},
    {"other exit code", [] { _exit(1); }, true, "exit code 1"},
    {"sanitizer report",
     [] { std::fputs("x.cpp:1:2: runtime error: signed integer overflow\n", stderr); }, true,
     "runtime error: signed integer overflow"},
    {"hang", [] { pause(); }, true, "timed out"},
};

TEST(ForkFuzzHarness, ReturnsOnExpectedEndsAndAbortsOnOthers) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.name);
        const ChildResult result = RunForked([&] { RunFuzzInputInChild(c.body, 0.5); });
        if (c.crash) {
            EXPECT_EQ(result.signal, SIGABRT) << DescribeChild(result);
            EXPECT_NE(result.err.find("fork fuzz: the child ended with "), std::string::npos);
            EXPECT_NE(result.err.find(c.shown), std::string::npos) << result.err;
        } else {
            EXPECT_EQ(result.exit_code, 0) << DescribeChild(result);
        }
    }
}

TEST(ForkFuzzHarness, SharingCountersWithoutCoverageIsHarmless) {
    // Outside a fuzz build there are no counters: nothing is remapped.
    ShareCoverageCounters();
    RunFuzzInputInChild([] {});
}

} // namespace
