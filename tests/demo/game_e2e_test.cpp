// The demo game through the whole road on the software driver with the validation layer, its
// sound through SDL's disk driver: the intro movie plays every picture, and a frame shown during
// it holds the movie's colour bars.
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/guest_frame_test.h"
#include "tests/support/movie_file.h"

namespace {

namespace fs = std::filesystem;
using orvex::test::Complaints;
using orvex::test::FRAME_BYTES;
using orvex::test::FRAME_WIDTH;
using orvex::test::ReadBytes;
using orvex::test::WaitFor;
using testing::HasSubstr;

constexpr int BARS = 8;
using Rgb = std::array<int, 3>;

int Clamped(double value) {
    return static_cast<int>(std::lround(std::fmin(255.0, std::fmax(0.0, value))));
}

// The colour at the centre of each bar of the movie's first picture, converted as video-range
// BT.601 the way the demo's stage does.
std::array<Rgb, BARS> FirstPictureBars(const std::string& movie) {
    const orvex::movie::MovieReference reference = orvex::movie::DecodeMovieReference(movie, 0, -1);
    std::array<Rgb, BARS> bars{};
    if (reference.pictures.empty()) return bars;
    const orvex::movie::ReferencePicture& picture = reference.pictures.front();
    const int y = picture.height / 2;
    for (int bar = 0; bar < BARS; ++bar) {
        const int x = (2 * bar + 1) * picture.width / (2 * BARS);
        const double luma = 1.164383 * (picture.luma[std::size_t(y) * picture.width + x] - 16);
        const std::size_t at = std::size_t(y / 2) * picture.width + (x / 2) * 2;
        const double u = picture.chroma[at] - 128.0, v = picture.chroma[at + 1] - 128.0;
        bars[bar] = {Clamped(luma + 1.596027 * v), Clamped(luma - 0.391762 * u - 0.812968 * v),
                     Clamped(luma + 2.017232 * u)};
    }
    return bars;
}

// Whether the display dump shows the bars moved left by 0 or 1 bars, within ±6.
bool ShowsTheBars(const std::vector<std::uint8_t>& display, const std::array<Rgb, BARS>& bars) {
    if (display.size() != FRAME_BYTES) return false;
    for (int moved = 0; moved < 2; ++moved) {
        bool all = true;
        for (int bar = 0; bar < BARS && all; ++bar) {
            const int x = (2 * bar + 1) * FRAME_WIDTH / (2 * BARS);
            const std::uint8_t* texel = display.data() + (std::size_t{540} * FRAME_WIDTH + x) * 4;
            for (int c = 0; c < 3; ++c) {
                all = all && std::abs(texel[c] - bars[(bar + moved) % BARS][c]) <= 6;
            }
        }
        if (all) return true;
    }
    return false;
}

// The colours at the bars' centres of a display dump, for messages.
std::string BarsText(const std::vector<std::uint8_t>& display) {
    std::string text;
    for (int bar = 0; bar < BARS && display.size() == FRAME_BYTES; ++bar) {
        const std::uint8_t* texel = display.data() + (std::size_t{540} * FRAME_WIDTH + (2 * bar + 1) * FRAME_WIDTH / (2 * BARS)) * 4;
        text += " " + std::to_string(texel[0]) + "," + std::to_string(texel[1]) + "," + std::to_string(texel[2]);
    }
    return text;
}

class DemoGame : public orvex::test::GuestFrameTest {
protected:
    void SetUp() override {
        GuestFrameTest::SetUp();
        options.timeout_seconds = 1000;
        options.env["SDL_AUDIODRIVER"] = "disk";
        options.env["SDL_DISKAUDIOFILE"] = audio.string();
        options.on_output = [this](const std::string& out) {
            if (out.find("Demo: intro ") != std::string::npos) intro_over = true;
        };
        for (const char* name : {"message.txt", "intro.mp4"}) {
            fs::copy_file(fs::path{ORVEX_DEMO_APP0} / name, fs::path{app.path()} / name);
        }
        app.Write("frames.txt", "30\n");
    }

    // Runs the game, dumping a frame whenever the last dump was taken until the intro is over.
    void Play() {
        std::ofstream{trigger} << "";
        Start("demo", {"--app0", app.path(), "--user", user.string()});
        WaitFor(900, [&] {
            if (!intro_over && !fs::exists(trigger)) std::ofstream{trigger} << "";
            return intro_over.load();
        });
        game.join();
    }

    const orvex::test::TempDir app;
    const fs::path user = fs::path{dir.path()} / "user";
    const fs::path audio = fs::path{dir.path()} / "audio.raw";
    std::atomic<bool> intro_over{false};
};

TEST_F(DemoGame, TheIntroShowsEveryPictureOfTheMovieAndItsColourBars) {
    Play();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_THAT(Complaints(result.err), testing::IsEmpty()) << result.err;
    std::smatch intro;
    ASSERT_TRUE(std::regex_search(result.out, intro, std::regex{"Demo: intro ([0-9]+) frames\n"})) << result.out;
    EXPECT_NEAR(std::stoi(intro[1]), 60, 2);
    EXPECT_THAT(result.out, HasSubstr("Demo: 30 frames drawn\n"));

    const std::array<Rgb, BARS> bars = FirstPictureBars((fs::path{app.path()} / "intro.mp4").string());
    bool shown = false;
    std::string seen;
    for (int index = 0; !shown && fs::exists(DisplayDump(index)); ++index) {
        const std::vector<std::uint8_t> display = ReadBytes(DisplayDump(index));
        shown = ShowsTheBars(display, bars);
        seen += "\ndump " + std::to_string(index) + ":" + BarsText(display);
    }
    std::string expected;
    for (const Rgb& bar : bars) expected += " " + std::to_string(bar[0]) + "," + std::to_string(bar[1]) + "," + std::to_string(bar[2]);
    EXPECT_TRUE(shown) << "no dump shows the intro's bars" << expected << seen;
}

} // namespace
