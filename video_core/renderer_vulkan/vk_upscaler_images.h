// How the upscaler makes its own images and the barriers and profiler labels its paths share:
// images 2D, one level, one layer, one sample, optimal tiling.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"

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

inline constexpr vk::ImageSubresourceRange color_level_0{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
inline constexpr vk::AccessFlags2 shader_read_write =
    vk::AccessFlagBits2::eShaderRead | vk::AccessFlagBits2::eShaderWrite;

// Colour level 0 from `from` to the general layout for compute-shader `access`, after everything.
inline vk::ImageMemoryBarrier2 ToGeneral(vk::Image image, vk::ImageLayout from,
                                         vk::AccessFlags2 access) {
    return vk::ImageMemoryBarrier2{vk::PipelineStageFlagBits2::eAllCommands,
                                   vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                                   vk::PipelineStageFlagBits2::eComputeShader,
                                   access,
                                   from,
                                   vk::ImageLayout::eGeneral,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   image,
                                   color_level_0};
}

// Colour level 0, written so far, readable by compute shaders.
inline vk::ImageMemoryBarrier2 ComputeReadable(vk::Image image) {
    return vk::ImageMemoryBarrier2{
        vk::PipelineStageFlagBits2::eComputeShader | vk::PipelineStageFlagBits2::eAllCommands,
        vk::AccessFlagBits2::eShaderWrite | vk::AccessFlagBits2::eMemoryWrite,
        vk::PipelineStageFlagBits2::eComputeShader,
        vk::AccessFlagBits2::eShaderRead,
        vk::ImageLayout::eGeneral,
        vk::ImageLayout::eGeneral,
        VK_QUEUE_FAMILY_IGNORED,
        VK_QUEUE_FAMILY_IGNORED,
        image,
        color_level_0};
}

// A timestamp of the GPU profiler labelled by its text, the label made on first use.
inline void ProfileLabel(std::string_view text) {
    GpuProfiler* profiler = GpuProfiler::instance_ptr;
    if (profiler == nullptr) {
        return;
    }
    const u64 id = std::hash<std::string_view>{}(text) ^ 0xf5a00000ull;
    if (!profiler->HasLabel(id)) {
        profiler->AddLabel(id, std::string{text});
    }
    profiler->WriteTimestamp(id);
}

} // namespace Vulkan::UpscalerImages
