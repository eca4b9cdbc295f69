// The passes of the structured half: SSA repair, shared-memory barriers for workgroups that the
// host runs as several subgroups, and the divergence rule they share with the wave64 lowering.
#include <gtest/gtest.h>

#include "pass_fixture.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization::Test {
namespace {

// 0 -> {1, 2} -> 3, with a value made in block 1 and used in 1 and (twice) in 3.
TEST(SsaRepair, UsesTheDefinitionNoLongerDominatesGoThroughAVirtualRegister) {
    // Block 3 can be reached through block 2, so block 1 does not dominate it and the two uses of
    // `value` there are not valid SSA. The use inside block 1 is valid and must stay as it is.
    ProgramFixture f{4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}};
    // Registers 0 and 1 count as taken, so the repair has to pick REG2 and leave the counter at 3.
    f.program.next_virtual_register = 2;
    IREmitter one = f.At(1);
    const U32 value = one.IAdd(one.GetUserData(ScalarReg{0}), one.Imm32(1u));
    one.WriteShared(32, value, one.Imm32(0u));
    IREmitter three = f.At(3);
    three.WriteShared(32, value, three.Imm32(4u));
    three.WriteShared(32, value, three.Imm32(8u));
    SsaRepairPass(f.program);
    // The register write follows the definition directly, and the store in block 1 still reads %6,
    // which makes its two uses. Each use in block 3 gets a register read of its own just before
    // it, so two reads appear and not one shared read.
    EXPECT_EQ(f.Text(), "Block $0 predecessors []\n"
                        "\n"
                        "Block $1 predecessors [$0]\n"
                        "%5     = GetUserData SGPR0 (uses: 1)\n"
                        "%6     = IAdd32 %5, #1 (uses: 2)\n"
                        "         SetVirtualRegister REG2_U32, %6\n"
                        "         WriteSharedU32 #0, %6\n"
                        "\n"
                        "Block $2 predecessors [$0]\n"
                        "\n"
                        "Block $3 predecessors [$1, $2]\n"
                        "%7     = GetVirtualRegister REG2_U32 (uses: 1)\n"
                        "         WriteSharedU32 #4, %7\n"
                        "%8     = GetVirtualRegister REG2_U32 (uses: 1)\n"
                        "         WriteSharedU32 #8, %8\n"
                        "\n");
    EXPECT_EQ(f.program.next_virtual_register, 3u);
    // The repaired program goes through a virtual register, so it is validated in register form,
    // not in SSA form.
    EXPECT_TRUE(ValidateProgram(f.program, IrForm::Registers).empty());
}

// Shared accesses and barriers of a block: W write, R read, A atomic, | barrier.
std::string Accesses(const Block* block) {
    // Letters appear in instruction order and other opcodes leave no trace. Both kinds of atomic
    // give an 'A', as the opcode is the same for the global data share and for workgroup memory;
    // the unchanged StraightLine therefore reads "WRAWA".
    std::string text;
    for (const Inst& inst : *block) {
        switch (inst.GetOpcode()) {
        case Opcode::WriteSharedU32:
            text += 'W';
            break;
        case Opcode::LoadSharedU32:
            text += 'R';
            break;
        case Opcode::SharedAtomicIAdd32:
            text += 'A';
            break;
        case Opcode::Barrier:
            text += '|';
            break;
        default:
            break;
        }
    }
    return text;
}

// One block: write, read, an atomic on the global data share (not workgroup memory), write,
// atomic. The block's last barrier follows its last access.
struct StraightLine : ProgramFixture {
    StraightLine() : ProgramFixture{1} {
        IREmitter ir = At(0);
        const U32 address = ir.GetUserData(ScalarReg{0});
        ir.WriteShared(32, ir.Imm32(1u), address);
        const U32 loaded = U32{ir.LoadShared(32, false, address)};
        // The trailing `true` selects the global data share; the second atomic leaves it out and
        // works on workgroup memory. In the expected "W|RA|WA|" neither atomic brings a barrier of
        // its own: barriers stand where writes turn to reads, where reads turn to writes, and at
        // the end.
        ir.SharedAtomicIAdd(address, ir.Imm32(1u), true);
        ir.WriteShared(32, loaded, address);
        ir.SharedAtomicIAdd(address, ir.Imm32(1u));
        program.syntax_list = {BlockNode(At(0).block), ReturnNode()};
    }
};

TEST(SharedMemoryBarriers, PlacedWhenAWaveRunsAsSeveralHostSubgroups) {
    struct Case {
        const char* name;
        // Workgroup width, height and host subgroup size, then optionally the bytes of shared
        // memory. Rows that omit the last value still count as having shared memory, as the row
        // with an explicit 0 shows.
        ComputeStage compute;
        HwStage stage;
        const char* expected;
    };
    // Barriers are due when the workgroup fits one 64-lane wave but needs more than one host
    // subgroup. For example 7x5 is 35 invocations, too many for 32 lanes, while 4x4 is 16 and fits
    // one subgroup of 16 but not one of 8. 16x16 is 256 and exceeds a wave, so it is left alone.
    const Case cases[]{
        {"8x8, subgroup 32", {8, 8, 32}, HwStage::Cs, "W|RA|WA|"},
        {"8x8, subgroup 8", {8, 8, 8}, HwStage::Cs, "W|RA|WA|"},
        {"4x4, subgroup 8", {4, 4, 8}, HwStage::Cs, "W|RA|WA|"},
        {"7x5, subgroup 32", {7, 5, 32}, HwStage::Cs, "W|RA|WA|"},
        {"4x4, subgroup 16: one subgroup", {4, 4, 16}, HwStage::Cs, "WRAWA"},
        {"16x16: more than a wave", {16, 16, 32}, HwStage::Cs, "WRAWA"},
        {"no shared memory", {8, 8, 32, 0}, HwStage::Cs, "WRAWA"},
        {"subgroup 64", {8, 8, 64}, HwStage::Cs, "WRAWA"},
        {"subgroup size unknown", {8, 8, 0}, HwStage::Cs, "WRAWA"},
        {"not compute", {8, 8, 32}, HwStage::Vs, "WRAWA"},
    };
    for (const Case& c : cases) {
        // The pass inserts into the program it is given, so each row builds a new one; a reused
        // program would still hold the barriers of the row before.
        StraightLine f;
        f.info.stage = c.stage;
        SharedMemoryBarrierPass(f.program, c.compute.runtime, c.compute.profile);
        EXPECT_EQ(Accesses(f[0]), c.expected) << c.name;
    }
}

// 0 entry (cond) -> 1 then -> 2 merge, the accesses inside the if and after it.
struct IfProgram : ProgramFixture {
    // `cond` is a plain function pointer, so only lambdas without captures fit. It emits into the
    // entry block, ahead of the branch, and its result becomes the condition of the IfNode.
    IfProgram(U1 (*cond)(IREmitter&)) : ProgramFixture{3, {{0, 1}, {0, 2}, {1, 2}}} {
        IREmitter entry = At(0);
        const U1 c = cond(entry);
        IREmitter then = At(1);
        then.WriteShared(32, then.LoadShared(32, false, then.Imm32(0u)), then.Imm32(4u));
        IREmitter merge = At(2);
        merge.WriteShared(32, merge.Imm32(1u), merge.Imm32(8u));
        // The syntax list describes in structured order the same flow as the edges given to the
        // fixture. A change to one needs the matching change to the other.
        program.syntax_list = {BlockNode(At(0).block), IfNode(c, At(1).block, At(2).block),
                               BlockNode(At(1).block), EndIfNode(At(2).block),
                               BlockNode(At(2).block), ReturnNode()};
    }
};

TEST(SharedMemoryBarriers, DivergentIfGetsOneBarrierAtItsMerge) {
    struct Case {
        const char* name;
        U1 (*cond)(IREmitter&);
        const char* then_block;
        const char* merge_block;
    };
    // A uniform condition gives the usual placement in each block, "R|W|" and "W|". Under a
    // divergent one only some invocations enter the then-block, and a barrier there would wait for
    // the others, so that block stays "RW" and one barrier opens the merge, ahead of its own "W|".
    const Case cases[]{
        {"local invocation id",
         [](IREmitter& ir) {
             return ir.IEqual(ir.GetAttributeU32(IR::Attribute::LocalInvocationId), ir.Imm32(0u));
         },
         "RW", "|W|"},
        {"lane id", [](IREmitter& ir) { return ir.IEqual(ir.LaneId(), ir.Imm32(0u)); }, "RW",
         "|W|"},
        {"buffer load through a shared read",
         [](IREmitter& ir) {
             // The address is the same for all lanes, yet the value read from shared memory still
             // counts as divergent.
             return ir.IEqual(U32{ir.LoadShared(32, false, ir.Imm32(0u))}, ir.Imm32(0u));
         },
         "RW", "|W|"},
        {"user data", [](IREmitter& ir) { return ir.IEqual(ir.GetUserData(ScalarReg{1}), ir.Imm32(0u)); },
         "R|W|", "W|"},
        {"workgroup id",
         [](IREmitter& ir) {
             // The workgroup id is the same for all invocations of a workgroup, in contrast to the
             // local id of the first row.
             return ir.IEqual(ir.GetAttributeU32(IR::Attribute::WorkgroupId), ir.Imm32(0u));
         },
         "R|W|", "W|"},
        {"first lane of the local id",
         [](IREmitter& ir) {
             // The id itself is divergent. Taking it from the first lane makes the rule count the
             // result as uniform, so ReadFirstLane has to end the spread of divergence from its
             // operand.
             const U32 id = ir.GetAttributeU32(IR::Attribute::LocalInvocationId);
             return ir.IEqual(ir.ReadFirstLane(id), ir.Imm32(0u));
         },
         "R|W|", "W|"},
        {"constant read of user data",
         [](IREmitter& ir) {
             // Base and offset are both uniform, so the constant read is uniform too.
             const Value base = ir.CompositeConstruct(ir.GetUserData(ScalarReg{2}),
                                                      ir.GetUserData(ScalarReg{3}));
             return ir.IEqual(ir.ReadConst(base, ir.Imm32(4u)), ir.Imm32(0u));
         },
         "R|W|", "W|"},
    };
    for (const Case& c : cases) {
        IfProgram f{c.cond};
        // 64 invocations on 32 lanes make two subgroups, so the pass applies and only the
        // condition decides the outcome.
        const ComputeStage compute{8, 8, 32};
        SharedMemoryBarrierPass(f.program, compute.runtime, compute.profile);
        const std::string entry = Accesses(f[0]);
        EXPECT_EQ(Accesses(f[1]), c.then_block) << c.name;
        EXPECT_EQ(Accesses(f[2]), c.merge_block) << c.name;
    }
}

TEST(SharedMemoryBarriers, NestedDivergentIfAddsNone) {
    // Block 4 is the merge of the outer if, block 3 that of the inner one, which lies wholly
    // inside the outer.
    ProgramFixture f{5, {{0, 1}, {0, 4}, {1, 2}, {1, 3}, {2, 3}, {3, 4}}};
    IREmitter entry = f.At(0);
    const U32 id = entry.GetAttributeU32(IR::Attribute::LocalInvocationId);
    const U1 outer = entry.IEqual(id, entry.Imm32(0u));
    const U1 inner = entry.IEqual(id, entry.Imm32(1u));
    // Blocks 1 to 4 each read and then write, so a barrier in any of them would show; the entry
    // has no access.
    for (int b = 1; b < 5; ++b) {
        IREmitter ir = f.At(b);
        ir.WriteShared(32, ir.LoadShared(32, false, ir.Imm32(0u)), ir.Imm32(4u));
    }
    f.program.syntax_list = {BlockNode(f[0]),     IfNode(outer, f[1], f[4]), BlockNode(f[1]),
                             IfNode(inner, f[2], f[3]), BlockNode(f[2]),     EndIfNode(f[3]),
                             BlockNode(f[3]),     EndIfNode(f[4]),           BlockNode(f[4]),
                             ReturnNode()};
    const ComputeStage compute{8, 8, 32};
    SharedMemoryBarrierPass(f.program, compute.runtime, compute.profile);
    // Block 3 merges a divergent if but gets no barrier, because it is still inside the outer one
    // and not all invocations reach it.
    EXPECT_EQ(Accesses(f[1]) + "/" + Accesses(f[2]) + "/" + Accesses(f[3]), "RW/RW/RW");
    // The leading barrier belongs to the outer merge. The rest is the usual placement for a read
    // and a write, since all invocations are together again.
    EXPECT_EQ(Accesses(f[4]), "|R|W|");
}

// 0 entry -> 1 header -> 2 continue -> 1, header breaks to 3 merge.
struct LoopProgram : ProgramFixture {
    // The exit condition is emitted into the header before the header's accesses, while the
    // BreakNode that uses it comes after that block in the syntax list.
    LoopProgram(U1 (*exit)(IREmitter&)) : ProgramFixture{4, {{0, 1}, {1, 2}, {1, 3}, {2, 1}}} {
        IREmitter header = At(1);
        const U1 leave = exit(header);
        header.WriteShared(32, header.LoadShared(32, false, header.Imm32(0u)), header.Imm32(4u));
        IREmitter cont = At(2);
        cont.WriteShared(32, cont.LoadShared(32, false, cont.Imm32(0u)), cont.Imm32(4u));
        IREmitter merge = At(3);
        merge.WriteShared(32, merge.Imm32(1u), merge.Imm32(8u));
        // The repeat condition is the constant true, so the break after the header is the only way
        // out and `leave` alone decides whether the loop is divergent.
        program.syntax_list = {BlockNode(At(0).block),
                               LoopNode(At(1).block, At(2).block, At(3).block),
                               BlockNode(At(1).block),
                               BreakNode(leave, At(3).block, At(2).block),
                               BlockNode(At(2).block),
                               RepeatNode(U1{Value{true}}, At(1).block, At(3).block),
                               BlockNode(At(3).block),
                               ReturnNode()};
    }
};

TEST(SharedMemoryBarriers, LoopLeftDivergentlyIsDivergent) {
    const ComputeStage compute{8, 8, 32};
    // Lane 3 leaves in the first iteration and the other lanes go on. From then on a barrier in
    // the header or the continue block would not be reached by all, so the one barrier waits for
    // the merge.
    LoopProgram divergent{[](IREmitter& ir) { return ir.IEqual(ir.LaneId(), ir.Imm32(3u)); }};
    SharedMemoryBarrierPass(divergent.program, compute.runtime, compute.profile);
    EXPECT_EQ(Accesses(divergent[1]) + "/" + Accesses(divergent[2]), "RW/RW");
    EXPECT_EQ(Accesses(divergent[3]), "|W|");
    LoopProgram uniform{
        [](IREmitter& ir) { return ir.IEqual(ir.GetUserData(ScalarReg{0}), ir.Imm32(3u)); }};
    SharedMemoryBarrierPass(uniform.program, compute.runtime, compute.profile);
    // With a uniform exit all lanes make the same iterations. Header and continue block are then
    // treated like any other block, each with its own closing barrier, and the merge needs none at
    // its start.
    EXPECT_EQ(Accesses(uniform[1]) + "/" + Accesses(uniform[2]), "R|W|/R|W|");
    EXPECT_EQ(Accesses(uniform[3]), "W|");
}

// A loop counter carried by a phi stays uniform; a value the loop leaves with after a divergent
// exit does not.
TEST(SharedMemoryBarriers, PhisFollowThePathsTheyMerge) {
    const ComputeStage compute{8, 8, 32};
    // Blocks: 0 entry, 1 header (counter phi), 2 continue, 3 merge, 4 then, 5 after.
    const auto build = [](ProgramFixture& f, bool divergent_exit) {
        IREmitter entry = f.At(0);
        // The phi and `next` depend on each other, so the phi starts with its entry operand only.
        // The operand for the back edge from block 2 is added once `next` exists.
        Inst* const counter = AddPhi(f[1], IR::Type::U32, {{f[0], entry.Imm32(0u)}});
        IREmitter header = f.At(1);
        const U32 next = header.IAdd(U32{Value{counter}}, header.Imm32(1u));
        counter->AddPhiOperand(f[2], next);
        // Both versions count alike. In the divergent one a lane leaves when the count equals its
        // own id, for example lane 1 after one iteration and lane 2 after two.
        const U1 leave = divergent_exit ? header.IEqual(next, header.LaneId())
                                        : header.IEqual(next, header.GetUserData(ScalarReg{0}));
        IREmitter merge = f.At(3);
        // `next` is equal across the lanes within one iteration, but after a divergent exit each
        // lane carries the count at which it left. This condition outside the loop is therefore
        // uniform only if the exit was.
        const U1 cond = merge.IEqual(next, merge.Imm32(2u));
        IREmitter then = f.At(4);
        then.WriteShared(32, then.LoadShared(32, false, then.Imm32(0u)), then.Imm32(4u));
        f.program.syntax_list = {
            BlockNode(f[0]),         LoopNode(f[1], f[2], f[3]),
            BlockNode(f[1]),         BreakNode(leave, f[3], f[2]),
            BlockNode(f[2]),         RepeatNode(U1{Value{true}}, f[1], f[3]),
            BlockNode(f[3]),         IfNode(cond, f[4], f[5]),
            BlockNode(f[4]),         EndIfNode(f[5]),
            BlockNode(f[5]),         ReturnNode()};
    };
    const std::initializer_list<std::pair<int, int>> edges{{0, 1}, {1, 2}, {1, 3}, {2, 1},
                                                           {3, 4}, {3, 5}, {4, 5}};
    ProgramFixture uniform{6, edges};
    build(uniform, false);
    SharedMemoryBarrierPass(uniform.program, compute.runtime, compute.profile);
    // All lanes leave in the same iteration, so `next` stays uniform and so does the if that tests
    // it.
    EXPECT_EQ(Accesses(uniform[4]), "R|W|");
    ProgramFixture divergent{6, edges};
    build(divergent, true);
    SharedMemoryBarrierPass(divergent.program, compute.runtime, compute.profile);
    EXPECT_EQ(Accesses(divergent[4]), "RW");
    // Block 5 has no access of its own; its one mark is the barrier for the divergent if that ends
    // there.
    EXPECT_EQ(Accesses(divergent[5]), "|");
}

// An if at the top of an outer loop reads what an inner loop, left at different iterations,
// carried round: divergent from the second outer iteration on, which only a later node shows.
// A phi at that if's merge, and the if over it, are therefore divergent too.
TEST(SharedMemoryBarriers, WhatLaterNodesRevealReachesEarlierConditions) {
    // 0 entry, 1 outer header, 2 then, 3 merge, 8 second then, 9 second merge, 4 inner header,
    // 6 inner continue, 5 outer latch (inner merge), 7 exit.
    ProgramFixture f{10, {{0, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 8}, {3, 9}, {8, 9}, {9, 4}, {4, 6},
                          {4, 5}, {6, 4}, {5, 1}, {5, 7}}};
    IREmitter entry = f.At(0);
    // Zero in the first outer iteration, afterwards the value that the inner loop leaves behind.
    // The second operand is added below, once that value has been made.
    Inst* const carried = AddPhi(f[1], IR::Type::U32, {{f[0], entry.Imm32(0u)}});
    IREmitter header = f.At(1);
    const U1 cond = header.IEqual(U32{Value{carried}}, header.Imm32(0u));
    // Both operands are constants, so nothing in them is divergent. Only the if on `cond`, which
    // selects between them, can make this phi divergent.
    Inst* const picked =
        AddPhi(f[3], IR::Type::U32, {{f[1], entry.Imm32(1u)}, {f[2], entry.Imm32(2u)}});
    IREmitter merge = f.At(3);
    const U1 second = merge.IEqual(U32{Value{picked}}, merge.Imm32(1u));
    IREmitter then = f.At(8);
    then.WriteShared(32, then.LoadShared(32, false, then.Imm32(0u)), then.Imm32(4u));
    IREmitter inner = f.At(4);
    // Uniform inside the inner loop, as it comes from user data and a constant. It turns divergent
    // by being used outside a loop that the lanes leave at different iterations.
    const U32 made = inner.IAdd(inner.GetUserData(ScalarReg{1}), inner.Imm32(1u));
    const U1 leave = inner.IEqual(inner.LaneId(), inner.Imm32(1u));
    carried->AddPhiOperand(f[5], made);
    IREmitter latch = f.At(5);
    // The outer loop repeats on user data and is left by all lanes together. It stays uniform
    // itself, which is why barriers may stand at the merges inside it.
    const U1 again = latch.IEqual(latch.GetUserData(ScalarReg{2}), latch.Imm32(0u));
    // The node that tests `cond` stands before the inner loop's break, so when it is first met
    // nothing yet marks `carried` as divergent. A single walk in list order would miss it; the
    // finding has to travel back over the outer loop's phi.
    f.program.syntax_list = {BlockNode(f[0]),   LoopNode(f[1], f[5], f[7]),
                             BlockNode(f[1]),   IfNode(cond, f[2], f[3]),
                             BlockNode(f[2]),   EndIfNode(f[3]),
                             BlockNode(f[3]),   IfNode(second, f[8], f[9]),
                             BlockNode(f[8]),   EndIfNode(f[9]),
                             BlockNode(f[9]),   LoopNode(f[4], f[6], f[5]),
                             BlockNode(f[4]),   BreakNode(leave, f[5], f[6]),
                             BlockNode(f[6]),   RepeatNode(U1{Value{true}}, f[4], f[5]),
                             BlockNode(f[5]),   RepeatNode(again, f[1], f[7]),
                             BlockNode(f[7]),   ReturnNode()};
    // Confirms that the hand-built graph and phis are valid SSA, so that a wrong barrier below is
    // not the result of a malformed program.
    EXPECT_TRUE(ValidateProgram(f.program, IrForm::Ssa).empty());
    const ComputeStage compute{8, 8, 32};
    SharedMemoryBarrierPass(f.program, compute.runtime, compute.profile);
    // Neither block 2 nor block 3 touches shared memory, and the barrier is still expected: the
    // merge of a divergent if gets one whether or not the if holds an access.
    EXPECT_EQ(Accesses(f[3]), "|");
    EXPECT_EQ(Accesses(f[8]), "RW");
    EXPECT_EQ(Accesses(f[9]), "|");
}

// The merge of a divergent if picks per invocation: a phi there is divergent.
TEST(SharedMemoryBarriers, PhiAtADivergentMergeIsDivergent) {
    ProgramFixture f{5, {{0, 1}, {0, 2}, {1, 2}, {2, 3}, {2, 4}, {3, 4}}};
    IREmitter entry = f.At(0);
    const U1 by_lane = entry.IEqual(entry.LaneId(), entry.Imm32(0u));
    // The operands are again plain constants, so a rule that looked only at operands would call
    // the phi uniform and place "R|W|" in block 3.
    Inst* const picked =
        AddPhi(f[2], IR::Type::U32, {{f[0], entry.Imm32(1u)}, {f[1], entry.Imm32(2u)}});
    IREmitter merge = f.At(2);
    const U1 cond = merge.IEqual(U32{Value{picked}}, merge.Imm32(1u));
    IREmitter then = f.At(3);
    then.WriteShared(32, then.LoadShared(32, false, then.Imm32(0u)), then.Imm32(4u));
    f.program.syntax_list = {BlockNode(f[0]), IfNode(by_lane, f[1], f[2]), BlockNode(f[1]),
                             EndIfNode(f[2]), BlockNode(f[2]), IfNode(cond, f[3], f[4]),
                             BlockNode(f[3]), EndIfNode(f[4]), BlockNode(f[4]), ReturnNode()};
    const ComputeStage compute{8, 8, 32};
    SharedMemoryBarrierPass(f.program, compute.runtime, compute.profile);
    EXPECT_EQ(Accesses(f[3]), "RW");
}

} // namespace
} // namespace Shader::Optimization::Test
