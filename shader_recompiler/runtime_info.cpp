#include "shader_recompiler/runtime_info.h"

#include <algorithm>
#include <cstring>

namespace Shader {

void HwFragmentRuntimeInfo::SetInputs(u32 num_inputs_reg, std::span<const u32> input_cntl) {
    const u32 count =
        std::min<u32>({num_inputs_reg & 0x3F, MaxInputs, static_cast<u32>(input_cntl.size())});
    num_inputs = count;
    inputs = {};
    for (u32 i = 0; i < count; ++i) {
        inputs[i] = PsInput::FromRegister(input_cntl[i]);
    }
}

bool HwFragmentRuntimeInfo::operator==(const HwFragmentRuntimeInfo& other) const {
    for (size_t i = 0; i < color_buffers.size(); ++i) {
        const auto& a = color_buffers[i];
        const auto& b = other.color_buffers[i];
        if (((a.format ^ b.format) & ColorBufferInfo::ComparedFormatBits) != 0 ||
            a.swizzle != b.swizzle) {
            return false;
        }
    }
    if (((input_enable ^ other.input_enable) & 0xFFFF) != 0 ||
        ((input_address ^ other.input_address) & 0xFFFF) != 0 || num_inputs != other.num_inputs ||
        z_export_format != other.z_export_format || num_samples != other.num_samples ||
        export_flags != other.export_flags || front_face_all_bits != other.front_face_all_bits ||
        dual_source_blend != other.dual_source_blend ||
        clip_distance_emulation != other.clip_distance_emulation ||
        object_motion != other.object_motion) {
        return false;
    }
    const u32 count = NumInputs();
    return std::equal(inputs.begin(), inputs.begin() + count, other.inputs.begin());
}

bool RuntimeInfo::HasSameSwInfo(const RuntimeInfo& other) const {
    switch (sw_stage) {
    case SwStage::TessellationControl: {
        const auto& a = sw_info.tcs;
        const auto& b = other.sw_info.tcs;
        return a.tess_constant_1 == b.tess_constant_1 && a.num_input_cp == b.num_input_cp &&
               a.num_output_cp == b.num_output_cp && a.tess_type == b.tess_type &&
               a.offchip_lds_enable == b.offchip_lds_enable &&
               a.tess_constant_0 == b.tess_constant_0 && a.tess_constant_3 == b.tess_constant_3;
    }
    case SwStage::TessellationEval: {
        const auto& a = sw_info.tes;
        const auto& b = other.sw_info.tes;
        return a.tess_constant_1 == b.tess_constant_1 && a.tess_type == b.tess_type &&
               a.tess_topology == b.tess_topology && a.tess_partitioning == b.tess_partitioning;
    }
    case SwStage::Vertex: {
        const auto& a = sw_info.vs;
        const auto& b = other.sw_info.vs;
        return a.step_rate_0 == b.step_rate_0 && a.step_rate_1 == b.step_rate_1 &&
               a.base_vertex_reg == b.base_vertex_reg &&
               a.base_instance_reg == b.base_instance_reg &&
               a.is_rect_or_quad_list == b.is_rect_or_quad_list;
    }
    default:
        return true;
    }
}

bool RuntimeInfo::HasSameHwInfo(const RuntimeInfo& other) const {
    switch (hw_stage) {
    case HwStage::Fs:
        return hw_info.fs == other.hw_info.fs;
    case HwStage::Vs: {
        const auto& a = hw_info.vs;
        const auto& b = other.hw_info.vs;
        return a.num_outputs == b.num_outputs && a.outputs == b.outputs &&
               a.emulate_depth_negative_one_to_one == b.emulate_depth_negative_one_to_one &&
               a.clip_disable == b.clip_disable &&
               a.user_clip_plane_mask == b.user_clip_plane_mask &&
               a.object_motion == b.object_motion;
    }
    case HwStage::Gs: {
        const auto& a = hw_info.gs;
        const auto& b = other.hw_info.gs;
        return a.num_outputs == b.num_outputs && a.outputs == b.outputs &&
               a.num_invocations == b.num_invocations && a.output_vertices == b.output_vertices &&
               a.in_primitive == b.in_primitive && a.out_primitive == b.out_primitive &&
               a.copy_shader_hash == b.copy_shader_hash;
    }
    case HwStage::Es:
        return hw_info.es.ring_item_size == other.hw_info.es.ring_item_size;
    case HwStage::Ls:
        return hw_info.ls.ls_stride == other.hw_info.ls.ls_stride;
    case HwStage::Cs:
        // The shared memory size is left out: the host allocation does not change the code.
        return hw_info.cs.workgroup_size == other.hw_info.cs.workgroup_size &&
               hw_info.cs.tgid_enable == other.hw_info.cs.tgid_enable;
    default:
        return true;
    }
}

bool RuntimeInfo::operator==(const RuntimeInfo& other) const {
    // The seven words from fp_denorm_mode32 to num_allocated_vgprs.
    constexpr size_t first = offsetof(RuntimeInfo, fp_denorm_mode32);
    constexpr size_t size = offsetof(RuntimeInfo, sw_info) - first;
    return hw_stage == other.hw_stage && sw_stage == other.sw_stage &&
           std::memcmp(reinterpret_cast<const u8*>(this) + first,
                       reinterpret_cast<const u8*>(&other) + first, size) == 0 &&
           HasSameSwInfo(other) && HasSameHwInfo(other);
}

bool RuntimeInfo::IsValidStored() const {
    if (static_cast<u32>(sw_stage) >= NumSwStages || static_cast<u32>(hw_stage) >= NumHwStages) {
        return false;
    }
    return hw_stage != HwStage::Fs || hw_info.fs.num_inputs <= HwFragmentRuntimeInfo::MaxInputs;
}

} // namespace Shader
