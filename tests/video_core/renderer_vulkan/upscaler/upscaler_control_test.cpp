// The temporal upscaler's frame control: what construction reads from the environment and the
// device, the sizes and jitter each frame start settles, the preset file, the provider switch and
// how long failures last. Real scene targets and camera motion over the texture cache on the
// software driver; the providers are fakes that count what they were asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/video_core/renderer_vulkan/upscaler/upscaler_fixture.h"

namespace {

using UpscalerTest::Size;

// Gives these tests a suite name of their own; setup, fakes and the Make and FrameStart helpers
// come from the fixture unchanged.
class UpscalerControlTest : public UpscalerTest::UpscalerFixture {};

// Runs one construction per row and compares everything it printed, then checks the sizes before
// and after the first frame start, because that start may replace what the environment asked for.
TEST_F(UpscalerControlTest, ConstructionReadsTheEnvironment) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        // The whole of stdout during construction, so a missing, extra or reordered line fails the
        // row. Refusals come before the availability line, output before render.
        std::string line;
        bool enabled;
        // True as soon as ORVEX_RENDER_RES holds any text, even a refused size: "half" gives a
        // fixed 1920x1080, while an empty value counts as unset.
        bool fixed;
        Size output;  // before the first frame start
        Size render;
        // Without a fixed render size the first frame start takes the output from the menu, whose
        // default is 1920x1080: a lone ORVEX_OUTPUT_RES=2560x1440 lasts until then. With
        // ORVEX_RENDER_RES set as well, 2560x1440 stays.
        Size output_after;  // after it
    };
    const Size native{1920, 1080};
    const std::string available =
        "Upscaler: FSR 3.1 available (on) on scene color before compute shader 000000009a9cf8a9\n";
    // Sizes the device can neither make images of nor render to are refused with one line.
    const vk::PhysicalDeviceLimits& limits = instance->GetLimits();
    // A size has to fit both as an image and as a framebuffer, so the smaller of the two device
    // limits counts.
    const u32 max_w = std::min(limits.maxImageDimension2D, limits.maxFramebufferWidth);
    const u32 max_h = std::min(limits.maxImageDimension2D, limits.maxFramebufferHeight);
    const auto refused = [&](const std::string& name, const std::string& value) {
        return "Upscaler: " + name + "=" + value + " refused (a size from 1x1 to " +
               std::to_string(max_w) + "x" + std::to_string(max_h) + "); keeping 1920x1080\n";
    };
    // The three strings straddle the device's limit: the first is the widest size accepted, the
    // others are one pixel too wide and one too high. They are named variables because the rows
    // below keep their c_str() pointers, which must stay valid through the loop.
    const std::string widest = std::to_string(max_w) + "x2";
    const std::string too_wide = std::to_string(max_w + 1) + "x2";
    const std::string too_high = "2x" + std::to_string(max_h + 1);
    // The size text must match in full: a zero side, a sign, a trailing blank or a plain word is
    // refused, and the native size stays for that variable alone. In the 100000x2 row the output
    // falls back to 1920x1080 while the valid 1280x720 render size is still taken.
    const Case cases[] = {
        {{}, available, true, false, native, native, native},
        {{{"ORVEX_UPSCALER", "none"}}, "", false, false, native, native, native},
        {{{"ORVEX_UPSCALER", "fsr3"}}, available, true, false, native, native, native},
        {{{"ORVEX_UPSCALE_BEFORE_CS", "1234abcd"}},
         "Upscaler: FSR 3.1 available (on) on scene color before compute shader 000000001234abcd\n",
         true, false, native, native, native},
        {{{"ORVEX_OUTPUT_RES", "2560x0"}}, refused("ORVEX_OUTPUT_RES", "2560x0") + available, true,
         false, native, native, native},
        {{{"ORVEX_OUTPUT_RES", "wide"}}, refused("ORVEX_OUTPUT_RES", "wide") + available, true,
         false, native, native, native},
        {{{"ORVEX_OUTPUT_RES", ""}}, available, true, false, native, native, native},
        {{{"ORVEX_OUTPUT_RES", "2560x1440"}}, available, true, false, {2560, 1440}, native, native},
        {{{"ORVEX_OUTPUT_RES", "2560x1440"}, {"ORVEX_RENDER_RES", "1280x720"}}, available, true,
         true, {2560, 1440}, {1280, 720}, {2560, 1440}},
        {{{"ORVEX_OUTPUT_RES", widest.c_str()}, {"ORVEX_RENDER_RES", "1280x720"}}, available, true,
         true, {max_w, 2}, {1280, 720}, {max_w, 2}},
        {{{"ORVEX_OUTPUT_RES", "100000x2"}, {"ORVEX_RENDER_RES", "1280x720"}},
         refused("ORVEX_OUTPUT_RES", "100000x2") + available, true, true, native, {1280, 720},
         native},
        {{{"ORVEX_OUTPUT_RES", "-1x-1"}, {"ORVEX_RENDER_RES", "1280x720"}},
         refused("ORVEX_OUTPUT_RES", "-1x-1") + available, true, true, native, {1280, 720}, native},
        {{{"ORVEX_OUTPUT_RES", too_wide.c_str()}, {"ORVEX_RENDER_RES", too_high.c_str()}},
         refused("ORVEX_OUTPUT_RES", too_wide) + refused("ORVEX_RENDER_RES", too_high) + available,
         true, true, native, native, native},
        {{{"ORVEX_OUTPUT_RES", "1280x720 "}, {"ORVEX_RENDER_RES", "+640x360"}},
         refused("ORVEX_OUTPUT_RES", "1280x720 ") + refused("ORVEX_RENDER_RES", "+640x360") +
             available,
         true, true, native, native, native},
        {{{"ORVEX_RENDER_RES", ""}}, available, true, false, native, native, native},
        {{{"ORVEX_RENDER_RES", "half"}}, refused("ORVEX_RENDER_RES", "half") + available, true,
         true, native, native, native},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& [name, value] : c.env) {
            // Must come before Make, since the constructor reads the variables. The label names
            // the row in a failure message.
            setenv(name, value, 1);
            label += std::string{name} + "=" + value + " ";
        }
        SCOPED_TRACE(label);
        EXPECT_EQ(Make(), c.line);
        EXPECT_EQ(upscaler->upscaler_enabled, c.enabled);
        EXPECT_EQ(upscaler->Active(), c.enabled);
        EXPECT_EQ(upscaler->fixed_render, c.fixed);
        EXPECT_EQ(upscaler->output_size, c.output);
        EXPECT_EQ(upscaler->render_size, c.render);
        FrameStart();
        EXPECT_EQ(upscaler->output_size, c.output_after);
        EXPECT_EQ(upscaler->render_size, c.render);
        // With the provider "none" the scene must be drawn as if no upscaler existed: no offset
        // and no mip bias.
        if (!c.enabled) {
            EXPECT_EQ(upscaler->Jitter(), (std::array<f32, 2>{0.0f, 0.0f}));
            EXPECT_EQ(upscaler->SceneMipBias(), 0.0f);
        }
        // Ends this upscaler before the variables are cleared, so the next row starts with neither
        // its state nor its environment.
        upscaler.reset();
        for (const auto& [name, value] : c.env) {
            unsetenv(name);
        }
    }
}

// Without the layer's SDK no FSR 3.1 context can be made: the start says so instead of calling
// FSR 3.1 available; title mode names its provider as before, and nothing else changes.
TEST_F(UpscalerControlTest, WithoutTheSdkTheStartSaysFsr3IsUnavailable) {
    // Set before Make because the availability line is printed during construction.
    providers.fsr3_available = false;
    EXPECT_EQ(Make(), "Upscaler: FSR 3.1 unavailable (built without the FidelityFX SDK)\n");
    // The missing SDK changes the printed line but not the state: the upscaler still counts as
    // enabled and active.
    EXPECT_TRUE(upscaler->upscaler_enabled);
    EXPECT_TRUE(upscaler->Active());
    upscaler.reset();
    // The title flag is also read at construction, hence the reset above and a second Make.
    OrvexSettings::Get().is_brasmere = true;
    EXPECT_EQ(Make(), "Brasmere: temporal infrastructure ready, requested provider fsr3\n");
}

TEST_F(UpscalerControlTest, ConstructionReportsSupportAndTheUiTrigger) {
    setenv("ORVEX_UI_TRIGGER_VS", "00ff00ff", 1);
    // Asks for the FSR 4 choice before construction. fsr4_capable is left unset in the fakes, so
    // the real capability check runs on the device.
    OrvexSettings::Get().upscaler = 2;
    Make();
    // The variable is read as hex without a 0x prefix: "00ff00ff" becomes 0xff00ff. The native
    // trigger keeps its default, because ORVEX_UPSCALE_BEFORE_CS is not set here.
    EXPECT_EQ(upscaler->ui_trigger, 0xff00ffu);
    EXPECT_EQ(upscaler->native_trigger, 0x9a9cf8a9u);
    // The software driver lacks FSR 4's shader features, so the choice moves to fsr3 at once.
    EXPECT_FALSE(OrvexSettings::Get().fsr4_supported);
    EXPECT_EQ(OrvexSettings::Get().upscaler, 1);
    EXPECT_FALSE(upscaler->UseFsr4());
    EXPECT_FALSE(OrvexSettings::Get().dlss_available);
    // The fakes return no DLSS provider by default, and the settings must then carry a reason as
    // text. The ASSERT ends the test if there is none.
    ASSERT_NE(OrvexSettings::Get().dlss_problem.load(), nullptr);
    EXPECT_STREQ(OrvexSettings::Get().dlss_problem.load(),
                 "liborvex_dlss.so and libnvngx_dlss.so are not installed");
    EXPECT_FALSE(upscaler->UseDlss());
    const vk::FormatFeatureFlags blit =
        vk::FormatFeatureFlagBits::eBlitSrc | vk::FormatFeatureFlagBits::eBlitDst;
    // Both blit directions are required, so the masked features are compared with the whole mask;
    // one bit alone would not be enough.
    EXPECT_EQ(upscaler->depth_blit, (scene->Features(vk::Format::eD32SfloatS8Uint) & blit) == blit);
}

// Drives one upscaler through a table of menu settings. Since it lives across the rows, each row
// after the first is also a live change from the one before.
TEST_F(UpscalerControlTest, FrameStartSizesTheSceneFromOutputAndPreset) {
    struct Case {
        // Menu codes as the rows show them: output_res 0 to 3 gives 720, 1080, 1440 and 2160
        // lines, and preset 0 renders at output size, with higher numbers rendering smaller.
        int upscaler, output_res, preset;
        Size output, render;
        // Follows the output size rather than the render size: 960x540 into 1920x1080 is not
        // scaled, while 2560x1440 drawn at 2560x1440 is.
        bool scaled;
        // The values fit 8 * (output width / render width) squared, rounded up. 1920/960 gives 8 *
        // 4 = 32, 1920/1280 gives 18, and 1280/426 gives 72.2, so 73.
        u32 phases;
    };
    // The expected render sizes are even: a third of 1280 is 426.67 and becomes 426. A side
    // rounded differently would change the targets' size and, through the ratio, the phase count.
    const Case cases[] = {
        {1, 1, 3, {1920, 1080}, {960, 540}, false, 32},
        {1, 1, 1, {1920, 1080}, {1280, 720}, false, 18},
        {1, 2, 2, {2560, 1440}, {1506, 848}, true, 24},
        {1, 0, 4, {1280, 720}, {426, 240}, true, 73},
        {1, 3, 1, {3840, 2160}, {2560, 1440}, true, 18},
        {1, 1, 0, {1920, 1080}, {1920, 1080}, false, 8},
        // TAA renders at the output size whatever the preset.
        {4, 2, 3, {2560, 1440}, {2560, 1440}, true, 8},
        // Switched off, the scene is drawn at the output size.
        {0, 1, 3, {1920, 1080}, {1920, 1080}, false, 8},
    };
    Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "upscaler " << c.upscaler << " output " << c.output_res
                                        << " preset " << c.preset);
        OrvexSettings::Values& values = OrvexSettings::Get();
        values.upscaler = c.upscaler;
        values.output_res = c.output_res;
        values.preset = c.preset;
        // Settings written above take effect here and not at the moment they are stored.
        FrameStart();
        EXPECT_EQ(upscaler->output_size, c.output);
        EXPECT_EQ(upscaler->render_size, c.render);
        // The frame start must pass the render size on to the scene targets and also write it back
        // to the settings, or the three would disagree about the scene's size.
        EXPECT_EQ(scene->Size(), (Vulkan::SceneResolution::Size{c.render[0], c.render[1]}));
        EXPECT_EQ(values.scene_width, static_cast<int>(c.render[0]));
        EXPECT_EQ(values.scene_height, static_cast<int>(c.render[1]));
        EXPECT_EQ(upscaler->Scaled(), c.scaled);
        EXPECT_EQ(upscaler->JitterPhases(), c.phases);
        // Compares the render size with the game's own 1920x1080, so it is true for 960x540 and
        // also for 2560x1440.
        EXPECT_EQ(upscaler->RasterScaling(), c.render != (Size{1920, 1080}));
        EXPECT_EQ(upscaler->SceneSize(1920, 1080), c.render);
    }
}

TEST_F(UpscalerControlTest, AFixedRenderSizeHoldsAgainstTheMenu) {
    setenv("ORVEX_RENDER_RES", "640x360", 1);
    Make();
    // A menu change that must have no effect: the 3840x2160 choice is ignored, and the empty
    // output below shows that no resolution line is printed for it.
    OrvexSettings::Get().output_res = 3;
    EXPECT_EQ(FrameStart(), "");
    EXPECT_EQ(upscaler->output_size, (Size{1920, 1080}));
    EXPECT_EQ(upscaler->render_size, (Size{640, 360}));
    EXPECT_TRUE(upscaler->Scaled());
    // False although 640x360 differs from 1920x1080: a size fixed by the environment does not go
    // through raster scaling, unlike one chosen by a preset.
    EXPECT_FALSE(upscaler->RasterScaling());
    // 1920 / 640 = 3, and 8 * 3 * 3 = 72.
    EXPECT_EQ(upscaler->JitterPhases(), 72u);
    // The scene size is bounded by the camera's, or by the render size while it has none.
    EXPECT_EQ(upscaler->SceneSize(1920, 1080), (Size{640, 360}));
    // The bound works per axis: the width stays at 320, being below 640, while the height drops
    // from 1080 to 360.
    EXPECT_EQ(upscaler->SceneSize(320, 1080), (Size{320, 360}));
    // Once the camera has a size it replaces the render size as the bound, even when larger:
    // 1920x1080 now becomes 1600x900 instead of 640x360.
    camera->scene_size = {1600, 900};
    EXPECT_EQ(upscaler->SceneSize(1920, 1080), (Size{1600, 900}));
    // A size with one zero side counts as none, so the bound goes back to 640x360.
    camera->scene_size = {1600, 0};
    EXPECT_EQ(upscaler->SceneSize(1920, 1080), (Size{640, 360}));
}

TEST_F(UpscalerControlTest, TheOutputLineFollowsTheMenuOnce) {
    Make();
    // The first frame start reports the output even though it equals the default. The raster line
    // is absent, since the scene is still at its native size.
    EXPECT_EQ(FrameStart(), "Output resolution: 1920x1080 (live)\n");
    EXPECT_EQ(FrameStart(), "");
    OrvexSettings::Get().output_res = 2;
    bool reset = false;
    // The change is reported once, with both lines. Preset 0 renders at the output size, so the
    // raster is 2560x1440 and its half 1280x720, while the UI stays at 1920x1080.
    EXPECT_EQ(FrameStart(&reset), "Output resolution: 2560x1440 (live)\n"
                                  "Scene resolution: raster 2560x1440, half-resolution targets "
                                  "1280x720, UI 1920x1080 (live)\n");
    // History gathered at the old size cannot be used at the new one, so the size change asks for
    // a reset in that frame only.
    EXPECT_TRUE(reset);
    EXPECT_EQ(FrameStart(&reset), "");
    EXPECT_FALSE(reset);
}

// The offsets are the Halton sequence in base 2 for x and base 3 for y, shifted by -0.5 to lie
// around the pixel centre. The index moves on before the offset is taken, so the first frame uses
// index 1.
TEST_F(UpscalerControlTest, JitterWalksTheHaltonSequenceAndRestartsAfterAReset) {
    Make();
    bool reset = false;
    FrameStart(&reset);
    EXPECT_TRUE(reset) << "the first frame has nothing to keep";
    EXPECT_EQ(upscaler->jitter_index, 1u);
    // Index 1 is 1/2 in base 2 and 1/3 in base 3, giving 0 and -1/6 after the shift.
    EXPECT_FLOAT_EQ(upscaler->Jitter()[0], 0.0f);
    EXPECT_FLOAT_EQ(upscaler->Jitter()[1], 1.0f / 3.0f - 0.5f);
    FrameStart(&reset);
    EXPECT_FALSE(reset);
    EXPECT_EQ(upscaler->jitter_index, 2u);
    // Index 2 is 1/4 and 2/3; index 3, checked next, is 3/4 and 1/9.
    EXPECT_FLOAT_EQ(upscaler->Jitter()[0], 0.25f - 0.5f);
    EXPECT_FLOAT_EQ(upscaler->Jitter()[1], 2.0f / 3.0f - 0.5f);
    FrameStart();
    EXPECT_FLOAT_EQ(upscaler->Jitter()[0], 0.75f - 0.5f);
    EXPECT_FLOAT_EQ(upscaler->Jitter()[1], 1.0f / 9.0f - 0.5f);
    // Eight phases at native size: after the eighth the sequence begins again.
    for (int i = 3; i < 8; ++i) {
        FrameStart();
        EXPECT_GT(upscaler->Jitter()[0], -0.5f);
        EXPECT_LT(upscaler->Jitter()[0], 0.5f);
        EXPECT_GT(upscaler->Jitter()[1], -0.5f);
        EXPECT_LT(upscaler->Jitter()[1], 0.5f);
    }
    EXPECT_EQ(upscaler->jitter_index, 8u);
    FrameStart();
    EXPECT_EQ(upscaler->jitter_index, 1u);
    // Leaves the index past 1, so that the restarts checked below show as a change.
    FrameStart();

    // Jitter off: no offset, a reset, the position kept; on again: a reset and index 1.
    OrvexSettings::Get().jitter = false;
    FrameStart(&reset);
    EXPECT_TRUE(reset);
    EXPECT_EQ(upscaler->Jitter(), (std::array<f32, 2>{0.0f, 0.0f}));
    // With jitter off no step of the sequence is in use. The first jittered frame afterwards takes
    // index 1 again, together with a reset.
    EXPECT_EQ(upscaler->jitter_index, 0u);
    OrvexSettings::Get().jitter = true;
    FrameStart(&reset);
    EXPECT_TRUE(reset);
    EXPECT_EQ(upscaler->jitter_index, 1u);

    // Mask bits: 25 stops the jitter, 24 the whole upscaler.
    runtime_disabled_optimizations.store(1ull << 25);
    FrameStart(&reset);
    EXPECT_TRUE(reset);
    EXPECT_TRUE(upscaler->Active());
    EXPECT_EQ(upscaler->Jitter(), (std::array<f32, 2>{0.0f, 0.0f}));
    runtime_disabled_optimizations.store(1ull << 24);
    FrameStart(&reset);
    EXPECT_TRUE(reset);
    EXPECT_FALSE(upscaler->Active());
    EXPECT_EQ(upscaler->Jitter(), (std::array<f32, 2>{0.0f, 0.0f}));
}

TEST_F(UpscalerControlTest, AFrameWithoutAProviderRunResetsTheHistory) {
    Make();
    FrameStart();
    // Puts the upscaler in the state a frame leaves behind when its provider has run and the
    // history is valid, without recording any commands.
    upscaler->reset_history = false;
    upscaler->ran = true;
    bool reset = true;
    FrameStart(&reset);
    EXPECT_FALSE(reset);
    EXPECT_FALSE(upscaler->reset_history);
    // No upscale point in this frame: the next history starts afresh, without a reported reset.
    FrameStart(&reset);
    EXPECT_FALSE(reset);
    EXPECT_TRUE(upscaler->reset_history);
}

TEST_F(UpscalerControlTest, FrameStartClearsThePerFrameState) {
    Make();
    FrameStart();
    // Sets the state that a frame builds up while it is recorded. If any of it survived the next
    // start, that frame would act on the UI, targets or snapshots of an earlier one.
    upscaler->ui_active = true;
    upscaler->ui_sampled = true;
    upscaler->point_reached = true;
    // The slot numbers have no meaning here; the ids need only be set, so that clearing them
    // shows.
    upscaler->hud_target = Common::SlotId{3};
    upscaler->scene_color = Common::SlotId{4};
    upscaler->blended_seen = upscaler->snapshot_taken = upscaler->reactive_built = true;
    upscaler->ran = true;
    EXPECT_FALSE(upscaler->RasterScaling());
    FrameStart();
    // The UI state is handed on for a single frame: this start moves it into previous_ui, and the
    // next one, after a frame without UI, clears that too.
    EXPECT_TRUE(upscaler->previous_ui);
    EXPECT_FALSE(upscaler->ui_active);
    EXPECT_FALSE(upscaler->ui_sampled);
    EXPECT_FALSE(upscaler->point_reached);
    EXPECT_FALSE(upscaler->hud_target);
    EXPECT_FALSE(upscaler->scene_color);
    EXPECT_FALSE(upscaler->blended_seen || upscaler->snapshot_taken || upscaler->reactive_built);
    EXPECT_FALSE(upscaler->ran);
    FrameStart();
    EXPECT_FALSE(upscaler->previous_ui);
}

// Writes each text to the file, starts a new upscaler and looks at the settings on both sides of
// the 64th frame start, so that reading too early or too late fails.
TEST_F(UpscalerControlTest, ThePresetFileIsReadEverySixtyFourthFrame) {
    struct Case {
        const char* contents;
        // The numbers in the file stand in this order. One that is missing or out of range leaves
        // its setting as it was: "2 9 1" sets the preset to 2 but keeps output 1, and "5 -1 6"
        // changes nothing.
        int preset, output_res, upscaler;
    };
    const Case cases[] = {
        {"2", 2, 1, 1},
        {"2 9 1", 2, 1, 1},
        {"3 2 4", 3, 2, 4},
        {"5 -1 6", 0, 1, 1},
        {"word", 0, 1, 1},
        {"", 0, 1, 1},
    };
    // The process id keeps test processes that run at the same time from writing each other's
    // file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("upscaler_preset_" + std::to_string(::getpid()) + ".txt");
    setenv("ORVEX_PRESET_FILE", path.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        // The settings belong to the process, so without this the values read in the last row
        // would hide a row that must change nothing.
        Reset(OrvexSettings::Get());
        std::FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(c.contents, file);
        std::fclose(file);
        // A new upscaler starts its own frame count, so each row again needs 64 starts.
        Make();
        for (int i = 0; i < 63; ++i) {
            FrameStart();
        }
        EXPECT_EQ(OrvexSettings::Get().preset, 0) << "read only at the 64th frame start";
        FrameStart();
        EXPECT_EQ(OrvexSettings::Get().preset, c.preset);
        EXPECT_EQ(OrvexSettings::Get().output_res, c.output_res);
        EXPECT_EQ(OrvexSettings::Get().upscaler, c.upscaler);
        upscaler.reset();
    }
    // A file that does not open changes nothing.
    std::filesystem::remove(path);
    Reset(OrvexSettings::Get());
    Make();
    for (int i = 0; i < 64; ++i) {
        FrameStart();
    }
    EXPECT_EQ(OrvexSettings::Get().preset, 0);
    EXPECT_EQ(OrvexSettings::Get().upscaler, 1);
}

TEST_F(UpscalerControlTest, APresetFileThatIsNoRegularFileIsSkippedWithoutWaiting) {
    const std::filesystem::path fifo =
        std::filesystem::temp_directory_path() /
        ("upscaler_preset_fifo_" + std::to_string(::getpid()));
    // mkfifo fails on an existing path, and an earlier process with the same id may have left one
    // behind.
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("ORVEX_PRESET_FILE", fifo.c_str(), 1);
    Make();
    // The 64th frame start looks at the file; a FIFO without a writer must not hold it.
    std::future<std::string> polled = std::async(std::launch::async, [&] {
        std::string printed;
        for (int i = 0; i < 64; ++i) {
            printed += FrameStart();
        }
        return printed;
    });
    // The time limit is far above what 64 frame starts should need; it decides between slow and
    // stuck.
    const bool returned = polled.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned) {
        // Lets the waiting open through and its read end, so the test can end.
        ::close(::open(fifo.c_str(), O_WRONLY));
        polled.wait();
    }
    // Removed before the assertion, which leaves the test on failure and would keep the FIFO in
    // the temporary directory.
    std::filesystem::remove(fifo);
    ASSERT_TRUE(returned) << "the frame start waited on the FIFO";
    // All the text of the 64 starts: the output line of the first and a single notice about the
    // FIFO, after which the settings are as before.
    EXPECT_EQ(polled.get(), "Output resolution: 1920x1080 (live)\nUpscaler: ORVEX_PRESET_FILE " +
                                fifo.string() + " is not a regular file, ignored\n");
    EXPECT_EQ(OrvexSettings::Get().preset, 0);
    EXPECT_EQ(OrvexSettings::Get().upscaler, 1);
}

TEST_F(UpscalerControlTest, TheMipBiasFollowsTheRenderToOutputRatio) {
    Make();
    OrvexSettings::Values& values = OrvexSettings::Get();
    values.output_res = 3;
    values.preset = 1;
    FrameStart();
    EXPECT_EQ(values.scene_width, 2560);
    // The bias is log2 of render width over output width: 2560 / 3840 = 2/3 gives about -0.585,
    // which makes textures as sharp as the output needs rather than the smaller raster.
    EXPECT_NEAR(upscaler->SceneMipBias(), std::log2(2560.0 / 3840.0), 1e-5);
    EXPECT_NEAR(upscaler->SceneMipBias(), -0.585, 1e-3);
    // On the native-size path the ratio is taken to the game's own width.
    values.output_res = 1;
    values.preset = 3;
    FrameStart();
    // 960 / 1920 is one half, so the bias is exactly one mip level.
    EXPECT_NEAR(upscaler->SceneMipBias(), -1.0, 1e-5);
    // Choice 4 renders at the output size whatever the preset, so the ratio is 1 and the bias 0,
    // although preset 3 is still set.
    values.upscaler = 4;
    FrameStart();
    EXPECT_EQ(upscaler->SceneMipBias(), 0.0f);
    values.upscaler = 1;
    values.preset = 0;
    FrameStart();
    EXPECT_EQ(upscaler->SceneMipBias(), 0.0f);
    upscaler->failed = true;
    EXPECT_EQ(upscaler->SceneMipBias(), 0.0f);
}

// Follows the numbered FSR 4 fakes as settings change: a replacement must create one provider and
// destroy just the one before it. Leaks or early destruction show in the counts and in
// last_destroyed.
TEST_F(UpscalerControlTest, ANewUpscalerSettingReplacesTheFsr4Provider) {
    Make();
    EXPECT_EQ(providers.fsr4_made, 1);
    FrameStart();
    EXPECT_EQ(providers.fsr4_made, 2) << "the first frame start takes the setting as new";
    EXPECT_EQ(providers.fsr4_destroyed, 1);
    EXPECT_EQ(providers.last_destroyed, 1) << "the old provider goes, the new one stays";
    FrameStart();
    EXPECT_EQ(providers.fsr4_made, 2);

    // The setting holds a plain pointer and the check below compares addresses, not text. Static
    // storage keeps the array valid for as long as the setting may point to it.
    static const char notice[] = "an earlier notice";
    OrvexSettings::Get().upscaler_notice = notice;
    OrvexSettings::Get().upscaler = 5;
    // Marks both providers as failed by hand, to see which of the two marks a new setting clears.
    upscaler->fsr4_failed = true;
    upscaler->dlss_failed = true;
    FrameStart();
    EXPECT_EQ(providers.fsr4_made, 3);
    EXPECT_EQ(providers.fsr4_destroyed, 2);
    EXPECT_EQ(providers.last_destroyed, 2);
    EXPECT_EQ(OrvexSettings::Get().upscaler_notice.load(), notice) << "kept for a non-FSR 4 choice";
    EXPECT_FALSE(upscaler->fsr4_failed);
    EXPECT_TRUE(upscaler->dlss_failed) << "DLSS stays failed for the run";
    EXPECT_FALSE(upscaler->UseDlss());

    OrvexSettings::Get().upscaler = 3;
    FrameStart();
    EXPECT_EQ(providers.fsr4_made, 4);
    // Choosing FSR 4 anew clears the old notice, which would otherwise describe a failure from
    // before the choice.
    EXPECT_EQ(OrvexSettings::Get().upscaler_notice.load(), nullptr);
    upscaler.reset();
    // After the upscaler is gone, destroyed equals made, and the last to go is number 4, the one
    // in use.
    EXPECT_EQ(providers.fsr4_destroyed, 4);
    EXPECT_EQ(providers.last_destroyed, 4);
}

// Three failure marks with different lifetimes are set by hand, and then one setting at a time is
// changed to see which change clears which mark.
TEST_F(UpscalerControlTest, FailuresLastUntilTheirConfigurationChanges) {
    Make();
    OrvexSettings::Values& values = OrvexSettings::Get();
    FrameStart();

    // `failed`: until the preset changes, the upscaler is switched off or the output changes.
    const auto fail = [&] {
        upscaler->failed = true;
        FrameStart();
        EXPECT_TRUE(upscaler->failed);
        EXPECT_FALSE(upscaler->Active());
        EXPECT_EQ(upscaler->Jitter(), (std::array<f32, 2>{0.0f, 0.0f}));
    };
    fail();
    values.preset = 2;
    FrameStart();
    EXPECT_FALSE(upscaler->failed);
    EXPECT_TRUE(upscaler->Active());
    EXPECT_NE(upscaler->Jitter(), (std::array<f32, 2>{0.0f, 0.0f}));
    fail();
    values.upscaler = 0;
    FrameStart();
    EXPECT_FALSE(upscaler->failed);
    // Switching off has cleared the mark; the upscaler must be on again, with a frame start behind
    // it, before the next failure is tried, or its inactivity would prove nothing.
    values.upscaler = 1;
    FrameStart();
    fail();
    values.output_res = 2;
    FrameStart();
    EXPECT_FALSE(upscaler->failed);

    // `fsr4_failed`: until the upscaler setting or the output changes, not the preset.
    upscaler->fsr4_failed = true;
    // Only the preset changes here, which is enough to clear failed but must leave fsr4_failed
    // set.
    values.preset = 3;
    FrameStart();
    EXPECT_TRUE(upscaler->fsr4_failed);
    values.output_res = 1;
    FrameStart();
    EXPECT_FALSE(upscaler->fsr4_failed);
    upscaler->fsr4_failed = true;
    values.upscaler = 4;
    FrameStart();
    EXPECT_FALSE(upscaler->fsr4_failed);

    // `dlss_failed`: for the rest of the run.
    upscaler->dlss_failed = true;
    // Changes the upscaler, the output and the preset together, so none of the events that clear
    // the other marks may clear this one. The second frame start covers a delayed clear.
    values.upscaler = 1;
    values.output_res = 2;
    values.preset = 0;
    FrameStart();
    FrameStart();
    EXPECT_TRUE(upscaler->dlss_failed);
}

TEST_F(UpscalerControlTest, TitleModeSizesTheSceneFromTheCamera) {
    OrvexSettings::Get().is_brasmere = true;
    EXPECT_EQ(Make(), "Brasmere: temporal infrastructure ready, requested provider fsr3\n");
    // Scaled holds from construction on in title mode, although output and render size are still
    // equal.
    EXPECT_TRUE(upscaler->Scaled());
    FrameStart();
    // Until the camera knows a scene size, the render size stays at 1920x1080; from then on each
    // frame start takes the camera's.
    EXPECT_EQ(upscaler->render_size, (Size{1920, 1080}));
    camera->scene_size = {1280, 720};
    FrameStart();
    EXPECT_EQ(upscaler->render_size, (Size{1280, 720}));
    // The smaller size here is the game's own choice, so the raster must not be scaled a second
    // time.
    EXPECT_FALSE(upscaler->RasterScaling());
    EXPECT_EQ(upscaler->SceneSize(1920, 1080), (Size{1280, 720}));
}

} // namespace
