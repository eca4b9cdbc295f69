// Undefined values. Only the widths the host declares reach the backend; the passes give the
// others a defined value first.
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

Id EmitUndefU1(EmitContext& ctx) {
    return ctx.OpUndef(ctx.bool_ids[1]);
}

Id EmitUndefU32(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u32_ids[1]);
}

Id EmitUndefU32x2(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u32_ids[2]);
}

Id EmitUndefU32x3(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u32_ids[3]);
}

Id EmitUndefU32x4(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u32_ids[4]);
}

Id EmitUndefF32(EmitContext& ctx) {
    return ctx.OpUndef(ctx.f32_ids[1]);
}

Id EmitUndefU8(EmitContext&) {
    UNREACHABLE_MSG("SPIR-V Instruction");
}

Id EmitUndefU16(EmitContext&) {
    UNREACHABLE_MSG("SPIR-V Instruction");
}

Id EmitUndefU64(EmitContext&) {
    UNREACHABLE_MSG("SPIR-V Instruction");
}

} // namespace Shader::Backend::SPIRV
