// What the dialogs ask of the GPU side: the overlay's choice list and the title-bar text entry.
// Calls go through this table so tests can answer in place of a window.
#pragma once

#include <cstdint>

struct dialog_bridge {
    int (*choice_begin)(const char* title, const char* const* labels, const char* const* pictures, int count,
                        int initial);
    int (*choice_poll)();  // -1 open, another negative value cancelled, else the chosen index
    // At most `max_length` UTF-16 units (0: no limit); 0: no window.
    int (*text_input_begin)(const char* text, const char* prompt, uint32_t max_length);
    int (*text_input_poll)(char* buffer, uint64_t capacity);        // 0 pending, 1 accepted, 2 cancelled
};

const dialog_bridge& runtime_dialog_bridge();

// Replaces the bridge; null puts the GPU side's back.
void runtime_dialog_set_bridge(const dialog_bridge* bridge);
