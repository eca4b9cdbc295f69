// The upscaler fixture with fake providers, a fake registry of the game's display buffers and guest
// surfaces the tests place in guest memory: the HUD frame target and small display buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "tests/video_core/renderer_vulkan/upscaler/upscaler_fixture.h"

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

class ScaledFixture : public UpscalerTest::UpscalerFixture {
protected:
    void SetUp() override {
        // The upscaler's images stay in the general layout and are copied from it.
        SchedulerTest::ValidatedInstance::ignore_general_layout_copies = true;
        UpscalerFixture::SetUp();
        OrvexSettings::Get().output_res = 2;
    }
    void TearDown() override {
        if (runtime) {
            runtime->FlushBarriers();
            scheduler->Finish();
        }
        UpscalerFixture::TearDown();
    }

    // The upscaler with the fake display-buffer registry; returns what it printed.
    std::string Make() {
        const std::string printed = UpscalerFixture::Make();
        upscaler->is_display_buffer = [this](u64 address) {
            return display_buffers.contains(address);
        };
        return printed;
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
};

} // namespace UpscalerScaledTest
