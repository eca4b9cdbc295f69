// Screenshots and raw dumps without the GPU: the requests the overlay counts, the conversion of a
// frame slot's texels to RGBA8, the file names, and the PNG writer that never leaves a partial
// file under the final name.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <signal.h>
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scoped_time_zone.h"
#include "video_core/renderer_vulkan/vk_screenshot.h"
#include "video_core/screenshot.h"

namespace {

namespace fs = std::filesystem;
using testing::MatchesRegex;

// Packs each 32-bit texel into four bytes in the host's byte order, so on a little-endian machine
// the lowest byte comes first.
std::vector<u8> Texels(std::initializer_list<u32> texels) {
    std::vector<u8> bytes(texels.size() * 4);
    std::memcpy(bytes.data(), texels.begin(), bytes.size());
    return bytes;
}

// Red takes bits 0 to 9, green 10 to 19, blue 20 to 29, and the two alpha bits are both set.
// Nothing is masked, so an argument above 1023 would spill into the next channel. Unorm10(1023, 2,
// 3) is 0xC0300BFF.
u32 Unorm10(u32 r, u32 g, u32 b) {
    return r | g << 10 | b << 20 | 3u << 30;
}

// Converts one row of texels; the output starts filled with 0x11 so untouched bytes show.
std::vector<u8> Convert(std::initializer_list<u32> texels, vk::Format format, bool hdr,
                        bool* converted = nullptr) {
    const std::vector<u8> source = Texels(texels);
    // As large as the source, since the output also takes four bytes a texel.
    std::vector<u8> rgba(source.size(), 0x11);
    const bool ok = Vulkan::ScreenshotToRgba8(source, static_cast<u32>(texels.size()), 1, format, hdr, rgba);
    if (converted != nullptr) {
        *converted = ok;
    }
    return rgba;
}

TEST(ScreenshotRequests, EveryNonZeroRequestCountsAndOneConsumeTakesThemAll) {
    // The count outlives a single test, so whatever is pending is drained before the first check.
    VideoCore::ConsumeGameOnlyScreenshotRequests();
    VideoCore::RequestScreenshot(0);
    EXPECT_EQ(VideoCore::ConsumeGameOnlyScreenshotRequests(), 0);
    VideoCore::RequestScreenshot(1);
    VideoCore::RequestScreenshot(1);
    VideoCore::RequestScreenshot(7);
    VideoCore::RequestScreenshot(0);
    // The sum counts calls, not their values: 1, 1 and 7 make 3, and the final 0 adds nothing.
    EXPECT_EQ(VideoCore::ConsumeGameOnlyScreenshotRequests(), 3);
    EXPECT_EQ(VideoCore::ConsumeGameOnlyScreenshotRequests(), 0);
}

TEST(ScreenshotToRgba8, EightBitFormatsKeepTheirChannelsInTheirByteOrder) {
    const u32 texel = 0x80C04020; // bytes 0x20, 0x40, 0xC0, 0x80
    // The texel's alpha of 0x80 does not reach the output, which is opaque.
    EXPECT_EQ(Convert({texel}, vk::Format::eR8G8B8A8Unorm, false), (std::vector<u8>{0x20, 0x40, 0xC0, 255}));
    // The HDR flag is set here, yet the bytes come out as they went in: it does not tone map an
    // eight-bit format.
    EXPECT_EQ(Convert({texel}, vk::Format::eR8G8B8A8Srgb, true), (std::vector<u8>{0x20, 0x40, 0xC0, 255}));
    // Red is byte 2 of a B8G8R8A8 texel.
    EXPECT_EQ(Convert({texel}, vk::Format::eB8G8R8A8Unorm, false), (std::vector<u8>{0xC0, 0x40, 0x20, 255}));
    EXPECT_EQ(Convert({texel}, vk::Format::eB8G8R8A8Srgb, false), (std::vector<u8>{0xC0, 0x40, 0x20, 255}));
}

TEST(ScreenshotToRgba8, TenBitCodesRoundToEightBits) {
    // 512 and 3 tell rounding from truncation, which would give 127 and 0 for them.
    const std::vector<u8> rgba = Convert({Unorm10(512, 0, 1023), Unorm10(1023, 2, 3)},
                                         vk::Format::eA2B10G10R10UnormPack32, false);
    // (v x 255 + 511) / 1023: 512 gives 128, 2 gives 0 and 3 gives 1.
    EXPECT_EQ(rgba, (std::vector<u8>{128, 0, 255, 255, 255, 0, 1, 255}));
}

TEST(ScreenshotToRgba8, HdrTexelsAreToneMappedFromPqToSrgb) {
    // The two ends of the PQ range must land exactly on 0 and 255; the top code must not wrap
    // around.
    const std::vector<u8> rgba = Convert({Unorm10(0, 0, 0), Unorm10(1023, 1023, 1023)},
                                         vk::Format::eA2B10G10R10UnormPack32, true);
    EXPECT_EQ(rgba, (std::vector<u8>{0, 0, 0, 255, 255, 255, 255, 255}));
    // Code 300 is about 9.2 cd/m²: tone mapped to t = 0.168, sRGB 114 on every channel of a grey.
    const std::vector<u8> grey = Convert({Unorm10(300, 300, 300)}, vk::Format::eA2B10G10R10UnormPack32, true);
    // One step either way is left for floating-point differences in the PQ and sRGB curves.
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(grey[c], 114, 1) << c;
    }
    EXPECT_EQ(grey[3], 255);
}

TEST(ScreenshotToRgba8, AFormatOutsideTheTableIsRefusedAndLeavesTheOutputAlone) {
    // Starts true, so the check below passes only if the call really reported a refusal.
    bool converted = true;
    const std::vector<u8> rgba = Convert({0x12345678}, vk::Format::eR16G16B16A16Sfloat, false, &converted);
    EXPECT_FALSE(converted);
    EXPECT_EQ(rgba, (std::vector<u8>{0x11, 0x11, 0x11, 0x11}));
}

TEST(ScreenshotFileName, TheSerialAndTheLocalTimeNameTheFileAndAGuestPathBecomesOrvex) {
    // The name is built from local time, so the zone is pinned to keep the expected text the same
    // on every machine.
    const orvex::test::ScopedTimeZone zone{"UTC"};
    // 2026-03-04 05:06:07.089 UTC.
    const auto now = std::chrono::system_clock::time_point{std::chrono::seconds{1772600767}} +
                     std::chrono::microseconds{89'999};
    // The 89,999 microseconds are cut to 089, not rounded up to 090.
    EXPECT_EQ(Vulkan::ScreenshotFileName("CUSA01234", now), "CUSA01234_20260304_050607_089.png");
    EXPECT_EQ(Vulkan::ScreenshotFileName("UNKNOWN", now), "UNKNOWN_20260304_050607_089.png");
    EXPECT_EQ(Vulkan::ScreenshotFileName("", now), "orvex_20260304_050607_089.png");
    EXPECT_EQ(Vulkan::ScreenshotFileName("../x", now), "orvex_20260304_050607_089.png");
    // A slash alone, without any dots, is enough to drop the serial.
    EXPECT_EQ(Vulkan::ScreenshotFileName("a/b", now), "orvex_20260304_050607_089.png");
    // In a POSIX zone string the sign counts westwards, so UTC-9 is nine hours ahead of UTC and
    // 05:06 becomes 14:06.
    const orvex::test::ScopedTimeZone later{"UTC-9"};
    EXPECT_THAT(Vulkan::ScreenshotFileName("", now), MatchesRegex("orvex_20260304_140607_089\\.png"));
}

TEST(RawDumpPath, TheDumpDirectoryDefaultsToOutDumpWhenUnsetOrEmpty) {
    {
        const orvex::test::ScopedEnv env{"ORVEX_DUMP_DIR", nullptr};
        EXPECT_EQ(Vulkan::RawDumpPath("display", 0, 1920, 1080), "out/dump/display_000_1920x1080.raw");
    }
    {
        const orvex::test::ScopedEnv env{"ORVEX_DUMP_DIR", ""};
        EXPECT_EQ(Vulkan::RawDumpPath("output", 12, 640, 360), "out/dump/output_012_640x360.raw");
    }
    const orvex::test::ScopedEnv env{"ORVEX_DUMP_DIR", "/tmp/dumps"};
    // Three digits are the least the number takes, not the most: 1234 is printed whole where 12
    // was padded to 012.
    EXPECT_EQ(Vulkan::RawDumpPath("output", 1234, 2, 3), "/tmp/dumps/output_1234_2x3.raw");
    // However long the folder, the name is whole.
    const std::string long_folder = "/" + std::string(520, 'd');
    // Declared after the other override, so it is destroyed first and the two unwind in order.
    const orvex::test::ScopedEnv long_env{"ORVEX_DUMP_DIR", long_folder.c_str()};
    EXPECT_EQ(Vulkan::RawDumpPath("display", 0, 1920, 1080),
              long_folder + "/display_000_1920x1080.raw");
}

TEST(WritePng, APngIsWrittenWholeUnderItsNameWithNothingBeside) {
    orvex::test::TempDir dir;
    const fs::path path = fs::path{dir.path()} / "shot.png";
    const std::vector<u8> rgba = {0x40, 0x80, 0xC0, 0xFF, 0xFF, 0, 0, 0xFF};
    ASSERT_TRUE(Vulkan::WritePng(path, rgba, 2, 1));
    int width = 0, height = 0, channels = 0;
    // The last argument asks for four channels whatever the file stores, so 2 x 1 texels give the
    // eight bytes compared below.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    EXPECT_EQ(std::vector<u8>(pixels, pixels + 8), rgba);
    stbi_image_free(pixels);
    // The PNG is the only entry; a temporary file left behind would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator{dir.path()}, fs::directory_iterator{}), 1);
}

TEST(WritePng, AFailedWriteLeavesNoFileUnderTheFinalNameAndNoTemporaryOne) {
    orvex::test::TempDir dir;
    // Exactly the 16 bytes a 2 x 2 image needs, so only the paths can make the writes below fail.
    const std::vector<u8> rgba(4 * 4, 0x7F);
    // A folder that does not exist: nothing can be opened.
    EXPECT_FALSE(Vulkan::WritePng(fs::path{dir.path()} / "missing" / "shot.png", rgba, 2, 2));
    // The final name is taken by a folder that is not empty: the rename fails after the write.
    const fs::path taken = fs::path{dir.path()} / "taken.png";
    fs::create_directory(taken);
    // The unnamed stream is closed at the end of this statement, so the folder already holds its
    // file when the PNG is written.
    std::ofstream{taken / "keep"} << "x";
    EXPECT_FALSE(Vulkan::WritePng(taken, rgba, 2, 2));
    EXPECT_TRUE(fs::is_directory(taken));
    // Covers both failures: only the folder made above is there, with no temporary file and no
    // "missing" folder created.
    EXPECT_EQ(std::distance(fs::directory_iterator{dir.path()}, fs::directory_iterator{}), 1);
}

TEST(WritePng, AWriteCutShortLeavesNoTruncatedFile) {
    orvex::test::TempDir dir;
    const fs::path path = fs::path{dir.path()} / "shot.png";
    // Noise does not compress: its PNG is far larger than the file-size limit below.
    std::vector<u8> rgba(64 * 64 * 4);
    // The fixed seed gives the same noise on every run. The unsigned arithmetic wraps at 32 bits,
    // and the top byte is taken because the low bits of such a generator repeat quickly.
    u32 state = 12345;
    for (u8& byte : rgba) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<u8>(state >> 24);
    }
    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with an
    // error that the writer can return.
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    // Only the soft limit is lowered, as an unprivileged process could not raise the hard one
    // again. The 16,384 bytes of noise cannot fit in 1000.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit is restored, since the limit holds for every
    // file the process writes, including redirected test output.
    const bool written = Vulkan::WritePng(path, rgba, 64, 64);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(written);
    // Neither the cut-off PNG nor a temporary file remains.
    EXPECT_EQ(std::distance(fs::directory_iterator{dir.path()}, fs::directory_iterator{}), 0);
}

} // namespace
