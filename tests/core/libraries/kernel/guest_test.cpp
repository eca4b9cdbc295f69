// Event queues and event flags used by a guest program through the real loader and import binding,
// with the GPU side's symbols answering the imports no runtime unit does.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

TEST(KernelEventGuests, QueuesFlagsAndTimersAcrossTwoGuestThreads) {
    int checksum = 1;
    for (const int value : {7, 42, 6, 93, 10}) {
        checksum = (checksum * 31 + value) % 199;
    }
    const std::string boot = std::string(ORVEX_GUEST_DIR) + "/kernel_events.bin";
    const auto r = orvex::test::RunChild(orvex::test::OrvexBinary(), {boot, "--cpu-only"}, {.timeout_seconds = 60});
    EXPECT_EQ(r.exit_code, checksum) << r.out << r.err;
    EXPECT_NE(r.out.find("Runtime: guest requested exit("), std::string::npos) << r.out;
}

} // namespace
