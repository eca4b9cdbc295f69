// The relaunch through ORVEX_RESTART_COMMAND, from a small program that calls it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/child_process.h"

using orvex::test::RunChild;

namespace {

// Runs the probe as a child with different values of ORVEX_RESTART_COMMAND and checks its exit
// code and both output streams. The announcement is expected in each case, whether or not the
// command can be started. A successful start gives exit code 0 and an empty stderr; a failed one
// gives 1 and a line with the reason.
const std::string probe = ORVEX_RESTART_PROBE_PATH;
const std::string announce = "before restart\nRuntime: restarting through tolvan.py\n";

TEST(RuntimeRestart, WithoutCommandExits1) {
    for (const auto& value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        auto r = RunChild(probe, {}, {.env = {{"ORVEX_RESTART_COMMAND", value}}});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, announce);
        EXPECT_EQ(r.err, "runtime_restart: ORVEX_RESTART_COMMAND is not set\n");
    }
}

TEST(RuntimeRestart, StartsTheCommandAndExits0) {
    orvex::test::TempDir dir;
    const std::string marker = dir / "relaunched";
    // A shell runs only when the command names one.
    auto r = RunChild(probe, {}, {.env = {{"ORVEX_RESTART_COMMAND", "sh -c 'echo \"$ORVEX_MARK\" > " + marker + "'"},
                                          {"ORVEX_MARK", "again"}}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, announce);
    EXPECT_EQ(r.err, "");
    // The probe may exit before the command has written its file, so this polls for about 10
    // seconds (1000 * 10 ms). Comparing the whole text also covers the moment when the shell has
    // created the file but echo has not filled it.
    for (int i = 0; i < 1000 && orvex::test::ReadFile(marker) != "again\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(orvex::test::ReadFile(marker), "again\n");
}

TEST(RuntimeRestart, AProgramThatCannotBeStartedIsAFailure) {
    orvex::test::TempDir dir;
    const std::string not_executable = dir.Write("launcher.sh", "#!/bin/sh\n");
    struct Case {
        std::string command;
        // Linux error number expected in the message: 2 is ENOENT, 13 is EACCES, and 22 is EINVAL,
        // here for an unclosed quote, a backquote and a redirection.
        int error;
    } cases[] = {
        {"/nonexistent/launcher --again", 2},
        {"orvex-no-such-launcher-anywhere --again", 2},
        {"exec /nonexistent/launcher", 2},
        {"'" + not_executable + "' --again", 13},
        {"'" + dir.path() + "'", 13},  // a directory
        {"sh -c 'true", 22},
        {"sh `true`", 22},
        {"sh > '" + (dir / "out") + "'", 22},
    };
    for (const Case& c : cases) {
        auto r = RunChild(probe, {}, {.env = {{"ORVEX_RESTART_COMMAND", c.command}}});
        EXPECT_EQ(r.exit_code, 1) << c.command;
        EXPECT_EQ(r.out, announce);
        EXPECT_EQ(r.err, "runtime_restart: CreateProcess failed (" + std::to_string(c.error) + ")\n") << c.command;
    }
}

} // namespace
