// The scene-scaling objects at the game's own size, before any upscale point runs: over the real
// texture cache on the software driver, full-size targets qualify for proxies but none is made,
// nothing renders reduced and no target or sampled image is redirected.
#include <gtest/gtest.h>

#include "runtime/memory.h"
#include "ui/orvex_settings.h"
#include "tests/video_core/texture_cache/texture_cache_fixture.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_render_state.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

namespace {

using TextureCacheTest::TextureCacheFixture;

// SetUp builds four objects over the fixture's cache: the scene targets, the object motion, the
// camera that is given the object motion, and last the upscaler made from the camera and the
// scene. Tests create images at chosen guest offsets, question these objects and compare the
// answers with fixed values. The object motion setting and the disabled-optimization mask are
// shared by the whole process, so TearDown puts both back for the next test. A test may destroy
// the upscaler or the scene early, because resetting an empty pointer again does nothing.
class SceneStandInTest : public TextureCacheFixture {
protected:
    void SetUp() override {
        TextureCacheFixture::SetUp();
        // Stored before the object motion is made, so the object never sees the setting switched
        // on in these tests.
        OrvexSettings::Get().object_motion.store(false);
        scene = std::make_unique<Vulkan::SceneTargets>(*instance, *scheduler, *runtime, *cache);
        object_motion = std::make_unique<Vulkan::ObjectMotion>(*instance, *scheduler);
        camera = std::make_unique<Vulkan::CameraMotion>(*instance, *scheduler, *cache, *runtime);
        // The camera gets a raw pointer while the fixture keeps ownership, so the object motion
        // must not be destroyed before the camera.
        camera->SetObjectMotion(object_motion.get());
        upscaler = std::make_unique<Vulkan::TemporalUpscaler>(*instance, *scheduler, *cache,
                                                              *runtime, *camera, *scene);
    }
    void TearDown() override {
        // Users go before what they use: the upscaler was made from the camera and the scene, and
        // the camera points at the object motion. All four must be gone before the base TearDown,
        // since they were built from its instance, scheduler, runtime and cache.
        upscaler.reset();
        camera.reset();
        object_motion.reset();
        scene.reset();
        OrvexSettings::Get().object_motion.store(true);
        // Clears bit 50 left set by the proxy size test, even when a failed assertion ended that
        // test early.
        runtime_disabled_optimizations.store(0);
        TextureCacheFixture::TearDown();
    }

    // Use puts the surface in the cache and yields its slot, which ImageOf turns into the cached
    // image. The reference points into the cache and is not owned by the test.
    VideoCore::Image& Target(u64 offset, u32 width, u32 height) {
        return ImageOf(Use(Surface(offset, width, height)));
    }

    std::unique_ptr<Vulkan::SceneTargets> scene;
    std::unique_ptr<Vulkan::ObjectMotion> object_motion;
    std::unique_ptr<Vulkan::CameraMotion> camera;
    std::unique_ptr<Vulkan::TemporalUpscaler> upscaler;
};

TEST_F(SceneStandInTest, TheSceneTargetsObserveTheRuntimeWhileTheyExist) {
    EXPECT_EQ(runtime->scene_targets, scene.get());
    // The upscaler was built from the scene, so it has to go first.
    upscaler.reset();
    scene.reset();
    // The runtime keeps only a raw pointer; if it were not cleared here, a later transfer would
    // reach a destroyed observer.
    EXPECT_EQ(runtime->scene_targets, nullptr);
}

TEST_F(SceneStandInTest, TargetsQualifyButNoneGetsAProxy) {
    VideoCore::Image& full = Target(0, 1920, 1080);
    // At four bytes per pixel the first target takes 8,294,400 bytes, just under 8 MiB, so an
    // offset of 10 MiB keeps the two surfaces apart.
    VideoCore::Image& half = Target(10 * TextureCacheTest::MiB, 960, 540);
    EXPECT_TRUE(scene->EligibleScene(full));
    EXPECT_FALSE(scene->EligibleScene(half));
    // Both sizes pass the general test and only the full-size one passes the scene test above, yet
    // for both the answer is that no proxy exists.
    for (VideoCore::Image* image : {&full, &half}) {
        EXPECT_TRUE(scene->Eligible(*image));
        EXPECT_FALSE(scene->HasProxies(*image));
        EXPECT_FALSE(scene->ProxyCurrent(*image, 0, 1));
        EXPECT_FALSE(scene->SampleProxy(*image, VideoCore::ImageViewInfo{}).has_value());
        EXPECT_FALSE(upscaler->ReducedScene(*image));
    }
    // A runtime transfer of the image goes to the observer, which has nothing to resolve.
    runtime->Transit(&full, vk::ImageLayout::eTransferSrcOptimal,
                     vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead);
    Finish();
    // Asked again after the transfer, which must not create a proxy as a side effect.
    EXPECT_FALSE(scene->HasProxies(full));
    EXPECT_EQ(scene->Size(), (Vulkan::SceneResolution::Size{1920, 1080}));
    EXPECT_EQ(scene->Generation(), 0u);
    EXPECT_FALSE(scene->Busy());
}

TEST_F(SceneStandInTest, ProxySizesFollowTheFullSizeScene) {
    VideoCore::Image& full = Target(0, 1920, 1080);
    VideoCore::Image& half = Target(10 * TextureCacheTest::MiB, 960, 540);
    EXPECT_EQ(scene->ProxySize(full, 0), (vk::Extent2D{1920, 1080}));
    // At mip 11 both 1920 and 1080 shift down to 0, so the expected size shows the clamp to at
    // least one texel.
    EXPECT_EQ(scene->ProxySize(full, 11), (vk::Extent2D{1, 1}));
    EXPECT_EQ(scene->ProxySize(half, 0), (vk::Extent2D{960, 540}));
    // Two mips down from 960x540 is a quarter of each side: 240x135.
    EXPECT_EQ(scene->ProxySize(half, 2), (vk::Extent2D{240, 135}));
    // Mask bit 50 keeps half-resolution targets out of the halving.
    runtime_disabled_optimizations.store(1ull << 50);
    // With the bit set, the 960x540 target is given the full scene size instead of half of it.
    EXPECT_EQ(scene->ProxySize(half, 0), (vk::Extent2D{1920, 1080}));
}

TEST_F(SceneStandInTest, TheUpscalerRedirectsNothing) {
    const Common::SlotId color = Use(Surface(0, 1920, 1080));
    // At the game's own size with the native preset, the upscaler runs but scales nothing.
    EXPECT_TRUE(upscaler->upscaler_enabled);
    EXPECT_TRUE(upscaler->Active());
    EXPECT_FALSE(upscaler->RasterScaling());
    EXPECT_EQ(upscaler->SceneMipBias(), 0.0f);
    EXPECT_EQ(upscaler->Jitter(), (std::array<f32, 2>{0.0f, 0.0f}));
    EXPECT_TRUE(upscaler->OnFrameStart()) << "the first frame has no history to keep";
    EXPECT_FALSE(upscaler->RasterScaling());
    EXPECT_EQ(scene->Size(), (Vulkan::SceneResolution::Size{1920, 1080}));

    Vulkan::TemporalUpscaler::Target target{};
    EXPECT_FALSE(upscaler->RedirectColor(color, VideoCore::ImageViewInfo{}, target));
    EXPECT_FALSE(upscaler->RedirectDepth(color, target, true));
    // A refused redirect must leave the caller's target as it was, here with a null view.
    EXPECT_EQ(target.view, vk::ImageView{});

    // Kept apart from the copy below, because the redirect takes view and layout by reference and
    // could replace both.
    const vk::ImageView own = cache->FindTexture(color, Surface(0, 1920, 1080)).Handle();
    vk::ImageView view = own;
    vk::ImageLayout layout = vk::ImageLayout::eShaderReadOnlyOptimal;
    EXPECT_FALSE(upscaler->RedirectSampled(color, VideoCore::ImageViewInfo{}, view, layout));
    EXPECT_EQ(view, own);
    EXPECT_EQ(layout, vk::ImageLayout::eShaderReadOnlyOptimal);

    Vulkan::TemporalUpscaler::Display display{};
    EXPECT_FALSE(upscaler->DisplayOverride(ImageOf(color).info.guest_address, display));
    EXPECT_EQ(display.image, vk::Image{});
}

TEST_F(SceneStandInTest, MotionIsOffAndTheSceneDepthLastsUntilTheDisplayPass) {
    EXPECT_TRUE(camera->enabled) << "only ORVEX_UPSCALER=none turns the motion pass off";
    EXPECT_FALSE(camera->debug);
    EXPECT_EQ(camera->object_motion, object_motion.get());
    EXPECT_FALSE(object_motion->Enabled());
    // Zero is the answer for a draw while object motion is off.
    EXPECT_EQ(object_motion->PrepareDraw(Vulkan::Motion::Draw{}), 0u);

    const Common::SlotId depth = Use(Surface(0, 1920, 1080));
    camera->OnGBufferPass(depth);
    // The depth slot is remembered from the G-buffer pass and forgotten at the display pass, so it
    // can be used only between the two.
    EXPECT_EQ(camera->gbuffer_depth, depth);
    camera->OnDisplayPass(depth);
    EXPECT_FALSE(camera->gbuffer_depth);
    EXPECT_FALSE(camera->current.valid);
}

// No provider runs with the stand-in, so a stored choice that needs one falls back to FSR 3.1 with
// its line as soon as the upscaler exists, before any frame.
TEST_F(SceneStandInTest, StoredChoicesThatNeedAProviderFallBackWhenTheUpscalerIsMade) {
    OrvexSettings::Values& settings = OrvexSettings::Get();
    for (const int stored : {2, 3, 5}) {
        // The old upscaler goes before the settings change, so the new one is the first to meet
        // the stored choice.
        upscaler.reset();
        settings.upscaler = stored;
        // Both flags start as true so that the checks below prove the constructor cleared them.
        settings.fsr4_supported = true;
        settings.dlss_available = true;
        // Capturing starts before the construction because the line is printed from inside the
        // constructor.
        testing::internal::CaptureStdout();
        upscaler = std::make_unique<Vulkan::TemporalUpscaler>(*instance, *scheduler, *cache,
                                                              *runtime, *camera, *scene);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(settings.upscaler.load(), 1) << "stored " << stored;
        EXPECT_NE(out.find("falling back to FSR 3.1"), std::string::npos) << out;
        EXPECT_FALSE(settings.fsr4_supported.load());
        EXPECT_FALSE(settings.dlss_available.load());
    }
}

} // namespace
