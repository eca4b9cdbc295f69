// The game's choice list (the save-data list, with a picture per entry) and its text-entry box as
// the overlay shows them. Guest and window threads set them; the presenter's thread draws them and
// owns their textures, which are freed only once the renderer has destroyed them.
#include <cfloat>

#include <SDL.h>

#include "ui/orvex_overlay_internal.h"

namespace OrvexOverlay {

namespace {

// Guarded by imgui_mutex.
std::string choice_title;
// Entry i has its label here and its picture or texture at the same index in the lists below.
std::vector<std::string> choice_items;
std::vector<OrvexPng::Image> choice_pictures;  // not yet textures; empty once they are
std::vector<Texture*> choice_textures;         // one per entry, null without a picture
std::vector<Texture*> choice_retired;          // waiting for the renderer to destroy them
// Kept within 0 to count - 1 while there are entries, and 0 for an empty list.
int choice_index = 0;
std::string text_entry_prompt;
std::string text_entry_text;
// In UTF-16 units, as Utf16Length counts them; 0 leaves the counter out of the box.
uint32_t text_entry_max_length = 0;

// Tells, without the lock, whether choice_retired still holds textures to free.
std::atomic<bool> choice_retiring{false};
// -1 only while a list is open: a poll with none open must not wait for ever.
std::atomic<int> choice_result{-2};
std::atomic<bool> choice_active{false};
std::atomic<bool> text_entry_active{false};

const ImVec4 TitleColour{0.85f, 0.72f, 0.45f, 1.0f};
const ImVec4 SelectedColour{1.0f, 0.9f, 0.55f, 1.0f};
constexpr ImU32 SelectionFrame = IM_COL32(255, 230, 140, 255);
constexpr float PictureWidth = 228.0f;
constexpr float PictureHeight = 128.0f;

// Runs with imgui_mutex held. The result is stored before the active flag falls, so a thread that
// sees the list gone and then polls gets the final answer, not -1.
void FinishChoice(int result) {
    choice_result = result;
    choice_active = false;
    RetireChoiceTextures();
}

// Wraps at both ends. Adding count keeps the dividend from going negative: of 5 entries, up from 0
// gives (0 - 1 + 5) % 5 = 4, and down from 4 gives 10 % 5 = 0. An empty list is skipped, as the
// remainder would divide by zero.
void MoveChoice(int step) {
    const int count = static_cast<int>(choice_items.size());
    if (count > 0) {
        choice_index = (choice_index + step + count) % count;
    }
}

// One texture is enough to give every row a picture column, so that all labels line up.
bool AnyChoicePicture() {
    for (const Texture* texture : choice_textures) {
        if (texture != nullptr) {
            return true;
        }
    }
    return false;
}

} // namespace

// Replaces a list that is still open. Only the pixels are stored here; UpdateChoiceTextures makes
// the textures before a later frame.
void BeginChoice(const std::string& title, const std::vector<std::string>& labels,
                 std::vector<OrvexPng::Image> pictures, int initial_index) {
    std::scoped_lock lock{imgui_mutex};
    // Has to come before the new pictures are stored, because it clears choice_pictures as well.
    RetireChoiceTextures();
    choice_pictures = std::move(pictures);
    // Gives each label exactly one picture slot: 3 labels with 1 picture get 2 default images, and
    // surplus pictures are dropped.
    choice_pictures.resize(labels.size());
    choice_title = title;
    choice_items = labels;
    const int count = static_cast<int>(labels.size());
    // An index outside the list selects the first entry: with 4 labels, both -1 and 4 become 0.
    choice_index = initial_index >= 0 && initial_index < count ? initial_index : 0;
    if (!initialized) {
        // Nobody would ever see the list: the caller must not wait on it.
        choice_result = -2;
        return;
    }
    // Set before the active flag, so that a thread that sees the new list shown cannot still read
    // the previous list's result.
    choice_result = -1;
    choice_active = true;
}

// Gives -1 while the list is open, the chosen entry's index after a confirm, and -2 after a cancel
// or when no list could be shown. It takes no lock, so polling does not wait for a frame being
// built. The result stays until the next BeginChoice.
int PollChoice() {
    return choice_result;
}

bool ChoiceShown() {
    return choice_active;
}

bool ChoiceRetiring() {
    return choice_retiring;
}

// A copy made under the lock. Its texture pointers are not owned: UpdateChoiceTextures may free
// what they point to after this returns.
ChoiceState CurrentChoice() {
    std::scoped_lock lock{imgui_mutex};
    ChoiceState state{choice_title, choice_items, choice_index, {}, choice_textures, choice_retired};
    for (const OrvexPng::Image& picture : choice_pictures) {
        state.picture_sizes.push_back({picture.width, picture.height});
    }
    return state;
}

// Returns whether the list took the event. Keys and pad buttons it has no use for are taken too,
// while mouse, axis and other events are left. Key repeats are not filtered out, so a held arrow
// keeps moving the selection. The caller holds imgui_mutex already; locking it again here would
// deadlock.
bool HandleChoiceEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
        switch (event.key.keysym.sym) {
        case SDLK_w:
        case SDLK_UP:
            MoveChoice(-1);
            break;
        case SDLK_s:
        case SDLK_DOWN:
            MoveChoice(1);
            break;
        case SDLK_RETURN:
        case SDLK_SPACE:
        case SDLK_KP_ENTER:
            // An empty list has no entry to confirm, so the answer is the same as for a cancel
            // rather than index 0.
            FinishChoice(choice_items.empty() ? -2 : choice_index);
            break;
        case SDLK_BACKSPACE:
        case SDLK_ESCAPE:
            FinishChoice(-2);
            break;
        default:
            break;
        }
        return true;
    case SDL_CONTROLLERBUTTONDOWN:
        switch (event.cbutton.button) {
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            MoveChoice(-1);
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            MoveChoice(1);
            break;
        case SDL_CONTROLLER_BUTTON_A:
            FinishChoice(choice_items.empty() ? -2 : choice_index);
            break;
        case SDL_CONTROLLER_BUTTON_B:
            FinishChoice(-2);
            break;
        default:
            break;
        }
        return true;
    case SDL_KEYUP:
    case SDL_CONTROLLERBUTTONUP:
        return true;
    default:
        return false;
    }
}

// Null is accepted because entries without a picture have no texture. The pointer stays in
// choice_retired until UpdateChoiceTextures finds the texture destroyed.
void RetireDialogTexture(Texture* texture) {
    if (texture == nullptr) {
        return;
    }
    RetireTexture(texture);
    choice_retired.push_back(texture);
    choice_retiring = true;
}

// May be called repeatedly: a second call finds both lists empty. A list closed before any frame
// has made its textures simply loses its pictures.
void RetireChoiceTextures() {
    for (Texture* texture : choice_textures) {
        RetireDialogTexture(texture);
    }
    choice_textures.clear();
    choice_pictures.clear();
    // Worked out from the whole list, since textures retired earlier may still be waiting even
    // when this list had none.
    choice_retiring = !choice_retired.empty();
}

void UpdateChoiceTextures() {
    if (!choice_pictures.empty()) {
        // Overwrites no live pointer: BeginChoice emptied choice_textures when it stored these
        // pictures.
        choice_textures.assign(choice_pictures.size(), nullptr);
        for (size_t i = 0; i < choice_pictures.size(); ++i) {
            const OrvexPng::Image& picture = choice_pictures[i];
            if (!picture.pixels.empty()) {
                choice_textures[i] = CreateTexture(picture.width, picture.height, picture.pixels.data());
            }
        }
        // Without this the next frame would create every texture again.
        choice_pictures.clear();
    }
    // Freeing and removing happen in one step, so no freed pointer stays in the list. Textures not
    // yet destroyed are looked at again on the next call.
    std::erase_if(choice_retired, [](Texture* texture) {
        if (texture->status != TextureStatus::Destroyed) {
            return false;
        }
        FreeTexture(texture);
        return true;
    });
    choice_retiring = !choice_retired.empty();
}

void DrawChoice() {
    // The open menu only hides the list: it stays active with its selection and is drawn again
    // once the menu closes.
    if (!choice_active || menu_open) {
        return;
    }
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport.GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The window sizes itself between these limits and scrolls beyond them: on a 1920 x 1080
    // viewport it is at least 691 wide and at most 1536 x 864.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.36f * viewport.Size.x, 0.0f),
                                        ImVec2(0.8f * viewport.Size.x, 0.8f * viewport.Size.y));
    ImGui::SetNextWindowBgAlpha(0.94f);
    if (ImGui::Begin("##choice", nullptr, PassiveWindowFlags)) {
        ImGui::TextColored(TitleColour, "%s", choice_title.c_str());
        ImGui::Separator();
        const bool pictures = AnyChoicePicture();
        const float s = base_scale;
        for (size_t i = 0; i < choice_items.size(); ++i) {
            const bool selected = static_cast<int>(i) == choice_index;
            // The group makes picture and label one item, so the rectangle read after EndGroup
            // covers the whole row.
            ImGui::BeginGroup();
            if (pictures) {
                const ImVec2 area{PictureWidth * s, PictureHeight * s};
                // The index is valid because a texture exists only after choice_textures was given
                // one slot per entry.
                if (choice_textures[i] != nullptr) {
                    ImGui::Image(choice_textures[i]->Id(), area);
                } else {
                    // Reserves the same area, so this label lines up with those beside a picture.
                    ImGui::Dummy(area);
                }
                ImGui::SameLine();
            }
            if (selected) {
                ImGui::TextColored(SelectedColour, "> %s", choice_items[i].c_str());
            } else {
                ImGui::Text("  %s", choice_items[i].c_str());
            }
            ImGui::EndGroup();
            if (selected) {
                if (pictures) {
                    const float grow = 3.0f * s;
                    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
                    ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - grow, min.y - grow),
                                                        ImVec2(max.x + grow, max.y + grow), SelectionFrame, 0.0f, 0,
                                                        2.0f * s);
                }
                // The window takes no input and cannot be scrolled by hand; centring the selected
                // row each frame is what brings entries of a long list into view.
                ImGui::SetScrollHereY(0.5f);
            }
        }
        ImGui::Separator();
        ImGui::TextDisabled("%s", PadText("Up/Down or D-pad: choose   Enter or Cross (A): OK   Esc or Circle (B): cancel",
                                          "Up/Down or D-pad: choose   Enter or A: OK   Esc or B: cancel",
                                          "Up/Down or D-pad: choose   Enter or B: OK   Esc or A: cancel"));
    }
    // ImGui needs End even when Begin returned false.
    ImGui::End();
}

// Replaces all of the box's state on each call, also when hiding it.
void SetTextEntry(bool shown, const std::string& prompt, const std::string& text, uint32_t max_length) {
    std::scoped_lock lock{imgui_mutex};
    text_entry_prompt = prompt;
    text_entry_text = text;
    text_entry_max_length = max_length;
    text_entry_active = shown;
}

// Counts from the UTF-8 lead bytes without decoding: a continuation byte adds 0, the lead of a
// four-byte sequence adds 2 for its surrogate pair, and any other byte adds 1. A plain letter, a
// two-byte letter and a four-byte emoji are 7 bytes but 1 + 1 + 2 = 4 units.
uint32_t Utf16Length(std::string_view text) {
    uint32_t units = 0;
    for (const char c : text) {
        const unsigned byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0) == 0x80 ? 0 : (byte & 0xF8) == 0xF0 ? 2 : 1;
    }
    return units;
}

bool TextEntryShown() {
    return text_entry_active;
}

void DrawTextEntry() {
    if (!text_entry_active) {
        return;
    }
    const ImGuiViewport& viewport = *ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport.Pos.x + 0.5f * viewport.Size.x, viewport.Pos.y + 0.42f * viewport.Size.y),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    const float widest = 0.8f * viewport.Size.x;
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.32f * viewport.Size.x, 0.0f), ImVec2(widest, FLT_MAX));
    ImGui::SetNextWindowBgAlpha(0.92f);
    if (ImGui::Begin("##text_entry", nullptr, PassiveWindowFlags)) {
        ImGui::TextColored(TitleColour, "%s", text_entry_prompt.c_str());
        ImGui::Separator();
        // A long text wraps within the widest the window may be, so its end and the cursor after it
        // stay in view.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + widest - 2.0f * ImGui::GetStyle().WindowPadding.x);
        ImGui::SetWindowFontScale(1.4f);
        ImGui::TextWrapped("%s_", text_entry_text.c_str());
        // The scale belongs to the window, so without this the counter and help lines would be
        // enlarged too.
        ImGui::SetWindowFontScale(1.0f);
        ImGui::PopTextWrapPos();
        if (text_entry_max_length != 0) {
            ImGui::TextDisabled("%u / %u characters", Utf16Length(text_entry_text), text_entry_max_length);
        }
        ImGui::Separator();
        ImGui::TextDisabled("Keyboard: type, Backspace to erase, Enter = OK, Esc = cancel");
        ImGui::TextDisabled("%s", PadText("Controller: Cross (A) = OK, Circle (B) = cancel", "Controller: A = OK, B = cancel",
                                          "Controller: B = OK, A = cancel"));
    }
    ImGui::End();
}

} // namespace OrvexOverlay
