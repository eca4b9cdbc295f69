// Dead-code elimination: unused chains, phi cycles and register writes go; side-effecting
// instructions and everything they read stay.
#include <gtest/gtest.h>

#include "pass_fixture.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization::Test {
namespace {

// 0 entry -> 1 header <-> 2 body.
TEST(DeadCodeElimination, KeepsOnlyWhatSideEffectsNeed) {
    ProgramFixture f{3, {{0, 1}, {1, 2}, {2, 1}}};
    IREmitter entry = f.At(0);
    const U32 x = entry.GetUserData(ScalarReg{0});
    // Nothing reads the product, and the product is the sum's only reader, so removing the first
    // must make the second removable too.
    entry.IMul(entry.IAdd(x, entry.Imm32(1u)), entry.Imm32(2u));
    entry.SetScalarReg(ScalarReg{3}, x);
    entry.SetVirtualReg({0, IR::Type::U32}, x);
    entry.ConditionRef(entry.IEqual(x, entry.Imm32(3u)));
    // Writing shared memory is a side effect, so the write stays together with its address sum
    // and, through that, `x`.
    entry.WriteShared(32, entry.Imm32(9u), entry.IAdd(x, entry.Imm32(4u)));
    // The phi is created empty because its loop operand `next` itself reads the phi. The two then
    // use only each other, so neither use count drops to zero, and counting uses alone would keep
    // them.
    Inst* const phi = AddPhi(f[1], IR::Type::U32, {});
    IREmitter body = f.At(2);
    const U32 next = body.IAdd(U32{Value{phi}}, body.Imm32(1u));
    phi->AddPhiOperand(f[0], x);
    phi->AddPhiOperand(f[2], next);
    body.Barrier();
    DeadCodeEliminationPass(f.program);
    EXPECT_EQ(f.Text(), "Block $0 predecessors []\n"
                        "%4     = GetUserData SGPR0 (uses: 2)\n"
                        "%5     = IEqual32 %4, #3 (uses: 1)\n"
                        "%6     = ConditionRef %5 (uses: 0)\n"
                        "%7     = IAdd32 %4, #4 (uses: 1)\n"
                        "         WriteSharedU32 %7, #9\n"
                        "\n"
                        "Block $1 predecessors [$0, $2]\n"
                        "\n"
                        "Block $2 predecessors [$1]\n"
                        "         Barrier\n"
                        "\n");
    EXPECT_EQ(f[1]->size(), 0u);
    // The five left are the user-data read, the comparison, ConditionRef, the address sum and the
    // write.
    EXPECT_EQ(f[0]->size(), 5u);
    EXPECT_TRUE(ValidateProgram(f.program, IrForm::Ssa).empty());
}

TEST(DeadCodeElimination, RemovedInstructionsReleaseTheirUses) {
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    const U32 x = ir.GetUserData(ScalarReg{0});
    ir.DebugPrint("x", {x});
    const U32 unused = ir.IAdd(x, ir.Imm32(1u));
    // `x` now has three readers. Removing this subtraction and then the unused sum must release
    // two of them, leaving the print's.
    ir.ISub(unused, x);
    DeadCodeEliminationPass(f.program);
    EXPECT_EQ(x.Inst()->UseCount(), 1u);
    EXPECT_TRUE(ValidateProgram(f.program, IrForm::Ssa).empty());
}

} // namespace
} // namespace Shader::Optimization::Test
