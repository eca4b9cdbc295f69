// How the upscaler makes its own images: 2D, one level, one layer, one sample, optimal tiling.
#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::UpscalerImages {

inline vk::ImageCreateInfo Info(vk::Format format, u32 width, u32 height, vk::ImageUsageFlags usage,
                                vk::ImageCreateFlags flags = {}) {
    vk::ImageCreateInfo info{};
    info.flags = flags;
    info.imageType = vk::ImageType::e2D;
    info.format = format;
    info.extent = vk::Extent3D{width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = vk::SampleCountFlagBits::e1;
    info.tiling = vk::ImageTiling::eOptimal;
    info.usage = usage;
    info.sharingMode = vk::SharingMode::eExclusive;
    info.initialLayout = vk::ImageLayout::eUndefined;
    return info;
}

// Depth and stencil for the combined format, depth alone otherwise.
inline vk::ImageAspectFlags DepthAspects(vk::Format format) {
    return format == vk::Format::eD32SfloatS8Uint
               ? vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil
               : vk::ImageAspectFlags{vk::ImageAspectFlagBits::eDepth};
}

} // namespace Vulkan::UpscalerImages
