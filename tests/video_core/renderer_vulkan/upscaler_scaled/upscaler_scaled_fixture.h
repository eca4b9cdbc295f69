// The temporal upscaler over the real texture cache, scene targets and camera motion on the
// software driver, with a fake registry of the game's display buffers and guest surfaces the tests
// place in guest memory: the HUD frame target and two display buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "runtime/core_services.h"
#include "tests/video_core/texture_cache/texture_cache_fixture.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

namespace UpscalerScaledTest {

using Size = std::array<u32, 2>;

// A vertex shader of the fixed list that starts the HUD outside title mode.
constexpr u64 hud_vs = 0x81d336ce;

// Guest offsets of the surfaces within the 16 MiB the fixture's uploads read: the 1920x1080 HUD
// target (7.9 MiB) first, then smaller ones 1 MiB apart; display images are made at the UI size
// whatever the guest buffer's.
constexpr u64 hud_offset = 0;
constexpr u64 display_a_offset = 8ull << 20;
constexpr u64 display_b_offset = 9ull << 20;
constexpr u64 other_offset = 10ull << 20;
constexpr u64 bgra_offset = 11ull << 20;
constexpr u32 small_width = 640;
constexpr u32 small_height = 360;

constexpr const char* environment[] = {"ORVEX_UPSCALER",   "ORVEX_UPSCALE_BEFORE_CS",
                                       "ORVEX_UI_TRIGGER_VS", "ORVEX_OUTPUT_RES",
                                       "ORVEX_RENDER_RES", "ORVEX_PRESET_FILE"};

class UpscalerFixture : public TextureCacheTest::TextureCacheFixture {
protected:
    void SetUp() override {
        // The upscaler's images stay in the general layout and are copied from it.
        SchedulerTest::ValidatedInstance::ignore_general_layout_copies = true;
        TextureCacheFixture::SetUp();
        for (const char* name : environment) {
            unsetenv(name);
        }
        OrvexSettings::RenderPreset();
        ResetSettings();
        scene = std::make_unique<Vulkan::SceneTargets>(*instance, *scheduler, *runtime, *cache);
        object_motion = std::make_unique<Vulkan::ObjectMotion>(*instance, *scheduler);
        camera = std::make_unique<Vulkan::CameraMotion>(*instance, *scheduler, *cache, *runtime);
        camera->SetObjectMotion(object_motion.get());
    }
    void TearDown() override {
        if (runtime) {
            runtime->FlushBarriers();
            scheduler->Finish();
        }
        upscaler.reset();
        camera.reset();
        object_motion.reset();
        scene.reset();
        for (const char* name : environment) {
            unsetenv(name);
        }
        ResetSettings();
        runtime_disabled_optimizations.store(0);
        TextureCacheFixture::TearDown();
    }

    static void ResetSettings() {
        OrvexSettings::Values& values = OrvexSettings::Get();
        values.is_brasmere = false;
        values.upscaler = 1;
        values.preset = 0;
        values.output_res = 2;
        values.jitter = true;
        values.reactive = false;
        values.scene_width = 1920;
        values.scene_height = 1080;
        values.upscaler_notice = nullptr;
    }

    // The upscaler with the fake display-buffer registry; returns what it printed.
    std::string Make() {
        testing::internal::CaptureStdout();
        upscaler = std::make_unique<Vulkan::TemporalUpscaler>(*instance, *scheduler, *cache,
                                                              *runtime, *camera, *scene);
        upscaler->is_display_buffer = [this](u64 address) {
            return display_buffers.contains(address);
        };
        return testing::internal::GetCapturedStdout();
    }

    // A guest surface at `offset`, registered as a display buffer when asked.
    Common::SlotId GuestSurface(u64 offset, u32 width, u32 height, vk::Format format,
                                bool display = false) {
        if (display) {
            display_buffers.insert(TextureCacheTest::BASE + offset);
        }
        return Use(Surface(offset, width, height, format));
    }
    Common::SlotId HudTarget(vk::Format format = vk::Format::eR8G8B8A8Unorm) {
        return GuestSurface(hud_offset, 1920, 1080, format);
    }
    Common::SlotId SmallSurface(u64 offset, vk::Format format, bool display) {
        return GuestSurface(offset, small_width, small_height, format, display);
    }

    std::string FrameStart() {
        testing::internal::CaptureStdout();
        upscaler->OnFrameStart();
        return testing::internal::GetCapturedStdout();
    }
    // A draw of the HUD's first shader into `color`.
    std::string HudDraw(Common::SlotId color, Common::SlotId depth = {}) {
        testing::internal::CaptureStdout();
        upscaler->OnDraw(hud_vs, color, depth, true, false, 0);
        return testing::internal::GetCapturedStdout();
    }
    // The display pass's colour target; returns what was printed.
    std::string DisplayPass(Common::SlotId display, Vulkan::TemporalUpscaler::Target& target,
                            bool& redirected, vk::Format view_format = vk::Format::eR8G8B8A8Unorm) {
        VideoCore::ImageViewInfo view_info{};
        view_info.format = view_format;
        testing::internal::CaptureStdout();
        redirected = upscaler->RedirectColor(display, view_info, target);
        return testing::internal::GetCapturedStdout();
    }
    // Whether the presenter would be shown a host image for the display buffer.
    bool Shown(u64 offset, Vulkan::TemporalUpscaler::Display* display = nullptr) {
        Vulkan::TemporalUpscaler::Display shown{};
        const bool result = upscaler->DisplayOverride(TextureCacheTest::BASE + offset, shown);
        if (display != nullptr) {
            *display = shown;
        }
        return result;
    }

    std::set<u64> display_buffers;
    std::unique_ptr<Vulkan::SceneTargets> scene;
    std::unique_ptr<Vulkan::ObjectMotion> object_motion;
    std::unique_ptr<Vulkan::CameraMotion> camera;
    std::unique_ptr<Vulkan::TemporalUpscaler> upscaler;
};

} // namespace UpscalerScaledTest
