// SSA construction over hand-made control flow: undefined entry reads, loop phis, merges of one
// value, trivial phis and their cascades, virtual registers by type, the forms left alone.
#include <gtest/gtest.h>

#include "pass_fixture.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization::Test {
namespace {

void ExpectValidSsa(const Program& program) {
    const auto problems = ValidateProgram(program, IrForm::Ssa);
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty list.
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// Keeps a U32 value alive where the dump shows it.
void Store(IREmitter ir, const Value& value, u32 offset = 0) {
    // The caller's read is an argument and is therefore emitted before this write, which puts the
    // write after it in the block. The dump prints the offset first: `WriteSharedU32 #4, #6`
    // stores 6 at offset 4.
    ir.WriteShared(32, value, ir.Imm32(offset));
}

struct EntryReadCase {
    const char* name;
    Value (*read)(IREmitter&);
    // Opcode name expected in the dump. It follows the type of the variable read, so flags give
    // UndefU1 and a virtual register gives the one for its own type.
    const char* undef;
};

TEST(SsaRewrite, EntryReadWithoutWriteBecomesUndefinedAtTheFront) {
    const EntryReadCase cases[]{
        {"sgpr", [](IREmitter& ir) -> Value { return ir.GetScalarReg(ScalarReg{7}); }, "UndefU32"},
        {"vgpr", [](IREmitter& ir) -> Value { return ir.GetVectorReg(VectorReg{200}); }, "UndefU32"},
        {"scc", [](IREmitter& ir) -> Value { return ir.GetScc(); }, "UndefU1"},
        {"exec", [](IREmitter& ir) -> Value { return ir.GetExec(); }, "UndefU1"},
        {"vcc_lo", [](IREmitter& ir) -> Value { return ir.GetVccLo(); }, "UndefU32"},
        {"vcc_hi", [](IREmitter& ir) -> Value { return ir.GetVccHi(); }, "UndefU32"},
        {"m0", [](IREmitter& ir) -> Value { return ir.GetM0(); }, "UndefU32"},
        {"goto", [](IREmitter& ir) -> Value { return ir.GetGotoVariable(3); }, "UndefU1"},
        {"virtual_u1", [](IREmitter& ir) { return ir.GetVirtualReg({1, IR::Type::U1}); }, "UndefU1"},
        {"virtual_u32", [](IREmitter& ir) { return ir.GetVirtualReg({1, IR::Type::U32}); },
         "UndefU32"},
        {"virtual_u64", [](IREmitter& ir) { return ir.GetVirtualReg({1, IR::Type::U64}); },
         "UndefU64"},
        {"virtual_f32", [](IREmitter& ir) { return ir.GetVirtualReg({1, IR::Type::F32}); },
         "UndefF32"},
        {"virtual_u32x2", [](IREmitter& ir) { return ir.GetVirtualReg({1, IR::Type::U32x2}); },
         "UndefU32x2"},
        {"virtual_u32x3", [](IREmitter& ir) { return ir.GetVirtualReg({1, IR::Type::U32x3}); },
         "UndefU32x3"},
        {"virtual_u32x4", [](IREmitter& ir) { return ir.GetVirtualReg({1, IR::Type::U32x4}); },
         "UndefU32x4"},
    };
    for (const EntryReadCase& c : cases) {
        ProgramFixture f{1};
        IREmitter ir = f.At(0);
        // With an instruction already at the head of the block, the dump can tell an undefined
        // value placed at the front from one left where the read was.
        ir.Prologue();
        const Value value = c.read(ir);
        // Printed rather than stored, because the values range from one bit to four-component
        // vectors and a shared write here takes 32 bits.
        ir.DebugPrint("value", {value});
        SsaRewritePass(f.program);
        const std::string text = f.Text();
        // Only the head of the dump is compared, as the rest of the block does not matter to this
        // case.
        EXPECT_TRUE(text.starts_with(fmt::format("Block $0 predecessors []\n%2     = {} (uses: 1)\n"
                                                 "         Prologue\n",
                                                 c.undef)))
            << c.name << "\n"
            << text;
        // The entry has no predecessors, so a phi there would have no operands.
        EXPECT_EQ(Count(f.program, Opcode::Phi), 0u) << c.name;
        ExpectValidSsa(f.program);
    }
}

// entry -> header -> body -> header, header -> exit; the register is written before the loop and
// in the body, read in the header.
TEST(SsaRewrite, LoopHeaderGetsOnePhiInPredecessorOrder) {
    struct Case {
        const char* name;
        // The order of the edges sets the order of the predecessors: with {2, 1} listed before {0,
        // 1}, block 1 has predecessors [$2, $0], and the phi operands must follow it.
        std::initializer_list<std::pair<int, int>> edges;
        const char* phi;
    };
    const Case cases[]{
        {"entry edge first",
         {{0, 1}, {1, 2}, {2, 1}, {1, 3}},
         "Block $1 predecessors [$0, $2]\n"
         "%5     = Phi [ #1, {Block $0} ], [ %6, {Block $2} ] (uses: 2) (tag: SGPR4) (scc0)\n"},
        {"back edge first",
         {{2, 1}, {0, 1}, {1, 2}, {1, 3}},
         "Block $1 predecessors [$2, $0]\n"
         "%5     = Phi [ %6, {Block $2} ], [ #1, {Block $0} ] (uses: 2) (tag: SGPR4) (scc0)\n"},
    };
    for (const Case& c : cases) {
        ProgramFixture f{4, c.edges};
        f.At(0).SetScalarReg(ScalarReg{4}, f.At(0).Imm32(1u));
        Store(f.At(1), f.At(1).GetScalarReg(ScalarReg{4}));
        IREmitter body = f.At(2);
        // The increment makes the loop carry a new value: 1 from the entry, then 2, 3 and so on.
        // Without it the header phi would merge 1 with itself and be removed as trivial.
        body.SetScalarReg(ScalarReg{4}, body.IAdd(body.GetScalarReg(ScalarReg{4}), body.Imm32(1u)));
        SsaRewritePass(f.program);
        const std::string text = f.Text();
        // The phi has two uses, this store and the addition in the body. The text is joined so
        // that the store must come directly after the phi.
        EXPECT_NE(text.find(std::string{c.phi} + "         WriteSharedU32 #0, %5\n"),
                  std::string::npos)
            << c.name << "\n"
            << text;
        // The body has the header as its only predecessor, so its read resolves to the header phi.
        // The phi and the addition refer to each other, which means the phi has to exist before
        // its operands are known.
        EXPECT_NE(text.find("%6     = IAdd32 %5, #1 (uses: 2)\n"), std::string::npos) << text;
        EXPECT_EQ(Count(f.program, Opcode::Phi), 1u) << c.name;
        // The reads are replaced and disappear, while the register writes stay in the program, as
        // the full dumps in the other tests show.
        EXPECT_EQ(Count(f.program, Opcode::GetScalarRegister), 0u) << c.name;
        ExpectValidSsa(f.program);
    }
}

// entry -> {1, 2} -> 3.
TEST(SsaRewrite, MergeOfOneValueTakesItWithoutPhi) {
    ProgramFixture f{4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}};
    f.At(0).SetVectorReg(VectorReg{9}, f.At(0).Imm32(5u));
    Store(f.At(3), f.At(3).GetVectorReg(VectorReg{9}));
    SsaRewritePass(f.program);
    // Both arms pass on the 5 from the entry, so the read in block 3 becomes the immediate itself,
    // and the arms stay empty.
    EXPECT_EQ(f.Text(), "Block $0 predecessors []\n"
                        "         SetVectorRegister VGPR9, #5\n"
                        "\n"
                        "Block $1 predecessors [$0]\n"
                        "\n"
                        "Block $2 predecessors [$0]\n"
                        "\n"
                        "Block $3 predecessors [$1, $2]\n"
                        "         WriteSharedU32 #0, #5\n"
                        "\n");
    ExpectValidSsa(f.program);
}

TEST(SsaRewrite, ReadsSeeTheLatestWriteBeforeThemInTheirBlock) {
    ProgramFixture f{4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}};
    f.At(0).SetM0(f.At(0).Imm32(5u));
    // The three stores use offsets 0, 4 and 8 so that each read can be told apart in the dump.
    Store(f.At(1), f.At(1).GetM0(), 0);
    // This write splits block 1: the read above it must take 5 from the entry, the read below it
    // must take 6.
    f.At(1).SetM0(f.At(1).Imm32(6u));
    Store(f.At(1), f.At(1).GetM0(), 4);
    Store(f.At(3), f.At(3).GetM0(), 8);
    SsaRewritePass(f.program);
    // Block 3 needs a phi because the paths differ: 6 is the last value of block 1, while block 2
    // writes nothing and passes on the 5 from the entry. Offering the first value seen in block 1
    // instead of the last would wrongly give 5 on both sides.
    EXPECT_EQ(f.Text(), "Block $0 predecessors []\n"
                        "         SetM0 #5\n"
                        "\n"
                        "Block $1 predecessors [$0]\n"
                        "         WriteSharedU32 #0, #5\n"
                        "         SetM0 #6\n"
                        "         WriteSharedU32 #4, #6\n"
                        "\n"
                        "Block $2 predecessors [$0]\n"
                        "\n"
                        "Block $3 predecessors [$1, $2]\n"
                        "%5     = Phi [ #6, {Block $1} ], [ #5, {Block $2} ] (uses: 1) (tag: M0) "
                        "(scc0)\n"
                        "         WriteSharedU32 #8, %5\n"
                        "\n");
    ExpectValidSsa(f.program);
}

// 0 entry, 1 outer header, 2 inner header, 3 inner body, 4 outer latch, 5 exit. The value set in
// the entry is never changed: the inner phi is trivial first, which makes the outer one trivial.
TEST(SsaRewrite, RemovingATrivialPhiRemovesThePhisItMadeTrivial) {
    ProgramFixture f{6, {{0, 1}, {1, 2}, {2, 3}, {3, 2}, {2, 4}, {4, 1}, {1, 5}}};
    f.At(0).SetScalarReg(ScalarReg{0}, f.At(0).Imm32(7u));
    // The search goes up from block 3 to the inner header and on to the outer one. The inner phi
    // merges the outer phi with itself, so it is replaced by the outer phi. The outer phi's
    // operand from the latch then becomes the outer phi itself, leaving 7 as its only other value,
    // and it goes too.
    Store(f.At(3), f.At(3).GetScalarReg(ScalarReg{0}));
    SsaRewritePass(f.program);
    EXPECT_EQ(Count(f.program, Opcode::Phi), 0u) << f.Text();
    const std::string text = f.Text();
    // The store must receive the immediate at the end of that chain, not a phi that was removed on
    // the way.
    EXPECT_NE(text.find("Block $3 predecessors [$2]\n         WriteSharedU32 #0, #7\n"),
              std::string::npos)
        << text;
    ExpectValidSsa(f.program);
}

// Blocks 2, 3, 4 form a ring no path from the entry enters: the phi there merges only itself.
TEST(SsaRewrite, PhiOfOnlyItselfBecomesUndefinedAfterTheBlockPhis) {
    // Block 1 is entered from the entry and from block 2. Blocks 3 and 4 both have block 2 as
    // their only predecessor, so a search from block 2 comes back to block 2 on either side.
    ProgramFixture f{5, {{0, 1}, {2, 1}, {2, 3}, {2, 4}, {3, 2}, {4, 2}}};
    f.At(0).SetScalarReg(ScalarReg{1}, f.At(0).Imm32(3u));
    Store(f.At(1), f.At(1).GetScalarReg(ScalarReg{1}));
    SsaRewritePass(f.program);
    // The phi in block 1 stays, since an undefined value still counts as different from 3. The
    // undefined value is defined in block 2, the predecessor it comes in from, so its definition
    // reaches that edge.
    EXPECT_EQ(f.Text(), "Block $0 predecessors []\n"
                        "         SetScalarRegister SGPR1, #3\n"
                        "\n"
                        "Block $1 predecessors [$0, $2]\n"
                        "%6     = Phi [ #3, {Block $0} ], [ %7, {Block $2} ] (uses: 1) (tag: SGPR1) "
                        "(scc0)\n"
                        "         WriteSharedU32 #0, %6\n"
                        "\n"
                        "Block $2 predecessors [$3, $4]\n"
                        "%7     = UndefU32 (uses: 1)\n"
                        "\n"
                        "Block $3 predecessors [$2]\n"
                        "\n"
                        "Block $4 predecessors [$2]\n"
                        "\n");
    ExpectValidSsa(f.program);
}

// The entry is the target of a back edge, so no block on the way up has no predecessor.
TEST(SsaRewrite, ReadInALoopBackIntoTheEntryEnds) {
    // Each block has exactly one predecessor, the other one, so a search that stopped only at a
    // block without predecessors would go round forever.
    ProgramFixture f{2, {{0, 1}, {1, 0}}};
    Store(f.At(1), f.At(1).GetScalarReg(ScalarReg{0}));
    SsaRewritePass(f.program);
    // The undefined value lands in block 1, where the read was, and not in the entry; no phi is
    // left behind.
    EXPECT_EQ(f.Text(), "Block $0 predecessors [$1]\n"
                        "\n"
                        "Block $1 predecessors [$0]\n"
                        "%3     = UndefU32 (uses: 1)\n"
                        "         WriteSharedU32 #0, %3\n"
                        "\n");
    ExpectValidSsa(f.program);
}

TEST(SsaRewrite, VirtualRegisterOfTwoTypesIsTwoVariables) {
    ProgramFixture f{2, {{0, 1}}};
    IREmitter entry = f.At(0);
    entry.SetVirtualReg({5, IR::Type::U32}, entry.Imm32(1u));
    entry.SetVirtualReg({6, IR::Type::F32}, entry.Imm32(2.0f));
    IREmitter next = f.At(1);
    Store(next, next.GetVirtualReg({5, IR::Type::U32}), 0);
    // Register 5 was written only as U32, so this F32 read finds no write and becomes undefined
    // instead of picking up the 1. The bit cast turns it into the 32-bit integer that Store
    // writes.
    Store(next, next.BitCast<U32, F32>(F32{next.GetVirtualReg({5, IR::Type::F32})}), 4);
    // The counterpart: register 6 is written and read as F32, so the value 2 comes through.
    Store(next, next.BitCast<U32, F32>(F32{next.GetVirtualReg({6, IR::Type::F32})}), 8);
    SsaRewritePass(f.program);
    // The undefined value stands in the entry, ahead of the register writes, although the read it
    // replaces was in block 1: the search ends at the entry without finding a write.
    EXPECT_EQ(f.Text(), "Block $0 predecessors []\n"
                        "%3     = UndefF32 (uses: 1)\n"
                        "         SetVirtualRegister REG5_U32, #1\n"
                        "         SetVirtualRegister REG6_F32, #2\n"
                        "\n"
                        "Block $1 predecessors [$0]\n"
                        "         WriteSharedU32 #0, #1\n"
                        "%4     = BitCastU32F32 %3 (uses: 1)\n"
                        "         WriteSharedU32 #4, %4\n"
                        "%5     = BitCastU32F32 #2 (uses: 1)\n"
                        "         WriteSharedU32 #8, %5\n"
                        "\n");
    ExpectValidSsa(f.program);
}

TEST(SsaRewrite, OneBitVccFormsAreLeftAlone) {
    ProgramFixture f{1};
    // These instructions are appended by opcode, bypassing the emitter, to get the one-bit forms;
    // the other tests read VCC as 32-bit halves.
    f[0]->AppendNewInst(Opcode::SetVcc, {Value{true}});
    f[0]->AppendNewInst(Opcode::GetVcc);
    // back() is the GetVcc just appended, taken before the condition reference is added behind it.
    // The reference gives the read a user.
    f.At(0).ConditionRef(U1{Value{&f[0]->back()}});
    const std::string before = f.Text();
    SsaRewritePass(f.program);
    // The whole dump must be unchanged, so neither the write nor the read may be touched, even
    // though the value written just before is known.
    EXPECT_EQ(f.Text(), before);
    EXPECT_EQ(Count(f.program, Opcode::GetVcc), 1u);
}

} // namespace
} // namespace Shader::Optimization::Test
