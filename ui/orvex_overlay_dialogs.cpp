// The game's choice list and text-entry box as the overlay shows them. This form draws neither: a
// choice list counts as cancelled at once, so no dialog waits on a list nobody sees.
#include "ui/orvex_overlay_internal.h"

namespace OrvexOverlay {

namespace {

std::mutex choice_mutex;
std::optional<ChoiceList> last_choice;

} // namespace

void BeginChoice(const std::string& title, const std::vector<std::string>& labels,
                 std::vector<OrvexPng::Image> pictures, int initial_index) {
    ChoiceList list{title, labels, std::move(pictures), 0};
    list.pictures.resize(labels.size());
    const int count = static_cast<int>(labels.size());
    list.selected = initial_index >= 0 && initial_index < count ? initial_index : 0;
    std::scoped_lock lock{choice_mutex};
    last_choice = std::move(list);
}

int PollChoice() {
    return -2;
}

std::optional<ChoiceList> LastChoice() {
    std::scoped_lock lock{choice_mutex};
    return last_choice;
}

void SetTextEntry(bool, const std::string&, const std::string&) {}

bool TextEntryShown() {
    return false;
}

bool ChoiceShown() {
    return false;
}

bool ChoiceRetiring() {
    return false;
}

bool HandleChoiceEvent(const SDL_Event&) {
    return false;
}

void UpdateChoiceTextures() {}

void DrawTextEntry() {}

void DrawChoice() {}

} // namespace OrvexOverlay
