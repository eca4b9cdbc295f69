/*
 * Compares the runtime state a shader was compiled for and derives parts of that state from raw
 * register words. Equality covers the stages and a run of common words first, then only the
 * software and hardware data that the stage selects, so data of other stages cannot cause a
 * mismatch. The functions in RuntimeRules are plain bit-field arithmetic on their arguments.
 * SetProgramWords resets everything but the two stages, so it has to run before stage data is
 * filled in.
 */
#include "shader_recompiler/runtime_info.h"

#include <algorithm>
#include <cstring>

#include "common/assert.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {

// The count is the smallest of the register's low six bits, the array size and the words supplied,
// so neither array is read or written past its end.
void HwFragmentRuntimeInfo::SetInputs(u32 num_inputs_reg, std::span<const u32> input_cntl) {
    const u32 count =
        std::min<u32>({num_inputs_reg & 0x3F, MaxInputs, static_cast<u32>(input_cntl.size())});
    num_inputs = count;
    // Clears slots left from an earlier, longer input list.
    inputs = {};
    for (u32 i = 0; i < count; ++i) {
        inputs[i] = PsInput::FromRegister(input_cntl[i]);
    }
}

bool HwFragmentRuntimeInfo::operator==(const HwFragmentRuntimeInfo& other) const {
    for (size_t i = 0; i < color_buffers.size(); ++i) {
        const auto& a = color_buffers[i];
        const auto& b = other.color_buffers[i];
        // XOR leaves a 1 where the formats differ, and the mask drops differences in bits that are
        // not compared.
        if (((a.format ^ b.format) & ColorBufferInfo::ComparedFormatBits) != 0 ||
            a.swizzle != b.swizzle) {
            return false;
        }
    }
    // Only the low 16 bits of the two input masks take part: 0x10002 and 0x00002 count as equal.
    if (((input_enable ^ other.input_enable) & 0xFFFF) != 0 ||
        ((input_address ^ other.input_address) & 0xFFFF) != 0 || num_inputs != other.num_inputs ||
        z_export_format != other.z_export_format || num_samples != other.num_samples ||
        export_flags != other.export_flags || front_face_all_bits != other.front_face_all_bits ||
        dual_source_blend != other.dual_source_blend ||
        clip_distance_emulation != other.clip_distance_emulation ||
        object_motion != other.object_motion) {
        return false;
    }
    // One count serves both sides because `num_inputs` has just been found equal. Slots past it
    // are ignored.
    const u32 count = NumInputs();
    return std::equal(inputs.begin(), inputs.begin() + count, other.inputs.begin());
}

// Reads the part of `sw_info` chosen by this object's stage, in both objects. The stages must
// already be known to match, which operator== checks first. Stages without software data compare
// equal.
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

// The same rule holds for `hw_stage` and `hw_info`. A field that affects the generated code has to
// be added to its case here, or two states that need different code will compare equal.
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
    // The range runs up to `sw_info`, so a field inserted between the two joins the comparison by
    // itself. Padding there would be compared as well. The && order matters: the stage tests guard
    // the two calls at the end.
    constexpr size_t size = offsetof(RuntimeInfo, sw_info) - first;
    return hw_stage == other.hw_stage && sw_stage == other.sw_stage &&
           std::memcmp(reinterpret_cast<const u8*>(this) + first,
                       reinterpret_cast<const u8*>(&other) + first, size) == 0 &&
           HasSameSwInfo(other) && HasSameHwInfo(other);
}

// For state read back from storage: the stage values must be in range before they can select a
// case, and the input count must fit the array because the comparison loops over that many
// entries.
bool RuntimeInfo::IsValidStored() const {
    if (static_cast<u32>(sw_stage) >= NumSwStages || static_cast<u32>(hw_stage) >= NumHwStages) {
        return false;
    }
    return hw_stage != HwStage::Fs || hw_info.fs.num_inputs <= HwFragmentRuntimeInfo::MaxInputs;
}

namespace RuntimeRules {

namespace {

// `count` must stay below 32, since shifting a 32-bit one by 32 is undefined. Bits(0xC0, 6, 2) is
// 3.
constexpr u32 Bits(u32 value, u32 first, u32 count) {
    return (value >> first) & ((1u << count) - 1);
}

} // namespace

void SetProgramWords(RuntimeInfo& info, u32 rsrc1, u32 rsrc2) {
    // Keeps the stages, which select the branch below, and returns every other field to its
    // default.
    info = RuntimeInfo{info.sw_stage, info.hw_stage};
    info.fp_denorm_mode32 = Bits(rsrc1, 16, 2);
    info.fp_denorm_mode64 = Bits(rsrc1, 18, 2);
    info.fp_round_mode32 = Bits(rsrc1, 12, 2);
    info.fp_round_mode64 = Bits(rsrc1, 14, 2);
    info.num_user_data = Bits(rsrc2, 1, 5);
    if (info.hw_stage == HwStage::Cs) {
        info.num_input_vgprs = 0;
        info.num_allocated_vgprs = (Bits(rsrc1, 0, 6) * 4) & 0xFF;
    } else {
        info.num_input_vgprs = Bits(rsrc1, 24, 2);
        // The field stores the number of groups of four less one: 5 gives 24 registers, and the
        // largest value, 63, gives 256.
        info.num_allocated_vgprs = (Bits(rsrc1, 0, 6) + 1) * 4;
    }
}

void SetComputeWords(HwComputeRuntimeInfo& cs, u32 rsrc2) {
    // The nine-bit field counts units of 512: 3 gives 1536, and the maximum of 511 gives 261632.
    cs.shared_memory_size = Bits(rsrc2, 15, 9) * 512;
    cs.tgid_enable = {static_cast<u8>(Bits(rsrc2, 7, 1)), static_cast<u8>(Bits(rsrc2, 8, 1)),
                      static_cast<u8>(Bits(rsrc2, 9, 1))};
}

// The low two bits switch instancing on and the next six hold the count. 0x11 gives 4; 0x10 has
// the same count but is switched off, so it gives 1. A count of zero also gives 1, so the result
// is never zero.
u32 GeometryInvocations(u32 gs_instance_cnt) {
    const u32 count = Bits(gs_instance_cnt, 2, 6);
    return Bits(gs_instance_cnt, 0, 2) != 0 && count != 0 ? count : 1;
}

u32 TessellationOutputPrimitive(u32 topology) {
    // Points, lines, then triangles for both triangle windings.
    constexpr u32 primitives[]{1, 2, 4, 4};
    // Guards the table index: the values 0 to 3 are the only ones with an entry.
    ASSERT_MSG(topology < 4, "Unknown tessellation topology {}", topology);
    return primitives[topology];
}

// Packs four flags: bit 0 from register bit 0, bit 1 when the two-bit field at bit 1 is not zero,
// bit 2 from register bit 8 and bit 3 from register bit 7. For example, 0x104 gives 2 | 4 = 6.
u8 FragmentExportFlags(u32 db_shader_control) {
    return static_cast<u8>(Bits(db_shader_control, 0, 1) |
                           (Bits(db_shader_control, 1, 2) != 0 ? 2 : 0) |
                           Bits(db_shader_control, 8, 1) << 2 | Bits(db_shader_control, 7, 1) << 3);
}

u8 FragmentNumSamples(u32 input_enable, u32 input_address, u32 aa_config) {
    // Bit 14 must be set in both the enable and the address word; otherwise the sample count is 1
    // whatever `aa_config` says.
    const bool per_sample = Bits(input_enable, 14, 1) && Bits(input_address, 14, 1);
    // The three-bit field is a power of two: 2 means 4 samples. Its largest value, 7, gives 128,
    // which still fits the u8.
    return per_sample && !AmdGpu::no_msaa ? static_cast<u8>(1u << Bits(aa_config, 0, 3)) : 1;
}

bool ClipDistanceEmulationCase(u32 clip_cntl, u32 vs_out_cntl, u32 stages_enable) {
    const bool u = Bits(clip_cntl, 0, 6) != 0;
    const bool d = Bits(vs_out_cntl, 0, 8) != 0;
    const bool g = Bits(stages_enable, 5, 1) != 0;
    const bool l = Bits(stages_enable, 0, 2) != 0;
    // The three cases reduce to (u && !g) || (d && !l). With `clip_cntl` 1 and `stages_enable` 0
    // the answer is true for any `vs_out_cntl`; with `stages_enable` 0x21 both g and l are set and
    // it is false for any input.
    return (u && !g) || (u && d && g && !l) || (!u && d && !l);
}

} // namespace RuntimeRules

} // namespace Shader
