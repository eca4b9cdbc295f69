// The rules around the settings record: upscaler support and its fall-backs, presets, the
// restart-bound options and the confirmation of a restart, each in a child process of its own.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/ui/settings_record.h"
#include "ui/orvex_overlay.h"
#include "ui/orvex_settings.h"

namespace {

using orvex::test::LoadRun;
using SettingsRules = orvex::test::SettingsTest;
using testing::HasSubstr;
using testing::Not;

// The record's value of an upscaler chosen by name.
std::string UpscalerIndex(const std::string& name) {
    // The record holds an upscaler as its index, so the name is looked up among the six of them:
    // "fsr411" gives "3" and "dlss" gives "5".
    for (int i = 0; i < 6; ++i) {
        if (name == OrvexSettings::UpscalerName(i)) {
            return std::to_string(i);
        }
    }
    // No index prints as a question mark, so a name outside the table makes the caller's
    // comparison fail.
    return "?";
}

// Each row loads a file naming an upscaler and then tells the settings what the device supports.
// fsr411 needs both flags: with fsr411 alone the record ends at upscaler 1 and fsr411_supported 0,
// with both it stays at 3. taa and dlss keep their index even with fsr4 missing.
TEST_F(SettingsRules, AnUpscalerTheDeviceCannotRunFallsBackToFsr3) {
    // One notice serves both fall-backs; only the printed line tells fsr4 and fsr411 apart.
    const char* const fallback_notice = "GPU does not support the selected FSR 4 shaders; using FSR 3.1";
    const struct {
        const char* chosen;
        bool fsr4, fsr411;
        const char* upscaler;
        const char* fsr411_supported;
        bool falls_back;
    } cases[] = {
        {"fsr4", true, false, "2", "0", false},  {"fsr4", false, false, "1", "0", true},
        {"fsr4", false, true, "1", "0", true},   {"fsr411", false, true, "1", "0", true},
        {"fsr411", true, false, "1", "0", true}, {"fsr411", true, true, "3", "1", false},
        {"taa", false, false, "4", "0", false},  {"dlss", false, true, "5", "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chosen) + (c.fsr4 ? " fsr4" : "") + (c.fsr411 ? " fsr411" : ""));
        const bool fsr4 = c.fsr4, fsr411 = c.fsr411;
        // The callback runs in the child after the load and before the record is taken, so the
        // record shows the fall-back in upscaler and the file's choice in start_upscaler.
        const LoadRun run = Load("upscaler=" + std::string(c.chosen) + "\n", false, {},
                                 [=] { OrvexSettings::ConfigureUpscalerSupport(fsr4, fsr411); });
        EXPECT_EQ(run.record["upscaler"], c.upscaler);
        EXPECT_EQ(run.record["start_upscaler"], UpscalerIndex(c.chosen)) << "start_upscaler stays as loaded";
        EXPECT_EQ(run.record["fsr4_supported"], c.fsr4 ? "1" : "0");
        EXPECT_EQ(run.record["fsr411_supported"], c.fsr411_supported);
        const std::string line = "Upscaler: " + std::string(c.chosen) +
                                 " unsupported on this GPU; falling back to FSR 3.1 before the first frame\n";
        if (c.falls_back) {
            EXPECT_THAT(run.child.out, HasSubstr(line));
            EXPECT_EQ(run.record["upscaler_notice"], fallback_notice);
        } else {
            // A choice that stands prints no line about upscalers at all, and a notice that was
            // never set is recorded as "(null)".
            EXPECT_THAT(run.child.out, Not(HasSubstr("Upscaler:")));
            EXPECT_EQ(run.record["upscaler_notice"], "(null)");
        }
    }
}

TEST_F(SettingsRules, UnavailableDlssFallsBackOnlyWhenChosenAndKeepsItsReason) {
    const struct {
        const char* chosen;
        bool available;
        // nullopt becomes a null pointer in the call and "" an empty text; both are recorded as no
        // problem and print the reason about the missing libraries.
        std::optional<std::string> problem;
        const char* upscaler;
        const char* dlss_problem;
        const char* line;  // empty: none
    } cases[] = {
        {"dlss", false, std::nullopt, "1", "(null)",
         "Upscaler: DLSS unavailable (liborvex_dlss.so or libnvngx_dlss.so missing); falling back to FSR 3.1\n"},
        {"dlss", false, "", "1", "(null)",
         "Upscaler: DLSS unavailable (liborvex_dlss.so or libnvngx_dlss.so missing); falling back to FSR 3.1\n"},
        {"dlss", false, "bridge refused the device", "1", "bridge refused the device",
         "Upscaler: DLSS unavailable (bridge refused the device); falling back to FSR 3.1\n"},
        {"fsr3", false, "bridge refused the device", "1", "bridge refused the device", ""},
        {"taa", false, std::nullopt, "4", "(null)", ""},
        {"dlss", true, "ignored when available", "5", "(null)", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chosen) + " " + c.problem.value_or("(null)"));
        const bool available = c.available;
        const std::optional<std::string> problem = c.problem;
        const LoadRun run = Load("upscaler=" + std::string(c.chosen) + "\n", false, {}, [=] {
            // The caller's text is gone once the call returns.
            char buffer[64] = {};
            // The buffer starts zeroed and the copy stops one byte short of its end, so the text
            // is terminated whatever its length.
            if (problem) {
                std::strncpy(buffer, problem->c_str(), sizeof buffer - 1);
            }
            OrvexSettings::ConfigureDlssSupport(available, problem ? buffer : nullptr);
            // Overwriting the text shows whether the settings made their own copy: had they kept
            // the pointer, the record could not give back the reason.
            std::memset(buffer, 'X', sizeof buffer - 1);
        });
        EXPECT_EQ(run.record["upscaler"], c.upscaler);
        EXPECT_EQ(run.record["start_upscaler"], UpscalerIndex(c.chosen));
        EXPECT_EQ(run.record["dlss_available"], c.available ? "1" : "0");
        // The reason is kept even when another upscaler is chosen, as in the fsr3 row, but it is
        // dropped when DLSS is available.
        EXPECT_EQ(run.record["dlss_problem"], c.dlss_problem);
        if (*c.line != '\0') {
            EXPECT_THAT(run.child.out, HasSubstr(c.line));
        } else {
            EXPECT_THAT(run.child.out, Not(HasSubstr("Upscaler:")));
        }
    }
}

// An index below 0 gives the first preset and one above 4 the last, so -1 answers as 0 does and 5
// as 4 does.
TEST_F(SettingsRules, PresetsClampTheirIndex) {
    const struct {
        int index;
        float scale;
        const char* name;
    } cases[] = {{-1, 1.0f, "Native AA"}, {0, 1.0f, "Native AA"},     {1, 1.5f, "Quality"},
                 {2, 1.7f, "Balanced"},   {3, 2.0f, "Performance"}, {4, 3.0f, "Ultra Performance"},
                 {5, 3.0f, "Ultra Performance"}};
    for (const auto& c : cases) {
        EXPECT_EQ(OrvexSettings::PresetScale(c.index), c.scale) << c.index;
        // The names are compared as text, since equal names need not be the same pointer.
        EXPECT_STREQ(OrvexSettings::PresetName(c.index), c.name) << c.index;
    }
}

// Prints the two answers after each change, as "<change>: preset=<RenderPreset> restart=<0|1>".
void ReportPresetAnswers() {
    // The reference reaches the live settings, so each store below changes what the two questions
    // answer next. The steps build on each other: a value stays until a later step replaces it.
    auto& v = OrvexSettings::Get();
    const auto report = [](const char* change) {
        std::printf("%s: preset=%d restart=%d\n", change, OrvexSettings::RenderPreset(),
                    OrvexSettings::ResolutionNeedsRestart() ? 1 : 0);
    };
    report("loaded");
    // From fsr3 to fsr4 no restart is wanted, even with a fixed size.
    v.upscaler = 2;
    report("fsr4");
    // Without an upscaler a free run still answers preset 3, while a fixed-size run now wants a
    // restart.
    v.upscaler = 0;
    report("off");
    // With taa a free run renders at preset 0 although the stored preset is still 3.
    v.upscaler = 4;
    report("taa");
    // The upscaler goes back to the loaded fsr3 first, so that the preset is the only difference
    // left.
    v.upscaler = 1;
    v.preset = 1;
    report("preset 1");
    // Again the earlier change is undone, leaving the output size as the only one.
    v.preset = 3;
    v.output_res = 2;
    report("output 2");
    // Everything is now as loaded, and the restart answer must return to 0: it depends on the
    // present values, not on there having been a change.
    v.output_res = 1;
    report("back");
}

// ORVEX_RENDER_RES with a size in it fixes the render size for the run. The same steps are then
// run without it, with it empty and with it set, so that only the fixed size explains the
// different answers.
TEST_F(SettingsRules, AFixedSizeRunKeepsItsPresetAndWantsARestartForSizeChanges) {
    const std::string file = "upscaler=fsr3\npreset=3\n";
    const LoadRun free_size = Load(file, false, {}, ReportPresetAnswers);
    EXPECT_THAT(free_size.child.out, HasSubstr("loaded: preset=3 restart=0\n"
                                               "fsr4: preset=3 restart=0\n"
                                               "off: preset=3 restart=0\n"
                                               "taa: preset=0 restart=0\n"
                                               "preset 1: preset=1 restart=0\n"
                                               "output 2: preset=3 restart=0\n"
                                               "back: preset=3 restart=0\n"));
    const LoadRun empty_size = Load(file, false, {{"ORVEX_RENDER_RES", ""}}, ReportPresetAnswers);
    EXPECT_THAT(empty_size.child.out, HasSubstr("off: preset=3 restart=0\ntaa: preset=0 restart=0\n"))
        << "an empty size fixes nothing";
    // With the size fixed, the preset in use stays the loaded 3 through every step, even while the
    // menu's value is 1, and each size change asks for a restart instead.
    const LoadRun fixed = Load(file, false, {{"ORVEX_RENDER_RES", "1280x720"}}, ReportPresetAnswers);
    EXPECT_THAT(fixed.child.out, HasSubstr("loaded: preset=3 restart=0\n"
                                           "fsr4: preset=3 restart=0\n"
                                           "off: preset=3 restart=1\n"
                                           "taa: preset=3 restart=1\n"
                                           "preset 1: preset=3 restart=1\n"
                                           "output 2: preset=3 restart=1\n"
                                           "back: preset=3 restart=0\n"));
    // Leaving taa or turning the upscaler on are changes of the same kind.
    const LoadRun from_taa = Load("upscaler=taa\n", false, {{"ORVEX_RENDER_RES", "1280x720"}}, [] {
        OrvexSettings::Get().upscaler = 5;
        std::printf("taa to dlss: restart=%d\n", OrvexSettings::ResolutionNeedsRestart() ? 1 : 0);
    });
    EXPECT_THAT(from_taa.child.out, HasSubstr("taa to dlss: restart=1\n"));
}

// Each option is changed alone and put back, which shows that it counts by itself and that no
// earlier change lingers in the answer.
TEST_F(SettingsRules, EachRestartBoundOptionCountsUntilItIsBack) {
    // The file's 60 and 4 differ from the defaults 120 and 0, so "back: 0" shows that the
    // comparison is with the loaded values.
    const LoadRun run = Load("engine_fps=60\nanisotropy=4\n", false, {}, [] {
        auto& v = OrvexSettings::Get();
        const auto report = [](const char* change) {
            std::printf("%s: %d\n", change, OrvexSettings::GraphicsNeedRestart() ? 1 : 0);
        };
        report("loaded");
        // The field comes in by reference so that the stores reach the live setting; the old value
        // is taken out first to be restored after the report.
        const auto flip = [&](const char* name, auto& field, auto changed) {
            const auto before = field.load();
            field = changed;
            report(name);
            field = before;
            report("back");
        };
        flip("render_resolution", v.render_resolution, 3);
        flip("engine_fps", v.engine_fps, 240);
        flip("deferred_readback", v.deferred_readback, false);
        flip("stale_readback", v.stale_readback, false);
        flip("anisotropy", v.anisotropy, 16);
        // These three can change while the game runs, so all of them together still leave the
        // answer at 0. They come last because they are not put back.
        v.preset = 4;
        v.upscaler = 0;
        v.vsync = false;
        report("others");
    });
    EXPECT_THAT(run.child.out, HasSubstr("loaded: 0\n"
                                         "render_resolution: 1\nback: 0\n"
                                         "engine_fps: 1\nback: 0\n"
                                         "deferred_readback: 1\nback: 0\n"
                                         "stale_readback: 1\nback: 0\n"
                                         "anisotropy: 1\nback: 0\n"
                                         "others: 0\n"));
}

// ConfirmRestart stands for one frame per call. The menu tab in the file is there to show that the
// save made on confirmation keeps the other settings.
TEST_F(SettingsRules, ARestartIsConfirmedAfter600FramesOutsideTheLoadingScreen) {
    const LoadRun run = Load("restart_unconfirmed=1\nmenu_tab=2\n", false, {}, [&] {
        const auto report = [](const char* when) {
            std::printf("%s: %d\n", when, OrvexSettings::Get().restart_unconfirmed.load() ? 1 : 0);
            // Flushing at once keeps this line ahead of later output, which the expected text
            // below relies on.
            std::fflush(stdout);
        };
        // A thousand calls are more than the 600 needed, so the flag still being 1 shows that
        // frames under the loading screen do not count.
        OrvexOverlay::SetLoading(true, 3, 10);
        for (int i = 0; i < 1000; ++i) {
            OrvexOverlay::ConfirmRestart();
        }
        report("loading");
        OrvexOverlay::SetLoading(false, 10, 10);
        // 599 calls stop one short of the limit; the single call after the report is the 600th,
        // which clears the flag, prints the line and saves.
        for (int i = 0; i < 599; ++i) {
            OrvexOverlay::ConfirmRestart();
        }
        report("599");
        OrvexOverlay::ConfirmRestart();
        report("600");
        // Another thousand calls would be enough for a second confirmation if the count could
        // start over.
        for (int i = 0; i < 1000; ++i) {
            OrvexOverlay::ConfirmRestart();
        }
    });
    EXPECT_THAT(run.child.out, HasSubstr("loading: 1\n599: 1\nSettings: graphics options confirmed after restart\n"
                                         "600: 0\n"));
    // The first and the last occurrence are at the same place only if there is just one.
    EXPECT_EQ(run.child.out.find("options confirmed"), run.child.out.rfind("options confirmed")) << "confirmed once";
    const std::string saved = orvex::test::ReadFile(dir / "settings.ini");
    EXPECT_THAT(saved, HasSubstr("\nrestart_unconfirmed=0\n"));
    EXPECT_THAT(saved, HasSubstr("\nmenu_tab=2\n"));
}

// Without the flag a frame must neither advance the count nor touch the file.
TEST_F(SettingsRules, WithoutAnUnconfirmedRestartNothingIsCountedOrSaved) {
    const LoadRun run = Load("menu_tab=2\n", false, {}, [] {
        // 700 exceeds the limit, so had these frames counted, the flag set below would be cleared
        // on one of the next calls.
        for (int i = 0; i < 700; ++i) {
            OrvexOverlay::ConfirmRestart();
        }
        // The frames before the flag was set do not count towards it.
        OrvexSettings::Get().restart_unconfirmed = true;
        for (int i = 0; i < 599; ++i) {
            OrvexOverlay::ConfirmRestart();
        }
    });
    EXPECT_THAT(run.child.out, Not(HasSubstr("options confirmed")));
    EXPECT_EQ(run.record["restart_unconfirmed"], "1");
    // The file must be the very text the test wrote: a save would have added the header and all
    // the other keys.
    EXPECT_EQ(orvex::test::ReadFile(dir / "settings.ini"), "menu_tab=2\n");
}

} // namespace
