// The overlay's core: creation, the frame contract and draw order, visibility, the menu's opening
// and closing, text input, the performance text and the textures of its windows.
#include "ui/orvex_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <SDL.h>
#include <fontconfig/fontconfig.h>
#include <imgui_internal.h>
#include <stb/stb_truetype.h>

#include "common/logging/log.h"
#include "ui/orvex_menu_sounds.h"
#include "ui/orvex_overlay_internal.h"
#include "ui/orvex_perf_stats.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

// These two symbols mark the first byte of the built-in font and the byte just past its last. An
// array of unknown bound has no sizeof, so AddFonts gets the size by subtracting one from the
// other.
extern "C" const unsigned char orvex_font_ttf[];
extern "C" const unsigned char orvex_font_ttf_end[];

namespace OrvexOverlay {

// Guards the ImGui context and the renderer. Where the Vulkan submit mutex is needed as well,
// Render and Shutdown both take this one first; the opposite order elsewhere could deadlock
// against them.
std::mutex imgui_mutex;
// Atomic because Visible and CapturesInput read it without holding imgui_mutex.
std::atomic<bool> menu_open{false};
// The menu closed and its window has not yet missed a frame.
static std::atomic<bool> menu_closing{false};
// Set as the last step of a successful Init and cleared first in Shutdown, so a reader that sees
// true finds the renderer and overlay_instance already filled in.
std::atomic<bool> initialized{false};
int requested_tab = -1;
bool focus_graphics = false;
// Settings were changed but not yet saved. SetOpen writes them out once, when the menu closes.
bool dirty = false;
std::string footer_help;
// The UI scale that the style and the font have now. Code that places things in pixels multiplies
// by it, as DrawPerformanceText does with its margin.
float base_scale = 1.0f;
bool cancel_was_editing = false;
Texture* menu_art_texture = nullptr;
int menu_art_size[2] = {0, 0};
OrvexMenuInput::Controllers menu_controllers;
// Stepped by Render on every call, drawn or not, so the average covers the frames on which the
// overlay was hidden too.
FrameClock frame_clock;

namespace {

// The atlas is rasterised once at this size; larger or smaller text comes from scaling it, so at a
// UI scale of 2 the glyphs are drawn 36 pixels high.
constexpr float FontPixels = 18.0f;
constexpr float ReferenceRows = 1080.0f;
constexpr float MinUiScale = 0.75f;
// Smaller differences in scale leave the style alone. From a height of 1080, 1090 gives 1.009 and
// changes nothing, while 1100 gives 1.019 and rescales.
constexpr float RescaleThreshold = 0.01f;
constexpr float CornerMargin = 12.0f;
constexpr int MaxMenuArtSide = 4096;

const Vulkan::Instance* overlay_instance = nullptr;
// Lives until Shutdown, which must come before the device goes.
Renderer* renderer = nullptr;
// Never cleared again, so an Init that comes after Shutdown does nothing.
bool shut_down = false;
// The style at UI scale 1: every rescale starts from it, so rounding never accumulates.
ImGuiStyle unscaled_style;

// Needs a current ImGui context. A null IniFilename keeps ImGui from reading or writing its layout
// file. RendererHasVtxOffset is a promise that the renderer applies each draw command's vertex
// offset; without that, large windows would draw with the wrong vertices.
void ConfigureIo() {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad | ImGuiBackendFlags_RendererHasVtxOffset;
    io.BackendPlatformName = "orvex";
    io.BackendRendererName = "orvex-vulkan";
    const std::pair<ImGuiKey, SDL_Scancode> keys[] = {
        {ImGuiKey_Tab, SDL_SCANCODE_TAB},           {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
        {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT},  {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
        {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},    {ImGuiKey_PageUp, SDL_SCANCODE_PAGEUP},
        {ImGuiKey_PageDown, SDL_SCANCODE_PAGEDOWN}, {ImGuiKey_Home, SDL_SCANCODE_HOME},
        {ImGuiKey_End, SDL_SCANCODE_END},           {ImGuiKey_Insert, SDL_SCANCODE_INSERT},
        {ImGuiKey_Delete, SDL_SCANCODE_DELETE},     {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE},
        {ImGuiKey_Space, SDL_SCANCODE_SPACE},       {ImGuiKey_Enter, SDL_SCANCODE_RETURN},
        {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},     {ImGuiKey_KeyPadEnter, SDL_SCANCODE_KP_ENTER},
        {ImGuiKey_A, SDL_SCANCODE_A},               {ImGuiKey_C, SDL_SCANCODE_C},
        {ImGuiKey_V, SDL_SCANCODE_V},               {ImGuiKey_X, SDL_SCANCODE_X},
        {ImGuiKey_Y, SDL_SCANCODE_Y},               {ImGuiKey_Z, SDL_SCANCODE_Z},
    };
    // ImGui looks a key up in KeysDown at the index stored here, so whatever feeds the keyboard
    // has to index KeysDown by SDL scancode.
    for (const auto& [key, scancode] : keys) {
        io.KeyMap[key] = scancode;
    }
}

// Must run before the first ApplyUiScale, which starts from the copy of the style made here.
void ConfigureStyle() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = {16, 14};
    style.WindowRounding = 10;
    style.WindowBorderSize = 1.2f;
    style.ChildRounding = 7;
    style.PopupRounding = 8;
    style.FramePadding = {9, 6};
    style.FrameRounding = 6;
    style.FrameBorderSize = 0.7f;
    style.ItemSpacing = {8, 7};
    style.ScrollbarRounding = 7;
    style.GrabRounding = 6;
    const std::pair<ImGuiCol, ImVec4> colours[] = {
        {ImGuiCol_Text, {1.0f, 0.96f, 0.91f, 1.0f}},
        {ImGuiCol_TextDisabled, {0.79f, 0.68f, 0.62f, 1.0f}},
        {ImGuiCol_WindowBg, {0.18f, 0.065f, 0.075f, 0.78f}},
        {ImGuiCol_ChildBg, {0.18f, 0.085f, 0.08f, 0.38f}},
        {ImGuiCol_PopupBg, {0.19f, 0.085f, 0.08f, 0.94f}},
        {ImGuiCol_Border, {0.77f, 0.47f, 0.32f, 0.8f}},
        {ImGuiCol_FrameBg, {0.32f, 0.14f, 0.14f, 0.85f}},
        {ImGuiCol_FrameBgHovered, {0.48f, 0.2f, 0.17f, 0.95f}},
        {ImGuiCol_FrameBgActive, {0.6f, 0.28f, 0.19f, 0.98f}},
        {ImGuiCol_TitleBg, {0.18f, 0.055f, 0.075f, 0.92f}},
        {ImGuiCol_TitleBgActive, {0.32f, 0.1f, 0.12f, 0.97f}},
        {ImGuiCol_CheckMark, {0.98f, 0.79f, 0.55f, 1.0f}},
        {ImGuiCol_SliderGrab, {0.88f, 0.62f, 0.42f, 1.0f}},
        {ImGuiCol_SliderGrabActive, {1.0f, 0.88f, 0.62f, 1.0f}},
        {ImGuiCol_Button, {0.32f, 0.13f, 0.14f, 0.94f}},
        {ImGuiCol_ButtonHovered, {0.55f, 0.24f, 0.2f, 1.0f}},
        {ImGuiCol_ButtonActive, {0.62f, 0.31f, 0.22f, 1.0f}},
        {ImGuiCol_Header, {0.36f, 0.15f, 0.15f, 0.85f}},
        {ImGuiCol_HeaderHovered, {0.58f, 0.27f, 0.2f, 1.0f}},
        {ImGuiCol_HeaderActive, {0.65f, 0.34f, 0.23f, 1.0f}},
        {ImGuiCol_Separator, {0.68f, 0.38f, 0.27f, 0.42f}},
        {ImGuiCol_NavHighlight, {1.0f, 0.84f, 0.6f, 1.0f}},
    };
    for (const auto& [id, colour] : colours) {
        style.Colors[id] = colour;
    }
    // The menu's tabs in its own colours rather than ImGui's blue: a tab as a button, the open one
    // as an active header, in a focused window or not.
    style.Colors[ImGuiCol_Tab] = style.Colors[ImGuiCol_Button];
    style.Colors[ImGuiCol_TabHovered] = style.Colors[ImGuiCol_ButtonHovered];
    style.Colors[ImGuiCol_TabActive] = style.Colors[ImGuiCol_HeaderActive];
    // Copied from entries filled just above, so the order of these assignments matters, and all of
    // them must follow the loop over the table.
    style.Colors[ImGuiCol_TabUnfocused] = style.Colors[ImGuiCol_Tab];
    style.Colors[ImGuiCol_TabUnfocusedActive] = style.Colors[ImGuiCol_TabActive];
    // Taken after the last change to the style: ApplyUiScale overwrites the whole style with this
    // copy, so anything set later would vanish at the next rescale.
    unscaled_style = style;
    base_scale = 1.0f;
}

// Extra glyphs for trophy texts in the script of ORVEX_TROPHY_LANG, from the system font that
// fontconfig finds best for it; a font not covering the language is no font for it.
struct TrophyScript {
    // Compared with the environment variable exactly, case included.
    const char* setting;
    const char* fontconfig_language;
    // A member function of the atlas, called on the atlas that receives the font.
    const ImWchar* (ImFontAtlas::*ranges)();
};
constexpr TrophyScript TrophyScripts[] = {
    {"ja", "ja", &ImFontAtlas::GetGlyphRangesJapanese},
    {"ko", "ko", &ImFontAtlas::GetGlyphRangesKorean},
    {"zh-Hant", "zh-tw", &ImFontAtlas::GetGlyphRangesChineseFull},
};

struct SystemFont {
    std::string path;
    // The face within a collection file that holds several fonts; 0 for a file with one.
    int index = 0;
};

// Asks fontconfig for the best match to a pattern that names only the language, then checks the
// answer. Empty when fontconfig cannot start, finds nothing, or offers a font without the
// language.
std::optional<SystemFont> SystemFontFor(const char* language) {
    if (!FcInit()) {
        return std::nullopt;
    }
    const auto* wanted = reinterpret_cast<const FcChar8*>(language);
    FcPattern* pattern = FcPatternCreate();
    FcLangSet* languages = FcLangSetCreate();
    FcLangSetAdd(languages, wanted);
    FcPatternAddLangSet(pattern, FC_LANG, languages);
    FcLangSetDestroy(languages);
    // Fontconfig expects the configuration's substitutions and the defaults to be applied to a
    // pattern before it is matched.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) {
        return std::nullopt;
    }
    std::optional<SystemFont> font;
    FcChar8* file = nullptr;
    FcLangSet* covered = nullptr;
    int index = 0;
    // FcFontMatch returns the nearest font even when that lacks the language, so the coverage is
    // checked here. Only FcLangEqual passes: for zh-tw, a font that covers just zh-cn is turned
    // down.
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetLangSet(match, FC_LANG, 0, &covered) == FcResultMatch &&
        FcLangSetHasLang(covered, wanted) == FcLangEqual) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        // The file name belongs to the match, so it is copied into the string before the match is
        // destroyed below.
        font = SystemFont{reinterpret_cast<const char*>(file), index};
    }
    FcPatternDestroy(match);
    return font;
}

// The font file's bytes in ImGui's own memory, for the atlas to own; null unless they hold a font
// the atlas can build from (a bad one would fail the whole atlas).
void* ReadFontFile(std::FILE* file, const SystemFont& font, int& size) {
    std::vector<unsigned char> bytes;
    unsigned char chunk[65536];
    size_t read = 0;
    while ((read = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() < (256u << 20)) {
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    std::fclose(file);
    // A negative offset stands for an empty file as well as for a face index the file does not
    // have; both end in the null return.
    const int offset = bytes.empty() ? -1 : stbtt_GetFontOffsetForIndex(bytes.data(), font.index);
    stbtt_fontinfo info{};
    if (offset < 0 || !stbtt_InitFont(&info, bytes.data(), offset)) {
        size = 0;
        return nullptr;
    }
    size = static_cast<int>(bytes.size());
    // The atlas releases font data with ImGui's own allocator, so the bytes must come from it and
    // not from new or malloc.
    void* data = ImGui::MemAlloc(bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
    return data;
}

// Must follow the main font, since it merges into the font added last. An unset or unknown
// language, or no matching font file to open, ends quietly with the main font alone; the message
// is for a file that opened but could not be used.
void AddTrophyFont(ImFontAtlas& fonts) {
    const char* language = std::getenv("ORVEX_TROPHY_LANG");
    if (language == nullptr) {
        return;
    }
    const auto script = std::find_if(std::begin(TrophyScripts), std::end(TrophyScripts),
                                     [&](const TrophyScript& s) { return std::string_view{s.setting} == language; });
    if (script == std::end(TrophyScripts)) {
        return;
    }
    const std::optional<SystemFont> font = SystemFontFor(script->fontconfig_language);
    std::FILE* file = font ? std::fopen(font->path.c_str(), "rb") : nullptr;
    if (file == nullptr) {
        return;
    }
    int size = 0;
    void* data = ReadFontFile(file, *font, size);
    ImFontConfig config;
    config.MergeMode = true;
    // The same face that ReadFontFile checked; leaving it at 0 could load another face of a
    // collection.
    config.FontNo = font->index;
    // The config keeps its default of handing the data to the atlas, so nothing is freed here. The
    // null test comes first and keeps missing data away from ImGui.
    if (data == nullptr ||
        fonts.AddFontFromMemoryTTF(data, size, FontPixels, &config, (fonts.*(script->ranges))()) == nullptr) {
        std::fprintf(stderr, "Overlay: trophy font unavailable\n");
    }
}

void AddFonts() {
    ImFontAtlas& fonts = *ImGui::GetIO().Fonts;
    ImFontConfig config;
    // The font is part of the program's image and did not come from ImGui's allocator, so the
    // atlas must not try to free it.
    config.FontDataOwnedByAtlas = false;
    const int size = static_cast<int>(orvex_font_ttf_end - orvex_font_ttf);
    fonts.AddFontFromMemoryTTF(const_cast<unsigned char*>(orvex_font_ttf), size, FontPixels, &config);
    AddTrophyFont(fonts);
}

// Builds the atlas from the fonts added so far, so AddFonts has to come first. It also needs a
// live renderer, because CreateTexture returns null without one; Init's short-circuiting test
// ensures that.
bool UploadFontAtlas() {
    ImFontAtlas& fonts = *ImGui::GetIO().Fonts;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    fonts.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (pixels == nullptr) {
        return false;
    }
    fonts.SetTexID(CreateTexture(width, height, pixels)->Id());
    // CreateTexture made its own copy of the pixels, so the atlas can drop its own.
    fonts.ClearTexData();
    return true;
}

// The art is optional: a failure leaves menu_art_texture null and the overlay carries on.
void LoadMenuArt() {
    const char* path = std::getenv("ORVEX_OVERLAY_BACKGROUND");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    OrvexPng::Image image;
    // A side of 4096 pixels is accepted, 4097 is refused.
    if (!OrvexPng::LoadRgba(path, image) || image.width < 1 || image.width > MaxMenuArtSide ||
        image.height < 1 || image.height > MaxMenuArtSide || image.pixels.empty()) {
        std::fprintf(stderr, "Overlay: menu art unavailable or invalid: %s\n", path);
        return;
    }
    menu_art_texture = CreateTexture(image.width, image.height, image.pixels.data());
    menu_art_size[0] = image.width;
    menu_art_size[1] = image.height;
    std::printf("Overlay: loaded menu art %dx%d from %s\n", image.width, image.height, path);
}

// Runs before NewFrame so that a whole frame is laid out at one scale. Going from 1080 to 1440
// turns a padding of 16 into 21; going back starts from 16 again, where scaling 21 by 0.75 would
// have left 15.
void ApplyUiScale(u32 height) {
    const float scale = UiScale(height);
    if (std::abs(scale - base_scale) <= RescaleThreshold) {
        return;
    }
    ImGuiStyle& style = ImGui::GetStyle();
    style = unscaled_style;
    style.ScaleAllSizes(scale);
    ImGui::GetIO().FontGlobalScale = scale;
    base_scale = scale;
}

} // namespace

OrvexMenuSounds::Player& MenuSounds() {
    // Lives until exit without closing its device: audio may still be playing as the process ends.
    static auto* player = new OrvexMenuSounds::Player;
    return *player;
}

// Works in order of dependence: context, style, fonts, renderer, then the atlas texture. If the
// renderer or the atlas fails, both renderer and context are taken down again and `initialized`
// stays false, which keeps Visible false. Menu art and sounds come after that test because the
// overlay can run without them.
void Init(const Vulkan::Instance& instance, vk::Format format, u32 image_count) {
    std::scoped_lock lock{imgui_mutex};
    if (initialized || shut_down) {
        return;
    }
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ConfigureIo();
    ConfigureStyle();
    AddFonts();
    std::string problem;
    // Asks for at least two images, so a count of 1 is passed on as 2.
    renderer = Renderer::Create(instance, format, std::max(2u, image_count), problem).release();
    if (renderer == nullptr || !UploadFontAtlas()) {
        // An empty `problem` here means the renderer was created and the font atlas was what
        // failed.
        LOG_ERROR("Render.Vulkan", "Overlay renderer: {}", problem.empty() ? "no font atlas" : problem);
        std::printf("Overlay: ImGui Vulkan backend init failed\n");
        delete std::exchange(renderer, nullptr);
        ImGui::DestroyContext();
        return;
    }
    LoadMenuArt();
    MenuSounds().Init();
    overlay_instance = &instance;
    // Comes last: from here on Render may pass its visibility test and use everything set up
    // above.
    initialized = true;
    std::printf("Overlay: menu ready (Insert or R3+L2)\n");
}

void Shutdown() {
    std::scoped_lock lock{imgui_mutex};
    // Set even when the overlay never started, so that a late Init cannot create device objects
    // during teardown.
    shut_down = true;
    // The exchange lets one call do the teardown; a repeated call, or one without a successful
    // Init, returns here.
    if (!initialized.exchange(false)) {
        return;
    }
    {
        // Waiting for the device needs every queue to itself.
        std::scoped_lock submit{Vulkan::Scheduler::submit_mutex};
        // A failed wait, such as after a lost device, is only logged; the renderer is still
        // destroyed.
        if (const vk::Result result = overlay_instance->GetDevice().waitIdle(); result != vk::Result::eSuccess) {
            LOG_WARNING("Render.Vulkan", "Overlay shutdown: waiting for the device gave {}", vk::to_string(result));
        }
    }
    // The texture records stay with their owners and read Destroyed from now on; the ImGui
    // context stays too, unused.
    delete std::exchange(renderer, nullptr);
    overlay_instance = nullptr;
}

// Returns the milliseconds since the previous call, or nothing on the first call and for intervals
// outside the accepted range. `last` moves on even when an interval is rejected, so after a pause
// of five seconds only that one step is lost.
std::optional<float> FrameClock::Step(Clock::time_point now) {
    const std::optional<Clock::time_point> previous = std::exchange(last, now);
    if (!previous) {
        return std::nullopt;
    }
    const float dt = std::chrono::duration<float, std::milli>(now - *previous).count();
    if (!(dt > 0.0f && dt < 1000.0f)) {
        return std::nullopt;
    }
    // An average of 0 means no interval yet, so the first one is taken whole. After that each
    // counts for a twentieth: an average of 16 ms and a frame of 36 ms give 15.2 + 1.8 = 17 ms.
    average_ms = average_ms == 0.0f ? dt : 0.95f * average_ms + 0.05f * dt;
    return dt;
}

// Reads 0 before Init and again after Shutdown, so the count does not only grow.
u64 DrawnFrames() {
    return renderer != nullptr ? renderer->RecordCount() : 0;
}

// A height of 2160 gives 2, and 720 would give 0.67 but is held at 0.75 so that text stays
// readable.
float UiScale(u32 height) {
    return std::max(MinUiScale, static_cast<float>(height) / ReferenceRows);
}

// Takes no lock, so Render can leave early without waiting for imgui_mutex. menu_closing counts as
// visible because ImGui needs one more frame after the menu closes, even if nothing else is shown.
bool Visible() {
    return initialized && (LoadingShown() || BackgroundLoading().total != 0 || menu_open || menu_closing ||
                           TextEntryShown() || ChoiceShown() || ChoiceRetiring() || OrvexSettings::Get().show_fps ||
                           NoticeShown() || TrophyPending());
}

void Render(vk::CommandBuffer cmd, vk::ImageView view, vk::Extent2D extent) {
    const std::optional<float> frame_ms = frame_clock.Step(FrameClock::Clock::now());
    // Stays ahead of the early return, because it has to count frames on which the overlay draws
    // nothing.
    ConfirmRestart();
    if (!Visible()) {
        return;
    }
    std::scoped_lock lock{imgui_mutex};
    BuildFrame(extent.width, extent.height, frame_ms);
    std::scoped_lock submit{Vulkan::Scheduler::submit_mutex};
    renderer->Record(cmd, *ImGui::GetDrawData(), view, extent);
}

// Runs with imgui_mutex held. Scale and input are set before NewFrame, which reads them, and
// ImGui::Render at the end completes the draw data that Render records.
void BuildFrame(u32 width, u32 height, std::optional<float> frame_ms) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    // ImGui needs a positive time step, so a frame without a usable interval counts as a sixtieth
    // of a second.
    io.DeltaTime = frame_ms ? *frame_ms / 1000.0f : 1.0f / 60.0f;
    ApplyUiScale(height);
    AdvanceTrophyCard(SteadyMs());
    UpdateChoiceTextures();
    FeedFrameInput();
    // Sampled before NewFrame, because NewFrame itself acts on a cancel press by closing a popup
    // or releasing the active item. Asked afterwards, the same press would look as if nothing had
    // been in use.
    cancel_was_editing =
        ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) || ImGui::IsAnyItemActive();
    ImGui::NewFrame();
    FinishFrameInput();
    // The navigation cursor stays visible even after the mouse moved.
    GImGui->NavDisableHighlight = false;

    DrawLoadingScreen();
    const bool menu_drawn = menu_open;  // a close during DrawMenu still leaves its window in this frame
    DrawMenu();
    // A close between frames finds menu_drawn false, and this frame clears the flag. A close
    // inside DrawMenu finds it true, so the flag survives, keeps Visible true, and is cleared by
    // the next frame.
    if (!menu_drawn) {
        menu_closing = false;
    }
    DrawPerformanceText();
    DrawNotice();
    DrawTrophyCard();
    DrawBackgroundLoading();
    DrawTextEntry();
    DrawChoice();

    ImGui::Render();
}

bool CapturesInput() {
    return menu_open || TextEntryShown() || ChoiceShown();
}

// Takes the mutex because WantTextInput is written while a frame is being built.
void UpdateTextInput(SDL_Window*) {
    std::scoped_lock lock{imgui_mutex};
    // SDL 2 keeps one text-input state for all windows.
    const bool wanted = initialized && menu_open && ImGui::GetIO().WantTextInput;
    // Compared with SDL's own state, so SDL is called only when something has to change.
    if (wanted != static_cast<bool>(SDL_IsTextInputActive())) {
        if (wanted) {
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
    }
}

// Takes no lock itself: a close can come from DrawMenu, inside a frame that already holds
// imgui_mutex, and std::mutex cannot be locked twice by one thread. A caller outside a frame has
// to hold it.
void SetOpen(bool open) {
    // Asking for the state the menu already has ends here, so a repeated call neither plays the
    // sound again nor saves again.
    if (menu_open.exchange(open) == open) {
        return;
    }
    ImGui::GetIO().MouseDrawCursor = open;
    ClearInput();
    // Empties ImGui's popup stack directly, so that no popup of the menu stays open across a close
    // and the next opening.
    GImGui->OpenPopupStack.resize(0);
    if (open) {
        requested_tab = OrvexSettings::Get().menu_tab;
        focus_graphics = true;
        MenuSounds().Play(OrvexMenuSounds::Confirm);
        return;
    }
    // One more frame without the menu, so that ImGui sees its window go and the next opening
    // appears afresh: position, size and where navigation starts are set again.
    menu_closing = true;
    menu_controllers.owner.reset();
    ForgetStickDirections();
    // Clears the flag as it tests it, so a close without changes writes nothing.
    if (std::exchange(dirty, false)) {
        OrvexSettings::Save();
    }
}

// Returns one of the caller's three texts. The environment variable is read on the first call and
// kept, so later changes to it have no effect; an unset or unknown value selects the console text.
const char* PadText(const char* console, const char* xbox, const char* nintendo) {
    static const std::string glyphs = [] {
        const char* value = std::getenv("ORVEX_GLYPHS");
        return std::string{value ? value : ""};
    }();
    if (glyphs == "xbox") {
        return xbox;
    }
    return glyphs == "nintendo" ? nintendo : console;
}

// The results are string literals, so OverlayText can store the pointer in its sample. A number
// without a name gives an empty label.
const char* UpscalerLabel(int upscaler) {
    switch (upscaler) {
    case 1:
        return "FSR 3.1";
    case 2:
        return "FSR 4";
    case 3:
        return "FSR 4.1.1";
    case 4:
        return "TAA";
    case 5:
        return "DLSS";
    default:
        return "";
    }
}

std::string OverlayText() {
    const auto& settings = OrvexSettings::Get();
    const u32 items = settings.overlay_items;
    // Bits 3 to 6 of the item mask: 0x09 includes bit 3 and starts the sampling, 0x07 has none of
    // them and does not.
    constexpr u32 sampled_items = 0x78;  // GPU, CPU, RAM, VRAM
    if ((items & sampled_items) != 0 && overlay_instance != nullptr) {
        OrvexPerfStats::Start(*overlay_instance);
    }
    OrvexPerfStats::Sample sample = OrvexPerfStats::Latest();
    const float average = frame_clock.average_ms;
    // The average is 0 until the first usable interval, and the test avoids dividing by it. An
    // average of 20 ms shows as 50 frames per second.
    sample.fps = average > 0.0f ? 1000.0f / average : 0.0f;
    sample.frame_ms = average;
    sample.upscaler_label = UpscalerLabel(settings.upscaler);
    return OrvexPerfStats::Format(sample, items, settings.overlay_layout == 0);
}

void DrawPerformanceText() {
    const auto& settings = OrvexSettings::Get();
    if (!settings.show_fps || menu_open) {
        return;
    }
    const std::string text = OverlayText();
    if (text.empty()) {
        return;
    }
    // Corners run 0 top left, 1 top right, 2 bottom left, 3 bottom right; another value falls to
    // the top left.
    const int corner = settings.overlay_corner;
    const bool right = corner == 1 || corner == 3;
    const bool bottom = corner == 2 || corner == 3;
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    const float margin = CornerMargin * base_scale;
    const ImVec2 position{right ? viewport.Pos.x + viewport.Size.x - margin : viewport.Pos.x + margin,
                          bottom ? viewport.Pos.y + viewport.Size.y - margin : viewport.Pos.y + margin};
    // The pivot puts the window's own corner at the position, so it grows inwards as the text
    // changes. For corner 3 at 1920x1080 the position is 1908, 1068 with pivot 1, 1.
    ImGui::SetNextWindowPos(position, ImGuiCond_Always, ImVec2(right ? 1.0f : 0.0f, bottom ? 1.0f : 0.0f));
    ImGui::SetNextWindowBgAlpha(static_cast<float>(settings.overlay_opacity) / 100.0f);
    if (ImGui::Begin("##fps", nullptr, PassiveWindowFlags)) {
        ImGui::SetWindowFontScale(static_cast<float>(settings.overlay_scale) / 100.0f);
        ImGui::TextUnformatted(text.c_str());
    }
    // ImGui requires End after every Begin, even when Begin returned false, so this stays outside
    // the if.
    ImGui::End();
}

// Copies the pixels, so the caller may free its own at once; they must be tightly packed, four
// bytes each. The caller owns the record and gives it up through FreeTexture. Null without a
// renderer, which covers the time before Init and after Shutdown.
Texture* CreateTexture(int width, int height, const u8* rgba) {
    if (renderer == nullptr || width < 1 || height < 1 || rgba == nullptr) {
        return nullptr;
    }
    auto* texture = new Texture;
    texture->width = width;
    texture->height = height;
    // Widened to size_t before multiplying, so that a large image cannot overflow int.
    texture->pixels.assign(rgba, rgba + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    renderer->Add(texture);
    return texture;
}

// Only marks the texture; the record stays allocated until FreeTexture. One already Destroyed
// keeps that state.
void RetireTexture(Texture* texture) {
    if (texture != nullptr && texture->status != TextureStatus::Destroyed) {
        texture->status = TextureStatus::WantDestroy;
    }
}

// The renderer is told first, so that it does not keep a pointer to a deleted record. After
// Shutdown there is no renderer, and deleting the record is all that remains.
void FreeTexture(Texture* texture) {
    if (texture != nullptr && renderer != nullptr) {
        renderer->Remove(texture);
    }
    delete texture;
}

// Looks for the name at every level of the popup stack, not just the top. ImGui fills in a popup's
// window when it is first drawn, so one that was only just requested does not count yet.
bool ModalOpen(const char* name) {
    for (const ImGuiPopupData& popup : GImGui->OpenPopupStack) {
        if (popup.Window != nullptr && std::strcmp(popup.Window->Name, name) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace OrvexOverlay
