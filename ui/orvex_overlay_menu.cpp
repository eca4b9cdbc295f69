// The settings menu, built inside Render while the menu is open: four tabs of two-column rows over
// the settings record, or in title mode one graphics page with exit and restart. Every change marks
// the record dirty, so closing the menu saves it once.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include <SDL.h>
#include <imgui_internal.h>

#include "common/elf_info.h"
#include "common/singleton.h"
#include "runtime/core_services.h"
#include "ui/orvex_menu_sounds.h"
#include "ui/orvex_overlay_internal.h"
#include "ui/orvex_settings.h"

namespace OrvexOverlay {

namespace {

using OrvexSettings::Values;

// A tab's position here is the number stored in menu_tab and switched on in TabBody, so a new or
// moved tab needs a matching change there.
constexpr const char* Tabs[] = {"Game", "Image", "Performance", "Overlay"};
constexpr int TabCount = static_cast<int>(std::size(Tabs));
constexpr const char* AnisotropyLabels[] = {"Game default", "2x", "4x", "8x", "16x"};
constexpr const char* FpsLimitLabels[] = {"30", "60", "120", "240", "Unlimited"};
constexpr const char* QueuedLabels[] = {"1 (lowest latency)", "2", "Unlimited"};
// This list, like the corner, layout and display mode lists, is used without a value table: the
// index itself is stored in the setting. Reordering the entries would change what an already
// stored number means.
constexpr const char* ResolutionLabels[] = {"Native (1080p)", "480p", "720p", "1440p", "1800p", "4K"};
constexpr const char* EngineLabels[] = {"60 (original)", "120", "240"};
constexpr const char* CornerLabels[] = {"Top left", "Top right", "Bottom left", "Bottom right"};
constexpr const char* LayoutLabels[] = {"One line", "One item per line"};
// Pairs entry by entry with TitleOutputs below. TitleQualityText switches on the same numbers, so
// the three must change together.
constexpr const char* TitleOutputLabels[] = {"1920 x 1080", "2560 x 1440", "3840 x 2160 (4K)"};
constexpr int TitleOutputs[] = {1, 2, 3};
// FSR 4 has to stay the last entry, because TitleGraphics hides it on unsupported devices by
// passing a count of 2.
constexpr const char* TitleProviderLabels[] = {"Off / Original", "FSR 3.1", "FSR 4 v07"};
constexpr int TitleProviders[] = {0, 1, 2};
// The index of each label is its bit number in overlay_items: the first is bit 0, "VRAM" is bit 6.
// An entry inserted in the middle would shift the meaning of the stored bits after it.
constexpr const char* OverlayItemLabels[] = {"FPS",        "Frametime",          "Upscaler",
                                             "GPU (name and use)", "CPU (game)", "RAM (game / total)",
                                             "VRAM (used / available)"};

// Each of these two strings is both the popup's title and its ID, so OpenPopup, Confirmation and
// ModalOpen must all be given the same constant.
constexpr const char* ExitPopup = "Exit Brasmere Tidewright?";
constexpr const char* RestartPopup = "Restart game?";
const ImVec4 RestartLineColour{0.85f, 0.72f, 0.45f, 1.0f};
constexpr float ArtInset = 12.0f;

// Takes the array by reference, so passing a bare pointer fails to compile instead of yielding a
// wrong count.
template <typename T, size_t N>
constexpr int Count(const T (&)[N]) {
    return static_cast<int>(N);
}

Values& Settings() {
    return OrvexSettings::Get();
}

// Pad buttons occupy ImGui key slots starting at PadKeySlot, in SDL's button order. IsKeyPressed
// also reports key repeats, so a held button fires again.
bool PadPressed(SDL_GameControllerButton button) {
    return ImGui::IsKeyPressed(PadKeySlot + button);
}

bool KeyPressed(SDL_Scancode key) {
    return ImGui::IsKeyPressed(key);
}

// ---- Rows ----

// A control changed inside a disabled section changes nothing: ImGui still lets navigation
// activate such items.
bool Changed(bool changed) {
    // Reads the item flags in force at the time of the call, so the control must be wrapped in
    // Changed before the matching EndDisabled.
    return changed && (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
}

// Looks at the item submitted last, so it must follow the control with no other item between them.
// Disabled controls count as hovered too, which lets a greyed row explain itself. If one row is
// focused and a later one hovered, the later one drawn sets the text.
void SetHelp(const char* help) {
    if (help != nullptr &&
        (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) || ImGui::IsItemFocused())) {
        footer_help = help;
    }
}

// Starts a row: the label in the first column, the control's column ready with the label as ID and
// the full width. EndRow pops that ID.
void BeginRow(const char* label) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::TableSetColumnIndex(1);
    // The controls all use the label "##value", so this ID is what tells them apart. Two rows with
    // the same label under the same parent ID would clash.
    ImGui::PushID(label);
    // A tiny negative width makes the control reach the right edge of its column.
    ImGui::SetNextItemWidth(-FLT_MIN);
}

void EndRow(const char* help) {
    SetHelp(help);
    ImGui::PopID();
}

// A combo over `labels` for `value`; the entry shown is the one whose value (or index, without a
// value table) equals it, else the first. True when a new entry was chosen.
bool Combo(int& value, const char* const* labels, const int* values, int count) {
    // A stored value missing from the table shows the first entry but stays unchanged until the
    // user picks something. With TitleOutputs {1, 2, 3}, a value of 2 matches index 1, and picking
    // index 2 stores 3.
    int current = 0;
    for (int i = 0; i < count; ++i) {
        if ((values != nullptr ? values[i] : i) == value) {
            current = i;
            break;
        }
    }
    if (!ImGui::Combo("##value", &current, labels, count)) {
        return false;
    }
    value = values != nullptr ? values[current] : current;
    return true;
}

void ChoiceRow(const char* label, std::atomic<int>& field, const char* const* labels, const int* values, int count,
               const char* help) {
    BeginRow(label);
    // The field is atomic and ImGui needs a plain int to edit, so the row works on a copy and
    // writes it back after an accepted change. The slider and checkbox rows do the same.
    int value = field;
    if (Changed(Combo(value, labels, values, count))) {
        field = value;
        dirty = true;
    }
    EndRow(help);
}

// Takes the entry count from the label array. The values pointer carries no size, so a table
// passed here must hold at least N entries.
template <size_t N>
void ChoiceRow(const char* label, std::atomic<int>& field, const char* const (&labels)[N], const int* values,
               const char* help) {
    ChoiceRow(label, field, labels, values, static_cast<int>(N), help);
}

void SliderRow(const char* label, std::atomic<int>& field, int min, int max, const char* help) {
    BeginRow(label);
    int value = field;
    // AlwaysClamp also limits numbers typed in with Ctrl+click, which would otherwise be able to
    // leave the slider's range.
    if (Changed(ImGui::SliderInt("##value", &value, min, max, "%d%%", ImGuiSliderFlags_AlwaysClamp))) {
        field = std::clamp(value, min, max);
        dirty = true;
    }
    EndRow(help);
}

void CheckRow(const char* label, std::atomic<bool>& field, const char* help) {
    BeginRow(label);
    bool value = field;
    if (Changed(ImGui::Checkbox("##value", &value))) {
        field = value;
        dirty = true;
    }
    EndRow(help);
}

// A row whose value is only shown. The value is always an argument, never a format.
void ReadOnlyRow(const char* label, const std::string& value) {
    // Closes the row with a bare PopID rather than EndRow, since a shown value has no help text.
    BeginRow(label);
    ImGui::TextDisabled("%s", value.c_str());
    ImGui::PopID();
}

// Results longer than 127 characters are cut off, still null-terminated. The arguments go through
// C varargs by value, so they must be plain types: an atomic has to be read with load() first, and
// a string passed as a pointer with its length.
std::string Printed(const char* format, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// A titled separator followed by the section's table; EndSection closes the table.
bool BeginSection(const char* title, const char* table_id) {
    // A null title leaves out the heading and draws just the table.
    if (title != nullptr) {
        ImGui::Spacing();
        ImGui::TextUnformatted(title);
        ImGui::Separator();
    }
    // BeginTable returns false when the table is not visible. The caller must then skip the rows
    // and EndSection, because EndTable may be called only after a successful BeginTable.
    if (!ImGui::BeginTable(table_id, 2, ImGuiTableFlags_SizingStretchProp)) {
        return false;
    }
    // The two weights share the width 52 to 48. OverlayTab repeats them for the table it builds
    // itself, so that its columns line up with the other sections.
    ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch, 0.52f);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch, 0.48f);
    return true;
}

void EndSection() {
    ImGui::EndTable();
}

// ---- Tabs ----

void GameTab() {
    if (BeginSection("Controller", "##controller")) {
        SliderRow("Vibration", Settings().vibration, 0, 100, "Strength of controller vibration. 0% turns it off.");
        EndSection();
    }
}

void ImageTab() {
    Values& s = Settings();
    if (BeginSection("Display", "##display")) {
        ChoiceRow("Display mode", s.display_mode, OrvexGraphics::DisplayModeNames, nullptr,
                  "Windowed, borderless window or exclusive fullscreen.");
        CheckRow("VSync", s.vsync, "Waits for the monitor: no tearing, a little more input delay.");
        EndSection();
    }
    // The presenter left sharpening out: the game's image and the window differ in a way it
    // cannot sharpen.
    const bool no_effect = s.rcas && !s.presented_rcas;
    // One shorter side is enough to count as larger: a 1920 x 1080 image in a 2560 x 1000 window
    // gives true because of the height.
    const bool larger = s.presented_output_width < s.presented_source_width ||
                        s.presented_output_height < s.presented_source_height;
    const char* rcas_help = !no_effect ? "Sharpens the final image."
                            : larger   ? "No effect: the game's image is larger than the window."
                                       : "No effect: the game's image is smaller than the window.";
    if (BeginSection("Sharpening", "##scaling")) {
        // no_effect requires rcas to be on, so a switch that is off stays usable even when the
        // sizes differ.
        ImGui::BeginDisabled(no_effect);
        CheckRow("Sharpening (RCAS)", s.rcas, rcas_help);
        ImGui::EndDisabled();
        // rcas is read again after the checkbox above, so switching it off greys the strength
        // slider in the same frame.
        ImGui::BeginDisabled(no_effect || !s.rcas);
        SliderRow("Sharpening strength", s.rcas_strength, 0, 100, "How strong the sharpening is.");
        ImGui::EndDisabled();
        EndSection();
    }
    if (BeginSection("Textures (applied on restart)", "##textures")) {
        ChoiceRow("Anisotropic filtering", s.anisotropy, AnisotropyLabels, OrvexGraphics::Anisotropies,
                  "Sharper floors and walls seen at an angle. Little cost on most GPUs.");
        EndSection();
    }
    ImGui::TextDisabled("F12 saves a screenshot to the user/screenshots folder.");
    if (BeginSection("Information", "##image_info")) {
        // These rows show what the presenter last reported, not the chosen settings, which is why
        // "Sharpening" here can differ from the switch above.
        ReadOnlyRow("Game image",
                    Printed("%d x %d", s.presented_source_width.load(), s.presented_source_height.load()));
        ReadOnlyRow("Window", Printed("%d x %d", s.presented_output_width.load(), s.presented_output_height.load()));
        ReadOnlyRow("Sharpening", s.presented_rcas ? "applied" : "not applied");
        EndSection();
    }
}

void PerformanceTab() {
    Values& s = Settings();
    if (BeginSection("Live", "##live")) {
        ChoiceRow("Frame rate limit", s.fps_limit, FpsLimitLabels, OrvexGraphics::FpsLimits,
                  "Caps the frame rate. The engine frame rate (below) is the highest it can go.");
        const int engine = s.active_engine_fps;
        // A limit of 0 means unlimited. The row appears when the engine rate is what really caps
        // the game: a limit of 240 with an engine rate of 120 shows "120 FPS", while a limit of 60
        // shows no row.
        if (s.fps_limit == 0 || s.fps_limit > engine) {
            ReadOnlyRow("Effective limit", Printed("%d FPS (engine frame rate)", engine));
        }
        // Compares the rate in use with the one requested at start, not with the combo's current
        // choice. A start value of 120 with 60 active shows the row; picking another rate for the
        // next restart does not.
        if (engine < s.start_engine_fps) {
            ReadOnlyRow("Engine frame rate", "60 FPS: the frame rate patch is not available for this game build");
        }
        ChoiceRow("Frames queued", s.frames_queued, QueuedLabels, OrvexGraphics::FramesQueued,
                  "More frames queued: steadier FPS, slower response to input.");
        CheckRow("Compile new shaders in the background", s.async_shaders,
                 "Fewer stutters in new areas; an object or effect may appear a moment later.");
        EndSection();
    }
    // Each setting in this section is compared with its start value in RestartChanges, which
    // drives the restart line in the footer. A setting added here needs a term there.
    if (BeginSection("Applied on restart", "##restart")) {
        ChoiceRow("Render resolution", s.render_resolution, ResolutionLabels, nullptr,
                  "The resolution the game draws at. Higher is sharper and slower.");
        ChoiceRow("Engine frame rate", s.engine_fps, EngineLabels, OrvexGraphics::EngineFps,
                  "The highest frame rate the game itself runs at.");
        CheckRow("Game reads GPU data without waiting", s.stale_readback,
                 "Big FPS gain. Switch it off if lighting or objects look wrong.");
        CheckRow("Deferred GPU readbacks", s.deferred_readback,
                 "Fewer waits for the GPU. Switch it off if textures or shadows look wrong.");
        EndSection();
    }
}

// The performance text as the overlay would show it, in a bordered box as tall as its lines.
void OverlayPreview() {
    // The setting is a percentage, so 150 becomes a factor of 1.5.
    const float font_scale = static_cast<float>(Settings().overlay_scale) / 100.0f;
    std::string text = OverlayText();
    if (text.empty()) {
        // With no item ticked the placeholder keeps the box one line high, so it does not shrink
        // to its padding.
        text = "(nothing selected)";
    }
    ImGui::TextDisabled("Preview");
    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
    // The text is measured at the menu's own font size and then scaled, because the font scale is
    // set later, inside the child. Text 40 pixels high at 150% with a padding of 8 gives 40 * 1.5
    // + 16 = 76.
    const float height = ImGui::CalcTextSize(text.c_str()).y * font_scale + 2.0f * padding.y;
    if (ImGui::BeginChild("##preview", ImVec2(0.0f, height), true, ImGuiWindowFlags_NoScrollbar)) {
        // Applies to the child window alone, so the menu around the preview keeps its size.
        ImGui::SetWindowFontScale(font_scale);
        ImGui::TextUnformatted(text.c_str());
    }
    // EndChild is required whatever BeginChild returned, unlike the table and popup calls, which
    // are closed only on success.
    ImGui::EndChild();
}

void OverlayTab() {
    Values& s = Settings();
    if (BeginSection(nullptr, "##overlay_on")) {
        CheckRow("Show overlay", s.show_fps, "The performance overlay in a corner of the screen.");
        EndSection();
    }
    // Read after the checkbox row, so the sections below grey out or wake up in the frame of the
    // click.
    const bool off = !s.show_fps;
    ImGui::Spacing();
    ImGui::TextUnformatted("What to show");
    ImGui::Separator();
    // Built by hand instead of with BeginSection and BeginRow, because one table row holds the
    // whole group of checkboxes on the left and the preview on the right.
    if (ImGui::BeginTable("##overlay_items", 2, ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthStretch, 0.52f);
        ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch, 0.48f);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::BeginDisabled(off);
        // Two to a line, so the tab fits a 1080p window without scrolling down to About.
        const float left = ImGui::GetCursorPosX();
        const float half = 0.5f * ImGui::GetContentRegionAvail().x;
        for (int bit = 0; bit < Count(OverlayItemLabels); ++bit) {
            // Odd bits join the line of the even bit before them, at the half-width column. Seven
            // items make three pairs and a last line with bit 6 alone.
            if (bit % 2 == 1) {
                ImGui::SameLine(left + half);
            }
            const u32 mask = 1u << bit;
            bool shown = (s.overlay_items & mask) != 0;
            if (Changed(ImGui::Checkbox(OverlayItemLabels[bit], &shown))) {
                // Changes this item's bit and keeps the rest. With items 5 (bits 0 and 2),
                // unticking bit 2 leaves 1.
                s.overlay_items = shown ? (s.overlay_items | mask) : (s.overlay_items & ~mask);
                dirty = true;
            }
        }
        ImGui::EndDisabled();
        // The preview shows even while the overlay is off, so the choice can be judged first.
        ImGui::TableSetColumnIndex(1);
        OverlayPreview();
        ImGui::EndTable();
    }
    // Opened outside the section's if, so that EndDisabled below matches it even when the table is
    // not drawn.
    ImGui::BeginDisabled(off);
    if (BeginSection("Appearance", "##appearance")) {
        SliderRow("Font size", s.overlay_scale, 50, 300, "Size of the overlay text.");
        ChoiceRow("Corner", s.overlay_corner, CornerLabels, nullptr, "Where the overlay sits.");
        SliderRow("Background opacity", s.overlay_opacity, 0, 100, "0% is no background.");
        ChoiceRow("Layout", s.overlay_layout, LayoutLabels, nullptr, "Items side by side or stacked.");
        EndSection();
    }
    ImGui::EndDisabled();
    if (BeginSection("About", "##about")) {
        const auto* info = Common::Singleton<Common::ElfInfo>::Instance();
        const std::string_view serial = info->GameSerial();
        const std::string_view version = info->AppVer();
        // A string_view need not end in a null character, so each length is passed explicitly as
        // the precision, which printf expects as an int.
        ReadOnlyRow("Game", Printed("%.*s v%.*s", static_cast<int>(serial.size()), serial.data(),
                                    static_cast<int>(version.size()), version.data()));
        const BackgroundProgress progress = BackgroundLoading();
        // A total of 0 means nothing is loading and also avoids a division by zero. The product is
        // formed in 64 bits so that done * 100 cannot overflow a 32-bit count; 3 of 8 shows 37%,
        // rounded down.
        ReadOnlyRow("Shader cache",
                    progress.total != 0
                        ? Printed("loading %u%%", static_cast<unsigned>(u64{progress.done} * 100 / progress.total))
                        : std::string{"ready"});
        EndSection();
    }
}

void TabBody(int tab) {
    switch (tab) {
    case 0:
        GameTab();
        break;
    case 1:
        ImageTab();
        break;
    case 2:
        PerformanceTab();
        break;
    // Handles tab 3 and also catches a number outside the list, so the body is not left blank.
    default:
        OverlayTab();
        break;
    }
}

// A requested tab is stored once the bar has been built; a request for the tab already stored
// changes nothing, so opening the menu alone leaves nothing to save.
void StoreTab(int tab) {
    if (Settings().menu_tab != tab) {
        Settings().menu_tab = tab;
        dirty = true;
    }
}

void TabsPage() {
    Values& s = Settings();
    // While a value is being typed into a slider, Q and E belong to the text field and must not
    // switch tabs.
    if (!ImGui::GetIO().WantTextInput) {
        if (PadPressed(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) || KeyPressed(SDL_SCANCODE_E)) {
            // Wraps at both ends: from tab 3, (3 + 1) % 4 is 0. Going back, TabCount is added
            // first because % of a negative number stays negative in C++: from tab 0, (0 + 4 - 1)
            // % 4 is 3.
            requested_tab = (s.menu_tab + 1) % TabCount;
        } else if (PadPressed(SDL_CONTROLLER_BUTTON_LEFTSHOULDER) || KeyPressed(SDL_SCANCODE_Q)) {
            requested_tab = (s.menu_tab + TabCount - 1) % TabCount;
        }
    }
    if (ImGui::BeginTabBar("##tabs")) {
        for (int tab = 0; tab < TabCount; ++tab) {
            // ImGui applies SetSelected when it next lays out the bar, so in this frame
            // BeginTabItem can still return true for the previous tab.
            const ImGuiTabItemFlags flags = tab == requested_tab ? ImGuiTabItemFlags_SetSelected : 0;
            if (!ImGui::BeginTabItem(Tabs[tab], nullptr, flags)) {
                continue;
            }
            // With a request pending, the tab drawn now may still be the old one, and storing it
            // would mark a change that did not happen. Without a request this is how a mouse click
            // on a tab gets stored.
            if (requested_tab < 0) {
                StoreTab(tab);
            }
            const ImGuiStyle& style = ImGui::GetStyle();
            // Room kept free below the body for TabsFooter: two rows of controls, two lines of
            // text and a gap. The negative child height means "all but this much", so a taller
            // footer needs a larger sum here.
            const float footer = 2.0f * ImGui::GetFrameHeightWithSpacing() + 2.0f * ImGui::GetTextLineHeightWithSpacing() +
                                 style.ItemSpacing.y;
            if (ImGui::BeginChild("##body", ImVec2(0.0f, -footer))) {
                TabBody(tab);
            }
            ImGui::EndChild();
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    // Stored and reset to -1, meaning no request, so that each request selects its tab once. If it
    // stayed set, the user could not leave that tab by mouse.
    if (requested_tab >= 0) {
        StoreTab(requested_tab);
        requested_tab = -1;
    }
}

// An empty variable counts as unset. TabsFooter greys its restart button when this is false.
bool RestartCommandSet() {
    const char* command = std::getenv("ORVEX_RESTART_COMMAND");
    return command != nullptr && command[0] != '\0';
}

void TabsFooter(bool& open) {
    ImGui::Separator();
    ImGui::PushTextWrapPos(0.0f);
    // Must be drawn after the page, since the rows fill footer_help as they are drawn. The "%s"
    // matters: help such as "0% turns it off." would otherwise be read as a format.
    ImGui::TextDisabled("%s", !footer_help.empty()
                                  ? footer_help.c_str()
                                  : PadText("L1 / R1 or Q / E: switch tabs. Settings are saved in orvex.ini.",
                                            "LB / RB or Q / E: switch tabs. Settings are saved in orvex.ini.",
                                            "L / R or Q / E: switch tabs. Settings are saved in orvex.ini."));
    ImGui::PopTextWrapPos();
    const int changes = RestartChanges();
    if (changes > 0) {
        // The two endings move in opposite directions: "1 change needs a restart", "2 changes need
        // a restart".
        ImGui::TextColored(RestartLineColour, "%d change%s need%s a restart (unsaved progress is lost).", changes,
                           changes == 1 ? "" : "s", changes == 1 ? "s" : "");
        ImGui::SameLine();
        ImGui::BeginDisabled(!RestartCommandSet());
        if (Changed(ImGui::Button("Apply and restart"))) {
            // The flag is set before Save so that the record is complete when it is written, and
            // the restart comes last because the new settings must already be stored.
            Settings().restart_unconfirmed = true;
            OrvexSettings::Save();
            runtime_restart();
        }
        ImGui::EndDisabled();
    } else {
        // Stands in for the restart line, so Close stays on a row of its own below the help text.
        ImGui::NewLine();
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    // A button is as wide as its text plus the frame padding on both sides. The cursor is moved
    // right by the remaining width less that amount, which puts Close at the right edge.
    const float close_width = ImGui::CalcTextSize("Close").x + 2.0f * style.FramePadding.x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - close_width);
    if (ImGui::Button("Close")) {
        open = false;
    }
    // The tabs' navigation starts on Close at every opening, so Insert and then Enter close the
    // menu again wherever its focus was left before.
    if (std::exchange(focus_graphics, false)) {
        // Acts on the item submitted last, so it has to follow the Close button directly.
        ImGui::SetItemDefaultFocus();
    }
}

// ---- Title page ----

void TitleGraphics() {
    Values& s = Settings();
    if (BeginSection(nullptr, "##brasmere_image")) {
        ChoiceRow("Display mode", s.display_mode, OrvexGraphics::DisplayModeNames, nullptr,
                  "Windowed, borderless window, or exclusive fullscreen. Applies immediately.");

        // This row and the two other editable ones below are opened and closed by hand because a
        // plain ChoiceRow or SliderRow could not set the starting focus, call a setter or convert
        // the value.
        BeginRow("Output resolution");
        int output = s.output_res;
        if (Combo(output, TitleOutputLabels, TitleOutputs, Count(TitleOutputLabels))) {
            s.output_res = output;
            dirty = true;
        }
        // The menu has just opened and asks where its navigation starts: here.
        if (std::exchange(focus_graphics, false)) {
            ImGui::SetItemDefaultFocus();
        }
        EndRow("Fixed 16:9 output fitted to the window. The game still renders internally at 1080p.");

        BeginRow("Upscaling / anti-aliasing");
        int upscaler = s.upscaler;
        // With a count of 2 the list ends before FSR 4, so an unsupported device cannot select it.
        const int providers = s.fsr4_supported ? Count(TitleProviderLabels) : 2;
        // The comparison keeps picking the entry already in use from running SetBrasmereUpscaler
        // again and marking the record dirty.
        if (Combo(upscaler, TitleProviderLabels, TitleProviders, providers) && upscaler != s.upscaler) {
            OrvexSettings::SetBrasmereUpscaler(upscaler, true);
            dirty = true;
        }
        EndRow("FSR reconstructs the 1080p scene before the HUD. Off uses the original image with ordinary display "
               "scaling.");

        ReadOnlyRow("Quality preset", TitleQualityText(s.upscaler, s.output_res));
        ChoiceRow("Anisotropic filtering", s.anisotropy, AnisotropyLabels, OrvexGraphics::Anisotropies,
                  "Sharpens textures viewed at an angle. Works with FSR. Applies after restarting the game.");

        BeginRow("Sharpening");
        // Sharpness is kept as a fraction and shown as a percentage; adding 0.5 rounds to the
        // nearest whole, so 28.99 shows as 29, not 28. With sharpening off the slider shows 0
        // whatever sharpness holds.
        int sharpening = s.sharpen ? static_cast<int>(s.sharpness * 100.0f + 0.5f) : 0;
        if (ImGui::SliderInt("##value", &sharpening, 0, 100, "%d%%", ImGuiSliderFlags_AlwaysClamp)) {
            // One slider drives several fields, so the write goes through the setter, which also
            // marks the record dirty.
            SetTitleSharpening(sharpening);
        }
        EndRow("Optional sharpening. 0% disables it; larger values can add halos around edges.");
        EndSection();
    }
    ImGui::TextDisabled("Display mode, resolution, FSR and sharpening apply live. Choices save on close.");
    if (s.anisotropy == s.start_anisotropy) {
        ImGui::TextDisabled("Anisotropic filtering changes require a game restart.");
    } else {
        ImGui::TextWrapped("%s", "Restart the game to apply the selected anisotropic filtering.");
    }
    ImGui::TextDisabled("Render scale follows the fixed 1080p game input.");
    if (!s.fsr4_supported) {
        ImGui::TextWrapped("%s", "FSR 4 v07 requires GPU features unavailable on this device. FSR 3.1 remains available.");
    }
    // Read once into a local, so the pointer tested is the one printed.
    if (const char* notice = s.upscaler_notice) {
        ImGui::TextWrapped("%s", notice);
    }
}

// "Cancel", which has the focus when the popup opens; Escape and the pad's east button do the same.
bool CancelPressed() {
    // The button is drawn before the keys are looked at. Placed inside the return expression after
    // them, it would be skipped by short-circuiting in the frame of a key press.
    const bool pressed = ImGui::Button("Cancel");
    ImGui::SetItemDefaultFocus();
    return pressed || KeyPressed(SDL_SCANCODE_ESCAPE) || PadPressed(SDL_CONTROLLER_BUTTON_B);
}

// Has to run every frame after the OpenPopup calls and at the same ID level, or ImGui would not
// match the popup to its name. It draws nothing while the popup is closed.
void Confirmation(const char* name, const char* question, const char* action, void (*act)()) {
    if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        return;
    }
    // The popup sizes itself to its content, so the text needs a fixed wrap position. It is 28
    // font heights, which is 504 pixels with an 18 pixel font, and TextWrapped keeps a position
    // already pushed.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28.0f);
    ImGui::TextWrapped("%s", question);
    ImGui::PopTextWrapPos();
    if (CancelPressed()) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(action)) {
        // The popup is not closed here; an action that wants it gone must call CloseCurrentPopup
        // itself, as ExitGame does.
        act();
    }
    ImGui::EndPopup();
}

// Clearing dirty keeps the same changes from being saved a second time when the menu closes.
void SaveNow() {
    OrvexSettings::Save();
    dirty = false;
}

// The save must come first, because the restart would otherwise begin with the old settings.
void RestartGame() {
    SaveNow();
    runtime_restart();
}

// Leaves by queuing SDL's quit event, so the program's event loop handles it like any other
// request to quit. This runs between BeginPopupModal and EndPopup, which CloseCurrentPopup relies
// on.
void ExitGame() {
    SaveNow();
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
    // number on an error. In the last two cases the popup stays open and the user can try again.
    if (SDL_PushEvent(&quit) == 1) {
        ImGui::CloseCurrentPopup();
    } else {
        std::fprintf(stderr, "ORVEX: could not queue exit event: %s\n", SDL_GetError());
    }
}

void TitleFooter(bool& open) {
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextDisabled("%s", !footer_help.empty() ? footer_help.c_str()
                                                   : PadText("D-pad: navigate. Cross: select. Circle: back.",
                                                             "D-pad: navigate. A: select. B: back.",
                                                             "D-pad: navigate. B: select. A: back."));
    ImGui::PopTextWrapPos();
    if (ImGui::Button("Close")) {
        open = false;
    }
    ImGui::SameLine();
    if (ImGui::Button("Exit Game")) {
        // Marks the popup as open; the Confirmation calls at the end of this function draw it.
        // Both must stay in the same window and ID scope.
        ImGui::OpenPopup(ExitPopup);
    }
    ImGui::SameLine();
    if (ImGui::Button("Restart Game")) {
        ImGui::OpenPopup(RestartPopup);
    }
    Confirmation(RestartPopup, "Restart the game from the start? Unsaved game progress will be lost.", "Restart",
                 RestartGame);
    Confirmation(ExitPopup, "Exit to desktop? Unsaved game progress will be lost.", "Exit to desktop", ExitGame);
}

// ---- The window ----

// The menu art fills the region keeping its aspect: the excess is cropped equally on both sides,
// and a tint and a gradient keep the rows readable over it.
void MenuArt() {
    if (menu_art_texture == nullptr) {
        return;
    }
    const float inset = ArtInset * base_scale;
    // The cursor still stands at the start of the content, below the title bar. Called before the
    // page adds its items, this also puts the art behind them, since a draw list paints in the
    // order it is filled.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 window_end{ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                            ImGui::GetWindowPos().y + ImGui::GetWindowSize().y};
    const ImVec2 max{window_end.x - inset, window_end.y - inset};
    const float width = max.x - min.x;
    const float height = max.y - min.y;
    // A window squeezed to nothing has no area to fill, and a zero height would make CropToFill
    // divide by zero.
    if (width <= 0.0f || height <= 0.0f) {
        return;
    }
    const ArtCrop crop = CropToFill(static_cast<float>(menu_art_size[0]), static_cast<float>(menu_art_size[1]),
                                    width, height);
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    draw.PushClipRect(min, max, true);
    draw.AddImage(menu_art_texture->Id(), min, max, crop.uv0, crop.uv1, IM_COL32(255, 255, 255, 215));
    // Painted over the picture but before the rows, so the tint darkens the art and not the text.
    draw.AddRectFilled(min, max, IM_COL32(47, 14, 22, 158));
    draw.AddRectFilledMultiColor(min, max, IM_COL32(50, 20, 22, 105), IM_COL32(55, 29, 24, 45),
                                 IM_COL32(42, 18, 24, 110), IM_COL32(37, 18, 21, 125));
    draw.PopClipRect();
}

// A press on a d-pad direction, a stick direction or an arrow key this frame, repeats included.
bool NavigationPressed() {
    constexpr SDL_GameControllerButton pad[] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                                                SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
    constexpr SDL_Scancode arrows[] = {SDL_SCANCODE_UP, SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT};
    // Sticks use four consecutive key slots from StickKeySlot, one for each direction, so they are
    // tested like keys.
    return std::any_of(std::begin(pad), std::end(pad), PadPressed) ||
           std::any_of(std::begin(arrows), std::end(arrows), KeyPressed) ||
           ImGui::IsKeyPressed(StickKeySlot) || ImGui::IsKeyPressed(StickKeySlot + 1) ||
           ImGui::IsKeyPressed(StickKeySlot + 2) || ImGui::IsKeyPressed(StickKeySlot + 3);
}

} // namespace

// Built on the first call and returned unchanged after that, so the settings and the game's title
// must be loaded before the heading is first asked for.
const std::string& MenuHeading() {
    static const std::string heading = [] {
        if (Settings().is_brasmere) {
            return std::string{"Brasmere Tidewright - Graphics"};
        }
        const std::string_view title = Common::Singleton<Common::ElfInfo>::Instance()->Title();
        // A game without a title falls back to the program's own name.
        return (title.empty() ? std::string{"ORVEX"} : std::string{title}) +
               PadText("  (Insert / R3+L2)", "  (Insert / RS+LT)", "  (Insert / RS+ZL)");
    }();
    return heading;
}

// Takes the smaller of a share of the viewport and a scaled cap, for each side on its own. At
// scale 1 in title mode, 1920 x 1080 gives the cap of 1080 x 650. Outside title mode, 1280 x 720
// gives 1120 wide (the cap) by 590.4 high (82%).
ImVec2 MenuSize(ImVec2 viewport, float scale, bool title_mode) {
    const ImVec2 cap = title_mode ? ImVec2(1080.0f, 650.0f) : ImVec2(1120.0f, 760.0f);
    return {std::min(0.88f * viewport.x, scale * cap.x), std::min(0.82f * viewport.y, scale * cap.y)};
}

ArtCrop CropToFill(float picture_width, float picture_height, float width, float height) {
    const float picture_aspect = picture_width / picture_height;
    const float region_aspect = width / height;
    if (picture_aspect > region_aspect) {
        const float margin = (1.0f - region_aspect / picture_aspect) / 2.0f;
        return {{margin, 0.0f}, {1.0f - margin, 1.0f}};
    }
    const float margin = (1.0f - picture_aspect / region_aspect) / 2.0f;
    return {{0.0f, margin}, {1.0f, 1.0f - margin}};
}

// Each comparison adds 0 or 1. The comparison is with the values at start, so putting a setting
// back removes it from the count.
int RestartChanges() {
    const Values& s = Settings();
    return (s.anisotropy != s.start_anisotropy) + (s.stale_readback != s.start_stale_readback) +
           (s.deferred_readback != s.start_deferred_readback) + (s.engine_fps != s.start_engine_fps) +
           (s.render_resolution != s.start_render_resolution);
}

// Names the ratio of output height to the 1080 line input: 1080 is 1x, 2160 is 2x, and the default
// covers 1440, where 1440 / 1080 is 1.33. With the upscaler off the output size plays no part.
std::string TitleQualityText(int upscaler, int output_res) {
    if (upscaler == 0) {
        return "Original (1080p input)";
    }
    switch (output_res) {
    case 1:
        return "Native AA (1080p input)";
    case 3:
        return "Performance (1080p input)";
    default:
        return "Custom 1.33x (1080p input)";
    }
}

// Expects 0 to 100. With 35 the record holds sharpness 0.35 and strength 35, and the final pass is
// on only if the upscaler is off; with an upscaler, sharpen and sharpness carry the request
// instead. 0 switches both off.
void SetTitleSharpening(int percent) {
    Values& s = Settings();
    s.sharpness = static_cast<float>(percent) / 100.0f;
    s.sharpen = percent != 0;
    // Without an upscaler the final sharpening pass does the work.
    s.rcas = s.upscaler == 0 && percent != 0;
    s.rcas_strength = percent;
    dirty = true;
}

void DrawMenu() {
    if (!menu_open) {
        return;
    }
    const bool title_mode = Settings().is_brasmere;
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    // The Appearing condition places and sizes the window once at each opening, so it can be moved
    // while it is open and is centred again the next time.
    ImGui::SetNextWindowPos(viewport.GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(MenuSize(viewport.Size, base_scale, title_mode), ImGuiCond_Appearing);
    // ImGui builds the window's ID from what follows "###" alone, so the heading can differ
    // between games without making it a different window.
    const std::string name = MenuHeading() + "###" + MenuWindowId;
    // Starts true each frame; the title bar's close button, either footer and the pad's B button
    // can clear it, and one check at the end acts on it.
    bool open = true;
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse;
    if (title_mode) {
        flags |= ImGuiWindowFlags_NoResize;
    }
    // Sampled before the window is drawn. A B press that cancels a popup closes it during the
    // drawing, so a later test would find no popup and the same press would close the menu too.
    const bool confirming = ModalOpen(ExitPopup) || ModalOpen(RestartPopup);
    if (ImGui::Begin(name.c_str(), &open, flags)) {
        MenuArt();
        // Cleared before the page is drawn, so help from the previous frame does not linger once
        // nothing is hovered or focused.
        footer_help.clear();
        if (title_mode) {
            TitleGraphics();
            TitleFooter(open);
        } else {
            TabsPage();
            TabsFooter(open);
        }
    }
    // End has to be called even when Begin returned false, so it stands outside the if.
    ImGui::End();
    // B closes the menu only when it had nothing else to cancel, neither a control being edited
    // nor a popup.
    if (PadPressed(SDL_CONTROLLER_BUTTON_B) && !cancel_was_editing && !confirming) {
        open = false;
    }
    if (NavigationPressed()) {
        MenuSounds().Play(OrvexMenuSounds::Navigate);
    }
    // Done after End, so the window is complete before the menu's state changes.
    if (!open) {
        SetOpen(false);
    }
}

} // namespace OrvexOverlay
