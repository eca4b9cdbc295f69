// Conversions between the integer and float widths; signedness lives in the operation.
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

// The type tables are indexed by component count, so [1] is the scalar. The signed result is typed
// u32 and keeps its two's complement bits: -1.5 truncates to -1, held as 0xFFFFFFFF.
Id EmitConvertS32F32(EmitContext& ctx, Id value) {
    return ctx.OpConvertFToS(ctx.u32_ids[1], value);
}
Id EmitConvertS32F64(EmitContext& ctx, Id value) {
    return ctx.OpConvertFToS(ctx.u32_ids[1], value);
}
Id EmitConvertU32F32(EmitContext& ctx, Id value) {
    return ctx.OpConvertFToU(ctx.u32_ids[1], value);
}
// Narrowing can lose precision: f16 has 11 significant bits, so 2049.0 has no exact f16 value.
Id EmitConvertF16F32(EmitContext& ctx, Id value) {
    return ctx.OpFConvert(ctx.f16_ids[1], value);
}
Id EmitConvertF32F16(EmitContext& ctx, Id value) {
    return ctx.OpFConvert(ctx.f32_ids[1], value);
}
Id EmitConvertF32F64(EmitContext& ctx, Id value) {
    return ctx.OpFConvert(ctx.f32_ids[1], value);
}
Id EmitConvertF64F32(EmitContext& ctx, Id value) {
    return ctx.OpFConvert(ctx.f64_ids[1], value);
}
Id EmitConvertF32S32(EmitContext& ctx, Id value) {
    return ctx.OpConvertSToF(ctx.f32_ids[1], value);
}
Id EmitConvertF32U32(EmitContext& ctx, Id value) {
    return ctx.OpConvertUToF(ctx.f32_ids[1], value);
}
Id EmitConvertF64S32(EmitContext& ctx, Id value) {
    return ctx.OpConvertSToF(ctx.f64_ids[1], value);
}
Id EmitConvertF64U32(EmitContext& ctx, Id value) {
    return ctx.OpConvertUToF(ctx.f64_ids[1], value);
}
// Zero-extends to u32 before converting. Every value from 0 to 65535 is exact in f32, so nothing
// is rounded.
Id EmitConvertF32U16(EmitContext& ctx, Id value) {
    return ctx.OpConvertUToF(ctx.f32_ids[1], ctx.OpUConvert(ctx.u32_ids[1], value));
}
// Keeps the low 16 bits: 0x12345 becomes 0x2345.
Id EmitConvertU16U32(EmitContext& ctx, Id value) {
    return ctx.OpUConvert(ctx.u16_id, value);
}
Id EmitConvertU32U16(EmitContext& ctx, Id value) {
    return ctx.OpUConvert(ctx.u32_ids[1], value);
}
Id EmitConvertU64U32(EmitContext& ctx, Id value) {
    return ctx.OpUConvert(ctx.u64_id, value);
}
Id EmitConvertU8U32(EmitContext& ctx, Id value) {
    return ctx.OpUConvert(ctx.u8_id, value);
}
Id EmitConvertU32U8(EmitContext& ctx, Id value) {
    return ctx.OpUConvert(ctx.u32_ids[1], value);
}
// Sign-extends, unlike EmitConvertU32U8: the byte 0x80 becomes 0xFFFFFF80 here and 0x00000080
// there.
Id EmitConvertS32S8(EmitContext& ctx, Id value) {
    return ctx.OpSConvert(ctx.u32_ids[1], value);
}
Id EmitConvertS32S16(EmitContext& ctx, Id value) {
    return ctx.OpSConvert(ctx.u32_ids[1], value);
}

} // namespace Shader::Backend::SPIRV
