// The translator's set-up, the per-block loop and the dispatch of instructions to their families,
// and the prologue that gives the entry block the registers the hardware loads at wave start.
#include <algorithm>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/emit_fetch.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Gcn {

namespace {

using IR::Attribute;

// The fragment inputs that the input address flags enable, in register order: bit n of the flags
// is row n. Bit 7 (line stipple) takes a register but has no value.
struct BarycentricInput {
    Attribute attribute;
    // Number of consecutive vector registers the input takes when its flag is set. The rows before
    // a given one decide where it lands, so this count matters even for an input without a value.
    u32 registers;
    bool has_value;
};
constexpr std::array<BarycentricInput, 8> BarycentricInputs{{
    {Attribute::BaryCoordSmoothSample, 2, true},
    {Attribute::BaryCoordSmooth, 2, true},
    {Attribute::BaryCoordSmoothCentroid, 2, true},
    {Attribute::BaryCoordPullModel, 3, true},
    {Attribute::BaryCoordNoPerspSample, 2, true},
    {Attribute::BaryCoordNoPersp, 2, true},
    {Attribute::BaryCoordNoPerspCentroid, 2, true},
    {Attribute::Null, 1, false},
}};
// The constructor stops before row 7, so the valueless register never enters vgpr_to_interp. The
// rows it does visit take at most 15 registers (2+2+2+3+2+2+2), which fits the map's 16 entries.
constexpr u32 NumBarycentricAddressBits = 7;

// Address and enable bits of the fragment inputs after the barycentrics.
constexpr u32 PosXBit = 8;
// Bits 8 to 10 select x, y and z; w at bit 11 closes the position range and is handled apart from
// them.
constexpr u32 PosWBit = 11;
constexpr u32 FrontFaceBit = 12;
constexpr u32 AncillaryBit = 13;
constexpr u32 SampleCoverageBit = 14;

// SH register offset of user-data register 0, by hardware stage (no vertex inputs elsewhere).
u32 UserDataBase(HwStage stage) {
    switch (stage) {
    case HwStage::Vs:
        return 0x4C;
    case HwStage::Es:
        return 0xCC;
    case HwStage::Ls:
        return 0x14C;
    default:
        // With a base of 0, the offset itself becomes the register index for the remaining stages.
        return 0;
    }
}

// Lies outside the user-data range, so it cannot be mistaken for a real index. The fetch
// sub-shader's register fields are compared with the same value.
constexpr u32 NoRegister = 0xFF;

} // namespace

u32 UdRegFromShOffset(u16 sh_offset, HwStage stage) {
    if (sh_offset == 0) {
        return NoRegister;
    }
    // The subtraction is unsigned, so an offset below the stage's base wraps to a huge index and
    // fails the same check as one that is too high. For the VS, 0x4E gives register 2, while 0x4B
    // wraps to 0xFFFFFFFF and is refused.
    const u32 index = static_cast<u32>(sh_offset) - UserDataBase(stage);
    REFUSE_UNLESS(index < NumUserDataRegs, "Out of bounds indirect SGPR copy");
    return index;
}

Translator::Translator(Info& info_, const RuntimeInfo& runtime_info_, const Profile& profile_)
    : info{info_}, runtime_info{runtime_info_}, profile{profile_},
      next_vgpr_num{runtime_info_.num_allocated_vgprs} {
    // The map of interpolated registers is built just for the fragment hardware stage; elsewhere
    // its entries keep their initial value.
    if (runtime_info.hw_stage != HwStage::Fs) {
        return;
    }
    const u32 address = runtime_info.hw_info.fs.input_address;
    // Enabled inputs are packed without gaps. With bits 1 and 3 set, entries 0 and 1 become
    // BaryCoordSmooth and entries 2 to 4 BaryCoordPullModel. EmitFragmentPrologue must count
    // registers in the same order.
    u32 next = 0;
    for (u32 bit = 0; bit < NumBarycentricAddressBits; ++bit) {
        if ((address >> bit & 1) == 0) {
            continue;
        }
        for (u32 i = 0; i < BarycentricInputs[bit].registers; ++i) {
            vgpr_to_interp[next++] = BarycentricInputs[bit].attribute;
        }
    }
}

// Points the shared emitter at this block and walks its instructions in order. Handlers read pc,
// inst_pc and exec_may_be_partial as implicit arguments, so these are set before each dispatch.
void Translator::Translate(IR::Block* block, u32 start_pc, IR::Condition cond,
                           std::span<const GcnInst> inst_list, std::span<const u8> masked_lanes) {
    ir = IR::IREmitter{*block, block->begin()};
    pc = start_pc;
    for (size_t i = 0; i < inst_list.size(); ++i) {
        const GcnInst& inst = inst_list[i];
        // An instruction past the end of the span counts as unmasked, which is how the default
        // empty span works.
        exec_may_be_partial = i < masked_lanes.size() && masked_lanes[i] != 0;
        // pc moves on before the handler runs because S_GETPC_B64 needs the offset past its own
        // instruction. At 0x10 with a length of 8, inst_pc is 0x10 and pc is 0x18.
        inst_pc = pc;
        pc += inst.length;
        try {
            TranslateInstruction(inst);
        } catch (const GuestDataError& e) {
            // Handlers state only the reason for a refusal; the opcode name and offset are added
            // here, in one place.
            RefuseGuestData("{} at {:#x}: {}", NameOf(inst.opcode), inst_pc, e.what());
        }
    }
    // Emitted after the last instruction, so the condition sees the register state at the end of
    // the block. Constant conditions need no IR value and leave branch_condition untouched.
    if (cond != IR::Condition::False && cond != IR::Condition::True) {
        block->branch_condition = ir.ConditionRef(ir.Condition(cond));
    }
}

void Translator::TranslateInstruction(const GcnInst& inst) {
    if (inst.opcode == Opcode::S_SWAPPC_B64) {
        // The call of the vertex fetch sub-shader.
        const HwStage stage = runtime_info.hw_stage;
        REFUSE_UNLESS(stage == HwStage::Vs || stage == HwStage::Es || stage == HwStage::Ls,
                      "a fetch sub-shader is called outside a vertex stage");
        // Kept beyond this block: EmitVertexPrologue reads it to learn which registers the
        // sub-shader takes its base vertex and base instance from.
        fetch_data = EmitFetch(ir, info, inst);
        return;
    }
    switch (inst.category) {
    case InstCategory::ScalarALU:
        return EmitScalarAlu(inst);
    case InstCategory::ScalarMemory:
        return EmitScalarMemory(inst);
    case InstCategory::VectorALU:
        return EmitVectorAlu(inst);
    case InstCategory::VectorMemory:
        return EmitVectorMemory(inst);
    case InstCategory::FlowControl:
        return EmitFlowControl(inst);
    case InstCategory::DataShare:
        return EmitDataShare(inst);
    case InstCategory::VectorInterpolation:
        return EmitVectorInterpolation(inst);
    case InstCategory::Export:
        return EmitExport(inst);
    // Dropped without marking the translation failed, unlike the undefined categories below.
    case InstCategory::DebugProfile:
        return;
    default: // the undefined ones
        return LogMissingOpcode(inst);
    }
}

void Translator::LogMissingOpcode(const GcnInst& inst) {
    LOG_ERROR("Render.Recompiler", "Unknown opcode {} ({}, category = {})", NameOf(inst.opcode),
              static_cast<u32>(inst.opcode), NameOf(inst.category));
    // Nothing is thrown, so translation goes on and the list can gather further missing
    // instructions; this flag is what records that the result is incomplete.
    info.translation_failed = true;
    untranslated.push_back(fmt::format("{} at {:#x}", NameOf(inst.opcode), inst_pc));
}

// For a vertex shader, run this after the block that calls the fetch sub-shader has been
// translated. Before that fetch_data is empty, and InputIndex would subtract a base without
// consulting the sub-shader's registers.
void Translator::EmitPrologue(IR::Block* first_block) {
    ir = IR::IREmitter{*first_block, first_block->begin()};
    ir.Prologue();
    ir.SetExec(ir.Imm1(true));

    // User data fills the registers from s0, and the hull and compute prologues continue from this
    // counter. With 4 user-data registers, s0 to s3 are filled and the first system value goes to
    // s4.
    u32 next_sgpr = 0;
    for (; next_sgpr < runtime_info.num_user_data; ++next_sgpr) {
        const IR::ScalarReg reg{next_sgpr};
        ir.SetScalarReg(reg, ir.GetUserData(reg));
    }
    switch (runtime_info.sw_stage) {
    case SwStage::Vertex:
        return EmitVertexPrologue();
    case SwStage::Fragment:
        return EmitFragmentPrologue();
    case SwStage::TessellationControl:
        return EmitHullPrologue(next_sgpr);
    case SwStage::TessellationEval:
        return EmitDomainPrologue();
    case SwStage::Geometry:
        return EmitGeometryPrologue();
    case SwStage::Compute:
        return EmitComputePrologue(next_sgpr);
    default:
        UNREACHABLE_MSG("Unknown shader stage");
    }
}

// Without a base register the attribute is returned as it is. Otherwise the base is subtracted, so
// that guest code which adds the register gets the full index back: an id of 103 with base 100
// yields 3. A fetch sub-shader whose own field is 0xFF names no register and also leads to the
// subtraction.
IR::U32 Translator::InputIndex(Attribute index, Attribute base, u32 base_reg,
                               std::optional<u8> fetch_reg, const char* mismatch) {
    const IR::U32 id = ir.GetAttributeU32(index);
    if (base_reg == NoRegister) {
        return id;
    }
    // A fetch sub-shader of an indirect draw adds the base itself, from the same register.
    if (fetch_reg && *fetch_reg != NoRegister) {
        REFUSE_UNLESS(*fetch_reg == base_reg, "{}", mismatch);
        return id;
    }
    return IR::U32{ir.ISub(id, ir.GetAttributeU32(base))};
}

void Translator::EmitVertexPrologue() {
    const VertexSwInfo& vs = runtime_info.sw_info.vs;
    const HwStage stage = runtime_info.hw_stage;
    const u32 base_vertex = UdRegFromShOffset(vs.base_vertex_reg, stage);
    const u32 base_instance = UdRegFromShOffset(vs.base_instance_reg, stage);
    // Replaces the user-data value that EmitPrologue has just written to the same register, so
    // these writes must come after its loop.
    if (base_vertex != NoRegister) {
        ir.SetScalarReg(IR::ScalarReg(base_vertex), ir.GetAttributeU32(Attribute::BaseVertex));
    }
    if (base_instance != NoRegister) {
        ir.SetScalarReg(IR::ScalarReg(base_instance), ir.GetAttributeU32(Attribute::BaseInstance));
    }
    const auto fetch_vertex_reg =
        fetch_data ? std::optional<u8>{fetch_data->vertex_offset_sgpr} : std::nullopt;
    const auto fetch_instance_reg =
        fetch_data ? std::optional<u8>{fetch_data->instance_offset_sgpr} : std::nullopt;
    ir.SetVectorReg(IR::VectorReg(0),
                    InputIndex(Attribute::VertexId, Attribute::BaseVertex, base_vertex,
                               fetch_vertex_reg,
                               "Fetch shader in indirect draw uses wrong base vertex"));

    // The component count names how many of v1 to v3 the hardware loads.
    const u32 count = runtime_info.num_input_vgprs;
    // A step rate of 0 yields the constant 0 and so avoids a division by zero. Instance 7 with a
    // rate of 2 gives 3.
    const auto over_step_rate = [&](u32 rate) {
        return rate == 0 ? ir.Imm32(0u)
                         : ir.IDiv(ir.GetAttributeU32(Attribute::InstanceId), ir.Imm32(rate));
    };
    // In the LS v1 is 0 and v2 stays unwritten even when the count covers it; v3 is shared with
    // the other stages below.
    if (stage == HwStage::Ls) {
        if (count >= 1) {
            ir.SetVectorReg(IR::VectorReg(1), ir.Imm32(0u));
        }
    } else {
        if (count >= 1) {
            ir.SetVectorReg(IR::VectorReg(1), over_step_rate(vs.step_rate_0));
        }
        if (count >= 2) {
            ir.SetVectorReg(IR::VectorReg(2), over_step_rate(vs.step_rate_1));
        }
    }
    if (count >= 3) {
        ir.SetVectorReg(IR::VectorReg(3),
                        InputIndex(Attribute::InstanceId, Attribute::BaseInstance, base_instance,
                                   fetch_instance_reg,
                                   "Fetch shader in indirect draw uses wrong base instance"));
    }
}

// An address bit reserves registers, while an enable bit decides whether a position or later input
// gets its real value. With address bits 1, 8 and 9, the barycentrics take v0 and v1, x takes v2
// and y takes v3; if bit 9 is not enabled, v3 holds 0.0 and later inputs keep their places.
void Translator::EmitFragmentPrologue() {
    const HwFragmentRuntimeInfo& fs = runtime_info.hw_info.fs;
    u32 reg = 0;
    if (runtime_info.hw_stage == HwStage::Fs) {
        // Without a barycentric extension the registers are counted but stay unwritten.
        const bool has_barycentrics =
            profile.support_explicit_vertex_parameter || profile.support_fragment_barycentric;
        for (u32 bit = 0; bit < BarycentricInputs.size(); ++bit) {
            if ((fs.input_address >> bit & 1) == 0) {
                continue;
            }
            const BarycentricInput& input = BarycentricInputs[bit];
            // reg advances whether or not a value is written; otherwise the inputs that follow
            // would shift down.
            for (u32 i = 0; i < input.registers; ++i, ++reg) {
                if (has_barycentrics && input.has_value) {
                    ir.SetVectorReg(IR::VectorReg(reg), ir.GetAttribute(input.attribute, i));
                }
            }
        }
    }
    for (u32 bit = PosXBit; bit <= SampleCoverageBit; ++bit) {
        if ((fs.input_address >> bit & 1) == 0) {
            continue;
        }
        const bool enabled = (fs.input_enable >> bit & 1) != 0;
        IR::U32F32 value;
        if (bit <= PosWBit) {
            if (!enabled) {
                value = ir.Imm32(0.0f);
            } else if (bit < PosWBit) {
                value = ir.GetAttribute(Attribute::FragCoord, bit - PosXBit);
            } else {
                // Vulkan's FragCoord holds 1/w in its fourth component, so the reciprocal recovers
                // w.
                value = ir.FPRecip(ir.GetAttribute(Attribute::FragCoord, 3));
            }
        } else if (!enabled) {
            value = ir.Imm32(0u);
        } else if (bit == FrontFaceBit) {
            const IR::U1 front = ir.GetAttributeU1(Attribute::IsFrontFace);
            value = fs.front_face_all_bits ? ir.Select(front, ir.Imm32(1u), ir.Imm32(0u))
                                           : ir.Select(front, ir.Imm32(1.0f), ir.Imm32(-1.0f));
        } else if (bit == AncillaryBit) {
            value = ir.GetAttributeU32(Attribute::PackedAncillary);
        } else {
            // The clamp keeps the shift below within range and treats 0 samples as 1. Four samples
            // give the mask 0xF; a single sample uses a constant coverage of 1 and never reads
            // SampleMask.
            const u32 samples = std::clamp<u32>(fs.num_samples, 1, 16);
            IR::U32 coverage = ir.Imm32(1u);
            if (samples >= 2) {
                coverage = IR::U32{ir.BitwiseAnd(ir.GetAttributeU32(Attribute::SampleMask),
                                                 ir.Imm32((1u << samples) - 1))};
            }
            // Helper invocations cover no sample, so they report 0 whatever the mask says.
            value = ir.Select(ir.GetAttributeU1(Attribute::IsHelperInvocation), ir.Imm32(0u),
                              coverage);
        }
        ir.SetVectorReg(IR::VectorReg(reg++), value);
    }
}

void Translator::EmitHullPrologue(u32& next_sgpr) {
    ir.SetVectorReg(IR::VectorReg(0), ir.GetAttributeU32(Attribute::PrimitiveId));
    ir.SetVectorReg(IR::VectorReg(1), ir.GetAttributeU32(Attribute::PackedHullInvocationInfo));
    // The off-chip base comes first when enabled and pushes the tessellation factor base up by
    // one. After 6 user-data registers they land in s6 and s7; without it, the factor base is in
    // s6.
    if (runtime_info.sw_info.tcs.offchip_lds_enable) {
        ir.SetScalarReg(IR::ScalarReg(next_sgpr++), ir.GetAttributeU32(Attribute::OffChipLdsBase));
    }
    ir.SetScalarReg(IR::ScalarReg(next_sgpr++),
                    ir.GetAttributeU32(Attribute::TessFactorsBufferBase));
}

void Translator::EmitDomainPrologue() {
    ir.SetVectorReg(IR::VectorReg(0), ir.GetAttribute(Attribute::TessellationEvaluationPointU));
    ir.SetVectorReg(IR::VectorReg(1), ir.GetAttribute(Attribute::TessellationEvaluationPointV));
    ir.SetVectorReg(IR::VectorReg(2), ir.Imm32(0u));
    ir.SetVectorReg(IR::VectorReg(3), ir.GetAttributeU32(Attribute::PrimitiveId));
}

void Translator::EmitGeometryPrologue() {
    // The registers that hold the input vertices' numbers; v2 holds the primitive id.
    constexpr std::array<u32, 6> VertexRegs{0, 1, 3, 4, 5, 6};
    // Stays 1 for any primitive value not listed below.
    u32 vertices = 1;
    switch (runtime_info.hw_info.gs.in_primitive) {
    case 12: // triangle list and strip with adjacency
    case 13:
        vertices = 6;
        break;
    case 10: // line list and strip with adjacency
    case 11:
        vertices = 4;
        break;
    case 4: // triangle list, triangle strip, rectangle list
    case 6:
    case 17:
        vertices = 3;
        break;
    case 2: // line list and strip
    case 3:
        vertices = 2;
        break;
    default:
        break;
    }
    // Each register receives the plain number of its input vertex instead of a memory offset.
    // Three vertices put 0, 1 and 2 in v0, v1 and v3, skipping v2.
    for (u32 i = 0; i < vertices; ++i) {
        ir.SetVectorReg(IR::VectorReg(VertexRegs[i]), ir.Imm32(i));
    }
    ir.SetVectorReg(IR::VectorReg(2), ir.GetAttributeU32(Attribute::PrimitiveId));
}

void Translator::EmitComputePrologue(u32& next_sgpr) {
    for (u32 i = 0; i < 3; ++i) {
        ir.SetVectorReg(IR::VectorReg(i), ir.GetAttributeU32(Attribute::LocalInvocationId, i));
    }
    // Only enabled components take a register, packed in x, y, z order. With x and z enabled after
    // 4 user-data registers, x goes to s4 and z to s5.
    for (u32 i = 0; i < 3; ++i) {
        if (runtime_info.hw_info.cs.tgid_enable[i]) {
            ir.SetScalarReg(IR::ScalarReg(next_sgpr++),
                            ir.GetAttributeU32(Attribute::WorkgroupId, i));
        }
    }
}

} // namespace Shader::Gcn
