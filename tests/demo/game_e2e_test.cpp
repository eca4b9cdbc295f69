// The demo game through the whole road on the software driver with the validation layer, its
// sound through SDL's disk driver: the intro movie plays every picture, and a frame shown during
// it holds the movie's colour bars; a recorded replay scores and saves, a second run reads the best
// score back, and a save onto a full disk is reported without losing the score before.
#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/demo/demo_game_test.h"
#include "tests/support/movie_file.h"

namespace {

namespace fs = std::filesystem;
using orvex::test::Complaints;
using orvex::test::DemoGame;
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

// The sound SDL's disk driver wrote, cut into 10 ms windows of its left channel: each window's
// pitch from its zero crossings, 0 when it is silent.
std::vector<double> WindowPitches(const fs::path& file) {
    const std::vector<std::uint8_t> bytes = ReadBytes(file);
    constexpr std::size_t WINDOW = 480;
    std::vector<double> pitches;
    const std::size_t frames = bytes.size() / 4;
    for (std::size_t start = 0; start + WINDOW <= frames; start += WINDOW) {
        double energy = 0;
        int crossings = 0;
        int previous = 0;
        for (std::size_t i = start; i < start + WINDOW; ++i) {
            const int sample = static_cast<std::int16_t>(bytes[4 * i] | bytes[4 * i + 1] << 8);
            energy += double(sample) * sample;
            if (i > start && (sample < 0) != (previous < 0)) ++crossings;
            previous = sample;
        }
        const bool loud = std::sqrt(energy / WINDOW) > 1000;
        pitches.push_back(loud ? crossings / 2.0 / 0.01 : 0);
    }
    return pitches;
}

// How many runs holding at least `least` windows near `hertz` there are, and how many such windows.
// A run goes on across up to 5 other windows (50 ms): on a busy machine the port's stream may run
// dry for a moment and SDL fills the gap with silence, which would cut one tone in two.
std::pair<int, int> RunsNear(const std::vector<double>& pitches, double hertz, int least) {
    constexpr int BRIDGED = 5;
    int runs = 0, windows = 0, in_run = 0, since_near = BRIDGED + 1;
    for (std::size_t i = 0; i <= pitches.size(); ++i) {
        const bool near = i < pitches.size() && std::abs(pitches[i] - hertz) < hertz * 0.15;
        if (near) {
            ++in_run;
            ++windows;
            since_near = 0;
        } else if (++since_near > BRIDGED || i == pitches.size()) {
            if (in_run >= least) ++runs;
            in_run = 0;
        }
    }
    return {runs, windows};
}

TEST_F(DemoGame, TheIntroShowsEveryPictureOfTheMovieAndItsColourBars) {
    Play(true);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_THAT(Complaints(result.err), testing::IsEmpty()) << result.err;
    std::smatch intro;
    ASSERT_TRUE(std::regex_search(result.out, intro, std::regex{"Demo: intro ([0-9]+) frames\n"})) << result.out;
    EXPECT_NEAR(std::stoi(intro[1]), 60, 2);
    EXPECT_THAT(result.out, HasSubstr("Demo: 2 frames drawn\n"));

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
    // Most of the movie's two seconds of tone.
    EXPECT_GE(RunsNear(WindowPitches(audio), 440, 1).second, 150);
}

// A movie 1000 pixels wide: its frame records say width 1008 and pitch 1024, the right crop
// counting from the pitch. Its last 16 columns are white, the rest black; drawn over the whole
// screen, the white reaches the screen's right edge only when the picture is cut at 1000 columns.
TEST_F(DemoGame, TheIntroShowsTheRightColumnsOfAPictureWhoseWidthIsNoMultipleOf16) {
    constexpr int WIDTH = 1000;
    orvex::movie::MovieSpec spec;
    spec.frames = 10;
    orvex::movie::VideoTrack video;
    video.width = WIDTH;
    video.height = 560;
    spec.tracks = {video};
    spec.paint = [](int, const orvex::movie::PicturePlanes& picture) {
        for (int y = 0; y < picture.height; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                picture.planes[0][y * picture.strides[0] + x] = x >= WIDTH - 16 ? 235 : 16;
            }
        }
        for (int plane = 1; plane < 3; ++plane) {
            for (int y = 0; y < picture.height / 2; ++y) {
                std::fill_n(picture.planes[plane] + y * picture.strides[plane], picture.width / 2, std::uint8_t{128});
            }
        }
    };
    orvex::movie::WriteMovie((fs::path{app.path()} / "intro.mp4").string(), spec);
    app.Write("frames.txt", "1\n");
    Play(true);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_THAT(Complaints(result.err), testing::IsEmpty()) << result.err;
    // Column 992 of 1000 lands at x 1904 of 1920, column 900 at x 1728.
    bool shown = false;
    std::string seen;
    for (int index = 0; !shown && fs::exists(DisplayDump(index)); ++index) {
        const std::vector<std::uint8_t> display = ReadBytes(DisplayDump(index));
        if (display.size() != FRAME_BYTES) continue;
        const std::uint8_t* row = display.data() + std::size_t{540} * FRAME_WIDTH * 4;
        shown = row[1904 * 4] > 200 && row[1728 * 4] < 40;
        seen += " " + std::to_string(row[1904 * 4]) + "/" + std::to_string(row[1728 * 4]);
    }
    EXPECT_TRUE(shown) << "no dump shows the white right edge over black (x 1904 / x 1728):" << seen;
}

// The recorded replay holds right for 24 s, then up for 12 s, then presses cross: even at 5 game
// frames a second (a machine busy with other work) the sprite reaches the right edge and then
// passes the target's next two places on the way up it. Its path runs right from the start to the
// right edge, then up it.
bool OnThePath(int x, int y) {
    return (y == 524 && x >= 944 && x <= 1888) || (x == 1888 && y >= 0 && y <= 524);
}

// The save's files in the user directory, found wherever the title puts them.
std::vector<fs::path> SavedScores(const fs::path& user) {
    std::vector<fs::path> saves;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator{user}) {
        if (entry.path().filename() == "score.bin") saves.push_back(entry.path());
    }
    return saves;
}

TEST_F(DemoGame, APlayedReplayScoresThreeAndTheBestScoreIsKept) {
    app.Write("frames.txt", "0\n");
    const std::string pad_file = (fs::path{dir.path()} / "pad.txt").string();
    std::ofstream{pad_file} << "replay\n";
    options.env["ORVEX_PAD_FILE"] = pad_file;
    options.env["ORVEX_PAD_REPLAY"] = ORVEX_DEMO_REPLAY;
    Play(false);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_THAT(Complaints(result.err), testing::IsEmpty()) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Demo: best score 0\n"));
    EXPECT_THAT(result.out, HasSubstr("Demo: score 3\n"));
    EXPECT_THAT(result.out, testing::Not(HasSubstr("Demo: score 4\n")));
    EXPECT_THAT(result.out, HasSubstr("Demo: saved best score 3\n"));
    EXPECT_THAT(result.out, HasSubstr("Demo: frame 120\n"));

    const std::regex line{"Demo: sprite (-?[0-9]+),(-?[0-9]+) at frame ([0-9]+)\n"};
    int x = 944, y = 524, frame = 0, lines = 0;
    for (std::sregex_iterator it{result.out.begin(), result.out.end(), line}, end; it != end; ++it, ++lines) {
        const int nx = std::stoi((*it)[1]), ny = std::stoi((*it)[2]), nf = std::stoi((*it)[3]);
        EXPECT_TRUE(OnThePath(nx, ny)) << nx << "," << ny;
        EXPECT_EQ(nf, frame + 60);
        EXPECT_LE(std::abs(nx - x) + std::abs(ny - y), 8 * (nf - frame)) << nx << "," << ny << " at " << nf;
        x = nx, y = ny, frame = nf;
    }
    EXPECT_GT(lines, 0) << result.out;
    // The point's tone, 120 ms three times, after most of the intro's two seconds of its own.
    const std::vector<double> pitches = WindowPitches(audio);
    EXPECT_EQ(RunsNear(pitches, 880, 6).first, 3);
    EXPECT_GE(RunsNear(pitches, 440, 1).second, 150);

    // The save holds the score as 4 bytes, little-endian.
    const std::vector<fs::path> saves = SavedScores(user);
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].parent_path().filename(), "SAVEDATA00");
    EXPECT_EQ(ReadBytes(saves[0]), (std::vector<std::uint8_t>{3, 0, 0, 0}));

    // A second run on the same user directory, straight into play, reads the best score back.
    options.env.erase("ORVEX_PAD_FILE");
    options.env["ORVEX_DEMO_SKIP_INTRO"] = "1";
    app.Write("frames.txt", "1\n");
    Play(false);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("Demo: intro skipped\n"));
    EXPECT_THAT(result.out, testing::Not(testing::ContainsRegex("Demo: intro [0-9]+ frames")));
    EXPECT_THAT(result.out, HasSubstr("Demo: best score 3\n"));
    EXPECT_THAT(result.out, testing::Not(HasSubstr("Demo: saved best score")));
    EXPECT_THAT(result.out, HasSubstr("Demo: 1 frames drawn\n"));
}

// The demo's save on a scored point, however the game then ends.
class DemoSave : public DemoGame {
protected:
    // The play field straight away, the pad's right held from the start (the sprite's way to the
    // first place), and cross pressed once `cross_after` is printed; an empty text presses none.
    void PlayRight(const std::string& cross_after) {
        app.Write("frames.txt", "0\n");
        std::ofstream{pad_file} << "right\n";
        options.env["ORVEX_PAD_FILE"] = pad_file.string();
        options.env["ORVEX_DEMO_SKIP_INTRO"] = "1";
        options.on_output = [this, cross_after, pressed = false](const std::string& out) mutable {
            if (!pressed && !cross_after.empty() && out.find(cross_after) != std::string::npos) {
                std::ofstream{pad_file} << " cross\n";
                pressed = true;
            }
        };
    }

    const fs::path pad_file = fs::path{dir.path()} / "pad.txt";
    const fs::path save = user / "savedata" / "1" / "UNKNOWN" / "SAVEDATA00";
};

// A save that fails part way, as a full disk or a quota cuts a write short (the game's file size
// is limited to nothing once it has read its best score): the game says so and ends as usual, and
// the best score saved before it stays as it was.
TEST_F(DemoSave, ASaveCutShortIsReportedAndKeepsTheScoreBefore) {
    fs::create_directories(save);
    std::ofstream{save / "score.bin", std::ios::binary}.write("\0\0\0\0", 4);
    PlayRight("");
    // Writes past the limit fail with EFBIG instead of raising SIGXFSZ, which the child inherits
    // ignored.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    std::atomic<int> pid{0};
    options.on_start = [&pid](int started) { pid = started; };
    options.on_output = [this, &pid, limited = false, pressed = false](const std::string& out) mutable {
        if (!limited && out.find("Demo: best score 0\n") != std::string::npos) {
            const rlimit none{0, RLIM_INFINITY};
            limited = prlimit(pid.load(), RLIMIT_FSIZE, &none, nullptr) == 0;
        }
        if (!pressed && out.find("Demo: score 1\n") != std::string::npos) {
            std::ofstream{pad_file} << " cross\n";
            pressed = true;
        }
    };
    Play(false);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_THAT(Complaints(result.err), testing::IsEmpty()) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Demo: best score 0\n"));
    EXPECT_THAT(result.out, HasSubstr("Demo: score 1\n"));
    EXPECT_THAT(result.out, HasSubstr("Demo: could not save (0x8002001b)\n"));  // file too large
    EXPECT_THAT(result.out, testing::Not(HasSubstr("Demo: saved best score")));
    EXPECT_THAT(result.out, testing::ContainsRegex("Demo: [0-9]+ frames drawn"));
    EXPECT_EQ(ReadBytes(save / "score.bin"), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(save / "score.new"))) << "the failed file is removed";
}

// A link at the save's new file is removed, not written through: the file it names keeps its bytes.
TEST_F(DemoSave, TheSaveNeverWritesThroughALink) {
    fs::create_directories(save);
    const fs::path outside = fs::path{dir.path()} / "outside.bin";
    std::ofstream{outside, std::ios::binary} << "kept";
    fs::create_symlink(outside, save / "score.new");
    PlayRight("Demo: score 1\n");
    Play(false);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("Demo: saved best score 1\n"));
    EXPECT_EQ(ReadBytes(outside), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
    EXPECT_FALSE(fs::is_symlink(save / "score.bin"));
    EXPECT_EQ(ReadBytes(save / "score.bin"), (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

// A best-score file of another size, or with a score beyond what the game counts to, is no best
// score: it is said so, play starts from 0, and the next save replaces the file.
TEST_F(DemoSave, ABestScoreFileTheGameCannotHaveWrittenIsIgnoredAndReplaced) {
    fs::create_directories(save);
    const std::vector<std::pair<std::string, bool>> files = {
        {std::string("\xff\xff\xff\xff", 4), true}, {std::string("\x05\x00", 2), false},
        {std::string("\x05\x00\x00\x00\x00", 5), false}, {std::string(), false}};
    for (const auto& [bytes, score] : files) {
        SCOPED_TRACE(bytes.size());
        std::ofstream{save / "score.bin", std::ios::binary | std::ios::trunc}.write(bytes.data(), bytes.size());
        if (score) {
            PlayRight("Demo: score 1\n");
        } else {
            options.env["ORVEX_DEMO_SKIP_INTRO"] = "1";
            options.env.erase("ORVEX_PAD_FILE");
            options.on_output = nullptr;
            app.Write("frames.txt", "1\n");
        }
        Play(false);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_THAT(result.out, HasSubstr("Demo: best score file ignored\nDemo: best score 0\n"));
        if (score) {
            EXPECT_THAT(result.out, HasSubstr("Demo: saved best score 1\n"));
            EXPECT_EQ(ReadBytes(save / "score.bin"), (std::vector<std::uint8_t>{1, 0, 0, 0}));
        }
    }
}

// The keys a player reaches for: held D (the left stick's right) or L (the d-pad's right) moves the
// square from the start onto the first target, through the window's real key events.
TEST_F(DemoSave, TheKeyboardMovesTheSquareOntoTheTarget) {
    for (const char* key : {"d", "l"}) {
        SCOPED_TRACE(key);
        app.Write("frames.txt", "0\n");
        options.env["ORVEX_DEMO_SKIP_INTRO"] = "1";
        options.env.erase("ORVEX_PAD_FILE");
        std::atomic<bool> playing{false}, scored{false};
        options.on_output = [&](const std::string& out) {
            playing = out.find("Demo: sprite ") != std::string::npos || out.find("Demo: frame 120") != std::string::npos ||
                      out.find("Demo: intro skipped") != std::string::npos;
            scored = out.find("Demo: score 1\n") != std::string::npos;
        };
        StartGame();
        const bool started = WaitFor(300, [&] { return playing.load(); });
        const bool held = started && orvex::test::SetX11Key(server.display(), WINDOW_TITLE, key, true, 60);
        const bool reached = held && WaitFor(300, [&] { return scored.load(); });
        orvex::test::SetX11Key(server.display(), WINDOW_TITLE, key, false, 10);
        Finish();
        EXPECT_TRUE(started) << result.out << result.err;
        EXPECT_TRUE(held) << "no window to type into";
        EXPECT_TRUE(reached) << "the square never reached the target\n" << result.out;
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    }
}

// A point scored just before the window is closed, or before Ctrl+C (SDL makes a quit of it), is
// kept: the next run starts from it as its best score.
TEST_F(DemoSave, APointScoredJustBeforeTheWindowClosesOrCtrlCIsKept) {
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "SIGINT" : "WM_DELETE_WINDOW");
        fs::remove_all(user);
        PlayRight("");
        std::atomic<int> pid{0};
        options.on_start = [&pid](int started) { pid = started; };
        const std::string display = server.display();
        options.on_output = [&pid, display, interrupt, ended = false](const std::string& out) mutable {
            if (!ended && out.find("Demo: score 1\n") != std::string::npos) {
                ended = interrupt ? kill(pid.load(), SIGINT) == 0
                                  : orvex::test::CloseX11Window(display, WINDOW_TITLE, 10);
            }
        };
        Play(false);
        options.on_start = nullptr;
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_FALSE(result.timed_out);
        EXPECT_THAT(result.out, HasSubstr("Demo: score 1\n"));
        EXPECT_THAT(result.out, testing::Not(testing::ContainsRegex("Demo: [0-9]+ frames drawn")))
            << "the game was ended from outside, not by cross";

        options.env.erase("ORVEX_PAD_FILE");
        options.on_output = nullptr;
        app.Write("frames.txt", "1\n");
        Play(false);
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_THAT(result.out, HasSubstr("Demo: best score 1\n"));
    }
}

} // namespace
