// When two host formats may stand for the same guest memory: each supported format belongs to
// texel-block compatibility classes, and a view format is compatible with a base format when all
// its classes are the base's. Block-compressed formats also carry the uncompressed class of their
// block size, so they can be read as that class but not the other way round.
#pragma once

#include <optional>
#include <unordered_map>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/image_info.h"

namespace VideoCore {

enum class CompatibilityClass : u32 {
    NONE = 0,
    BIT128 = 1u << 0,
    BIT16 = 1u << 1,
    BIT192 = 1u << 2,
    BIT24 = 1u << 3,
    BIT256 = 1u << 4,
    BIT32 = 1u << 5,
    BIT48 = 1u << 6,
    BIT64 = 1u << 7,
    BIT8 = 1u << 8,
    BIT96 = 1u << 9,
    BC1_RGB = (1u << 10) | BIT64,
    BC1_RGBA = (1u << 11) | BIT64,
    BC2 = (1u << 12) | BIT128,
    BC3 = (1u << 13) | BIT128,
    BC4 = (1u << 14) | BIT64,
    BC5 = (1u << 15) | BIT128,
    BC6H = (1u << 16) | BIT128,
    BC7 = (1u << 17) | BIT128,
    D16 = 1u << 18,
    D16S8 = 1u << 19,
    X8D24 = 1u << 20,
    D24S8 = 1u << 21,
    D32 = 1u << 22,
    D32S8 = 1u << 23,
    S8 = 1u << 24,
};

// The classes of the 153 supported formats (every host format a guest format maps to is one).
extern const std::unordered_map<vk::Format, CompatibilityClass> FORMAT_TABLE;

// Whether `view` may stand for memory written as `base`: equal formats, or every class of the
// view is one of the base's. A format outside the table admits only itself and UNDEFINED.
bool IsVulkanFormatCompatible(vk::Format base, vk::Format view);

// The extent to copy when `src` can be copied into `dst` as an alias of the same memory (same
// address and guest layout), or nothing. Depth images never alias.
std::optional<Extent3D> GetAliasCopyExtent(const ImageInfo& dst, const ImageInfo& src);

} // namespace VideoCore
