// The float-control execution modes a module declares for the guest's denormal, rounding and
// signed-zero/inf/nan modes, as far as the host offers them.
#pragma once

#include "shader_recompiler/backend/spirv/module/module.h"

namespace Shader::Backend::SPIRV {

class EmitContext;

// Declares the modes on `main`. A mode the host lacks is left out with a warning, logged once per
// process for each kind.
void SetupFloatControls(EmitContext& ctx, Spirv::Id main);

} // namespace Shader::Backend::SPIRV
