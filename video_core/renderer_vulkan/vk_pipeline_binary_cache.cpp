#include "video_core/renderer_vulkan/vk_pipeline_binary_cache.h"

#include <chrono>

namespace Vulkan {

std::atomic<u64> g_orvex_pipeline_driver_ns{0};

vk::ResultValue<vk::UniquePipeline> CreateCachedGraphicsPipeline(
    vk::Device device, vk::PipelineCache pipeline_cache,
    const vk::GraphicsPipelineCreateInfo& create_info, const GraphicsPipelineKey&,
    const vk::PipelineBinaryKeyKHR&, const std::filesystem::path&) {
    const auto start = std::chrono::steady_clock::now();
    auto created = device.createGraphicsPipelineUnique(pipeline_cache, create_info);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    g_orvex_pipeline_driver_ns.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(),
        std::memory_order_relaxed);
    return created;
}

} // namespace Vulkan
