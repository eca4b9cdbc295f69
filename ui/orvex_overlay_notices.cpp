// Short-lived information over the game: the notice in the bottom-right corner, the loading screen
// of a blocking warm-up with the restart confirmation it holds back, the background-loading line
// and trophy cards. The loading screen, the background line and the cards draw nothing yet.
#include <cstdio>

#include "ui/orvex_overlay_internal.h"
#include "ui/orvex_settings.h"

namespace OrvexOverlay {

namespace {

std::atomic<unsigned> loading_done{0};
std::atomic<unsigned> loading_total{0};
std::atomic<bool> loading{false};

// Frames counted towards the restart confirmation; only the presenter's thread touches it.
u32 confirmation_frames = 0;

// Written by the pipeline cache's thread, read by whoever draws the overlay.
std::atomic<unsigned> background_done{0};
std::atomic<unsigned> background_total{0};

constexpr float NoticeMargin = 12.0f;
constexpr float NoticeBackgroundAlpha = 0.6f;

std::mutex notice_mutex;
std::string notice_text;
std::atomic<s64> notice_until{0};  // steady-clock milliseconds

s64 NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void SetLoading(bool shown, unsigned done, unsigned total) {
    loading_done.store(done);
    loading_total.store(total);
    loading.store(shown);
}

bool LoadingShown() {
    return loading;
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

void ShowNotice(const std::string& text, int milliseconds) {
    {
        std::scoped_lock lock{notice_mutex};
        notice_text = text;
    }
    notice_until = NowMs() + milliseconds;
}

bool NoticeShown() {
    return NowMs() < notice_until;
}

void DrawNotice() {
    if (!NoticeShown()) {
        return;
    }
    std::string text;
    {
        std::scoped_lock lock{notice_mutex};
        text = notice_text;
    }
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    const float margin = NoticeMargin * base_scale;
    ImGui::SetNextWindowPos(ImVec2(viewport.Pos.x + viewport.Size.x - margin, viewport.Pos.y + viewport.Size.y - margin),
                            ImGuiCond_Always, ImVec2(1.0f, 1.0f));
    ImGui::SetNextWindowBgAlpha(NoticeBackgroundAlpha);
    if (ImGui::Begin("##notice", nullptr, PassiveWindowFlags)) {
        ImGui::TextUnformatted(text.c_str());
    }
    ImGui::End();
}

void DrawLoadingScreen() {}

void DrawBackgroundLoading() {}

void ShowTrophy(int) {}

void AdvanceTrophyCard() {}

void DrawTrophyCard() {}

bool TrophyPending() {
    return false;
}

} // namespace OrvexOverlay
