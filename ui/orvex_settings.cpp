#include "ui/orvex_settings.h"

#include <algorithm>
#include <cstdlib>

namespace OrvexSettings {

namespace {

void ApplyTitleDefaults(Values& values) {
    values.upscaler = 1;
    values.sharpen = false;
    values.sharpness = 0.0f;
    values.object_motion = true;
    values.fsr1 = false;
    values.spatial_aa = false;
    values.rcas = false;
    values.rcas_strength = 35;
    values.output_res = 3;
}

int EffectiveEngineFps(int engine_fps) {
    const char* value = std::getenv("ORVEX_ENGINE_FPS");
    if (value == nullptr || *value == '\0') {
        return engine_fps;
    }
    const int requested = std::atoi(value);
    return requested == 60 || requested == 240 ? requested : 120;
}

} // namespace

Values& Get() {
    static Values values;
    return values;
}

void Load(bool is_brasmere) {
    Values& values = Get();
    values.is_brasmere = is_brasmere;
    if (is_brasmere) {
        ApplyTitleDefaults(values);
        values.output_res = std::clamp(values.output_res.load(), 1, 3);
    }
    values.start_preset = values.preset;
    values.start_upscaler = values.upscaler;
    values.start_object_motion = values.object_motion;
    values.start_output_res = values.output_res;
    values.start_live_resolution = values.live_resolution;
    values.start_render_resolution = values.render_resolution;
    values.start_engine_fps = values.engine_fps;
    values.active_engine_fps = EffectiveEngineFps(values.engine_fps);
    values.start_deferred_readback = values.deferred_readback;
    values.start_stale_readback = values.stale_readback;
    values.start_anisotropy = values.anisotropy;
}

const char* UpscalerName(int index) {
    static constexpr const char* kNames[] = {"off", "fsr3", "fsr4", "fsr411", "taa", "dlss"};
    return kNames[std::clamp(index, 0, 5)];
}

} // namespace OrvexSettings

namespace OrvexGraphics {

int ParseDisplayMode(std::string_view word) {
    return word == "borderless" ? 1 : word == "fullscreen" ? 2 : 0;
}

int IndexOf(const std::string_view (&table)[6], std::string_view word, int fallback) {
    const auto* found = std::find(std::begin(table), std::end(table), word);
    return found != std::end(table) ? static_cast<int>(found - std::begin(table)) : fallback;
}

} // namespace OrvexGraphics
