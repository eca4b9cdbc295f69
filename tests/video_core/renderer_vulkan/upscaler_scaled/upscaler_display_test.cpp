// Display redirection: the passes after the output-size UI switch land in output-size images, one
// host display image per guest display buffer, and the presenter's question which image to show,
// asked from the presenter's own thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "tests/video_core/renderer_vulkan/upscaler_scaled/upscaler_scaled_fixture.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

namespace fs = std::filesystem;
using namespace UpscalerScaledTest;
using Target = Vulkan::TemporalUpscaler::Target;
using Display = Vulkan::TemporalUpscaler::Display;

class UpscalerDisplayTest : public ScaledFixture {
protected:
    void SetUp() override {
        ScaledFixture::SetUp();
        Make();
        hud = HudTarget();
        display_a = SmallSurface(display_a_offset, vk::Format::eR8G8B8A8Unorm, true);
        display_b = SmallSurface(display_b_offset, vk::Format::eR8G8B8A8Unorm, true);
        FrameStart();
    }

    // One frame whose HUD switches to the UI images, then the display pass of `display`.
    bool UiFrameThenDisplay(Common::SlotId display, Target& target, std::string* printed = nullptr) {
        HudDraw(hud);
        EXPECT_TRUE(upscaler->ui_active);
        FrameStart();
        bool redirected = false;
        const std::string text = DisplayPass(display, target, redirected);
        if (printed != nullptr) {
            *printed = text;
        }
        return redirected;
    }

    Common::SlotId hud;
    Common::SlotId display_a;
    Common::SlotId display_b;
};

TEST_F(UpscalerDisplayTest, TheHudTargetRedirectsIntoTheUiImageWhileTheUiIsActive) {
    Target target{};
    bool redirected = false;
    DisplayPass(hud, target, redirected);
    EXPECT_FALSE(redirected) << "no UI yet";
    HudDraw(hud);
    DisplayPass(hud, target, redirected, vk::Format::eR8G8B8A8Srgb);
    ASSERT_TRUE(redirected);
    EXPECT_TRUE(target.ui);
    EXPECT_EQ(target.layout, vk::ImageLayout::eGeneral);
    EXPECT_EQ(target.width, 2560u);
    EXPECT_EQ(target.height, 1440u);
    // The same format gives the same view.
    Target again{};
    DisplayPass(hud, again, redirected, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(again.view, target.view);
    EXPECT_EQ(upscaler->ui_mirrors.size(), 1u);
}

TEST_F(UpscalerDisplayTest, TwoDisplayBuffersEachValidOnlyAfterTheirOwnPass) {
    Target target{};
    std::string printed;
    ASSERT_TRUE(UiFrameThenDisplay(display_a, target, &printed));
    EXPECT_EQ(printed, "Display: host buffer 2560x1440 (live)\n");
    EXPECT_FALSE(target.ui);
    EXPECT_EQ(target.width, 2560u);
    EXPECT_EQ(target.height, 1440u);
    Display shown_a{};
    EXPECT_TRUE(Shown(display_a_offset, &shown_a));
    EXPECT_EQ(shown_a.width, 2560u);
    EXPECT_EQ(shown_a.height, 1440u);
    EXPECT_EQ(shown_a.format, vk::Format::eR8G8B8A8Unorm);
    EXPECT_FALSE(Shown(display_b_offset));

    ASSERT_TRUE(UiFrameThenDisplay(display_b, target, &printed));
    EXPECT_EQ(printed, "Display: host buffer 2560x1440 (live)\n");
    Display shown_b{};
    EXPECT_TRUE(Shown(display_b_offset, &shown_b));
    EXPECT_NE(shown_b.image, shown_a.image);

    // Back to the first: its image is kept, not made again.
    ASSERT_TRUE(UiFrameThenDisplay(display_a, target, &printed));
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(Shown(display_a_offset, &shown_a));
    EXPECT_NE(shown_b.image, shown_a.image);
}

TEST_F(UpscalerDisplayTest, AFrameWithoutUiShowsTheGuestBufferAgain) {
    Target target{};
    ASSERT_TRUE(UiFrameThenDisplay(display_a, target));
    ASSERT_TRUE(Shown(display_a_offset));
    // A frame whose HUD never switched.
    FrameStart();
    bool redirected = true;
    DisplayPass(display_a, target, redirected);
    EXPECT_FALSE(redirected);
    EXPECT_FALSE(Shown(display_a_offset));
}

TEST_F(UpscalerDisplayTest, TheFirstPassOnAnythingElseEndsTheDisplay) {
    Target target{};
    ASSERT_TRUE(UiFrameThenDisplay(display_a, target));
    const Common::SlotId other = SmallSurface(other_offset, vk::Format::eR8G8B8A8Unorm, false);
    bool redirected = true;
    DisplayPass(other, target, redirected);
    EXPECT_FALSE(redirected);
    EXPECT_FALSE(upscaler->previous_ui);
    // A later pass on the display buffer in the same frame belongs to no UI frame.
    DisplayPass(display_a, target, redirected);
    EXPECT_FALSE(redirected);
    EXPECT_FALSE(Shown(display_a_offset));
}

// A game whose camera block is not recognised has no frame starts: its HUD stays in its own target
// and its display pass samples that. A frame whose camera went away still shows the HUD it put
// into the UI images, and the frames after it keep theirs.
TEST_F(UpscalerDisplayTest, FramesWithoutACameraKeepTheirHudInTheGameTarget) {
    const auto sampled = [&] {
        VideoCore::ImageViewInfo info{};
        info.format = vk::Format::eR8G8B8A8Unorm;
        vk::ImageView view{};
        vk::ImageLayout layout{};
        return upscaler->RedirectSampled(hud, info, view, layout);
    };
    const Common::SlotId other = SmallSurface(other_offset, vk::Format::eR8G8B8A8Unorm, false);
    Target target{};
    bool redirected = false;

    // No frame start ever, with sizes that scale from the start: the HUD draw leaves the frame
    // to the game.
    upscaler.reset();
    setenv("ORVEX_RENDER_RES", "1920x1080", 1);
    setenv("ORVEX_OUTPUT_RES", "2560x1440", 1);
    Make();
    ASSERT_TRUE(upscaler->Scaled());
    HudDraw(hud);
    EXPECT_FALSE(upscaler->ui_active);
    upscaler->OnDisplayWithoutCamera();
    EXPECT_FALSE(sampled());
    DisplayPass(display_a, target, redirected);
    EXPECT_FALSE(redirected);
    EXPECT_FALSE(Shown(display_a_offset));

    // A frame with a camera, then one whose camera went away after its start.
    FrameStart();
    ASSERT_TRUE(UiFrameThenDisplay(display_a, target));
    DisplayPass(other, target, redirected);
    HudDraw(hud);
    ASSERT_TRUE(upscaler->ui_active) << "this frame began with a start";
    upscaler->OnDisplayWithoutCamera();
    upscaler->OnDisplayWithoutCamera();
    EXPECT_TRUE(sampled()) << "its display pass shows the UI images";
    DisplayPass(display_a, target, redirected);
    EXPECT_TRUE(redirected);
    EXPECT_TRUE(Shown(display_a_offset));

    // The next frame, without a start, keeps its HUD in the game's target.
    DisplayPass(other, target, redirected);
    HudDraw(hud);
    EXPECT_FALSE(upscaler->ui_active);
    upscaler->OnDisplayWithoutCamera();
    EXPECT_FALSE(sampled());
    DisplayPass(display_a, target, redirected);
    EXPECT_FALSE(redirected);
    EXPECT_FALSE(Shown(display_a_offset));

    // A frame start brings the output-size UI back.
    DisplayPass(other, target, redirected);
    FrameStart();
    ASSERT_TRUE(UiFrameThenDisplay(display_a, target));
}

TEST_F(UpscalerDisplayTest, ACancelledPassShowsTheGuestBuffer) {
    Target target{};
    ASSERT_TRUE(UiFrameThenDisplay(display_a, target));
    upscaler->CancelDisplay(display_b);
    EXPECT_TRUE(Shown(display_a_offset));
    upscaler->CancelDisplay(display_a);
    EXPECT_FALSE(Shown(display_a_offset));
}

TEST_F(UpscalerDisplayTest, ASwizzledSampledViewAddsOneMirrorReusedNextFrame) {
    HudDraw(hud);
    FrameStart();
    VideoCore::ImageViewInfo plain{};
    plain.format = vk::Format::eR8G8B8A8Unorm;
    VideoCore::ImageViewInfo swizzled = plain;
    swizzled.mapping = vk::ComponentMapping{vk::ComponentSwizzle::eB, vk::ComponentSwizzle::eG,
                                            vk::ComponentSwizzle::eR, vk::ComponentSwizzle::eOne};
    vk::ImageView view{};
    vk::ImageLayout layout{};
    ASSERT_TRUE(upscaler->RedirectSampled(hud, plain, view, layout));
    EXPECT_EQ(layout, vk::ImageLayout::eGeneral);
    EXPECT_TRUE(upscaler->ui_sampled);
    const vk::ImageView plain_view = view;
    const size_t mirrors = upscaler->ui_mirrors.size();
    ASSERT_TRUE(upscaler->RedirectSampled(hud, swizzled, view, layout));
    const vk::ImageView swizzled_view = view;
    EXPECT_NE(swizzled_view, plain_view);
    EXPECT_EQ(upscaler->ui_mirrors.size(), mirrors + 1);

    HudDraw(hud);
    FrameStart();
    ASSERT_TRUE(upscaler->RedirectSampled(hud, swizzled, view, layout));
    EXPECT_EQ(view, swizzled_view);
    EXPECT_EQ(upscaler->ui_mirrors.size(), mirrors + 1);
}

TEST_F(UpscalerDisplayTest, SamplingAnotherSlotIsLeftAloneAndRecordsNothing) {
    HudDraw(hud);
    FrameStart();
    runtime->FlushBarriers();
    const u64 recorded = scheduler->RecordedBytes();
    VideoCore::ImageViewInfo info{};
    vk::ImageView view{};
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;
    EXPECT_FALSE(upscaler->RedirectSampled(display_a, info, view, layout));
    EXPECT_FALSE(view);
    EXPECT_EQ(layout, vk::ImageLayout::eUndefined);
    EXPECT_FALSE(upscaler->ui_sampled);
    EXPECT_EQ(scheduler->RecordedBytes(), recorded);
    // Nor the HUD target of a frame without UI.
    FrameStart();
    EXPECT_FALSE(upscaler->RedirectSampled(hud, info, view, layout));
}

TEST_F(UpscalerDisplayTest, ANewOutputSizeRemakesTheDisplayImageWithItsLine) {
    Target target{};
    ASSERT_TRUE(UiFrameThenDisplay(display_a, target));
    Display before{};
    ASSERT_TRUE(Shown(display_a_offset, &before));
    // The new size holds from the next frame start; that frame's HUD makes the UI at it.
    OrvexSettings::Get().output_res = 3;
    FrameStart();
    std::string printed;
    ASSERT_TRUE(UiFrameThenDisplay(display_a, target, &printed));
    EXPECT_EQ(printed, "Display: host buffer 3840x2160 (live)\n");
    EXPECT_EQ(target.width, 3840u);
    EXPECT_EQ(target.height, 2160u);
    Display after{};
    ASSERT_TRUE(Shown(display_a_offset, &after));
    EXPECT_EQ(after.width, 3840u);
    EXPECT_EQ(after.height, 2160u);
}

// The presenter asks while the GPU thread waits for the GPU to rebuild the display image, holding
// the submission lock that wait needs, as a presenter submitting its frame does: the answer comes
// at once, and says to show the guest buffer.
TEST_F(UpscalerDisplayTest, ThePresenterIsAnsweredDuringARebuildWithoutWaiting) {
    Target target{};
    ASSERT_TRUE(UiFrameThenDisplay(display_a, target));
    OrvexSettings::Get().output_res = 3;
    FrameStart();
    HudDraw(hud);
    FrameStart();

    std::promise<bool> answered;
    std::future<bool> answer = answered.get_future();
    std::atomic<bool> armed{true};
    bool in_time = false;
    std::thread presenter;
    scheduler->SetSubmitHook([&](Vulkan::SubmitInfo&) {
        if (!armed.exchange(false)) {
            return;
        }
        // Inside the rebuild's wait, under the submission lock.
        presenter = std::thread([&] {
            Display shown{};
            answered.set_value(upscaler->DisplayOverride(TextureCacheTest::BASE + display_a_offset,
                                                         shown));
        });
        // Generous: a presenter that has to wait for the rebuild never gets here in time.
        in_time = answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    });
    bool redirected = false;
    const std::string printed = DisplayPass(display_a, target, redirected);
    scheduler->SetSubmitHook({});
    if (presenter.joinable()) {
        presenter.join();
    }
    EXPECT_FALSE(armed.load()) << "the rebuild waited for the GPU";
    EXPECT_TRUE(in_time) << "the presenter waited for the GPU thread's rebuild";
    EXPECT_FALSE(answer.get()) << "the image being rebuilt is not shown";
    EXPECT_TRUE(redirected);
    EXPECT_EQ(printed, "Display: host buffer 3840x2160 (live)\n");
    EXPECT_TRUE(Shown(display_a_offset));
}

// A presenter with its own scheduler on its own thread; a present dump is recorded on that
// scheduler, so the file appears once that scheduler's work is done.
TEST_F(UpscalerDisplayTest, APresentDumpIsRecordedOnThePresentersScheduler) {
    const fs::path dir = fs::temp_directory_path() / ("orvex_present_dump_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path trigger = dir / "trigger";
    // Read at the first present dump of the process.
    setenv("ORVEX_PRESENT_DUMP_TRIGGER", trigger.c_str(), 1);
    setenv("ORVEX_DUMP_DIR", dir.c_str(), 1);

    const Common::SlotId bgra = SmallSurface(bgra_offset, vk::Format::eB8G8R8A8Unorm, true);
    OrvexSettings::Get().output_res = 3;
    FrameStart();
    HudDraw(hud);
    FrameStart();
    Target target{};
    bool redirected = false;
    DisplayPass(bgra, target, redirected, vk::Format::eB8G8R8A8Unorm);
    ASSERT_TRUE(redirected);
    runtime->FlushBarriers();
    scheduler->Finish();
    std::ofstream{trigger} << "x";

    Vulkan::Scheduler present_scheduler{*instance, false};
    upscaler->SetPresentScheduler(&present_scheduler);
    // The presenter's query, on a thread of its own; returns what it printed until the dump, if
    // any, was written.
    const auto query = [&](u64 offset, Display& display, bool& shown) {
        std::string printed;
        std::thread presenter([&] {
            testing::internal::CaptureStdout();
            shown = upscaler->DisplayOverride(TextureCacheTest::BASE + offset, display);
            std::promise<void> written;
            present_scheduler.DeferPriorityOperation([&written] { written.set_value(); });
            present_scheduler.Finish();
            written.get_future().wait();
            printed = testing::internal::GetCapturedStdout();
        });
        presenter.join();
        return printed;
    };
    bool shown = false;
    Display display{};
    const fs::path file = dir / "f000_present_3840x2160_bgra.raw";
    std::string printed;
    {
        // The draw scheduler does not carry the dump: it is done with its work before the query.
        testing::internal::CaptureStdout();
        shown = upscaler->DisplayOverride(TextureCacheTest::BASE + bgra_offset, display);
        scheduler->Finish();
        printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, "") << "said once the file is written";
        EXPECT_FALSE(fs::exists(file));
        std::promise<void> written;
        testing::internal::CaptureStdout();
        present_scheduler.DeferPriorityOperation([&written] { written.set_value(); });
        present_scheduler.Finish();
        written.get_future().wait();
        printed = testing::internal::GetCapturedStdout();
    }
    ASSERT_TRUE(shown);
    EXPECT_EQ(display.format, vk::Format::eB8G8R8A8Unorm);
    EXPECT_EQ(printed, "Dump: frame 0 -> " + dir.string() + "\n");
    EXPECT_FALSE(fs::exists(trigger));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 3840u * 2160 * 4);
    // One dump per trigger.
    EXPECT_EQ(query(bgra_offset, display, shown), "");
    EXPECT_TRUE(shown);

    // A display buffer of 64-bit texels is dumped with its own texel size; a format the dumps do
    // not cover is skipped with one line.
    const auto display_surface = [&](u64 offset, vk::Format format, u32 bytes) {
        VideoCore::TextureCache::ImageDesc desc = Surface(offset, small_width, small_height, format);
        desc.info.num_bits = bytes * 8;
        desc.info.guest_size = u64{small_width} * small_height * bytes;
        desc.info.mips_layout[0].size = static_cast<u32>(desc.info.guest_size);
        display_buffers.insert(TextureCacheTest::BASE + offset);
        return Use(desc);
    };
    struct Case {
        u64 offset;
        vk::Format format;
        u32 bytes;
        std::string printed;
        const char* name;
    };
    const Case cases[] = {
        {12ull << 20, vk::Format::eR16G16B16A16Sfloat, 8, "Dump: frame 1 -> " + dir.string() + "\n",
         "f001_present_3840x2160_rgba16f.raw"},
        {14ull << 20, vk::Format::eR32Sfloat, 4, "Dump: present image in R32Sfloat is not dumped\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vk::to_string(c.format));
        const Common::SlotId surface = display_surface(c.offset, c.format, c.bytes);
        FrameStart();
        HudDraw(hud);
        FrameStart();
        DisplayPass(surface, target, redirected, c.format);
        ASSERT_TRUE(redirected);
        runtime->FlushBarriers();
        scheduler->Finish();
        std::ofstream{trigger} << "x";
        EXPECT_EQ(query(c.offset, display, shown), c.printed);
        EXPECT_TRUE(shown);
        EXPECT_EQ(display.format, c.format);
        if (c.name != nullptr) {
            EXPECT_EQ(fs::file_size(dir / c.name), 3840u * 2160 * c.bytes);
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator{dir}, fs::directory_iterator{}), 2);
    upscaler->SetPresentScheduler(nullptr);
    fs::remove_all(dir);
}

} // namespace
