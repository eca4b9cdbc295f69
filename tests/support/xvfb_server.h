// An X server of a test's own: Xvfb picks a free display and reports it, so parallel tests never
// race for a display number. It keeps running as clients come and go (no reset when the last one
// leaves), and ends with the object.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvex::test {

class XvfbServer {
public:
    // `screen` as Xvfb takes it: width x height x depth.
    explicit XvfbServer(const std::string& screen = "1920x1080x24");
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or empty when Xvfb could not be started.
    const std::string& display() const {
        return display_;
    }

    // Environment entries that put a child's SDL windows on this server (for ChildOptions::env).
    std::map<std::string, std::optional<std::string>> ChildEnv() const {
        return {{"DISPLAY", display_}, {"SDL_VIDEODRIVER", "x11"}, {"WAYLAND_DISPLAY", std::nullopt}};
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Sends WM_DELETE_WINDOW, as a window manager's close button does, to the top-level window titled
// `title` on `display`, waiting up to `timeout_seconds` for such a window to appear. False when
// none appeared.
bool CloseX11Window(const std::string& display, const std::string& title, double timeout_seconds);

// Resizes the top-level window titled `title` on `display` to `width` x `height`, as a window manager
// does when the user drags its border, waiting up to `timeout_seconds` for such a window. False when
// none appeared.
bool ResizeX11Window(const std::string& display, const std::string& title, int width, int height,
                     double timeout_seconds);

// Types `text` (lower-case letters, digits and spaces) and then the key named `final_key` ("Return",
// "Escape") into the top-level window whose title contains `title_part`, through the XTest extension,
// waiting up to `timeout_seconds` for such a window. False when none appeared.
bool TypeIntoX11Window(const std::string& display, const std::string& title_part, const std::string& text,
                       const std::string& final_key, double timeout_seconds);

// Presses (`down`) or releases the key named `key` ("space", "F9") in the window whose title contains
// `title_part`, which gets the keyboard focus. False when no such window appeared in time.
bool SetX11Key(const std::string& display, const std::string& title_part, const std::string& key, bool down,
               double timeout_seconds);

// What a window shows: 0xRRGGBB per pixel, rows top to bottom.
struct X11Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * width + x];
    }
};

// The contents of the top-level window whose title contains `title_part`, waiting up to
// `timeout_seconds` for such a window; none when none appeared or it could not be read.
std::optional<X11Image> ReadX11Window(const std::string& display, const std::string& title_part,
                                      double timeout_seconds);

// Whether the X11 `window` of the open connection `display` (a Display*) carries `property`.
bool X11WindowHasProperty(void* display, unsigned long window, const char* property);

} // namespace orvex::test
