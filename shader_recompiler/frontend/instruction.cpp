/*
 * Classifies decoded instructions for control flow and computes branch targets, and names
 * instruction categories. The range tests compare flat opcode numbers, so they depend on the
 * numbering keeping each group contiguous between its two named ends.
 */
#include <iterator>

#include "common/assert.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/guest_data_error.h"

namespace Shader::Gcn {

namespace {

constexpr bool Between(Opcode opcode, Opcode first, Opcode last) {
    return opcode >= first && opcode <= last;
}

bool IsDebugBranch(Opcode opcode) {
    return Between(opcode, Opcode::S_CBRANCH_CDBGSYS, Opcode::S_CBRANCH_CDBGSYS_AND_USER);
}

} // namespace

std::string_view NameOf(InstCategory category) {
    constexpr std::string_view names[]{
        "Undefined",   "ScalarALU",     "ScalarMemory",        "VectorALU", "VectorMemory",
        "FlowControl", "DataShare",     "VectorInterpolation", "Export",    "DebugProfile",
    };
    const auto index = static_cast<u32>(category);
    return index < std::size(names) ? names[index] : std::string_view{"Unknown"};
}

// The three bits are not adjacent in the instruction: sources 0 and 1 use bits 59 and 60, source 2
// uses bit 14.
bool InstControlVOP3P::get_op_sel_hi(u32 index) const {
    switch (index) {
    case 0:
        return (op_sel_hi_01 & 1) != 0;
    case 1:
        return (op_sel_hi_01 & 2) != 0;
    case 2:
        return op_sel_hi_2 != 0;
    default:
        UNREACHABLE_MSG("get_op_sel_hi: {}", index);
    }
}

u32 GcnInst::BranchTarget(u32 pc) const {
    // The immediate must become signed before it is scaled; the sum then wraps as unsigned. At pc
    // 0x20, 0xFFFE is -2, so the target is 0x20 + 4 - 8 = 0x1C.
    const s16 simm = static_cast<s16>(control.sopp.simm);
    return pc + 4 + static_cast<u32>(static_cast<s32>(simm) * 4);
}

bool GcnInst::IsUnconditionalBranch() const {
    return opcode == Opcode::S_SETPC_B64 || opcode == Opcode::S_BRANCH;
}

bool GcnInst::IsConditionalBranch() const {
    // IsTerminateInstruction asks this method too, so a debug branch is refused there as well.
    if (IsDebugBranch(opcode)) {
        RefuseGuestData("{} branches on the console's debugger, which is not translated",
                        NameOf(opcode));
    }
    return Between(opcode, Opcode::S_CBRANCH_SCC0, Opcode::S_CBRANCH_EXECNZ);
}

bool GcnInst::IsTerminateInstruction() const {
    return IsUnconditionalBranch() || IsConditionalBranch() || IsFork() ||
           opcode == Opcode::S_ENDPGM;
}

bool GcnInst::IsFork() const {
    return opcode == Opcode::S_CBRANCH_G_FORK || opcode == Opcode::S_CBRANCH_I_FORK ||
           opcode == Opcode::S_CBRANCH_JOIN;
}

// The I32 and I64 ranges run on to the CLASS opcodes, so V_CMPX_CLASS counts too.
bool GcnInst::IsCmpx() const {
    return Between(opcode, Opcode::V_CMPX_F_F32, Opcode::V_CMPX_TRU_F32) ||
           Between(opcode, Opcode::V_CMPX_F_F64, Opcode::V_CMPX_TRU_F64) ||
           Between(opcode, Opcode::V_CMPSX_F_F32, Opcode::V_CMPSX_TRU_F32) ||
           Between(opcode, Opcode::V_CMPSX_F_F64, Opcode::V_CMPSX_TRU_F64) ||
           Between(opcode, Opcode::V_CMPX_F_I32, Opcode::V_CMPX_CLASS_F32) ||
           Between(opcode, Opcode::V_CMPX_F_I64, Opcode::V_CMPX_CLASS_F64) ||
           Between(opcode, Opcode::V_CMPX_F_U32, Opcode::V_CMPX_TRU_U32) ||
           Between(opcode, Opcode::V_CMPX_F_U64, Opcode::V_CMPX_TRU_U64);
}

} // namespace Shader::Gcn
