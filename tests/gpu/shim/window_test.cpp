// The SDL window on an X server of the test's own: title and size, display modes, the title-bar
// text entry, resizing, and closing the window, which ends the process.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
// After the test framework: it brings X11's macros (None, Bool, ...), which clash with its names.
#include <SDL_syswm.h>

#include "gpu/shim/window.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"
#include "ui/orvex_overlay.h"
#include "ui/orvex_settings.h"

namespace {

using orvex::test::XvfbServer;
using testing::HasSubstr;

// Drives Frontend::WindowSDL on a private X server and reads the results back through SDL, the
// window's getters and its captured standard output. The fixture shares one server among its
// tests, while the window belongs to a single test. Tests queue SDL events or change the
// process-wide settings first and then poll, because the window acts on both inside PollEvents.
// The last test works on a child process instead, since closing the window there ends the process
// that owns it.
const std::string kEmDash = "\xE2\x80\x94";

// GoogleTest builds a new fixture object for each test, so a window left open is destroyed at the
// end of its test, while the static server outlives it until the suite is torn down.
class Window : public testing::Test {
protected:
    // The environment has to be in place before the first window, as SDL picks its driver and
    // display when video starts. Clearing the ORVEX variables keeps the caller's shell out of the
    // results: an inherited ORVEX_FULLSCREEN=1 would turn the expected "Windowed" line into
    // "Borderless".
    static void SetUpTestSuite() {
        server = std::make_unique<XvfbServer>();
        setenv("DISPLAY", server->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("ORVEX_FULLSCREEN");
        unsetenv("ORVEX_WINDOW_ICON");
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no window is opened
        // without a display.
        ASSERT_FALSE(server->display().empty()) << "could not start Xvfb for the window (install xvfb)";
        // The settings outlive a test, so a mode set by an earlier one would otherwise decide how
        // the next window starts.
        OrvexSettings::Get().display_mode = 0;
    }

    // Opens a window and returns what its construction printed.
    std::string Open(int width, int height, const char* title) {
        testing::internal::CaptureStdout();
        // The new window is constructed before the assignment destroys an old one. Tests that open
        // several therefore call window.reset() first, so that two never exist together.
        window = std::make_unique<Frontend::WindowSDL>(width, height, title);
        return testing::internal::GetCapturedStdout();
    }

    // Drops the result of PollEvents and returns only what was printed; the quit test calls
    // PollEvents itself because it needs that result.
    std::string Poll() {
        testing::internal::CaptureStdout();
        window->PollEvents();
        return testing::internal::GetCapturedStdout();
    }

    std::string Title() const { return SDL_GetWindowTitle(window->GetSdlWindow()); }

    static std::unique_ptr<XvfbServer> server;
    std::unique_ptr<Frontend::WindowSDL> window;
};

std::unique_ptr<XvfbServer> Window::server;

// SDL copies the event into its queue, so the local may go out of scope. Text longer than the
// event's array is cut by snprintf, possibly inside a UTF-8 character, so callers keep each piece
// short.
void PushText(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::snprintf(event.text.text, sizeof event.text.text, "%s", text);
    SDL_PushEvent(&event);
}

void PushKey(SDL_Keycode key) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    SDL_PushEvent(&event);
}

// Needs no controller attached: the event goes straight into the queue with only its type and
// button set.
void PushButton(Uint8 button) {
    SDL_Event event{};
    event.type = SDL_CONTROLLERBUTTONDOWN;
    event.cbutton.button = button;
    SDL_PushEvent(&event);
}

TEST_F(Window, OpensWithItsTitleAndSizeOnX11) {
    EXPECT_EQ(Open(800, 450, "Brasmere Tidewright"), "Window: Windowed\n");
    EXPECT_EQ(Title(), "Brasmere Tidewright");
    EXPECT_EQ(window->GetWidth(), 800);
    EXPECT_EQ(window->GetHeight(), 450);
    EXPECT_TRUE(window->IsOpen());
    const Frontend::WindowSystemInfo& info = window->GetWindowInfo();
    EXPECT_EQ(info.type, Frontend::WindowSystemType::X11);
    EXPECT_EQ(info.render_surface, window->GetSdlWindow()) << "surfaces are made from the SDL window";
    EXPECT_NE(info.display_connection, nullptr);
    EXPECT_EQ(info.render_surface_scale, 1.0f);
    // SDL_QUERY reads the cursor state without changing it.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
}

// Whether the window carries an icon, as window managers read it.
bool HasIcon(SDL_Window* window) {
    SDL_SysWMinfo wm;
    // SDL compares this version with its own before it fills the structure, so it must be set
    // before the call.
    SDL_VERSION(&wm.version);
    if (SDL_GetWindowWMInfo(window, &wm) != SDL_TRUE) {
        return false;
    }
    return orvex::test::X11WindowHasProperty(wm.info.x11.display, wm.info.x11.window, "_NET_WM_ICON");
}

TEST_F(Window, TheIconComesFromABitmapFileWhenOneLoads) {
    orvex::test::TempDir dir;
    const std::string bitmap = dir / "icon.bmp";
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_FillRect(surface, nullptr, 0xFF336699);
    ASSERT_EQ(SDL_SaveBMP(surface, bitmap.c_str()), 0);
    SDL_FreeSurface(surface);
    // The last two cases differ in where loading stops: one path does not exist, the other opens
    // but holds no bitmap. In both the window must still open, only without an icon.
    const struct {
        const char* name;
        std::string path;
        bool icon;
    } cases[] = {{"a bitmap", bitmap, true}, {"a missing file", dir / "missing.bmp", false},
                 {"no bitmap", dir.Write("text.bmp", "not a bitmap"), false}};
    for (const auto& c : cases) {
        setenv("ORVEX_WINDOW_ICON", c.path.c_str(), 1);
        Open(320, 200, "Icon");
        SDL_PumpEvents();
        EXPECT_EQ(HasIcon(window->GetSdlWindow()), c.icon) << c.name;
        window.reset();
    }
    unsetenv("ORVEX_WINDOW_ICON");
}

TEST_F(Window, TheDisplayModeFollowsTheSettings) {
    Open(640, 360, "Modes");
    EXPECT_EQ(Poll(), "") << "nothing changed";
    // The window starts in mode 0, so the order 1, 2, 0 makes each step a real change. With 0
    // first, that poll would print nothing.
    const struct {
        int mode;
        const char* line;
    } steps[] = {{1, "Window: Borderless\n"}, {2, "Window: Fullscreen\n"}, {0, "Window: Windowed\n"}};
    for (const auto& step : steps) {
        OrvexSettings::Get().display_mode = step.mode;
        EXPECT_EQ(Poll(), step.line);
        EXPECT_EQ(Poll(), "") << "applied once";
    }
}

TEST_F(Window, FullscreenVariableMakesAWindowedStartBorderless) {
    setenv("ORVEX_FULLSCREEN", "1", 1);
    EXPECT_EQ(Open(640, 360, "Borderless"), "Window: Borderless\n");
    // The variable's effect is written back to the settings, so later polls see mode 1 and do not
    // switch the window back.
    EXPECT_EQ(OrvexSettings::Get().display_mode.load(), 1);
    window.reset();
    // The variable is still "1" here: it raises only a windowed start, and a fullscreen setting
    // wins over it.
    OrvexSettings::Get().display_mode = 2;
    EXPECT_EQ(Open(640, 360, "Fullscreen"), "Window: Fullscreen\n");
    EXPECT_EQ(OrvexSettings::Get().display_mode.load(), 2);
    window.reset();
    setenv("ORVEX_FULLSCREEN", "0", 1);
    OrvexSettings::Get().display_mode = 0;
    EXPECT_EQ(Open(640, 360, "Windowed"), "Window: Windowed\n");
    unsetenv("ORVEX_FULLSCREEN");
}

TEST_F(Window, TitleBarTextEntry) {
    Open(640, 360, "Game");
    std::string text;
    window->BeginTextInput("ab", "Name");
    // PollTextInput returns 0 while an entry is pending or running, 1 once accepted and 2 once
    // cancelled, and copies the current text out.
    EXPECT_EQ(window->PollTextInput(text), 0);
    EXPECT_EQ(Title(), "Game") << "the entry starts on the window thread's next poll";
    Poll();
    EXPECT_EQ(Title(), "Game " + kEmDash + " Name: ab_  (Enter = OK, Esc = cancel)");

    PushText("\xC3\xA9");  // a two-byte character
    Poll();
    EXPECT_EQ(window->PollTextInput(text), 0);
    EXPECT_EQ(text, "ab\xC3\xA9");
    EXPECT_EQ(Title(), "Game " + kEmDash + " Name: ab\xC3\xA9_  (Enter = OK, Esc = cancel)");
    // The text is four bytes here, "ab" and the two of the accented letter. Backspace must take
    // the whole character, leaving "ab", to which "x" is added.
    PushKey(SDLK_BACKSPACE);
    PushKey(SDLK_a);  // swallowed: keys type nothing, text arrives as text events
    PushText("x");
    Poll();
    window->PollTextInput(text);
    EXPECT_EQ(text, "abx") << "backspace removed both bytes";
    PushKey(SDLK_RETURN);
    Poll();
    EXPECT_EQ(window->PollTextInput(text), 1);
    EXPECT_EQ(text, "abx");
    EXPECT_EQ(Title(), "Game");
    PushText("y");
    Poll();
    window->PollTextInput(text);
    EXPECT_EQ(text, "abx") << "no entry runs";

    window->BeginTextInput("", "Prompt");
    Poll();
    // Backspace on an empty text must do nothing, and the entry goes on to take "q".
    PushKey(SDLK_BACKSPACE);
    PushText("q");
    PushKey(SDLK_ESCAPE);
    Poll();
    EXPECT_EQ(window->PollTextInput(text), 2);
    EXPECT_EQ(text, "q") << "a cancelled text stays readable";
    EXPECT_EQ(Title(), "Game");

    // The X button neither accepts nor cancels, and it comes last so that its entry is still
    // running for the keypad Enter below.
    const struct {
        Uint8 button;
        int result;
    } buttons[] = {{SDL_CONTROLLER_BUTTON_A, 1}, {SDL_CONTROLLER_BUTTON_B, 2}, {SDL_CONTROLLER_BUTTON_X, 0}};
    for (const auto& b : buttons) {
        window->BeginTextInput("pad", "P");
        Poll();
        PushButton(b.button);
        Poll();
        EXPECT_EQ(window->PollTextInput(text), b.result) << int(b.button);
    }
    PushKey(SDLK_KP_ENTER);
    Poll();
    EXPECT_EQ(window->PollTextInput(text), 1) << "keypad Enter accepts too";
}

// Typing stops at the game's maximum length in UTF-16 units, as the console's dialog does, rather
// than the game getting a text cut short; the overlay's box shows the limit.
TEST_F(Window, TypingStopsAtTheGamesMaximumLength) {
    Open(640, 360, "Game");
    std::string text;
    window->BeginTextInput("abcdef", "Name", 4);
    Poll();
    window->PollTextInput(text);
    EXPECT_EQ(text, "abcd") << "a longer initial text is cut at the limit";
    PushText("x");
    Poll();
    window->PollTextInput(text);
    EXPECT_EQ(text, "abcd") << "no room for more";
    // Backspace leaves "abc", three units. The emoji needs a surrogate pair, and 3 + 2 exceeds 4,
    // so it is refused whole rather than split; the accented letter then brings the count to
    // exactly 4.
    PushKey(SDLK_BACKSPACE);
    PushText("\xF0\x9F\x98\x80");  // two units: no room with three taken
    PushText("\xC3\xA9");            // one unit: fits
    Poll();
    window->PollTextInput(text);
    EXPECT_EQ(text, "abc\xC3\xA9");
    PushKey(SDLK_BACKSPACE);
    PushKey(SDLK_BACKSPACE);
    // "ab" is two units and the emoji makes four, so neither "y" nor "z" gets in: one event can be
    // taken in part.
    PushText("\xF0\x9F\x98\x80yz");  // the pair fits, then one more of the two
    Poll();
    window->PollTextInput(text);
    EXPECT_EQ(text, "ab\xF0\x9F\x98\x80");
    EXPECT_EQ(OrvexOverlay::Utf16Length(text), 4u);

    window->BeginTextInput("", "Name", 0);
    Poll();
    // Ten events of 30 bytes give the 300 expected below; a single event could not carry them.
    for (int i = 0; i < 10; ++i) {
        PushText(std::string(30, 'q').c_str());  // an event holds up to 31 bytes
    }
    Poll();
    window->PollTextInput(text);
    EXPECT_EQ(text.size(), 300u) << "0 is no limit";
    PushKey(SDLK_ESCAPE);
    Poll();
}

TEST_F(Window, AResizeIsReadBackInPixels) {
    Open(640, 360, "Resize");
    SDL_SetWindowSize(window->GetSdlWindow(), 1024, 576);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The X server answers a resize asynchronously, so the new size shows up only after some
    // number of polls. The deadline turns a lost resize into a failed check instead of a hang.
    while (window->GetWidth() != 1024 && std::chrono::steady_clock::now() < deadline) {
        window->PollEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(window->GetWidth(), 1024);
    EXPECT_EQ(window->GetHeight(), 576);
}

TEST_F(Window, AQuitRequestClosesTheWindow) {
    Open(640, 360, "Quit");
    SDL_Event event{};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
    // Queued behind the quit event, so the empty queue checked below shows that PollEvents does
    // not stop reading at the quit.
    PushText("after");  // still drained
    EXPECT_FALSE(window->PollEvents());
    EXPECT_FALSE(window->IsOpen());
    EXPECT_FALSE(SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT));
}

TEST(WindowClose, ClosingTheWindowReportsAndEndsTheProcessWithZero) {
    XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "could not start Xvfb for the window (install xvfb)";
    orvex::test::ChildOptions options;
    options.env = server.ChildEnv();
    options.env["ORVEX_GPU_LOG"] = "info";
    orvex::test::TempDir dir;
    options.working_dir = dir.path();
    options.timeout_seconds = 60;
    // RunChild returns only with the child's result, so it runs on its own thread while this one
    // waits for the window and closes it.
    auto child = std::async(std::launch::async, [&] {
        return orvex::test::RunChild(ORVEX_BRIDGE_PROBE_PATH, {"wait", "Close Me"}, options);
    });
    const std::filesystem::path ready = std::filesystem::path(dir.path()) / "ready";
    // The "ready" file in the child's working directory is the signal to go on. After about 30
    // seconds the wait gives up and the checks below report the failure.
    for (int waited_ms = 0; !std::filesystem::exists(ready) && waited_ms < 30'000; ++waited_ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A non-fatal check, so child.get() still runs and the child's output appears in the failure
    // message.
    EXPECT_TRUE(orvex::test::CloseX11Window(server.display(), "Close Me", 30));
    const orvex::test::ChildResult r = child.get();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("init=0\n"));
    EXPECT_THAT(r.out, HasSubstr("Runtime: static guards acquired="));
    EXPECT_THAT(r.out, HasSubstr("Runtime: memory operations="));
    EXPECT_THAT(r.err, HasSubstr("GPU [Frontend] <Info> "));
    EXPECT_THAT(r.err, HasSubstr("Window closed by user\n"));
}

} // namespace
