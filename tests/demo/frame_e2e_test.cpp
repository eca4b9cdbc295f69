// The demo's test scene through the whole road on the software driver with the validation layer:
// after its 120th frame the display buffer, the presenter's output, an F12 screenshot and the
// window show the picture it draws, every run the same bytes whichever way the draws were recorded.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "tests/support/guest_frame_test.h"

namespace {

namespace fs = std::filesystem;
using orvex::test::Complaints;
using orvex::test::Files;
using orvex::test::FRAME_BYTES;
using orvex::test::FRAME_HEIGHT;
using orvex::test::FRAME_WIDTH;
using orvex::test::ReadBytes;
using orvex::test::WaitFor;
using testing::HasSubstr;

using Rgb = std::array<int, 3>;
constexpr Rgb BACKGROUND{40, 80, 160}, CENTRE{250, 200, 20}, CUT{10, 220, 90};
constexpr Rgb RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, WHITE{255, 255, 255};

struct Probe {
    int x, y;
    Rgb expected;
};

// Both sides of every edge, as stored bytes of the display buffer.
const Probe kDisplayProbes[] = {
    {10, 1000, BACKGROUND}, {479, 540, BACKGROUND}, {1440, 540, BACKGROUND}, {960, 269, BACKGROUND},
    {960, 810, BACKGROUND}, {99, 150, BACKGROUND},  {300, 150, BACKGROUND},  {480, 540, CENTRE},
    {1439, 540, CENTRE},    {960, 270, CENTRE},     {960, 809, CENTRE},      {100, 100, CUT},
    {299, 199, CUT},        {1740, 877, RED},       {1860, 877, GREEN},      {1740, 1012, BLUE},
    {1860, 1012, WHITE},
};

// Inside each region, for what the presenter made of the frame.
const Probe kShownProbes[] = {
    {10, 1000, BACKGROUND}, {960, 540, CENTRE},  {200, 150, CUT},     {1740, 877, RED},
    {1860, 877, GREEN},     {1740, 1012, BLUE}, {1860, 1012, WHITE},
};

// The whole picture as the scene defines it, R, G, B, A per texel.
std::vector<std::uint8_t> ExpectedPicture() {
    std::vector<std::uint8_t> picture(FRAME_BYTES);
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            Rgb colour = BACKGROUND;
            if (x >= 480 && x < 1440 && y >= 270 && y < 810) colour = CENTRE;
            if (x >= 100 && x < 300 && y >= 100 && y < 200) colour = CUT;
            if (x >= 1680 && y >= 810) colour = y < 945 ? (x < 1800 ? RED : GREEN) : (x < 1800 ? BLUE : WHITE);
            std::uint8_t* texel = picture.data() + (std::size_t{static_cast<unsigned>(y)} * FRAME_WIDTH + x) * 4;
            for (int c = 0; c < 3; ++c) texel[c] = static_cast<std::uint8_t>(colour[c]);
            texel[3] = 255;
        }
    }
    return picture;
}

// `image` holds the probes within `tolerance`, its bytes in the order `order` gives R, G and B.
void ExpectProbes(const std::vector<std::uint8_t>& image, const char* what, std::span<const Probe> probes,
                  int tolerance, std::array<int, 3> order = {0, 1, 2}) {
    ASSERT_EQ(image.size(), FRAME_BYTES) << what;
    for (const Probe& probe : probes) {
        const std::uint8_t* texel =
            image.data() + (std::size_t{static_cast<unsigned>(probe.y)} * FRAME_WIDTH + probe.x) * 4;
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(texel[order[c]], probe.expected[c], tolerance)
                << what << " at " << probe.x << "," << probe.y << " channel " << c;
        }
        EXPECT_EQ(texel[3], 255) << what << " at " << probe.x << "," << probe.y;
    }
}

// Where `image` first differs from `expected`, and how many bytes do; empty when none.
std::string Differences(const std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& expected) {
    if (image.size() != expected.size()) return "size " + std::to_string(image.size());
    std::size_t count = 0, first = 0;
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (image[i] != expected[i] && count++ == 0) first = i;
    }
    if (count == 0) return {};
    const std::size_t texel = first / 4;
    return std::to_string(count) + " bytes differ, the first at " + std::to_string(texel % FRAME_WIDTH) + "," +
           std::to_string(texel / FRAME_WIDTH) + " byte " + std::to_string(first % 4) + ": " +
           std::to_string(image[first]) + " instead of " + std::to_string(expected[first]);
}

class DemoFrame : public orvex::test::GuestFrameTest {
protected:
    void SetUp() override {
        GuestFrameTest::SetUp();
        // A hundred and fifty frames with the validation layer take minutes on the software
        // driver of a loaded machine.
        options.timeout_seconds = 1000;
        options.on_output = [this](const std::string& out) {
            if (out.find("Demo: frame 120\n") != std::string::npos) frame_120 = true;
        };
        app.Write("message.txt", orvex::test::ReadFile(std::string(ORVEX_DEMO_APP0) + "/message.txt"));
        app.Write("frames.txt", "150\n");
        app.Write("scene.txt", "frame\n");
    }

    // Runs the demo; once it printed its 120th frame, dumps the next one and hands over to
    // `while_running` before the demo ends at its count.
    template <typename WhileRunning>
    bool RunDemo(WhileRunning while_running) {
        Start("demo", {"--app0", app.path(), "--user", user.string()});
        bool dumped = false;
        if (WaitFor(900, [&] { return frame_120.load(); })) {
            std::ofstream{trigger} << "";
            dumped = WaitForDumps(0, 60);
            if (dumped) while_running();
        }
        game.join();
        return dumped;
    }

    const orvex::test::TempDir app;
    const fs::path user = fs::path{dir.path()} / "user";
    std::atomic<bool> frame_120{false};
};

TEST_F(DemoFrame, TheSceneIsDumpedScreenshottedAndShownInTheWindow) {
    bool pressed = false, shot = false;
    std::optional<orvex::test::X11Image> window;
    const fs::path screenshots = user / "screenshots";
    const bool dumped = RunDemo([&] {
        window = orvex::test::ReadX11Window(server.display(), WINDOW_TITLE, 10);
        pressed = orvex::test::SetX11Key(server.display(), WINDOW_TITLE, "F12", true, 10) &&
                  orvex::test::SetX11Key(server.display(), WINDOW_TITLE, "F12", false, 10);
        shot = WaitFor(60, [&] { return !Files(screenshots).empty(); });
    });
    ASSERT_TRUE(frame_120) << result.out << result.err;
    ASSERT_TRUE(dumped) << result.out << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_THAT(Complaints(result.err), testing::IsEmpty()) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Demo: 150 frames drawn\n"));

    const std::vector<std::uint8_t> display = ReadBytes(DisplayDump(0));
    ExpectProbes(display, "display", kDisplayProbes, 0);
    EXPECT_EQ(Differences(display, ExpectedPicture()), "");
    // The swapchain's B8G8R8A8.
    ExpectProbes(ReadBytes(OutputDump(0)), "output", kShownProbes, 1, {2, 1, 0});

    ASSERT_TRUE(pressed);
    ASSERT_TRUE(shot) << result.out << result.err;
    const std::vector<fs::path> pngs = Files(screenshots);
    ASSERT_EQ(pngs.size(), 1u);
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(pngs[0].c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    const std::vector<std::uint8_t> png(pixels, pixels + std::size_t{static_cast<unsigned>(width)} * height * 4);
    stbi_image_free(pixels);
    ASSERT_EQ(width, FRAME_WIDTH);
    ASSERT_EQ(height, FRAME_HEIGHT);
    ExpectProbes(png, "screenshot", kShownProbes, 1);

    ASSERT_TRUE(window.has_value());
    ASSERT_EQ(window->width, FRAME_WIDTH);
    ASSERT_EQ(window->height, FRAME_HEIGHT);
    for (const Probe& probe : kShownProbes) {
        const std::uint32_t shown = window->At(probe.x, probe.y);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(static_cast<int>((shown >> (16 - 8 * c)) & 0xFF), probe.expected[c], 1)
                << "window at " << probe.x << "," << probe.y << " channel " << c;
        }
    }
}

// A frame captured through the trigger file and one through F11 both describe the scene's one pass
// of four draws; the GPU profiler names that pass by its size, format and shaders.
TEST_F(DemoFrame, CapturesAndTheProfileDescribeTheScenesPass) {
    // Frames enough for two captures after the 120th.
    app.Write("frames.txt", "190\n");
    const fs::path capture_trigger = fs::path{dir.path()} / "capture-next-frame";
    const fs::path captures = fs::path{dir.path()} / "captures";
    options.env["ORVEX_CAPTURE_TRIGGER"] = capture_trigger.string();
    options.env["ORVEX_CAPTURE_DIR"] = captures.string();
    options.env["ORVEX_FRAME_CAPTURE_KEY"] = "1";
    options.env["ORVEX_GPU_PROFILE"] = "1";
    // A report well within the run, however fast its frames go.
    options.env["ORVEX_GPU_PROFILE_MS"] = "200";
    bool triggered = false, pressed = false, keyed = false;
    const bool dumped = RunDemo([&] {
        std::ofstream{capture_trigger} << "";
        triggered = WaitFor(120, [&] { return Files(captures).size() == 1; });
        pressed = triggered && orvex::test::SetX11Key(server.display(), WINDOW_TITLE, "F11", true, 10) &&
                  orvex::test::SetX11Key(server.display(), WINDOW_TITLE, "F11", false, 10);
        keyed = pressed && WaitFor(120, [&] { return Files(captures).size() == 2; });
    });
    ASSERT_TRUE(frame_120) << result.out << result.err;
    ASSERT_TRUE(dumped) << result.out << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_THAT(Complaints(result.err), testing::IsEmpty()) << result.err;
    EXPECT_THAT(result.out, HasSubstr("Demo: 190 frames drawn\n"));
    ASSERT_TRUE(triggered) << result.out;
    EXPECT_FALSE(fs::exists(capture_trigger));
    ASSERT_TRUE(keyed) << result.out;
    EXPECT_THAT(result.out, HasSubstr("Frame capture: Capturing the next frame...\n"));

    std::vector<fs::path> files = Files(captures);
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    for (const fs::path& file : files) {
        const std::string text = orvex::test::ReadFile(file.string());
        EXPECT_THAT(text, testing::StartsWith("presented buffer 0x")) << text;
        EXPECT_THAT(text, HasSubstr("\n#0 PASS draws 4 (indices 16), vs/ps ")) << text;
        EXPECT_THAT(text, testing::ContainsRegex("\n  color0 0x[0-9a-f]+ R8G8B8A8Srgb 1920x1080\n  depth  -\n"))
            << text;
        EXPECT_THAT(result.out, HasSubstr(" passes written to " + file.string() + "\n"));
    }

    EXPECT_THAT(result.out, HasSubstr("GPU profile: on (timestamp period 1.00 ns)\n"));
    EXPECT_THAT(result.out, testing::ContainsRegex("GPU profile: [0-9.]+ ms/frame over [0-9]+ frames, [0-9]+ labels\n"));
    EXPECT_THAT(result.out, testing::ContainsRegex("/frame  pass 1920x1080 \\[R8G8B8A8Srgb \\] depth - vs "
                                                   "[0-9a-f]{16} ps [0-9a-f]{16}\n"))
        << result.out;
}

// Each way of recording the draws gives the scene's exact bytes, so all give the same ones.
class DemoFrameRecording : public DemoFrame, public testing::WithParamInterface<const char*> {};

TEST_P(DemoFrameRecording, GivesTheScenesExactBytes) {
    options.env[GetParam()] = GetParam() == std::string("ORVEX_PREP_WORKERS") ? "0" : "1";
    const bool dumped = RunDemo([] {});
    ASSERT_TRUE(frame_120) << result.out << result.err;
    ASSERT_TRUE(dumped) << result.out << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_THAT(Complaints(result.err), testing::IsEmpty()) << result.err;
    EXPECT_EQ(Differences(ReadBytes(DisplayDump(0)), ExpectedPicture()), "");
}

INSTANTIATE_TEST_SUITE_P(Switches, DemoFrameRecording,
                         testing::Values("ORVEX_DRAW_PIPE", "ORVEX_PREP_WORKERS", "ORVEX_TEXTURE_HELPER"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name.substr(6);
                         });

} // namespace
