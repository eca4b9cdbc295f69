/*
 * Decides at each frame start which sizes, jitter and provider state the frame uses, and answers
 * the draw path's questions about them. The constructor publishes what the providers support and
 * reads the environment. OnFrameStart then compares the settings with those of the previous frame
 * start, works out the render size, passes it to the scene targets and clears the per-frame flags.
 * The queries combine settings, failure flags and disable bits on each call, so their answers can
 * change within a frame. Whatever the GPU may still be using is destroyed only after
 * Scheduler::Finish or through a deferred release.
 */
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

#include "host/file_io.h"
#include "runtime/core_services.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"

namespace Vulkan {

namespace {

// Output size divided by render size on each axis, indexed by preset. Preset 1 draws a 1920x1080
// output at 1280x720.
constexpr double preset_scales[] = {1.0, 1.5, 1.7, 2.0, 3.0};
// Bits of runtime_disabled_optimizations; a set bit turns the feature off whatever the settings
// say.
constexpr u64 inactive_bit = 1ull << 24;
constexpr u64 no_jitter_bit = 1ull << 25;
constexpr u64 no_reactive_bit = 1ull << 27;

u64 DisabledMask() {
    return runtime_disabled_optimizations.load(std::memory_order_relaxed);
}

// 0 is off, 2 and 3 ask for FSR 4 and 5 asks for DLSS; Active() accepts 1 to 5.
int UpscalerSetting() {
    return OrvexSettings::Get().upscaler.load(std::memory_order_relaxed);
}

bool InTitleMode() {
    return OrvexSettings::Get().is_brasmere;
}

// One decimal field of a size: digits only, at most `limit`.
bool ParseExtent(std::string_view text, u32 limit, u32& extent) {
    u64 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters, as in "1080p". The value is compared with the
    // limit while still 64 bits wide, since narrowing first would turn 4294967297 into 1.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value == 0 ||
        value > limit) {
        return false;
    }
    extent = static_cast<u32>(value);
    return true;
}

// The largest size the device makes images of and renders to.
std::array<u32, 2> SizeLimit(const Instance& instance) {
    const vk::PhysicalDeviceLimits& limits = instance.GetLimits();
    return {std::min(limits.maxImageDimension2D, limits.maxFramebufferWidth),
            std::min(limits.maxImageDimension2D, limits.maxFramebufferHeight)};
}

// "WxH" from the variable `name`, each field from 1 to the device's limit. A value that is no such
// size leaves `size` as it is, with one line; an unset or empty one says nothing.
bool ReadSize(const char* name, std::array<u32, 2> limit, std::array<u32, 2>& size) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') {
        return false;
    }
    const std::string_view text{value};
    const std::size_t x = text.find('x');
    std::array<u32, 2> parsed{};
    // Both fields go into a temporary, so "1280x0" cannot change the width alone. Only the first
    // 'x' splits the text, so "1x2x3" fails in its second field.
    if (x != std::string_view::npos && ParseExtent(text.substr(0, x), limit[0], parsed[0]) &&
        ParseExtent(text.substr(x + 1), limit[1], parsed[1])) {
        size = parsed;
        return true;
    }
    std::printf("Upscaler: %s=%s refused (a size from 1x1 to %ux%u); keeping %ux%u\n", name, value,
                limit[0], limit[1], size[0], size[1]);
    return false;
}

// The radical inverse of `index` in `base`: its digits mirrored behind the point.
f32 RadicalInverse(u32 index, u32 base) {
    f32 result = 0.0f;
    f32 fraction = 1.0f / static_cast<f32>(base);
    // Takes digits from the lowest up while their weight shrinks: index 6 in base 2 is 110, which
    // gives 0 + 0.25 + 0.125 = 0.375. Index 0 gives 0.
    for (u32 i = index; i > 0; i /= base) {
        result += static_cast<f32>(i % base) * fraction;
        fraction /= static_cast<f32>(base);
    }
    return result;
}

// Eight phases per output pixel's worth of render area: ratio 1 gives 8, 1.5 gives 18, 2 gives 32
// and 3 gives 72. The upper limit of 256 is reached at a ratio of about 5.7.
u32 PhaseCount(double ratio) {
    return static_cast<u32>(std::clamp(std::ceil(8.0 * ratio * ratio), 8.0, 256.0));
}

// The DLSS problem text the settings keep pointing at.
const char* DlssProblemText(UpscalerProviders::DlssProvider* dlss) {
    // Static because the caller keeps the returned pointer. The next call overwrites the text, so
    // a pointer from an earlier call must not be used after it.
    static std::string text;
    text = dlss != nullptr ? dlss->Problem()
                           : "liborvex_dlss.so and libnvngx_dlss.so are not installed";
    return text.c_str();
}

} // namespace

TemporalUpscaler::TemporalUpscaler(const Instance& instance_, Scheduler& scheduler_,
                                   VideoCore::TextureCache& texture_cache_, Runtime& runtime_,
                                   CameraMotion& camera_motion_, SceneTargets& scene_targets_)
    : instance{instance_}, scheduler{scheduler_}, texture_cache{texture_cache_},
      runtime{runtime_}, camera_motion{camera_motion_}, scene_targets{scene_targets_} {
    // Provider support is published before ORVEX_UPSCALER is read, so the settings receive it even
    // when the upscaler is disabled.
    UpscalerProviders& providers = CurrentUpscalerProviders();
    OrvexSettings::ConfigureUpscalerSupport(providers.Fsr4Capable(instance, false),
                                            providers.Fsr4Capable(instance, true));
    fsr4 = providers.MakeFsr4(instance, scheduler);

    UpscalerProviders::DlssProvider* dlss = providers.Dlss();
    OrvexSettings::ConfigureDlssSupport(dlss != nullptr && dlss->Available(), DlssProblemText(dlss));

    const char* upscaler_env = std::getenv("ORVEX_UPSCALER");
    // Only the exact text "none" disables the upscaler; an unset variable or another value leaves
    // it on.
    upscaler_enabled = upscaler_env == nullptr || std::string_view{upscaler_env} != "none";
    if (const char* text = std::getenv("ORVEX_UPSCALE_BEFORE_CS")) {
        // Read as hexadecimal, with or without a leading 0x; text that does not start with a
        // number gives 0.
        native_trigger = std::strtoull(text, nullptr, 16);
    }
    if (const char* text = std::getenv("ORVEX_UI_TRIGGER_VS")) {
        ui_trigger = std::strtoull(text, nullptr, 16);
    }
    const std::array<u32, 2> limit = SizeLimit(instance);
    ReadSize("ORVEX_OUTPUT_RES", limit, output_size);
    const char* render_env = std::getenv("ORVEX_RENDER_RES");
    // A non-empty value fixes the sizes even when ReadSize refuses it; render_size then keeps its
    // 1920x1080 default.
    fixed_render = render_env != nullptr && *render_env != '\0';
    if (fixed_render) {
        ReadSize("ORVEX_RENDER_RES", limit, render_size);
    }

    const vk::FormatFeatureFlags blit =
        vk::FormatFeatureFlagBits::eBlitSrc | vk::FormatFeatureFlagBits::eBlitDst;
    depth_blit = (scene_targets.Features(vk::Format::eD32SfloatS8Uint) & blit) == blit;

    if (!upscaler_enabled) {
        return;
    }
    if (!instance.GetFeatures().shaderStorageImageWriteWithoutFormat) {
        std::puts("Upscaler: shaderStorageImageWriteWithoutFormat unsupported, FSR 3 off");
        upscaler_enabled = false;
    } else if (InTitleMode()) {
        std::printf("Brasmere: temporal infrastructure ready, requested provider %s\n",
                    OrvexSettings::UpscalerName(UpscalerSetting()));
    } else if (!providers.Fsr3Available()) {
        // The other providers, the HUD composition and the fall-backs stay as they are.
        providers.ReportFsr3Unavailable();
    } else {
        std::printf("Upscaler: FSR 3.1 available (%s) on scene color before compute shader %016llx\n",
                    UpscalerSetting() != 0 ? "on" : "off",
                    static_cast<unsigned long long>(native_trigger));
    }
}

TemporalUpscaler::~TemporalUpscaler() {
    // The UI and display images' views go with the object too; the GPU must be done with them.
    if (motion_image.image.image || ui_color_image.image || !display_images.empty()) {
        scheduler.Finish();
    }
    if (fsr3_context != nullptr) {
        // DestroyContext acts at once rather than through a deferred release, so submitted work
        // must be finished first.
        scheduler.Finish();
        CurrentUpscalerProviders().DestroyContext(fsr3_context);
        fsr3_context = nullptr;
    }
    ReleaseResources();
    const vk::Device device = instance.GetDevice();
    for (CachedViewEntry& entry : view_cache) {
        if (entry.view) {
            // The lambda copies the device and the view, because it may run after this object is
            // gone.
            scheduler.DeferRelease([device, view = entry.view] { device.destroyImageView(view); });
        }
    }
    fsr4.reset();
}

bool TemporalUpscaler::Active() const {
    const int upscaler = UpscalerSetting();
    // A provider failure keeps this false until OnFrameStart clears `failed`: on a new preset, a
    // new output resolution or a setting of 0.
    return upscaler_enabled && !failed && upscaler >= 1 && upscaler <= 5 &&
           (DisabledMask() & inactive_bit) == 0;
}

bool TemporalUpscaler::UseFsr4() const {
    const int upscaler = UpscalerSetting();
    // Setting 3 asks about the second capability, the one queried with `true`, so a device may
    // offer one of the two settings and not the other.
    return (upscaler == 2 || upscaler == 3) && !fsr4_failed &&
           CurrentUpscalerProviders().Fsr4Capable(instance, upscaler == 3);
}

bool TemporalUpscaler::UseDlss() const {
    if (UpscalerSetting() != 5 || dlss_failed) {
        return false;
    }
    UpscalerProviders::DlssProvider* dlss = CurrentUpscalerProviders().Dlss();
    return dlss != nullptr && dlss->Available();
}

bool TemporalUpscaler::ReactiveOn() const {
    // Tests the provider in force, not just the setting: with setting 2 on a device that cannot
    // run FSR 4, UseFsr4() is false and the mask stays on.
    return OrvexSettings::Get().reactive.load(std::memory_order_relaxed) &&
           (DisabledMask() & no_reactive_bit) == 0 && !UseFsr4() && !UseDlss() &&
           UpscalerSetting() != 4;
}

bool TemporalUpscaler::Scaled() const {
    return InTitleMode() || fixed_render || output_size != std::array<u32, 2>{1920, 1080};
}

bool TemporalUpscaler::RasterScaling() const {
    if (InTitleMode() || fixed_render || scene_targets.Size() == SceneResolution::Size{}) {
        return false;
    }
    // Holds only up to the frame's upscale or UI point; OnFrameStart opens it again.
    return !point_reached;
}

bool TemporalUpscaler::ReducedScene(const VideoCore::Image& image) const {
    if (fixed_render || scene_targets.Size() == SceneResolution::Size{}) {
        return false;
    }
    return scene_targets.EligibleScene(image);
}

f32 TemporalUpscaler::SceneMipBias() const {
    if (!Active() || UpscalerSetting() == 4) {
        return 0.0f;
    }
    const f32 render = static_cast<f32>(
        OrvexSettings::Get().scene_width.load(std::memory_order_relaxed));
    const f32 output = Scaled() ? static_cast<f32>(output_size[0]) : 1920.0f;
    // Negative when the scene is drawn smaller than it is shown, so textures keep the detail of
    // the output size: 960 against 1920 gives -1, 1280 against 1920 about -0.58. A render width of
    // 0, or one not below the output, gives 0.
    return render > 0.0f && output > render ? std::log2(render / output) : 0.0f;
}

std::array<u32, 2> TemporalUpscaler::SceneSize(u32 width, u32 height) const {
    // Outside title mode and fixed sizes the arguments are ignored, as the scene has one size for
    // all targets.
    if (!fixed_render && !InTitleMode()) {
        return render_size;
    }
    const std::array<u32, 2>& camera = camera_motion.scene_size;
    // The camera's size counts only when both of its fields are known. With a camera of 1600x900,
    // a 1920x1080 target gives 1600x900 and a 1280x720 target stays as it is.
    const std::array<u32, 2> limit = camera[0] == 0 || camera[1] == 0 ? render_size : camera;
    return {std::min(width, limit[0]), std::min(height, limit[1])};
}

u32 TemporalUpscaler::JitterPhases() const {
    if (!Scaled()) {
        const u32 width = scene_targets.Size().width;
        // An unscaled frame returns to the game's 1920-wide image, so the ratio is taken against
        // that: a width of 960 gives 32 phases.
        return width == 0 ? 8 : PhaseCount(1920.0 / width);
    }
    if (output_size[0] == 0 || render_size[0] == 0) {
        return 8;
    }
    return PhaseCount(static_cast<double>(output_size[0]) / render_size[0]);
}

// The file holds up to three numbers: preset, output resolution and upscaler. Each is checked
// alone, so one out of range is skipped while the others apply. The values are written again at
// every read and so replace changes made elsewhere in the meantime.
void TemporalUpscaler::PollPresetFile() {
    if (!preset_file_read) {
        preset_file_read = true;
        preset_file = std::getenv("ORVEX_PRESET_FILE");
    }
    // The counter is raised before the test, so the first read happens at the 64th frame start.
    if (preset_file == nullptr || (++preset_poll & 63) != 0) {
        return;
    }
    // Polled on the GPU thread: a FIFO or a device named here must not hold it.
    const int fd = compat_open_regular_for_reading(preset_file);
    if (fd < 0) {
        // Other failures, such as a file that does not exist yet, stay silent and are tried again
        // at the next poll.
        if (errno == EINVAL && !preset_file_refused) {
            preset_file_refused = true;
            std::printf("Upscaler: ORVEX_PRESET_FILE %s is not a regular file, ignored\n", preset_file);
        }
        return;
    }
    // Three numbers fit in far fewer bytes; the rest of a longer file is not read.
    std::array<char, 256> text{};
    // One byte less than the buffer is read, so the text always ends in a zero for sscanf.
    const ssize_t length = compat_pread(fd, text.data(), text.size() - 1, 0);
    ::close(fd);
    int values[3]{};
    const int n = length > 0
                      ? std::sscanf(text.data(), "%d %d %d", &values[0], &values[1], &values[2])
                      : 0;
    OrvexSettings::Values& settings = OrvexSettings::Get();
    if (n >= 1 && values[0] >= 0 && values[0] <= 4) {
        settings.preset = values[0];
    }
    if (n >= 2 && values[1] >= 0 && values[1] <= 3) {
        settings.output_res = values[1];
    }
    if (n == 3 && values[2] >= 0 && values[2] <= 5) {
        if (!InTitleMode()) {
            // Title mode switches through SetBrasmereUpscaler instead, and only when the value
            // differs, so an unchanged file does not repeat the switch.
            settings.upscaler = values[2];
        } else if (values[2] != settings.upscaler) {
            OrvexSettings::SetBrasmereUpscaler(values[2], true);
        }
    }
}

void TemporalUpscaler::UpdateRenderSize(int effective_preset) {
    if (fixed_render) {
        return;
    }
    SceneResolution::Size size{};
    if (InTitleMode()) {
        const std::array<u32, 2>& camera = camera_motion.scene_size;
        // Until the camera's size is known the size stays zero, which RasterScaling() and
        // ReducedScene() take as no reduced scene.
        if (camera[0] != 0 && camera[1] != 0) {
            size = {camera[0], camera[1]};
        }
    } else {
        const double scale = preset_scales[std::clamp(effective_preset, 0, 4)];
        const auto half = [scale](u32 extent) {
            // Rounds half the extent and doubles it, so the result is even and at least 2:
            // 1920x1080 at scale 1.7 gives 1130x636.
            return 2 * static_cast<u32>(std::max(1L, std::lround(extent / scale * 0.5)));
        };
        size = {half(output_size[0]), half(output_size[1])};
    }
    scene_targets.SetSize(size);
    // Read back from the scene targets rather than taken from the request, so that both sides hold
    // the same size.
    render_size = {scene_targets.Size().width, scene_targets.Size().height};
}

void TemporalUpscaler::AdvanceJitter() {
    const u32 phases = JitterPhases();
    // Runs from 1 to `phases` and wraps; index 0 is left out because both inverses would be 0, the
    // corner of the pixel. The modulo also brings the index back into range when the phase count
    // shrinks. After a reset the first offset is (0, -0.167).
    jitter_index = jitter_index % phases + 1;
    jitter_offset = {RadicalInverse(jitter_index, 2) - 0.5f, RadicalInverse(jitter_index, 3) - 0.5f};
}

bool TemporalUpscaler::OnFrameStart() {
    PollPresetFile();
    OrvexSettings::Values& settings = OrvexSettings::Get();
    const int preset = OrvexSettings::RenderPreset();
    const int upscaler = UpscalerSetting();
    // Must come before Active(), which reads `failed`; otherwise the retry would start a frame
    // late.
    if (preset != last_preset || upscaler == 0) {
        failed = false;
    }
    const bool active = Active();
    const bool jitter_on = active && settings.jitter.load(std::memory_order_relaxed) &&
                           (DisabledMask() & no_jitter_bit) == 0;

    bool reset = false;
    const int output_index = settings.output_res.load(std::memory_order_relaxed);
    // With ORVEX_RENDER_RES set, the output size stays fixed too and the setting is not applied.
    if (!fixed_render && output_index != last_output_index) {
        const int i = std::clamp(output_index, 0, 3);
        output_size = {static_cast<u32>(OrvexSettings::OutputWidths[i]),
                       static_cast<u32>(OrvexSettings::OutputHeights[i])};
        std::printf("Output resolution: %ux%u (live)\n", output_size[0], output_size[1]);
        failed = false;
        fsr4_failed = false;
        reset = true;
    }
    // The remembered settings start at -1, so the first frame start counts as a change and resets.
    reset |= preset != last_preset || active != last_active || jitter_on != last_jitter_on ||
             upscaler != last_upscaler;

    if (upscaler != last_upscaler) {
        // Submitted work may still use the old FSR 4 object, so the GPU is drained before it is
        // replaced.
        scheduler.Finish();
        std::unique_ptr<UpscalerProviders::Fsr4> replaced =
            CurrentUpscalerProviders().MakeFsr4(instance, scheduler);
        fsr4.swap(replaced);
        replaced.reset();
        if (upscaler == 2 || upscaler == 3) {
            settings.upscaler_notice = nullptr;
        }
        fsr4_failed = false;
    }

    // An inactive upscaler uses preset 0, whose scale of 1.0 draws the scene at output size.
    UpdateRenderSize(active ? preset : 0);
    settings.scene_width = static_cast<int>(render_size[0]);
    settings.scene_height = static_cast<int>(render_size[1]);

    // A change of settings restarts the jitter sequence as well. A frame in which no provider ran
    // only discards the history, and the sequence goes on. This reads `ran` of the previous frame,
    // so it must stay above the line that clears it.
    if (reset) {
        reset_history = true;
        jitter_index = 0;
    } else if (!ran) {
        reset_history = true;
    }

    last_preset = preset;
    last_output_index = output_index;
    last_upscaler = upscaler;
    last_active = active;
    last_jitter_on = jitter_on;
    ran = false;
    frame_started = true;
    in_display = true;
    // Hands the finished frame's UI state to the display pass that now begins. It must be copied
    // before ui_active is cleared, or the pass would not redirect its HUD target.
    previous_ui = ui_active;
    ui_active = false;
    ui_sampled = false;
    point_reached = false;
    hud_target = {};
    scene_color = {};
    blended_seen = false;
    snapshot_taken = false;
    reactive_built = false;

    if (jitter_on) {
        // Comes after UpdateRenderSize, because the phase count depends on the new sizes.
        AdvanceJitter();
    } else {
        jitter_offset = {0.0f, 0.0f};
    }
    return reset;
}

void TemporalUpscaler::OnDisplayWithoutCamera() {
    // Only the first draw of a display pass gets through. A second one would copy the cleared
    // ui_active into previous_ui and lose the HUD halfway through the pass.
    if (in_display) {
        return;
    }
    in_display = true;
    // The frame's HUD, if it went into the UI images, is shown by this display pass; the next
    // frame, without a start of its own, keeps its HUD in the game's target.
    frame_started = false;
    previous_ui = ui_active;
    ui_active = false;
    ui_sampled = false;
}

} // namespace Vulkan
