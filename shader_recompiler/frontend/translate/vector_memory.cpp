// Buffer and image memory instructions (MUBUF, MTBUF, MIMG). None has a translation yet: each is
// reported as missing.
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

void Translator::EmitVectorMemory(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
