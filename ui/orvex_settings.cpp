/*
 * Keeps the settings record in step with the settings file, the environment and the title's
 * upscaler switch. Load layers its sources, later ones winning: the title's defaults, the file,
 * the upscaler variable, the title switch and then the overrides; last it copies the outcome into
 * the `start_` fields. File lines and overrides both go through Set, which finds the key in one of
 * four tables and holds the value to its range. Save writes the record back under the same key
 * names, so a key added to a table needs its line in SettingsText to survive a restart.
 */
#include "ui/orvex_settings.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "host/file_io.h"

namespace OrvexSettings {

namespace detail {
// Constant-initialised, so the record already holds its defaults when other static initialisers
// run.
constinit Values record;
} // namespace detail

namespace {

// The position is the number stored in `upscaler`, so reordering changes what stored numbers mean.
// The title switch takes only the first four, 0 to 3.
constexpr const char* upscaler_names[] = {"off", "fsr3", "fsr4", "fsr411", "taa", "dlss"};

// One rule for reading and writing.
std::string SettingsPath() {
    // A variable set to nothing counts as unset. The fallback is a relative path, so it depends on
    // the working directory.
    const char* path = std::getenv("ORVEX_CONFIG");
    return path != nullptr && *path != '\0' ? path : "orvex.ini";
}

// ---- Reading one key ----

// The C reading of an integer (leading blanks, sign, digits, else 0), held to the range of int so
// that a long run of digits cannot wrap into an accepted value.
int Integer(const char* value) {
    const long read = std::strtol(value, nullptr, 10);
    return static_cast<int>(std::clamp<long>(read, INT_MIN, INT_MAX));
}

// The C reading finds digits at the start (after blanks and a sign).
bool HoldsInteger(const char* value) {
    char* end = nullptr;
    std::strtol(value, &end, 10);
    // strtol leaves `end` at the start when it found no digits. This tells "auto" from a real "0",
    // which Integer cannot do; "2x" still counts as a number.
    return end != value;
}

// A real held to 0..cap; "nan" reads as 0 so that the field stays inside its range.
float Real(const char* value, float cap) {
    const double read = std::atof(value);
    // A comparison with NaN is false, so NaN takes the 0 branch along with negative values. With a
    // cap of 2, "2.5" becomes 2.0.
    return read > 0.0 ? static_cast<float>(std::min<double>(read, cap)) : 0.0f;
}

// Any nonzero integer is on; words such as "true" hold no digits and read as off.
bool Flag(const char* value) {
    return Integer(value) != 0;
}

// Replaces a value outside the list by the fallback instead of moving it to the nearest entry.
int Member(int read, std::span<const int> allowed, int fallback) {
    return std::find(allowed.begin(), allowed.end(), read) != allowed.end() ? read : fallback;
}

// Falls back rather than clamps: for 0 to 3 with fallback 1, a 7 becomes 1, not 3.
int InRange(int read, int low, int high, int fallback) {
    return read >= low && read <= high ? read : fallback;
}

// Used for both writing and matching `output_res`, so the two spellings cannot drift apart. The
// clamp keeps the index inside the two size tables.
std::string OutputSizeText(int index) {
    const int i = std::clamp(index, 0, 3);
    return std::to_string(OutputWidths[i]) + "x" + std::to_string(OutputHeights[i]);
}

struct FlagKey {
    const char* key;
    std::atomic<bool> Values::*field;
};
// On/off keys that need no rule beyond Flag; the member pointer lets Set store them all with one
// loop.
constexpr FlagKey flag_keys[] = {
    {"sharpen", &Values::sharpen},
    {"jitter", &Values::jitter},
    {"reactive", &Values::reactive},
    {"object_motion", &Values::object_motion},
    {"show_fps", &Values::show_fps},
    {"vsync", &Values::vsync},
    {"async_shaders", &Values::async_shaders},
    {"spatial_aa", &Values::spatial_aa},
    {"rcas", &Values::rcas},
    {"deferred_readback", &Values::deferred_readback},
    {"stale_readback", &Values::stale_readback},
    {"restart_unconfirmed", &Values::restart_unconfirmed},
    {"fsr4_auto_exposure", &Values::fsr4_auto_exposure},
    {"fsr4_invert_jitter", &Values::fsr4_invert_jitter},
};

struct RealKey {
    const char* key;
    std::atomic<float> Values::*field;
    // The upper end of the accepted range; Real supplies the lower end, 0.
    float cap;
};
constexpr RealKey real_keys[] = {
    {"sharpness", &Values::sharpness, 2.0f},
    {"reactive_scale", &Values::reactive_scale, 16.0f},
    {"reactive_threshold", &Values::reactive_threshold, 1.0f},
    {"reactive_max", &Values::reactive_max, 1.0f},
};

// The lines of the performance text, by their bit in `overlay_items`.
constexpr const char* overlay_item_keys[] = {"overlay_fps", "overlay_frametime", "overlay_upscaler", "overlay_gpu",
                                             "overlay_cpu", "overlay_ram",       "overlay_vram"};

// The keys with a rule of their own.
struct RuleKey {
    const char* key;
    void (*apply)(Values& values, const char* value);
};
// The lambdas capture nothing, so each converts to the plain function pointer in RuleKey. Each
// settles what a malformed value does: clamp, fall back, or leave the field alone.
constexpr RuleKey rule_keys[] = {
    {"upscaler",
     [](Values& v, const char* value) {
         // An unknown name matches nothing and leaves the upscaler as the earlier sources set it.
         for (int i = 0; i < 6; ++i) {
             if (std::strcmp(value, upscaler_names[i]) == 0) {
                 v.upscaler = i;
             }
         }
     }},
    {"preset", [](Values& v, const char* value) { v.preset = std::clamp(Integer(value), 0, 4); }},
    {"fsr1", [](Values& v, const char* value) { v.fsr1 = Flag(value) && v.is_brasmere; }},
    {"debug_view", [](Values& v, const char* value) { v.debug_view = std::clamp(Integer(value), 0, 2); }},
    {"overlay_scale", [](Values& v, const char* value) { v.overlay_scale = std::clamp(Integer(value), 50, 300); }},
    {"overlay_corner", [](Values& v, const char* value) { v.overlay_corner = InRange(Integer(value), 0, 3, 1); }},
    {"overlay_opacity",
     [](Values& v, const char* value) { v.overlay_opacity = std::clamp(Integer(value), 0, 100); }},
    {"overlay_layout", [](Values& v, const char* value) { v.overlay_layout = Integer(value) == 1 ? 1 : 0; }},
    {"menu_tab", [](Values& v, const char* value) { v.menu_tab = InRange(Integer(value), 0, 3, 0); }},
    {"display_mode", [](Values& v, const char* value) { v.display_mode = OrvexGraphics::ParseDisplayMode(value); }},
    {"fps_limit",
     [](Values& v, const char* value) {
         // A limit outside this list, such as 75, becomes 0.
         constexpr int limits[] = {30, 60, 120, 240};
         v.fps_limit = Member(Integer(value), limits, 0);
     }},
    {"rcas_strength",
     [](Values& v, const char* value) {
         // Empty text would read as 0, a valid strength, so it is tested first. A number out of
         // range gives 75 as well: 101 becomes 75, not 100.
         v.rcas_strength = *value != '\0' ? InRange(Integer(value), 0, 100, 75) : 75;
     }},
    {"frames_queued",
     [](Values& v, const char* value) {
         // A word such as "auto" would read as 0, which lifts the limit altogether.
         if (*value != '\0' && !HoldsInteger(value)) {
             LOG_WARNING("Settings", "frames_queued {} is not a number of frames; keeping 1", value);
         }
         // An empty value, a word and a number outside 0 to 2 all end as 1, so only an explicit 0
         // gives 0.
         v.frames_queued = HoldsInteger(value) ? InRange(Integer(value), 0, 2, 1) : 1;
     }},
    {"render_resolution",
     [](Values& v, const char* value) {
         v.render_resolution = OrvexGraphics::IndexOf(OrvexGraphics::Resolutions, value, 0);
     }},
    {"engine_fps",
     [](Values& v, const char* value) {
         // 120 is the fallback and so needs no place in the list: "120" and "90" both end as 120.
         constexpr int kept[] = {60, 240};
         v.engine_fps = Member(Integer(value), kept, 120);
     }},
    {"anisotropy",
     [](Values& v, const char* value) { v.anisotropy = Member(Integer(value), OrvexGraphics::Anisotropies, 0); }},
    {"vibration",
     [](Values& v, const char* value) {
         // Empty means full strength, while numbers are clamped: 150 becomes 100 and -5 becomes 0.
         v.vibration = *value != '\0' ? std::clamp(Integer(value), 0, 100) : 100;
     }},
    {"live_resolution",
     [](Values& v, const char* value) {
         // Three states: -1 for "auto", 1 for a positive number and 0 for everything else.
         // SettingsText writes them back as "auto", "1" and "0".
         v.live_resolution = std::strcmp(value, "auto") == 0 ? -1 : Integer(value) > 0 ? 1 : 0;
     }},
    {"output_res",
     [](Values& v, const char* value) {
         // The text must match a listed size exactly; any other text leaves the current choice.
         for (int i = 0; i < 4; ++i) {
             if (OutputSizeText(i) == value) {
                 v.output_res = i;
             }
         }
     }},
};

// Applies one key and its value, as a file line or an environment override gives them; a key that
// is none of ours is ignored.
void Set(const char* key, const char* value) {
    Values& values = Get();
    for (const FlagKey& entry : flag_keys) {
        if (std::strcmp(key, entry.key) == 0) {
            (values.*entry.field) = Flag(value);
            return;
        }
    }
    for (const RealKey& entry : real_keys) {
        if (std::strcmp(key, entry.key) == 0) {
            (values.*entry.field) = Real(value, entry.cap);
            return;
        }
    }
    // Seven keys share one word of bits. The atomic OR and AND change a single bit and leave the
    // others alone: "overlay_gpu" is bit 3, so switching it on ORs in 8.
    for (u32 bit = 0; bit < std::size(overlay_item_keys); ++bit) {
        if (std::strcmp(key, overlay_item_keys[bit]) == 0) {
            if (Flag(value)) {
                values.overlay_items.fetch_or(1u << bit);
            } else {
                values.overlay_items.fetch_and(~(1u << bit));
            }
            return;
        }
    }
    for (const RuleKey& entry : rule_keys) {
        if (std::strcmp(key, entry.key) == 0) {
            entry.apply(values, value);
            return;
        }
    }
}

// ---- Load ----

void ApplyTitleDefaults(Values& values) {
    // Written before the file is read, so these hold only for keys the file does not set. The
    // upscaler here is 1, "fsr3".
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

// Far above the 45 lines Save writes; the file is read whole.
constexpr u64 kMaxFileBytes = 1u << 20;

using FileLine = std::pair<std::string, std::string>;

// Applies each key=value line of the file and returns them in order. A missing file is passed
// over in silence; anything else that is not a regular file within the limit (a FIFO, a device,
// a folder) is passed over with a Warning, never waited on.
std::vector<FileLine> ReadFile(const std::string& path) {
    std::error_code error;
    // Asked first because ReadRegularFile's empty result alone does not tell a missing file, which
    // is normal, from one that should be reported.
    if (std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found) {
        return {};
    }
    const std::optional<std::vector<u8>> bytes = Common::FS::ReadRegularFile(path, kMaxFileBytes);
    if (!bytes) {
        LOG_WARNING("Settings", "{} is no regular file of at most {} bytes that can be read; the defaults stay",
                    path, kMaxFileBytes);
        return {};
    }
    std::vector<FileLine> lines;
    std::string_view text{reinterpret_cast<const char*>(bytes->data()), bytes->size()};
    while (!text.empty()) {
        // find gives npos when the last line has no newline; the min turns that into the end of
        // the text.
        const size_t end = std::min(text.find('\n'), text.size());
        std::string line{text.substr(0, end)};
        // Skips the newline as well, but not past the end, so the loop finishes with or without a
        // final newline.
        text.remove_prefix(std::min(end + 1, text.size()));
        // A NUL ends the line as it ends the key or the value.
        line.resize(std::strlen(line.c_str()));
        // Also strips the carriage return of files with CRLF line ends, which would otherwise stop
        // names such as "fsr4" from matching.
        while (!line.empty() && std::strchr("\t\r ", line.back()) != nullptr) {
            line.pop_back();
        }
        // Splits at the first '=', so a value may contain more of them. Blanks before the '=' stay
        // part of the key, and "vsync =1" matches no key.
        const size_t equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string::npos) {
            continue;
        }
        lines.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        // Applied at once in file order, so the last of several lines with the same key wins.
        Set(lines.back().first.c_str(), lines.back().second.c_str());
    }
    std::printf("Settings: %s\n", path.c_str());
    return lines;
}

// Applies a variable set but empty too: it names no upscaler, so the upscaler is off.
void ApplyUpscalerVariable(Values& values) {
    const char* name = std::getenv("ORVEX_UPSCALER");
    if (name == nullptr) {
        return;
    }
    // Starts from off, unlike the file's "upscaler" key, where an unknown name keeps the current
    // choice.
    values.upscaler = 0;
    for (int i = 1; i < 6; ++i) {
        if (std::strcmp(name, upscaler_names[i]) == 0) {
            values.upscaler = i;
        }
    }
}

// What the upscaler switch sets beside the upscaler that the user chooses and the file keeps.
constexpr const char* switch_choice_keys[] = {"fsr1", "spatial_aa", "reactive", "rcas", "rcas_strength"};

// The switch's choices are the defaults of the upscaler it picks: when it keeps the upscaler the
// file (or the title's defaults) gave, the choices the file saved with it stand.
void ApplyTitleUpscaler(Values& values, const std::vector<FileLine>& file_lines) {
    const char* motion = std::getenv("BRASMERE_OBJECT_MOTION");
    // Unset keeps the value loaded so far; once set, only exactly "1" means on.
    const bool object_motion = motion == nullptr ? values.object_motion.load() : std::strcmp(motion, "1") == 0;
    // Taken before the switch, which may replace the upscaler; comparing the two afterwards tells
    // whether the file's choices still fit.
    const int chosen = values.upscaler;
    ConfigureBrasmereUpscaler(std::getenv("BRASMERE_UPSCALER"), object_motion);
    if (values.upscaler == chosen) {
        // The switch has just overwritten these fields, so the file's lines are applied a second
        // time. For a file with "upscaler=taa" and no variable, the switch picks 1 instead of 4,
        // and its own values stay.
        for (const auto& [key, value] : file_lines) {
            for (const char* choice : switch_choice_keys) {
                if (key == choice) {
                    Set(key.c_str(), value.c_str());
                }
            }
        }
    }
    // The title does not take the first output size: index 0 is raised to 1.
    values.output_res = std::clamp(values.output_res.load(), 1, 3);
}

// Each applied as a file line when set and not empty, in this order.
struct Override {
    const char* variable;
    const char* key;
};
// The names on the right must be keys that Set knows, as an unknown key is ignored without a
// message. Values pass the same range checks as file lines.
constexpr Override overrides[] = {
    {"ORVEX_FSR_SHARPNESS", "sharpness"},
    {"ORVEX_JITTER", "jitter"},
    {"ORVEX_REACTIVE", "reactive"},
    {"ORVEX_REACTIVE_SCALE", "reactive_scale"},
    {"ORVEX_REACTIVE_THRESHOLD", "reactive_threshold"},
    {"ORVEX_REACTIVE_MAX", "reactive_max"},
    {"ORVEX_UPSCALE_PRESET", "preset"},
    {"ORVEX_OBJECT_MOTION", "object_motion"},
    {"ORVEX_ASYNC_SHADERS", "async_shaders"},
    {"ORVEX_DEFERRED_READBACK", "deferred_readback"},
    {"ORVEX_STALE_READBACK", "stale_readback"},
    {"ORVEX_FSR1", "fsr1"},
    {"ORVEX_RCAS", "rcas"},
    {"ORVEX_FRAMES_AHEAD", "frames_queued"},
    {"ORVEX_ANISOTROPY", "anisotropy"},
    {"ORVEX_VIBRATION", "vibration"},
    {"BRASMERE_AA", "spatial_aa"},
};

void ApplyOverrides() {
    for (const Override& entry : overrides) {
        const char* value = std::getenv(entry.variable);
        if (value != nullptr && *value != '\0') {
            Set(entry.key, value);
        }
    }
}

// The result goes to `active_engine_fps` alone. `engine_fps` keeps the user's choice, so Save does
// not write the variable's value to the file.
int EffectiveEngineFps(int engine_fps) {
    const char* value = std::getenv("ORVEX_ENGINE_FPS");
    if (value == nullptr || *value == '\0') {
        return engine_fps;
    }
    const int requested = Integer(value);
    return requested == 60 || requested == 240 ? requested : 120;
}

// ---- Save ----

[[gnu::format(printf, 2, 3)]] void AppendLine(std::string& text, const char* format, ...) {
    // Longer lines would be cut at 127 characters; the keys and values written here stay far below
    // that.
    char line[128];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    text += line;
    text += '\n';
}

std::string SettingsText(const Values& v) {
    std::string text = "# orvex settings (in-game menu: Insert / R3+L2)\n";
    AppendLine(text, "upscaler=%s", UpscalerName(v.upscaler));
    AppendLine(text, "preset=%d", v.preset.load());
    AppendLine(text, "sharpen=%d", v.sharpen.load());
    // Two decimals are kept, so a finer value comes back rounded after a restart.
    AppendLine(text, "sharpness=%.2f", v.sharpness.load());
    AppendLine(text, "jitter=%d", v.jitter.load());
    AppendLine(text, "reactive=%d", v.reactive.load());
    AppendLine(text, "object_motion=%d", v.object_motion.load());
    AppendLine(text, "reactive_scale=%.2f", v.reactive_scale.load());
    AppendLine(text, "reactive_threshold=%.2f", v.reactive_threshold.load());
    AppendLine(text, "reactive_max=%.2f", v.reactive_max.load());
    AppendLine(text, "debug_view=%d", v.debug_view.load());
    AppendLine(text, "show_fps=%d", v.show_fps.load());
    AppendLine(text, "fsr4_auto_exposure=%d", v.fsr4_auto_exposure.load());
    AppendLine(text, "fsr4_invert_jitter=%d", v.fsr4_invert_jitter.load());
    AppendLine(text, "output_res=%s", OutputSizeText(v.output_res).c_str());
    // One read of the bits, so all seven lines describe the same moment. With items 5 (binary
    // 101), overlay_fps and overlay_upscaler get 1 and the rest 0.
    const u32 items = v.overlay_items;
    for (u32 bit = 0; bit < std::size(overlay_item_keys); ++bit) {
        AppendLine(text, "%s=%d", overlay_item_keys[bit], (items >> bit) & 1 ? 1 : 0);
    }
    AppendLine(text, "overlay_scale=%d", v.overlay_scale.load());
    AppendLine(text, "overlay_corner=%d", v.overlay_corner.load());
    AppendLine(text, "overlay_opacity=%d", v.overlay_opacity.load());
    AppendLine(text, "overlay_layout=%d", v.overlay_layout.load());
    AppendLine(text, "menu_tab=%d", v.menu_tab.load());
    // The clamp guards the table lookup, since the index is used directly.
    AppendLine(text, "display_mode=%s", OrvexGraphics::DisplayModeKeys[std::clamp(v.display_mode.load(), 0, 2)]);
    AppendLine(text, "vsync=%d", v.vsync.load());
    AppendLine(text, "fps_limit=%d", v.fps_limit.load());
    AppendLine(text, "async_shaders=%d", v.async_shaders.load());
    AppendLine(text, "fsr1=%d", v.fsr1.load());
    AppendLine(text, "rcas=%d", v.rcas.load());
    AppendLine(text, "rcas_strength=%d", v.rcas_strength.load());
    AppendLine(text, "frames_queued=%d", v.frames_queued.load());
    const std::string_view resolution = OrvexGraphics::Resolutions[std::clamp(v.render_resolution.load(), 0, 5)];
    // A string_view need not end in a NUL, so its length is passed along with the pointer.
    AppendLine(text, "render_resolution=%.*s", static_cast<int>(resolution.size()), resolution.data());
    AppendLine(text, "engine_fps=%d", v.engine_fps.load());
    AppendLine(text, "deferred_readback=%d", v.deferred_readback.load());
    AppendLine(text, "stale_readback=%d", v.stale_readback.load());
    AppendLine(text, "restart_unconfirmed=%d", v.restart_unconfirmed.load());
    AppendLine(text, "anisotropy=%d", v.anisotropy.load());
    AppendLine(text, "vibration=%d", v.vibration.load());
    AppendLine(text, "spatial_aa=%d", v.spatial_aa.load());
    const int live = v.live_resolution;
    AppendLine(text, "live_resolution=%s", live < 0 ? "auto" : live != 0 ? "1" : "0");
    return text;
}

// ---- Title-mode upscaler switch ----

void SwitchBrasmereUpscaler(int index, bool motion) {
    // Resets every field tied to the choice, whatever it held before; ApplyTitleUpscaler relies on
    // this and then restores the file's choices where they still apply.
    Values& values = Get();
    const bool on = index != 0;
    values.jitter = on;
    // Object motion needs an upscaler: with index 0 it is off even when `motion` asks for it.
    values.object_motion = on && motion;
    values.reactive = false;
    values.spatial_aa = false;
    values.fsr1 = false;
    const float sharpness = values.sharpness;
    // Turns the sharpness, which may reach 2.0, into a percentage: 0.5 becomes 50, and 1.5 is held
    // to 1.0 and becomes 100.
    values.rcas_strength = sharpness < 0.0f ? 0 : static_cast<int>(std::min(sharpness, 1.0f) * 100.0f);
    if (on) {
        values.rcas = false;
        values.upscaler = index;
        std::printf("Brasmere: %s, %s; native scene + output-size host UI\n", UpscalerName(index),
                    motion ? "camera + vertex-history motion" : "camera motion only");
    } else {
        // Without an upscaler the user's sharpen setting decides whether RCAS runs; with one, RCAS
        // starts off.
        values.rcas = values.sharpen.load();
        values.upscaler = 0;
    }
}

} // namespace

void Load(bool is_brasmere) {
    Values& values = Get();
    // Must be set before the file is read, because the "fsr1" rule consults it and would otherwise
    // drop the file's value.
    values.is_brasmere = is_brasmere;
    if (is_brasmere) {
        ApplyTitleDefaults(values);
    }
    const std::vector<FileLine> file_lines = ReadFile(SettingsPath());
    ApplyUpscalerVariable(values);
    if (is_brasmere) {
        ApplyTitleUpscaler(values, file_lines);
    }
    // Last of the sources, so a variable beats both the file and what the title switch has just
    // set.
    ApplyOverrides();
    // Copies what this run starts with, after the last override. The menu's SetBrasmereUpscaler
    // leaves these copies alone, so they can differ from the live values later.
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

// A failed write is only reported; the values in memory stay in force.
void Save() {
    const std::string path = SettingsPath();
    const std::string text = SettingsText(Get());
    // The file keeps what it is: a link stays a link, a read-only file stays unwritten, and the mode
    // it has stays.
    if (compat_save_file(path.c_str(), text.data(), text.size()) != 0) {
        std::printf("Settings: cannot write %s\n", path.c_str());
    }
}

const char* UpscalerName(int index) {
    return upscaler_names[std::clamp(index, 0, 5)];
}

void ConfigureBrasmereUpscaler(const char* name, bool motion) {
    Values& values = Get();
    int index = 0;
    // Without a name the current upscaler stays if the title takes it; "taa" (4) and "dlss" (5)
    // become 1.
    if (name == nullptr) {
        const int current = values.upscaler;
        index = current >= 0 && current <= 3 ? current : 1;
    } else if (std::strcmp(name, "fsr3") == 0) {
        index = 1;
    } else if (std::strcmp(name, "fsr4") == 0) {
        index = 2;
    } else if (std::strcmp(name, "fsr411") == 0) {
        index = 3;
    } else if (std::strcmp(name, "off") != 0) {
        // `index` is still 0 here, so an unknown name is reported and then treated as off.
        std::printf("Brasmere: unknown upscaler '%s'; expected off/fsr3/fsr4/fsr411\n", name);
    }
    SwitchBrasmereUpscaler(index, motion);
    // Unlike SetBrasmereUpscaler, this counts as part of starting up, so the start values follow
    // the switch.
    values.start_upscaler = values.upscaler;
    values.start_object_motion = values.object_motion;
}

void SetBrasmereUpscaler(int index, bool motion) {
    // An index outside 0 to 3 becomes 1, "fsr3", rather than off.
    SwitchBrasmereUpscaler(index >= 0 && index <= 3 ? index : 1, motion);
}

} // namespace OrvexSettings

namespace OrvexGraphics {

int ParseDisplayMode(std::string_view word) {
    // Unknown words give 0, the first entry of DisplayModeKeys, which Save then writes.
    return word == "borderless" ? 1 : word == "fullscreen" ? 2 : 0;
}

// Taking the array by reference fixes its length at six, matching the 0 to 5 clamp in
// SettingsText. If an entry occurs twice, the first one is found.
int IndexOf(const std::string_view (&table)[6], std::string_view word, int fallback) {
    const auto* found = std::find(std::begin(table), std::end(table), word);
    return found != std::end(table) ? static_cast<int>(found - std::begin(table)) : fallback;
}

} // namespace OrvexGraphics
