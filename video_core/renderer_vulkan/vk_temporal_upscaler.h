// The temporal upscaler: recognises the game's scene, upscale and display passes, renders the scene
// at a reduced size through the scene proxies and upscales it, and can redirect the passes after
// the upscale into output-size images the presenter then shows. This form is switched off (as with
// ORVEX_UPSCALER=none): no pass is redirected, nothing renders reduced, and the presenter always
// shows the guest's own display buffer.
#pragma once

#include <array>
#include <mutex>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {
class Image;
class TextureCache;
struct ImageViewInfo;
} // namespace VideoCore

namespace Vulkan {

class CameraMotion;
class Instance;
class Runtime;
class Scheduler;
class SceneTargets;

class TemporalUpscaler {
public:
    // A substitute attachment for a redirected target.
    struct Target {
        vk::ImageView view;
        vk::ImageLayout layout = vk::ImageLayout::eGeneral;
        u32 width = 0;
        u32 height = 0;
        // One of the output-size UI images standing for a 1920x1080 guest target.
        bool ui = false;
    };
    // The host image shown in place of a guest display buffer.
    struct Display {
        vk::Image image;
        vk::Format format = vk::Format::eUndefined;
        u32 width = 0;
        u32 height = 0;
    };

    TemporalUpscaler(const Instance& instance, Scheduler& scheduler,
                     VideoCore::TextureCache& texture_cache, Runtime& runtime,
                     CameraMotion& camera_motion, SceneTargets& scene_targets);
    ~TemporalUpscaler();

    TemporalUpscaler(const TemporalUpscaler&) = delete;
    TemporalUpscaler& operator=(const TemporalUpscaler&) = delete;

    // The upscaler runs this frame.
    bool Active() const {
        return false;
    }
    // Jitter of the frame in render pixels; 0 while jitter is off.
    std::array<f32, 2> Jitter() const {
        return jitter_offset;
    }
    // Draws render at the reduced scene size.
    bool RasterScaling() const {
        return false;
    }
    bool ReducedScene(const VideoCore::Image& image) const;
    // Texture LOD bias of scene draws.
    f32 SceneMipBias() const {
        return 0.0f;
    }

    // Frame hooks of the draw path. OnFrameStart is true when the history was reset.
    void BeforeDisplay() {}
    bool OnFrameStart() {
        return false;
    }
    void OnDraw(u64 vs_hash, Common::SlotId color_id, Common::SlotId depth_id, bool full_viewport,
                bool blending, u64 fs_hash);
    void OnDispatch(u64 cs_hash);
    // Render-target lookup hooks.
    void OnColorTarget(Common::SlotId color_id);
    void OnSceneColor(Common::SlotId color_id);
    void OnBlendedSceneDraw() {}
    void OnSceneComposite() {}

    // Render-pass setup: true when the target is redirected, `target` then holding the substitute.
    bool RedirectColor(Common::SlotId color_id, const VideoCore::ImageViewInfo& view_info,
                       Target& target);
    bool RedirectDepth(Common::SlotId depth_id, Target& target, bool display_pass);
    // A pass that began redirecting could not be redirected whole.
    void CancelDisplay(Common::SlotId color_id);
    // The display target whose passes the upscaler redirects: sampled natively, never through a
    // scene proxy. None in this form.
    bool IsRedirectedDisplayTarget(Common::SlotId) const {
        return false;
    }
    // Texture binding: may replace the view and layout of a sampled display target.
    bool RedirectSampled(Common::SlotId image_id, const VideoCore::ImageViewInfo& view_info,
                         vk::ImageView& view, vk::ImageLayout& layout);
    // The presenter: true when a host image is to be shown for the display buffer at `address`.
    bool DisplayOverride(u64 address, Display& display);

    // The upscaler may run at all.
    bool upscaler_enabled = false;
    // The frame has passed its upscale point.
    bool point_reached = false;
    // Display passes render into the output-size host display image.
    bool display_redirect = false;
    // The output-size UI images stand for the frame's HUD target (`hud_target`) and its depth.
    bool ui_active = false;
    Common::SlotId hud_target{};
    Common::SlotId ui_color_slot{};
    Common::SlotId ui_depth_slot{};
    std::array<f32, 2> jitter_offset{};

private:
    // Guards the display images the presenter asks about from its own thread.
    std::mutex display_mutex;
};

} // namespace Vulkan
