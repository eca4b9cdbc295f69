/*
 * Derives the image and sampler values that depend on more than a single descriptor field. Format
 * and swizzle queries go through the pixel format rules, while layer counts build on the effective
 * type and so follow no_msaa. The bank swizzle combines the descriptor with the tiling tables,
 * which stop on codes they do not know, so it filters the guest's values first.
 */
#include "video_core/amdgpu/resource.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "common/assert.h"
#include "common/logging/log.h"

namespace AmdGpu {

bool no_msaa = false;

CompMapping Image::DstSelect() const {
    const CompMapping raw{dst_sel_x(), dst_sel_y(), dst_sel_z(), dst_sel_w()};
    return EffectiveSwizzle(data_format(), raw);
}

NumberFormat Image::GetNumberFmt() const {
    return EffectiveNumberFormat(num_format(), data_format());
}

ImageType Image::GetEffectiveType() const {
    const ImageType t = type();
    if (no_msaa && t == ImageType::Color2DMsaa) {
        return ImageType::Color2D;
    }
    if (no_msaa && t == ImageType::Color2DMsaaArray) {
        return ImageType::Color2DArray;
    }
    return t;
}

u32 Image::NumViewLayers(bool is_array) const {
    const ImageType t = GetEffectiveType();
    switch (t) {
    case ImageType::Color1D:
    case ImageType::Color2D:
    case ImageType::Color3D:
    case ImageType::Color2DMsaa:
        return 1;
    case ImageType::Color1DArray:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaaArray:
        // A non-array view of an array image covers one layer, whatever range the descriptor
        // gives.
        if (!is_array) {
            return 1;
        }
        break;
    default:
        break;
    }
    u32 count = depth() + 1;
    if (t == ImageType::Cube) {
        // The depth field counts whole cubes here, and each cube has six faces.
        count *= 6;
    }
    if (pow2pad() && count > 1) {
        count = std::bit_ceil(count);
    }
    // last_array is inclusive. With depth 5, pow2pad, base_array 2 and last_array 7, the count 6
    // is padded to 8 and the view covers 8 - 2 = 6 layers. A base at or past the end gives 1
    // instead of an unsigned wrap.
    const u32 end = std::min(count, last_array() + 1);
    return end > base_array() ? end - base_array() : 1;
}

u8 Image::GetBankSwizzle() const {
    const DataFormat format = EffectiveDataFormat(data_format());
    if (format == DataFormat::FormatInvalid || !alt_tiling()) {
        return 0;
    }
    // Reads the raw type, so no_msaa does not change the sample count used for the tiling lookup.
    const ImageType t = type();
    const bool msaa = t == ImageType::Color2DMsaa || t == ImageType::Color2DMsaaArray;
    // The sample count of the tables, 1 to 16; larger ones are left at 0, which none is.
    const u32 samples = !msaa ? 1u : last_level() <= 4 ? 1u << last_level() : 0u;
    // The descriptor is guest data: codes the tables do not know get the neutral swizzle.
    if (!IsValidDataFormat(format) || NameOf(tiling_index()).empty() || samples == 0) {
        static std::atomic<bool> reported{false};
        if (!reported.exchange(true, std::memory_order_relaxed)) {
            LOG_WARNING("Render", "Image descriptor with data format {}, tiling index {} and last "
                                  "level {} has no bank swizzle; using 0",
                        static_cast<u32>(format), static_cast<u32>(tiling_index()), last_level());
        }
        return 0;
    }
    if (!IsMacroTiled(GetArrayMode(tiling_index()))) {
        return 0;
    }
    const MacroTileMode mode = CalculateMacrotileMode(tiling_index(), NumBitsPerElement(format), samples);
    const u32 banks = GetAltNumBanks(mode);
    // The bank count is a power of two, so banks - 1 works as a mask. With 8 banks and a low
    // address byte of 0xB0, the result is 0xB & 7 = 3.
    return static_cast<u8>((dword[0] >> 4) & (banks - 1));
}

float Sampler::MaxAniso() const {
    switch (max_aniso_ratio()) {
    case 0:
        return 1.0f;
    case 1:
        return 2.0f;
    case 2:
        return 4.0f;
    case 3:
        return 8.0f;
    case 4:
        return 16.0f;
    }
    // The descriptor is guest data: ratios 5 to 7 have no meaning and filter as the largest.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true, std::memory_order_relaxed)) {
        LOG_WARNING("Render", "Sampler descriptor with anisotropy ratio {}; using 16",
                    max_aniso_ratio());
    }
    return 16.0f;
}

} // namespace AmdGpu
