// Fragment input interpolation (VINTRP). The host interpolates an input itself unless the profile
// asks the shader to do it from the three per-vertex values; either way the handlers record in
// the Info how each input is interpolated, which the backend declares.
#include <array>

#include "common/assert.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Gcn {

namespace {

using IR::Attribute;

// The constant value of a default input, by its default-value selector.
constexpr std::array<std::array<f32, 4>, 4> DefaultValTable{{
    {0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 1.0f, 0.0f},
    {1.0f, 1.0f, 1.0f, 1.0f},
}};

// Low byte of an interpolation word: the kind.
constexpr u16 InterpolationPerVertex = 3;
constexpr u16 InterpolationFlat = 4;

// The interpolation word of an input fed by each barycentric attribute, from BaryCoordNoPersp on.
constexpr Attribute FirstBarycentric = Attribute::BaryCoordNoPersp;
constexpr std::array<u16, 7> BarycentricWords{
    0x0002, // BaryCoordNoPersp: no perspective, centre
    0x0502, // BaryCoordNoPerspCentroid
    0x0602, // BaryCoordNoPerspSample
    0x0001, // BaryCoordSmooth: smooth, centre
    0x0501, // BaryCoordSmoothCentroid
    0x0601, // BaryCoordSmoothSample
    0x0001, // BaryCoordPullModel
};

void SetInterpolationKind(u16& word, u16 kind) {
    word = static_cast<u16>((word & 0xFF00) | kind);
}

} // namespace

void Translator::EmitVectorInterpolation(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_INTERP_P1_F32:
        return V_INTERP_P1_F32(inst);
    case Opcode::V_INTERP_P2_F32:
        return V_INTERP_P2_F32(inst);
    case Opcode::V_INTERP_MOV_F32:
        return V_INTERP_MOV_F32(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

u32 Translator::InterpolatedInput(const GcnInst& inst) const {
    // The field names up to 64 attributes; the stage records hold 32 inputs.
    const u32 input = static_cast<u32>(inst.control.vintrp.attr);
    REFUSE_UNLESS(input < HwFragmentRuntimeInfo::MaxInputs,
                  "Interpolated attribute {} is past the {} fragment inputs", input,
                  HwFragmentRuntimeInfo::MaxInputs);
    return input;
}

void Translator::V_INTERP_P1_F32(const GcnInst& inst) {
    const u32 input = InterpolatedInput(inst);
    if (!NeedsManualInterpolation(profile)) {
        // The host interpolates: the second half of the pair produces the value.
        return;
    }
    const PsInput& entry = runtime_info.hw_info.fs.inputs[input];
    if (entry.is_default && !entry.is_flat) {
        return;
    }
    const Attribute attribute = Attribute::Param0 + static_cast<int>(input);
    const u32 component = inst.control.vintrp.chan;
    const IR::F32 p0 = ir.GetAttribute(attribute, component, 0);
    const IR::F32 p1 = ir.GetAttribute(attribute, component, 1);
    const IR::F32 i = GetSrc<IR::F32>(inst.src[0]);
    SetDst(inst.dst[0], IR::F32{ir.FPFma(IR::F32{ir.FPSub(p1, p0)}, i, p0)});
}

void Translator::V_INTERP_P2_F32(const GcnInst& inst) {
    const u32 input = InterpolatedInput(inst);
    const PsInput& entry = runtime_info.hw_info.fs.inputs[input];
    const u32 component = inst.control.vintrp.chan;
    if (entry.is_default && !entry.is_flat) {
        SetDst(inst.dst[0], ir.Imm32(DefaultValTable[entry.default_value & 3][component]));
        return;
    }
    REFUSE_UNLESS(!entry.is_flat, "flat input {} is interpolated", input);
    const Attribute attribute = Attribute::Param0 + static_cast<int>(input);
    u16& word = info.fs_interpolation[input];
    if (NeedsManualInterpolation(profile)) {
        const IR::F32 p0 = ir.GetAttribute(attribute, component, 0);
        const IR::F32 p2 = ir.GetAttribute(attribute, component, 2);
        const IR::F32 j = GetSrc<IR::F32>(inst.src[0]);
        const IR::F32 partial = GetSrc<IR::F32>(inst.dst[0]);
        SetDst(inst.dst[0], IR::F32{ir.FPFma(IR::F32{ir.FPSub(p2, p0)}, j, partial)});
        SetInterpolationKind(word, InterpolationPerVertex);
        return;
    }
    // The host interpolates with the barycentrics that the source register was loaded with.
    const u32 reg = inst.src[0].code;
    REFUSE_UNLESS(reg < vgpr_to_interp.size(),
                  "Barycentric register v{} is past the {} fragment input registers", reg,
                  vgpr_to_interp.size());
    const Attribute barycentric = vgpr_to_interp[reg];
    const u32 row = static_cast<u32>(barycentric) - static_cast<u32>(FirstBarycentric);
    if (barycentric < FirstBarycentric || row >= BarycentricWords.size()) {
        RefuseGuestData("Unhandled barycentric attribute {}", barycentric);
    }
    word = BarycentricWords[row];
    SetDst(inst.dst[0], ir.GetAttribute(attribute, component, 0));
}

void Translator::V_INTERP_MOV_F32(const GcnInst& inst) {
    const u32 input = InterpolatedInput(inst);
    const PsInput& entry = runtime_info.hw_info.fs.inputs[input];
    const u32 component = inst.control.vintrp.chan;
    // 0: P10, 1: P20, 2: P0.
    const u32 selector = inst.src[0].code;
    REFUSE_UNLESS(selector < 3, "Invalid V_INTERP_MOV_F32 selector {}", selector);
    if (entry.is_default && !entry.is_flat) {
        // No attribute is declared for a default input: its constant stands for every vertex, so
        // P0 is the constant and the differences P10 and P20 are 0.
        SetDst(inst.dst[0],
               ir.Imm32(selector == 2 ? DefaultValTable[entry.default_value & 3][component] : 0.0f));
        return;
    }
    const bool per_vertex_access =
        profile.support_explicit_vertex_parameter || profile.support_fragment_barycentric;
    REFUSE_UNLESS(selector == 2 || entry.is_flat || per_vertex_access,
                  "vertex {} of input {} is read, which this host cannot read", selector, input);
    const Attribute attribute = Attribute::Param0 + static_cast<int>(input);
    u16& word = info.fs_interpolation[input];
    if (!per_vertex_access) {
        SetInterpolationKind(word, InterpolationFlat);
        SetDst(inst.dst[0], ir.GetAttribute(attribute, component, 0));
        return;
    }
    SetInterpolationKind(word, InterpolationPerVertex);
    IR::F32 value = ir.GetAttribute(attribute, component, (selector + 1) % 3);
    if (selector != 2 && !(entry.is_default && entry.is_flat)) {
        value = IR::F32{ir.FPSub(value, ir.GetAttribute(attribute, component, 0))};
    }
    SetDst(inst.dst[0], value);
}

} // namespace Shader::Gcn
