// Scalar memory instructions (SMRD): constant loads through a 64-bit address or a buffer
// descriptor into consecutive scalar registers, and the time counter.
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

namespace {

// The offset field's value that names a literal dword offset after the instruction.
constexpr u32 LiteralOffsetCode = 255;

// Fills `num_dwords` scalar registers from the first destination with read(offset + i).
template <typename Read>
void LoadScalarRegisters(IR::IREmitter& ir, const GcnInst& inst, u32 num_dwords,
                         const IR::U32& offset, Read read) {
    const IR::ScalarReg dst{inst.dst[0].code};
    for (u32 i = 0; i < num_dwords; ++i) {
        const IR::U32 index = IR::U32{ir.IAdd(offset, ir.Imm32(i))};
        ir.SetScalarReg(dst + static_cast<int>(i), read(index));
    }
}

} // namespace

void Translator::EmitScalarMemory(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_LOAD_DWORD:
        return S_LOAD_DWORD(1, inst);
    case Opcode::S_LOAD_DWORDX2:
        return S_LOAD_DWORD(2, inst);
    case Opcode::S_LOAD_DWORDX4:
        return S_LOAD_DWORD(4, inst);
    case Opcode::S_LOAD_DWORDX8:
        return S_LOAD_DWORD(8, inst);
    case Opcode::S_LOAD_DWORDX16:
        return S_LOAD_DWORD(16, inst);
    case Opcode::S_BUFFER_LOAD_DWORD:
        return S_BUFFER_LOAD_DWORD(1, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX2:
        return S_BUFFER_LOAD_DWORD(2, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX4:
        return S_BUFFER_LOAD_DWORD(4, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX8:
        return S_BUFFER_LOAD_DWORD(8, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX16:
        return S_BUFFER_LOAD_DWORD(16, inst);
    case Opcode::S_MEMTIME:
        return S_MEMTIME(inst);
    case Opcode::S_DCACHE_INV:
        return; // the host's caches are coherent for the shader
    default:
        return LogMissingOpcode(inst);
    }
}

IR::U32 Translator::SmrdOffset(const GcnInst& inst) {
    const InstControlSMRD& smrd = inst.control.smrd;
    if (smrd.imm) {
        return ir.Imm32(static_cast<u32>(smrd.offset));
    }
    if (smrd.offset == LiteralOffsetCode) {
        return ir.Imm32(inst.src[1].code);
    }
    // The register holds a byte offset. Read through the operand so that M0 and VCC work too.
    return IR::U32{ir.ShiftRightLogical(GetSrc(inst.src[1]), ir.Imm32(2u))};
}

// The base field counts register pairs.
void Translator::S_LOAD_DWORD(u32 num_dwords, const GcnInst& inst) {
    const IR::U32 offset = SmrdOffset(inst);
    const IR::Value address = ScalarRegisterGroup(ir, inst.src[0].code * 2, 2);
    LoadScalarRegisters(ir, inst, num_dwords, offset,
                        [&](const IR::U32& index) { return ir.ReadConst(address, index); });
}

void Translator::S_BUFFER_LOAD_DWORD(u32 num_dwords, const GcnInst& inst) {
    const IR::U32 offset = SmrdOffset(inst);
    const IR::Value descriptor = ScalarRegisterGroup(ir, inst.src[0].code * 2, 4);
    LoadScalarRegisters(ir, inst, num_dwords, offset, [&](const IR::U32& index) {
        return ir.ReadConstBuffer(descriptor, index, {});
    });
}

void Translator::S_MEMTIME(const GcnInst& inst) {
    SetDst64(inst.dst[0], ir.Memtime());
}

} // namespace Shader::Gcn
