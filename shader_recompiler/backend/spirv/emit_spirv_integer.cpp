// Integer arithmetic, shifts, bit fields, comparisons and logical operations. Results use the
// unsigned types also for signed operations: signedness lives in the operation.
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_helpers.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

// The scalar 32-bit unsigned type. The type tables are indexed by component count: entry 1 is the
// scalar, entry 2, which Halves uses, the two-component vector.
Id U32(EmitContext& ctx) {
    return ctx.u32_ids[1];
}
// Result type of comparisons and logical operations, whatever the width of their operands.
Id Bool(EmitContext& ctx) {
    return ctx.bool_ids[1];
}

// What the find instructions yield for a word without a matching bit: -1 read as unsigned. The
// 64-bit searches test each half against it.
constexpr u32 NotFound = 0xFFFFFFFFu;

// The two halves of a 64-bit value, low first.
std::pair<Id, Id> Halves(EmitContext& ctx, Id value) {
    // A SPIR-V bitcast to a vector puts the low-order bits in component 0, so 0x0000000100000002
    // gives the halves 2 and 1.
    const Id pair = ctx.OpBitcast(ctx.u32_ids[2], value);
    return {ctx.OpCompositeExtract(U32(ctx), pair, {0u}), ctx.OpCompositeExtract(U32(ctx), pair, {1u})};
}

// Filled by position: two-operand min and max, then the AMD three-operand min, max and mid.
constexpr MinMaxOps signed_ops{&Spirv::Module::OpSMin, &Spirv::Module::OpSMax,
                               &Spirv::Module::OpSMin3AMD, &Spirv::Module::OpSMax3AMD,
                               &Spirv::Module::OpSMid3AMD};
// Same fields and pointer types as signed_ops, so an entry of the wrong signedness would still
// compile. The choice matters for 0xFFFFFFFF, the largest value here but -1 in the signed table.
constexpr MinMaxOps unsigned_ops{&Spirv::Module::OpUMin, &Spirv::Module::OpUMax,
                                 &Spirv::Module::OpUMin3AMD, &Spirv::Module::OpUMax3AMD,
                                 &Spirv::Module::OpUMid3AMD};

} // namespace

// The unnamed instruction parameter is part of the signature the adapter reads: it passes the
// instruction when the first parameter after the context asks for it. The sum wraps modulo 2^32,
// so one opcode serves signed and unsigned operands.
Id EmitIAdd32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpIAdd(U32(ctx), a, b);
}
Id EmitIAdd64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIAdd(ctx.u64_id, a, b);
}
// Returns a two-member structure, not a number: member 0 is the wrapped sum, member 1 the carry, 0
// or 1. 0xFFFFFFFF + 2 gives {1, 1}. A user has to extract the member it wants.
Id EmitIAddCarry32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIAddCarry(ctx.full_result_u32x2, a, b);
}
Id EmitISub32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpISub(U32(ctx), a, b);
}
Id EmitISub64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpISub(ctx.u64_id, a, b);
}
Id EmitIMul32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIMul(U32(ctx), a, b);
}
Id EmitIMul64(EmitContext& ctx, Id a, Id b) {
    return ctx.OpIMul(ctx.u64_id, a, b);
}
// High word of the signed 64-bit product. The operands are cast to match the signed members of the
// result structure. For a = 0xFFFFFFFF (-1) and b = 2 the product is -2, so the result is
// 0xFFFFFFFF, where EmitUMulHi gives 1.
Id EmitSMulHi(EmitContext& ctx, Id a, Id b) {
    const Id i32 = ctx.i32_ids[1];
    const Id product =
        ctx.OpSMulExtended(ctx.full_result_i32x2, ctx.OpBitcast(i32, a), ctx.OpBitcast(i32, b));
    // Member 0 is the low word, member 1 the high one. The cast back keeps the rule that results
    // have the unsigned type.
    return ctx.OpBitcast(U32(ctx), ctx.OpCompositeExtract(i32, product, {1u}));
}
Id EmitUMulHi(EmitContext& ctx, Id a, Id b) {
    const Id product = ctx.OpUMulExtended(ctx.full_result_u32x2, a, b);
    return ctx.OpCompositeExtract(U32(ctx), product, {1u});
}
// Reads the unsigned-typed bits as signed and truncates towards zero: 0xFFFFFFF9 (-7) divided by 2
// gives 0xFFFFFFFD (-3). SPIR-V leaves a zero divisor undefined, here and in the other division
// and modulo emitters, and no check is emitted.
Id EmitSDiv32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSDiv(U32(ctx), a, b);
}
Id EmitUDiv32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUDiv(U32(ctx), a, b);
}
// The result takes the sign of the divisor, not of the dividend: -7 modulo 3 is 2, where a
// remainder would be -1.
Id EmitSMod32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMod(U32(ctx), a, b);
}
Id EmitUMod32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMod(U32(ctx), a, b);
}
Id EmitINeg32(EmitContext& ctx, Id value) {
    return ctx.OpSNegate(U32(ctx), value);
}
Id EmitINeg64(EmitContext& ctx, Id value) {
    return ctx.OpSNegate(ctx.u64_id, value);
}
Id EmitIAbs32(EmitContext& ctx, Id value) {
    return ctx.OpSAbs(U32(ctx), value);
}

// The amount is passed on unmasked, as in the other shifts below. SPIR-V leaves the result
// undefined once it reaches the operand width, so it must already be under 32 here, or under 64 in
// the 64-bit forms.
Id EmitShiftLeftLogical32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftLeftLogical(U32(ctx), base, shift);
}
Id EmitShiftLeftLogical64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftLeftLogical(ctx.u64_id, base, shift);
}
Id EmitShiftRightLogical32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightLogical(U32(ctx), base, shift);
}
Id EmitShiftRightLogical64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightLogical(ctx.u64_id, base, shift);
}
// Fills with copies of the top bit although the type is unsigned: 0x80000000 shifted by 4 gives
// 0xF8000000, where the logical shift gives 0x08000000.
Id EmitShiftRightArithmetic32(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightArithmetic(U32(ctx), base, shift);
}
Id EmitShiftRightArithmetic64(EmitContext& ctx, Id base, Id shift) {
    return ctx.OpShiftRightArithmetic(ctx.u64_id, base, shift);
}

Id EmitBitwiseAnd32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseAnd(U32(ctx), a, b);
}
Id EmitBitwiseAnd64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseAnd(ctx.u64_id, a, b);
}
Id EmitBitwiseOr32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseOr(U32(ctx), a, b);
}
Id EmitBitwiseOr64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseOr(ctx.u64_id, a, b);
}
Id EmitBitwiseXor32(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseXor(U32(ctx), a, b);
}
Id EmitBitwiseXor64(EmitContext& ctx, IR::Inst*, Id a, Id b) {
    return ctx.OpBitwiseXor(ctx.u64_id, a, b);
}
Id EmitBitwiseNot32(EmitContext& ctx, Id value) {
    return ctx.OpNot(U32(ctx), value);
}
Id EmitBitwiseNot64(EmitContext& ctx, Id value) {
    return ctx.OpNot(ctx.u64_id, value);
}

// Replaces `count` bits of `base` from bit `offset` up with the low bits of `insert`. A count of 0
// returns `base`; offset + count must not exceed 32, or the result is undefined.
Id EmitBitFieldInsert32(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    return ctx.OpBitFieldInsert(U32(ctx), base, insert, offset, count);
}
// Bit-field instructions take 32-bit operands only: the 64-bit insert is masks and shifts.
Id EmitBitFieldInsert64(EmitContext& ctx, Id base, Id insert, Id offset, Id count) {
    const Id u64 = ctx.u64_id;
    const Id all_ones = ctx.ConstU64(~0ull);
    // A run of `count` ones: for 8, (1 << 8) - 1 = 0xFF. For 0 it is 0, which leaves `base`
    // unchanged in the end.
    const Id low_ones = ctx.OpISub(u64, ctx.OpShiftLeftLogical(u64, ctx.const_u64_one, count),
                                   ctx.const_u64_one);
    // A 64-bit shift by 64 is undefined, so the full-width case must not use low_ones; the select
    // below takes all ones instead.
    const Id whole = ctx.OpUGreaterThanEqual(ctx.bool_ids[1], count, ctx.ConstU32(64));
    // Moves the ones to the field: count 8 at offset 4 gives 0xFF0.
    const Id mask = ctx.OpShiftLeftLogical(u64, ctx.OpSelect(u64, whole, all_ones, low_ones), offset);
    const Id kept = ctx.OpBitwiseAnd(u64, base, ctx.OpNot(u64, mask));
    // The mask also trims bits of `insert` above the field, which would otherwise be ORed into
    // `base`. With mask 0xFF0, inserting 0x1AB shifts to 0x1AB0 and leaves 0xAB0.
    const Id inserted = ctx.OpBitwiseAnd(u64, ctx.OpShiftLeftLogical(u64, insert, offset), mask);
    return ctx.OpBitwiseOr(u64, kept, inserted);
}
// Copies the top bit of the field upwards: 4 bits at offset 4 of 0xF0 give 0xFFFFFFFF, where
// EmitBitFieldUExtract gives 0xF.
Id EmitBitFieldSExtract(EmitContext& ctx, IR::Inst*, Id base, Id offset, Id count) {
    return ctx.OpBitFieldSExtract(U32(ctx), base, offset, count);
}
Id EmitBitFieldUExtract(EmitContext& ctx, IR::Inst*, Id base, Id offset, Id count) {
    return ctx.OpBitFieldUExtract(U32(ctx), base, offset, count);
}
Id EmitBitReverse32(EmitContext& ctx, Id value) {
    return ctx.OpBitReverse(U32(ctx), value);
}
Id EmitBitCount32(EmitContext& ctx, Id value) {
    return ctx.OpBitCount(U32(ctx), value);
}
// Counts each half on its own and adds the counts. The result is a 32-bit value from 0 to 64.
Id EmitBitCount64(EmitContext& ctx, Id value) {
    const auto [low, high] = Halves(ctx, value);
    return ctx.OpIAdd(U32(ctx), ctx.OpBitCount(U32(ctx), low), ctx.OpBitCount(U32(ctx), high));
}
Id EmitMaskedBitCount32(EmitContext&, Id, Id, bool) {
    UNREACHABLE_MSG("Unreachable instruction");
}

// For a negative value this finds the highest 0 bit, not the highest 1: 0xFFFFFF00 gives 7. Both 0
// and -1 give 0xFFFFFFFF.
Id EmitFindSMsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindSMsb(U32(ctx), value);
}
Id EmitFindUMsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindUMsb(U32(ctx), value);
}
Id EmitFindUMsb64(EmitContext& ctx, Id value) {
    const auto [low, high] = Halves(ctx, value);
    const Id msb_high = ctx.OpFindUMsb(U32(ctx), high);
    const Id msb_low = ctx.OpFindUMsb(U32(ctx), low);
    // Any set bit in the high half outranks the whole low half, so the high result decides.
    const Id in_high = ctx.OpINotEqual(Bool(ctx), msb_high, ctx.ConstU32(NotFound));
    // For 1 << 40 the high half is 0x100, its bit 8 becomes 8 + 32 = 40. With an empty high half
    // the low result is returned as it is, so an input of 0 yields NotFound without another
    // select.
    return ctx.OpSelect(U32(ctx), in_high, ctx.OpIAdd(U32(ctx), msb_high, ctx.ConstU32(32)), msb_low);
}
Id EmitFindILsb32(EmitContext& ctx, Id value) {
    return ctx.OpFindILsb(U32(ctx), value);
}
Id EmitFindILsb64(EmitContext& ctx, Id value) {
    const auto [low, high] = Halves(ctx, value);
    const Id lsb_low = ctx.OpFindILsb(U32(ctx), low);
    const Id lsb_high = ctx.OpFindILsb(U32(ctx), high);
    const Id not_found = ctx.ConstU32(NotFound);
    // The low half decides here, as the lowest set bit is wanted.
    const Id in_low = ctx.OpINotEqual(Bool(ctx), lsb_low, not_found);
    const Id in_high = ctx.OpINotEqual(Bool(ctx), lsb_high, not_found);
    // This select is needed because 32 is added to the high result: for an input of 0, NotFound +
    // 32 would wrap to 31 and look like a real bit position.
    const Id from_high =
        ctx.OpSelect(U32(ctx), in_high, ctx.OpIAdd(U32(ctx), lsb_high, ctx.ConstU32(32)), not_found);
    return ctx.OpSelect(U32(ctx), in_low, lsb_low, from_high);
}

Id EmitSMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMin(U32(ctx), a, b);
}
Id EmitUMin32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMin(U32(ctx), a, b);
}
Id EmitSMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpSMax(U32(ctx), a, b);
}
Id EmitUMax32(EmitContext& ctx, Id a, Id b) {
    return ctx.OpUMax(U32(ctx), a, b);
}

// The six three-operand emitters differ only in the table, which sets the signedness, and in the
// Trinary value, which picks minimum, maximum or median.
Id EmitSMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return EmitTrinary(ctx, U32(ctx), signed_ops, Trinary::Min, a, b, c);
}
Id EmitUMinTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return EmitTrinary(ctx, U32(ctx), unsigned_ops, Trinary::Min, a, b, c);
}
Id EmitSMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return EmitTrinary(ctx, U32(ctx), signed_ops, Trinary::Max, a, b, c);
}
Id EmitUMaxTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return EmitTrinary(ctx, U32(ctx), unsigned_ops, Trinary::Max, a, b, c);
}
Id EmitSMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return EmitTrinary(ctx, U32(ctx), signed_ops, Trinary::Median, a, b, c);
}
Id EmitUMedTri32(EmitContext& ctx, Id a, Id b, Id c) {
    return EmitTrinary(ctx, U32(ctx), unsigned_ops, Trinary::Median, a, b, c);
}

// The single clamp instruction is used unless the context reports it unreliable; then a minimum
// followed by a maximum replaces it.
Id EmitSClamp32(EmitContext& ctx, IR::Inst*, Id value, Id min, Id max) {
    if (!ctx.IsIntegerClampUnreliable()) {
        return ctx.OpSClamp(U32(ctx), value, min, max);
    }
    const Id i32 = ctx.i32_ids[1];
    // The upper bound is applied first, so `min` wins if the bounds are reversed, a case SPIR-V
    // leaves undefined for the clamp instruction. For -1 in 0 to 10: min(-1, 10) = -1, then
    // max(-1, 0) = 0.
    const Id clamped = ctx.OpSMax(i32, ctx.OpSMin(i32, ctx.OpBitcast(i32, value), ctx.OpBitcast(i32, max)),
                                  ctx.OpBitcast(i32, min));
    return ctx.OpBitcast(U32(ctx), clamped);
}
Id EmitUClamp32(EmitContext& ctx, IR::Inst*, Id value, Id min, Id max) {
    if (!ctx.IsIntegerClampUnreliable()) {
        return ctx.OpUClamp(U32(ctx), value, min, max);
    }
    // Same order as the signed fallback, but 0xFFFFFFFF is a large value here: in 0 to 10 it
    // becomes 10, not 0.
    return ctx.OpUMax(U32(ctx), ctx.OpUMin(U32(ctx), value, max), min);
}

// Defines a 32-bit and a 64-bit emitter per comparison. Their bodies are the same because the
// operand ids carry the width and the result is a boolean either way. Signedness comes from the
// opcode passed in.
#define INT_COMPARE(name, op)                                                                      \
    Id Emit##name##32(EmitContext& ctx, Id a, Id b) {                                              \
        return ctx.op(Bool(ctx), a, b);                                                            \
    }                                                                                              \
    Id Emit##name##64(EmitContext& ctx, Id a, Id b) {                                              \
        return ctx.op(Bool(ctx), a, b);                                                            \
    }
INT_COMPARE(SLessThan, OpSLessThan)
INT_COMPARE(ULessThan, OpULessThan)
INT_COMPARE(IEqual, OpIEqual)
INT_COMPARE(SLessThanEqual, OpSLessThanEqual)
INT_COMPARE(ULessThanEqual, OpULessThanEqual)
INT_COMPARE(SGreaterThan, OpSGreaterThan)
INT_COMPARE(UGreaterThan, OpUGreaterThan)
INT_COMPARE(INotEqual, OpINotEqual)
INT_COMPARE(SGreaterThanEqual, OpSGreaterThanEqual)
INT_COMPARE(UGreaterThanEqual, OpUGreaterThanEqual)
#undef INT_COMPARE

Id EmitLogicalOr(EmitContext& ctx, Id a, Id b) {
    // Both operands are already computed values, so nothing is short-circuited.
    return ctx.OpLogicalOr(Bool(ctx), a, b);
}
Id EmitLogicalAnd(EmitContext& ctx, Id a, Id b) {
    return ctx.OpLogicalAnd(Bool(ctx), a, b);
}
// SPIR-V has no logical exclusive or; two booleans differ exactly when it would be true.
Id EmitLogicalXor(EmitContext& ctx, Id a, Id b) {
    return ctx.OpLogicalNotEqual(Bool(ctx), a, b);
}
Id EmitLogicalNot(EmitContext& ctx, Id value) {
    return ctx.OpLogicalNot(Bool(ctx), value);
}

} // namespace Shader::Backend::SPIRV
