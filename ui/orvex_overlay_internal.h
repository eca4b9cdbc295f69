// What the overlay's own files share: its lock and state, the window flags, the texture calls, the
// windows Render builds in its fixed order, and the hooks by which the dialogs and notices keep the
// overlay visible. Only files of the overlay (and its tests and benchmark) include it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <imgui.h>

#include "common/types.h"
#include "ui/orvex_menu_input.h"
#include "ui/orvex_overlay.h"
#include "ui/orvex_overlay_renderer.h"

namespace OrvexMenuSounds {
struct Player;
}

namespace OrvexOverlay {

// Serialises the ImGui context and every dialog's state; taken before the scheduler's submit mutex.
extern std::mutex imgui_mutex;
extern std::atomic<bool> menu_open;
extern std::atomic<bool> initialized;

// Guarded by imgui_mutex.
extern int requested_tab;      // the tab the menu selects on its next frame; -1 none
extern bool focus_graphics;    // start the menu's navigation on its first control or Close next frame
extern bool dirty;             // a menu control changed a setting; saved when the menu closes
extern std::string footer_help;
extern float base_scale;       // UI scale s the style is scaled to
extern bool cancel_was_editing;  // at the start of this frame a popup was open or an item active
extern Texture* menu_art_texture;  // null without menu art
extern int menu_art_size[2];
extern OrvexMenuInput::Controllers menu_controllers;

OrvexMenuSounds::Player& MenuSounds();

// Every passive window: performance text, notice, trophy card, background loading, text entry,
// choice. The loading screen sizes itself.
inline constexpr ImGuiWindowFlags PassiveWindowFlags = ImGuiWindowFlags_NoDecoration |
                                                       ImGuiWindowFlags_AlwaysAutoResize |
                                                       ImGuiWindowFlags_NoInputs |
                                                       ImGuiWindowFlags_NoFocusOnAppearing;
inline constexpr ImGuiWindowFlags LoadingWindowFlags = PassiveWindowFlags & ~ImGuiWindowFlags_AlwaysAutoResize;

// Opens or closes the menu (under imgui_mutex).
void SetOpen(bool open);
// The controller help of the glyph set ORVEX_GLYPHS names: "xbox", "nintendo", else the console's.
const char* PadText(const char* console, const char* xbox, const char* nintendo);
// The menu window: its heading (built once, on the menu's first frame) and the ID that names it
// whatever the heading says.
inline constexpr const char* MenuWindowId = "orvex_menu";
const std::string& MenuHeading();
// The menu's size on appearing, for a viewport of `viewport` pixels at UI scale `scale`.
ImVec2 MenuSize(ImVec2 viewport, float scale, bool title_mode);
// Texture coordinates showing a picture over a region of `width` x `height`, its aspect kept and
// the excess cut equally from both sides.
struct ArtCrop {
    ImVec2 uv0, uv1;
};
ArtCrop CropToFill(float picture_width, float picture_height, float width, float height);
// How many restart-bound settings differ from the values this run started with.
int RestartChanges();
// The title page's read-only quality line for an upscaler and a title output.
std::string TitleQualityText(int upscaler, int output_res);
// The title page's sharpening slider set to `percent`: the upscaler's sharpening, and the final
// sharpening pass only without an upscaler.
void SetTitleSharpening(int percent);

// The performance text of the current settings; empty when no item is chosen.
std::string OverlayText();
// The upscaler's label in the performance text.
const char* UpscalerLabel(int upscaler);

// Textures from RGBA8 pixels (under imgui_mutex). A created texture may be drawn at once; it is
// uploaded before the frame's draws. A retired one stays valid for frames in flight and reads
// Destroyed some frames later, when FreeTexture may take it.
Texture* CreateTexture(int width, int height, const u8* rgba);
void RetireTexture(Texture* texture);
void FreeTexture(Texture* texture);

// A modal popup of this name is open (its window carries the name).
bool ModalOpen(const char* name);

// The windows of one frame, in the order Render builds them.
void DrawLoadingScreen();
void DrawMenu();
void DrawPerformanceText();
void DrawNotice();
void DrawTrophyCard();
void DrawBackgroundLoading();
void DrawTextEntry();
void DrawChoice();

// Steps Render takes before the frame starts: the trophy card's turn at `now_ms` (SteadyMs), and
// the dialog textures made and freed.
void AdvanceTrophyCard(s64 now_ms);
void UpdateChoiceTextures();

// Milliseconds of the steady clock, which notices and trophy cards are timed by.
s64 SteadyMs();

// A trophy card's texts. Grades: 'P' platinum, 'G' gold, 'S' silver, any other bronze.
struct TrophyText {
    char grade = 'B';
    std::string name;
    std::string detail;
};
using TrophyCatalog = std::map<int, TrophyText>;
// The card directory's catalogue: tab-separated id, grade, name and detail per line; empty when the
// file cannot be read.
TrophyCatalog ReadTrophyCatalog(const std::string& path);
// The word for `grade` (0: the "earned" phrase) in `language`, English for any code not known.
const char* TrophyWord(std::string_view language, char grade);
ImVec4 TrophyColour(char grade);

// The trophy card on screen (name empty when none) and the names of those waiting, oldest first.
struct TrophyCardState {
    TrophyText card;
    Texture* texture = nullptr;
    s64 until_ms = 0;
    std::vector<std::string> queued;
};
TrophyCardState CurrentTrophyCard();

// What keeps the overlay visible besides the menu and the performance text.
bool LoadingShown();
bool NoticeShown();
bool TrophyPending();
bool TextEntryShown();
bool ChoiceShown();
bool ChoiceRetiring();

// The choice dialog's own handling of an event while it is shown over a closed menu.
bool HandleChoiceEvent(const SDL_Event& event);

// Dialog textures (the choice list's and the trophy card's) are retired into one list, from which
// UpdateChoiceTextures frees each once the renderer has destroyed it.
void RetireDialogTexture(Texture* texture);
// Retires the choice list's textures and drops its pictures not yet made into textures.
void RetireChoiceTextures();

// The choice list as it stands: title, entries, selection, the sizes of the pictures waiting to
// become textures, the entries' textures and the retired dialog textures not yet freed.
struct ChoiceState {
    std::string title;
    std::vector<std::string> items;
    int selected = 0;
    std::vector<std::pair<int, int>> picture_sizes;
    std::vector<Texture*> textures;
    std::vector<Texture*> retired;
};
ChoiceState CurrentChoice();

// Slots of io.KeysDown beyond SDL's scancodes (which end below 300): pad button b (an SDL game
// controller button) is PadKeySlot + b, the left stick's directions left, right, up and down are
// StickKeySlot + 0 to 3, each down while pushed.
inline constexpr int PadKeySlot = 400;
inline constexpr int StickKeySlot = 420;

// Input as ImGui 1.86 takes it: key and button slots of io.KeysDown, io.NavInputs from the pads.
// FeedFrameInput runs before NewFrame, FinishFrameInput after it; ClearInput forgets everything.
void FeedFrameInput();
void FinishFrameInput();
void ClearInput();
// Forgets the last left-stick direction of every pad.
void ForgetStickDirections();

// The frame time: Step gives the time since the previous call in milliseconds when it is a usable
// frame time (above 0 and below a second), and keeps the smoothed average of those.
struct FrameClock {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> last;
    float average_ms = 0.0f;

    std::optional<float> Step(Clock::time_point now);
};
extern FrameClock frame_clock;

// Frames the overlay has drawn so far.
u64 DrawnFrames();

// The UI scale for an image `height` pixels high.
float UiScale(u32 height);

// One ImGui frame of everything visible, for an image of `extent`, without recording it; under
// imgui_mutex. Render is this followed by recording the draw data.
void BuildFrame(u32 width, u32 height, std::optional<float> frame_ms);

} // namespace OrvexOverlay
