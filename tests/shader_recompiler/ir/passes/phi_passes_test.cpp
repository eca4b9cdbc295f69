// Phi simplification (common operations moved behind phi cycles, equal cycles merged) and phi
// lowering to register reads and virtual registers.
#include <regex>

#include <gtest/gtest.h>

#include "pass_fixture.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization::Test {
namespace {

// 0 entry -> 1 header <-> 2 body, 1 -> 3 exit.
struct Loop : ProgramFixture {
    Loop() : ProgramFixture{4, {{0, 1}, {1, 2}, {2, 1}, {1, 3}}} {}

    // A header phi of `type` over the entry value and the body value.
    Inst* HeaderPhi(IR::Type type, const Value& from_entry, const Value& from_body,
                    RegTag tag = EMPTY_REG_TAG) {
        // Arg(0) is always the value from the entry and Arg(1) the one from the body; the tests
        // index by that. When the body value is computed from the phi itself, pass an empty Value
        // and set argument 1 afterwards.
        Inst* const phi = AddPhi(program.blocks[1], type,
                                 {{program.blocks[0], from_entry}, {program.blocks[2], from_body}},
                                 FirstPhiSlot());
        phi->SetRegTag(tag);
        return phi;
    }
    // After the header's phis made so far.
    Block::iterator FirstPhiSlot() {
        // Stops at the first instruction that is not a phi, which may be a Void, or at the end of
        // the block. Inserting there keeps header phis in the order they were made, where the
        // default front position would reverse them.
        Block* const header = program.blocks[1];
        auto it = header->begin();
        while (it != header->end() && it->GetOpcode() == Opcode::Phi) {
            ++it;
        }
        return it;
    }
};

// The text without the component numbers the pass writes into every phi.
std::string WithoutScc(const std::string& text) {
    // For example " (scc0)" behind a phi's use count disappears. Without this, a phi the pass
    // leaves alone would still differ between the text before and after.
    return std::regex_replace(text, std::regex{" \\(scc[0-9]+\\)"}, "");
}

void ExpectValid(const Program& program) {
    const auto problems = ValidateProgram(program, IrForm::Ssa);
    // The streamed message is evaluated only when the expectation fails, and then the list has a
    // first element.
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// Both incoming values are F32 values cast to U32. The phi should carry the F32 values, with a
// single cast behind it for the users that want U32.
TEST(PhiSimplification, BitCastOnEveryWayIntoALoopIsCarriedUnconverted) {
    Loop f;
    IREmitter entry = f.At(0);
    const F32 a = entry.BitCast<F32, U32>(entry.GetUserData(ScalarReg{0}));
    const U32 ua = entry.BitCast<U32, F32>(a);
    IREmitter body = f.At(2);
    // The body value depends on this phi, so its place stays empty until b exists.
    Inst* const phi = f.HeaderPhi(IR::Type::U32, ua, Value{}, RegTag{RegType::ScalarReg, 3});
    const F32 b = F32{body.FPMul(body.BitCast<F32, U32>(U32{Value{phi}}), body.Imm32(2.0f))};
    phi->SetArg(1, body.BitCast<U32, F32>(b));
    IREmitter header = f.At(1);
    header.WriteShared(32, Value{phi}, header.Imm32(0u));
    PhiSimplificationPass(f.program);
    // The phi reads %6 and %9, the values before their casts, and %10 is the new cast that the
    // store and the body now use. The old casts %7 and %12 stay with no uses: this pass does not
    // remove them.
    EXPECT_EQ(f.Text(), "Block $0 predecessors []\n"
                        "%5     = GetUserData SGPR0 (uses: 1)\n"
                        "%6     = BitCastF32U32 %5 (uses: 2)\n"
                        "%7     = BitCastU32F32 %6 (uses: 0)\n"
                        "\n"
                        "Block $1 predecessors [$0, $2]\n"
                        "%8     = Phi [ %6, {Block $0} ], [ %9, {Block $2} ] (uses: 1) (scc0)\n"
                        "%10    = BitCastU32F32 %8 (uses: 2)\n"
                        "         WriteSharedU32 #0, %10\n"
                        "\n"
                        "Block $2 predecessors [$1]\n"
                        "%11    = BitCastF32U32 %10 (uses: 1)\n"
                        "%9     = FPMul32 %11, #2 (uses: 2)\n"
                        "%12    = BitCastU32F32 %9 (uses: 0)\n"
                        "\n"
                        "Block $3 predecessors [$1]\n"
                        "\n");
    EXPECT_EQ(phi->Type(), IR::Type::F32);
    // The tag named a scalar register for the U32 value; once the phi carries F32 the tag is
    // dropped.
    EXPECT_EQ(phi->GetRegTag(), EMPTY_REG_TAG);
    ExpectValid(f.program);
}

// Each side is a cast of a negation. Moving the cast behind the phi leaves a phi over two
// negations, which can be moved in turn, so the end result is phi, then negation, then cast.
TEST(PhiSimplification, AValueConvertedTwiceIsFoldedTwice) {
    Loop f;
    IREmitter entry = f.At(0);
    IREmitter body = f.At(2);
    const F32 a = entry.GetAttribute(IR::Attribute::Param0);
    const F32 b = body.GetAttribute(IR::Attribute::Param1);
    Inst* const phi = f.HeaderPhi(IR::Type::U32, entry.BitCast<U32, F32>(F32{entry.FPNeg(a)}),
                                  body.BitCast<U32, F32>(F32{body.FPNeg(b)}));
    f.At(3).WriteShared(32, Value{phi}, f.At(3).Imm32(0u));
    PhiSimplificationPass(f.program);
    EXPECT_EQ(phi->Arg(0), a);
    EXPECT_EQ(phi->Arg(1), b);
    // WriteShared takes the value before the offset, but the instruction stores the offset first,
    // so the stored value is Arg(1).
    const Value stored = f[3]->back().Arg(1);
    ASSERT_EQ(stored.Inst()->GetOpcode(), Opcode::BitCastU32F32);
    ASSERT_EQ(stored.Inst()->Arg(0).Inst()->GetOpcode(), Opcode::FPNeg32);
    EXPECT_EQ(stored.Inst()->Arg(0).Inst()->Arg(0), Value{phi});
    ExpectValid(f.program);
}

// 0 entry -> 1 header -> {2, 3} -> 4 latch -> 1, header -> 5 exit: a cycle of two phis, the
// header's and the latch's, each with one bit cast coming in.
TEST(PhiSimplification, ACycleOfTwoPhisFoldsTogether) {
    ProgramFixture f{6, {{0, 1}, {1, 2}, {1, 3}, {2, 4}, {3, 4}, {4, 1}, {1, 5}}};
    IREmitter entry = f.At(0);
    IREmitter right = f.At(3);
    const F32 a = entry.GetAttribute(IR::Attribute::Param0);
    const F32 b = right.GetAttribute(IR::Attribute::Param1);
    // The latch phi needs the header phi as an operand and the header needs the latch, so the
    // header starts with its entry operand only and gets the other one below.
    Inst* const header = AddPhi(f[1], IR::Type::U32, {{f[0], entry.BitCast<U32, F32>(a)}});
    Inst* const latch = AddPhi(
        f[4], IR::Type::U32, {{f[2], Value{header}}, {f[3], right.BitCast<U32, F32>(b)}});
    header->AddPhiOperand(f[4], Value{latch});
    f.At(5).WriteShared(32, Value{header}, f.At(5).Imm32(0u));
    PhiSimplificationPass(f.program);
    EXPECT_EQ(header->Type(), IR::Type::F32);
    EXPECT_EQ(latch->Type(), IR::Type::F32);
    // Inside the cycle the phis still refer to each other directly, with no cast between them.
    // Both must change type together for that to stay valid.
    EXPECT_EQ(latch->Arg(0), Value{header});
    EXPECT_EQ(header->Arg(1), Value{latch});
    EXPECT_EQ(latch->Arg(1), b);
    ExpectValid(f.program);
}

TEST(PhiSimplification, ExtractsOfOneComponentFold) {
    struct Case {
        u32 entry_component;
        u32 body_component;
        bool folds;
    };
    // One extract behind the phi can use only one index. Components 1 and 1 can share it; 1 and 2
    // cannot, and then the phi must keep its scalar type.
    for (const Case c : {Case{1, 1, true}, Case{1, 2, false}}) {
        Loop f;
        IREmitter entry = f.At(0);
        const U32 x = entry.GetUserData(ScalarReg{0});
        const Value v = entry.CompositeConstruct(x, x, x, x);
        IREmitter body = f.At(2);
        // The last component differs from the one in v, so the phi really joins two different
        // composites.
        const Value w = body.CompositeConstruct(x, x, x, body.Imm32(1u));
        Inst* const phi = f.HeaderPhi(IR::Type::U32, entry.CompositeExtract(v, c.entry_component),
                                      body.CompositeExtract(w, c.body_component));
        f.At(3).WriteShared(32, Value{phi}, f.At(3).Imm32(0u));
        PhiSimplificationPass(f.program);
        ExpectValid(f.program);
        if (!c.folds) {
            EXPECT_EQ(phi->Type(), IR::Type::U32);
            EXPECT_TRUE(phi->Arg(0).Inst()->GetOpcode() == Opcode::CompositeExtractU32x4);
            continue;
        }
        EXPECT_EQ(phi->Type(), IR::Type::U32x4);
        EXPECT_EQ(phi->Arg(0), v);
        EXPECT_EQ(phi->Arg(1), w);
        // The header holds a single phi, so the extract made by the pass is the next instruction
        // in the list. It must take over the phi's former users, which the store in the exit block
        // shows.
        Inst& after = *std::next(Block::InstructionList::s_iterator_to(*phi));
        EXPECT_EQ(after.GetOpcode(), Opcode::CompositeExtractU32x4);
        EXPECT_EQ(after.Arg(0), Value{phi});
        EXPECT_EQ(after.Arg(1), Value{u32{1}});
        EXPECT_EQ(f[3]->back().Arg(1), Value{&after});
    }
}

TEST(PhiSimplification, ComponentsWithoutOneCommonOperationStay) {
    struct Case {
        const char* name;
        // Returns the values coming from the entry and from the body. An empty second value asks
        // the loop below to build a phi in the body instead.
        std::pair<Value, Value> (*incoming)(IREmitter& entry, IREmitter& body, const U32& x);
    };
    const Case cases[]{
        {"an immediate comes in",
         [](IREmitter& e, IREmitter& b, const U32& x) {
             // The immediate is not an instruction, so there is no cast on that side to move.
             return std::pair<Value, Value>{e.Imm32(4u), b.BitCast<U32, F32>(b.BitCast<F32, U32>(x))};
         }},
        {"two one-argument operations",
         [](IREmitter& e, IREmitter& b, const U32& x) {
             // Both take one argument, but the opcodes differ.
             return std::pair<Value, Value>{e.BitwiseNot(x), b.BitReverse(x)};
         }},
        {"a two-argument operation",
         [](IREmitter& e, IREmitter& b, const U32& x) {
             // The opcode and first argument agree, but the second arguments are 1 and 2, so a
             // single add behind the phi could not serve both sides.
             return std::pair<Value, Value>{e.IAdd(x, e.Imm32(1u)), b.IAdd(x, b.Imm32(2u))};
         }},
        {"a phi of another component",
         [](IREmitter& e, IREmitter&, const U32& x) {
             return std::pair<Value, Value>{e.BitCast<U32, F32>(e.BitCast<F32, U32>(x)), Value{}};
         }},
        {"reads of two user-data registers",
         [](IREmitter& e, IREmitter& b, const U32&) {
             // The operands are register names rather than values, so a phi could not carry them.
             return std::pair<Value, Value>{e.GetUserData(ScalarReg{1}), b.GetUserData(ScalarReg{2})};
         }},
        {"inverse ballots",
         [](IREmitter& e, IREmitter& b, const U32& x) {
             const U64 mask = e.Ballot(e.IEqual(x, e.Imm32(0u)));
             // Opcode and operand are the same on both sides, and the phi must stay all the same.
             return std::pair<Value, Value>{e.InverseBallot(mask), b.InverseBallot(mask)};
         }},
    };
    for (const Case& c : cases) {
        Loop f;
        IREmitter entry = f.At(0);
        IREmitter body = f.At(2);
        const U32 x = entry.GetUserData(ScalarReg{0});
        const auto [from_entry, from_body] = c.incoming(entry, body, x);
        if (from_body.IsEmpty()) {
            // A phi of another component: its own phi in the body over the entry's read.
            Inst* const other = AddPhi(f[2], IR::Type::U32, {{f[1], Value{x}}});
            // The body phi only reads x and not this header phi, so the two do not form a cycle
            // and belong to different components.
            Inst* const phi = f.HeaderPhi(from_entry.Type(), from_entry, Value{other});
            f.At(3).DebugPrint("p", {Value{phi}});
            const std::string before = WithoutScc(f.Text());
            PhiSimplificationPass(f.program);
            EXPECT_EQ(WithoutScc(f.Text()), before) << c.name;
            continue;
        }
        Inst* const phi = f.HeaderPhi(from_entry.Type(), from_entry, from_body);
        // The print accepts a phi of whatever type the case yields, U1 for the inverse ballots
        // included, and keeps it in use.
        f.At(3).DebugPrint("p", {Value{phi}});
        const std::string before = WithoutScc(f.Text());
        PhiSimplificationPass(f.program);
        EXPECT_EQ(WithoutScc(f.Text()), before) << c.name;
    }
}

// Two phi cycles over the same blocks from the same outside values, built the same way: each a
// header phi over an entry constant and a body phi that only carries it round.
struct TwinCycles : Loop {
    Inst* first;
    Inst* second;

    // With the default starts both cycles carry 7 and are equal; different starts give cycles of
    // the same shape with different values.
    explicit TwinCycles(u32 first_start = 7, u32 second_start = 7) {
        IREmitter entry = At(0);
        first = HeaderPhi(IR::Type::U32, entry.Imm32(first_start), Value{});
        second = HeaderPhi(IR::Type::U32, entry.Imm32(second_start), Value{});
        // Each body phi goes to the front of block 2, so the one of the second cycle stands before
        // the one of the first, opposite to the order in the header.
        first->SetArg(1, Value{AddPhi(program.blocks[2], IR::Type::U32, {{program.blocks[1], Value{first}}})});
        second->SetArg(1, Value{AddPhi(program.blocks[2], IR::Type::U32, {{program.blocks[1], Value{second}}})});
    }
};

TEST(PhiSimplification, EqualCyclesMergeIntoTheLowerNumbered) {
    TwinCycles f;
    IREmitter exit = f.At(3);
    // Each cycle gets the same two casts. Once the phis are merged, the two chains are duplicates
    // of each other.
    const U32 from_first = exit.BitCast<U32, F32>(exit.BitCast<F32, U32>(U32{Value{f.first}}));
    const U32 from_second = exit.BitCast<U32, F32>(exit.BitCast<F32, U32>(U32{Value{f.second}}));
    exit.WriteShared(32, from_first, exit.Imm32(0u));
    exit.WriteShared(32, from_second, exit.Imm32(4u));
    PhiSimplificationPass(f.program);
    // The survivor is the component numbered first; the other keeps only its own cycle.
    Inst* const survivor = f.first->SccIndex() < f.second->SccIndex() ? f.first : f.second;
    Inst* const merged = survivor == f.first ? f.second : f.first;
    // Merging does not renumber: each header phi keeps the index of its own component, so the two
    // can still be told apart here.
    ASSERT_NE(f.first->SccIndex(), f.second->SccIndex());
    // The one use left is the body phi that carries the value round, so every user outside the
    // cycle has moved to the survivor.
    ASSERT_EQ(merged->UseCount(), 1u);
    EXPECT_EQ(merged->Uses().front().user->GetParent(), f[2]);
    // Both stores read one bit-cast chain: the duplicates in the exit block were folded.
    const Value last = f[3]->back().Arg(1);
    // The stores are the last two instructions of the exit block; stepping back twice from the end
    // gives the first of them.
    EXPECT_EQ(last, std::prev(std::prev(f[3]->end()))->Arg(1));
    EXPECT_EQ(last.Inst()->Arg(0).Inst()->Arg(0), Value{survivor});
    // Unused instructions would count too, so the duplicate cast has to be gone and not merely
    // without users.
    EXPECT_EQ(Count(f.program, Opcode::BitCastF32U32), 1u) << f.Text();
    ExpectValid(f.program);
}

// Two constants whose value hashes are equal: only their values tell the cycles apart.
TEST(PhiSimplification, CyclesFromDifferentConstantsStayApart) {
    constexpr u32 a = 16776857;
    constexpr u32 b = 16780680;
    // Guards the premise: if these two constants stop colliding, the test ends here, because it
    // would no longer show that values are compared after hashes.
    ASSERT_EQ(Value{a}.Hash(), Value{b}.Hash());
    TwinCycles f{a, b};
    IREmitter exit = f.At(3);
    exit.WriteShared(32, Value{f.first}, exit.Imm32(0u));
    exit.WriteShared(32, Value{f.second}, exit.Imm32(4u));
    PhiSimplificationPass(f.program);
    // Each store still reads its own phi, so neither cycle was taken for the other.
    EXPECT_EQ(std::prev(f[3]->end())->Arg(1), Value{f.second});
    EXPECT_EQ(std::prev(std::prev(f[3]->end()))->Arg(1), Value{f.first});
}

TEST(PhiSimplification, AVoidAmongLeadingPhisEndsTheirCollection) {
    Loop f;
    IREmitter entry = f.At(0);
    IREmitter body = f.At(2);
    const F32 a = entry.GetAttribute(IR::Attribute::Param0);
    const F32 b = body.GetAttribute(IR::Attribute::Param1);
    Inst* const first =
        f.HeaderPhi(IR::Type::U32, entry.BitCast<U32, F32>(a), body.BitCast<U32, F32>(b));
    // The slot lies after the first phi, so the header now holds a phi followed by a Void.
    f[1]->PrependNewInst(f.FirstPhiSlot(), Opcode::Void);
    // Collected, this one would fold too once the first one's users read its bit cast.
    Inst* const second = AddPhi(
        f[1], IR::Type::U32,
        {{f[0], entry.BitCast<U32, F32>(a)}, {f[2], Value{first}}},
        f[1]->end());
    // Folding clears a phi's tag, so a tag that survives is a second sign that this phi was left
    // alone.
    second->SetRegTag(RegTag{RegType::ScalarReg, 1});
    f.At(3).WriteShared(32, Value{second}, f.At(3).Imm32(0u));
    PhiSimplificationPass(f.program);
    // The first phi folded; the second was not collected, and keeps its register and type.
    EXPECT_EQ(first->Type(), IR::Type::F32);
    EXPECT_EQ(second->Type(), IR::Type::U32);
    EXPECT_EQ(second->GetRegTag().type, RegType::ScalarReg);
    EXPECT_EQ(second->Arg(0).Inst()->GetOpcode(), Opcode::BitCastU32F32);
    // The first phi is now F32, so its user here was redirected to the new cast behind it, even
    // though this phi was not collected itself.
    EXPECT_EQ(second->Arg(1).Inst()->GetOpcode(), Opcode::BitCastU32F32);
    EXPECT_EQ(second->Arg(1).Inst()->Arg(0), Value{first});
    ExpectValid(f.program);
}

TEST(PhiLowering, RegisterPhisReadTheirRegisterOthersGetVirtualRegisters) {
    Loop f;
    // A start other than 0 shows that numbering continues from the program's counter: the new
    // registers are 3 and 4.
    f.program.next_virtual_register = 3;
    IREmitter entry = f.At(0);
    const U32 x = entry.GetUserData(ScalarReg{0});
    IREmitter body = f.At(2);
    Inst* const sgpr = f.HeaderPhi(IR::Type::U32, x, body.IAdd(x, body.Imm32(1u)),
                                   RegTag{RegType::ScalarReg, 5});
    // Unlike the simplification, the lowering has to go on past a Void: the two phis behind it
    // must be replaced as well.
    f[1]->PrependNewInst(f.FirstPhiSlot(), Opcode::Void);
    Inst* const plain = AddPhi(f[1], IR::Type::F32, {{f[0], entry.Imm32(1.0f)}, {f[2], entry.Imm32(2.0f)}},
                               f[1]->end());
    Inst* const mask = AddPhi(f[1], IR::Type::U1, {{f[0], entry.Imm1(true)}, {f[2], body.Imm1(false)}},
                              f[1]->end());
    IREmitter exit = f.At(3);
    exit.WriteShared(32, Value{sgpr}, exit.Imm32(0u));
    exit.DebugPrint("p", {Value{plain}, Value{mask}});
    LowerPhisToRegsPass(f.program);
    // The tagged phi becomes a plain read of SGPR5 and no write is added for it in the
    // predecessors, which leaves the add in the body without uses. Each untagged phi gets a
    // virtual register of its own type, set at the end of every predecessor to the value for that
    // edge and read where the phi stood.
    EXPECT_EQ(f.Text(), "Block $0 predecessors []\n"
                        "%5     = GetUserData SGPR0 (uses: 1)\n"
                        "         SetVirtualRegister REG3_F32, #1\n"
                        "         SetVirtualRegister REG4_U1, #true\n"
                        "\n"
                        "Block $1 predecessors [$0, $2]\n"
                        "%6     = GetScalarRegister SGPR5 (uses: 1)\n"
                        "%7     = GetVirtualRegister REG3_F32 (uses: 1)\n"
                        "%8     = GetVirtualRegister REG4_U1 (uses: 1)\n"
                        "\n"
                        "Block $2 predecessors [$1]\n"
                        "%9     = IAdd32 %5, #1 (uses: 0)\n"
                        "         SetVirtualRegister REG3_F32, #2\n"
                        "         SetVirtualRegister REG4_U1, #false\n"
                        "\n"
                        "Block $3 predecessors [$1]\n"
                        "         WriteSharedU32 #0, %6\n"
                        "         DebugPrint <unknown immediate type>, %7, %8, %10, %11\n"
                        "\n");
    // Two untagged phis took one number each, 3 + 2; the tagged one took none.
    EXPECT_EQ(f.program.next_virtual_register, 5u);
    EXPECT_EQ(Count(f.program, Opcode::Phi), 0u);
    // With the phis gone the program is checked in its register form, not the SSA form the
    // simplification tests use.
    EXPECT_TRUE(ValidateProgram(f.program, IrForm::Registers).empty());
}

} // namespace
} // namespace Shader::Optimization::Test
