// The wait profile: booking by call site, the overflow entry, the printed lines, and what the
// scheduler's waits book, timed by a fake clock. The program runs with ORVEX_PERF_DIAG=1.
#include <atomic>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/orvex_stats.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"

namespace {

using ::testing::ElementsAre;
using Vulkan::WaitDiagnostics;

// Checks the wait profile by booking waits and comparing the printed lines word for word.
// ReportLines captures stdout around WaitDiagnostics::Report and splits it at newlines; since a
// report clears the table, the call also serves as a reset, which the WaitProfile fixture runs
// before each of its tests. A booking left behind by one test would otherwise show up in the next
// one's lines. The last test books through a real scheduler, with FakeNow as the clock and the
// submit hook as what moves it.
std::vector<std::string> ReportLines() {
    ::testing::internal::CaptureStdout();
    WaitDiagnostics::Report();
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::vector<std::string> lines;
    // Empty output gives no lines. A last piece without a newline still counts as one, since
    // substr cuts the length at the end of the string.
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = out.find('\n', start);
        lines.push_back(out.substr(start, end - start));
        start = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

class WaitProfile : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so a disabled profile is reported
        // once by its cause and not as missing lines.
        ASSERT_TRUE(WaitDiagnostics::Enabled()) << "this program runs with ORVEX_PERF_DIAG=1";
        ReportLines(); // whatever earlier tests booked
    }
};

// The first character decides: "10" turns the profile on, while "true" and "yes" leave it off just
// like an unset variable.
TEST(WaitDiagnosticsSwitch, OnlyAValueBeginningWith1TurnsItOn) {
    const struct {
        const char* value;
        bool enabled;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"yes", false}, {"true", false},
                 {"1", true},      {"10", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(WaitDiagnostics::EnabledFrom(c.value), c.enabled)
            << (c.value ? c.value : "(unset)");
    }
}

// The two bookings of a.cpp:10 add up to 1.5 ms of submitting and 6 ms of waiting, and the larger
// single wait, 4 ms, is the maximum. Their total of 7.5 ms puts them below b.cpp with 9 ms,
// although b.cpp never waited.
TEST_F(WaitProfile, LinesAreSortedByTotalTimeAndTheReportClearsTheTable) {
    WaitDiagnostics::Add("/src/video_core/a.cpp", 10, 1'000'000, 2'000'000);
    WaitDiagnostics::Add("/src/video_core/a.cpp", 10, 500'000, 4'000'000);
    WaitDiagnostics::Add("C:\\src\\win\\b.cpp", 7, 9'000'000, 0);
    // Same file name and line in another directory: booked apart, printed alike.
    WaitDiagnostics::Add("/other/video_core/a.cpp", 10, 0, 250'000);
    WaitDiagnostics::Add("plain.cpp", 3, 1'000, 2'000);
    EXPECT_THAT(
        ReportLines(),
        ElementsAre(
            "Wait profile: b.cpp:7; 1 calls, CPU submit 9.000 ms, semaphore wait 0.000 ms, max "
            "wait 0.000 ms",
            "Wait profile: a.cpp:10; 2 calls, CPU submit 1.500 ms, semaphore wait 6.000 ms, max "
            "wait 4.000 ms",
            "Wait profile: a.cpp:10; 1 calls, CPU submit 0.000 ms, semaphore wait 0.250 ms, max "
            "wait 0.250 ms",
            "Wait profile: plain.cpp:3; 1 calls, CPU submit 0.001 ms, semaphore wait 0.002 ms, "
            "max wait 0.002 ms"));
    EXPECT_TRUE(ReportLines().empty());
}

TEST_F(WaitProfile, SitesBeyondTheTableShareTheOtherEntry) {
    static std::vector<std::string> sites;
    // All names are built before the first Add, so no growth of the vector moves their characters
    // between booking and report.
    sites.clear();
    for (int i = 0; i < 70; ++i) {
        sites.push_back("/src/site" + std::to_string(i) + ".cpp");
    }
    for (int i = 0; i < 70; ++i) {
        // Earlier sites cost more, so the printed order follows the index.
        WaitDiagnostics::Add(sites[i], 1, 0, 1'000'000ull * (100 - i));
    }
    // Sites 0 to 62 get entries of their own and the last seven, 63 to 69, share one: 37 + 36 + 35
    // + 34 + 33 + 32 + 31 = 238 ms, which sorts it above site0 with 100 ms.
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(lines.size(), 64u);
    EXPECT_EQ(lines[0], "Wait profile: other wait sites:0; 7 calls, CPU submit 0.000 ms, semaphore "
                        "wait 238.000 ms, max wait 37.000 ms");
    EXPECT_EQ(lines[1], "Wait profile: site0.cpp:1; 1 calls, CPU submit 0.000 ms, semaphore wait "
                        "100.000 ms, max wait 100.000 ms");
    EXPECT_EQ(lines[63], "Wait profile: site62.cpp:1; 1 calls, CPU submit 0.000 ms, semaphore "
                         "wait 38.000 ms, max wait 38.000 ms");
}

std::atomic<u64> fake_now{0};
u64 FakeNow() {
    return fake_now.load();
}

TEST_F(WaitProfile, SchedulerWaitsBookTheirSiteAndSubmitTime) {
    Vulkan::Scheduler scheduler{SchedulerTest::SharedInstance(), true};
    // The clock moves only inside submissions: the submit hook spends the time.
    u64 submit_cost = 0;
    scheduler.SetSubmitHook([&](Vulkan::SubmitInfo&) { fake_now += submit_cost; });
    WaitDiagnostics::SetClock(&FakeNow);
    // The counter keeps running across tests, so only its change from here on is compared.
    const u64 tick_wait_before = OrvexStats::tick_wait_ns.load();

    submit_cost = 3'000'000;
    // Each call must stay directly above its __LINE__ line; anything put between the two makes the
    // expected site wrong.
    scheduler.Finish();
    const int finish_line = __LINE__ - 1;
    submit_cost = 2'000'000;
    // Both waits share one source line and so one entry. Waiting for the current tick has to
    // submit it first, which gives 2 x 2 ms.
    for (int i = 0; i < 2; ++i) scheduler.Wait(scheduler.CurrentTick());
    const int wait_line = __LINE__ - 1;
    submit_cost = 5'000'000;
    scheduler.WaitSubmitted(); // nothing to submit: books no submit time
    const int submitted_line = __LINE__ - 1;

    WaitDiagnostics::SetClock(nullptr);
    EXPECT_EQ(OrvexStats::tick_wait_ns.load(), tick_wait_before)
        << "the clock stands still outside submissions";
    const std::string file = "wait_diagnostics_test.cpp:";
    // Sorted by total time, not by call order: 4 ms, 3 ms, then 0. The 5 ms set before
    // WaitSubmitted would appear in the last line if it had submitted anything.
    EXPECT_THAT(ReportLines(),
                ElementsAre("Wait profile: " + file + std::to_string(wait_line) +
                                "; 2 calls, CPU submit 4.000 ms, semaphore wait 0.000 ms, max "
                                "wait 0.000 ms",
                            "Wait profile: " + file + std::to_string(finish_line) +
                                "; 1 calls, CPU submit 3.000 ms, semaphore wait 0.000 ms, max "
                                "wait 0.000 ms",
                            "Wait profile: " + file + std::to_string(submitted_line) +
                                "; 1 calls, CPU submit 0.000 ms, semaphore wait 0.000 ms, max "
                                "wait 0.000 ms"));
}

} // namespace
