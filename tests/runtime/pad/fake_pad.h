// A pad source for tests: gamepads and a keyboard whose state the test sets, and a clock it moves.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/pad.h"
#include "runtime/pad_state.h"

namespace pad_test {

struct FakeGamepad {
    std::string name = "Fake pad";
    bool connected = true;
    bool buttons[26] = {};
    int16_t axes[6] = {};
    int finger_slots = 0;
    bool finger_down[2] = {};
    float finger_x[2] = {}, finger_y[2] = {};
    uint16_t rumble_low = 0, rumble_high = 0;
    int opens = 0;  // references held, as SDL counts them
};

struct FakeHost {
    uint64_t now = 1'000'000;
    bool overlay = false, paused = false;
    // The overlay also captures from this ask on (asks counted from 0; -1 never), so that a test can
    // open it between the unit's two asks of one read.
    int overlay_asks = 0, overlay_from_ask = -1;
    uint32_t vibration = 100;
    bool keyboard = true;
    bool keys[512] = {};
    bool gamepads_available = true;
    std::vector<FakeGamepad> gamepads;  // listed in this order, ids = index + 100
};

inline FakeHost host;

inline FakeGamepad* Pad(void* g) {
    return static_cast<FakeGamepad*>(g);
}

inline int ButtonFromName(const char* name) {
    static const char* const names[] = {"a", "b", "x", "y", "back", "guide", "start", "leftstick", "rightstick",
                                        "leftshoulder", "rightshoulder", "dpup", "dpdown", "dpleft", "dpright"};
    for (int i = 0; i < 15; ++i) {
        if (std::strcmp(names[i], name) == 0) return i;
    }
    return -1;
}

inline const pad_source source = {
    [] { return host.now; },
    [] {
        const int ask = host.overlay_asks++;
        return host.overlay || (host.overlay_from_ask >= 0 && ask >= host.overlay_from_ask);
    },
    [] { return host.paused; },
    [] { return host.vibration; },
    [] { return host.keyboard; },
    [](int scancode) { return scancode >= 0 && scancode < 512 && host.keys[scancode]; },
    [] { return host.gamepads_available; },
    [](uint32_t* ids, int capacity) {
        int n = 0;
        for (size_t i = 0; i < host.gamepads.size() && n < capacity; ++i) {
            if (host.gamepads[i].connected) ids[n++] = static_cast<uint32_t>(100 + i);
        }
        return n;
    },
    [](uint32_t id) -> void* {
        FakeGamepad& g = host.gamepads.at(id - 100);
        ++g.opens;
        return &g;
    },
    [](void* g) { --Pad(g)->opens; },
    [](void* g) { return Pad(g)->connected; },
    [](void* g) { return Pad(g)->name.c_str(); },
    [](void* g, int b) { return b >= 0 && b < 26 && Pad(g)->buttons[b]; },
    [](void* g, int a) { return Pad(g)->axes[a]; },
    [](void* g) { return Pad(g)->finger_slots; },
    [](void* g, int slot, float* x, float* y) {
        *x = Pad(g)->finger_x[slot];
        *y = Pad(g)->finger_y[slot];
        return Pad(g)->finger_down[slot];
    },
    [](void* g, uint16_t low, uint16_t high, uint32_t) {
        Pad(g)->rumble_low = low;
        Pad(g)->rumble_high = high;
    },
    ButtonFromName,
    [](const char* name) {
        static const std::map<std::string, int> codes = {{"Space", 44}, {"A", 4}, {"B", 5}, {"Q", 20}, {"Tab", 43}};
        const auto found = codes.find(name);
        return found == codes.end() ? 0 : found->second;
    },
};

// A fresh unit on the fake source, initialised and open.
inline void Install() {
    host = FakeHost{};
    runtime_pad_set_source(&source);
    pad_init();
    pad_open(1, 0, 0, nullptr);
}

inline pad_state_record Read() {
    pad_state_record state{};
    pad_read_state(1, &state);
    return state;
}

} // namespace pad_test
