/*
 * Condenses the reported device properties into the profile that compilations receive. Most fields
 * are straight copies, with bools stored as 0 or 1; a few are derived from the driver id, the
 * offset alignment or an environment override. The shorter MakeProfile fetches that override and
 * passes it to the longer one, whose result depends on its arguments alone.
 */
#include "shader_recompiler/profile.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace Shader {

bool Profile::operator==(const Profile& other) const {
    // Comparing raw memory works because the fields fill all 64 bytes without padding: six u32
    // make 24, and 40 single bytes follow.
    return std::memcmp(this, &other, sizeof(Profile)) == 0;
}

Profile MakeProfile(const DeviceProperties& d, u32 memory_page_bits, bool lighting_test,
                    const char* interp_int_fix) {
    const bool nvidia_proprietary = d.driver_id == DriverIdNvidiaProprietary;
    // Fields not assigned below keep their defaults: supported_spirv its constant, the reserved
    // bytes 0. The latter matters because they take part in the comparison.
    Profile p{};
    p.max_viewport_width = d.max_viewport_width;
    p.max_viewport_height = d.max_viewport_height;
    p.max_shared_memory_size = d.max_compute_shared_memory_size;
    p.subgroup_size = d.subgroup_size;
    p.memory_page_bits = memory_page_bits;
    p.support_int8 = d.shader_int8;
    p.support_int16 = d.shader_int16;
    p.support_int64 = d.shader_int64;
    p.support_float16 = d.shader_float16;
    p.support_float64 = d.shader_float64;
    // Only32Bit counts as support as well as All; None alone gives 0.
    p.support_separate_denorm_behavior =
        d.denorm_behavior_independence != FloatControlsIndependence::None;
    p.support_separate_rounding_mode =
        d.rounding_mode_independence != FloatControlsIndependence::None;
    p.support_fp16_denorm_preserve = d.denorm_preserve_float16;
    p.support_fp16_denorm_flush = d.denorm_flush_to_zero_float16;
    p.support_fp16_round_to_zero = d.rounding_mode_rtz_float16;
    p.support_fp32_denorm_preserve = d.denorm_preserve_float32;
    p.support_fp32_denorm_flush = d.denorm_flush_to_zero_float32;
    p.support_fp32_round_to_zero = d.rounding_mode_rtz_float32;
    p.support_fp64_denorm_preserve = d.denorm_preserve_float64;
    p.support_fp64_denorm_flush = d.denorm_flush_to_zero_float64;
    p.support_fp64_round_to_zero = d.rounding_mode_rtz_float64;
    p.support_fp16_signed_zero_inf_nan_preserve = d.signed_zero_inf_nan_preserve_float16;
    p.support_fp32_signed_zero_inf_nan_preserve = d.signed_zero_inf_nan_preserve_float32;
    p.support_fp64_signed_zero_inf_nan_preserve = d.signed_zero_inf_nan_preserve_float64;
    p.support_image_load_store_lod = d.amd_image_load_store_lod;
    p.support_gcn_shader = d.amd_gcn_shader;
    p.support_trinary_minmax = d.amd_trinary_minmax;
    p.support_buffer_fp32_atomic_min_max = d.buffer_fp32_atomic_min_max;
    p.support_image_fp32_atomic_min_max = d.image_fp32_atomic_min_max;
    p.support_buffer_int64_atomics = d.buffer_int64_atomics;
    p.support_shared_int64_atomics = d.shared_int64_atomics;
    p.support_workgroup_explicit_layout_16bit = d.workgroup_explicit_layout_16bit;
    p.support_explicit_vertex_parameter = d.amd_explicit_vertex_parameter;
    p.support_fragment_barycentric = d.fragment_barycentric;
    p.support_shader_clock = d.shader_subgroup_clock;
    // On the proprietary driver, fragment_barycentric decides between this workaround and the
    // default of the integer fix below, so without an override at most one of them is set.
    p.barycentric_needs_workaround = d.fragment_barycentric && nvidia_proprietary;
    // An override wins over the device, and only its first character counts: "1" turns the fix on,
    // while "0", "true" or an empty string turns it off even where the driver would default to it.
    p.interpolated_integer_fix = interp_int_fix != nullptr
                                     ? interp_int_fix[0] == '1'
                                     : !d.fragment_barycentric && nvidia_proprietary;
    // Wider than is_nvidia_proprietary: driver 28 gets what depends on this flag, such as the
    // unorm8 export bias, but not the two interpolation settings above.
    p.is_nvidia_driver = nvidia_proprietary || d.driver_id == DriverId28;
    // An alignment of 4 gives 0, one of 16 gives 1.
    p.needs_buffer_offsets = d.min_storage_buffer_offset_alignment > 4;
    p.is_driver_28 = d.driver_id == DriverId28;
    p.is_nvidia_proprietary = nvidia_proprietary;
    p.support_stencil_export = d.stencil_export;
    p.lighting_test = lighting_test;
    return p;
}

Profile MakeProfile(const DeviceProperties& device, u32 memory_page_bits, bool lighting_test) {
    // The text is copied because the pointer from getenv may not survive later changes to the
    // environment. The optional keeps an unset variable apart from an empty one, which counts as
    // an override.
    static const std::optional<std::string> interp_int_fix = []() -> std::optional<std::string> {
        const char* value = std::getenv("ORVEX_INTERP_INT_FIX");
        return value ? std::optional<std::string>{value} : std::nullopt;
    }();
    return MakeProfile(device, memory_page_bits, lighting_test,
                       interp_int_fix ? interp_int_fix->c_str() : nullptr);
}

} // namespace Shader
