// The road every graphics pipeline of the pipeline cache is created by.
#pragma once

#include <atomic>
#include <filesystem>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace Vulkan {

// Nanoseconds spent in the driver's pipeline creation calls made here, across all threads.
extern std::atomic<u64> g_orvex_pipeline_driver_ns;

// Creates the pipeline of `create_info` on `pipeline_cache`. The key, the device's global binary key
// and the directory name where the pipeline's driver binaries belong; they take no part in the
// plain compile.
vk::ResultValue<vk::UniquePipeline> CreateCachedGraphicsPipeline(
    vk::Device device, vk::PipelineCache pipeline_cache,
    const vk::GraphicsPipelineCreateInfo& create_info, const GraphicsPipelineKey& key,
    const vk::PipelineBinaryKeyKHR& global_key, const std::filesystem::path& cache_dir);

} // namespace Vulkan
