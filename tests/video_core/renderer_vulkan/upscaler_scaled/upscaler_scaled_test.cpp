// The scaled path's start of the HUD: which draw switches a frame to the output-size UI images,
// and the UI-only composition (the frame target stretched into them) when no provider runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/fresh_process.h"
#include "tests/video_core/renderer_vulkan/upscaler_scaled/upscaler_scaled_fixture.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using namespace UpscalerScaledTest;

// Texel words of an RGBA8 image read on a little-endian host, 0xAABBGGRR: red keeps its 0xff in
// the lowest byte, so `texel & 0xff` is the red channel, and the top byte is an opaque alpha.
constexpr u32 red = 0xff0000ffu;
constexpr u32 blue = 0xffff0000u;

// Offsets past the 16 MiB the uploads read, for surfaces the tests never upload.
constexpr u64 depth_a_offset = 20ull << 20;
// A 1920x1080 surface of four bytes a texel takes 8294400 bytes, about 7.9 MiB, so the 8 MiB from
// one offset to the next keeps the surfaces from overlapping.
constexpr u64 depth_b_offset = 28ull << 20;
// Also the base from which tests place further surfaces, by adding multiples of 8 MiB.
constexpr u64 padded_offset = 36ull << 20;

// Describes a linear surface and marks it as depth by hand. Stencil is set for the combined format
// alone, so a D32Sfloat surface counts as depth without stencil.
VideoCore::TextureCache::ImageDesc DepthSurface(u64 offset, u32 width, u32 height,
                                                vk::Format format) {
    VideoCore::TextureCache::ImageDesc desc =
        TextureCacheTest::LinearSurface(TextureCacheTest::BASE + offset, width, height, format);
    desc.info.props.is_depth = true;
    desc.info.props.has_stencil = format == vk::Format::eD32SfloatS8Uint;
    return desc;
}

// Helpers for tests that drive the upscaler call by call and then read its members. They also set
// the camera's state directly, so no scene pass has to be drawn before a HUD draw.
class UpscalerScaledPathTest : public ScaledFixture {
protected:
    // A depth target the game never uploads into, 1920x1080 unless told otherwise.
    Common::SlotId Depth(u64 offset, vk::Format format = vk::Format::eD32SfloatS8Uint,
                         u32 width = 1920, u32 height = 1080) {
        VideoCore::TextureCache::ImageDesc desc = DepthSurface(offset, width, height, format);
        // Looked up in the cache without the Use() that GuestSurface adds, which fits offsets
        // outside the memory that uploads read.
        return cache->FindImage(desc);
    }
    // A colour target of any size that is never uploaded.
    Common::SlotId Blank(u64 offset, u32 width, u32 height,
                         vk::Format format = vk::Format::eR8G8B8A8Unorm) {
        VideoCore::TextureCache::ImageDesc desc = Surface(offset, width, height, format);
        return cache->FindImage(desc);
    }
    // The HUD target with its left half red and its right half blue.
    Common::SlotId HalvesTarget() {
        // The texels are written to guest memory before HudTarget() makes the surface, so that its
        // upload finds them there. Rows are 1920 texels with no padding, and the edge lies between
        // columns 959 and 960.
        u32* texels = reinterpret_cast<u32*>(TextureCacheTest::BASE + hud_offset);
        for (u32 y = 0; y < 1080; ++y) {
            for (u32 x = 0; x < 1920; ++x) {
                texels[y * 1920 + x] = x < 960 ? red : blue;
            }
        }
        return HudTarget();
    }
    // The UI colour image, read back once the GPU is done.
    std::vector<u32> ReadUiColor() {
        const u32 width = upscaler->ui_size[0];
        const u32 height = upscaler->ui_size[1];
        const u64 bytes = u64{width} * height * 4;
        // The buffer is owned by the fixture's list, not by this function: the recorded command
        // holds a reference to it, and that reference stays good when the list grows because the
        // buffer itself is on the heap.
        VideoCore::Buffer& readback = *readbacks.emplace_back(std::make_unique<VideoCore::Buffer>(
            *instance, *scheduler, 0, bytes, VideoCore::MemoryType::HostCached, "ui readback"));
        // Pending barriers go out first and the render pass is ended, because Vulkan does not
        // allow an image to be copied to a buffer inside one.
        runtime->FlushBarriers();
        scheduler->EndRendering();
        // The handle is taken now and captured by value, so the recorded command does not look at
        // the upscaler when it runs.
        const vk::Image image = upscaler->ui_color_image.image;
        scheduler->Record([image, &readback, width, height](vk::CommandBuffer cmd) {
            // Makes earlier GPU writes, from whichever stage filled the UI image, visible to the
            // copy. A memory barrier is enough, as the image stays in the general layout and needs
            // no transition.
            const vk::MemoryBarrier2 before{
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
                vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}});
            // A row length and image height of 0 mean tightly packed rows, so texel (x, y) ends up
            // at index y * width + x of the result.
            const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                             {}, vk::Extent3D{width, height, 1}};
            cmd.copyImageToBuffer(image, vk::ImageLayout::eGeneral, readback.Handle(), region);
        });
        // The order matters: the GPU has to be done with the copy before the host's cached view of
        // the buffer is invalidated, and the mapped data is read after both.
        Finish();
        readback.Invalidate(0, bytes);
        std::vector<u32> texels(u64{width} * height);
        std::memcpy(texels.data(), readback.MappedData(), bytes);
        return texels;
    }
    // A ready camera over `depth`, as the camera motion leaves it after two scene frames.
    void CameraReady(Common::SlotId depth) {
        // Both cameras are marked valid because motion needs a current and a previous one. The
        // depth slot is what lets OnColorTarget note a HUD target, so call this before it.
        camera->current.valid = true;
        camera->previous.valid = true;
        camera->gbuffer_depth = depth;
    }
};

// Repeats the trigger within a frame and across frames. The printed line serves as the sign that
// images were made, so an empty string means that the existing ones were kept.
TEST_F(UpscalerScaledPathTest, ASecondTriggerOnlyMovesTheUiDepthWhenItChanged) {
    Make();
    FrameStart();
    const Common::SlotId hud = HudTarget();
    const Common::SlotId depth_a = Depth(depth_a_offset);
    const Common::SlotId depth_b = Depth(depth_b_offset, vk::Format::eD32Sfloat);
    EXPECT_EQ(HudDraw(hud, depth_a),
              "UI: native composition 2560x1440 (scene 2560x1440), independent of FSR history\n");
    ASSERT_TRUE(upscaler->ui_active);
    EXPECT_EQ(upscaler->ui_color_slot, hud);
    EXPECT_EQ(upscaler->ui_depth_slot, depth_a);
    EXPECT_EQ(upscaler->ui_size, (Size{2560, 1440}));
    EXPECT_EQ(upscaler->ui_depth_format, vk::Format::eD32SfloatS8Uint);
    // Kept to compare with the handle after the depth format changes: an equal handle shows that
    // the colour image was not remade along with the depth image.
    const vk::Image color_image = upscaler->ui_color_image.image;

    EXPECT_EQ(HudDraw(hud, depth_a), "");
    EXPECT_EQ(upscaler->ui_depth_slot, depth_a);
    // Another depth format remakes the depth image only.
    EXPECT_EQ(HudDraw(hud, depth_b),
              "UI: native composition 2560x1440 (scene 2560x1440), independent of FSR history\n");
    EXPECT_EQ(upscaler->ui_depth_slot, depth_b);
    EXPECT_EQ(upscaler->ui_depth_format, vk::Format::eD32Sfloat);
    EXPECT_EQ(upscaler->ui_color_image.image, color_image);
    EXPECT_EQ(HudDraw(hud, depth_b), "");
    // Next frame: same sizes and formats, nothing is made again.
    FrameStart();
    // FrameStart ends the UI of the last frame but keeps its images, so this draw switches the new
    // frame over without printing the line again.
    EXPECT_EQ(HudDraw(hud, depth_b), "");
    EXPECT_TRUE(upscaler->ui_active);
}

// Runs each kind of target through two frames, one with a HUD shader and one with another shader,
// and checks whether the UI becomes active.
TEST_F(UpscalerScaledPathTest, OnlyAnEightBitFrameTargetThatIsNoDisplayBufferStartsTheHud) {
    Make();
    struct Case {
        const char* name;
        u32 width;
        u32 height;
        vk::Format format;
        bool display;
        bool starts;
    };
    // The first row is the plain case, and each later one changes a single property of it, so a
    // failing row points at the check concerned: format, display registration or size.
    const Case cases[] = {
        {"unorm", 1920, 1080, vk::Format::eR8G8B8A8Unorm, false, true},
        {"srgb", 1920, 1080, vk::Format::eR8G8B8A8Srgb, false, true},
        {"display buffer", 1920, 1080, vk::Format::eR8G8B8A8Unorm, true, false},
        {"bgra", 1920, 1080, vk::Format::eB8G8R8A8Unorm, false, false},
        {"smaller", 1280, 720, vk::Format::eR8G8B8A8Unorm, false, false},
    };
    // Each case gets an address of its own. With a shared one, the address registered for the
    // display buffer case would also count for the cases after it.
    u64 offset = padded_offset;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameStart();
        const Common::SlotId target = Blank(offset, c.width, c.height, c.format);
        if (c.display) {
            // The lookup that Make installs searches this set by address whenever the upscaler
            // asks, so it is enough to insert the address before the draw.
            display_buffers.insert(TextureCacheTest::BASE + offset);
        }
        offset += 8ull << 20;
        HudDraw(target);
        EXPECT_EQ(upscaler->ui_active, c.starts);
        // Only the HUD's shaders start it.
        FrameStart();
        testing::internal::CaptureStdout();
        upscaler->OnDraw(0x1234, target, {}, true, false, 0);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(upscaler->ui_active);
    }
}

TEST_F(UpscalerScaledPathTest, AFixedRenderSizeStartsAtAFullScreenDrawOnItsPaddedTarget) {
    // Set before Make, so that the upscaler is created with the fixed size; the two assertions
    // below confirm that it was taken up.
    setenv("ORVEX_RENDER_RES", "1280x720", 1);
    Make();
    FrameStart();
    ASSERT_TRUE(upscaler->fixed_render);
    ASSERT_TRUE(upscaler->Scaled());
    // Four texels wider than the 1280x720 render size is still accepted as the padded frame
    // target, while the 1288 wide one, eight texels over, is refused.
    const Common::SlotId padded = Blank(padded_offset, 1284, 720);
    const Common::SlotId too_wide = Blank(padded_offset + (8ull << 20), 1288, 720);
    testing::internal::CaptureStdout();
    upscaler->OnDraw(0x1234, too_wide, {}, true, false, 0);
    EXPECT_FALSE(upscaler->ui_active);
    // The fourth argument tells whether the draw covers the screen. The refused draws come before
    // the accepted one, because ui_active stays set once the HUD has started.
    upscaler->OnDraw(0x1234, padded, {}, false, false, 0);
    EXPECT_FALSE(upscaler->ui_active) << "not full screen";
    upscaler->OnDraw(0x1234, padded, {}, true, false, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(upscaler->ui_active);
    EXPECT_EQ(upscaler->ui_color_slot, padded);
    // The UI size is 1920x1080 here although output_res is 2, the setting that gives 2560x1440
    // when no render size is fixed.
    EXPECT_EQ(upscaler->ui_size, (Size{1920, 1080}));
}

// Gives the title's shader pair to one frame twice, first without and then with a preserved depth.
// No FrameStart lies between, so the second half also shows that the refused attempts did not use
// up the frame.
TEST_F(UpscalerScaledPathTest, TitleModeWithoutADepthSnapshotLeavesTheFrameAlone) {
    OrvexSettings::Get().is_brasmere = true;
    Make();
    FrameStart();
    const Common::SlotId hud = HudTarget();
    const Common::SlotId depth = Depth(depth_a_offset);
    // Has to come before OnColorTarget, which notes no HUD target while there is no scene depth.
    CameraReady(depth);
    upscaler->OnColorTarget(hud);
    ASSERT_EQ(upscaler->hud_target, hud);
    testing::internal::CaptureStdout();
    // Full screen, blended and with the title's shader pair, so the missing depth snapshot is the
    // one condition that holds it back. BeforeDisplay needs the snapshot too and leaves
    // point_reached false.
    upscaler->OnDraw(0xbc13f33e, hud, depth, true, true, 0x505ccebb);
    upscaler->BeforeDisplay();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(upscaler->ui_active);
    EXPECT_FALSE(upscaler->point_reached);

    // With the snapshot the title's pair starts the HUD, unblended it does not.
    camera->depth_preserved = true;
    testing::internal::CaptureStdout();
    // Differs from the accepted draw below in the fifth argument alone, which says whether the
    // draw blends.
    upscaler->OnDraw(0xbc13f33e, hud, depth, true, false, 0x505ccebb);
    EXPECT_FALSE(upscaler->ui_active);
    upscaler->OnDraw(0xbc13f33e, hud, depth, true, true, 0x505ccebb);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(upscaler->ui_active);
}

// Fills the HUD target with a sharp vertical edge and looks at the texels on both sides of it in
// the UI image, which tells whether the source was scaled or taken at its own size.
TEST_F(UpscalerScaledPathTest, WithoutAProviderTheFrameTargetIsStretchedLinearly) {
    // Without a scene depth the frame target itself is stretched, 1920 to 2560 wide, so the texels
    // beside the edge are blends. With one, the frame target's proxy at the render size (here the
    // output size) is the source, and the edge stays where the proxy has it.
    struct Case {
        const char* name;
        bool camera_ready;
        bool failed;
        bool stretched;
    };
    for (const Case c : {Case{"camera not ready", false, false, true},
                         Case{"provider failed", true, true, false}}) {
        SCOPED_TRACE(c.name);
        Make();
        FrameStart();
        const Common::SlotId hud = HalvesTarget();
        const Common::SlotId depth = Depth(depth_a_offset);
        if (c.camera_ready) {
            CameraReady(depth);
            upscaler->OnColorTarget(hud);
            EXPECT_EQ(upscaler->hud_target, hud);
        }
        // Set after Make, since each pass has a new upscaler. In the first case no provider runs
        // because the camera is not ready, in the second because the configuration counts as
        // failed.
        upscaler->failed = c.failed;
        // Cleared first, so that finding it true after the draw shows that the UI-only path asked
        // for the reset.
        upscaler->reset_history = false;
        HudDraw(hud, depth);
        ASSERT_TRUE(upscaler->ui_active);
        EXPECT_TRUE(upscaler->point_reached);
        EXPECT_TRUE(upscaler->reset_history) << "the provider did not see the frame";
        const std::vector<u32> ui = ReadUiColor();
        const u32 row = 720 * 2560;
        EXPECT_EQ(ui[row + 100], red);
        EXPECT_EQ(ui[row + 2460], blue);
        // The edge at 960 of 1920 falls at 1280 of 2560. The centre of texel 1279 maps to 1279.5 *
        // 0.75 = 959.625, an eighth of the way from the centre of texel 959 to that of 960, so it
        // is about 7/8 red; texel 1280 is about 1/8 red.
        const u32 left = ui[row + 1279];
        const u32 right = ui[row + 1280];
        if (c.stretched) {
            EXPECT_NE(left, red);
            EXPECT_NE(right, blue);
            // The low byte is red: with linear filtering about 223 on the left against 32 on the
            // right. Comparing the two checks the direction of the blend without depending on the
            // exact rounding.
            EXPECT_GT(left & 0xff, right & 0xff) << std::hex << left << " " << right;
        } else {
            EXPECT_EQ(left, red);
            EXPECT_EQ(right, blue);
        }
        // The camera outlives the pass, so its state is cleared by hand; otherwise the next case
        // would start with a ready camera. The GPU is then drained before the upscaler is
        // destroyed, as its images may still be in use.
        camera->ForgetCameras();
        camera->gbuffer_depth = {};
        runtime->FlushBarriers();
        scheduler->Finish();
        upscaler.reset();
    }
}

// A HUD draw without a depth target still gets a UI depth image, in the combined format so that
// stencil is available too.
TEST_F(UpscalerScaledPathTest, WithoutADepthTheUiDepthIsCombinedDepthStencil) {
    Make();
    FrameStart();
    const Common::SlotId hud = HudTarget();
    HudDraw(hud);
    ASSERT_TRUE(upscaler->ui_active);
    EXPECT_FALSE(upscaler->ui_depth_slot);
    EXPECT_EQ(upscaler->ui_depth_format, vk::Format::eD32SfloatS8Uint);
    EXPECT_TRUE(upscaler->ui_depth_image.image);
    Vulkan::TemporalUpscaler::Target target{};
    // The empty slot passed in equals the empty ui_depth_slot, so comparing slots alone would
    // match. A draw without depth must still not be redirected.
    EXPECT_FALSE(upscaler->RedirectDepth({}, target, false));
}

// Follows hud_target through a series of colour targets: it moves with each suitable one and
// stands still once the UI is active.
TEST_F(UpscalerScaledPathTest, TheHudTargetIsTheLastFullSizeUnormTargetBeforeTheUi) {
    Make();
    FrameStart();
    const Common::SlotId hud = HudTarget();
    const Common::SlotId other = Blank(padded_offset, 1920, 1080);
    const Common::SlotId srgb = Blank(padded_offset + (8ull << 20), 1920, 1080,
                                      vk::Format::eR8G8B8A8Srgb);
    upscaler->OnColorTarget(hud);
    EXPECT_FALSE(upscaler->hud_target) << "no scene depth yet";
    CameraReady(Depth(depth_a_offset));
    upscaler->OnColorTarget(hud);
    EXPECT_EQ(upscaler->hud_target, hud);
    // An sRGB target of the same size is passed over here, although a HUD draw into such a target
    // does start the UI.
    upscaler->OnColorTarget(srgb);
    EXPECT_EQ(upscaler->hud_target, hud);
    upscaler->OnColorTarget(other);
    EXPECT_EQ(upscaler->hud_target, other);
    // Set directly instead of by a draw, so that the test covers nothing but the rule that targets
    // bound after the switch leave hud_target alone.
    upscaler->ui_active = true;
    upscaler->OnColorTarget(hud);
    EXPECT_EQ(upscaler->hud_target, other);
    upscaler->ui_active = false;
    camera->ForgetCameras();
    camera->gbuffer_depth = {};
}

// With output_res 1 nothing is scaled. The configured trigger then just marks the point in the
// frame: nothing is printed and the UI images stay out of use.
TEST_F(UpscalerScaledPathTest, AtTheGamesOwnSizeTheUiTriggerOnlyEndsTheScaling) {
    OrvexSettings::Get().output_res = 1;
    Make();
    FrameStart();
    ASSERT_FALSE(upscaler->Scaled());
    const Common::SlotId hud = HudTarget();
    testing::internal::CaptureStdout();
    // This shader starts the HUD when scaling is on. It comes before the configured trigger,
    // because point_reached stays set for the rest of the frame.
    upscaler->OnDraw(hud_vs, hud, {}, true, false, 0);
    EXPECT_FALSE(upscaler->point_reached) << "only the configured trigger ends it";
    upscaler->OnDraw(upscaler->ui_trigger, hud, {}, true, false, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(upscaler->point_reached);
    EXPECT_FALSE(upscaler->ui_active);
}

} // namespace

namespace {

// A frame whose scene pass left a ready camera over the depth and noted the HUD target.
class UpscalerScaledRunTest : public UpscalerScaledPathTest {
protected:
    // The order is needed: FrameStart opens the frame, the camera gets its depth, and only then
    // does OnColorTarget accept the target. A failed assertion in here returns from this helper,
    // not from the test that called it.
    void SceneFrame(Common::SlotId hud, Common::SlotId depth) {
        FrameStart();
        CameraReady(depth);
        upscaler->OnColorTarget(hud);
        ASSERT_EQ(upscaler->hud_target, hud);
    }
};

// Follows one frame from the HUD trigger through the provider to the redirected draws. Preset 1
// scales by 1.5, so 3840x2160 is rendered at 3840 / 1.5 = 2560 by 2160 / 1.5 = 1440.
TEST_F(UpscalerScaledRunTest, TheFsr4FakeUpscalesTheProxiesAndTheHudGoesOnAtOutputSize) {
    providers.fsr4_capable = true;
    OrvexSettings::Get().upscaler = 2;
    OrvexSettings::Get().preset = 1;
    OrvexSettings::Get().output_res = 3;
    Make();
    const Common::SlotId hud = HudTarget();
    const Common::SlotId depth = Depth(depth_a_offset);
    SceneFrame(hud, depth);
    ASSERT_EQ(upscaler->render_size, (Size{2560, 1440}));
    const std::string printed = HudDraw(hud, depth);
    EXPECT_NE(printed.find("Upscaler: FSR 4 inputs 2560x1440 -> 3840x2160\n"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("UI: native composition 3840x2160 (scene 2560x1440), independent of "
                           "FSR history\n"),
              std::string::npos)
        << printed;
    ASSERT_EQ(providers.fsr4_frames.size(), 1u);
    const Vulkan::Fsr4Upscaler::Frame& frame = providers.fsr4_frames[0];
    EXPECT_EQ(frame.color.width, 2560u);
    EXPECT_EQ(frame.color.height, 1440u);
    EXPECT_EQ(frame.depth.width, 2560u);
    EXPECT_EQ(frame.render_width, 2560u);
    EXPECT_EQ(frame.render_height, 1440u);
    EXPECT_NE(frame.color.image, static_cast<VkImage>(ImageOf(hud).GetImage())) << "the proxy, not the frame target";
    EXPECT_TRUE(upscaler->ui_active);
    EXPECT_TRUE(upscaler->ran);
    EXPECT_FALSE(upscaler->reset_history);
    EXPECT_EQ(upscaler->ui_color_slot, hud);
    EXPECT_EQ(upscaler->ui_depth_slot, depth);
    // The rest of the HUD is drawn at the output size.
    Vulkan::TemporalUpscaler::Target target{};
    bool redirected = false;
    // The helper is used for its RedirectColor call. The slot passed is the HUD target, not a
    // display buffer, so the draw goes to the UI image and target.ui is set.
    DisplayPass(hud, target, redirected);
    ASSERT_TRUE(redirected);
    EXPECT_EQ(target.width, 3840u);
    EXPECT_EQ(target.height, 2160u);
    EXPECT_TRUE(target.ui);
    EXPECT_TRUE(upscaler->RedirectDepth(depth, target, false));
    EXPECT_EQ(target.width, 3840u);
}

// A provider that submits inside its call leaves the scheduler on a new command buffer: the
// sharpening and the blit into the UI image go there, not into the one submitted.
TEST_F(UpscalerScaledRunTest, WorkAfterAProviderThatSubmittedGoesIntoTheOpenCommandBuffer) {
    providers.fsr4_capable = true;
    providers.dlss_present = true;
    OrvexSettings::Get().output_res = 3;
    // A sharpness above zero, so that there is a sharpening pass to record after the provider
    // returns.
    OrvexSettings::Get().sharpness = 1.6f;
    for (const int provider : {2, 5}) {
        SCOPED_TRACE(provider == 2 ? "FSR 4" : "DLSS");
        OrvexSettings::Get().upscaler = provider;
        Make();
        const Common::SlotId hud = HudTarget();
        const Common::SlotId depth = Depth(depth_a_offset);
        SceneFrame(hud, depth);
        // Runs inside the provider's call and submits the command buffer that was open when the
        // provider was entered. It is set after SceneFrame and cleared after the draw, so that it
        // takes effect during this one.
        providers.inside_provider = [&] { scheduler->Flush(); };
        HudDraw(hud, depth);
        providers.inside_provider = {};
        // Submits what was recorded after the provider's own flush and waits for it, which also
        // has to happen before the upscaler and its images are destroyed below.
        runtime->FlushBarriers();
        scheduler->Finish();
        EXPECT_TRUE(upscaler->ran);
        EXPECT_TRUE(upscaler->ui_active);
        upscaler.reset();
    }
}

// The fake records the frame and then reports failure, so one recorded frame together with ran
// being false shows that the provider was tried and its result dropped.
TEST_F(UpscalerScaledRunTest, AFailingProviderLeavesTheFrameToTheUiOnlyPath) {
    providers.fsr4_capable = true;
    providers.fsr4_result = false;
    OrvexSettings::Get().upscaler = 2;
    Make();
    const Common::SlotId hud = HudTarget();
    const Common::SlotId depth = Depth(depth_a_offset);
    SceneFrame(hud, depth);
    // Starts as false so that the check below proves that the failure set it: the provider's
    // history lacks this frame.
    upscaler->reset_history = false;
    HudDraw(hud, depth);
    EXPECT_EQ(providers.fsr4_frames.size(), 1u);
    EXPECT_FALSE(upscaler->ran);
    EXPECT_TRUE(upscaler->ui_active) << "composed without the provider";
    EXPECT_TRUE(upscaler->reset_history);
    EXPECT_TRUE(upscaler->point_reached);
}

// Without the FidelityFX SDK the FSR 3.1 context cannot be made: the configuration fails once, and
// later frames go to the UI-only path without trying again.
TEST_F(UpscalerScaledRunTest, AnFsr3ContextThatCannotBeMadeFailsOnceAndTheUiIsStillComposed) {
    providers.create_result = FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    Make();
    const Common::SlotId hud = HudTarget();
    const Common::SlotId depth = Depth(depth_a_offset);
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        SceneFrame(hud, depth);
        const std::string printed = HudDraw(hud, depth);
        // Compares two truth values: the message has to be found in frame 0 and must be missing in
        // frame 1.
        EXPECT_EQ(printed.find("Upscaler: FSR 3 context creation failed\n") != std::string::npos,
                  frame == 0)
            << printed;
        EXPECT_TRUE(upscaler->failed);
        EXPECT_FALSE(upscaler->ran);
        EXPECT_TRUE(upscaler->ui_active) << "composed without the provider";
        EXPECT_TRUE(upscaler->reset_history);
    }
    // One creation attempt over both frames: the failed flag outlives FrameStart.
    EXPECT_EQ(providers.created_infos.size(), 1u);
    EXPECT_TRUE(providers.recorded_dispatches.empty());
}

TEST_F(UpscalerScaledRunTest, Fsr3WritesTheUiImageDirectly) {
    Make();
    const Common::SlotId hud = HudTarget();
    const Common::SlotId depth = Depth(depth_a_offset);
    SceneFrame(hud, depth);
    HudDraw(hud, depth);
    ASSERT_EQ(providers.recorded_dispatches.size(), 1u);
    const FfxVkPortableUpscaleDispatchInfo& dispatch = providers.recorded_dispatches[0];
    // The provider's output is the UI colour image itself, so no blit follows, unlike TAA and
    // DLSS, which write output_image first.
    EXPECT_EQ(dispatch.output.image,
              static_cast<VkImage>(upscaler->ui_color_image.image));
    EXPECT_TRUE(upscaler->ran);
    EXPECT_TRUE(upscaler->ui_active);
    // An invalid dispatch fails the configuration; the frame is still composed at output size.
    providers.dispatch_issues = 1;
    // A second frame on the same upscaler, whose context already works, so the failure comes from
    // the dispatch and not from the setup.
    SceneFrame(hud, depth);
    testing::internal::CaptureStdout();
    upscaler->OnDraw(hud_vs, hud, depth, true, false, 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Upscaler: scaled dispatch invalid:"), std::string::npos) << printed;
    EXPECT_TRUE(upscaler->failed);
    EXPECT_FALSE(upscaler->ran);
    EXPECT_TRUE(upscaler->ui_active);
}

TEST_F(UpscalerScaledRunTest, TaaUpscalesIntoTheOutputImageThatIsBlittedIntoTheUi) {
    OrvexSettings::Get().upscaler = 4;
    Make();
    const Common::SlotId hud = HalvesTarget();
    const Common::SlotId depth = Depth(depth_a_offset);
    SceneFrame(hud, depth);
    ASSERT_EQ(upscaler->render_size, (Size{2560, 1440})) << "TAA at the output size";
    // Starts as true, so that false after the draw shows that the TAA run took the reset.
    upscaler->reset_history = true;
    HudDraw(hud, depth);
    EXPECT_TRUE(upscaler->ran);
    EXPECT_TRUE(upscaler->ui_active);
    EXPECT_FALSE(upscaler->reset_history);
    EXPECT_TRUE(providers.recorded_dispatches.empty()) << "no FSR 3.1";
    // The frame target's halves, through its proxy and TAA, reach the UI image.
    const std::vector<u32> ui = ReadUiColor();
    const u32 row = 720 * 2560;
    // Both columns lie far from the edge at 1280, so filtering should not mix the halves there.
    // Each of the four bytes, alpha included, may be off by 2 for the rounding on the way.
    for (const auto& [x, colour] : {std::pair{100u, red}, std::pair{2460u, blue}}) {
        for (u32 shift = 0; shift < 32; shift += 8) {
            EXPECT_NEAR(static_cast<int>((ui[row + x] >> shift) & 0xff),
                        static_cast<int>((colour >> shift) & 0xff), 2)
                << "x " << x << " byte " << shift / 8 << ": " << std::hex << ui[row + x];
        }
    }
}

TEST_F(UpscalerScaledRunTest, DlssEvaluatesTheProxiesIntoTheOutputImage) {
    providers.dlss_present = true;
    OrvexSettings::Get().upscaler = 5;
    OrvexSettings::Get().preset = 1;
    OrvexSettings::Get().output_res = 3;
    Make();
    const Common::SlotId hud = HudTarget();
    const Common::SlotId depth = Depth(depth_a_offset);
    SceneFrame(hud, depth);
    ASSERT_EQ(upscaler->render_size, (Size{2560, 1440}));
    HudDraw(hud, depth);
    ASSERT_EQ(providers.dlss_created.size(), 1u);
    // Render size, output size, then the quality mode picked for the ratio 3840 / 2560 = 1.5.
    EXPECT_EQ(providers.dlss_created[0],
              (Vulkan::Dlss::FeatureDesc{2560, 1440, 3840, 2160, Vulkan::Dlss::QualityForScale(1.5f),
                                         false}));
    ASSERT_EQ(providers.dlss_frames.size(), 1u);
    const Vulkan::Dlss::Frame& frame = providers.dlss_frames[0];
    EXPECT_NE(frame.color.image, static_cast<VkImage>(ImageOf(hud).GetImage())) << "the proxy";
    EXPECT_EQ(frame.color.format, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(frame.color.aspect_mask, VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT});
    EXPECT_EQ(frame.color.width, 2560u);
    EXPECT_EQ(frame.color.height, 1440u);
    EXPECT_NE(frame.depth.image, static_cast<VkImage>(ImageOf(depth).GetImage())) << "the proxy";
    EXPECT_EQ(frame.depth.format, VK_FORMAT_D32_SFLOAT_S8_UINT);
    // The depth proxy has the combined format, but the provider is given the depth aspect alone.
    EXPECT_EQ(frame.depth.aspect_mask, VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT});
    EXPECT_EQ(frame.depth.width, 2560u);
    // The provider writes the intermediate output image at the output size; the UI image is filled
    // from it afterwards.
    EXPECT_EQ(frame.output.image, static_cast<VkImage>(upscaler->output_image.image.image));
    EXPECT_EQ(frame.output.width, 3840u);
    EXPECT_EQ(frame.output.height, 2160u);
    EXPECT_TRUE(frame.reset) << "a new feature has no history";
    EXPECT_TRUE(upscaler->ran);
    EXPECT_TRUE(upscaler->ui_active);
    EXPECT_FALSE(upscaler->reset_history);
    EXPECT_EQ(upscaler->ui_size, (Size{3840, 2160}));
    EXPECT_EQ(upscaler->ui_color_slot, hud);
}

} // namespace

namespace {

namespace fs = std::filesystem;

// Title mode at 1280x720: a frame target (640x360 unless told otherwise) over a combined
// depth-stencil of its size, the scene depth preserved before the HUD cleared it. The title's lines and the dump schedule are
// read or given once per process, so the cases that check them run in a fresh one.
class UpscalerTitleRunTest : public UpscalerScaledPathTest {
protected:

    // Runs after the base SetUp, which sets output_res to 2; the title's 0 has to replace that
    // before MakeTitle creates the upscaler.
    void SetUp() override {
        UpscalerScaledPathTest::SetUp();
        OrvexSettings::Get().is_brasmere = true;
        OrvexSettings::Get().output_res = 0;
    }
    // The frame target and depth at `size`.
    void MakeTitle(Size size = {640, 360}) {
        width = size[0];
        height = size[1];
        Make();
        hud = Blank(padded_offset, width, height);
        depth = Depth(depth_a_offset, vk::Format::eD32SfloatS8Uint, width, height);
    }
    // A title frame up to its display pass with no HUD trigger drawn.
    void TitleFrame() {
        camera->scene_size = {width, height};
        FrameStart();
        CameraReady(depth);
        // Cleared so that the assertion below proves that this frame's call took the snapshot, not
        // an earlier frame's.
        camera->depth_preserved = false;
        testing::internal::CaptureStdout();
        // Finds the depth by its guest address, so the offset has to be the one MakeTitle used.
        // What it prints is captured and dropped, to keep it out of the text that BeforeDisplay()
        // returns.
        camera->PreserveBrasmereDepth(TextureCacheTest::BASE + depth_a_offset);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(camera->depth_preserved);
        upscaler->OnColorTarget(hud);
        ASSERT_EQ(upscaler->hud_target, hud);
    }
    // The display pass's first draw; returns what was printed.
    std::string BeforeDisplay() {
        testing::internal::CaptureStdout();
        upscaler->BeforeDisplay();
        return testing::internal::GetCapturedStdout();
    }
    static int Count(const std::string& text, const std::string& line) {
        int count = 0;
        // The search goes on one character after each match, so overlapping matches count too.
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    u32 width = 0;
    u32 height = 0;
    Common::SlotId hud;
    Common::SlotId depth;
};

TEST_F(UpscalerTitleRunTest, WithoutAHudTriggerTheTitleUpscalesBeforeItsDisplayPass) {
    // The body goes on just where this returns true, in the fresh process. On false the case is
    // over for this process.
    if (!orvex::test::RunsInFreshProcess({})) {
        return;
    }
    MakeTitle();
    const std::string line =
        "Brasmere: FSR 3.1 dispatched 640x360 -> 1280x720 before HUD, preserved depth\n";
    TitleFrame();
    std::string printed = BeforeDisplay();
    EXPECT_EQ(Count(printed, line), 1) << printed;
    ASSERT_EQ(providers.recorded_dispatches.size(), 1u);
    const FfxVkPortableUpscaleDispatchInfo& dispatch = providers.recorded_dispatches[0];
    // Title mode gives the provider the game's own image, where the other path gives it a proxy.
    EXPECT_EQ(dispatch.color.image, static_cast<VkImage>(ImageOf(hud).GetImage()))
        << "the frame target itself, not a proxy";
    EXPECT_EQ(dispatch.depth.image, static_cast<VkImage>(camera->DepthSnapshot()))
        << "the depth from before the HUD's clear";
    EXPECT_EQ(dispatch.output.image, static_cast<VkImage>(upscaler->ui_color_image.image));
    EXPECT_EQ(dispatch.renderSize.width, width);
    EXPECT_EQ(dispatch.upscaleSize.width, 1280u);
    EXPECT_TRUE(upscaler->ran);
    EXPECT_TRUE(upscaler->ui_active);
    EXPECT_TRUE(upscaler->point_reached);
    EXPECT_EQ(upscaler->ui_color_slot, hud);
    EXPECT_EQ(upscaler->ui_depth_slot, depth);
    // Once a frame.
    EXPECT_EQ(BeforeDisplay(), "");
    EXPECT_EQ(providers.recorded_dispatches.size(), 1u);

    // The next frame upscales again; the line was the first success's.
    TitleFrame();
    // FrameStart cleared point_reached, so the display pass dispatches again, this time without
    // printing the line.
    printed = BeforeDisplay();
    EXPECT_EQ(Count(printed, "Brasmere: FSR 3.1 dispatched"), 0) << printed;
    EXPECT_EQ(providers.recorded_dispatches.size(), 2u);
    EXPECT_TRUE(upscaler->ui_active);

    // A frame whose HUD trigger came first has passed its point: the display pass adds nothing.
    TitleFrame();
    // Set by hand in place of a HUD draw, to show that BeforeDisplay looks at this flag alone
    // before it leaves the frame as it is.
    upscaler->point_reached = true;
    EXPECT_EQ(BeforeDisplay(), "");
    EXPECT_EQ(providers.recorded_dispatches.size(), 2u);
}

TEST_F(UpscalerTitleRunTest, TheTitleAnnouncesEachOutputProviderWhenItChanges) {
    if (!orvex::test::RunsInFreshProcess({})) {
        return;
    }
    providers.dlss_present = true;
    // TAA upscales nothing: its render size is the output size.
    MakeTitle({1280, 720});
    struct Step {
        int upscaler;
        const char* announced;
    };
    // TAA twice, then DLSS, then TAA again. The last step is announced once more, so what is
    // remembered is the provider announced last, not a list of those already seen.
    const Step steps[] = {
        {4, "Brasmere: taa dispatched 1280x720 -> 1280x720 before HUD, preserved depth\n"},
        {4, nullptr},
        {5, "Brasmere: dlss dispatched 1280x720 -> 1280x720 before HUD, preserved depth\n"},
        {4, "Brasmere: taa dispatched 1280x720 -> 1280x720 before HUD, preserved depth\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.upscaler);
        // Changed without a new Make: the upscaler takes up the new provider with the next frame.
        OrvexSettings::Get().upscaler = step.upscaler;
        TitleFrame();
        const std::string printed = BeforeDisplay();
        EXPECT_TRUE(upscaler->ran);
        EXPECT_TRUE(upscaler->ui_active);
        // Counting the bare word as well catches a line for the wrong provider, which the check
        // for the exact line would miss.
        EXPECT_EQ(Count(printed, "dispatched"), step.announced != nullptr ? 1 : 0) << printed;
        if (step.announced != nullptr) {
            EXPECT_EQ(Count(printed, step.announced), 1) << printed;
        }
    }
    ASSERT_EQ(providers.dlss_frames.size(), 1u);
    const Vulkan::Dlss::Frame& frame = providers.dlss_frames[0];
    EXPECT_EQ(frame.color.image, static_cast<VkImage>(ImageOf(hud).GetImage()));
    EXPECT_EQ(frame.depth.image, static_cast<VkImage>(camera->DepthSnapshot()));
    EXPECT_EQ(frame.depth.aspect_mask, VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT});
    EXPECT_EQ(frame.color.width, width);
    EXPECT_EQ(frame.output.width, 1280u);
    EXPECT_TRUE(providers.recorded_dispatches.empty()) << "no FSR 3.1";
}

// The 30th successful run takes the dump trigger; the title's FSR 3.1 set is written with the
// camera's state once the GPU has made the copies.
TEST_F(UpscalerTitleRunTest, TheTitlesFsr3RunDumpsItsSetWithTheCameraState) {
    // Tells the two processes apart: the first one has no directory given, so it creates one with
    // the trigger in it, and the fresh process gets the path through its environment.
    const char* given = std::getenv("ORVEX_DUMP_DIR");
    // The process id keeps the directories of parallel runs apart. The fresh process has another
    // id, which is why it is handed the path and does not build its own.
    const fs::path dir = given != nullptr
                             ? fs::path{given}
                             : fs::temp_directory_path() /
                                   ("orvex_title_dumps_" + std::to_string(getpid()));
    const fs::path trigger = dir / "trigger";
    if (given == nullptr) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream{trigger} << "x";
    }
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_DUMP_DIR", dir.string()},
                                          {"ORVEX_DUMP_TRIGGER", trigger.string()},
                                          {"ORVEX_DUMP_FRAMES", "1"}})) {
        // The first process removes the directory, after the fresh one has finished with it.
        fs::remove_all(dir);
        return;
    }
    MakeTitle();
    // Runs 1 to 29 must leave the trigger file in place, although it has been there from the
    // start.
    for (int run = 1; run < 30; ++run) {
        TitleFrame();
        EXPECT_EQ(Count(BeforeDisplay(), "Dump:"), 0) << "run " << run;
    }
    EXPECT_TRUE(fs::exists(trigger));
    TitleFrame();
    std::string printed = BeforeDisplay();
    EXPECT_EQ(Count(printed, "Dump:"), 0) << "said once the files are written";
    EXPECT_FALSE(fs::exists(trigger));
    std::promise<void> written;
    // Queued after the dump's copies were recorded. Waiting for it before the capture ends keeps
    // the dump's line in the captured text, and keeps the promise alive until the callback, which
    // refers to it, has run.
    scheduler->DeferPriorityOperation([&written] { written.set_value(); });
    testing::internal::CaptureStdout();
    runtime->FlushBarriers();
    scheduler->Finish();
    written.get_future().wait();
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count(printed, "Dump: frame 0 -> " + dir.string() + "\n"), 1) << printed;

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    // The comparison is exact, so a leftover trigger or an extra file fails it.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{
                         "f000_camera.txt", "f000_depth_640x360_f32.raw", "f000_input_640x360_rgba.raw",
                         "f000_motion_640x360_rg16f.raw", "f000_temporal_1280x720_rgba.raw"}));
    // One size serves three files, since each format takes four bytes a texel: four 8-bit
    // channels, one 32-bit float or two 16-bit floats. That makes 640 * 360 * 4 = 921600 bytes.
    const u64 small = u64{width} * height * 4;
    EXPECT_EQ(fs::file_size(dir / "f000_input_640x360_rgba.raw"), small);
    EXPECT_EQ(fs::file_size(dir / "f000_depth_640x360_f32.raw"), small);
    EXPECT_EQ(fs::file_size(dir / "f000_motion_640x360_rg16f.raw"), small);
    EXPECT_EQ(fs::file_size(dir / "f000_temporal_1280x720_rgba.raw"), 1280u * 720 * 4);
    std::ifstream camera_file{dir / "f000_camera.txt"};
    std::string first;
    std::getline(camera_file, first);
    // rfind with position 0 can match at the start of the line alone, so this is a prefix test.
    EXPECT_EQ(first.rfind("current_view ", 0), 0u) << first;
    // One set per run of one frame.
    TitleFrame();
    // The trigger file is gone and the single frame asked for is written, so the run after it
    // starts no new dump.
    EXPECT_EQ(Count(BeforeDisplay(), "Dump:"), 0);
}

} // namespace
