// The display-buffer records of video out as the game passes them.
#pragma once

#include <cstddef>

#include "common/types.h"

namespace Libraries::VideoOut {

enum class PixelFormat : u32 {
    A8R8G8B8Srgb = 0x80000000,
    A8B8G8R8Srgb = 0x80002200,
    A2R10G10B10Srgb = 0x88000000,
    A2R10G10B10 = 0x88060000,
    A2R10G10B10Bt2020Pq = 0x88740000,
    A16R16G16B16Float = 0xC1060000,
};

enum class TilingMode : u32 {
    Tile = 0,
    Linear = 1,
};

// Guest record, 40 bytes.
struct BufferAttribute {
    PixelFormat pixel_format;
    TilingMode tiling_mode;
    u32 aspect_ratio;
    u32 width;  // pixels
    u32 height; // pixels
    u32 pitch_in_pixel;
    u32 option;
    u32 reserved0;
    u64 reserved1;
};
static_assert(sizeof(BufferAttribute) == 40);
static_assert(offsetof(BufferAttribute, pitch_in_pixel) == 20 && offsetof(BufferAttribute, reserved1) == 32);

// One registered attribute set of the port.
struct BufferAttributeGroup {
    bool is_occupied = false;
    BufferAttribute attrib{};
};

} // namespace Libraries::VideoOut
