// Where the Vulkan tests find the software driver and the validation layer, so that a test can say
// which one is missing instead of failing somewhere inside instance creation.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace VulkanTest {

inline constexpr const char* LAVAPIPE_ICD = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
inline constexpr const char* VALIDATION_LAYER_JSON =
    "/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json";

inline bool FileExists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

// For ASSERT_TRUE / EXPECT_TRUE: a failure naming the missing file and the package that brings it.
inline ::testing::AssertionResult SoftwareDriverPresent() {
    if (FileExists(LAVAPIPE_ICD)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the software Vulkan driver (lavapipe) is missing: " << LAVAPIPE_ICD
                                         << " (install mesa-vulkan-drivers)";
}

inline ::testing::AssertionResult ValidationLayerPresent() {
    if (FileExists(VALIDATION_LAYER_JSON)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the Vulkan validation layer is missing: " << VALIDATION_LAYER_JSON
                                         << " (install vulkan-validationlayers)";
}

} // namespace VulkanTest
