// Inverse-ballot elimination (64-bit masks back to per-lane conditions) and the lowering of the
// masked bit count, class compares and packed ancillary fields.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "pass_fixture.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization::Test {
namespace {

// One block with two opaque conditions `a` and `b`; Run() stores the value under test and returns
// the program text.
struct Masks : ProgramFixture {
    // The base constructor makes the block before these initialisers run, and each one uses those
    // above it, so the declaration order must stay. They emit the user-data read and the two
    // compares, which is why the expected listings share %2, %3 and %4 or, where an instruction
    // follows, continue from %5.
    IREmitter ir = At(0);
    U32 x = ir.GetUserData(ScalarReg{0});
    U1 a = ir.IEqual(x, ir.Imm32(1u));
    U1 b = ir.IEqual(x, ir.Imm32(2u));

    Masks() : ProgramFixture{1} {}

    // The ConditionRef gives the value a reader whose operand the pass can replace. The pass
    // rewrites the program in place, so each case needs a fixture of its own.
    std::string Eliminate(const Value& value) {
        ir.ConditionRef(U1{value});
        InverseBallotEliminationPass(program);
        EXPECT_TRUE(ValidateProgram(program, IrForm::Ssa).empty()) << Text();
        return Text();
    }
};

// Both uses are the compares behind `a` and `b`. No case in the table reads `x` again, so this
// head fits them all.
constexpr const char* MASKS_HEAD = "Block $0 predecessors []\n"
                                   "%2     = GetUserData SGPR0 (uses: 2)\n";

// The pass redirects readers and leaves the bypassed mask instructions in place. In "ballot" the
// ConditionRef ends up reading %3 directly, while Ballot %5 stays in the listing with no uses.
TEST(InverseBallotElimination, MasksBecomeTheirConditions) {
    struct Case {
        const char* name;
        // A plain function pointer, so the builders cannot capture and take everything from the
        // fixture passed in.
        Value (*build)(Masks&);
        const char* expected; // after the user-data read
    };
    // Where masks are combined, the listings also fix the position of the new instructions: each
    // per-lane operation stands directly before the 64-bit one it mirrors, as LogicalNot %7 before
    // BitwiseNot64 %8. There its operands are already defined and no reader of the mask has come
    // yet.
    const Case cases[]{
        {"ballot", [](Masks& m) -> Value { return m.ir.InverseBallot(m.ir.Ballot(m.a)); },
         "%3     = IEqual32 %2, #1 (uses: 2)\n"
         "%4     = IEqual32 %2, #2 (uses: 0)\n"
         "%5     = Ballot %3 (uses: 0)\n"
         "%6     = ConditionRef %3 (uses: 0)\n"},
        {"all ones", [](Masks& m) -> Value { return m.ir.InverseBallot(m.ir.Imm64(~u64{0})); },
         "%3     = IEqual32 %2, #1 (uses: 0)\n"
         "%4     = IEqual32 %2, #2 (uses: 0)\n"
         "%5     = ConditionRef #true (uses: 0)\n"},
        {"zero", [](Masks& m) -> Value { return m.ir.InverseBallot(m.ir.Imm64(u64{0})); },
         "%3     = IEqual32 %2, #1 (uses: 0)\n"
         "%4     = IEqual32 %2, #2 (uses: 0)\n"
         "%5     = ConditionRef #false (uses: 0)\n"},
        {"and not",
         [](Masks& m) -> Value {
             // For a lane with a = 1 and b = 0 the mask bit is 1 & ~0 = 1, and the condition `a &&
             // !b` is true as well; with a = b = 1 both give 0.
             const U64 ballot_a = m.ir.Ballot(m.a);
             const U64 ballot_b = m.ir.Ballot(m.b);
             const U64 mask = U64{m.ir.BitwiseAnd(ballot_a, U64{m.ir.BitwiseNot(ballot_b)})};
             return m.ir.InverseBallot(mask);
         },
         "%3     = IEqual32 %2, #1 (uses: 2)\n"
         "%4     = IEqual32 %2, #2 (uses: 2)\n"
         "%5     = Ballot %3 (uses: 1)\n"
         "%6     = Ballot %4 (uses: 1)\n"
         "%7     = LogicalNot %4 (uses: 1)\n"
         "%8     = BitwiseNot64 %6 (uses: 1)\n"
         "%9     = LogicalAnd %3, %7 (uses: 1)\n"
         "%10    = BitwiseAnd64 %5, %8 (uses: 0)\n"
         "%11    = ConditionRef %9 (uses: 0)\n"},
        {"or and xor",
         [](Masks& m) -> Value {
             // `ballot_a` feeds both the OR and the XOR, so %3 must reach two logical operations.
             // A lane with a = 1 and b = 1 gives (1 | 1) ^ 1 = 0, and one with a = 0 and b = 1
             // gives 1 ^ 0 = 1.
             const U64 ballot_a = m.ir.Ballot(m.a);
             const U64 ballot_b = m.ir.Ballot(m.b);
             const U64 either = U64{m.ir.BitwiseOr(ballot_a, ballot_b)};
             return m.ir.InverseBallot(U64{m.ir.BitwiseXor(either, ballot_a)});
         },
         "%3     = IEqual32 %2, #1 (uses: 3)\n"
         "%4     = IEqual32 %2, #2 (uses: 2)\n"
         "%5     = Ballot %3 (uses: 2)\n"
         "%6     = Ballot %4 (uses: 1)\n"
         "%7     = LogicalOr %3, %4 (uses: 1)\n"
         "%8     = BitwiseOr64 %5, %6 (uses: 1)\n"
         "%9     = LogicalXor %7, %3 (uses: 1)\n"
         "%10    = BitwiseXor64 %8, %5 (uses: 0)\n"
         "%11    = ConditionRef %9 (uses: 0)\n"},
        // A constant mask of some lanes is read lane by lane later.
        {"a constant of some lanes stays",
         [](Masks& m) -> Value { return m.ir.InverseBallot(m.ir.Imm64(u64{5})); },
         "%3     = IEqual32 %2, #1 (uses: 0)\n"
         "%4     = IEqual32 %2, #2 (uses: 0)\n"
         "%5     = InverseBallot #5 (uses: 1)\n"
         "%6     = ConditionRef %5 (uses: 0)\n"},
        {"undefined", [](Masks& m) -> Value {
             // The next line fetches this instruction as the last of the block, so nothing may be
             // emitted between the two. The result stays undefined, as UndefU1, and is not settled
             // to true or false.
             m.program.blocks[0]->AppendNewInst(Opcode::UndefU64);
             return m.ir.InverseBallot(U64{Value{&m.program.blocks[0]->back()}});
         },
         "%3     = IEqual32 %2, #1 (uses: 0)\n"
         "%4     = IEqual32 %2, #2 (uses: 0)\n"
         "%5     = UndefU1 (uses: 1)\n"
         "%6     = UndefU64 (uses: 0)\n"
         "%7     = ConditionRef %5 (uses: 0)\n"},
        {"other producers stay",
         [](Masks& m) -> Value {
             // A shift moves bits across lanes: after a shift by one, lane 3 reads the bit that
             // lane 2 set. No condition of lane 3 itself yields that, so the InverseBallot has to
             // remain.
             return m.ir.InverseBallot(U64{m.ir.ShiftLeftLogical(m.ir.Ballot(m.a), m.ir.Imm32(1u))});
         },
         "%3     = IEqual32 %2, #1 (uses: 1)\n"
         "%4     = IEqual32 %2, #2 (uses: 0)\n"
         "%5     = Ballot %3 (uses: 1)\n"
         "%6     = ShiftLeftLogical64 %5, #1 (uses: 1)\n"
         "%7     = InverseBallot %6 (uses: 1)\n"
         "%8     = ConditionRef %7 (uses: 0)\n"},
    };
    for (const Case& c : cases) {
        Masks m;
        // The listing ends in one more newline than its last instruction, hence the one added
        // here.
        EXPECT_EQ(m.Eliminate(c.build(m)), std::string{MASKS_HEAD} + c.expected + "\n") << c.name;
    }
}

// Per lane the mask reads `a ? b : true`. Both inverse ballots ask for the same mask, so the
// translation of the first has to be reused for the second; translating it afresh would leave two
// SelectU1.
TEST(InverseBallotElimination, TwoInverseBallotsOfOneSelectShareOneSelect) {
    Masks m;
    const U64 mask = U64{m.ir.Select(m.a, m.ir.Ballot(m.b), m.ir.Imm64(~u64{0}))};
    const U1 first = m.ir.InverseBallot(mask);
    const U1 second = m.ir.InverseBallot(mask);
    m.ir.ConditionRef(first);
    m.Eliminate(second);
    EXPECT_EQ(Count(m.program, Opcode::SelectU1), 1u) << m.Text();
    EXPECT_EQ(Count(m.program, Opcode::InverseBallot), 0u) << m.Text();
    const Inst& last = m.program.blocks[0]->back();
    // `end()` is one past the last instruction, so two steps back reach the ConditionRef of
    // `first`. This holds because nothing is emitted between it and the one that Eliminate()
    // appends.
    const Inst& before = *std::prev(std::prev(m.program.blocks[0]->end()));
    EXPECT_EQ(last.Arg(0), before.Arg(0));
    EXPECT_EQ(last.Arg(0).Inst()->GetOpcode(), Opcode::SelectU1);
    // The ballot arm has become its own condition and the all-ones arm the immediate true.
    EXPECT_EQ(last.Arg(0).Inst()->Arg(1), m.b);
    EXPECT_EQ(last.Arg(0).Inst()->Arg(2), Value{true});
}

// 0 entry -> 1 header <-> 2 body, 1 -> 3 exit; the mask is narrowed on every iteration.
TEST(InverseBallotElimination, LoopCarriedMaskBecomesAConditionPhi) {
    ProgramFixture f{4, {{0, 1}, {1, 2}, {2, 1}, {1, 3}}};
    IREmitter entry = f.At(0);
    const U32 x = entry.GetUserData(ScalarReg{0});
    const U1 start = entry.IEqual(x, entry.Imm32(0u));
    // The phi starts with its entry operand alone, because the loop operand is computed from the
    // phi and can only be added once the phi exists.
    Inst* const mask = AddPhi(f[1], IR::Type::U64, {{f[0], entry.Ballot(start)}});
    IREmitter body = f.At(2);
    const U1 keep = body.IEqual(x, body.Imm32(1u));
    // One iteration keeps the lanes set in both masks: 0b111 with a `keep` ballot of 0b101 leaves
    // 0b101. This is the phi's second operand, which the checks read back at index 1.
    mask->AddPhiOperand(f[2], body.BitwiseAnd(U64{Value{mask}}, body.Ballot(keep)));
    IREmitter header = f.At(1);
    header.ConditionRef(header.InverseBallot(U64{Value{mask}}));
    InverseBallotEliminationPass(f.program);
    const Inst& cond = f[1]->back();
    ASSERT_EQ(cond.Arg(0).Inst()->GetOpcode(), Opcode::Phi);
    Inst* const phi = cond.Arg(0).Inst();
    EXPECT_EQ(phi->Type(), IR::Type::U1);
    EXPECT_EQ(phi->Arg(0), start);
    EXPECT_EQ(phi->PhiBlock(1), f[2]);
    const Inst& narrowed = *phi->Arg(1).Inst();
    EXPECT_EQ(narrowed.GetOpcode(), Opcode::LogicalAnd);
    // The AND has to read the new U1 phi itself, which closes the loop without a 64-bit mask. A
    // translation that followed operands without first recording the phi would go round this cycle
    // forever.
    EXPECT_EQ(narrowed.Arg(0), Value{phi});
    EXPECT_EQ(narrowed.Arg(1), keep);
    EXPECT_EQ(Count(f.program, Opcode::InverseBallot), 0u) << f.Text();
    EXPECT_TRUE(ValidateProgram(f.program, IrForm::Ssa).empty()) << f.Text();
}

// The program has no InverseBallot: the pass is also expected to fold vectors rebuilt from their
// own components and a pack of an unpack.
TEST(InverseBallotElimination, ConstructsOfTheirOwnComponentsAndPackRoundTrips) {
    Masks m;
    const Value v = m.ir.UnpackUint2x32(m.ir.Ballot(m.a));
    const Value w = m.ir.CompositeConstruct(m.x, m.x, m.x);
    const Value same = m.ir.CompositeConstruct(m.ir.CompositeExtract(w, 0), m.ir.CompositeExtract(w, 1),
                                               m.ir.CompositeExtract(w, 2));
    // All three components of `w` are `x`, so this vector holds the same values as `w`. It still
    // stays, since the extracts are out of order and the values are not compared.
    const Value swapped = m.ir.CompositeConstruct(
        m.ir.CompositeExtract(w, 1), m.ir.CompositeExtract(w, 0), m.ir.CompositeExtract(w, 2));
    // The middle component comes from `v`, so no single vector can stand for the whole.
    const Value mixed = m.ir.CompositeConstruct(m.ir.CompositeExtract(w, 0),
                                                m.ir.CompositeExtract(v, 1), m.ir.CompositeExtract(w, 2));
    const Value packed = m.ir.PackUint2x32(v);
    m.ir.DebugPrint("v", {same, swapped, mixed, packed});
    InverseBallotEliminationPass(m.program);
    const Inst& print = m.program.blocks[0]->back();
    // Operand 0 of the print is its string, so the values start at operand 1.
    EXPECT_EQ(print.Arg(1), w);
    EXPECT_EQ(print.Arg(2), swapped);
    EXPECT_EQ(print.Arg(3), mixed);
    EXPECT_EQ(print.Arg(4).Inst()->GetOpcode(), Opcode::Ballot);
}

// The second ballot of `a` gives way to the first, not the reverse: the first precedes the readers
// of both, whereas keeping the second could leave a use ahead of its definition. The ballot of `b`
// has another operand and stays.
TEST(InverseBallotElimination, RepeatedBallotsInABlockBecomeOne) {
    Masks m;
    const U64 first = m.ir.Ballot(m.a);
    const U64 second = m.ir.Ballot(m.a);
    const U64 other = m.ir.Ballot(m.b);
    m.ir.DebugPrint("v", {first, second, other});
    InverseBallotEliminationPass(m.program);
    const Inst& print = m.program.blocks[0]->back();
    EXPECT_EQ(print.Arg(1), first);
    EXPECT_EQ(print.Arg(2), first);
    EXPECT_EQ(print.Arg(3), other);
}

struct Lowered : ProgramFixture {
    IREmitter ir = At(0);
    U32 x = ir.GetUserData(ScalarReg{0});

    Lowered() : ProgramFixture{1} {}

    // The print keeps the value in use and marks where the interesting text ends. What is returned
    // still includes instructions the test emitted itself, such as a bit cast or the ancillary
    // read.
    std::string Lower(const Value& value) {
        ir.DebugPrint("v", {value});
        LowerHardwareIntrinsics(program);
        EXPECT_TRUE(ValidateProgram(program, IrForm::Ssa).empty()) << Text();
        std::string text = Text();
        // From after the user-data read to before the print.
        const std::size_t start = text.find("(uses: ", text.find("GetUserData")) ;
        text = text.substr(text.find('\n', start) + 1);
        // The print has no result number, and its padding is part of the search string, so the
        // returned text ends right after the last newline.
        return text.substr(0, text.find("         DebugPrint"));
    }
};

// For lane 3 the low word of the less-than mask is 0b111. With x = 0b1011 the AND leaves 0b011,
// the count is 2, and adding the base of 5 gives 7. `high` selects the mask's second word, for
// lanes 32 to 63.
TEST(HardwareIntrinsics, MaskedBitCountCountsTheLanesBelow) {
    for (const bool high : {false, true}) {
        Lowered l;
        const std::string text = l.Lower(l.ir.MaskedBitCount(l.x, l.ir.Imm32(5u), high));
        EXPECT_EQ(text, fmt::format("%3     = GetAttributeU32 SubgroupLtMask, #{} (uses: 1)\n"
                                    "%4     = BitwiseAnd32 %2, %3 (uses: 1)\n"
                                    "%5     = BitCount32 %4 (uses: 1)\n"
                                    "%6     = IAdd32 %5, #5 (uses: 1)\n",
                                    high ? 1 : 0))
            << high;
    }
}

TEST(HardwareIntrinsics, ClassComparesByMaskGroup) {
    struct Case {
        u32 mask;
        const char* expected;
    };
    const Case cases[]{
        {0x3FF, "%4     = FPIsNan32 %3 (uses: 1)\n"},
        {0x003, "%4     = FPIsNan32 %3 (uses: 1)\n"},
        {0x204, "%4     = FPIsInf32 %3 (uses: 1)\n"},
        {0x3FC, "%4     = FPIsInf32 %3 (uses: 1)\n"},
        {0x1F8, "%4     = FPIsNan32 %3 (uses: 1)\n"
                "%5     = FPIsInf32 %3 (uses: 1)\n"
                "%6     = LogicalOr %4, %5 (uses: 1)\n"
                "%7     = LogicalNot %6 (uses: 1)\n"},
    };
    for (const Case& c : cases) {
        Lowered l;
        const F32 value = l.ir.BitCast<F32, U32>(l.x);
        const std::string text = l.Lower(l.ir.FPCmpClass32(value, l.ir.Imm32(c.mask)));
        // For 0x1F8 the value is tested for NaN and for infinity and the OR of both is negated, so
        // the cast is read twice; the other masks need one test.
        const char* const cast = c.mask == 0x1F8 ? "%3     = BitCastF32U32 %2 (uses: 2)\n"
                                                 : "%3     = BitCastF32U32 %2 (uses: 1)\n";
        EXPECT_EQ(text, std::string{cast} + c.expected) << std::hex << c.mask;
    }
}

// A read of a whole field becomes the attribute alone. A read of part of one keeps an extract with
// its offset made relative to the field: bit 9 lies 1 into the field at bit 8, and bit 20 lies 4
// into the one at bit 16, where 4 + 7 = 11 just reaches its end.
TEST(HardwareIntrinsics, AncillaryFieldsBecomeTheirAttributes) {
    struct Case {
        u32 offset;
        u32 count;
        const char* expected; // what the print reads
    };
    const Case cases[]{
        {8, 4, "%4     = GetAttributeU32 SampleIndex, #0 (uses: 1)\n"},
        {16, 11, "%4     = GetAttributeU32 RenderTargetIndex, #0 (uses: 1)\n"},
        {9, 2, "%4     = GetAttributeU32 SampleIndex, #0 (uses: 1)\n"
               "%5     = BitFieldUExtract %4, #1, #2 (uses: 1)\n"},
        {20, 7, "%4     = GetAttributeU32 RenderTargetIndex, #0 (uses: 1)\n"
                "%5     = BitFieldUExtract %4, #4, #7 (uses: 1)\n"},
    };
    for (const Case& c : cases) {
        Lowered l;
        const U32 ancillary = l.ir.GetAttributeU32(IR::Attribute::PackedAncillary);
        const std::string text = l.Lower(
            l.ir.BitFieldExtract(ancillary, l.ir.Imm32(c.offset), l.ir.Imm32(c.count)));
        // The read of the packed register stays in the block, but with no uses.
        EXPECT_EQ(text, std::string{"%3     = GetAttributeU32 PackedAncillary, #0 (uses: 0)\n"} +
                            c.expected)
            << c.offset << "," << c.count;
    }
}

// Every extract of one read of the register takes its own field.
TEST(HardwareIntrinsics, EveryExtractOfOneAncillaryReadKeepsItsField) {
    // Both values go into one print, so the pass is called directly here; Lower() takes a single
    // value. A rewrite of the shared register read, in place of each extract, would give both the
    // same attribute.
    Lowered l;
    const U32 ancillary = l.ir.GetAttributeU32(IR::Attribute::PackedAncillary);
    const U32 sample = l.ir.BitFieldExtract(ancillary, l.ir.Imm32(8u), l.ir.Imm32(4u));
    const U32 target = l.ir.BitFieldExtract(ancillary, l.ir.Imm32(16u), l.ir.Imm32(11u));
    l.ir.DebugPrint("v", {sample, target});
    LowerHardwareIntrinsics(l.program);
    const Inst& print = l.program.blocks[0]->back();
    EXPECT_EQ(print.Arg(1).Inst()->Arg(0).Attribute(), IR::Attribute::SampleIndex);
    EXPECT_EQ(print.Arg(2).Inst()->Arg(0).Attribute(), IR::Attribute::RenderTargetIndex);
}

// The register's other bits, an extract at a run-time offset and any other read have no host
// form: the shader is refused, as guest data, rather than stopping the game.
TEST(HardwareIntrinsics, OtherAncillaryReadsRefuseTheShader) {
    // Bits 0..1 lie below the field at 8..11, and bits 12..15 between it and the one at 16..26.
    // The mask 0xF00 covers exactly bits 8..11 and is refused all the same, because only the
    // extract form is recognised.
    const struct {
        const char* name;
        std::function<Value(IREmitter&, const U32& ancillary, const U32& x)> read;
        const char* reason;
    } cases[]{
        {"bits 0..1",
         [](IREmitter& ir, const U32& a, const U32&) {
             return ir.BitFieldExtract(a, ir.Imm32(0u), ir.Imm32(2u));
         },
         "bit-field extract from the ancillary register at bit 0, 2 bits"},
        {"bits 12..15",
         [](IREmitter& ir, const U32& a, const U32&) {
             return ir.BitFieldExtract(a, ir.Imm32(12u), ir.Imm32(4u));
         },
         "bit-field extract from the ancillary register at bit 12, 4 bits"},
        {"run-time offset",
         [](IREmitter& ir, const U32& a, const U32& x) {
             return ir.BitFieldExtract(a, x, ir.Imm32(1u));
         },
         "the ancillary register is read other than by a field extract"},
        {"a mask", [](IREmitter& ir, const U32& a, const U32&) { return ir.BitwiseAnd(a, ir.Imm32(0xF00u)); },
         "the ancillary register is read other than by a field extract"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Lowered l;
        const U32 ancillary = l.ir.GetAttributeU32(IR::Attribute::PackedAncillary);
        l.ir.DebugPrint("v", {c.read(l.ir, ancillary, l.x)});
        // ADD_FAILURE records the miss without ending the test, so the remaining cases still run.
        // An exception of another type is not caught here and fails the test.
        try {
            LowerHardwareIntrinsics(l.program);
            ADD_FAILURE() << "not refused";
        } catch (const GuestDataError& e) {
            EXPECT_EQ(std::string{e.what()}, c.reason);
        }
    }
}

} // namespace
} // namespace Shader::Optimization::Test
