// The entry point and capability steps of the emission driver, for code that completes an emit
// context's module itself (the backend's test modules).
#pragma once

#include "shader_recompiler/backend/spirv/module/module.h"

namespace Shader::Backend::SPIRV {

class EmitContext;

// The entry point `main` with the execution model and modes of the context's stage.
void DefineEntryPoint(EmitContext& ctx, Spirv::Id main);

// The capabilities and extensions of what the shader uses and the host offers.
void SetupCapabilities(EmitContext& ctx);

} // namespace Shader::Backend::SPIRV
