/*
 * Checks threshold parsing directly and the written log lines through a child whose standard error
 * is captured. Each run passes its level in ORVEX_GPU_LOG, so a test does not depend on the level
 * of its own process. Exit code 0 marks a normal end and 23 an assertion stop.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/logging/log.h"
#include "tests/support/child_process.h"

using orvex::test::RunChild;

namespace {

const std::string kProbe = ORVEX_LOG_PROBE_PATH;

TEST(LogThreshold, ParsesExactLowerCaseNamesOnly) {
    struct Case {
        const char* value;
        int threshold;
    } cases[] = {
        {"trace", 0}, {"debug", 1},   {"info", 2},    {"warning", 3}, {"error", 4},
        {"critical", 5}, {"Debug", 3}, {"off", 3},    {"", 3},        {nullptr, 3},
    };
    // Names count up from trace at 0 to critical at 5. Any other text here, a capital letter and
    // an unset value included, gives 3, the same as warning.
    for (const auto& c : cases) {
        EXPECT_EQ(Common::Log::ParseThreshold(c.value), c.threshold) << (c.value ? c.value : "(unset)");
    }
}

TEST(LogWrite, LineFormatWithClassLengthAndBaseName) {
    auto r = RunChild(kProbe, {"line"}, {.env = {{"ORVEX_GPU_LOG", "debug"}}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("GPU [Render] <Info> log_probe.cpp:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" main: value 0x2a\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("GPU [Lib.VideoOut] <Debug> "), std::string::npos) << r.err;
    // The debug threshold is 1, so the trace line at 0 is dropped while debug and info pass.
    EXPECT_EQ(r.err.find("<Trace>"), std::string::npos) << r.err;
}

TEST(LogWrite, UnknownLevelFallsBackToWarning) {
    auto r = RunChild(kProbe, {"line"}, {.env = {{"ORVEX_GPU_LOG", "Debug"}}});
    EXPECT_EQ(r.err.find("<Info>"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("<Warning>"), std::string::npos) << r.err;
}

TEST(LogWrite, TwoThreadsNeverInterleaveLines) {
    auto r = RunChild(kProbe, {"threads"}, {.env = {{"ORVEX_GPU_LOG", "info"}}});
    ASSERT_EQ(r.exit_code, 0);
    size_t lines = 0, pos = 0;
    while ((pos = r.err.find('\n', pos)) != std::string::npos) {
        ++lines;
        ++pos;
    }
    // Two threads write 1000 lines each.
    EXPECT_EQ(lines, 2000u);
    const std::string a(200, 'a'), b(200, 'b');
    size_t start = 0;
    while (start < r.err.size()) {
        const size_t end = r.err.find('\n', start);
        const std::string line = r.err.substr(start, end - start);
        // The message follows a prefix, so only the line's end is compared: a line mixed from two
        // writes would not close with 200 equal letters.
        EXPECT_TRUE(line.ends_with(a) || line.ends_with(b)) << line;
        start = end + 1;
    }
}

TEST(AssertStop, LogsReasonThenStopsWithCode23) {
    for (const char* mode : {"assert", "unreachable"}) {
        // Even at the highest threshold the reason for the stop must be logged.
        auto r = RunChild(kProbe, {mode}, {.env = {{"ORVEX_GPU_LOG", "critical"}}});
        EXPECT_EQ(r.exit_code, 23) << mode;
        const std::string head = std::string(mode) == "assert" ? "Assertion Failed!\nbad value 7"
                                                               : "Unreachable code!\nnever here";
        EXPECT_NE(r.err.find("GPU [Debug] <Critical> log_probe.cpp:"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(head), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("STOP: GPU library assertion failed (see GPU log above)\n")) << r.err;
        EXPECT_EQ(r.out, "status before stop\n");
    }
}

} // namespace
