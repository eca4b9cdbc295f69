// A guest game that composes its HUD in a 1920x1080 frame target and samples it in its display
// pass, run with a fixed 1920x1080 render size and a 2560x1440 output: the HUD is drawn into the
// output-size UI images, the display pass into a host display image of the output size, and the
// presenter shows that image in the window and dumps it when its trigger file appears.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/upscaler/upscaler_guest_fixture.h"

namespace {

using UpscalerGuestTest::Count;

constexpr int OUTPUT_WIDTH = 2560;
constexpr int OUTPUT_HEIGHT = 1440;
// The HUD's colours: a blue full-screen rectangle, a yellow one in the centre, from a quarter to
// three quarters of each side.
// Texels of the dump read as little-endian words: 0xAABBGGRR.
constexpr std::uint32_t BLUE = 0xFFFF0000u;
constexpr std::uint32_t YELLOW = 0xFF00FFFFu;
constexpr std::uint32_t WINDOW_BLUE = 0x0000FFu;
constexpr std::uint32_t WINDOW_YELLOW = 0xFFFF00u;

const char* const kUiLine =
    "UI: native composition 2560x1440 (scene 1920x1080), independent of FSR history\n";
const char* const kDisplayLine = "Display: host buffer 2560x1440 (live)\n";

struct Probe {
    const char* where;
    int x, y;
    bool inside;
};

// The centred rectangle's edges in the 2560x1440 image, on both sides of each.
const Probe kEdges[] = {
    {"left edge, outside", 639, 720, false},   {"left edge, inside", 640, 720, true},
    {"right edge, inside", 1919, 720, true},   {"right edge, outside", 1920, 720, false},
    {"top edge, outside", 1280, 359, false},   {"top edge, inside", 1280, 360, true},
    {"bottom edge, inside", 1280, 1079, true}, {"bottom edge, outside", 1280, 1080, false},
    {"top left corner", 0, 0, false},          {"bottom right corner", 2559, 1439, false},
};

class UpscalerHudGuest : public UpscalerGuestTest::GuestRun {
protected:
    // The window's pixels that differ by more than 2 in a channel from the HUD's regions, described.
    static std::vector<std::string> WindowMismatches(const orvex::test::X11Image& image) {
        const int w = image.width;
        const int h = image.height;
        struct Point {
            const char* where;
            int x, y;
            std::uint32_t expected;
        };
        // Clear of the edges, which the presenter's scaling to the window blends.
        const Point points[] = {
            {"background", w / 10, h / 10, WINDOW_BLUE},
            {"background", w - w / 10, h - h / 10, WINDOW_BLUE},
            {"left of the centre", w / 4 - 8, h / 2, WINDOW_BLUE},
            {"centre", w / 2, h / 2, WINDOW_YELLOW},
            {"centre's top left", w / 4 + 8, h / 4 + 8, WINDOW_YELLOW},
            {"centre's bottom right", 3 * w / 4 - 8, 3 * h / 4 - 8, WINDOW_YELLOW},
            {"below the centre", w / 2, 3 * h / 4 + 8, WINDOW_BLUE},
        };
        std::vector<std::string> found;
        for (const Point& p : points) {
            const std::uint32_t pixel = image.At(p.x, p.y);
            for (int shift = 0; shift < 24; shift += 8) {
                const int got = static_cast<int>((pixel >> shift) & 0xFF);
                const int want = static_cast<int>((p.expected >> shift) & 0xFF);
                if (std::abs(got - want) > 2) {
                    char text[128];
                    std::snprintf(text, sizeof(text), "%s (%d, %d) is %06x", p.where, p.x, p.y, pixel);
                    found.emplace_back(text);
                    break;
                }
            }
        }
        return found;
    }

    const std::filesystem::path present_trigger = std::filesystem::path{dir.path()} / "present-dump";
};

TEST_F(UpscalerHudGuest, TheHudIsComposedShownAndDumpedAtTheOutputSize) {
    options.env["ORVEX_RENDER_RES"] = "1920x1080";
    options.env["ORVEX_OUTPUT_RES"] = "2560x1440";
    options.env["ORVEX_PRESENT_DUMP_TRIGGER"] = present_trigger.string();
    // The guest draws two frames only: their pipelines are compiled before their draws run.
    options.env["ORVEX_ASYNC_SHADERS"] = "0";
    StartGuest("hud_frame");

    const bool displayed = WaitForLine(kDisplayLine);
    const std::filesystem::path dump = dump_dir / "f000_present_2560x1440_rgba.raw";
    constexpr std::uintmax_t dump_bytes = std::uintmax_t{OUTPUT_WIDTH} * OUTPUT_HEIGHT * 4;
    bool dumped = false;
    std::optional<orvex::test::X11Image> window;
    std::vector<std::string> window_mismatches{"the window was not read"};
    if (displayed) {
        std::ofstream{present_trigger}.put('\n');
        dumped = orvex::test::WaitFor(120, [&] { return orvex::test::HasSize(dump, dump_bytes); });
        // The shown frames follow the dumped one.
        orvex::test::WaitFor(60, [&] {
            window = orvex::test::ReadX11Window(server.display(), WINDOW_TITLE, 10);
            window_mismatches = window ? WindowMismatches(*window)
                                       : std::vector<std::string>{"the window was not read"};
            return window_mismatches.empty();
        });
    }
    // Dumps copy from the GENERAL layout the upscaler keeps its images in.
    FinishClean({"vkCmdCopyImageToBuffer: For optimal performance"});
    ASSERT_TRUE(displayed) << Output() << result.err;
    const std::string out = Output();
    EXPECT_EQ(Count(out, kUiLine), 1) << out;
    EXPECT_EQ(Count(out, kDisplayLine), 1) << out;
    EXPECT_THAT(window_mismatches, testing::IsEmpty());

    ASSERT_TRUE(dumped) << out << result.err;
    EXPECT_FALSE(std::filesystem::exists(present_trigger)) << "the trigger is taken";
    EXPECT_EQ(orvex::test::Files(dump_dir).size(), 1u) << "one dump per trigger";
    const std::vector<std::uint8_t> bytes = orvex::test::ReadBytes(dump);
    ASSERT_EQ(bytes.size(), dump_bytes);
    for (const Probe& probe : kEdges) {
        SCOPED_TRACE(probe.where);
        std::uint32_t texel;
        std::memcpy(&texel, bytes.data() + (std::size_t(probe.y) * OUTPUT_WIDTH + probe.x) * 4, 4);
        EXPECT_EQ(texel, probe.inside ? YELLOW : BLUE) << std::hex << texel;
    }
}

// A game whose camera block is not recognised has no frame starts, so its HUD is not moved to the
// output-size images its display pass would never be shown: the game's own HUD reaches the window.
TEST_F(UpscalerHudGuest, WithoutACameraTheGamesOwnHudIsShown) {
    options.env["ORVEX_RENDER_RES"] = "1920x1080";
    options.env["ORVEX_OUTPUT_RES"] = "2560x1440";
    options.env["ORVEX_ASYNC_SHADERS"] = "0";
    StartGuest("hud_frame_no_camera");
    std::vector<std::string> window_mismatches{"the window was not read"};
    const bool shown = orvex::test::WaitFor(400, [&] {
        const std::optional<orvex::test::X11Image> window =
            orvex::test::ReadX11Window(server.display(), WINDOW_TITLE, 10);
        window_mismatches = window ? WindowMismatches(*window)
                                   : std::vector<std::string>{"the window was not read"};
        return window_mismatches.empty();
    });
    FinishClean();
    EXPECT_TRUE(shown) << Output();
    EXPECT_THAT(window_mismatches, testing::IsEmpty());
    const std::string out = Output();
    EXPECT_EQ(Count(out, "UI: native composition"), 0) << out;
    EXPECT_EQ(Count(out, "Display: host buffer"), 0) << out;
}

} // namespace
