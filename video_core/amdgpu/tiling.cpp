/*
 * Answers tiling questions from two constant tables, one indexed by tile mode and one by
 * macro-tile mode. The plain getters go through a checked lookup that stops on a code without an
 * entry, while NameOf returns an empty name and so can test a code beforehand.
 * CalculateMacrotileMode joins the two tables: it takes the array mode, micro-tile mode and split
 * of a tile mode and works out the index that the bank getters expect. There is no mutable state,
 * so calls can come in any order.
 */
#include "video_core/amdgpu/tiling.h"

#include <algorithm>
#include <array>
#include <bit>

#include "common/assert.h"

namespace AmdGpu {

namespace {

// One row of the tile mode table. sample_split is a multiplier on the micro tile size and serves
// the non-depth modes, whereas tile_split_hw is a size in bytes and serves the depth modes;
// CalculateTileSplit picks between them.
struct TileModeInfo {
    std::string_view name; // empty: no entry
    ArrayMode array_mode;
    MicroTileMode micro_mode;
    PipeConfig pipe_config;
    PipeConfig alt_pipe_config;
    u32 sample_split;
    u32 tile_split_hw;
};

using AM = ArrayMode;
using MT = MicroTileMode;
constexpr PipeConfig P2 = PipeConfig::P2;
constexpr PipeConfig P8_8x16 = PipeConfig::P8_32x32_8x16;
constexpr PipeConfig P8_16x16 = PipeConfig::P8_32x32_16x16;
constexpr PipeConfig P16 = PipeConfig::P16_32x32_8x16;

// The position of a row is its TileMode code, so rows must not be reordered or dropped. The four
// blank rows keep DisplayLinearGeneral at index 31, and their empty names mark them as absent.
constexpr std::array<TileModeInfo, 32> TileModes = {{
    {"Depth2DThin64", AM::Array2DTiledThin1, MT::Depth, P8_16x16, P16, 1, 64},
    {"Depth2DThin128", AM::Array2DTiledThin1, MT::Depth, P8_16x16, P16, 1, 128},
    {"Depth2DThin256", AM::Array2DTiledThin1, MT::Depth, P8_16x16, P16, 1, 256},
    {"Depth2DThin512", AM::Array2DTiledThin1, MT::Depth, P8_16x16, P16, 1, 512},
    {"Depth2DThin1K", AM::Array2DTiledThin1, MT::Depth, P8_16x16, P16, 1, 1024},
    {"Depth1DThin", AM::Array1DTiledThin1, MT::Depth, P8_16x16, P16, 1, 64},
    {"Depth2DThinPrt256", AM::ArrayPrt2DTiledThin1, MT::Depth, P8_16x16, P16, 1, 256},
    {"Depth2DThinPrt1K", AM::ArrayPrt2DTiledThin1, MT::Depth, P8_16x16, P16, 1, 1024},
    {"DisplayLinearAligned", AM::ArrayLinearAligned, MT::Display, P8_16x16, P16, 1, 64},
    {"Display1DThin", AM::Array1DTiledThin1, MT::Display, P8_16x16, P16, 1, 64},
    {"Display2DThin", AM::Array2DTiledThin1, MT::Display, P8_16x16, P16, 2, 64},
    {"DisplayThinPrt", AM::ArrayPrtTiledThin1, MT::Display, P8_8x16, P16, 2, 64},
    {"Display2DThinPrt", AM::ArrayPrt2DTiledThin1, MT::Display, P8_16x16, P16, 2, 64},
    {"Thin1DThin", AM::Array1DTiledThin1, MT::Thin, P8_16x16, P16, 1, 64},
    {"Thin2DThin", AM::Array2DTiledThin1, MT::Thin, P8_16x16, P16, 2, 64},
    {"Thin3DThin", AM::Array3DTiledThin1, MT::Thin, P8_8x16, P16, 2, 64},
    {"ThinThinPrt", AM::ArrayPrtTiledThin1, MT::Thin, P8_8x16, P16, 2, 64},
    {"Thin2DThinPrt", AM::ArrayPrt2DTiledThin1, MT::Thin, P8_16x16, P16, 2, 64},
    {"Thin3DThinPrt", AM::Array3DTiledThin1, MT::Thin, P8_16x16, P16, 2, 64},
    {"Thick1DThick", AM::Array1DTiledThick, MT::Thick, P8_16x16, P16, 1, 64},
    {"Thick2DThick", AM::Array2DTiledThick, MT::Thick, P8_16x16, P16, 1, 64},
    {"Thick3DThick", AM::Array3DTiledThick, MT::Thick, P8_8x16, P16, 1, 64},
    {"ThickThickPrt", AM::ArrayPrtTiledThick, MT::Thick, P8_8x16, P16, 1, 64},
    {"Thick2DThickPrt", AM::ArrayPrt2DTiledThick, MT::Thick, P8_16x16, P16, 1, 64},
    {"Thick3DThickPrt", AM::ArrayPrt3DTiledThick, MT::Thick, P8_8x16, P16, 1, 64},
    {"Thick2DXThick", AM::Array2DTiledXThick, MT::Thick, P8_16x16, P16, 1, 64},
    {"Thick3DXThick", AM::Array3DTiledXThick, MT::Thick, P8_8x16, P16, 1, 64},
    {}, {}, {}, {}, // 27 to 30
    {"DisplayLinearGeneral", AM::ArrayLinearGeneral, MT::Display, P2, P2, 1, 64},
}};

// Bank parameters of one macro-tile mode, with a second set for the alternate configuration. That
// set has no bank width of its own.
struct MacroTileInfo {
    u32 bank_width;
    u32 bank_height;
    u32 num_banks;
    u32 macrotile_aspect;
    u32 alt_bank_height;
    u32 alt_num_banks;
    u32 alt_macrotile_aspect;
};

// Rows 0 to 7 serve ordinary surfaces and rows 8 to 15 partially resident ones. Both bank counts
// must stay powers of two, because Image::GetBankSwizzle turns the alternate one into a bit mask.
constexpr std::array<MacroTileInfo, 16> MacroTileModes = {{
    {1, 4, 16, 4, 4, 8, 2},
    {1, 2, 16, 2, 4, 8, 2},
    {1, 1, 16, 2, 2, 8, 1},
    {1, 1, 16, 2, 2, 8, 1},
    {1, 1, 8, 1, 1, 8, 1},
    {1, 1, 4, 1, 1, 8, 1},
    {1, 1, 2, 1, 1, 4, 1},
    {1, 1, 2, 1, 1, 2, 1},
    {1, 8, 16, 4, 4, 16, 2},
    {1, 4, 16, 4, 4, 8, 2},
    {1, 2, 16, 2, 2, 8, 1},
    {1, 1, 16, 2, 1, 8, 1},
    {1, 1, 8, 1, 1, 4, 1},
    {1, 1, 4, 1, 1, 4, 1},
    {1, 1, 2, 1, 1, 2, 1},
    {1, 1, 2, 1, 1, 2, 1},
}};

const TileModeInfo& InfoOf(TileMode mode) {
    const u32 code = static_cast<u32>(mode);
    // The range test must come first, since it guards the index used by the name test.
    if (code >= TileModes.size() || TileModes[code].name.empty()) {
        UNREACHABLE_MSG("Unknown tile mode = {}", code);
    }
    return TileModes[code];
}

const MacroTileInfo& InfoOf(MacroTileMode mode) {
    const u32 code = static_cast<u32>(mode);
    if (code >= MacroTileModes.size()) {
        UNREACHABLE_MSG("Unknown macro tile mode = {}", code);
    }
    return MacroTileModes[code];
}

// Stops on codes past the 4-bit range, so that IsMacroTiled does not count them as macro tiled and
// the switches below do not send them to their default cases.
u32 CheckedArrayMode(ArrayMode mode) {
    const u32 code = static_cast<u32>(mode);
    if (code > 15) {
        UNREACHABLE_MSG("Unknown array mode = {}", code);
    }
    return code;
}

// Bytes of one 8x8 micro tile of `bpp`-bit elements, `thickness` slices deep.
u32 MicroTileBytes(ArrayMode array_mode, u32 bpp) {
    // A slice has 64 elements, and 64 * bpp bits are bpp * 8 bytes. A thin 32-bit tile takes 256
    // bytes, and one that is 4 slices thick takes 1024.
    return GetMicroTileThickness(array_mode) * bpp * 8;
}

} // namespace

std::string_view NameOf(TileMode mode) {
    const u32 code = static_cast<u32>(mode);
    return code < TileModes.size() ? TileModes[code].name : std::string_view{};
}

ArrayMode GetArrayMode(TileMode mode) {
    return InfoOf(mode).array_mode;
}

MicroTileMode GetMicroTileMode(TileMode mode) {
    return InfoOf(mode).micro_mode;
}

PipeConfig GetPipeConfig(TileMode mode) {
    return InfoOf(mode).pipe_config;
}

PipeConfig GetAltPipeConfig(TileMode mode) {
    return InfoOf(mode).alt_pipe_config;
}

u32 GetSampleSplit(TileMode mode) {
    return InfoOf(mode).sample_split;
}

u32 GetTileSplitHw(TileMode mode) {
    return InfoOf(mode).tile_split_hw;
}

u32 GetBankWidth(MacroTileMode mode) {
    return InfoOf(mode).bank_width;
}

u32 GetBankHeight(MacroTileMode mode) {
    return InfoOf(mode).bank_height;
}

u32 GetNumBanks(MacroTileMode mode) {
    return InfoOf(mode).num_banks;
}

u32 GetMacrotileAspect(MacroTileMode mode) {
    return InfoOf(mode).macrotile_aspect;
}

u32 GetAltBankHeight(MacroTileMode mode) {
    return InfoOf(mode).alt_bank_height;
}

u32 GetAltNumBanks(MacroTileMode mode) {
    return InfoOf(mode).alt_num_banks;
}

u32 GetAltMacrotileAspect(MacroTileMode mode) {
    return InfoOf(mode).alt_macrotile_aspect;
}

bool IsMacroTiled(ArrayMode mode) {
    // Codes 0 to 3 are the linear and 1D modes; from 4 up they are 2D, 3D or partially resident.
    return CheckedArrayMode(mode) > 3;
}

// Decides which half of the macro-tile table CalculateMacrotileMode indexes, so a partially
// resident mode left out here would get the bank parameters of an ordinary surface.
bool IsPrt(ArrayMode mode) {
    switch (ArrayMode(CheckedArrayMode(mode))) {
    case ArrayMode::ArrayPrtTiledThin1:
    case ArrayMode::ArrayPrt2DTiledThin1:
    case ArrayMode::ArrayPrtTiledThick:
    case ArrayMode::ArrayPrt2DTiledThick:
    case ArrayMode::ArrayPrt3DTiledThin1:
    case ArrayMode::ArrayPrt3DTiledThick:
        return true;
    default:
        return false;
    }
}

u32 GetMicroTileThickness(ArrayMode mode) {
    switch (ArrayMode(CheckedArrayMode(mode))) {
    case ArrayMode::Array1DTiledThick:
    case ArrayMode::Array2DTiledThick:
    case ArrayMode::ArrayPrtTiledThick:
    case ArrayMode::ArrayPrt2DTiledThick:
    case ArrayMode::Array3DTiledThick:
    case ArrayMode::ArrayPrt3DTiledThick:
        return 4;
    case ArrayMode::Array2DTiledXThick:
    case ArrayMode::Array3DTiledXThick:
        return 8;
    default:
        return 1;
    }
}

// The enumeration values are register codes and not pipe counts: codes 10 and 12 both mean 8
// pipes.
u32 GetPipeCount(PipeConfig config) {
    switch (config) {
    case PipeConfig::P2:
        return 2;
    case PipeConfig::P8_32x32_8x16:
    case PipeConfig::P8_32x32_16x16:
        return 8;
    case PipeConfig::P16_32x32_8x16:
        return 16;
    }
    UNREACHABLE_MSG("Unknown pipe config = {}", static_cast<u32>(config));
}

u32 CalculateTileSplit(TileMode tile_mode, ArrayMode array_mode, MicroTileMode micro_mode, u32 bpp) {
    if (micro_mode == MicroTileMode::Depth) {
        return GetTileSplitHw(tile_mode);
    }
    // For thin 32-bit elements and a sample split of 2 this is 256 * 2 = 512 bytes, which the
    // clamp keeps. Thin 8-bit elements with a split of 1 give 64 bytes, which it raises to 256.
    const u32 sample_split = MicroTileBytes(array_mode, bpp) * GetSampleSplit(tile_mode);
    return std::clamp(sample_split, 256u, 1024u);
}

MacroTileMode CalculateMacrotileMode(TileMode tile_mode, u32 bpp, u32 num_samples) {
    // A sample count of 0 fails here too, as it has no bit set.
    ASSERT_MSG(std::has_single_bit(num_samples) && num_samples <= 16, "Invalid sample count {}",
               num_samples);
    ASSERT_MSG(bpp >= 1 && bpp <= 128, "Invalid bpp {}", bpp);
    const ArrayMode array_mode = GetArrayMode(tile_mode);
    ASSERT_MSG(IsMacroTiled(array_mode), "Tile mode not macro tiled");

    const u32 tile_bytes = MicroTileBytes(array_mode, bpp);
    // The split caps how many bytes of a multisampled tile stay together, so past that point more
    // samples no longer change the mode.
    const u32 tile_split = CalculateTileSplit(tile_mode, array_mode, GetMicroTileMode(tile_mode), bpp);
    // Tiles under 64 bytes (4-bit elements, one sample) count as one 64-byte unit: mode 0.
    const u32 units = std::max(std::min(tile_bytes * num_samples, tile_split) / 64, 1u);
    // This is log2 rounded down. Thin2DThin with 32-bit elements and one sample has 256 bytes, so
    // 4 units and mode 2; with 4 samples its 1024 bytes are cut to the 512-byte split, so 8 units
    // and mode 3.
    const u32 mode = std::bit_width(units) - 1;
    // The split is at most 1024 bytes, or 16 units, so mode is at most 4 and adding 8 stays inside
    // the table. Thin2DThinPrt with 32-bit elements and one sample gets 2 + 8 = 10.
    return MacroTileMode(IsPrt(array_mode) ? mode + 8 : mode);
}

} // namespace AmdGpu
