// Floating-point arithmetic, comparisons and classification. The 32- and 64-bit forms differ only
// in their type; results the guest computes unfused keep NoContraction.
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_helpers.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

// These tables are indexed by component count; the arithmetic here is scalar, hence [1].
Id F32(EmitContext& ctx) {
    return ctx.f32_ids[1];
}
Id F64(EmitContext& ctx) {
    return ctx.f64_ids[1];
}
Id Bool(EmitContext& ctx) {
    return ctx.bool_ids[1];
}

// Member function pointers let EmitTrinary serve any number kind. The AMD entries are called only
// when the profile reports three-operand support.
constexpr MinMaxOps float_ops{&Spirv::Module::OpFMin, &Spirv::Module::OpFMax,
                              &Spirv::Module::OpFMin3AMD, &Spirv::Module::OpFMax3AMD,
                              &Spirv::Module::OpFMid3AMD};

// Returns a two-member struct: member 0 is the significand, with magnitude in [0.5, 1) for finite
// nonzero input, and member 1 the exponent. 8.0 splits into 0.5 and 4.
Id FrexpStruct(EmitContext& ctx, Id value, bool is_64) {
    return ctx.OpFrexpStruct(is_64 ? ctx.frexp_result_f64 : ctx.frexp_result_f32, value);
}

Id FrexpExponent(EmitContext& ctx, Id value, bool is_64) {
    const Id exponent = ctx.OpCompositeExtract(ctx.i32_ids[1], FrexpStruct(ctx, value, is_64), {1u});
    return ctx.OpBitcast(ctx.u32_ids[1], exponent);
}

} // namespace

// Stops the driver from merging this result with a neighboring operation, such as a multiply and
// an add into one fma, which would round once instead of twice. Returns the same id so that it can
// wrap the emitting call.
Id Decorate(EmitContext& ctx, IR::Inst*, Id id) {
    ctx.Decorate(id, spv::Decoration::NoContraction);
    return id;
}

Id EmitFPAbs32(EmitContext& ctx, Id value) {
    return ctx.OpFAbs(F32(ctx), value);
}
Id EmitFPAbs64(EmitContext& ctx, Id value) {
    return ctx.OpFAbs(F64(ctx), value);
}

Id EmitFPAdd32(EmitContext& ctx, IR::Inst* inst, Id a, Id b) {
    return Decorate(ctx, inst, ctx.OpFAdd(F32(ctx), a, b));
}
Id EmitFPAdd64(EmitContext& ctx, IR::Inst* inst, Id a, Id b) {
    return Decorate(ctx, inst, ctx.OpFAdd(F64(ctx), a, b));
}
Id EmitFPSub32(EmitContext& ctx, IR::Inst* inst, Id a, Id b) {
    return Decorate(ctx, inst, ctx.OpFSub(F32(ctx), a, b));
}
Id EmitFPMul32(EmitContext& ctx, IR::Inst* inst, Id a, Id b) {
    return Decorate(ctx, inst, ctx.OpFMul(F32(ctx), a, b));
}
Id EmitFPMul64(EmitContext& ctx, IR::Inst* inst, Id a, Id b) {
    return Decorate(ctx, inst, ctx.OpFMul(F64(ctx), a, b));
}
Id EmitFPDiv32(EmitContext& ctx, IR::Inst* inst, Id a, Id b) {
    return Decorate(ctx, inst, ctx.OpFDiv(F32(ctx), a, b));
}
Id EmitFPDiv64(EmitContext& ctx, IR::Inst* inst, Id a, Id b) {
    return Decorate(ctx, inst, ctx.OpFDiv(F64(ctx), a, b));
}
// The explicit Fma remains a single operation; the decoration bars combining it with others.
Id EmitFPFma32(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c) {
    return Decorate(ctx, inst, ctx.OpFma(F32(ctx), a, b, c));
}
Id EmitFPFma64(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c) {
    return Decorate(ctx, inst, ctx.OpFma(F64(ctx), a, b, c));
}

// GLSL.std.450 leaves open which operand FMax and FMin return when one of them is NaN, so no
// caller can rely on NaN handling here.
Id EmitFPMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMax(F32(ctx), a, b);
}
Id EmitFPMax64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMax(F64(ctx), a, b);
}
Id EmitFPMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMin(F32(ctx), a, b);
}
Id EmitFPMin64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpFMin(F64(ctx), a, b);
}

Id EmitFPMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return EmitTrinary(ctx, F32(ctx), float_ops, Trinary::Min, a, b, c);
}
Id EmitFPMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return EmitTrinary(ctx, F32(ctx), float_ops, Trinary::Max, a, b, c);
}
// Without the AMD instruction, the median of (5, 1, 3) is max(min(5, 1), min(max(5, 1), 3)) =
// max(1, 3) = 3.
Id EmitFPMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return EmitTrinary(ctx, F32(ctx), float_ops, Trinary::Median, a, b, c);
}

Id EmitFPNeg32(EmitContext& ctx, Id value) {
    return ctx.OpFNegate(F32(ctx), value);
}
Id EmitFPNeg64(EmitContext& ctx, Id value) {
    return ctx.OpFNegate(F64(ctx), value);
}
// A plain division of 1.0 by the value, without the NoContraction that EmitFPDiv32 puts on its
// result.
Id EmitFPRecip32(EmitContext& ctx, Id value) {
    return ctx.OpFDiv(F32(ctx), ctx.ConstF32(1.0f), value);
}
// ConstF32 yields a 32-bit constant, so the 64-bit 1.0 is made with an explicit f64 type; both
// operands must match the result type.
Id EmitFPRecip64(EmitContext& ctx, Id value) {
    return ctx.OpFDiv(F64(ctx), ctx.Constant(F64(ctx), 1.0), value);
}
// InverseSqrt is undefined for inputs of zero or less.
Id EmitFPRecipSqrt32(EmitContext& ctx, Id value) {
    return ctx.OpInverseSqrt(F32(ctx), value);
}
Id EmitFPRecipSqrt64(EmitContext& ctx, Id value) {
    return ctx.OpInverseSqrt(F64(ctx), value);
}
Id EmitFPSqrt(EmitContext& ctx, Id value) {
    return ctx.OpSqrt(F32(ctx), value);
}
Id EmitFPSqrt64(EmitContext& ctx, Id value) {
    return ctx.OpSqrt(F64(ctx), value);
}

// The guest's sine and cosine count in full turns: 1.0 is 2π.
Id EmitFPSin(EmitContext& ctx, Id value) {
    // The input is scaled to radians first: 0.25 turns becomes π/2, whose sine is 1.
    return ctx.OpSin(F32(ctx), ctx.OpFMul(F32(ctx), ctx.const_two_pi, value));
}
Id EmitFPCos(EmitContext& ctx, Id value) {
    return ctx.OpCos(F32(ctx), ctx.OpFMul(F32(ctx), ctx.const_two_pi, value));
}

Id EmitFPExp2(EmitContext& ctx, Id value) {
    return ctx.OpExp2(F32(ctx), value);
}
// Undefined for inputs of zero or less, as GLSL.std.450 specifies.
Id EmitFPLog2(EmitContext& ctx, Id value) {
    return ctx.OpLog2(F32(ctx), value);
}
// Undefined for a negative x, and for x = 0 with y <= 0.
Id EmitFPPow(EmitContext& ctx, Id x, Id y) {
    return ctx.OpPow(F32(ctx), x, y);
}
// Computes value * 2^exponent with an integer exponent: 1.5 and 3 give 12.0.
Id EmitFPLdexp(EmitContext& ctx, Id value, Id exponent) {
    return ctx.OpLdexp(F32(ctx), value, exponent);
}
Id EmitFPLdexp64(EmitContext& ctx, Id value, Id exponent) {
    return ctx.OpLdexp(F64(ctx), value, exponent);
}

// Clamps to [0, 1]: -0.5 becomes 0.0 and 1.75 becomes 1.0. FClamp does not define the result for
// NaN.
Id EmitFPSaturate32(EmitContext& ctx, Id value) {
    return ctx.OpFClamp(F32(ctx), value, ctx.ConstF32(0.0f), ctx.ConstF32(1.0f));
}
Id EmitFPSaturate64(EmitContext& ctx, Id value) {
    return ctx.OpFClamp(F64(ctx), value, ctx.Constant(F64(ctx), 0.0), ctx.Constant(F64(ctx), 1.0));
}
// The caller must pass min <= max; FClamp is undefined otherwise.
Id EmitFPClamp32(EmitContext& ctx, Id value, Id min, Id max) {
    return ctx.OpFClamp(F32(ctx), value, min, max);
}
Id EmitFPClamp64(EmitContext& ctx, Id value, Id min, Id max) {
    return ctx.OpFClamp(F64(ctx), value, min, max);
}

// Ties go to the even neighbor: 2.5 becomes 2.0 and 3.5 becomes 4.0.
Id EmitFPRoundEven32(EmitContext& ctx, Id value) {
    return ctx.OpRoundEven(F32(ctx), value);
}
Id EmitFPRoundEven64(EmitContext& ctx, Id value) {
    return ctx.OpRoundEven(F64(ctx), value);
}
// Rounds toward negative infinity: -1.5 becomes -2.0, where EmitFPCeil32 and EmitFPTrunc32 both
// give -1.0.
Id EmitFPFloor32(EmitContext& ctx, Id value) {
    return ctx.OpFloor(F32(ctx), value);
}
Id EmitFPFloor64(EmitContext& ctx, Id value) {
    return ctx.OpFloor(F64(ctx), value);
}
Id EmitFPCeil32(EmitContext& ctx, Id value) {
    return ctx.OpCeil(F32(ctx), value);
}
Id EmitFPCeil64(EmitContext& ctx, Id value) {
    return ctx.OpCeil(F64(ctx), value);
}
Id EmitFPTrunc32(EmitContext& ctx, Id value) {
    return ctx.OpTrunc(F32(ctx), value);
}
Id EmitFPTrunc64(EmitContext& ctx, Id value) {
    return ctx.OpTrunc(F64(ctx), value);
}
// Fract is x - floor(x), so negative input gives a non-negative fraction: -0.25 becomes 0.75.
Id EmitFPFract32(EmitContext& ctx, Id value) {
    return ctx.OpFract(F32(ctx), value);
}
Id EmitFPFract64(EmitContext& ctx, Id value) {
    return ctx.OpFract(F64(ctx), value);
}

// Significand and exponent are separate instructions, so each emits its own frexp and extracts one
// member from it.
Id EmitFPFrexpSig32(EmitContext& ctx, Id value) {
    return ctx.OpCompositeExtract(F32(ctx), FrexpStruct(ctx, value, false), {0u});
}
Id EmitFPFrexpSig64(EmitContext& ctx, Id value) {
    return ctx.OpCompositeExtract(F64(ctx), FrexpStruct(ctx, value, true), {0u});
}
Id EmitFPFrexpExp32(EmitContext& ctx, Id value) {
    return FrexpExponent(ctx, value, false);
}
Id EmitFPFrexpExp64(EmitContext& ctx, Id value) {
    return FrexpExponent(ctx, value, true);
}

// Defines the 32- and 64-bit functions of one comparison. Their bodies are equal because the
// result is a bool and the width comes from the operand ids.
#define FP_COMPARE(name, op)                                                                       \
    Id EmitFP##name##32(EmitContext& ctx, Id a, Id b) {                                            \
        return ctx.op(Bool(ctx), a, b);                                                            \
    }                                                                                              \
    Id EmitFP##name##64(EmitContext& ctx, Id a, Id b) {                                            \
        return ctx.op(Bool(ctx), a, b);                                                            \
    }
// The forms differ on NaN: with a NaN operand every Ord comparison is false and every Unord one is
// true. Swapping one for the other changes the branch a NaN takes.
FP_COMPARE(OrdEqual, OpFOrdEqual)
FP_COMPARE(UnordEqual, OpFUnordEqual)
FP_COMPARE(OrdNotEqual, OpFOrdNotEqual)
FP_COMPARE(UnordNotEqual, OpFUnordNotEqual)
FP_COMPARE(OrdLessThan, OpFOrdLessThan)
FP_COMPARE(UnordLessThan, OpFUnordLessThan)
FP_COMPARE(OrdGreaterThan, OpFOrdGreaterThan)
FP_COMPARE(UnordGreaterThan, OpFUnordGreaterThan)
FP_COMPARE(OrdLessThanEqual, OpFOrdLessThanEqual)
FP_COMPARE(UnordLessThanEqual, OpFUnordLessThanEqual)
FP_COMPARE(OrdGreaterThanEqual, OpFOrdGreaterThanEqual)
FP_COMPARE(UnordGreaterThanEqual, OpFUnordGreaterThanEqual)
#undef FP_COMPARE

Id EmitFPIsNan32(EmitContext& ctx, Id value) {
    return ctx.OpIsNan(Bool(ctx), value);
}
Id EmitFPIsNan64(EmitContext& ctx, Id value) {
    return ctx.OpIsNan(Bool(ctx), value);
}
Id EmitFPIsInf32(EmitContext& ctx, Id value) {
    return ctx.OpIsInf(Bool(ctx), value);
}
Id EmitFPIsInf64(EmitContext& ctx, Id value) {
    return ctx.OpIsInf(Bool(ctx), value);
}

// Class tests have no SPIR-V form here, so they have to be replaced before emission.
void EmitFPCmpClass32(EmitContext&) {
    UNREACHABLE();
}

} // namespace Shader::Backend::SPIRV
