// Bridge answers that need no window: before orvexgpu_init (and always under "--cpu-only") the
// text-entry and choice calls refuse; the settings and overlay answers; the refresh-rate rounding.
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/shim/display_refresh.h"
#include "gpu/shim/orvexgpu.h"
#include "ui/orvex_settings.h"

namespace {

TEST(BridgeWithoutWindow, TextEntryAndChoicesRefuse) {
    EXPECT_EQ(orvexgpu_text_input_begin("text", "Prompt", 16), 0);
    EXPECT_EQ(orvexgpu_text_input_begin(nullptr, nullptr, 0), 0);
    // The buffer starts with known text, so the comparison below also catches a poll that answers
    // 2 but still writes a NUL.
    char buffer[8] = "keep";
    EXPECT_EQ(orvexgpu_text_input_poll(buffer, sizeof buffer), 2) << "cancelled";
    EXPECT_STREQ(buffer, "keep") << "the buffer is left alone";
    const char* labels[] = {"one", "two"};
    EXPECT_EQ(orvexgpu_choice_begin("Title", labels, nullptr, 2, 0), 0);
    // An open list answers -1 instead (see start_test.cpp), so callers can tell the two apart.
    EXPECT_EQ(orvexgpu_choice_poll(), -2);
}

TEST(BridgeWithoutWindow, SettingsAndOverlayAnswers) {
    EXPECT_EQ(orvexgpu_vibration_percent(), 100u);
    OrvexSettings::Get().vibration = 35;
    EXPECT_EQ(orvexgpu_vibration_percent(), 35u);
    // The settings are shared by the whole process; without this reset the 100 expected at the top
    // would fail on a repeated run.
    OrvexSettings::Get().vibration = 100;
    EXPECT_EQ(orvexgpu_overlay_captures_input(), 0);
    orvexgpu_trophy_card(3);
    orvexgpu_trophy_card(-1);
}

float fake_rate = 0.0f;
bool fake_has_mode = false;

// Writes the rate even when it reports no mode, so the {false, 144.0f} case shows that the return
// value decides: the answer is 60, not 144.
bool FakeQuery(float* rate) {
    *rate = fake_rate;
    return fake_has_mode;
}

TEST(BridgeRefreshRate, RoundsToWholeHertzAndNeverAnswersBelow60) {
    // The two results differ only for 50 Hz: the log line names the rounded display rate, while
    // the returned rate is raised to 60.
    const struct {
        bool has_mode;
        float rate;
        const char* printed;
        int answered;
    } cases[] = {
        {true, 59.94f, "60", 60}, {true, 50.0f, "50", 60},   {true, 143.9f, "144", 144},
        {true, 60.4f, "60", 60},  {true, 120.5f, "121", 121}, {true, 0.0f, "60", 60},
        {true, -3.0f, "60", 60},  {false, 144.0f, "60", 60},
    };
    for (const auto& c : cases) {
        fake_has_mode = c.has_mode;
        fake_rate = c.rate;
        testing::internal::CaptureStdout();
        const int answered = OrvexGpu::RefreshHzFrom(FakeQuery);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(answered, c.answered) << c.rate;
        EXPECT_EQ(out, std::string("GPU: vblank follows the display refresh rate, ") + c.printed + " Hz\n") << c.rate;
    }
}

// Two calls print one line, so the first answer is kept. This test must make the first call in its
// process, as an earlier one would have used up the line.
TEST(BridgeRefreshRate, TheDisplayIsAskedOnceWithoutAWindow) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(OrvexDisplayRefreshHz(), 60);
    EXPECT_EQ(OrvexDisplayRefreshHz(), 60);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "GPU: vblank follows the display refresh rate, 60 Hz\n");
}

} // namespace
