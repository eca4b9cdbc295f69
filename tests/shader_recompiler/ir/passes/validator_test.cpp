// The IR validator: a sound program in both forms passes, and each broken invariant is reported.
#include <functional>

#include <gtest/gtest.h>

#include "pass_fixture.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization::Test {
namespace {

// One problem per line, and an empty string when there are none. Comparing with "" therefore
// prints the problems themselves when a test fails.
std::string Joined(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) {
        text += problem + "\n";
    }
    return text;
}

// entry 0 -> {1, 2} -> 3: a value made in block 1 and a store in block 3.
struct Diamond : ProgramFixture {
    // Handles for the cases to break. `made` follows the GetUserData it reads, so reports call it
    // "IAdd32 #1 of $1"; `store` is alone in its block and is "WriteSharedU32 #0 of $3". Another
    // instruction in front of either would change the expected texts.
    Inst* made;
    Inst* store;

    Diamond() : ProgramFixture{4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}} {
        IREmitter one = At(1);
        made = one.IAdd(one.GetUserData(ScalarReg{0}), one.Imm32(1u)).Inst();
        IREmitter three = At(3);
        three.WriteShared(32, three.Imm32(2u), three.Imm32(0u));
        store = &program.blocks[3]->back();
    }
};

TEST(IrValidator, SoundProgramPassesInBothForms) {
    // Blocks 1 and 2 form a loop, and register 4 is set both before it and in its body. The read
    // in the header can thus see two definitions, which the SSA rewrite has to merge.
    ProgramFixture f{4, {{0, 1}, {1, 2}, {2, 1}, {1, 3}}};
    f.At(0).SetScalarReg(ScalarReg{4}, f.At(0).GetUserData(ScalarReg{2}));
    IREmitter header = f.At(1);
    header.WriteShared(32, header.GetScalarReg(ScalarReg{4}), header.Imm32(0u));
    IREmitter body = f.At(2);
    body.SetScalarReg(ScalarReg{4}, body.IAdd(body.GetScalarReg(ScalarReg{4}), body.Imm32(1u)));
    EXPECT_EQ(Joined(ValidateProgram(f.program, IrForm::Registers)), "");
    SsaRewritePass(f.program);
    EXPECT_EQ(Joined(ValidateProgram(f.program, IrForm::Ssa)), "");
    // The rewritten program must also pass as register form, whose rules do not ask that
    // definitions dominate their uses.
    EXPECT_EQ(Joined(ValidateProgram(f.program, IrForm::Registers)), "");
}

struct BrokenCase {
    const char* name;
    IrForm form;
    // Breaks the diamond; returns the text the report must contain.
    std::function<std::string(Diamond&)> br;
};

const std::vector<BrokenCase> BROKEN{
    {"use not dominated", IrForm::Ssa,
     [](Diamond& d) {
         // Argument 0 of the store is the address and argument 1 the value, the reverse of the
         // order in which WriteShared takes them. Block 1 does not dominate block 3, because block
         // 2 leads there as well.
         d.store->SetArg(1, Value{d.made});
         return "IAdd32 #1 of $1: used by WriteSharedU32 #0 of $3, which it does not dominate";
     }},
    {"use before the definition in one block", IrForm::Ssa,
     [](Diamond& d) {
         // Emitting at the start of the block makes the new store #0 and moves the addition from
         // #1 to #2, so both numbers in the report differ from those of the untouched diamond.
         IREmitter ir{*d[1], d[1]->begin()};
         ir.WriteShared(32, Value{d.made}, ir.Imm32(0u));
         return "IAdd32 #2 of $1: used by WriteSharedU32 #0 of $1, which it does not dominate";
     }},
    {"phi operand from a block the value does not dominate", IrForm::Ssa,
     [](Diamond& d) {
         // A phi operand counts as used at the end of the predecessor it comes from, not in the
         // phi's own block. The value is made in block 1, which does not dominate block 2.
         AddPhi(d[3], IR::Type::U32, {{d[1], Value{u32{0}}}, {d[2], Value{d.made}}});
         return "its value reaches operand 1 of Phi #0 of $3 from $2, which it does not dominate";
     }},
    {"register read in SSA form", IrForm::Ssa,
     [](Diamond& d) {
         d.At(2).GetScc();
         return "GetScc #0 of $2: register read in SSA form";
     }},
    {"argument type", IrForm::Registers,
     [](Diamond& d) {
         d.made->SetArg(1, Value{f32{1.0f}});
         return "IAdd32 #1 of $1: argument 1 has type F32, expected U32";
     }},
    {"empty argument", IrForm::Registers,
     [](Diamond& d) {
         d.made->SetArg(0, Value{});
         return "IAdd32 #1 of $1: argument 0 is empty";
     }},
    {"virtual register written with another type", IrForm::Registers,
     [](Diamond& d) {
         // The register is declared F32 while the value is U32; the mismatch is between those two,
         // not in the argument's position.
         d.At(1).SetVirtualReg({0, IR::Type::F32}, Value{d.made});
         return "SetVirtualRegister #2 of $1: writes a U32 into a F32 register";
     }},
    {"argument of a removed instruction", IrForm::Registers,
     [](Diamond& d) {
         // The store is pointed at the addition first, then the addition is removed. Invalidate
         // leaves an instruction of opcode Void in its place, which is why the report can still
         // number it "Void #1 of $1".
         d.store->SetArg(1, Value{d.made});
         d.made->Invalidate();
         return "WriteSharedU32 #0 of $3: argument 1 refers to removed Void #1 of $1";
     }},
    {"argument outside the program", IrForm::Registers,
     [](Diamond& d) {
         // The block comes from the pools but is not added to the program, so the instruction made
         // in it has no block number to report.
         IREmitter stray{*d.pools.NewBlock()};
         d.store->SetArg(1, stray.UMax(stray.Imm32(1u), stray.Imm32(2u)));
         return "WriteSharedU32 #0 of $3: argument 1 refers to an instruction outside the program";
     }},
    {"argument missing from the use list", IrForm::Registers,
     [](Diamond& d) {
         d.store->SetArg(1, Value{d.made});
         // UndoUse drops only the record kept with the addition; the store's argument still points
         // to it. The two sides of the link now disagree.
         d.store->UndoUse(d.made, 1);
         return "WriteSharedU32 #0 of $3: argument 1 is not recorded once in the uses of IAdd32 "
                "#1 of $1";
     }},
    {"stale use entry", IrForm::Registers,
     [](Diamond& d) {
         // The opposite disagreement: the addition records a use by operand 0, but that operand
         // holds the constant address.
         d.store->Use(d.made, 0);
         return "IAdd32 #1 of $1: stale use by operand 0 of WriteSharedU32 #0 of $3";
     }},
    {"phi after another instruction", IrForm::Registers,
     [](Diamond& d) {
         // Inserting at the end puts the phi behind the store, hence #1. Its two operands are
         // otherwise in order, so only its position is wrong.
         AddPhi(d[3], IR::Type::U32, {{d[1], Value{u32{0}}}, {d[2], Value{u32{1}}}}, d[3]->end());
         return "Phi #1 of $3: phi after the block's first other instruction";
     }},
    {"phi with too few operands", IrForm::Registers,
     [](Diamond& d) {
         AddPhi(d[3], IR::Type::U32, {{d[1], Value{u32{0}}}});
         return "Phi #0 of $3: 1 operands for 2 predecessors";
     }},
    {"phi operand from a non-predecessor", IrForm::Registers,
     [](Diamond& d) {
         AddPhi(d[3], IR::Type::U32, {{d[1], Value{u32{0}}}, {d[0], Value{u32{1}}}});
         return "Phi #0 of $3: operand 1 comes from $0, not a predecessor";
     }},
    {"phi operands from one predecessor", IrForm::Registers,
     [](Diamond& d) {
         // Two operands for two predecessors satisfy the count, so the repeated predecessor has to
         // be found by a check of its own.
         AddPhi(d[3], IR::Type::U32, {{d[1], Value{u32{0}}}, {d[1], Value{u32{1}}}});
         return "Phi #0 of $3: operands 0 and 1 come from one predecessor";
     }},
    {"phi operand of another type", IrForm::Registers,
     [](Diamond& d) {
         AddPhi(d[3], IR::Type::U32, {{d[1], Value{u32{0}}}, {d[2], Value{true}}});
         return "Phi #0 of $3: operand 1 has type U1, the phi U32";
     }},
    {"phi without a type", IrForm::Registers,
     [](Diamond& d) {
         AddPhi(d[3], IR::Type::Void, {{d[1], Value{u32{0}}}, {d[2], Value{u32{1}}}});
         return "Phi #0 of $3: phi without a result type";
     }},
    {"one-sided edge", IrForm::Registers,
     [](Diamond& d) {
         // Only the predecessor list of block 2 is changed. Block 1 does not name block 2 as a
         // successor, so the edge exists from one end only.
         d[2]->predecessors.push_back(d[1]);
         return "$2: predecessor $1 does not list it once as successor";
     }},
    {"wrong parent", IrForm::Registers,
     [](Diamond& d) {
         // The instruction stays in the list of block 1 and only its parent pointer moves, so the
         // two no longer agree.
         d.made->SetParent(d[2]);
         return "IAdd32 #1 of $1: its parent is $2";
     }},
    {"syntax list condition removed", IrForm::Registers,
     [](Diamond& d) {
         const U1 cond = d.At(1).IEqual(U32{Value{d.made}}, d.At(1).Imm32(0u));
         // The list is cut or grown to a single node, which makes the faulty If node 0 in the
         // report. The condition is removed last, because the node needs a real instruction to
         // refer to first.
         d.program.syntax_list.resize(1);
         d.program.syntax_list[0].type = AbstractSyntaxNode::Type::If;
         d.program.syntax_list[0].data.if_node = {cond, d[1], d[3]};
         cond.Inst()->Invalidate();
         return "syntax node 0: condition refers to an instruction outside the program";
     }},
};

TEST(IrValidator, ReportsEachBrokenInvariant) {
    for (const BrokenCase& c : BROKEN) {
        // Each case breaks a diamond of its own. It is validated in the same form before the
        // break, so a problem found afterwards comes from the break and not from the fixture.
        Diamond d;
        EXPECT_EQ(Joined(ValidateProgram(d.program, c.form)), "") << c.name;
        const std::string expected = c.br(d);
        const std::string report = Joined(ValidateProgram(d.program, c.form));
        // A substring search, because one break may lead to further reports besides the expected
        // one.
        EXPECT_NE(report.find(expected), std::string::npos)
            << c.name << ": expected\n  " << expected << "\nin\n"
            << report;
    }
}

TEST(IrValidator, UsesAcrossBlocksAreFineOutsideSsaForm) {
    Diamond d;
    // The same break as the first row of BROKEN, here accepted in register form and refused in SSA
    // form.
    d.store->SetArg(1, Value{d.made});
    EXPECT_EQ(Joined(ValidateProgram(d.program, IrForm::Registers)), "");
    EXPECT_NE(Joined(ValidateProgram(d.program, IrForm::Ssa)), "");
}

} // namespace
} // namespace Shader::Optimization::Test
