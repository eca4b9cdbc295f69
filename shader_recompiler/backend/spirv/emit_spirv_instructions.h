// The per-opcode SPIR-V emitters, named Emit followed by the IR opcode. Each takes the emit context,
// then (where it needs it) the IR instruction, then one id per value argument in IR order and a
// u32 or bool per immediate argument, and returns the id of its result. The dispatch calls them
// through Invoke (emit_spirv_invoke.h).
#pragma once

#include "common/types.h"
#include "shader_recompiler/backend/spirv/module/module.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/reg.h"

namespace Shader::IR {
// A forward declaration is enough because Inst appears here only behind a pointer. A source file
// that looks inside the instruction has to include its full definition.
class Inst;
// Value is taken by const reference throughout this header, so the incomplete type is enough here
// too.
class Value;
}

namespace Shader::Backend::SPIRV {

using Spirv::Id;
// Every emitter takes the context by reference as its first parameter, which keeps this header
// independent of the context's definition.
class EmitContext;

// Marks `id` NoContraction: the host must not fuse it with a neighbouring operation.
Id Decorate(EmitContext& ctx, IR::Inst* inst, Id id);

// --- Floating point (emit_spirv_floating_point.cpp)
Id EmitFPAbs32(EmitContext& ctx, Id value);
// The number at the end of a name is the operand width. An Id does not show its SPIR-V type to the
// C++ compiler, so passing a 32-bit id here still compiles and yields an invalid module.
Id EmitFPAbs64(EmitContext& ctx, Id value);
// The arithmetic emitters with an `inst` parameter have at hand what Decorate takes: context,
// instruction and result id. Those without it, such as EmitFPMax32, cannot pass an instruction on.
Id EmitFPAdd32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPAdd64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
// Operands arrive in IR argument order, which matters for subtraction and division: swapping the
// two ids compiles and silently changes the result. No 64-bit subtraction is declared next to this
// one.
Id EmitFPSub32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPMul32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPMul64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPDiv32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitFPDiv64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
// A fused multiply-add rounds once, after the addition, so replacing it with a separate multiply
// and add can change the last bit of the result.
Id EmitFPFma32(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c);
Id EmitFPFma64(EmitContext& ctx, IR::Inst* inst, Id a, Id b, Id c);
// Minimum and maximum take no instruction, unlike the arithmetic emitters above.
Id EmitFPMax32(EmitContext& ctx, Id a, Id b);
Id EmitFPMax64(EmitContext& ctx, Id a, Id b);
Id EmitFPMin32(EmitContext& ctx, Id a, Id b);
Id EmitFPMin64(EmitContext& ctx, Id a, Id b);
// The three-operand forms exist at 32 bits only. Each gives one result for three ids, and the
// order of the operands does not matter for ordinary numbers.
Id EmitFPMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitFPMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
// The median is the middle value by size, not by position: 7, 2, 5 gives 5. With b and c as
// ordered bounds it acts as a clamp of a.
Id EmitFPMedTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitFPNeg32(EmitContext& ctx, Id value);
Id EmitFPNeg64(EmitContext& ctx, Id value);
// The reciprocal has one operand, the divisor; 4.0 gives 0.25. EmitFPRecipSqrt32 takes the root as
// well, so 4.0 gives 0.5 there.
Id EmitFPRecip32(EmitContext& ctx, Id value);
Id EmitFPRecip64(EmitContext& ctx, Id value);
Id EmitFPRecipSqrt32(EmitContext& ctx, Id value);
Id EmitFPRecipSqrt64(EmitContext& ctx, Id value);
// The 32-bit square root has no width suffix while the 64-bit one has. The names follow the IR
// opcodes, so adding a suffix here alone would break the match.
Id EmitFPSqrt(EmitContext& ctx, Id value);
Id EmitFPSqrt64(EmitContext& ctx, Id value);
// Sine, cosine, Exp2, Log2 and Pow have no 64-bit partner. The GLSL.std.450 instructions for them
// accept only 16-bit and 32-bit floats.
Id EmitFPSin(EmitContext& ctx, Id value);
Id EmitFPCos(EmitContext& ctx, Id value);
Id EmitFPExp2(EmitContext& ctx, Id value);
Id EmitFPLog2(EmitContext& ctx, Id value);
// x is the base and y the exponent. GLSL.std.450 leaves the result of Pow undefined for a negative
// x.
Id EmitFPPow(EmitContext& ctx, Id x, Id y);
// Scales by a power of two: 1.5 with exponent 3 gives 12.0. The GLSL.std.450 instruction wants an
// integer exponent, so the second id is not a float.
Id EmitFPLdexp(EmitContext& ctx, Id value, Id exponent);
Id EmitFPLdexp64(EmitContext& ctx, Id value, Id exponent);
// Saturation limits to the range 0.0 to 1.0, so it needs no bound operands: 1.7 becomes 1.0 and
// -0.3 becomes 0.0.
Id EmitFPSaturate32(EmitContext& ctx, Id value);
Id EmitFPSaturate64(EmitContext& ctx, Id value);
// Bounds come after the value, lower one first. With the GLSL.std.450 clamps, a lower bound above
// the upper one gives an undefined result.
Id EmitFPClamp32(EmitContext& ctx, Id value, Id min, Id max);
Id EmitFPClamp64(EmitContext& ctx, Id value, Id min, Id max);
// Ties go to the even neighbour: 2.5 becomes 2.0 and 3.5 becomes 4.0. A round-half-up instruction
// would give 3.0 for the first.
Id EmitFPRoundEven32(EmitContext& ctx, Id value);
Id EmitFPRoundEven64(EmitContext& ctx, Id value);
// The rounding directions differ for negative input: -1.5 becomes -2.0 with floor, but -1.0 with
// both ceil and trunc.
Id EmitFPFloor32(EmitContext& ctx, Id value);
Id EmitFPFloor64(EmitContext& ctx, Id value);
Id EmitFPCeil32(EmitContext& ctx, Id value);
Id EmitFPCeil64(EmitContext& ctx, Id value);
Id EmitFPTrunc32(EmitContext& ctx, Id value);
Id EmitFPTrunc64(EmitContext& ctx, Id value);
// The fraction is measured from the floor, so it is not negative for negative input: -1.25 gives
// 0.75, since the floor is -2.0.
Id EmitFPFract32(EmitContext& ctx, Id value);
Id EmitFPFract64(EmitContext& ctx, Id value);
// The Sig and Exp emitters are two halves of one split, each returning a single id. For 12.0 the
// significand is 0.75 and the exponent 4, because 0.75 * 2^4 = 12. The two must use the same
// convention, or the value cannot be put together again.
Id EmitFPFrexpSig32(EmitContext& ctx, Id value);
Id EmitFPFrexpSig64(EmitContext& ctx, Id value);
// The exponent half of the split is an integer result, unlike the significand.
Id EmitFPFrexpExp32(EmitContext& ctx, Id value);
Id EmitFPFrexpExp64(EmitContext& ctx, Id value);
// Ord and Unord differ only when an operand is NaN: an ordered comparison is then false, an
// unordered one true. For 1.0 and NaN, OrdEqual gives false and UnordEqual gives true. The result
// is a boolean id, not a 0 or 1 word.
Id EmitFPOrdEqual32(EmitContext& ctx, Id a, Id b);
Id EmitFPOrdEqual64(EmitContext& ctx, Id a, Id b);
Id EmitFPUnordEqual32(EmitContext& ctx, Id a, Id b);
Id EmitFPUnordEqual64(EmitContext& ctx, Id a, Id b);
// For NaN against NaN the ordered form is false although the values are not equal; the unordered
// form is true. The unordered one matches the C++ != operator.
Id EmitFPOrdNotEqual32(EmitContext& ctx, Id a, Id b);
Id EmitFPOrdNotEqual64(EmitContext& ctx, Id a, Id b);
Id EmitFPUnordNotEqual32(EmitContext& ctx, Id a, Id b);
Id EmitFPUnordNotEqual64(EmitContext& ctx, Id a, Id b);
// Negating a comparison also switches between Ord and Unord. The opposite of OrdLessThan is
// UnordGreaterThanEqual; choosing OrdGreaterThanEqual instead would give false for NaN on both
// sides of the test.
Id EmitFPOrdLessThan32(EmitContext& ctx, Id a, Id b);
Id EmitFPOrdLessThan64(EmitContext& ctx, Id a, Id b);
Id EmitFPUnordLessThan32(EmitContext& ctx, Id a, Id b);
Id EmitFPUnordLessThan64(EmitContext& ctx, Id a, Id b);
Id EmitFPOrdGreaterThan32(EmitContext& ctx, Id a, Id b);
Id EmitFPOrdGreaterThan64(EmitContext& ctx, Id a, Id b);
Id EmitFPUnordGreaterThan32(EmitContext& ctx, Id a, Id b);
Id EmitFPUnordGreaterThan64(EmitContext& ctx, Id a, Id b);
Id EmitFPOrdLessThanEqual32(EmitContext& ctx, Id a, Id b);
Id EmitFPOrdLessThanEqual64(EmitContext& ctx, Id a, Id b);
Id EmitFPUnordLessThanEqual32(EmitContext& ctx, Id a, Id b);
Id EmitFPUnordLessThanEqual64(EmitContext& ctx, Id a, Id b);
Id EmitFPOrdGreaterThanEqual32(EmitContext& ctx, Id a, Id b);
Id EmitFPOrdGreaterThanEqual64(EmitContext& ctx, Id a, Id b);
Id EmitFPUnordGreaterThanEqual32(EmitContext& ctx, Id a, Id b);
Id EmitFPUnordGreaterThanEqual64(EmitContext& ctx, Id a, Id b);
// NaN and infinity are tested separately: a NaN is not infinite, and infinity of either sign is
// not a NaN.
Id EmitFPIsNan32(EmitContext& ctx, Id value);
Id EmitFPIsNan64(EmitContext& ctx, Id value);
Id EmitFPIsInf32(EmitContext& ctx, Id value);
Id EmitFPIsInf64(EmitContext& ctx, Id value);
// Must be gone before emission: stops the process.
void EmitFPCmpClass32(EmitContext& ctx);

// --- Integer and logical (emit_spirv_integer.cpp)
Id EmitIAdd32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
// The 32-bit addition receives the IR instruction and this one does not, so the two signatures are
// not interchangeable.
Id EmitIAdd64(EmitContext& ctx, Id a, Id b);
// SPIR-V's add with carry returns one struct of two members, the low word and the carry, which
// fits the single id returned here. 0xFFFFFFFF + 1 gives the low word 0 and the carry 1.
Id EmitIAddCarry32(EmitContext& ctx, Id a, Id b);
// SPIR-V integer arithmetic wraps at the operand width, so 3 - 5 gives 0xFFFFFFFE. The same bits
// serve signed and unsigned readers, so there is no S or U form.
Id EmitISub32(EmitContext& ctx, Id a, Id b);
Id EmitISub64(EmitContext& ctx, Id a, Id b);
Id EmitIMul32(EmitContext& ctx, Id a, Id b);
Id EmitIMul64(EmitContext& ctx, Id a, Id b);
// The high word of a product depends on signedness, unlike the low word from EmitIMul32. For
// 0xFFFFFFFF * 2 the signed form multiplies -1 by 2 and has the high word 0xFFFFFFFF; the unsigned
// form has 1.
Id EmitSMulHi(EmitContext& ctx, Id a, Id b);
Id EmitUMulHi(EmitContext& ctx, Id a, Id b);
// SPIR-V leaves integer division by zero undefined, and also the signed case of 0x80000000 divided
// by -1, whose quotient does not fit.
Id EmitSDiv32(EmitContext& ctx, Id a, Id b);
Id EmitUDiv32(EmitContext& ctx, Id a, Id b);
// The sign of a signed remainder is a choice in SPIR-V: OpSRem follows the dividend and OpSMod the
// divisor. For -7 and 3 they give -1 and 2, so exchanging one for the other changes results for
// negative input.
Id EmitSMod32(EmitContext& ctx, Id a, Id b);
Id EmitUMod32(EmitContext& ctx, Id a, Id b);
Id EmitINeg32(EmitContext& ctx, Id value);
Id EmitINeg64(EmitContext& ctx, Id value);
// 0x80000000 has no positive counterpart in 32 bits, so it is the one input whose magnitude cannot
// be represented as a signed result.
Id EmitIAbs32(EmitContext& ctx, Id value);
// SPIR-V leaves a shift undefined when the amount reaches the width of the base: 32 for this one,
// 64 for the 64-bit form.
Id EmitShiftLeftLogical32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftLeftLogical64(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightLogical32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightLogical64(EmitContext& ctx, Id base, Id shift);
// The arithmetic shift copies the sign bit downwards: 0x80000000 shifted by 4 gives 0xF8000000,
// where the logical shift gives 0x08000000.
Id EmitShiftRightArithmetic32(EmitContext& ctx, Id base, Id shift);
Id EmitShiftRightArithmetic64(EmitContext& ctx, Id base, Id shift);
// And, Or and Xor take the IR instruction at both widths; the Not emitters do not.
Id EmitBitwiseAnd32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseAnd64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseOr32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseOr64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseXor32(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseXor64(EmitContext& ctx, IR::Inst* inst, Id a, Id b);
Id EmitBitwiseNot32(EmitContext& ctx, Id value);
Id EmitBitwiseNot64(EmitContext& ctx, Id value);
// Replaces `count` bits of `base`, from bit `offset` up, with the low bits of `insert`. Putting
// 0xAB into 0 with offset 8 and count 8 gives 0xAB00. SPIR-V leaves the result undefined when
// offset plus count exceeds the width.
Id EmitBitFieldInsert32(EmitContext& ctx, Id base, Id insert, Id offset, Id count);
Id EmitBitFieldInsert64(EmitContext& ctx, Id base, Id insert, Id offset, Id count);
// The signed form extends the top bit of the field, the unsigned one fills with zeros. From 0xF0
// with offset 4 and count 4 the field is 0xF, which becomes -1 here and 15 in
// EmitBitFieldUExtract.
Id EmitBitFieldSExtract(EmitContext& ctx, IR::Inst* inst, Id base, Id offset, Id count);
Id EmitBitFieldUExtract(EmitContext& ctx, IR::Inst* inst, Id base, Id offset, Id count);
// Bit 0 trades places with bit 31, so 1 becomes 0x80000000.
Id EmitBitReverse32(EmitContext& ctx, Id value);
Id EmitBitCount32(EmitContext& ctx, Id value);
Id EmitBitCount64(EmitContext& ctx, Id value);
// Must be gone before emission: stops the process.
Id EmitMaskedBitCount32(EmitContext& ctx, Id value, Id mask, bool upper);
// In GLSL.std.450 the signed search looks for the highest 1 bit of a positive value but the
// highest 0 bit of a negative one. Both 0 and -1 give -1.
Id EmitFindSMsb32(EmitContext& ctx, Id value);
// Positions count from bit 0 upwards, so 0x00010000 gives 16. That is not the number of leading
// zeros, which would be 15.
Id EmitFindUMsb32(EmitContext& ctx, Id value);
// The GLSL.std.450 bit searches are limited to 32-bit components, so a 64-bit search cannot be a
// single such instruction.
Id EmitFindUMsb64(EmitContext& ctx, Id value);
// 8 gives 3. In GLSL.std.450 an input of 0 gives -1, which a caller has to tell apart from a real
// position.
Id EmitFindILsb32(EmitContext& ctx, Id value);
Id EmitFindILsb64(EmitContext& ctx, Id value);
// The S and U forms read the same bits differently. For 0xFFFFFFFF and 1 the signed minimum is
// 0xFFFFFFFF, being -1, while the unsigned minimum is 1.
Id EmitSMin32(EmitContext& ctx, Id a, Id b);
Id EmitUMin32(EmitContext& ctx, Id a, Id b);
Id EmitSMax32(EmitContext& ctx, Id a, Id b);
Id EmitUMax32(EmitContext& ctx, Id a, Id b);
// As with the two-operand forms, signedness decides the order, so it also decides which operand is
// the median.
Id EmitSMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMinTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitSMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMaxTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitSMedTri32(EmitContext& ctx, Id a, Id b, Id c);
Id EmitUMedTri32(EmitContext& ctx, Id a, Id b, Id c);
// The integer clamps take the IR instruction, unlike the integer minimum and maximum and the float
// clamps.
Id EmitSClamp32(EmitContext& ctx, IR::Inst* inst, Id value, Id min, Id max);
Id EmitUClamp32(EmitContext& ctx, IR::Inst* inst, Id value, Id min, Id max);
// Signedness changes the answer once the top bit is set: 0x80000000 is less than 1 when signed and
// greater when unsigned. The result is a boolean id.
Id EmitSLessThan32(EmitContext& ctx, Id a, Id b);
Id EmitSLessThan64(EmitContext& ctx, Id a, Id b);
Id EmitULessThan32(EmitContext& ctx, Id a, Id b);
Id EmitULessThan64(EmitContext& ctx, Id a, Id b);
// Equality compares bits, so it needs no signed and unsigned forms; the same holds for INotEqual.
Id EmitIEqual32(EmitContext& ctx, Id a, Id b);
Id EmitIEqual64(EmitContext& ctx, Id a, Id b);
Id EmitSLessThanEqual32(EmitContext& ctx, Id a, Id b);
Id EmitSLessThanEqual64(EmitContext& ctx, Id a, Id b);
Id EmitULessThanEqual32(EmitContext& ctx, Id a, Id b);
Id EmitULessThanEqual64(EmitContext& ctx, Id a, Id b);
Id EmitSGreaterThan32(EmitContext& ctx, Id a, Id b);
Id EmitSGreaterThan64(EmitContext& ctx, Id a, Id b);
Id EmitUGreaterThan32(EmitContext& ctx, Id a, Id b);
Id EmitUGreaterThan64(EmitContext& ctx, Id a, Id b);
Id EmitINotEqual32(EmitContext& ctx, Id a, Id b);
Id EmitINotEqual64(EmitContext& ctx, Id a, Id b);
Id EmitSGreaterThanEqual32(EmitContext& ctx, Id a, Id b);
Id EmitSGreaterThanEqual64(EmitContext& ctx, Id a, Id b);
Id EmitUGreaterThanEqual32(EmitContext& ctx, Id a, Id b);
Id EmitUGreaterThanEqual64(EmitContext& ctx, Id a, Id b);
// The logical emitters work on SPIR-V booleans, which have no defined bit pattern. They cannot
// stand in for the bitwise emitters, and a 32-bit word is not a valid operand here.
Id EmitLogicalOr(EmitContext& ctx, Id a, Id b);
Id EmitLogicalAnd(EmitContext& ctx, Id a, Id b);
Id EmitLogicalXor(EmitContext& ctx, Id a, Id b);
Id EmitLogicalNot(EmitContext& ctx, Id value);

// --- Composites and select (emit_spirv_composite.cpp)
Id EmitCompositeConstructU32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
// The component count of the result is fixed by the emitter's name, so each vector size has its
// own function with that many ids.
Id EmitCompositeConstructU32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3);
Id EmitCompositeConstructU32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4);
// There are two ids for four components, so e1 and e2 are two-component vectors and not scalars as
// in EmitCompositeConstructU32x2.
Id EmitCompositeConstructU32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
// The index is an immediate because OpCompositeExtract encodes it as a literal. It must be known
// at emission and lie below the component count: 0 or 1 here.
Id EmitCompositeExtractU32x2(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractU32x3(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractU32x4(EmitContext& ctx, Id composite, u32 index);
// Returns the id of a new composite; the id passed in keeps its old value, as SPIR-V ids are
// assigned once. The operand order is composite, then object, the reverse of OpCompositeInsert.
Id EmitCompositeInsertU32x2(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertU32x3(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertU32x4(EmitContext& ctx, Id composite, Id object, u32 index);
// Component numbers run on from the first vector into the second. For two-component inputs 0 and 1
// pick from composite1, 2 and 3 from composite2, so comp0 = 1 and comp1 = 2 take the last
// component of the first and the first component of the second.
Id EmitCompositeShuffleU32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1);
// With three-component inputs the second vector starts at number 3, so the same number can mean a
// different source than in the x2 shuffle.
Id EmitCompositeShuffleU32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2);
// With four-component inputs, numbers 0 to 3 select from composite1 and 4 to 7 from composite2.
Id EmitCompositeShuffleU32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2, u32 comp3);
Id EmitCompositeConstructF32x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
Id EmitCompositeConstructF32x3(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3);
Id EmitCompositeConstructF32x4(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2, Id e3, Id e4);
// Like the U32 form, this takes two pairs and not four scalars.
Id EmitCompositeConstructF32x2x2(EmitContext& ctx, IR::Inst* inst, Id e1, Id e2);
Id EmitCompositeExtractF32x2(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractF32x3(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeExtractF32x4(EmitContext& ctx, Id composite, u32 index);
Id EmitCompositeInsertF32x2(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertF32x3(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeInsertF32x4(EmitContext& ctx, Id composite, Id object, u32 index);
Id EmitCompositeShuffleF32x2(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1);
Id EmitCompositeShuffleF32x3(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2);
Id EmitCompositeShuffleF32x4(EmitContext& ctx, Id composite1, Id composite2, u32 comp0, u32 comp1,
                             u32 comp2, u32 comp3);
// The condition is a boolean id. Both values have already been computed when the selection
// happens, so it does not skip work or side effects as a branch would.
Id EmitSelectU1(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitSelectU32(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitSelectF32(EmitContext& ctx, Id cond, Id true_value, Id false_value);
Id EmitSelectU64(EmitContext& ctx, Id cond, Id true_value, Id false_value);

// --- Bit casts and packing (emit_spirv_bitwise_conversion.cpp)
Id EmitBitCastU16F16(EmitContext& ctx, Id value);
Id EmitBitCastU32F32(EmitContext& ctx, Id value);
Id EmitBitCastF16U16(EmitContext& ctx, Id value);
Id EmitBitCastF32U32(EmitContext& ctx, Id value);
// The packing emitters take the whole vector as one id. The first component goes into the low half
// of the result.
Id EmitPackUint2x32(EmitContext& ctx, Id value);
Id EmitUnpackUint2x32(EmitContext& ctx, Id value);
Id EmitPackDouble2x32(EmitContext& ctx, Id value);
Id EmitUnpackDouble2x32(EmitContext& ctx, Id value);
// Unorm packing clamps to 0.0 to 1.0 and scales by 65535. The vector (1.0, 0.0) packs to
// 0x0000FFFF, the first component being in the low half.
Id EmitPackUnorm2x16(EmitContext& ctx, Id value);
Id EmitUnpackUnorm2x16(EmitContext& ctx, Id value);
// Snorm packing clamps to -1.0 to 1.0 and scales by 32767, so -1.0 packs to 0x8001. When
// unpacking, 0x8000 would fall just below -1.0 and GLSL.std.450 clamps it.
Id EmitPackSnorm2x16(EmitContext& ctx, Id value);
Id EmitUnpackSnorm2x16(EmitContext& ctx, Id value);
// The integer packings do not scale: the components are integers already, and only their low 16
// bits fit.
Id EmitPackUint2x16(EmitContext& ctx, Id value);
Id EmitUnpackUint2x16(EmitContext& ctx, Id value);
Id EmitPackSint2x16(EmitContext& ctx, Id value);
// A signed field must be extended from its top bit: 0xFFFF unpacks to -1 here but to 65535 in
// EmitUnpackUint2x16.
Id EmitUnpackSint2x16(EmitContext& ctx, Id value);
// Each component is converted to a 16-bit float, so precision is lost: 1.0 becomes 0x3C00, and a
// value beyond the half range does not survive the round trip.
Id EmitPackHalf2x16(EmitContext& ctx, Id value);
Id EmitUnpackHalf2x16(EmitContext& ctx, Id value);
// The scale is 255 per component and the first component goes into the low byte: (1.0, 0.0, 0.0,
// 1.0) packs to 0xFF0000FF.
Id EmitPackUnorm4x8(EmitContext& ctx, Id value);
Id EmitUnpackUnorm4x8(EmitContext& ctx, Id value);
Id EmitPackSnorm4x8(EmitContext& ctx, Id value);
Id EmitUnpackSnorm4x8(EmitContext& ctx, Id value);
Id EmitPackUint4x8(EmitContext& ctx, Id value);
Id EmitUnpackUint4x8(EmitContext& ctx, Id value);
Id EmitPackSint4x8(EmitContext& ctx, Id value);
Id EmitUnpackSint4x8(EmitContext& ctx, Id value);
// These fields are small floats without a sign bit, so a negative number cannot be represented.
// GLSL.std.450 has no instruction for this layout, so the conversion takes several.
Id EmitPackUfloat10_11_11(EmitContext& ctx, Id value);
Id EmitUnpackUfloat10_11_11(EmitContext& ctx, Id value);
// The field widths differ, and so do the scales: 1023 for a ten-bit field and 3 for the two-bit
// one. GLSL.std.450 has no packing instruction for this layout either.
Id EmitPackUnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackUnorm2_10_10_10(EmitContext& ctx, Id value);
// Signed fields lose one bit of range, which leaves 511 as the scale of a ten-bit field and 1 for
// the two-bit field.
Id EmitPackSnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackSnorm2_10_10_10(EmitContext& ctx, Id value);
Id EmitPackUint2_10_10_10(EmitContext& ctx, Id value);
Id EmitUnpackUint2_10_10_10(EmitContext& ctx, Id value);
Id EmitPackSint2_10_10_10(EmitContext& ctx, Id value);
// Each field is extended from its own top bit, so ten bits of 0x3FF and two bits of 3 both unpack
// to -1.
Id EmitUnpackSint2_10_10_10(EmitContext& ctx, Id value);

// --- Conversions (emit_spirv_convert.cpp)
Id EmitConvertS32F32(EmitContext& ctx, Id value);
// Like the bit casts, these names give the result type first. Float to integer conversion in
// SPIR-V drops the fraction, so -1.9 becomes -1, and is undefined for a value outside the
// integer's range.
Id EmitConvertS32F64(EmitContext& ctx, Id value);
Id EmitConvertU32F32(EmitContext& ctx, Id value);
// Narrowing to half precision loses bits, so converting back with EmitConvertF32F16 need not
// return the original number.
Id EmitConvertF16F32(EmitContext& ctx, Id value);
Id EmitConvertF32F16(EmitContext& ctx, Id value);
Id EmitConvertF32F64(EmitContext& ctx, Id value);
Id EmitConvertF64F32(EmitContext& ctx, Id value);
// A 32-bit float holds integers exactly up to 2^24; 16777217 has no exact counterpart.
// EmitConvertF64S32 is exact for all 32-bit input.
Id EmitConvertF32S32(EmitContext& ctx, Id value);
// Source signedness matters: 0xFFFFFFFF becomes about 4294967296.0 here and -1.0 in
// EmitConvertF32S32.
Id EmitConvertF32U32(EmitContext& ctx, Id value);
Id EmitConvertF64S32(EmitContext& ctx, Id value);
Id EmitConvertF64U32(EmitContext& ctx, Id value);
Id EmitConvertF32U16(EmitContext& ctx, Id value);
Id EmitConvertU16U32(EmitContext& ctx, Id value);
Id EmitConvertU32U16(EmitContext& ctx, Id value);
// Widening an unsigned value fills the upper word with zeros; 0xFFFFFFFF stays 4294967295.
Id EmitConvertU64U32(EmitContext& ctx, Id value);
// Narrowing keeps the low 8 bits, so 0x1FF becomes 0xFF. EmitConvertU32U8 goes the other way and
// fills with zeros.
Id EmitConvertU8U32(EmitContext& ctx, Id value);
Id EmitConvertU32U8(EmitContext& ctx, Id value);
// The signed widening copies the sign bit: 0x80 becomes 0xFFFFFF80, where the unsigned one would
// give 0x00000080.
Id EmitConvertS32S8(EmitContext& ctx, Id value);
Id EmitConvertS32S16(EmitContext& ctx, Id value);

// --- Workgroup memory (emit_spirv_shared_memory.cpp); byte addresses
Id EmitLoadSharedU16(EmitContext& ctx, Id address);
// The address is in bytes whatever the access width: 12 names the fourth 32-bit word, while 16
// names the third 64-bit one.
Id EmitLoadSharedU32(EmitContext& ctx, Id address);
Id EmitLoadSharedU64(EmitContext& ctx, Id address);
// Stores return nothing, so there is no result id to bind to the IR instruction.
void EmitWriteSharedU8(EmitContext& ctx, Id address, Id value);
// Storing 16 bits into a 32-bit word has to leave the other half alone: byte address 6 is the
// upper half of the word at 4.
void EmitWriteSharedU16InWord(EmitContext& ctx, Id address, Id value);
void EmitWriteSharedU16(EmitContext& ctx, Id address, Id value);
void EmitWriteSharedU32(EmitContext& ctx, Id address, Id value);
void EmitWriteSharedU64(EmitContext& ctx, Id address, Id value);

// --- Atomics (emit_spirv_atomic.cpp); each returns the value memory held before
Id EmitSharedAtomicIAdd32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicIAdd64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicISub32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicISub64(EmitContext& ctx, Id address, Id value);
// The minimum and maximum atomics come in signed and unsigned forms because the order of values
// with the top bit set differs.
Id EmitSharedAtomicSMin32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicSMin64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicUMin32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicUMin64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicSMax32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicSMax64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicUMax32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicUMax64(EmitContext& ctx, Id address, Id value);
// Takes an operand besides the address, for which OpAtomicIIncrement has no place; the same goes
// for Dec.
Id EmitSharedAtomicInc32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicInc64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicDec32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicDec64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicAnd32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicAnd64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicOr32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicOr64(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicXor32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicXor64(EmitContext& ctx, Id address, Id value);
// The replacement comes before the expected value, the order OpAtomicCompareExchange uses. Both
// are plain ids, so exchanging them still compiles. The swap took place if the returned old value
// equals `comparator`.
Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id address, Id value, Id comparator);
Id EmitSharedAtomicExchange32(EmitContext& ctx, Id address, Id value);
// Core SPIR-V has no floating-point minimum or maximum atomics; the native ones come from an
// extension.
Id EmitSharedAtomicFMin32(EmitContext& ctx, Id address, Id value);
Id EmitSharedAtomicFMax32(EmitContext& ctx, Id address, Id value);
// Takes two operands besides the address for one atomic update. SPIR-V has no single atomic
// instruction that applies a mask and an Or together, and splitting them in two would let another
// invocation write in between.
Id EmitSharedAtomicMaskOr32(EmitContext& ctx, Id address, Id mask, Id value);
Id EmitSharedAtomicWrap32(EmitContext& ctx, Id address, Id limit, Id step);
Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id address, Id value, Id comparator);

// Buffer atomics: `handle` is the buffer's index in the Info's list, `address` an element index.
Id EmitBufferAtomicIAdd32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
// Unlike the byte addresses of workgroup memory, `address` counts elements: byte 32 is element 8
// for a 32-bit atomic but element 4 for this 64-bit one.
Id EmitBufferAtomicIAdd64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicISub32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSMin64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicUMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicUMin64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicFMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSMax64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicUMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicUMax64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicFMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicInc32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicDec32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicAnd32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicOr32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicXor32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
Id EmitBufferAtomicSwap32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value);
// The order is again replacement, then expected value, as in EmitSharedAtomicCmpSwap32.
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value,
                             Id comparator);
// Float comparison is not bit comparison: 0.0 equals -0.0 and NaN does not equal itself.
// OpAtomicCompareExchange compares integers.
Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id address, Id value,
                              Id comparator);

// Image atomics: the low 16 bits of `handle` select the image; sample 0 is always addressed.
Id EmitImageAtomicIAdd32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
// All coordinates of the texel come packed in the single id `coords`.
Id EmitImageAtomicSMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicUMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicSMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicUMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicFMax32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicFMin32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicAnd32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicOr32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicXor32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicExchange32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicCmpSwap32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value,
                            Id comparator);
// Never left for the backend: these stop the process.
Id EmitImageAtomicInc32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitImageAtomicDec32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id value);
Id EmitDataAppend(EmitContext& ctx, Id gds_offset, Id exec);
Id EmitDataConsume(EmitContext& ctx, Id gds_offset, Id exec);

// --- Control (emit_spirv.cpp)
Id EmitPhi(EmitContext& ctx, IR::Inst* inst);
void EmitVoid(EmitContext& ctx);
// Receives the IR value itself and not an id, so the emitter decides how that value is turned into
// one.
Id EmitConditionRef(EmitContext& ctx, const IR::Value& value);
Id EmitGetPcLo(EmitContext& ctx, const IR::Value& value);
// The GCN register accesses must be gone before emission: each stops the process.
void EmitGetScc(EmitContext& ctx);
void EmitGetExec(EmitContext& ctx);
void EmitGetVcc(EmitContext& ctx);
void EmitGetVccLo(EmitContext& ctx);
void EmitGetVccHi(EmitContext& ctx);
void EmitGetM0(EmitContext& ctx);
// The setters take no value operand, just the context, so nothing is evaluated for them.
void EmitSetScc(EmitContext& ctx);
void EmitSetExec(EmitContext& ctx);
void EmitSetVcc(EmitContext& ctx);
void EmitSetVccLo(EmitContext& ctx);
void EmitSetVccHi(EmitContext& ctx);
void EmitSetM0(EmitContext& ctx);

// --- Shader state: user data, constants, attributes, patches, buffers
// (emit_spirv_context_get_set.cpp)
Id EmitGetUserData(EmitContext& ctx, IR::ScalarReg reg);
Id EmitReadConst(EmitContext& ctx, IR::Inst* inst, Id base, Id offset);
// The buffer is an immediate, fixed at emission, while the index is an id that can vary at run
// time.
Id EmitReadConstBuffer(EmitContext& ctx, u32 handle, Id index);
Id EmitGetAttribute(EmitContext& ctx, IR::Attribute attr, u32 comp, u32 index);
// The U1 and U32 getters drop the `index` parameter that EmitGetAttribute has; the suffix gives
// the type of the result.
Id EmitGetAttributeU1(EmitContext& ctx, IR::Attribute attr, u32 comp);
Id EmitGetAttributeU32(EmitContext& ctx, IR::Attribute attr, u32 comp);
// The value comes before the component number, so the order differs from the getters' tail.
void EmitSetAttribute(EmitContext& ctx, IR::Attribute attr, Id value, u32 comp);
// Vertex, attribute and component are all ids here, so they may be known only at run time, in
// contrast to the immediates of EmitGetAttribute.
Id EmitGetTessGenericAttribute(EmitContext& ctx, Id vertex_index, Id attr_index, Id comp_index);
// The spelling of this name belongs to the IR opcode it is built from, so it has to change in both
// places or not at all.
Id EmitReadTcsGenericOuputAttribute(EmitContext& ctx, Id vertex_index, Id attr_index,
                                    Id comp_index);
void EmitSetTcsGenericAttribute(EmitContext& ctx, Id value, Id attr_index, Id comp_index);
Id EmitGetPatch(EmitContext& ctx, IR::Patch patch);
void EmitSetPatch(EmitContext& ctx, IR::Patch patch, Id value);
// Buffer accesses: `handle` is the buffer's index in the Info's list, `index` counts elements of
// the access width.
Id EmitLoadBufferU8(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
// The index is already scaled to the width: the 16-bit value at byte 8 has index 4, the 32-bit
// value at the same byte has index 2.
Id EmitLoadBufferU16(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferU32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferU32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferU32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferU32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferU64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
// The F32 loads give the same bits as the U32 ones under a float type, so no numeric conversion is
// involved.
Id EmitLoadBufferF32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferF32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferF32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
Id EmitLoadBufferF32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index);
// Stores mirror the loads, with the value as the last operand and no result.
void EmitStoreBufferU8(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferU16(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferU32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferU32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferU32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferU32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferU64(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferF32(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferF32x2(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferF32x3(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
void EmitStoreBufferF32x4(EmitContext& ctx, IR::Inst* inst, u32 handle, Id index, Id value);
// Formatted accesses are lowered before emission: these stop the process (before reading any
// operand, whatever shape the operands have).
Id EmitLoadBufferFormatF32(EmitContext& ctx, IR::Inst* inst);
void EmitStoreBufferFormatF32(EmitContext& ctx, IR::Inst* inst);
// Registers and goto variables are gone before emission: these stop the process.
void EmitGetScalarRegister(EmitContext& ctx);
void EmitSetScalarRegister(EmitContext& ctx);
void EmitGetVectorRegister(EmitContext& ctx);
void EmitSetVectorRegister(EmitContext& ctx);
void EmitGetVirtualRegister(EmitContext& ctx);
void EmitSetVirtualRegister(EmitContext& ctx);
void EmitGetGotoVariable(EmitContext& ctx);
void EmitSetGotoVariable(EmitContext& ctx);

// --- Prologue, epilogue, barriers, discard, geometry output, debug print, clock
// (emit_spirv_special.cpp)
void EmitPrologue(EmitContext& ctx);
void EmitEpilogue(EmitContext& ctx);
void EmitBarrier(EmitContext& ctx);
// A memory barrier orders memory accesses but does not make invocations wait for each other, which
// a control barrier does.
void EmitWorkgroupMemoryBarrier(EmitContext& ctx);
void EmitDeviceMemoryBarrier(EmitContext& ctx);
void EmitDiscard(EmitContext& ctx);
// The condition is a boolean id; the unconditional form is EmitDiscard.
void EmitDiscardCond(EmitContext& ctx, Id condition);
// The doubled Emit is the prefix plus an opcode that starts with the same word. SPIR-V leaves
// output variables undefined after a vertex is emitted, so each vertex needs its outputs written
// again.
void EmitEmitVertex(EmitContext& ctx);
void EmitEmitPrimitive(EmitContext& ctx);
void EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id arg0, Id arg1, Id arg2,
                    Id arg3);
Id EmitMemtime(EmitContext& ctx);

// --- Undefined values (emit_spirv_undefined.cpp)
Id EmitUndefU1(EmitContext& ctx);
// An undefined value still needs a type in SPIR-V, hence one emitter per type. Its content is
// arbitrary, so no result may depend on it.
Id EmitUndefU8(EmitContext& ctx);
Id EmitUndefU16(EmitContext& ctx);
Id EmitUndefU32(EmitContext& ctx);
Id EmitUndefU32x2(EmitContext& ctx);
Id EmitUndefU32x3(EmitContext& ctx);
Id EmitUndefU32x4(EmitContext& ctx);
Id EmitUndefF32(EmitContext& ctx);
Id EmitUndefU64(EmitContext& ctx);

// --- Lanes of the subgroup (emit_spirv_warp.cpp)
Id EmitLaneId(EmitContext& ctx);
Id EmitWarpId(EmitContext& ctx);
// The index names a lane within the quad, 0 to 3, and not within the subgroup.
Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index);
Id EmitReadFirstLane(EmitContext& ctx, Id value);
Id EmitShuffle(EmitContext& ctx, Id value, Id index);
// The source lane is the own lane number xor `mask`: with a mask of 1, lane 5 reads from lane 4
// and lane 4 from lane 5.
Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask);
Id EmitReadLane(EmitContext& ctx, Id value, Id lane);
// Returns a new id: the chosen lane sees `value`, the others keep `old_value`. The lane is an
// immediate here, while EmitReadLane takes an id.
Id EmitWriteLane(EmitContext& ctx, Id old_value, Id value, u32 lane);
// A SPIR-V ballot is a vector of four 32-bit words with one bit per lane, so lane 37 is bit 5 of
// the second word.
Id EmitBallot(EmitContext& ctx, Id bit);
// SPIR-V leaves the result undefined when no bit of the mask is set.
Id EmitBallotFindLsb(EmitContext& ctx, Id mask);
// The reverse of EmitBallot: each lane gets its own bit of the mask back as a boolean.
Id EmitInverseBallot(EmitContext& ctx, Id mask);
Id EmitGroupAny(EmitContext& ctx, Id bit);

// --- Images (emit_spirv_image.cpp). The low 16 bits of `handle` select the image, the high 16
// bits the sampler; an id of 0 is an operand the instruction does not have.
// Rewritten before emission: these stop the process.
Id EmitImageHandle(EmitContext& ctx, Id first, Id second);
Id EmitImageSampleRaw(EmitContext& ctx, IR::Inst* inst);
// A handle of 0x00020005 means image 5 with sampler 2. Implicit lod needs derivatives, so SPIR-V
// restricts it to stages that have them. The offset stays an IR value, so the emitter can still
// tell a constant from a computed one.
Id EmitImageSampleImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id bias,
                              const IR::Value& offset);
// With the lod given, no derivatives are needed, so this form also suits stages without them.
Id EmitImageSampleExplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod,
                              const IR::Value& offset);
// `dref` is the reference for the depth comparison; the SPIR-V instruction returns one scalar and
// not four components.
Id EmitImageSampleDrefImplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                                  Id dref, Id bias, const IR::Value& offset);
Id EmitImageSampleDrefExplicitLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                                  Id dref, Id lod, const IR::Value& offset);
// A gather returns one component from four texels. No parameter names the component, so it is not
// among the operands passed separately.
Id EmitImageGather(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                   const IR::Value& offset);
// Here `dref` comes last, after the offset, whereas the sampling emitters take it before.
Id EmitImageGatherDref(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                       const IR::Value& offset, Id dref);
Id EmitImageGradientDref(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id dref,
                         Id derivatives_dx, Id derivatives_dy, const IR::Value& offset);
// Both derivatives are needed together, as the SPIR-V Grad operand is a pair. This form also takes
// a lod clamp, which EmitImageGradientDref does not.
Id EmitImageGradient(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id derivatives_dx,
                     Id derivatives_dy, const IR::Value& offset, const IR::Value& lod_clamp);
// `has_mips` is a plain bool, so the choice is made while emitting and costs nothing in the
// shader.
Id EmitImageQueryDimensions(EmitContext& ctx, IR::Inst* inst, u32 handle, Id lod, bool has_mips);
Id EmitImageQueryLod(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords);
// The lod and sample ids may each be 0; such an operand must be left out of the instruction, since
// 0 is not a valid SPIR-V id.
Id EmitImageRead(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod, Id ms);
void EmitImageWrite(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords, Id lod, Id ms,
                    Id color);
// The direction's largest component by magnitude picks the cube face, and its sign picks between
// the two opposite faces.
Id EmitCubeFaceIndex(EmitContext& ctx, IR::Inst* inst, Id cube_coords);

} // namespace Shader::Backend::SPIRV
