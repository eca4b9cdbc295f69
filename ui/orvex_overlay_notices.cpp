// Short-lived information over the game: the notice in the bottom-right corner, the loading screen
// of a blocking warm-up with the restart confirmation it holds back, the background-loading line
// and the trophy cards, one at a time in the order of their unlocks.
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>

#include "ui/orvex_overlay_internal.h"
#include "ui/orvex_settings.h"

namespace OrvexOverlay {

namespace {

// SetLoading stores the two counts before the flag, so a reader that sees the screen switched on
// also sees counts at least as new as that switch.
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

// Guards notice_text only. The deadline is a separate atomic, so NoticeShown can be asked without
// taking the lock.
std::mutex notice_mutex;
std::string notice_text;
std::atomic<s64> notice_until{0};  // steady-clock milliseconds

constexpr int TrophyIds = 128;
// Counts waiting cards only. The card on screen has already left the queue, so eight more can wait
// behind it.
constexpr size_t TrophyQueueLength = 8;
constexpr s64 TrophyCardMs = 5200;
constexpr int MaxTrophyPictureSide = 1024;
constexpr size_t CatalogPieceBytes = 1200;  // a piece of at most 1199 bytes and its terminator
constexpr float TrophyMargin = 18.0f;
constexpr float TrophyPictureSide = 72.0f;

// An unlock waiting for its turn. Texts and decoded pixels are collected in ShowTrophy, so
// AdvanceTrophyCard reads no files and only has to create the texture.
struct TrophyCopy {
    TrophyText text;
    OrvexPng::Image picture;
};

// Guards the catalogue, the queue and the card on screen.
std::mutex trophy_mutex;
// Set by the first lookup whether or not a catalogue was found, so a missing directory or file is
// not tried again.
bool trophy_catalog_ready = false;
TrophyCatalog trophy_catalog;
std::deque<TrophyCopy> trophy_queue;
TrophyText trophy_card;  // name empty when no card is on screen
Texture* trophy_texture = nullptr;
// On the SteadyMs clock; back to 0 once a card has ended with nothing queued behind it.
s64 trophy_until = 0;

// `total` must not be 0; both callers test it first. The product is widened because 50,000,000 *
// 100 no longer fits 32 bits. The division rounds down: 199 of 200 gives 99, so 100 appears only
// once `done` has reached `total`.
u32 Percent(unsigned done, unsigned total) {
    return static_cast<u32>(u64{done} * 100 / total);
}

// An unset and an empty variable both mean no directory. Cards then appear with the fallback text
// and no picture.
const char* TrophyCardDir() {
    const char* dir = std::getenv("ORVEX_TROPHY_CARD_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : nullptr;
}

// The card's texts, or the plain bronze "Trophy" without a catalogue line for `id`.
TrophyText CardText(int id) {
    // This mutex is not recursive, so callers must not hold it. The first call also reads the
    // catalogue file under it, and drawing a card waits for that one read.
    std::scoped_lock lock{trophy_mutex};
    if (!std::exchange(trophy_catalog_ready, true)) {
        if (const char* dir = TrophyCardDir()) {
            trophy_catalog = ReadTrophyCatalog(std::string{dir} + "/index.tsv");
        }
    }
    TrophyText text{'B', "Trophy", ""};
    if (const auto found = trophy_catalog.find(id); found != trophy_catalog.end()) {
        text = found->second;
        // A catalogue line may leave its name blank, but a card needs one: an empty
        // trophy_card.name means that no card is on screen.
        if (text.name.empty()) {
            text.name = "Trophy";
        }
    }
    return text;
}

// Call with trophy_mutex held. The pointer is cleared in the same step, so no later draw can pick
// up a texture that has been handed over for retirement.
void RetireTrophyTexture() {
    RetireDialogTexture(std::exchange(trophy_texture, nullptr));
}

} // namespace

// The steady clock does not jump when the system time is changed. Its zero point is arbitrary, so
// compare the result only with other values from here.
s64 SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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
    // Counts calls, not time: 600 take about ten seconds at 60 a second and twenty at 30. Calls
    // during the warm-up have returned above, so a slow cache load does not use up the count.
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

// Reads in the reverse order of the stores in SetBackgroundLoading. Once the total of an update is
// seen, `done` comes from that update or a newer one.
BackgroundProgress BackgroundLoading() {
    const unsigned total = background_total.load();
    return {background_done.load(), total};
}

// A new notice replaces the current one instead of queueing. The text goes in before the deadline,
// so a notice made visible by the new deadline never carries the previous text.
void ShowNotice(const std::string& text, int milliseconds) {
    {
        std::scoped_lock lock{notice_mutex};
        notice_text = text;
    }
    notice_until = SteadyMs() + milliseconds;
}

bool NoticeShown() {
    return SteadyMs() < notice_until;
}

void DrawNotice() {
    if (!NoticeShown()) {
        return;
    }
    // Copied out so that the lock is not held during the ImGui calls.
    std::string text;
    {
        std::scoped_lock lock{notice_mutex};
        text = notice_text;
    }
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    const float margin = NoticeMargin * base_scale;
    // The pivot (1, 1) pins the window's bottom-right corner, so longer text grows left and up.
    // For a 1920x1080 viewport at the origin and a base_scale of 1, that corner sits at (1908,
    // 1068).
    ImGui::SetNextWindowPos(ImVec2(viewport.Pos.x + viewport.Size.x - margin, viewport.Pos.y + viewport.Size.y - margin),
                            ImGuiCond_Always, ImVec2(1.0f, 1.0f));
    ImGui::SetNextWindowBgAlpha(NoticeBackgroundAlpha);
    if (ImGui::Begin("##notice", nullptr, PassiveWindowFlags)) {
        ImGui::TextUnformatted(text.c_str());
    }
    // ImGui wants End after every Begin, even one that returned false, so it stays outside the
    // condition.
    ImGui::End();
}

void DrawLoadingScreen() {
    if (!loading) {
        return;
    }
    // Read once, so the test for 0 and the divisions below use the same total even if SetLoading
    // runs meanwhile.
    const unsigned done = loading_done, total = loading_total;
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport.GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(0.4f * viewport.Size.x, 0.0f), ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.0f);
    if (ImGui::Begin("##loading", nullptr, LoadingWindowFlags)) {
        ImGui::SetWindowFontScale(1.6f);
        ImGui::TextUnformatted(total != 0 ? "Loading shader cache..." : "Preparing graphics...");
        ImGui::SetWindowFontScale(1.0f);
        if (total != 0) {
            // A tiny negative width stretches the bar to the right edge of the window's content.
            ImGui::ProgressBar(static_cast<float>(done) / static_cast<float>(total), ImVec2(-FLT_MIN, 0.0f));
            ImGui::Text("%u / %u (%u%%)", done, total, Percent(done, total));
        }
        ImGui::TextDisabled("The first start after an update takes longer.");
    }
    ImGui::End();
}

void DrawBackgroundLoading() {
    const BackgroundProgress progress = BackgroundLoading();
    // A total of 0 is the off state of this line and must not reach Percent, which divides by it.
    if (progress.total == 0 || loading || menu_open) {
        return;
    }
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    const float margin = NoticeMargin * base_scale;
    ImGui::SetNextWindowPos(ImVec2(viewport.Pos.x + margin, viewport.Pos.y + viewport.Size.y - margin), ImGuiCond_Always,
                            ImVec2(0.0f, 1.0f));
    ImGui::SetNextWindowBgAlpha(0.35f);
    if (ImGui::Begin("##background_loading", nullptr, PassiveWindowFlags)) {
        ImGui::TextDisabled("Loading shader cache %u%%", Percent(progress.done, progress.total));
    }
    ImGui::End();
}

// Each line holds id, grade, name and detail, separated by tabs. A file that cannot be opened
// gives an empty catalogue, and a later line replaces an earlier one with the same id.
TrophyCatalog ReadTrophyCatalog(const std::string& path) {
    TrophyCatalog catalog;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return catalog;
    }
    char piece[CatalogPieceBytes];
    while (std::fgets(piece, sizeof piece, file) != nullptr) {
        char* fields[4] = {piece, nullptr, nullptr, nullptr};
        bool complete = true;
        // Cuts the line in place at its first three tabs. "12", "G", "First win" and "Beat a
        // level" joined by tabs become the four fields; any further tab stays in the detail.
        for (int i = 1; i < 4 && complete; ++i) {
            char* tab = std::strchr(fields[i - 1], '\t');
            complete = tab != nullptr;
            if (complete) {
                *tab = '\0';
                fields[i] = tab + 1;
            }
        }
        // Skips blank lines, and also the tail of an overlong line, which fgets delivers as a
        // piece of its own, if it has fewer than three tabs.
        if (!complete) {
            continue;
        }
        std::string detail = fields[3];
        // The file is opened in binary mode, so a Windows line end arrives as two characters and
        // both have to go.
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
            detail.pop_back();
        }
        const int id = static_cast<int>(std::strtol(fields[0], nullptr, 10));
        // Only the first character of the grade counts: "Gold" is stored as 'G', and a blank field
        // as 'B'.
        catalog[id] = TrophyText{fields[1][0] != '\0' ? fields[1][0] : 'B', fields[2], std::move(detail)};
    }
    std::fclose(file);
    return catalog;
}

// Grade 0 asks for the "earned" phrase instead of a grade's name. The language must match a row
// exactly: "fr-CA" does not match "fr" and gets English, the last row, which therefore has to stay
// last.
const char* TrophyWord(std::string_view language, char grade) {
    struct Words {
        const char* language;
        const char* words[5];  // earned, platinum, gold, silver, bronze
    };
    static constexpr Words Table[] = {
        {"fr", {"Trophée obtenu", "Platine", "Or", "Argent", "Bronze"}},
        {"es", {"Trofeo conseguido", "Platino", "Oro", "Plata", "Bronce"}},
        {"de", {"Trophäe erhalten", "Platin", "Gold", "Silber", "Bronze"}},
        {"ja", {"トロフィーを獲得", "プラチナ", "ゴールド", "シルバー", "ブロンズ"}},
        {"ko", {"트로피 획득", "플래티넘", "골드", "실버", "브론즈"}},
        {"zh-Hant", {"獲得獎盃", "白金", "金", "銀", "銅"}},
        {"", {"Trophy earned", "Platinum", "Gold", "Silver", "Bronze"}},
    };
    const Words* row = &Table[std::size(Table) - 1];
    for (const Words& words : Table) {
        if (language == words.language) {
            row = &words;
            break;
        }
    }
    switch (grade) {
    case 0:
        return row->words[0];
    case 'P':
        return row->words[1];
    case 'G':
        return row->words[2];
    case 'S':
        return row->words[3];
    default:
        return row->words[4];
    }
}

// Unknown grades get the bronze colour, just as TrophyWord gives them the bronze word, so the two
// agree.
ImVec4 TrophyColour(char grade) {
    switch (grade) {
    case 'G':
        return {0.95f, 0.78f, 0.28f, 1.0f};
    case 'P':
        return {0.93f, 0.94f, 0.96f, 1.0f};
    case 'S':
        return {0.78f, 0.82f, 0.86f, 1.0f};
    default:
        return {0.86f, 0.58f, 0.34f, 1.0f};
    }
}

void ShowTrophy(int id) {
    if (id < 0 || id >= TrophyIds) {
        return;
    }
    // Texts and picture are fetched before the lock below: CardText takes the same mutex, and
    // decoding a picture under it would hold up drawing.
    TrophyCopy card{CardText(id), {}};
    if (const char* dir = TrophyCardDir()) {
        char name[16];
        // Id 7 gives "007.png". The range check above keeps ids within three digits.
        std::snprintf(name, sizeof name, "%03d.png", id);
        const std::string path = std::string{dir} + "/" + name;
        if (!OrvexPng::LoadRgba(path.c_str(), card.picture)) {
            // Drops whatever a failed load left behind, so the card is shown without a picture.
            card.picture = {};
        }
    }
    std::scoped_lock lock{trophy_mutex};
    // A ninth waiting card pushes out the oldest waiting one; the card on screen is not affected.
    if (trophy_queue.size() >= TrophyQueueLength) {
        trophy_queue.pop_front();
    }
    trophy_queue.push_back(std::move(card));
}

// Stays true past the card's deadline until AdvanceTrophyCard has cleared the card, since its name
// remains set until then.
bool TrophyPending() {
    std::scoped_lock lock{trophy_mutex};
    return trophy_texture != nullptr || !trophy_card.name.empty() || SteadyMs() < trophy_until ||
           !trophy_queue.empty();
}

// `now_ms` must come from the SteadyMs clock, which the drawing code compares with the same
// deadline. A card taken up at 1000 holds until 6200; the first call from then on brings the next
// one or clears the screen.
void AdvanceTrophyCard(s64 now_ms) {
    std::scoped_lock lock{trophy_mutex};
    if (now_ms < trophy_until) {
        return;
    }
    if (trophy_queue.empty()) {
        trophy_until = 0;
        // The name is tested so that idle calls do not retire again.
        if (!trophy_card.name.empty()) {
            trophy_card = {};
            RetireTrophyTexture();
        }
        return;
    }
    TrophyCopy card = std::move(trophy_queue.front());
    trophy_queue.pop_front();
    trophy_card = std::move(card.text);
    trophy_until = now_ms + TrophyCardMs;
    // The old texture has to go before the pointer is overwritten below, and also when the new
    // card has no picture.
    RetireTrophyTexture();
    const OrvexPng::Image& picture = card.picture;
    if (picture.width >= 1 && picture.width <= MaxTrophyPictureSide && picture.height >= 1 &&
        picture.height <= MaxTrophyPictureSide && !picture.pixels.empty()) {
        trophy_texture = CreateTexture(picture.width, picture.height, picture.pixels.data());
    }
}

// A copy for callers outside the lock. The texture is only a pointer, which a later
// AdvanceTrophyCard may retire.
TrophyCardState CurrentTrophyCard() {
    std::scoped_lock lock{trophy_mutex};
    TrophyCardState state{trophy_card, trophy_texture, trophy_until, {}};
    for (const TrophyCopy& card : trophy_queue) {
        state.queued.push_back(card.text.name);
    }
    return state;
}

void DrawTrophyCard() {
    // Held for the whole draw, so AdvanceTrophyCard cannot swap the card or retire its texture
    // halfway through.
    std::scoped_lock lock{trophy_mutex};
    if (SteadyMs() >= trophy_until) {
        return;
    }
    // Read on the first card drawn and kept for the rest of the process.
    static const std::string language = [] {
        const char* value = std::getenv("ORVEX_TROPHY_LANG");
        return std::string{value ? value : ""};
    }();
    const float s = base_scale;
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport.Pos.x + viewport.Size.x - TrophyMargin * s, viewport.Pos.y + TrophyMargin * s),
                            ImGuiCond_Always, ImVec2(1.0f, 0.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(340.0f * s, 0.0f), ImVec2(520.0f * s, 240.0f * s));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.05f, 0.05f, 0.06f, 0.94f));
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.86f, 0.72f, 0.32f, 0.9f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f * s, 12.0f * s));
    if (ImGui::Begin("##trophy_card", nullptr, PassiveWindowFlags)) {
        if (trophy_texture != nullptr) {
            ImGui::Image(trophy_texture->Id(), ImVec2(TrophyPictureSide * s, TrophyPictureSide * s));
            ImGui::SameLine();
        }
        ImGui::BeginGroup();
        ImGui::TextColored(TrophyColour(trophy_card.grade), "%s", TrophyWord(language, trophy_card.grade));
        // Wrapped inside the card's widest form.
        ImGui::PushTextWrapPos(ImGui::GetWindowContentRegionMin().x + (520.0f - 28.0f) * s);
        ImGui::TextUnformatted(trophy_card.name.c_str());
        if (!trophy_card.detail.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
            ImGui::TextUnformatted(trophy_card.detail.c_str());
            ImGui::PopStyleColor();
        }
        ImGui::PopTextWrapPos();
        ImGui::EndGroup();
    }
    ImGui::End();
    // The counts must match the three style variables and two colours pushed before Begin.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
}

} // namespace OrvexOverlay
