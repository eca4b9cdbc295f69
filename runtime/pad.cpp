// Pad input. A read builds the state from the gamepad and the keyboard through the pad source, lets
// the recorder, injection file and replay act on it, then turns the touchpad pseudo buttons into a
// synthesised click. The whole read runs under one lock on the calling guest thread.
#include "runtime/pad.h"

#include <SDL.h>
#include <pthread.h>
#include <strings.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/shim/orvexgpu.h"
#include "runtime/imports.h"
#include "runtime/pad_state.h"
#include "runtime/pause.h"

// ---- State ---------------------------------------------------------------------------------------

static constexpr int32_t PAD_BAD_ARGUMENT = static_cast<int32_t>(0x80920001u);
static constexpr int32_t PAD_BAD_HANDLE = static_cast<int32_t>(0x80920003u);
static constexpr int32_t PAD_ALREADY_OPEN = static_cast<int32_t>(0x80920004u);
static constexpr int32_t PAD_NOT_INITIALIZED = static_cast<int32_t>(0x80920005u);

// Names accepted on the left of '=' in the map variables, compared without regard to case.
// "touchpad" and "touchpad_left" share one bit, so remapping either replaces the binding of both.
// The two top bits are pseudo buttons that synthesise_click turns into touches.
const pad_button_name pad_button_names[18] = {
    {"cross", 0x4000},   {"circle", 0x2000},        {"square", 0x8000},          {"triangle", 0x1000},
    {"l1", 0x400},       {"r1", 0x800},             {"l2", 0x100},               {"r2", 0x200},
    {"l3", 0x2},         {"r3", 0x4},               {"options", 0x8},            {"touchpad", 0x40000000},
    {"touchpad_left", 0x40000000}, {"touchpad_right", 0x80000000}, {"up", 0x10}, {"down", 0x40},
    {"left", 0x80},      {"right", 0x20},
};

struct map_entry {
    int32_t code;  // gamepad button or scancode
    uint32_t bits;
};

// The first `count` entries are in use. Being a plain value, a whole map is reset by assigning the
// default to it.
struct button_map {
    map_entry entries[48];
    uint64_t count;
};

// Codes are SDL controller buttons: 0, the south button, gives cross. L2 and R2 have no entry
// because read_gamepad derives them from the trigger axes.
static const button_map default_pad_map = {
    {{0, 0x4000}, {1, 0x2000}, {2, 0x8000}, {3, 0x1000}, {9, 0x400}, {10, 0x800}, {7, 0x2}, {8, 0x4}, {6, 0x8},
     {4, 0x80000000}, {20, 0x100000}, {11, 0x10}, {12, 0x40}, {13, 0x80}, {14, 0x20}},
    15};
// Codes are SDL scancodes: 44, the space bar, gives cross. L2 and R2 are ordinary keys here, and
// read_keyboard adds the full trigger pull.
static const button_map default_key_map = {
    {{44, 0x4000}, {225, 0x2000}, {8, 0x8000}, {20, 0x1000}, {30, 0x400}, {32, 0x800}, {21, 0x100}, {9, 0x200},
     {29, 0x2}, {6, 0x4}, {40, 0x8}, {43, 0x40000000}, {42, 0x80000000}, {12, 0x10}, {14, 0x40}, {13, 0x80},
     {15, 0x20}},
    17};

// Keyboard sticks: negative and positive key of left x, left y, right x, right y.
static const int stick_keys[4][2] = {{4, 7}, {26, 22}, {80, 79}, {82, 81}};

// Times are in microseconds of the source's clock. A release of 0 means the button is still held;
// once it is set, the click is running out and a new press may start another.
struct click_state {
    int32_t side = -1;  // -1 none, 0 left, 1 right
    uint64_t start = 0, release = 0;
};

// Helpers such as current_gamepad, read_devices and synthesise_click use the state below without
// locking, so their callers must hold this. It is not recursive: code that runs under it must not
// call a function that takes it.
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static bool initialized, opened;
static void* gamepad;
static uint32_t gamepad_id;  // of `gamepad`, which holds the one open reference of its device
// Goes up when a gamepad is opened for use or switched to, and is not lowered on a disconnect. The
// guest is told 1 while it is 0.
static uint8_t connected_count;
static int sdl_ready;  // 0 unknown, 1 gamepads available, -1 none
static uint64_t next_gamepad_scan;
static size_t reads;
static click_state click;
static bool hold_after_capture;
static bool maps_loaded;
static button_map pad_map = default_pad_map, key_map = default_key_map;

// ---- SDL source ----------------------------------------------------------------------------------

// Without the window thread nobody pumps SDL's events: gamepad state is refreshed here then.
static void refresh_gamepads() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) SDL_GameControllerUpdate();
}

// Monotonic, so the click timing and the scan interval do not jump when the wall clock is set.
static uint64_t sdl_now_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000ull + static_cast<uint64_t>(t.tv_nsec) / 1000;
}

// Gives instance ids, not device indexes, because indexes shift as devices come and go. Joysticks
// that SDL has no controller mapping for are left out.
static int sdl_list(uint32_t* ids, int capacity) {
    refresh_gamepads();
    int found = 0;
    for (int i = 0; i < SDL_NumJoysticks() && found < capacity; ++i) {
        if (SDL_IsGameController(i)) ids[found++] = static_cast<uint32_t>(SDL_JoystickGetDeviceInstanceID(i));
    }
    return found;
}

// SDL opens by index, so the id is looked up again among the present devices. Null means that the
// device has gone since it was listed or could not be opened.
static void* sdl_open(uint32_t id) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == static_cast<SDL_JoystickID>(id)) return SDL_GameControllerOpen(i);
    }
    return nullptr;
}

// The entries are matched to the fields of pad_source by position. Two neighbours with the same
// signature, such as the two name lookups at the end, could be swapped without a compile error.
static const pad_source sdl_source = {
    sdl_now_us,
    [] { return orvexgpu_overlay_captures_input() != 0; },
    [] { return runtime_pause_active() != 0; },
    [] { return orvexgpu_vibration_percent(); },
    [] { return SDL_WasInit(SDL_INIT_VIDEO) != 0; },
    [](int scancode) {
        int count = 0;
        const Uint8* keys = SDL_GetKeyboardState(&count);
        // Scancodes come from the key map, so they are checked against SDL's array; one outside it
        // counts as a key that is up.
        return keys && scancode >= 0 && scancode < count && keys[scancode] != 0;
    },
    [] { return SDL_WasInit(SDL_INIT_GAMECONTROLLER) != 0 || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0; },
    sdl_list,
    sdl_open,
    [](void* g) { SDL_GameControllerClose(static_cast<SDL_GameController*>(g)); },
    [](void* g) {
        // An unplugged device is noticed when SDL updates, so the refresh has to come before the
        // question.
        refresh_gamepads();
        return SDL_GameControllerGetAttached(static_cast<SDL_GameController*>(g)) == SDL_TRUE;
    },
    [](void* g) {
        const char* name = SDL_GameControllerName(static_cast<SDL_GameController*>(g));
        return name ? name : "unknown";
    },
    [](void* g, int b) {
        return SDL_GameControllerGetButton(static_cast<SDL_GameController*>(g),
                                           static_cast<SDL_GameControllerButton>(b)) != 0;
    },
    [](void* g, int a) {
        return SDL_GameControllerGetAxis(static_cast<SDL_GameController*>(g), static_cast<SDL_GameControllerAxis>(a));
    },
    [](void* g) {
        auto* c = static_cast<SDL_GameController*>(g);
        return SDL_GameControllerGetNumTouchpads(c) > 0 ? SDL_GameControllerGetNumTouchpadFingers(c, 0) : 0;
    },
    [](void* g, int slot, float* x, float* y) {
        // Starts at 0 so that a failed query reads as a lifted finger.
        Uint8 down = 0;
        float pressure = 0;
        SDL_GameControllerGetTouchpadFinger(static_cast<SDL_GameController*>(g), 0, slot, &down, x, y, &pressure);
        return down != 0;
    },
    [](void* g, uint16_t low, uint16_t high, uint32_t ms) {
        SDL_GameControllerRumble(static_cast<SDL_GameController*>(g), low, high, ms);
    },
    [](const char* name) { return static_cast<int>(SDL_GameControllerGetButtonFromString(name)); },
    [](const char* name) { return static_cast<int>(SDL_GetScancodeFromName(name)); },
};

static const pad_source* source = &sdl_source;

const pad_source& pad_host() {
    return *source;
}

// Puts the state back to its start values together with the source, since it depends on the old
// one: the gamepad pointer means nothing to another source, and map names are resolved through the
// source. Null brings back SDL. The guest has to initialise and open the pad again afterwards.
void runtime_pad_set_source(const pad_source* replacement) {
    pthread_mutex_lock(&lock);
    source = replacement ? replacement : &sdl_source;
    initialized = opened = false;
    gamepad = nullptr;
    connected_count = 0;
    sdl_ready = 0;
    next_gamepad_scan = 0;
    reads = 0;
    click = {};
    hold_after_capture = false;
    maps_loaded = false;
    pad_map = default_pad_map;
    key_map = default_key_map;
    pad_reset_test_facilities();
    pthread_mutex_unlock(&lock);
}

// ---- Button maps ---------------------------------------------------------------------------------

static const char* trimmed(char* text, bool trailing_line_ends) {
    while (*text == ' ' || *text == '\t') ++text;
    // Works in place: the result points into the caller's buffer, past the leading blanks, and
    // trailing ones are overwritten with terminators. The n > 0 test covers text that is empty or
    // all blanks.
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' ||
                     (trailing_line_ends && (text[n - 1] == '\r' || text[n - 1] == '\n')))) {
        text[--n] = '\0';
    }
    return text;
}

static bool is_blank(const char* text) {
    for (; *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n') return false;
    }
    return true;
}

// Drops the entries that give exactly these bits, then appends the new one, so a remap replaces a
// button's old bindings. Other entries with the same code stay: giving cross code 1 in the default
// pad map leaves {1, 0x2000}, and that button then presses cross and circle together.
static void set_entry(button_map& map, int32_t code, uint32_t bits) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < map.count; ++i) {
        if (map.entries[i].bits != bits) map.entries[kept++] = map.entries[i];
    }
    map.count = kept;
    if (map.count < 48) map.entries[map.count++] = {code, bits};
}

// Applies one map variable's text; the number of entries it applied.
static int apply_button_map(button_map& map, const char* text, bool keyboard) {
    if (!text || !*text) return 0;
    // The parser cuts the text up in place, so it works on a copy and leaves the environment's
    // string alone. Text past 1023 characters is dropped.
    char copy[1024];
    std::snprintf(copy, sizeof copy, "%s", text);
    int applied = 0;
    char* rest = copy;
    while (rest) {
        char* entry = rest;
        char* comma = std::strchr(rest, ',');
        if (comma) *comma = '\0';
        // Advanced before the entry is examined, so that the `continue` below still moves on. For
        // "cross=b,l1=x" the first pass takes "cross=b" and leaves "l1=x"; null after the last
        // entry ends the loop.
        rest = comma ? comma + 1 : nullptr;
        char* equals = std::strchr(entry, '=');
        if (!equals) {
            // A blank entry, such as the one after a trailing comma, is passed over silently.
            if (!is_blank(entry)) std::printf("Runtime: pad map: ignored '%s' (expected button=name)\n", entry);
            continue;
        }
        *equals = '\0';
        const char* name = trimmed(entry, false);
        const char* value = trimmed(equals + 1, true);
        const pad_button_name* button = nullptr;
        for (const pad_button_name& b : pad_button_names) {
            if (strcasecmp(b.name, name) == 0) button = &b;
        }
        const int code = keyboard ? source->scancode_from_name(value) : source->button_from_name(value);
        // The two lookups fail differently: SDL gives scancode 0 for an unknown key name but -1
        // for an unknown button name, and button 0 is a real button.
        if (button && (keyboard ? code >= 1 : code >= 0)) {
            set_entry(map, code, button->bit);
            ++applied;
        } else {
            std::printf("Runtime: pad map: ignored '%s=%s'\n", name, value);
        }
    }
    return applied;
}

// Runs at the first device read and then not again until the source is replaced, so later changes
// to the variables have no effect.
static void load_button_maps() {
    if (maps_loaded) return;
    maps_loaded = true;
    const int pads = apply_button_map(pad_map, std::getenv("ORVEX_PAD_MAP"), false);
    const int keys = apply_button_map(key_map, std::getenv("ORVEX_KEY_MAP"), true);
    if (pads || keys) std::printf("Runtime: pad map: %d gamepad and %d keyboard buttons remapped\n", pads, keys);
}

// ---- Gamepads ------------------------------------------------------------------------------------

static bool gamepad_active(void* g) {
    for (int b = 0; b <= 25; ++b) {
        if (source->button(g, b)) return true;
    }
    for (int a = 0; a < 4; ++a) {
        const int16_t v = source->axis(g, a);
        // About a quarter of the axis range, so that a stick that does not rest quite at its
        // centre does not count as use.
        if (v < -8000 || v > 8000) return true;
    }
    // Axes 4 and 5 are the triggers, which rest at 0 and move one way, so one comparison is
    // enough.
    return source->axis(g, 4) > 4000 || source->axis(g, 5) > 4000;
}

// Returns the gamepad to read, or null. With none open it takes the first one listed; with one
// open but idle it looks now and then for another that is being used, and switches to it. The
// caller holds the lock.
static void* current_gamepad() {
    // A failed start is remembered as -1 and not tried again until the source is replaced.
    if (sdl_ready == 0) sdl_ready = source->start_gamepads() ? 1 : -1;
    if (sdl_ready < 0) return nullptr;
    // A lost device is closed first, and the branch below then looks for a replacement in the same
    // call.
    if (gamepad && !source->connected(gamepad)) {
        source->close_gamepad(gamepad);
        gamepad = nullptr;
    }
    uint32_t ids[16];
    if (!gamepad) {
        const int count = source->list_gamepads(ids, 16);
        if (count > 0 && (gamepad = source->open_gamepad(ids[0]))) {
            gamepad_id = ids[0];
            ++connected_count;
            std::printf("Runtime: gamepad connected: %s\n", source->name(gamepad));
        }
        return gamepad;
    }
    const uint64_t now = source->now_us();
    // While the present gamepad is in use it keeps control and nothing is scanned. An idle one
    // triggers a scan at most every 200 ms, as opening the candidates is too costly for each read.
    if (now < next_gamepad_scan || gamepad_active(gamepad)) return gamepad;
    next_gamepad_scan = now + 200000;
    const int count = source->list_gamepads(ids, 16);
    for (int i = 0; i < count; ++i) {
        // SDL counts opens: opening the device in use again would keep it open for ever.
        if (ids[i] == gamepad_id) continue;
        void* candidate = source->open_gamepad(ids[i]);
        if (!candidate) continue;
        // A candidate has to be open before its buttons can be read, so an idle one is closed
        // again to keep SDL's open count balanced.
        if (!gamepad_active(candidate)) {
            source->close_gamepad(candidate);
            continue;
        }
        // Rumble is stopped while the old gamepad is still open; after the close there is no
        // handle left to do it with.
        source->rumble(gamepad, 0, 0, 0);
        source->close_gamepad(gamepad);
        gamepad = candidate;
        gamepad_id = ids[i];
        ++connected_count;
        std::printf("Runtime: active gamepad selected: %s (id=%u)\n", source->name(gamepad), ids[i]);
        break;
    }
    return gamepad;
}

// ---- Reading the devices -------------------------------------------------------------------------

static uint16_t touch_coordinate(float v, uint16_t top) {
    // Clamping first keeps the cast below in range. Inside the range the result is rounded: 0.5
    // with a top of 1919 gives 959.5 + 0.5 = 960.
    if (v <= 0.0f) return 0;
    if (v >= 1.0f) return top;
    return static_cast<uint16_t>(v * top + 0.5f);
}

static void add_touch(pad_state_record& state, uint16_t x, uint16_t y, uint8_t id) {
    // The record takes two touches; a further one is dropped.
    if (state.touch_count >= 2) return;
    state.touch[state.touch_count++] = {x, y, id, {}};
}

static void read_gamepad(void* g, pad_state_record& state) {
    uint32_t mapped = 0;
    for (uint64_t i = 0; i < pad_map.count; ++i) {
        if (source->button(g, pad_map.entries[i].code)) mapped |= pad_map.entries[i].bits;
    }
    // Scales -32768..32767 to 0..255: the shift gives -128..127 and the offset moves it up. An
    // axis at 0 becomes 128, the same centre that `neutral` sets.
    for (int a = 0; a < 4; ++a) state.sticks[a] = static_cast<uint8_t>((source->axis(g, a) >> 8) + 128);
    for (int t = 0; t < 2; ++t) {
        const int16_t v = source->axis(g, 4 + t);
        // Maps 0..32767 to 0..255 (32767 >> 7 is 255); negative values count as not pulled.
        state.triggers[t] = static_cast<uint8_t>(v > 0 ? v >> 7 : 0);
    }
    state.buttons |= mapped;
    // The digital button comes on at a pull of 31, which is an axis value of 3968.
    if (state.triggers[0] > 30) state.buttons |= pad_l2;
    if (state.triggers[1] > 30) state.buttons |= pad_r2;
    // A button mapped to L2 or R2 has no travel, so it reports a full pull. The test uses `mapped`
    // because state.buttons may already have the bit from the analogue threshold.
    if (mapped & pad_l2) state.triggers[0] = 255;
    if (mapped & pad_r2) state.triggers[1] = 255;
    const int slots = source->finger_slots(g);
    for (int slot = 0; slot < slots && state.touch_count < 2; ++slot) {
        float x = 0, y = 0;
        if (source->finger(g, slot, &x, &y)) {
            add_touch(state, touch_coordinate(x, 1919), touch_coordinate(y, 942), static_cast<uint8_t>(slot));
        }
    }
}

static void read_keyboard(pad_state_record& state) {
    for (uint64_t i = 0; i < key_map.count; ++i) {
        if (source->key_down(key_map.entries[i].code)) state.buttons |= key_map.entries[i].bits;
    }
    if (state.buttons & pad_l2) state.triggers[0] = 255;
    if (state.buttons & pad_r2) state.triggers[1] = 255;
    for (int a = 0; a < 4; ++a) {
        const bool negative = source->key_down(stick_keys[a][0]), positive = source->key_down(stick_keys[a][1]);
        // A stick axis is overwritten just when one of its keys is down, so the gamepad's value
        // stands otherwise. Opposite keys cancel to 127; one alone gives the end of the range, 0
        // or 255.
        if (negative || positive) state.sticks[a] = negative && positive ? 127 : negative ? 0 : 255;
    }
}

// The state of an untouched pad. It is reported as connected even without a gamepad, since the
// keyboard can play the part of one.
static void neutral(pad_state_record& state, uint64_t now) {
    state = {};
    for (uint8_t& s : state.sticks) s = 0x80;
    state.orientation[3] = 1.0f;
    state.connected = 1;
    state.connected_count = connected_count ? connected_count : 1;
    state.timestamp = now;
}

// The two touchpad halves: a pseudo button becomes a touch point at once, the touchpad button 50 ms
// later, held at least 100 ms after the start or until release, and the point stays 100 ms longer.
static void synthesise_click(pad_state_record& state, uint64_t now) {
    const uint32_t merged = state.buttons;
    // The two pseudo bits are taken out here, so the guest does not see them as buttons.
    state.buttons = merged & 0x3FFFFFFFu;
    uint32_t pseudo = merged & 0xC0000000u;
    // A press that comes with a finger position is left as it is, because the guest already gets a
    // real touch point for it.
    if ((merged & pad_touchpad_button) && state.touch_count == 0) {
        state.buttons &= ~pad_touchpad_button;
        pseudo |= pad_click_left;  // a bare touchpad press is a left click
    }
    // While the button is held the click has no end, so the touchpad button stays down.
    uint64_t end = UINT64_MAX;
    if (pseudo) {
        // Holding L1 turns the right pseudo button into a left click, so both halves can be
        // reached from one button; the default pad map binds just the right one.
        const int side = (pseudo & pad_click_left) ? 0 : (state.buttons & pad_l1) ? 0 : 1;
        // A press already in progress keeps its side and start time. A new click begins when none
        // is running or the last one has been released.
        if (click.side < 0 || click.release != 0) click = {side, now, 0};
    } else {
        if (click.side < 0) return;
        if (click.release == 0) click.release = now;
        // The later of release and start + 100 ms. Pressed at 0 and released at 30 ms, the end is
        // 100 ms: the button is down from 50 to 100 ms and the point goes at 200 ms. Released at
        // 300 ms, the end is 300 and the point goes at 400.
        end = click.start + 100000 > click.release ? click.start + 100000 : click.release;
    }
    // The first comparison must come first: before the end, the unsigned subtraction would wrap to
    // a huge number and finish the click at once.
    if (now >= end && now - end >= 100000) {
        click.side = -1;
        return;
    }
    // The points lie a quarter and three quarters across the 1920 wide pad, at half its height.
    // With two fingers already in the record, add_touch drops the point.
    add_touch(state, click.side == 0 ? 480 : 1440, 471, state.touch_count);
    if (click.start + 50000 <= now && now < end) state.buttons |= pad_touchpad_button;
}

// The keyboard comes second: its buttons are added to the gamepad's, and a pressed stick key
// replaces that axis.
static void read_devices(pad_state_record& state) {
    load_button_maps();
    if (void* g = current_gamepad()) read_gamepad(g, state);
    if (source->keyboard_available()) read_keyboard(state);
}

// ---- Guest-callable functions --------------------------------------------------------------------

static int32_t check_handle(int32_t handle) {
    // There is one pad, whose handle is the 1 that pad_open returns; it is good while the pad is
    // open.
    return handle == 1 && opened ? 0 : PAD_BAD_HANDLE;
}

int32_t pad_init() {
    pthread_mutex_lock(&lock);
    initialized = true;
    pthread_mutex_unlock(&lock);
    return 0;
}

int32_t pad_open(int32_t user_id, int32_t type, int32_t index, const void*) {
    if (!initialized) return PAD_NOT_INITIALIZED;
    // The mask clears bit 1, so types 0 and 2 pass and others are refused.
    if (user_id != 1 || (type & ~2) != 0 || index != 0) return PAD_BAD_ARGUMENT;
    pthread_mutex_lock(&lock);
    // Read and set under one lock, so of two threads opening at once one gets the handle and the
    // other PAD_ALREADY_OPEN.
    const bool was_open = opened;
    opened = true;
    pthread_mutex_unlock(&lock);
    if (was_open) return PAD_ALREADY_OPEN;
    std::printf("Runtime: pad opened for user 1 (SDL gamepad or keyboard)\n");
    return 1;
}

// The host gamepad stays open and `initialized` stays set, so the guest can open the pad again
// without another pad_init.
int32_t pad_close(int32_t) {
    opened = false;
    return 0;
}

int32_t pad_read_state(int32_t handle, void* out) {
    if (int32_t bad = check_handle(handle)) return bad;
    if (!out) return PAD_BAD_ARGUMENT;
    pthread_mutex_lock(&lock);
    const uint64_t now = source->now_us();
    pad_state_record state;
    neutral(state, now);
    // Called even when the overlay has the input, so that connects and disconnects are still
    // followed. It can raise the count, which is why the field filled in by `neutral` is set
    // again.
    current_gamepad();
    state.connected_count = connected_count ? connected_count : 1;
    if (!source->overlay_captures_input()) read_devices(state);
    // Asked again: the overlay may have opened while the devices were read, and what was read then
    // is the overlay's.
    if (source->overlay_captures_input() || source->paused()) {
        // Throws away what was read and any click in progress. The recorder, injection and replay
        // are skipped for this read as well.
        neutral(state, now);
        hold_after_capture = true;
        click.side = -1;
    } else {
        // The order matters. The recorder gets the state before injection and replay act on it,
        // with the pseudo buttons still in it; the click comes last, so that pseudo buttons from
        // those sources become touches too.
        pad_record_sample(state, now);
        pad_read_inject(now);
        pad_replay_sample(state, now);
        pad_merge_inject(state);
        synthesise_click(state, now);
        if (hold_after_capture) {  // input held across the overlay's close stays hidden until released once
            if (state.buttons != 0) {
                state.buttons = 0;
            } else {
                hold_after_capture = false;
            }
        }
    }
    ++reads;
    pthread_mutex_unlock(&lock);
    // `state` is local, so the copy needs no lock. `out` must have room for a whole
    // pad_state_record, and is left untouched on the error returns above.
    std::memcpy(out, &state, sizeof state);
    return 0;
}

int32_t pad_read(int32_t handle, void* states, int32_t count) {
    if (int32_t bad = check_handle(handle)) return bad;
    // The count is checked, but one state is written however large it is, and the 1 returned tells
    // the guest so.
    if (!states || count < 1 || count > 64) return PAD_BAD_ARGUMENT;
    const int32_t result = pad_read_state(1, states);
    return result < 0 ? result : 1;
}

int32_t pad_info(int32_t handle, void* info) {
    if (int32_t bad = check_handle(handle)) return bad;
    if (!info) return PAD_BAD_ARGUMENT;
    uint8_t record[28] = {};
    const float density = 44.86f;
    // Has to agree with the largest touch coordinates read_gamepad produces, 1919 and 942.
    const uint16_t resolution[2] = {1920, 943};
    std::memcpy(record, &density, 4);
    std::memcpy(record + 4, resolution, 4);
    record[8] = 2;
    record[9] = 2;
    record[12] = 1;
    pthread_mutex_lock(&lock);
    // Looks for the gamepad first, so that the count is up to date even if the guest has not read
    // the pad yet.
    current_gamepad();
    record[11] = connected_count ? connected_count : 1;
    pthread_mutex_unlock(&lock);
    std::memcpy(info, record, sizeof record);
    return 0;
}

int32_t pad_vibration(int32_t handle, const uint8_t* parameter) {
    if (int32_t bad = check_handle(handle)) return bad;
    if (!parameter) return PAD_BAD_ARGUMENT;
    pthread_mutex_lock(&lock);
    void* g = current_gamepad();
    const uint32_t percent = source->vibration_percent();
    if (g) {
        // Times 257 stretches a byte to 16 bits exactly: 255 becomes 65535. At 50 percent, 128
        // gives 32896 and then 16448. The rumble runs out after 1000 ms if the guest sends nothing
        // more.
        source->rumble(g, static_cast<uint16_t>(parameter[0] * 257u * percent / 100u),
                       static_cast<uint16_t>(parameter[1] * 257u * percent / 100u), 1000);
    }
    pthread_mutex_unlock(&lock);
    return 0;
}

int32_t pad_light_bar(int32_t handle, const void*) { return check_handle(handle); }
int32_t pad_ok_handle(int32_t handle) { return check_handle(handle); }
int32_t pad_ok_handle_flag(int32_t handle, uint8_t) { return check_handle(handle); }

// ---- "--gamepad" ---------------------------------------------------------------------------------

static const char* type_name(SDL_GameControllerType type) {
    switch (type) {
    case SDL_CONTROLLER_TYPE_XBOX360: return "xbox360";
    case SDL_CONTROLLER_TYPE_XBOXONE: return "xboxone";
    case SDL_CONTROLLER_TYPE_PS3: return "ps3";
    case SDL_CONTROLLER_TYPE_PS4: return "ps4";
    case SDL_CONTROLLER_TYPE_PS5: return "ps5";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return "switchpro";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return "joyconleft";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return "joyconright";
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return "joyconpair";
    case SDL_CONTROLLER_TYPE_VIRTUAL: return "virtual";
    case SDL_CONTROLLER_TYPE_AMAZON_LUNA: return "luna";
    case SDL_CONTROLLER_TYPE_GOOGLE_STADIA: return "stadia";
    case SDL_CONTROLLER_TYPE_NVIDIA_SHIELD: return "shield";
    default: return "unknown";
    }
}

// Face-button labels (south, east, west, north) by the controller's layout.
static const char* const* face_labels(SDL_GameControllerType type) {
    // The order south, east, west, north is the one runtime_pad_describe prints in. The arrays are
    // static, so the returned pointer stays valid.
    static const char* const playstation[4] = {"cross", "circle", "square", "triangle"};
    static const char* const nintendo[4] = {"b", "a", "y", "x"};
    static const char* const others[4] = {"a", "b", "x", "y"};
    switch (type) {
    case SDL_CONTROLLER_TYPE_PS3:
    case SDL_CONTROLLER_TYPE_PS4:
    case SDL_CONTROLLER_TYPE_PS5: return playstation;
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
    case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return nintendo;
    default: return others;
    }
}

// Prints one line about the first controller that opens and returns 1, or 0 if there is none. It
// talks to SDL directly, not through the pad source, and touches none of the state above.
int runtime_pad_describe() {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        std::printf("Gamepad: none\n");
        return 0;
    }
    // Devices may appear only after SDL has handled some events, so it tries 30 times, 10 ms
    // apart, before giving up after about 0.3 s.
    for (int attempt = 0; attempt < 30; ++attempt) {
        SDL_PumpEvents();
        SDL_GameControllerUpdate();
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            SDL_GameController* g = SDL_IsGameController(i) ? SDL_GameControllerOpen(i) : nullptr;
            if (!g) continue;
            const SDL_GameControllerType type = SDL_GameControllerGetType(g);
            const char* const* labels = face_labels(type);
            const char* name = SDL_GameControllerName(g);
            std::printf("Gamepad: type=%s south=%s east=%s west=%s north=%s name=%s\n", type_name(type), labels[0],
                        labels[1], labels[2], labels[3], name ? name : "unknown");
            SDL_GameControllerClose(g);
            // Once the subsystem has started, both ways out shut it down again; the early return
            // above has nothing to undo.
            SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
            return 1;
        }
        SDL_Delay(10);
    }
    std::printf("Gamepad: none\n");
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    return 0;
}

// ---- Resolver and report -------------------------------------------------------------------------

#define EXPORT(name, function) {name, reinterpret_cast<void*>(&function)}
// The cast to void* drops the signatures, so the compiler cannot check them: a function's
// parameters must match by hand what the guest passes under that name.
static const runtime_export exports[] = {
    EXPORT("scePadSetLightBar", pad_light_bar),
    EXPORT("scePadResetLightBar", pad_ok_handle),
    EXPORT("scePadInit", pad_init),
    EXPORT("scePadOpen", pad_open),
    EXPORT("scePadClose", pad_close),
    EXPORT("scePadReadState", pad_read_state),
    EXPORT("scePadRead", pad_read),
    EXPORT("scePadGetControllerInformation", pad_info),
    EXPORT("scePadSetVibration", pad_vibration),
    EXPORT("scePadResetOrientation", pad_ok_handle),
    EXPORT("scePadSetAngularVelocityDeadbandState", pad_ok_handle_flag),
    EXPORT("scePadSetTiltCorrectionState", pad_ok_handle_flag),
    EXPORT("scePadSetMotionSensorState", pad_ok_handle_flag),
};
#undef EXPORT

void* runtime_pad_resolve(const char* key) {
    return runtime_lookup(exports, sizeof exports / sizeof exports[0], key);
}

void runtime_pad_report() {
    // Held while the name is fetched, so that a read on another thread cannot close the gamepad in
    // between.
    pthread_mutex_lock(&lock);
    std::printf("Runtime: pad reads=%zu, gamepad=%s\n", reads, gamepad ? source->name(gamepad) : "none");
    pthread_mutex_unlock(&lock);
}
