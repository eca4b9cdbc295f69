// The scheduler's stops and status lines, through the probe run as a child process.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using orvex::test::ChildOptions;
using orvex::test::ChildResult;
using orvex::test::RunChild;

// The probe runs as a child because a stop ends the whole process and would take the test program
// with it. RunProbe starts it with one mode and a controlled environment, and the tests judge the
// exit code and the captured output. The stop tests look for a reason on stderr and a missing
// "done" on stdout, while the line tests use LinesWith to pick status lines by prefix and check
// that they appear only when their variable asks for them.
constexpr const char* STOP_LINE = "STOP: GPU library assertion failed (see GPU log above)";

ChildResult RunProbe(const std::string& mode,
                     std::map<std::string, std::optional<std::string>> env = {}) {
    ChildOptions options;
    // An empty optional unsets the variable in the child, so values from the shell that started
    // the tests cannot change a result.
    for (const char* name : {"ORVEX_VK_RECORD_THREAD", "ORVEX_FULL_BARRIERS", "ORVEX_RECORDER_TRACE",
                             "ORVEX_PERF_DIAG", "ORVEX_GPU_LOG", "ORVEX_GPU_ID"}) {
        options.env[name] = std::nullopt;
    }
    options.env["VK_ICD_FILENAMES"] = VulkanTest::LAVAPIPE_ICD;
    // Applied last, so a caller's value wins over the defaults above; an empty optional keeps the
    // variable unset.
    for (auto& [name, value] : env) {
        options.env[name] = value;
    }
    options.timeout_seconds = 120;
    return RunChild(ORVEX_SCHEDULER_PROBE_PATH, {mode}, options);
}

// Returns the matching lines without their newline. A last line without one ends at the end of the
// text: in "a\nb" the second line spans 2 to 3, the next start is 4 and the loop ends. Empty text
// gives no lines.
std::vector<std::string> LinesWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        if (line.starts_with(prefix)) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    return lines;
}

TEST(SchedulerStops, FaultsStopWithTheirReason) {
    // The tick numbers follow from ticks starting at 1: the failing submit is the first one, the
    // failing wait is for the second, and the unsubmitted wait asks for 3 after one Finish.
    const struct {
        const char* mode;
        const char* reason;
    } cases[] = {
        {"lost-submit", "Assertion Failed!\nDevice lost during submit"},
        {"failed-submit", "Assertion Failed!\nFailed to submit GPU tick 1: ErrorOutOfDeviceMemory"},
        {"lost-wait", "Assertion Failed!\nDevice lost while waiting for GPU tick 2"},
        {"unsubmitted-wait",
         "Assertion Failed!\nWait for GPU tick 3 that was never submitted (the current tick is 2)"},
        {"oversized-command", "Assertion Failed!"},
        {"oversized-reserve", "Assertion Failed!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const ChildResult r = RunProbe(c.mode);
        EXPECT_FALSE(r.timed_out);
        // 23 tells a stop apart from the probe's own codes, 0 for a normal end and 2 for an
        // unknown mode.
        EXPECT_EQ(r.exit_code, 23) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.reason));
        EXPECT_THAT(r.err, HasSubstr(STOP_LINE));
        EXPECT_THAT(r.out, Not(HasSubstr("done")));
    }
}

// The counterpart of the oversized reserve, which asks for one byte more.
TEST(SchedulerStops, TheLargestReserveFits) {
    const ChildResult r = RunProbe("largest-reserve");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("done"));
}

TEST(SchedulerLines, FullBarriersAnnounceThemselvesOnce) {
    const ChildResult on = RunProbe("full-barriers", {{"ORVEX_FULL_BARRIERS", "1"}});
    ASSERT_EQ(on.exit_code, 0) << on.err;
    // Comparing the whole list also proves that the line is printed just once. The probe's own
    // line lacks the "GPU: " prefix and is not picked up.
    EXPECT_EQ(LinesWith(on.out, "GPU: full barriers"),
              std::vector<std::string>{"GPU: full barriers on (ORVEX_FULL_BARRIERS=1)"});
    EXPECT_THAT(on.out, HasSubstr("full barriers 1"));

    // Only "1" switches the barriers on; another word such as "yes" counts as off.
    for (const char* value : {"0", "yes"}) {
        const ChildResult off = RunProbe("full-barriers", {{"ORVEX_FULL_BARRIERS", value}});
        ASSERT_EQ(off.exit_code, 0) << off.err;
        EXPECT_THAT(off.out, HasSubstr("full barriers 0"));
        EXPECT_TRUE(LinesWith(off.out, "GPU: full barriers").empty());
    }
}

TEST(SchedulerLines, RecorderTraceRanksTheEightBusiestCallers) {
    const ChildResult r = RunProbe("trace", {{"ORVEX_RECORDER_TRACE", "1"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = LinesWith(r.out, "Recorder sync caller: ");
    // Ten sites switched, so the two with the fewest switches, 110 and 130, are left out.
    ASSERT_EQ(lines.size(), 8u) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Site i switched 110 + 20 * i times; the busiest comes first.
        const std::string count = std::to_string(110 + 20 * (9 - i));
        // The regex must match the whole line: the count, a literal "?+" and a hexadecimal offset.
        // The first line has 290 and the eighth 150.
        EXPECT_THAT(lines[i], ::testing::MatchesRegex("Recorder sync caller: " + count +
                                                      " x \\?\\+0x[0-9a-f]+"));
    }

    const ChildResult quiet = RunProbe("trace");
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_TRUE(LinesWith(quiet.out, "Recorder sync caller").empty());
}

TEST(SchedulerLines, WaitProfileOnlyWithPerfDiag) {
    const struct {
        std::optional<std::string> value;
        bool printed;
    } cases[] = {{std::nullopt, false}, {"0", false}, {"yes", false}, {"1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        const ChildResult r = RunProbe("diag-report", {{"ORVEX_PERF_DIAG", c.value}});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::vector<std::string> lines = LinesWith(r.out, "Wait profile: ");
        if (c.printed) {
            // The probe added 1,000,000 ns of submit time, shown as 1.000 ms, and its path is cut
            // down to the file name.
            EXPECT_EQ(lines, std::vector<std::string>{
                                 "Wait profile: probe.cpp:5; 1 calls, CPU submit 1.000 ms, "
                                 "semaphore wait 0.000 ms, max wait 0.000 ms"});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

} // namespace
