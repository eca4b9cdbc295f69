// Pictures of the overlay, decoded from PNG files to RGBA8.
#pragma once

#include <vector>

#include "common/types.h"

namespace OrvexPng {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<u8> rgba;  // width x height x 4 bytes, rows top to bottom

    bool Empty() const {
        return rgba.empty();
    }
};

// Reads a PNG file into `image`. False, with an empty image, when the file cannot be read or is no
// PNG.
bool LoadRgba(const char* path, Image& image);

} // namespace OrvexPng
