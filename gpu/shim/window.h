// The program's one window. Its own thread creates it and is the only one that polls its events,
// applies display modes and changes its title; other threads read its size and start or poll the
// title-bar text entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "video_core/renderer_vulkan/window_system_info.h"

union SDL_Event;
struct SDL_Window;

namespace Frontend {

class WindowSDL {
public:
    // Initialises SDL's video and gamepad subsystems and opens a resizable Vulkan window of the
    // given size, centred. SDL failures and unknown video drivers are assertion stops.
    WindowSDL(int width, int height, const char* title);
    ~WindowSDL();

    WindowSDL(const WindowSDL&) = delete;
    WindowSDL& operator=(const WindowSDL&) = delete;

    // 0 windowed, 1 borderless (desktop-sized fullscreen), 2 fullscreen in the desktop's mode.
    void ApplyDisplayMode(int mode);

    // Drains every pending event: the text entry first, then the overlay, then resizes and close
    // requests. False once the window was asked to close.
    bool PollEvents();

    // Starts the title-bar text entry on the next poll, with `text` to edit; a running entry
    // restarts. Typing stops at `max_length` UTF-16 units, as the game's dialog takes no more
    // (0: no limit); a longer `text` is cut there.
    void BeginTextInput(const std::string& text, const std::string& prompt, uint32_t max_length = 0);

    // The text typed so far, and 0 while the entry runs, 1 once accepted, 2 once cancelled.
    int PollTextInput(std::string& out);

    int GetWidth() const {
        return width.load(std::memory_order_relaxed);
    }
    int GetHeight() const {
        return height.load(std::memory_order_relaxed);
    }
    bool IsOpen() const {
        return is_open.load(std::memory_order_relaxed);
    }
    const WindowSystemInfo& GetWindowInfo() const {
        return window_info;
    }
    SDL_Window* GetSdlWindow() const {
        return window;
    }

private:
    void ReadPixelSize();
    // Both run with text_mutex held.
    bool HandleTextEntryEvent(const SDL_Event& event);
    void EndTextEntry(int result);
    void UpdateTextTitle();

    std::atomic<int> width;
    std::atomic<int> height;
    std::atomic<bool> is_open{true};
    std::mutex text_mutex;
    bool text_start_requested = false;
    bool text_active = false;
    int display_mode = -1;
    int text_result = 0;
    uint32_t text_max_length = 0;
    std::string text;
    std::string text_prompt;
    std::string base_title;
    SDL_Window* window = nullptr;
    WindowSystemInfo window_info{};
};

} // namespace Frontend
