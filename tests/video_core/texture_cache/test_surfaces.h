// Surfaces for the tiling tests, laid out by the layout rules, and the element sizes tiling takes.
#pragma once

#include "video_core/texture_cache/image_info.h"

namespace TilingSupport {

using AmdGpu::TileMode;
using VideoCore::ImageInfo;

inline constexpr u32 BIT_WIDTHS[] = {8, 16, 32, 64, 96, 128};

inline bool IsThick(TileMode mode) {
    return AmdGpu::GetMicroTileThickness(AmdGpu::GetArrayMode(mode)) > 1;
}

inline vk::Format UintFormat(u32 bits) {
    switch (bits) {
    case 8:
        return vk::Format::eR8Uint;
    case 16:
        return vk::Format::eR16Uint;
    case 32:
        return vk::Format::eR32Uint;
    case 64:
        return vk::Format::eR32G32Uint;
    case 96:
        return vk::Format::eR32G32B32Uint;
    default:
        return vk::Format::eR32G32B32A32Uint;
    }
}

// A surface of `bits`-bit elements: thin modes as 2D arrays of `layers` layers, thick modes as
// volumes of `depth` slices.
inline ImageInfo Surface(TileMode mode, u32 bits, u32 samples, u32 width, u32 height, u32 levels,
                         u32 depth = 6, u32 layers = 2) {
    ImageInfo info{};
    info.pixel_format = UintFormat(bits);
    info.tile_mode = mode;
    info.array_mode = AmdGpu::GetArrayMode(mode);
    info.props.is_tiled = mode != TileMode::DisplayLinearAligned;
    info.num_bits = bits;
    info.num_fragments = samples;
    info.num_samples = samples;
    info.size = {width, height, 1};
    info.pitch = width;
    info.resources.levels = levels;
    if (IsThick(mode)) {
        info.type = AmdGpu::ImageType::Color3D;
        info.props.is_volume = true;
        info.size.depth = depth;
    } else {
        info.resources.layers = layers;
    }
    info.UpdateSize();
    return info;
}

} // namespace TilingSupport
