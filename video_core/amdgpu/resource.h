// Resource descriptors as the game stores them: buffer (V#), texture (T#) and sampler (S#). Each is
// the game's little-endian dwords copied bit for bit; fields are read and written by shift and mask
// because several of them straddle dwords.
#pragma once

#include <array>
#include <type_traits>

#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/regs_render_state.h"
#include "video_core/amdgpu/tiling.h"

namespace AmdGpu {

// Treat multisampled images as single-sampled. Set once by the device set-up, before any descriptor
// is read.
extern bool no_msaa;

namespace Detail {

// Field of `Bits` bits at bit `Shift` of dword `Dword`; may run into the following dword.
template <u32 Dword, u32 Shift, u32 Bits, size_t N>
constexpr u64 GetField(const std::array<u32, N>& words) {
    static_assert(Bits >= 1 && Bits <= 40 && Shift < 32 && Dword < N);
    constexpr u64 mask = (u64{1} << Bits) - 1;
    if constexpr (Shift + Bits <= 32) {
        return (words[Dword] >> Shift) & mask;
    } else {
        static_assert(Dword + 1 < N && Shift + Bits <= 64);
        const u64 pair = words[Dword] | u64{words[Dword + 1]} << 32;
        return (pair >> Shift) & mask;
    }
}

// Stores the low `Bits` bits of `value`; every other bit is kept.
template <u32 Dword, u32 Shift, u32 Bits, size_t N>
constexpr void SetField(std::array<u32, N>& words, u64 value) {
    static_assert(Bits >= 1 && Bits <= 40 && Shift < 32 && Dword < N);
    constexpr u64 mask = (u64{1} << Bits) - 1;
    if constexpr (Shift + Bits <= 32) {
        const u32 field = static_cast<u32>(mask << Shift);
        words[Dword] = (words[Dword] & ~field) | (static_cast<u32>(value << Shift) & field);
    } else {
        static_assert(Dword + 1 < N && Shift + Bits <= 64);
        u64 pair = words[Dword] | u64{words[Dword + 1]} << 32;
        pair = (pair & ~(mask << Shift)) | ((value & mask) << Shift);
        words[Dword] = static_cast<u32>(pair);
        words[Dword + 1] = static_cast<u32>(pair >> 32);
    }
}

} // namespace Detail

// A getter `name()` and a setter `set_name(value)` for one descriptor field.
#define AMDGPU_DESCRIPTOR_FIELD(type, name, dword_index, shift, bits)                                \
    constexpr type name() const {                                                                    \
        return static_cast<type>(Detail::GetField<dword_index, shift, bits>(dword));                 \
    }                                                                                                \
    constexpr void set_##name(type value) {                                                          \
        Detail::SetField<dword_index, shift, bits>(dword, static_cast<u64>(value));                  \
    }

// V#: 128-bit buffer descriptor.
struct Buffer {
    std::array<u32, 4> dword{};

    AMDGPU_DESCRIPTOR_FIELD(u64, base_address, 0, 0, 40) // bytes
    AMDGPU_DESCRIPTOR_FIELD(u32, stride, 1, 16, 14)
    AMDGPU_DESCRIPTOR_FIELD(bool, swizzle_enable, 1, 31, 1)
    AMDGPU_DESCRIPTOR_FIELD(u32, num_records, 2, 0, 32)
    AMDGPU_DESCRIPTOR_FIELD(CompSwizzle, dst_sel_x, 3, 0, 3)
    AMDGPU_DESCRIPTOR_FIELD(CompSwizzle, dst_sel_y, 3, 3, 3)
    AMDGPU_DESCRIPTOR_FIELD(CompSwizzle, dst_sel_z, 3, 6, 3)
    AMDGPU_DESCRIPTOR_FIELD(CompSwizzle, dst_sel_w, 3, 9, 3)
    AMDGPU_DESCRIPTOR_FIELD(NumberFormat, num_format, 3, 12, 3)
    AMDGPU_DESCRIPTOR_FIELD(DataFormat, data_format, 3, 15, 4)
    AMDGPU_DESCRIPTOR_FIELD(u32, element_size, 3, 19, 2) // 2 << value bytes
    AMDGPU_DESCRIPTOR_FIELD(u32, index_stride, 3, 21, 2) // 8 << value records
    AMDGPU_DESCRIPTOR_FIELD(bool, add_tid_enable, 3, 23, 1)
    AMDGPU_DESCRIPTOR_FIELD(u32, type, 3, 30, 2) // 0 for a buffer

    // Base address 1, everything else 0.
    static constexpr Buffer Null() {
        return Buffer{{1, 0, 0, 0}};
    }

    constexpr bool operator==(const Buffer&) const = default;
};

// T#: 256-bit texture descriptor. An FMask descriptor has the same layout (first four dwords used).
struct Image {
    std::array<u32, 8> dword{};

    AMDGPU_DESCRIPTOR_FIELD(u64, base_address, 0, 0, 38) // units of 256 bytes
    AMDGPU_DESCRIPTOR_FIELD(u32, min_lod, 1, 8, 12)      // unsigned 4.8 fixed point
    AMDGPU_DESCRIPTOR_FIELD(DataFormat, data_format, 1, 20, 6)
    AMDGPU_DESCRIPTOR_FIELD(NumberFormat, num_format, 1, 26, 4)
    AMDGPU_DESCRIPTOR_FIELD(u32, width, 2, 0, 14)  // minus 1
    AMDGPU_DESCRIPTOR_FIELD(u32, height, 2, 14, 14) // minus 1
    AMDGPU_DESCRIPTOR_FIELD(CompSwizzle, dst_sel_x, 3, 0, 3)
    AMDGPU_DESCRIPTOR_FIELD(CompSwizzle, dst_sel_y, 3, 3, 3)
    AMDGPU_DESCRIPTOR_FIELD(CompSwizzle, dst_sel_z, 3, 6, 3)
    AMDGPU_DESCRIPTOR_FIELD(CompSwizzle, dst_sel_w, 3, 9, 3)
    AMDGPU_DESCRIPTOR_FIELD(u32, base_level, 3, 12, 4)
    AMDGPU_DESCRIPTOR_FIELD(u32, last_level, 3, 16, 4) // log2 of the sample count when multisampled
    AMDGPU_DESCRIPTOR_FIELD(TileMode, tiling_index, 3, 20, 5)
    AMDGPU_DESCRIPTOR_FIELD(bool, pow2pad, 3, 25, 1)
    AMDGPU_DESCRIPTOR_FIELD(ImageType, type, 3, 28, 4)
    AMDGPU_DESCRIPTOR_FIELD(u32, depth, 4, 0, 13) // depth, array size or cube count, minus 1
    AMDGPU_DESCRIPTOR_FIELD(u32, pitch, 4, 13, 14) // elements, minus 1
    AMDGPU_DESCRIPTOR_FIELD(u32, base_array, 5, 0, 13)
    AMDGPU_DESCRIPTOR_FIELD(u32, last_array, 5, 13, 13)
    AMDGPU_DESCRIPTOR_FIELD(bool, alt_tiling, 6, 24, 1)

    // 1x1 Format8_8_8_8 Unorm, identity selects, one level, Thin1DThin, Color2D, base 0.
    static constexpr Image Null() {
        return Image{{0, 0x00A00000, 0, 0x90D00FAC, 0, 0, 0, 0}};
    }
    // The same as Format32 Float, for shaders that expect a depth image.
    static constexpr Image NullDepth() {
        return Image{{0, 0x1C400000, 0, 0x90D00FAC, 0, 0, 0, 0}};
    }

    // Selects after the effective-swizzle rule of the data format.
    CompMapping DstSelect() const;
    NumberFormat GetNumberFmt() const;
    // The type with multisampling folded away when no_msaa is on.
    ImageType GetEffectiveType() const;
    // Array layers covered by a view of the image.
    u32 NumViewLayers(bool is_array) const;
    // Bank swizzle of a macro-tiled surface in the alternate tiling configuration, else 0.
    u8 GetBankSwizzle() const;

    constexpr bool operator==(const Image&) const = default;
};

// Codes of the sampler descriptor's fields.
enum class ClampMode : u32 {
    Wrap = 0,
    Mirror = 1,
    ClampLastTexel = 2,
    MirrorOnceLastTexel = 3,
    ClampHalfBorder = 4,
    MirrorOnceHalfBorder = 5,
    ClampBorder = 6,
    MirrorOnceBorder = 7,
};

// The sampler's depth comparison uses the depth test's encoding.
using DepthCompare = CompareFunc;

enum class Filter : u32 {
    Point = 0,
    Bilinear = 1,
    AnisoPoint = 2,
    AnisoLinear = 3,
};

// How filtered texels combine.
enum class FilterMode : u32 {
    Blend = 0,
    Min = 1,
    Max = 2,
};

enum class MipFilter : u32 {
    None = 0,
    Point = 1,
    Linear = 2,
};

enum class BorderColor : u32 {
    TransparentBlack = 0,
    OpaqueBlack = 1,
    OpaqueWhite = 2,
    Custom = 3,
};

// S#: 128-bit sampler descriptor.
struct Sampler {
    std::array<u32, 4> dword{};

    AMDGPU_DESCRIPTOR_FIELD(u32, clamp_x, 0, 0, 3)
    AMDGPU_DESCRIPTOR_FIELD(u32, clamp_y, 0, 3, 3)
    AMDGPU_DESCRIPTOR_FIELD(u32, clamp_z, 0, 6, 3)
    AMDGPU_DESCRIPTOR_FIELD(u32, max_aniso_ratio, 0, 9, 3)
    AMDGPU_DESCRIPTOR_FIELD(u32, depth_compare_func, 0, 12, 3)
    AMDGPU_DESCRIPTOR_FIELD(bool, force_unnormalized, 0, 15, 1)
    AMDGPU_DESCRIPTOR_FIELD(u32, aniso_threshold, 0, 16, 3)
    AMDGPU_DESCRIPTOR_FIELD(bool, force_degamma, 0, 20, 1)
    AMDGPU_DESCRIPTOR_FIELD(u32, min_lod, 1, 0, 12) // unsigned 4.8 fixed point
    AMDGPU_DESCRIPTOR_FIELD(u32, max_lod, 1, 12, 12)
    AMDGPU_DESCRIPTOR_FIELD(u32, xy_mag_filter, 2, 20, 2) // bit 1: anisotropic
    AMDGPU_DESCRIPTOR_FIELD(u32, xy_min_filter, 2, 22, 2)
    AMDGPU_DESCRIPTOR_FIELD(u32, mip_filter, 2, 26, 2)
    AMDGPU_DESCRIPTOR_FIELD(u32, border_color_ptr, 3, 0, 12) // 16-byte entry of the border table
    AMDGPU_DESCRIPTOR_FIELD(u32, border_color_type, 3, 30, 2)

    // Signed 14-bit bias in 1/256 units.
    constexpr s32 lod_bias() const {
        const u32 raw = static_cast<u32>(Detail::GetField<2, 0, 14>(dword));
        return static_cast<s32>(raw << 18) >> 18;
    }
    constexpr void set_lod_bias(s32 value) {
        Detail::SetField<2, 0, 14>(dword, static_cast<u64>(static_cast<u32>(value)));
    }

    static constexpr Sampler Null() {
        return Sampler{};
    }

    // 1, 2, 4, 8 or 16 for ratio codes 0 to 4.
    float MaxAniso() const;

    constexpr bool operator==(const Sampler&) const = default;
};

#undef AMDGPU_DESCRIPTOR_FIELD

static_assert(sizeof(Buffer) == 16 && alignof(Buffer) == 4);
static_assert(sizeof(Image) == 32 && alignof(Image) == 4);
static_assert(sizeof(Sampler) == 16 && alignof(Sampler) == 4);
static_assert(std::is_trivially_copyable_v<Buffer> && std::is_standard_layout_v<Buffer>);
static_assert(std::is_trivially_copyable_v<Image> && std::is_standard_layout_v<Image>);
static_assert(std::is_trivially_copyable_v<Sampler> && std::is_standard_layout_v<Sampler>);

} // namespace AmdGpu
