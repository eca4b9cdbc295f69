// The user-facing settings: one process-wide record read without locks by every GPU-side thread,
// filled once at start from the settings file and the environment, changed live by the menu and
// written back to the same file. The file is "orvex.ini" in the working directory, or the file
// ORVEX_CONFIG names when it is set and not empty.
#pragma once

#include <atomic>
#include <string_view>

#include "common/types.h"

namespace OrvexSettings {

struct Values {
    bool is_brasmere = false;  // title mode, fixed by Load
    std::atomic<bool> spatial_aa{false};
    std::atomic<int> upscaler{1};  // 0 off, 1 fsr3, 2 fsr4, 3 fsr411, 4 taa, 5 dlss
    std::atomic<int> preset{0};
    std::atomic<bool> sharpen{true};
    std::atomic<float> sharpness{0.3f};
    std::atomic<bool> jitter{true};
    std::atomic<bool> reactive{false};
    std::atomic<bool> object_motion{true};
    std::atomic<float> reactive_scale{1.0f};
    std::atomic<float> reactive_threshold{0.2f};
    std::atomic<float> reactive_max{0.9f};
    std::atomic<int> debug_view{0};
    std::atomic<bool> show_fps{false};
    // Lines of the performance text: bit 0 frame rate, 1 frame time, 2 upscaler, 3 GPU, 4 CPU,
    // 5 RAM, 6 VRAM.
    std::atomic<u32> overlay_items{7};
    std::atomic<int> overlay_scale{100};
    std::atomic<int> overlay_corner{1};
    std::atomic<int> overlay_opacity{50};
    std::atomic<int> overlay_layout{0};
    std::atomic<int> menu_tab{0};
    std::atomic<int> display_mode{0};  // 0 windowed, 1 borderless, 2 fullscreen
    std::atomic<bool> vsync{true};
    std::atomic<int> fps_limit{0};  // 0 none, else 30, 60, 120 or 240
    std::atomic<bool> async_shaders{true};
    std::atomic<bool> fsr1{false};
    std::atomic<bool> rcas{true};
    std::atomic<int> rcas_strength{75};
    // Published by the presenter for the menu.
    std::atomic<bool> presented_rcas{false};
    std::atomic<int> presented_source_width{0};
    std::atomic<int> presented_source_height{0};
    std::atomic<int> presented_output_width{0};
    std::atomic<int> presented_output_height{0};
    std::atomic<int> frames_queued{1};  // 0 means no limit
    std::atomic<int> vibration{100};    // percent
    // Applied on restart.
    std::atomic<int> render_resolution{0};
    std::atomic<int> engine_fps{120};
    std::atomic<bool> deferred_readback{true};
    std::atomic<bool> stale_readback{true};
    std::atomic<int> anisotropy{0};
    int start_anisotropy = 0;  // what the samplers use
    std::atomic<bool> restart_unconfirmed{false};
    int start_render_resolution = 0;
    int start_engine_fps = 120;
    std::atomic<int> active_engine_fps{120};  // the engine frame rate of this run
    bool start_deferred_readback = true;
    bool start_stale_readback = true;
    std::atomic<bool> fsr4_auto_exposure{true};
    std::atomic<bool> fsr4_invert_jitter{false};
    // Published by the temporal upscaler.
    std::atomic<int> scene_width{1920};
    std::atomic<int> scene_height{1080};
    std::atomic<int> output_res{1};       // index into OutputWidths / OutputHeights
    std::atomic<int> live_resolution{0};  // -1 automatic, 0 off, 1 on
    std::atomic<const char*> upscaler_notice{nullptr};
    std::atomic<bool> fsr4_supported{false};
    std::atomic<bool> fsr411_supported{false};
    std::atomic<bool> dlss_available{false};
    std::atomic<const char*> dlss_problem{nullptr};
    int start_preset = 0;
    int start_upscaler = 1;
    bool start_object_motion = true;
    int start_output_res = 1;
    int start_live_resolution = 0;
};

inline constexpr int OutputWidths[] = {1280, 1920, 2560, 3840};
inline constexpr int OutputHeights[] = {720, 1080, 1440, 2160};

namespace detail {
// Constant-initialised, so it holds its defaults before any code runs and needs no guard.
extern Values record;
} // namespace detail

// The one record; callable from any thread at any time. Inline, since draws read it.
inline Values& Get() {
    return detail::record;
}

// Fills the record once, before other threads read it: title defaults (in title mode), the settings
// file, ORVEX_UPSCALER, the title's upscaler switch, the other environment overrides, then the start
// copies and the engine frame rate of this run.
void Load(bool is_brasmere);

// Writes the record to the settings file; a file not written whole leaves the earlier one in place.
void Save();

// "off", "fsr3", "fsr4", "fsr411", "taa", "dlss" by index, clamped to that range.
const char* UpscalerName(int index);

// The title-mode upscaler switch: `name` is "off", "fsr3", "fsr4", "fsr411" or null (keep the
// current choice when the title can run it); also takes the start copies of the upscaler and motion.
void ConfigureBrasmereUpscaler(const char* name, bool motion);
// The same switch by index 0..3 (others mean fsr3), for live changes; start copies untouched.
void SetBrasmereUpscaler(int index, bool motion);

// Render-scale presets by index, clamped to 0..4: the factor dividing the output size, and its name.
float PresetScale(int index);
const char* PresetName(int index);

// What the device offers, reported once by the temporal upscaler before the first frame; a chosen
// upscaler that cannot run falls back to fsr3 with a status line.
void ConfigureUpscalerSupport(bool fsr4, bool fsr411);
// `problem` may be null; the record keeps its own copy of the text.
void ConfigureDlssSupport(bool available, const char* problem);

// The scene size is fixed for this run (ORVEX_RENDER_RES set and not empty; read once).
bool FixedRenderSession();
// The preset in force: the one loaded in a fixed-size run, none under taa, else `preset`.
int RenderPreset();
// A restart-bound option differs from the value this run started with.
bool GraphicsNeedRestart();
// In a fixed-size run, an option deciding the scene size has changed.
bool ResolutionNeedsRestart();

} // namespace OrvexSettings

namespace OrvexGraphics {

inline constexpr const char* DisplayModeKeys[] = {"windowed", "borderless", "fullscreen"};
inline constexpr const char* DisplayModeNames[] = {"Windowed", "Borderless", "Fullscreen"};
inline constexpr std::string_view Resolutions[] = {"native", "480p", "720p", "1440p", "1800p", "4K"};
inline constexpr int Anisotropies[] = {0, 2, 4, 8, 16};
inline constexpr int FpsLimits[] = {30, 60, 120, 240, 0};
inline constexpr int FramesQueued[] = {1, 2, 0};
inline constexpr int EngineFps[] = {60, 120, 240};

// 1 for exactly "borderless", 2 for exactly "fullscreen", else 0.
int ParseDisplayMode(std::string_view word);

// Position of the first entry equal to `word`, else `fallback`.
int IndexOf(const std::string_view (&table)[6], std::string_view word, int fallback);

} // namespace OrvexGraphics
