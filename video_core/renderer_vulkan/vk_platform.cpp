/*
 * Brings up the parts of Vulkan that exist before a device: the loader library, the instance with
 * its layers and extensions, the debug messenger and the window surface. CreateInstance drives
 * most of it: it loads the loader, requires Vulkan 1.3, keeps the layers and extensions that are
 * offered, creates the instance and then loads the instance's functions into the default
 * dispatcher. It also records the enabled extension names and whether debug utils is on;
 * CreateDebugCallback and the getters read that record, so they are meaningful only afterwards.
 * Layer messages arrive in DebugUtilsCallback, which maps their severity to a log level.
 */
#include "video_core/renderer_vulkan/vk_platform.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>
#include <fmt/ranges.h>

#include "common/path_util.h"
#include "common/settings.h"
#include "gpu/shim/window.h"
#include "video_core/renderer_vulkan/vk_dlss.h"

namespace Vulkan {

namespace {

constexpr const char* LAYER_SETTINGS_EXTENSION = ORVEX_VK_EXT_LAYER_SETTINGS_EXTENSION_NAME;

// False until CreateInstance has succeeded with the extension in its list.
std::atomic<bool> debug_utils_enabled{false};
// Owned copies of the names. No lock guards the list, so it must not be read while CreateInstance
// is replacing it.
std::vector<std::string> enabled_instance_extensions;

// Comparing with a string_view compares the characters; two `const char*` would compare addresses.
bool Contains(const std::vector<const char*>& names, std::string_view name) {
    return std::any_of(names.begin(), names.end(),
                       [name](const char* entry) { return name == entry; });
}

// What the enabled layers offer for their settings: VK_EXT_layer_settings (a layer without it is
// reported), or at least the validation layer's older VK_EXT_validation_features.
struct LayerSettingsSupport {
    bool layer_settings = false;
    bool validation_features = false;
};

// Each flag is set as soon as one layer offers the extension. One layer with VK_EXT_layer_settings
// is therefore enough to switch it on for the instance, even if another was reported as lacking
// it.
LayerSettingsSupport LayersOfferSettings(const std::vector<const char*>& layers) {
    LayerSettingsSupport support;
    for (const char* layer : layers) {
        auto [result, offered] = vk::enumerateInstanceExtensionProperties(std::string{layer});
        if (result != vk::Result::eSuccess) {
            LOG_ERROR("Render.Vulkan", "Failed to query extension properties of {}: {}", layer,
                      vk::to_string(result));
            // Leaves an empty list, so a layer that cannot be queried counts as offering nothing.
            offered.clear();
        }
        // An ordinary reference for the lambda to capture, since capturing a structured binding is
        // not allowed before C++20.
        const std::vector<vk::ExtensionProperties>& properties = offered;
        const auto offers = [&](const char* extension) {
            return std::any_of(properties.begin(), properties.end(),
                               [extension](const vk::ExtensionProperties& p) {
                                   return std::strcmp(p.extensionName.data(), extension) == 0;
                               });
        };
        if (offers(LAYER_SETTINGS_EXTENSION)) {
            support.layer_settings = true;
        } else {
            LOG_ERROR("Render.Vulkan", "Settings for layer {} not available.", layer);
        }
        if (std::strcmp(layer, VALIDATION_LAYER_NAME) == 0 &&
            offers(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME)) {
            support.validation_features = true;
        }
    }
    return support;
}

// The surface extensions SDL needs for its current video driver (without VK_KHR_surface).
std::vector<const char*> SdlSurfaceExtensions() {
    std::vector<const char*> names;
    // SDL knows its video driver only once video is initialised. The empty list is not fatal here:
    // the instance is then made without a window-system extension.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
        LOG_ERROR("Render.Vulkan", "SDL video is not initialised; no window surface extension");
        return names;
    }
    unsigned count = 0;
    // The usual two calls: the first asks for the count, the second fills an array of that size.
    // The resize afterwards trims the array to the number actually written.
    if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &count, nullptr)) {
        LOG_ERROR("Render.Vulkan", "SDL offers no Vulkan surface extensions: {}", SDL_GetError());
        return names;
    }
    std::vector<const char*> sdl_names(count);
    if (!SDL_Vulkan_GetInstanceExtensions(nullptr, &count, sdl_names.data())) {
        LOG_ERROR("Render.Vulkan", "SDL offers no Vulkan surface extensions: {}", SDL_GetError());
        return names;
    }
    sdl_names.resize(count);
    for (const char* name : sdl_names) {
        // Left out because GetInstanceExtensions adds it itself, with or without a window; keeping
        // it would list it twice.
        if (std::strcmp(name, VK_KHR_SURFACE_EXTENSION_NAME) != 0) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace

// The library is opened once, by the first call, and stays open until the process ends. A later
// call with another name still uses the first library and just initialises the dispatcher again.
void LoadVulkanLoader(const char* library_name) {
    static vk::detail::DynamicLoader dl{library_name};
    if (!dl.success()) {
        // dlerror may return null, hence the fallback text in the message.
        const char* reason = dlerror();
        ASSERT_MSG(false, "Could not open the Vulkan loader {} ({}); install the Vulkan loader library",
                   library_name, reason ? reason : "unknown error");
    }
    const auto get_instance_proc_addr =
        dl.getProcAddress<PFN_vkGetInstanceProcAddr>("vkGetInstanceProcAddr");
    ASSERT_MSG(get_instance_proc_addr != nullptr,
               "The Vulkan loader {} has no vkGetInstanceProcAddr", library_name);
    // At this point only functions that need no instance can be resolved, among them the version
    // and enumeration queries CreateInstance makes next. The rest follow once the instance exists.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(get_instance_proc_addr);
}

// A missing vkEnumerateInstanceVersion means a Vulkan 1.0 loader, because the function came with
// 1.1.
uint32_t QueryInstanceVersion(PFN_vkEnumerateInstanceVersion enumerate_version) {
    if (enumerate_version == nullptr) {
        return VK_API_VERSION_1_0;
    }
    uint32_t version = 0;
    const auto result = static_cast<vk::Result>(enumerate_version(&version));
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to query Vulkan API version: {}",
               vk::to_string(result));
    return version;
}

// Packed versions can be compared as plain numbers, as major and minor sit above the patch bits:
// 1.2.300 is 4202796, below 1.3.0 at 4206592.
void RequireInstanceVersion(uint32_t version) {
    ASSERT_MSG(version >= VK_API_VERSION_1_3,
               "Vulkan {}.{} is required, but only {}.{} is supported by instance!", 1, 3,
               VK_API_VERSION_MAJOR(version), VK_API_VERSION_MINOR(version));
}

// The returned handle owns the instance. Everything the create info points to is a local or a
// static here, and must stay alive until the create call returns.
vk::UniqueInstance CreateInstance(Frontend::WindowSystemType window_type, bool enable_validation,
                                  bool enable_crash_diagnostic) {
    LOG_INFO("Render.Vulkan", "Creating vulkan instance");
    LoadVulkanLoader();

    const uint32_t available_version =
        QueryInstanceVersion(VULKAN_HPP_DEFAULT_DISPATCHER.vkEnumerateInstanceVersion);
    RequireInstanceVersion(available_version);

    const std::vector<const char*> layers =
        GetInstanceLayers(enable_validation, enable_crash_diagnostic);
    std::vector<const char*> extensions = GetInstanceExtensions(window_type, true);
    const LayerSettingsSupport support =
        layers.empty() ? LayerSettingsSupport{} : LayersOfferSettings(layers);
    const bool layer_settings = support.layer_settings;
    // Without layer settings the validation layer still takes its synchronisation switch as a
    // validation feature.
    const bool validation_features = !layer_settings && support.validation_features;
    if (layer_settings) {
        extensions.push_back(LAYER_SETTINGS_EXTENSION);
    } else if (validation_features) {
        extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
    }
    // The DLSS bridge may need instance extensions of its own; a provider that refuses adds none.
    if (Dlss* const dlss = Dlss::Get()) {
        dlss->AppendInstanceExtensions(extensions);
    }

    LOG_INFO("Render.Vulkan", "Enabled instance extensions: {}", fmt::join(extensions, ", "));
    LOG_INFO("Render.Vulkan", "Enabled instance layers: {}", fmt::join(layers, ", "));

    vk::ApplicationInfo application_info{};
    application_info.pApplicationName = "Quillon";
    application_info.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    application_info.pEngineName = "Quillon Vulkan";
    application_info.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    // Asks for the highest version the loader reports, which the check above has put at 1.3 or
    // later.
    application_info.apiVersion = available_version;

    // Where the crash-diagnostic layer writes its dumps.
    static const std::string crash_diagnostic_path =
        Common::FS::GetUserPathString(Common::FS::PathType::LogDir);
    // A string setting takes the address of a `const char*`, not the characters themselves, so the
    // pointer needs a variable of its own.
    static const char* const crash_diagnostic_path_value = crash_diagnostic_path.c_str();
    const vk::Bool32 on = VK_TRUE;
    const vk::Bool32 off = VK_FALSE;
    const vk::Bool32 sync = EmulatorSettingsImpl::IsVkValidationSyncEnabled() ? VK_TRUE : VK_FALSE;
    using Type = vk::LayerSettingTypeEXT;
    // Rows for both layers are listed whichever is enabled, since each row names the layer it is
    // for. The values are passed by address, so `on`, `off` and `sync` must outlive the create
    // call.
    const vk::LayerSettingEXT layer_setting_rows[] = {
        {VALIDATION_LAYER_NAME, "validate_core", Type::eBool32, 1, &on},
        {VALIDATION_LAYER_NAME, "validate_sync", Type::eBool32, 1, &sync},
        {VALIDATION_LAYER_NAME, "syncval_submit_time_validation", Type::eBool32, 1, &sync},
        {VALIDATION_LAYER_NAME, "gpuav_enable", Type::eBool32, 1, &off},
        {VALIDATION_LAYER_NAME, "gpuav_descriptor_checks", Type::eBool32, 1, &off},
        {VALIDATION_LAYER_NAME, "gpuav_buffers_validation", Type::eBool32, 1, &off},
        {VALIDATION_LAYER_NAME, "gpuav_indirect_draws_buffers", Type::eBool32, 1, &off},
        {VALIDATION_LAYER_NAME, "gpuav_indirect_dispatches_buffers", Type::eBool32, 1, &off},
        {VALIDATION_LAYER_NAME, "gpuav_indirect_trace_rays_buffers", Type::eBool32, 1, &off},
        {VALIDATION_LAYER_NAME, "gpuav_buffer_copies", Type::eBool32, 1, &off},
        {"lunarg_crash_diagnostic", "output_path", Type::eString, 1, &crash_diagnostic_path_value},
        {"lunarg_crash_diagnostic", "sync_after_commands", Type::eBool32, 1, &on},
    };
    vk::LayerSettingsCreateInfoEXT layer_settings_info{};
    layer_settings_info.settingCount = static_cast<uint32_t>(std::size(layer_setting_rows));
    layer_settings_info.pSettings = layer_setting_rows;
    // The same choices as the rows: core checks (on by default), synchronisation checks by the
    // switch, GPU-assisted checks off (off by default).
    const vk::ValidationFeatureEnableEXT sync_feature =
        vk::ValidationFeatureEnableEXT::eSynchronizationValidation;
    vk::ValidationFeaturesEXT validation_features_info{};
    if (sync) {
        validation_features_info.enabledValidationFeatureCount = 1;
        validation_features_info.pEnabledValidationFeatures = &sync_feature;
    }

    vk::InstanceCreateInfo instance_info{};
    instance_info.pApplicationInfo = &application_info;
    instance_info.enabledLayerCount = static_cast<uint32_t>(layers.size());
    instance_info.ppEnabledLayerNames = layers.data();
    instance_info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    instance_info.ppEnabledExtensionNames = extensions.data();
    // A layer-settings record without its extension is an unknown structure to the loader and the
    // layers: chain it only when the extension is on, and the same for the validation features.
    if (layer_settings) {
        instance_info.pNext = &layer_settings_info;
    } else if (validation_features) {
        instance_info.pNext = &validation_features_info;
    }

    auto [result, instance] = vk::createInstanceUnique(instance_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create instance: {}",
               vk::to_string(result));

    // Loads the instance-level functions; creating the debug messenger or picking a device needs
    // them.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*instance);
    // The list holds only extensions that were offered and then accepted by the create call, so
    // being in it means being enabled.
    debug_utils_enabled = Contains(extensions, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    enabled_instance_extensions.assign(extensions.begin(), extensions.end());
    // The move is needed: `instance` is a structured binding, which a return does not move by
    // itself, and a unique handle cannot be copied.
    return std::move(instance);
}

// Builds a wish list from the window type and settings, then keeps what the system offers. If the
// query fails or yields nothing, the result is empty. The pointers refer to literals or to SDL's
// own strings, and the caller owns neither.
std::vector<const char*> GetInstanceExtensions(Frontend::WindowSystemType window_type,
                                               bool enable_debug_utils) {
    const auto [result, properties] = vk::enumerateInstanceExtensionProperties();
    if (result != vk::Result::eSuccess || properties.empty()) {
        LOG_ERROR("Render.Vulkan", "Failed to query extension properties: {}",
                  vk::to_string(result));
        return {};
    }

    std::vector<const char*> candidates;
    using Type = Frontend::WindowSystemType;
    if (window_type != Type::Headless) {
        switch (window_type) {
        case Type::Windows:
            candidates.push_back("VK_KHR_win32_surface");
            break;
        // Both share one path because SDL answers for the video driver it is running on. The
        // assignment replaces the list, so it has to come before the additions below.
        case Type::X11:
        case Type::Wayland:
            candidates = SdlSurfaceExtensions();
            break;
        default:
            LOG_ERROR("Render.Vulkan", "Presentation not supported on this platform");
            break;
        }
    }
    // Also without a window: the device always enables VK_KHR_swapchain, which needs it.
    candidates.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
    if (EmulatorSettingsImpl::IsHdrAllowed()) {
        candidates.push_back(VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME);
    }
    if (enable_debug_utils) {
        candidates.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }

    std::vector<const char*> extensions;
    for (const char* candidate : candidates) {
        // Naming an extension that is not offered would make instance creation fail as a whole, so
        // a missing candidate is logged and dropped.
        const bool offered =
            std::any_of(properties.begin(), properties.end(), [candidate](const auto& p) {
                return std::strcmp(p.extensionName.data(), candidate) == 0;
            });
        if (offered) {
            extensions.push_back(candidate);
        } else {
            LOG_INFO("Render.Vulkan", "Candidate instance extension {} is not available", candidate);
        }
    }
    return extensions;
}

// Works like GetInstanceExtensions, but a missing layer is logged as an error because the caller
// asked for it by name. It is still left out, so the instance can be created without it.
std::vector<const char*> GetInstanceLayers(bool enable_validation, bool enable_crash_diagnostic) {
    const auto [result, properties] = vk::enumerateInstanceLayerProperties();
    if (result != vk::Result::eSuccess || properties.empty()) {
        LOG_ERROR("Render.Vulkan", "Failed to query layer properties: {}", vk::to_string(result));
        return {};
    }
    std::vector<const char*> candidates;
    if (enable_validation) {
        candidates.push_back(VALIDATION_LAYER_NAME);
    }
    if (enable_crash_diagnostic) {
        candidates.push_back(CRASH_DIAGNOSTIC_LAYER_NAME);
    }
    std::vector<const char*> layers;
    for (const char* candidate : candidates) {
        const bool offered =
            std::any_of(properties.begin(), properties.end(), [candidate](const auto& p) {
                return std::strcmp(p.layerName.data(), candidate) == 0;
            });
        if (offered) {
            layers.push_back(candidate);
        } else {
            LOG_ERROR("Render.Vulkan", "Requested layer {} is not available", candidate);
        }
    }
    return layers;
}

// Returns a reference to the shared list, whose contents a later CreateInstance replaces; keep a
// copy if the names must outlast that.
const std::vector<std::string>& GetEnabledInstanceExtensions() {
    return enabled_instance_extensions;
}

bool IsDebugUtilsEnabled() {
    // Relaxed order is enough for the flag alone; reading it gives no ordering for the extension
    // list beside it.
    return debug_utils_enabled.load(std::memory_order_relaxed);
}

// Without the extension its functions may not be called, so an empty handle is returned and the
// caller goes on without messages. The messenger must be destroyed before the instance it was made
// from.
vk::UniqueDebugUtilsMessengerEXT CreateDebugCallback(vk::Instance instance) {
    if (!IsDebugUtilsEnabled()) {
        LOG_WARNING("Render.Vulkan",
                    "VK_EXT_debug_utils is not available; layer messages will not be logged");
        return {};
    }
    using Severity = vk::DebugUtilsMessageSeverityFlagBitsEXT;
    using MessageType = vk::DebugUtilsMessageTypeFlagBitsEXT;
    vk::DebugUtilsMessengerCreateInfoEXT info{};
    // Subscribes to every severity and leaves the filtering to the callback, so the log level
    // decides what is shown without the messenger being made again.
    info.messageSeverity = Severity::eVerbose | Severity::eInfo | Severity::eWarning | Severity::eError;
    info.messageType = MessageType::eGeneral | MessageType::eValidation | MessageType::ePerformance;
    info.pfnUserCallback = DebugUtilsCallback;
    auto [result, messenger] = instance.createDebugUtilsMessengerEXTUnique(info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create debug callback: {}",
               vk::to_string(result));
    return std::move(messenger);
}

// Gives a level for any value, including combined or unknown bits, which become info. Warnings are
// logged as info too, so raising the log threshold above info hides them and leaves errors.
Common::Log::Level DebugSeverityLevel(uint32_t severity) {
    // Clearing the lowest set bit leaves zero only for a single bit: 0x1000 & 0x0FFF is 0, while
    // 0x1100 & 0x10FF is 0x1000, so that combination is not taken for an error.
    const bool single_bit = severity != 0 && (severity & (severity - 1)) == 0;
    if (!single_bit || severity >= (1u << 13)) {
        return Common::Log::Level::info;
    }
    switch (severity) {
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT:
        return Common::Log::Level::err;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT:
        return Common::Log::Level::info;
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT:
    case VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT:
        return Common::Log::Level::debug;
    default:
        return Common::Log::Level::info;
    }
}

VKAPI_ATTR VkBool32 VKAPI_CALL DebugUtilsCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                  VkDebugUtilsMessageTypeFlagsEXT,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                  void*) {
    const Common::Log::Level level = DebugSeverityLevel(static_cast<uint32_t>(severity));
    // Tested first, so that messages below the log level cost no formatting.
    if (Common::Log::ShouldLog(level)) {
        // The message id name may be null in valid callback data, so a placeholder is printed
        // instead.
        const char* id_name = data && data->pMessageIdName ? data->pMessageIdName : "<null>";
        const char* message = data && data->pMessage ? data->pMessage : "<null>";
        ORVEX_LOG_AT(level, "Render.Vulkan", "{}: {}", id_name, message);
    }
    // VK_TRUE would ask the layer to abort the Vulkan call that raised the message.
    return VK_FALSE;
}

// Returns a plain handle: the caller must destroy the surface, and do so before the instance. The
// instance needs the extensions that SDL named for its video driver.
vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSystemInfo& window) {
    using Type = Frontend::WindowSystemType;
    if (window.type == Type::X11 || window.type == Type::Wayland) {
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        auto* sdl_window = static_cast<SDL_Window*>(window.render_surface);
        // The window test comes first, so SDL is not called without one, and the log then says "no
        // window" instead of an unrelated SDL error.
        if (!sdl_window || !SDL_Vulkan_CreateSurface(sdl_window, instance, &surface)) {
            LOG_CRITICAL("Render.Vulkan", "Failed to initialize the window surface: {}",
                         sdl_window ? SDL_GetError() : "no window");
            UNREACHABLE();
        }
        if (surface != VK_NULL_HANDLE) {
            return vk::SurfaceKHR{surface};
        }
    }
    // Reached for window types other than X11 and Wayland, headless included, and for a surface
    // that is still null after SDL reported success.
    LOG_CRITICAL("Render.Vulkan", "Presentation not supported on this platform");
    UNREACHABLE();
}

vk::SurfaceKHR CreateSurface(vk::Instance instance, const Frontend::WindowSDL& window) {
    return CreateSurface(instance, window.GetWindowInfo());
}

} // namespace Vulkan
