// A guest game that draws a moving scene into 1920x1080 UNORM G-buffer targets over a depth target
// with a camera block, then its HUD on the frame target and a display pass that samples it, run
// with the upscaler's own TAA at a 1280x720 output: the scene renders into 1280x720 proxies, camera
// motion and TAA run before the HUD, the HUD goes on at the output size, and the presenter's dump
// shows the HUD exactly and the scene within TAA's tolerance, with the validation layer silent. A
// refused output size leaves the same game running as drawn.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/upscaler/upscaler_guest_fixture.h"

namespace {

using UpscalerGuestTest::Count;

constexpr int OUTPUT_WIDTH = 1280;
constexpr int OUTPUT_HEIGHT = 720;

// The 64-bit hash the pipeline cache knows a guest shader by: the two words after the binary
// information's signature in the shader's generated header.
std::string ShaderHash(const std::string& name) {
    std::ifstream header{std::string(ORVEX_GUEST_GCN_DIR) + "/" + name + ".h"};
    std::string line;
    while (std::getline(header, line) && line.find("binary information") == std::string::npos) {
    }
    unsigned lo = 0, hi = 0;
    if (!std::getline(header, line) || std::sscanf(line.c_str(), " 0x%xu, 0x%xu", &lo, &hi) != 2) {
        return {};
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%08x%08x", hi, lo);
    return text;
}

struct Probe {
    const char* where;
    int x, y; // in the 1280x720 output
    std::uint8_t r, g, b;
    int tolerance;
};

// The guest's regions, a third smaller: the HUD is drawn at the output size after TAA and is
// exact; the scene passes through TAA, which leaves a still surface as it is, within rounding.
const Probe kProbes[] = {
    {"HUD bar", 640, 30, 255, 255, 0, 0},
    {"HUD box", 1100, 640, 255, 0, 255, 0},
    {"moving quad, inside it at every step", 466, 333, 191, 64, 32, 2},
    {"moving quad, its left edge's path", 430, 333, 191, 64, 32, 2},
    {"background, left", 133, 600, 64, 128, 191, 2},
    {"background, right", 1066, 133, 64, 128, 191, 2},
    {"background, above the quad", 400, 150, 64, 128, 191, 2},
};

class UpscalerTaaGuest : public UpscalerGuestTest::GuestRun {
protected:
    void SetUp() override {
        GuestRun::SetUp();
        // The pipelines are compiled before their draws run, so every frame is drawn whole.
        options.env["ORVEX_ASYNC_SHADERS"] = "0";
        options.env["ORVEX_UPSCALER"] = "taa";
        trigger_vs = ShaderHash("draw_rect_vs");
        options.env["ORVEX_UI_TRIGGER_VS"] = trigger_vs;
    }

    std::string trigger_vs;
    const std::filesystem::path present_trigger = std::filesystem::path{dir.path()} / "present-dump";
};

TEST_F(UpscalerTaaGuest, TaaRunsOnTheProxiesBeforeTheHudAndTheDumpShowsTheGamesColours) {
    ASSERT_EQ(trigger_vs.size(), 16u) << "no hash in the vertex shader's header";
    std::ofstream{std::filesystem::path{dir.path()} / "orvex.ini"} << "output_res=1280x720\n";
    options.env["ORVEX_DEBUG_MOTION"] = "1";
    options.env["ORVEX_PRESENT_DUMP_TRIGGER"] = present_trigger.string();
    StartGuest("taa_frame");

    const std::string taa_line = "TAA: context 1280x720 -> 1280x720 (tonemapped frame), no FSR model\n";
    const bool upscaled = WaitForLine(taa_line) && WaitForLine("Display: host buffer 1280x720 (live)\n");
    const std::filesystem::path dump = dump_dir / "f000_present_1280x720_rgba.raw";
    constexpr std::uintmax_t dump_bytes = std::uintmax_t{OUTPUT_WIDTH} * OUTPUT_HEIGHT * 4;
    bool dumped = false;
    if (upscaled) {
        std::ofstream{present_trigger}.put('\n');
        dumped = orvex::test::WaitFor(120, [&] { return orvex::test::HasSize(dump, dump_bytes); });
    }
    // The passes the Parts keep in the general layout are blitted and copied from it, which the
    // layer only calls a performance matter.
    FinishClean({"For optimal performance"});
    const std::string out = Output();
    ASSERT_TRUE(upscaled) << out << result.err;
    EXPECT_EQ(Count(out, "Scene resolution: raster 1280x720, half-resolution targets 640x360, UI "
                         "1920x1080 (live)\n"),
              1)
        << out;
    EXPECT_EQ(Count(out, taa_line), 1) << out;
    EXPECT_EQ(Count(out, "TAA: remove ORVEX_RENDER_RES"), 0) << out;
    // The debug view looks at the display pass's own target, which it cannot paint over.
    EXPECT_EQ(Count(out, "Camera motion: overlay skipped (depth D32Sfloat, frame R8G8B8A8Srgb "
                         "1920x1080)\n"),
              1)
        << out;

    ASSERT_TRUE(dumped) << out << result.err;
    const std::vector<std::uint8_t> bytes = orvex::test::ReadBytes(dump);
    ASSERT_EQ(bytes.size(), dump_bytes);
    for (const Probe& probe : kProbes) {
        SCOPED_TRACE(probe.where);
        const std::uint8_t* texel = bytes.data() + (std::size_t(probe.y) * OUTPUT_WIDTH + probe.x) * 4;
        EXPECT_NEAR(texel[0], probe.r, probe.tolerance);
        EXPECT_NEAR(texel[1], probe.g, probe.tolerance);
        EXPECT_NEAR(texel[2], probe.b, probe.tolerance);
        EXPECT_EQ(texel[3], 255);
    }
}

// An output size the device cannot make is refused with one line; the run keeps the size in force
// and ends as usual.
TEST_F(UpscalerTaaGuest, ARefusedOutputSizeLeavesTheGameRunning) {
    options.env["ORVEX_RENDER_RES"] = "1280x720";
    options.env["ORVEX_OUTPUT_RES"] = "100000x2";
    StartGuest("taa_frame");
    const bool refused = WaitForLine("Upscaler: ORVEX_OUTPUT_RES=100000x2 refused (a size from 1x1 to ");
    // The game draws its frames with their camera.
    const bool drawing = refused && WaitForLine("Camera motion: scene render size 1920x1080\n");
    FinishClean({"For optimal performance"});
    const std::string out = Output();
    ASSERT_TRUE(refused) << out << result.err;
    EXPECT_TRUE(drawing) << out;
    EXPECT_THAT(out, testing::HasSubstr("); keeping 1920x1080\n"));
    EXPECT_EQ(Count(out, "ORVEX_OUTPUT_RES=100000x2 refused"), 1) << out;
}

} // namespace
