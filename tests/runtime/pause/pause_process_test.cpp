// A running game steered through its control directory, as an outside tool does it: requests are
// written while orvex runs a guest, answers are read from the state file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/child_process.h"

namespace {

using orvex::test::ChildResult;
using orvex::test::ReadFile;
using orvex::test::RunChild;
using orvex::test::TempDir;

class ControlledGame {
public:
    explicit ControlledGame(const std::string& guest) {
        runner_ = std::thread([this, guest] {
            result_ = RunChild(orvex::test::OrvexBinary(),
                               {std::string(ORVEX_GUEST_DIR) + "/" + guest + ".bin", "--cpu-only"},
                               {.env = {{"ORVEX_CONTROL_DIR", dir_.path()}}, .timeout_seconds = 90});
            ended_ = true;
        });
    }

    ~ControlledGame() {
        if (runner_.joinable()) {
            Request("1000000 quit");  // a failed test still ends the game
            runner_.join();
        }
    }

    // Replaces the request file at once, as a careful tool would.
    void Request(const std::string& line) {
        dir_.Write("request.new", line + "\n");
        std::rename((dir_ / "request.new").c_str(), (dir_ / "request").c_str());
    }

    // Waits up to 15 s for the state file to hold `line`, or until the game has ended; returns the
    // last contents seen.
    std::string WaitState(const std::string& line) {
        std::string state;
        for (int i = 0; i < 750; ++i) {
            state = ReadFile(dir_ / "state");
            if (state == line + "\n" || ended_) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return state;
    }

    const ChildResult& Finish() {
        runner_.join();
        return result_;
    }

private:
    TempDir dir_;
    std::thread runner_;
    ChildResult result_;
    std::atomic<bool> ended_{false};
};

TEST(ControlDirectory, PauseResumeUnlockAndQuit) {
    ControlledGame game("pause_idle");
    ASSERT_EQ(game.WaitState("0 ready"), "0 ready\n");

    game.Request("1 pause");
    ASSERT_EQ(game.WaitState("1 paused"), "1 paused\n");

    game.Request("1 resume");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // several watcher rounds
    EXPECT_EQ(game.WaitState("1 paused"), "1 paused\n") << "a repeated number is ignored";

    game.Request("2 resume");
    EXPECT_EQ(game.WaitState("2 running"), "2 running\n");

    game.Request("3 unlock 999");
    EXPECT_EQ(game.WaitState("3 refused"), "3 refused\n");

    game.Request("4 quit");
    EXPECT_EQ(game.WaitState("4 quitting"), "4 quitting\n");
    const ChildResult& r = game.Finish();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Runtime: _init_env="), std::string::npos) << "quit writes no report";
}

TEST(ControlDirectory, ProcessTimeLagsWallTimeByThePausedTime) {
    ControlledGame game("pause_measure");
    ASSERT_EQ(game.WaitState("0 ready"), "0 ready\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the guest take its first readings
    const auto paused_at = std::chrono::steady_clock::now();
    game.Request("1 pause");
    ASSERT_EQ(game.WaitState("1 paused"), "1 paused\n");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    game.Request("2 resume");
    // The guest ends as soon as it runs again, which may come before the answer is written: its exit
    // code tells that the resume came.
    game.WaitState("2 running");
    const double paused_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - paused_at).count();
    const ChildResult& r = game.Finish();
    // The guest exits with the lag in tenths of a second (98: clocks disagree, 99: no pause seen).
    EXPECT_GE(r.exit_code, 15) << "paused " << paused_s << " s\n" << r.out << r.err;
    EXPECT_LE(r.exit_code, static_cast<int>(paused_s * 10) + 5) << "paused " << paused_s << " s\n" << r.out << r.err;
}

} // namespace
