// The settings store: the key rules, the file's lines, the environment overrides, title mode, Save
// and its round trip, each load in a child process of its own.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/ui/settings_record.h"
#include "ui/orvex_settings.h"

namespace {

using orvex::test::Env;
using orvex::test::LoadRun;
using Settings = orvex::test::SettingsTest;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// One file and one field of the record to look at. The field is not always named after the key:
// the overlay_fps key, for example, changes a bit of overlay_items.
struct KeyCase {
    std::string lines;   // the settings file
    std::string field;
    std::string expected;
    // Rows that leave this out are loaded outside title mode.
    bool title_mode = false;
};

// Rows with two lines set a good value first and a bad one after it, which tells the rules apart.
// A bad upscaler word leaves the earlier taa standing, whereas an empty rcas_strength after 10
// gives the default 75, and an unknown display_mode after fullscreen gives 0.
TEST_F(Settings, EachKeyFollowsItsRule) {
    // Numbers follow different rules too: sharpness=5 is clamped to 2, but fps_limit=45 is not in
    // the list and gives 0, and engine_fps=90 gives 120. overlay_items is a set of bits, fps 1,
    // frametime 2, upscaler 4, gpu 8, cpu 16, ram 32 and vram 64, with 7 as the default. So vram
    // on and frametime off make 7 + 64 - 2 = 69.
    const KeyCase cases[] = {
        // Keys and values are taken as they stand: blanks and case make other words.
        {"upscaler=taa\nupscaler = fsr3\n", "upscaler", "4"},
        {"upscaler=taa\nupscaler=FSR3\n", "upscaler", "4"},
        {"upscaler=taa\nupscaler=fsr3=x\n", "upscaler", "4"},
        {"upscaler=fsr411\n", "upscaler", "3"},
        {"upscaler=off\n", "upscaler", "0"},
        {"upscaler=dlss\n", "upscaler", "5"},
        {"vsync=true\n", "vsync", "0"},
        {"vsync=2\n", "vsync", "1"},
        {"VSYNC=0\n", "vsync", "1"},
        {"Vsync=0\n", "vsync", "1"},
        {"no_such_key=0\n", "vsync", "1"},
        {"fps_limit=45\n", "fps_limit", "0"},
        {"fps_limit=60\n", "fps_limit", "60"},
        {"fps_limit=4294967326\n", "fps_limit", "0"},  // wraps to 30 in a 32-bit reading
        {"anisotropy=3\n", "anisotropy", "0"},
        {"anisotropy=8\n", "anisotropy", "8"},
        {"engine_fps=90\n", "engine_fps", "120"},
        {"engine_fps=60\n", "engine_fps", "60"},
        {"rcas_strength=10\nrcas_strength=\n", "rcas_strength", "75"},
        {"rcas_strength=150\n", "rcas_strength", "75"},
        {"rcas_strength=0\n", "rcas_strength", "0"},
        {"frames_queued=0\n", "frames_queued", "0"},
        {"frames_queued=2\nframes_queued=\n", "frames_queued", "1"},
        {"frames_queued=7\n", "frames_queued", "1"},
        {"frames_queued=0\nframes_queued=auto\n", "frames_queued", "1"},  // not 0, which is no limit
        {"frames_queued= 2x\n", "frames_queued", "2"},
        {"sharpness=-1\n", "sharpness", "0.0000"},
        {"sharpness=5\n", "sharpness", "2.0000"},
        {"sharpness=0.75\n", "sharpness", "0.7500"},
        {"sharpness=nan\n", "sharpness", "0.0000"},
        {"reactive_scale=20\n", "reactive_scale", "16.0000"},
        {"reactive_threshold=1.5\n", "reactive_threshold", "1.0000"},
        {"reactive_max=-0.5\n", "reactive_max", "0.0000"},
        {"output_res=1280x720\n", "output_res", "0"},
        {"output_res=3840x2160\n", "output_res", "3"},
        {"output_res=1280X720\n", "output_res", "1"},
        {"fsr1=1\n", "fsr1", "0"},
        {"fsr1=1\n", "fsr1", "1", true},  // the title's upscaler switch keeps the upscaler, and the choice
        {"live_resolution=auto\n", "live_resolution", "-1"},
        {"live_resolution=3\n", "live_resolution", "1"},
        {"live_resolution=-2\n", "live_resolution", "0"},
        {"live_resolution=Auto\n", "live_resolution", "0"},
        {"overlay_fps=0\n", "overlay_items", "6"},
        {"overlay_vram=1\noverlay_frametime=0\n", "overlay_items", "69"},
        {"overlay_ram=7\n", "overlay_items", "39"},
        {"overlay_scale=10\n", "overlay_scale", "50"},
        {"overlay_scale=400\n", "overlay_scale", "300"},
        {"overlay_corner=5\n", "overlay_corner", "1"},
        {"overlay_corner=2\n", "overlay_corner", "2"},
        {"overlay_opacity=-3\n", "overlay_opacity", "0"},
        {"overlay_layout=2\n", "overlay_layout", "0"},
        {"overlay_layout=1\n", "overlay_layout", "1"},
        {"menu_tab=4\n", "menu_tab", "0"},
        {"menu_tab=3\n", "menu_tab", "3"},
        {"display_mode=fullscreen\n", "display_mode", "2"},
        {"display_mode=borderless\n", "display_mode", "1"},
        {"display_mode=fullscreen\ndisplay_mode=Fullscreen\n", "display_mode", "0"},
        {"render_resolution=720p\n", "render_resolution", "2"},
        {"render_resolution=4K\n", "render_resolution", "5"},
        {"render_resolution=720p\nrender_resolution=4k\n", "render_resolution", "0"},
        {"preset=9\n", "preset", "4"},
        {"preset=-1\n", "preset", "0"},
        {"debug_view=7\n", "debug_view", "2"},
        {"vibration=40\nvibration=\n", "vibration", "100"},
        {"vibration=150\n", "vibration", "100"},
        {"vibration=-5\n", "vibration", "0"},
        {"restart_unconfirmed=1\n", "restart_unconfirmed", "1"},
        {"fsr4_invert_jitter=1\n", "fsr4_invert_jitter", "1"},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.lines);
        // Each row gets a child and a record of its own, so no value can carry over from the row
        // before.
        const LoadRun run = Load(c.lines, c.title_mode);
        EXPECT_EQ(run.record[c.field], c.expected);
    }
}

// Each long line carries text that would look like a setting if the line were cut up. The values
// expected below are the defaults for those keys, 100 for overlay_scale and 1 for vsync.
TEST_F(Settings, ALineOfAnyLengthIsOneLine) {
    // Past byte 255 a line goes on: its tail is part of its value, or of its comment.
    std::string first = "menu_tab=2";
    // Blanks fill the line up to exactly 255 bytes, so the next text begins where a reader with a
    // 256-byte buffer would start a new piece.
    first.resize(255, ' ');
    const std::string rest = "overlay_scale=" + std::string(28, '0') + "200";
    ASSERT_EQ((first + rest).size(), 300u);
    const std::string comment = "# " + std::string(300, 'a') + "vsync=0";
    // The value is still 1 after a hundred thousand blanks, a tab and a carriage return.
    const std::string long_value = "show_fps=1" + std::string(100000, ' ') + "\t\r";
    // The jitter line comes last to show that reading goes on properly after the longest line; its
    // default is 1, so the 0 can only come from here.
    const LoadRun run = Load(first + rest + "\n" + comment + "\n" + long_value + "\njitter=0\n", false);
    EXPECT_EQ(run.record["menu_tab"], "2");
    EXPECT_EQ(run.record["overlay_scale"], "100");
    EXPECT_EQ(run.record["vsync"], "1") << "a comment's tail is no setting";
    EXPECT_EQ(run.record["show_fps"], "1");
    EXPECT_EQ(run.record["jitter"], "0");
}

// The lines mix forms that must be skipped with forms that must be read. For the skipped ones the
// record has to show the default, for the others the file's value.
TEST_F(Settings, CommentsLinesWithoutEqualsAndLineEndsAreHandled) {
    const LoadRun run = Load("# vsync=0\n"
                             "#menu_tab=3\n"
                             "show_fps 1\n"
                             "\n"
                             "overlay_corner=3 \t \r\n"
                             "menu_tab=2\r\n"
                             " jitter=0\n"
                             "upscaler=taa\t\n"
                             "overlay_layout=1",  // no line end at the end of the file
                             false);
    // The slash binds before the plus, so the path is joined first and then put into the line.
    EXPECT_THAT(run.child.out, HasSubstr("Settings: " + dir / "settings.ini" + "\n"));
    EXPECT_EQ(run.record["vsync"], "1");
    // Without an equals sign the line sets nothing, and show_fps stays off.
    EXPECT_EQ(run.record["show_fps"], "0");
    EXPECT_EQ(run.record["overlay_corner"], "3");
    EXPECT_EQ(run.record["menu_tab"], "2");
    EXPECT_EQ(run.record["jitter"], "1") << "a leading blank is part of the key";
    // A name is compared whole, so this one is only found if the tab behind it is stripped.
    EXPECT_EQ(run.record["upscaler"], "4");
    EXPECT_EQ(run.record["overlay_layout"], "1");
}

// Silent means the standard output here: the line naming the loaded file is absent. The directory
// does get a warning on the error stream, which the next test looks at.
TEST_F(Settings, AMissingOrUnreadableFileIsSilentAndLeavesTheDefaults) {
    const LoadRun directory = Load(std::nullopt, false, {{"ORVEX_CONFIG", dir.path()}});
    EXPECT_THAT(directory.child.out, Not(HasSubstr("Settings:")));
    // With no text given no settings file is written, so this load finds nothing at its path.
    const LoadRun run = Load(std::nullopt, false);
    EXPECT_THAT(run.child.out, Not(HasSubstr("Settings:")));
    // These are the defaults outside title mode; title mode has other ones for the output size and
    // the sharpening.
    EXPECT_EQ(run.record["upscaler"], "1");
    EXPECT_EQ(run.record["sharpness"], "0.3000");
    EXPECT_EQ(run.record["overlay_items"], "7");
    EXPECT_EQ(run.record["rcas_strength"], "75");
    EXPECT_EQ(run.record["output_res"], "1");
    EXPECT_EQ(run.record["active_engine_fps"], "120");
    EXPECT_EQ(run.record["dlss_problem"], "(null)");
}

// A FIFO would keep the start waiting for a writer, and /dev/zero never ends; each is passed over
// with a Warning at once. The load's child is killed after 60 s, which fails the case.
TEST_F(Settings, ASettingsFileThatIsNoRegularFileIsPassedOverWithAWarning) {
    const std::string fifo = dir / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // One byte more than the 1048576 allowed. The content is one long comment, so the refusal can
    // only be seen in the warning, not in a setting.
    const std::string oversized = dir.Write("large.ini", std::string((1u << 20) + 1, '#'));
    // Four ways to be refused: a pipe, a device, a directory, and a regular file that is too
    // large.
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path(), oversized}) {
        SCOPED_TRACE(path);
        const LoadRun run = Load(std::nullopt, false, {{"ORVEX_CONFIG", path}});
        // Opening the pipe for a plain read would block until a writer came, and the child would
        // then run into its time limit.
        EXPECT_FALSE(run.child.timed_out);
        EXPECT_THAT(run.child.out, Not(HasSubstr("Settings:")));
        EXPECT_THAT(run.child.err, HasSubstr("GPU [Settings] <Warning> "));
        EXPECT_THAT(run.child.err, HasSubstr(path + " is no regular file of at most 1048576 bytes"));
        EXPECT_EQ(run.record["vsync"], "1");
    }
}

// An empty variable counts as an unset one here. The settings.ini written by the load holds
// menu_tab=1 as a decoy, so a 3 can only come from orvex.ini.
TEST_F(Settings, WithoutTheVariableTheWorkingDirectorysFileIsRead) {
    dir.Write("orvex.ini", "menu_tab=3\n");
    for (const char* unset_or_empty : {"", "(unset)"}) {
        SCOPED_TRACE(unset_or_empty);
        Env env{{"ORVEX_CONFIG", std::string(unset_or_empty)}};
        // The word "(unset)" is only a label for the trace; nullopt is what removes the variable
        // from the child's environment.
        if (std::string(unset_or_empty) == "(unset)") {
            env["ORVEX_CONFIG"] = std::nullopt;
        }
        const LoadRun run = Load("menu_tab=1\n", false, env);
        EXPECT_THAT(run.child.out, HasSubstr("Settings: orvex.ini\n"));
        EXPECT_EQ(run.record["menu_tab"], "3");
    }
}

// This variable differs from the other overrides: an empty value is not skipped but turns the
// upscaler off, as does any word that is not an exact name. Only when it is unset does the file's
// fsr4, index 2, stand.
TEST_F(Settings, TheUpscalerVariableTurnsTheUpscalerOffUnlessItNamesOne) {
    const struct {
        std::optional<std::string> value;
        const char* expected;
    } cases[] = {{std::nullopt, "2"}, {"", "0"}, {"FSR4", "0"}, {"off", "0"}, {"taa", "4"}, {"fsr411", "3"},
                 {"dlss", "5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        const LoadRun run = Load("upscaler=fsr4\n", false, {{"ORVEX_UPSCALER", c.value}});
        EXPECT_EQ(run.record["upscaler"], c.expected);
        // The start copy agrees with the live value, so it is taken after the variable has been
        // applied.
        EXPECT_EQ(run.record["start_upscaler"], c.expected);
    }
}

// The same rules hold as for a line in the file, which is why ORVEX_FSR1 still gives 0 outside
// title mode. BRASMERE_AA is read outside title mode as well: its row is loaded without it and
// gets spatial_aa 1.
TEST_F(Settings, EachOverrideActsAsAFileLineAfterTheFile) {
    const struct {
        const char* variable;
        const char* value;
        const char* field;
        const char* expected;
    } cases[] = {
        {"ORVEX_FSR_SHARPNESS", "0.5", "sharpness", "0.5000"},
        {"ORVEX_JITTER", "0", "jitter", "0"},
        {"ORVEX_REACTIVE", "1", "reactive", "1"},
        {"ORVEX_REACTIVE_SCALE", "3", "reactive_scale", "3.0000"},
        {"ORVEX_REACTIVE_THRESHOLD", "0.4", "reactive_threshold", "0.4000"},
        {"ORVEX_REACTIVE_MAX", "0.6", "reactive_max", "0.6000"},
        {"ORVEX_UPSCALE_PRESET", "2", "preset", "2"},
        {"ORVEX_OBJECT_MOTION", "0", "object_motion", "0"},
        {"ORVEX_ASYNC_SHADERS", "0", "async_shaders", "0"},
        {"ORVEX_DEFERRED_READBACK", "0", "deferred_readback", "0"},
        {"ORVEX_STALE_READBACK", "0", "stale_readback", "0"},
        {"ORVEX_FSR1", "1", "fsr1", "0"},
        {"ORVEX_RCAS", "0", "rcas", "0"},
        {"ORVEX_FRAMES_AHEAD", "2", "frames_queued", "2"},
        {"ORVEX_ANISOTROPY", "16", "anisotropy", "16"},
        {"ORVEX_VIBRATION", "30", "vibration", "30"},
        {"BRASMERE_AA", "1", "spatial_aa", "1"},
    };
    // The file sets each field to another value first, so the override is seen to win.
    const std::string file = "sharpness=1.5\njitter=1\nreactive=0\nreactive_scale=2\nreactive_threshold=0.1\n"
                             "reactive_max=0.2\npreset=4\nobject_motion=1\nasync_shaders=1\ndeferred_readback=1\n"
                             "stale_readback=1\nrcas=1\nframes_queued=0\nanisotropy=2\nvibration=90\nspatial_aa=0\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        const LoadRun set = Load(file, false, {{c.variable, c.value}});
        EXPECT_EQ(set.record[c.field], c.expected);
        // An empty variable is compared with a load that has no variable at all, so the expected
        // value need not be written out for each row.
        const LoadRun empty = Load(file, false, {{c.variable, ""}});
        const LoadRun from_file = Load(file, false);
        EXPECT_EQ(empty.record[c.field], from_file.record[c.field]) << "an empty override is skipped";
    }
    // Overrides reach the start copies too: the file's preset 4 and anisotropy 2 must not be what
    // the start remembers.
    EXPECT_EQ(Load(file, false, {{"ORVEX_UPSCALE_PRESET", "1"}}).record["start_preset"], "1");
    EXPECT_EQ(Load(file, false, {{"ORVEX_ANISOTROPY", "4"}}).record["start_anisotropy"], "4");
    // The same variable that gave 0 in the table gives 1 once title mode is on.
    EXPECT_EQ(Load(file, true, {{"ORVEX_FSR1", "1"}}).record["fsr1"], "1") << "title mode allows fsr1";
}

// The file's 2 is not what is kept: the bad word puts the field back to its default of 1, and the
// warning names that value.
TEST_F(Settings, AFramesAheadWordThatIsNoNumberKeepsTheLimitWithAWarning) {
    const LoadRun run = Load("frames_queued=2\n", false, {{"ORVEX_FRAMES_AHEAD", "auto"}});
    EXPECT_EQ(run.record["frames_queued"], "1") << "0 would mean no limit";
    EXPECT_THAT(run.child.err, HasSubstr("<Warning> "));
    EXPECT_THAT(run.child.err, HasSubstr("frames_queued auto is not a number of frames; keeping 1"));
    // A plain 0 is a valid number, so it is taken without a warning.
    EXPECT_THAT(Load("frames_queued=0\n", false).child.err, Not(HasSubstr("frames_queued")));
}

// The variable decides only the rate this run uses. The option itself keeps the file's value, so a
// file with 60 and a variable of 240 give engine_fps 60 and active_engine_fps 240. An empty
// variable leaves the file's rate in use. A variable that is no allowed rate does not fall back to
// the file: 90 over a file with 240 gives 120.
TEST_F(Settings, TheEngineFrameRateOfTheRunComesFromTheVariableFirst) {
    const struct {
        const char* file;
        std::optional<std::string> variable;
        const char* engine_fps;
        const char* active;
    } cases[] = {
        {"engine_fps=60\n", std::nullopt, "60", "60"},  {"engine_fps=60\n", "", "60", "60"},
        {"engine_fps=60\n", "240", "60", "240"},        {"engine_fps=240\n", "90", "240", "120"},
        {"engine_fps=240\n", "60", "240", "60"},        {"", "abc", "120", "120"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + c.variable.value_or("(unset)"));
        const LoadRun run = Load(std::string(c.file), false, {{"ORVEX_ENGINE_FPS", c.variable}});
        EXPECT_EQ(run.record["engine_fps"], c.engine_fps);
        EXPECT_EQ(run.record["start_engine_fps"], c.engine_fps);
        EXPECT_EQ(run.record["active_engine_fps"], c.active);
    }
}

// ---- Title mode ----

const char* const title_line_tail = "; native scene + output-size host UI\n";

// There is no file, so the record shows title mode's own start: output size 3 instead of 1, and
// both sharpening passes off with their strengths at 0.
TEST_F(Settings, TitleModeAppliesItsDefaultsAndItsUpscalerSwitch) {
    const LoadRun run = Load(std::nullopt, true);
    EXPECT_EQ(run.record["is_brasmere"], "1");
    EXPECT_EQ(run.record["upscaler"], "1");
    EXPECT_EQ(run.record["sharpen"], "0");
    EXPECT_EQ(run.record["sharpness"], "0.0000");
    EXPECT_EQ(run.record["rcas"], "0");
    EXPECT_EQ(run.record["rcas_strength"], "0");
    EXPECT_EQ(run.record["output_res"], "3");
    EXPECT_EQ(run.record["start_output_res"], "3");
    EXPECT_EQ(run.record["jitter"], "1");
    EXPECT_EQ(run.record["object_motion"], "1");
    EXPECT_THAT(run.child.out, HasSubstr(std::string("Brasmere: fsr3, camera + vertex-history motion") +
                                         title_line_tail));
}

// The title offers off, fsr3, fsr4 and fsr411. A file naming taa or dlss therefore ends at fsr3,
// index 1, while one naming fsr411 is kept. The variable, when set, wins over the file.
TEST_F(Settings, TheTitlesUpscalerVariableChoosesTheUpscaler) {
    const struct {
        const char* file;
        std::optional<std::string> upscaler;
        const char* expected;
        const char* line;  // empty: no "Brasmere: <name>" line
    } cases[] = {
        {"upscaler=taa\n", std::nullopt, "1", "Brasmere: fsr3, camera + vertex-history motion"},
        {"upscaler=dlss\n", std::nullopt, "1", "Brasmere: fsr3, camera + vertex-history motion"},
        {"upscaler=fsr411\n", std::nullopt, "3", "Brasmere: fsr411, camera + vertex-history motion"},
        {"upscaler=fsr3\n", "fsr4", "2", "Brasmere: fsr4, camera + vertex-history motion"},
        {"", "fsr411", "3", "Brasmere: fsr411, camera + vertex-history motion"},
        {"upscaler=fsr4\n", "off", "0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + c.upscaler.value_or("(unset)"));
        const LoadRun run = Load(std::string(c.file), true, {{"BRASMERE_UPSCALER", c.upscaler}});
        EXPECT_EQ(run.record["upscaler"], c.expected);
        // The switch runs before the start copies are taken, so both fields show its choice.
        EXPECT_EQ(run.record["start_upscaler"], c.expected);
        if (*c.line != '\0') {
            EXPECT_THAT(run.child.out, HasSubstr(c.line + std::string(title_line_tail)));
        } else {
            // With the upscaler off the summary line is not printed, so its common tail must be
            // absent altogether.
            EXPECT_THAT(run.child.out, Not(HasSubstr(title_line_tail)));
        }
    }
    const LoadRun outside = Load("upscaler=taa\n", false, {{"BRASMERE_UPSCALER", "fsr4"}});
    EXPECT_EQ(outside.record["upscaler"], "4") << "the title's variables act in title mode only";
    EXPECT_THAT(outside.child.out, Not(HasSubstr("Brasmere")));
}

// dlss is a good word in the settings file but not for this variable. The title does not fall back
// to fsr3 then: it reports the word and turns the upscaler off.
TEST_F(Settings, AnUnknownTitleUpscalerTurnsItOffWithItsLine) {
    const LoadRun run = Load("sharpen=1\n", true, {{"BRASMERE_UPSCALER", "dlss"}});
    EXPECT_THAT(run.child.out, HasSubstr("Brasmere: unknown upscaler 'dlss'; expected off/fsr3/fsr4/fsr411\n"));
    EXPECT_THAT(run.child.out, Not(HasSubstr(title_line_tail)));
    EXPECT_EQ(run.record["upscaler"], "0");
    EXPECT_EQ(run.record["rcas"], "1") << "with the upscaler off the presenter's sharpening takes over";
}

// The file switches on everything that turning the upscaler off must clear, so each 0 below is the
// switch's doing and not a default.
TEST_F(Settings, TurningTheTitleUpscalerOffHandsSharpeningToThePresenter) {
    const LoadRun on = Load("sharpen=1\nsharpness=0.5\nreactive=1\nspatial_aa=1\nfsr1=1\n", true,
                            {{"BRASMERE_UPSCALER", "off"}});
    EXPECT_EQ(on.record["upscaler"], "0");
    EXPECT_EQ(on.record["rcas"], "1");
    // The strength is the sharpness in percent: 0.5 becomes 50.
    EXPECT_EQ(on.record["rcas_strength"], "50");
    EXPECT_EQ(on.record["jitter"], "0");
    EXPECT_EQ(on.record["object_motion"], "0");
    EXPECT_EQ(on.record["start_object_motion"], "0");
    EXPECT_EQ(on.record["reactive"], "0");
    EXPECT_EQ(on.record["spatial_aa"], "0");
    EXPECT_EQ(on.record["fsr1"], "0");
    // Strength follows the sharpness capped at 1.0; with an upscaler the presenter's pass is off.
    const LoadRun upscaled = Load("sharpen=1\nsharpness=1.8\n", true, {{"BRASMERE_UPSCALER", "fsr4"}});
    EXPECT_EQ(upscaled.record["rcas"], "0");
    // 1.8 is capped at 1.0 and becomes 100, although the pass itself stays off while an upscaler
    // runs.
    EXPECT_EQ(upscaled.record["rcas_strength"], "100");
    EXPECT_EQ(upscaled.record["jitter"], "1");
}

// The choices the upscaler switch sets are its defaults: saved with the upscaler the start keeps,
// they stand at every start; a start that picks another upscaler applies that one's defaults.
TEST_F(Settings, TitleModeKeepsTheChoicesSavedWithItsUpscaler) {
    // Each of these is the opposite of what the switch sets for an upscaler, so the record shows
    // whether the file's choices or the defaults won.
    const std::string choices = "fsr1=1\nspatial_aa=1\nreactive=1\nrcas=1\nrcas_strength=35\n";
    const struct {
        const char* file_upscaler;
        std::optional<std::string> variable;
        // True when the start ends with the upscaler the file stands for. A file without an
        // upscaler line stands for fsr3, and a variable naming the file's own upscaler changes
        // nothing.
        bool kept;
    } cases[] = {
        {"", std::nullopt, true},                // the title's default fsr3
        {"upscaler=fsr4\n", std::nullopt, true},
        {"upscaler=fsr4\n", "fsr4", true},
        {"upscaler=fsr3\n", "fsr4", false},
        {"upscaler=taa\n", std::nullopt, false},  // the title has no taa: fsr3
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file_upscaler) + c.variable.value_or("(unset)"));
        const LoadRun run = Load(c.file_upscaler + choices, true, {{"BRASMERE_UPSCALER", c.variable}});
        for (const char* field : {"fsr1", "spatial_aa", "reactive", "rcas"}) {
            EXPECT_EQ(run.record[field], c.kept ? "1" : "0") << field;
        }
        EXPECT_EQ(run.record["rcas_strength"], c.kept ? "35" : "0");
        // Jitter is on in both outcomes, since every row ends with an upscaler running.
        EXPECT_EQ(run.record["jitter"], "1");
    }
}

// Two children share the directory: the first changes the options and saves, the second starts
// from the file it left. The options changed are ones the switch would otherwise set back at the
// next start.
TEST_F(Settings, TitleModeLoadsWhatItSavedBack) {
    const LoadRun saved = Load(std::nullopt, true, {}, [] {
        auto& v = OrvexSettings::Get();
        v.fsr1 = true;
        v.spatial_aa = true;
        v.reactive = true;
        v.rcas = true;
        v.sharpen = true;
        // The value has two decimals, so writing it to the file loses nothing and the records can
        // be compared as text.
        v.sharpness = 0.35f;
        v.rcas_strength = 35;
        OrvexSettings::Save();
    });
    // No text is given here, so the file the first child saved stays in place and is the one
    // loaded.
    const LoadRun loaded = Load(std::nullopt, true);
    for (const char* field : {"upscaler", "fsr1", "spatial_aa", "reactive", "rcas", "rcas_strength", "sharpen",
                              "sharpness", "jitter", "object_motion", "output_res"}) {
        EXPECT_EQ(loaded.record[field], saved.record[field]) << field;
    }
}

// The title's variable wins over the file when it is set, and only "1" turns the motion on: "yes"
// gives 0. When it is unset the file decides.
TEST_F(Settings, TheTitlesMotionVariableDecidesObjectMotion) {
    const struct {
        const char* file;
        std::optional<std::string> motion;
        const char* expected;
        const char* words;
    } cases[] = {
        {"object_motion=0\n", "1", "1", "camera + vertex-history motion"},
        {"object_motion=1\n", "0", "0", "camera motion only"},
        {"object_motion=1\n", "yes", "0", "camera motion only"},
        {"object_motion=0\n", std::nullopt, "0", "camera motion only"},
        {"object_motion=1\n", std::nullopt, "1", "camera + vertex-history motion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + c.motion.value_or("(unset)"));
        const LoadRun run = Load(std::string(c.file), true, {{"BRASMERE_OBJECT_MOTION", c.motion}});
        EXPECT_EQ(run.record["object_motion"], c.expected);
        // The decision is made before the start copies are taken, so both agree.
        EXPECT_EQ(run.record["start_object_motion"], c.expected);
        EXPECT_THAT(run.child.out, HasSubstr(std::string("Brasmere: fsr3, ") + c.words + title_line_tail));
    }
    // The override comes after the switch.
    EXPECT_EQ(Load("", true, {{"ORVEX_OBJECT_MOTION", "0"}}).record["object_motion"], "0");
}

// The smallest size, index 0, is raised to 1 in title mode, but only there: the second row loads
// the same file without it and keeps 0. Sizes inside the range pass as they are.
TEST_F(Settings, TitleModeKeepsTheOutputSizeWithin1080pTo4K) {
    const struct {
        const char* file;
        bool title_mode;
        const char* expected;
    } cases[] = {{"output_res=1280x720\n", true, "1"},
                 {"output_res=1280x720\n", false, "0"},
                 {"output_res=2560x1440\n", true, "2"},
                 {"", true, "3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const LoadRun run = Load(std::string(c.file), c.title_mode);
        EXPECT_EQ(run.record["output_res"], c.expected);
        EXPECT_EQ(run.record["start_output_res"], c.expected);
    }
}

// The switch can also be called while the game runs. It then changes the live values only, so the
// start copies can still tell what the run began with.
TEST_F(Settings, TheLiveTitleSwitchLeavesTheStartCopies) {
    const LoadRun run = Load("", true, {{"BRASMERE_UPSCALER", "fsr4"}}, [] {
        // 7 is no upscaler the title knows, and the call falls back to fsr3, index 1. The second
        // argument is the object motion, which the printed line shows as camera motion only.
        OrvexSettings::SetBrasmereUpscaler(7, false);
        std::printf("after 7: %d\n", OrvexSettings::Get().upscaler.load());
        OrvexSettings::SetBrasmereUpscaler(3, true);
    });
    EXPECT_THAT(run.child.out, HasSubstr("Brasmere: fsr3, camera motion only" + std::string(title_line_tail) +
                                         "after 7: 1\n"));
    EXPECT_THAT(run.child.out, HasSubstr("Brasmere: fsr411, camera + vertex-history motion"));
    EXPECT_EQ(run.record["upscaler"], "3");
    // The start chose fsr4, index 2, with object motion on. Neither of the two later calls may
    // show in these copies.
    EXPECT_EQ(run.record["start_upscaler"], "2");
    EXPECT_EQ(run.record["start_object_motion"], "1");
}

// ---- Save ----

void StoreAllOptions() {
    // These values are paired with saved_text below: a change to one of them needs the matching
    // change there.
    auto& v = OrvexSettings::Get();
    v.upscaler = 3;
    v.preset = 2;
    v.sharpen = false;
    // The third decimal is there on purpose: the file holds two, so this is written as 1.24.
    v.sharpness = 1.237f;
    v.jitter = false;
    v.reactive = true;
    v.object_motion = false;
    v.reactive_scale = 12.5f;
    v.reactive_threshold = 0.35f;
    v.reactive_max = 0.75f;
    v.debug_view = 2;
    v.show_fps = true;
    v.fsr4_auto_exposure = false;
    v.fsr4_invert_jitter = true;
    v.output_res = 2;
    // Read from the lowest bit the items are fps off, frametime on, upscaler off, gpu on, cpu on,
    // ram off and vram on, which are the seven overlay lines of the saved text.
    v.overlay_items = 0b1011010;
    v.overlay_scale = 175;
    v.overlay_corner = 3;
    v.overlay_opacity = 20;
    v.overlay_layout = 1;
    v.menu_tab = 2;
    v.display_mode = 1;
    v.vsync = false;
    v.fps_limit = 240;
    v.async_shaders = false;
    v.rcas = false;
    v.rcas_strength = 42;
    // 0 stands for no limit, and it must be written as a number that loads back as 0.
    v.frames_queued = 0;
    v.render_resolution = 4;
    v.engine_fps = 240;
    v.deferred_readback = false;
    v.stale_readback = false;
    v.restart_unconfirmed = true;
    v.anisotropy = 8;
    v.vibration = 55;
    v.spatial_aa = true;
    // The file has a word for this one: -1 is written as auto.
    v.live_resolution = -1;
}

const char* const saved_text =
    "# orvex settings (in-game menu: Insert / R3+L2)\n"
    "upscaler=fsr411\npreset=2\nsharpen=0\nsharpness=1.24\njitter=0\nreactive=1\nobject_motion=0\n"
    "reactive_scale=12.50\nreactive_threshold=0.35\nreactive_max=0.75\ndebug_view=2\nshow_fps=1\n"
    "fsr4_auto_exposure=0\nfsr4_invert_jitter=1\noutput_res=2560x1440\n"
    "overlay_fps=0\noverlay_frametime=1\noverlay_upscaler=0\noverlay_gpu=1\noverlay_cpu=1\noverlay_ram=0\n"
    "overlay_vram=1\noverlay_scale=175\noverlay_corner=3\noverlay_opacity=20\noverlay_layout=1\nmenu_tab=2\n"
    "display_mode=borderless\n"
    "vsync=0\nfps_limit=240\nasync_shaders=0\nfsr1=0\nrcas=0\nrcas_strength=42\nframes_queued=0\n"
    "render_resolution=1800p\n"
    "engine_fps=240\ndeferred_readback=0\nstale_readback=0\nrestart_unconfirmed=1\nanisotropy=8\nvibration=55\n"
    "spatial_aa=1\n"
    "live_resolution=auto\n";

// The whole text is compared, so the order of the lines and the form of each value are checked
// along with the keys. A new key has to be added to saved_text and to the line count in the test
// with the reader threads.
TEST_F(Settings, SaveWritesTheHeaderAndTheFortyFourLines) {
    // The file present at the start says menu_tab=1; the comparison also shows that the save
    // replaces it rather than adding to it.
    const LoadRun run = Load("menu_tab=1\n", false, {}, [] {
        StoreAllOptions();
        OrvexSettings::Save();
    });
    EXPECT_EQ(orvex::test::ReadFile(dir / "settings.ini"), saved_text);
    EXPECT_THAT(run.child.out, Not(HasSubstr("cannot write")));
}

// Saving and loading happen in different children, so nothing but the file can carry a value
// across.
TEST_F(Settings, LoadingWhatWasSavedRestoresEveryField) {
    const LoadRun saved = Load(std::nullopt, false, {}, [] {
        StoreAllOptions();
        OrvexSettings::Save();
    });
    const LoadRun loaded = Load(std::nullopt, false);
    EXPECT_THAT(loaded.child.out, HasSubstr("Settings: " + dir / "settings.ini" + "\n"));
    // sharpness is missing from the list because its third decimal is lost in the file; it has its
    // own check below.
    const char* const saved_fields[] = {
        "upscaler", "preset", "sharpen", "jitter", "reactive", "object_motion", "reactive_scale",
        "reactive_threshold", "reactive_max", "debug_view", "show_fps", "fsr4_auto_exposure",
        "fsr4_invert_jitter", "output_res", "overlay_items", "overlay_scale", "overlay_corner",
        "overlay_opacity", "overlay_layout", "menu_tab", "display_mode", "vsync", "fps_limit",
        "async_shaders", "fsr1", "rcas", "rcas_strength", "frames_queued", "render_resolution",
        "engine_fps", "deferred_readback", "stale_readback", "restart_unconfirmed", "anisotropy",
        "vibration", "spatial_aa", "live_resolution"};
    for (const char* field : saved_fields) {
        EXPECT_EQ(loaded.record[field], saved.record[field]) << field;
    }
    EXPECT_EQ(loaded.record["sharpness"], "1.2400") << "reals come back with two decimals";
    EXPECT_EQ(loaded.record["start_render_resolution"], "4");
    // The start copy takes the -1 as it is, so the word auto has been read back as a number.
    EXPECT_EQ(loaded.record["start_live_resolution"], "-1");

    // Every value the menu can leave in the record comes back: the other live-resolution words too.
    for (const auto& [live, expected] : {std::pair{"1", "1"}, std::pair{"0", "0"}}) {
        // The word is loaded, saved by the child and then loaded again from the file that save
        // wrote.
        Load("live_resolution=" + std::string(live) + "\n", false, {}, [] { OrvexSettings::Save(); });
        EXPECT_EQ(Load(std::nullopt, false).record["live_resolution"], expected);
    }
}

// The folder of the file does not exist. The save must report that it failed and must not create
// the folder either.
TEST_F(Settings, SaveToAnUnwritablePathSaysSoAndWritesNothing) {
    const std::string path = dir / "missing/settings.ini";
    const LoadRun run = Load(std::nullopt, false, {{"ORVEX_CONFIG", path}}, [] { OrvexSettings::Save(); });
    EXPECT_THAT(run.child.out, HasSubstr("Settings: cannot write " + path + "\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// ---- Save onto the file that is there ----

namespace fs = std::filesystem;

// The files this process flushed to the disk, by the names their descriptors had: the save's own
// calls go through here, so the test sees what was flushed, and in which order with the rename.
std::vector<std::string> flushed;
// Off except around the save under test, so flushes from elsewhere in the process are not listed.
std::atomic<bool> recording_flushes{false};

} // namespace

// This takes the place of the C library's function for calls linked into the test program. It
// stands outside the unnamed namespace because it needs external linkage for the save's calls to
// reach it.
extern "C" int fsync(int fd) {
    if (recording_flushes) {
        // readlink does not terminate what it writes, so the buffer is zeroed and its last byte
        // left out.
        char name[4096] = {};
        // The link gives the name the file has at this moment. A flush before the rename therefore
        // shows the temporary name, one after it would show the final name.
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        if (readlink(link.c_str(), name, sizeof name - 1) > 0) {
            flushed.push_back(name);
        }
    }
    // The flush is still carried out, by a direct system call: calling fsync here would only call
    // this function again.
    return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

// The order matters if the machine stops part way: a rename must not reach the disk before the
// content it points to, and the folder has to be flushed for the rename itself to last.
TEST_F(Settings, SaveFlushesTheNewFileAndItsFolderAroundTheRename) {
    const LoadRun run = Load("menu_tab=1\n", false, {}, [] {
        // The save runs in the child, so the list is filled in the child's memory; it has to be
        // printed for the test to see it.
        recording_flushes = true;
        OrvexSettings::Save();
        recording_flushes = false;
        for (const std::string& name : flushed) {
            std::printf("flushed %s\n", name.c_str());
        }
    });
    // The file is flushed under its temporary name, before the rename gives it the settings name;
    // then the folder that holds the rename.
    const size_t file = run.child.out.find("flushed " + dir / "settings.ini.");
    // The positions below are worked out from this one, so the test ends here if the line is
    // missing.
    ASSERT_NE(file, std::string::npos) << run.child.out;
    const size_t line_end = run.child.out.find('\n', file);
    // The four characters before the line end are the end of the flushed name, which must still be
    // that of the temporary file.
    EXPECT_TRUE(run.child.out.substr(line_end - 4, 4) == ".tmp") << run.child.out;
    // The length is 8 for the word and its blank, the path, and 1 for the line end. Taking the
    // text right after the first line shows that the folder is flushed next, with nothing in
    // between.
    EXPECT_EQ(run.child.out.substr(line_end + 1, dir.path().size() + 9), "flushed " + dir.path() + "\n")
        << run.child.out;
    EXPECT_THAT(orvex::test::ReadFile(dir / "settings.ini"), HasSubstr("\nmenu_tab=1\n"));
}

// The settings path is a link to a file in another folder. A rename onto the path itself would
// replace the link with a file, so the save has to work on the file the link leads to.
TEST_F(Settings, SaveWritesThroughALinkAndKeepsTheFilesMode) {
    const std::string target = dir / "kept/settings.ini";
    fs::create_directories(dir / "kept");
    const std::string link = dir / "link.ini";
    // The unnamed stream is closed at the end of the statement, so the text is in the file before
    // the child starts.
    std::ofstream{target} << "menu_tab=3\n";
    // Only the owner may read and write, and the new file must be given the same mode and not just
    // the one new files get.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    // The link is relative and so is resolved from the folder it lies in, not from the working
    // directory.
    fs::create_symlink("kept/settings.ini", link);
    const LoadRun run = Load(std::nullopt, false, {{"ORVEX_CONFIG", link}}, [] {
        OrvexSettings::Get().menu_tab = 2;
        OrvexSettings::Save();
    });
    EXPECT_THAT(run.child.out, Not(HasSubstr("cannot write")));
    // symlink_status looks at the link itself, where status would follow it and see a regular
    // file.
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link))) << "the link stays a link";
    EXPECT_EQ(fs::read_symlink(link), "kept/settings.ini");
    EXPECT_THAT(orvex::test::ReadFile(target), HasSubstr("\nmenu_tab=2\n"));
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "kept")) {
        names.push_back(entry.path().filename());
    }
    EXPECT_THAT(names, testing::ElementsAre("settings.ini")) << "the new file took the old one's place";
}

// Renaming over a file needs only its folder's permission: a file the user may not write must not
// be replaced all the same. As root every file is writable, so that case runs as nobody.
TEST_F(Settings, SaveLeavesAFileTheUserMayNotWrite) {
    const std::string path = dir / "settings.ini";
    std::ofstream{path} << "menu_tab=3\n";
    // Nobody may write the file, its owner included.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The folder is open to everyone, so a temporary file and a rename would both succeed. The
    // refusal can then only come from the save looking at the file's own mode.
    fs::permissions(dir.path(), fs::perms::all);
    const LoadRun run = Load(std::nullopt, false, {}, [] {
        // The group is changed first: once the user is no longer root, the process may not change
        // its group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            std::printf("could not become nobody\n");
        }
        OrvexSettings::Get().menu_tab = 1;
        OrvexSettings::Save();
    });
    EXPECT_THAT(run.child.out, Not(HasSubstr("could not become nobody")));
    EXPECT_THAT(run.child.out, HasSubstr("Settings: cannot write " + path + "\n"));
    EXPECT_EQ(orvex::test::ReadFile(path), "menu_tab=3\n");
    // One entry in the folder means that the refused save left no temporary file next to the
    // settings.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

// The disk running full is played by a limit on the file size. The earlier file must survive
// untouched, which works because the new text goes to another file first.
TEST_F(Settings, AWriteFailingPartWayKeepsTheEarlierFile) {
    const std::string earlier = "menu_tab=3\n";
    const LoadRun run = Load(earlier, false, {}, [] {
        // Past the limit a write fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        // 200 bytes is less than the full text of 45 lines, so the write begins and then fails.
        const rlimit limit{200, 200};
        // The limit is set in the child after its load and ends with it, so the test's own files
        // are not affected.
        setrlimit(RLIMIT_FSIZE, &limit);
        OrvexSettings::Save();
    });
    EXPECT_THAT(run.child.out, HasSubstr("Settings: cannot write " + dir / "settings.ini" + "\n"));
    EXPECT_EQ(orvex::test::ReadFile(dir / "settings.ini"), earlier);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename());
    }
    EXPECT_THAT(names, testing::ElementsAre("settings.ini")) << "no temporary is left behind";
}

// The menu changes fields and saves on the presenter's thread while other threads read them.
TEST_F(Settings, SaveOverlapsReadersAndTheMenu) {
    const LoadRun run = Load(std::nullopt, false, {}, [] {
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([&] {
                long seen = 0;
                while (!stop) {
                    const auto& v = OrvexSettings::Get();
                    // The reads go through plain fields, the functions that work from several
                    // fields, and the pointer to the DLSS reason. Adding them up gives each read a
                    // use.
                    seen += v.upscaler + v.preset + OrvexSettings::RenderPreset() + v.start_engine_fps +
                            (OrvexSettings::GraphicsNeedRestart() ? 1 : 0) + (v.dlss_problem.load() ? 1 : 0);
                }
                // Printing depending on the sum keeps it from being dropped as unused; the text is
                // empty for any sum that is not negative.
                std::printf("%s", seen < 0 ? "?" : "");
            });
        }
        auto& v = OrvexSettings::Get();
        for (int i = 0; i < 50; ++i) {
            // The index runs from 0 to 4 and never reaches dlss, so reporting DLSS as unavailable
            // below cannot change the upscaler just stored.
            v.upscaler = i % 5;
            v.preset = i % 4;
            v.anisotropy = i % 2 == 0 ? 16 : 0;
            v.sharpness = static_cast<float>(i % 3) * 0.5f;
            // The reason switches between a text and none, so the readers meet both a replaced and
            // a cleared pointer.
            OrvexSettings::ConfigureDlssSupport(false, i % 2 == 0 ? "no bridge" : nullptr);
            OrvexSettings::Save();
        }
        // The readers loop until they see this, so it has to be set before the joins; they use it
        // by reference and must be done before it goes out of scope.
        stop = true;
        for (std::thread& reader : readers) {
            reader.join();
        }
    });
    EXPECT_THAT(run.child.err, Not(HasSubstr("ThreadSanitizer")));
    EXPECT_THAT(run.child.out, Not(HasSubstr("cannot write")));
    const std::string saved = orvex::test::ReadFile(dir / "settings.ini");
    // The header and 44 settings make 45 line ends, so no save has left a line out or written one
    // twice.
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 45);
    // The last round has i = 49: 49 % 5 is 4, which is taa, and 49 % 4 is 1. The file must hold
    // that round and not an earlier one.
    EXPECT_THAT(saved, HasSubstr("\nupscaler=taa\npreset=1\n"));
}

} // namespace
