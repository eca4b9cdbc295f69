// Trophies and services as a game and an outside harness use them together: the game unlocks
// trophy 3, the harness unlocks trophy 5 through the control directory, and both land in the file.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

using orvex::test::ReadFile;
using orvex::test::TempDir;

// The number that opens each request comes back at the start of the state line, so an old answer
// cannot pass for the new one.
TEST(ServicesGuest, TheGameAndTheControlDirectoryUnlockIntoOneFile) {
    TempDir control, files;
    orvex::test::ChildResult result;
    // RunChild fills result when the game has ended, so it gets its own thread and this one stays
    // free to play the harness.
    std::thread game([&] {
        result = orvex::test::RunChild(
            orvex::test::OrvexBinary(), {std::string(ORVEX_GUEST_DIR) + "/trophy_services.bin", "--cpu-only"},
            {.env = {{"ORVEX_CONTROL_DIR", control.path()},
                     {"ORVEX_TROPHY_FILE", files / "trophies.json"},
                     {"ORVEX_LANGUAGE", "9"}},
             .timeout_seconds = 90});
    });
    auto wait_state = [&](const std::string& line) {
        std::string state;
        // At most 750 waits of 20 ms, about 15 seconds; the last text read is returned even on a
        // timeout, so the failed comparison shows it.
        for (int i = 0; i < 750 && state != line + "\n"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            state = ReadFile(control / "state");
        }
        return state;
    };
    auto request = [&](const std::string& line) {
        control.Write("request.new", line + "\n");
        // Renaming a finished file into place keeps the game from reading a half-written request.
        std::rename((control / "request.new").c_str(), (control / "request").c_str());
    };
    ASSERT_EQ(wait_state("0 ready"), "0 ready\n");
    // The game's own unlock comes first.
    for (int i = 0; i < 750 && ReadFile(files / "trophies.json").find("\"003\"") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    request("1 unlock 5");
    EXPECT_EQ(wait_state("1 unlocked"), "1 unlocked\n");
    // Trophy 300 is the refusal case, and the game must still answer the next request after it.
    request("2 unlock 300");
    EXPECT_EQ(wait_state("2 refused"), "2 refused\n");
    request("3 quit");
    // The join must come before result is read, since the other thread writes it.
    game.join();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("Kelvane: trophy 5 unlocked on request\n"), std::string::npos) << result.out;
    const std::string trophies = ReadFile(files / "trophies.json");
    EXPECT_NE(trophies.find("\"003\":"), std::string::npos) << trophies;
    EXPECT_NE(trophies.find("\"005\":"), std::string::npos) << trophies;
}

} // namespace
