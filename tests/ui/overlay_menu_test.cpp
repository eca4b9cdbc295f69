// The settings menu in headless frames with injected events: tabs and their keys, what is saved on
// closing, the restart line and its button, the title page with its popups and the quit event, the
// window's size rule, and the overlay rows disabled while the preview still shows.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/ui/overlay_fixture.h"

namespace OverlayTest {
namespace {

using orvex::test::ReadFile;
using orvex::test::RunsInFreshProcess;
using orvex::test::TempDir;
using testing::HasSubstr;
using testing::Not;

// Computes an item's ID as ImGui does for nested scopes, each name hashed with the ID before it as
// the seed. Tests can thus address an item without drawing it: a button directly in the menu is
// Chain(Menu()->ID, {"Close"}). The names must match the labels in the menu code exactly,
// including their ## parts.
constexpr ImGuiID Chain(ImGuiID seed, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        seed = ImHashStr(name, 0, seed);
    }
    return seed;
}

class MenuTest : public OverlayFixture {
protected:
    void SetUp() override {
        OverlayFixture::SetUp();
        ::setenv("ORVEX_CONFIG", config.c_str(), 1);
        // The settings outlive a single test, so the ones these tests read are put into a known
        // state. Options that need a restart are set equal to their start values, so that no
        // restart line shows until a test changes one.
        auto& s = OrvexSettings::Get();
        s.is_brasmere = false;
        s.menu_tab = 0;
        s.render_resolution = s.start_render_resolution;
        s.engine_fps = s.start_engine_fps;
        s.anisotropy = s.start_anisotropy;
        s.stale_readback = s.start_stale_readback;
        s.deferred_readback = s.start_deferred_readback;
        s.fsr4_supported = false;
        s.upscaler_notice = nullptr;
    }
    // The menu is closed first, while ORVEX_CONFIG still points into the temporary directory,
    // because closing writes changed settings. With the variable unset earlier, that write would
    // go elsewhere.
    void TearDown() override {
        SetMenu(false);
        OrvexSettings::Get().is_brasmere = false;
        OverlayFixture::TearDown();
        ::unsetenv("ORVEX_CONFIG");
    }

    // Opens or closes without an event. Tests that care about which events are consumed go through
    // Offer instead.
    static void SetMenu(bool open) {
        std::scoped_lock lock{OrvexOverlay::imgui_mutex};
        OrvexOverlay::SetOpen(open);
    }

    static void Frame(u32 width = 1920, u32 height = 1080) {
        std::scoped_lock lock{OrvexOverlay::imgui_mutex};
        OrvexOverlay::BuildFrame(width, height, 16.0f);
    }

    // The menu opened and drawn until ImGui has settled its tab bar and sizes.
    static void Open() {
        SetMenu(true);
        for (int i = 0; i < 3; ++i) {
            Frame();
        }
    }

public:
    // A key's press and release, each followed by a frame.
    static void TapKey(SDL_Keycode key) {
        // A public way to Tap for FocusWithArrows, which is a free function and cannot call a
        // protected member.
        Tap(key);
    }

protected:
    // A key's press and release, each followed by a frame.
    static void Tap(SDL_Keycode key) {
        EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, key)));
        Frame();
        // The release is consumed only while the menu is still open. A key that closes the menu
        // therefore cannot be sent with this helper; such tests offer the press alone and draw a
        // frame themselves.
        EXPECT_TRUE(Offer(Key(SDL_KEYUP, key)));
        Frame();
    }

    static void TapPad(Uint8 button) {
        // Pad 0 becomes the owner with its first press if the menu has none, which is why its
        // buttons are heard after an opening without a pad.
        EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, 0, button)));
        Frame();
        EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONUP, 0, button)));
        Frame();
    }

    static ImGuiWindow* Menu() {
        // ImGui hashes a window name only from its ### on, so the window is found whatever heading
        // stands before it. The result is null until the menu has been drawn once.
        return ImGui::FindWindowByName((std::string{"###"} + OrvexOverlay::MenuWindowId).c_str());
    }

    // Glyphs of the menu window and the child windows inside it.
    static std::string MenuGlyphs() {
        ImGuiWindow* menu = Menu();
        std::string text = WindowGlyphs(menu);
        for (ImGuiWindow* window : GImGui->Windows) {
            if (window != menu && window->RootWindow == menu) {
                // The bar keeps a search text from matching across the border between two windows.
                // Glyph text carries no spaces, so expectations are written without them, as in
                // "Showoverlay".
                text += "|" + WindowGlyphs(window);
            }
        }
        return text;
    }

    // The tab body's child window, whose ID stack the tab's rows start from.
    static ImGuiWindow* Body() {
        for (ImGuiWindow* window : GImGui->Windows) {
            // ImGui keeps windows it no longer draws, so Active is needed to skip the bodies of
            // tabs shown earlier. A child's full name also holds its parent's name and an ID,
            // hence the search for a part of it.
            if (window->Active && window->ParentWindow == Menu() && std::string_view{window->Name}.find("##body") !=
                                                                          std::string_view::npos) {
                return window;
            }
        }
        return nullptr;
    }

    // Presses an item as the pad's activate would, on the next frame, and draws that frame.
    static void Activate(ImGuiID id) {
        {
            std::scoped_lock lock{OrvexOverlay::imgui_mutex};
            ImGui::ActivateItem(id);
        }
        // The first frame takes the activation and the second draws what came of it, such as a
        // popup that it opened. A disabled item ignores the activation without any error.
        Frame();
        Frame();
    }

    // A settings row nests its control under the table and then the label, and the control itself
    // is named "##value".
    static ImGuiID RowControl(ImGuiWindow* window, const char* table, const char* label) {
        return Chain(window->ID, {table, label, "##value"});
    }

    // Members are initialised in the order of declaration, so the directory has to stand before
    // the path built from it.
    TempDir dir;
    std::string config = dir / "orvex.ini";
};

TEST_F(MenuTest, OpensOnTheSavedTabAndSwitchesWithKeysAndShoulders) {
    OrvexSettings::Get().menu_tab = 3;
    Open();
    EXPECT_THAT(MenuGlyphs(), HasSubstr("Showoverlay"));
    // There are four tabs, 0 to 3, and this one starts from 3, so the step forward has to wrap.
    Tap(SDLK_e);
    EXPECT_EQ(OrvexSettings::Get().menu_tab, 0) << "E on the last tab wraps to the first";
    // The tap has changed the tab setting; one more frame is drawn before the glyphs are read, so
    // that they show the new tab's rows.
    Frame();
    EXPECT_THAT(MenuGlyphs(), HasSubstr("Vibration"));
    Tap(SDLK_q);
    EXPECT_EQ(OrvexSettings::Get().menu_tab, 3) << "Q on the first tab goes to the last";
    Frame();
    EXPECT_THAT(MenuGlyphs(), HasSubstr("Showoverlay"));
    // Two steps to the right from tab 3 go over 0 to 1, so the shoulders wrap just as the keys do.
    TapPad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    TapPad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    EXPECT_EQ(OrvexSettings::Get().menu_tab, 1);
    TapPad(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    EXPECT_EQ(OrvexSettings::Get().menu_tab, 0);
    Tap(SDLK_q);
    Frame();
    EXPECT_THAT(MenuGlyphs(), HasSubstr("Showoverlay"));

    // Switching tabs writes nothing by itself; the file appears only when the menu closes.
    EXPECT_FALSE(std::filesystem::exists(config));
    EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_INSERT)));
    EXPECT_FALSE(OrvexOverlay::menu_open);
    EXPECT_THAT(ReadFile(config), HasSubstr("menu_tab=3\n")) << "the tab is saved on close";
}

TEST_F(MenuTest, ClosingWithoutAChangeWritesNothing) {
    // Opening on a saved tab selects it from code. If that, or the first drawing of its rows,
    // counted as a change, closing would write a file here.
    for (const int tab : {0, 1, 2, 3}) {
        OrvexSettings::Get().menu_tab = tab;
        Open();
        EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_ESCAPE)));
        EXPECT_FALSE(OrvexOverlay::menu_open);
        EXPECT_FALSE(std::filesystem::exists(config)) << "tab " << tab;
    }
}

TEST_F(MenuTest, RestartLineCountsChangedRestartOptions) {
    auto& s = OrvexSettings::Get();
    s.menu_tab = 2;
    Open();
    EXPECT_THAT(MenuGlyphs(), Not(HasSubstr("restart(unsaved")));
    // Adding one modulo 6 gives a valid value that differs from the start value whatever that is:
    // 2 becomes 3, and 5 wraps to 0.
    s.render_resolution = (s.start_render_resolution + 1) % 6;
    Frame();
    EXPECT_THAT(MenuGlyphs(), HasSubstr("1changeneedsarestart(unsavedprogressislost).Applyandrestart"));
    // Picks a frame rate that is sure to differ from the start value: 60 if that was 240,
    // otherwise 240.
    s.engine_fps = s.start_engine_fps == 240 ? 60 : 240;
    Frame();
    EXPECT_THAT(MenuGlyphs(), HasSubstr("2changesneedarestart(unsavedprogressislost)."));
    // The count compares current values with start values and does not add up edits, so undoing
    // both changes has to remove the line.
    s.render_resolution = s.start_render_resolution;
    s.engine_fps = s.start_engine_fps;
    Frame();
    EXPECT_THAT(MenuGlyphs(), Not(HasSubstr("restart(unsaved"))) << "values back where they started";
}

TEST_F(MenuTest, ApplyAndRestartNeedsTheRestartCommand) {
    auto& s = OrvexSettings::Get();
    // One test body serves as parent and child. MENU_TEST_SEEN marks the child, and its value is
    // the path to which the restart command copies the saved settings.
    if (const char* seen = std::getenv("MENU_TEST_SEEN"); seen != nullptr) {
        // The child: the button saves the confirmation flag and restarts through the command, which
        // ends this process before any destructor runs.
        std::filesystem::remove_all(dir.path());
        ::setenv("ORVEX_CONFIG", (std::filesystem::path{seen}.parent_path() / "child.ini").c_str(), 1);
        s.menu_tab = 2;
        s.render_resolution = (s.start_render_resolution + 1) % 6;
        Open();
        Activate(Chain(Menu()->ID, {"Apply and restart"}));
        // Only reached when the button did nothing or the restart returned, since a successful
        // restart ends the process inside Activate.
        ADD_FAILURE() << "the process was not restarted";
        return;
    }
    ::unsetenv("ORVEX_RESTART_COMMAND");
    s.menu_tab = 2;
    s.render_resolution = (s.start_render_resolution + 1) % 6;
    Open();
    // Without a command the button is disabled, so the activation has no effect: the flag stays
    // unset and nothing is saved.
    Activate(Chain(Menu()->ID, {"Apply and restart"}));
    EXPECT_FALSE(s.restart_unconfirmed) << "disabled without a command";
    EXPECT_FALSE(std::filesystem::exists(config));

    // readlink writes no terminating zero. The array starts out as zeros and one byte is held
    // back, so the path is a proper string even at full length.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string seen = dir / "seen.ini";
    // The filter makes the child run this test alone. The restart command copies the config as it
    // stands when the command runs, so the copy shows what had been saved by then, not what might
    // be written afterwards.
    const orvex::test::ChildResult child = orvex::test::RunChild(
        self, {"--gtest_filter=MenuTest.ApplyAndRestartNeedsTheRestartCommand"},
        {.env = {{"MENU_TEST_SEEN", seen}, {"ORVEX_RESTART_COMMAND", "cp $ORVEX_CONFIG " + seen}},
         .timeout_seconds = 120});
    EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_THAT(child.out, HasSubstr("Runtime: restarting through"));
    // The command may still be running when the child has already exited, so the copy is awaited
    // for up to 200 x 50 ms, which is 10 seconds.
    for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_THAT(ReadFile(seen), HasSubstr("restart_unconfirmed=1\n")) << "saved before the restart began";
}

TEST_F(MenuTest, MenuSizeRule) {
    struct Case {
        ImVec2 viewport;
        float scale;
        bool title;
        ImVec2 size;
    };
    // The size is 1120 x 760, or 1080 x 650 for the title page, times the scale, with limits of
    // 88% of the viewport's width and 82% of its height. A width of 1000 gives 880 and a height of
    // 800 gives 656; in the other cases the limits do not apply.
    const Case cases[] = {
        {{1920, 1080}, 1.0f, false, {1120, 760}}, {{3840, 2160}, 2.0f, false, {2240, 1520}},
        {{1920, 1080}, 1.0f, true, {1080, 650}},  {{1280, 720}, 0.75f, false, {840, 570}},
        {{1000, 1080}, 1.0f, false, {880, 760}},  {{1920, 800}, 1.0f, false, {1120, 656}},
    };
    for (const Case& c : cases) {
        const ImVec2 size = OrvexOverlay::MenuSize(c.viewport, c.scale, c.title);
        EXPECT_NEAR(size.x, c.size.x, 0.01f) << c.viewport.x << "x" << c.viewport.y;
        EXPECT_NEAR(size.y, c.size.y, 0.01f) << c.viewport.x << "x" << c.viewport.y;
    }
    // The same rule on the drawn window, where the scale comes from the viewport: a height of 1080
    // gives the width 1920, and 2160 gives 3840 and a menu twice the size.
    for (const auto& [height, title, expected] :
         {std::tuple{1080u, false, ImVec2(1120, 760)}, std::tuple{2160u, false, ImVec2(2240, 1520)},
          std::tuple{1080u, true, ImVec2(1080, 650)}}) {
        OrvexSettings::Get().is_brasmere = title;
        SetMenu(true);
        Frame(height * 16 / 9, height);
        EXPECT_NEAR(Menu()->Size.x, expected.x, 0.5f) << height << (title ? " title" : "");
        EXPECT_NEAR(Menu()->Size.y, expected.y, 0.5f) << height << (title ? " title" : "");
        SetMenu(false);
        // Draws the frame without the menu, so that the next size starts from a fresh opening.
        Frame(height * 16 / 9, height);
    }
}

// At 1080p every tab's rows fit its body: nothing, the Overlay tab's About rows included, is left
// for scrolling.
TEST_F(MenuTest, EveryTabFitsA1080pWindow) {
    for (const int tab : {0, 1, 2, 3}) {
        OrvexSettings::Get().menu_tab = tab;
        Open();
        ASSERT_NE(Body(), nullptr);
        // ImGui's largest scroll offset is 0 only when the content is no taller than the window,
        // so a row too many on any tab fails here.
        EXPECT_EQ(Body()->ScrollMax.y, 0.0f) << "tab " << tab;
        if (tab == 3) {
            EXPECT_THAT(MenuGlyphs(), HasSubstr("AboutGame")) << "the About rows are drawn";
        }
        SetMenu(false);
        Frame();
    }
}

// The whole menu, its tab bar included, is drawn in the menu's warm colours: no pixel of it leans
// to blue, as ImGui's own tab colours do.
TEST_F(MenuTest, TheMenuIsDrawnInItsOwnColours) {
    OrvexSettings::Get().menu_tab = 1;
    Target target{*instance, 1920, 1080};
    SetMenu(true);
    // Pixels are needed here, so frames are rendered into the target instead of only built. There
    // are three of them, as in Open, to let the layout settle before the window's rectangle is
    // read.
    for (int i = 0; i < 3; ++i) {
        target.Render();
    }
    const ImVec2 min = Menu()->Pos, max{Menu()->Pos.x + Menu()->Size.x, Menu()->Pos.y + Menu()->Size.y};
    int blue = 0;
    for (u32 y = static_cast<u32>(min.y); y < static_cast<u32>(max.y); ++y) {
        for (u32 x = static_cast<u32>(min.x); x < static_cast<u32>(max.x); ++x) {
            const Pixel p = target.At(x, y);
            // A pixel counts when its blue exceeds its red by more than 24: with red 40, blue 64
            // still passes and 65 is counted. The margin leaves room for greys and blended edges.
            blue += p.b > p.r + 24 ? 1 : 0;
        }
    }
    EXPECT_EQ(blue, 0) << "pixels of the menu that lean to blue";
    // The Image tab's hint names the folder with the separator of this system.
    EXPECT_THAT(MenuGlyphs(), HasSubstr("F12savesascreenshottotheuser/screenshotsfolder."));
}

TEST_F(MenuTest, OverlayItemsAreDisabledWhileTheOverlayIsOffButThePreviewShows) {
    auto& s = OrvexSettings::Get();
    s.menu_tab = 3;
    s.overlay_items = 0x5;  // frame rate and upscaler
    Open();
    const ImGuiID fps = Chain(Body()->ID, {"##overlay_items", "FPS"});
    // The overlay is off, so this press must leave the value at 0x5. Were the checkbox live, it
    // would clear the frame rate bit and give 0x4.
    Activate(fps);
    EXPECT_EQ(s.overlay_items, 0x5u) << "the checkbox is disabled while the overlay is off";
    // The preview keeps showing the chosen items even though the overlay is off and their
    // checkboxes cannot be used.
    EXPECT_THAT(MenuGlyphs(), HasSubstr("FSR3.1"));
    s.overlay_items = 0;
    Frame();
    EXPECT_THAT(MenuGlyphs(), HasSubstr("(nothingselected)"));

    Activate(RowControl(Body(), "##overlay_on", "Show overlay"));
    EXPECT_TRUE(s.show_fps);
    // The same press as before, now that the overlay is on: from 0 it sets the frame rate bit,
    // which gives 0x1.
    Activate(fps);
    EXPECT_EQ(s.overlay_items, 0x1u);
    Frame();
    EXPECT_THAT(MenuGlyphs(), Not(HasSubstr("(nothingselected)")));
    EXPECT_TRUE(OrvexOverlay::dirty);
}

// A closed menu is drawn once more without its window, so the next opening starts afresh: the
// title page's focus is on the output again wherever it was left.
TEST_F(MenuTest, AReopenedTitleMenuStartsOnTheOutputAgain) {
    OrvexSettings::Get().is_brasmere = true;
    Open();
    const ImGuiID output = Chain(Chain(Menu()->ID, {"##brasmere_image"}), {"Output resolution", "##value"});
    ASSERT_EQ(GImGui->NavId, output);
    Tap(SDLK_DOWN);
    // Without this check the last one would prove nothing, as the focus could have stayed on the
    // output the whole time.
    ASSERT_NE(GImGui->NavId, output) << "the focus moved on";

    SetMenu(false);
    EXPECT_TRUE(OrvexOverlay::Visible()) << "one more frame, without the menu";
    Frame();
    EXPECT_FALSE(OrvexOverlay::Visible());
    Open();
    EXPECT_EQ(GImGui->NavId, output) << "the focus starts on the output again";
}

TEST_F(MenuTest, TitlePageProvidersQualityAndSharpening) {
    auto& s = OrvexSettings::Get();
    s.is_brasmere = true;
    // The setting asks for upscaler 2 while support is off, so the page shows Off/Original. Once
    // support is switched on, the same stored value shows as FSR 4, so only the display had fallen
    // back.
    s.upscaler = 2;
    s.output_res = 1;
    Open();
    const ImGuiID table = Chain(Menu()->ID, {"##brasmere_image"});
    EXPECT_EQ(GImGui->NavId, Chain(table, {"Output resolution", "##value"})) << "focus starts on the output";
    std::string glyphs = MenuGlyphs();
    EXPECT_THAT(glyphs, HasSubstr("Upscaling/anti-aliasingOff/Original")) << "FSR 4 is not offered";
    EXPECT_THAT(glyphs, HasSubstr("FSR4v07requiresGPUfeatures"));
    s.fsr4_supported = true;
    Frame();
    EXPECT_THAT(MenuGlyphs(), HasSubstr("Upscaling/anti-aliasingFSR4v07"));
    EXPECT_THAT(MenuGlyphs(), HasSubstr("QualitypresetNativeAA(1080pinput)"));

    // Each row holds the upscaler, the output and the expected text. With upscaler 0 the output
    // makes no difference; with the others it decides the preset, and outputs 2 and 0 lead to the
    // same text.
    const std::tuple<int, int, const char*> quality[] = {
        {0, 1, "Original (1080p input)"},    {0, 3, "Original (1080p input)"},
        {1, 1, "Native AA (1080p input)"},   {2, 3, "Performance (1080p input)"},
        {1, 2, "Custom 1.33x (1080p input)"}, {1, 0, "Custom 1.33x (1080p input)"},
    };
    for (const auto& [upscaler, output, text] : quality) {
        EXPECT_EQ(OrvexOverlay::TitleQualityText(upscaler, output), text) << upscaler << " " << output;
    }

    for (const auto& [upscaler, rcas] : {std::pair{0, true}, std::pair{1, false}}) {
        s.upscaler = upscaler;
        // Set to the opposite first, so the check passes only if SetTitleSharpening has written
        // the flag: on with upscaler 0, off with upscaler 1.
        s.rcas = !rcas;
        OrvexOverlay::SetTitleSharpening(40);
        EXPECT_EQ(s.rcas, rcas) << "upscaler " << upscaler;
        EXPECT_EQ(s.rcas_strength, 40);
        EXPECT_TRUE(s.sharpen);
        // The strength is kept as a percentage and also as a fraction, so 40 has to appear as 0.4
        // as well.
        EXPECT_FLOAT_EQ(s.sharpness, 0.4f);
    }
    OrvexOverlay::SetTitleSharpening(0);
    EXPECT_FALSE(s.sharpen);
    EXPECT_FALSE(s.rcas);
    // MenuTest's SetUp does not set the upscaler, so the value is put in place here for the tests
    // that follow.
    s.upscaler = 1;
}

TEST_F(MenuTest, TitlePopupsCloseWithEscapeAndTheEastButton) {
    OrvexSettings::Get().is_brasmere = true;
    Open();
    for (const auto& [button, popup] : {std::pair{"Exit Game", "Exit Brasmere Tidewright?"},
                                        std::pair{"Restart Game", "Restart game?"}}) {
        Activate(Chain(Menu()->ID, {button}));
        ASSERT_TRUE(OrvexOverlay::ModalOpen(popup)) << button;
        EXPECT_THAT(WindowGlyphs(popup), HasSubstr("Unsavedgameprogresswillbelost.Cancel"));
        // Tap also expects the release to be consumed, which by itself requires that the menu is
        // still open after Escape.
        Tap(SDLK_ESCAPE);
        EXPECT_FALSE(OrvexOverlay::ModalOpen(popup)) << "Escape";
        EXPECT_TRUE(OrvexOverlay::menu_open) << "Escape closes the popup only";

        Activate(Chain(Menu()->ID, {button}));
        ASSERT_TRUE(OrvexOverlay::ModalOpen(popup));
        TapPad(SDL_CONTROLLER_BUTTON_B);
        EXPECT_FALSE(OrvexOverlay::ModalOpen(popup)) << "east button";
        EXPECT_TRUE(OrvexOverlay::menu_open) << "the east button closes the popup only";
    }
    // Offered without its release, unlike TapPad, because the menu closes on this press and the
    // release would no longer be consumed. The close itself happens in the frame that follows.
    EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, 0, SDL_CONTROLLER_BUTTON_B)));
    Frame();
    EXPECT_FALSE(OrvexOverlay::menu_open) << "with no popup open the east button closes the menu";
}

// Moves the keyboard focus onto `target` with the arrow keys: down until it stops moving, then
// along the row. False when it never got there.
bool FocusWithArrows(ImGuiID target) {
    for (const SDL_Keycode key : {SDLK_DOWN, SDLK_RIGHT, SDLK_LEFT}) {
        // The limit of 40 ends the search if the focus goes round in a circle without meeting the
        // target.
        for (int step = 0; step < 40 && GImGui->NavId != target; ++step) {
            const ImGuiID before = GImGui->NavId;
            MenuTest::TapKey(key);
            // An unchanged focus means that there is nothing further in this direction, so the
            // next key is tried from here.
            if (GImGui->NavId == before) {
                break;
            }
        }
    }
    return GImGui->NavId == target;
}

// Return and the keypad's Enter press the focused button, as Space and the pad's south button do:
// the menu's Close, the title page's popup buttons and their Cancel.
TEST_F(MenuTest, ReturnAndKeypadEnterPressTheFocusedButton) {
    for (const SDL_Keycode enter : {SDLK_RETURN, SDLK_KP_ENTER}) {
        SCOPED_TRACE(enter == SDLK_RETURN ? "Return" : "keypad Enter");
        OrvexSettings::Get().is_brasmere = true;
        Open();
        ASSERT_TRUE(FocusWithArrows(Chain(Menu()->ID, {"Exit Game"})));
        Tap(enter);
        ASSERT_TRUE(OrvexOverlay::ModalOpen("Exit Brasmere Tidewright?")) << "Exit Game was not pressed";
        Frame();
        // Makes sure that the focus is on Cancel before Enter is sent, as the same popup also
        // holds the button that exits to the desktop.
        ASSERT_EQ(GImGui->NavId, Chain(ImGui::FindWindowByName("Exit Brasmere Tidewright?")->ID, {"Cancel"}));
        Tap(enter);
        EXPECT_FALSE(OrvexOverlay::ModalOpen("Exit Brasmere Tidewright?")) << "Cancel was not pressed";
        ASSERT_TRUE(OrvexOverlay::menu_open);
        Frame();
        ASSERT_TRUE(FocusWithArrows(Chain(Menu()->ID, {"Close"})));
        EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, enter)));
        Frame();
        EXPECT_FALSE(OrvexOverlay::menu_open) << "Close was not pressed";
        // The frame before this has closed the menu, so the release arrives at a closed menu and
        // is not consumed.
        EXPECT_FALSE(Offer(Key(SDL_KEYUP, enter))) << "the release belongs to the game again";
        Frame();

        // The tabs' menu opens with the focus on its Close button: Insert, then Enter closes it.
        OrvexSettings::Get().is_brasmere = false;
        Open();
        ASSERT_EQ(GImGui->NavId, Chain(Menu()->ID, {"Close"}));
        EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, enter)));
        Frame();
        EXPECT_FALSE(OrvexOverlay::menu_open) << "Close was not pressed";
        EXPECT_FALSE(Offer(Key(SDL_KEYUP, enter)));
        Frame();
    }
}

TEST_F(MenuTest, ExitToDesktopQueuesTheQuitEvent) {
    // In the parent this starts a new process for the test and returns false, so the rest runs
    // only there. SDL's event queue and filter belong to the process and would otherwise be shared
    // with other tests.
    if (!RunsInFreshProcess({})) {
        return;
    }
    OrvexSettings::Get().is_brasmere = true;
    Open();
    // The ASSERT leaves only this lambda when the popup did not open; the checks after the call
    // still run.
    const auto exit = [] {
        Activate(Chain(Menu()->ID, {"Exit Game"}));
        ASSERT_TRUE(OrvexOverlay::ModalOpen("Exit Brasmere Tidewright?"));
        Activate(Chain(ImGui::FindWindowByName("Exit Brasmere Tidewright?")->ID, {"Exit to desktop"}));
    };
    // A filter that drops quit events keeps it from being queued.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    // SDL_PushEvent reports an event dropped by a filter with 0 and not with a negative error, so
    // this covers the failure that a test for negative values alone would miss.
    SDL_SetEventFilter([](void*, SDL_Event* event) { return event->type == SDL_QUIT ? 0 : 1; }, nullptr);
    testing::internal::CaptureStderr();
    exit();
    SDL_SetEventFilter(nullptr, nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("ORVEX: could not queue exit event: "));
    EXPECT_TRUE(OrvexOverlay::ModalOpen("Exit Brasmere Tidewright?")) << "the popup stays open";
    EXPECT_THAT(ReadFile(config), HasSubstr("menu_tab=")) << "the settings are saved first";

    // The popup has stayed open after the failed attempt, so pressing its button again is enough,
    // now without the filter.
    Activate(Chain(ImGui::FindWindowByName("Exit Brasmere Tidewright?")->ID, {"Exit to desktop"}));
    EXPECT_FALSE(OrvexOverlay::ModalOpen("Exit Brasmere Tidewright?"));
    SDL_Event event{};
    // SDL_GETEVENT takes the event out of the queue, so the quit request does not outlive the
    // check.
    EXPECT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT), 1);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// The heading is made once per process, so each form gets a process of its own.
TEST_F(MenuTest, Headings) {
    struct Case {
        bool title;
        const char* glyphs;
        const char* heading;
    };
    const Case cases[] = {
        {false, nullptr, "Menutest(Insert/R3+L2)"},
        {false, "xbox", "Menutest(Insert/RS+LT)"},
        {false, "nintendo", "Menutest(Insert/RS+ZL)"},
        {true, nullptr, "BrasmereTidewright-Graphics"},
    };
    // The parent goes through all cases and starts a process for each. In such a process
    // RunsInFreshProcess returns true in the first pass, when `i` is 0 whatever the case, so the
    // index is read from MENU_TEST_CASE and the return at the end stops the loop.
    for (size_t i = 0; i < std::size(cases); ++i) {
        // An empty optional removes the variable, so a value inherited from the surrounding
        // environment cannot change the default heading.
        std::map<std::string, std::optional<std::string>> env{{"ORVEX_GLYPHS", std::nullopt},
                                                              {"MENU_TEST_CASE", std::to_string(i)}};
        if (cases[i].glyphs != nullptr) {
            env["ORVEX_GLYPHS"] = cases[i].glyphs;
        }
        if (!RunsInFreshProcess(env)) {
            continue;
        }
        const Case& c = cases[std::atoi(std::getenv("MENU_TEST_CASE"))];
        OrvexSettings::Get().is_brasmere = c.title;
        Open();
        const std::string glyphs = MenuGlyphs();
        EXPECT_THAT(glyphs, HasSubstr(c.heading));
        if (c.title) {
            EXPECT_THAT(glyphs, HasSubstr("CloseExitGameRestartGame"));
            // The footer holds the help of the output row, which has the focus.
            EXPECT_THAT(glyphs, HasSubstr("Fixed16:9outputfittedtothewindow."));
        } else {
            EXPECT_THAT(glyphs, HasSubstr("switchtabs.Settingsaresavedinorvex.ini."));
        }
        return;
    }
}

TEST_F(MenuTest, HeldArrowsRepeatTheNavigationCue) {
    OrvexSettings::Get().menu_tab = 2;
    Open();
    const u64 before = Played(OrvexMenuSounds::Navigate);
    EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_DOWN)));
    for (int i = 0; i < 60; ++i) {
        // Forgets when the last cue played. The frames run back to back here, much faster than the
        // time they stand for, so a minimum gap between cues would swallow the repeats.
        OrvexOverlay::MenuSounds().last_navigate_ms = 0;
        Frame();
    }
    EXPECT_TRUE(Offer(Key(SDL_KEYUP, SDLK_DOWN)));
    Frame();
    // The press itself, and a second of repeats at ImGui's rate.
    EXPECT_GT(Played(OrvexMenuSounds::Navigate), before + 5);
}

} // namespace
} // namespace OverlayTest
