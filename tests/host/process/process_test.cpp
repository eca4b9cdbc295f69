#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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

TEST(HostProcessSpawn, InheritsEnvironmentAndDirectory) {
    orvex::test::TempDir dir;
    setenv("ORVEX_SPAWN_TEST_VALUE", "inherited value", 1);
    const std::string command = "printf '%s|%s' \"$ORVEX_SPAWN_TEST_VALUE\" \"$(pwd)\" > '" + (dir / "out.tmp") +
                                "' && mv '" + (dir / "out.tmp") + "' '" + (dir / "out") + "'";
    ASSERT_EQ(host_process_spawn_command(command.c_str()), 0);
    ASSERT_TRUE(wait_for_file(dir / "out"));
    EXPECT_EQ(orvex::test::ReadFile(dir / "out"),
              "inherited value|" + std::filesystem::current_path().string());
    unsetenv("ORVEX_SPAWN_TEST_VALUE");
}

} // namespace
