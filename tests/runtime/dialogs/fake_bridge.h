// A bridge that answers the dialogs in place of a window: what was shown, and what the user does.
#pragma once

#include <string>
#include <vector>

#include "runtime/dialog_bridge.h"

namespace dialog_test {

struct FakeWindow {
    bool present = true;
    std::string title;
    std::vector<std::string> labels;
    std::vector<std::string> pictures;
    int choice = -1;       // what the next poll answers
    int text_state = 0;    // 0 pending, 1 accepted, 2 cancelled
    std::string text;      // the text the user typed
    std::string shown_text, prompt;
    uint32_t max_length = 0;
    int begins = 0;
};

inline FakeWindow window;

inline const dialog_bridge fake = {
    [](const char* title, const char* const* labels, const char* const* pictures, int count, int) {
        ++window.begins;
        if (!window.present) return 0;
        window.title = title;
        window.labels.clear();
        window.pictures.clear();
        for (int i = 0; i < count; ++i) {
            window.labels.push_back(labels[i]);
            window.pictures.push_back(pictures && pictures[i] ? pictures[i] : "");
        }
        return 1;
    },
    [] { return window.choice; },
    [](const char* text, const char* prompt, uint32_t max_length) {
        ++window.begins;
        window.shown_text = text;
        window.prompt = prompt;
        window.max_length = max_length;
        return window.present ? 1 : 0;
    },
    [](char* buffer, uint64_t capacity) {
        if (capacity > 0) {
            const size_t n = window.text.size() < capacity - 1 ? window.text.size() : capacity - 1;
            window.text.copy(buffer, n);
            buffer[n] = '\0';
        }
        return window.text_state;
    },
};

inline void Install() {
    window = FakeWindow{};
    runtime_dialog_set_bridge(&fake);
}

} // namespace dialog_test
