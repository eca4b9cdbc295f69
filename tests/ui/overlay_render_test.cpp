// Overlay frames on the software device, read back: nothing at all while nothing is visible, the
// performance text in each corner at the UI scale with its opacity and font size, the UI scale per
// image height, the frame delta after a pause, and the life of a texture.
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "tests/ui/overlay_fixture.h"

namespace OverlayTest {
namespace {

constexpr Pixel Black{0, 0, 0, 255};

// Gives null for a name that was never submitted. ImGui keeps a window after it stops being drawn,
// so a pointer alone does not prove that it is on screen; callers check WasActive where that
// matters.
ImGuiWindow* Window(const char* name) {
    return ImGui::FindWindowByName(name);
}

class OverlayRenderTest : public OverlayFixture {};

TEST_F(OverlayRenderTest, NothingIsRecordedWhileNothingIsVisible) {
    ASSERT_FALSE(OrvexOverlay::Visible());
    Target target{*instance, 320, 180};
    // Other cases in this process may have drawn frames already, so the counter is compared with
    // this starting value and never with zero.
    const u64 drawn = OrvexOverlay::DrawnFrames();
    target.Render({10, 20, 30, 255});
    EXPECT_EQ(OrvexOverlay::DrawnFrames(), drawn);
    // Changed gives the box of pixels that differ from the colour as left, top, right, bottom, the
    // last two exclusive. Four zeros mean that no pixel differs.
    EXPECT_EQ(target.Changed({10, 20, 30, 255}), (std::array<u32, 4>{0, 0, 0, 0}));

    OrvexSettings::Get().show_fps = true;
    EXPECT_TRUE(OrvexOverlay::Visible());
    target.RenderSettled({10, 20, 30, 255});
    // RenderSettled accounts for two drawn frames. ImGui fits a window to the contents it measured
    // a frame earlier, so a single frame could still show an old size or position.
    EXPECT_EQ(OrvexOverlay::DrawnFrames(), drawn + 2);
    EXPECT_NE(target.Changed({10, 20, 30, 255}), (std::array<u32, 4>{0, 0, 0, 0}));

    OrvexSettings::Get().overlay_items = 0;
    EXPECT_TRUE(OrvexOverlay::Visible()) << "the text is on, even with nothing chosen in it";
    target.RenderSettled({10, 20, 30, 255});
    EXPECT_EQ(target.Changed({10, 20, 30, 255}), (std::array<u32, 4>{0, 0, 0, 0})) << "an empty text shows no window";
}

TEST_F(OverlayRenderTest, PerformanceTextSitsInItsCornerAtTheUiScale) {
    OrvexSettings::Get().show_fps = true;
    struct Size {
        u32 width, height;
        float scale;
    };
    for (const Size size : {Size{1920, 1080, 1.0f}, Size{1280, 720, 0.75f}}) {
        Target target{*instance, size.width, size.height};
        for (int corner = 0; corner < 4; ++corner) {
            SCOPED_TRACE(testing::Message() << size.height << " rows, corner " << corner);
            OrvexSettings::Get().overlay_corner = corner;
            target.RenderSettled();
            ImGuiWindow* window = Window("##fps");
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(window->WasActive);
            const float margin = 12.0f * size.scale;
            // Corners count 0 top left, 1 top right, 2 bottom left, 3 bottom right: odd numbers
            // are on the right, 2 and above at the bottom.
            const bool right = corner == 1 || corner == 3, bottom = corner >= 2;
            const float left_edge = window->Pos.x, top_edge = window->Pos.y;
            const float right_edge = left_edge + window->Size.x, bottom_edge = top_edge + window->Size.y;
            // The margin is measured from the nearest image edge. At 720 rows it is 12 * 0.75 = 9
            // pixels, so in corner 3 the window should end near x = 1271 and y = 711.
            EXPECT_NEAR(right ? size.width - right_edge : left_edge, margin, 1.0f);
            EXPECT_NEAR(bottom ? size.height - bottom_edge : top_edge, margin, 1.0f);
            // What was drawn is the window and nothing else.
            const auto box = target.Changed(Black);
            // Comparing all four edges catches both stray drawing outside the window and a window
            // that is placed correctly but only partly drawn. It relies on the default clear
            // colour of RenderSettled being Black.
            EXPECT_NEAR(box[0], left_edge, 1.5);
            EXPECT_NEAR(box[1], top_edge, 1.5);
            EXPECT_NEAR(box[2], right_edge, 1.5);
            EXPECT_NEAR(box[3], bottom_edge, 1.5);
        }
    }
}

TEST_F(OverlayRenderTest, BackgroundOpacityAndFontSize) {
    auto& settings = OrvexSettings::Get();
    settings.show_fps = true;
    settings.overlay_corner = 0;
    Target target{*instance, 1920, 1080};
    // A pixel of the window's top padding, clear of text and border.
    const auto padding_pixel = [&] {
        ImGuiWindow* window = Window("##fps");
        // At 1080 rows the top padding is 14 pixels, so 6 pixels down is still above the first
        // line of text. The window is looked up on each call because its size and position may
        // change between frames.
        return target.At(static_cast<u32>(window->Pos.x + window->Size.x / 2), static_cast<u32>(window->Pos.y + 6));
    };
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    for (const int opacity : {0, 50, 100}) {
        SCOPED_TRACE(opacity);
        settings.overlay_opacity = opacity;
        target.RenderSettled();
        const float alpha = static_cast<float>(opacity) / 100.0f;
        const Pixel pixel = padding_pixel();
        // The image is cleared to black, which adds nothing to the blend, so the result is the
        // style colour times the opacity. At 50 each channel is half the style's value, and at 0
        // the pixel stays black. The style's own alpha plays no part in the expected value.
        EXPECT_NEAR(pixel.r, background.x * alpha * 255.0f, 1.5);
        EXPECT_NEAR(pixel.g, background.y * alpha * 255.0f, 1.5);
        EXPECT_NEAR(pixel.b, background.z * alpha * 255.0f, 1.5);
    }

    // The padding follows the UI scale and not overlay_scale, so it is the same for all three
    // measurements. Taking it off both sides leaves the text alone; with it included, doubling the
    // font would not double the size.
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    const auto text_size = [&](int scale) {
        settings.overlay_scale = scale;
        target.RenderSettled();
        ImGuiWindow* window = Window("##fps");
        return ImVec2(window->Size.x - 2 * padding.x, window->Size.y - 2 * padding.y);
    };
    const ImVec2 normal = text_size(100), large = text_size(200), small = text_size(50);
    EXPECT_NEAR(large.y, 2 * normal.y, 2.0);
    EXPECT_NEAR(large.x, 2 * normal.x, 6.0);
    EXPECT_NEAR(small.y, normal.y / 2, 2.0);
}

TEST_F(OverlayRenderTest, TheOneLineAndStackedLayouts) {
    auto& settings = OrvexSettings::Get();
    settings.show_fps = true;
    // Three items are switched on, so the two layouts have something to arrange differently.
    settings.overlay_items = 0x7;
    Target target{*instance, 640, 360};
    settings.overlay_layout = 0;
    target.RenderSettled();
    const ImVec2 line = Window("##fps")->Size;
    settings.overlay_layout = 1;
    target.RenderSettled();
    const ImVec2 stacked = Window("##fps")->Size;
    // Size includes the vertical padding, which does not grow with the number of lines. The factor
    // is therefore kept below the plain ratio of line counts.
    EXPECT_GT(stacked.y, line.y * 1.8f);
    EXPECT_LT(stacked.x, line.x);
    // Read while layout 1 is still set, since the line break between the items belongs to the
    // stacked text.
    EXPECT_NE(OrvexOverlay::OverlayText().find(" ms\nFSR 3.1"), std::string::npos);
}

TEST_F(OverlayRenderTest, TheUiScaleFollowsTheImageHeight) {
    OrvexSettings::Get().show_fps = true;
    struct Row {
        u32 width, height;
        float scale;
        ImVec2 padding;
    };
    // Back at 1080 rows the padding is the style's own again, not a rescale of a rescale.
    const Row rows[] = {
        {1920, 1080, 1.0f, {16, 14}}, {1280, 720, 0.75f, {12, 10}},  {1920, 1080, 1.0f, {16, 14}},
        {3840, 2160, 2.0f, {32, 28}}, {1920, 1080, 1.0f, {16, 14}},  {1920, 1090, 1.0f, {16, 14}},
        {640, 360, 0.75f, {12, 10}},  {1920, 1080, 1.0f, {16, 14}},
    };
    // The order of the rows matters, because the overlay's style carries over from one target to
    // the next. At 720 rows 14 * 0.75 = 10.5 is cut to 10; scaling that back by 1 / 0.75 would
    // give 13, so the 14 expected at 1080 shows that the scale starts from the unscaled style.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.height);
        Target target{*instance, row.width, row.height};
        target.Render();
        // The applied scale has a lower bound: 720 / 1080 is about 0.67 and 360 / 1080 about 0.33,
        // yet both rows expect 0.75. The 1090 row follows a 1080 one and keeps 1.0, as a change of
        // under one percent is not applied.
        EXPECT_FLOAT_EQ(OrvexOverlay::base_scale, row.scale);
        EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, row.scale);
        EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, row.padding.x);
        EXPECT_EQ(ImGui::GetStyle().WindowPadding.y, row.padding.y);
    }
    EXPECT_FLOAT_EQ(OrvexOverlay::UiScale(1090), 1090.0f / 1080.0f) << "a scale the style does not follow";
}

TEST(OverlayFrameClock, UsableFrameTimesAndTheirAverage) {
    using Clock = OrvexOverlay::FrameClock::Clock;
    using std::chrono::milliseconds;
    OrvexOverlay::FrameClock clock;
    const Clock::time_point t0 = Clock::now();
    // The refused first call still stores t0, which is what the next call measures its 20 ms from.
    EXPECT_EQ(clock.Step(t0), std::nullopt) << "no previous frame";
    EXPECT_FLOAT_EQ(*clock.Step(t0 + milliseconds(20)), 20.0f);
    EXPECT_FLOAT_EQ(clock.average_ms, 20.0f) << "the first usable time is the average";
    EXPECT_FLOAT_EQ(*clock.Step(t0 + milliseconds(30)), 10.0f);
    // Later times enter with a weight of 0.05: 0.95 * 20 + 0.05 * 10 = 19.5 ms.
    EXPECT_FLOAT_EQ(clock.average_ms, 0.95f * 20.0f + 0.05f * 10.0f);
    const float average = clock.average_ms;
    // The previous step was at 30 ms, so this is exactly 1000 ms and already too long. The last
    // check below accepts 999 ms, which puts the limit between the two.
    EXPECT_EQ(clock.Step(t0 + milliseconds(1030)), std::nullopt) << "a pause of a second";
    EXPECT_EQ(clock.Step(t0 + milliseconds(1030)), std::nullopt) << "no time at all";
    EXPECT_EQ(clock.Step(t0 + milliseconds(1000)), std::nullopt) << "time going back";
    EXPECT_FLOAT_EQ(clock.average_ms, average);
    // A refused step still moves the stored time, even backwards. The previous call left it at
    // 1000, giving 1999 - 1000 = 999; had it stayed at 1030, this would be 969.
    EXPECT_FLOAT_EQ(*clock.Step(t0 + milliseconds(1999)), 999.0f);
}

TEST_F(OverlayRenderTest, AFrameAfterAPauseAdvancesBySixtiethOfASecond) {
    OrvexSettings::Get().show_fps = true;
    Target target{*instance, 320, 180};
    target.Render();
    // Moving the stored time back imitates a pause without sleeping. The next frame sees at least
    // two seconds, which Step refuses, so ImGui gets the fixed 1/60 and the average is left alone.
    OrvexOverlay::frame_clock.last = OrvexOverlay::FrameClock::Clock::now() - std::chrono::seconds(2);
    const float average = OrvexOverlay::frame_clock.average_ms;
    target.Render();
    EXPECT_FLOAT_EQ(ImGui::GetIO().DeltaTime, 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(OrvexOverlay::frame_clock.average_ms, average);

    OrvexOverlay::frame_clock.last = OrvexOverlay::FrameClock::Clock::now() - std::chrono::milliseconds(25);
    target.Render();
    // Real time also passes between setting the clock and rendering, so 25 ms is only a lower
    // bound and an exact comparison would fail on a slow machine.
    EXPECT_GE(ImGui::GetIO().DeltaTime, 0.025f);
    EXPECT_LT(ImGui::GetIO().DeltaTime, 0.999f);
}

TEST_F(OverlayRenderTest, ARetiredTextureIsDestroyedAfterTheFramesInFlight) {
    OrvexSettings::Get().show_fps = true;
    Target target{*instance, 320, 180};
    const std::vector<u8> pixels(4 * 4 * 4, 0x80);
    OrvexOverlay::Texture* texture;
    {
        // CreateTexture runs under imgui_mutex and only queues the picture; the upload happens in
        // the next rendered frame. The inner scope releases the lock before that frame.
        std::scoped_lock lock{OrvexOverlay::imgui_mutex};
        texture = OrvexOverlay::CreateTexture(4, 4, pixels.data());
    }
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->status, OrvexOverlay::TextureStatus::WantCreate);
    target.Render();
    EXPECT_EQ(texture->status, OrvexOverlay::TextureStatus::Ok);
    EXPECT_TRUE(texture->pixels.empty()) << "the pixels are let go once uploaded";

    OrvexOverlay::RetireTexture(texture);
    // The texture outlives its retirement by one frame for each swapchain image, and the frame
    // after those destroys it. Destroying it sooner could pull the descriptor set from under a
    // command buffer that is still executing.
    for (u32 frame = 0; frame < SwapchainImages; ++frame) {
        target.Render();
        EXPECT_EQ(texture->status, OrvexOverlay::TextureStatus::WantDestroy) << "frame " << frame;
        EXPECT_TRUE(texture->set) << "frames in flight may still draw it";
    }
    target.Render();
    EXPECT_EQ(texture->status, OrvexOverlay::TextureStatus::Destroyed);
    EXPECT_FALSE(texture->set);
    std::scoped_lock lock{OrvexOverlay::imgui_mutex};
    // Freed last, because the status and set checks above still read the object after its device
    // side is gone.
    OrvexOverlay::FreeTexture(texture);
}

TEST_F(OverlayRenderTest, ANoticeShowsInTheBottomRightCornerUntilItExpires) {
    Target target{*instance, 1280, 720};
    // A minute is long enough that the notice cannot run out while the frames are rendered. The
    // notice alone makes the overlay visible, as show_fps is not set here.
    OrvexOverlay::ShowNotice("Screenshot saved", 60'000);
    EXPECT_TRUE(OrvexOverlay::Visible());
    target.RenderSettled();
    ImGuiWindow* window = Window("##notice");
    ASSERT_NE(window, nullptr);
    EXPECT_NEAR(1280 - (window->Pos.x + window->Size.x), 12 * 0.75, 1.0);
    EXPECT_NEAR(720 - (window->Pos.y + window->Size.y), 12 * 0.75, 1.0);
    // The new notice replaces the first, which still had most of its minute left. With a duration
    // of zero it has expired by the time Visible is asked.
    OrvexOverlay::ShowNotice("gone", 0);
    EXPECT_FALSE(OrvexOverlay::Visible());
}

} // namespace
} // namespace OverlayTest
