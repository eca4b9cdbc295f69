// The host GPU context: the Vulkan instance, the chosen physical device, the logical device with its
// queues, the memory allocator, what the device reports, one flag per optional capability, the
// format-support table and the memory budget. Built once at GPU start-up; read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_device_extensions.h"
#include "video_core/renderer_vulkan/vk_memory_allocator_seam.h"
#include "video_core/renderer_vulkan/window_system_info.h"

namespace Frontend {
class WindowSDL;
}

namespace Vulkan {

struct DeviceReport;

// What device creation asks of the physical device and the driver, in one place: the vendor, the
// device extensions offered, and the create call. Tests put in their own to present another
// device or a failing driver.
struct DeviceCreationSeam {
    uint32_t (*vendor_id)(VkPhysicalDevice physical_device);
    VkResult (*enumerate_extensions)(VkPhysicalDevice physical_device,
                                     std::vector<VkExtensionProperties>& extensions);
    VkResult (*create_device)(VkPhysicalDevice physical_device, const VkDeviceCreateInfo* info,
                              VkDevice* device);
};

// The driver's own answers, through the default dispatcher.
const DeviceCreationSeam& DefaultDeviceCreationSeam();
const DeviceCreationSeam& CurrentDeviceCreationSeam();
// Puts `seam` in place and returns the one it replaces.
DeviceCreationSeam SetDeviceCreationSeam(const DeviceCreationSeam& seam);

// Adds the provider's extension names to the device's list: names already there are skipped, and
// the list holds at most 64 names.
void AddProviderExtensions(std::vector<const char*>& enabled, const std::vector<const char*>& added);

class Instance {
public:
    // The full bring-up for a window. `gpu_index` names a device of the list; a negative or
    // out-of-list index chooses automatically.
    explicit Instance(const Frontend::WindowSystemInfo& window_info, int gpu_index,
                      bool enable_validation, bool enable_crash_diagnostic);
    // The same for the program's window.
    explicit Instance(const Frontend::WindowSDL& window, int gpu_index, bool enable_validation,
                      bool enable_crash_diagnostic);
    // The full bring-up without a window.
    explicit Instance(int gpu_index, bool enable_validation);
    // Only the instance and the device list (for listing devices): no device is chosen or created.
    explicit Instance(bool enable_validation, bool enable_crash_diagnostic);
    ~Instance();

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    vk::Instance GetInstance() const {
        return *instance;
    }
    vk::PhysicalDevice GetPhysicalDevice() const {
        return physical_device;
    }
    vk::Device GetDevice() const {
        return *device;
    }
    VmaAllocator GetAllocator() const {
        return allocator;
    }
    vk::Queue GetGraphicsQueue() const {
        return graphics_queue;
    }
    vk::Queue GetPresentQueue() const {
        return present_queue;
    }
    // Null when the device has no sparse-binding queue (IsSparseBindingSupported is false).
    vk::Queue GetSparseQueue() const {
        return sparse_queue;
    }
    uint32_t GetQueueFamilyIndex() const {
        return queue_family_index;
    }
    vk::DriverId GetDriverID() const {
        return driver_id;
    }
    const std::string& GetDriverName() const {
        return driver_name;
    }
    uint64_t GetTotalMemoryBudget() const {
        return total_memory_budget;
    }
    const std::vector<uint32_t>& GetValidHeaps() const {
        return valid_heaps;
    }
    const std::vector<vk::PhysicalDevice>& GetPhysicalDevices() const {
        return physical_devices;
    }
    const std::vector<std::string>& GetAvailableExtensions() const {
        return available_extensions;
    }
    // The device extensions passed to device creation, in that order.
    const std::vector<const char*>& GetEnabledExtensions() const {
        return enabled_extensions;
    }

    const vk::PhysicalDeviceProperties& GetProperties() const {
        return properties;
    }
    const vk::PhysicalDeviceLimits& GetLimits() const {
        return properties.limits;
    }
    const vk::PhysicalDeviceMemoryProperties& GetMemoryProperties() const {
        return memory_properties;
    }
    const vk::PhysicalDeviceVulkan11Properties& GetVk11Properties() const {
        return vk11_props;
    }
    const vk::PhysicalDeviceVulkan12Properties& GetVk12Properties() const {
        return vk12_props;
    }
    const vk::PhysicalDeviceVulkan13Properties& GetVk13Properties() const {
        return vk13_props;
    }
    const vk::PhysicalDevicePushDescriptorPropertiesKHR& GetPushDescriptorProperties() const {
        return push_descriptor_props;
    }
    const vk::PhysicalDeviceFeatures& GetFeatures() const {
        return features;
    }
    const vk::PhysicalDeviceVulkan12Features& GetVk12Features() const {
        return vk12_features;
    }
    const vk::PhysicalDeviceVulkan13Features& GetVk13Features() const {
        return vk13_features;
    }
    const vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT& GetDynamicState3Features() const {
        return dynamic_state_3_features;
    }
    const vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT& GetShaderAtomicFloat2Features() const {
        return shader_atomic_float2_features;
    }
    const vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR&
    GetWorkgroupMemoryExplicitLayoutFeatures() const {
        return workgroup_memory_explicit_layout_features;
    }
    const vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT& GetImage2DViewOf3DFeatures() const {
        return image_2d_view_of_3d_features;
    }
    const vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT& GetListRestartFeatures() const {
        return list_restart_features;
    }
    const vk::PhysicalDeviceShaderClockFeaturesKHR& GetShaderClockFeatures() const {
        return shader_clock_features;
    }
    const vk::PhysicalDeviceComputeShaderDerivativesFeaturesKHR&
    GetComputeShaderDerivativesFeatures() const {
        return compute_shader_derivatives_features;
    }
    const vk::PhysicalDevicePipelineExecutablePropertiesFeaturesKHR&
    GetPipelineExecutablePropertiesFeatures() const {
        return pipeline_executable_properties_features;
    }
    const vk::PipelineBinaryKeyKHR& GetPipelineBinaryKey() const {
        return pipeline_binary_key;
    }

    bool IsCustomBorderColorSupported() const { return ext.custom_border_color; }
    bool IsFragmentShaderBarycentricSupported() const { return ext.fragment_shader_barycentric; }
    bool IsAmdShaderExplicitVertexParameterSupported() const { return ext.amd_shader_explicit_vertex_parameter; }
    bool IsDepthClipControlSupported() const { return ext.depth_clip_control; }
    bool IsDepthClipEnableSupported() const { return ext.depth_clip_enable; }
    bool IsDynamicState3Supported() const { return ext.dynamic_state_3; }
    bool IsDepthRangeUnrestrictedSupported() const { return ext.depth_range_unrestricted; }
    bool IsVertexInputDynamicStateSupported() const { return ext.vertex_input_dynamic_state; }
    bool IsListRestartSupported() const { return ext.list_restart; }
    bool IsProvokingVertexSupported() const { return ext.provoking_vertex; }
    bool IsShaderStencilExportSupported() const { return ext.shader_stencil_export; }
    bool IsImageLoadStoreLodSupported() const { return ext.image_load_store_lod; }
    bool IsAmdGcnShaderSupported() const { return ext.amd_gcn_shader; }
    bool IsAmdShaderTrinaryMinmaxSupported() const { return ext.amd_shader_trinary_minmax; }
    bool IsNvFramebufferMixedSamplesSupported() const { return ext.nv_framebuffer_mixed_samples; }
    bool IsAmdMixedAttachmentSamplesSupported() const { return ext.amd_mixed_attachment_samples; }
    bool IsShaderAtomicFloatSupported() const { return ext.shader_atomic_float; }
    bool IsShaderAtomicFloat2Supported() const { return ext.shader_atomic_float2; }
    bool IsWorkgroupMemoryExplicitLayoutSupported() const { return ext.workgroup_memory_explicit_layout; }
    bool IsMaintenance5Supported() const { return ext.maintenance5; }
    bool IsPipelineBinarySupported() const { return ext.pipeline_binary; }
    bool IsMaintenance8Supported() const { return ext.maintenance8; }
    bool IsAttachmentFeedbackLoopSupported() const { return ext.attachment_feedback_loop; }
    bool IsImage2DViewOf3DSupported() const { return ext.image_2d_view_of_3d; }
    bool IsImageViewMinLodSupported() const { return ext.image_view_min_lod; }
    bool IsShaderClockSupported() const { return ext.shader_clock; }
    bool IsPipelineExecutablePropertiesSupported() const { return ext.pipeline_executable_properties; }
    bool IsAmdShaderInfoSupported() const { return ext.amd_shader_info; }
    bool IsComputeShaderDerivativesSupported() const { return ext.compute_shader_derivatives; }
    bool IsMixedFloatDotProductSupported() const { return ext.mixed_float_dot_product; }
    bool IsMemoryBudgetSupported() const { return ext.memory_budget; }
    // A sparse-binding queue exists; without it buffers cannot be bound sparsely.
    bool IsSparseBindingSupported() const { return sparse_binding; }
    bool IsBlockTexelViewSupported() const { return block_texel_view_support; }

    // Device memory in use and the budget now, summed over the counted heaps. Without the budget
    // extension: the allocator's own figures and the start-up budget (the heaps less the reserve).
    uint64_t GetDeviceMemoryUsage() const;
    uint64_t GetDeviceMemoryBudgetNow() const;
    std::string GetDriverVersionName() const;

    // Optimal-tiling and buffer features of a format of the table; any other format but Undefined
    // stops the process.
    vk::FormatFeatureFlags2 GetFormatFeatureFlags(vk::Format format) const;
    // True for Undefined, or when the format has every wanted feature.
    bool IsFormatSupported(vk::Format format, vk::FormatFeatureFlags2 wanted) const;
    // The format itself when supported, else the first supported substitute, else the format.
    vk::Format GetSupportedFormat(vk::Format format, vk::FormatFeatureFlags2 wanted) const;

private:
    void ChoosePhysicalDevice(int gpu_index);
    void GetSupportedExtensions();
    void CollectDeviceParameters();
    bool CreateDevice();
    void QueryDeviceReport(DeviceReport& report);
    void EnableDeviceExtensions(const DeviceReport& report);
    bool ChooseQueueFamilies(uint32_t& sparse_family);
    bool CreateLogicalDevice(const DeviceReport& report, uint32_t sparse_family);
    void CreateAllocator();
    void CollectPhysicalMemoryInfo();
    void CollectImageFormatInfo();
    void CollectToolingInfo() const;
    bool HasExtension(std::string_view name) const;

    vk::UniqueInstance instance;
    vk::PhysicalDevice physical_device;
    vk::UniqueDevice device;
    vk::PhysicalDeviceProperties properties{};
    vk::PhysicalDeviceMemoryProperties memory_properties{};
    vk::PhysicalDeviceVulkan11Properties vk11_props{};
    vk::PhysicalDeviceVulkan12Properties vk12_props{};
    vk::PhysicalDeviceVulkan13Properties vk13_props{};
    vk::PhysicalDevicePushDescriptorPropertiesKHR push_descriptor_props{};
    vk::PhysicalDeviceFeatures features{};
    vk::PhysicalDeviceVulkan12Features vk12_features{};
    vk::PhysicalDeviceVulkan13Features vk13_features{};
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic_state_3_features{};
    vk::PhysicalDeviceShaderAtomicFloat2FeaturesEXT shader_atomic_float2_features{};
    vk::PhysicalDeviceWorkgroupMemoryExplicitLayoutFeaturesKHR workgroup_memory_explicit_layout_features{};
    vk::PhysicalDeviceImage2DViewOf3DFeaturesEXT image_2d_view_of_3d_features{};
    vk::PhysicalDevicePrimitiveTopologyListRestartFeaturesEXT list_restart_features{};
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock_features{};
    vk::PhysicalDeviceComputeShaderDerivativesFeaturesKHR compute_shader_derivatives_features{};
    vk::PhysicalDevicePipelineExecutablePropertiesFeaturesKHR pipeline_executable_properties_features{};
    vk::DriverId driver_id{};
    vk::UniqueDebugUtilsMessengerEXT debug_callback;
    std::string driver_name;
    VmaAllocator allocator = nullptr;
    vk::Queue present_queue;
    vk::Queue graphics_queue;
    vk::Queue sparse_queue;
    std::vector<vk::PhysicalDevice> physical_devices;
    std::vector<std::string> available_extensions;
    std::vector<const char*> enabled_extensions;
    std::unordered_map<vk::Format, vk::FormatProperties3> format_properties;
    uint32_t queue_family_index = 0;

    DeviceExtensionFlags ext{}; // one flag per optional extension

    vk::PipelineBinaryKeyKHR pipeline_binary_key{};
    bool sparse_binding = false;
    bool block_texel_view_support = false;
    uint64_t total_memory_budget = 0;
    std::vector<uint32_t> valid_heaps;
};

} // namespace Vulkan
