// The report a game's exit prints, whole and in order, after one guest used every unit that reports.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/param_sfo_writer.h"

namespace {

using orvex::test::TempDir;

// Runs one guest program in a child process with a temporary app folder, user folder and content
// profile, then compares the end of its output with a fixed report, line by line. LinesFrom cuts
// stdout from the report's first line to the end, so earlier output is ignored while anything
// printed after the report counts as an extra line. It returns no lines when that first line is
// missing, and a final newline adds no empty line.
std::vector<std::string> LinesFrom(const std::string& text, const std::string& first) {
    std::vector<std::string> lines;
    size_t at = text.find(first);
    while (at != std::string::npos && at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? end : end + 1;
    }
    return lines;
}

TEST(ExitReport, EveryUnitReportsInItsPlace) {
    TempDir app, user;
    app.Write("sce_sys/param.sfo", orvex::test::Sfo({{"TITLE_ID", 0x0204, std::string("CUSA00001") + '\0'}}));
    app.Write("hello.txt", "hello");
    // The profile is 28 bytes long: these 8 characters, then five values of four bytes each with
    // the low byte first, so 3 is stored as 03 00 00 00.
    std::string profile = "ORVEXC01";
    for (char value : {1, 3, 5, 7, 9}) {
        profile += std::string{value, 0, 0, 0};
    }
    const orvex::test::ChildResult r = orvex::test::RunChild(
        orvex::test::OrvexBinary(),
        {std::string(ORVEX_GUEST_DIR) + "/startup_exit_report.bin", "--cpu-only", "--app0", app.path(), "--user",
         user.path(), "--content-profile", user.Write("profile.bin", profile)},
        {.env = {{"ORVEX_AUDIO", "none"}, {"ORVEX_DMEM_MB", "8192"}}, .timeout_seconds = 60});
    ASSERT_EQ(r.exit_code, 7) << r.out << r.err;
    // The budget in the direct memory line follows from ORVEX_DMEM_MB above: 8192 * 1024 * 1024 =
    // 8589934592.
    const std::vector<std::string> expected = {
        "Runtime: guest requested exit(7)",
        "Runtime: _init_env=0, atexit=0, __cxa_atexit=0, registered handlers=0",
        "Runtime: static guards acquired=0, released=0",
        "Runtime: guest threads created=1, exited=1, joined=1",
        "Runtime: mutexes created=1, locks=1, unlocks=1",
        "Runtime: condition variables created=1, waits=0, wakeups=1",
        "Runtime: rwlocks created=1, reads=1, writes=1, unlocks=2",
        "Runtime: semaphores created=1, deleted=1, acquired=1, signals=1, timeouts=1",
        "Runtime: AppContent references=1, initialized=1, parameter queries=1, list queries=1",
        "Runtime: direct memory allocations=1, maps=1, live=65536, budget=8589934592",
        "Runtime: flexible maps=1, in use=16384, protects=1, queries=1, regions=2",
        "Runtime: Ajm batches=1, jobs=1, ATRAC9 frames decoded=0",
        "Runtime: audio ports opened=1, buffers output=1",
        "Runtime: pad reads=1, gamepad=none",
        "Runtime: save data mounts=1, memory writes=0",
        "Runtime: files opened=2, reads=1 (5 bytes), writes=1, not found=1",
        "Runtime: memory operations=2",
    };
    const std::vector<std::string> report = LinesFrom(r.out, "Runtime: guest requested exit");
    // Goes to the end of the longer list, so that a lost line and an extra one both fail. With 16
    // of the 17 lines reported, index 16 compares "(missing)" with the last expected line.
    for (size_t i = 0; i < std::max(expected.size(), report.size()); ++i) {
        EXPECT_EQ(i < report.size() ? report[i] : "(missing)", i < expected.size() ? expected[i] : "(none)")
            << "line " << i;
    }
}

} // namespace
