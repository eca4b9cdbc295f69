// The real pad source against SDL2's virtual game controller, which acts as a controller without
// hardware: buttons, triggers and the "--gamepad" description.
#include <SDL.h>

#include <string>

#include <gtest/gtest.h>

#include "runtime/pad.h"
#include "runtime/pad_state.h"
#include "ui/orvex_overlay.h"

namespace {

class SdlPad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        device_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                            SDL_CONTROLLER_BUTTON_MAX, 0);
        ASSERT_GE(device_, 0) << SDL_GetError();
        joystick_ = SDL_JoystickOpen(device_);
        ASSERT_NE(joystick_, nullptr) << SDL_GetError();
        runtime_pad_set_source(nullptr);
        pad_init();
        pad_open(1, 0, 0, nullptr);
    }
    void TearDown() override {
        pad_close(1);
        SDL_JoystickClose(joystick_);
        SDL_JoystickDetachVirtual(device_);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    pad_state_record Read() {
        SDL_JoystickUpdate();
        pad_state_record state{};
        pad_read_state(1, &state);
        return state;
    }
    int device_ = -1;
    SDL_Joystick* joystick_ = nullptr;
};

TEST_F(SdlPad, AVirtualControllersButtonsAndTriggersReachTheGame) {
    testing::internal::CaptureStdout();
    Read();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Runtime: gamepad connected: "), std::string::npos);
    SDL_JoystickSetVirtualButton(joystick_, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualButton(joystick_, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    // The virtual joystick's full axis range maps onto the trigger's.
    SDL_JoystickSetVirtualAxis(joystick_, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    const pad_state_record s = Read();
    EXPECT_EQ(s.buttons, 0x4000u | 0x80u | 0x200u);
    EXPECT_EQ(s.triggers[1], 255);
}

// The real road from the overlay to the pad: while the text-entry box holds the input the game
// reads the neutral state; afterwards the stick shows at once and the held button once let go.
TEST_F(SdlPad, TheOverlaysTextEntryTakesTheControllerAwayFromTheGame) {
    SDL_JoystickSetVirtualButton(joystick_, SDL_CONTROLLER_BUTTON_A, 1);
    SDL_JoystickSetVirtualAxis(joystick_, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Read().buttons, 0x4000u);
    testing::internal::GetCapturedStdout();
    OrvexOverlay::SetTextEntry(true, "Name", "");
    const pad_state_record captured = Read();
    OrvexOverlay::SetTextEntry(false, "", "");
    EXPECT_EQ(captured.buttons, 0u);
    EXPECT_EQ(captured.sticks[0], 0x80);
    const pad_state_record back = Read();
    EXPECT_EQ(back.buttons, 0u) << "held across the box's close";
    EXPECT_EQ(back.sticks[0], 255);
    SDL_JoystickSetVirtualButton(joystick_, SDL_CONTROLLER_BUTTON_A, 0);
    EXPECT_EQ(Read().buttons, 0u);
    SDL_JoystickSetVirtualButton(joystick_, SDL_CONTROLLER_BUTTON_A, 1);
    EXPECT_EQ(Read().buttons, 0x4000u);
}

TEST_F(SdlPad, TheDescriptionNamesTheVirtualController) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(runtime_pad_describe(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Gamepad: type=virtual south=a east=b west=x north=y name=", 0), 0u) << out;
}

} // namespace
