// Undefined values, of every integer width the module declares: a register read before any write
// on some way (a phi of 8-, 16- or 64-bit values from SSA) is undefined there, as on the console.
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

Id EmitUndefU8(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u8_id);
}

Id EmitUndefU16(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u16_id);
}

Id EmitUndefU64(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u64_id);
}

} // namespace Shader::Backend::SPIRV
