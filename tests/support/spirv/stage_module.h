// Completes an emit context's module with the emission driver's own steps for its stage: a `main`
// holding the given code, the entry point with its execution modes and interface list, and the
// capabilities and extensions, so that spirv-val and the driver take it.
#pragma once

#include <functional>
#include <vector>

#include "common/types.h"

namespace Shader::Backend::SPIRV {
class EmitContext;
}

namespace ShaderTest {

// `body` writes into main's first block (it may split it); main then returns.
std::vector<u32> FinishStageModule(Shader::Backend::SPIRV::EmitContext& ctx,
                                   const std::function<void()>& body = {});

} // namespace ShaderTest
