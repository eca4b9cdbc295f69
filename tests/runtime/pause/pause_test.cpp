// The pause state driven through a real control directory, one watcher step at a time: request
// numbering, the state file, refusals, the gate, and guest clocks that lose exactly the paused time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "runtime/clock.h"
#include "runtime/pause.h"
#include "runtime/trophy.h"
#include "tests/support/child_process.h"

namespace {

using orvex::test::ReadFile;
using orvex::test::TempDir;

int64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

class ControlDir : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(runtime_pause_configure(dir_.path().c_str())); }
    void TearDown() override {
        // Leave the process running for the next test.
        Request("999999 resume");
    }

    // Writes the request file and lets the watcher act on it once.
    void Request(const std::string& line) {
        dir_.Write("request", line + "\n");
        runtime_pause_poll();
    }

    std::string State() const { return ReadFile(dir_ / "state"); }

    TempDir dir_;
};

TEST_F(ControlDir, StartsReadyAndAnswersEachNewNumberOnce) {
    EXPECT_EQ(State(), "0 ready\n");
    runtime_pause_poll();  // no request file yet
    EXPECT_EQ(State(), "0 ready\n");

    Request("1 pause");
    EXPECT_EQ(State(), "1 paused\n");
    EXPECT_EQ(runtime_pause_active(), 1);

    Request("1 resume");
    EXPECT_EQ(State(), "1 paused\n") << "a repeated number is ignored";
    EXPECT_EQ(runtime_pause_active(), 1);

    Request("2 resume");
    EXPECT_EQ(State(), "2 running\n");
    EXPECT_EQ(runtime_pause_active(), 0);

    Request("3 resume");
    EXPECT_EQ(State(), "3 running\n") << "resuming while running still answers";

    Request("2 pause");
    EXPECT_EQ(State(), "3 running\n") << "an older number is ignored";
    EXPECT_EQ(runtime_pause_active(), 0);
}

TEST_F(ControlDir, UnknownWordsAndMalformedLinesWriteNoState) {
    Request("5 dance");
    EXPECT_EQ(State(), "0 ready\n");
    Request("5 pause");
    EXPECT_EQ(State(), "0 ready\n") << "the unknown word used up number 5";
    Request("6 pausexxxxxxxxxxx");  // 16 characters: cut to 15, matches nothing
    Request("7");
    Request("garbage");
    EXPECT_EQ(State(), "0 ready\n");
    EXPECT_EQ(runtime_pause_active(), 0);
    Request("7 pause");
    EXPECT_EQ(State(), "7 paused\n") << "a line with only a number did not use it up";
}

TEST_F(ControlDir, NumbersTooLargeForTheirTypeAreMalformed) {
    Request("99999999999999999999 pause");
    Request("1 unlock 99999999999");
    EXPECT_EQ(State(), "0 ready\n");
    Request("2 pause");
    EXPECT_EQ(State(), "2 paused\n") << "an out-of-range line used up no number";
    Request("3 resume");
    EXPECT_EQ(State(), "3 running\n");
}

int card_seen = -2;
void note_card(int trophy) {
    card_seen = trophy;
}

TEST_F(ControlDir, UnlockAsksTheTrophyService) {
    runtime_trophy_set_card(note_card);
    Request("1 unlock 5");
    EXPECT_EQ(State(), "1 unlocked\n");
    EXPECT_EQ(card_seen, 5);
    card_seen = -2;
    Request("2 unlock 999");
    EXPECT_EQ(State(), "2 refused\n");
    EXPECT_EQ(card_seen, -2) << "an id the trophies do not have shows nothing";
    Request("3 unlock 127");
    EXPECT_EQ(State(), "3 unlocked\n");
    Request("4 unlock");
    EXPECT_EQ(State(), "4 refused\n") << "a missing argument is -1";
    runtime_trophy_set_card(nullptr);
}

TEST_F(ControlDir, PauseIsRefusedRightAfterAMovieFrame) {
    runtime_pause_movie_frame();
    Request("1 pause");
    EXPECT_EQ(State(), "1 refused\n");
    EXPECT_EQ(runtime_pause_active(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    Request("2 pause");
    EXPECT_EQ(State(), "2 paused\n");
}

TEST_F(ControlDir, StateIsReplacedWholeAndNoTemporaryFileStays) {
    Request("1 pause");
    struct stat info {};
    EXPECT_NE(stat((dir_ / "state.tmp").c_str(), &info), 0);
    // A state file that cannot be replaced (a directory in the temporary file's place) keeps the old line.
    ASSERT_EQ(mkdir((dir_ / "state.tmp").c_str(), 0700), 0);
    Request("2 resume");
    EXPECT_EQ(State(), "1 paused\n");
    EXPECT_EQ(runtime_pause_active(), 0) << "the request itself was carried out";
    rmdir((dir_ / "state.tmp").c_str());
    Request("3 pause");
    EXPECT_EQ(State(), "3 paused\n");
}

TEST_F(ControlDir, GateBlocksUntilResume) {
    EXPECT_EQ(runtime_pause_gate(), 0);
    Request("1 pause");
    std::atomic<int> gate_result{-1};
    std::thread waiter([&] { gate_result = runtime_pause_gate(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(gate_result.load(), -1) << "the gate let a thread through while paused";
    Request("2 resume");
    waiter.join();
    EXPECT_EQ(gate_result.load(), 1);
}

TEST_F(ControlDir, GuestClocksLoseOnlyThePausedTime) {
    const int64_t wall_start = monotonic_ns();
    const uint64_t process_start = runtime_process_time_counter();
    GuestTimespec clock4_start{};
    GuestTimespec clock0_start{};
    ASSERT_EQ(runtime_clock_read(4, &clock4_start), 0);
    ASSERT_EQ(runtime_clock_read(0, &clock0_start), 0);

    // The pause begins inside the first request and ends inside the last: it lasts at least from
    // the first one's return to the last one's call, and at most from the first call to the last return.
    const int64_t pause_requested = monotonic_ns();
    Request("1 pause");
    const int64_t pause_begun = monotonic_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const uint64_t during_a = runtime_process_time_counter();
    GuestTimespec clock4_a{};
    ASSERT_EQ(runtime_clock_read(4, &clock4_a), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(runtime_process_time_counter(), during_a) << "process time stands still while paused";
    GuestTimespec clock4_b{};
    ASSERT_EQ(runtime_clock_read(4, &clock4_b), 0);
    EXPECT_EQ(clock4_b.seconds, clock4_a.seconds);
    EXPECT_EQ(clock4_b.nanoseconds, clock4_a.nanoseconds) << "so does the monotonic clock";
    Request("2 pause");  // a second pause keeps the first start
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t resume_requested = monotonic_ns();
    Request("3 resume");
    const int64_t longest_pause = monotonic_ns() - pause_requested;
    const int64_t shortest_pause = resume_requested - pause_begun;

    const int64_t wall = monotonic_ns() - wall_start;
    const int64_t process = static_cast<int64_t>(runtime_process_time_counter() - process_start);
    GuestTimespec clock4{};
    GuestTimespec clock0{};
    ASSERT_EQ(runtime_clock_read(4, &clock4), 0);
    ASSERT_EQ(runtime_clock_read(0, &clock0), 0);
    const int64_t monotonic = (clock4.seconds - clock4_start.seconds) * 1'000'000'000 +
                              (clock4.nanoseconds - clock4_start.nanoseconds);
    const int64_t realtime = (clock0.seconds - clock0_start.seconds) * 1'000'000'000 +
                             (clock0.nanoseconds - clock0_start.nanoseconds);

    EXPECT_GE(shortest_pause, 350'000'000);
    // The clocks lag by the pause, within its bounds; the room covers the reads around them.
    EXPECT_LE(wall - process, longest_pause + 5'000'000);
    EXPECT_GE(wall - process, shortest_pause - 50'000'000);
    EXPECT_LE(wall - monotonic, longest_pause + 5'000'000);
    EXPECT_GE(wall - monotonic, shortest_pause - 50'000'000);
    EXPECT_GE(realtime, wall - 50'000'000) << "the realtime clock does not pause";
}

// Readers on several threads while pauses start and end under them: a clock reading paired with the
// paused time of another instant would step game time back at a resume.
TEST_F(ControlDir, GameTimeNeverRunsBackwardsAcrossPausesAndResumes) {
    std::atomic<bool> stop{false};
    std::atomic<int> steps_back{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            uint64_t last = runtime_read_tsc();
            while (!stop.load(std::memory_order_relaxed)) {
                const uint64_t now = runtime_read_tsc();
                if (now < last) {
                    steps_back.fetch_add(1);
                }
                last = now;
            }
        });
    }
    for (int request = 1; request <= 400; ++request) {
        Request(std::to_string(request) + (request % 2 ? " pause" : " resume"));
    }
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(steps_back.load(), 0);
    EXPECT_EQ(runtime_pause_active(), 0);
}

TEST(PauseConfigure, RefusesEmptyAndOverlongDirectories) {
    EXPECT_FALSE(runtime_pause_configure(""));
    EXPECT_FALSE(runtime_pause_configure(std::string(1024, 'd').c_str()));
}

} // namespace
