// Routing of a vertex or geometry shader's position exports: Position0 is the position itself;
// the components of Position1 to Position3 carry what the stage's output table says (clip and
// cull distances, point size, layer, viewport).
#pragma once

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::IR {

// With tessellation-based primitive emulation the vertex stage cannot carry point size, layer or
// viewport: those exports are dropped with a warning.
void ExportPosition(IREmitter& ir, const HwVertexRuntimeInfo& runtime_info,
                    bool tessellation_emulation, Attribute attribute, u32 comp, const F32& value);
void ExportPosition(IREmitter& ir, const HwGeometryRuntimeInfo& runtime_info,
                    bool tessellation_emulation, Attribute attribute, u32 comp, const F32& value);

} // namespace Shader::IR
