// What the translator emits at the S_SWAPPC_B64 that calls a vertex stage's fetch sub-shader:
// direct attribute reads in place of the sub-shader's buffer loads.
#pragma once

#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/frontend/instruction.h"

namespace Shader {
struct Info;
}

namespace Shader::IR {
class IREmitter;
}

namespace Shader::Gcn {

// Marks `info` as having a fetch sub-shader at the call's register pair, parses it (the compile
// stops when there is none), dumps it when shader dumping is on, emits the attribute reads and
// returns the parse, which the translator keeps as its fetch data.
FetchShaderData EmitFetch(IR::IREmitter& ir, Info& info, const GcnInst& swappc);

// For each attribute: the converted, swizzled input attribute into four vector registers.
void EmitFetchAttributes(IR::IREmitter& ir, const Info& info, const FetchShaderData& fetch);

} // namespace Shader::Gcn
