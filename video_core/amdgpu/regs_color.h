// Register block of one colour render target, laid out as in the register file.
#pragma once

#include <type_traits>

#include "video_core/amdgpu/pixel_format.h"

namespace AmdGpu {

struct ColorBuffer {
    // First register of target n; blocks are 15 registers apart.
    static constexpr u32 FirstRegIndex = 0xA318;
    static constexpr u32 NumRegs = 15;
    static constexpr u32 RegIndex(u32 target) {
        return FirstRegIndex + NumRegs * target;
    }

    // The target's registers in order; word6, word13 and word14 are not read here.
    u32 base_address;
    u32 pitch;
    u32 slice;
    u32 view;
    u32 info;
    u32 attrib;
    u32 word6;
    u32 cmask_base;
    u32 cmask_slice;
    u32 fmask_base;
    u32 fmask_slice;
    u32 clear_word0;
    u32 clear_word1;
    u32 word13;
    u32 word14;

    DataFormat GetDataFmt() const {
        return static_cast<DataFormat>((info >> 2) & 0x1F);
    }
    // A slot holds a buffer when its base and its format are set.
    bool IsValid() const {
        return base_address != 0 && GetDataFmt() != DataFormat::FormatInvalid;
    }
    // The number type field; its sRGB code 6 stands for the number format Srgb.
    NumberFormat GetNumberFmt() const {
        const u32 type = (info >> 8) & 0x7;
        return type == 6 ? NumberFormat::Srgb : static_cast<NumberFormat>(type);
    }
    u32 GetCompSwap() const {
        return (info >> 11) & 0x3;
    }

    // Surface fields of the layout: tiles of 8 x 8 texels per row and per slice, minus 1.
    u32 PitchTileMax() const {
        return pitch & 0x7FF;
    }
    u32 SliceTileMax() const {
        return slice & 0x3FFFFF;
    }
    u32 SliceStart() const {
        return view & 0x7FF;
    }
    u32 SliceMax() const {
        return (view >> 13) & 0x7FF;
    }
    bool IsLinearGeneral() const {
        return (info >> 7) & 1;
    }
    // The surface's guest address: a linear-general surface adds the low byte of its view.
    u64 Address() const {
        return u64{base_address} << 8 | (IsLinearGeneral() ? (view & 0xFF) : 0);
    }
    bool FastClearEnabled() const {
        return (info >> 13) & 1;
    }
    bool CompressionEnabled() const {
        return (info >> 14) & 1;
    }
    // Read only in the enhanced console mode, which this system never reports.
    bool AltTileMode() const {
        return (info >> 26) & 1;
    }
    u32 TileModeIndex() const {
        return attrib & 0x1F;
    }
    u32 NumFragmentsLog2() const {
        return (attrib >> 15) & 0x3;
    }

    // Component mapping from the format and component swap, after the effective-swizzle rule.
    // A format without components maps as the identity.
    CompMapping Swizzle() const;
};
static_assert(sizeof(ColorBuffer) == ColorBuffer::NumRegs * 4);
static_assert(std::is_trivially_copyable_v<ColorBuffer> && std::is_standard_layout_v<ColorBuffer>);

} // namespace AmdGpu
