// Pad reads through a fake source and clock: devices, maps, the synthesised touchpad click, the
// overlay and pause, and gamepad reconnection and switching.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "runtime/pad.h"
#include "tests/runtime/pad/fake_pad.h"
#include "tests/support/scoped_env.h"

namespace {

using pad_test::FakeGamepad;
using pad_test::host;
using pad_test::Read;

constexpr int32_t BAD_ARGUMENT = static_cast<int32_t>(0x80920001u);
constexpr int32_t BAD_HANDLE = static_cast<int32_t>(0x80920003u);
constexpr int32_t ALREADY_OPEN = static_cast<int32_t>(0x80920004u);
constexpr int32_t NOT_INITIALIZED = static_cast<int32_t>(0x80920005u);
constexpr uint32_t cross = 0x4000, circle = 0x2000, l2 = 0x100, r2 = 0x200, touchpad = 0x100000;

class Pad : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("ORVEX_PAD_MAP");
        unsetenv("ORVEX_KEY_MAP");
        pad_test::Install();
    }
    void TearDown() override { runtime_pad_set_source(nullptr); }
};

TEST_F(Pad, OpenReadAndCloseChecks) {
    EXPECT_EQ(pad_open(1, 0, 0, nullptr), ALREADY_OPEN);
    pad_close(1);
    for (const auto& [user, type, index] : {std::tuple{2, 0, 0}, {1, 1, 0}, {1, 0, 1}}) {
        EXPECT_EQ(pad_open(user, type, index, nullptr), BAD_ARGUMENT);
    }
    pad_state_record state{};
    EXPECT_EQ(pad_read_state(1, &state), BAD_HANDLE) << "read after close";
    EXPECT_EQ(pad_open(1, 2, 0, nullptr), 1);
    EXPECT_EQ(pad_read(1, &state, 0), BAD_ARGUMENT);
    EXPECT_EQ(pad_read(1, &state, 65), BAD_ARGUMENT);
    pad_state_record many[8];
    std::memset(many, 0xEE, sizeof many);
    EXPECT_EQ(pad_read(1, many, 8), 1);
    EXPECT_EQ(many[1].buttons, 0xEEEEEEEEu) << "one record written";
    EXPECT_EQ(pad_read_state(1, nullptr), BAD_ARGUMENT);
    EXPECT_EQ(pad_ok_handle(2), BAD_HANDLE);
    runtime_pad_set_source(&pad_test::source);
    EXPECT_EQ(pad_open(1, 0, 0, nullptr), NOT_INITIALIZED);
}

TEST_F(Pad, WithNoDeviceTheStateIsNeutral) {
    host.keyboard = false;
    host.gamepads_available = false;
    const pad_state_record s = Read();
    EXPECT_EQ(s.buttons, 0u);
    for (uint8_t stick : s.sticks) EXPECT_EQ(stick, 0x80);
    EXPECT_EQ(s.triggers[0], 0);
    EXPECT_EQ(s.connected, 1);
    EXPECT_EQ(s.connected_count, 1);
    EXPECT_EQ(s.orientation[3], 1.0f);
    EXPECT_EQ(s.timestamp, host.now);
}

TEST_F(Pad, TriggersSticksAndTouchFromTheGamepad) {
    host.keyboard = false;
    host.gamepads.resize(1);
    struct Case {
        int16_t axis;
        uint8_t value;
        bool digital;
    } cases[] = {{16384, 128, true}, {3968, 31, true}, {3967, 30, false}, {-500, 0, false}, {32767, 255, true}};
    for (const Case& c : cases) {
        host.gamepads[0].axes[4] = c.axis;
        const pad_state_record s = Read();
        EXPECT_EQ(s.triggers[0], c.value) << c.axis;
        EXPECT_EQ((s.buttons & l2) != 0, c.digital) << c.axis;
    }
    host.gamepads[0].axes[0] = -32768;
    host.gamepads[0].axes[1] = 32767;
    host.gamepads[0].finger_slots = 2;
    host.gamepads[0].finger_down[1] = true;
    host.gamepads[0].finger_x[1] = 1.0f;
    host.gamepads[0].finger_y[1] = 0.5f;
    const pad_state_record s = Read();
    EXPECT_EQ(s.sticks[0], 0);
    EXPECT_EQ(s.sticks[1], 255);
    ASSERT_EQ(s.touch_count, 1);
    EXPECT_EQ(s.touch[0].x, 1919);
    EXPECT_EQ(s.touch[0].y, 471);
    EXPECT_EQ(s.touch[0].id, 1);
}

TEST_F(Pad, KeyboardSticks) {
    host.gamepads_available = false;
    host.keys[26] = host.keys[22] = true;  // W and S
    host.keys[7] = true;                   // D
    const pad_state_record s = Read();
    EXPECT_EQ(s.sticks[1], 127);
    EXPECT_EQ(s.sticks[0], 255);
    EXPECT_EQ(s.sticks[2], 0x80);
}

TEST_F(Pad, MapsSwapFaceButtonsAndIgnoreWhatTheyCannotUse) {
    const orvex::test::ScopedEnv map{"ORVEX_PAD_MAP",
                                     "cross=b, CIRCLE = a ,triangle=south, nonsense=a, square"};
    host.keyboard = false;
    host.gamepads.resize(1);
    host.gamepads[0].buttons[1] = true;  // east
    testing::internal::CaptureStdout();
    EXPECT_EQ(Read().buttons, cross);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Runtime: gamepad connected: Fake pad\n"
              "Runtime: pad map: ignored 'triangle=south'\n"
              "Runtime: pad map: ignored 'nonsense=a'\n"
              "Runtime: pad map: ignored ' square' (expected button=name)\n"
              "Runtime: pad map: 2 gamepad and 0 keyboard buttons remapped\n");
    host.gamepads[0].buttons[1] = false;
    host.gamepads[0].buttons[0] = true;  // south
    EXPECT_EQ(Read().buttons, circle);
    host.gamepads[0].buttons[0] = false;
    host.gamepads[0].buttons[3] = true;  // north: triangle stayed where it was
    EXPECT_EQ(Read().buttons, 0x1000u);
}

TEST_F(Pad, HoldingTabMakesAClickOnTheLeftHalf) {
    host.gamepads_available = false;
    const uint64_t t0 = host.now;
    host.keys[43] = true;  // Tab, the left half
    pad_state_record s = Read();
    ASSERT_EQ(s.touch_count, 1);
    EXPECT_EQ(s.touch[0].x, 480);
    EXPECT_EQ(s.touch[0].y, 471);
    EXPECT_EQ(s.buttons, 0u) << "the touchpad button comes 50 ms later";
    host.keys[43] = false;
    struct Step {
        uint64_t at_ms;
        bool point, button;
    } steps[] = {{49, true, false}, {50, true, true}, {99, true, true}, {100, true, false}, {199, true, false},
                 {200, false, false}};
    for (const Step& step : steps) {
        host.now = t0 + step.at_ms * 1000;
        s = Read();
        EXPECT_EQ(s.touch_count == 1, step.point) << step.at_ms;
        EXPECT_EQ((s.buttons & touchpad) != 0, step.button) << step.at_ms;
        EXPECT_EQ(s.buttons & 0xC0000000u, 0u) << "pseudo buttons never reach the game";
    }
}

TEST_F(Pad, InputHeldAcrossTheOverlaysCloseStaysHiddenUntilReleased) {
    host.gamepads_available = false;
    host.keys[44] = true;  // Space: cross
    EXPECT_EQ(Read().buttons, cross);
    host.overlay = true;
    EXPECT_EQ(Read().buttons, 0u) << "the overlay has the input";
    host.overlay = false;
    EXPECT_EQ(Read().buttons, 0u) << "still held";
    host.keys[44] = false;
    EXPECT_EQ(Read().buttons, 0u);
    host.keys[44] = true;
    EXPECT_EQ(Read().buttons, cross);
    host.paused = true;
    const pad_state_record paused = Read();
    EXPECT_EQ(paused.buttons, 0u);
    EXPECT_EQ(paused.sticks[0], 0x80);
}

// Whoever holds the input away from the game, it reads the neutral state, also when the overlay
// opened while the devices were being read; once input is back, the sticks show at once and the
// buttons after they were let go once.
TEST_F(Pad, TheOverlayAndPauseLeaveTheGameTheNeutralState) {
    host.gamepads.resize(1);
    FakeGamepad& g = host.gamepads[0];
    g.buttons[0] = true;  // cross
    g.axes[0] = 32767;    // left stick right
    g.axes[5] = 32767;    // r2
    g.finger_slots = 1;
    g.finger_down[0] = true;
    g.finger_x[0] = g.finger_y[0] = 0.5f;
    host.keys[22] = true;  // S: left stick down
    const pad_state_record held = Read();
    ASSERT_EQ(held.buttons, cross | r2);
    ASSERT_EQ(held.touch_count, 1);
    const struct {
        const char* name;
        bool overlay, overlay_within_the_read, paused;
    } cases[] = {{"overlay", true, false, false}, {"overlay opened during the read", false, true, false},
                 {"pause", false, false, true}};
    for (const auto& c : cases) {
        host.overlay = c.overlay;
        host.overlay_from_ask = c.overlay_within_the_read ? host.overlay_asks + 1 : -1;
        host.paused = c.paused;
        const pad_state_record s = Read();
        EXPECT_EQ(s.buttons, 0u) << c.name;
        for (uint8_t stick : s.sticks) EXPECT_EQ(stick, 0x80) << c.name;
        EXPECT_EQ(s.triggers[0] | s.triggers[1], 0) << c.name;
        EXPECT_EQ(s.touch_count, 0) << c.name;
        EXPECT_EQ(s.connected, 1) << c.name;
        EXPECT_EQ(s.timestamp, host.now) << c.name;
        host.overlay = host.paused = false;
        host.overlay_from_ask = -1;
        const pad_state_record back = Read();
        EXPECT_EQ(back.buttons, 0u) << c.name << ": still held";
        EXPECT_EQ(back.sticks[0], 255) << c.name;
        EXPECT_EQ(back.sticks[1], 255) << c.name;
        EXPECT_EQ(back.triggers[1], 255) << c.name;
    }
    g.buttons[0] = false;
    g.axes[5] = 0;
    EXPECT_EQ(Read().buttons, 0u);
    g.buttons[0] = true;
    EXPECT_EQ(Read().buttons, cross) << "pressed again";
}

TEST_F(Pad, AReconnectAndASwitchToTheActiveGamepad) {
    host.keyboard = false;
    host.gamepads.resize(2);
    host.gamepads[0].name = "First";
    host.gamepads[1].name = "Second";
    testing::internal::CaptureStdout();
    Read();
    EXPECT_EQ(Read().connected_count, 1);
    host.gamepads[1].buttons[0] = true;  // the other gamepad is pressed while the first is idle
    host.now += 300000;
    const pad_state_record switched = Read();
    EXPECT_EQ(switched.buttons, cross);
    EXPECT_EQ(switched.connected_count, 2);
    host.gamepads[1].connected = false;
    host.gamepads[1].buttons[0] = false;
    EXPECT_EQ(Read().connected_count, 3) << "the first is picked up again";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Runtime: gamepad connected: First\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Runtime: active gamepad selected: Second (id=101)\n"), std::string::npos) << out;
    uint8_t info[28];
    ASSERT_EQ(pad_info(1, info), 0);
    EXPECT_EQ(info[11], 3);
    const uint8_t vibration[2] = {200, 100};
    host.vibration = 50;
    ASSERT_EQ(pad_vibration(1, vibration), 0);
    EXPECT_EQ(host.gamepads[0].rumble_low, 200u * 257 * 50 / 100);
    EXPECT_EQ(host.gamepads[0].rumble_high, 100u * 257 * 50 / 100);
}

// Every device is open once at most: idle scans leave the one in use alone, and a gamepad switched
// away from or disconnected is closed for good.
TEST_F(Pad, IdleScansOpenEachGamepadOnceAndCloseThoseLeft) {
    host.keyboard = false;
    host.gamepads.resize(2);
    testing::internal::CaptureStdout();
    Read();
    for (int scan = 0; scan < 5; ++scan) {
        host.now += 300000;
        Read();
        EXPECT_EQ(host.gamepads[0].opens, 1) << "scan " << scan;
        EXPECT_EQ(host.gamepads[1].opens, 0) << "scan " << scan;
    }
    host.gamepads[1].buttons[0] = true;
    host.now += 300000;
    EXPECT_EQ(Read().buttons, cross);
    EXPECT_EQ(host.gamepads[0].opens, 0) << "the one switched away from";
    EXPECT_EQ(host.gamepads[1].opens, 1);
    host.gamepads[1].connected = false;
    Read();
    EXPECT_EQ(host.gamepads[1].opens, 0) << "the disconnected one";
    EXPECT_EQ(host.gamepads[0].opens, 1);
    testing::internal::GetCapturedStdout();
}

} // namespace
