/*
 * Flattens what the Vulkan instance reports about its device into plain values and makes the
 * shader compiler's profile from them. ShaderDeviceProperties gathers limits, features and
 * extension support, and CacheProfile adds the settings that do not come from the device. Nothing
 * is cached here, so each call asks the instance again.
 */
#include "video_core/renderer_vulkan/vk_shader_profile.h"

#include <cstdlib>
#include <utility>

#include "shader_recompiler/stage.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_lighting_test.h"

namespace Vulkan {

// Mostly a field-by-field transfer. Where a capability comes from an extension with its own
// feature bits, both the extension and the bit must be present before it is reported.
Shader::DeviceProperties ShaderDeviceProperties(const Instance& instance) {
    const vk::PhysicalDeviceLimits& limits = instance.GetLimits();
    const vk::PhysicalDeviceVulkan12Properties& vk12 = instance.GetVk12Properties();
    const vk::PhysicalDeviceVulkan12Features& features12 = instance.GetVk12Features();
    const vk::PhysicalDeviceFeatures& features = instance.GetFeatures();
    // The cast keeps the number, so the recompiler's enum has to list its values in Vulkan's
    // order: 32-bit only is 0, all is 1 and none is 2.
    const auto independence = [](vk::ShaderFloatControlsIndependence value) {
        return static_cast<Shader::FloatControlsIndependence>(static_cast<u32>(value));
    };
    Shader::DeviceProperties d;
    d.max_viewport_width = limits.maxViewportDimensions[0];
    d.max_viewport_height = limits.maxViewportDimensions[1];
    d.max_compute_shared_memory_size = limits.maxComputeSharedMemorySize;
    d.subgroup_size = instance.GetVk11Properties().subgroupSize;
    d.min_storage_buffer_offset_alignment = limits.minStorageBufferOffsetAlignment;
    d.driver_id = static_cast<u32>(instance.GetDriverID());
    d.shader_int8 = features12.shaderInt8;
    d.shader_int16 = features.shaderInt16;
    d.shader_int64 = features.shaderInt64;
    d.shader_float16 = features12.shaderFloat16;
    d.shader_float64 = features.shaderFloat64;
    d.denorm_behavior_independence = independence(vk12.denormBehaviorIndependence);
    d.rounding_mode_independence = independence(vk12.roundingModeIndependence);
    d.denorm_preserve_float16 = vk12.shaderDenormPreserveFloat16;
    d.denorm_flush_to_zero_float16 = vk12.shaderDenormFlushToZeroFloat16;
    d.rounding_mode_rtz_float16 = vk12.shaderRoundingModeRTZFloat16;
    d.denorm_preserve_float32 = vk12.shaderDenormPreserveFloat32;
    d.denorm_flush_to_zero_float32 = vk12.shaderDenormFlushToZeroFloat32;
    d.rounding_mode_rtz_float32 = vk12.shaderRoundingModeRTZFloat32;
    d.denorm_preserve_float64 = vk12.shaderDenormPreserveFloat64;
    d.denorm_flush_to_zero_float64 = vk12.shaderDenormFlushToZeroFloat64;
    d.rounding_mode_rtz_float64 = vk12.shaderRoundingModeRTZFloat64;
    d.signed_zero_inf_nan_preserve_float16 = vk12.shaderSignedZeroInfNanPreserveFloat16;
    d.signed_zero_inf_nan_preserve_float32 = vk12.shaderSignedZeroInfNanPreserveFloat32;
    d.signed_zero_inf_nan_preserve_float64 = vk12.shaderSignedZeroInfNanPreserveFloat64;
    d.amd_image_load_store_lod = instance.IsImageLoadStoreLodSupported();
    d.amd_gcn_shader = instance.IsAmdGcnShaderSupported();
    d.amd_trinary_minmax = instance.IsAmdShaderTrinaryMinmaxSupported();
    d.amd_explicit_vertex_parameter = instance.IsAmdShaderExplicitVertexParameterSupported();
    const auto& atomic_float2 = instance.GetShaderAtomicFloat2Features();
    // An extension can be present while a single feature of it is not, so the support flag alone
    // would claim too much. The same pairing is used for the 16-bit workgroup layout and the
    // subgroup clock below.
    d.buffer_fp32_atomic_min_max =
        instance.IsShaderAtomicFloat2Supported() && atomic_float2.shaderBufferFloat32AtomicMinMax;
    d.image_fp32_atomic_min_max =
        instance.IsShaderAtomicFloat2Supported() && atomic_float2.shaderImageFloat32AtomicMinMax;
    d.buffer_int64_atomics = features12.shaderBufferInt64Atomics;
    d.shared_int64_atomics = features12.shaderSharedInt64Atomics;
    d.workgroup_explicit_layout_16bit =
        instance.IsWorkgroupMemoryExplicitLayoutSupported() &&
        instance.GetWorkgroupMemoryExplicitLayoutFeatures().workgroupMemoryExplicitLayout16BitAccess;
    d.fragment_barycentric = instance.IsFragmentShaderBarycentricSupported();
    d.shader_subgroup_clock =
        instance.IsShaderClockSupported() && instance.GetShaderClockFeatures().shaderSubgroupClock;
    d.stencil_export = instance.IsShaderStencilExportSupported();
    // Vulkan's stage bits are translated into a mask indexed by the recompiler's SwStage, because
    // the two number their stages differently. A supported stage whose SwStage value is n sets bit
    // n, so a value of 3 adds 8 to the mask.
    const vk::ShaderStageFlags subgroup_stages = instance.GetVk11Properties().subgroupSupportedStages;
    const std::pair<vk::ShaderStageFlagBits, Shader::SwStage> stage_bits[] = {
        {vk::ShaderStageFlagBits::eFragment, Shader::SwStage::Fragment},
        {vk::ShaderStageFlagBits::eTessellationControl, Shader::SwStage::TessellationControl},
        {vk::ShaderStageFlagBits::eTessellationEvaluation, Shader::SwStage::TessellationEval},
        {vk::ShaderStageFlagBits::eVertex, Shader::SwStage::Vertex},
        {vk::ShaderStageFlagBits::eGeometry, Shader::SwStage::Geometry},
        {vk::ShaderStageFlagBits::eCompute, Shader::SwStage::Compute},
    };
    // Stages absent from the table, such as mesh or ray tracing ones, are dropped. Bits are added
    // with |=, so the result builds on the default that DeviceProperties gives the field.
    for (const auto& [bit, stage] : stage_bits) {
        if (subgroup_stages & bit) {
            d.subgroup_stages |= 1u << static_cast<u32>(stage);
        }
    }
    d.storage_image_array_dynamic_indexing = features.shaderStorageImageArrayDynamicIndexing;
    return d;
}

// The block size is passed through as a log2 value, not as bytes. The environment text goes to
// MakeProfile unparsed, as a null pointer when the variable is unset, so telling unset from empty
// is left to MakeProfile.
Shader::Profile CacheProfile(const Instance& instance, u32 sparse_block_bits) {
    // Only the Dref bit of the lighting mask counts here; other bits that are set do not influence
    // the profile.
    const bool dref_off = (LightingTest::Current() & LightingTest::Dref) != 0;
    return Shader::MakeProfile(ShaderDeviceProperties(instance), sparse_block_bits, dref_off,
                               std::getenv("ORVEX_INTERP_INT_FIX"));
}

} // namespace Vulkan
