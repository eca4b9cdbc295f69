/*
 * Starts the probe program as a child process, names a scenario in its first argument and compares
 * the exit code and output text exactly. The refusals have to be observed from outside, because
 * they end the process they happen in and would take the test runner with them. Each scenario runs
 * in a process of its own, so counters and ids start afresh.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

using orvex::test::RunChild;

namespace {

const std::string probe = ORVEX_SYNC_PROBE_PATH;

TEST(SyncRefusals, EndTheProcessWithTheirStopLine) {
    struct Case {
        const char* mode;
        const char* line;
    };
    const Case cases[] = {
        {"rwlock-attribute", "STOP: non-default console rwlock attributes are not implemented\n"},
        {"sema-options", "STOP: semaphore options are not implemented\n"},
    };
    for (const Case& c : cases) {
        const auto result = RunChild(probe, {c.mode});
        EXPECT_EQ(result.exit_code, 21) << c.mode;
        EXPECT_EQ(result.err, c.line) << c.mode;
    }
}

TEST(SyncStatus, BlockingSemaphoreWaitIsTracedOnlyWhenAsked) {
    const auto quiet = RunChild(probe, {"sema-trace"}, {.env = {{"ORVEX_TRACE_SEMA", std::nullopt}}});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "Runtime: semaphore id=1, attr=1, initial=0, max=2\nresult=0x8002003c\n");

    const auto traced = RunChild(probe, {"sema-trace"}, {.env = {{"ORVEX_TRACE_SEMA", "1"}}});
    EXPECT_EQ(traced.exit_code, 0);
    // The semaphore starts at 0, so a wait that needs 2 cannot be met at once and has to block,
    // which is what puts this line on the error stream.
    EXPECT_EQ(traced.err, "Runtime: blocking wait on semaphore 1 (need 2, count 0)\n");
}

TEST(SyncStatus, Reports) {
    const auto result = RunChild(probe, {"report"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out,
              "Runtime: semaphore id=1, attr=0, initial=1, max=1\n"
              "Runtime: mutexes created=1, locks=1, unlocks=1\n"
              "Runtime: condition variables created=1, waits=1, wakeups=1\n"
              "Runtime: rwlocks created=1, reads=1, writes=0, unlocks=1\n"
              "Runtime: semaphores created=1, deleted=0, acquired=1, signals=0, timeouts=0\n");
}

} // namespace
