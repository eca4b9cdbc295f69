// What the overlay reads once at its start, each case in a fresh process of its own: a device it
// cannot draw for, the menu art, the trophy fonts, the capture key and the controller glyphs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/png_writer.h"
#include "tests/ui/overlay_fixture.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"

namespace OverlayTest {
namespace {

using orvex::test::RunsInFreshProcess;
using testing::HasSubstr;

// In the parent: runs the case in a child with `name` set to `value` (unset for null) and gives
// false. In that child: true.
bool InChildWith(const char* name, const char* value) {
    // The null entry removes the variable in the child, so a value inherited from the shell that
    // runs the tests cannot change the case.
    std::map<std::string, std::optional<std::string>> env{{name, std::nullopt}};
    if (value != nullptr) {
        env[name] = value;
    }
    return RunsInFreshProcess(env);
}

struct Captured {
    std::string out, err;
};

Captured CapturedInit(vk::Format format) {
    Vulkan::Instance& instance = OverlayInstance();
    // Both streams are captured because the cases also check which of them a line went to.
    // GoogleTest allows one capture per stream at a time, so both are ended before returning and
    // the function can be called again in the same process.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    OrvexOverlay::Init(instance, format, SwapchainImages);
    const std::string out = testing::internal::GetCapturedStdout();
    return {out, testing::internal::GetCapturedStderr()};
}

std::vector<SDL_Event> EveryKindOfEvent() {
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    // The list holds both ways to open the menu: the Insert key, and the left trigger pulled past
    // its threshold followed by the right stick button. The order of those two matters, because
    // the trigger must already be held when the button arrives.
    return {Key(SDL_KEYDOWN, SDLK_INSERT),
            Key(SDL_KEYDOWN, SDLK_F12),
            Key(SDL_KEYDOWN, SDLK_ESCAPE),
            text,
            motion,
            wheel,
            PadAxis(0, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 30000),
            PadButton(SDL_CONTROLLERBUTTONDOWN, 0, SDL_CONTROLLER_BUTTON_RIGHTSTICK),
            PadButton(SDL_CONTROLLERBUTTONDOWN, 0, SDL_CONTROLLER_BUTTON_A),
            PadRemoved(0)};
}

TEST(OverlayStart, ADeviceThatCannotDrawTheOverlayLeavesItOff) {
    // The parent gets false and leaves, so the rest runs in the child alone. The overlay's state
    // belongs to the whole process, and an earlier case could have started it already.
    if (!RunsInFreshProcess({{"ORVEX_OVERLAY_BACKGROUND", std::nullopt}})) {
        return;
    }
    // An unsigned integer format cannot be blended into, so the renderer refuses it and Init
    // fails.
    const Captured init = CapturedInit(vk::Format::eR32G32B32A32Uint);
    // A status line like the start-up lines around it, on stdout.
    EXPECT_THAT(init.out, HasSubstr("Overlay: ImGui Vulkan backend init failed\n"));
    EXPECT_THAT(init.err, testing::Not(HasSubstr("Overlay: ImGui Vulkan backend init failed")));
    EXPECT_THAT(init.out, testing::Not(HasSubstr("Overlay: menu ready")));
    EXPECT_FALSE(OrvexOverlay::initialized);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);

    // Each of these would make a running overlay visible, so the checks below show that the failed
    // start overrides both.
    OrvexSettings::Get().show_fps = true;
    OrvexOverlay::ShowNotice("a notice", 60'000);
    EXPECT_FALSE(OrvexOverlay::Visible());
    EXPECT_FALSE(OrvexOverlay::CapturesInput());
    for (const SDL_Event& event : EveryKindOfEvent()) {
        EXPECT_FALSE(OrvexOverlay::HandleEvent(event)) << "event type " << event.type;
    }
    EXPECT_FALSE(OrvexOverlay::CapturesInput());
    Target target{SchedulerTest::SharedInstance(), 64, 64};
    target.Render({1, 2, 3, 255});
    // The image must keep the clear colour exactly, as the overlay records nothing into it.
    EXPECT_EQ(target.Changed({1, 2, 3, 255}), (std::array<u32, 4>{0, 0, 0, 0}));

    // The next Init tries again.
    const Captured retry = CapturedInit(SwapchainFormat);
    EXPECT_THAT(retry.out, HasSubstr("Overlay: menu ready (Insert or R3+L2)\n"));
    EXPECT_TRUE(OrvexOverlay::initialized);
    // The same key press was refused above; now the overlay takes it, which shows that the retry
    // left it fully working.
    EXPECT_TRUE(OrvexOverlay::HandleEvent(Key(SDL_KEYDOWN, SDLK_INSERT)));
}

void CheckMenuArt(const std::string& path) {
    const Captured init = CapturedInit(SwapchainFormat);
    ASSERT_TRUE(OrvexOverlay::initialized) << "menu art never stops the overlay";
    // Runs in the child, which knows only the path it was given, so the file name decides the
    // expected outcome: art.png loads, and the oversized and the missing file are refused.
    if (path.ends_with("/art.png")) {
        EXPECT_THAT(init.out, HasSubstr("Overlay: loaded menu art 3x2 from " + path + "\n"));
        ASSERT_NE(OrvexOverlay::menu_art_texture, nullptr);
        EXPECT_EQ(OrvexOverlay::menu_art_size[0], 3);
        EXPECT_EQ(OrvexOverlay::menu_art_size[1], 2);
        // The texture is uploaded while a frame is recorded, and that needs something visible.
        // Without the text the status would not reach Ok.
        OrvexSettings::Get().show_fps = true;
        Target target{SchedulerTest::SharedInstance(), 64, 64};
        target.Render();
        EXPECT_EQ(OrvexOverlay::menu_art_texture->status, OrvexOverlay::TextureStatus::Ok);
    } else {
        EXPECT_THAT(init.err, HasSubstr("Overlay: menu art unavailable or invalid: " + path + "\n"));
        EXPECT_EQ(OrvexOverlay::menu_art_texture, nullptr);
    }
}

TEST(OverlayStart, MenuArtIsLoadedOrRefusedWithItsLine) {
    // The background variable is read only in a child. A value set in the shell is thus ignored by
    // the parent, which still has to write the pictures and start the children.
    if (const char* path = std::getenv("ORVEX_TEST_FRESH_PROCESS") ? std::getenv("ORVEX_OVERLAY_BACKGROUND") : nullptr) {
        CheckMenuArt(path);
        return;
    }
    // This process writes the pictures; a child starts the overlay with each.
    orvex::test::TempDir dir;
    // 3 * 2 pixels of 4 bytes each make the 24 bytes.
    orvex::test::PngPicture picture{3, 2, orvex::test::PngColour::Rgba, 8, std::vector<u8>(24, 0x7F)};
    orvex::test::WriteFileBytes(dir / "art.png", orvex::test::WritePng(picture));
    // The second picture is a single row of 4097 pixels, 16,388 bytes. The file is well formed, so
    // only its dimensions can get it refused.
    picture.width = 4097;
    picture.height = 1;
    picture.rows.assign(4097 * 4, 0x7F);
    orvex::test::WriteFileBytes(dir / "wide.png", orvex::test::WritePng(picture));
    for (const std::string& path : {dir / "art.png", dir / "wide.png", dir / "missing.png"}) {
        SCOPED_TRACE(path);
        // The result is not needed: a child has already returned above, so this line runs only in
        // the parent, where the call gives false.
        RunsInFreshProcess({{"ORVEX_OVERLAY_BACKGROUND", path}});
    }
}

TEST(OverlayStart, TrophyLanguagesMergeAFontThatCoversThem) {
    // This machine has a Japanese system font (fonts-ipafont-gothic) and none for Korean.
    for (const char* language : {"ja", "ko", "en", static_cast<const char*>(nullptr)}) {
        // The parent gets false for each value and moves on. A child runs this test from the top
        // and gets true on the first pass whatever its value, so `language` is "ja" in every
        // child. The body must therefore read the environment, and it returns after one pass.
        if (!InChildWith("ORVEX_TROPHY_LANG", language)) {
            continue;
        }
        const char* set = std::getenv("ORVEX_TROPHY_LANG");
        const bool japanese = set != nullptr && std::string_view{set} == "ja";
        const Captured init = CapturedInit(SwapchainFormat);
        ASSERT_TRUE(OrvexOverlay::initialized);
        // This holds for Korean as well: a language without a matching font is not reported as an
        // error, the overlay just keeps its own font.
        EXPECT_THAT(init.err, testing::Not(HasSubstr("trophy font unavailable")));
        // ConfigData has one entry for each font source. Merging adds a second source to the same
        // ImFont, which is why the glyphs are looked up in Fonts[0].
        EXPECT_EQ(ImGui::GetIO().Fonts->ConfigData.Size, japanese ? 2 : 1)
            << "a font is merged only when it covers the language";
        ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
        // FindGlyph would return the fallback glyph for a missing character and hide the gap; this
        // variant returns null.
        EXPECT_EQ(font->FindGlyphNoFallback(0x3042) != nullptr, japanese) << "hiragana A";
        EXPECT_EQ(font->FindGlyphNoFallback(0x65E5) != nullptr, japanese) << "a kanji of the Japanese ranges";
        EXPECT_NE(font->FindGlyphNoFallback('A'), nullptr) << "the overlay's own font stays first";
        EXPECT_EQ(font->FindGlyphNoFallback(0xAC00), nullptr) << "no Korean font here";
        return;
    }
}

TEST(OverlayStart, TheCaptureKeyWorksOnlyWhenSwitchedOn) {
    for (const char* value : {"1", "1yes", "0", "", static_cast<const char*>(nullptr)}) {
        if (!InChildWith("ORVEX_FRAME_CAPTURE_KEY", value)) {
            continue;
        }
        const char* set = std::getenv("ORVEX_FRAME_CAPTURE_KEY");
        // Only the first character counts, so "1yes" switches the key on and "0" does not. The
        // value is read from the environment because the loop variable is the first one in every
        // child.
        const bool on = set != nullptr && set[0] == '1';
        CapturedInit(SwapchainFormat);
        EXPECT_EQ(OrvexOverlay::HandleEvent(Key(SDL_KEYDOWN, SDLK_F11)), on);
        // No frame is rendered in this case, so the request is still pending and its message has
        // not been replaced by a result.
        EXPECT_EQ(Vulkan::FrameCapture::LastResult(), on ? "Capturing the next frame..." : "")
            << "the key asks the frame capture";
        EXPECT_FALSE(OrvexOverlay::HandleEvent(Key(SDL_KEYDOWN, SDLK_F11, 1))) << "a repeat asks for nothing";
        EXPECT_FALSE(OrvexOverlay::HandleEvent(Key(SDL_KEYUP, SDLK_F11)));
        EXPECT_FALSE(OrvexOverlay::menu_open);
        return;
    }
}

TEST(OverlayStart, ControllerHelpFollowsTheGlyphSet) {
    for (const char* value : {"xbox", "nintendo", "Xbox", static_cast<const char*>(nullptr)}) {
        if (!InChildWith("ORVEX_GLYPHS", value)) {
            continue;
        }
        const char* set = std::getenv("ORVEX_GLYPHS");
        const std::string glyphs = set ? set : "";
        // The comparison is exact, so "Xbox" with a capital falls back to the first text, as does
        // an unset variable. PadText takes the default, xbox and nintendo texts in that order.
        const std::string expected = glyphs == "xbox" ? "A" : glyphs == "nintendo" ? "B" : "Cross";
        EXPECT_EQ(OrvexOverlay::PadText("Cross", "A", "B"), expected);
        return;
    }
}

TEST(OverlayStart, ShutdownGivesBackEveryDeviceObjectAndLeavesTheOverlayOff) {
    if (!RunsInFreshProcess({{"ORVEX_OVERLAY_BACKGROUND", std::nullopt}})) {
        return;
    }
    Vulkan::Instance& instance = OverlayInstance();
    const auto allocations = [&] { return instance.GetAllocator()->GetStatistics().total.allocation_count; };
    CapturedInit(SwapchainFormat);
    ASSERT_TRUE(OrvexOverlay::initialized);
    OrvexSettings::Get().show_fps = true;
    Target target{instance, 64, 64};
    // Taken after Init but before the first overlay frame. Matching this count after Shutdown
    // requires that Init itself made no allocation: had it made one, Shutdown would bring the
    // count below this value.
    const u32 with_target = allocations();
    OrvexOverlay::Texture* picture = nullptr;
    {
        std::scoped_lock lock{OrvexOverlay::imgui_mutex};
        const std::vector<u8> pixels(4 * 4 * 4, 0x80);
        picture = OrvexOverlay::CreateTexture(4, 4, pixels.data());
    }
    target.RenderSettled();
    EXPECT_GT(allocations(), with_target) << "the font, the picture and the frames' buffers";

    OrvexOverlay::Shutdown();
    EXPECT_EQ(allocations(), with_target) << "nothing of the overlay is left on the device";
    // Shutdown destroys the texture's device side at once, without the retirement frames, but
    // leaves the object itself alive. The caller can still read it and has to free it, as the last
    // line does.
    EXPECT_EQ(picture->status, OrvexOverlay::TextureStatus::Destroyed);
    EXPECT_FALSE(OrvexOverlay::initialized);
    EXPECT_FALSE(OrvexOverlay::Visible());
    EXPECT_FALSE(OrvexOverlay::HandleEvent(Key(SDL_KEYDOWN, SDLK_INSERT)));
    target.Render({1, 2, 3, 255});
    EXPECT_EQ(target.Changed({1, 2, 3, 255}), (std::array<u32, 4>{0, 0, 0, 0}));
    // This is where a shutdown differs from a failed start: after a failure the next Init may
    // succeed, after Shutdown it does nothing lasting.
    CapturedInit(SwapchainFormat);
    EXPECT_FALSE(OrvexOverlay::initialized) << "a shut-down overlay stays off";
    // A second Shutdown, with nothing left to release, must be harmless.
    OrvexOverlay::Shutdown();
    OrvexOverlay::FreeTexture(picture);
}

} // namespace
} // namespace OverlayTest
