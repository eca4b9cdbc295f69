// A guest game flips a display buffer it filled on the CPU, through the real loader, video out, the
// presenter and its host passes on the software driver with the validation layer, into a window
// on an X server of the test's own: the raw dumps, the screenshot F12 takes and the window show it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "common/types.h"
#include "tests/support/guest_frame_test.h"

namespace {

namespace fs = std::filesystem;
using orvex::test::Complaints;
using orvex::test::Files;
using orvex::test::ReadBytes;
using orvex::test::WaitFor;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

constexpr int WIDTH = orvex::test::FRAME_WIDTH;
constexpr int HEIGHT = orvex::test::FRAME_HEIGHT;
constexpr std::uintmax_t IMAGE_BYTES = orvex::test::FRAME_BYTES;

// The bytes at the centre of the left and the right half of a 4-byte image, each within ±1 of
// what is expected.
void ExpectHalves(const std::vector<u8>& image, std::array<int, 4> left, std::array<int, 4> right) {
    ASSERT_EQ(image.size(), IMAGE_BYTES);
    for (const auto& [x, expected] : {std::pair{WIDTH / 4, left}, std::pair{WIDTH * 3 / 4, right}}) {
        const std::size_t at = (std::size_t{HEIGHT / 2} * WIDTH + x) * 4;
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(image[at + c], expected[c], 1) << "x " << x << " byte " << c;
        }
    }
}

// Every 13th texel of every 97th row of a 4-byte image within ±1 of `expected`.
void ExpectEverywhere(const std::vector<u8>& image, std::array<int, 4> expected) {
    ASSERT_EQ(image.size(), IMAGE_BYTES);
    for (int y = 0; y < HEIGHT; y += 97) {
        for (int x = 0; x < WIDTH; x += 13) {
            const u8* texel = image.data() + (std::size_t{static_cast<unsigned>(y)} * WIDTH + x) * 4;
            for (int c = 0; c < 4; ++c) {
                ASSERT_NEAR(texel[c], expected[c], 1) << x << "," << y << " byte " << c;
            }
        }
    }
}

class PresenterGuest : public orvex::test::GuestFrameTest {
protected:
    // Waits until the window shows the right half's red; false when it did not within two minutes.
    bool WaitForTheFrame() {
        return WaitFor(120, [&] {
            const auto window = orvex::test::ReadX11Window(server.display(), WINDOW_TITLE, 0);
            return window && window->width == WIDTH && window->height == HEIGHT &&
                   window->At(WIDTH * 3 / 4, HEIGHT / 2) == 0xFF0000;
        });
    }

    const fs::path screenshots = fs::path{dir.path()} / "user" / "screenshots";
};

TEST_F(PresenterGuest, AFlippedBufferIsDumpedScreenshottedAndShownInTheWindow) {
    std::ofstream{trigger} << "";
    Start("present_frame");
    const bool dumped = WaitForDumps(0);
    bool pressed = false;
    bool shot = false;
    std::optional<orvex::test::X11Image> window;
    if (dumped) {
        pressed = orvex::test::SetX11Key(server.display(), WINDOW_TITLE, "F12", true, 10) &&
                  orvex::test::SetX11Key(server.display(), WINDOW_TITLE, "F12", false, 10);
        shot = WaitFor(60, [&] { return !Files(screenshots).empty(); });
        window = orvex::test::ReadX11Window(server.display(), WINDOW_TITLE, 10);
    }
    Finish();
    ASSERT_TRUE(dumped) << result.out << result.err;
    EXPECT_TRUE(closed);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_THAT(Complaints(result.err), testing::IsEmpty()) << result.err;
    EXPECT_FALSE(fs::exists(trigger));

    // The display buffer as the guest wrote it, R, G, B, A in memory.
    const std::vector<u8> display = ReadBytes(DisplayDump(0));
    ExpectHalves(display, {0x40, 0x80, 0xC0, 0xFF}, {0xFF, 0, 0, 0xFF});
    ASSERT_EQ(display.size(), IMAGE_BYTES);
    for (int y = 0; y < HEIGHT; y += 97) {
        for (int x = 0; x < WIDTH; x += 13) {
            const u8* texel = display.data() + (std::size_t{static_cast<unsigned>(y)} * WIDTH + x) * 4;
            const std::array<u8, 4> expected =
                x < WIDTH / 2 ? std::array<u8, 4>{0x40, 0x80, 0xC0, 0xFF} : std::array<u8, 4>{0xFF, 0, 0, 0xFF};
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), texel)) << x << "," << y;
        }
    }
    // The finished frame in the swapchain's B8G8R8A8 format.
    ExpectHalves(ReadBytes(OutputDump(0)), {0xC0, 0x80, 0x40, 0xFF}, {0, 0, 0xFF, 0xFF});
    EXPECT_EQ(Files(dump_dir).size(), 2u);

    ASSERT_TRUE(pressed);
    ASSERT_TRUE(shot) << result.out << result.err;
    const std::vector<fs::path> pngs = Files(screenshots);
    ASSERT_EQ(pngs.size(), 1u);
    EXPECT_THAT(pngs[0].filename().string(), testing::MatchesRegex("UNKNOWN_[0-9]{8}_[0-9]{6}_[0-9]{3}\\.png"));
    EXPECT_THAT(result.out, HasSubstr("Screenshot: " + pngs[0].string() + " (1920x1080)\n"));
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(pngs[0].c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    const std::vector<u8> png(pixels, pixels + std::size_t{static_cast<unsigned>(width)} * height * 4);
    stbi_image_free(pixels);
    ASSERT_EQ(width, WIDTH);
    ASSERT_EQ(height, HEIGHT);
    ExpectHalves(png, {0x40, 0x80, 0xC0, 0xFF}, {0xFF, 0, 0, 0xFF});

    ASSERT_TRUE(window.has_value());
    ASSERT_EQ(window->width, WIDTH);
    ASSERT_EQ(window->height, HEIGHT);
    for (const auto& [x, colour] : {std::pair{WIDTH / 4, 0x4080C0}, std::pair{WIDTH * 3 / 4, 0xFF0000}}) {
        const std::uint32_t shown = window->At(x, HEIGHT / 2);
        for (int shift : {16, 8, 0}) {
            EXPECT_NEAR(static_cast<int>((shown >> shift) & 0xFF), (colour >> shift) & 0xFF, 1)
                << std::hex << "x " << std::dec << x << " shows " << std::hex << shown;
        }
    }
}

// The guest's fast clears of its display buffer: the clear every new target holds, then the one
// its DMA_DATA fill of the CMASK armed; a last elimination with nothing armed changes nothing.
TEST_F(PresenterGuest, AFastClearArmedThroughItsCmaskShowsItsColourInBothDumps) {
    std::ofstream{trigger} << "";
    Start("fast_clear");
    const bool dumped = WaitForDumps(0);
    Finish();
    ASSERT_TRUE(dumped) << result.out << result.err;
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_THAT(Complaints(result.err), testing::IsEmpty()) << result.err;
    ExpectEverywhere(ReadBytes(DisplayDump(0)), {0x20, 0x60, 0xA0, 0xFF});
    ExpectEverywhere(ReadBytes(OutputDump(0)), {0xA0, 0x60, 0x20, 0xFF});
}

TEST_F(PresenterGuest, ASecondRunOnTheSameUserDirectoryWarmsPipelinesUpInTheBackground) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        Start("present_frame");
        const bool shown = WaitForTheFrame();
        Finish();
        ASSERT_TRUE(shown) << result.out << result.err;
        EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
        EXPECT_THAT(Complaints(result.err), testing::IsEmpty()) << result.err;
    }
    EXPECT_THAT(result.out, ContainsRegex("Pipeline warm-up: loading in the background \\([0-9]+ threads\\)\n"));
    // Without the trigger file nothing is dumped.
    EXPECT_TRUE(Files(dump_dir).empty());
}

} // namespace
