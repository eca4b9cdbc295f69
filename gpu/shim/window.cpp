/*
 * Opens the SDL window and keeps its display mode, pixel size and title-bar text entry current.
 * The constructor must create the window before it can read the native display handles, apply the
 * display mode or measure pixels. After that PollEvents does the work: it starts a requested text
 * entry, follows display mode changes in the settings and hands out events. BeginTextInput makes
 * no SDL call; it leaves its request under text_mutex for the next PollEvents, and PollTextInput
 * reads the outcome under the same lock.
 */
#include "gpu/shim/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <SDL.h>
#include <SDL_syswm.h>

#include "common/assert.h"
#include "ui/orvex_overlay.h"
#include "ui/orvex_settings.h"

namespace Frontend {

namespace {

// A window close request and a quit request both end the window.
bool IsCloseRequest(const SDL_Event& event) {
    return event.type == SDL_QUIT ||
           (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
}

bool IsResize(const SDL_Event& event) {
    return event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_RESIZED ||
                                             event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED);
}

// UTF-8 continuation bytes have the top bits 10. In C3 A9, A9 & C0 is 80 and matches, while the
// lead byte C3 gives C0 and does not.
bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Appends the characters of `typed` to `text` while it stays within `max_length` UTF-16 units
// (0: no limit): typing stops there instead of the game getting a text cut short.
void AppendWithin(std::string& text, std::string_view typed, uint32_t max_length) {
    uint32_t units = OrvexOverlay::Utf16Length(text);
    for (size_t at = 0; at < typed.size();) {
        // Takes a lead byte with its continuation bytes as one step, so a character is added whole
        // or not at all. With a limit of 5 and 4 units used, a character needing a surrogate pair
        // makes 6 and ends the loop.
        size_t end = at + 1;
        while (end < typed.size() && IsContinuationByte(typed[end])) {
            ++end;
        }
        const uint32_t more = OrvexOverlay::Utf16Length(typed.substr(at, end - at));
        if (max_length != 0 && units + more > max_length) {
            return;
        }
        text.append(typed.substr(at, end - at));
        units += more;
        at = end;
    }
}

// Drops the last UTF-8 character: everything from its lead byte on.
void EraseLastCharacter(std::string& text) {
    if (text.empty()) {
        return;
    }
    // For 61 C3 A9 the search starts at index 2, steps back over A9 to C3 at index 1, and the
    // resize leaves 61. The lead > 0 test ends the search at the front even if the text holds
    // nothing but continuation bytes.
    size_t lead = text.size() - 1;
    while (lead > 0 && IsContinuationByte(text[lead])) {
        --lead;
    }
    text.resize(lead);
}

void FillWindowInfo(SDL_Window* window, WindowSystemInfo& info) {
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string_view name = driver ? driver : "";
    SDL_SysWMinfo wm;
    // SDL reads the caller's version from this struct and fails the query if it is not filled in,
    // which would end in the stop below.
    SDL_VERSION(&wm.version);
    const bool have_wm = SDL_GetWindowWMInfo(window, &wm) == SDL_TRUE;
    info.render_surface = window;  // surfaces are made through SDL from the window itself
    // wm.info is a union, so the subsystem is checked before its x11 or wl member is read.
    if (name == "x11" && have_wm && wm.subsystem == SDL_SYSWM_X11) {
        info.type = WindowSystemType::X11;
        info.display_connection = wm.info.x11.display;
        return;
    }
    if (name == "wayland" && have_wm && wm.subsystem == SDL_SYSWM_WAYLAND) {
        info.type = WindowSystemType::Wayland;
        info.display_connection = wm.info.wl.display;
        return;
    }
    UNREACHABLE_MSG("Unsupported SDL video driver {}", driver ? driver : "(none)");
}

} // namespace

WindowSDL::WindowSDL(int width_, int height_, const char* title) : width{width_}, height{height_} {
    window_info.render_surface_scale = 1.0f;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        UNREACHABLE_MSG("Failed to initialize SDL video: {}", SDL_GetError());
    }
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_, height_,
                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    ASSERT_MSG(window != nullptr, "Failed to create window: {}", SDL_GetError());
    base_title = title;

    if (const char* icon_path = std::getenv("ORVEX_WINDOW_ICON")) {
        if (SDL_Surface* icon = SDL_LoadBMP(icon_path)) {
            SDL_SetWindowIcon(window, icon);
            SDL_FreeSurface(icon);
        }
    }
    FillWindowInfo(window, window_info);

    auto& settings = OrvexSettings::Get();
    const char* fullscreen = std::getenv("ORVEX_FULLSCREEN");
    // The variable only turns windowed into borderless; a stored mode of 1 or 2 stays. The setting
    // itself is changed because PollEvents compares against it and would otherwise switch back to
    // windowed.
    if (fullscreen && fullscreen[0] == '1' && settings.display_mode.load() == 0) {
        settings.display_mode = 1;
    }
    ApplyDisplayMode(settings.display_mode.load());
    SDL_ShowCursor(SDL_DISABLE);
    // Replaces the requested size, which fullscreen or display scaling may have changed, with the
    // real one in pixels.
    ReadPixelSize();
    LOG_INFO("Frontend", "Window {}x{} on {}", GetWidth(), GetHeight(), SDL_GetCurrentVideoDriver());
}

WindowSDL::~WindowSDL() {
    SDL_DestroyWindow(window);
}

void WindowSDL::ApplyDisplayMode(int mode) {
    // Recorded before the switch is tried, so a mode that SDL refuses is not tried again on every
    // poll.
    display_mode = mode;
    if (mode == 0) {
        SDL_SetWindowFullscreen(window, 0);
    } else {
        Uint32 flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
        // Real fullscreen uses the display mode stored on the window, so that is set before the
        // switch. A failure is only logged and the switch still goes ahead.
        if (mode == 2) {
            SDL_DisplayMode desktop;
            if (SDL_GetDesktopDisplayMode(SDL_GetWindowDisplayIndex(window), &desktop) != 0 ||
                SDL_SetWindowDisplayMode(window, &desktop) != 0) {
                LOG_WARNING("Frontend", "Fullscreen mode: {}", SDL_GetError());
            }
            flags = SDL_WINDOW_FULLSCREEN;
        }
        SDL_SetWindowFullscreen(window, flags);
    }
    std::printf("Window: %s\n", OrvexGraphics::DisplayModeNames[std::clamp(mode, 0, 2)]);
}

bool WindowSDL::PollEvents() {
    bool entry_active;
    {
        std::scoped_lock lock{text_mutex};
        if (text_start_requested) {
            text_start_requested = false;
            text_active = true;
            SDL_StartTextInput();
            UpdateTextTitle();
        }
        // Copied under the lock so that the overlay call below runs without it.
        entry_active = text_active;
    }
    if (!entry_active) {
        OrvexOverlay::UpdateTextInput(window);
    }
    const int wanted_mode = OrvexSettings::Get().display_mode.load();
    if (wanted_mode != display_mode) {
        ApplyDisplayMode(wanted_mode);
    }

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        {
            // Locked afresh for each event and released before the overlay sees it. text_active is
            // tested each time because an event may end the entry: after Enter, the rest of the
            // queue goes to the overlay.
            std::scoped_lock lock{text_mutex};
            if (text_active && HandleTextEntryEvent(event)) {
                continue;
            }
        }
        if (OrvexOverlay::HandleEvent(event)) {
            continue;
        }
        if (IsResize(event)) {
            ReadPixelSize();
        } else if (IsCloseRequest(event)) {
            is_open = false;
        }
    }
    return IsOpen();
}

void WindowSDL::BeginTextInput(const std::string& initial, const std::string& prompt, uint32_t max_length) {
    std::scoped_lock lock{text_mutex};
    text.clear();
    AppendWithin(text, initial, max_length);
    text_max_length = max_length;
    text_prompt = prompt;
    // Reset here rather than when the entry starts, so a poll before the window thread reacts
    // reports pending instead of the previous entry's result.
    text_result = 0;
    text_start_requested = true;
}

int WindowSDL::PollTextInput(std::string& out) {
    std::scoped_lock lock{text_mutex};
    // Text and result stay until the next BeginTextInput, so repeated polls after the end give the
    // same answer.
    out = text;
    return text_result;
}

void WindowSDL::ReadPixelSize() {
    int w = 0, h = 0;
    // Asks SDL instead of using the event's numbers, which are in window units and can differ from
    // pixels on a scaled display.
    SDL_GetWindowSizeInPixels(window, &w, &h);
    width = w;
    height = h;
}

// True means the event is used up and goes no further. Every key press is taken while the entry
// runs, but key releases and pad buttons other than A and B pass on to the overlay.
bool WindowSDL::HandleTextEntryEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_TEXTINPUT:
        AppendWithin(text, event.text.text, text_max_length);
        break;
    case SDL_KEYDOWN:
        switch (event.key.keysym.sym) {
        case SDLK_BACKSPACE:
            EraseLastCharacter(text);
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            EndTextEntry(1);
            break;
        case SDLK_ESCAPE:
            EndTextEntry(2);
            break;
        default:
            break;  // every other key belongs to the entry too
        }
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        if (event.cbutton.button == SDL_CONTROLLER_BUTTON_A) {
            EndTextEntry(1);
        } else if (event.cbutton.button == SDL_CONTROLLER_BUTTON_B) {
            EndTextEntry(2);
        } else {
            return false;
        }
        break;
    default:
        return false;
    }
    UpdateTextTitle();
    return true;
}

// Leaves the title alone: HandleTextEntryEvent calls UpdateTextTitle afterwards, which finds
// text_active false and restores the plain title.
void WindowSDL::EndTextEntry(int result) {
    text_result = result;
    text_active = false;
    SDL_StopTextInput();
}

void WindowSDL::UpdateTextTitle() {
    if (text_active) {
        const std::string title =
            base_title + " \xE2\x80\x94 " + text_prompt + ": " + text + "_  (Enter = OK, Esc = cancel)";
        SDL_SetWindowTitle(window, title.c_str());
    } else {
        SDL_SetWindowTitle(window, base_title.c_str());
    }
    OrvexOverlay::SetTextEntry(text_active, text_prompt, text, text_max_length);
}

} // namespace Frontend
