// Where the console GPU stores each element of a tiled surface, computed on the CPU. The GPU
// tiling shaders are written from the same computation; the CPU form tiles and detiles whole
// surfaces for callers without a device and checks the shaders in the tests.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include <boost/container/static_vector.hpp>

#include "common/types.h"
#include "video_core/amdgpu/tiling.h"

namespace VideoCore {

struct ImageInfo;

// Placement of one mip level of a guest surface: `size` bytes (all layers and depth slices) at
// `offset` bytes from the surface's start, laid out `pitch` by `height` elements.
struct MipInfo {
    u32 size = 0;
    u32 pitch = 0;
    u32 height = 0;
    u32 offset = 0;

    bool operator==(const MipInfo&) const = default;
};

// The parameter block of one tiling dispatch, as the tiling shaders read it (uniform, 268 bytes,
// little-endian, no padding). For block-compressed surfaces pitch and height count 4x4 blocks.
struct TilingInfo {
    static constexpr u32 MAX_MIPS = 16;

    u32 bank_swizzle = 0;
    u32 num_slices = 0; // depth of a volume, else layers
    u32 num_mips = 0;   // levels described; the entries after them are zero
    std::array<MipInfo, MAX_MIPS> mips{};
};
static_assert(sizeof(TilingInfo) == 268);
static_assert(offsetof(TilingInfo, bank_swizzle) == 0);
static_assert(offsetof(TilingInfo, num_slices) == 4);
static_assert(offsetof(TilingInfo, num_mips) == 8);
static_assert(offsetof(TilingInfo, mips) == 12);
static_assert(sizeof(MipInfo) == 16 && offsetof(MipInfo, offset) == 12);

// The tiling parameters of one (tile mode, element size, sample count, direction): the tiling
// shaders' specialisation constants in constant-id order, 4 bytes each. Micro-tiled pipelines take
// the first four, macro-tiled ones all twelve.
struct TilingParameters {
    u32 num_samples = 1;
    u32 micro_tile_mode = 0;
    u32 micro_tile_thickness = 1;
    u32 is_tiler = 0;
    u32 array_mode = 0;
    u32 pipe_config = 0;
    u32 bank_width = 0;
    u32 bank_height = 0;
    u32 num_banks = 0;
    u32 num_bank_bits = 0;
    u32 tile_split_bytes = 0;
    u32 macro_tile_aspect = 0;

    static constexpr u32 MICRO_CONSTANTS = 4;
    static constexpr u32 MACRO_CONSTANTS = 12;

    bool IsMacroTiled() const {
        return array_mode >= static_cast<u32>(AmdGpu::ArrayMode::Array2DTiledThin1);
    }
    u32 NumConstants() const {
        return IsMacroTiled() ? MACRO_CONSTANTS : MICRO_CONSTANTS;
    }
};
static_assert(sizeof(TilingParameters) == 48);

// The parameters of a tiled mode (not linear); `num_samples` is the guest's sample count.
TilingParameters MakeTilingParameters(AmdGpu::TileMode tile_mode, u32 num_bits, u32 num_samples,
                                      bool is_tiler);

// The tile mode that addresses the levels of a macro-tiled surface that are laid out micro-tiled
// (those smaller than one macro tile): the one-dimensional mode of the same micro-tile mode.
AmdGpu::TileMode MicroTiledModeOf(AmdGpu::TileMode tile_mode);

// Bytes of one element of `num_bits` bits (8, 16, 32, 64, 96 or 128).
constexpr u32 ElementBytes(u32 num_bits) {
    return num_bits / 8;
}

// Bytes moved as one unit: whole elements, except that 96-bit elements move as three 32-bit
// words. A macro-tiled surface interleaves its pipes every 256 bytes, which a 12-byte element may
// straddle; each of its words lies within one interleave.
constexpr u32 TiledUnitBytes(u32 num_bits) {
    return num_bits == 96 ? 4 : ElementBytes(num_bits);
}

// Byte offset, from the start of its level, of byte `element_byte` (a multiple of the unit size)
// of the element at (x, y, slice, sample) of a level laid out `pitch` by `height` elements.
u64 TiledElementOffset(const TilingParameters& params, u32 num_bits, u32 bank_swizzle, u32 pitch,
                       u32 height, u32 x, u32 y, u32 slice, u32 sample, u32 element_byte = 0);

// Tiles or detiles the levels `info` describes between `tiled` and `linear`; level offsets count
// from the start of both spans. The linear form holds each level at the same offset as the
// tiled form: `num_samples` planes (sample 0 first), each `slices` x `height` rows of `pitch`
// elements. Elements whose offset falls outside either span are skipped.
void DetileSurface(const TilingParameters& params, u32 num_bits, const TilingInfo& info,
                   std::span<const u8> tiled, std::span<u8> linear);
void TileSurface(const TilingParameters& params, u32 num_bits, const TilingInfo& info,
                 std::span<const u8> linear, std::span<u8> tiled);

// One dispatch of tiling work: consecutive levels that share one tile mode.
struct TilingPass {
    AmdGpu::TileMode tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
    u32 offset = 0; // bytes from the surface's start to the first level; `info` counts from here
    u32 size = 0;   // bytes of its levels
    TilingInfo info;
};
using TilingPlan = boost::container::static_vector<TilingPass, 2>;

// How the first `num_levels` levels of a tiled surface are tiled: one pass for a micro-tiled
// surface; for a macro-tiled one, a pass for its macro-tiled levels and one for the levels
// smaller than a macro tile, which are laid out micro-tiled.
TilingPlan PlanTiling(const ImageInfo& info, u32 num_levels);

// The whole surface's guest bytes to the linear form above, and back, on the CPU.
void DetileImageCpu(const ImageInfo& info, std::span<const u8> tiled, std::span<u8> linear);
void TileImageCpu(const ImageInfo& info, std::span<const u8> linear, std::span<u8> tiled);

} // namespace VideoCore
