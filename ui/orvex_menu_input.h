// The controller chord that opens the menu (right-stick click with the left trigger held, in either
// order) and the pad that owns the open menu.
#pragma once

#include <map>
#include <optional>

#include <SDL_joystick.h>

namespace OrvexMenuInput {

struct Controllers {
    struct Chord {
        bool stick_held = false;    // right-stick click held
        bool trigger_held = false;  // left trigger held
        bool armed = true;          // the chord may fire
    };

    std::map<SDL_JoystickID, Chord> chords;
    // SDL numbers pads from 0, so the absence of an owner is its own state.
    std::optional<SDL_JoystickID> owner;

    // A left-trigger value of `joystick`; true when the chord fires. The trigger counts as held
    // above 16000 and stays held down to 12001.
    bool Trigger(SDL_JoystickID joystick, int value);
    // A right-stick click of `joystick`; true when the chord fires.
    bool StickClick(SDL_JoystickID joystick, bool down);
};

} // namespace OrvexMenuInput
