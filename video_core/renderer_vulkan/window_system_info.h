// What the Vulkan side needs to know of the game window: which window system it lives on and the
// handle through which a surface is made. The window layer fills this record when it creates its
// window; a headless record (the default) asks for no presentation at all.
#pragma once

namespace Frontend {

enum class WindowSystemType : unsigned {
    Headless = 0,
    Windows = 1,
    X11 = 2,     // SDL window on an X server
    Wayland = 3, // SDL window on a Wayland compositor
};

struct WindowSystemInfo {
    void* display_connection = nullptr;
    // The window the surface is made for: the SDL_Window on X11 and Wayland.
    void* render_surface = nullptr;
    float render_surface_scale = 1.0f;
    WindowSystemType type = WindowSystemType::Headless;
};

} // namespace Frontend
