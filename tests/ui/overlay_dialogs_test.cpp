// The game's dialogs and the short-lived windows over it, in frames on the software device: the
// choice list with its keys, buttons and pictures, the text-entry box, notices, the loading screen,
// the background-loading line and trophy cards, and texts from the game shown as written.
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <utility>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/png_writer.h"
#include "tests/ui/overlay_fixture.h"
#include "video_core/screenshot.h"

namespace OverlayTest {
namespace {

using orvex::test::RunsInFreshProcess;
using orvex::test::TempDir;

// Pixels are stored row after row as 4 bytes each, so an 8 x 8 picture holds 256 bytes. A width or
// height of 0 leaves the pixel list empty.
OrvexPng::Image Solid(int width, int height, std::array<u8, 4> rgba) {
    OrvexPng::Image image{width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
    }
    return image;
}

// Shared base of the dialog and trophy tests. The overlay keeps its state outside the fixture, in
// functions called through OrvexOverlay, so whatever a case opens has to be closed again in
// TearDown or it would show up in the next case.
class OverlayDialogTest : public OverlayFixture {
protected:
    // The order matters: first everything that can still show is ended, which may retire pictures,
    // then frames are drawn until those pictures are gone, and the base fixture is torn down last.
    void TearDown() override {
        // Escape goes straight to HandleEvent and cancels a list that a case left waiting. A case
        // must have closed the menu by then, since an open menu takes the keys and the list would
        // stay.
        if (OrvexOverlay::ChoiceShown()) {
            OrvexOverlay::HandleEvent(Key(SDL_KEYDOWN, SDLK_ESCAPE));
        }
        OrvexOverlay::SetTextEntry(false, "", "");
        OrvexOverlay::SetLoading(false, 0, 0);
        OrvexOverlay::SetBackgroundLoading(0, 0);
        DrainTrophyCards();
        // Retired textures go away through rendered frames, not through time, so frames are drawn
        // here. The bound of 8 turns a texture that never goes into a failed expectation below
        // instead of an endless loop.
        for (int i = 0; i < 8 && OrvexOverlay::ChoiceRetiring(); ++i) {
            target.Render();
        }
        EXPECT_FALSE(OrvexOverlay::ChoiceRetiring());
        OverlayFixture::TearDown();
    }

    // Lets every waiting and shown trophy card time out.
    static void DrainTrophyCards() {
        // The cases hold this mutex around AdvanceTrophyCard and SetOpen, and so does this helper.
        // The frames in TearDown are drawn after it is released.
        std::scoped_lock lock{OrvexOverlay::imgui_mutex};
        // A step is 10,000,000 ms, far beyond the 5200 ms of a card, so a step ends the shown card
        // and brings up the next. One shown and eight waiting cards need nine steps; twelve leave
        // some to spare.
        for (int i = 1; i <= 12; ++i) {
            OrvexOverlay::AdvanceTrophyCard(OrvexOverlay::SteadyMs() + i * 10'000'000ll);
        }
        OrvexOverlay::AdvanceTrophyCard(0);
    }

    // Sets the menu state directly, without a key event, so that a case about hiding does not
    // depend on the menu keys.
    static void SetMenu(bool open) {
        std::scoped_lock lock{OrvexOverlay::imgui_mutex};
        OrvexOverlay::SetOpen(open);
    }

    // The 720 rows give the scale of 0.75 that the size and position checks multiply by; another
    // height would need other numbers there.
    Target target{InitializedOverlay(), 1280, 720};
};

// Keys and buttons of the choice list: where the selection ends and what the list answers.
TEST_F(OverlayDialogTest, ChoiceListKeysAndButtons) {
    // The repeat count is 0 for a first press and 1 for the repeats a held key sends.
    const auto down = [](SDL_Keycode key, Uint8 repeat = 0) { return Key(SDL_KEYDOWN, key, repeat); };
    const auto pad = [](Uint8 button, bool pressed = true) {
        return PadButton(pressed ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP, 0, button);
    };
    // One list from opening to answer. The result is the index of the confirmed entry, -1 while
    // the list still waits and -2 when it was cancelled or had nothing to confirm.
    struct Case {
        const char* what;
        int entries;
        int initial;
        std::vector<SDL_Event> events;
        int selected;
        int result;
    };
    // The events of a case run in order on one list. For "w and s" the selection goes 1, 0, 2, 0,
    // 1, which wraps once in both directions; for "d-pad" it goes 0, 2, 1, 2.
    const Case cases[] = {
        {"initial index beyond the list", 3, 5, {}, 0, -1},
        {"initial index -1", 3, -1, {}, 0, -1},
        {"initial index inside", 3, 2, {}, 2, -1},
        {"Up on the first wraps to the last", 3, 0, {down(SDLK_UP)}, 2, -1},
        {"Down on the last wraps to the first", 3, 2, {down(SDLK_DOWN)}, 0, -1},
        {"w and s", 3, 1, {down(SDLK_w), down(SDLK_w), down(SDLK_s), down(SDLK_s)}, 1, -1},
        {"repeats move too", 3, 0, {down(SDLK_DOWN), down(SDLK_DOWN, 1)}, 2, -1},
        {"key-ups and button-ups do nothing", 3, 0,
         {Key(SDL_KEYUP, SDLK_DOWN), pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false), pad(SDL_CONTROLLER_BUTTON_A, false)},
         0, -1},
        {"d-pad", 3, 0, {pad(SDL_CONTROLLER_BUTTON_DPAD_UP), pad(SDL_CONTROLLER_BUTTON_DPAD_UP),
                         pad(SDL_CONTROLLER_BUTTON_DPAD_DOWN)}, 2, -1},
        {"other keys and buttons", 3, 1,
         {down(SDLK_a), down(SDLK_TAB), down(SDLK_F1), pad(SDL_CONTROLLER_BUTTON_X),
          pad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)}, 1, -1},
        {"Return confirms", 3, 1, {down(SDLK_RETURN)}, 1, 1},
        {"Space confirms", 3, 2, {down(SDLK_SPACE)}, 2, 2},
        {"keypad Enter confirms", 3, 0, {down(SDLK_DOWN), down(SDLK_KP_ENTER)}, 1, 1},
        {"south confirms", 3, 2, {pad(SDL_CONTROLLER_BUTTON_A)}, 2, 2},
        {"Backspace cancels", 3, 1, {down(SDLK_BACKSPACE)}, 1, -2},
        {"Escape cancels", 3, 1, {down(SDLK_ESCAPE)}, 1, -2},
        {"east cancels", 3, 1, {pad(SDL_CONTROLLER_BUTTON_B)}, 1, -2},
        {"an empty list confirms to -2", 0, 0, {down(SDLK_DOWN), down(SDLK_RETURN)}, 0, -2},
    };
    // The cases share one overlay and run one after another, so a failure is told apart by the
    // trace text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> labels;
        for (int i = 0; i < c.entries; ++i) {
            labels.push_back("entry " + std::to_string(i));
        }
        OrvexOverlay::BeginChoice("Saves", labels, {}, c.initial);
        ASSERT_TRUE(OrvexOverlay::ChoiceShown());
        // Polled before any event, so that the result read at the end is known to come from the
        // events of this case and not from the list before it.
        EXPECT_EQ(OrvexOverlay::PollChoice(), -1);
        EXPECT_TRUE(OrvexOverlay::CapturesInput());
        // The three counters are summed before and after the events. They keep counting across
        // cases, so the difference matters and not the value.
        const u64 sounds = Played(OrvexMenuSounds::Confirm) + Played(OrvexMenuSounds::Cancel) +
                           Played(OrvexMenuSounds::Navigate);
        // Keys that do nothing, such as Tab, and releases are taken too; otherwise they would
        // reach the game behind the dialog.
        for (const SDL_Event& event : c.events) {
            EXPECT_TRUE(Offer(event)) << "every key and button goes to the list";
        }
        EXPECT_EQ(OrvexOverlay::CurrentChoice().selected, c.selected);
        EXPECT_EQ(OrvexOverlay::PollChoice(), c.result);
        // A result other than -1 and a closed list go together: confirming or cancelling ends the
        // list at once, without a frame in between.
        EXPECT_EQ(OrvexOverlay::ChoiceShown(), c.result == -1);
        EXPECT_FALSE(OrvexOverlay::menu_open);
        EXPECT_EQ(Played(OrvexMenuSounds::Confirm) + Played(OrvexMenuSounds::Cancel) +
                      Played(OrvexMenuSounds::Navigate),
                  sounds)
            << "the list plays no menu sounds";
        // Cases that end in -1 leave their list open; it is cancelled here so that the next case
        // begins with none shown.
        if (OrvexOverlay::ChoiceShown()) {
            Offer(down(SDLK_ESCAPE));
        }
    }
}

// Offer gives false for an event the overlay leaves to others. A stick pushed to 30000 counts
// among them, so the stick does not move the selection as the d-pad does.
TEST_F(OverlayDialogTest, EventsThatAreNeitherKeysNorButtonsPassTheList) {
    OrvexOverlay::BeginChoice("Saves", {"a", "b"}, {}, 0);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    for (const SDL_Event& event : {text, motion, PadAxis(0, SDL_CONTROLLER_AXIS_LEFTY, 30000), PadRemoved(0)}) {
        EXPECT_FALSE(Offer(event)) << event.type;
    }
    EXPECT_EQ(OrvexOverlay::PollChoice(), -1);
    EXPECT_EQ(OrvexOverlay::CurrentChoice().selected, 0);
}

// Green pixels of the last frame.
u32 GreenPixels(const Target& target) {
    // The match is exact in all four channels, so pixels blended at a picture's edge are not
    // counted. Callers therefore allow a margin of about the length of the edges.
    return static_cast<u32>(std::count(target.pixels.begin(), target.pixels.end(), Pixel{0, 255, 0, 255}));
}

TEST_F(OverlayDialogTest, OnePictureMakesEveryEntryReserveItsArea) {
    const float s = 0.75f;  // 720 rows
    OrvexOverlay::BeginChoice("Saves", {"first", "second", "third"}, {}, 0);
    // The first list has no pictures and gives the height and the green count that the second one
    // is compared with.
    target.RenderSettled();
    ImGuiWindow* window = ImGui::FindWindowByName("##choice");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Active);
    // All three lines together stay under 96 pixels, the height of a single picture area at this
    // scale (128 x 0.75).
    const float plain_height = window->ContentSize.y;
    EXPECT_LT(plain_height, 128 * s) << "without pictures the entries are lines of text";
    EXPECT_EQ(GreenPixels(target), 0u);

    // Two pictures for three entries: the first is empty, the second is green, and the third is
    // left out so that the list has to fill it in.
    std::vector<OrvexPng::Image> pictures(2);
    pictures[1] = Solid(8, 8, {0, 255, 0, 255});
    OrvexOverlay::BeginChoice("Saves", {"first", "second", "third"}, std::move(pictures), 0);
    // This has to be read before the next frame, because drawing turns the pictures into textures
    // and empties the list of sizes. The outer parentheses keep the commas within the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(OrvexOverlay::CurrentChoice().picture_sizes,
              (std::vector<std::pair<int, int>>{{0, 0}, {8, 8}, {0, 0}}))
        << "one picture per entry, missing ones empty";
    target.RenderSettled();
    // The state after drawing: an entry without a picture has a null texture but keeps its place,
    // so the textures still line up with the entries by index.
    const OrvexOverlay::ChoiceState state = OrvexOverlay::CurrentChoice();
    EXPECT_TRUE(state.picture_sizes.empty()) << "the pictures became textures";
    ASSERT_EQ(state.textures.size(), 3u);
    EXPECT_EQ(state.textures[0], nullptr);
    EXPECT_NE(state.textures[1], nullptr);
    EXPECT_EQ(state.textures[2], nullptr);
    // Three areas of 96 pixels make at least 288. The window pointer from the first list still
    // serves, as the second list draws into the window of the same name.
    EXPECT_GE(window->ContentSize.y, 3 * 128 * s) << "three picture areas, two of them empty";
    // The area is 171 x 96 = 16416 pixels, and the count may be off by 356. The picture itself is
    // square, so this also shows that it covers the wide area without bars at the sides.
    const u32 area = static_cast<u32>(228 * s) * static_cast<u32>(128 * s);
    EXPECT_NEAR(GreenPixels(target), area, 228 + 128) << "the one picture fills its area";
}

// No frame is drawn here, so the pictures are counted as they were handed over, before they become
// textures.
TEST_F(OverlayDialogTest, SurplusPicturesAreDroppedAndAListStartsAfresh) {
    std::vector<OrvexPng::Image> pictures;
    for (int i = 0; i < 4; ++i) {
        pictures.push_back(Solid(2, 2, {0, 255, 0, 255}));
    }
    // Four pictures for two labels: the labels decide the length, and the two last pictures go.
    OrvexOverlay::BeginChoice("One", {"only", "two"}, std::move(pictures), 1);
    EXPECT_EQ(OrvexOverlay::CurrentChoice().picture_sizes.size(), 2u);
    Offer(Key(SDL_KEYDOWN, SDLK_RETURN));
    EXPECT_EQ(OrvexOverlay::PollChoice(), 1);
    // The confirmed result 1 of the first list would otherwise be read as an answer to this one,
    // although nobody has chosen yet.
    OrvexOverlay::BeginChoice("Again", {"x"}, {}, 0);
    EXPECT_EQ(OrvexOverlay::PollChoice(), -1) << "a new list resets the result";
    EXPECT_EQ(OrvexOverlay::CurrentChoice().title, "Again");
}

TEST_F(OverlayDialogTest, TheListHidesWhileTheMenuIsOpenAndKeepsItsSelection) {
    OrvexOverlay::BeginChoice("Saves", {"a", "b", "c"}, {}, 0);
    // Moves the selection from 0 to 1, so that a list that was reset while hidden would be
    // noticed.
    Offer(Key(SDL_KEYDOWN, SDLK_DOWN));
    target.RenderSettled();
    ASSERT_TRUE(ImGui::FindWindowByName("##choice")->Active);

    // Hiding takes effect with the next frame; the list itself stays open and its result stays -1.
    SetMenu(true);
    target.Render();
    EXPECT_FALSE(ImGui::FindWindowByName("##choice")->Active);
    EXPECT_TRUE(OrvexOverlay::ChoiceShown()) << "hidden, still waiting";
    // Offer is true here as well, but because the menu takes the key. Had the list seen these two,
    // Down would have moved to 2 and Return would have answered 2.
    EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_DOWN)));
    Offer(Key(SDL_KEYDOWN, SDLK_RETURN));
    EXPECT_EQ(OrvexOverlay::CurrentChoice().selected, 1) << "the open menu takes the keys";
    EXPECT_EQ(OrvexOverlay::PollChoice(), -1);

    SetMenu(false);
    target.Render();
    EXPECT_TRUE(ImGui::FindWindowByName("##choice")->Active);
    EXPECT_EQ(OrvexOverlay::CurrentChoice().selected, 1);
}

// The overlay's own keys and the pad's menu chord still work over the list: Insert and R3+L2
// open the menu, which hides the list, and close it again, which shows it as it was; F12 takes a
// screenshot. None of them moves, confirms or cancels the list.
TEST_F(OverlayDialogTest, MenuKeysAndTheScreenshotKeyPassTheList) {
    OrvexOverlay::BeginChoice("Saves", {"a", "b", "c"}, {}, 1);
    target.RenderSettled();
    ASSERT_TRUE(ImGui::FindWindowByName("##choice")->Active);
    // Drops requests left from before, so that the count below comes from F12 alone. The call
    // returns the number of waiting requests and clears them.
    VideoCore::ConsumeGameOnlyScreenshotRequests();
    EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_F12)));
    // The release is taken as well but asks for no second screenshot, which the count of 1 below
    // proves.
    EXPECT_TRUE(Offer(Key(SDL_KEYUP, SDLK_F12)));
    EXPECT_EQ(VideoCore::ConsumeGameOnlyScreenshotRequests(), 1) << "F12 asked for a screenshot";

    // The trigger is pulled before the stick is pressed and let go after it, so both are held at
    // once. Everything is released at the end, so the next call begins from an untouched pad.
    const auto chord = [] {
        EXPECT_TRUE(Offer(PadAxis(0, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000)));
        EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONDOWN, 0, SDL_CONTROLLER_BUTTON_RIGHTSTICK)));
        EXPECT_TRUE(Offer(PadButton(SDL_CONTROLLERBUTTONUP, 0, SDL_CONTROLLER_BUTTON_RIGHTSTICK)));
        EXPECT_TRUE(Offer(PadAxis(0, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0)));
    };
    const std::pair<const char*, std::function<void()>> toggles[] = {
        {"Insert", [] { EXPECT_TRUE(Offer(Key(SDL_KEYDOWN, SDLK_INSERT))); EXPECT_TRUE(Offer(Key(SDL_KEYUP, SDLK_INSERT))); }},
        {"R3+L2", chord},
    };
    // Both ways run the same round twice: once to open the menu and once to close it. The
    // selection begins at 1, so that a key reaching the list in either direction would show as 0
    // or 2.
    for (const auto& [what, toggle] : toggles) {
        SCOPED_TRACE(what);
        toggle();
        EXPECT_TRUE(OrvexOverlay::menu_open) << "the menu did not open";
        target.Render();
        EXPECT_FALSE(ImGui::FindWindowByName("##choice")->Active) << "the open menu hides the list";
        toggle();
        EXPECT_FALSE(OrvexOverlay::menu_open) << "the menu did not close";
        target.RenderSettled();
        EXPECT_TRUE(ImGui::FindWindowByName("##choice")->Active);
        EXPECT_TRUE(OrvexOverlay::ChoiceShown());
        EXPECT_EQ(OrvexOverlay::PollChoice(), -1);
        EXPECT_EQ(OrvexOverlay::CurrentChoice().selected, 1);
    }
}

// Follows one texture from the closing of its list to its release: it goes to the retired list,
// the renderer destroys it over some frames, and the frame after that frees it.
TEST_F(OverlayDialogTest, ARetiredPictureIsFreedOnlyOnceTheRendererHasDestroyedIt) {
    OrvexOverlay::BeginChoice("Saves", {"a"}, {{Solid(4, 4, {0, 255, 0, 255})}}, 0);
    // The first frame creates the texture; before it there is no pointer to follow.
    target.Render();
    const OrvexOverlay::Texture* texture = OrvexOverlay::CurrentChoice().textures.at(0);
    ASSERT_NE(texture, nullptr);
    Offer(Key(SDL_KEYDOWN, SDLK_RETURN));
    EXPECT_FALSE(OrvexOverlay::ChoiceShown());
    EXPECT_TRUE(OrvexOverlay::ChoiceRetiring());
    EXPECT_TRUE(OrvexOverlay::Visible()) << "frames go on until the texture is gone";
    // The retired list holds the very same texture, not a copy. The cast only matches the element
    // type of the list for the comparison.
    ASSERT_EQ(OrvexOverlay::CurrentChoice().retired, (std::vector<OrvexOverlay::Texture*>{
                                                          const_cast<OrvexOverlay::Texture*>(texture)}));

    int frames = 0;
    bool seen_destroyed = false;
    // While the pointer is in the retired list the texture still exists, so its status may be
    // read. After the loop it has been freed and must not be touched.
    while (!OrvexOverlay::CurrentChoice().retired.empty()) {
        // Ends the case with a failure if the texture is never freed.
        ASSERT_LT(frames, 10);
        EXPECT_FALSE(seen_destroyed) << "freed in the frame after it read destroyed";
        // Read before the frame is drawn. If it says destroyed, the coming frame has to empty the
        // retired list; a further round would fail the expectation above.
        seen_destroyed = texture->status == OrvexOverlay::TextureStatus::Destroyed;
        target.Render();
        ++frames;
    }
    EXPECT_TRUE(seen_destroyed);
    // The frame that retires the texture and one for each swapchain image must pass first, since
    // an earlier frame may still be drawing from it.
    EXPECT_GE(frames, 1 + static_cast<int>(SwapchainImages)) << "the frames in flight may still read it";
    EXPECT_FALSE(OrvexOverlay::ChoiceRetiring());
    EXPECT_FALSE(OrvexOverlay::Visible());
}

TEST_F(OverlayDialogTest, TheTextEntryBoxShowsAlsoOverTheMenu) {
    EXPECT_FALSE(OrvexOverlay::CapturesInput());
    // The box captures input from this call on, before any frame has drawn it.
    OrvexOverlay::SetTextEntry(true, "Name", "Brasmere");
    EXPECT_TRUE(OrvexOverlay::Visible());
    EXPECT_TRUE(OrvexOverlay::CapturesInput());
    target.RenderSettled();
    // WindowGlyphs gives the drawn characters without spaces, so the expected text is written
    // without them. The underscore after the entered text is the cursor.
    EXPECT_EQ(WindowGlyphs("##text_entry"),
              "Name" "Brasmere_" "Keyboard:type,Backspacetoerase,Enter=OK,Esc=cancel"
              "Controller:Cross(A)=OK,Circle(B)=cancel");
    // Unlike the choice list, the box stays active while the menu is open.
    SetMenu(true);
    target.Render();
    EXPECT_TRUE(ImGui::FindWindowByName("##text_entry")->Active);
    SetMenu(false);
    OrvexOverlay::SetTextEntry(false, "Name", "Brasmere");
    EXPECT_FALSE(OrvexOverlay::CapturesInput());
    // The text entry has ended, yet one more frame is wanted, so that the closed menu does not
    // stay on the screen.
    EXPECT_TRUE(OrvexOverlay::Visible()) << "the closed menu's window is left out of one more frame";
    target.Render();
    EXPECT_FALSE(OrvexOverlay::Visible());
}

// A text longer than a line of the widest box wraps inside it, so its end and the cursor after it
// are drawn; the game's maximum length is shown under it.
TEST_F(OverlayDialogTest, ALongTextWrapsWithinTheBoxAndTheLimitIsShown) {
    std::string text;
    // Ten words of 6 characters and twenty of 7, with their spaces, make 200; the 150 letters
    // added below bring the text to 350.
    for (int i = 0; i < 30; ++i) {
        text += "word" + std::to_string(i) + " ";
    }
    // This word has no space to break at, so it has to be split inside the word to stay in the
    // box.
    text += std::string(150, 'z');  // and one word longer than a line
    OrvexOverlay::SetTextEntry(true, "Name", text, 400);
    target.RenderSettled();
    ImGuiWindow* box = ImGui::FindWindowByName("##text_entry");
    ASSERT_NE(box, nullptr);
    EXPECT_LE(box->Pos.x + box->Size.x, 1280.0f);
    EXPECT_GE(box->Pos.x, 0.0f);
    // Spaces are taken out to match WindowGlyphs, but the number shown counts them: the box reads
    // 350/400 while 320 characters are compared.
    std::string unspaced;
    for (const char c : text) {
        if (c != ' ') unspaced += c;
    }
    EXPECT_THAT(WindowGlyphs(box), testing::HasSubstr("Name" + unspaced + "_" + std::to_string(text.size()) + "/400characters"));
    // A limit of 0 means no limit, so the line with the count is left out.
    OrvexOverlay::SetTextEntry(true, "Name", "short", 0);
    target.RenderSettled();
    EXPECT_THAT(WindowGlyphs("##text_entry"), testing::Not(testing::HasSubstr("characters"))) << "no limit, none shown";
}

TEST_F(OverlayDialogTest, ANewNoticeReplacesTheOldAndRestartsItsTime) {
    OrvexOverlay::ShowNotice("first notice", 40);
    OrvexOverlay::ShowNotice("Screenshot saved", 3000);
    // 80 ms is longer than the 40 ms of the first notice and well within the 3000 ms of the
    // second. If the old end time had been kept, nothing would be visible now.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_TRUE(OrvexOverlay::Visible());
    target.RenderSettled();
    EXPECT_EQ(WindowGlyphs("##notice"), "Screenshotsaved");
}

TEST_F(OverlayDialogTest, TheLoadingScreenAndItsProgress) {
    // With a total of 0 there is no share to work out, so the screen shows its general line and no
    // percentage.
    OrvexOverlay::SetLoading(true, 0, 0);
    EXPECT_TRUE(OrvexOverlay::Visible());
    target.RenderSettled();
    ImGuiWindow* window = ImGui::FindWindowByName("##loading");
    ASSERT_TRUE(window != nullptr && window->Active);
    EXPECT_EQ(WindowGlyphs("##loading"), "Preparinggraphics..." "Thefirststartafteranupdatetakeslonger.");
    // 512 pixels wide and centred: the middle lies at 640, 360, give or take a pixel for rounding.
    EXPECT_FLOAT_EQ(window->Size.x, 0.4f * 1280);
    EXPECT_NEAR(window->Pos.x + window->Size.x / 2, 640, 1);
    EXPECT_NEAR(window->Pos.y + window->Size.y / 2, 360, 1);

    // 3 of 4 is 75%, drawn twice: once by itself and once next to the count.
    OrvexOverlay::SetLoading(true, 3, 4);
    target.RenderSettled();
    EXPECT_EQ(WindowGlyphs("##loading"), "Loadingshadercache..." "75%" "3/4(75%)" "Thefirststartafteranupdatetakeslonger.");
    // Switching off wins over the numbers still passed, and the screen is gone without a further
    // frame.
    OrvexOverlay::SetLoading(false, 3, 4);
    EXPECT_FALSE(OrvexOverlay::Visible());
}

TEST_F(OverlayDialogTest, TheBackgroundLineHidesUnderTheLoadingScreenAndTheMenu) {
    // 1 of 3 is shown as the whole number 33%.
    OrvexOverlay::SetBackgroundLoading(1, 3);
    EXPECT_TRUE(OrvexOverlay::Visible());
    target.RenderSettled();
    ImGuiWindow* line = ImGui::FindWindowByName("##background_loading");
    ASSERT_TRUE(line != nullptr && line->Active);
    EXPECT_EQ(WindowGlyphs("##background_loading"), "Loadingshadercache33%");
    // The margin of 12 becomes 9 pixels at this scale: the line begins at x = 9 and its lower edge
    // lies at y = 711.
    EXPECT_NEAR(line->Pos.x, 12 * 0.75f, 0.5f);
    EXPECT_NEAR(line->Pos.y + line->Size.y, 720 - 12 * 0.75f, 0.5f);

    OrvexOverlay::SetLoading(true, 0, 0);
    target.Render();
    EXPECT_FALSE(line->Active) << "under the loading screen";
    // The loading screen ends before the menu opens, so that each is seen to hide the line by
    // itself. The window pointer stays good, as ImGui keeps a window that is not drawn.
    OrvexOverlay::SetLoading(false, 0, 0);
    SetMenu(true);
    target.Render();
    EXPECT_FALSE(line->Active) << "under the menu";
    SetMenu(false);
    target.Render();
    EXPECT_TRUE(line->Active);
    OrvexOverlay::SetBackgroundLoading(3, 0);
    EXPECT_FALSE(OrvexOverlay::Visible()) << "a total of 0 ends it";
}

// The catalogue has one trophy per line: id, grade, name and detail, parted by tabs. The lines
// below each bend one rule of that form.
TEST(OverlayTrophyCatalog, LinesIdsGradesAndPieces) {
    TempDir dir;
    const std::string long_detail(1300, 'x');
    const std::string path = dir.Write("index.tsv", "1\tG\tGold one\tIts detail\n"
                                                    "2\t\tNo grade\tDetail\r\n"
                                                    "3\tS\tShort line\n"
                                                    "4\tP\tFirst name\tfirst\n"
                                                    "4\tP\tLater name\tlater\r"
                                                    "\n"
                                                    "5\tS\tLong\t" + long_detail + "\n"
                                                    "6\tS\t\t\n"
                                                    "7x\tBronzed\tName\twith\ttabs\n");
    const OrvexOverlay::TrophyCatalog catalog = OrvexOverlay::ReadTrophyCatalog(path);
    const auto text = [&](int id) {
        // Looks the id up without adding it, and gives "(none)" for a line that was rejected,
        // which differs from an entry with empty texts such as id 6.
        const auto found = catalog.find(id);
        return found == catalog.end() ? std::string{"(none)"}
                                      : std::string{found->second.grade} + "|" + found->second.name + "|" +
                                            found->second.detail;
    };
    EXPECT_EQ(text(1), "G|Gold one|Its detail");
    EXPECT_EQ(text(2), "B|No grade|Detail") << "an empty grade is bronze; CR and LF are cut";
    EXPECT_EQ(text(3), "(none)") << "fewer than three tabs";
    EXPECT_EQ(text(4), "P|Later name|later") << "a later line wins";
    EXPECT_EQ(text(5), "S|Long|" + long_detail.substr(0, 1199 - 9)) << "lines are read in pieces of 1199 bytes";
    EXPECT_EQ(text(6), "S||");
    // Only the first three tabs part the fields; a later one belongs to the detail.
    EXPECT_EQ(text(7), "B|Name|with\ttabs") << "the id is read from the start, the grade is a letter";
    // Ids 1, 2, 4, 5, 6 and 7: the rejected line adds nothing, and the two lines for id 4 make one
    // entry.
    EXPECT_EQ(catalog.size(), 6u);
    EXPECT_TRUE(OrvexOverlay::ReadTrophyCatalog(dir / "missing.tsv").empty());
}

TEST(OverlayTrophyWords, LanguagesGradesAndColours) {
    // An empty language gives the English word, and so does a code that is not known, as with "DE"
    // below.
    EXPECT_STREQ(OrvexOverlay::TrophyWord("", 'G'), "Gold");
    EXPECT_STREQ(OrvexOverlay::TrophyWord("de", 'S'), "Silber");
    EXPECT_STREQ(OrvexOverlay::TrophyWord("DE", 'S'), "Silver") << "codes are exact";
    // Grade 0 stands for the heading of the card rather than a grade.
    EXPECT_STREQ(OrvexOverlay::TrophyWord("fr", 0), "Trophée obtenu");
    EXPECT_STREQ(OrvexOverlay::TrophyWord("ja", 'P'), "プラチナ");
    EXPECT_STREQ(OrvexOverlay::TrophyWord("zh-Hant", 'B'), "銅");
    // An unknown grade letter falls back to the word for bronze, just as its colour does below.
    EXPECT_STREQ(OrvexOverlay::TrophyWord("es", 'x'), "Bronce");
    EXPECT_STREQ(OrvexOverlay::TrophyWord("ko", 'G'), "골드");
    struct Colour {
        char grade;
        ImVec4 rgba;
    };
    for (const Colour c : {Colour{'G', {0.95f, 0.78f, 0.28f, 1}}, Colour{'P', {0.93f, 0.94f, 0.96f, 1}},
                           Colour{'S', {0.78f, 0.82f, 0.86f, 1}}, Colour{'B', {0.86f, 0.58f, 0.34f, 1}},
                           Colour{'q', {0.86f, 0.58f, 0.34f, 1}}}) {
        const ImVec4 got = OrvexOverlay::TrophyColour(c.grade);
        // The channels are compared exactly, so the numbers above must be the same float literals
        // as in the overlay. The arrays let a failure print all four.
        EXPECT_EQ((std::array{got.x, got.y, got.z, got.w}), (std::array{c.rgba.x, c.rgba.y, c.rgba.z, c.rgba.w}))
            << c.grade;
    }
}

// Trophy cards from a card directory; the catalogue is read once per process, so in a fresh one.
class OverlayTrophyTest : public OverlayDialogTest {
protected:
    static void WriteCards(const TempDir& dir) {
        // Id 6 has an empty name, so its card needs a substitute title. Id 9 carries printf
        // conversions in both texts.
        std::string catalog = "5\tG\tFive\tThe fifth\n"
                              "6\tP\t\tNameless\n"
                              "9\tS\t100%n%s%x\t%n%s detail\n";
        // Ids 10 to 19 for the queue case. The detail is empty, but its tab has to stay, because a
        // line with fewer than three tabs is dropped.
        for (int id = 10; id < 20; ++id) {
            catalog += std::to_string(id) + "\tB\tT" + std::to_string(id) + "\t\n";
        }
        dir.Write("index.tsv", catalog);
        orvex::test::PngPicture picture{4, 4, orvex::test::PngColour::Rgba, 8, {}};
        for (int i = 0; i < 16; ++i) {
            picture.rows.insert(picture.rows.end(), {0, 255, 0, 255});
        }
        // The file name is the id padded to three digits, which is how card 5 finds its picture.
        orvex::test::WriteFileBytes(dir / "005.png", orvex::test::WritePng(picture));
        // One pixel wider than the 1024 a card picture may have, and one row high, so the width
        // alone rules it out.
        picture.width = 1025;
        picture.height = 1;
        picture.rows.clear();
        for (int i = 0; i < 1025; ++i) {
            picture.rows.insert(picture.rows.end(), {0, 255, 0, 255});
        }
        orvex::test::WriteFileBytes(dir / "006.png", orvex::test::WritePng(picture));
    }

    // In the parent: writes the card directory, runs the case in a fresh process with it and gives
    // false. In that process: true.
    static bool InFreshProcessWithCards() {
        // The variable is set in the fresh process, so there the case goes on with its body;
        // without it this is the parent, which returns false.
        if (std::getenv("ORVEX_TEST_FRESH_PROCESS") != nullptr) {
            return true;
        }
        // The directory is a local that outlives the call below, so the cards are there while the
        // fresh process reads them.
        TempDir dir;
        WriteCards(dir);
        RunsInFreshProcess({{"ORVEX_TROPHY_CARD_DIR", dir.path()}, {"ORVEX_TROPHY_LANG", "DE"}});
        return false;
    }
};

TEST_F(OverlayTrophyTest, CardsWithTheirPicturesTextsAndColours) {
    // The parent leaves here; the checks below run in the fresh process.
    if (!InFreshProcessWithCards()) {
        return;
    }
    OrvexOverlay::ShowTrophy(128);
    OrvexOverlay::ShowTrophy(-1);
    EXPECT_FALSE(OrvexOverlay::Visible()) << "ids beyond 0..127 show nothing";

    OrvexOverlay::ShowTrophy(5);
    EXPECT_TRUE(OrvexOverlay::Visible());
    target.RenderSettled();
    // Kept for its end time, which is used further down to finish this card without waiting.
    const OrvexOverlay::TrophyCardState five = OrvexOverlay::CurrentTrophyCard();
    EXPECT_EQ(five.card.name, "Five");
    EXPECT_EQ(five.card.grade, 'G');
    ASSERT_NE(five.texture, nullptr) << "005.png";
    EXPECT_EQ(five.texture->width, 4);
    // The language is "DE" in capitals, which is not an exact code, so the grade is the English
    // word.
    EXPECT_EQ(WindowGlyphs("##trophy_card"), "Gold" "Five" "Thefifth") << "DE is not a language here";
    ImGuiWindow* card = ImGui::FindWindowByName("##trophy_card");
    EXPECT_NEAR(card->Pos.x + card->Size.x, 1280 - 18 * 0.75f, 0.5f);
    EXPECT_NEAR(card->Pos.y, 18 * 0.75f, 0.5f);
    EXPECT_GE(card->Size.x, 340 * 0.75f);
    // 72 x 0.75 gives 54 pixels, so about 2916 green ones are expected, with 108 allowed for the
    // edges.
    const u32 side = static_cast<u32>(72 * 0.75f);
    EXPECT_NEAR(GreenPixels(target), side * side, 2 * side) << "the picture, 72 x s square";
    bool gold = false;
    // Gold is 0.95, 0.78, 0.28, which makes 242, 199 and 71 of 255. One pixel near it is enough,
    // as most pixels of thin letters are blended with the background.
    for (const Pixel& p : target.pixels) {
        gold = gold || (std::abs(p.r - 242) <= 2 && std::abs(p.g - 199) <= 2 && std::abs(p.b - 71) <= 2);
    }
    EXPECT_TRUE(gold) << "the grade word in its colour";

    {
        std::scoped_lock lock{OrvexOverlay::imgui_mutex};
        OrvexOverlay::ShowTrophy(6);
        OrvexOverlay::ShowTrophy(9);
        OrvexOverlay::ShowTrophy(77);
        // A card is over at exactly its end time, so this call retires card 5 and brings up 6,
        // with 9 and 77 still waiting.
        OrvexOverlay::AdvanceTrophyCard(five.until_ms);
    }
    const OrvexOverlay::TrophyCardState six = OrvexOverlay::CurrentTrophyCard();
    EXPECT_EQ(six.card.name, "Trophy") << "an empty name";
    EXPECT_EQ(six.card.detail, "Nameless");
    EXPECT_EQ(six.texture, nullptr) << "a picture over 1024 pixels is dropped";
    // Card pictures go into the same retired list as those of the choice list, which is why
    // TearDown also waits for them.
    EXPECT_EQ(OrvexOverlay::CurrentChoice().retired.size(), 1u) << "the previous picture is retired";
    {
        std::scoped_lock lock{OrvexOverlay::imgui_mutex};
        OrvexOverlay::AdvanceTrophyCard(six.until_ms);
    }
    target.RenderSettled();
    EXPECT_EQ(OrvexOverlay::CurrentTrophyCard().card.name, "100%n%s%x");
    EXPECT_EQ(WindowGlyphs("##trophy_card"), "Silver" "100%n%s%x" "%n%sdetail") << "texts are shown as written";
    {
        std::scoped_lock lock{OrvexOverlay::imgui_mutex};
        OrvexOverlay::AdvanceTrophyCard(OrvexOverlay::CurrentTrophyCard().until_ms);
    }
    // Id 77 is not in the catalogue; it still gets a card, with the substitute title and the
    // bronze grade. It was the last, so the queue is empty.
    const OrvexOverlay::TrophyCardState unknown = OrvexOverlay::CurrentTrophyCard();
    EXPECT_EQ(unknown.card.name, "Trophy");
    EXPECT_EQ(unknown.card.grade, 'B');
    EXPECT_TRUE(unknown.queued.empty());
}

TEST_F(OverlayTrophyTest, TenUnlocksLeaveTheLastEightShownOldestFirstEachForItsTime) {
    if (!InFreshProcessWithCards()) {
        return;
    }
    // Ten cards meet a queue of eight, so T10 and T11 are pushed out. No time has been advanced
    // yet, so none has moved from the queue to the screen.
    for (int id = 10; id < 20; ++id) {
        OrvexOverlay::ShowTrophy(id);
    }
    EXPECT_EQ(OrvexOverlay::CurrentTrophyCard().queued,
              (std::vector<std::string>{"T12", "T13", "T14", "T15", "T16", "T17", "T18", "T19"}));
    // From here on time is a number passed in. The eight cards take 8 x 5200 = 41600 ms without
    // any waiting.
    s64 now = OrvexOverlay::SteadyMs();
    // Held to the end of the case, which draws no frame. It is released before TearDown, where
    // DrainTrophyCards takes the mutex again.
    std::scoped_lock lock{OrvexOverlay::imgui_mutex};
    for (int id = 12; id < 20; ++id) {
        OrvexOverlay::AdvanceTrophyCard(now);
        const OrvexOverlay::TrophyCardState state = OrvexOverlay::CurrentTrophyCard();
        EXPECT_EQ(state.card.name, "T" + std::to_string(id));
        EXPECT_EQ(state.until_ms, now + 5200);
        // One millisecond before the end the card must still be there; the next round passes the
        // full 5200 and gets the next card.
        OrvexOverlay::AdvanceTrophyCard(now + 5199);
        EXPECT_EQ(OrvexOverlay::CurrentTrophyCard().card.name, "T" + std::to_string(id)) << "a card stays 5200 ms";
        now += 5200;
    }
    // The last card is still up, as its end has not been passed in yet, and it counts as pending
    // although the queue is empty.
    EXPECT_TRUE(OrvexOverlay::TrophyPending());
    OrvexOverlay::AdvanceTrophyCard(now);
    EXPECT_TRUE(OrvexOverlay::CurrentTrophyCard().card.name.empty());
    EXPECT_EQ(OrvexOverlay::CurrentTrophyCard().until_ms, 0);
    EXPECT_FALSE(OrvexOverlay::TrophyPending());
}

// In a format string %n would write through an argument that was never passed and %s would read
// one, so a crash or changed text here means that a game text was used as the format.
TEST_F(OverlayDialogTest, GameTextsAreNeverFormatStrings) {
    const std::string text = "100%n%s%d";
    // The same text serves as title and as entry, since both come from the game. The three windows
    // are open together and drawn in the same frames.
    OrvexOverlay::BeginChoice(text, {text}, {}, 0);
    OrvexOverlay::SetTextEntry(true, text, text);
    OrvexOverlay::ShowNotice(text, 3000);
    target.RenderSettled();
    // The > marks the selected entry.
    EXPECT_EQ(WindowGlyphs("##choice"), text + ">" + text + "Up/DownorD-pad:chooseEnterorCross(A):OKEscorCircle(B):cancel");
    EXPECT_THAT(WindowGlyphs("##text_entry"), testing::StartsWith(text + text + "_"));
    EXPECT_EQ(WindowGlyphs("##notice"), text);
}

} // namespace
} // namespace OverlayTest
