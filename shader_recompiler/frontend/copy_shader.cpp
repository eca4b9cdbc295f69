#include <algorithm>
#include <array>

#include "common/assert.h"
#include "shader_recompiler/frontend/copy_shader.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/guest_data_error.h"

namespace Shader {

namespace {

using namespace Gcn;

// s_mov_b32 vcc_hi, #imm: every shader starts with it.
constexpr u32 ShaderMarker = 0xBEEB03FF;
constexpr u32 Unknown = 0xFFFFFFFF;
constexpr u32 NumRingRegisters = 64;
constexpr u32 FirstPosition = 12; // export targets: Position0..3 are 12..15, Param0..31 32..63
constexpr u32 FirstParameter = 32;

u32 SignExtend16(u32 value) {
    return static_cast<u32>(static_cast<s32>(static_cast<s16>(value & 0xFFFF)));
}

// Both operands of the offset arithmetic must be positive inline integers (raw codes 129..192).
void CheckPositiveConstants(const GcnInst& inst) {
    REFUSE_UNLESS(inst.src[0].kind == OperandKind::PosInt &&
                      inst.src[1].kind == OperandKind::PosInt,
                  "the copy shader's {} takes operands other than positive constants",
                  NameOf(inst.opcode));
}

// What the parse knows: scalar register values and the ring offset each vector register holds.
struct CopyShaderState {
    std::array<u32, 256> sgpr;
    std::array<u32, NumRingRegisters> ring_offset;
    u32 highest_target = FirstPosition;

    CopyShaderState() {
        sgpr.fill(Unknown);
        ring_offset.fill(Unknown);
    }

    void Step(const GcnInst& inst, CopyShaderData& data) {
        const u32 r = inst.dst[0].code;
        switch (inst.opcode) {
        case Opcode::S_MOV_B32:
            // Only a literal gives a value this parse can know.
            sgpr[r] = inst.src[0].kind == OperandKind::Literal ? inst.src[0].code : Unknown;
            break;
        case Opcode::S_MOVK_I32:
            sgpr[r] = SignExtend16(inst.control.sopk.simm);
            break;
        case Opcode::S_ADDK_I32:
            if (sgpr[r] != Unknown) {
                sgpr[r] += SignExtend16(inst.control.sopk.simm);
            }
            break;
        case Opcode::S_LSHL_B32:
            CheckPositiveConstants(inst);
            sgpr[r] = (inst.src[0].code - 128) << (inst.src[1].code & 31);
            break;
        case Opcode::S_BFM_B32:
            CheckPositiveConstants(inst);
            sgpr[r] = ((1u << (inst.src[0].code & 31)) - 1) << (inst.src[1].code & 31);
            break;
        case Opcode::BUFFER_LOAD_DWORD:
            RingLoad(inst);
            ++data.ring_load_count;
            break;
        case Opcode::EXP:
            Export(inst, data);
            break;
        default:
            break;
        }
    }

    void RingLoad(const GcnInst& inst) {
        const u32 v = inst.src[1].code;
        REFUSE_UNLESS(v < NumRingRegisters, "offsets array for geometry shaders is too short");
        u32 offset = inst.control.mubuf.offset;
        const InstOperand& soffset = inst.src[3];
        if (soffset.kind != OperandKind::Zero) {
            const u32 value = sgpr[soffset.code];
            REFUSE_UNLESS(value != Unknown,
                          "the copy shader loads the ring at an offset s{} it does not set to a "
                          "constant",
                          soffset.code);
            offset += value;
        }
        ring_offset[v] = offset;
    }

    void Export(const GcnInst& inst, CopyShaderData& data) {
        const u32 target = inst.control.exp.target;
        const u32 enabled = inst.control.exp.en;
        for (u32 i = 0; i < inst.src_count; ++i) {
            const u32 v = inst.src[i].code;
            // Registers from v64 on were never ring loads.
            if (!(enabled >> i & 1) || v >= NumRingRegisters || ring_offset[v] == Unknown) {
                continue;
            }
            data.ring_map[ring_offset[v]] = {static_cast<IR::Attribute>(target), i};
            highest_target = std::max(highest_target, target);
        }
    }
};

} // namespace

CopyShaderData ParseCopyShader(std::span<const u32> code) {
    // No program at the copy shader's registers, or one that is not a shader, fails this compile.
    if (code.empty()) {
        RefuseGuestData("the geometry stage has no copy shader");
    }
    if (code[0] != ShaderMarker) {
        RefuseGuestData("the copy shader does not start with s_mov_b32 vcc_hi, #imm");
    }
    CopyShaderData data;
    CopyShaderState state;
    GcnCodeSlice slice(code);
    GcnDecodeContext context;
    while (!slice.atEnd()) {
        state.Step(context.decodeInstruction(slice), data);
    }
    // Parameter slots counted from Param0; positions (and targets below the parameters, which
    // would count below zero) need none.
    if (state.highest_target >= FirstParameter) {
        data.param_count = state.highest_target - (FirstParameter - 1);
    }
    if (data.ring_map.size() >= 2) {
        const auto first = data.ring_map.begin();
        data.offset_span = (std::next(first)->first - first->first) >> 6;
    }
    return data;
}

} // namespace Shader
