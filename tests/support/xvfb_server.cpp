/*
 * Starts an Xvfb process, learns its display number through a pipe, and acts on the windows of
 * that server's clients, which it finds by title. Nearly all the window calls open a connection of
 * their own, poll until a deadline, act and disconnect, so no connection outlives a call; the
 * property check works on the caller's connection instead. Calls that must survive a window
 * vanishing swap Xlib's error handler for their duration. That handler is one per process, so such
 * calls must not overlap in different threads.
 */
#include "tests/support/xvfb_server.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; the spawn hands the test's whole environment on to
// Xvfb.
extern char** environ;

namespace orvex::test {

// Blocks until the server reports its number or closes the pipe by ending. Xvfb writes the number
// and a newline to the -displayfd descriptor, so "99\n" becomes ":99". On failure nothing is
// thrown and display_ stays empty.
XvfbServer::XvfbServer(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    const std::string fd_text = std::to_string(fds[1]);
    // -noreset: the server would otherwise reset when its last client leaves, and refuse a client
    // that connects meanwhile (the next case's game, or the helper that types into its window).
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-screen", "0", screen, "-nolisten", "tcp",
                                     "-noreset"};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn is
    // done. The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) {
        // A failed spawn leaves pid_ without a defined value; -1 makes the read loop and the
        // destructor pass it over.
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Must come before the read: while the parent holds a write end, the pipe never reaches end of
    // file, and a server that died without reporting would leave the loop waiting forever.
    close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) {
        display_ = ":" + number;
    }
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waits for the server to be gone and reaps it, so no zombie process stays behind.
        waitpid(pid_, nullptr, 0);
    }
}

namespace {

// The top-level window whose title is `title`, or, when `part` is set, contains it.
Window FindTopLevel(Display* display, const std::string& title, bool part = false) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) == 0) {
        return 0;
    }
    // Only direct children of the root are searched. XQueryTree lists them bottom to top, so of
    // two matching windows the lower one in the stack is taken.
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XTextProperty name{};
        if (XGetWMName(display, children[i], &name) != 0 && name.value != nullptr) {
            const std::string text = reinterpret_cast<const char*>(name.value);
            if (part ? text.find(title) != std::string::npos : text == title) {
                found = children[i];
            }
            // The title is Xlib's allocation and is released whether or not it matched.
            XFree(name.value);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

} // namespace

namespace {

// Opens `display_name`, waits up to `timeout_seconds` for the top-level window titled `title` and
// runs `act` with the connection and the window. False when no window appeared.
template <typename Act>
bool WithTopLevel(const std::string& display_name, const std::string& title, double timeout_seconds,
                  Act act) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    Window window = 0;
    // The search stands before the clock test, so a timeout of 0 still looks once.
    while ((window = FindTopLevel(display, title)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (window != 0) {
        act(display, window);
    }
    XCloseDisplay(display);
    return window != 0;
}

} // namespace

bool CloseX11Window(const std::string& display_name, const std::string& title, double timeout_seconds) {
    // True means that the request was sent; the client closes the window in its own time, or not
    // at all.
    return WithTopLevel(display_name, title, timeout_seconds, [](Display* display, Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With no event mask the server delivers the event to the client that created the window,
        // whatever events it selected.
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    });
}

bool ResizeX11Window(const std::string& display_name, const std::string& title, int width, int height,
                     double timeout_seconds) {
    return WithTopLevel(display_name, title, timeout_seconds, [&](Display* display, Window window) {
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        // Waits until the server has handled the resize. The client may not have drawn at the new
        // size yet. Both sizes must be positive, as X refuses a zero width or height.
        XSync(display, False);
    });
}

namespace {

// Opens `display_name`, waits for a viewable top-level window whose title contains `title_part`,
// gives it the keyboard focus and runs `send` with the connection. False when no window appeared.
template <typename Send>
bool WithFocusedWindow(const std::string& display_name, const std::string& title_part, double timeout_seconds,
                       Send send) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) {
        return false;
    }
    // One deadline serves both waits: with a timeout of 5 seconds, a window found after 3 has 2
    // left to become viewable.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    Window window = 0;
    while ((window = FindTopLevel(display, title_part, true)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Focus can be given only to a viewable window: wait for the map, and let a refused focus (the
    // window changing under us) be an error to retry, not the end of the test.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XWindowAttributes attributes{};
    while (window != 0 && std::chrono::steady_clock::now() < deadline &&
           (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (window != 0) {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        // X errors arrive later than the request that caused them; this round trip brings in a
        // refused focus while the ignoring handler is still set.
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the focus change reaches the client first
        send(display);
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return window != 0;
}

// XTest events go to whichever window has the focus, so this belongs inside WithFocusedWindow.
// They carry a key code and no modifiers: a capital letter presses its key without Shift.
// CurrentTime is 0, which XTest takes as no delay.
void SendKey(Display* display, KeySym symbol, bool down) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), down ? True : False, CurrentTime);
    XSync(display, False);
}

} // namespace

bool TypeIntoX11Window(const std::string& display_name, const std::string& title_part, const std::string& text,
                       const std::string& final_key, double timeout_seconds) {
    return WithFocusedWindow(display_name, title_part, timeout_seconds, [&](Display* display) {
        auto press = [display](KeySym symbol) {
            SendKey(display, symbol, true);
            SendKey(display, symbol, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        for (const char c : text) {
            // Without the unsigned step a byte above 0x7F could turn negative and widen into a
            // huge keysym; 'a' is simply 0x61.
            press(static_cast<KeySym>(static_cast<unsigned char>(c)));  // Latin-1 keysyms are the characters
        }
        press(XStringToKeysym(final_key.c_str()));
    });
}

bool SetX11Key(const std::string& display_name, const std::string& title_part, const std::string& key, bool down,
               double timeout_seconds) {
    // Sends one half of a keystroke, so a key pressed here stays held until a later call releases
    // it.
    return WithFocusedWindow(display_name, title_part, timeout_seconds,
                             [&](Display* display) { SendKey(display, XStringToKeysym(key.c_str()), down); });
}

namespace {

// The bits of `mask` in a pixel, scaled to 8 bits.
std::uint32_t Channel(unsigned long pixel, unsigned long mask) {
    // An empty mask has no lowest set bit, and the search for it below would not end.
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    const unsigned long bits = mask >> shift;
    // Multiplying before dividing keeps the precision. For mask 0xF800 the shift is 11 and bits is
    // 31, so a field of 31 gives 255 and one of 16 gives 131.
    return static_cast<std::uint32_t>(((pixel & mask) >> shift) * 255 / bits);
}

// Replaces Xlib's default handler, which ends the process on an error.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

std::optional<X11Image> ReadX11Window(const std::string& display_name, const std::string& title_part,
                                      double timeout_seconds) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) {
        return std::nullopt;
    }
    // Set before the search, since a window can vanish between being listed and being read.
    auto* previous = XSetErrorHandler(IgnoreXError);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    Window window = 0;
    while ((window = FindTopLevel(display, title_part, true)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::optional<X11Image> result;
    XWindowAttributes attributes{};
    if (window != 0 && XGetWindowAttributes(display, window, &attributes) != 0) {
        // The timeout covers only the window's appearance; the read is tried once. A window that
        // is not viewable makes XGetImage fail, and the result stays empty.
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image != nullptr) {
            X11Image read{attributes.width, attributes.height, {}};
            read.pixels.reserve(static_cast<std::size_t>(read.width) * read.height);
            for (int y = 0; y < read.height; ++y) {
                for (int x = 0; x < read.width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    read.pixels.push_back(Channel(pixel, image->red_mask) << 16 |
                                          Channel(pixel, image->green_mask) << 8 |
                                          Channel(pixel, image->blue_mask));
                }
            }
            XDestroyImage(image);
            result = std::move(read);
        }
    }
    // Collects outstanding errors before the previous handler, which might end the process, comes
    // back.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return result;
}

bool X11WindowHasProperty(void* connection, unsigned long window, const char* property) {
    auto* display = static_cast<Display*>(connection);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Asking for any type leaves items at 0 when the property is absent, so a property that exists
    // but is empty also counts as not carried. The connection stays open for its owner.
    XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 1024, False, AnyPropertyType,
                       &type, &format, &items, &remaining, &data);
    if (data != nullptr) {
        XFree(data);
    }
    return items > 0;
}

} // namespace orvex::test
