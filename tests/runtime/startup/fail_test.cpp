// The error line of malformed input ends the process at once, whatever other threads are doing.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

namespace {

TEST(RuntimeFail, EndsWithCode1WhileAnotherThreadWaits) {
    auto r = orvex::test::RunChild(ORVEX_FAIL_PROBE_PATH, {}, {.timeout_seconds = 30});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "waiter parked\n");
    EXPECT_EQ(r.err, "ERROR: probe failure\n");
}

} // namespace
