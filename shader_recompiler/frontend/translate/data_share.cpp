// Data-share instructions (DS) and the cross-lane moves. None has a translation yet: each is
// reported as missing.
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {

void Translator::EmitDataShare(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

void Translator::V_READFIRSTLANE_B32(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

void Translator::V_READLANE_B32(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

void Translator::V_WRITELANE_B32(const GcnInst& inst) {
    LogMissingOpcode(inst);
}

} // namespace Shader::Gcn
