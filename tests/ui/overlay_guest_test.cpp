// The overlay over a guest game's frames in a window on an X server of the test's own: the
// performance text in its corner, a trophy card with its picture after an unlock through the
// control directory, the menu opened with Insert while an F12 screenshot holds the game image only,
// the save-data list chosen from the keyboard and the text-entry box while a name is typed.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "tests/support/guest_frame_test.h"
#include "tests/support/png_writer.h"

namespace {

namespace fs = std::filesystem;
using orvex::test::Complaints;
using orvex::test::Files;
using orvex::test::WaitFor;
using orvex::test::X11Image;
using testing::HasSubstr;

constexpr int WIDTH = orvex::test::FRAME_WIDTH;
constexpr int HEIGHT = orvex::test::FRAME_HEIGHT;
// The colours the guests fill the two halves of their display buffer with, as the window shows them.
constexpr std::uint32_t LEFT = 0x4080C0;
constexpr std::uint32_t RIGHT = 0xFF0000;

bool Near(std::uint32_t shown, std::uint32_t colour) {
    for (int shift : {16, 8, 0}) {
        const int a = static_cast<int>((shown >> shift) & 0xFF);
        const int b = static_cast<int>((colour >> shift) & 0xFF);
        if (a - b > 1 || b - a > 1) {
            return false;
        }
    }
    return true;
}

// Pixels of the rectangle [x0, x1) x [y0, y1) that show neither half's colour.
int Covered(const X11Image& image, int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t shown = image.At(x, y);
            count += Near(shown, x < WIDTH / 2 ? LEFT : RIGHT) ? 0 : 1;
        }
    }
    return count;
}

int Covered(const X11Image& image) {
    return Covered(image, 0, 0, image.width, image.height);
}

// Pixels of the rectangle that differ between two images of the window.
int Changed(const X11Image& a, const X11Image& b, int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            count += a.At(x, y) != b.At(x, y) ? 1 : 0;
        }
    }
    return count;
}

class OverlayGuest : public orvex::test::GuestFrameTest {
protected:
    void SetUp() override {
        GuestFrameTest::SetUp();
        options.env["ORVEX_CONFIG"] = dir / "orvex.ini";
        options.env["ORVEX_OVERLAY_BACKGROUND"] = std::nullopt;
        options.env["SDL_AUDIODRIVER"] = "disk";
        options.env["SDL_DISKAUDIOFILE"] = "/dev/null";
    }

    // The game's image goes to the window as it is (no upscaler passes): the software driver has
    // enough to do on a loaded machine.
    void StartWith(const std::string& settings, const std::string& guest = "present_frame") {
        dir.Write("orvex.ini", "upscaler=off\n" + settings);
        Start(guest);
    }

    // The window once it shows the game (the bottom-left corner, clear of every overlay window)
    // and `shows` holds for it; none when that did not happen within two minutes.
    // What was read meanwhile goes into `waits` for the failure messages.
    template <typename Shows>
    std::optional<X11Image> WaitForWindow(Shows shows, const std::string& title = WINDOW_TITLE) {
        std::optional<X11Image> seen;
        int reads = 0, games = 0;
        const bool held = WaitFor(120, [&] {
            seen = orvex::test::ReadX11Window(server.display(), title, 0);
            reads += seen ? 1 : 0;
            const bool game = seen && seen->width == WIDTH && seen->height == HEIGHT && Near(seen->At(20, HEIGHT - 20), LEFT);
            games += game ? 1 : 0;
            return game && shows(*seen);
        });
        waits += "window \"" + title + "\": " + std::to_string(reads) + " reads, " + std::to_string(games) +
                 " showing the game" + (held ? "" : ", never as awaited") + "\n";
        return held ? seen : std::nullopt;
    }

    std::optional<X11Image> WaitForTheGame() {
        return WaitForWindow([](const X11Image& image) { return Near(image.At(WIDTH * 3 / 4, HEIGHT / 2), RIGHT); });
    }

    bool Tap(const char* key, const std::string& title = WINDOW_TITLE) {
        return orvex::test::SetX11Key(server.display(), title, key, true, 10) &&
               orvex::test::SetX11Key(server.display(), title, key, false, 10);
    }

    // Waits for a guest that ends by itself.
    void Join() {
        game.join();
    }

    void ExpectNoComplaints() {
        EXPECT_THAT(Complaints(result.err), testing::IsEmpty()) << result.err;
    }

    std::string waits;
};

TEST_F(OverlayGuest, ThePerformanceTextShowsInItsCornerOverTheGame) {
    // The text's half-transparent box sits 12 pixels in from the top-right corner.
    const auto corner = [](const X11Image& image) { return Covered(image, WIDTH - 400, 0, WIDTH, 80); };
    StartWith("show_fps=1\noverlay_corner=1\n");
    const auto shown = WaitForWindow([&](const X11Image& image) { return corner(image) > 200; });
    Finish();
    ASSERT_TRUE(shown.has_value()) << waits << result.out << result.err;
    EXPECT_EQ(result.exit_code, 0) << waits << result.out << result.err;
    ExpectNoComplaints();
    EXPECT_THAT(result.out, HasSubstr("Overlay: menu ready (Insert or R3+L2)"));
    // The box's edge lies on the 12th pixel from each side, its border smoothed into the 11th.
    EXPECT_EQ(Covered(*shown, WIDTH - 400, 0, WIDTH, 11), 0) << "12 pixels from the top edge";
    EXPECT_GT(Covered(*shown, WIDTH - 400, 12, WIDTH, 13), 100) << "12 pixels from the top edge";
    EXPECT_EQ(Covered(*shown, WIDTH - 11, 0, WIDTH, 80), 0) << "12 pixels from the right edge";
    EXPECT_GT(Covered(*shown, WIDTH - 13, 0, WIDTH - 12, 80), 20) << "12 pixels from the right edge";
    EXPECT_EQ(Covered(*shown, 0, 80, WIDTH, HEIGHT), 0) << "nothing but the corner";

    // The same game without the setting leaves the window as the game drew it, frame after frame.
    StartWith("show_fps=0\n");
    int frames = 0;
    int covered = 0;
    const auto plain = WaitForWindow([&](const X11Image& image) {
        if (Near(image.At(WIDTH * 3 / 4, HEIGHT / 2), RIGHT)) {
            covered += Covered(image);
            ++frames;
        }
        return frames == 5;
    });
    Finish();
    ASSERT_TRUE(plain.has_value()) << waits << result.out << result.err;
    EXPECT_EQ(covered, 0);
}

TEST_F(OverlayGuest, AnUnlockThroughTheControlDirectoryShowsTheTrophyCardWithItsPicture) {
    constexpr std::uint32_t GREEN = 0x00FF00;
    orvex::test::PngPicture picture{64, 64};
    for (int i = 0; i < 64 * 64; ++i) {
        picture.rows.insert(picture.rows.end(), {0, 0xFF, 0, 0xFF});
    }
    // Three unlocks queue three cards of 5.2 seconds each, so that a software driver slowed down by
    // a loaded machine still presents one of them.
    const std::vector<u8> png = orvex::test::WritePng(picture);
    for (const char* name : {"cards/005.png", "cards/006.png", "cards/007.png"}) {
        dir.Write(name, std::string(png.begin(), png.end()));
    }
    dir.Write("cards/index.tsv", "5\tG\tFirst light\tReach the shore\n6\tS\tSecond\t\n7\tB\tThird\t\n");
    fs::create_directory(fs::path{dir.path()} / "control");
    options.env["ORVEX_TROPHY_CARD_DIR"] = dir / "cards";
    options.env["ORVEX_CONTROL_DIR"] = dir / "control";
    options.env["ORVEX_TROPHY_FILE"] = dir / "trophies.txt";
    // The card sits in the top-right corner; its picture is the only green.
    const auto green = [&](const X11Image& image) {
        int count = 0;
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                count += Near(image.At(x, y), GREEN) ? 1 : 0;
            }
        }
        return count;
    };
    StartWith("show_fps=0\n");
    const auto game_shown = WaitForTheGame();
    std::optional<X11Image> card;
    std::string state;
    int most_covered = 0; // of the card's corner, for the failure message
    if (game_shown) {
        for (int request = 1; request <= 3; ++request) {
            dir.Write("control/request.new", std::to_string(request) + " unlock " + std::to_string(request + 4) + "\n");
            fs::rename(fs::path{dir.path()} / "control/request.new", fs::path{dir.path()} / "control/request");
            WaitFor(60, [&] { return orvex::test::ReadFile(dir / "control/state") == std::to_string(request) + " unlocked\n"; });
        }
        card = WaitForWindow([&](const X11Image& image) {
            most_covered = std::max(most_covered, Covered(image, WIDTH - 600, 0, WIDTH, 300));
            return green(image) > 60 * 60;
        });
        state = orvex::test::ReadFile(dir / "control/state");
    }
    Finish();
    ASSERT_TRUE(game_shown.has_value()) << waits << result.out << result.err;
    EXPECT_EQ(green(*game_shown), 0);
    ASSERT_TRUE(card.has_value()) << state << waits << "at most " << most_covered << " pixels of the corner covered\n"
                                  << result.out << result.err;
    EXPECT_EQ(state, "3 unlocked\n");
    EXPECT_THAT(result.out, HasSubstr("Kelvane: trophy 5 unlocked on request\n"));
    EXPECT_LE(green(*card), 72 * 72) << "the picture at its side of 72 pixels";
    EXPECT_EQ(Covered(*card, 0, 0, WIDTH - 600, HEIGHT) + Covered(*card, WIDTH - 600, 300, WIDTH, HEIGHT), 0)
        << "the card in the top-right corner only";
    ExpectNoComplaints();
}

TEST_F(OverlayGuest, TheMenuOpensOverTheGameAndAScreenshotTakenMeanwhileHoldsTheGameOnly) {
    StartWith("show_fps=0\n");
    const auto game_shown = WaitForTheGame();
    std::optional<X11Image> menu;
    bool shot = false;
    const fs::path screenshots = fs::path{dir.path()} / "user" / "screenshots";
    if (game_shown) {
        // The menu, centred and wider than half the window, covers the middle of the right half.
        if (Tap("Insert")) {
            menu = WaitForWindow([](const X11Image& image) { return !Near(image.At(WIDTH * 3 / 4, HEIGHT / 2), RIGHT); });
        }
        shot = menu && Tap("F12") && WaitFor(60, [&] { return !Files(screenshots).empty(); });
    }
    Finish();
    ASSERT_TRUE(game_shown.has_value()) << waits << result.out << result.err;
    ASSERT_TRUE(menu.has_value()) << waits << result.out << result.err;
    EXPECT_GT(Covered(*menu), WIDTH * HEIGHT / 4);
    ASSERT_TRUE(shot) << waits << result.out << result.err;
    EXPECT_EQ(result.exit_code, 0) << waits << result.out << result.err;
    ExpectNoComplaints();
    const std::vector<fs::path> pngs = Files(screenshots);
    ASSERT_EQ(pngs.size(), 1u);
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(pngs[0].c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    X11Image image{width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        const stbi_uc* p = pixels + static_cast<size_t>(i) * 4;
        image.pixels.push_back(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
    }
    stbi_image_free(pixels);
    ASSERT_EQ(width, WIDTH);
    ASSERT_EQ(height, HEIGHT);
    EXPECT_EQ(Covered(image), 0) << "the game image only";
}

TEST_F(OverlayGuest, TheSaveDataListIsChosenFromTheKeyboard) {
    StartWith("show_fps=0\n", "present_save_list");
    // The list, centred, covers the middle of the window.
    const auto list = WaitForWindow([](const X11Image& image) { return Covered(image, 660, 440, 1260, 640) > 5000; });
    std::optional<X11Image> moved;
    bool chose = false;
    if (list) {
        moved = Tap("Down") ? WaitForWindow([&](const X11Image& image) {
            return Changed(image, *list, 0, 0, WIDTH, HEIGHT) > 50;
        })
                            : std::nullopt;
        chose = moved && Tap("Down") && Tap("Return");
    }
    Join();
    ASSERT_TRUE(list.has_value()) << waits << result.out << result.err;
    ASSERT_TRUE(moved.has_value()) << "the selection did not move\n" << waits << result.out << result.err;
    EXPECT_TRUE(chose);
    EXPECT_EQ(result.exit_code, 7) << waits << result.out << result.err;
    EXPECT_THAT(result.out, HasSubstr("Runtime: SaveDataDialog list (Load game): 3 entries shown\n"));
    EXPECT_THAT(result.out, HasSubstr("Runtime: SaveDataDialog list: chose SAVE2\n"));
    ExpectNoComplaints();
}

TEST_F(OverlayGuest, TheTextEntryBoxIsOnScreenWhileANameIsTyped) {
    StartWith("show_fps=0\n", "present_ime");
    // The box sits centred a little above the middle of the window.
    const auto box = [](const X11Image& image) { return Covered(image, 660, 400, 1260, 500); };
    const auto empty = WaitForWindow([&](const X11Image& image) { return box(image) > 3000; }, "Name: Player_");
    std::vector<X11Image> typed;
    if (empty) {
        std::string text = "Player";
        for (const char* letter : {"h", "e", "l", "l", "o"}) {
            text += letter;
            if (!Tap(letter)) {
                break;
            }
            // The title changes first; the box shows the letter from a later frame.
            const X11Image& before = typed.empty() ? *empty : typed.back();
            const auto seen = WaitForWindow(
                [&](const X11Image& image) { return box(image) > 3000 && Changed(image, before, 660, 400, 1260, 500) > 10; },
                "Name: " + text + "_");
            if (!seen) {
                break;
            }
            typed.push_back(*seen);
        }
        if (typed.size() == 5) {
            Tap("Return");
        }
    }
    Join();
    ASSERT_TRUE(empty.has_value()) << waits << result.out << result.err;
    ASSERT_EQ(typed.size(), 5u) << waits << result.out << result.err;
    EXPECT_EQ(Covered(*empty, 0, 0, WIDTH, 300) + Covered(*empty, 0, 600, WIDTH, HEIGHT), 0) << "the box only";
    for (const X11Image& image : typed) {
        EXPECT_EQ(Covered(image, 0, 0, WIDTH, 300) + Covered(image, 0, 600, WIDTH, HEIGHT), 0) << "the box only";
    }
    EXPECT_EQ(result.exit_code, 7) << waits << result.out << result.err;
    ExpectNoComplaints();
}

} // namespace
