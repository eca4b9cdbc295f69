/*
 * Two constant tables pair guest format numbers with a host format and the feature bits that
 * format is expected to offer. The rows are plain data keyed by two integers, and nothing changes
 * them after initialisation. The arrays and the feature masks have internal linkage, so other code
 * reaches the rows through the two accessors, which return read-only views and can be called in
 * any order. Neither accessor searches or filters, so matching a key, handling a pair that has no
 * row and testing the feature bits are left to the caller.
 */
#include "video_core/renderer_vulkan/liverpool_to_vk_formats.h"

namespace Vulkan::LiverpoolToVK {

namespace {

using Features = vk::FormatFeatureFlags2;

// Feature sets of the lists below.
// A: sampled and storage image, vertex buffer, colour attachment, transfer source and destination,
//    storage read and write without format.
const Features A{0x18000C0C3ull};
// B: sampled image, vertex buffer, transfer source and destination.
const Features B{0xC041ull};
// C: sampled image, colour attachment, transfer source and destination.
const Features C{0xC081ull};
// D: sampled image, transfer source and destination.
const Features D{0xC001ull};
// E: A without vertex buffer.
const Features E{0x18000C083ull};
// Every depth entry must be usable as a depth-stencil attachment.
const Features DEPTH{0x200ull};

// Rows are in ascending order of data format, then number format, and no pair occurs twice; keep
// both when adding one. A pair can lack a host format in two ways: a row holding eUndefined, as
// for data format 0, or no row at all, as for {4, 0}. The eUndefined rows still carry feature
// bits, so check the format before the flags. Host formats can repeat with different needs: {12,
// 1} and {12, 6} both give eR16G16B16A16Snorm, with A and B.
const SurfaceFormatEntry surface_formats[] = {
    // FormatInvalid (0)
    {0, 0, vk::Format::eUndefined, A},
    {0, 1, vk::Format::eUndefined, A},
    {0, 2, vk::Format::eUndefined, B},
    {0, 3, vk::Format::eUndefined, B},
    {0, 4, vk::Format::eUndefined, A},
    {0, 5, vk::Format::eUndefined, A},
    {0, 6, vk::Format::eUndefined, B},
    {0, 7, vk::Format::eUndefined, A},
    {0, 9, vk::Format::eUndefined, C},
    {0, 10, vk::Format::eUndefined, D},
    {0, 11, vk::Format::eUndefined, D},
    {0, 12, vk::Format::eUndefined, D},
    {0, 13, vk::Format::eUndefined, D},
    // Format8 (1)
    {1, 0, vk::Format::eR8Unorm, A},
    {1, 1, vk::Format::eR8Snorm, A},
    {1, 4, vk::Format::eR8Uint, A},
    {1, 5, vk::Format::eR8Sint, A},
    {1, 9, vk::Format::eR8Srgb, C},
    // Format16 (2)
    {2, 0, vk::Format::eR16Unorm, A},
    {2, 1, vk::Format::eR16Snorm, A},
    {2, 4, vk::Format::eR16Uint, A},
    {2, 5, vk::Format::eR16Sint, A},
    {2, 7, vk::Format::eR16Sfloat, A},
    // Format8_8 (3)
    {3, 0, vk::Format::eR8G8Unorm, A},
    {3, 1, vk::Format::eR8G8Snorm, A},
    {3, 4, vk::Format::eR8G8Uint, A},
    {3, 5, vk::Format::eR8G8Sint, A},
    {3, 9, vk::Format::eR8G8Srgb, C},
    // Format32 (4)
    {4, 4, vk::Format::eR32Uint, A},
    {4, 5, vk::Format::eR32Sint, A},
    {4, 7, vk::Format::eR32Sfloat, A},
    // Format16_16 (5)
    {5, 0, vk::Format::eR16G16Unorm, A},
    {5, 1, vk::Format::eR16G16Snorm, A},
    {5, 4, vk::Format::eR16G16Uint, A},
    {5, 5, vk::Format::eR16G16Sint, A},
    {5, 7, vk::Format::eR16G16Sfloat, A},
    // Format10_11_11 (6)
    {6, 7, vk::Format::eB10G11R11UfloatPack32, A},
    // Format2_10_10_10 (9)
    {9, 0, vk::Format::eA2B10G10R10UnormPack32, A},
    {9, 1, vk::Format::eA2B10G10R10SnormPack32, A},
    {9, 4, vk::Format::eA2B10G10R10UintPack32, A},
    {9, 5, vk::Format::eA2B10G10R10SintPack32, A},
    // Format8_8_8_8 (10)
    {10, 0, vk::Format::eR8G8B8A8Unorm, A},
    {10, 1, vk::Format::eR8G8B8A8Snorm, A},
    {10, 4, vk::Format::eR8G8B8A8Uint, A},
    {10, 5, vk::Format::eR8G8B8A8Sint, A},
    {10, 9, vk::Format::eR8G8B8A8Srgb, C},
    // Format32_32 (11)
    {11, 4, vk::Format::eR32G32Uint, A},
    {11, 5, vk::Format::eR32G32Sint, A},
    {11, 7, vk::Format::eR32G32Sfloat, A},
    // Format16_16_16_16 (12)
    {12, 0, vk::Format::eR16G16B16A16Unorm, A},
    {12, 1, vk::Format::eR16G16B16A16Snorm, A},
    {12, 4, vk::Format::eR16G16B16A16Uint, A},
    {12, 5, vk::Format::eR16G16B16A16Sint, A},
    {12, 6, vk::Format::eR16G16B16A16Snorm, B},
    {12, 7, vk::Format::eR16G16B16A16Sfloat, A},
    // Format32_32_32 (13)
    {13, 4, vk::Format::eR32G32B32Uint, B},
    {13, 5, vk::Format::eR32G32B32Sint, B},
    {13, 7, vk::Format::eR32G32B32Sfloat, B},
    // Format32_32_32_32 (14)
    {14, 4, vk::Format::eR32G32B32A32Uint, A},
    {14, 5, vk::Format::eR32G32B32A32Sint, A},
    {14, 7, vk::Format::eR32G32B32A32Sfloat, A},
    // Format5_6_5 (16)
    {16, 0, vk::Format::eR5G6B5UnormPack16, E},
    // Format1_5_5_5 (17)
    {17, 0, vk::Format::eA1R5G5B5UnormPack16, E},
    // Format5_5_5_1 (18)
    {18, 0, vk::Format::eR5G5B5A1UnormPack16, E},
    // Format4_4_4_4 (19)
    {19, 0, vk::Format::eB4G4R4A4UnormPack16, E},
    // Format5_9_9_9 (34)
    {34, 7, vk::Format::eE5B9G9R9UfloatPack32, D},
    // FormatBc1 (35)
    {35, 0, vk::Format::eBc1RgbaUnormBlock, D},
    {35, 9, vk::Format::eBc1RgbaSrgbBlock, D},
    // FormatBc2 (36)
    {36, 0, vk::Format::eBc2UnormBlock, D},
    {36, 9, vk::Format::eBc2SrgbBlock, D},
    // FormatBc3 (37)
    {37, 0, vk::Format::eBc3UnormBlock, D},
    {37, 9, vk::Format::eBc3SrgbBlock, D},
    // FormatBc4 (38)
    {38, 0, vk::Format::eBc4UnormBlock, D},
    {38, 1, vk::Format::eBc4SnormBlock, D},
    // FormatBc5 (39)
    {39, 0, vk::Format::eBc5UnormBlock, D},
    {39, 1, vk::Format::eBc5SnormBlock, D},
    // FormatBc6 (40)
    {40, 0, vk::Format::eBc6HUfloatBlock, D},
    {40, 1, vk::Format::eBc6HSfloatBlock, D},
    // FormatBc7 (41)
    {41, 0, vk::Format::eBc7UnormBlock, D},
    {41, 9, vk::Format::eBc7SrgbBlock, D},
};

// Keyed by depth format, then stencil format, where a stencil format of 1 selects a host format
// with S8. {0, 1} has no depth format but still gets eD32SfloatS8Uint, the same as {3, 1}, so its
// image has a depth aspect as well. {0, 0} asks for neither and gives eUndefined. Depth format 2
// has no row, so a search for it finds nothing.
const DepthFormatEntry depth_formats[] = {
    {0, 0, vk::Format::eUndefined, DEPTH},
    {0, 1, vk::Format::eD32SfloatS8Uint, DEPTH},
    {1, 0, vk::Format::eD16Unorm, DEPTH},
    {1, 1, vk::Format::eD16UnormS8Uint, DEPTH},
    {3, 0, vk::Format::eD32Sfloat, DEPTH},
    {3, 1, vk::Format::eD32SfloatS8Uint, DEPTH},
};

} // namespace

std::span<const SurfaceFormatEntry> SurfaceFormats() {
    // The array converts to a span that takes its length from the type, so a new row needs no
    // count updated. The storage is static, so the view stays valid after the call and no rows are
    // copied.
    return surface_formats;
}

std::span<const DepthFormatEntry> DepthFormats() {
    return depth_formats;
}

} // namespace Vulkan::LiverpoolToVK
