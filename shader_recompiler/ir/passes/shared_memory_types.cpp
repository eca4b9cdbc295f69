// The access widths of a program's shared memory, as sets of IR type bits.
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/pass_util.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;

constexpr u32 TypeBit(IR::Type type) {
    return static_cast<u32>(type);
}

// The width of one shared-memory access; no type for other instructions.
u32 SharedAccessType(Opcode op) {
    if (!IsSharedMemoryAccess(op)) {
        return 0;
    }
    switch (op) {
    case Opcode::LoadSharedU16:
    case Opcode::WriteSharedU16:
        return TypeBit(IR::Type::U16);
    case Opcode::LoadSharedU64:
    case Opcode::WriteSharedU64:
        return TypeBit(IR::Type::U64);
    default:
        return IsSharedAtomic64(op) ? TypeBit(IR::Type::U64) : TypeBit(IR::Type::U32);
    }
}

} // namespace

u32 CalculateSpecialSharedAtomicTypes(IR::Program& program) {
    for (const IR::Block* const block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            if (IsSharedAtomic64(inst.GetOpcode())) {
                return TypeBit(IR::Type::U64);
            }
        }
    }
    return 0;
}

u32 CalculateSharedMemoryTypes(IR::Program& program) {
    u32 types = 0;
    for (const IR::Block* const block : program.blocks) {
        for (const IR::Inst& inst : *block) {
            types |= SharedAccessType(inst.GetOpcode());
        }
    }
    return types;
}

} // namespace Shader::Optimization
