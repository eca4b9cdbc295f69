// Scalar memory instructions (SMRD). None has a translation yet: each is reported as missing.
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

void Translator::EmitScalarMemory(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
