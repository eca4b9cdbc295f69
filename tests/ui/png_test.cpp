// The overlay's PNG loader on files written here chunk by chunk: every colour type against the
// pixels that were written, the size limits on both sides of each, animated files, and files too
// large to be read.
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/png_writer.h"
#include "ui/orvex_png.h"

namespace {

using orvex::test::PngColour;
using orvex::test::PngPicture;

// A picture whose every pixel differs from its neighbours in every channel.
PngPicture Rgba8(u32 width, u32 height, u8 seed = 0) {
    PngPicture picture{width, height, PngColour::Rgba, 8};
    picture.rows.resize(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < picture.rows.size(); ++i) {
        // A step of one pixel to the right adds 4 * 7 + 13 = 41 to each channel, modulo 256. The
        // seed shifts all bytes alike, so pictures of the same size with seeds 0 and 99 differ
        // everywhere.
        picture.rows[i] = static_cast<u8>(i * 7 + i / 4 * 13 + seed);
    }
    return picture;
}

bool Decode(const std::vector<u8>& file, OrvexPng::Image& image) {
    return OrvexPng::DecodeRgba(file.data(), file.size(), image);
}

// A refused load must also give back its memory. Clearing a vector keeps its allocation, so the
// capacity is checked as well as the size.
void ExpectEmpty(const OrvexPng::Image& image) {
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_TRUE(image.pixels.empty());
    EXPECT_EQ(image.pixels.capacity(), 0u) << "the pixels of an earlier picture are still held";
}

struct ColourCase {
    const char* name;
    PngPicture picture;
    std::vector<u8> expected;  // RGBA per pixel
    // Zero for 8-bit samples, which have to arrive exactly. One for 16-bit samples, which may be
    // brought down to 8 bits by dropping the low byte or by rounding.
    int tolerance;
};

// Grey ramps, RGB, grey with alpha, a palette with transparency and 16-bit samples, each with the
// RGBA it stands for.
std::vector<ColourCase> ColourCases() {
    std::vector<ColourCase> cases;
    const u32 w = 16, h = 3;
    {
        ColourCase c{"rgb8", {w, h, PngColour::Rgb, 8}, {}, 0};
        for (u32 i = 0; i < w * h; ++i) {
            // Over the 48 pixels red rises to 235 and green falls to 114, while blue passes 255
            // and wraps, ending at 517 - 512 = 5. The three channels move differently, so swapped
            // channels would show.
            const u8 r = static_cast<u8>(i * 5), g = static_cast<u8>(255 - i * 3), b = static_cast<u8>(i * 11);
            c.picture.rows.insert(c.picture.rows.end(), {r, g, b});
            c.expected.insert(c.expected.end(), {r, g, b, 255});
        }
        cases.push_back(c);
    }
    {
        ColourCase c{"grey8", {w, h, PngColour::Grey, 8}, {}, 0};
        for (u32 i = 0; i < w * h; ++i) {
            const u8 v = static_cast<u8>(i * 5);
            c.picture.rows.push_back(v);
            // Grey is repeated in the three colour channels, and a picture without alpha comes out
            // opaque.
            c.expected.insert(c.expected.end(), {v, v, v, 255});
        }
        cases.push_back(c);
    }
    {
        ColourCase c{"grey_alpha8", {w, h, PngColour::GreyAlpha, 8}, {}, 0};
        for (u32 i = 0; i < w * h; ++i) {
            // Alpha runs from 40 to 181 and never reaches 255, so a loader that dropped it and
            // filled in opaque would fail at the first pixel.
            const u8 v = static_cast<u8>(i * 5), a = static_cast<u8>(i * 3 + 40);
            c.picture.rows.insert(c.picture.rows.end(), {v, a});
            c.expected.insert(c.expected.end(), {v, v, v, a});
        }
        cases.push_back(c);
    }
    {
        ColourCase c{"palette", {w, h, PngColour::Palette, 8}, {}, 0};
        // Eight entries of three bytes each, for example (210, 60, 63) for entry 7. The pixels
        // below use only the indexes 0 to 7, so none points past the palette.
        for (u8 entry = 0; entry < 8; ++entry) {
            c.picture.palette.insert(c.picture.palette.end(),
                                     {static_cast<u8>(entry * 30), static_cast<u8>(200 - entry * 20),
                                      static_cast<u8>(entry * 9)});
        }
        c.picture.transparency = {0, 64, 128};  // the other entries are opaque
        for (u32 i = 0; i < w * h; ++i) {
            const u8 entry = static_cast<u8>(i % 8);
            c.picture.rows.push_back(entry);
            const u8* rgb = &c.picture.palette[entry * 3];
            // The transparency list may be shorter than the palette: entry 1 takes 64 from it, and
            // entry 3 lies past its end and is opaque. Entry 0 is fully transparent, yet its
            // colour (0, 200, 0) is still expected in the output.
            const u8 alpha = entry < c.picture.transparency.size() ? c.picture.transparency[entry] : 255;
            c.expected.insert(c.expected.end(), {rgb[0], rgb[1], rgb[2], alpha});
        }
        cases.push_back(c);
    }
    {
        ColourCase c{"rgba16", {w, h, PngColour::Rgba, 16}, {}, 1};
        // This loop counts samples and not pixels, so alpha varies too. PNG stores 16-bit samples
        // high byte first: for i = 1 the sample is 1438, or 0x059E, written as 0x05 0x9E. Dropping
        // the low byte gives 5 and scaling with rounding gives 6, which is why the tolerance is 1.
        for (u32 i = 0; i < w * h * 4; ++i) {
            const u16 sample = static_cast<u16>(i * 1361 + 77);
            c.picture.rows.insert(c.picture.rows.end(), {static_cast<u8>(sample >> 8), static_cast<u8>(sample)});
            c.expected.push_back(static_cast<u8>(sample >> 8));
        }
        cases.push_back(c);
    }
    {
        ColourCase c{"grey16", {w, h, PngColour::Grey, 16}, {}, 1};
        for (u32 i = 0; i < w * h; ++i) {
            // The largest sample is 47 * 1361 = 63967, which still fits 16 bits, so this ramp
            // rises without wrapping.
            const u16 sample = static_cast<u16>(i * 1361);
            c.picture.rows.insert(c.picture.rows.end(), {static_cast<u8>(sample >> 8), static_cast<u8>(sample)});
            const u8 v = static_cast<u8>(sample >> 8);
            c.expected.insert(c.expected.end(), {v, v, v, 255});
        }
        cases.push_back(c);
    }
    return cases;
}

TEST(PngLoader, EveryColourTypeComesOutAsTheRgbaItStandsFor) {
    for (const ColourCase& c : ColourCases()) {
        SCOPED_TRACE(c.name);
        OrvexPng::Image image;
        ASSERT_TRUE(Decode(orvex::test::WritePng(c.picture), image));
        EXPECT_EQ(image.width, static_cast<int>(c.picture.width));
        EXPECT_EQ(image.height, static_cast<int>(c.picture.height));
        // The sizes must agree before the loop, which indexes the decoded pixels by the length of
        // the expected ones.
        ASSERT_EQ(image.pixels.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            ASSERT_NEAR(image.pixels[i], c.expected[i], c.tolerance) << "byte " << i;
        }
    }
}

TEST(PngLoader, RgbaPixelsArriveUnchangedRowsTopToBottom) {
    const PngPicture picture = Rgba8(5, 4);
    OrvexPng::Image image;
    ASSERT_TRUE(Decode(orvex::test::WritePng(picture), image));
    // The written rows and the decoded pixels share one layout, packed RGBA with the top row
    // first, so they can be compared directly. Flipped rows, swapped channels or colours
    // multiplied by alpha would all break the equality.
    EXPECT_EQ(image.pixels, picture.rows);
}

TEST(PngLoader, SidesUpTo4096AreTakenAndLongerOnesRefused) {
    OrvexPng::Image image;
    ASSERT_TRUE(Decode(orvex::test::WritePng(Rgba8(4096, 4096)), image));
    EXPECT_EQ(image.width, 4096);
    EXPECT_EQ(image.height, 4096);
    // 4096 * 4096 pixels of four bytes each, with no padding between rows.
    EXPECT_EQ(image.pixels.size(), 67'108'864u);

    // The limit holds for each side and not for the area: 4097 x 1 is a tiny picture and is still
    // refused.
    for (const auto& [w, h] : {std::pair{4097u, 1u}, std::pair{1u, 4097u}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        // A good picture is loaded first, so that ExpectEmpty shows the failed decode cleared the
        // image and didn't merely leave a new one untouched.
        ASSERT_TRUE(Decode(orvex::test::WritePng(Rgba8(3, 3)), image));
        EXPECT_FALSE(Decode(orvex::test::WritePng(Rgba8(w, h)), image));
        ExpectEmpty(image);
    }
}

TEST(PngLoader, AnAnimatedFileGivesItsFirstPictureOnly) {
    const PngPicture first = Rgba8(6, 5, 0), second = Rgba8(6, 5, 99);
    // If the two frames were equal, the comparison below couldn't tell which of them was decoded.
    ASSERT_NE(first.rows, second.rows);
    OrvexPng::Image image;
    ASSERT_TRUE(Decode(orvex::test::WriteAnimatedPng({first, second}), image));
    EXPECT_EQ(image.pixels, first.rows);
}

TEST(PngLoader, BrokenInputIsRefusedAndLeavesTheImageEmpty) {
    const std::vector<u8> good = orvex::test::WritePng(Rgba8(4, 4));
    // The first half keeps a valid signature and loses the end of the file, so the refusal has to
    // come from reading on. The next input spoils the signature instead, at the "P" in its second
    // byte.
    std::vector<u8> truncated(good.begin(), good.begin() + good.size() / 2);
    std::vector<u8> not_png(good);
    not_png[1] = 'Q';
    const std::vector<std::pair<const char*, std::vector<u8>>> inputs{
        {"truncated", truncated}, {"not a PNG", not_png}, {"one byte", {0x89}}};
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        OrvexPng::Image image;
        ASSERT_TRUE(Decode(good, image));
        EXPECT_FALSE(Decode(bytes, image));
        ExpectEmpty(image);
    }
    OrvexPng::Image image;
    ASSERT_TRUE(Decode(good, image));
    // A null pointer is refused even with a length that claims ten bytes, and below a good pointer
    // is refused with a length of zero.
    EXPECT_FALSE(OrvexPng::DecodeRgba(nullptr, 10, image));
    ExpectEmpty(image);
    ASSERT_TRUE(Decode(good, image));
    EXPECT_FALSE(OrvexPng::DecodeRgba(good.data(), 0, image));
    ExpectEmpty(image);
}

TEST(PngLoader, FilesAreReadWholeUpTo64MiBAndRefusedBeyond) {
    orvex::test::TempDir dir;
    const std::vector<u8> small = orvex::test::WritePng(Rgba8(7, 3));
    const std::string good = dir / "good.png", exact = dir / "exact.png", over = dir / "over.png",
                      empty = dir / "empty.png";
    orvex::test::WriteFileBytes(good, small);
    // The padded files hold the same picture as the small one and differ in size by a single byte,
    // so only the size can decide that one loads and the other doesn't.
    orvex::test::WriteFileBytes(exact, orvex::test::PadPng(small, OrvexPng::MaxFileBytes));
    orvex::test::WriteFileBytes(over, orvex::test::PadPng(small, OrvexPng::MaxFileBytes + 1));
    orvex::test::WriteFileBytes(empty, {});

    OrvexPng::Image image;
    ASSERT_TRUE(OrvexPng::LoadRgba(good.c_str(), image));
    EXPECT_EQ(image.pixels, Rgba8(7, 3).rows);
    ASSERT_TRUE(OrvexPng::LoadRgba(exact.c_str(), image)) << "a file of exactly 64 MiB reaches the decoder";
    EXPECT_EQ(image.pixels, Rgba8(7, 3).rows);

    // Besides the oversized file these are a file without bytes, a path that doesn't exist and a
    // directory, which Linux lets a program open for reading but not read.
    for (const std::string& path : {over, empty, dir / "missing.png", dir.path()}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(OrvexPng::LoadRgba(good.c_str(), image));
        EXPECT_FALSE(OrvexPng::LoadRgba(path.c_str(), image));
        ExpectEmpty(image);
    }
    ASSERT_TRUE(OrvexPng::LoadRgba(good.c_str(), image));
    EXPECT_FALSE(OrvexPng::LoadRgba(nullptr, image));
    ExpectEmpty(image);
}

TEST(PngLoader, AFileLargerThan64MiBIsNotReadToItsEnd) {
    // A sparse file of 1 TiB: read to its end it would take far longer than the test's time and
    // more memory than the machine has.
    orvex::test::TempDir dir;
    const std::string huge = dir / "huge.png";
    orvex::test::WriteFileBytes(huge, orvex::test::WritePng(Rgba8(7, 3)));
    // The file still starts with a complete picture, so the refusal must come from its size. The
    // one is an off_t because shifting a plain int by 40 bits is undefined.
    ASSERT_EQ(truncate(huge.c_str(), off_t{1} << 40), 0);
    OrvexPng::Image image;
    EXPECT_FALSE(OrvexPng::LoadRgba(huge.c_str(), image));
    ExpectEmpty(image);
}

// A FIFO with no writer, a device that never ends and a directory are refused at once; the child
// runs out of time when a load waits on the FIFO.
TEST(PngLoader, OnlyRegularFilesAreRead) {
    orvex::test::TempDir dir;
    // The FIFO carries a picture's name, so the name can't be what gets it refused.
    const std::string fifo = dir / "picture.png", link = dir / "link.png", good = dir / "good.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    orvex::test::WriteFileBytes(good, orvex::test::WritePng(Rgba8(7, 3)));
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    orvex::test::ChildOptions options;
    // Opening a FIFO for reading normally blocks until a writer appears. In the test process that
    // would hang the whole run; in a child the timeout ends it and shows up as timed_out.
    options.timeout_seconds = 30;
    const orvex::test::ChildResult result = orvex::test::RunForked(
        [&] {
            OrvexPng::Image image;
            for (const std::string& path : {fifo, std::string{"/dev/zero"}, std::string{"/dev/null"}, dir.path()}) {
                // The order matters: the good picture has to load first, so that the image holds
                // pixels which the refused path must then clear.
                if (!OrvexPng::LoadRgba(good.c_str(), image) || OrvexPng::LoadRgba(path.c_str(), image) ||
                    image.width != 0 || !image.pixels.empty()) {
                    std::printf("taken: %s\n", path.c_str());
                }
            }
            // A symbolic link is followed, so what counts is the kind of file it leads to.
            if (!OrvexPng::LoadRgba(link.c_str(), image) || image.pixels != Rgba8(7, 3).rows) {
                std::printf("a link to a picture was refused\n");
            }
        },
        options);
    EXPECT_FALSE(result.timed_out) << "a load waited on the FIFO";
    EXPECT_EQ(result.exit_code, 0);
    // Failed expectations inside the child wouldn't reach this process, so the child prints each
    // wrong result instead. It returns normally either way, which makes the empty output the
    // actual verdict and the exit code only a check for crashes.
    EXPECT_EQ(result.out, "");
}

} // namespace
