// The tracker refuses to overflow its node indices with the assertion stop.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

TEST(BarrierTrackerStop, RefusesBeforeTheNodeIndicesOverflow) {
    const auto result = orvex::test::RunChild(ORVEX_TRANSFER_PROBE_PATH, {"tracker-overflow"},
                                              {.timeout_seconds = 240});
    EXPECT_EQ(result.exit_code, 23) << result.err;
    EXPECT_NE(result.err.find("Assertion Failed!\nBuffer barrier tracker is full: 2097151 nodes"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("STOP: GPU library assertion failed (see GPU log above)"),
              std::string::npos);
}

} // namespace
