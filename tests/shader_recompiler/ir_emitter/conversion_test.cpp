// The number conversions and the sRGB curve: emitted sequences, and their values at the edges as
// the reference evaluator computes them.
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "emitter_fixture.h"
#include "shader_recompiler/ir/reinterpret.h"
#include "tests/support/ir_interpreter.h"

namespace Shader::IR::Test {
namespace {

using AmdGpu::NumberConversion;
using O = Opcode;

// A channel value as the fetch produces it: an F32-typed value holding raw bits.
F32 Channel(IREmitter& ir, u32 bits) {
    // The cast changes only the type, so integer bits such as 0xFFFFFFFD reach the conversion
    // unaltered. Passing them as a float value instead would convert the number and lose the
    // pattern.
    return ir.BitCast<F32, U32>(ir.Imm32(bits));
}

// Overload for inputs that really are floats; it goes through the bit form so both kinds of
// channel enter the block the same way.
F32 Channel(IREmitter& ir, f32 value) {
    return Channel(ir, std::bit_cast<u32>(value));
}

// One row of the evaluator table. Both sides are raw bits because a channel may hold a float or an
// integer under the same F32 type.
struct EdgeCase {
    const char* name;
    NumberConversion conversion;
    // True runs the write conversion and false the read conversion, so one conversion can have
    // rows in both directions.
    bool write;
    u32 input_bits;
    u32 expected_bits;
};

u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}
// Wraps modulo 2^32 to give the two's complement pattern, for example Int(-128) is 0xFFFFFF80.
u32 Int(s32 value) {
    return static_cast<u32>(value);
}

TEST(NumberConversion, EdgeValuesThroughTheEvaluator) {
    // The signed norm reads compute (2x + 1) / 255 for 8 bits, so -128 gives -255 / 255 = -1, 127
    // gives 1, and 0 gives 1 / 255 because no integer maps to zero. The writes invert this as
    // (255x - 1) / 2 after a clamp: 1 gives 254 / 2 = 127 and -1 gives -256 / 2 = -128. The 16-bit
    // rows follow the same pattern with 65535. The unorm rows use 2x - 1 on read and (x + 1) / 2
    // on write.
    const std::vector<EdgeCase> cases{
        {"sint8 read -128", NumberConversion::Sint8ToNormNz, false, Int(-128), Bits(-1.0f)},
        {"sint8 read 127", NumberConversion::Sint8ToNormNz, false, Int(127), Bits(1.0f)},
        {"sint8 read 0", NumberConversion::Sint8ToNormNz, false, Int(0), Bits(1.0f / 255.0f)},
        {"sint8 write 1", NumberConversion::Sint8ToNormNz, true, Bits(1.0f), Int(127)},
        {"sint8 write -1", NumberConversion::Sint8ToNormNz, true, Bits(-1.0f), Int(-128)},
        {"sint8 write 2 clamps", NumberConversion::Sint8ToNormNz, true, Bits(2.0f), Int(127)},
        {"sint16 read -32768", NumberConversion::Sint16ToNormNz, false, Int(-32768), Bits(-1.0f)},
        {"sint16 read 32767", NumberConversion::Sint16ToNormNz, false, Int(32767), Bits(1.0f)},
        {"sint16 write 1", NumberConversion::Sint16ToNormNz, true, Bits(1.0f), Int(32767)},
        {"sint16 write -1", NumberConversion::Sint16ToNormNz, true, Bits(-1.0f), Int(-32768)},
        {"uint32 read max", NumberConversion::Uint32ToNormalized, false, 0xFFFFFFFFu, Bits(1.0f)},
        {"uint32 read 0", NumberConversion::Uint32ToNormalized, false, 0u, Bits(0.0f)},
        {"uint32 write 0", NumberConversion::Uint32ToNormalized, true, Bits(0.0f), 0u},
        {"uint32 write -5 clamps", NumberConversion::Uint32ToNormalized, true, Bits(-5.0f), 0u},
        {"uint32 write 1 saturates", NumberConversion::Uint32ToNormalized, true, Bits(1.0f),
         0xFFFFFFFFu},
        {"unorm to signed read 0", NumberConversion::UnormToSignedRange, false, Bits(0.0f),
         Bits(-1.0f)},
        {"unorm to signed read 1", NumberConversion::UnormToSignedRange, false, Bits(1.0f),
         Bits(1.0f)},
        {"unorm to signed write -1", NumberConversion::UnormToSignedRange, true, Bits(-1.0f),
         Bits(0.0f)},
        {"unorm to signed write 0", NumberConversion::UnormToSignedRange, true, Bits(0.0f),
         Bits(0.5f)},
        {"uint bits read 7", NumberConversion::UintBitsToFloat, false, 7u, Bits(7.0f)},
        {"uint bits write 7", NumberConversion::UintBitsToFloat, true, Bits(7.0f), 7u},
        {"sint bits read -3", NumberConversion::SintBitsToFloat, false, Int(-3), Bits(-3.0f)},
        {"sint bits write -3", NumberConversion::SintBitsToFloat, true, Bits(-3.0f), Int(-3)},
        {"no conversion read", NumberConversion::NoConversion, false, 0x12345678u, 0x12345678u},
        {"no conversion write", NumberConversion::NoConversion, true, 0x12345678u, 0x12345678u},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per row keeps the block limited to the instructions of one conversion.
        EmitterFixture f;
        const F32 input = Channel(f.ir, c.input_bits);
        const F32 output = c.write ? ApplyWriteNumberConversion(f.ir, input, c.conversion)
                                   : ApplyReadNumberConversion(f.ir, input, c.conversion);
        // Writes that yield an integer must still hand it back under the F32 type, as the last bit
        // cast in their sequences does.
        EXPECT_EQ(output.Type(), Type::F32);
        const Evaluator eval{*f.block};
        // Bits are compared rather than floats: Int(-3) is 0xFFFFFFFD, a NaN pattern, which would
        // never compare equal to itself as a float.
        EXPECT_EQ(eval.Bits(output), c.expected_bits)
            << "as float " << eval.Float(output) << ", as int " << static_cast<s32>(eval.Bits(output));
    }
}

TEST(NumberConversion, SequencesInEmissionOrder) {
    struct SequenceCase {
        NumberConversion conversion;
        bool write;
        std::vector<Opcode> opcodes;
    };
    // Integer reads first reinterpret the channel as U32 and then convert; integer writes convert
    // first and reinterpret last. Swapping the two steps would convert the wrong number, so the
    // order is part of what is checked.
    const std::vector<SequenceCase> cases{
        {NumberConversion::UintBitsToFloat, false, {O::BitCastU32F32, O::ConvertF32U32}},
        {NumberConversion::SintBitsToFloat, false, {O::BitCastU32F32, O::ConvertF32S32}},
        {NumberConversion::UnormToSignedRange, false, {O::FPMul32, O::FPSub32}},
        {NumberConversion::Sint8ToNormNz, false,
         {O::BitCastU32F32, O::IMul32, O::IAdd32, O::ConvertF32S32, O::FPDiv32}},
        {NumberConversion::Uint32ToNormalized, false,
         {O::BitCastU32F32, O::ConvertF32U32, O::FPDiv32}},
        {NumberConversion::UintBitsToFloat, true, {O::ConvertU32F32, O::BitCastF32U32}},
        {NumberConversion::SintBitsToFloat, true, {O::ConvertS32F32, O::BitCastF32U32}},
        {NumberConversion::UnormToSignedRange, true, {O::FPAdd32, O::FPDiv32}},
        {NumberConversion::Sint16ToNormNz, true,
         {O::FPClamp32, O::FPMul32, O::FPSub32, O::FPDiv32, O::ConvertS32F32, O::BitCastF32U32}},
        {NumberConversion::Uint32ToNormalized, true,
         {O::FPClamp32, O::FPMul32, O::ConvertU32F32, O::FPOrdGreaterThanEqual32, O::SelectU32,
          O::BitCastF32U32}},
        {NumberConversion::GammaToLinear, false,
         {O::FPAdd32, O::FPMul32, O::FPPow, O::FPMul32, O::FPOrdGreaterThan32, O::SelectF32}},
    };
    for (const SequenceCase& c : cases) {
        // Adding 100 for writes separates the read and write rows of one conversion in the failure
        // trace.
        SCOPED_TRACE(static_cast<u32>(c.conversion) + (c.write ? 100 : 0));
        EmitterFixture f;
        c.write ? ApplyWriteNumberConversion(f.ir, f.v_f32, c.conversion)
                : ApplyReadNumberConversion(f.ir, f.v_f32, c.conversion);
        EXPECT_EQ(f.Opcodes(), c.opcodes);
    }
}

TEST(NumberConversion, SignedNormDivisorsAndIntegerImmediates) {
    EmitterFixture f;
    ApplyReadNumberConversion(f.ir, f.v_f32, NumberConversion::Sint16ToNormNz);
    const auto insts = f.Insts();
    // An assertion that stops the test, since the indexed accesses below would run past the end of
    // a shorter list.
    ASSERT_EQ(insts.size(), 5u);
    EXPECT_EQ(insts[1]->Arg(1), Value{u32{2}}) << "the doubling is an integer multiply";
    EXPECT_EQ(insts[2]->Arg(1), Value{u32{1}});
    // The divisor matches 2x + 1 at both ends: -32768 gives -65535 and 32767 gives 65535, hence
    // exactly -1 and 1.
    EXPECT_EQ(insts[4]->Arg(1), Value{65535.0f});
}

// A float-to-unsigned conversion of 2^32 or more is undefined in SPIR-V: the write converts only
// values inside the range and saturates 1.0 and above to the largest unsigned value.
TEST(NumberConversion, Uint32WriteConvertsOnlyInsideTheRangeAndSaturates) {
    // The largest f32 below 1 is 1 - 2^-24; scaled by 2^32 it gives 2^32 - 256, which is
    // 0xFFFFFF00. So the step from there to 0xFFFFFFFF at 1.0 comes from the saturation, not from
    // the conversion.
    const struct {
        f32 input;
        u32 expected;
    } cases[] = {
        {1.0f, 0xFFFFFFFFu},
        {2.0f, 0xFFFFFFFFu},
        {std::numeric_limits<f32>::infinity(), 0xFFFFFFFFu},
        {0.5f, 0x80000000u},
        {0.99999994f, 0xFFFFFF00u},
        {0.0f, 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EmitterFixture f;
        const F32 input = Channel(f.ir, c.input);
        const F32 output =
            ApplyWriteNumberConversion(f.ir, input, NumberConversion::Uint32ToNormalized);
        const Evaluator eval{*f.block};
        for (const Inst& inst : *f.block) {
            // The conversion is emitted unconditionally and the select only picks a result
            // afterwards. Its operand must therefore be below 2^32 even for 1.0, 2.0 and infinity,
            // where the converted value is discarded.
            if (inst.GetOpcode() == O::ConvertU32F32) {
                EXPECT_LT(eval.Float(inst.Arg(0)), 4294967296.0f) << "converted out of range";
            }
        }
        EXPECT_EQ(eval.Bits(output), c.expected);
    }
}

TEST(NumberConversion, Vec4AppliesTheScalarFormPerComponent) {
    EmitterFixture f;
    EXPECT_EQ(ApplyReadNumberConversionVec4(f.ir, f.v_f32x4, NumberConversion::NoConversion),
              f.v_f32x4);
    EXPECT_EQ(ApplyWriteNumberConversionVec4(f.ir, f.v_f32x4, NumberConversion::NoConversion),
              f.v_f32x4);
    // Must run before the composite below is emitted: it proves that NoConversion returned the
    // input itself without adding an instruction.
    EXPECT_TRUE(f.block->empty());

    const Value input = f.ir.CompositeConstruct(f.ir.Imm32(0.0f), f.ir.Imm32(1.0f),
                                                f.ir.Imm32(0.5f), f.ir.Imm32(0.25f));
    const Value output =
        ApplyReadNumberConversionVec4(f.ir, input, NumberConversion::UnormToSignedRange);
    const std::vector<Opcode> ops = f.Opcodes();
    // One construct for the input, four extracts, a multiply and a subtract for each of the four
    // components, and one final construct.
    ASSERT_EQ(ops.size(), 1u + 4 + 8 + 1);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ops[1 + i], O::CompositeExtractF32x4);
        // The extracts come first, in component order, ahead of all the arithmetic.
        EXPECT_EQ(f.Insts()[1 + i]->Arg(1), Value{static_cast<u32>(i)});
    }
    EXPECT_EQ(ops.back(), O::CompositeConstructF32x4);
    const Evaluator eval{*f.block};
    const Words words = eval.Of(output);
    // Each component is 2x - 1, so 0.25 becomes -0.5. Four different inputs would expose swapped
    // components.
    EXPECT_EQ(words, (Words{Bits(-1.0f), Bits(1.0f), Bits(0.0f), Bits(-0.5f)}));
}

TEST(NumberConversion, Vec4WriteRoundTripsSint8) {
    EmitterFixture f;
    const Value input = f.ir.CompositeConstruct(f.ir.Imm32(1.0f), f.ir.Imm32(-1.0f),
                                                f.ir.Imm32(2.0f), f.ir.Imm32(-3.0f));
    const Value bits = ApplyWriteNumberConversionVec4(f.ir, input, NumberConversion::Sint8ToNormNz);
    // Reads back the value just written, in the same block, so the one evaluator below can resolve
    // both results.
    const Value back = ApplyReadNumberConversionVec4(f.ir, bits, NumberConversion::Sint8ToNormNz);
    const Evaluator eval{*f.block};
    // 2.0 and -3.0 are clamped to the ends of the range, so the round trip returns 1 and -1 for
    // them instead of the original inputs.
    EXPECT_EQ(eval.Of(bits), (Words{Int(127), Int(-128), Int(127), Int(-128)}));
    EXPECT_EQ(eval.Of(back), (Words{Bits(1.0f), Bits(-1.0f), Bits(1.0f), Bits(-1.0f)}));
}

TEST(GammaToLinear, ConstantsByBitPattern) {
    EmitterFixture f;
    ApplyGammaToLinear(f.ir, f.v_f32);
    const auto insts = f.Insts();
    ASSERT_EQ(insts.size(), 6u);
    // Takes the second operand of an instruction by its position in the block; the checks compare
    // bit patterns, so a constant that is off by one rounding step fails.
    const auto constant = [&](std::size_t inst) { return Bits(insts[inst]->Arg(1).F32()); };
    EXPECT_EQ(constant(0), 0x3D6147AEu); // + 0.055
    EXPECT_EQ(constant(1), 0x3F72A76Fu); // * 1 / 1.055
    EXPECT_EQ(constant(2), 0x4019999Au); // ^ 2.4
    EXPECT_EQ(constant(3), 0x3D9E8391u); // * 1 / 12.92
    EXPECT_EQ(constant(4), 0x3D25AEE6u); // > 0.04045
    // The cast is needed to build a Value from a const instruction pointer; the result is used
    // only for comparison.
    const auto ref = [&](std::size_t i) { return Value{const_cast<Inst*>(insts[i])}; };
    EXPECT_EQ(insts[0]->Arg(0), Value{f.v_f32});
    EXPECT_EQ(insts[1]->Arg(0), ref(0));
    EXPECT_EQ(insts[2]->Arg(0), ref(1));
    // The linear segment scales the original input, not the sum with the 0.055 offset.
    EXPECT_EQ(insts[3]->Arg(0), Value{f.v_f32});
    EXPECT_EQ(insts[5]->Arg(0), ref(4));
    EXPECT_EQ(insts[5]->Arg(1), ref(2)) << "above the threshold: the power curve";
    EXPECT_EQ(insts[5]->Arg(2), ref(3));
}

TEST(GammaToLinear, ValuesAtTheEdges) {
    // Returns the linearized value and reports through the pointer whether the threshold
    // comparison held. The flag is written only when that comparison is found in the block.
    const auto linearize = [](f32 input, bool* above) {
        EmitterFixture f;
        const F32 result = ApplyGammaToLinear(f.ir, Channel(f.ir, input));
        const Evaluator eval{*f.block};
        for (const Inst& inst : *f.block) {
            if (inst.GetOpcode() == O::FPOrdGreaterThan32) {
                *above = eval.Bits(Value{const_cast<Inst*>(&inst)}) != 0;
            }
        }
        return eval.Float(result);
    };
    // Starts as true so that the first false expectation can pass only if the comparison was
    // evaluated.
    bool above = true;
    const f32 threshold = std::bit_cast<f32>(0x3D25AEE6u);
    // Equality is exact here because the linear branch is a single multiply by this same constant.
    EXPECT_EQ(linearize(threshold, &above), threshold * std::bit_cast<f32>(0x3D9E8391u));
    EXPECT_FALSE(above) << "the comparison is strict";
    // A tolerance is used on the power branch, where rounded constants and the power function need
    // not give exactly 1.
    EXPECT_NEAR(linearize(1.0f, &above), 1.0f, 1e-6f);
    EXPECT_TRUE(above);
    EXPECT_EQ(linearize(0.0f, &above), 0.0f);
    // The result is ignored because NaN equals nothing; only the chosen branch matters, and an
    // ordered comparison with NaN is false.
    linearize(std::numeric_limits<f32>::quiet_NaN(), &above);
    EXPECT_FALSE(above) << "NaN takes the linear branch";
}

TEST(GammaToLinear, ForceDegammaLeavesAlphaAlone) {
    EmitterFixture f;
    const Value input = f.ir.CompositeConstruct(f.ir.Imm32(1.0f), f.ir.Imm32(0.0f),
                                                f.ir.Imm32(0.5f), f.ir.Imm32(0.5f));
    const Value output = ApplyForceDegamma(f.ir, input);
    const Inst* construct = output.Inst();
    ASSERT_EQ(construct->GetOpcode(), O::CompositeConstructF32x4);
    // Alpha must be the plain extract of component 3, with no curve instruction between it and the
    // final construct.
    const Inst* alpha = construct->Arg(3).Inst();
    EXPECT_EQ(alpha->GetOpcode(), O::CompositeExtractF32x4);
    EXPECT_EQ(alpha->Arg(1), Value{u32{3}});
    for (std::size_t i = 0; i < 3; ++i) {
        // The color components must each end in the select that closes the curve.
        EXPECT_EQ(construct->Arg(i).Inst()->GetOpcode(), O::SelectF32);
    }
    const Evaluator eval{*f.block};
    const Words words = eval.Of(output);
    EXPECT_NEAR(std::bit_cast<f32>(words[0]), 1.0f, 1e-6f);
    EXPECT_EQ(words[1], Bits(0.0f));
    // ((0.5 + 0.055) / 1.055)^2.4 is about 0.21404. Alpha has the same 0.5 input, so its unchanged
    // value below shows that the curve skipped it.
    EXPECT_NEAR(std::bit_cast<f32>(words[2]), 0.21404f, 1e-4f);
    EXPECT_EQ(words[3], Bits(0.5f));
}

} // namespace
} // namespace Shader::IR::Test
