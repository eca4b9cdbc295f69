#include "shader_recompiler/ir/passes/pass_util.h"

namespace Shader::Optimization {

IR::Value VectorOfOwnComponents(const IR::Inst& construct) {
    IR::Opcode extract;
    switch (construct.GetOpcode()) {
    case IR::Opcode::CompositeConstructU32x2:
        extract = IR::Opcode::CompositeExtractU32x2;
        break;
    case IR::Opcode::CompositeConstructU32x3:
        extract = IR::Opcode::CompositeExtractU32x3;
        break;
    case IR::Opcode::CompositeConstructU32x4:
        extract = IR::Opcode::CompositeExtractU32x4;
        break;
    default:
        return {};
    }
    IR::Value vector;
    for (std::size_t i = 0; i < construct.NumArgs(); ++i) {
        const IR::Value arg = construct.Arg(i);
        if (!arg.IsInstRef() || arg.Inst()->GetOpcode() != extract) {
            return {};
        }
        const IR::Inst& component = *arg.Inst();
        const IR::Value index = component.Arg(1);
        if (index.Tag() != IR::Type::U32 || index.U32() != i) {
            return {};
        }
        if (i == 0) {
            vector = component.Arg(0);
        } else if (component.Arg(0) != vector) {
            return {};
        }
    }
    return vector;
}

} // namespace Shader::Optimization
