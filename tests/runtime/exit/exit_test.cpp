// The settle before the process ends at its user's request, each case in a child process: the
// flipping thread finishes the frame it is in and stops at its next flip; writes under way finish
// and new ones wait, except those inside a save the thread has under way; every wait is bounded.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/exit.h"
#include "runtime/file.h"
#include "tests/runtime/files/file_fixture.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using orvex::test::ChildResult;
using orvex::test::RunForked;

// Runs `body` in a child; its output says what it found wrong, nothing when all was well.
void ExpectClean(const std::function<void()>& body) {
    orvex::test::ChildOptions options;
    // Ends a child whose settle never returns, which then shows up as timed_out.
    options.timeout_seconds = 60;
    const ChildResult result = RunForked(body, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // The runtime's own message about unfinished writes also goes to this output, so an empty one
    // means the settle did not give up on a write either.
    EXPECT_EQ(result.out, "") << result.err;
}

// A failed gtest check in the child would not reach the parent, so a problem is reported as a line
// of output, and the body carries on after it.
void Say(const char* text) {
    std::printf("%s\n", text);
}

template <typename Done>
bool Within(std::chrono::milliseconds bound, Done done) {
    // The condition is tested before the clock, so one that already holds passes whatever the
    // bound.
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(ExitSettle, TheFlippingThreadFinishesItsFrameAndStopsAtItsNextFlip) {
    ExpectClean([] {
        // The bounds are in nanoseconds: 30 seconds each, far longer than a 300 ms frame, so none
        // of them can end the wait early.
        runtime_exit_set_bounds({30'000'000'000ull, 30'000'000'000ull, 30'000'000'000ull});
        std::atomic<int> begun{-1}, finished{-1};
        std::thread game([&] {
            for (int frame = 0;; ++frame) {
                // Set before the frame's work, while finished is set after it: begun is one ahead
                // during a frame, and the two are equal at the gate.
                begun = frame;
                std::this_thread::sleep_for(300ms);  // the frame's work, a save among it
                finished = frame;
                runtime_exit_frame_gate();
            }
        });
        // The thread stays held at the gate after the settle, so joining it would never return.
        game.detach();
        if (!Within(10s, [&] { return finished >= 0; })) Say("no frame was shown");
        std::this_thread::sleep_for(50ms);  // inside the next frame
        // Frame 0 has just finished and 50 ms of frame 1 have passed, so this is normally 1 while
        // finished is still 0. The settle must return with finished at 1.
        const int in_progress = begun;
        if (runtime_exit_settle() != 1) Say("the settle did not settle");
        if (finished != in_progress) Say("the frame under way was not finished first");
        // Longer than the 300 ms of a frame, so a thread let through the gate would have raised
        // begun by now.
        std::this_thread::sleep_for(500ms);
        if (begun != in_progress) Say("the game went on into another frame");
    });
}

TEST(ExitSettle, WritesUnderWayFinishAndNewOnesWait) {
    ExpectClean([] {
        std::atomic<bool> writing{false}, written{false}, nested_passed{false}, late_passed{false};
        std::thread save([&] {
            runtime_exit_write_begin();  // a save-data mount for writing
            writing = true;
            std::this_thread::sleep_for(400ms);
            // This thread already holds the outer write, so it must pass although the settle has
            // begun. Were it held, the outer write could never end and the settle would run into
            // its bound.
            runtime_exit_write_begin();  // a file of that save, after the settle began
            nested_passed = true;
            runtime_exit_write_end();
            // Set before the outer write ends, so a settle that waits for that end is sure to see
            // it.
            written = true;
            runtime_exit_write_end();
        });
        save.detach();
        // The settle must not start before the outer write has begun, or there would be nothing
        // under way to wait for.
        Within(10s, [&] { return writing.load(); });
        std::thread late([&] {
            // The delay places this write after the start of the settle and within the 400 ms
            // save. The thread has no write of its own under way, so it is held.
            std::this_thread::sleep_for(100ms);
            runtime_exit_write_begin();
            late_passed = true;
            runtime_exit_write_end();
        });
        late.detach();
        const auto start = std::chrono::steady_clock::now();
        if (runtime_exit_settle() != 1) Say("the settle did not settle");
        if (!written) Say("the settle ended before the save under way");
        if (!nested_passed) Say("a write inside the save under way was held");
        // No thread has called the frame gate here, so only the save of about 400 ms should take
        // time.
        if (std::chrono::steady_clock::now() - start > 4s) Say("no frames are shown, yet the settle waited for one");
        std::this_thread::sleep_for(300ms);
        if (late_passed) Say("a write begun after the settle went ahead");
    });
}

TEST(ExitSettle, FileChangesWaitButReadsGoOn) {
    ExpectClean([] {
        orvex::test::TempDir app, user;
        runtime_file_configure(app.path().c_str(), user.path().c_str());
        // Opened before the settle, since afterwards this open would itself be held. A descriptor
        // that is merely open does not count as a write under way.
        const int fd = runtime_file_open("/data/kept.bin", 0x1 | 0x200, 0666);
        if (fd < 0) Say("no file to write");
        std::atomic<int> held_open{0}, held_write{0}, read_done{0};
        runtime_exit_set_bounds({1'000'000'000ull, 1'000'000'000ull, 1'000'000'000ull});
        if (runtime_exit_settle() != 1) Say("nothing was under way, yet the settle did not settle");
        // This thread and the next are expected to stay blocked, so they are detached and report
        // through flags.
        std::thread([&] {
            runtime_file_open("/data/new.bin", 0x1 | 0x200, 0666);
            held_open = 1;
        }).detach();
        std::thread([&] {
            runtime_file_write(fd, "x", 1);
            held_write = 1;
        }).detach();
        std::thread([&] {
            char byte;
            // What the read returns does not matter, only that it returns.
            runtime_file_read(fd, &byte, 1);
            runtime_file_close(runtime_file_open("/data/kept.bin", 0, 0));
            read_done = 1;
        }).detach();
        if (!Within(10s, [&] { return read_done.load() == 1; })) Say("a read waited");
        // Gives the two writers time to go ahead wrongly before their flags are looked at.
        std::this_thread::sleep_for(300ms);
        if (held_open) Say("an open for writing went ahead");
        if (held_write) Say("a write went ahead");
        // Looks in the host directory behind /data: the open must be held before it creates the
        // file, not after.
        if (std::filesystem::exists(user.path() + "/data/new.bin")) Say("the new file was made");
    });
}

TEST(ExitSettle, EachWaitIsBounded) {
    orvex::test::ChildOptions options;
    options.timeout_seconds = 60;
    // Calls RunForked directly because this child is expected to print, and its exact output is
    // compared.
    const ChildResult result = RunForked(
        [] {
            runtime_exit_set_bounds({300'000'000ull, 300'000'000ull, 30'000'000'000ull});
            std::thread([] {
                runtime_exit_frame_gate();  // one frame shown, then none: a game stuck in its frame
                // Never ended, so this wait too can finish only by its bound.
                runtime_exit_write_begin();
                for (;;) std::this_thread::sleep_for(1s);
            }).detach();
            std::this_thread::sleep_for(100ms);
            const auto start = std::chrono::steady_clock::now();
            std::printf("settled=%d\n", runtime_exit_settle());
            const auto waited = std::chrono::steady_clock::now() - start;
            // Two waits of 300 ms make about 600 ms, so at least 500 ms shows that both were made.
            // Staying under 5 s shows that the 30 s bound was not waited out.
            std::printf("bounded=%d\n", waited >= 500ms && waited < 5s ? 1 : 0);
        },
        options);
    EXPECT_FALSE(result.timed_out);
    // The runtime's line comes first because it is printed inside the settle, before its result 0
    // is returned.
    EXPECT_EQ(result.out, "Runtime: ending with 1 game file writes still under way\nsettled=0\nbounded=1\n");
}

} // namespace
