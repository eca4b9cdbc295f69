// The graphics menu over the demo game: Insert during play shows the menu in the window, and while
// it is open the game gets no pad input, so its sprite stays where it was though the pad replay
// holds a direction; once the menu is closed the sprite moves again.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/demo/demo_game_test.h"

namespace {

namespace fs = std::filesystem;
using orvex::test::Complaints;
using orvex::test::FRAME_BYTES;
using orvex::test::FRAME_HEIGHT;
using orvex::test::FRAME_WIDTH;
using orvex::test::ReadBytes;
using orvex::test::WaitFor;
using orvex::test::X11Image;

// The play field's colours as the window shows them.
constexpr std::uint32_t BACKGROUND = 0x2850A0;
constexpr std::uint32_t SPRITE = 0xF0F0F0;
constexpr std::uint32_t TARGET = 0xDC2828;

bool Near(std::uint32_t shown, std::uint32_t colour) {
    for (int shift : {16, 8, 0}) {
        const int a = static_cast<int>((shown >> shift) & 0xFF);
        const int b = static_cast<int>((colour >> shift) & 0xFF);
        if (a - b > 2 || b - a > 2) return false;
    }
    return true;
}

// Pixels of the window's middle, where the menu opens, that show none of the play field's colours.
int NotTheGame(const X11Image& image) {
    int count = 0;
    for (int y = FRAME_HEIGHT / 4; y < FRAME_HEIGHT * 3 / 4; ++y) {
        for (int x = FRAME_WIDTH / 4; x < FRAME_WIDTH * 3 / 4; ++x) {
            const std::uint32_t shown = image.At(x, y);
            count += Near(shown, BACKGROUND) || Near(shown, SPRITE) || Near(shown, TARGET) ? 0 : 1;
        }
    }
    return count;
}

// The menu covers much of the middle; the play field alone leaves at most the squares' smoothed
// edges there.
bool ShowsTheMenu(const X11Image& image) {
    return NotTheGame(image) > FRAME_WIDTH * FRAME_HEIGHT / 16;
}

bool ShowsThePlayField(const X11Image& image) {
    return Near(image.At(20, FRAME_HEIGHT - 20), BACKGROUND) && NotTheGame(image) < 2000;
}

struct Position {
    int x = -1, y = -1;
    bool operator==(const Position&) const = default;
};

std::string Text(const Position& p) {
    return std::to_string(p.x) + "," + std::to_string(p.y);
}

void PrintTo(const Position& p, std::ostream* out) {
    *out << Text(p);
}

// The sprite's top-left corner in a display dump: its first texel of the sprite's stored bytes.
std::optional<Position> SpriteIn(const std::vector<std::uint8_t>& display) {
    if (display.size() != FRAME_BYTES) return std::nullopt;
    for (std::size_t texel = 0; texel < display.size() / 4; ++texel) {
        const std::uint8_t* bytes = display.data() + texel * 4;
        if (bytes[0] == 240 && bytes[1] == 240 && bytes[2] == 240) {
            return Position{static_cast<int>(texel % FRAME_WIDTH), static_cast<int>(texel / FRAME_WIDTH)};
        }
    }
    return std::nullopt;
}

class DemoOverlay : public orvex::test::DemoGame {
protected:
    void SetUp() override {
        DemoGame::SetUp();
        dir.Write("orvex.ini", "upscaler=off\nshow_fps=0\n");
        options.env["ORVEX_CONFIG"] = dir / "orvex.ini";
        options.env["ORVEX_OVERLAY_BACKGROUND"] = std::nullopt;
        app.Write("frames.txt", "0\n");
        // Right and left in turn, each held 3 s with a release of 3 s between, long enough for a
        // game slowed to a frame in two seconds to read each: whenever the menu is open for 10 s,
        // the replay held a direction that would have moved the sprite, and after it closes a
        // release lets the next direction through.
        std::string replay;
        for (int turn = 0; turn < 200; ++turn) {
            const int at = turn * 6000;
            replay += std::to_string(at) + (turn % 2 == 0 ? " 32" : " 128") + " 128 128 128 128 0 0\n";
            replay += std::to_string(at + 3000) + " 0 128 128 128 128 0 0\n";
        }
        dir.Write("replay.txt", replay);
        dir.Write("pad.txt", "replay\n");
        options.env["ORVEX_PAD_FILE"] = dir / "pad.txt";
        options.env["ORVEX_PAD_REPLAY"] = dir / "replay.txt";
    }

    // The window once `shows` holds for it; none when that did not happen within `seconds`.
    template <typename Shows>
    std::optional<X11Image> WaitForWindow(double seconds, Shows shows) {
        std::optional<X11Image> seen;
        bool first = true;
        const bool held = WaitFor(seconds, [&] {
            // A read copies the whole window out of the X server: a few a second leave it the time
            // to show the game's frames.
            if (!std::exchange(first, false)) std::this_thread::sleep_for(std::chrono::milliseconds(250));
            seen = orvex::test::ReadX11Window(server.display(), WINDOW_TITLE, 0);
            return seen && seen->width == FRAME_WIDTH && seen->height == FRAME_HEIGHT && shows(*seen);
        });
        if (!held) {
            char text[96] = "no window of the game's size";
            if (seen && seen->width == FRAME_WIDTH && seen->height == FRAME_HEIGHT) {
                std::snprintf(text, sizeof text, "%06X at the bottom-left, %d pixels of the middle not the game's",
                              seen->At(20, FRAME_HEIGHT - 20), NotTheGame(*seen));
            }
            windows += std::string{"last window read: "} + text + "\n";
        }
        return held ? seen : std::nullopt;
    }

    bool Tap(const char* key) {
        return orvex::test::SetX11Key(server.display(), WINDOW_TITLE, key, true, 10) &&
               orvex::test::SetX11Key(server.display(), WINDOW_TITLE, key, false, 10);
    }

    // Where the sprite is in the next frame the game shows, from a dump of its display buffer.
    std::optional<Position> NextSprite() {
        std::ofstream{trigger} << "";
        if (!WaitForDumps(dumps, 120)) return std::nullopt;
        const std::optional<Position> found = SpriteIn(ReadBytes(DisplayDump(dumps)));
        ++dumps;
        seen += " " + (found ? Text(*found) : std::string{"none"});
        return found;
    }

    int dumps = 0;
    // For the failure messages: the sprite positions dumped, the windows never as awaited.
    std::string seen, windows;
};

TEST_F(DemoOverlay, TheSpriteStaysWhileTheMenuIsOpenAndMovesAgainOnceItCloses) {
    StartGame();
    const bool playing = WaitFor(900, [&] { return intro_over.load(); });
    const auto field = playing ? WaitForWindow(120, ShowsThePlayField) : std::nullopt;
    std::optional<X11Image> menu, closed;
    std::vector<Position> while_open;
    std::optional<Position> moved;
    if (field && Tap("Insert")) {
        menu = WaitForWindow(120, ShowsTheMenu);
    }
    if (menu) {
        const auto opened = std::chrono::steady_clock::now();
        while (while_open.size() < 3 || std::chrono::steady_clock::now() - opened < std::chrono::seconds(10)) {
            const std::optional<Position> sprite = NextSprite();
            if (!sprite) break;
            while_open.push_back(*sprite);
        }
        const auto still = orvex::test::ReadX11Window(server.display(), WINDOW_TITLE, 0);
        if (still && ShowsTheMenu(*still) && Tap("Insert")) {
            closed = WaitForWindow(120, ShowsThePlayField);
        }
    }
    if (closed && !while_open.empty()) {
        WaitFor(120, [&] {
            const std::optional<Position> sprite = NextSprite();
            if (sprite && !(*sprite == while_open.back())) moved = sprite;
            return moved.has_value();
        });
    }
    Finish();
    const std::string log = "sprites:" + seen + "\n" + windows + result.out + result.err;
    ASSERT_TRUE(playing) << log;
    ASSERT_TRUE(field.has_value()) << "the window never showed the play field\n" << log;
    ASSERT_TRUE(menu.has_value()) << "Insert did not show the menu\n" << log;
    ASSERT_GE(while_open.size(), 3u) << log;
    EXPECT_THAT(while_open, testing::Each(while_open.front())) << "the sprite moved while the menu was open";
    ASSERT_TRUE(closed.has_value()) << "the menu did not close\n" << log;
    EXPECT_TRUE(moved.has_value()) << "the sprite never moved after the menu closed\n" << log;
    EXPECT_EQ(result.exit_code, 0) << log;
    EXPECT_THAT(Complaints(result.err), testing::IsEmpty()) << result.err;
}

// As a player finds the menu: Insert opens it over the game and Return presses its Close, which
// has the focus when it opens; the play field shows again.
TEST_F(DemoOverlay, InsertThenReturnClosesTheMenu) {
    StartGame();
    const bool playing = WaitFor(900, [&] { return intro_over.load(); });
    const auto field = playing ? WaitForWindow(120, ShowsThePlayField) : std::nullopt;
    std::optional<X11Image> menu, closed;
    if (field && Tap("Insert")) {
        menu = WaitForWindow(120, ShowsTheMenu);
    }
    if (menu && Tap("Return")) {
        closed = WaitForWindow(120, ShowsThePlayField);
    }
    Finish();
    const std::string log = windows + result.out + result.err;
    ASSERT_TRUE(field.has_value()) << "the window never showed the play field\n" << log;
    ASSERT_TRUE(menu.has_value()) << "Insert did not show the menu\n" << log;
    EXPECT_TRUE(closed.has_value()) << "Return did not close the menu\n" << log;
    EXPECT_EQ(result.exit_code, 0) << log;
}

} // namespace
