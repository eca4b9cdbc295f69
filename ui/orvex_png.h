// Pictures of the overlay (menu art, trophy cards, save-list pictures), decoded from PNG files the
// user chose into plain RGBA8 images ready to become textures.
#pragma once

#include <vector>

#include "common/types.h"

namespace OrvexPng {

struct Image {
    int width = 0;   // 1 to 4096 after a successful load, else 0
    int height = 0;  // 1 to 4096 after a successful load, else 0
    // width x height x 4 bytes: rows top to bottom, R, G, B, A per pixel; empty after a failure.
    std::vector<u8> pixels;
};

// The largest PNG file taken, in bytes.
inline constexpr u64 MaxFileBytes = 64ull << 20;
// The largest picture side taken, in pixels.
inline constexpr int MaxSide = 4096;

// Decodes the first picture of the PNG in `data`. On any failure false, with `image` empty.
bool DecodeRgba(const u8* data, u64 size, Image& image);

// The same for the regular file at `path` (a link to one is followed); a FIFO, a device or a
// directory is refused at once, and a file larger than MaxFileBytes without being read.
bool LoadRgba(const char* path, Image& image);

} // namespace OrvexPng
