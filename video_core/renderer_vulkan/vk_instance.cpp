/*
 * Picks a physical device, queries what it offers, creates the logical device with its queues and
 * memory allocator, and then answers questions about formats and memory. The device-creating
 * constructor runs these steps in a fixed order: extension names, format and device properties,
 * CreateDevice, then the memory and format reports that build on them. CreateDevice hands one
 * DeviceReport from step to step, and the `ext` flags set in EnableDeviceExtensions decide which
 * feature records CreateLogicalDevice requests. Extension enumeration and device creation go
 * through a replaceable set of function pointers.
 */
#include "video_core/renderer_vulkan/vk_instance.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/ranges.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "gpu/shim/window.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_amd_paths_off.h"
#include "video_core/renderer_vulkan/vk_device_info.h"
#include "video_core/renderer_vulkan/vk_device_rank.h"
#include "video_core/renderer_vulkan/vk_dlss.h"
#include "video_core/renderer_vulkan/vk_dynamic_state.h"
#include "video_core/renderer_vulkan/vk_pipeline_binary_key.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

namespace {

// Formats no guest list holds but the host side asks for (D24S8 is a depth substitute).
constexpr vk::Format misc_formats[] = {
    vk::Format::eA2R10G10B10UnormPack32,
    vk::Format::eB8G8R8A8Unorm,
    vk::Format::eB8G8R8A8Srgb,
    vk::Format::eD24UnormS8Uint,
};

// An empty list is no error here; the constructor that needs a device asserts on it. The explicit
// move is needed because a structured binding is not moved implicitly on return.
std::vector<vk::PhysicalDevice> EnumeratePhysicalDevices(vk::Instance instance) {
    auto [result, devices] = instance.enumeratePhysicalDevices();
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to enumerate physical devices: {}",
               vk::to_string(result));
    return std::move(devices);
}

// Builds the table that GetFormatFeatureFlags reads later. A format missing from it trips the
// assert there, so a new format the host side asks about must be in one of the guest lists or in
// misc_formats.
std::unordered_map<vk::Format, vk::FormatProperties3> GetFormatProperties(
    vk::PhysicalDevice physical_device) {
    std::unordered_map<vk::Format, vk::FormatProperties3> table;
    const auto query = [&](vk::Format format) {
        // Several guest formats may share one Vulkan format; it is queried once.
        if (table.contains(format)) {
            return;
        }
        vk::FormatProperties3 properties3{};
        vk::FormatProperties2 properties2{};
        properties2.pNext = &properties3;
        physical_device.getFormatProperties2(format, &properties2);
        // The record is stored by value, so it must not carry a chain pointer into the table.
        properties3.pNext = nullptr;
        table.emplace(format, properties3);
    };
    for (const auto& entry : LiverpoolToVK::SurfaceFormats()) {
        query(entry.vk_format);
    }
    for (const auto& entry : LiverpoolToVK::DepthFormats()) {
        query(entry.vk_format);
    }
    for (const vk::Format format : misc_formats) {
        query(format);
    }
    return table;
}

// Reduces a device to the figures ChooseDevice compares: API version, device type and largest
// device-local heap. The cast of the type relies on RankDeviceType having the same numbers as
// vk::PhysicalDeviceType.
DeviceRankRecord RankRecordOf(vk::PhysicalDevice physical_device) {
    vk::PhysicalDeviceProperties2 properties2{};
    physical_device.getProperties2(&properties2);
    const vk::PhysicalDeviceMemoryProperties memory = physical_device.getMemoryProperties();
    std::vector<RankHeap> heaps;
    for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
        const vk::MemoryHeap& heap = memory.memoryHeaps[i];
        heaps.push_back({heap.size, bool(heap.flags & vk::MemoryHeapFlagBits::eDeviceLocal)});
    }
    return DeviceRankRecord{
        .api_version = properties2.properties.apiVersion,
        .type = static_cast<RankDeviceType>(properties2.properties.deviceType),
        .largest_device_local_heap = LargestDeviceLocalHeap(heaps),
    };
}

// Tests the first character only, so "0" and "0ff" both count as '0'. An unset variable matches no
// character, which lets the caller pick the default: negating the test gives a switch that is on
// unless disabled.
bool EnvBeginsWith(const char* name, char c) {
    const char* value = std::getenv(name);
    return value && value[0] == c;
}

// This and the next two functions take plain Vulkan C types, so that their addresses fit the
// function pointers of DeviceCreationSeam.
uint32_t DriverVendorId(VkPhysicalDevice physical_device) {
    VkPhysicalDeviceProperties properties{};
    VULKAN_HPP_DEFAULT_DISPATCHER.vkGetPhysicalDeviceProperties(physical_device, &properties);
    return properties.vendorID;
}

// Asks for the count, then for the list. The list may grow between the two calls; the driver then
// answers VK_INCOMPLETE and the loop starts again with a fresh count. A failing count query leaves
// the vector empty.
VkResult DriverDeviceExtensions(VkPhysicalDevice physical_device,
                                std::vector<VkExtensionProperties>& extensions) {
    auto& dispatch = VULKAN_HPP_DEFAULT_DISPATCHER;
    VkResult result = VK_INCOMPLETE;
    while (result == VK_INCOMPLETE) {
        uint32_t count = 0;
        result = dispatch.vkEnumerateDeviceExtensionProperties(physical_device, nullptr, &count, nullptr);
        if (result != VK_SUCCESS) {
            extensions.clear();
            return result;
        }
        extensions.resize(count);
        result = dispatch.vkEnumerateDeviceExtensionProperties(physical_device, nullptr, &count,
                                                               extensions.data());
        // The second call writes back how many entries it filled, which can be fewer than were
        // reserved; the surplus blank records are cut off.
        extensions.resize(count);
    }
    return result;
}

VkResult DriverCreateDevice(VkPhysicalDevice physical_device, const VkDeviceCreateInfo* info,
                            VkDevice* device) {
    return VULKAN_HPP_DEFAULT_DISPATCHER.vkCreateDevice(physical_device, info, nullptr, device);
}

// The real driver's functions are both the default and the initial current seam. `driver_seam`
// stays constant, so the default can be had again after any replacement.
constexpr DeviceCreationSeam driver_seam{&DriverVendorId, &DriverDeviceExtensions, &DriverCreateDevice};
DeviceCreationSeam current_seam = driver_seam;

constexpr std::size_t MAX_DEVICE_EXTENSIONS = 64;

} // namespace

const DeviceCreationSeam& DefaultDeviceCreationSeam() {
    return driver_seam;
}

// Returns a reference to the live variable, so a later SetDeviceCreationSeam shows through it.
// Copy the value to keep a snapshot.
const DeviceCreationSeam& CurrentDeviceCreationSeam() {
    return current_seam;
}

// Returns the seam that was in force, so that a caller can put it back afterwards. An Instance
// reads the seam while it is being constructed, so a replacement has to be set before that.
DeviceCreationSeam SetDeviceCreationSeam(const DeviceCreationSeam& seam) {
    const DeviceCreationSeam previous = current_seam;
    current_seam = seam;
    return previous;
}

// Appends names that are not yet listed and stops at 64 entries: with 63 enabled and two new
// names, the first is added and the second dropped. Only the pointers are stored, so the strings
// must live until the device has been created.
void AddProviderExtensions(std::vector<const char*>& enabled, const std::vector<const char*>& added) {
    for (const char* name : added) {
        if (enabled.size() >= MAX_DEVICE_EXTENSIONS) {
            return;
        }
        // Compares the text, since equal names from different providers need not share an address.
        const bool present = std::any_of(enabled.begin(), enabled.end(), [name](const char* entry) {
            return std::strcmp(entry, name) == 0;
        });
        if (!present) {
            enabled.push_back(name);
        }
    }
}

// Stops after listing the physical devices: no device is chosen and no logical device, queue or
// allocator exists. Methods that depend on those cannot be used on such an instance.
Instance::Instance(bool enable_validation, bool enable_crash_diagnostic)
    : instance{CreateInstance(Frontend::WindowSystemType::Headless, enable_validation,
                              enable_crash_diagnostic)},
      physical_devices{EnumeratePhysicalDevices(*instance)} {}

Instance::Instance(const Frontend::WindowSDL& window, int gpu_index, bool enable_validation,
                   bool enable_crash_diagnostic)
    : Instance(window.GetWindowInfo(), gpu_index, enable_validation, enable_crash_diagnostic) {}

// Unlike the constructor without a GPU index, this one goes through the full device set-up, with a
// default window description and crash diagnostics off.
Instance::Instance(int gpu_index, bool enable_validation)
    : Instance(Frontend::WindowSystemInfo{}, gpu_index, enable_validation, false) {}

Instance::Instance(const Frontend::WindowSystemInfo& window_info, int gpu_index,
                   bool enable_validation, bool enable_crash_diagnostic)
    : instance{CreateInstance(window_info.type, enable_validation, enable_crash_diagnostic)},
      physical_devices{EnumeratePhysicalDevices(*instance)} {
    if (enable_validation) {
        debug_callback = CreateDebugCallback(*instance);
    }
    // ChoosePhysicalDevice indexes the list without checking for emptiness, so this has to come
    // first.
    ASSERT_MSG(!physical_devices.empty(), "No physical devices found");
    LOG_INFO("Render.Vulkan", "Found {} physical devices", physical_devices.size());
    for (std::size_t i = 0; i < physical_devices.size(); ++i) {
        const vk::PhysicalDeviceProperties props = physical_devices[i].getProperties();
        std::printf("GPU %zu: %s (%s)\n", i, props.deviceName.data(),
                    vk::to_string(props.deviceType).c_str());
    }
    ChoosePhysicalDevice(gpu_index);

    // The extension names come first because CollectDeviceParameters logs them and CreateDevice
    // decides by them. `properties` must also be filled before CollectDeviceParameters, which
    // reads the version, model and type from it.
    GetSupportedExtensions();
    format_properties = GetFormatProperties(physical_device);
    properties = physical_device.getProperties();
    memory_properties = physical_device.getMemoryProperties();
    CollectDeviceParameters();
    // Packed versions compare as plain integers: 1.3.280 is 4206872, above the 4206592 of 1.3.0.
    // The check stands before CreateDevice, which chains the Vulkan 1.3 feature record without
    // asking for an extension, and after the logging, so a refused device is still described in
    // the log.
    ASSERT_MSG(properties.apiVersion >= VK_API_VERSION_1_3,
               "Vulkan {}.{} is required, but only {}.{} is supported by device!", 1, 3,
               VK_API_VERSION_MAJOR(properties.apiVersion),
               VK_API_VERSION_MINOR(properties.apiVersion));
    // Nothing of the GPU side can run without the device: stop here rather than later.
    const bool device_created = CreateDevice();
    ASSERT_MSG(device_created, "Could not create a Vulkan device on {} (see the log above)",
               properties.deviceName.data());
    // Needs `ext.memory_budget`, which CreateDevice has set by now.
    CollectPhysicalMemoryInfo();
    CollectImageFormatInfo();
    CollectToolingInfo();
}

// The allocator was created from the logical device and must go before it. The destructor body
// runs before the members are destroyed, so the device handle is still alive here.
Instance::~Instance() {
    DestroyMemoryAllocator(allocator);
    allocator = nullptr;
}

// A valid index wins outright, without any ranking. A negative index asks for the automatic choice
// silently, while one past the end, such as 2 with two devices, prints a notice first and then
// falls back to the same choice.
void Instance::ChoosePhysicalDevice(int gpu_index) {
    const std::size_t count = physical_devices.size();
    if (gpu_index >= 0 && static_cast<std::size_t>(gpu_index) < count) {
        physical_device = physical_devices[gpu_index];
    } else {
        if (gpu_index >= 0) {
            std::printf("GPU: selected GPU %d is not in the device list; choosing automatically\n",
                        gpu_index);
        }
        // One record per device in list order, so the index ChooseDevice returns applies to
        // `physical_devices` directly.
        std::vector<DeviceRankRecord> records;
        for (const vk::PhysicalDevice candidate : physical_devices) {
            records.push_back(RankRecordOf(candidate));
        }
        physical_device = physical_devices[ChooseDevice(records)];
    }
    std::printf("GPU: using %s\n", physical_device.getProperties().deviceName.data());
}

// Goes through the current seam, so a replaced seam determines which extensions the rest of the
// set-up sees.
void Instance::GetSupportedExtensions() {
    std::vector<VkExtensionProperties> extensions;
    const VkResult result = current_seam.enumerate_extensions(physical_device, extensions);
    // A failed query is only logged here and leaves the list empty; CreateDevice then refuses to
    // go on.
    if (result != VK_SUCCESS) {
        LOG_ERROR("Render.Vulkan", "Could not query supported extensions: {}",
                  vk::to_string(vk::Result{result}));
        return;
    }
    available_extensions.reserve(extensions.size());
    for (const VkExtensionProperties& extension : extensions) {
        available_extensions.emplace_back(extension.extensionName);
    }
}

// A linear search over the full names, meant for set-up; later decisions use the `ext` flags
// instead.
bool Instance::HasExtension(std::string_view name) const {
    return std::find(available_extensions.begin(), available_extensions.end(), name) !=
           available_extensions.end();
}

// Chains the driver record behind the general properties to learn which driver is running, then
// settles guest multisampling and logs the device.
void Instance::CollectDeviceParameters() {
    vk::PhysicalDeviceDriverProperties driver_properties{};
    vk::PhysicalDeviceProperties2 properties2{};
    properties2.pNext = &driver_properties;
    physical_device.getProperties2(&properties2);
    driver_id = driver_properties.driverID;
    driver_name = driver_properties.driverName.data();

    // Sets a global that code outside this class can read, so it applies to the whole process. The
    // driver and the environment variable decide together; the variable's pointer is null when it
    // is unset.
    AmdGpu::no_msaa =
        GuestMultisamplingOff(static_cast<uint32_t>(driver_id), std::getenv("ORVEX_NO_MSAA"));
    std::printf("GPU: guest multisampling %s\n",
                AmdGpu::no_msaa ? "off (single-sampled images; ORVEX_NO_MSAA=0 keeps it)" : "on");

    const uint32_t version = properties.apiVersion;
    LOG_INFO("Render.Vulkan", "GPU_Vendor: {}", driver_name);
    LOG_INFO("Render.Vulkan", "GPU_Model: {}", properties.deviceName.data());
    LOG_INFO("Render.Vulkan", "GPU_Integrated: {}",
             properties.deviceType == vk::PhysicalDeviceType::eIntegratedGpu ? "Yes" : "No");
    LOG_INFO("Render.Vulkan", "GPU_Vulkan_Driver: {} {}", driver_name, GetDriverVersionName());
    // Unpacks the version by hand: for 4206872, the shift by 22 gives 1, the shift by 12 gives
    // 1027, masked to 3, and the low twelve bits give 280, printed as 1.3.280.
    LOG_INFO("Render.Vulkan", "GPU_Vulkan_Version: {}.{}.{}", version >> 22,
             (version >> 12) & 0x3FF, version & 0xFFF);
    LOG_INFO("Render.Vulkan", "GPU_Vulkan_Extensions: {}", fmt::join(available_extensions, ", "));
}

std::string Instance::GetDriverVersionName() const {
    return DriverVersionName(static_cast<uint32_t>(driver_id), properties.driverVersion);
}

// What the device reports of the features the set-up looks at.
struct DeviceReport {
    // Head of the query chain. The records point at one another once QueryDeviceReport has run, so
    // the report is passed by reference; a copy would still point into the original.
    vk::PhysicalDeviceFeatures2 features2{};
    vk::PhysicalDeviceVulkan11Features vk11{};
    vk::PhysicalDeviceVulkan12Features vk12{};
    vk::PhysicalDeviceVulkan13Features vk13{};
    // From here on the records belong to extensions. One that was not chained keeps its zeros, so
    // a missing extension reads as a device with none of its features.
    vk::PhysicalDeviceRobustness2FeaturesEXT robustness2{};
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic_state_3{};
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT list_restart{};
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT atomic_float2{};
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR workgroup_layout{};
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT image_2d_view_of_3d{};
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock{};
    vk::PhysicalDeviceComputeShaderDerivativesFeaturesKHR derivatives{};
    vk::PhysicalDeviceShaderMixedFloatDotProductFeaturesVALVE mixed_dot{};
    vk::PhysicalDevicePipelineBinaryFeaturesKHR pipeline_binary{};
    vk::PhysicalDeviceMaintenance5FeaturesKHR maintenance5{};
    vk::PhysicalDevicePipelineExecutablePropertiesFeaturesKHR executable{};
};

// Runs the set-up in dependency order: the report feeds the extension choice, the choice feeds
// device creation, and the queues and allocator need the finished device. Returns false when the
// device has no extensions, no suitable queue families or fails to be created; the reason is in
// the log.
bool Instance::CreateDevice() {
    DeviceReport report;
    QueryDeviceReport(report);
    // Also catches a failed extension query, which leaves the same empty list.
    if (available_extensions.empty()) {
        LOG_CRITICAL("Render.Vulkan", "No extensions supported by device.");
        return false;
    }
    EnableDeviceExtensions(report);
    uint32_t sparse_family = 0;
    if (!ChooseQueueFamilies(sparse_family)) {
        return false;
    }
    // Keeps what the device reports, which can be more than CoreFeatures switches on.
    vk12_features = report.vk12;
    vk13_features = report.vk13;
    // The copies still point into `report`, a local of this function, so the links are cut before
    // it goes out of scope.
    vk12_features.pNext = vk13_features.pNext = nullptr;
    Dlss* const dlss = Dlss::Get();
    // The provider is optional. Its extensions have to join the list before the logical device is
    // created, since Vulkan cannot enable an extension afterwards; its initialization waits until
    // the device exists.
    if (dlss != nullptr) {
        std::vector<const char*> provider_extensions;
        dlss->AppendDeviceExtensions(*instance, physical_device, provider_extensions);
        AddProviderExtensions(enabled_extensions, provider_extensions);
    }
    if (!CreateLogicalDevice(report, sparse_family)) {
        return false;
    }
    // Loads the device-level entry points. The queue, allocator and provider steps below come
    // after it because they call through this dispatcher or take functions from it.
    VULKAN_HPP_DEFAULT_DISPATCHER.init(*device);
    if (dlss != nullptr) {
        dlss->Initialize(*instance, physical_device, *device);
    }
    // Looked up by name only when the extension was enabled. Callers must check the same flag
    // before they use the pointer.
    if (ext.attachment_feedback_loop) {
        cmd_set_attachment_feedback_loop_enable =
            reinterpret_cast<PFN_CmdSetAttachmentFeedbackLoopEnableEXT>(
                VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr(
                    *device, "vkCmdSetAttachmentFeedbackLoopEnableEXT"));
    }

    // The flag goes in as "extension enabled" and comes back as the result of the initialization.
    // The logical device was created with the earlier value, so this must stay after
    // CreateLogicalDevice.
    ext.pipeline_binary =
        InitializePipelineBinaryCache(*device, ext.pipeline_binary, pipeline_binary_key);

    graphics_queue = device->getQueue(queue_family_index, 0);
    // Presentation shares the graphics queue, so submissions and presents need common
    // synchronization: Vulkan requires access to one queue to be serialized by the application.
    present_queue = graphics_queue;
    // When the sparse family is the graphics family, this returns the same queue as
    // `graphics_queue`; otherwise it is the one queue requested from the second family.
    if (sparse_binding) {
        sparse_queue = device->getQueue(sparse_family, 0);
    }
    CreateAllocator();
    return true;
}

// Fills the report with one features query and the property members with one properties query. The
// property records are members of the instance and outlive the call, unlike the report.
void Instance::QueryDeviceReport(DeviceReport& report) {
    // Extension records are chained only when the device offers the extension: an unknown record in
    // a query chain is invalid.
    PNextChain features_chain{report.features2};
    features_chain.Append(report.vk11);
    features_chain.Append(report.vk12);
    features_chain.Append(report.vk13);
    const auto append_if = [&](std::string_view extension, auto& record) {
        if (HasExtension(extension)) {
            features_chain.Append(record);
        }
    };
    append_if(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME, report.robustness2);
    append_if(VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME, report.dynamic_state_3);
    append_if(VK_EXT_PRIMITIVE_TOPOLOGY_LIST_RESTART_EXTENSION_NAME, report.list_restart);
    append_if(VK_EXT_SHADER_ATOMIC_FLOAT_2_EXTENSION_NAME, report.atomic_float2);
    append_if(VK_KHR_WORKGROUP_MEMORY_EXPLICIT_LAYOUT_EXTENSION_NAME, report.workgroup_layout);
    append_if(VK_EXT_IMAGE_2D_VIEW_OF_3D_EXTENSION_NAME, report.image_2d_view_of_3d);
    append_if(VK_KHR_SHADER_CLOCK_EXTENSION_NAME, report.shader_clock);
    append_if("VK_KHR_compute_shader_derivatives", report.derivatives);
    append_if("VK_VALVE_shader_mixed_float_dot_product", report.mixed_dot);
    append_if("VK_KHR_pipeline_binary", report.pipeline_binary);
    append_if("VK_KHR_maintenance5", report.maintenance5);
    append_if(VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_EXTENSION_NAME, report.executable);
    // Must follow the last append, since the driver fills just the records linked at this moment.
    physical_device.getFeatures2(&report.features2);
    features = report.features2.features;

    vk::PhysicalDeviceProperties2 properties2{};
    PNextChain properties_chain{properties2};
    properties_chain.Append(vk11_props);
    properties_chain.Append(vk12_props);
    properties_chain.Append(vk13_props);
    // Push descriptors are an extension here, so their properties are chained only when offered;
    // otherwise the member keeps its previous contents.
    if (HasExtension(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME)) {
        properties_chain.Append(push_descriptor_props);
    }
    physical_device.getProperties2(&properties2);
    // The records are kept as members, so the links made for this one query are removed.
    vk11_props.pNext = vk12_props.pNext = vk13_props.pNext = push_descriptor_props.pNext = nullptr;
    LOG_INFO("Render.Vulkan", "Physical device subgroup size {}", vk11_props.subgroupSize);
}

// Turns the report and the environment switches into the list of extensions to enable, the `ext`
// flags and the feature records kept as members. CreateLogicalDevice reads all three, so it has to
// run afterwards.
void Instance::EnableDeviceExtensions(const DeviceReport& report) {
    DeviceOffer offer{.extensions = available_extensions,
                      .robust_buffer_access2 = bool(report.robustness2.robustBufferAccess2),
                      .robust_image_access2 = bool(report.robustness2.robustImageAccess2),
                      .null_descriptor = bool(report.robustness2.nullDescriptor),
                      .maintenance5 = bool(report.maintenance5.maintenance5),
                      .pipeline_binaries = bool(report.pipeline_binary.pipelineBinaries),
                      .mixed_float16_dot_float32 =
                          bool(report.mixed_dot.shaderMixedFloatDotProductFloat16AccFloat32)};
    // The two variables have opposite defaults: pipeline binaries are on unless the value begins
    // with 0, wave statistics are off unless it begins with 1.
    const DeviceExtensionSwitches switches{
        .amd_paths_off = AmdPathsOff::Current(),
        .pipeline_binaries = !EnvBeginsWith("ORVEX_PIPELINE_BINARIES", '0'),
        .wave_stats = EnvBeginsWith("ORVEX_WAVE_STATS", '1')};
    DeviceExtensionChoice choice = ChooseDeviceExtensions(offer, switches);
    for (const char* name : choice.enabled) {
        LOG_INFO("Render.Vulkan", "Enabling extension: {}", name);
    }
    for (const char* name : choice.unavailable) {
        LOG_WARNING("Render.Vulkan", "Extension {} unavailable.", name);
    }
    // A non-empty refusal means the device cannot be used and ends here with its text. The
    // available and missing extensions have been logged by then, which helps to explain it.
    ASSERT_MSG(choice.refusal.empty(), "{}", choice.refusal);
    enabled_extensions = std::move(choice.enabled);
    ext = choice.flags;

    if (switches.amd_paths_off & AmdPathsOff::SHADER_EXTENSIONS) {
        const char* barycentrics =
            ext.fragment_shader_barycentric ? "VK_KHR_fragment_shader_barycentric" : "none";
        std::printf("GPU: fragment barycentrics: %s\n", barycentrics);
    }
    // The feature records of the enabled extensions, as the device reported them.
    if (ext.dynamic_state_3) {
        // This and the blocks below copy a record only if its extension was enabled.
        // CreateLogicalDevice takes the single bits from these members, so a feature the device
        // lacks is not requested even though its extension is on.
        dynamic_state_3_features = report.dynamic_state_3;
        LOG_INFO("Render.Vulkan", "- extendedDynamicState3ColorWriteMask: {}",
                 dynamic_state_3_features.extendedDynamicState3ColorWriteMask);
    }
    if (ext.list_restart) {
        list_restart_features = report.list_restart;
        LOG_INFO("Render.Vulkan", "- primitiveTopologyListRestart: {}",
                 list_restart_features.primitiveTopologyListRestart);
        LOG_INFO("Render.Vulkan", "- primitiveTopologyPatchListRestart: {}",
                 list_restart_features.primitiveTopologyPatchListRestart);
    }
    if (ext.shader_atomic_float2) {
        shader_atomic_float2_features = report.atomic_float2;
        LOG_INFO("Render.Vulkan", "- shaderBufferFloat32AtomicMinMax: {}",
                 shader_atomic_float2_features.shaderBufferFloat32AtomicMinMax);
        LOG_INFO("Render.Vulkan", "- shaderImageFloat32AtomicMinMax: {}",
                 shader_atomic_float2_features.shaderImageFloat32AtomicMinMax);
    }
    if (ext.workgroup_memory_explicit_layout) {
        workgroup_memory_explicit_layout_features = report.workgroup_layout;
        const auto& w = workgroup_memory_explicit_layout_features;
        LOG_INFO("Render.Vulkan", "- workgroupMemoryExplicitLayout: {}", w.workgroupMemoryExplicitLayout);
        LOG_INFO("Render.Vulkan", "- workgroupMemoryExplicitLayoutScalarBlockLayout: {}",
                 w.workgroupMemoryExplicitLayoutScalarBlockLayout);
        LOG_INFO("Render.Vulkan", "- workgroupMemoryExplicitLayout16BitAccess: {}",
                 w.workgroupMemoryExplicitLayout16BitAccess);
    }
    if (ext.image_2d_view_of_3d) {
        image_2d_view_of_3d_features = report.image_2d_view_of_3d;
        LOG_INFO("Render.Vulkan", "- image2DViewOf3D: {}", image_2d_view_of_3d_features.image2DViewOf3D);
        LOG_INFO("Render.Vulkan", "- sampler2DViewOf3D: {}",
                 image_2d_view_of_3d_features.sampler2DViewOf3D);
    }
    if (ext.compute_shader_derivatives) {
        compute_shader_derivatives_features = report.derivatives;
    }
    if (ext.shader_clock) {
        shader_clock_features = report.shader_clock;
        LOG_INFO("Render.Vulkan", "- shaderSubgroupClock: {}", shader_clock_features.shaderSubgroupClock);
    }
    if (ext.pipeline_executable_properties) {
        pipeline_executable_properties_features = report.executable;
    }
}

// Returns false with a logged reason when no usable combination exists. `sparse_family` is
// meaningful only when `sparse_binding` ends up true, and CreateDevice and CreateLogicalDevice
// test that flag before using it.
bool Instance::ChooseQueueFamilies(uint32_t& sparse_family) {
    std::vector<QueueFamilyReport> families;
    for (const vk::QueueFamilyProperties& family : physical_device.getQueueFamilyProperties()) {
        // The position in this list is the Vulkan family index, so entries must not be skipped or
        // reordered.
        families.push_back({static_cast<uint32_t>(family.queueFlags), family.queueCount});
    }
    // The qualification is required: the member function of the same name would hide the free one.
    const QueueFamilyChoice choice = Vulkan::ChooseQueueFamilies(families);
    if (!choice.refusal.empty()) {
        LOG_CRITICAL("Render.Vulkan", "{}", choice.refusal);
        return false;
    }
    queue_family_index = choice.graphics;
    sparse_family = choice.sparse;
    // Sparse binding is optional: without a family that binds sparse memory the buffer cache keeps
    // to ordinary buffers.
    sparse_binding = choice.sparse_binding;
    if (!sparse_binding) {
        std::printf("GPU: sparse binding unavailable; buffers use ordinary memory\n");
    }
    return true;
}

namespace {

// The core features switched on: exactly these of what the device reports, everything else off.
struct CoreFeatures {
    // The request starts with everything zero, meaning off.
    vk::PhysicalDeviceFeatures2 features2{};
    vk::PhysicalDeviceVulkan11Features vk11{};
    vk::PhysicalDeviceVulkan12Features vk12{};
    vk::PhysicalDeviceVulkan13Features vk13{};

    // Copies feature by feature, so nothing the device lacks is requested; vkCreateDevice would
    // fail with VK_ERROR_FEATURE_NOT_PRESENT. A feature that shaders or commands newly depend on
    // needs a line here as well: seeing it in `features` or `vk12_features` shows only that the
    // device has it, not that it is on.
    explicit CoreFeatures(const DeviceReport& report) {
        const vk::PhysicalDeviceFeatures& r = report.features2.features;
        vk::PhysicalDeviceFeatures& e = features2.features;
        e.robustBufferAccess = r.robustBufferAccess;
        e.imageCubeArray = r.imageCubeArray;
        e.independentBlend = r.independentBlend;
        e.geometryShader = r.geometryShader;
        e.tessellationShader = r.tessellationShader;
        e.sampleRateShading = r.sampleRateShading;
        e.dualSrcBlend = r.dualSrcBlend;
        e.logicOp = r.logicOp;
        e.multiDrawIndirect = r.multiDrawIndirect;
        e.depthClamp = r.depthClamp;
        e.depthBiasClamp = r.depthBiasClamp;
        e.fillModeNonSolid = r.fillModeNonSolid;
        e.depthBounds = r.depthBounds;
        e.wideLines = r.wideLines;
        e.multiViewport = r.multiViewport;
        e.samplerAnisotropy = r.samplerAnisotropy;
        e.vertexPipelineStoresAndAtomics = r.vertexPipelineStoresAndAtomics;
        e.fragmentStoresAndAtomics = r.fragmentStoresAndAtomics;
        e.shaderImageGatherExtended = r.shaderImageGatherExtended;
        e.shaderStorageImageExtendedFormats = r.shaderStorageImageExtendedFormats;
        e.shaderStorageImageMultisample = r.shaderStorageImageMultisample;
        e.shaderStorageImageWriteWithoutFormat = r.shaderStorageImageWriteWithoutFormat;
        e.shaderStorageImageArrayDynamicIndexing = r.shaderStorageImageArrayDynamicIndexing;
        e.shaderClipDistance = r.shaderClipDistance;
        e.shaderFloat64 = r.shaderFloat64;
        e.shaderInt64 = r.shaderInt64;
        e.shaderInt16 = r.shaderInt16;
        // The two sparse features are passed on here independently of whether a queue family for
        // sparse binding was found.
        e.sparseBinding = r.sparseBinding;
        e.sparseResidencyBuffer = r.sparseResidencyBuffer;

        vk11.storageBuffer16BitAccess = report.vk11.storageBuffer16BitAccess;
        vk11.shaderDrawParameters = report.vk11.shaderDrawParameters;

        const vk::PhysicalDeviceVulkan12Features& r12 = report.vk12;
        vk12.samplerMirrorClampToEdge = r12.samplerMirrorClampToEdge;
        vk12.drawIndirectCount = r12.drawIndirectCount;
        vk12.storageBuffer8BitAccess = r12.storageBuffer8BitAccess;
        vk12.shaderBufferInt64Atomics = r12.shaderBufferInt64Atomics;
        vk12.shaderSharedInt64Atomics = r12.shaderSharedInt64Atomics;
        vk12.shaderFloat16 = r12.shaderFloat16;
        vk12.shaderInt8 = r12.shaderInt8;
        vk12.scalarBlockLayout = r12.scalarBlockLayout;
        vk12.uniformBufferStandardLayout = r12.uniformBufferStandardLayout;
        vk12.separateDepthStencilLayouts = r12.separateDepthStencilLayouts;
        vk12.hostQueryReset = r12.hostQueryReset;
        vk12.timelineSemaphore = r12.timelineSemaphore;
        vk12.bufferDeviceAddress = r12.bufferDeviceAddress;
        vk12.shaderOutputLayer = r12.shaderOutputLayer;

        const vk::PhysicalDeviceVulkan13Features& r13 = report.vk13;
        vk13.robustImageAccess = r13.robustImageAccess;
        vk13.shaderDemoteToHelperInvocation = r13.shaderDemoteToHelperInvocation;
        vk13.subgroupSizeControl = r13.subgroupSizeControl;
        vk13.synchronization2 = r13.synchronization2;
        vk13.dynamicRendering = r13.dynamicRendering;
        vk13.shaderIntegerDotProduct = r13.shaderIntegerDotProduct;
        vk13.maintenance4 = r13.maintenance4;
    }
};

} // namespace

// Builds the feature chain and the queue requests on the stack and creates the device through the
// seam. The create info holds pointers to these locals, so they must all stay in scope until the
// call returns.
bool Instance::CreateLogicalDevice(const DeviceReport& report, uint32_t sparse_family) {
    static constexpr float queue_priorities[] = {1.0f};
    std::vector<vk::DeviceQueueCreateInfo> queue_infos;
    queue_infos.emplace_back(vk::DeviceQueueCreateFlags{}, queue_family_index, 1, queue_priorities);
    // Vulkan does not allow two queue requests for the same family, so the second is added only
    // for a separate one. With graphics in family 0 and sparse binding in family 2 there are two
    // requests; with both in family 0, one.
    if (sparse_binding && sparse_family != queue_family_index) {
        queue_infos.emplace_back(vk::DeviceQueueCreateFlags{}, sparse_family, 1, queue_priorities);
    }

    CoreFeatures core{report};
    // Two kinds of record follow. Those set to VK_TRUE request the feature outright, and their
    // condition is the `ext` flag tested when the chain is built; those copied from a member
    // request just the bits the device reported.
    vk::PhysicalDeviceCustomBorderColorFeaturesEXT border_color{};
    border_color.customBorderColors = VK_TRUE;
    border_color.customBorderColorWithoutFormat = VK_TRUE;
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic_state_3_enabled{};
    dynamic_state_3_enabled.extendedDynamicState3ColorWriteMask =
        dynamic_state_3_features.extendedDynamicState3ColorWriteMask;
    // Depth clip control and depth clip enable are separate extensions with their own flags, so a
    // device may get either record without the other.
    vk::PhysicalDeviceDepthClipControlFeaturesEXT clip_control{};
    clip_control.depthClipControl = VK_TRUE;
    vk::PhysicalDeviceDepthClipEnableFeaturesEXT clip_enable{};
    clip_enable.depthClipEnable = VK_TRUE;
    vk::PhysicalDeviceRobustness2FeaturesEXT robustness2_enabled{};
    robustness2_enabled.robustBufferAccess2 = VK_TRUE;
    robustness2_enabled.robustImageAccess2 = VK_TRUE;
    robustness2_enabled.nullDescriptor = VK_TRUE;
    vk::PhysicalDeviceVertexInputDynamicStateFeaturesEXT vertex_input{};
    vertex_input.vertexInputDynamicState = VK_TRUE;
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT list_restart_enabled{};
    list_restart_enabled.primitiveTopologyListRestart = list_restart_features.primitiveTopologyListRestart;
    list_restart_enabled.primitiveTopologyPatchListRestart =
        list_restart_features.primitiveTopologyPatchListRestart;
    vk::PhysicalDeviceFragmentShaderBarycentricFeaturesKHR barycentric{};
    barycentric.fragmentShaderBarycentric = VK_TRUE;
    vk::PhysicalDeviceProvokingVertexFeaturesEXT provoking{};
    provoking.provokingVertexLast = VK_TRUE;
    vk::PhysicalDeviceVertexAttributeDivisorFeaturesEXT divisor{};
    divisor.vertexAttributeInstanceRateDivisor = VK_TRUE;
    vk::PhysicalDeviceMaintenance5FeaturesKHR maintenance5_enabled{};
    maintenance5_enabled.maintenance5 = VK_TRUE;
    vk::PhysicalDevicePipelineBinaryFeaturesKHR pipeline_binary_enabled{};
    pipeline_binary_enabled.pipelineBinaries = VK_TRUE;
    vk::PhysicalDeviceMaintenance8FeaturesKHR maintenance8_enabled{};
    maintenance8_enabled.maintenance8 = VK_TRUE;
    vk::PhysicalDeviceAttachmentFeedbackLoopLayoutFeaturesEXT feedback_layout{};
    feedback_layout.attachmentFeedbackLoopLayout = VK_TRUE;
    vk::PhysicalDeviceAttachmentFeedbackLoopDynamicStateFeaturesEXT feedback_dynamic{};
    feedback_dynamic.attachmentFeedbackLoopDynamicState = VK_TRUE;
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT atomic_float2_enabled{};
    atomic_float2_enabled.shaderBufferFloat32AtomicMinMax =
        shader_atomic_float2_features.shaderBufferFloat32AtomicMinMax;
    atomic_float2_enabled.shaderImageFloat32AtomicMinMax =
        shader_atomic_float2_features.shaderImageFloat32AtomicMinMax;
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR workgroup_enabled{};
    workgroup_enabled.workgroupMemoryExplicitLayout =
        workgroup_memory_explicit_layout_features.workgroupMemoryExplicitLayout;
    workgroup_enabled.workgroupMemoryExplicitLayoutScalarBlockLayout =
        workgroup_memory_explicit_layout_features.workgroupMemoryExplicitLayoutScalarBlockLayout;
    workgroup_enabled.workgroupMemoryExplicitLayout16BitAccess =
        workgroup_memory_explicit_layout_features.workgroupMemoryExplicitLayout16BitAccess;
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT view_of_3d_enabled{};
    view_of_3d_enabled.image2DViewOf3D = image_2d_view_of_3d_features.image2DViewOf3D;
    view_of_3d_enabled.sampler2DViewOf3D = image_2d_view_of_3d_features.sampler2DViewOf3D;
    vk::PhysicalDeviceImageViewMinLodFeaturesEXT min_lod{};
    min_lod.minLod = VK_TRUE;
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock_enabled{};
    shader_clock_enabled.shaderSubgroupClock = shader_clock_features.shaderSubgroupClock;
    vk::PhysicalDeviceComputeShaderDerivativesFeaturesKHR derivatives_enabled{};
    derivatives_enabled.computeDerivativeGroupQuads =
        compute_shader_derivatives_features.computeDerivativeGroupQuads;
    derivatives_enabled.computeDerivativeGroupLinear =
        compute_shader_derivatives_features.computeDerivativeGroupLinear;
    vk::PhysicalDeviceShaderMixedFloatDotProductFeaturesVALVE mixed_dot_enabled{};
    mixed_dot_enabled.shaderMixedFloatDotProductFloat16AccFloat32 = VK_TRUE;
    vk::PhysicalDevicePipelineExecutablePropertiesFeaturesKHR executable_enabled{};
    executable_enabled.pipelineExecutableInfo =
        pipeline_executable_properties_features.pipelineExecutableInfo;

    // The core record heads the chain and the rest is linked behind it. Unlike the query in
    // QueryDeviceReport, this chain carries what is to be switched on.
    PNextChain chain{core.features2};
    // Takes the record by reference, because the chain stores its address; a by-value parameter
    // would leave a dangling pointer.
    const auto chain_if = [&](bool condition, auto& record) {
        if (condition) {
            chain.Append(record);
        }
    };
    // The three core records need no condition, as the constructor has already insisted on Vulkan
    // 1.3.
    chain.Append(core.vk11);
    chain.Append(core.vk12);
    chain.Append(core.vk13);
    chain_if(ext.custom_border_color, border_color);
    chain_if(ext.dynamic_state_3, dynamic_state_3_enabled);
    chain_if(ext.depth_clip_control, clip_control);
    chain_if(ext.depth_clip_enable, clip_enable);
    chain.Append(robustness2_enabled);
    chain_if(ext.vertex_input_dynamic_state, vertex_input);
    chain_if(ext.list_restart, list_restart_enabled);
    chain_if(ext.fragment_shader_barycentric, barycentric);
    chain_if(ext.provoking_vertex, provoking);
    chain.Append(divisor);
    chain_if(ext.maintenance5, maintenance5_enabled);
    chain_if(ext.pipeline_binary, pipeline_binary_enabled);
    chain_if(ext.maintenance8, maintenance8_enabled);
    // Both records hang on one flag: the layout feature and the dynamic state that toggles it are
    // used together.
    chain_if(ext.attachment_feedback_loop, feedback_layout);
    chain_if(ext.attachment_feedback_loop, feedback_dynamic);
    chain_if(ext.shader_atomic_float2, atomic_float2_enabled);
    chain_if(ext.workgroup_memory_explicit_layout, workgroup_enabled);
    chain_if(ext.image_2d_view_of_3d, view_of_3d_enabled);
    chain_if(ext.image_view_min_lod, min_lod);
    chain_if(ext.shader_clock, shader_clock_enabled);
    chain_if(ext.compute_shader_derivatives, derivatives_enabled);
    chain_if(ext.mixed_float_dot_product, mixed_dot_enabled);
    chain_if(ext.pipeline_executable_properties, executable_enabled);

    vk::DeviceCreateInfo device_info{};
    // The core features travel in the chain, so pEnabledFeatures must stay null; Vulkan forbids
    // giving both.
    device_info.pNext = &core.features2;
    device_info.queueCreateInfoCount = static_cast<uint32_t>(queue_infos.size());
    device_info.pQueueCreateInfos = queue_infos.data();
    device_info.enabledExtensionCount = static_cast<uint32_t>(enabled_extensions.size());
    device_info.ppEnabledExtensionNames = enabled_extensions.data();

    // The C++ wrapper converts to a reference to the same structure, so no copy is made and the
    // seam receives the plain C type.
    const VkDeviceCreateInfo& raw_info = device_info;
    VkDevice created = VK_NULL_HANDLE;
    const VkResult result = current_seam.create_device(physical_device, &raw_info, &created);
    // Reports the driver's result and leaves `device` untouched; the constructor turns the false
    // into a fatal message.
    if (result != VK_SUCCESS) {
        LOG_CRITICAL("Render.Vulkan", "Failed to create device: {}", vk::to_string(vk::Result{result}));
        return false;
    }
    using DeviceDeleter = vk::ObjectDestroy<vk::NoParent, VULKAN_HPP_DEFAULT_DISPATCHER_TYPE>;
    // Takes ownership of the raw handle. The null allocation callbacks match those
    // DriverCreateDevice passes, as Vulkan requires creation and destruction to agree on them.
    device = vk::UniqueDevice{vk::Device{created}, DeviceDeleter{nullptr, VULKAN_HPP_DEFAULT_DISPATCHER}};
    return true;
}

// Needs the created device and the dispatcher's loaded entry points, so it is the last step of
// CreateDevice. The version given is the minimum the constructor checks for, not the device's own,
// which may be higher.
void Instance::CreateAllocator() {
    const MemoryAllocatorCreateInfo info{
        .instance = *instance,
        .physical_device = physical_device,
        .device = *device,
        .vulkan_api_version = VK_API_VERSION_1_3,
        .buffer_device_address = true,
        .get_instance_proc_addr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetInstanceProcAddr,
        .get_device_proc_addr = VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr,
    };
    const vk::Result result = CreateMemoryAllocator(info, &allocator);
    if (result != vk::Result::eSuccess) {
        UNREACHABLE_MSG("Failed to initialize VMA with error {}", vk::to_string(result));
    }
}

// Computes the memory budget at start-up and the list of heaps that count towards it.
// GetDeviceMemoryUsage and GetDeviceMemoryBudgetNow later sum over exactly these heaps.
void Instance::CollectPhysicalMemoryInfo() {
    vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    vk::PhysicalDeviceMemoryProperties2 memory2{};
    // Chained only when the extension is enabled. Otherwise the figures below stay zero, and the
    // flag passed to ComputeMemoryBudget says that they carry no information.
    if (ext.memory_budget) {
        memory2.pNext = &budget;
    }
    physical_device.getMemoryProperties2(&memory2);
    const vk::PhysicalDeviceMemoryProperties& memory = memory2.memoryProperties;
    std::vector<MemoryHeapReport> heaps;
    // Keeps the driver's heap order, since the heap numbers in `valid_heaps` are later used to
    // index the driver's arrays.
    for (uint32_t i = 0; i < memory.memoryHeapCount; ++i) {
        heaps.push_back({
            .size = memory.memoryHeaps[i].size,
            .device_local = bool(memory.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal),
            .usage = budget.heapUsage[i],
            .budget = budget.heapBudget[i],
        });
    }
    const bool integrated = properties.deviceType == vk::PhysicalDeviceType::eIntegratedGpu;
    MemoryBudget result = ComputeMemoryBudget(heaps, integrated, ext.memory_budget);
    total_memory_budget = result.total;
    valid_heaps = std::move(result.valid_heaps);
}

namespace {

// The driver's current per-heap usage and budget (needs the memory budget extension).
vk::PhysicalDeviceMemoryBudgetPropertiesEXT QueryMemoryBudget(vk::PhysicalDevice physical_device) {
    vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    vk::PhysicalDeviceMemoryProperties2 memory2{};
    memory2.pNext = &budget;
    physical_device.getMemoryProperties2(&memory2);
    return budget;
}

} // namespace

// With the budget extension the result is the driver's estimate for the process, so it can include
// memory the allocator did not hand out. Without it only the allocator's own share is counted, and
// the two figures are not directly comparable.
uint64_t Instance::GetDeviceMemoryUsage() const {
    uint64_t usage = 0;
    if (!ext.memory_budget) {
        // No driver figures: what the allocator itself holds.
        for (const uint32_t heap : valid_heaps) {
            usage += AllocatedHeapBytes(allocator, heap);
        }
        return usage;
    }
    // Queried afresh on each call, because the figures change while the program runs.
    const vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget = QueryMemoryBudget(physical_device);
    for (const uint32_t heap : valid_heaps) {
        // With counted heaps 0 and 2 using 300 and 50 bytes, the sum is 350; heap 1 is left out
        // whatever it holds.
        usage += budget.heapUsage[heap];
    }
    return usage;
}

// Returns the driver's present budget for the counted heaps. It can fall or rise as other
// processes take or release memory, so a caller should not keep it for long.
uint64_t Instance::GetDeviceMemoryBudgetNow() const {
    uint64_t total = 0;
    if (!ext.memory_budget) {
        // No driver figures: what the caches may use of the counted heaps, as at start-up (the
        // whole heaps would leave nothing to the system).
        return total_memory_budget;
    }
    const vk::PhysicalDeviceMemoryBudgetPropertiesEXT budget = QueryMemoryBudget(physical_device);
    for (const uint32_t heap : valid_heaps) {
        total += budget.heapBudget[heap];
    }
    return total;
}

// Lists attached tools such as capture layers, for the log alone. The drivers matched by the first
// test are not asked, and a failed query is logged without stopping the set-up.
void Instance::CollectToolingInfo() const {
    if (IsAmdOrIntelProprietary(static_cast<uint32_t>(driver_id))) {
        return;
    }
    const auto [result, tools] = physical_device.getToolProperties();
    if (result != vk::Result::eSuccess) {
        LOG_ERROR("Render.Vulkan", "Could not get Vulkan tool properties: {}", vk::to_string(result));
        return;
    }
    for (const vk::PhysicalDeviceToolProperties& tool : tools) {
        LOG_INFO("Render.Vulkan", "Attached debugging tool: {}", tool.name.data());
    }
}

// Runs one probe whose result is kept, then compares the guest formats with the device for the
// log. Depends on the table from GetFormatProperties.
void Instance::CollectImageFormatInfo() {
    vk::PhysicalDeviceImageFormatInfo2 probe{};
    // One block-compressed format stands for the rest: if the device accepts a sampled, optimally
    // tiled 2D BC1 image with the block-texel-view flag, support is taken as given.
    probe.format = vk::Format::eBc1RgbaUnormBlock;
    probe.type = vk::ImageType::e2D;
    probe.tiling = vk::ImageTiling::eOptimal;
    probe.usage = vk::ImageUsageFlagBits::eSampled;
    probe.flags = vk::ImageCreateFlagBits::eBlockTexelViewCompatible;
    vk::ImageFormatProperties2 probe_result{};
    block_texel_view_support =
        physical_device.getImageFormatProperties2(&probe, &probe_result) == vk::Result::eSuccess;
    LOG_INFO("Render.Vulkan", "Block Texel View support: {}", block_texel_view_support ? "Yes" : "No");

    // Everything below only produces warnings, so it is skipped when they would be discarded. Work
    // with a lasting effect belongs above this line.
    if (!Common::Log::ShouldLog(Common::Log::Level::warn)) {
        return;
    }
    // Leaves the required bits the device lacks: with sampling and blending required and only
    // sampling present, the result is blending. An empty result means full support.
    const auto missing_of = [this](vk::Format format, vk::FormatFeatureFlags2 required) {
        return required & ~GetFormatFeatureFlags(format);
    };
    for (const auto& entry : LiverpoolToVK::SurfaceFormats()) {
        // Guest formats without a Vulkan counterpart have nothing to check.
        if (entry.vk_format == vk::Format::eUndefined) {
            continue;
        }
        const vk::FormatFeatureFlags2 missing = missing_of(entry.vk_format, entry.flags);
        if (missing) {
            LOG_WARNING("Render.Vulkan",
                        "Surface format data_format={}, number_format={} is not fully supported "
                        "(vk_format={}, missing features={})",
                        entry.data_format, entry.number_format, vk::to_string(entry.vk_format),
                        vk::to_string(missing));
        }
    }
    for (const auto& entry : LiverpoolToVK::DepthFormats()) {
        if (entry.vk_format == vk::Format::eUndefined) {
            continue;
        }
        const vk::FormatFeatureFlags2 missing = missing_of(entry.vk_format, entry.flags);
        if (missing) {
            LOG_WARNING("Render.Vulkan",
                        "Depth format z_format={}, stencil_format={} is not fully supported "
                        "(vk_format={}, missing features={})",
                        entry.z_format, entry.stencil_format, vk::to_string(entry.vk_format),
                        vk::to_string(missing));
        }
    }
}

// Looks up the table filled at construction and does not query the driver. Asking about a format
// outside it is a programming error and asserts.
vk::FormatFeatureFlags2 Instance::GetFormatFeatureFlags(vk::Format format) const {
    const auto it = format_properties.find(format);
    ASSERT_MSG(it != format_properties.end(), "Properties of format {} have not been queried.",
               vk::to_string(format));
    // Merges image and buffer capabilities, so one test serves textures and vertex or texel
    // buffers. Linear tiling is left out: a format usable only with linear images does not count
    // as supported for them.
    return it->second.optimalTilingFeatures | it->second.bufferFeatures;
}

// True when no wanted bit is missing, hence also when nothing is wanted. An undefined format
// passes before the lookup, so it needs no table entry.
bool Instance::IsFormatSupported(vk::Format format, vk::FormatFeatureFlags2 wanted) const {
    if (format == vk::Format::eUndefined) {
        return true;
    }
    return !(wanted & ~GetFormatFeatureFlags(format));
}

// Returns the format itself if it supports everything wanted, else the first substitute that does.
// Substitutes go through the same lookup, so each must be in the format table.
vk::Format Instance::GetSupportedFormat(vk::Format format, vk::FormatFeatureFlags2 wanted) const {
    if (IsFormatSupported(format, wanted)) {
        return format;
    }
    // The sRGB formats fall back to the same channels without the sRGB conversion, so values are
    // then read and written as stored.
    static constexpr vk::Format r8_substitutes[] = {vk::Format::eR8Unorm};
    static constexpr vk::Format r8g8_substitutes[] = {vk::Format::eR8G8Unorm};
    // Tried in this order, so D24S8 is preferred over D32S8. Both keep the stencil and have at
    // least the depth bits of D16, but their texel layout differs from the guest's.
    static constexpr vk::Format d16s8_substitutes[] = {vk::Format::eD24UnormS8Uint,
                                                       vk::Format::eD32SfloatS8Uint};
    std::span<const vk::Format> substitutes;
    switch (format) {
    case vk::Format::eR8Srgb:
        substitutes = r8_substitutes;
        break;
    case vk::Format::eR8G8Srgb:
        substitutes = r8g8_substitutes;
        break;
    case vk::Format::eD16UnormS8Uint:
        substitutes = d16s8_substitutes;
        break;
    default:
        break;
    }
    for (const vk::Format substitute : substitutes) {
        if (IsFormatSupported(substitute, wanted)) {
            return substitute;
        }
    }
    // With no fitting substitute the original comes back unchanged, so the result alone does not
    // prove support; a caller that depends on it has to ask IsFormatSupported.
    return format;
}

} // namespace Vulkan
