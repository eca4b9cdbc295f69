/*
 * Reads one component of a buffer instruction's address by looking through the composite that
 * built it, without emitting an extract instruction.
 */
#include "shader_recompiler/ir/buffer_address.h"

#include "common/assert.h"

namespace Shader::IR {

U32 GetBufferAddressComponent(const Inst* buffer_inst, u32 component) {
    const Value address = buffer_inst->Arg(1);
    ASSERT(address.IsInstRef() &&
           address.Inst()->GetOpcode() == Opcode::CompositeConstructU32x3);
    ASSERT(component < 3);
    return U32{address.Inst()->Arg(component)};
}

} // namespace Shader::IR
