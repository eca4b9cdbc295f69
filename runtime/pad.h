// Pad input for one user and one controller: the state the game reads is built from a gamepad and
// the keyboard, both remappable, then shaped by the recorder, the injection file and the replay, and
// by the overlay and pause taking input away from the game.
#pragma once

#include <cstdint>

// What the pad unit reads of the host: devices, the clock, the overlay, pause and the vibration
// setting. Tests put a fake behind it.
struct pad_source {
    uint64_t (*now_us)();  // monotonic
    bool (*overlay_captures_input)();
    bool (*paused)();
    uint32_t (*vibration_percent)();
    bool (*keyboard_available)();  // only while the window's video subsystem runs
    bool (*key_down)(int scancode);
    bool (*start_gamepads)();
    int (*list_gamepads)(uint32_t* ids, int capacity);
    void* (*open_gamepad)(uint32_t id);
    void (*close_gamepad)(void* gamepad);
    bool (*connected)(void* gamepad);
    const char* (*name)(void* gamepad);
    bool (*button)(void* gamepad, int button);
    int16_t (*axis)(void* gamepad, int axis);
    int (*finger_slots)(void* gamepad);  // of touchpad 0; 0 without a touchpad
    bool (*finger)(void* gamepad, int slot, float* x, float* y);
    void (*rumble)(void* gamepad, uint16_t low, uint16_t high, uint32_t ms);
    int (*button_from_name)(const char* name);    // -1 when unknown
    int (*scancode_from_name)(const char* name);  // 0 when unknown
};

// The source in use; null puts the SDL one back. Resets the unit's state for a fresh start.
void runtime_pad_set_source(const pad_source* source);

int32_t pad_init();
int32_t pad_open(int32_t user_id, int32_t type, int32_t index, const void* parameter);
int32_t pad_close(int32_t handle);
int32_t pad_read_state(int32_t handle, void* state);
int32_t pad_read(int32_t handle, void* states, int32_t count);
int32_t pad_info(int32_t handle, void* info);
int32_t pad_vibration(int32_t handle, const uint8_t* parameter);
int32_t pad_light_bar(int32_t handle, const void* color);
int32_t pad_ok_handle(int32_t handle);
int32_t pad_ok_handle_flag(int32_t handle, uint8_t flag);

// "--gamepad": describes the first gamepad; 1 when one was found.
int runtime_pad_describe();

void* runtime_pad_resolve(const char* key);
void runtime_pad_report();
