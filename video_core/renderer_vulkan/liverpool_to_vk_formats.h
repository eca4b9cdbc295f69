// The host formats the emulated GPU can ask for, with the features each use needs: guest surface
// formats (data format, number format) and guest depth formats (z format, stencil format). The device
// probes every entry's host format once at start-up.
#pragma once

#include <cstdint>
#include <span>

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::LiverpoolToVK {

struct SurfaceFormatEntry {
    uint32_t data_format;   // AmdGpu::DataFormat
    uint32_t number_format; // AmdGpu::NumberFormat
    vk::Format vk_format;   // Undefined where the pair has no host format
    vk::FormatFeatureFlags2 flags;
};

struct DepthFormatEntry {
    uint32_t z_format;
    uint32_t stencil_format;
    vk::Format vk_format;
    vk::FormatFeatureFlags2 flags;
};

std::span<const SurfaceFormatEntry> SurfaceFormats();
std::span<const DepthFormatEntry> DepthFormats();

} // namespace Vulkan::LiverpoolToVK
