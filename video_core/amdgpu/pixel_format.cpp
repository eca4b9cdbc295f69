/*
 * Turns data-format, number-format and image-type codes into names, sizes, channel counts and
 * shader number conversions. Two constant tables indexed by the raw code hold the facts, and an
 * empty name in them marks a code that is not a format. The TryName lookups accept any code and
 * return that empty name, and the validity checks and formatters build on them, while NameOf and
 * the size queries stop on a bad code. The formatters therefore test a code before naming it, so
 * that even an assertion message about a bad code can be printed.
 */
#include "video_core/amdgpu/pixel_format.h"

#include "common/assert.h"

namespace AmdGpu {

namespace {

struct FormatInfo {
    std::string_view name; // empty: the code has no name
    u32 components;
    // For BC1 this is 64 bits for 16 texels, which gives 4 bits per element. For uncompressed
    // formats both sizes are equal.
    u32 bits_per_block;
    u32 bits_per_element;
};

// Highest code plus one: FormatBc7 is 41. A row left out at the end of the table would be filled
// with an empty one and read as invalid.
constexpr u32 NumDataFormats = 42;

// Indexed by the data-format code. Block-compressed formats count one 4x4 block as a block.
constexpr std::array<FormatInfo, NumDataFormats> DataFormats = {{
    {"FormatInvalid", 0, 0, 0},
    {"Format8", 1, 8, 8},
    {"Format16", 1, 16, 16},
    {"Format8_8", 2, 16, 16},
    {"Format32", 1, 32, 32},
    {"Format16_16", 2, 32, 32},
    {"Format10_11_11", 3, 32, 32},
    {"Format11_11_10", 3, 32, 32},
    {"Format10_10_10_2", 4, 32, 32},
    {"Format2_10_10_10", 4, 32, 32},
    {"Format8_8_8_8", 4, 32, 32},
    {"Format32_32", 2, 64, 64},
    {"Format16_16_16_16", 4, 64, 64},
    {"Format32_32_32", 3, 96, 96},
    {"Format32_32_32_32", 4, 128, 128},
    {}, // 15
    {"Format5_6_5", 3, 16, 16},
    {"Format1_5_5_5", 4, 16, 16},
    {"Format5_5_5_1", 4, 16, 16},
    {"Format4_4_4_4", 4, 16, 16},
    {"Format8_24", 2, 32, 32},
    {"Format24_8", 2, 32, 32},
    {"FormatX24_8_32", 2, 64, 64},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, // 23 to 31
    {"FormatGB_GR", 3, 16, 16},
    {"FormatBG_RG", 3, 16, 16},
    {"Format5_9_9_9", 4, 32, 32},
    {"FormatBc1", 4, 64, 4},
    {"FormatBc2", 4, 128, 8},
    {"FormatBc3", 4, 128, 8},
    {"FormatBc4", 1, 64, 4},
    {"FormatBc5", 2, 128, 8},
    {"FormatBc6", 3, 128, 8},
    {"FormatBc7", 4, 128, 8},
}};

// Position is the code, so the empty string at 8 has to stay to keep Srgb at 9.
constexpr std::array<std::string_view, 14> NumberFormatNames = {
    "Unorm", "Snorm", "Uscaled", "Sscaled", "Uint", "Sint",     "SnormNz",
    "Float", "",      "Srgb",    "Ubnorm",  "UbnormNz", "Ubint", "Unscaled",
};

// Never stops, whatever the code: 15 gives the empty name of its row, 42 and above give an empty
// view without touching the table. The names are literals, so the view stays valid.
std::string_view TryName(DataFormat format) {
    const u32 code = static_cast<u32>(format);
    return code < NumDataFormats ? DataFormats[code].name : std::string_view{};
}

std::string_view TryName(NumberFormat format) {
    const u32 code = static_cast<u32>(format);
    return code < NumberFormatNames.size() ? NumberFormatNames[code] : std::string_view{};
}

// Checks the range only. A gap such as code 15 passes and yields a row of zeros.
const FormatInfo& InfoOf(DataFormat format) {
    const u32 code = static_cast<u32>(format);
    ASSERT_MSG(code < NumDataFormats, "Invalid data format = {}", format);
    return DataFormats[code];
}

// The bit sizes of a code without a name would be meaningless in size arithmetic.
const FormatInfo& SizedInfoOf(DataFormat format) {
    const FormatInfo& info = InfoOf(format);
    ASSERT_MSG(IsValidDataFormat(format), "Invalid data format = {}", format);
    return info;
}

} // namespace

std::string_view NameOf(DataFormat format) {
    const std::string_view name = TryName(format);
    if (name.empty()) {
        UNREACHABLE();
    }
    return name;
}

std::string_view NameOf(NumberFormat format) {
    const std::string_view name = TryName(format);
    if (name.empty()) {
        UNREACHABLE();
    }
    return name;
}

// FormatInvalid counts as valid because its row has a name, so its sizes can be queried and are 0.
// Check for that before dividing by one.
bool IsValidDataFormat(DataFormat format) {
    return !TryName(format).empty();
}

bool IsValidNumberFormat(NumberFormat format) {
    return !TryName(format).empty();
}

// Goes through InfoOf, not SizedInfoOf, so an unnamed code below 42 answers 0 instead of stopping.
u32 NumComponents(DataFormat format) {
    return InfoOf(format).components;
}

u32 NumBitsPerBlock(DataFormat format) {
    return SizedInfoOf(format).bits_per_block;
}

u32 NumBitsPerElement(DataFormat format) {
    return SizedInfoOf(format).bits_per_element;
}

// Picks the conversion to apply on top of the host format. Number formats without a case, such as
// Float, Uint and Snorm, need none.
NumberConversion MapNumberConversion(NumberFormat num_fmt, DataFormat data_fmt) {
    switch (num_fmt) {
    case NumberFormat::Unorm:
        return IsFormat32Family(data_fmt) ? NumberConversion::Uint32ToNormalized
                                          : NumberConversion::NoConversion;
    case NumberFormat::Uscaled:
        return NumberConversion::UintBitsToFloat;
    case NumberFormat::Sscaled:
        return NumberConversion::SintBitsToFloat;
    case NumberFormat::SnormNz:
        // The conversion depends on the channel width, so just the plain 8-bit and 16-bit layouts
        // are accepted. Format32 with SnormNz stops here.
        switch (data_fmt) {
        case DataFormat::Format8:
        case DataFormat::Format8_8:
        case DataFormat::Format8_8_8_8:
            return NumberConversion::Sint8ToNormNz;
        case DataFormat::Format16:
        case DataFormat::Format16_16:
        case DataFormat::Format16_16_16_16:
            return NumberConversion::Sint16ToNormNz;
        default:
            UNREACHABLE_MSG("data_fmt = {}", static_cast<u32>(data_fmt));
        }
    case NumberFormat::Srgb:
        // BC6 has no sRGB variant among host formats, so the gamma step is left to the conversion.
        return data_fmt == DataFormat::FormatBc6 ? NumberConversion::GammaToLinear
                                                 : NumberConversion::NoConversion;
    case NumberFormat::Ubnorm:
        return NumberConversion::UnormToSignedRange;
    default:
        return NumberConversion::NoConversion;
    }
}

// Picks one output channel: with data {0.1, 0.2, 0.3, 0.4}, Blue gives 0.3, while Zero and One
// ignore the data.
template <typename T>
T CompMapping::ApplySingle(const std::array<T, 4>& data, CompSwizzle swizzle) {
    switch (swizzle) {
    case CompSwizzle::Zero:
        return T(0);
    case CompSwizzle::One:
        return T(1);
    case CompSwizzle::Red:
        return data[0];
    case CompSwizzle::Green:
        return data[1];
    case CompSwizzle::Blue:
        return data[2];
    case CompSwizzle::Alpha:
        return data[3];
    }
    UNREACHABLE();
}

// The template body is visible in this source file alone, so another element type needs its own
// instantiation here or it fails to link.
template float CompMapping::ApplySingle<float>(const std::array<float, 4>&, CompSwizzle);

std::string_view NameOf(ImageType type) {
    switch (type) {
    case ImageType::Invalid:
        return "Invalid";
    case ImageType::Color1D:
        return "Color1D";
    case ImageType::Color2D:
        return "Color2D";
    case ImageType::Color3D:
        return "Color3D";
    case ImageType::Cube:
        return "Cube";
    case ImageType::Color1DArray:
        return "Color1DArray";
    case ImageType::Color2DArray:
        return "Color2DArray";
    case ImageType::Color2DMsaa:
        return "Color2DMsaa";
    case ImageType::Color2DMsaaArray:
        return "Color2DMsaaArray";
    }
    // Unlike the format overloads, an unlisted value gets a name instead of stopping, so the
    // formatter can call this unchecked.
    return "Unknown";
}

} // namespace AmdGpu

namespace {

template <typename Format>
fmt::format_context::iterator FormatCode(const fmt::formatter<std::string_view>& base, Format format,
                                         std::string_view name, fmt::format_context& ctx) {
    if (name.empty()) {
        // The number is turned into text first so that width and alignment meant for strings apply
        // to it too. The cast keeps fmt from choosing the enum's own formatter again.
        return base.format(fmt::format("{}", static_cast<u32>(format)), ctx);
    }
    return base.format(name, ctx);
}

} // namespace

fmt::format_context::iterator fmt::formatter<AmdGpu::DataFormat>::format(AmdGpu::DataFormat format,
                                                                         format_context& ctx) const {
    // NameOf stops on a nameless code, hence the check first. Code 15 passes an empty name on and
    // prints as "15".
    const std::string_view name = AmdGpu::IsValidDataFormat(format) ? AmdGpu::NameOf(format) : "";
    return FormatCode(*this, format, name, ctx);
}

fmt::format_context::iterator fmt::formatter<AmdGpu::NumberFormat>::format(AmdGpu::NumberFormat format,
                                                                           format_context& ctx) const {
    const std::string_view name = AmdGpu::IsValidNumberFormat(format) ? AmdGpu::NameOf(format) : "";
    return FormatCode(*this, format, name, ctx);
}

fmt::format_context::iterator fmt::formatter<AmdGpu::ImageType>::format(AmdGpu::ImageType type,
                                                                        format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(AmdGpu::NameOf(type), ctx);
}
