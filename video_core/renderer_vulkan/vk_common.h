// The one way into Vulkan-Hpp for the GPU side. Every source that uses Vulkan includes this header
// (the Vulkan library's precompiled header is made from it), never <vulkan/vulkan.hpp> directly, so
// that every translation unit sees the same configuration:
// - the process-wide default dynamic dispatcher, filled from the loader opened at run time;
// - results returned, never thrown, and never asserted inside Vulkan-Hpp (callers decide);
// - no static Vulkan prototypes, so nothing links the loader by accident.
// It also hides the naming differences of the 1.3.239 headers (loader class and dispatcher in vk::)
// and declares the few records those headers lack.
#pragma once

#ifndef VULKAN_HPP_DISPATCH_LOADER_DYNAMIC
#define VULKAN_HPP_DISPATCH_LOADER_DYNAMIC 1
#endif
#ifndef VULKAN_HPP_NO_EXCEPTIONS
#define VULKAN_HPP_NO_EXCEPTIONS
#endif
#ifndef VULKAN_HPP_ASSERT_ON_RESULT
#define VULKAN_HPP_ASSERT_ON_RESULT static_cast<void>
#endif
#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif

#include <cstdint>

#include <vulkan/vulkan.hpp>

// Newer headers moved the loader and the dispatcher into vk::detail; offer those names here.
#if VK_HEADER_VERSION < 301
namespace vk::detail {
using ::vk::DispatchLoaderDynamic;
using ::vk::DynamicLoader;
inline DispatchLoaderDynamic& defaultDispatchLoaderDynamic = ::vk::defaultDispatchLoaderDynamic;
} // namespace vk::detail
#endif

// Records of extensions newer than these headers. Each block is skipped once the headers define the
// extension themselves. Layouts and structure-type numbers follow the Vulkan registry.
namespace vk {

#ifndef VK_EXT_layer_settings
enum class LayerSettingTypeEXT : uint32_t {
    eBool32 = 0,
    eInt32 = 1,
    eInt64 = 2,
    eUint32 = 3,
    eUint64 = 4,
    eFloat32 = 5,
    eFloat64 = 6,
    eString = 7,
};

struct LayerSettingEXT {
    const char* pLayerName = nullptr;
    const char* pSettingName = nullptr;
    LayerSettingTypeEXT type = LayerSettingTypeEXT::eBool32;
    uint32_t valueCount = 0;
    const void* pValues = nullptr;
};

struct LayerSettingsCreateInfoEXT {
    static constexpr StructureType structureType = static_cast<StructureType>(1000496000);
    StructureType sType = structureType;
    const void* pNext = nullptr;
    uint32_t settingCount = 0;
    const LayerSettingEXT* pSettings = nullptr;
};
#define ORVEX_VK_EXT_LAYER_SETTINGS_EXTENSION_NAME "VK_EXT_layer_settings"
#else
#define ORVEX_VK_EXT_LAYER_SETTINGS_EXTENSION_NAME VK_EXT_LAYER_SETTINGS_EXTENSION_NAME
#endif

#ifndef VK_KHR_maintenance5
struct PhysicalDeviceMaintenance5FeaturesKHR {
    static constexpr StructureType structureType = static_cast<StructureType>(1000470000);
    StructureType sType = structureType;
    void* pNext = nullptr;
    Bool32 maintenance5 = VK_FALSE;
};

struct PipelineCreateFlags2CreateInfoKHR {
    static constexpr StructureType structureType = static_cast<StructureType>(1000470005);
    StructureType sType = structureType;
    const void* pNext = nullptr;
    uint64_t flags = 0;
};
#endif

#ifndef VK_KHR_maintenance8
struct PhysicalDeviceMaintenance8FeaturesKHR {
    static constexpr StructureType structureType = static_cast<StructureType>(1000574000);
    StructureType sType = structureType;
    void* pNext = nullptr;
    Bool32 maintenance8 = VK_FALSE;
};
#endif

#ifndef VK_KHR_pipeline_binary
constexpr uint32_t MaxPipelineBinaryKeySizeKHR = 32;

struct PhysicalDevicePipelineBinaryFeaturesKHR {
    static constexpr StructureType structureType = static_cast<StructureType>(1000483000);
    StructureType sType = structureType;
    void* pNext = nullptr;
    Bool32 pipelineBinaries = VK_FALSE;
};

struct PipelineBinaryKeyKHR {
    static constexpr StructureType structureType = static_cast<StructureType>(1000483003);
    StructureType sType = structureType;
    void* pNext = nullptr;
    uint32_t keySize = 0;
    uint8_t key[MaxPipelineBinaryKeySizeKHR] = {};
};

struct PipelineCreateInfoKHR {
    static constexpr StructureType structureType = static_cast<StructureType>(1000483007);
    StructureType sType = structureType;
    void* pNext = nullptr;
};

using PFN_GetPipelineKeyKHR = VkResult(VKAPI_PTR*)(VkDevice device,
                                                    const PipelineCreateInfoKHR* pPipelineCreateInfo,
                                                    PipelineBinaryKeyKHR* pPipelineKey);

// The records and entry points of VK_KHR_pipeline_binary beyond the key and its query.
using PipelineBinaryKHR = uint64_t;

struct PipelineBinaryDataKHR {
    size_t dataSize = 0;
    void* pData = nullptr;
};

struct PipelineBinaryKeysAndDataKHR {
    uint32_t binaryCount = 0;
    const PipelineBinaryKeyKHR* pPipelineBinaryKeys = nullptr;
    const PipelineBinaryDataKHR* pPipelineBinaryData = nullptr;
};

struct PipelineBinaryCreateInfoKHR {
    static constexpr StructureType structureType = static_cast<StructureType>(1000483004);
    StructureType sType = structureType;
    const void* pNext = nullptr;
    const PipelineBinaryKeysAndDataKHR* pKeysAndDataInfo = nullptr;
    VkPipeline pipeline = VK_NULL_HANDLE;
    const PipelineCreateInfoKHR* pPipelineCreateInfo = nullptr;
};

struct PipelineBinaryInfoKHR {
    static constexpr StructureType structureType = static_cast<StructureType>(1000483005);
    StructureType sType = structureType;
    const void* pNext = nullptr;
    uint32_t binaryCount = 0;
    const PipelineBinaryKHR* pPipelineBinaries = nullptr;
};

struct ReleaseCapturedPipelineDataInfoKHR {
    static constexpr StructureType structureType = static_cast<StructureType>(1000483006);
    StructureType sType = structureType;
    void* pNext = nullptr;
    VkPipeline pipeline = VK_NULL_HANDLE;
};

struct PipelineBinaryDataInfoKHR {
    static constexpr StructureType structureType = static_cast<StructureType>(1000483008);
    StructureType sType = structureType;
    void* pNext = nullptr;
    PipelineBinaryKHR pipelineBinary = 0;
};

struct PipelineBinaryHandlesInfoKHR {
    static constexpr StructureType structureType = static_cast<StructureType>(1000483009);
    StructureType sType = structureType;
    const void* pNext = nullptr;
    uint32_t pipelineBinaryCount = 0;
    PipelineBinaryKHR* pPipelineBinaries = nullptr;
};

using PFN_CreatePipelineBinariesKHR = VkResult(VKAPI_PTR*)(
    VkDevice device, const PipelineBinaryCreateInfoKHR* pCreateInfo,
    const VkAllocationCallbacks* pAllocator, PipelineBinaryHandlesInfoKHR* pBinaries);
using PFN_DestroyPipelineBinaryKHR = void(VKAPI_PTR*)(VkDevice device,
                                                      PipelineBinaryKHR pipelineBinary,
                                                      const VkAllocationCallbacks* pAllocator);
using PFN_GetPipelineBinaryDataKHR = VkResult(VKAPI_PTR*)(
    VkDevice device, const PipelineBinaryDataInfoKHR* pInfo,
    PipelineBinaryKeyKHR* pPipelineBinaryKey, size_t* pPipelineBinaryDataSize,
    void* pPipelineBinaryData);
using PFN_ReleaseCapturedPipelineDataKHR = VkResult(VKAPI_PTR*)(
    VkDevice device, const ReleaseCapturedPipelineDataInfoKHR* pInfo,
    const VkAllocationCallbacks* pAllocator);

constexpr uint64_t PipelineCreate2CaptureDataBitKHR = 0x80000000ull;
#endif

#ifndef VK_EXT_attachment_feedback_loop_dynamic_state
struct PhysicalDeviceAttachmentFeedbackLoopDynamicStateFeaturesEXT {
    static constexpr StructureType structureType = static_cast<StructureType>(1000524000);
    StructureType sType = structureType;
    void* pNext = nullptr;
    Bool32 attachmentFeedbackLoopDynamicState = VK_FALSE;
};
#endif

#ifndef VK_KHR_compute_shader_derivatives
// The KHR extension promoted the NV one unchanged (same structure type and layout).
using PhysicalDeviceComputeShaderDerivativesFeaturesKHR = PhysicalDeviceComputeShaderDerivativesFeaturesNV;
#endif

#ifndef VK_VALVE_shader_mixed_float_dot_product
struct PhysicalDeviceShaderMixedFloatDotProductFeaturesVALVE {
    static constexpr StructureType structureType = static_cast<StructureType>(1000673000);
    StructureType sType = structureType;
    void* pNext = nullptr;
    Bool32 shaderMixedFloatDotProductFloat16AccFloat32 = VK_FALSE;
    Bool32 shaderMixedFloatDotProductFloat16AccFloat16 = VK_FALSE;
    Bool32 shaderMixedFloatDotProductBFloat16Acc = VK_FALSE;
    Bool32 shaderMixedFloatDotProductFloat8AccFloat32 = VK_FALSE;
};
#endif

} // namespace vk

namespace Vulkan {

// Builds a pNext chain from records of any kind: each appended record goes at the end. Records stay
// owned by the caller and must outlive every use of the chain.
class PNextChain {
public:
    template <typename Head>
    explicit PNextChain(Head& head) : tail{PNextSlot(head)} {}

    template <typename Record>
    void Append(Record& record) {
        *tail = &record;
        tail = PNextSlot(record);
    }

private:
    template <typename Record>
    static void** PNextSlot(Record& record) {
        return const_cast<void**>(reinterpret_cast<const void* const*>(&record.pNext));
    }

    void** tail;
};

} // namespace Vulkan
