#include "ui/orvex_overlay.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include <SDL.h>

#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/screenshot.h"

namespace OrvexOverlay {

namespace {

std::mutex choice_mutex;
std::optional<ChoiceList> last_choice;

std::atomic<unsigned> loading_done{0};
std::atomic<unsigned> loading_total{0};
std::atomic<bool> loading{false};

// Frames counted towards the restart confirmation; only the presenter's thread touches it.
u32 confirmation_frames = 0;

// Written by the pipeline cache's thread, read by whoever draws the overlay.
std::atomic<unsigned> background_done{0};
std::atomic<unsigned> background_total{0};

} // namespace

void Init(const Vulkan::Instance&, vk::Format, u32) {}

void Render(vk::CommandBuffer, vk::ImageView, vk::Extent2D) {}

bool Visible() {
    return false;
}

void ShowNotice(const std::string&, int) {}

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

bool HandleEvent(const SDL_Event& event) {
    if ((event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) ||
        event.key.keysym.sym != SDLK_F12) {
        return false;
    }
    if (event.type == SDL_KEYDOWN && event.key.repeat == 0) {
        VideoCore::RequestScreenshot(1);
    }
    return true;
}

void UpdateTextInput(SDL_Window*) {
    if (SDL_IsTextInputActive()) {
        SDL_StopTextInput();
    }
}

void SetTextEntry(bool, const std::string&, const std::string&) {}

void SetLoading(bool shown, unsigned done, unsigned total) {
    loading_done.store(done);
    loading_total.store(total);
    loading.store(shown);
}

void ConfirmRestart() {
    auto& settings = OrvexSettings::Get();
    if (!settings.restart_unconfirmed || loading) {
        return;
    }
    if (++confirmation_frames >= 600) {
        settings.restart_unconfirmed = false;
        OrvexSettings::Save();
        std::printf("Settings: graphics options confirmed after restart\n");
    }
}

void SetBackgroundLoading(unsigned done, unsigned total) {
    // Progress first: a reader that sees the line shown sees its progress.
    background_done.store(done);
    background_total.store(total);
}

BackgroundProgress BackgroundLoading() {
    const unsigned total = background_total.load();
    return {background_done.load(), total};
}

bool CapturesInput() {
    return false;
}

std::optional<ChoiceList> LastChoice() {
    std::scoped_lock lock{choice_mutex};
    return last_choice;
}

} // namespace OrvexOverlay
