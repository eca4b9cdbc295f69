// The pad unit's shared pieces: the state record the game reads, the button names, and the steps of
// the recorder, injection file and replay that act on a read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/pad.h"

struct pad_touch {
    uint16_t x, y;
    uint8_t id;
    uint8_t zero[3];
};

// The 120-byte record the game reads.
struct pad_state_record {
    uint32_t buttons;
    uint8_t sticks[4];  // lx, ly, rx, ry; 0x80 centre
    uint8_t triggers[2];
    uint8_t zero0[2];
    float orientation[4];
    float motion[6];
    uint8_t touch_count;
    uint8_t zero1[7];
    pad_touch touch[2];
    uint8_t connected;
    uint8_t zero2[3];
    uint64_t timestamp;
    uint8_t zero3[16];
    uint8_t connected_count;
    uint8_t zero4[15];
};
static_assert(sizeof(pad_state_record) == 120);
static_assert(offsetof(pad_state_record, touch_count) == 52 && offsetof(pad_state_record, touch) == 60);
static_assert(offsetof(pad_state_record, connected) == 76 && offsetof(pad_state_record, timestamp) == 80);
static_assert(offsetof(pad_state_record, connected_count) == 104);

inline constexpr uint32_t pad_l2 = 0x100, pad_r2 = 0x200, pad_l1 = 0x400;
inline constexpr uint32_t pad_touchpad_button = 0x100000;
inline constexpr uint32_t pad_click_left = 0x40000000, pad_click_right = 0x80000000;

struct pad_button_name {
    const char* name;
    uint32_t bit;
};
extern const pad_button_name pad_button_names[18];

// The source in use (pad.cpp).
const pad_source& pad_host();

// Recorder, injection file and replay, called under the pad lock in this order, then the merge.
void pad_record_sample(const pad_state_record& state, uint64_t now_us);
void pad_read_inject(uint64_t now_us);
void pad_replay_sample(pad_state_record& state, uint64_t now_us);
void pad_merge_inject(pad_state_record& state);

// Forgets everything the recorder, injection and replay hold (a new source).
void pad_reset_test_facilities();
