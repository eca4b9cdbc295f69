// The host device's shader capabilities that every compilation receives (64 bytes, compared and
// stored raw by the shader cache to notice a changed device), and the plain record of device
// properties it is built from.
#pragma once

#include <array>
#include <cstddef>

#include "common/types.h"

namespace Shader {

struct Profile {
    u32 max_viewport_width = 0;
    u32 max_viewport_height = 0;
    u32 max_shared_memory_size = 0;
    u32 supported_spirv = 0x00010600;
    u32 subgroup_size = 0;
    u32 memory_page_bits = 0;
    u8 support_int8 = 0;
    u8 support_int16 = 0;
    u8 support_int64 = 0;
    u8 support_float16 = 0;
    u8 support_float64 = 0;
    u8 support_separate_denorm_behavior = 0;
    u8 support_separate_rounding_mode = 0;
    u8 support_fp16_denorm_preserve = 0;
    u8 support_fp16_denorm_flush = 0;
    u8 support_fp16_round_to_zero = 0;
    u8 support_fp32_denorm_preserve = 0;
    u8 support_fp32_denorm_flush = 0;
    u8 support_fp32_round_to_zero = 0;
    u8 support_fp64_denorm_preserve = 0;
    u8 support_fp64_denorm_flush = 0;
    u8 support_fp64_round_to_zero = 0;
    u8 support_fp16_signed_zero_inf_nan_preserve = 0;
    u8 support_fp32_signed_zero_inf_nan_preserve = 0;
    u8 support_fp64_signed_zero_inf_nan_preserve = 0;
    u8 support_image_load_store_lod = 0;
    u8 support_gcn_shader = 0;
    u8 support_trinary_minmax = 0;
    u8 support_buffer_fp32_atomic_min_max = 0;
    u8 support_image_fp32_atomic_min_max = 0;
    u8 support_buffer_int64_atomics = 0;
    u8 support_shared_int64_atomics = 0;
    u8 support_workgroup_explicit_layout_16bit = 0;
    u8 support_explicit_vertex_parameter = 0;
    u8 support_fragment_barycentric = 0;
    u8 support_shader_clock = 0;
    std::array<u8, 2> reserved{};
    u8 barycentric_needs_workaround = 0;
    u8 interpolated_integer_fix = 0;
    u8 is_nvidia_driver = 0;
    u8 needs_buffer_offsets = 0;
    u8 is_driver_28 = 0;
    u8 is_nvidia_proprietary = 0;
    u8 support_stencil_export = 0;
    u8 lighting_test = 0;

    // Byte for byte, the reserved bytes included.
    bool operator==(const Profile& other) const;
};
static_assert(sizeof(Profile) == 64);
static_assert(offsetof(Profile, support_int8) == 24 &&
              offsetof(Profile, support_separate_denorm_behavior) == 29 &&
              offsetof(Profile, support_fp16_denorm_preserve) == 31 &&
              offsetof(Profile, support_fp16_signed_zero_inf_nan_preserve) == 40 &&
              offsetof(Profile, support_image_load_store_lod) == 43 &&
              offsetof(Profile, support_buffer_fp32_atomic_min_max) == 46 &&
              offsetof(Profile, support_buffer_int64_atomics) == 48 &&
              offsetof(Profile, support_workgroup_explicit_layout_16bit) == 50 &&
              offsetof(Profile, support_shader_clock) == 53 && offsetof(Profile, reserved) == 54 &&
              offsetof(Profile, barycentric_needs_workaround) == 56 &&
              offsetof(Profile, lighting_test) == 63);

// Choices the record implies without a field of their own.
// The shader interpolates its inputs itself from the three per-vertex values: the hosts whose
// barycentric extension needs the workaround.
constexpr bool NeedsManualInterpolation(const Profile& profile) {
    return profile.barycentric_needs_workaround != 0;
}
// 8-bit normalised colour exports are lowered by a small bias so that the host's conversion rounds
// them as the console does: the drivers counted as NVIDIA's.
constexpr bool NeedsUnorm8ExportBias(const Profile& profile) {
    return profile.is_nvidia_driver != 0;
}

// Float-controls independence as the device reports it (the host API's codes).
enum class FloatControlsIndependence : u32 {
    Only32Bit = 0,
    All = 1,
    None = 2,
};

// Host driver ids that change generated code.
inline constexpr u32 DriverIdNvidiaProprietary = 4;
inline constexpr u32 DriverId28 = 28;

// What the device reports and which features and extensions were enabled, as plain values.
struct DeviceProperties {
    u32 max_viewport_width = 0;
    u32 max_viewport_height = 0;
    u32 max_compute_shared_memory_size = 0;
    u32 subgroup_size = 0;
    u64 min_storage_buffer_offset_alignment = 0;
    u32 driver_id = 0;
    bool shader_int8 = false;
    bool shader_int16 = false;
    bool shader_int64 = false;
    bool shader_float16 = false;
    bool shader_float64 = false;
    FloatControlsIndependence denorm_behavior_independence = FloatControlsIndependence::None;
    FloatControlsIndependence rounding_mode_independence = FloatControlsIndependence::None;
    bool denorm_preserve_float16 = false;
    bool denorm_flush_to_zero_float16 = false;
    bool rounding_mode_rtz_float16 = false;
    bool denorm_preserve_float32 = false;
    bool denorm_flush_to_zero_float32 = false;
    bool rounding_mode_rtz_float32 = false;
    bool denorm_preserve_float64 = false;
    bool denorm_flush_to_zero_float64 = false;
    bool rounding_mode_rtz_float64 = false;
    bool signed_zero_inf_nan_preserve_float16 = false;
    bool signed_zero_inf_nan_preserve_float32 = false;
    bool signed_zero_inf_nan_preserve_float64 = false;
    // Enabled AMD shader extensions.
    bool amd_image_load_store_lod = false;
    bool amd_gcn_shader = false;
    bool amd_trinary_minmax = false;
    bool amd_explicit_vertex_parameter = false;
    // Features whose extension is enabled too.
    bool buffer_fp32_atomic_min_max = false;
    bool image_fp32_atomic_min_max = false;
    bool buffer_int64_atomics = false;
    bool shared_int64_atomics = false;
    bool workgroup_explicit_layout_16bit = false;
    bool fragment_barycentric = false;
    bool shader_subgroup_clock = false;
    bool stencil_export = false;
    // Bit n: logical stage n (SwStage) may use subgroup operations.
    u32 subgroup_stages = 0;
    // Storage-image arrays may be indexed by values computed at run time (feature enabled).
    bool storage_image_array_dynamic_indexing = false;
};

// The profile of a device. `interp_int_fix` is the value of ORVEX_INTERP_INT_FIX (nullptr when
// unset); `memory_page_bits` is the log2 of the buffer cache's page size.
Profile MakeProfile(const DeviceProperties& device, u32 memory_page_bits, bool lighting_test,
                    const char* interp_int_fix);
// The same with ORVEX_INTERP_INT_FIX read once per process.
Profile MakeProfile(const DeviceProperties& device, u32 memory_page_bits, bool lighting_test);

} // namespace Shader
