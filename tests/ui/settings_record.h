// The settings record is process-wide and loaded once, so tests load it in a forked child each and
// read back what the child printed: every field as a "name=value" line, each checked against its
// range. The test process itself never touches the record.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"

#include "ui/orvex_settings.h"

namespace orvex::test {

// Field name to printed value; a field the child did not print reads "(missing)".
struct SettingsRecord : std::map<std::string, std::string> {
    // Hides the operator of std::map, which would insert an empty value for an unknown name and
    // couldn't be used on a const record. It returns a copy, so assigning to the result changes
    // nothing in the map.
    std::string operator[](const std::string& field) const {
        const auto found = find(field);
        return found != end() ? found->second : "(missing)";
    }
};

// Prints every field, reals with four decimals and texts as they are ("(null)" when absent).
inline void PrintSettingsRecord() {
    const OrvexSettings::Values& v = OrvexSettings::Get();
    // Integers, flags and enumerated settings all pass through long, so a flag prints as 0 or 1.
    const auto i = [](const char* name, long value) { std::printf("%s=%ld\n", name, value); };
    // Checks on the printed record see the rounded value: 2.00004 prints as 2.0000 and counts as
    // 2.
    const auto f = [](const char* name, float value) { std::printf("%s=%.4f\n", name, value); };
    const auto t = [](const char* name, const char* value) { std::printf("%s=%s\n", name, value ? value : "(null)"); };
    // The two marker lines let ParseSettingsRecord find the record among whatever else the process
    // prints, so a change to either has to be made there too.
    std::printf("-- record\n");
    // The printed names are the keys that tests and the tables in OutOfRange look up. A name
    // listed there and not printed here is reported as missing for each load.
    i("is_brasmere", v.is_brasmere);
    i("spatial_aa", v.spatial_aa);
    i("upscaler", v.upscaler);
    i("preset", v.preset);
    i("sharpen", v.sharpen);
    f("sharpness", v.sharpness);
    i("jitter", v.jitter);
    i("reactive", v.reactive);
    i("object_motion", v.object_motion);
    f("reactive_scale", v.reactive_scale);
    f("reactive_threshold", v.reactive_threshold);
    f("reactive_max", v.reactive_max);
    i("debug_view", v.debug_view);
    i("show_fps", v.show_fps);
    i("overlay_items", v.overlay_items);
    i("overlay_scale", v.overlay_scale);
    i("overlay_corner", v.overlay_corner);
    i("overlay_opacity", v.overlay_opacity);
    i("overlay_layout", v.overlay_layout);
    i("menu_tab", v.menu_tab);
    i("display_mode", v.display_mode);
    i("vsync", v.vsync);
    i("fps_limit", v.fps_limit);
    i("async_shaders", v.async_shaders);
    i("fsr1", v.fsr1);
    i("rcas", v.rcas);
    i("rcas_strength", v.rcas_strength);
    // The presented_ fields have no entry in OutOfRange, so a test that cares about them has to
    // check them itself.
    i("presented_rcas", v.presented_rcas);
    i("presented_source_width", v.presented_source_width);
    i("presented_source_height", v.presented_source_height);
    i("presented_output_width", v.presented_output_width);
    i("presented_output_height", v.presented_output_height);
    i("frames_queued", v.frames_queued);
    i("vibration", v.vibration);
    i("render_resolution", v.render_resolution);
    i("engine_fps", v.engine_fps);
    i("deferred_readback", v.deferred_readback);
    i("stale_readback", v.stale_readback);
    i("anisotropy", v.anisotropy);
    i("start_anisotropy", v.start_anisotropy);
    i("restart_unconfirmed", v.restart_unconfirmed);
    i("start_render_resolution", v.start_render_resolution);
    i("start_engine_fps", v.start_engine_fps);
    i("active_engine_fps", v.active_engine_fps);
    i("start_deferred_readback", v.start_deferred_readback);
    i("start_stale_readback", v.start_stale_readback);
    i("fsr4_auto_exposure", v.fsr4_auto_exposure);
    i("fsr4_invert_jitter", v.fsr4_invert_jitter);
    i("scene_width", v.scene_width);
    i("scene_height", v.scene_height);
    i("output_res", v.output_res);
    i("live_resolution", v.live_resolution);
    // Texts are written without escaping. An equals sign inside one survives the parser, which
    // splits at the first only, but a line break would start a new entry.
    t("upscaler_notice", v.upscaler_notice);
    i("fsr4_supported", v.fsr4_supported);
    i("fsr411_supported", v.fsr411_supported);
    i("dlss_available", v.dlss_available);
    t("dlss_problem", v.dlss_problem);
    i("start_preset", v.start_preset);
    i("start_upscaler", v.start_upscaler);
    i("start_object_motion", v.start_object_motion);
    i("start_output_res", v.start_output_res);
    i("start_live_resolution", v.start_live_resolution);
    std::printf("-- end\n");
}

// The last record printed in `out`; empty when there is none.
inline SettingsRecord ParseSettingsRecord(const std::string& out) {
    SettingsRecord record;
    // Searching from the end picks the last record when the process printed several, for instance
    // one before and one after a change.
    const size_t begin = out.rfind("-- record\n");
    if (begin == std::string::npos) {
        return record;
    }
    // Ten is the length of the opening marker with its newline; it must follow any change to that
    // text.
    std::istringstream lines(out.substr(begin + 10));
    // Reading stops at the closing marker or where the output ends. A child that died while
    // printing therefore leaves a partial record, whose absent fields OutOfRange then reports.
    for (std::string line; std::getline(lines, line) && line != "-- end";) {
        // With "a=b=c" the name is "a" and the value "b=c". On a line with no equals sign, find
        // gives npos and npos + 1 wraps to 0, so the whole line becomes both name and value.
        const size_t equals = line.find('=');
        // The record's own operator[] returns a copy and can't store, so the map's
        // insert_or_assign is used; a repeated name keeps its last value.
        record.insert_or_assign(line.substr(0, equals), line.substr(equals + 1));
    }
    return record;
}

// The fields whose value lies outside their range, each with its value.
inline std::vector<std::string> OutOfRange(const SettingsRecord& record) {
    // Both ends belong to the range. Doubles hold the integer fields exactly and serve the real
    // ones too.
    struct Range {
        const char* field;
        double low, high;
    };
    // Only fields that print as numbers may be listed, since each value goes through stod. A
    // setting that gains a new choice needs its upper bound raised here, or each load that uses it
    // fails.
    static constexpr Range ranges[] = {
        {"is_brasmere", 0, 1},         {"spatial_aa", 0, 1},         {"upscaler", 0, 5},
        {"preset", 0, 4},              {"sharpen", 0, 1},            {"sharpness", 0, 2},
        {"jitter", 0, 1},              {"reactive", 0, 1},           {"object_motion", 0, 1},
        {"reactive_scale", 0, 16},     {"reactive_threshold", 0, 1}, {"reactive_max", 0, 1},
        {"debug_view", 0, 2},          {"show_fps", 0, 1},           {"overlay_items", 0, 127},
        {"overlay_scale", 50, 300},    {"overlay_corner", 0, 3},     {"overlay_opacity", 0, 100},
        {"overlay_layout", 0, 1},      {"menu_tab", 0, 3},           {"display_mode", 0, 2},
        {"vsync", 0, 1},               {"async_shaders", 0, 1},      {"fsr1", 0, 1},
        {"rcas", 0, 1},                {"rcas_strength", 0, 100},    {"frames_queued", 0, 2},
        {"vibration", 0, 100},         {"render_resolution", 0, 5},  {"start_render_resolution", 0, 5},
        {"deferred_readback", 0, 1},   {"stale_readback", 0, 1},     {"restart_unconfirmed", 0, 1},
        {"fsr4_auto_exposure", 0, 1},  {"fsr4_invert_jitter", 0, 1}, {"output_res", 0, 3},
        {"start_output_res", 0, 3},    {"live_resolution", -1, 1},   {"start_live_resolution", -1, 1},
        {"start_preset", 0, 4},        {"start_upscaler", 0, 5},     {"start_object_motion", 0, 1},
    };
    // For settings whose values have gaps, where a range would let wrong ones through: a frame
    // limit of 90 lies between 0 and 240 but isn't one of the choices.
    struct Choices {
        const char* field;
        std::vector<int> allowed;
    };
    static const Choices choices[] = {
        {"fps_limit", {0, 30, 60, 120, 240}},    {"engine_fps", {60, 120, 240}},
        {"start_engine_fps", {60, 120, 240}},    {"active_engine_fps", {60, 120, 240}},
        {"anisotropy", {0, 2, 4, 8, 16}},        {"start_anisotropy", {0, 2, 4, 8, 16}},
    };
    std::vector<std::string> wrong;
    // Looks the field up with find and not with the record's operator[], whose "(missing)" would
    // make stod throw. A missing field is noted here, and the nullopt keeps the loops below from
    // reporting it a second time.
    const auto value_of = [&](const char* field) -> std::optional<double> {
        const auto found = record.find(field);
        if (found == record.end()) {
            wrong.push_back(std::string(field) + " missing");
            return std::nullopt;
        }
        return std::stod(found->second);
    };
    for (const Range& range : ranges) {
        const auto value = value_of(range.field);
        // Written as a negated "inside" test so that NaN is caught: it fails both comparisons and
        // so counts as wrong, whereas "below low or above high" would let it pass.
        if (value && !(*value >= range.low && *value <= range.high)) {
            wrong.push_back(std::string(range.field) + "=" + record.at(range.field));
        }
    }
    for (const Choices& choice : choices) {
        const auto value = value_of(choice.field);
        // The listed fields are printed as integers, so the cast back to int loses nothing.
        if (value && std::find(choice.allowed.begin(), choice.allowed.end(), static_cast<int>(*value)) ==
                         choice.allowed.end()) {
            wrong.push_back(std::string(choice.field) + "=" + record.at(choice.field));
        }
    }
    return wrong;
}

using Env = std::map<std::string, std::optional<std::string>>;

// Every variable the store reads, removed unless a case sets it.
inline constexpr const char* read_variables[] = {
    "ORVEX_CONFIG",          "ORVEX_UPSCALER",          "BRASMERE_UPSCALER",      "BRASMERE_OBJECT_MOTION",
    "ORVEX_FSR_SHARPNESS",   "ORVEX_JITTER",            "ORVEX_REACTIVE",         "ORVEX_REACTIVE_SCALE",
    "ORVEX_REACTIVE_THRESHOLD", "ORVEX_REACTIVE_MAX",   "ORVEX_UPSCALE_PRESET",   "ORVEX_OBJECT_MOTION",
    "ORVEX_ASYNC_SHADERS",   "ORVEX_DEFERRED_READBACK", "ORVEX_STALE_READBACK",   "ORVEX_FSR1",
    "ORVEX_RCAS",            "ORVEX_FRAMES_AHEAD",      "ORVEX_ANISOTROPY",       "ORVEX_VIBRATION",
    "BRASMERE_AA",           "ORVEX_ENGINE_FPS",        "ORVEX_RENDER_RES",
};

// The parsed record next to the raw result of the child, whose output and error text are still
// needed for failure messages and for checks on what the load printed.
struct LoadRun {
    ChildResult child;
    SettingsRecord record;
};

// GoogleTest builds a new fixture for each test, so each starts with its own directory and no
// settings file in it.
class SettingsTest : public testing::Test {
protected:
    // Loads the record in a forked child, with `file` as the settings file ORVEX_CONFIG names (none
    // there when nullopt) and `env` set; `then` runs after the load, before the record is printed.
    LoadRun Load(const std::optional<std::string>& file, bool title_mode, const Env& env = {},
                 const std::function<void()>& then = {}) {
        const std::string path = dir / "settings.ini";
        // The directory lasts for the whole test, so a file written by one Load, or by its child,
        // is still there for a later Load that passes nullopt. That lets a test save in one child
        // and read back in the next.
        if (file) {
            dir.Write("settings.ini", *file);
        }
        ChildOptions options;
        // Relative paths used by the child resolve inside the temporary directory and not where
        // the tests were started.
        options.working_dir = dir.path();
        options.timeout_seconds = 60;
        // The order of these three steps decides who wins. First the variables inherited from the
        // caller's shell are removed, so they can't change a result; then the settings path is
        // set; last come the entries of the case, which can replace either, even ORVEX_CONFIG. A
        // nullopt in env removes a variable.
        for (const char* name : read_variables) {
            options.env[name] = std::nullopt;
        }
        options.env["ORVEX_CONFIG"] = path;
        for (const auto& [name, value] : env) {
            options.env[name] = value;
        }
        LoadRun run;
        // The lambda runs in the child's copy of memory. It can read what it captured, but nothing
        // that `then` changes in memory reaches the test; results have to come back through the
        // printed record or through files.
        run.child = orvex::test::RunForked(
            [&] {
                OrvexSettings::Load(title_mode);
                if (then) {
                    then();
                }
                PrintSettingsRecord();
            },
            options);
        run.record = ParseSettingsRecord(run.child.out);
        // Expectations and not assertions, as a fatal assertion can't be used in a function that
        // returns a value. After a crash the caller still gets the run, with a record that may be
        // empty.
        EXPECT_EQ(run.child.exit_code, 0) << run.child.out << run.child.err;
        // Runs for each load, so every test built on this also checks the ranges, whatever file or
        // variables it fed in. An empty record fails here with one "missing" entry for each listed
        // field.
        EXPECT_THAT(OutOfRange(run.record), testing::IsEmpty()) << run.child.out;
        return run;
    }

    // Open to the tests themselves, which can put further files beside settings.ini or look at
    // what a child left there.
    TempDir dir;
};

} // namespace orvex::test
