// A guest game flips a display buffer it filled on the CPU, through the real loader, video out, the
// presenter and its host passes on the software driver with the validation layer, into a window
// on an X server of the test's own: the raw dumps, the screenshot F12 takes and the window show it.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "common/types.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

constexpr int WIDTH = 1920;
constexpr int HEIGHT = 1080;
constexpr std::uintmax_t IMAGE_BYTES = std::uintmax_t{WIDTH} * HEIGHT * 4;
// The window title of a game without a param.sfo.
constexpr const char* WINDOW_TITLE = "Brasmere Tidewright";

// Waits up to `seconds` for `done`; false when it never held.
template <typename Done>
bool WaitFor(double seconds, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<u8> ReadBytes(const fs::path& path) {
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

bool HasSize(const fs::path& path, std::uintmax_t size) {
    std::error_code error;
    return fs::file_size(path, error) == size && !error;
}

std::vector<fs::path> Files(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it{dir, error}, end; !error && it != end; it.increment(error)) {
        found.push_back(it->path());
    }
    return found;
}

// Error and Critical lines, and every message the validation layer reported, apart from the
// layer's missing settings extension on this driver.
std::vector<std::string> Complaints(const std::string& log) {
    std::vector<std::string> lines;
    std::istringstream in{log};
    for (std::string line; std::getline(in, line);) {
        const bool complaint = line.find("<Error>") != std::string::npos ||
                               line.find("<Critical>") != std::string::npos ||
                               line.find("VUID-") != std::string::npos ||
                               line.find("UNASSIGNED-") != std::string::npos ||
                               line.find("SYNC-") != std::string::npos;
        if (complaint && line.find("Settings for layer") == std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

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

class PresenterGuest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.display().empty()) << "could not start Xvfb for the window (install xvfb)";
        fs::create_directory(dump_dir);
        options.working_dir = dir.path();
        options.timeout_seconds = 180;
        options.env = server.ChildEnv();
        options.env["VK_ICD_FILENAMES"] = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
        options.env["ORVEX_VK_VALIDATION"] = "1";
        options.env["ORVEX_GPU_LOG"] = "info";
        options.env["ORVEX_GPU_USER_DIR"] = std::nullopt;
        options.env["ORVEX_DUMP_DIR"] = dump_dir.string();
        options.env["ORVEX_FRAME_DUMP_TRIGGER"] = trigger.string();
    }

    // Starts the game; Finish closes its window and waits for it.
    void Start() {
        game = std::thread([this] {
            result = orvex::test::RunChild(orvex::test::OrvexBinary(),
                                           {std::string(ORVEX_GUEST_DIR) + "/present_frame.bin"}, options);
        });
    }
    // Waits until the window shows the right half's red; false when it did not within two minutes.
    bool WaitForTheFrame() {
        return WaitFor(120, [&] {
            const auto window = orvex::test::ReadX11Window(server.display(), WINDOW_TITLE, 0);
            return window && window->width == WIDTH && window->height == HEIGHT &&
                   window->At(WIDTH * 3 / 4, HEIGHT / 2) == 0xFF0000;
        });
    }
    void Finish() {
        closed = orvex::test::CloseX11Window(server.display(), WINDOW_TITLE, 60);
        game.join();
    }

    orvex::test::XvfbServer server{"1920x1080x24"};
    orvex::test::TempDir dir;
    const fs::path dump_dir = fs::path{dir.path()} / "dump";
    const fs::path trigger = fs::path{dir.path()} / "dump-next-frame";
    const fs::path screenshots = fs::path{dir.path()} / "user" / "screenshots";
    orvex::test::ChildOptions options;
    std::thread game;
    orvex::test::ChildResult result;
    bool closed = false;
};

TEST_F(PresenterGuest, AFlippedBufferIsDumpedScreenshottedAndShownInTheWindow) {
    std::ofstream{trigger} << "";
    Start();
    const fs::path display_dump = dump_dir / "display_000_1920x1080.raw";
    const fs::path output_dump = dump_dir / "output_000_1920x1080.raw";
    const bool dumped = WaitFor(120, [&] {
        return HasSize(display_dump, IMAGE_BYTES) && HasSize(output_dump, IMAGE_BYTES);
    });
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
    const std::vector<u8> display = ReadBytes(display_dump);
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
    ExpectHalves(ReadBytes(output_dump), {0xC0, 0x80, 0x40, 0xFF}, {0, 0, 0xFF, 0xFF});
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

TEST_F(PresenterGuest, ASecondRunOnTheSameUserDirectoryWarmsPipelinesUpInTheBackground) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        Start();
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
