// The control-flow graph: blocks, edges and conditions of small shaders, the computed jump,
// divergence scopes, unreachable blocks, the dot text, and every stop in a child process.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/cfg/cfg_fixture.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace {

using namespace Shader::Gcn;
using namespace Shader::Gcn::Test;
using namespace orvex::test::gcn;
using orvex::test::DescribeChild;
using orvex::test::GpuStopReason;
using orvex::test::RunForked;

// SOPP immediate of a branch at `pc` to `target`.
u32 Jump(u32 pc, u32 target) {
    // The immediate counts dwords from the instruction after the branch. Jump(0x4, 0x10) is (0x10
    // - 0x4 - 4) / 4 = 2. A backward branch wraps in unsigned arithmetic and the mask keeps its
    // low 16 bits: Jump(0x8, 0x4) gives 0xFFFE, which is -2.
    return ((target - pc - 4) / 4) & 0xFFFF;
}

// Each S_NOP takes 4 bytes, so 64 of them put the next instruction at 0x100. Returning the encoder
// lets the caller go on chaining.
Encoder& Nops(Encoder& e, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        e.Sopp(Opcode::S_NOP);
    }
    return e;
}

// The computed jump at 0x100: S_GETPC_B64, S_ADD_U32 or S_SUB_U32 of 0x20, S_ADDC_U32,
// S_SETPC_B64 at 0x110, four S_NOPs and S_ENDPGM at 0x124.
Encoder SetPcIdiom(Opcode add, Operand offset = Lit(0x20), u32 setpc_register = 4) {
    // S_GETPC_B64 yields the address after itself, 0x104, so adding 0x20 lands on S_ENDPGM at
    // 0x124 and subtracting it lands on 0xe4, the S_NOP with index 57. The default jump register
    // is the low half of the pair S4 and S5 that the code computes; another register breaks the
    // pattern.
    Encoder e;
    Nops(e, 64)
        .Sop1(Opcode::S_GETPC_B64, S(4), S(0))
        .Sop2(add, S(4), S(4), offset)
        .Sop2(Opcode::S_ADDC_U32, S(5), S(5), Int(0))
        .Sop1(Opcode::S_SETPC_B64, S(0), S(setpc_register));
    Nops(e, 4).Sopp(Opcode::S_ENDPGM);
    return e;
}

// The expected text is compared whole with what Describe returns, so it needs one line per block,
// in order, each with its newline. An encode function may append to the encoder or replace it
// altogether, as the S_SETPC_B64 cases do.
struct GraphCase {
    const char* name;
    std::function<void(Encoder&)> encode;
    std::string blocks;
};

// Predecessor counts can include blocks that were removed. With S_ADD_U32 the block at 0x124 shows
// 2: the computed jump, and the four skipped S_NOPs that fell through to it before they were
// dropped.
const std::vector<GraphCase> GraphCases{
    {"straight line",
     [](Encoder& e) {
         e.Vop1(Opcode::V_MOV_B32, V(1), V(2)).Sopp(Opcode::S_NOP).Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0xc [0-2] Exit (preds 0)\n"},
    {"conditional branch to a later label",
     [](Encoder& e) {
         // A conditional branch has its target as the true edge and the next instruction as the
         // false edge, so both 0x8 and 0x10 start a block.
         e.Sopc(Opcode::S_CMP_EQ_U32, S(0), S(1))
             .Sopp(Opcode::S_CBRANCH_SCC1, Jump(0x4, 0x10))
             .Vop1(Opcode::V_MOV_B32, V(1), V(2))
             .Sopp(Opcode::S_ENDPGM)
             .Vop1(Opcode::V_MOV_B32, V(1), V(3))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x8 [0-1] Scc1 -> 0x10 / 0x8 (preds 0)\n"
     "0x8..0x10 [2-3] Exit (preds 1)\n"
     "0x10..0x18 [4-5] Exit (preds 1)\n"},
    {"conditional branch to the next instruction",
     [](Encoder& e) {
         // The second branch targets the instruction right after it, so both outcomes meet at 0x8.
         // It becomes a single edge with the condition True and adds one predecessor, not two.
         e.Sopp(Opcode::S_CBRANCH_SCC1, Jump(0x0, 0x8))
             .Sopp(Opcode::S_CBRANCH_SCC0, Jump(0x4, 0x8))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x4 [0-0] Scc1 -> 0x8 / 0x4 (preds 0)\n"
     "0x4..0x8 [1-1] True -> 0x8 (preds 1)\n"
     "0x8..0xc [2-2] Exit (preds 2)\n"},
    {"every branch condition",
     [](Encoder& e) {
         // Six branches of 4 bytes put S_ENDPGM at 0x18. The last one, at 0x14, targets its own
         // successor, so S_CBRANCH_EXECNZ shows as True here and not as Execnz.
         u32 pc = 0;
         for (const Opcode op : {Opcode::S_CBRANCH_SCC0, Opcode::S_CBRANCH_SCC1,
                                 Opcode::S_CBRANCH_VCCZ, Opcode::S_CBRANCH_VCCNZ,
                                 Opcode::S_CBRANCH_EXECZ, Opcode::S_CBRANCH_EXECNZ}) {
             e.Sopp(op, Jump(pc, 0x18));
             // The offset is counted by hand because Jump needs the address of the branch being
             // encoded.
             pc += 4;
         }
         e.Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x4 [0-0] Scc0 -> 0x18 / 0x4 (preds 0)\n"
     "0x4..0x8 [1-1] Scc1 -> 0x18 / 0x8 (preds 1)\n"
     "0x8..0xc [2-2] Vccz -> 0x18 / 0xc (preds 1)\n"
     "0xc..0x10 [3-3] Vccnz -> 0x18 / 0x10 (preds 1)\n"
     "0x10..0x14 [4-4] Execz -> 0x18 / 0x14 (preds 1)\n"
     "0x14..0x18 [5-5] True -> 0x18 (preds 1)\n"
     "0x18..0x1c [6-6] Exit (preds 6)\n"},
    {"a compare writing EXEC before a label falls through",
     [](Encoder& e) {
         // The compare is the last instruction before the label at 0x8, and only S_ENDPGM follows,
         // so there is no vector work to guard and no Execnz edge appears.
         e.Sopp(Opcode::S_CBRANCH_SCC1, Jump(0x0, 0x8))
             .Vopc(Opcode::V_CMPX_GT_F32, V(1), V(2))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x4 [0-0] Scc1 -> 0x8 / 0x4 (preds 0)\n"
     "0x4..0x8 [1-1] True -> 0x8 (preds 1)\n"
     "0x8..0xc [2-2] Exit (preds 2)\n"},
    {"backward branch",
     [](Encoder& e) {
         // The branch target 0x4 splits straight code: the first block ends there with a True
         // edge, and the loop block counts two predecessors, the fall-through and itself.
         e.Vop1(Opcode::V_MOV_B32, V(1), V(2))
             .Sopc(Opcode::S_CMP_EQ_U32, S(0), S(1))
             .Sopp(Opcode::S_CBRANCH_SCC0, Jump(0x8, 0x4))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x4 [0-0] True -> 0x4 (preds 0)\n"
     "0x4..0xc [1-2] Scc0 -> 0x4 / 0xc (preds 2)\n"
     "0xc..0x10 [3-3] Exit (preds 1)\n"},
    {"S_SETPC_B64 idiom with S_ADD_U32",
     [](Encoder& e) { e = SetPcIdiom(Opcode::S_ADD_U32); },
     "0x0..0x114 [0-67] True -> 0x124 (preds 0)\n"
     "0x124..0x128 [72-72] Exit (preds 2)\n"},
    {"S_SETPC_B64 idiom with S_SUB_U32",
     [](Encoder& e) { e = SetPcIdiom(Opcode::S_SUB_U32); },
     "0x0..0xe4 [0-56] True -> 0xe4 (preds 0)\n"
     "0xe4..0x114 [57-67] True -> 0xe4 (preds 2)\n"},
    {"a scope opened and closed at once",
     [](Encoder& e) {
         // The shader's own S_CBRANCH_EXECZ already skips the masked V_MOV_B32 when no lane is
         // left, so no further Execnz edge is added.
         e.Sop1(Opcode::S_AND_SAVEEXEC_B64, S(0), VccLo)
             .Sopp(Opcode::S_CBRANCH_EXECZ, Jump(0x4, 0x10))
             .Vop1(Opcode::V_MOV_B32, V(1), V(2))
             .Sop1(Opcode::S_MOV_B64, ExecLo, S(0))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x8 [0-1] Execz -> 0x10 / 0x8 (preds 0)\n"
     "0x8..0x10 [2-3] True -> 0x10 (preds 1)\n"
     "0x10..0x14 [4-4] Exit (preds 2)\n"},
    {"a compare writing EXEC opens a scope up to the next EXEC write, and a mask of unknown "
     "lanes opens another",
     [](Encoder& e) {
         // Vector instructions under a narrowed EXEC get a block of their own, entered on Execnz
         // and skipped otherwise. S0 was not saved from EXEC in this code, so after S_MOV_B64 the
         // mask is still unknown and the V_MOV_B32 at 0x10 is guarded again.
         e.Vopc(Opcode::V_CMPX_GT_F32, V(1), V(2))
             .Vop2(Opcode::V_ADD_F32, V(1), V(2), V(3))
             .Vop2(Opcode::V_MUL_F32, V(1), V(2), V(3))
             .Sop1(Opcode::S_MOV_B64, ExecLo, S(0))
             .Vop1(Opcode::V_MOV_B32, V(1), V(2))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x4 [0-0] Execnz -> 0x4 / 0xc (preds 0)\n"
     "0x4..0xc [1-2] True -> 0xc (preds 1)\n"
     "0xc..0x10 [3-3] Execnz -> 0x10 / 0x14 (preds 2)\n"
     "0x10..0x14 [4-4] True -> 0x14 (preds 1)\n"
     "0x14..0x18 [5-5] Exit (preds 2)\n"},
    {"an EXEC restore by S_OR_B64 ends the scope",
     [](Encoder& e) {
         // S0 holds the mask that S_AND_SAVEEXEC_B64 saved, so OR-ing it back brings back all the
         // lanes of the start. The V_MOV_B32 at 0xc therefore stays in one block with S_ENDPGM.
         e.Sop1(Opcode::S_AND_SAVEEXEC_B64, S(0), VccLo)
             .Vop1(Opcode::V_MOV_B32, V(1), V(2))
             .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(0))
             .Vop1(Opcode::V_MOV_B32, V(1), V(3))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x4 [0-0] Execnz -> 0x4 / 0x8 (preds 0)\n"
     "0x4..0x8 [1-1] True -> 0x8 (preds 1)\n"
     "0x8..0x14 [2-4] Exit (preds 2)\n"},
    {"a restore of an inner if keeps the outer if's scope",
     [](Encoder& e) {
         // Restoring from S2 gives back just the mask of the outer if, so the V_MOV_B32 at 0xc is
         // still guarded. The restore from S0 has its operands swapped and must be recognized all
         // the same. The inner scope holds no vector instruction and leaves no block.
         e.Sop1(Opcode::S_AND_SAVEEXEC_B64, S(0), VccLo)
             .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(2), VccLo)
             .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(2))
             .Vop1(Opcode::V_MOV_B32, V(1), V(2))
             .Sop2(Opcode::S_OR_B64, ExecLo, S(0), ExecLo)
             .Vop1(Opcode::V_MOV_B32, V(1), V(3))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0xc [0-2] Execnz -> 0xc / 0x10 (preds 0)\n"
     "0xc..0x10 [3-3] True -> 0x10 (preds 1)\n"
     "0x10..0x1c [4-6] Exit (preds 2)\n"},
    {"if and else: the else lanes restored with S_OR_SAVEEXEC_B64 and S_XOR_B64 end the masking",
     [](Encoder& e) {
         // Take four lanes 1111 with VCC 0011. EXEC becomes 0011, and the first XOR leaves the
         // else lanes 1100 in S0. S_OR_SAVEEXEC_B64 puts 0011 in S0 and 1111 in EXEC, and the next
         // XOR narrows EXEC to 1100. The final OR gives 1111 again, so just the two middle moves
         // are guarded.
         e.Sop1(Opcode::S_AND_SAVEEXEC_B64, S(0), VccLo)
             .Sop2(Opcode::S_XOR_B64, S(0), ExecLo, S(0))
             .Vop1(Opcode::V_MOV_B32, V(1), V(2))
             .Sop1(Opcode::S_OR_SAVEEXEC_B64, S(0), S(0))
             .Sop2(Opcode::S_XOR_B64, ExecLo, ExecLo, S(0))
             .Vop1(Opcode::V_MOV_B32, V(1), V(3))
             .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(0))
             .Vop1(Opcode::V_MOV_B32, V(1), V(4))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x8 [0-1] Execnz -> 0x8 / 0xc (preds 0)\n"
     "0x8..0xc [2-2] True -> 0xc (preds 1)\n"
     "0xc..0x14 [3-4] Execnz -> 0x14 / 0x18 (preds 2)\n"
     "0x14..0x18 [5-5] True -> 0x18 (preds 1)\n"
     "0x18..0x24 [6-8] Exit (preds 2)\n"},
    {"a narrowed EXEC carries over a label into the block that follows",
     [](Encoder& e) {
         // The branch to the next instruction makes 0x8 a label while EXEC is still narrowed. The
         // Execnz test needs a block ahead of the V_MOV_B32, so an empty one with indices [2-1] is
         // put there, and two blocks start at 0x8.
         e.Sop1(Opcode::S_AND_SAVEEXEC_B64, S(0), VccLo)
             .Sopp(Opcode::S_BRANCH, Jump(0x4, 0x8))
             .Vop1(Opcode::V_MOV_B32, V(1), V(2))
             .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(0))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x8 [0-1] True -> 0x8 (preds 0)\n"
     "0x8..0x8 [2-1] Execnz -> 0x8 / 0xc (preds 1)\n"
     "0x8..0xc [2-2] True -> 0xc (preds 1)\n"
     "0xc..0x14 [3-4] Exit (preds 2)\n"},
    {"the lanes a loop on EXEC leaves are restored after it",
     [](Encoder& e) {
         // The loop body needs no guard: it is entered with the initial mask, and repeated only
         // while S_CBRANCH_EXECNZ finds lanes left. S0 holds that initial mask, so the V_MOV_B32
         // after the restore is not guarded either.
         e.Sop1(Opcode::S_MOV_B64, S(0), ExecLo)
             .Vop2(Opcode::V_ADD_F32, V(1), V(2), V(1))
             .Vopc(Opcode::V_CMP_GT_F32, V(1), V(3))
             .Sop2(Opcode::S_ANDN2_B64, ExecLo, ExecLo, VccLo)
             .Sopp(Opcode::S_CBRANCH_EXECNZ, Jump(0x10, 0x4))
             .Sop1(Opcode::S_MOV_B64, ExecLo, S(0))
             .Vop1(Opcode::V_MOV_B32, V(1), V(2))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x4 [0-0] True -> 0x4 (preds 0)\n"
     "0x4..0x14 [1-4] Execnz -> 0x4 / 0x14 (preds 2)\n"
     "0x14..0x20 [5-7] Exit (preds 1)\n"},
    {"scalar instructions at the scope's edges stay outside it",
     [](Encoder& e) {
         // Scalar instructions run whatever EXEC holds, so skipping them would lose their results.
         // The S_ADD_U32 at 0x4 stays ahead of the guarded block and the one at 0xc comes after
         // it. S_ANDN2_B64 then selects the saved lanes that were off, which opens a second scope.
         e.Sop1(Opcode::S_AND_SAVEEXEC_B64, S(0), VccLo)
             .Sop2(Opcode::S_ADD_U32, S(2), S(3), S(4))
             .Vop2(Opcode::V_ADD_F32, V(1), V(2), V(3))
             .Sop2(Opcode::S_ADD_U32, S(2), S(3), S(4))
             .Sop2(Opcode::S_ANDN2_B64, ExecLo, S(0), ExecLo)
             .Vop2(Opcode::V_ADD_F32, V(1), V(2), V(3))
             .Sop1(Opcode::S_MOV_B64, ExecLo, S(0))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x8 [0-1] Execnz -> 0x8 / 0xc (preds 0)\n"
     "0x8..0xc [2-2] True -> 0xc (preds 1)\n"
     "0xc..0x14 [3-4] Execnz -> 0x14 / 0x18 (preds 2)\n"
     "0x14..0x18 [5-5] True -> 0x18 (preds 1)\n"
     "0x18..0x20 [6-7] Exit (preds 2)\n"},
    {"a scope of scalar instructions and lane reads",
     [](Encoder& e) {
         // The lane reads write scalar registers even when EXEC is zero, so they must not be
         // skipped. Nothing in this scope needs a guard and the code stays one block.
         e.Vopc(Opcode::V_CMPX_GT_F32, V(1), V(2))
             .Sop2(Opcode::S_ADD_U32, S(2), S(3), S(4))
             .Vop2(Opcode::V_READLANE_B32, S(1), V(2), S(3))
             .Vop1(Opcode::V_READFIRSTLANE_B32, S(5), V(2))
             .Sop1(Opcode::S_MOV_B64, ExecLo, S(0))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x18 [0-5] Exit (preds 0)\n"},
    {"a scope that reaches the block's end",
     [](Encoder& e) {
         // No EXEC write closes the scope, so the skip edge goes to the end of the block, 0xc.
         // That label counts three predecessors: the Scc1 branch, the skip and the guarded block.
         e.Sopp(Opcode::S_CBRANCH_SCC1, Jump(0x0, 0xc))
             .Vopc(Opcode::V_CMPX_GT_F32, V(1), V(2))
             .Vop2(Opcode::V_ADD_F32, V(1), V(2), V(3))
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x4 [0-0] Scc1 -> 0xc / 0x4 (preds 0)\n"
     "0x4..0x8 [1-1] Execnz -> 0x8 / 0xc (preds 1)\n"
     "0x8..0xc [2-2] True -> 0xc (preds 1)\n"
     "0xc..0x10 [3-3] Exit (preds 3)\n"},
    {"a block nothing branches to goes, and so does a block only it reaches",
     [](Encoder& e) {
         // Nothing reaches the block at 0x4, and the one at 0x10 has it as its sole predecessor.
         // The second shows a predecessor yet still has to go, so what counts is being reachable
         // from the entry.
         e.Sopp(Opcode::S_BRANCH, Jump(0x0, 0xc))
             .Vop1(Opcode::V_MOV_B32, V(1), V(2))
             .Sopp(Opcode::S_BRANCH, Jump(0x8, 0x10))
             .Sopp(Opcode::S_ENDPGM)
             .Sopp(Opcode::S_ENDPGM);
     },
     "0x0..0x4 [0-0] True -> 0xc (preds 0)\n"
     "0xc..0x10 [3-3] Exit (preds 1)\n"},
};

TEST(GcnControlFlowGraph, BlocksAndEdges) {
    for (const GraphCase& c : GraphCases) {
        // The table runs in a single test, so the trace is what names the failing case; the loop
        // goes on to the remaining cases after a failure.
        SCOPED_TRACE(c.name);
        Encoder encoder;
        c.encode(encoder);
        const Graph graph(encoder);
        EXPECT_EQ(Describe(*graph.cfg), c.blocks);
    }
}

TEST(GcnControlFlowGraph, BlocksKeepTheirLastInstructionAndOffsets) {
    Encoder e;
    // The literal makes S_MOV_B32 8 bytes long and the VOP3 form does the same for V_MAD_F32, so
    // offsets and indices do not advance in step: the four instructions start at 0, 8, 12 and 20.
    e.Sop1(Opcode::S_MOV_B32, S(1), Lit(5))
        .Sopp(Opcode::S_CBRANCH_VCCNZ, Jump(0x8, 0x14))
        .Vop3(Opcode::V_MAD_F32, V(1), V(2), V(3), V(4))
        .Sopp(Opcode::S_ENDPGM);
    const Graph graph(e);
    const CFG& cfg = *graph.cfg;
    // There is one entry more than there are instructions: 24 is the end of the code, and it is
    // also among the labels.
    EXPECT_EQ(cfg.inst_offsets, (std::vector<u32>{0, 8, 12, 20, 24}));
    EXPECT_EQ(std::vector<u32>(cfg.labels.begin(), cfg.labels.end()),
              (std::vector<u32>{0, 12, 20, 24}));
    EXPECT_EQ(cfg.GetIndex(0), 0u);
    EXPECT_EQ(cfg.GetIndex(8), 1u);
    // An offset inside an instruction gives the index of the next one: 9 lies in the branch at 8,
    // so the answer is 2. Past the end the result is the size of the offset list, 5.
    EXPECT_EQ(cfg.GetIndex(9), 2u);
    EXPECT_EQ(cfg.GetIndex(24), 4u);
    EXPECT_EQ(cfg.GetIndex(100), 5u);
    // This has to be an ASSERT, since the lines below step through the blocks and would otherwise
    // run off a shorter list.
    ASSERT_EQ(cfg.blocks.size(), 3u);
    auto it = cfg.blocks.begin();
    EXPECT_EQ(it->last_inst.opcode, Opcode::S_CBRANCH_VCCNZ);
    EXPECT_EQ(it->condition, Shader::IR::Condition::Vccnz);
    ++it;
    EXPECT_EQ(it->start_offset, 12u);
    EXPECT_EQ(it->last_inst.opcode, Opcode::V_MAD_F32);
    EXPECT_EQ(it->end_offset, 20u);
    // The second block does not end in a branch; the label at 20 cuts it off, and its true edge is
    // the fall-through.
    EXPECT_EQ(it->true_target->start_offset, 20u);
    EXPECT_FALSE(it->is_placeholder);
    EXPECT_EQ(it->ir_block, nullptr);
}

TEST(GcnControlFlowGraph, UnreachableBlocksAreRemovedWithAWarning) {
    // The graph is built in a forked child so that its log output can be read back along with the
    // text it prints.
    const auto result = RunForked([] {
        Encoder e;
        e.Sopp(Opcode::S_BRANCH, Jump(0x0, 0x8)).Sopp(Opcode::S_NOP).Sopp(Opcode::S_ENDPGM);
        const Graph graph(e);
        std::printf("%s", Describe(*graph.cfg).c_str());
    });
    EXPECT_EQ(result.exit_code, 0) << DescribeChild(result);
    // Removal leaves the counts of the removed block's successors as they were.
    EXPECT_EQ(result.out, "0x0..0x4 [0-0] True -> 0x8 (preds 0)\n0x8..0xc [2-2] Exit (preds 2)\n");
    EXPECT_NE(result.err.find("GPU [Render.Recompiler] <Warning> "), std::string::npos);
    EXPECT_NE(result.err.find("Removing unreachable block begin=0x4\n"), std::string::npos)
        << result.err;
}

// Unreachable blocks that branch to each other go as well, each with its warning.
TEST(GcnControlFlowGraph, AnUnreachableCycleIsRemoved) {
    const auto result = RunForked([] {
        Encoder e;
        // The blocks at 0x4 and 0x8 are each other's predecessor, so neither count is zero and a
        // search for blocks without predecessors would keep both. No removed block leads to 0xc,
        // whose count is therefore 1.
        e.Sopp(Opcode::S_BRANCH, Jump(0x0, 0xc))
            .Sopp(Opcode::S_BRANCH, Jump(0x4, 0x8))
            .Sopp(Opcode::S_BRANCH, Jump(0x8, 0x4))
            .Sopp(Opcode::S_ENDPGM);
        const Graph graph(e);
        std::printf("%s", Describe(*graph.cfg).c_str());
    });
    EXPECT_EQ(result.exit_code, 0) << DescribeChild(result);
    EXPECT_EQ(result.out, "0x0..0x4 [0-0] True -> 0xc (preds 0)\n0xc..0x10 [3-3] Exit (preds 1)\n");
    for (const char* begin : {"0x4", "0x8"}) {
        EXPECT_NE(result.err.find(fmt::format("Removing unreachable block begin={}\n", begin)),
                  std::string::npos)
            << result.err;
    }
}

TEST(GcnControlFlowGraph, DotOfOneExitBlock) {
    Encoder e;
    e.Vop1(Opcode::V_MOV_B32, V(1), V(2)).Sopp(Opcode::S_ENDPGM);
    // Not const, because the second half of the test empties the block list.
    Graph graph(e);
    EXPECT_EQ(graph.cfg->Dot(), "digraph shader {\n"
                                "\tsubgraph cluster_0 {\n"
                                "\t\tnode [style=filled];\n"
                                "\t\t\"0x0\";\n"
                                "\t\t\"0x0\"->N0;\n"
                                "\t\tN0 [label=\"Exit\"][shape=square][style=stripped];\n"
                                "\t\tlabel = \"main\";\n"
                                "\t}\n"
                                "\tStart -> \"0x0\";\n"
                                "\tStart [shape=diamond];\n"
                                "}\n");
    // Without blocks there is no entry to point to, so the Start edge gives way to a bare "Start;"
    // line.
    graph.cfg->blocks.clear();
    EXPECT_EQ(graph.cfg->Dot(), "digraph shader {\n"
                                "\tsubgraph cluster_0 {\n"
                                "\t\tnode [style=filled];\n"
                                "\t\tlabel = \"main\";\n"
                                "\t}\n"
                                "Start;\n"
                                "\tStart [shape=diamond];\n"
                                "}\n");
}

TEST(GcnControlFlowGraph, DotOfBranchesAndExits) {
    Encoder e;
    e.Sopc(Opcode::S_CMP_EQ_U32, S(0), S(1))
        .Sopp(Opcode::S_CBRANCH_SCC1, Jump(0x4, 0x10))
        .Vop1(Opcode::V_MOV_B32, V(1), V(2))
        .Sopp(Opcode::S_BRANCH, Jump(0xc, 0x14))
        .Sopp(Opcode::S_ENDPGM)
        .Sopp(Opcode::S_ENDPGM);
    const Graph graph(e);
    // A conditional true edge carries its condition as a label, while the false edge and the
    // unconditional one have none. Exit nodes are numbered in block order, so 0x10 gets N0 and
    // 0x14 gets N1.
    EXPECT_EQ(graph.cfg->Dot(), "digraph shader {\n"
                                "\tsubgraph cluster_0 {\n"
                                "\t\tnode [style=filled];\n"
                                "\t\t\"0x0\";\n"
                                "\t\t\"0x0\"->\"0x10\" [label=\"Scc1\"]\n"
                                "\t\t\"0x0\"->\"0x8\"\n"
                                "\t\t\"0x8\";\n"
                                "\t\t\"0x8\"->\"0x14\"\n"
                                "\t\t\"0x10\";\n"
                                "\t\t\"0x10\"->N0;\n"
                                "\t\tN0 [label=\"Exit\"][shape=square][style=stripped];\n"
                                "\t\t\"0x14\";\n"
                                "\t\t\"0x14\"->N1;\n"
                                "\t\tN1 [label=\"Exit\"][shape=square][style=stripped];\n"
                                "\t\tlabel = \"main\";\n"
                                "\t}\n"
                                "\tStart -> \"0x0\";\n"
                                "\tStart [shape=diamond];\n"
                                "}\n");
}

// Builds the graph of the instructions `make` returns.
std::function<void()> Graphing(const std::function<std::vector<GcnInst>()>& make) {
    // The function is captured by copy because the closure is called after the parameter has gone
    // out of scope.
    return [make] {
        // The pool and the instructions are declared before the graph so that they outlive it. The
        // graph is not used further: building it is what should stop.
        Common::ObjectPool<Block> pool{64};
        const std::vector<GcnInst> insts = make();
        const CFG cfg(pool, insts);
    };
}

std::function<void()> Code(const std::function<void(Encoder&)>& encode) {
    // Encoding and decoding wait until the returned function is called, so filling the table below
    // triggers no stop.
    return Graphing([encode] {
        Encoder e;
        encode(e);
        return DecodeAll(e);
    });
}

// The table below formats this string while it is being initialized, so the definition must stay
// above it: globals of one source file are set up in order of definition.
const std::string SetPcUnresolved =
    "S_SETPC_B64 without a resolvable offset at PC {} (Index {}): Involved instructions not "
    "recognized or invalid pattern";

std::string SetPcStop(const char* pc, u32 index) {
    // The pattern is a run-time string, which fmt accepts only through fmt::runtime.
    return fmt::format(fmt::runtime(SetPcUnresolved), pc, index);
}

// A register offset needs no literal, so the add shrinks from 8 to 4 bytes and S_SETPC_B64 moves
// from 0x110 to 0x10c, still with index 67. In the branch before the start, 0xFFFE means -2
// dwords: 0 + 4 - 8 wraps to 0xfffffffc.
const std::vector<orvex::test::RefusalCase> Refusals{
    {"S_SETPC_B64 with a register offset",
     Code([](Encoder& e) { e = SetPcIdiom(Opcode::S_ADD_U32, S(6)); }), SetPcStop("0x10c", 67)},
    {"S_SETPC_B64 from another register",
     Code([](Encoder& e) { e = SetPcIdiom(Opcode::S_ADD_U32, Lit(0x20), 6); }),
     SetPcStop("0x110", 67)},
    {"S_SETPC_B64 without S_GETPC_B64",
     Code([](Encoder& e) {
         // The pair comes from S8 and not from S_GETPC_B64, so no address is known to add the
         // offset to, although the rest of the pattern fits.
         e.Sop1(Opcode::S_MOV_B64, S(4), S(8))
             .Sop2(Opcode::S_ADD_U32, S(4), S(4), Lit(0x20))
             .Sop2(Opcode::S_ADDC_U32, S(5), S(5), Int(0))
             .Sop1(Opcode::S_SETPC_B64, S(0), S(4));
     }),
     SetPcStop("0x10", 3)},
    {"S_SETPC_B64 too early", Code([](Encoder& e) { e.Sop1(Opcode::S_SETPC_B64, S(0), S(4)); }),
     SetPcStop("0x0", 0)},
    {"debug branch",
     Code([](Encoder& e) { e.Sopp(Opcode::S_CBRANCH_CDBGSYS, 1).Sopp(Opcode::S_ENDPGM); }),
     "S_CBRANCH_CDBGSYS branches on the console's debugger, which is not translated"},
    {"branch past the end",
     Code([](Encoder& e) { e.Sopp(Opcode::S_BRANCH, Jump(0, 0x18)).Sopp(Opcode::S_ENDPGM); }),
     "S_BRANCH at PC 0x0 (Index 0) branches to 0x18, which is no instruction of the code "
              "(0x8 bytes)"},
    {"branch to the end",
     Code([](Encoder& e) {
         // The target equals the code size, 0xc. That offset is in the list of instruction offsets
         // as the end marker, but no instruction starts there, so it has to be refused.
         e.Sopp(Opcode::S_NOP).Sopp(Opcode::S_CBRANCH_SCC1, Jump(4, 0xc)).Sopp(Opcode::S_ENDPGM);
     }),
     "S_CBRANCH_SCC1 at PC 0x4 (Index 1) branches to 0xc, which is no instruction of the "
              "code (0xc bytes)"},
    {"branch before the start",
     Code([](Encoder& e) { e.Sopp(Opcode::S_BRANCH, 0xFFFE).Sopp(Opcode::S_ENDPGM); }),
     "S_BRANCH at PC 0x0 (Index 0) branches to 0xfffffffc, which is no instruction of "
              "the code (0x8 bytes)"},
    {"branch into a literal",
     Code([](Encoder& e) {
         // S_MOV_B32 starts at 0x4 and its literal lies at 0x8, so the target is within the code
         // and dword-aligned and still not the start of an instruction.
         e.Sopp(Opcode::S_BRANCH, Jump(0, 0x8))
             .Sop1(Opcode::S_MOV_B32, S(1), Lit(0xBF810000))
             .Sopp(Opcode::S_ENDPGM);
     }),
     "S_BRANCH at PC 0x0 (Index 0) branches to 0x8, which is no instruction of the code "
              "(0x10 bytes)"},
    {"conditional branch falling off the end",
     Code([](Encoder& e) { e.Sopp(Opcode::S_NOP).Sopp(Opcode::S_CBRANCH_SCC0, Jump(4, 0)); }),
     "S_CBRANCH_SCC0 at PC 0x4 (Index 1) falls through to 0x8, which is no instruction "
              "of the code (0x8 bytes)"},
    {"code without an end",
     Code([](Encoder& e) { e.Vop1(Opcode::V_MOV_B32, V(1), V(2)).Sopp(Opcode::S_NOP); }),
     "the code does not end in S_ENDPGM or a branch: the instructions from 0x0 to 0x8 "
              "belong to no block"},
    {"code after the last S_ENDPGM",
     Code([](Encoder& e) { e.Sopp(Opcode::S_ENDPGM).Sopp(Opcode::S_NOP); }),
     "the code does not end in S_ENDPGM or a branch: the instructions from 0x4 to 0x8 "
              "belong to no block"},
    {"no instructions", Graphing([] { return std::vector<GcnInst>{}; }),
     "the shader has no instructions"},
};

TEST(GcnControlFlowGraphStops, EachRefusalGivesItsReason) {
    orvex::test::ExpectRefusals(Refusals);
}

// The graph's own check of what the decoder already refused.
TEST(GcnControlFlowGraphStops, AJoinTheDecoderLetThroughStops) {
    orvex::test::ExpectGpuStops({{"a block ending in a join", Graphing([] {
                                      Encoder e;
                                      // The S_NOP at 0x4 is jumped over, so the stop must come
                                      // even for a block that nothing reaches.
                                      e.Sopp(Opcode::S_BRANCH, Jump(0, 0x8))
                                          .Sopp(Opcode::S_NOP)
                                          .Sopp(Opcode::S_ENDPGM);
                                      auto insts = DecodeAll(e);
                                      // The opcode is swapped after decoding, so the graph sees a
                                      // join without the decoder having met one.
                                      insts[1].opcode = Opcode::S_CBRANCH_JOIN;
                                      return insts;
                                  }),
                                  "Unreachable code!"}});
}

} // namespace
