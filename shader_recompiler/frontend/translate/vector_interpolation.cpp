// Fragment input interpolation (VINTRP). None has a translation yet: each is reported as missing.
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

void Translator::EmitVectorInterpolation(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
