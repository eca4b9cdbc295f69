// The temporal upscaler: decides frame by frame at which size the scene is drawn and at which size
// the frame is shown, jitters the scene's projection, and hands scene colour, depth and motion to
// one provider (FSR 3.1, FSR 4, DLSS or its own TAA). Outside the game's own 1920x1080 the HUD
// and the display pass are redirected into output-size images the presenter then shows. No
// provider runs yet: a scaled frame's HUD is composed at output size from the stretched frame.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_upscaler_passes.h"
#include "video_core/renderer_vulkan/vk_upscaler_providers.h"
#include "video_core/texture_cache/image.h"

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
    bool Active() const;
    // The provider is FSR 4 (or FSR 4.1.1 through it).
    bool UseFsr4() const;
    bool UseDlss() const;
    // The reactive mask is built; it serves FSR 3.1 only.
    bool ReactiveOn() const;
    // The frame upscales into an output-size image rather than back into the game's scene colour.
    bool Scaled() const;
    // Passes on the game's full-size targets render into the reduced scene proxies.
    bool RasterScaling() const;
    bool ReducedScene(const VideoCore::Image& image) const;
    // Texture LOD bias of scene draws.
    f32 SceneMipBias() const;
    // The scene size for a target of the given size.
    std::array<u32, 2> SceneSize(u32 width, u32 height) const;
    // Jitter of the frame in render pixels; 0 while jitter is off.
    std::array<f32, 2> Jitter() const {
        return jitter_offset;
    }
    // Phases of the jitter sequence for the sizes in force.
    u32 JitterPhases() const;

    // Frame hooks of the draw path. OnFrameStart is true when the providers' history was reset.
    void BeforeDisplay();
    bool OnFrameStart();
    // A draw into a display buffer whose frame had no camera, so no frame start: the first of a
    // display pass hands the frame's output-size UI, if any, to the pass and ends it.
    void OnDisplayWithoutCamera();
    void OnDraw(u64 vs_hash, Common::SlotId color_id, Common::SlotId depth_id, bool full_viewport,
                bool blending, u64 fs_hash);
    void OnDispatch(u64 cs_hash);
    // Render-target lookup hooks.
    void OnColorTarget(Common::SlotId color_id);
    void OnSceneColor(Common::SlotId color_id);
    void OnBlendedSceneDraw();
    void OnSceneComposite();

    // Render-pass setup: true when the target is redirected, `target` then holding the substitute.
    bool RedirectColor(Common::SlotId color_id, const VideoCore::ImageViewInfo& view_info,
                       Target& target);
    bool RedirectDepth(Common::SlotId depth_id, Target& target, bool display_pass);
    // A pass that began redirecting could not be redirected whole.
    void CancelDisplay(Common::SlotId color_id);
    // The HUD target whose sampling the display pass redirects: sampled natively, never through a
    // scene proxy.
    bool IsRedirectedDisplayTarget(Common::SlotId image_id) const {
        return image_id == ui_color_slot && previous_ui;
    }
    // Seam for tests: the HUD target the display pass redirects, as a frame with a HUD leaves it.
    void SetRedirectedDisplayTarget(Common::SlotId image_id) {
        ui_color_slot = image_id;
        previous_ui = static_cast<bool>(image_id);
    }
    // Texture binding: may replace the view and layout of a sampled display target.
    bool RedirectSampled(Common::SlotId image_id, const VideoCore::ImageViewInfo& view_info,
                         vk::ImageView& view, vk::ImageLayout& layout);
    // The presenter: true when a host image is to be shown for the display buffer at `address`.
    bool DisplayOverride(u64 address, Display& display);

    // ---- Own compute passes (vk_upscaler_passes.cpp) and the native-size path
    // (vk_upscaler_native.cpp) ----

    // Makes the passes' pipelines once; the first resources make them.
    void CreatePipelines();
    // TAA from the render-size colour and depth into the output image, then its sharpening.
    void RecordTaa(vk::CommandBuffer cmdbuf, vk::ImageView color, vk::ImageView depth);
    // Sharpens an upscaled image once more where the sharpness setting asks for more than the
    // provider's own sharpening gives; `ldr` names the 8-bit UI colour image, otherwise `image`
    // is the output image.
    void ExtraSharpen(vk::CommandBuffer cmdbuf, vk::Image image, bool ldr, u32 width, u32 height);
    // Records the reactive mask from the pre-blend snapshot and the composited scene; false when
    // there is nothing to build it from.
    bool RecordReactive(vk::ImageView scene_view);

    UpscalerPasses passes;
    // ORVEX_TAA_DIAGNOSTICS, read when the pipelines are made.
    u32 taa_diagnostics = 0;
    // The image ExtraSharpen reads while it writes the sharpened result back.
    VideoCore::UniqueImage sharpen_copy;
    vk::UniqueImageView sharpen_copy_view;
    std::array<u32, 2> sharpen_copy_size{};
    // An 8-bit view of the UI colour image, for the image it was made for.
    vk::Image ldr_target_image;
    vk::UniqueImageView ldr_target_view;

    // Where the scene colour's pre-blend snapshot and reactive mask come from, and their size.
    struct ScenePass {
        bool proxy = false;
        u32 width = 0;
        u32 height = 0;
    };
    ScenePass SceneColorPass(const VideoCore::Image& image) const;
    // The upscale at the native-size trigger.
    void Run();

    // The upscaler may run at all.
    bool upscaler_enabled = true;
    // The provider failed in the current configuration.
    bool failed = false;
    bool fsr4_failed = false;
    bool dlss_failed = false;
    // A provider ran in this frame.
    bool ran = false;
    // The frame has passed its upscale or UI point.
    bool point_reached = false;
    // Display passes render into the output-size host display image.
    bool display_redirect = false;
    // The frame being drawn began with a frame start; only such a frame switches its HUD to the
    // output-size UI, which its display pass then shows.
    bool frame_started = false;
    // Display passes are being drawn: set at a frame start or the first display-buffer draw of a
    // frame without one, cleared by the first pass on anything else.
    bool in_display = false;
    // The output-size UI images stand for the frame's HUD target (`hud_target`) and its depth.
    bool ui_active = false;
    bool previous_ui = false;
    bool ui_sampled = false;
    bool blended_seen = false;
    bool snapshot_taken = false;
    bool reactive_built = false;
    // The next provider run discards its temporal history.
    bool reset_history = true;
    // The device can blit D32_SFLOAT_S8_UINT images.
    bool depth_blit = false;
    // ORVEX_RENDER_RES fixed the render and output sizes for the run.
    bool fixed_render = false;
    // Hashes of the compute shader before which the native-size path upscales, and of the vertex
    // shader that starts the HUD.
    u64 native_trigger = 0x9a9cf8a9;
    u64 ui_trigger = 0x34e8a281;
    Common::SlotId scene_color{};
    Common::SlotId hud_target{};
    Common::SlotId ui_color_slot{};
    Common::SlotId ui_depth_slot{};
    std::array<f32, 2> jitter_offset{};
    u32 jitter_index = 0;
    u64 dispatch_counter = 0;
    std::chrono::steady_clock::time_point last_run_time{};
    std::array<u32, 2> output_size{1920, 1080};
    std::array<u32, 2> render_size{1920, 1080};

    // ---- Resources and provider calls (vk_upscaler_resources.cpp) ----

    // An image as the FSR 3.1 layer's record describes it.
    struct Fsr3Image {
        vk::Image image;
        vk::Format format = vk::Format::eUndefined;
        u32 width = 0;
        u32 height = 0;
        vk::ImageUsageFlags usage{};
    };
    // Where an FSR 3.1 dispatch writes: into the output image for the game's own-size scene colour,
    // or into the output-size UI colour image before the HUD.
    enum class Fsr3Path { Native, Scaled };

    // Makes the resources match the sizes, the colour range and the kind of provider; false when
    // they cannot be made (the caller then sets `failed`).
    bool EnsureResources(u32 render_width, u32 render_height, u32 output_width, u32 output_height,
                         bool hdr);
    // A view of the image's current backing, valid until six other keys were used after it.
    vk::ImageView CachedView(const VideoCore::Image& image, vk::Format format,
                             vk::ImageAspectFlags aspect);
    // Milliseconds since the last provider run; 16.6 when that is not plausible.
    f32 FrameTime();
    // Fills, validates and records one FSR 3.1 dispatch at the resources' sizes. The native path
    // describes colour and depth at the render size and writes the output image; the scaled path
    // gives the depth the colour's size and writes `ui_color` (R8G8B8A8). False, with `failed`
    // set, when the dispatch is invalid or cannot be recorded.
    bool DispatchFsr3(Fsr3Path path, vk::CommandBuffer cmdbuf, const Fsr3Image& color,
                      const Fsr3Image& depth, vk::Image ui_color, f32 frame_time_ms);
    // One FSR 4 upscale into the output image; publishes the provider's problem text.
    bool RecordFsr4(vk::CommandBuffer cmdbuf, const Fsr4Upscaler::Image& color,
                    const Fsr4Upscaler::Image& depth, u32 render_width, u32 render_height,
                    u32 output_width, u32 output_height, f32 frame_time_ms);
    // One DLSS evaluation into the output image, its feature made anew when the sizes changed.
    bool RecordDlss(vk::CommandBuffer cmdbuf, const Dlss::Resource& color,
                    const Dlss::Resource& depth, u32 render_width, u32 render_height,
                    u32 output_width, u32 output_height, f32 frame_time_ms, bool hdr);

    // An image of the upscaler's own with its one view.
    struct OwnedImage {
        VideoCore::UniqueImage image;
        vk::UniqueImageView view;
    };
    struct CachedViewEntry {
        u64 image = 0;
        u64 uid = 0;
        u32 format = 0;
        u32 aspect = 0;
        vk::ImageView view;
        u64 stamp = 0;
    };
    std::array<CachedViewEntry, 6> view_cache{};
    u64 view_stamp = 0;
    std::array<u32, 2> resource_render_size{};
    std::array<u32, 2> resource_output_size{};
    bool resource_hdr = true;
    FfxVkPortableUpscaleContext* fsr3_context = nullptr;
    bool resources_valid = false;
    bool resources_fsr4_or_dlss = false;
    bool resources_taa = false;
    OwnedImage motion_image;
    OwnedImage output_image;
    OwnedImage snapshot_image;
    OwnedImage reactive_image;
    std::array<OwnedImage, 2> history_images;
    u32 history_index = 0;

private:
    OwnedImage MakeImage(u32 width, u32 height, vk::Format format, vk::ImageUsageFlags usage) const;
    void ReleaseResources();
    // The preset file's values, read every 64th frame start.
    void PollPresetFile();
    void UpdateRenderSize(int effective_preset);
    void AdvanceJitter();

    const Instance& instance;
    Scheduler& scheduler;
    VideoCore::TextureCache& texture_cache;
    Runtime& runtime;
    CameraMotion& camera_motion;
    SceneTargets& scene_targets;

    int last_preset = -1;
    int last_upscaler = -1;
    int last_output_index = -1;
    bool last_active = false;
    bool last_jitter_on = false;
    u32 preset_poll = 0;
    bool preset_file_read = false;
    // The preset file was found to be no regular file, which is said once.
    bool preset_file_refused = false;
    const char* preset_file = nullptr;

    std::unique_ptr<UpscalerProviders::Fsr4> fsr4;

    // Guards the display images the presenter asks about from its own thread.
    std::mutex display_mutex;

    // ---- Output-size UI, display redirection and present dumps ----
public:
    // A view of an output-size image in one format and swizzle, made on first request.
    struct MirrorView {
        vk::Format format = vk::Format::eUndefined;
        vk::ComponentMapping mapping{};
        vk::UniqueImageView view;
    };
    // The output-size host image standing for one guest display buffer.
    struct DisplayImage {
        VideoCore::UniqueImage image;
        std::vector<MirrorView> mirrors;
        vk::Format format = vk::Format::eUndefined;
        u32 width = 0;
        u32 height = 0;
        // The image holds this frame's redirected display pass.
        bool valid = false;
    };

    // The scheduler present dumps are recorded on: the one the presenter's frame preparation
    // records into, on the thread that asks DisplayOverride. None: no present dumps.
    void SetPresentScheduler(Scheduler* scheduler) {
        present_scheduler = scheduler;
    }

    // Whether a guest address is one of the game's display buffers; tests put a fake here.
    std::function<bool(u64)> is_display_buffer = &FrameCapture::IsDisplayBuffer;

    // The UI images the rest of a scaled frame's HUD is drawn into, at the UI size.
    VideoCore::UniqueImage ui_color_image;
    VideoCore::UniqueImage ui_depth_image;
    vk::UniqueImageView ui_depth_view;
    std::array<u32, 2> ui_size{};
    vk::Format ui_color_format = vk::Format::eUndefined;
    vk::Format ui_depth_format = vk::Format::eUndefined;
    std::vector<MirrorView> ui_mirrors;

private:
    // Whether a draw into `color_id` starts the frame's HUD.
    bool StartsHud(u64 vs_hash, Common::SlotId color_id, bool full_viewport, bool blending,
                   u64 fs_hash) const;
    bool CameraReady() const;
    // The provider's inputs on the scaled path: the HUD target and the scene depth (their proxies,
    // or in title mode the depth preserved before the HUD cleared it) at `size`.
    struct ScaledInputs {
        vk::Image color;
        vk::ImageView color_view;
        vk::Format color_format = vk::Format::eUndefined;
        vk::Image depth;
        vk::ImageView depth_view;
        vk::Format depth_format = vk::Format::eUndefined;
        std::array<u32, 2> size{};
    };
    void RunScaled();
    ScaledInputs ScaledInputsOf(VideoCore::Image& color, VideoCore::Image& depth,
                                std::array<u32, 2> render);
    // TAA, FSR 4 or DLSS into the output image.
    bool RunOutputProvider(vk::CommandBuffer cmdbuf, const ScaledInputs& in,
                           std::array<u32, 2> render, f32 frame_time, bool taa);
    void BlitOutputIntoUi(vk::CommandBuffer cmdbuf);
    // The frame dumps of a successful scaled run, when one is due.
    void DumpScaled(vk::CommandBuffer cmdbuf, const ScaledInputs& in, std::array<u32, 2> render,
                    bool fsr3, bool taa);
    void RunUiOnly(Common::SlotId color_id, Common::SlotId depth_id);
    void EnsureUiResources(u32 width, u32 height, vk::Format color_format, vk::Format depth_format);
    void PrepareDepth(Common::SlotId depth_id, vk::Image target, vk::Format format, u32 width,
                      u32 height);
    // A depth image of the UI size for depth attachments, with its view.
    void MakeDepthImage(vk::Format format, VideoCore::UniqueImage& image, vk::UniqueImageView& view);
    vk::ImageView Mirror(vk::Image image, std::vector<MirrorView>& list, vk::Format format,
                         const vk::ComponentMapping& mapping);
    // The display image of `address` in the guest image's format at the UI size, rebuilt with no
    // lock held when it is not.
    DisplayImage& EnsureDisplayImage(u64 address, const VideoCore::Image& guest);
    bool RedirectDisplayDepth(Common::SlotId depth_id, Target& target);
    void RecordPresentDump(const DisplayImage& display, int index);

    // Guarded by display_mutex: the presenter looks entries up while the GPU thread adds them.
    std::unordered_map<u64, DisplayImage> display_images;
    VideoCore::UniqueImage display_depth;
    vk::UniqueImageView display_depth_view;
    std::array<u32, 2> display_depth_size{};
    vk::Format display_depth_format = vk::Format::eUndefined;
    Scheduler* present_scheduler = nullptr;
};

} // namespace Vulkan
