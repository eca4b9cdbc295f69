// SDL events into the overlay as the window thread offers them, built here: which are consumed,
// what opens and closes the menu, which sounds play, what ImGui is given, the controller chord with
// its trigger hysteresis, the owner pad and its stick, and pads that go away.
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/ui/overlay_fixture.h"

namespace OverlayTest {
namespace {

using OrvexMenuSounds::Cancel;
using OrvexMenuSounds::Confirm;
using OrvexMenuSounds::Navigate;

constexpr SDL_JoystickID PadA = 0;  // SDL numbers pads from 0
constexpr SDL_JoystickID PadB = 1;
// Offsets into ImGui's KeysDown array. A pad button sits at PadSlot plus its SDL button number,
// and the left stick's directions sit at StickSlot plus an index, of which the tests use 2 for up
// and 3 for down.
constexpr int PadSlot = OrvexOverlay::PadKeySlot;
constexpr int StickSlot = OrvexOverlay::StickKeySlot;

bool MenuOpen() {
    return OrvexOverlay::menu_open;
}

class OverlayInputTest : public OverlayFixture {
protected:
    // Insert toggles, so the menu has to be closed when this is called, or the second check fails.
    // An ASSERT in a helper returns from the helper only; the calling test runs on.
    void Open() {
        ASSERT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_INSERT)));
        ASSERT_TRUE(MenuOpen());
    }
    // Pulls the left trigger of `pad` and clicks its right stick.
    bool Chord(SDL_JoystickID pad) {
        // Both events are sent before the results are combined, because `&&` on the calls
        // themselves would skip the click whenever the trigger was not consumed. 30000 is well
        // above the 16000 that a pull has to exceed.
        const bool trigger = Offer(PadAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000));
        const bool click = Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK));
        return trigger && click;
    }
    // The results are dropped, so this can follow a chord that opened the menu as well as one that
    // closed it. An axis value of 0 is below the release point of 12000, so the trigger counts as
    // let go.
    void ReleaseChord(SDL_JoystickID pad) {
        Offer(PadButton(SDL_CONTROLLERBUTTONUP, pad, SDL_CONTROLLER_BUTTON_RIGHTSTICK));
        Offer(PadAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0));
    }
    // Shows what ImGui holds, not what is physically held: a press that no frame has seen stays
    // true here even after its release event.
    static bool KeyDown(int slot) {
        return ImGui::GetIO().KeysDown[slot];
    }
};

TEST_F(OverlayInputTest, InsertTogglesTheMenuAndEscapeOnlyClosesIt) {
    EXPECT_FALSE(Offer(Key(SDL_KEYDOWN, SDLK_ESCAPE))) << "Escape never opens the menu";
    EXPECT_FALSE(MenuOpen());

    // Baselines, so that the checks depend only on the sounds added here: one Confirm for the
    // opening, then one Cancel for each of the two closings.
    const u64 confirms = Played(Confirm), cancels = Played(Cancel);
    EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_INSERT)));
    EXPECT_TRUE(MenuOpen());
    EXPECT_TRUE(OrvexOverlay::CapturesInput());
    EXPECT_EQ(Played(Confirm), confirms + 1) << "opening chimes";
    EXPECT_TRUE(ImGui::GetIO().MouseDrawCursor);

    // The third argument marks the event as an auto-repeat. If repeats counted as presses, a held
    // Insert would flip the menu open and shut.
    EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_INSERT, 1))) << "a held Insert goes to ImGui while the menu is open";
    EXPECT_TRUE(MenuOpen()) << "holding Insert toggles once";
    EXPECT_TRUE(Offer(Key(SDL_KEYUP, SDLK_INSERT)));
    EXPECT_TRUE(MenuOpen());

    EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_INSERT)));
    EXPECT_FALSE(MenuOpen());
    EXPECT_EQ(Played(Cancel), cancels + 1);
    EXPECT_FALSE(ImGui::GetIO().MouseDrawCursor);
    EXPECT_FALSE(OrvexOverlay::CapturesInput());
    // Who gets an event depends on the menu's state when it arrives. The press that closed the
    // menu was consumed, but the repeats and the release that follow it are not.
    EXPECT_FALSE(Offer(Key(SDL_KEYDOWN, SDLK_INSERT, 1))) << "a repeat of a closed menu's Insert is the game's";
    EXPECT_FALSE(Offer(Key(SDL_KEYUP, SDLK_INSERT)));

    Open();
    EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_ESCAPE)));
    EXPECT_FALSE(MenuOpen());
    EXPECT_EQ(Played(Cancel), cancels + 2);
}

TEST_F(OverlayInputTest, ScreenshotAndCaptureKeys) {
    // F12 belongs to the overlay in every state; F11 only with the capture key switched on.
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open);
        // The second pass goes on from the state the first one left, which is still closed, so a
        // single Insert opens the menu.
        if (open) {
            Open();
        }
        EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_F12)));
        EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_F12, 1)));
        EXPECT_TRUE(Offer(Key(SDL_KEYUP, SDLK_F12)));
        EXPECT_EQ(MenuOpen(), open);
    }
    // The loop ends with the menu open, where even keys without a use are consumed. F11 can only
    // be seen to pass through once the fixture is back in its starting state.
    Reset();
    EXPECT_FALSE(Offer(Key(SDL_KEYDOWN, SDLK_F11))) << "ORVEX_FRAME_CAPTURE_KEY is unset here";
}

TEST_F(OverlayInputTest, KeysGoToImGuiOnlyWhileTheMenuIsOpen) {
    EXPECT_FALSE(Offer(Key(SDL_KEYDOWN, SDLK_TAB)));
    EXPECT_FALSE(KeyDown(SDL_SCANCODE_TAB));
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    // Five bytes of UTF-8 that make three characters, which is why the open menu queues 3 entries
    // further down and not 5. The escape ends before the `t` because that is not a hex digit.
    std::strcpy(text.text.text, "\xC3\xA9t\xC3\xA9");
    EXPECT_FALSE(Offer(text));
    // Text typed while the menu is closed must not wait in the queue, or it would turn up in the
    // menu once it opens. The count of 3 at the end relies on this as well.
    EXPECT_EQ(ImGui::GetIO().InputQueueCharacters.Size, 0);

    Open();
    struct Row {
        SDL_Keycode key;
        int slot;  // -1: no key for ImGui
        const OrvexMenuSounds::Cue* cue;
    };
    // Named objects whose addresses the rows can hold, so that a null pointer can stand for a key
    // without a sound.
    static constexpr OrvexMenuSounds::Cue navigate = Navigate, confirm = Confirm, cancel = Cancel;
    const Row rows[] = {
        {SDLK_TAB, SDL_SCANCODE_TAB, &navigate},          {SDLK_e, SDL_SCANCODE_E, &navigate},
        {SDLK_q, SDL_SCANCODE_Q, &navigate},              {SDLK_LEFT, SDL_SCANCODE_LEFT, &navigate},
        {SDLK_RIGHT, SDL_SCANCODE_RIGHT, &navigate},      {SDLK_UP, SDL_SCANCODE_UP, &navigate},
        {SDLK_DOWN, SDL_SCANCODE_DOWN, &navigate},        {SDLK_RETURN, SDL_SCANCODE_RETURN, &confirm},
        {SDLK_SPACE, SDL_SCANCODE_SPACE, &confirm},       {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, &confirm},
        {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, &cancel}, {SDLK_DELETE, SDL_SCANCODE_DELETE, nullptr},
        {SDLK_HOME, SDL_SCANCODE_HOME, nullptr},          {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN, nullptr},
        {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, nullptr},      {SDLK_RALT, SDL_SCANCODE_RALT, nullptr},
        {SDLK_a, -1, nullptr},                            {SDLK_F5, -1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(SDL_GetKeyName(row.key));
        // Listed in the order Navigate, Confirm, Cancel and read back as `before[cue]`, so the
        // cues' values have to be 0, 1 and 2 in that order.
        u64 before[3] = {Played(Navigate), Played(Confirm), Played(Cancel)};
        EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, row.key)));
        if (row.slot >= 0) {
            EXPECT_TRUE(KeyDown(row.slot));
        }
        for (const OrvexMenuSounds::Cue cue : {Navigate, Confirm, Cancel}) {
            // All three counters are checked for each key, so a wrong extra sound fails too. For
            // Return only Confirm may grow by one, while Delete has a null cue and leaves all
            // three as they were.
            const u64 expected = before[cue] + (row.cue != nullptr && *row.cue == cue ? 1 : 0);
            EXPECT_EQ(Played(cue), expected) << "cue " << cue;
        }
        EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, row.key, 1)));
        // Comparing the sum catches a repeat that plays any of the three cues, not just the key's
        // own.
        EXPECT_EQ(Played(Navigate) + Played(Confirm) + Played(Cancel),
                  before[0] + before[1] + before[2] + (row.cue ? 1 : 0))
            << "a repeat plays nothing";
        EXPECT_TRUE(Offer(Key(SDL_KEYUP, row.key)));
        if (row.slot >= 0) {
            EXPECT_TRUE(KeyDown(row.slot)) << "a press no frame has seen yet is released after the next frame";
        }
    }
    // No Ctrl or Shift key is pressed here: ImGui's flags come from the modifier mask of the
    // event. The right Ctrl and the left Shift both count, since ImGui's flags do not tell the
    // sides apart.
    EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_a, 0, KMOD_RCTRL | KMOD_LSHIFT)));
    EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
    EXPECT_TRUE(ImGui::GetIO().KeyShift);
    EXPECT_FALSE(ImGui::GetIO().KeyAlt);
    EXPECT_TRUE(Offer(text));
    EXPECT_EQ(ImGui::GetIO().InputQueueCharacters.Size, 3);
}

TEST_F(OverlayInputTest, AKeyTappedBetweenFramesIsSeenByTheNextFrame) {
    Target target{*instance, 320, 180};
    Open();
    target.Render();
    // Press and release both arrive before the next frame. Were the release applied at once, ImGui
    // would find the slot up at its next frame and the tap would be lost.
    Offer(Key(SDL_KEYDOWN, SDLK_DOWN));
    Offer(Key(SDL_KEYUP, SDLK_DOWN));
    target.Render();
    // ImGui sets the duration to 0 in the first frame that finds a key down and makes it negative
    // while the key is up. KeysDown is already false again here, because the held-back release is
    // applied after the frame has read its input.
    EXPECT_EQ(ImGui::GetIO().KeysDownDuration[SDL_SCANCODE_DOWN], 0.0f) << "the frame saw the press";
    EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_DOWN]) << "and the release follows it";
    target.Render();
    EXPECT_LT(ImGui::GetIO().KeysDownDuration[SDL_SCANCODE_DOWN], 0.0f);

    // The opposite order: with a frame between press and release there is nothing to hold back, so
    // the slot clears without a further frame.
    Offer(Key(SDL_KEYDOWN, SDLK_UP));
    target.Render();
    Offer(Key(SDL_KEYUP, SDLK_UP));
    EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_UP]) << "a press a frame has seen is released at once";
}

TEST_F(OverlayInputTest, MouseInputWhileTheMenuIsOpen) {
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 100;
    motion.motion.y = 50;
    motion.motion.windowID = 12345;  // no such window: density 1
    EXPECT_FALSE(Offer(motion));
    Open();
    EXPECT_TRUE(Offer(motion));
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 100.0f);
    EXPECT_EQ(ImGui::GetIO().MousePos.y, 50.0f);

    struct Row {
        Uint8 sdl;
        int imgui;
    };
    // SDL numbers the buttons left, middle, right, while ImGui has left 0, right 1 and middle 2,
    // so the last two swap. X1 is consumed without reaching ImGui: its -1 matches no index, so all
    // five buttons must read as up.
    for (const Row row : {Row{SDL_BUTTON_LEFT, 0}, Row{SDL_BUTTON_MIDDLE, 2}, Row{SDL_BUTTON_RIGHT, 1},
                          Row{SDL_BUTTON_X1, -1}}) {
        SCOPED_TRACE(static_cast<int>(row.sdl));
        SDL_Event button{};
        button.type = SDL_MOUSEBUTTONDOWN;
        button.button.button = row.sdl;
        button.button.x = 7;
        button.button.y = 9;
        EXPECT_TRUE(Offer(button));
        for (int b = 0; b < 5; ++b) {
            EXPECT_EQ(ImGui::GetIO().MouseDown[b], b == row.imgui) << "ImGui button " << b;
        }
        // Lets go of the button without a release event. Otherwise it would still be down in the
        // next row, which expects a single button at most.
        OrvexOverlay::ClearInput();
    }
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    // The integer wheel step stays 0, so the 2.0 that ImGui receives can only come from the
    // precise value.
    wheel.wheel.preciseY = 2.0f;
    wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    EXPECT_TRUE(Offer(wheel));
    EXPECT_EQ(ImGui::GetIO().MouseWheel, 2.0f);
}

TEST_F(OverlayInputTest, TheChordOpensAndClosesTheMenuEitherWayRound) {
    EXPECT_TRUE(Chord(PadA)) << "the trigger and the stick click of the chord are the overlay's";
    EXPECT_TRUE(MenuOpen());
    EXPECT_EQ(OrvexOverlay::menu_controllers.owner, PadA);

    // Both still held: clicking again does nothing until the click was let go.
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, PadA, SDL_CONTROLLER_BUTTON_RIGHTSTICK)));
    EXPECT_TRUE(MenuOpen());
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONUP, PadA, SDL_CONTROLLER_BUTTON_RIGHTSTICK)));
    // The trigger has been held all along, so a fresh click alone completes the chord again and
    // closes the menu.
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, PadA, SDL_CONTROLLER_BUTTON_RIGHTSTICK)));
    EXPECT_FALSE(MenuOpen());
    ReleaseChord(PadA);

    // Stick click first, then the trigger.
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, PadB, SDL_CONTROLLER_BUTTON_RIGHTSTICK)));
    // The click is consumed although the chord is only half complete and the menu stays closed.
    EXPECT_FALSE(MenuOpen());
    // 16001 is the lowest value that counts as a pull; 16000 would leave the chord incomplete.
    EXPECT_TRUE(Offer(PadAxis(PadB, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16001)));
    EXPECT_TRUE(MenuOpen());
    EXPECT_EQ(OrvexOverlay::menu_controllers.owner, PadB);
}

TEST_F(OverlayInputTest, TheTriggerHasHysteresis) {
    // A separate object instead of the overlay's own, so the steps leave the pads that the events
    // below act on untouched.
    OrvexMenuInput::Controllers controllers;
    struct Step {
        int value;
        bool held;
    };
    // The trigger engages above 16000, lets go at 12000 or below, and keeps its state in between.
    // So 14000 reads as released at first, as held after 16001, and as released again after 12000.
    // The order of the steps is part of the test.
    const Step steps[] = {{14000, false}, {16000, false}, {16001, true}, {14000, true},
                          {12001, true},  {12000, false}, {14000, false}, {32767, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value);
        EXPECT_FALSE(controllers.Trigger(PadA, step.value)) << "without the stick click nothing fires";
        EXPECT_EQ(controllers.chords[PadA].trigger_held, step.held);
    }
    // The same through events: a trigger resting at 14000 never pulled does not complete the chord.
    EXPECT_TRUE(Offer(PadAxis(PadA, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 14000)));
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, PadA, SDL_CONTROLLER_BUTTON_RIGHTSTICK)));
    EXPECT_FALSE(MenuOpen());
}

TEST_F(OverlayInputTest, OtherPadInputBelongsToTheGameWhileTheMenuIsClosed) {
    EXPECT_FALSE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, PadA, SDL_CONTROLLER_BUTTON_A)));
    EXPECT_FALSE(Offer(PadButton(SDL_CONTROLLERBUTTONUP, PadA, SDL_CONTROLLER_BUTTON_A)));
    EXPECT_FALSE(Offer(PadAxis(PadA, SDL_CONTROLLER_AXIS_LEFTX, 30000)));
    EXPECT_FALSE(Offer(PadAxis(PadA, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000)));
    EXPECT_FALSE(Offer(PadRemoved(PadA)));
    // Passing an event on to the game must not leave a copy behind in ImGui's keys, where a later
    // opening would find it.
    EXPECT_FALSE(KeyDown(PadSlot + SDL_CONTROLLER_BUTTON_A));
}

TEST_F(OverlayInputTest, ThePadThatOwnsTheMenuIsTheOnlyOneHeard) {
    ASSERT_TRUE(Chord(PadA));
    // Letting go of the chord does not give up the menu: pad A stays the owner until the menu
    // closes or the pad goes away.
    ReleaseChord(PadA);
    ASSERT_TRUE(MenuOpen());
    const u64 confirms = Played(Confirm), navigates = Played(Navigate);

    // Pad B is ignored, its buttons and its stick consumed.
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, PadB, SDL_CONTROLLER_BUTTON_A)));
    EXPECT_TRUE(Offer(PadAxis(PadB, SDL_CONTROLLER_AXIS_LEFTY, 30000)));
    EXPECT_TRUE(Offer(PadAxis(PadB, SDL_CONTROLLER_AXIS_RIGHTX, 30000)));
    EXPECT_FALSE(KeyDown(PadSlot + SDL_CONTROLLER_BUTTON_A));
    EXPECT_EQ(Played(Confirm), confirms);
    EXPECT_EQ(Played(Navigate), navigates);
    // Pad B's chord cannot close a menu pad A owns.
    EXPECT_TRUE(Chord(PadB));
    EXPECT_TRUE(MenuOpen());
    ReleaseChord(PadB);

    // Pad A is heard.
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, PadA, SDL_CONTROLLER_BUTTON_A)));
    EXPECT_TRUE(KeyDown(PadSlot + SDL_CONTROLLER_BUTTON_A));
    EXPECT_EQ(Played(Confirm), confirms + 1);
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, PadA, SDL_CONTROLLER_BUTTON_DPAD_UP)));
    EXPECT_EQ(Played(Navigate), navigates + 1);
    const u64 cancels = Played(Cancel);
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, PadA, SDL_CONTROLLER_BUTTON_B)));
    EXPECT_EQ(Played(Cancel), cancels + 1);
    // A button that is checked for neither sound nor key is still consumed, so it does not reach
    // the game behind the menu.
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, PadA, SDL_CONTROLLER_BUTTON_GUIDE)));

    // Closing frees the menu: the next pad to press owns it.
    EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_INSERT)));
    EXPECT_EQ(OrvexOverlay::menu_controllers.owner, std::nullopt);
    // Opening with the keyboard leaves the menu without an owner, unlike the chord, which makes
    // its pad the owner at once.
    Open();
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONUP, PadB, SDL_CONTROLLER_BUTTON_X)))
        << "a release without an owner is consumed and ignored";
    EXPECT_EQ(OrvexOverlay::menu_controllers.owner, std::nullopt);
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, PadB, SDL_CONTROLLER_BUTTON_X)));
    EXPECT_EQ(OrvexOverlay::menu_controllers.owner, PadB);
    EXPECT_TRUE(KeyDown(PadSlot + SDL_CONTROLLER_BUTTON_X));
}

TEST_F(OverlayInputTest, TheLeftStickMovesWithHysteresisAndOneSoundPerDirection) {
    Open();
    // SDL's vertical axis grows downwards, so positive values push down and negative ones up.
    const auto stick = [&](Sint16 value) { return Offer(PadAxis(PadA, SDL_CONTROLLER_AXIS_LEFTY, value)); };
    EXPECT_TRUE(stick(5000));
    EXPECT_EQ(OrvexOverlay::menu_controllers.owner, std::nullopt) << "a resting stick claims nothing";
    const u64 navigates = Played(Navigate);
    EXPECT_TRUE(stick(20000));
    EXPECT_EQ(OrvexOverlay::menu_controllers.owner, PadA);
    EXPECT_EQ(Played(Navigate), navigates + 1);
    EXPECT_TRUE(KeyDown(StickSlot + 3)) << "down";
    EXPECT_FALSE(KeyDown(StickSlot + 2));
    EXPECT_TRUE(stick(15000));
    EXPECT_EQ(Played(Navigate), navigates + 1) << "resting between 9000 and 19000 keeps the direction";
    // The stick has not been back at rest since the first push, so this is still the same push and
    // plays no second sound.
    EXPECT_TRUE(stick(20000));
    EXPECT_EQ(Played(Navigate), navigates + 1);
    EXPECT_TRUE(stick(8000));
    EXPECT_TRUE(stick(20000));
    EXPECT_EQ(Played(Navigate), navigates + 2) << "back to rest and pushed again";
    // A jump straight from down to up is a new direction and sounds, although no event reported
    // the stick at rest in between.
    EXPECT_TRUE(stick(-20000));
    EXPECT_EQ(Played(Navigate), navigates + 3);
    EXPECT_TRUE(KeyDown(StickSlot + 2)) << "up";
    EXPECT_TRUE(stick(0));
    {
        // FinishFrameInput stands in for the end of a drawn frame, which is when held-back
        // releases are applied. The block gives the lock back before the next event is offered.
        std::scoped_lock lock{OrvexOverlay::imgui_mutex};
        OrvexOverlay::FinishFrameInput();
    }
    EXPECT_FALSE(KeyDown(StickSlot + 2)) << "released once a frame has seen the push";

    // The analog values ImGui navigates by.
    EXPECT_TRUE(Offer(PadAxis(PadA, SDL_CONTROLLER_AXIS_LEFTX, 32767)));
    Target target{*instance, 320, 180};
    OrvexOverlay::FeedFrameInput();
    EXPECT_FLOAT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_LStickRight], 1.0f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().NavInputs[ImGuiNavInput_LStickLeft], 0.0f);
    EXPECT_TRUE(Offer(PadAxis(PadA, SDL_CONTROLLER_AXIS_LEFTX, -20000)));
    OrvexOverlay::FeedFrameInput();
    // The first 9000 of the travel count as rest and the remainder is scaled to 0..1: (20000 -
    // 9000) / (32767 - 9000) = 11000 / 23767, about 0.46. Full travel gives exactly 1.
    EXPECT_NEAR(ImGui::GetIO().NavInputs[ImGuiNavInput_LStickLeft], 11000.0f / 23767.0f, 1e-6);
}

TEST_F(OverlayInputTest, APadThatGoesAwayLeavesNoState) {
    ASSERT_TRUE(Chord(PadA));
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, PadA, SDL_CONTROLLER_BUTTON_A)));
    EXPECT_TRUE(Offer(PadRemoved(PadA))) << "consumed while the menu is open";
    EXPECT_EQ(OrvexOverlay::menu_controllers.owner, std::nullopt);
    // The entry has to be erased, not just marked as released, since a later pad can arrive under
    // the same number.
    EXPECT_EQ(OrvexOverlay::menu_controllers.chords.count(PadA), 0u);
    EXPECT_FALSE(KeyDown(PadSlot + SDL_CONTROLLER_BUTTON_A));
    EXPECT_TRUE(MenuOpen());
    // A pad with the same number later starts with a fresh chord: the trigger alone does nothing.
    EXPECT_TRUE(Offer(PadAxis(PadA, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000)));
    // Had the old stick click been remembered, this pull would have completed the chord and closed
    // the menu.
    EXPECT_TRUE(MenuOpen());
}

TEST_F(OverlayInputTest, EscapeInAnExitOrRestartQuestionGoesToTheQuestion) {
    Target target{*instance, 640, 360};
    Open();
    for (const char* question : {"Exit Brasmere Tidewright?", "Restart game?"}) {
        SCOPED_TRACE(question);
        {
            // The menu's own question, as it would open it.
            std::scoped_lock lock{OrvexOverlay::imgui_mutex};
            // BuildFrame finishes an ordinary menu frame, then a second one is made by hand with
            // nothing but the popup. OpenPopup and BeginPopupModal are called in the same ID
            // scope, as ImGui needs to match the name.
            OrvexOverlay::BuildFrame(640, 360, 16.0f);
            ImGui::NewFrame();
            ImGui::OpenPopup(question);
            ImGui::BeginPopupModal(question, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
            ImGui::EndPopup();
            ImGui::Render();
            ASSERT_TRUE(OrvexOverlay::ModalOpen(question));
        }
        const u64 cancels = Played(Cancel);
        EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_ESCAPE)));
        EXPECT_TRUE(MenuOpen()) << "Escape answers the question, it does not close the menu";
        EXPECT_TRUE(KeyDown(SDL_SCANCODE_ESCAPE));
        // The key still plays Cancel, although the menu itself did not handle it.
        EXPECT_EQ(Played(Cancel), cancels + 1);
        EXPECT_TRUE(Offer(Key(SDL_KEYUP, SDLK_ESCAPE)));
        std::scoped_lock lock{OrvexOverlay::imgui_mutex};
        // No frame runs to answer the question, so it is taken off the stack by hand. Otherwise it
        // would still be open when the next question is tried, with Escape still down.
        GImGui->OpenPopupStack.resize(0);
        OrvexOverlay::ClearInput();
    }
}

TEST_F(OverlayInputTest, ClosingTheMenuSavesWhatItChanged) {
    orvex::test::TempDir dir;
    const std::string path = dir / "orvex.ini";
    // Saving goes to the path in ORVEX_CONFIG, so the file's existence tells whether a save took
    // place.
    orvex::test::ScopedEnv config{"ORVEX_CONFIG", path.c_str()};
    Open();
    EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_INSERT)));
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing changed, nothing saved";
    Open();
    {
        // Stands in for a changed setting. The flag alone decides here whether closing saves, and
        // a save clears it.
        std::scoped_lock lock{OrvexOverlay::imgui_mutex};
        OrvexOverlay::dirty = true;
    }
    EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_ESCAPE)));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(OrvexOverlay::dirty);
}

TEST_F(OverlayInputTest, OpeningAsksForTheLastTab) {
    OrvexSettings::Get().menu_tab = 2;
    Open();
    std::scoped_lock lock{OrvexOverlay::imgui_mutex};
    // No frame has been drawn since the opening, so the request is still waiting to be taken up.
    EXPECT_EQ(OrvexOverlay::requested_tab, 2);
    EXPECT_TRUE(OrvexOverlay::focus_graphics);
    // The settings are shared by the whole process, so the tab is put back for the tests that
    // follow.
    OrvexSettings::Get().menu_tab = 0;
}

} // namespace
} // namespace OverlayTest
