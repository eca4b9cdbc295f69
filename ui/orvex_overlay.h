// The in-game overlay: one ImGui context drawn into the swapchain image on the presenter's command
// buffer just before the image is presented, with the settings menu, notices, loading screens,
// trophy cards, the game's choice and text-entry dialogs and the performance text. The window
// thread feeds it SDL events; guest threads feed its dialogs. Vulkan types are only declared here,
// so the window and the bridge include it without Vulkan-Hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "ui/orvex_png.h"

union SDL_Event;
struct SDL_Window;

namespace vk {
enum class Format;
class CommandBuffer;
class ImageView;
struct Extent2D;
} // namespace vk

namespace Vulkan {
class Instance;
}

namespace OrvexOverlay {

// Creates the overlay for a swapchain of `format` with `image_count` images, once; the presenter
// calls it. A device that cannot draw the overlay leaves it off for the run.
void Init(const Vulkan::Instance& instance, vk::Format format, u32 image_count);

// Destroys the overlay's device objects once the device has finished its work; the overlay stays
// off afterwards. The presenter's teardown calls it before the instance goes.
void Shutdown();

// Records the overlay into `cmd` over `view` (the swapchain image, in colour-attachment layout);
// nothing when nothing is visible. The presenter's thread, for each visible or loading frame.
void Render(vk::CommandBuffer cmd, vk::ImageView view, vk::Extent2D extent);

// Whether Render would draw anything.
bool Visible();

// Shows `text` in the bottom-right corner for `milliseconds`, replacing any notice. Any thread.
void ShowNotice(const std::string& text, int milliseconds);

// Queues the card of trophy `id` (0 to 127; other ids are ignored).
void ShowTrophy(int id);

// Replaces any open choice list by this one; the initial selection is `initial_index` when it lies
// within the list, else 0.
void BeginChoice(const std::string& title, const std::vector<std::string>& labels,
                 std::vector<OrvexPng::Image> pictures, int initial_index);

// -1 while the list is open, the chosen index once confirmed, -2 once cancelled.
int PollChoice();

// Offers one SDL event; true when the overlay consumed it.
bool HandleEvent(const SDL_Event& event);

// Switches SDL text input on while one of the overlay's text fields wants text, off otherwise.
void UpdateTextInput(SDL_Window* window);

// The UTF-16 units of a UTF-8 text: the length the game's text dialogs count in.
uint32_t Utf16Length(std::string_view text);

// Shows or hides the text-entry window with its prompt, the text typed so far and the most the game
// takes, in UTF-16 units (0: no limit, and none shown).
void SetTextEntry(bool shown, const std::string& prompt, const std::string& text, uint32_t max_length = 0);

// Shows or hides the loading screen of a blocking pipeline warm-up, with its progress.
void SetLoading(bool shown, unsigned done, unsigned total);

// One frame's step of confirming a restart that applied restart-bound settings: once 600 frames
// outside the loading screen have been shown, the settings are saved as confirmed. Render takes
// this step first on every call.
void ConfirmRestart();

// Progress of the pipeline warm-up that runs while the game plays; a total of 0 hides its line.
void SetBackgroundLoading(unsigned done, unsigned total);
struct BackgroundProgress {
    unsigned done = 0;
    unsigned total = 0;
};
// What the background-loading line shows now.
BackgroundProgress BackgroundLoading();

// The overlay owns keyboard and pad now (menu, text entry or choice list open).
bool CapturesInput();

} // namespace OrvexOverlay
