/*
 * Answers two questions about images that share memory: whether one format may be viewed as
 * another, and how large a region can be copied between two images at the same guest address. Both
 * rest on a table that gives each listed format a compatibility class, turned into a hash map at
 * program start. The class values are used as bit masks, so the format check is a subset test.
 * GetAliasCopyExtent first compares the memory layouts and consults the format check only for
 * pairs its stricter first case did not accept. Neither function changes or copies anything.
 */
#include "video_core/texture_cache/format_compatibility.h"

#include <algorithm>
#include <array>
#include <utility>

namespace VideoCore {

namespace {

using C = CompatibilityClass;

// Uncompressed colour formats are grouped by texel size whatever their channels, so eR8G8B8A8Unorm
// and eR32Uint are both BIT32. Block-compressed formats are grouped by encoding, and each depth or
// stencil format has a class name to itself. The array size is written out and has to grow with
// each added row, or the list no longer compiles. A format left out is compatible only with itself
// and, as a base, with an eUndefined view.
constexpr std::array<std::pair<vk::Format, CompatibilityClass>, 153> FORMAT_CLASSES = {{
    {vk::Format::eUndefined, C::NONE},
    {vk::Format::eR32G32B32A32Uint, C::BIT128},
    {vk::Format::eR32G32B32A32Sint, C::BIT128},
    {vk::Format::eR32G32B32A32Sfloat, C::BIT128},
    {vk::Format::eR64G64Uint, C::BIT128},
    {vk::Format::eR64G64Sint, C::BIT128},
    {vk::Format::eR64G64Sfloat, C::BIT128},
    {vk::Format::eR4G4B4A4UnormPack16, C::BIT16},
    {vk::Format::eB4G4R4A4UnormPack16, C::BIT16},
    {vk::Format::eA4R4G4B4UnormPack16, C::BIT16},
    {vk::Format::eA4B4G4R4UnormPack16, C::BIT16},
    {vk::Format::eR5G6B5UnormPack16, C::BIT16},
    {vk::Format::eB5G6R5UnormPack16, C::BIT16},
    {vk::Format::eR5G5B5A1UnormPack16, C::BIT16},
    {vk::Format::eB5G5R5A1UnormPack16, C::BIT16},
    {vk::Format::eA1R5G5B5UnormPack16, C::BIT16},
    {vk::Format::eR8G8Unorm, C::BIT16},
    {vk::Format::eR8G8Snorm, C::BIT16},
    {vk::Format::eR8G8Uscaled, C::BIT16},
    {vk::Format::eR8G8Sscaled, C::BIT16},
    {vk::Format::eR8G8Uint, C::BIT16},
    {vk::Format::eR8G8Sint, C::BIT16},
    {vk::Format::eR8G8Srgb, C::BIT16},
    {vk::Format::eR16Unorm, C::BIT16},
    {vk::Format::eR16Snorm, C::BIT16},
    {vk::Format::eR16Uscaled, C::BIT16},
    {vk::Format::eR16Sscaled, C::BIT16},
    {vk::Format::eR16Uint, C::BIT16},
    {vk::Format::eR16Sint, C::BIT16},
    {vk::Format::eR16Sfloat, C::BIT16},
    {vk::Format::eR10X6UnormPack16, C::BIT16},
    {vk::Format::eR12X4UnormPack16, C::BIT16},
    {vk::Format::eR64G64B64Uint, C::BIT192},
    {vk::Format::eR64G64B64Sint, C::BIT192},
    {vk::Format::eR64G64B64Sfloat, C::BIT192},
    {vk::Format::eR8G8B8Unorm, C::BIT24},
    {vk::Format::eR8G8B8Snorm, C::BIT24},
    {vk::Format::eR8G8B8Uscaled, C::BIT24},
    {vk::Format::eR8G8B8Sscaled, C::BIT24},
    {vk::Format::eR8G8B8Uint, C::BIT24},
    {vk::Format::eR8G8B8Sint, C::BIT24},
    {vk::Format::eR8G8B8Srgb, C::BIT24},
    {vk::Format::eB8G8R8Unorm, C::BIT24},
    {vk::Format::eB8G8R8Snorm, C::BIT24},
    {vk::Format::eB8G8R8Uscaled, C::BIT24},
    {vk::Format::eB8G8R8Sscaled, C::BIT24},
    {vk::Format::eB8G8R8Uint, C::BIT24},
    {vk::Format::eB8G8R8Sint, C::BIT24},
    {vk::Format::eB8G8R8Srgb, C::BIT24},
    {vk::Format::eR64G64B64A64Uint, C::BIT256},
    {vk::Format::eR64G64B64A64Sint, C::BIT256},
    {vk::Format::eR64G64B64A64Sfloat, C::BIT256},
    {vk::Format::eR8G8B8A8Unorm, C::BIT32},
    {vk::Format::eR8G8B8A8Snorm, C::BIT32},
    {vk::Format::eR8G8B8A8Uscaled, C::BIT32},
    {vk::Format::eR8G8B8A8Sscaled, C::BIT32},
    {vk::Format::eR8G8B8A8Uint, C::BIT32},
    {vk::Format::eR8G8B8A8Sint, C::BIT32},
    {vk::Format::eR8G8B8A8Srgb, C::BIT32},
    {vk::Format::eB8G8R8A8Unorm, C::BIT32},
    {vk::Format::eB8G8R8A8Snorm, C::BIT32},
    {vk::Format::eB8G8R8A8Uscaled, C::BIT32},
    {vk::Format::eB8G8R8A8Sscaled, C::BIT32},
    {vk::Format::eB8G8R8A8Uint, C::BIT32},
    {vk::Format::eB8G8R8A8Sint, C::BIT32},
    {vk::Format::eB8G8R8A8Srgb, C::BIT32},
    {vk::Format::eA8B8G8R8UnormPack32, C::BIT32},
    {vk::Format::eA8B8G8R8SnormPack32, C::BIT32},
    {vk::Format::eA8B8G8R8UscaledPack32, C::BIT32},
    {vk::Format::eA8B8G8R8SscaledPack32, C::BIT32},
    {vk::Format::eA8B8G8R8UintPack32, C::BIT32},
    {vk::Format::eA8B8G8R8SintPack32, C::BIT32},
    {vk::Format::eA8B8G8R8SrgbPack32, C::BIT32},
    {vk::Format::eA2R10G10B10UnormPack32, C::BIT32},
    {vk::Format::eA2R10G10B10SnormPack32, C::BIT32},
    {vk::Format::eA2R10G10B10UscaledPack32, C::BIT32},
    {vk::Format::eA2R10G10B10SscaledPack32, C::BIT32},
    {vk::Format::eA2R10G10B10UintPack32, C::BIT32},
    {vk::Format::eA2R10G10B10SintPack32, C::BIT32},
    {vk::Format::eA2B10G10R10UnormPack32, C::BIT32},
    {vk::Format::eA2B10G10R10SnormPack32, C::BIT32},
    {vk::Format::eA2B10G10R10UscaledPack32, C::BIT32},
    {vk::Format::eA2B10G10R10SscaledPack32, C::BIT32},
    {vk::Format::eA2B10G10R10UintPack32, C::BIT32},
    {vk::Format::eA2B10G10R10SintPack32, C::BIT32},
    {vk::Format::eR16G16Unorm, C::BIT32},
    {vk::Format::eR16G16Snorm, C::BIT32},
    {vk::Format::eR16G16Uscaled, C::BIT32},
    {vk::Format::eR16G16Sscaled, C::BIT32},
    {vk::Format::eR16G16Uint, C::BIT32},
    {vk::Format::eR16G16Sint, C::BIT32},
    {vk::Format::eR16G16Sfloat, C::BIT32},
    {vk::Format::eR32Uint, C::BIT32},
    {vk::Format::eR32Sint, C::BIT32},
    {vk::Format::eR32Sfloat, C::BIT32},
    {vk::Format::eB10G11R11UfloatPack32, C::BIT32},
    {vk::Format::eE5B9G9R9UfloatPack32, C::BIT32},
    {vk::Format::eR10X6G10X6Unorm2Pack16, C::BIT32},
    {vk::Format::eR12X4G12X4Unorm2Pack16, C::BIT32},
    {vk::Format::eR16G16B16Unorm, C::BIT48},
    {vk::Format::eR16G16B16Snorm, C::BIT48},
    {vk::Format::eR16G16B16Uscaled, C::BIT48},
    {vk::Format::eR16G16B16Sscaled, C::BIT48},
    {vk::Format::eR16G16B16Uint, C::BIT48},
    {vk::Format::eR16G16B16Sint, C::BIT48},
    {vk::Format::eR16G16B16Sfloat, C::BIT48},
    {vk::Format::eR16G16B16A16Unorm, C::BIT64},
    {vk::Format::eR16G16B16A16Snorm, C::BIT64},
    {vk::Format::eR16G16B16A16Uscaled, C::BIT64},
    {vk::Format::eR16G16B16A16Sscaled, C::BIT64},
    {vk::Format::eR16G16B16A16Uint, C::BIT64},
    {vk::Format::eR16G16B16A16Sint, C::BIT64},
    {vk::Format::eR16G16B16A16Sfloat, C::BIT64},
    {vk::Format::eR32G32Uint, C::BIT64},
    {vk::Format::eR32G32Sint, C::BIT64},
    {vk::Format::eR32G32Sfloat, C::BIT64},
    {vk::Format::eR64Uint, C::BIT64},
    {vk::Format::eR64Sint, C::BIT64},
    {vk::Format::eR64Sfloat, C::BIT64},
    {vk::Format::eR4G4UnormPack8, C::BIT8},
    {vk::Format::eR8Unorm, C::BIT8},
    {vk::Format::eR8Snorm, C::BIT8},
    {vk::Format::eR8Uscaled, C::BIT8},
    {vk::Format::eR8Sscaled, C::BIT8},
    {vk::Format::eR8Uint, C::BIT8},
    {vk::Format::eR8Sint, C::BIT8},
    {vk::Format::eR8Srgb, C::BIT8},
    {vk::Format::eR32G32B32Uint, C::BIT96},
    {vk::Format::eR32G32B32Sint, C::BIT96},
    {vk::Format::eR32G32B32Sfloat, C::BIT96},
    {vk::Format::eBc1RgbUnormBlock, C::BC1_RGB},
    {vk::Format::eBc1RgbSrgbBlock, C::BC1_RGB},
    {vk::Format::eBc1RgbaUnormBlock, C::BC1_RGBA},
    {vk::Format::eBc1RgbaSrgbBlock, C::BC1_RGBA},
    {vk::Format::eBc2UnormBlock, C::BC2},
    {vk::Format::eBc2SrgbBlock, C::BC2},
    {vk::Format::eBc3UnormBlock, C::BC3},
    {vk::Format::eBc3SrgbBlock, C::BC3},
    {vk::Format::eBc4UnormBlock, C::BC4},
    {vk::Format::eBc4SnormBlock, C::BC4},
    {vk::Format::eBc5UnormBlock, C::BC5},
    {vk::Format::eBc5SnormBlock, C::BC5},
    {vk::Format::eBc6HUfloatBlock, C::BC6H},
    {vk::Format::eBc6HSfloatBlock, C::BC6H},
    {vk::Format::eBc7UnormBlock, C::BC7},
    {vk::Format::eBc7SrgbBlock, C::BC7},
    {vk::Format::eD16Unorm, C::D16},
    {vk::Format::eD16UnormS8Uint, C::D16S8},
    {vk::Format::eX8D24UnormPack32, C::X8D24},
    {vk::Format::eD24UnormS8Uint, C::D24S8},
    {vk::Format::eD32Sfloat, C::D32},
    {vk::Format::eD32SfloatS8Uint, C::D32S8},
    {vk::Format::eS8Uint, C::S8},
}};

std::unordered_map<vk::Format, CompatibilityClass> MakeFormatTable() {
    std::unordered_map<vk::Format, CompatibilityClass> table;
    // The load factor has to be set before reserve, which works out the bucket count from it; with
    // both in place the inserts below cause no rehash.
    table.max_load_factor(1.0f);
    table.reserve(FORMAT_CLASSES.size());
    for (const auto& [format, compatibility] : FORMAT_CLASSES) {
        // emplace keeps the first entry when a format appears twice, so a later row cannot
        // override an earlier one.
        table.emplace(format, compatibility);
    }
    return table;
}

} // namespace

// Filled during static initialisation, so a static initialiser in another source file must not
// depend on it: the order between files is not fixed. After that it is only read, and lookups need
// no lock.
const std::unordered_map<vk::Format, CompatibilityClass> FORMAT_TABLE = MakeFormatTable();

// The order of the arguments matters. An eUndefined view is accepted for every base, but an
// eUndefined base accepts no view that has a class.
bool IsVulkanFormatCompatible(vk::Format base, vk::Format view) {
    // Equal formats are accepted before the lookup, so this also holds for formats the table does
    // not list.
    if (base == view) {
        return true;
    }
    const auto view_entry = FORMAT_TABLE.find(view);
    if (view_entry == FORMAT_TABLE.end()) {
        return false;
    }
    // A class of 0 has to be handled before the base is looked up, so that it passes even for a
    // base missing from the table.
    const u32 view_classes = static_cast<u32>(view_entry->second);
    if (view_classes == 0) {
        return true; // UNDEFINED
    }
    const auto base_entry = FORMAT_TABLE.find(base);
    if (base_entry == FORMAT_TABLE.end()) {
        return false;
    }
    // Every class bit of the view must also be set in the base; the base may have more. For
    // eR32Uint viewed on eR8G8B8A8Unorm both sides are BIT32, so the masked value equals the
    // view's and the result is true.
    return (static_cast<u32>(base_entry->second) & view_classes) == view_classes;
}

// Returns the extent of texels that can be copied from `src` into `dst`, or nothing when the two
// do not line up in memory. Images with more than one level get nothing, since both cases below
// ask for a single level. The layer count is not part of the result, so a caller with a layered
// source must take it from `src`.
std::optional<Extent3D> GetAliasCopyExtent(const ImageInfo& dst, const ImageInfo& src) {
    // All of this must agree for a texel position to mean the same guest memory in both images. A
    // different pitch or tile mode, for example, would put the same coordinates at another
    // address. Depth images are excluded on either side. Width, height, layers and format may
    // still differ and are judged below.
    const bool same_layout =
        dst.guest_address == src.guest_address && dst.num_bits == src.num_bits &&
        dst.num_samples == src.num_samples && !dst.props.is_depth && !src.props.is_depth &&
        dst.props.is_pow2 == src.props.is_pow2 && dst.props.is_block == src.props.is_block &&
        dst.type == src.type && dst.pitch == src.pitch && dst.tile_mode == src.tile_mode &&
        dst.array_mode == src.array_mode && dst.bank_swizzle == src.bank_swizzle &&
        dst.alt_tile == src.alt_tile;
    if (!same_layout) {
        return std::nullopt;
    }
    const bool single_level = dst.resources.levels == 1 && src.resources.levels == 1;
    // First case: same format and a destination at least as large in every dimension and in
    // layers, so the source fits whole. With equal pitch, a 1280x720 source and a 1920x1080
    // destination give 1280x720x1. Block formats, arrays and volumes are accepted here.
    if (dst.pixel_format == src.pixel_format && single_level &&
        dst.resources.layers >= src.resources.layers && dst.size.width >= src.size.width &&
        dst.size.height >= src.size.height && dst.size.depth >= src.size.depth) {
        return src.size;
    }
    // The second case is limited to a single layer and a depth of 1, which is why it can return a
    // fixed depth of 1.
    const bool flat = dst.resources.layers == 1 && src.resources.layers == 1 &&
                      dst.size.depth == 1 && src.size.depth == 1;
    // Second case: formats may differ if compatible, and the destination may be shorter, but the
    // widths must be equal. Testing is_block on `dst` alone is enough because same_layout has
    // already required both to agree. Block formats stay out, as the smaller height could end
    // inside a block of the taller image: 718 rows is not a multiple of 4. The destination's
    // format is passed as the base and the source's as the view.
    if (!dst.props.is_block && single_level && flat && dst.size.width == src.size.width &&
        IsVulkanFormatCompatible(dst.pixel_format, src.pixel_format)) {
        // Only rows present in both images are copied: a 1280x736 source and a 1280x720
        // destination give 1280x720x1.
        return Extent3D{src.size.width, std::min(dst.size.height, src.size.height), 1};
    }
    return std::nullopt;
}

} // namespace VideoCore
