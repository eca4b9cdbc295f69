#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "host/process.h"
#include "tests/support/child_process.h"

namespace {

// The started command runs on its own; wait for the file it writes last.
bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (std::filesystem::exists(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(HostProcessSpawn, SplitsTheCommandAndInheritsEnvironmentAndDirectory) {
    orvex::test::TempDir dir;
    const std::string script = dir.Write("launcher.sh", "#!/bin/sh\nprintf '%s|%s|%s' \"$1\" \"$2\" \"$(pwd)\" > \"$0.tmp\""
                                                        " && mv \"$0.tmp\" \"$0.out\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    setenv("ORVEX_SPAWN_TEST_VALUE", "inherited value", 1);
    const std::string command = "'" + script + "' \"$ORVEX_SPAWN_TEST_VALUE\" two\\ words";
    ASSERT_EQ(host_process_spawn_command(command.c_str()), 0);
    ASSERT_TRUE(wait_for_file(script + ".out"));
    EXPECT_EQ(orvex::test::ReadFile(script + ".out"),
              "inherited value|two words|" + std::filesystem::current_path().string());
    unsetenv("ORVEX_SPAWN_TEST_VALUE");
}

// No shell runs the command: what only a shell understands is refused, and the first word must be
// a program.
TEST(HostProcessSpawn, RefusesShellSyntaxAndMissingPrograms) {
    orvex::test::TempDir dir;
    const std::string marker = dir / "ran";
    const struct {
        std::string command;
        int error;
    } cases[] = {
        {"true 'unbalanced", EINVAL},
        {"true \"unbalanced", EINVAL},
        {"true `touch " + marker + "`", EINVAL},
        {"true $(touch " + marker + ")", EINVAL},
        {"true > " + marker, EINVAL},
        {"true; touch " + marker, EINVAL},
        {"true && touch " + marker, EINVAL},
        {"(touch " + marker + ")", EINVAL},
        {"   ", EINVAL},
        {"exec /nonexistent/launcher", ENOENT},
        {"/nonexistent/launcher", ENOENT},
        {"orvex-no-such-launcher-anywhere", ENOENT},
        {"MODE=1 true", ENOENT},
        {"'" + dir.path() + "'", EACCES},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host_process_spawn_command(c.command.c_str()), c.error) << c.command;
    }
    // A plain program that was started, to know that the refusals above would have run by now.
    ASSERT_EQ(host_process_spawn_command(("touch " + dir / "done").c_str()), 0);
    ASSERT_TRUE(wait_for_file(dir / "done"));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

} // namespace
