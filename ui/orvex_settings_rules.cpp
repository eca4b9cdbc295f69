// The rules around the settings record: upscaler support and its fall-backs, render-scale presets,
// and which changes wait for a restart.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <forward_list>
#include <mutex>
#include <string>

#include "ui/orvex_settings.h"

namespace OrvexSettings {

namespace {

// Divisors of the output size, in the order of the names below: at index 1, an output width of
// 3840 gives 3840 / 1.5 = 2560. The getters clamp to 0..4, so both tables need five entries.
constexpr float preset_scales[] = {1.0f, 1.5f, 1.7f, 2.0f, 3.0f};
constexpr const char* preset_names[] = {"Native AA", "Quality", "Balanced", "Performance", "Ultra Performance"};

// Copies of the DLSS problem texts, kept until exit: a reader may still hold an earlier one when
// support is reported again.
const char* KeepProblemText(const char* problem) {
    static std::mutex mutex;
    static std::forward_list<std::string> kept;
    std::scoped_lock lock{mutex};
    // List nodes stay where they are when another is added, so pointers returned earlier remain
    // valid. A null text is stored as "", which makes the result non-null.
    return kept.emplace_front(problem != nullptr ? problem : "").c_str();
}

} // namespace

float PresetScale(int index) {
    return preset_scales[std::clamp(index, 0, 4)];
}

const char* PresetName(int index) {
    return preset_names[std::clamp(index, 0, 4)];
}

void ConfigureUpscalerSupport(bool fsr4, bool fsr411) {
    Values& values = Get();
    values.fsr4_supported = fsr4;
    // fsr411 counts as supported only together with fsr4: a report of (false, true) stores false
    // for both.
    values.fsr411_supported = fsr4 && fsr411;
    // One read of the atomic, so the test and the printed name agree even if the menu changes the
    // choice meanwhile.
    const int chosen = values.upscaler;
    if ((chosen == 2 && !values.fsr4_supported) || (chosen == 3 && !values.fsr411_supported)) {
        values.upscaler_notice = "GPU does not support the selected FSR 4 shaders; using FSR 3.1";
        std::printf("Upscaler: %s unsupported on this GPU; falling back to FSR 3.1 before the first frame\n",
                    UpscalerName(chosen));
        values.upscaler = 1;
    }
}

void ConfigureDlssSupport(bool available, const char* problem) {
    Values& values = Get();
    values.dlss_available = available;
    const char* kept = KeepProblemText(problem);
    if (available) {
        values.dlss_problem = nullptr;
        return;
    }
    // An empty or null text leaves dlss_problem null, as success does; dlss_available tells the
    // two apart.
    values.dlss_problem = *kept != '\0' ? kept : nullptr;
    if (values.upscaler == 5) {
        std::printf("Upscaler: DLSS unavailable (%s); falling back to FSR 3.1\n",
                    *kept != '\0' ? kept : "liborvex_dlss.so or libnvngx_dlss.so missing");
        values.upscaler = 1;
    }
}

bool FixedRenderSession() {
    static const bool fixed = [] {
        const char* size = std::getenv("ORVEX_RENDER_RES");
        return size != nullptr && *size != '\0';
    }();
    return fixed;
}

int RenderPreset() {
    const Values& values = Get();
    if (FixedRenderSession()) {
        return values.start_preset;
    }
    // load() gives both arms the type int; an int and an atomic do not mix in a conditional.
    return values.upscaler == 4 ? 0 : values.preset.load();
}

bool GraphicsNeedRestart() {
    const Values& v = Get();
    // Compares current values, so setting an option back to its start value clears the need again.
    return v.render_resolution != v.start_render_resolution || v.engine_fps != v.start_engine_fps ||
           v.deferred_readback != v.start_deferred_readback || v.stale_readback != v.start_stale_readback ||
           v.anisotropy != v.start_anisotropy;
}

bool ResolutionNeedsRestart() {
    if (!FixedRenderSession()) {
        return false;
    }
    const Values& v = Get();
    const int upscaler = v.upscaler;
    // Among upscaler changes, only moves to or from off (0) and taa (4) count: 1 to 2 needs no
    // restart, 1 to 4 does.
    return v.preset != v.start_preset || v.output_res != v.start_output_res ||
           (upscaler == 0) != (v.start_upscaler == 0) || (upscaler == 4) != (v.start_upscaler == 4);
}

} // namespace OrvexSettings
