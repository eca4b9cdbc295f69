/*
 * Decides whether stored pipeline binaries can be used and hands the caller the device's global
 * key. The tests run from cheap to costly: the user's setting, the extension, the entry points,
 * and last the key query, which goes through one of the entry points just loaded. A refusal leaves
 * the key zeroed, writes one log line and returns false, so the caller can go on with ordinary
 * compiles.
 */
#include "video_core/renderer_vulkan/vk_pipeline_binary_key.h"

#include <cstdlib>
#include <type_traits>

#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_pipeline_binary_cache.h"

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
    PipelineBinaryEntryPoints& functions = PipelineBinaryFunctions();
    // The cast takes its function type from the slot, so one loader serves all five;
    // vkGetDeviceProcAddr gives null for a name the device lacks, which Complete then catches.
    const auto load = [device](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
            VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr(device, name));
    };
    load(functions.create_binaries, "vkCreatePipelineBinariesKHR");
    load(functions.destroy_binary, "vkDestroyPipelineBinaryKHR");
    load(functions.get_key, "vkGetPipelineKeyKHR");
    load(functions.get_data, "vkGetPipelineBinaryDataKHR");
    load(functions.release_captured, "vkReleaseCapturedPipelineDataKHR");
    if (!functions.Complete()) {
        LOG_WARNING("Render.Vulkan",
                    "Pipeline binary cache functions unavailable; using normal compilation");
        return false;
    }
    // No pipeline description: the device's global key.
    const auto result = static_cast<vk::Result>(functions.get_key(device, nullptr, &key));
    if (result == vk::Result::eSuccess && key.keySize >= 1 &&
        key.keySize <= vk::MaxPipelineBinaryKeySizeKHR) {
        LOG_INFO("Render.Vulkan", "Pipeline binary disk cache enabled");
        return true;
    }
    // The size is kept for the log line, since the reset below wipes it.
    const uint32_t size = key.keySize;
    key = vk::PipelineBinaryKeyKHR{};
    LOG_WARNING("Render.Vulkan",
                "Pipeline binary cache key unavailable (result {}, size {}); using normal compilation",
                vk::to_string(result), size);
    return false;
}

} // namespace Vulkan
