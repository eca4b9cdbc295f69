// PNG files written chunk by chunk for the picture tests: every colour type and depth the format
// has, palettes with transparency, animated files and files padded to an exact size with an
// ancillary chunk decoders skip.
#pragma once

#include <string>
#include <vector>

#include "common/types.h"

namespace orvex::test {

enum class PngColour : u8 { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

struct PngPicture {
    u32 width = 0;
    u32 height = 0;
    PngColour colour = PngColour::Rgba;
    u8 depth = 8;  // bits per sample: 8 or 16 (palette: 8)
    // Unfiltered rows top to bottom, samples big-endian as the format stores them.
    std::vector<u8> rows;
    std::vector<u8> palette;       // palette pictures: R, G, B per entry
    std::vector<u8> transparency;  // palette pictures: alpha per entry (may be shorter)
};

// One complete PNG file.
std::vector<u8> WritePng(const PngPicture& picture);

// An animated PNG whose frames all cover the whole picture; the first is also the default picture.
std::vector<u8> WriteAnimatedPng(const std::vector<PngPicture>& frames);

// `file` with an ancillary chunk before its end chunk that brings it to exactly `total` bytes.
std::vector<u8> PadPng(const std::vector<u8>& file, size_t total);

void WriteFileBytes(const std::string& path, const std::vector<u8>& bytes);

} // namespace orvex::test
