#include "ui/orvex_overlay.h"

#include <mutex>

#include <SDL.h>

namespace OrvexOverlay {

namespace {

std::mutex choice_mutex;
std::optional<ChoiceList> last_choice;

} // namespace

void ShowTrophy(int) {}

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

bool HandleEvent(const SDL_Event&) {
    return false;
}

void UpdateTextInput(SDL_Window*) {
    if (SDL_IsTextInputActive()) {
        SDL_StopTextInput();
    }
}

void SetTextEntry(bool, const std::string&, const std::string&) {}

bool CapturesInput() {
    return false;
}

std::optional<ChoiceList> LastChoice() {
    std::scoped_lock lock{choice_mutex};
    return last_choice;
}

} // namespace OrvexOverlay
