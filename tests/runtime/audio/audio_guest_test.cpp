// A game paces its audio through the real loader: on the timer sink and on SDL's disk driver, the
// dump holds exactly what it output, with its volume change applied.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

using orvex::test::ChildOptions;
using orvex::test::ReadFile;
using orvex::test::TempDir;

// What the guest outputs, after its left channel's volume is halved.
std::string ExpectedDump() {
    std::string out;
    for (int b = 0; b < 40; ++b) {
        for (int n = 0; n < 512; ++n) {
            const int16_t v = static_cast<int16_t>(((b * 512 + n) * 13) & 0x7FFF);
            const int16_t scaled = n % 2 == 0 ? static_cast<int16_t>(0.5f * v) : v;
            out.append(reinterpret_cast<const char*>(&scaled), 2);
        }
    }
    return out;
}

orvex::test::ChildResult RunPaced(const TempDir& dir, std::map<std::string, std::optional<std::string>> env) {
    env["ORVEX_AUDIO_DUMP"] = dir / "dump";
    return orvex::test::RunChild(orvex::test::OrvexBinary(),
                                 {std::string(ORVEX_GUEST_DIR) + "/audio_paced.bin", "--cpu-only"},
                                 {.env = env, .timeout_seconds = 60});
}

TEST(AudioGuest, TheTimerSinkPacesFortyBuffers) {
    TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    const auto r = RunPaced(dir, {{"ORVEX_AUDIO", "none"}});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_GE(elapsed, std::chrono::milliseconds(39 * 5)) << "39 paced waits of 5.33 ms";
    EXPECT_NE(r.out.find("Runtime: audio backend timer (silent)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Runtime: audio ports opened=1, buffers output=40\n"), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(dir / "dump.port0.2ch.s16"), ExpectedDump());
}

TEST(AudioGuest, TheDiskDriverGetsTheSamplesInOrder) {
    TempDir dir;
    const auto r = RunPaced(dir, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", dir / "disk.raw"}});
    ASSERT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_NE(r.out.find("Runtime: audio backend disk\n"), std::string::npos) << r.out;
    const std::string expected = ExpectedDump();
    EXPECT_EQ(ReadFile(dir / "dump.port0.2ch.s16"), expected);
    // The device plays in real time and fills what the queue lacks with silence: without the zero
    // samples, what it wrote before the game ended is the start of the output, in order.
    auto nonzero = [](const std::string& bytes) {
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        std::erase(samples, int16_t{0});
        return samples;
    };
    const std::vector<int16_t> played = nonzero(ReadFile(dir / "disk.raw"));
    const std::vector<int16_t> output = nonzero(expected);
    ASSERT_GE(played.size(), output.size() / 4) << "a good part of the output reached the device";
    ASSERT_LE(played.size(), output.size());
    EXPECT_TRUE(std::equal(played.begin(), played.end(), output.begin()));
}

} // namespace
