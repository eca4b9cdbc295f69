// Format compatibility classes and alias copies: the table holds every host format a guest format
// maps to, the one-way rule with block-compressed formats, formats outside the table, and when two
// surfaces at one address alias.
#include <optional>

#include <gtest/gtest.h>

#include "video_core/amdgpu/regs_depth.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/texture_cache/format_compatibility.h"

namespace {

using VideoCore::CompatibilityClass;
using VideoCore::FORMAT_TABLE;
using VideoCore::IsVulkanFormatCompatible;
using F = vk::Format;

TEST(FormatCompatibility, TheTableHoldsEveryHostFormatOfTheGuest) {
    // Pins the size of the table. Adding or removing an entry fails here until the number is
    // changed with it.
    EXPECT_EQ(FORMAT_TABLE.size(), 153u);
    const auto in_table = [](vk::Format format) {
        // UNDEFINED passes without a lookup, so guest formats that have no host format do not fail
        // the loops below.
        return format == F::eUndefined || FORMAT_TABLE.contains(format);
    };
    for (const auto& entry : Vulkan::LiverpoolToVK::SurfaceFormats()) {
        EXPECT_TRUE(in_table(entry.vk_format)) << vk::to_string(entry.vk_format);
    }
    // Colour formats that a guest may sample as depth are promoted to a depth format first, and it
    // is the promoted format that has to be in the table.
    for (const vk::Format sampled_as_depth : {F::eR32Sfloat, F::eR32Uint, F::eR16Unorm}) {
        const vk::Format depth = Vulkan::LiverpoolToVK::PromoteFormatToDepth(sampled_as_depth);
        EXPECT_TRUE(in_table(depth)) << vk::to_string(depth);
    }
    for (const auto& entry : Vulkan::LiverpoolToVK::DepthFormats()) {
        EXPECT_TRUE(in_table(entry.vk_format)) << vk::to_string(entry.vk_format);
    }
    // These formats are listed by hand, apart from the ones taken from the guest format tables
    // above.
    for (const vk::Format display :
         {F::eR8G8B8A8Srgb, F::eA2B10G10R10UnormPack32, F::eR16G16B16A16Sfloat}) {
        EXPECT_TRUE(in_table(display)) << vk::to_string(display);
    }
}

TEST(FormatCompatibility, ClassesOfTheTable) {
    struct Entry {
        vk::Format format;
        CompatibilityClass compatibility;
    };
    // Plain colour formats are classed by the bits of a texel, padding included: R32G32B32 is 3 *
    // 32 = 96, E5B9G9R9 is 5 + 9 + 9 + 9 = 32, and R12X4 counts as 16. Block-compressed, combined
    // depth-stencil and stencil formats have classes of their own, so an equal size alone does not
    // put them with the colour formats.
    const Entry entries[] = {
        {F::eUndefined, CompatibilityClass::NONE},
        {F::eR64G64Sfloat, CompatibilityClass::BIT128},
        {F::eR12X4UnormPack16, CompatibilityClass::BIT16},
        {F::eB8G8R8Srgb, CompatibilityClass::BIT24},
        {F::eE5B9G9R9UfloatPack32, CompatibilityClass::BIT32},
        {F::eR12X4G12X4Unorm2Pack16, CompatibilityClass::BIT32},
        {F::eR16G16B16Sfloat, CompatibilityClass::BIT48},
        {F::eR64Uint, CompatibilityClass::BIT64},
        {F::eR4G4UnormPack8, CompatibilityClass::BIT8},
        {F::eR32G32B32Sint, CompatibilityClass::BIT96},
        {F::eR64G64B64Sint, CompatibilityClass::BIT192},
        {F::eR64G64B64A64Uint, CompatibilityClass::BIT256},
        {F::eBc1RgbSrgbBlock, CompatibilityClass::BC1_RGB},
        {F::eBc6HSfloatBlock, CompatibilityClass::BC6H},
        {F::eBc7SrgbBlock, CompatibilityClass::BC7},
        {F::eD16UnormS8Uint, CompatibilityClass::D16S8},
        {F::eS8Uint, CompatibilityClass::S8},
    };
    for (const Entry& e : entries) {
        // Asserted and not just expected, because the at() that follows would throw for a missing
        // format.
        ASSERT_TRUE(FORMAT_TABLE.contains(e.format)) << vk::to_string(e.format);
        EXPECT_EQ(FORMAT_TABLE.at(e.format), e.compatibility) << vk::to_string(e.format);
    }
    EXPECT_FALSE(FORMAT_TABLE.contains(F::eAstc4x4UnormBlock));
    EXPECT_FALSE(FORMAT_TABLE.contains(F::eG8B8R83Plane420Unorm));
}

TEST(FormatCompatibility, Pairs) {
    struct Pair {
        vk::Format base, view;
        bool compatible;
    };
    // Each row reads as an image of format base seen through format view. Where the order matters,
    // both directions are listed. BC1 has 64-bit blocks and so reads as R32G32, BC7 has 128-bit
    // blocks and reads as R32G32B32A32. Two compressed formats with equal block size still do not
    // match unless they share a class, as BC2 and BC3 show.
    const Pair pairs[] = {
        {F::eR8G8B8A8Unorm, F::eB8G8R8A8Srgb, true},
        {F::eB8G8R8A8Srgb, F::eR8G8B8A8Unorm, true},
        {F::eR8G8B8A8Unorm, F::eR16G16B16A16Sfloat, false},
        {F::eR16G16B16A16Sfloat, F::eR8G8B8A8Unorm, false},
        // Block-compressed formats read as their block size, one way only.
        {F::eBc1RgbaUnormBlock, F::eR32G32Uint, true},
        {F::eR32G32Uint, F::eBc1RgbaUnormBlock, false},
        {F::eBc7UnormBlock, F::eR32G32B32A32Uint, true},
        {F::eBc1RgbUnormBlock, F::eBc1RgbaUnormBlock, false},
        {F::eBc7UnormBlock, F::eBc6HUfloatBlock, false},
        {F::eBc2UnormBlock, F::eBc3SrgbBlock, false},
        {F::eBc7UnormBlock, F::eBc7SrgbBlock, true},
        {F::eBc1RgbaUnormBlock, F::eBc1RgbUnormBlock, false},
        {F::eD32Sfloat, F::eR32Sfloat, false},
        {F::eR32Sfloat, F::eD32Sfloat, false},
        // Equal formats without a lookup, also outside the table.
        {F::eAstc4x4UnormBlock, F::eAstc4x4UnormBlock, true},
        {F::eD24UnormS8Uint, F::eD24UnormS8Uint, true},
        // Any format admits UNDEFINED as view; a format outside the table admits nothing else and
        // is nothing else's view.
        {F::eR8Unorm, F::eUndefined, true},
        {F::eAstc4x4UnormBlock, F::eUndefined, true},
        {F::eUndefined, F::eR8Unorm, false},
        {F::eAstc4x4UnormBlock, F::eR32G32B32A32Uint, false},
        {F::eBc7UnormBlock, F::eAstc4x4UnormBlock, false},
    };
    for (const Pair& p : pairs) {
        EXPECT_EQ(IsVulkanFormatCompatible(p.base, p.view), p.compatible)
            << vk::to_string(p.base) << " as " << vk::to_string(p.view);
    }
}

// Describes a tiled 2D image for the alias tests. All results share address, tiling and num_bits,
// the latter being 32 whatever the format, so a test changes just the field it is about.
VideoCore::ImageInfo Flat(vk::Format format, u32 width, u32 height) {
    VideoCore::ImageInfo info{};
    info.pixel_format = format;
    info.size = {width, height, 1};
    info.pitch = width;
    info.num_bits = 32;
    info.tile_mode = AmdGpu::TileMode::Display2DThin;
    info.array_mode = AmdGpu::ArrayMode::Array2DTiledThin1;
    info.guest_address = 0x400000;
    return info;
}

TEST(FormatCompatibility, AliasCopyExtents) {
    using VideoCore::Extent3D;
    using VideoCore::GetAliasCopyExtent;
    // Both formats are 32 bits per texel and the widths are equal; only the heights differ. The
    // copy is limited to the 64 rows that both have, in either direction.
    const auto uint_image = Flat(F::eR32Uint, 256, 128);
    const auto rgba_image = Flat(F::eR8G8B8A8Unorm, 256, 64);
    EXPECT_EQ(GetAliasCopyExtent(rgba_image, uint_image), (Extent3D{256, 64, 1}));
    EXPECT_EQ(GetAliasCopyExtent(uint_image, rgba_image), (Extent3D{256, 64, 1}));

    // The same format: the whole source when the destination holds it.
    auto small = Flat(F::eR32Uint, 128, 64);
    // Keeps the pitch of uint_image, so that the two differ in size only.
    small.pitch = 256;
    // The first argument is the destination and the second the source. The 128x64 source fits into
    // 256x128 and is copied whole; the other way round the source is too large, and there is no
    // partial copy.
    EXPECT_EQ(GetAliasCopyExtent(uint_image, small), (Extent3D{128, 64, 1}));
    EXPECT_EQ(GetAliasCopyExtent(small, uint_image), std::nullopt);

    // Depth images never alias; nor do other layouts or addresses.
    auto depth = Flat(F::eD32Sfloat, 256, 128);
    depth.props.is_depth = true;
    // An exact copy, so every field matches and depth alone is left as the reason for the refusal.
    auto depth_copy = depth;
    EXPECT_EQ(GetAliasCopyExtent(depth_copy, depth), std::nullopt);
    EXPECT_EQ(GetAliasCopyExtent(uint_image, depth), std::nullopt);
    auto moved = rgba_image;
    // From here on each variant starts from rgba_image, which aliases uint_image above, and
    // changes one property. A refusal is therefore due to that property.
    moved.guest_address += 0x100;
    EXPECT_EQ(GetAliasCopyExtent(uint_image, moved), std::nullopt);
    auto retiled = rgba_image;
    retiled.tile_mode = AmdGpu::TileMode::Thin2DThin;
    EXPECT_EQ(GetAliasCopyExtent(uint_image, retiled), std::nullopt);
    auto swizzled = rgba_image;
    swizzled.bank_swizzle = 3;
    EXPECT_EQ(GetAliasCopyExtent(uint_image, swizzled), std::nullopt);

    // Different formats alias only as single flat images of equal width into a format that is
    // not block-compressed.
    auto layered = rgba_image;
    layered.resources.layers = 2;
    EXPECT_EQ(GetAliasCopyExtent(uint_image, layered), std::nullopt);
    auto wider = Flat(F::eR8G8B8A8Unorm, 512, 64);
    // The pitch is set back to 256, so it agrees with uint_image and the width is what differs.
    wider.pitch = 256;
    EXPECT_EQ(GetAliasCopyExtent(uint_image, wider), std::nullopt);
    // A 64-bit format of the same width and address: num_bits is still 32 here, so the refusal has
    // to come from the compatibility classes.
    auto half = Flat(F::eR16G16B16A16Sfloat, 256, 64);
    EXPECT_EQ(GetAliasCopyExtent(uint_image, half), std::nullopt);
}

} // namespace
