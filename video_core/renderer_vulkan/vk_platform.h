// Instance creation, the debug messenger, window surfaces, result checks and debug object names.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/window_system_info.h"

namespace Frontend {
class WindowSDL;
}

namespace Vulkan {

constexpr const char* VALIDATION_LAYER_NAME = "VK_LAYER_KHRONOS_validation";
constexpr const char* CRASH_DIAGNOSTIC_LAYER_NAME = "VK_LAYER_LUNARG_crash_diagnostic";

// The loader every instance goes through; opened at run time.
constexpr const char* VULKAN_LOADER_NAME = "libvulkan.so.1";

// Opens `library_name` once and fills the default dispatcher's global functions from its
// vkGetInstanceProcAddr. A loader that cannot be opened, or that lacks the entry point, stops the
// process with a reason that names it. Later calls reuse the first loader.
void LoadVulkanLoader(const char* library_name = VULKAN_LOADER_NAME);

// The instance version the loader reports through `enumerate_version`; 1.0 for a loader without
// it. A failed query stops the process.
uint32_t QueryInstanceVersion(PFN_vkEnumerateInstanceVersion enumerate_version);
// Stops the process unless `version` is 1.3 or later.
void RequireInstanceVersion(uint32_t version);

// Opens the loader, checks the instance version (1.3 or later), picks layers and extensions and
// creates the instance; the dispatcher then holds the instance functions too.
vk::UniqueInstance CreateInstance(Frontend::WindowSystemType window_type, bool enable_validation,
                                  bool enable_crash_diagnostic);

// Candidate instance extensions for the window system (plus debug utils when asked), keeping only
// those the loader offers.
std::vector<const char*> GetInstanceExtensions(Frontend::WindowSystemType window_type,
                                               bool enable_debug_utils);

// The validation and crash-diagnostic layers that were asked for and are installed.
std::vector<const char*> GetInstanceLayers(bool enable_validation, bool enable_crash_diagnostic);

// The instance extensions the last instance was created with.
const std::vector<std::string>& GetEnabledInstanceExtensions();

// True once an instance exists with VK_EXT_debug_utils enabled: only then are the messenger and object
// names available.
bool IsDebugUtilsEnabled();

// A messenger that routes layer and driver messages into the log; empty when debug utils is absent.
vk::UniqueDebugUtilsMessengerEXT CreateDebugCallback(vk::Instance instance);

// Log level for a message severity: one bit of 0..12, anything else is Info.
Common::Log::Level DebugSeverityLevel(uint32_t severity);

VKAPI_ATTR VkBool32 VKAPI_CALL DebugUtilsCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT type,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                  void* user_data);

// The surface of the window (SDL's Vulkan surface on X11 and Wayland); the caller owns it.
vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSystemInfo& window);
vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSDL& window);

// A string literal usable as a template argument: Check<"create frame image view">(...).
template <std::size_t N, typename CharT = char>
struct StringLiteral {
    constexpr StringLiteral() = default;
    constexpr StringLiteral(const CharT (&text)[N]) {
        std::copy_n(text, N, value);
    }
    constexpr bool Empty() const {
        return value[0] == CharT{};
    }
    CharT value[N] = {};
};

template <std::size_t N, typename CharT>
StringLiteral(const CharT (&)[N]) -> StringLiteral<N, CharT>;

// Anything but Success is fatal: the call could not be survived.
template <StringLiteral Action = StringLiteral<1, char>{}>
void Check(vk::Result result) {
    if (result != vk::Result::eSuccess) [[unlikely]] {
        if constexpr (Action.Empty()) {
            LOG_CRITICAL("Debug", "Assertion Failed!\nvk::Result={}", vk::to_string(result));
        } else {
            LOG_CRITICAL("Debug", "Assertion Failed!\nFailed to {}: vk::Result={}", Action.value,
                         vk::to_string(result));
        }
        assert_fail_impl();
    }
}

// The value of a successful call, moved out of the argument.
template <StringLiteral Action = StringLiteral<1, char>{}, typename T>
T Check(vk::ResultValue<T>& result_value) {
    Check<Action>(result_value.result);
    return std::move(result_value.value);
}

template <StringLiteral Action = StringLiteral<1, char>{}, typename T>
T Check(vk::ResultValue<T>&& result_value) {
    return Check<Action>(result_value);
}

template <typename T>
concept VulkanHandleType = vk::isVulkanHandleType<T>::value;

// Names an object for validation messages and debuggers. `name` must be NUL-terminated text. Does
// nothing when debug utils is absent; a rejected name is only logged.
template <VulkanHandleType HandleType>
void SetObjectName(vk::Device device, const HandleType& handle, std::string_view name) {
    if (!IsDebugUtilsEnabled()) {
        return;
    }
    vk::DebugUtilsObjectNameInfoEXT name_info{};
    name_info.objectType = HandleType::objectType;
    name_info.objectHandle =
        reinterpret_cast<uint64_t>(static_cast<typename HandleType::CType>(handle));
    name_info.pObjectName = name.data();
    const vk::Result result = device.setDebugUtilsObjectNameEXT(name_info);
    if (result != vk::Result::eSuccess) {
        LOG_DEBUG("Render.Vulkan", "Could not set object debug name: {}", vk::to_string(result));
    }
}

template <VulkanHandleType HandleType, typename... Args>
void SetObjectName(vk::Device device, const HandleType& handle, const char* format,
                   const Args&... args) {
    const std::string name = fmt::vformat(format, fmt::make_format_args(args...));
    SetObjectName(device, handle, std::string_view{name});
}

} // namespace Vulkan
