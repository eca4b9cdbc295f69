// The structuriser: worked examples as syntax lists and edges, merge blocks, breaks, and random
// graphs that must run the same on the interpreter before and after structuring.
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/pools.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "tests/shader_recompiler/backend/spirv/module/spirv_tools.h"
#include "tests/shader_recompiler/frontend/structure/structure_fixture.h"
#include "tests/support/gcn_encoder.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/ir_interpreter.h"

namespace {

using namespace Shader;
using namespace Shader::Gcn::Test;
using namespace orvex::test::gcn;

// SOPP immediate of a branch at `pc` to `target`; every instruction here is one word.
u32 Jump(u32 pc, u32 target) {
    return ((target - pc - 4) / 4) & 0xFFFF;
}

std::string BlockOpcodes(const IR::Block& block, std::size_t count) {
    std::string text;
    for (const IR::Inst& inst : block) {
        if (count-- == 0) {
            break;
        }
        text += fmt::format("{}({}, {}) ", inst.GetOpcode(), Expr(inst.Arg(0)),
                            inst.NumArgs() > 1 ? Expr(inst.Arg(1)) : "");
    }
    return text;
}

TEST(StructuredControlFlow, OneExitBlockReturnsThroughAnEpilogueBlock) {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, S(0), Int(1)).Sopp(Opcode::S_ENDPGM);
    Structured s{e.Span()};
    EXPECT_EQ(s.Nodes(), "Block B0\nBlock X0\nReturn\n");
    EXPECT_EQ(s.Edges(), "B0 -> X0\n");
    const IR::BlockList blocks = s.Blocks();
    EXPECT_EQ(BlockOpcodes(*blocks[0], 2),
              "SetGotoVariable(0, false) SetGotoVariable(0, false) ");
    ASSERT_EQ(blocks[1]->size(), 1u);
    EXPECT_EQ(blocks[1]->front().GetOpcode(), IR::Opcode::Epilogue);
}

TEST(StructuredControlFlow, BackwardBranchBecomesALoopWithHeaderAndContinueBlocks) {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, S(0), Int(1))
        .Sop2(Opcode::S_ADD_U32, S(0), S(0), Int(1))
        .Sopc(Opcode::S_CMP_LT_U32, S(0), Int(10))
        .Sopp(Opcode::S_CBRANCH_SCC1, Jump(0xc, 0x4))
        .Sopp(Opcode::S_ENDPGM);
    Structured s{e.Span()};
    EXPECT_EQ(s.Nodes(), "Block B0\n"
                         "Block X0\n"
                         "Loop B1 X1 B2\n"
                         "Block B1\n"
                         "Block X1\n"
                         "Repeat ConditionRef(GetGotoVariable(1)) X0 B2\n"
                         "Block B2\n"
                         "Block X2\n"
                         "Return\n");
    EXPECT_EQ(s.Edges(), "B0 -> X0\nX0 -> B1\nB1 -> X1\nX1 -> X0\nX1 -> B2\nB2 -> X2\n");
    // B0 ends by setting the loop's variable for the entry, B1 by its branch condition.
    IR::Block& b0 = *s.Blocks()[0];
    EXPECT_EQ(BlockOpcodes(b0, 3), "SetGotoVariable(2, false) SetGotoVariable(1, false) "
                                   "SetGotoVariable(0, false) ");
    EXPECT_EQ(Expr(IR::Value{&b0.back()}), "SetGotoVariable(1, true)");
}

TEST(StructuredControlFlow, ForwardBranchOverABlockBecomesAnIf) {
    Encoder e;
    e.Sopc(Opcode::S_CMP_EQ_U32, S(0), S(1))
        .Sopp(Opcode::S_CBRANCH_SCC0, Jump(0x4, 0xc))
        .Sop1(Opcode::S_MOV_B32, S(2), Int(1))
        .Sopp(Opcode::S_ENDPGM);
    Structured s{e.Span()};
    EXPECT_EQ(s.Nodes(), "Block B0\n"
                         "If ConditionRef(LogicalNot(LogicalNot(GetScc()))) B1 B2\n"
                         "Block B1\n"
                         "EndIf B2\n"
                         "Block B2\n"
                         "Block X0\n"
                         "Return\n");
    EXPECT_EQ(s.Edges(), "B0 -> B1\nB0 -> B2\nB1 -> B2\nB2 -> X0\n");
}

TEST(StructuredControlFlow, IfFollowedByALoopGetsAnEmptyMergeBlock) {
    Encoder e;
    e.Sopc(Opcode::S_CMP_EQ_U32, S(0), S(1))               // 0x0  B0
        .Sopp(Opcode::S_CBRANCH_SCC0, Jump(0x4, 0xc))      // 0x4
        .Sop1(Opcode::S_MOV_B32, S(2), Int(1))             // 0x8  B1
        .Sop2(Opcode::S_ADD_U32, S(3), S(3), Int(1))       // 0xc  B2
        .Sopc(Opcode::S_CMP_LT_U32, S(3), Int(8))          // 0x10
        .Sopp(Opcode::S_CBRANCH_SCC1, Jump(0x14, 0xc))     // 0x14
        .Sopp(Opcode::S_ENDPGM);                           // 0x18 B3
    Structured s{e.Span()};
    const std::string nodes = s.Nodes();
    EXPECT_NE(nodes.find("EndIf P0\nBlock P0\nBlock X0\nLoop B2 X1 B3\n"), std::string::npos)
        << nodes;
    EXPECT_NE(s.Edges().find("P0 -> X0\n"), std::string::npos) << s.Edges();
}

TEST(StructuredControlFlow, ExitFromALoopBodyBreaksToTheMergeBlock) {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, S(0), Int(0))               // 0x0  B0
        .Sop2(Opcode::S_ADD_U32, S(0), S(0), Int(1))      // 0x4  B1
        .Sopc(Opcode::S_CMP_EQ_U32, S(0), S(1))           // 0x8
        .Sopp(Opcode::S_CBRANCH_SCC1, Jump(0xc, 0x1c))    // 0xc
        .Sop2(Opcode::S_ADD_U32, S(2), S(2), Int(1))      // 0x10 B2
        .Sopc(Opcode::S_CMP_LT_U32, S(0), Int(10))        // 0x14
        .Sopp(Opcode::S_CBRANCH_SCC1, Jump(0x18, 0x4))    // 0x18
        .Sopp(Opcode::S_ENDPGM);                          // 0x1c B3
    Structured s{e.Span()};
    const std::string nodes = s.Nodes();
    EXPECT_NE(nodes.find("Break ConditionRef(GetGotoVariable(3)) B3 "), std::string::npos)
        << nodes;
    EXPECT_NE(nodes.find("Loop B1 "), std::string::npos) << nodes;
}

TEST(StructuredControlFlow, ConditionalBlockWithoutItsConditionStops) {
    orvex::test::ExpectGpuStops({{"no branch condition",
                                  [] {
                                      Encoder e;
                                      e.Sopp(Opcode::S_CBRANCH_SCC0, Jump(0x0, 0x8))
                                          .Sopp(Opcode::S_NOP)
                                          .Sopp(Opcode::S_ENDPGM);
                                      orvex::test::GcnTranslation t{ComputeRuntimeInfo()};
                                      t.Translate(e.Span(), false);
                                      t.blocks.front()->branch_condition = {};
                                      Pools pools;
                                      Gcn::BuildASL(pools, *t.cfg, t.info);
                                  },
                                  "Assertion Failed!"}});
}

// Random graphs of one-word scalar code: each block changes registers, then falls through,
// jumps, branches on a compare or ends the program. s7 counts down so most loops end.
std::vector<u32> RandomProgram(std::mt19937& rng) {
    const u32 num_blocks = std::uniform_int_distribution<u32>{2, 12}(rng);
    const auto pick = [&](u32 n) { return std::uniform_int_distribution<u32>{0, n - 1}(rng); };
    // Each block: two body words and two terminator words (padded with S_NOP): offsets are fixed.
    const auto start = [](u32 block) { return block * 16; };
    Encoder e;
    for (u32 b = 0; b < num_blocks; ++b) {
        const u32 r = pick(6);
        e.Sop2(Opcode::S_ADD_U32, S(r), S(r), Int(static_cast<s32>(b + 1)));
        e.Sop2(Opcode::S_SUB_U32, S(7), S(7), Int(1));
        const u32 pc = start(b) + 12;
        const u32 target = pick(num_blocks);
        switch (b + 1 == num_blocks ? 4 : pick(5)) {
        case 0: // fall through
            e.Sopp(Opcode::S_NOP).Sopp(Opcode::S_NOP);
            break;
        case 1:
            e.Sopp(Opcode::S_NOP).Sopp(Opcode::S_BRANCH, Jump(pc, start(target)));
            break;
        case 2:
            e.Sopc(Opcode::S_CMP_GT_U32, S(7), Int(static_cast<s32>(pick(16))))
                .Sopp(Opcode::S_CBRANCH_SCC1, Jump(pc, start(target)));
            break;
        case 3:
            e.Sopc(Opcode::S_CMP_EQ_U32, S(pick(6)), S(pick(6)))
                .Sopp(Opcode::S_CBRANCH_SCC0, Jump(pc, start(target)));
            break;
        default:
            e.Sopp(Opcode::S_NOP).Sopp(Opcode::S_ENDPGM);
            break;
        }
    }
    return e.Words();
}

IR::Test::LaneRegisters RandomRegisters(std::mt19937& rng) {
    IR::Test::LaneRegisters regs;
    for (u32 i = 0; i < 7; ++i) {
        regs.sgpr[i] = std::uniform_int_distribution<u32>{0, 3}(rng);
    }
    regs.sgpr[7] = 24;
    return regs;
}

// The module the whole recompiler makes of `code`, checked by spirv-val.
void ExpectAValidModule(const std::vector<u32>& code) {
    RuntimeInfo runtime = ComputeRuntimeInfo();
    runtime.hw_info.cs.workgroup_size = {64, 1, 1};
    Profile profile;
    profile.subgroup_size = 64;
    profile.support_int64 = 1;
    Info info{runtime.hw_stage, runtime.sw_stage, 0};
    Pools pools;
    const IR::Program program = TranslateProgram(code, pools, info, runtime, profile);
    Backend::Bindings bindings{};
    const SpirvTest::ToolResult valid =
        SpirvTest::Validate(Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings));
    EXPECT_TRUE(valid.ok) << valid.output;
}

// Runs `code` from `start` on the interpreter over its graph, structures it and runs it again:
// the scalar registers must end the same, with every graph block in the list once. False when
// the graph's own run does not end for these inputs (nothing to compare).
bool ExpectSameRunAfterStructuring(const std::vector<u32>& code,
                                   const IR::Test::LaneRegisters& start) {
    orvex::test::GcnTranslation graph{ComputeRuntimeInfo()};
    graph.Translate(code, false);
    // Every block the graph keeps is reached from the entry.
    EXPECT_EQ(IR::PostOrder(graph.blocks.front()).size(), graph.blocks.size());
    IR::Test::Interpreter before;
    before.regs = start;
    bool ends = true;
    try {
        before.Run(graph.Entry(), 2000);
    } catch (const IR::Test::InterpreterError&) {
        ends = false; // a loop that does not end for these inputs
    }

    Structured s{code};
    const IR::BlockList blocks = s.Blocks();
    for (const IR::Block* block : s.translation->blocks) {
        EXPECT_EQ(std::count(blocks.begin(), blocks.end(), block), 1);
    }
    IR::Program program{s.translation->info};
    program.syntax_list = s.syntax_list;
    program.blocks = blocks;
    EXPECT_EQ(Optimization::ValidateProgram(program, Optimization::IrForm::Registers),
              std::vector<std::string>{});
    if (!ends) {
        return false;
    }
    // Conditions read in blocks their definitions no longer dominate go through registers,
    // as the recompiler does it after structuring.
    program.post_order_blocks = IR::PostOrder(blocks.front());
    Optimization::SsaRepairPass(program);
    s.PrepareForInterpreter();
    IR::Test::Interpreter after;
    after.regs = start;
    try {
        after.Run(*blocks.front(), 200000);
    } catch (const IR::Test::InterpreterError& error) {
        ADD_FAILURE() << error.what();
        return true;
    }
    EXPECT_EQ(after.regs.sgpr, before.regs.sgpr);
    return true;
}

TEST(StructuredControlFlow, RandomGraphsRunAsBeforeWithEveryBlockOnce) {
    constexpr u32 NumPrograms = 3000;
    u32 compared = 0;
    for (u32 seed = 0; seed < NumPrograms; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        std::mt19937 rng{seed};
        const std::vector<u32> code = RandomProgram(rng);
        const IR::Test::LaneRegisters start = RandomRegisters(rng);
        if (seed % 20 == 0) {
            ExpectAValidModule(code);
        }
        compared += ExpectSameRunAfterStructuring(code, start) ? 1 : 0;
    }
    // Most programs end; a generator that made only endless loops would compare nothing.
    EXPECT_GT(compared, NumPrograms / 4);
}

// A branch out of an if's body to a label past its end, with statements after the branch in the
// body and after the if: those statements run only when the branch is not taken, on every path
// through the two compares, and the structured program is a valid module.
TEST(StructuredControlFlow, AGotoOutOfAnIfSkipsTheStatementsAfterIt) {
    Encoder e;
    e.Sopc(Opcode::S_CMP_EQ_U32, S(0), S(1))              // 0x0  B0
        .Sopp(Opcode::S_CBRANCH_SCC0, Jump(0x4, 0x1c))    // 0x4  around the body
        .Sop2(Opcode::S_ADD_U32, S(2), S(2), Int(1))      // 0x8  B1: the body
        .Sopc(Opcode::S_CMP_EQ_U32, S(3), S(4))           // 0xc
        .Sopp(Opcode::S_CBRANCH_SCC1, Jump(0x10, 0x24))   // 0x10 out of the if, past its end
        .Sop2(Opcode::S_ADD_U32, S(5), S(5), Int(2))      // 0x14 B2: after the goto
        .Sop2(Opcode::S_ADD_U32, S(6), S(6), Int(3))      // 0x18
        .Sop2(Opcode::S_ADD_U32, S(2), S(2), Int(4))      // 0x1c B3: after the if
        .Sop2(Opcode::S_ADD_U32, S(5), S(5), Int(5))      // 0x20
        .Sop2(Opcode::S_ADD_U32, S(6), S(6), Int(6))      // 0x24 B4: the label
        .Sopp(Opcode::S_ENDPGM);
    const std::vector<u32> code = e.Words();
    const std::string nodes = Structured{code}.Nodes();
    EXPECT_NE(nodes.find("GetGotoVariable"), std::string::npos) << nodes;
    for (u32 inputs = 0; inputs < 16; ++inputs) {
        SCOPED_TRACE(fmt::format("inputs {:04b}", inputs));
        IR::Test::LaneRegisters start;
        start.sgpr[0] = inputs & 1;
        start.sgpr[1] = (inputs >> 1) & 1;
        start.sgpr[3] = (inputs >> 2) & 1;
        start.sgpr[4] = (inputs >> 3) & 1;
        EXPECT_TRUE(ExpectSameRunAfterStructuring(code, start));
    }
    ExpectAValidModule(code);
}

// The prologue must run once and values cannot flow into the entry: a loop back to the first
// instruction gets an empty entry block in front of it.
TEST(StructuredControlFlow, ABranchBackToTheFirstBlockGetsAnEntryBlockInFront) {
    Encoder e;
    e.Sop2(Opcode::S_ADD_U32, S(0), S(0), Int(1))           // 0x0 B1
        .Sopc(Opcode::S_CMP_LT_U32, S(0), S(9))             // 0x4
        .Sopp(Opcode::S_CBRANCH_SCC1, Jump(0x8, 0x0))       // 0x8
        .Sopp(Opcode::S_ENDPGM);                            // 0xc B2
    orvex::test::GcnTranslation graph{ComputeRuntimeInfo()};
    graph.Translate(e.Words(), false);
    ASSERT_EQ(graph.blocks.size(), 3u);
    EXPECT_TRUE(graph.blocks.front()->predecessors.empty());
    EXPECT_TRUE(graph.blocks.front()->empty());
    Structured s{e.Span()};
    EXPECT_EQ(s.Nodes().substr(0, 26), "Block B0\nBlock X0\nLoop B1 ") << s.Nodes();
    ExpectAValidModule(e.Words());
}

} // namespace
