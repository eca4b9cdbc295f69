// The injection file, the replay and the recorder, over real files in a temporary folder and the
// fake source's clock.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtime/pad.h"
#include "tests/runtime/pad/fake_pad.h"
#include "tests/support/child_process.h"

namespace {

using orvex::test::ReadFile;
using orvex::test::TempDir;
using pad_test::host;
using pad_test::Read;

// Drives the pad unit through text files and fake keys and observes it through Read. Time passes
// only when a test changes host.now, so the moments at which a file is noticed or a sample changes
// are exact. Each test gets its own folder and a freshly installed unit.
class PadFacilities : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORVEX_PAD_FILE", (dir_ / "inject.txt").c_str(), 1);
        setenv("ORVEX_PAD_REPLAY", (dir_ / "replay.txt").c_str(), 1);
        setenv("ORVEX_PAD_RECORD", (dir_ / "record.txt").c_str(), 1);
        pad_test::Install();
        // This has to follow Install, which resets host to its defaults. With gamepads off, the
        // fake keyboard is the only physical input.
        host.gamepads_available = false;
    }
    void TearDown() override {
        runtime_pad_set_source(nullptr);
        for (const char* v : {"ORVEX_PAD_FILE", "ORVEX_PAD_REPLAY", "ORVEX_PAD_RECORD"}) unsetenv(v);
    }
    // Rewrites the injection file and lets the next read see it.
    void Inject(const std::string& text) {
        dir_.Write("inject.txt", text);
        // The clock counts microseconds, so this is a step of 30 ms.
        host.now += 30000;
    }
    TempDir dir_;
};

TEST_F(PadFacilities, AnInjectionFileHoldsButtonsAndSticksUntilItChanges) {
    testing::internal::CaptureStdout();
    // Stick values are clamped to 0 to 255, so 300 becomes 255 and -4 becomes 0. The unknown word
    // is skipped without spoiling the rest.
    Inject("cross lx=300 nonsense ly=-4");
    pad_state_record s = Read();
    EXPECT_EQ(s.buttons, 0x4000u);
    EXPECT_EQ(s.sticks[0], 255);
    EXPECT_EQ(s.sticks[1], 0);
    host.now += 30000;
    EXPECT_EQ(Read().buttons, 0x4000u) << "in force until the file changes";
    Inject("");
    EXPECT_EQ(Read().buttons, 0u) << "emptying releases";
    Inject("r2 circle");
    s = Read();
    // r2 sets its button bit and also pulls the trigger fully.
    EXPECT_EQ(s.triggers[1], 255);
    std::filesystem::remove(dir_ / "inject.txt");
    host.now += 30000;
    EXPECT_EQ(Read().buttons, 0x2200u) << "deleting keeps what was in force";
    // The report must be the first thing printed. A stick value of -1 marks an axis that the file
    // leaves alone.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Runtime: pad file: buttons 0x4000 sticks 255 0 -1 -1\n"),
              0u);
}

TEST_F(PadFacilities, AReplayHoldsItsLastSampleForHalfASecondAndCanBeArmedAgain) {
    dir_.Write("replay.txt", "0 16384 128 128 128 128 0 0\n1000 8192 10 20 30 40 5 6\n2000 0 128 128 128 128 0 0\n");
    testing::internal::CaptureStdout();
    Inject("replay");
    // Sample times count from the first read after arming. At 1500 ms the sample from 1000 ms is
    // therefore current, and its 8192 is 0x2000.
    const uint64_t start = host.now;
    EXPECT_EQ(Read().buttons, 0x4000u);
    host.now = start + 1500000;
    const pad_state_record s = Read();
    EXPECT_EQ(s.buttons, 0x2000u);
    EXPECT_EQ(s.sticks[3], 40);
    EXPECT_EQ(s.triggers[1], 6);
    host.keys[44] = true;  // cross held physically: the replay's samples still win
    // The last sample stands at 2000 ms and holds until 2500 ms, so 2450 ms is still inside and
    // 2501 ms is past it.
    host.now = start + 2450000;
    EXPECT_EQ(Read().buttons, 0u) << "the last sample holds until 500 ms after it";
    host.now = start + 2501000;
    EXPECT_EQ(Read().buttons, 0x4000u) << "then physical input passes again";
    host.now = start + 2600000;
    // One more read after the end, to show that the finish is not announced again.
    Read();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Runtime: pad replay of 3 samples from "), std::string::npos) << out;
    size_t finished = 0;
    for (size_t at = out.find("Runtime: pad replay finished"); at != std::string::npos;
         at = out.find("Runtime: pad replay finished", at + 1)) {
        ++finished;
    }
    EXPECT_EQ(finished, 1u);
    // The key goes up first, so that the cross seen next can only come from the replay. The
    // trailing space makes the file's text differ from before, which counts as a change.
    host.keys[44] = false;
    Inject("replay ");
    EXPECT_EQ(Read().buttons, 0x4000u) << "armed again, it plays from the start";
}

// The overlay's input is its own: a running replay and the injection file reach the game only
// once it gives input back, and the replay's held direction only after a sample lets it go.
TEST_F(PadFacilities, NeitherTheReplayNorTheInjectionFileReachesTheGameWhileTheOverlayCaptures) {
    dir_.Write("replay.txt", "0 32 128 128 128 128 0 0\n1000 0 128 128 128 128 0 0\n2000 32 128 128 128 128 0 0\n"
                             "60000 0 128 128 128 128 0 0\n");
    testing::internal::CaptureStdout();
    Inject("replay square rx=0");
    const uint64_t start = host.now;
    pad_state_record s = Read();
    // The two sources add up: 0x8000 is square from the file and 0x20 is the replay's 32.
    EXPECT_EQ(s.buttons, 0x8020u);
    EXPECT_EQ(s.sticks[2], 0);
    host.overlay = true;
    host.now = start + 100000;
    s = Read();
    EXPECT_EQ(s.buttons, 0u);
    EXPECT_EQ(s.sticks[2], 0x80);
    Inject("replay ry=255");
    s = Read();
    EXPECT_EQ(s.buttons, 0u);
    EXPECT_EQ(s.sticks[3], 0x80) << "the changed file waits for the overlay to close";
    host.overlay = false;
    // At 500 ms the replay's first sample is still current. Its direction was held while the
    // overlay was open, so it stays hidden until the sample at 1000 ms releases it; the press at
    // 2000 ms then counts as new.
    host.now = start + 500000;
    s = Read();
    EXPECT_EQ(s.buttons, 0u) << "the replay still holds right";
    // The changed file no longer names rx, so that stick is back at its centre, while ry=255 now
    // applies.
    EXPECT_EQ(s.sticks[2], 0x80);
    EXPECT_EQ(s.sticks[3], 255);
    host.now = start + 1100000;
    EXPECT_EQ(Read().buttons, 0u);
    host.now = start + 2100000;
    EXPECT_EQ(Read().buttons, 0x20u) << "right pressed again after the release";
    // Nothing in the output is checked; the call only ends the capture.
    testing::internal::GetCapturedStdout();
}

TEST_F(PadFacilities, TheRecorderWritesOneLinePerChangeBetweenTwoF9Presses) {
    testing::internal::CaptureStdout();
    host.keys[66] = true;  // F9 down: recording starts
    Read();
    host.now += 5000;
    Read();  // F9 still down, nothing changed
    // F9 acts when it goes down, so it has to be let go before a second press can stop the
    // recording.
    host.keys[66] = false;
    host.keys[44] = true;
    host.now += 5000;
    Read();
    host.keys[44] = false;
    host.keys[66] = true;  // F9 again: stops
    host.now += 5000;
    Read();
    const std::string out = testing::internal::GetCapturedStdout();
    // Times are in milliseconds from the start. The read at 5 ms changed nothing and left no line;
    // the one at 10 ms added cross, 0x4000 or 16384.
    const std::string record = ReadFile(dir_ / "record.txt");
    // The read that sees F9 again stops before it records anything.
    EXPECT_EQ(record, "0 0 128 128 128 128 0 0\n10 16384 128 128 128 128 0 0\n");
    EXPECT_NE(out.find("Runtime: pad recording started ("), std::string::npos);
    EXPECT_NE(out.find("Runtime: pad recording stopped ("), std::string::npos);
}

} // namespace
