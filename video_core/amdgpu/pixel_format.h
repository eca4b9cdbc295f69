// Data and number formats of the console GPU, component selects, image types, and the rules that turn
// raw formats and selects into the ones a host view uses.
#pragma once

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "common/types.h"

namespace AmdGpu {

// Bit layout of one element (6-bit hardware code).
enum class DataFormat : u32 {
    FormatInvalid = 0,
    Format8 = 1,
    Format16 = 2,
    Format8_8 = 3,
    Format32 = 4,
    Format16_16 = 5,
    Format10_11_11 = 6,
    Format11_11_10 = 7,
    Format10_10_10_2 = 8,
    Format2_10_10_10 = 9,
    Format8_8_8_8 = 10,
    Format32_32 = 11,
    Format16_16_16_16 = 12,
    Format32_32_32 = 13,
    Format32_32_32_32 = 14,
    Format5_6_5 = 16,
    Format1_5_5_5 = 17,
    Format5_5_5_1 = 18,
    Format4_4_4_4 = 19,
    Format8_24 = 20,
    Format24_8 = 21,
    FormatX24_8_32 = 22,
    FormatGB_GR = 32,
    FormatBG_RG = 33,
    Format5_9_9_9 = 34,
    FormatBc1 = 35,
    FormatBc2 = 36,
    FormatBc3 = 37,
    FormatBc4 = 38,
    FormatBc5 = 39,
    FormatBc6 = 40,
    FormatBc7 = 41,
};

// How the bits of a channel are read (4-bit hardware code; buffers carry 3 bits).
enum class NumberFormat : u32 {
    Unorm = 0,
    Snorm = 1,
    Uscaled = 2,
    Sscaled = 3,
    Uint = 4,
    Sint = 5,
    SnormNz = 6,
    Float = 7,
    Srgb = 9,
    Ubnorm = 10,
    UbnormNz = 11,
    Ubint = 12,
    Unscaled = 13,
};

// Per-channel conversion a shader applies for formats the host cannot read or write directly.
enum class NumberConversion : u32 {
    NoConversion = 0,
    UintBitsToFloat = 1,
    SintBitsToFloat = 2,
    UnormToSignedRange = 3,
    Sint8ToNormNz = 4,
    Sint16ToNormNz = 5,
    Uint32ToNormalized = 6,
    GammaToLinear = 7,
};

// What a fragment shader export writes to one colour or depth target (a 4-bit register field).
enum class ShaderExportFormat : u32 {
    Zero = 0, // nothing is exported
    R_32 = 1,
    GR_32 = 2,
    AR_32 = 3,
    ABGR_FP16 = 4,
    ABGR_UNORM16 = 5,
    ABGR_SNORM16 = 6,
    ABGR_UINT16 = 7,
    ABGR_SINT16 = 8,
    ABGR_32 = 9,
};

// One component select; hardware select fields are 3 bits wide and hold these codes.
enum class CompSwizzle : u8 {
    Zero = 0,
    One = 1,
    Red = 4,
    Green = 5,
    Blue = 6,
    Alpha = 7,
};

// The selects feeding the output channels r, g, b, a (r in the lowest byte as a 32-bit value).
struct CompMapping {
    CompSwizzle r = CompSwizzle::Red;
    CompSwizzle g = CompSwizzle::Green;
    CompSwizzle b = CompSwizzle::Blue;
    CompSwizzle a = CompSwizzle::Alpha;

    static constexpr CompMapping Identity() {
        return {};
    }

    constexpr u32 ToU32() const {
        return u32(r) | u32(g) << 8 | u32(b) << 16 | u32(a) << 24;
    }
    static constexpr CompMapping FromU32(u32 value) {
        return {CompSwizzle(value & 0xFF), CompSwizzle((value >> 8) & 0xFF),
                CompSwizzle((value >> 16) & 0xFF), CompSwizzle(value >> 24)};
    }

    constexpr bool operator==(const CompMapping&) const = default;

    // The value one select yields from a four-channel source.
    template <typename T>
    static T ApplySingle(const std::array<T, 4>& data, CompSwizzle swizzle);
};
static_assert(sizeof(CompMapping) == 4);

// The type field of a texture descriptor; codes 1 to 7 mean "not an image".
enum class ImageType : u64 {
    Invalid = 0,
    Color1D = 8,
    Color2D = 9,
    Color3D = 10,
    Cube = 11,
    Color1DArray = 12,
    Color2DArray = 13,
    Color2DMsaa = 14,
    Color2DMsaaArray = 15,
};

// Names; a code without a name is an invariant violation.
std::string_view NameOf(DataFormat format);
std::string_view NameOf(NumberFormat format);

// True for the codes that have a name (FormatInvalid included). Only these have element sizes:
// callers facing guest-written codes check this before any size arithmetic.
bool IsValidDataFormat(DataFormat format);
bool IsValidNumberFormat(NumberFormat format);

// Per-format constants. Codes without a name report 0 components; asking their bit sizes is an
// invariant violation, like any code of 42 or more.
u32 NumComponents(DataFormat format);
u32 NumBitsPerBlock(DataFormat format);
u32 NumBitsPerElement(DataFormat format);

NumberConversion MapNumberConversion(NumberFormat num_fmt, DataFormat data_fmt);

// The format a host view of the surface is created with; EffectiveSwizzle restores the channel order.
constexpr DataFormat EffectiveDataFormat(DataFormat format) {
    switch (format) {
    case DataFormat::Format11_11_10:
        return DataFormat::Format10_11_11;
    case DataFormat::Format5_5_5_1:
        return DataFormat::Format1_5_5_5;
    case DataFormat::Format10_10_10_2:
        return DataFormat::Format2_10_10_10;
    default:
        return format;
    }
}

constexpr bool IsFormat32Family(DataFormat format) {
    return format == DataFormat::Format32 || format == DataFormat::Format32_32 ||
           format == DataFormat::Format32_32_32 || format == DataFormat::Format32_32_32_32;
}

// The number format a host view or a shader access uses.
constexpr NumberFormat EffectiveNumberFormat(NumberFormat num_fmt, DataFormat data_fmt) {
    switch (num_fmt) {
    case NumberFormat::Unorm:
        return IsFormat32Family(data_fmt) ? NumberFormat::Uint : NumberFormat::Unorm;
    case NumberFormat::Ubnorm:
        return NumberFormat::Unorm;
    case NumberFormat::Uscaled:
        return NumberFormat::Uint;
    case NumberFormat::Sscaled:
    case NumberFormat::SnormNz:
        return NumberFormat::Sint;
    case NumberFormat::Float:
        return data_fmt == DataFormat::Format8 ? NumberFormat::Uint : NumberFormat::Float;
    case NumberFormat::Srgb:
        return data_fmt == DataFormat::FormatBc4 || data_fmt == DataFormat::FormatBc5 ||
                       data_fmt == DataFormat::FormatBc6
                   ? NumberFormat::Unorm
                   : NumberFormat::Srgb;
    default:
        return num_fmt;
    }
}

// The selects as the host must apply them to a view made with EffectiveDataFormat.
constexpr CompMapping EffectiveSwizzle(DataFormat format, CompMapping m) {
    const auto alpha_to_red = [](CompSwizzle s) {
        return s == CompSwizzle::Alpha ? CompSwizzle::Red : s;
    };
    switch (format) {
    case DataFormat::Format8:
    case DataFormat::Format16:
    case DataFormat::Format32:
        return {alpha_to_red(m.r), alpha_to_red(m.g), alpha_to_red(m.b), alpha_to_red(m.a)};
    case DataFormat::Format11_11_10:
    case DataFormat::Format5_6_5:
    case DataFormat::Format1_5_5_5:
        return {m.b, m.g, m.r, m.a};
    case DataFormat::Format10_10_10_2:
        return {m.a, m.b, m.g, m.r};
    case DataFormat::Format4_4_4_4:
        return {m.g, m.b, m.a, m.r};
    default:
        return m;
    }
}

// Name for the log; "Unknown" for codes that are not image types.
std::string_view NameOf(ImageType type);

} // namespace AmdGpu

// Log formatters. Codes without a name print their number so a diagnostic about a bad code never
// stops on the bad code itself.
template <>
struct fmt::formatter<AmdGpu::DataFormat> : fmt::formatter<std::string_view> {
    format_context::iterator format(AmdGpu::DataFormat format, format_context& ctx) const;
};

template <>
struct fmt::formatter<AmdGpu::NumberFormat> : fmt::formatter<std::string_view> {
    format_context::iterator format(AmdGpu::NumberFormat format, format_context& ctx) const;
};

template <>
struct fmt::formatter<AmdGpu::ImageType> : fmt::formatter<std::string_view> {
    format_context::iterator format(AmdGpu::ImageType type, format_context& ctx) const;
};
