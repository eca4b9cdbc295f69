// A guest game that draws a scene pass with a camera block and then its regions into a display
// buffer, through the real loader, command processor, draw recording, camera motion, upscaler
// frame control and presenter on the software driver with the validation layer, into a window on
// an X server of the test's own: the upscaler's start-up line, the output and scene sizes it
// settles at frame starts (from the preset file too, rewritten while the game runs), and the
// picture, which keeps the game's colours while the scene is drawn at another size.
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/upscaler/upscaler_guest_fixture.h"

namespace {

using orvex::test::FRAME_BYTES;
using orvex::test::FRAME_WIDTH;

using Rgba = std::array<int, 4>;

struct Probe {
    const char* where;
    int x, y;
    Rgba expected;
};

// The centres of the regions the guest draws.
const Probe kCentres[] = {
    {"background", 50, 50, {0, 0, 0xFF, 0xFF}},
    {"background", 1900, 1060, {0, 0, 0xFF, 0xFF}},
    {"centre", 960, 540, {0xFF, 0, 0, 0xFF}},
    {"scissored", 300, 250, {0, 0xFF, 0, 0xFF}},
    {"quad top left", 1500, 700, {0x20, 0x40, 0x60, 0xFF}},
    {"quad top right", 1700, 700, {0xFF, 0xC0, 0, 0xFF}},
    {"quad bottom left", 1500, 900, {0, 0x80, 0xFF, 0xFF}},
    {"quad bottom right", 1700, 900, {0x90, 0x90, 0x90, 0xFF}},
};

// This build has no FidelityFX SDK: the start says FSR 3.1 cannot run, where a build with it says
// "Upscaler: FSR 3.1 available (on) on scene color before compute shader ...".
const char* const kUnavailable = "Upscaler: FSR 3.1 unavailable (built without the FidelityFX SDK)\n";
const char* const kNativeOutput = "Output resolution: 1920x1080 (live)\n";

using UpscalerGuestTest::Count;

class UpscalerGuest : public UpscalerGuestTest::GuestRun {
protected:
    void StartScene() {
        StartGuest("scene_frame");
    }

    // Asks for dumps until one shows every region at its centre; the first frames may be drawn
    // before all the pipelines compiled. Records the mismatches of the last dump taken.
    bool DumpShowsTheRegions(double seconds = 300) {
        return orvex::test::WaitFor(seconds, [&] {
            std::ofstream{trigger}.put('\n');
            if (!WaitForDumps(dumps, 60)) {
                mismatches = {"no dump " + std::to_string(dumps)};
                return true;
            }
            const std::vector<std::uint8_t> display = orvex::test::ReadBytes(DisplayDump(dumps++));
            mismatches.clear();
            for (const Probe& probe : kCentres) {
                const std::uint8_t* texel =
                    display.data() + (std::size_t(probe.y) * FRAME_WIDTH + probe.x) * 4;
                for (int c = 0; c < 4; ++c) {
                    if (std::abs(texel[c] - probe.expected[c]) > 1) {
                        mismatches.push_back(std::string{probe.where} + " byte " + std::to_string(c) +
                                             " is " + std::to_string(texel[c]));
                    }
                }
            }
            return mismatches.empty();
        }) && mismatches.empty();
    }

    int dumps = 0;
    std::vector<std::string> mismatches;
};

TEST_F(UpscalerGuest, ByDefaultTheUpscalerIsOnAtTheGamesOwnSize) {
    StartScene();
    const bool started = WaitForLine(kNativeOutput);
    const bool drawn = started && DumpShowsTheRegions();
    FinishClean();
    ASSERT_TRUE(started) << Output() << result.err;
    EXPECT_TRUE(drawn) << testing::PrintToString(mismatches);
    const std::string out = Output();
    EXPECT_EQ(Count(out, kUnavailable), 1) << out;
    EXPECT_EQ(Count(out, "Upscaler: FSR 3.1 available"), 0) << out;
    EXPECT_EQ(Count(out, kNativeOutput), 1) << out;
    EXPECT_EQ(Count(out, "Scene resolution:"), 0) << out;
}

// Whatever upscale point the environment names, a build without the SDK says at the start that
// FSR 3.1 cannot run, once.
TEST_F(UpscalerGuest, WithoutTheSdkTheStartSaysFsr3IsUnavailable) {
    options.env["ORVEX_UPSCALE_BEFORE_CS"] = "1234abcd";
    StartScene();
    const bool started = WaitForLine(kNativeOutput);
    FinishClean();
    ASSERT_TRUE(started) << Output() << result.err;
    EXPECT_EQ(Count(Output(), kUnavailable), 1) << Output();
    EXPECT_EQ(Count(Output(), "Upscaler: FSR 3.1 available"), 0) << Output();
}

TEST_F(UpscalerGuest, SwitchedOffTheUpscalerSaysNothing) {
    options.env["ORVEX_UPSCALER"] = "none";
    StartScene();
    const bool drawn = DumpShowsTheRegions();
    FinishClean();
    EXPECT_TRUE(drawn) << testing::PrintToString(mismatches);
    const std::string out = Output();
    EXPECT_EQ(Count(out, "Upscaler: FSR 3.1 available"), 0) << out;
    EXPECT_EQ(Count(out, kUnavailable), 0) << out;
    EXPECT_EQ(Count(out, "Output resolution:"), 0) << out;
    EXPECT_EQ(Count(out, "Scene resolution:"), 0) << out;
}

TEST_F(UpscalerGuest, ThePresetFileResizesTheSceneWhileTheGameRuns) {
    const std::filesystem::path preset = std::filesystem::path{dir.path()} / "preset.txt";
    std::ofstream{preset} << "3\n";
    options.env["ORVEX_PRESET_FILE"] = preset.string();
    const std::string half = "Scene resolution: raster 960x540, half-resolution targets 480x270, "
                             "UI 1920x1080 (live)\n";
    const std::string wide = "Scene resolution: raster 1506x848, half-resolution targets 753x424, "
                             "UI 1920x1080 (live)\n";
    StartScene();
    const bool halved = WaitForLine(half);
    // Drawn at half the size, the frame still holds the game's colours.
    const bool halved_drawn = halved && DumpShowsTheRegions();
    const std::vector<std::string> halved_mismatches = mismatches;
    std::ofstream{preset} << "2 2\n";
    const bool widened = halved && WaitForLine(wide);
    const bool widened_drawn = widened && DumpShowsTheRegions();
    FinishClean();
    ASSERT_TRUE(halved) << Output() << result.err;
    EXPECT_TRUE(halved_drawn) << testing::PrintToString(halved_mismatches);
    ASSERT_TRUE(widened) << Output() << result.err;
    EXPECT_TRUE(widened_drawn) << testing::PrintToString(mismatches);
    const std::string out = Output();
    EXPECT_EQ(Count(out, half), 1) << out;
    EXPECT_EQ(Count(out, wide), 1) << out;
    EXPECT_EQ(Count(out, kNativeOutput), 1) << out;
    EXPECT_EQ(Count(out, "Output resolution: 2560x1440 (live)\n"), 1) << out;
}

// The camera's debug view looks at the display target of the display pass it draws over, not at
// the target of the draw before it: here the scene's 256x256 depth does not fit the 1920x1080
// display, which it says once, naming the display.
TEST_F(UpscalerGuest, TheDebugViewLooksAtTheDisplayTarget) {
    options.env["ORVEX_DEBUG_MOTION"] = "1";
    StartScene();
    const bool said = WaitForLine("Camera motion: overlay skipped");
    FinishClean();
    ASSERT_TRUE(said) << Output() << result.err;
    const std::string out = Output();
    EXPECT_EQ(Count(out, "Camera motion: overlay skipped (depth D32Sfloat, frame R8G8B8A8Srgb "
                         "1920x1080)\n"),
              1)
        << out;
}

} // namespace
