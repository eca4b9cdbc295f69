// SDL events into the overlay, on the window thread: the menu keys, the screenshot and capture
// keys, the controller chord, and keyboard, mouse and pad input for ImGui while the menu is open.
// ImGui 1.86 reads key state, not events: keys and pad buttons are slots of io.KeysDown (SDL
// scancodes for keys, free slots above them for pad buttons and stick directions), and the pads'
// navigation inputs are filled from those slots before each frame.
#include <algorithm>
#include <array>
#include <bitset>
#include <cfloat>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include <SDL.h>

#include "ui/orvex_menu_sounds.h"
#include "ui/orvex_overlay_internal.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/screenshot.h"

namespace OrvexOverlay {

namespace {

using OrvexMenuSounds::Cue;

// Covers SDL's scancodes and the pad and stick slots from PadKeySlot and StickKeySlot on; each
// slot passed to SetKey must be below it.
constexpr int KeySlots = 512;
// The order must match the slots from StickKeySlot on: left, right, up, down.
enum StickSlot { StickLeft, StickRight, StickUp, StickDown, StickSlotCount };

// The dead zone: up to this value either way the stick neither claims the menu nor moves its
// navigation.
constexpr int StickOwnValue = 9000;
// Beyond this a push counts as a direction and plays a cue. The gap down to the dead zone keeps a
// trembling stick from repeating it.
constexpr int StickDirectionValue = 19000;
// The travel left after the dead zone: 9000 + 23767 = 32767, so a full push gives exactly 1.
constexpr float StickRange = 23767.0f;

// Keys pressed since the last frame, and releases held back until that frame has seen the press,
// so that a tap shorter than a frame still reaches ImGui.
std::bitset<KeySlots> pressed_since_frame;
std::bitset<KeySlots> release_after_frame;
// The same pair of records for ImGui's five mouse buttons.
std::array<bool, 5> mouse_pressed_since_frame{};
std::array<bool, 5> mouse_release_after_frame{};
// How far the stick is pushed each way, 0 to 1; its slots in KeysDown only tell pushed from not
// pushed.
std::array<float, StickSlotCount> stick_values{};

// The last x and y direction of each pad, -1, 0 or 1. A pad not seen before starts at 0 on both
// axes.
std::map<SDL_JoystickID, std::array<int, 2>> menu_stick_directions;

// The environment is read once, on the first call, so a later change has no effect. Only the first
// character counts.
bool FrameCaptureKey() {
    static const bool enabled = [] {
        const char* value = std::getenv("ORVEX_FRAME_CAPTURE_KEY");
        return value != nullptr && value[0] == '1';
    }();
    return enabled;
}

// The keys ImGui hears of, each in the slot of its scancode on the reference layout.
std::optional<int> KeyFromSdl(SDL_Keycode key) {
    // Matched by keycode, not by position: on a French layout the key that types q sits where a US
    // keyboard has A, yet it fills the slot of Q.
    static constexpr std::pair<SDL_Keycode, SDL_Scancode> keys[] = {
        {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE}, {SDLK_TAB, SDL_SCANCODE_TAB},
        {SDLK_RETURN, SDL_SCANCODE_RETURN},       {SDLK_ESCAPE, SDL_SCANCODE_ESCAPE},
        {SDLK_SPACE, SDL_SCANCODE_SPACE},         {SDLK_DELETE, SDL_SCANCODE_DELETE},
        {SDLK_e, SDL_SCANCODE_E},                 {SDLK_q, SDL_SCANCODE_Q},
        {SDLK_HOME, SDL_SCANCODE_HOME},           {SDLK_PAGEUP, SDL_SCANCODE_PAGEUP},
        {SDLK_END, SDL_SCANCODE_END},             {SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN},
        {SDLK_RIGHT, SDL_SCANCODE_RIGHT},         {SDLK_LEFT, SDL_SCANCODE_LEFT},
        {SDLK_DOWN, SDL_SCANCODE_DOWN},           {SDLK_UP, SDL_SCANCODE_UP},
        {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER},   {SDLK_LCTRL, SDL_SCANCODE_LCTRL},
        {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT},       {SDLK_LALT, SDL_SCANCODE_LALT},
        {SDLK_RCTRL, SDL_SCANCODE_RCTRL},         {SDLK_RSHIFT, SDL_SCANCODE_RSHIFT},
        {SDLK_RALT, SDL_SCANCODE_RALT},
    };
    for (const auto& [keycode, scancode] : keys) {
        if (keycode == key) {
            return scancode;
        }
    }
    return std::nullopt;
}

// Buttons 0 to 14 become slots 400 to 414, which stay below the stick's slots at 420. The guide
// button and the stick clicks get none, so ImGui does not hear of them.
std::optional<int> KeyFromGamepad(int button) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_GUIDE:
    case SDL_CONTROLLER_BUTTON_LEFTSTICK:
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
        return std::nullopt;
    default:
        return button >= 0 && button <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT ? std::optional<int>{PadKeySlot + button}
                                                                         : std::nullopt;
    }
}

// The cue a key press or a pad button press of the open menu plays.
std::optional<Cue> CueOfKey(SDL_Keycode key) {
    // Escape has no cue here because HandleKey plays it itself where Escape closes a popup or the
    // menu.
    switch (key) {
    case SDLK_BACKSPACE:
        return OrvexMenuSounds::Cancel;
    case SDLK_TAB:
    case SDLK_e:
    case SDLK_q:
    case SDLK_LEFT:
    case SDLK_RIGHT:
    case SDLK_UP:
    case SDLK_DOWN:
        return OrvexMenuSounds::Navigate;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER:
        return OrvexMenuSounds::Confirm;
    default:
        return std::nullopt;
    }
}

std::optional<Cue> CueOfButton(int button) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
        return OrvexMenuSounds::Confirm;
    case SDL_CONTROLLER_BUTTON_B:
        return OrvexMenuSounds::Cancel;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return OrvexMenuSounds::Navigate;
    default:
        return std::nullopt;
    }
}

// A release that arrives before any frame has seen the press is only noted, and FinishFrameInput
// carries it out after the frame. Down and up between two frames thus show as down for one frame.
// Otherwise the release takes effect at once.
void SetKey(int slot, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    if (down) {
        io.KeysDown[slot] = true;
        pressed_since_frame.set(slot);
        // Pressed again before the frame: the key is held now, so the release noted earlier must
        // not be carried out.
        release_after_frame.reset(slot);
    } else if (pressed_since_frame.test(slot)) {
        release_after_frame.set(slot);
    } else {
        io.KeysDown[slot] = false;
    }
}

// Works as SetKey does, for a click shorter than a frame; button is an index from 0 to 4.
void SetMouseButton(int button, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    if (down) {
        io.MouseDown[button] = true;
        mouse_pressed_since_frame[button] = true;
        mouse_release_after_frame[button] = false;
    } else if (mouse_pressed_since_frame[button]) {
        mouse_release_after_frame[button] = true;
    } else {
        io.MouseDown[button] = false;
    }
}

// The records go together with ImGui's key state: a press left over in them would hold back the
// next release of that key for a frame. Mouse state is left alone.
void ClearKeys() {
    ImGui::GetIO().ClearInputKeys();
    pressed_since_frame.reset();
    release_after_frame.reset();
    stick_values.fill(0.0f);
}

// Pixels per window unit of the event's window.
float PixelDensity(Uint32 window_id) {
    SDL_Window* window = SDL_GetWindowFromID(window_id);
    if (window == nullptr) {
        return 1.0f;
    }
    int width = 0, height = 0, pixel_width = 0, pixel_height = 0;
    SDL_GetWindowSize(window, &width, &height);
    SDL_GetWindowSizeInPixels(window, &pixel_width, &pixel_height);
    // SDL gives mouse positions in window units while the overlay is laid out in pixels. A window
    // 1280 units wide with 2560 pixels gives 2, so x = 100 becomes 200. A width of zero falls back
    // to 1.
    const float density = width > 0 ? static_cast<float>(pixel_width) / static_cast<float>(width) : 0.0f;
    return density > 0.0f ? density : 1.0f;
}

// While a pad owns the open menu, the chord of any other pad does nothing. A menu that has no
// owner is claimed by the pad whose chord closes it.
void ToggleByChord(SDL_JoystickID pad) {
    auto& owner = menu_controllers.owner;
    if (menu_open && owner && *owner != pad) {
        return;
    }
    if (menu_open && !owner) {
        owner = pad;
    }
    SetOpen(!menu_open);
    // Read again after SetOpen, so the pad becomes the owner only if the menu is now open.
    if (menu_open) {
        owner = pad;
    }
}

// Returns whether the overlay took the key. The order of the tests matters: the screenshot and
// capture keys work with the menu closed too, and an open popup gets Escape before the menu does.
bool HandleKey(const SDL_KeyboardEvent& key) {
    const bool down = key.type == SDL_KEYDOWN;
    // Leaves out auto-repeat, so holding a key does not take several screenshots or toggle the
    // menu again and again.
    const bool pressed = down && key.repeat == 0;
    const SDL_Keycode sym = key.keysym.sym;
    if (sym == SDLK_F12) {
        if (pressed) {
            VideoCore::RequestScreenshot(1);
        }
        return true;
    }
    if (sym == SDLK_F11 && pressed && FrameCaptureKey()) {
        Vulkan::FrameCapture::Request();
        return true;
    }
    // With one of these popups open, Escape goes to ImGui as a key. The next test would close the
    // whole menu instead.
    if (sym == SDLK_ESCAPE && menu_open && (ModalOpen("Exit Brasmere Tidewright?") || ModalOpen("Restart game?"))) {
        if (pressed) {
            MenuSounds().Play(OrvexMenuSounds::Cancel);
        }
        SetKey(SDL_SCANCODE_ESCAPE, down);
        return true;
    }
    if (pressed && (sym == SDLK_INSERT || (sym == SDLK_ESCAPE && menu_open))) {
        if (menu_open) {
            MenuSounds().Play(OrvexMenuSounds::Cancel);
        }
        // Insert toggles and Escape only closes: the argument is true just for Insert with the
        // menu closed.
        SetOpen(sym == SDLK_INSERT && !menu_open);
        return true;
    }
    if (!menu_open) {
        return false;
    }
    ImGuiIO& io = ImGui::GetIO();
    // Taken from the modifier state of each key event rather than from the modifier keys' own
    // slots.
    io.KeyCtrl = (key.keysym.mod & KMOD_CTRL) != 0;
    io.KeyShift = (key.keysym.mod & KMOD_SHIFT) != 0;
    io.KeyAlt = (key.keysym.mod & KMOD_ALT) != 0;
    if (const std::optional<int> slot = KeyFromSdl(sym)) {
        SetKey(*slot, down);
    }
    // Repeats still reach SetKey above, but only the first press is heard.
    if (const std::optional<Cue> cue = CueOfKey(sym); cue && pressed) {
        MenuSounds().Play(*cue);
    }
    // The open menu takes every key, also those without a slot.
    return true;
}

bool HandleMouse(const SDL_Event& event) {
    if (!menu_open) {
        return false;
    }
    ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
    case SDL_MOUSEMOTION: {
        const float density = PixelDensity(event.motion.windowID);
        io.MousePos = ImVec2(static_cast<float>(event.motion.x) * density, static_cast<float>(event.motion.y) * density);
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const float density = PixelDensity(event.button.windowID);
        io.MousePos = ImVec2(static_cast<float>(event.button.x) * density, static_cast<float>(event.button.y) * density);
        // ImGui's order is left, right, middle. Other buttons are taken but change nothing.
        const int button = event.button.button == SDL_BUTTON_LEFT     ? 0
                           : event.button.button == SDL_BUTTON_RIGHT  ? 1
                           : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                      : -1;
        if (button >= 0) {
            SetMouseButton(button, event.type == SDL_MOUSEBUTTONDOWN);
        }
        break;
    }
    case SDL_MOUSEWHEEL: {
        // SDL reports a flipped wheel with its sign reversed; this turns it back. The amounts are
        // added up, so several wheel events between two frames all count.
        const float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        io.MouseWheel += event.wheel.preciseY * flip;
        io.MouseWheelH += event.wheel.preciseX * flip;
        break;
    }
    default:
        break;
    }
    return true;
}

// A left-stick direction on one axis: firmly pushed either way, resting, or in between, where the
// previous direction stays.
int StickDirection(int value, int previous) {
    // Pushed to 20000 the direction is 1, eased to 12000 it stays 1, and at 5000 it is 0. From
    // rest, 12000 alone stays 0.
    if (value > StickDirectionValue) {
        return 1;
    }
    if (value < -StickDirectionValue) {
        return -1;
    }
    if (value > -StickOwnValue && value < StickOwnValue) {
        return 0;
    }
    return previous;
}

// Splits one axis into two opposite amounts, of which at most one is above 0. A value of 20883
// gives (20883 - 9000) / 23767, about 0.5, on the positive side and 0 on the other. The clamp also
// brings -32768, slightly past full range, back to 1.
void SetStick(StickSlot negative, StickSlot positive, int value) {
    const float v = static_cast<float>(value);
    const float amounts[2] = {std::clamp((-v - StickOwnValue) / StickRange, 0.0f, 1.0f),
                              std::clamp((v - StickOwnValue) / StickRange, 0.0f, 1.0f)};
    const StickSlot slots[2] = {negative, positive};
    for (int i = 0; i < 2; ++i) {
        stick_values[slots[i]] = amounts[i];
        SetKey(StickKeySlot + slots[i], amounts[i] > 0.0f);
    }
}

bool HandleAxis(const SDL_ControllerAxisEvent& axis) {
    // Comes before the menu test because the left trigger is half of the chord that opens the
    // menu.
    if (axis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT) {
        if (menu_controllers.Trigger(axis.which, axis.value)) {
            ToggleByChord(axis.which);
        }
        return true;
    }
    if (!menu_open) {
        return false;
    }
    if (axis.axis != SDL_CONTROLLER_AXIS_LEFTX && axis.axis != SDL_CONTROLLER_AXIS_LEFTY) {
        return true;
    }
    auto& owner = menu_controllers.owner;
    // The first stick pushed past the dead zone claims a menu without an owner; drift inside it
    // does not. Sticks of other pads are taken without effect.
    if ((axis.value > StickOwnValue || axis.value < -StickOwnValue) && !owner) {
        owner = axis.which;
    } else if (!owner || *owner != axis.which) {
        return true;
    }
    const int index = axis.axis == SDL_CONTROLLER_AXIS_LEFTX ? 0 : 1;
    int& direction = menu_stick_directions[axis.which][index];
    const int next = StickDirection(axis.value, direction);
    // A cue sounds when the direction turns to either side, not when the stick returns to the
    // middle.
    if (next != direction && next != 0) {
        MenuSounds().Play(OrvexMenuSounds::Navigate);
    }
    direction = next;
    if (index == 0) {
        SetStick(StickLeft, StickRight, axis.value);
    } else {
        SetStick(StickUp, StickDown, axis.value);
    }
    return true;
}

bool HandleButton(const SDL_ControllerButtonEvent& button) {
    const bool down = button.type == SDL_CONTROLLERBUTTONDOWN;
    // Followed with the menu closed as well, as this click is the other half of the chord.
    if (button.button == SDL_CONTROLLER_BUTTON_RIGHTSTICK) {
        if (menu_controllers.StickClick(button.which, down)) {
            ToggleByChord(button.which);
        }
        return true;
    }
    if (!menu_open) {
        return false;
    }
    auto& owner = menu_controllers.owner;
    // Only a press claims the menu. The release of a button held since before it opened does not.
    if (down && !owner) {
        owner = button.which;
    } else if (!owner || *owner != button.which) {
        return true;
    }
    if (const std::optional<int> slot = KeyFromGamepad(button.button)) {
        SetKey(*slot, down);
    }
    if (const std::optional<Cue> cue = CueOfButton(button.button); cue && down) {
        MenuSounds().Play(*cue);
    }
    return true;
}

// Another pad can claim the menu once its owner is gone. All held keys are cleared, since a button
// down on the removed pad could otherwise stay down in ImGui.
bool HandleRemoved(const SDL_ControllerDeviceEvent& device) {
    menu_controllers.chords.erase(device.which);
    menu_stick_directions.erase(device.which);
    if (menu_controllers.owner == device.which) {
        menu_controllers.owner.reset();
    }
    ClearKeys();
    return menu_open;
}

// The overlay's own keys (menu, screenshot, frame capture) and the pad's menu chord: they work over
// the choice list too, so the menu can be opened over it as over the game.
bool OverlayOwnInput(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const SDL_Keycode sym = event.key.keysym.sym;
        // Escape is not among them: over the choice list it has to reach HandleChoiceEvent, where
        // it cancels.
        return sym == SDLK_INSERT || sym == SDLK_F12 || (sym == SDLK_F11 && FrameCaptureKey());
    }
    case SDL_CONTROLLERAXISMOTION:
        return event.caxis.axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        return event.cbutton.button == SDL_CONTROLLER_BUTTON_RIGHTSTICK;
    default:
        return false;
    }
}

bool Dispatch(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return HandleKey(event.key);
    case SDL_TEXTINPUT:
        // Typed characters come apart from the key events and go to ImGui's text queue, not to key
        // slots.
        if (!menu_open) {
            return false;
        }
        ImGui::GetIO().AddInputCharactersUTF8(event.text.text);
        return true;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        return HandleMouse(event);
    case SDL_CONTROLLERAXISMOTION:
        return HandleAxis(event.caxis);
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        return HandleButton(event.cbutton);
    case SDL_CONTROLLERDEVICEREMOVED:
        return HandleRemoved(event.cdevice);
    default:
        return false;
    }
}

} // namespace

// Holds imgui_mutex for the whole event, so none of the handlers below may lock it.
bool HandleEvent(const SDL_Event& event) {
    std::scoped_lock lock{imgui_mutex};
    if (!initialized) {
        return false;
    }
    // The menu comes first: while it is open the list gets no events. Over a closed menu, F12 is
    // used up by the overlay, while Down falls through to the list.
    if (ChoiceShown() && !menu_open) {
        // Whatever the overlay's own handling leaves (the release of Insert once the menu closed)
        // belongs to the list like every other key.
        return (OverlayOwnInput(event) && Dispatch(event)) || HandleChoiceEvent(event);
    }
    return Dispatch(event);
}

// Runs before each NewFrame, as ImGui clears NavInputs at the end of a frame. It reads the slots
// SetKey wrote, so a button tap held back for this frame counts as well.
void FeedFrameInput() {
    ImGuiIO& io = ImGui::GetIO();
    const auto button = [&io](int b) { return io.KeysDown[PadKeySlot + b] ? 1.0f : 0.0f; };
    float* nav = io.NavInputs;
    // ImGui 1.86 takes Space for activation and gives Enter to text input alone, so buttons would
    // play the confirm cue on Return and stay unpressed: both Enter keys activate, as the pad's
    // south button does.
    const bool enter = io.KeysDown[SDL_SCANCODE_RETURN] || io.KeysDown[SDL_SCANCODE_KP_ENTER];
    nav[ImGuiNavInput_Activate] = std::max(button(SDL_CONTROLLER_BUTTON_A), enter ? 1.0f : 0.0f);
    nav[ImGuiNavInput_Cancel] = button(SDL_CONTROLLER_BUTTON_B);
    nav[ImGuiNavInput_Input] = button(SDL_CONTROLLER_BUTTON_Y);
    nav[ImGuiNavInput_Menu] = button(SDL_CONTROLLER_BUTTON_X);
    nav[ImGuiNavInput_DpadLeft] = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    nav[ImGuiNavInput_DpadRight] = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    nav[ImGuiNavInput_DpadUp] = button(SDL_CONTROLLER_BUTTON_DPAD_UP);
    nav[ImGuiNavInput_DpadDown] = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    // The sticks pass on how far they are pushed, where the buttons above give only 0 or 1.
    nav[ImGuiNavInput_LStickLeft] = stick_values[StickLeft];
    nav[ImGuiNavInput_LStickRight] = stick_values[StickRight];
    nav[ImGuiNavInput_LStickUp] = stick_values[StickUp];
    nav[ImGuiNavInput_LStickDown] = stick_values[StickDown];
    // Each shoulder button fills two inputs, changing window focus and adjusting the speed of a
    // value edit; ImGui uses the one that fits what is going on.
    nav[ImGuiNavInput_FocusPrev] = nav[ImGuiNavInput_TweakSlow] = button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    nav[ImGuiNavInput_FocusNext] = nav[ImGuiNavInput_TweakFast] = button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
}

// Has to run after NewFrame has read the state. An Enter tapped between two frames is down for
// that frame, is released here, and is up for the next one. Keys still held have no release noted
// and stay down.
void FinishFrameInput() {
    ImGuiIO& io = ImGui::GetIO();
    for (int slot = 0; slot < KeySlots; ++slot) {
        if (release_after_frame.test(slot)) {
            io.KeysDown[slot] = false;
        }
    }
    // The frame has now seen these presses, so a release from here on takes effect at once.
    pressed_since_frame.reset();
    release_after_frame.reset();
    for (size_t button = 0; button < mouse_release_after_frame.size(); ++button) {
        if (mouse_release_after_frame[button]) {
            io.MouseDown[button] = false;
        }
    }
    mouse_pressed_since_frame.fill(false);
    mouse_release_after_frame.fill(false);
}

// Drops queued characters, keys, buttons and wheel movement together, so nothing entered before
// carries over into later frames.
void ClearInput() {
    ImGuiIO& io = ImGui::GetIO();
    io.ClearInputCharacters();
    ClearKeys();
    std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
    mouse_pressed_since_frame.fill(false);
    mouse_release_after_frame.fill(false);
    io.MouseWheel = io.MouseWheelH = 0.0f;
    // ImGui's value for no mouse position: nothing is hovered until the next mouse event.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

// Afterwards the next firm push of any pad counts as a change from rest and plays its cue.
void ForgetStickDirections() {
    menu_stick_directions.clear();
}

} // namespace OrvexOverlay

namespace OrvexMenuInput {

namespace {
// The trigger has to rise above the first value to count as held and then stays held until it
// falls to the second, so a value wavering between them does not flicker.
constexpr int TriggerPress = 16000;
constexpr int TriggerRelease = 12000;
} // namespace

// From rest 17000 counts as held, 13000 keeps it held and 12000 lets it go. Returns true when this
// event completes the chord, which happens once per stick click: armed falls then, and pulling the
// trigger again with the stick still down does nothing.
bool Controllers::Trigger(SDL_JoystickID joystick, int value) {
    Chord& chord = chords[joystick];
    chord.trigger_held = value > (chord.trigger_held ? TriggerRelease : TriggerPress);
    // The trigger state is already stored at this point, so a stick click that follows finds it.
    if (!chord.stick_held) {
        chord.armed = true;
        return false;
    }
    if (chord.trigger_held && chord.armed) {
        chord.armed = false;
        return true;
    }
    return false;
}

// The other way to complete the chord, with the trigger held first. Letting the stick go arms it
// again, even if the trigger stays held, so each further click toggles once more.
bool Controllers::StickClick(SDL_JoystickID joystick, bool down) {
    Chord& chord = chords[joystick];
    chord.stick_held = down;
    if (!down) {
        chord.armed = true;
        return false;
    }
    if (chord.trigger_held && chord.armed) {
        chord.armed = false;
        return true;
    }
    return false;
}

} // namespace OrvexMenuInput
