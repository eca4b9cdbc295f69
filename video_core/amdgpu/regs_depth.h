// Register block of the depth render target, laid out as in the register file.
#pragma once

#include <type_traits>

#include "common/types.h"

namespace AmdGpu {

struct DepthBuffer {
    static constexpr u32 RegIndex = 0xA010;
    static constexpr u32 NumRegs = 8;

    enum class ZFormat : u32 {
        Invalid = 0,
        Z16 = 1,
        Z24 = 2,
        Z32Float = 3,
    };

    enum class StencilFormat : u32 {
        Invalid = 0,
        Stencil8 = 1,
    };

    u32 z_info;
    u32 stencil_info;
    u32 z_read_base;
    u32 stencil_read_base;
    u32 z_write_base;
    u32 stencil_write_base;
    u32 depth_size;
    u32 depth_slice;

    ZFormat GetZFormat() const {
        return static_cast<ZFormat>(z_info & 0x3);
    }
    StencilFormat GetStencilFormat() const {
        return static_cast<StencilFormat>(stencil_info & 0x1);
    }
    // A depth and a stencil buffer are bound when their read base and their format are set.
    bool HasDepth() const {
        return z_read_base != 0 && GetZFormat() != ZFormat::Invalid;
    }
    bool HasStencil() const {
        return stencil_read_base != 0 && GetStencilFormat() != StencilFormat::Invalid;
    }
    u32 NumSamplesLog2() const {
        return (z_info >> 2) & 0x3;
    }
    u32 NumSamples() const {
        return 1u << NumSamplesLog2();
    }
    u32 TileModeIndex() const {
        return (z_info >> 20) & 0x7;
    }
    bool TileSurfaceEnabled() const {
        return (z_info >> 29) & 1;
    }
    // Tiles of 8 x 8 texels per row and per column, minus 1.
    u32 PitchTileMax() const {
        return depth_size & 0x7FF;
    }
    u32 HeightTileMax() const {
        return (depth_size >> 11) & 0x7FF;
    }
    // 8x8 tiles in one slice.
    u32 NumTilesPerSlice() const {
        return (depth_slice & 0x3FFFFF) + 1;
    }

    // Bytes of one slice: 64 texels per tile, 4 bytes for the float format and 2 for the others.
    // 64-bit because the largest slice word with 8 samples passes 4 GiB.
    u64 GetDepthSliceSize() const;
};
static_assert(sizeof(DepthBuffer) == DepthBuffer::NumRegs * 4);
static_assert(std::is_trivially_copyable_v<DepthBuffer> && std::is_standard_layout_v<DepthBuffer>);

// DB_DEPTH_VIEW: the slices a depth target covers.
struct DepthView {
    u32 raw = 0;

    u32 SliceStart() const {
        return raw & 0x7FF;
    }
    u32 SliceMax() const {
        return (raw >> 13) & 0x7FF;
    }
};

// DB_DEPTH_CONTROL, the bits the texture cache reads.
struct DepthControl {
    u32 raw = 0;

    bool ZWriteEnable() const {
        return (raw >> 2) & 1;
    }
};

} // namespace AmdGpu
