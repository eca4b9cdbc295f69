// The date text through real import binding, in three host zones.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

// What the guest printed: the lines between the entry line and the exit report.
std::string GuestOutput(const std::string& out) {
    const size_t entry = out.find("Entering original x86-64 code");
    const size_t start = entry == std::string::npos ? 0 : out.find('\n', entry) + 1;
    return out.substr(start, out.find("Runtime:", start) - start);
}

TEST(RtcGuest, EpochTextInEachZone) {
    struct Zone {
        const char* tz;
        const char* out;
    } zones[] = {
        {"UTC0", "Thu, 01 Jan 1970 00:00:00 +0000\nMon, 01 Jan 0001 00:00:00 +0000\n"},
        {"EST5", "Wed, 31 Dec 1969 19:00:00 -0500\n80b50008\n"},
        {"IST-5:30", "Thu, 01 Jan 1970 05:30:00 +0530\nMon, 01 Jan 0001 05:30:00 +0530\n"},
    };
    for (const Zone& z : zones) {
        const auto r = orvex::test::RunChild(orvex::test::OrvexBinary(),
                                             {std::string(ORVEX_GUEST_DIR) + "/rtc_epoch_text.bin", "--cpu-only"},
                                             {.env = {{"TZ", z.tz}}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(GuestOutput(r.out), z.out) << z.tz;
    }
}

} // namespace
