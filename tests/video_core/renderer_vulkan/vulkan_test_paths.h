// Where the Vulkan tests find the software driver and the validation layer, so that a test can say
// which one is missing instead of failing somewhere inside instance creation.
#pragma once

#include <sys/stat.h>

namespace VulkanTest {

inline constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
inline constexpr const char* VALIDATION_LAYER_JSON =
    "/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json";

inline bool FileExists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

} // namespace VulkanTest
