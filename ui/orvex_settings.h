// The user-facing settings: one process-wide record read without locks by every GPU-side thread.
// This form holds every setting with its default and applies the title defaults when loaded; no
// settings file is read or written.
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

// The one record; callable from any thread at any time.
Values& Get();

// Fills the record once, before other threads read it: the title defaults in title mode, then the
// copies of the values as loaded. The effective engine frame rate comes from ORVEX_ENGINE_FPS when
// it is set (60 and 240 kept, anything else 120), else from `engine_fps`.
void Load(bool is_brasmere);

// "off", "fsr3", "fsr4", "fsr411", "taa", "dlss" by index, clamped to that range.
const char* UpscalerName(int index);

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
