// Pure helpers of the transfer runtime: guest image types as Vulkan types, the layer counts a copy
// between two images can use, the buffer footprint of a buffer-image region, and sample counts
// stepped down to what a format supports.
#pragma once

#include <utility>

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {
struct ImageInfo;
}

namespace Vulkan {

// 1D, 2D or 3D; cube and multisampled-array types are not image types of host images here.
vk::ImageType ConvertImageType(AmdGpu::ImageType type);

// The source and destination layer counts of a copy between the two images at a level of depth
// `depth`, coerced (with a warning) where the two sides disagree.
std::pair<u32, u32> SanitizeCopyLayers(const VideoCore::ImageInfo& src_info,
                                       const VideoCore::ImageInfo& dst_info, u32 depth);

// Bytes from the first texel block of the region in the buffer to the end of its last one; 0 for a
// format without a block size.
u32 BufferImageCopySize(const vk::BufferImageCopy& region, vk::Format format);

struct TexelBlock {
    u32 width = 1;
    u32 height = 1;
    u32 bytes = 0; // 0: unknown format
};
TexelBlock GetTexelBlock(vk::Format format);

// Depth and stencil aspects of depth formats, else colour.
vk::ImageAspectFlags FormatAspectMask(vk::Format format);

} // namespace Vulkan
