// The GPU's fixed tiling tables: tile modes and their array modes, micro-tile modes, pipe
// configurations and splits; macro-tile modes and their bank parameters.
#pragma once

#include <string_view>

#include "common/types.h"

namespace AmdGpu {

// 5-bit tile-mode index of descriptors and colour/depth registers; 27 to 30 have no entry.
enum class TileMode : u32 {
    Depth2DThin64 = 0,
    Depth2DThin128 = 1,
    Depth2DThin256 = 2,
    Depth2DThin512 = 3,
    Depth2DThin1K = 4,
    Depth1DThin = 5,
    Depth2DThinPrt256 = 6,
    Depth2DThinPrt1K = 7,
    DisplayLinearAligned = 8,
    Display1DThin = 9,
    Display2DThin = 10,
    DisplayThinPrt = 11,
    Display2DThinPrt = 12,
    Thin1DThin = 13,
    Thin2DThin = 14,
    Thin3DThin = 15,
    ThinThinPrt = 16,
    Thin2DThinPrt = 17,
    Thin3DThinPrt = 18,
    Thick1DThick = 19,
    Thick2DThick = 20,
    Thick3DThick = 21,
    ThickThickPrt = 22,
    Thick2DThickPrt = 23,
    Thick3DThickPrt = 24,
    Thick2DXThick = 25,
    Thick3DXThick = 26,
    DisplayLinearGeneral = 31,
};

enum class ArrayMode : u32 {
    ArrayLinearGeneral = 0,
    ArrayLinearAligned = 1,
    Array1DTiledThin1 = 2,
    Array1DTiledThick = 3,
    Array2DTiledThin1 = 4,
    ArrayPrtTiledThin1 = 5,
    ArrayPrt2DTiledThin1 = 6,
    Array2DTiledThick = 7,
    Array2DTiledXThick = 8,
    ArrayPrtTiledThick = 9,
    ArrayPrt2DTiledThick = 10,
    ArrayPrt3DTiledThin1 = 11,
    Array3DTiledThin1 = 12,
    Array3DTiledThick = 13,
    Array3DTiledXThick = 14,
    ArrayPrt3DTiledThick = 15,
};

enum class MicroTileMode : u32 {
    Display = 0,
    Thin = 1,
    Depth = 2,
    Rotated = 3,
    Thick = 4,
};

enum class PipeConfig : u32 {
    P2 = 0,
    P8_32x32_8x16 = 10,
    P8_32x32_16x16 = 12,
    P16_32x32_8x16 = 16,
};

// Index 0 to 15 into the bank tables: 0 to 7 for ordinary surfaces, 8 to 15 for partially resident.
enum class MacroTileMode : u32 {};

// Empty for codes without an entry.
std::string_view NameOf(TileMode mode);

ArrayMode GetArrayMode(TileMode mode);
MicroTileMode GetMicroTileMode(TileMode mode);
PipeConfig GetPipeConfig(TileMode mode);
PipeConfig GetAltPipeConfig(TileMode mode);
u32 GetSampleSplit(TileMode mode);
u32 GetTileSplitHw(TileMode mode); // bytes

u32 GetBankWidth(MacroTileMode mode);
u32 GetBankHeight(MacroTileMode mode);
u32 GetNumBanks(MacroTileMode mode);
u32 GetMacrotileAspect(MacroTileMode mode);
u32 GetAltBankHeight(MacroTileMode mode);
u32 GetAltNumBanks(MacroTileMode mode);
u32 GetAltMacrotileAspect(MacroTileMode mode);

bool IsMacroTiled(ArrayMode mode);
bool IsPrt(ArrayMode mode);
u32 GetMicroTileThickness(ArrayMode mode);

u32 GetPipeCount(PipeConfig config);

// Tile split in bytes for elements of `bpp` bits.
u32 CalculateTileSplit(TileMode tile_mode, ArrayMode array_mode, MicroTileMode micro_mode, u32 bpp);

// Macro-tile mode of a macro-tiled mode for `bpp`-bit elements and `num_samples` samples. Tiles
// smaller than 64 bytes (4-bit elements) take the mode of a 64-byte tile.
MacroTileMode CalculateMacrotileMode(TileMode tile_mode, u32 bpp, u32 num_samples);

} // namespace AmdGpu
