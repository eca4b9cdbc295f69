#include "video_core/renderer_vulkan/vk_pipeline_binary_key.h"

#include <cstdlib>

#include "common/logging/log.h"

namespace Vulkan {

bool InitializePipelineBinaryCache(vk::Device device, bool extension_enabled,
                                   vk::PipelineBinaryKeyKHR& key) {
    key = vk::PipelineBinaryKeyKHR{};
    const char* setting = std::getenv("ORVEX_PIPELINE_BINARIES");
    if (setting && setting[0] == '0') {
        LOG_INFO("Render.Vulkan", "Pipeline binary cache disabled by settings; using normal compilation");
        return false;
    }
    if (!extension_enabled) {
        LOG_INFO("Render.Vulkan", "Pipeline binary cache unsupported; using normal compilation");
        return false;
    }
    const auto get_pipeline_key = reinterpret_cast<vk::PFN_GetPipelineKeyKHR>(
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr(device, "vkGetPipelineKeyKHR"));
    if (!get_pipeline_key) {
        LOG_WARNING("Render.Vulkan",
                    "Pipeline binary cache functions unavailable; using normal compilation");
        return false;
    }
    // No pipeline description: the device's global key.
    const auto result = static_cast<vk::Result>(get_pipeline_key(device, nullptr, &key));
    if (result == vk::Result::eSuccess && key.keySize >= 1 &&
        key.keySize <= vk::MaxPipelineBinaryKeySizeKHR) {
        LOG_INFO("Render.Vulkan", "Pipeline binary disk cache enabled");
        return true;
    }
    const uint32_t size = key.keySize;
    key = vk::PipelineBinaryKeyKHR{};
    LOG_WARNING("Render.Vulkan",
                "Pipeline binary cache key unavailable (result {}, size {}); using normal compilation",
                vk::to_string(result), size);
    return false;
}

} // namespace Vulkan
