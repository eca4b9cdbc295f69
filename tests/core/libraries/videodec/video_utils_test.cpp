// The NV12 copy: padded rows and planes, the rows below the picture repeating its last row, and no
// write past the buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "core/libraries/videodec/video_utils.h"

namespace {

using Libraries::Videodec::CopyNV12Data;

// Fills the output before a copy, so bytes the copy should leave alone can be checked afterwards.
constexpr uint8_t kUntouched = 0xEE;

// A picture whose every byte tells its plane, row and column apart, with line sizes of our choice.
struct Picture {
    int width, height, luma_line, chroma_line;
    std::vector<uint8_t> luma, chroma;
    AVFrame frame{};

    // The line sizes count bytes and may exceed the width. The padding holds 0xAA or 0xBB, so a
    // copy that carries it into the output is seen where the fill is expected.
    Picture(int width_, int height_, int luma_line_, int chroma_line_)
        : width(width_), height(height_), luma_line(luma_line_), chroma_line(chroma_line_),
          luma(static_cast<size_t>(luma_line) * height, 0xAA),
          chroma(static_cast<size_t>(chroma_line) * ((height + 1) / 2), 0xBB) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                luma[y * luma_line + x] = Luma(x, y);
            }
        }
        // An odd height rounds up here: 1081 rows of luma come with 541 rows of chroma. A chroma
        // row has `width` bytes, since its two components are interleaved at half the width each.
        for (int y = 0; y < (height + 1) / 2; ++y) {
            for (int x = 0; x < width; ++x) {
                chroma[y * chroma_line + x] = Chroma(x, y);
            }
        }
        frame.format = AV_PIX_FMT_NV12;
        frame.width = width;
        frame.height = height;
        // The frame points into this object's own vectors, so a copied Picture would still refer
        // to the original's data.
        frame.data[0] = luma.data();
        frame.data[1] = chroma.data();
        frame.linesize[0] = luma_line;
        frame.linesize[1] = chroma_line;
    }
    // The value wraps at 256. One step right adds 7 and one row down adds 13, so a shifted or
    // repeated row shows.
    static uint8_t Luma(int x, int y) {
        return static_cast<uint8_t>(x * 7 + y * 13);
    }
    static uint8_t Chroma(int x, int y) {
        return static_cast<uint8_t>(x * 5 + y * 11 + 1);
    }
};

// `pitch` and `aligned_height` are the layout expected in the output; the other sizes describe the
// source.
struct Case {
    const char* name;
    int width, height, luma_line, chroma_line;
    uint64_t pitch, aligned_height;
};

// Checks every byte of the layout against the picture: rows past the picture repeat its last row,
// bytes past the width keep the fill.
void ExpectLayout(const Case& c, const std::vector<uint8_t>& out) {
    // The chroma plane follows the padded luma plane: at 1920 by 1088 it starts at byte 2088960.
    const uint64_t chroma_offset = c.pitch * c.aligned_height;
    // The copy rounds down where the picture rounds up: of 541 chroma rows at height 1081, 540 are
    // expected.
    const int chroma_rows = c.height / 2;
    // At most four mismatches are printed, and the loops end after the row that reaches the fifth,
    // so a wrong layout doesn't flood the log.
    int mismatches = 0;
    for (uint64_t row = 0; row < c.aligned_height && mismatches < 5; ++row) {
        // For a height of 1080 in 1088 rows, rows 1080 to 1087 expect the content of row 1079.
        const int from = std::min<int>(static_cast<int>(row), c.height - 1);
        for (uint64_t x = 0; x < c.pitch; ++x) {
            const uint8_t want = x < static_cast<uint64_t>(c.width) ? Picture::Luma(static_cast<int>(x), from) : kUntouched;
            if (out[row * c.pitch + x] != want && ++mismatches < 5) {
                ADD_FAILURE() << "luma row " << row << " byte " << x;
            }
        }
    }
    for (uint64_t row = 0; row < c.aligned_height / 2 && mismatches < 5; ++row) {
        // At height 1080 the chroma plane has 544 rows, and rows 540 to 543 repeat row 539.
        const int from = std::min<int>(static_cast<int>(row), chroma_rows - 1);
        for (uint64_t x = 0; x < c.pitch; ++x) {
            const uint8_t want =
                x < static_cast<uint64_t>(c.width) ? Picture::Chroma(static_cast<int>(x), from) : kUntouched;
            if (out[chroma_offset + row * c.pitch + x] != want && ++mismatches < 5) {
                ADD_FAILURE() << "chroma row " << row << " byte " << x;
            }
        }
    }
}

TEST(NV12Copy, WritesThePaddedLayoutWithTheLastRowsRepeated) {
    const Case cases[] = {
        {"1920x1080 packed: block copies", 1920, 1080, 1920, 1920, 1920, 1088},
        {"1000x720: row by row into 1024-byte rows", 1000, 720, 1000, 1000, 1024, 720},
        {"odd height: 540 chroma rows, the rest repeat row 539", 1920, 1081, 1920, 1920, 1920, 1088},
        {"padded line sizes at a width that is its own pitch", 1920, 1080, 2048, 1984, 1920, 1088},
        {"padded line sizes at another width", 200, 30, 256, 224, 256, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture(c.width, c.height, c.luma_line, c.chroma_line);
        // Luma plus half as much chroma: 1920 * 1088 * 3 / 2 is 3133440.
        const uint64_t size = c.pitch * c.aligned_height * 3 / 2;
        EXPECT_EQ(Libraries::Videodec::NV12Size(c.width, c.height), size);
        // The 64 extra bytes catch a write past the layout while staying inside the vector.
        std::vector<uint8_t> out(size + 64, kUntouched);
        CopyNV12Data(out.data(), size, picture.frame);
        ExpectLayout(c, out);
        for (size_t i = size; i < out.size(); ++i) {
            ASSERT_EQ(out[i], kUntouched) << "written past the layout at " << i;
        }
    }
}

TEST(NV12Copy, A1920x1080PictureNeeds3133440Bytes) {
    EXPECT_EQ(Libraries::Videodec::NV12Size(1920, 1080), 3133440u);
    // The pitch rounds 1000 up to 1024, and the height rounds 1081 up to 1088.
    EXPECT_EQ(Libraries::Videodec::NV12Pitch(1000), 1024u);
    EXPECT_EQ(Libraries::Videodec::NV12AlignedHeight(1081), 1088u);
}

TEST(NV12Copy, WritesNothingIntoABufferOneByteShort) {
    for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{1000, 720}}) {
        Picture picture(width, height, width, width);
        const uint64_t size = Libraries::Videodec::NV12Size(width, height);
        std::vector<uint8_t> out(size, kUntouched);
        // The buffer is really full size and only the size passed in is one short, so a stray
        // write lands in the vector and is counted.
        CopyNV12Data(out.data(), size - 1, picture.frame);
        EXPECT_EQ(std::count(out.begin(), out.end(), kUntouched), static_cast<std::ptrdiff_t>(size)) << width;
    }
}

} // namespace
