// Clip-distance injection into fragment shaders, and the lowering of 64-bit floats to 32-bit ones
// checked by running the lowered conversions on bit patterns.
#include <bit>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lowering_fixture.h"
#include "tests/shader_recompiler/ir/passes/evaluator.h"
#include "tests/support/gpu_stop.h"

namespace Shader::Optimization::Test {
namespace {

// A fragment shader: prologue, the input set-up behind it, then the colour export.
struct FragmentShader : StageProgram {
    // Stays a fragment runtime whatever stage the constructor is given, so a test that passes
    // another stage changes only the program's own info.
    RuntimeInfo runtime{SwStage::Fragment, HwStage::Fs};

    // Four inputs are declared although the body reads just Param0, so an input added by the pass
    // lands at index 4. The order of prologue, attribute read and export matters, because the pass
    // inserts its code behind the first two.
    explicit FragmentShader(SwStage sw = SwStage::Fragment) : StageProgram{HwStage::Fs, sw} {
        IREmitter ir = At(0);
        ir.Prologue();
        const F32 colour = ir.GetAttribute(IR::Attribute::Param0);
        ir.SetAttribute(IR::Attribute::RenderTarget0, colour);
        runtime.hw_info.fs.num_inputs = 4;
    }
};

// The new input takes the old count as its index, so num_inputs goes from 4 to 5 and the reads use
// Param4. Each of its four components is compared and discards on its own, ahead of the colour
// export, so one negative distance drops the fragment. The comparison is ordered: a NaN distance
// gives false and does not discard.
TEST(ClipDistanceInjection, FragmentShaderDiscardsByTheExtraInput) {
    FragmentShader f;
    f.runtime.hw_info.fs.clip_distance_emulation = 1;
    InjectClipDistanceAttributes(f.program, f.runtime);
    EXPECT_EQ(f.runtime.hw_info.fs.num_inputs, 5u);
    EXPECT_EQ(f.Text(), "Block $0 predecessors []\n"
                        "         Prologue\n"
                        "%2     = GetAttribute Param0, #0, #0 (uses: 1)\n"
                        "%3     = GetAttribute Param4, #0, #0 (uses: 1)\n"
                        "%4     = FPOrdLessThan32 %3, #0 (uses: 1)\n"
                        "         DiscardCond %4\n"
                        "%5     = GetAttribute Param4, #1, #0 (uses: 1)\n"
                        "%6     = FPOrdLessThan32 %5, #0 (uses: 1)\n"
                        "         DiscardCond %6\n"
                        "%7     = GetAttribute Param4, #2, #0 (uses: 1)\n"
                        "%8     = FPOrdLessThan32 %7, #0 (uses: 1)\n"
                        "         DiscardCond %8\n"
                        "%9     = GetAttribute Param4, #3, #0 (uses: 1)\n"
                        "%10    = FPOrdLessThan32 %9, #0 (uses: 1)\n"
                        "         DiscardCond %10\n"
                        "         SetAttribute RenderTarget0, %2, #0\n"
                        "\n");
    EXPECT_EQ(Invalid(f.program, IrForm::Registers), "");
}

// Each case breaks one condition and keeps the other. In the second the runtime still says
// Fragment and only the program's software stage is Vertex, so the pass has to look at the stage
// stored in the program.
TEST(ClipDistanceInjection, OtherStagesAndClearFlagsAreLeftAlone) {
    struct Case {
        const char* name;
        SwStage stage;
        u8 flag;
    };
    for (const Case& c :
         {Case{"flag clear", SwStage::Fragment, 0}, Case{"vertex stage", SwStage::Vertex, 1}}) {
        FragmentShader f{c.stage};
        f.runtime.hw_info.fs.clip_distance_emulation = c.flag;
        const std::string before = f.Text();
        InjectClipDistanceAttributes(f.program, f.runtime);
        EXPECT_EQ(f.Text(), before) << c.name;
        EXPECT_EQ(f.runtime.hw_info.fs.num_inputs, 4u) << c.name;
    }
}

// The entry block must have the prologue and the input set-up behind it.
TEST(ClipDistanceInjection, StopsWithoutThePrologueAndWhatFollowsIt) {
    // Builds a block of one instruction, which FragmentShader cannot do since its constructor
    // emits all three. With false the block holds just an attribute read, with true just the
    // prologue, so each call lacks one half of what the pass expects.
    const auto inject = [](bool with_prologue) {
        StageProgram f{HwStage::Fs, SwStage::Fragment};
        IREmitter ir = f.At(0);
        if (with_prologue) {
            ir.Prologue();
        } else {
            ir.GetAttribute(IR::Attribute::Param0);
        }
        RuntimeInfo runtime{SwStage::Fragment, HwStage::Fs};
        // The flag has to be set, otherwise the pass would leave the program alone and not reach
        // the check.
        runtime.hw_info.fs.clip_distance_emulation = 1;
        InjectClipDistanceAttributes(f.program, runtime);
    };
    orvex::test::ExpectGpuStops({
        {"no prologue",
         [&] {
             inject(false);
         },
         "Assertion Failed!"},
        {"nothing after the prologue",
         [&] {
             inject(true);
         },
         "Assertion Failed!"},
    });
}

// Runs the one-invocation program and returns the bits its single DebugPrint shows.
u64 Printed(const ProgramFixture& f) {
    const auto prints = RunLockstep(*f.program.blocks.front(), {1, 1});
    EXPECT_EQ(prints.size(), 1u);
    // EXPECT_EQ records a failure without leaving the function, so an empty result still has to be
    // kept away from front().
    return prints.empty() ? 0 : prints.front().front();
}

// The F32 bits a lowered program gives for the double with these bits.
u32 DoubleToFloatBits(u64 bits) {
    // The double is assembled from two constant words, low word first: 0 and 0xC0040000 for -2.5.
    // After lowering, the printed value is the 32-bit one, so the upper half of the u64 can be cut
    // off.
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    const Value words = ir.CompositeConstruct(ir.Imm32(static_cast<u32>(bits)),
                                              ir.Imm32(static_cast<u32>(bits >> 32)));
    ir.DebugPrint("v", {ir.PackDouble2x32(words)});
    LowerFp64ToFp32(f.program);
    EXPECT_EQ(Invalid(f.program, IrForm::Registers), "");
    return static_cast<u32>(Printed(f));
}

TEST(Fp64Lowering, DoublesBecomeTheNearestFloatBelowWithRangeEnds) {
    struct Case {
        const char* name;
        u64 double_bits;
        u32 float_bits;
    };
    // Narrowing keeps the top 23 of 52 fraction bits and lowers the exponent field by 1023 - 127 =
    // 896. For -2.5 the field 0x400 becomes 0x80 and the fraction shifted right by 29 is 0x200000,
    // giving 0xC0200000. Field 0x47F would become 255, so 2^128 turns into infinity; field 0x380
    // would become 0, so 2^-127 turns into zero although a float denormal could hold it. A NaN
    // with its payload wholly in the dropped bits would read as infinity, so it becomes
    // 0x7FC00000.
    const std::vector<Case> cases{
        {"1.0", 0x3FF0000000000000, 0x3F800000},
        {"-2.5", 0xC004000000000000, 0xC0200000},
        {"mantissa truncated", 0x3FF0000000000001, 0x3F800000},
        {"largest float", 0x47EFFFFFE0000000, 0x7F7FFFFF},
        {"smallest normal float", 0x3810000000000000, 0x00800000},
        {"zero", 0x0000000000000000, 0x00000000},
        {"negative zero", 0x8000000000000000, 0x80000000},
        {"infinity", 0x7FF0000000000000, 0x7F800000},
        {"negative infinity", 0xFFF0000000000000, 0xFF800000},
        {"quiet NaN", 0x7FF8000000000000, 0x7FC00000},
        {"NaN payload in the top bits", 0xFFF4000000000000, 0xFFA00000},
        {"NaN payload in dropped bits only", 0x7FF0000000000001, 0x7FC00000},
        {"2^128 overflows", 0x47F0000000000000, 0x7F800000},
        {"1e300", 0x7E37E43C8800759C, 0x7F800000},
        {"-1e300", 0xFE37E43C8800759C, 0xFF800000},
        {"2^-127 underflows", 0x3800000000000000, 0x00000000},
        {"1e-300", 0x01A56E1FC2F8F359, 0x00000000},
        {"-1e-300", 0x81A56E1FC2F8F359, 0x80000000},
        {"double denormal", 0x0000000000000001, 0x00000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DoubleToFloatBits(c.double_bits), c.float_bits) << c.name;
    }
}

// The words (low, high) the lowered program gives for the float with these bits.
u64 FloatToDoubleBits(u32 bits) {
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    const F32 x = ir.BitCast<F32, U32>(ir.GetUserData(ScalarReg{0}));
    ir.DebugPrint("v", {ir.UnpackDouble2x32(F64{ir.FPConvert(64, x)})});
    // Puts the constant in place of the register read once the chain is built, so the evaluator
    // sees fixed bits while the conversion still starts from a bitcast instruction. This must
    // happen before the run.
    x.Inst()->SetArg(0, Value{bits});
    LowerFp64ToFp32(f.program);
    EXPECT_EQ(Invalid(f.program, IrForm::Registers), "");
    // The unpacked pair comes back as one u64 with the low word in the lower half, so it compares
    // directly with the double's bits.
    return Printed(f);
}

TEST(Fp64Lowering, FloatsBecomeTheWordsOfTheEqualDouble) {
    struct Case {
        const char* name;
        u32 float_bits;
        u64 double_bits;
    };
    // Widening is exact: the fraction moves left by 29 bits and the exponent field grows by 896.
    // Zero is an exception and keeps field 0, as are infinity and NaN, which go to 0x7FF. For
    // 0x7FC00001 the fraction 0x400001 becomes 0x8000020000000, so the low payload bit is still
    // there.
    const std::vector<Case> cases{
        {"1.0", 0x3F800000, 0x3FF0000000000000},
        {"-2.5", 0xC0200000, 0xC004000000000000},
        {"largest float", 0x7F7FFFFF, 0x47EFFFFFE0000000},
        {"zero", 0x00000000, 0x0000000000000000},
        {"negative zero", 0x80000000, 0x8000000000000000},
        {"infinity", 0x7F800000, 0x7FF0000000000000},
        {"negative infinity", 0xFF800000, 0xFFF0000000000000},
        {"NaN keeps its payload", 0x7FC00001, 0x7FF8000020000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FloatToDoubleBits(c.float_bits), c.double_bits) << c.name;
    }
}

TEST(Fp64Lowering, SixtyFourBitOperationsTakeTheirThirtyTwoBitForms) {
    struct Case {
        Opcode wide;
        Opcode narrow;
    };
    const std::vector<Case> cases{
        {Opcode::FPAbs64, Opcode::FPAbs32},
        {Opcode::FPAdd64, Opcode::FPAdd32},
        {Opcode::FPFma64, Opcode::FPFma32},
        {Opcode::FPMax64, Opcode::FPMax32},
        {Opcode::FPMin64, Opcode::FPMin32},
        {Opcode::FPMul64, Opcode::FPMul32},
        {Opcode::FPDiv64, Opcode::FPDiv32},
        {Opcode::FPNeg64, Opcode::FPNeg32},
        {Opcode::FPRecip64, Opcode::FPRecip32},
        {Opcode::FPRecipSqrt64, Opcode::FPRecipSqrt32},
        {Opcode::FPSaturate64, Opcode::FPSaturate32},
        {Opcode::FPClamp64, Opcode::FPClamp32},
        {Opcode::FPRoundEven64, Opcode::FPRoundEven32},
        {Opcode::FPFloor64, Opcode::FPFloor32},
        {Opcode::FPCeil64, Opcode::FPCeil32},
        {Opcode::FPTrunc64, Opcode::FPTrunc32},
        {Opcode::FPFract64, Opcode::FPFract32},
        {Opcode::FPFrexpSig64, Opcode::FPFrexpSig32},
        {Opcode::FPFrexpExp64, Opcode::FPFrexpExp32},
        {Opcode::FPOrdEqual64, Opcode::FPOrdEqual32},
        {Opcode::FPUnordEqual64, Opcode::FPUnordEqual32},
        {Opcode::FPOrdNotEqual64, Opcode::FPOrdNotEqual32},
        {Opcode::FPUnordNotEqual64, Opcode::FPUnordNotEqual32},
        {Opcode::FPOrdLessThan64, Opcode::FPOrdLessThan32},
        {Opcode::FPUnordLessThan64, Opcode::FPUnordLessThan32},
        {Opcode::FPOrdGreaterThan64, Opcode::FPOrdGreaterThan32},
        {Opcode::FPUnordGreaterThan64, Opcode::FPUnordGreaterThan32},
        {Opcode::FPOrdLessThanEqual64, Opcode::FPOrdLessThanEqual32},
        {Opcode::FPUnordLessThanEqual64, Opcode::FPUnordLessThanEqual32},
        {Opcode::FPOrdGreaterThanEqual64, Opcode::FPOrdGreaterThanEqual32},
        {Opcode::FPUnordGreaterThanEqual64, Opcode::FPUnordGreaterThanEqual32},
        {Opcode::FPIsNan64, Opcode::FPIsNan32},
        {Opcode::FPIsInf64, Opcode::FPIsInf32},
        {Opcode::ConvertS32F64, Opcode::ConvertS32F32},
    };
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    const F64 x{ir.FPConvert(64, ir.GetAttribute(IR::Attribute::Param0))};
    std::vector<Inst*> made;
    for (const Case& c : cases) {
        // The last argument an immediate, as inline constants and output modifiers are.
        std::vector<Value> args(NumArgsOf(c.wide), x);
        // An operation with one argument, such as FPAbs64, gets the immediate alone; FPFma64 gets
        // x, x and 2.0.
        args.back() = Value{2.0};
        Inst* const inst = Append(f[0], c.wide, args);
        ir.DebugPrint("r", {Value{inst}});
        // The pointers are read again after the pass, so the test requires the opcode to change in
        // the same instruction and not by a replacement.
        made.push_back(inst);
    }
    // Integer to double conversions stand outside the table because the loop passes F64 arguments
    // and these take an integer.
    Inst* const from_int = Append(f[0], Opcode::ConvertF64S32, {ir.GetUserData(ScalarReg{0})});
    Inst* const from_uint = Append(f[0], Opcode::ConvertF64U32, {ir.GetUserData(ScalarReg{1})});
    ir.DebugPrint("r", {Value{from_int}, Value{from_uint}});
    LowerFp64ToFp32(f.program);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(made[i]->GetOpcode(), cases[i].narrow) << NameOf(cases[i].wide);
        // A new opcode is not enough: the double immediate 2.0 must have become the float 2.0f, or
        // a 32-bit operation would be left with a 64-bit operand.
        EXPECT_EQ(made[i]->Arg(made[i]->NumArgs() - 1), Value{2.0f}) << NameOf(cases[i].wide);
    }
    EXPECT_EQ(from_int->GetOpcode(), Opcode::ConvertF32S32);
    EXPECT_EQ(from_uint->GetOpcode(), Opcode::ConvertF32U32);
    EXPECT_EQ(Invalid(f.program, IrForm::Registers), "");
}

TEST(Fp64Lowering, ConversionsBetweenWidthsDisappear) {
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    const F32 x = ir.GetAttribute(IR::Attribute::Param0);
    // The addition sits between a widening and a narrowing conversion. Once it is 32 bits wide
    // neither has anything to convert, so the add must read the attribute directly and the export
    // must read the add.
    const F64 sum{ir.FPAdd(F64{ir.FPConvert(64, x)}, ir.Imm64(1.0))};
    ir.SetAttribute(IR::Attribute::RenderTarget0, F32{ir.FPConvert(32, sum)});
    LowerFp64ToFp32(f.program);
    EXPECT_EQ(f.Text(), "Block $0 predecessors []\n"
                        "%2     = GetAttribute Param0, #0, #0 (uses: 1)\n"
                        "%3     = FPAdd32 %2, #1 (uses: 1)\n"
                        "         SetAttribute RenderTarget0, %3, #0\n"
                        "\n");
    EXPECT_EQ(Invalid(f.program, IrForm::Registers), "");
}

} // namespace
} // namespace Shader::Optimization::Test
