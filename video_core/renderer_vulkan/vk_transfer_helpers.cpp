/*
 * Translates guest image types and Vulkan formats into the numbers a transfer command needs.
 * SanitizeCopyLayers builds on ConvertImageType to decide whether layers are matched with layers
 * or with depth slices, and BufferImageCopySize takes its block extents and byte size from
 * GetTexelBlock. The functions keep no state, so they can be called in any order.
 */
#include "video_core/renderer_vulkan/vk_transfer_helpers.h"

#include <algorithm>
#include <array>
#include <bit>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/texture_cache/image_info.h"

namespace Vulkan {

vk::ImageType ConvertImageType(AmdGpu::ImageType type) {
    switch (type) {
    case AmdGpu::ImageType::Color1D:
    case AmdGpu::ImageType::Color1DArray:
        return vk::ImageType::e1D;
    case AmdGpu::ImageType::Color2D:
    case AmdGpu::ImageType::Color2DArray:
    case AmdGpu::ImageType::Color2DMsaa:
        return vk::ImageType::e2D;
    case AmdGpu::ImageType::Color3D:
        return vk::ImageType::e3D;
    default:
        UNREACHABLE_MSG("Unexpected image type {}", type);
    }
}

// `depth` matters just when one side is 2D and the other 3D. A 2D source with 6 layers copied to a
// 3D level of depth 4 gives {4, 1}; a 3D source of depth 8 copied to a 2D image with 6 layers
// gives {1, 6}.
std::pair<u32, u32> SanitizeCopyLayers(const VideoCore::ImageInfo& src_info,
                                       const VideoCore::ImageInfo& dst_info, u32 depth) {
    const vk::ImageType src_type = ConvertImageType(src_info.type);
    const vk::ImageType dst_type = ConvertImageType(dst_info.type);
    u32 src_layers = src_info.resources.layers;
    u32 dst_layers = dst_info.resources.layers;
    // A 3D image has a single array layer in Vulkan; its slices are addressed through the depth of
    // the extent. This comes first so that the comparisons below see the corrected counts.
    if (src_type == vk::ImageType::e3D && src_layers != 1) {
        LOG_WARNING("Render.Vulkan", "Coercing copy 3D source layers {} to 1.", src_layers);
        src_layers = 1;
    }
    if (dst_type == vk::ImageType::e3D && dst_layers != 1) {
        LOG_WARNING("Render.Vulkan", "Coercing copy 3D destination layers {} to 1.", dst_layers);
        dst_layers = 1;
    }
    if (src_type == dst_type) {
        if (src_layers != dst_layers) {
            LOG_WARNING("Render.Vulkan",
                        "Coercing copy source layers {} and destination layers {} to minimum.",
                        src_layers, dst_layers);
        }
        // Both sides get the same count: 6 and 4 layers become {4, 4}, and two 3D images end up
        // with {1, 1}.
        const u32 layers = std::min(src_layers, dst_layers);
        return {layers, layers};
    }
    // Layers of one side meet depth slices of the other. Neither side may be asked for more
    // layers than it has, so the count is clamped to the smaller of the two.
    if (src_type == vk::ImageType::e2D && dst_type == vk::ImageType::e3D) {
        if (src_layers != depth) {
            LOG_WARNING("Render.Vulkan", "Coercing copy 2D source layers {} to 3D destination depth {}",
                        src_layers, depth);
        }
        return {std::min(src_layers, depth), dst_layers};
    }
    if (src_type == vk::ImageType::e3D && dst_type == vk::ImageType::e2D) {
        if (dst_layers != depth) {
            LOG_WARNING("Render.Vulkan", "Coercing copy 2D destination layers {} to 3D source depth {}",
                        dst_layers, depth);
        }
        return {src_layers, std::min(dst_layers, depth)};
    }
    // Reached when exactly one side is 1D; the counts are passed on without matching them to each
    // other.
    return {src_layers, dst_layers};
}

// Works on the numeric enumeration values, so the ranges and table orders below must follow the
// Vulkan numbering exactly. An unknown format yields a 1 x 1 block of 0 bytes: the extents stay
// usable as divisors and the size comes out as 0.
TexelBlock GetTexelBlock(vk::Format format) {
    const u32 f = static_cast<u32>(format);
    auto in = [f](u32 first, u32 last) { return f >= first && f <= last; };
    // Core formats, in the order of their enumeration values.
    if (f == 0) {
        return {1, 1, 0};
    }
    if (f == 1) {
        return {1, 1, 1};
    }
    // The packed 16-bit formats, from R4G4B4A4 to A1R5G5B5.
    if (in(2, 8)) {
        return {1, 1, 2};
    }
    if (f <= 121) {
        // R8 .. R64G64B64A64: groups of equal size.
        struct Group {
            u32 last;
            u32 bytes;
        };
        static constexpr std::array<Group, 21> groups{{
            {15, 1}, {22, 2}, {29, 3}, {36, 3}, {43, 4}, {50, 4}, {57, 4}, {63, 4}, {69, 4},
            {76, 2}, {83, 4}, {90, 6}, {97, 8}, {100, 4}, {103, 8}, {106, 12}, {109, 16},
            {112, 8}, {115, 16}, {118, 24}, {121, 32},
        }};
        // The groups are sorted by their last value and the first match wins. R8G8B8A8_UNORM is
        // 37: it is past 36 and falls under {43, 4}, so 4 bytes. The last group ends at 121, so
        // the loop returns for every value that gets here.
        for (const Group& group : groups) {
            if (f <= group.last) {
                return {1, 1, group.bytes};
            }
        }
    }
    switch (f) {
    case 122: // B10G11R11_UFLOAT_PACK32
    case 123: // E5B9G9R9_UFLOAT_PACK32
        return {1, 1, 4};
    case 124: // D16_UNORM
        return {1, 1, 2};
    case 125: // X8_D24_UNORM_PACK32
    case 126: // D32_SFLOAT
        return {1, 1, 4};
    case 127: // S8_UINT
        return {1, 1, 1};
    // The combined formats count depth and stencil together: 2 + 1 bytes here, 3 + 1 and 4 + 1
    // below.
    case 128: // D16_UNORM_S8_UINT
        return {1, 1, 3};
    case 129: // D24_UNORM_S8_UINT
        return {1, 1, 4};
    case 130: // D32_SFLOAT_S8_UINT
        return {1, 1, 5};
    default:
        break;
    }
    if (in(131, 156)) {
        // BC1 8, BC2 16, BC3 16, BC4 8, BC5 16, BC6H 16, BC7 16, ETC2 RGB 8, ETC2 RGBA1 8,
        // ETC2 RGBA 16, EAC R11 8, EAC RG11 16; two formats each except BC1 (four).
        if (in(131, 134)) {
            return {4, 4, 8};
        }
        static constexpr std::array<u32, 11> bytes{16, 16, 8, 16, 16, 16, 8, 8, 16, 8, 16};
        // Each pair of formats shares an entry, starting with BC2 at 135. BC7_UNORM is 145, so
        // index 5 and 16 bytes.
        return {4, 4, bytes[(f - 135) / 2]};
    }
    // ASTC block extents, shared by the LDR (two formats each) and HDR (one each) ranges.
    static constexpr std::array<std::pair<u32, u32>, 14> astc{{
        {4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6}, {8, 8},
        {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12},
    }};
    if (in(157, 184)) {
        // The UNORM and SRGB formats of an extent are neighbours: 171 gives index 7, an 8 x 8
        // block. An ASTC block takes 16 bytes whatever its extent.
        const auto [w, h] = astc[(f - 157) / 2];
        return {w, h, 16};
    }
    if (in(1000066000, 1000066013)) {
        const auto [w, h] = astc[f - 1000066000];
        return {w, h, 16};
    }
    if (in(1000054000, 1000054007)) {
        // PVRTC: 2 bits per pixel in 8 x 4 blocks, 4 bits per pixel in 4 x 4 blocks.
        const bool two_bpp = (f - 1000054000) % 2 == 0;
        // Both layouts hold 64 bits: 32 texels of 2 bits or 16 texels of 4 bits.
        return {two_bpp ? 8u : 4u, 4, 8};
    }
    if (in(1000288000, 1000288029)) {
        // 3D ASTC: only the block's width and height count here.
        static constexpr std::array<std::pair<u32, u32>, 10> astc3d{{
            {3, 3}, {4, 3}, {4, 4}, {4, 4}, {5, 4}, {5, 5}, {5, 5}, {6, 5}, {6, 6}, {6, 6},
        }};
        // Three formats share each extent. Repeated pairs in the table differ in block depth
        // alone, so they must stay for the index to fit.
        const auto [w, h] = astc3d[(f - 1000288000) / 3];
        return {w, h, 16};
    }
    if (in(1000156000, 1000156033)) {
        // Sampler conversion formats: packed 4:2:2 formats are 2 x 1 blocks, multi-planar formats
        // count as one texel of all planes.
        static constexpr std::array<TexelBlock, 34> ycbcr{{
            {2, 1, 4}, {2, 1, 4}, {1, 1, 3}, {1, 1, 3}, {1, 1, 3}, {1, 1, 3}, {1, 1, 3},
            {1, 1, 2}, {1, 1, 4}, {1, 1, 8}, {2, 1, 8}, {2, 1, 8}, {1, 1, 6}, {1, 1, 6},
            {1, 1, 6}, {1, 1, 6}, {1, 1, 6},
            {1, 1, 2}, {1, 1, 4}, {1, 1, 8}, {2, 1, 8}, {2, 1, 8}, {1, 1, 6}, {1, 1, 6},
            {1, 1, 6}, {1, 1, 6}, {1, 1, 6},
            {2, 1, 8}, {2, 1, 8}, {1, 1, 6}, {1, 1, 6}, {1, 1, 6}, {1, 1, 6}, {1, 1, 6},
        }};
        return ycbcr[f - 1000156000];
    }
    switch (f) {
    case 1000330000: // G8_B8R8_2PLANE_444_UNORM
        return {1, 1, 3};
    case 1000330001: // G10X6_B10X6R10X6_2PLANE_444_UNORM_3PACK16
    case 1000330002: // G12X4_B12X4R12X4_2PLANE_444_UNORM_3PACK16
    case 1000330003: // G16_B16R16_2PLANE_444_UNORM
        return {1, 1, 6};
    case 1000340000: // A4R4G4B4_UNORM_PACK16
    case 1000340001: // A4B4G4R4_UNORM_PACK16
    case 1000470000: // A1B5G5R5_UNORM_PACK16
        return {1, 1, 2};
    case 1000470001: // A8_UNORM
        return {1, 1, 1};
    case 1000464000: // R16G16_SFIXED5
        return {1, 1, 4};
    default:
        return {1, 1, 0};
    }
}

// Counts from the region's own start; bufferOffset is not included. Extent and layer count must be
// at least 1, because the subtractions are unsigned and would wrap.
u32 BufferImageCopySize(const vk::BufferImageCopy& region, vk::Format format) {
    const TexelBlock block = GetTexelBlock(format);
    const u32 w = region.imageExtent.width;
    const u32 h = region.imageExtent.height;
    const u32 d = region.imageExtent.depth;
    const u32 layers = region.imageSubresource.layerCount;
    // Zero means tightly packed in Vulkan, so the image extent takes the place of the row length
    // or image height.
    const u32 row_length = region.bufferRowLength != 0 ? region.bufferRowLength : w;
    const u32 slice_height = region.bufferImageHeight != 0 ? region.bufferImageHeight : h;
    // Rounded up, since a partly covered block is still stored whole: 6 texels in blocks of 4 take
    // 2 blocks.
    const u32 blocks_wide = (w + block.width - 1) / block.width;
    const u32 blocks_high = (h + block.height - 1) / block.height;
    const u32 row_blocks = row_length / block.width;
    const u32 slice_rows = slice_height / block.height;
    // Full rows are counted up to the last one, which adds just the blocks it uses. For 64 x 32
    // texels of 4 bytes, row length 128 and 2 layers: 4 * (64 + 128 * (32 + 32 * 1 - 1)) = 32512,
    // which is 256 bytes short of two full slices because the last row's padding is left out.
    return block.bytes * (blocks_wide + row_blocks * (blocks_high + slice_rows * (layers * d - 1) - 1));
}

// Combined formats return both bits, while a buffer-image copy region accepts a single aspect, so
// a caller building one has to narrow the mask. Formats not listed, eUndefined included, count as
// colour.
vk::ImageAspectFlags FormatAspectMask(vk::Format format) {
    switch (format) {
    case vk::Format::eD16Unorm:
    case vk::Format::eX8D24UnormPack32:
    case vk::Format::eD32Sfloat:
        return vk::ImageAspectFlagBits::eDepth;
    case vk::Format::eS8Uint:
        return vk::ImageAspectFlagBits::eStencil;
    case vk::Format::eD16UnormS8Uint:
    case vk::Format::eD24UnormS8Uint:
    case vk::Format::eD32SfloatS8Uint:
        return vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil;
    default:
        return vk::ImageAspectFlagBits::eColor;
    }
}

} // namespace Vulkan
