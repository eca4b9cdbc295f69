// Program-flow instructions. Branches emit nothing: the graph and the structuriser make them
// structure, and each block's end condition is materialised by Translate.
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/guest_data_error.h"

namespace Shader::Gcn {

void Translator::EmitFlowControl(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_GETPC_B64:
        return S_GETPC_B64(inst);
    case Opcode::S_SETPC_B64:
    case Opcode::S_NOP:
    case Opcode::S_ENDPGM:
    case Opcode::S_BRANCH:
    case Opcode::S_CBRANCH_SCC0:
    case Opcode::S_CBRANCH_SCC1:
    case Opcode::S_CBRANCH_VCCZ:
    case Opcode::S_CBRANCH_VCCNZ:
    case Opcode::S_CBRANCH_EXECZ:
    case Opcode::S_CBRANCH_EXECNZ:
    case Opcode::S_WAITCNT:
    // Caches are the host's, and a wave has nothing to wait for.
    case Opcode::S_ICACHE_INV:
    case Opcode::S_SLEEP:
        return;
    case Opcode::S_BARRIER:
        return ir.Barrier();
    case Opcode::S_SETPRIO:
        LOG_WARNING("Render.Vulkan", "S_SETPRIO instruction!");
        return;
    case Opcode::S_TRAP:
        LOG_WARNING("Render.Vulkan", "S_TRAP instruction!");
        return;
    case Opcode::S_SENDMSG:
        return S_SENDMSG(inst);
    default:
        return LogMissingOpcode(inst);
    }
}

// The code offset past this instruction in the low register of the pair, 0 in the high one.
void Translator::S_GETPC_B64(const GcnInst& inst) {
    const u32 reg = inst.dst[0].code;
    ir.SetScalarReg(IR::ScalarReg(reg), ir.GetPcLo(ir.Imm32(pc)));
    ir.SetScalarReg(IR::ScalarReg(reg + 1), ir.Imm32(0u));
}

void Translator::S_SENDMSG(const GcnInst& inst) {
    constexpr u32 MessageGeometry = 2;
    constexpr u32 MessageGeometryDone = 3;
    const u32 simm = static_cast<u32>(inst.control.sopp.simm);
    const u32 message = simm & 0xF;
    const u32 operation = (simm >> 4) & 3;
    if (message == MessageGeometryDone) {
        return;
    }
    if (message != MessageGeometry) {
        RefuseGuestData("message {} has no translation", message);
    }
    switch (operation) {
    case 0: // nop
        return;
    case 1: // cut
        return ir.EmitPrimitive();
    case 2: // emit
        return ir.EmitVertex();
    default:
        RefuseGuestData("the geometry message's emit-and-cut has no translation");
    }
}

} // namespace Shader::Gcn
