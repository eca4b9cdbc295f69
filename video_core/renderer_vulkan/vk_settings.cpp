#include "video_core/renderer_vulkan/vk_settings.h"

#include <cstdlib>

namespace Vulkan::Settings {

namespace {

// True when the value begins with '1', 't' or 'y'; the default when unset.
bool Flag(const char* name, bool default_value) {
    const char* value = std::getenv(name);
    if (!value) {
        return default_value;
    }
    return value[0] == '1' || value[0] == 't' || value[0] == 'y';
}

// Base-10 integer; text that is not a number reads as 0.
long long Number(const char* name, long long default_value) {
    const char* value = std::getenv(name);
    if (!value) {
        return default_value;
    }
    return std::strtoll(value, nullptr, 10);
}

} // namespace

bool IsVkValidationEnabled() {
    static const bool enabled = Flag("ORVEX_VK_VALIDATION", false);
    return enabled;
}

bool IsVkValidationSyncEnabled() {
    static const bool enabled = Flag("ORVEX_VK_VALIDATION_SYNC", false);
    return enabled;
}

bool IsHdrAllowed() {
    static const bool allowed = Flag("ORVEX_HDR", false);
    return allowed;
}

int GetGpuId() {
    static const int gpu_id = static_cast<int>(Number("ORVEX_GPU_ID", -1));
    return gpu_id;
}

} // namespace Vulkan::Settings
