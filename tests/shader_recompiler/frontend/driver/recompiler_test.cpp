// The recompiler driver over encoded compute shaders: the first-word warning, the refusal after
// every instruction without a translation, the edges of the translated graph, pool reuse, and
// programs that leave it in structured SSA form; and a vertex stage whose fetch is too wide.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/object_pool.h"
#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"
#include "tests/support/gcn_encoder.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace {

using namespace Shader;
using namespace orvex::test::gcn;
using orvex::test::DescribeChild;
using orvex::test::GpuStopReason;
using orvex::test::RunForked;

// Searched for as a substring of the child's stderr, so the driver's wording and this constant
// have to change together.
constexpr const char* FirstWordWarning = "First instruction is not s_mov_b32 vcc_hi, #imm";

// SOPP immediate of a branch at `pc` to `target`.
u32 Jump(u32 pc, u32 target) {
    // The offset counts dwords from the instruction after the branch. A backward jump wraps in u32
    // and the mask keeps its low 16 bits: Jump(0x24, 0xc) is -28 / 4 = -7, encoded as 0xFFF9. A
    // forward one, Jump(0x4, 0x10), gives 2.
    return ((target - pc - 4) / 4) & 0xFFFF;
}

// What a compile needs beside the code: a 64-lane compute stage on a 64-lane host.
struct Compile {
    Compile() {
        runtime_info.hw_stage = HwStage::Cs;
        runtime_info.sw_stage = SwStage::Compute;
        runtime_info.num_allocated_vgprs = 8;
        runtime_info.hw_info.cs.workgroup_size = {64, 1, 1};
        profile.subgroup_size = 64;
        profile.support_float64 = 1;
    }
    // The instructions of the returned program live in `pools`, which the next compile empties, so
    // a program has to be examined before Run is called again.
    IR::Program Run(std::span<const u32> code) {
        // Starts from a fresh Info, so nothing gathered by an earlier compile on the same object
        // reaches this one. The pools are deliberately not replaced, which is what lets a test
        // observe their reuse.
        info = Info{HwStage::Cs, SwStage::Compute, 0};
        return TranslateProgram(code, pools, info, runtime_info, profile);
    }

    Pools pools;
    Info info{HwStage::Cs, SwStage::Compute, 0};
    RuntimeInfo runtime_info;
    Profile profile;
};

// The marker, a counted loop over an EXEC-masked if, and the end.
Encoder LoopShader(bool with_marker = true) {
    // s0 counts up from 0 and the backward branch is taken while it is below 4, so the body runs
    // four times. In each pass only lanes with v0 < 3 add 1 to v1; the old EXEC is kept in s[2:3]
    // and ORed back before the scalar compare.
    Encoder e;
    if (with_marker) {
        e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7)); // 0x0
    } else {
        // Also a move of a literal, hence the same 8 bytes as the marker: the offsets noted below,
        // and the branch computed from them, hold for both variants.
        e.Sop1(Opcode::S_MOV_B32, S(9), Lit(7));
    }
    e.Sop1(Opcode::S_MOV_B32, S(0), Int(0))                  // 0x8
        .Sop2(Opcode::S_ADD_U32, S(0), S(0), Int(1))         // 0xc   loop
        .Vopc(Opcode::V_CMP_GT_U32, Int(3), V(0))            // 0x10
        .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(2), VccLo)       // 0x14
        .Vop2(Opcode::V_ADD_I32, V(1), Int(1), V(1))         // 0x18
        .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(2))        // 0x1c
        .Sopc(Opcode::S_CMP_LT_U32, S(0), Int(4))            // 0x20
        .Sopp(Opcode::S_CBRANCH_SCC1, Jump(0x24, 0xc))       // 0x24
        .Sopp(Opcode::S_ENDPGM);                             // 0x28
    return e;
}

TEST(RecompilerDriver, FirstWordOtherThanTheMarkerWarnsOnceAndCompiles) {
    for (const bool marker : {true, false}) {
        SCOPED_TRACE(marker ? "marker" : "no marker");
        // Each variant compiles in a child process of its own, so the warnings counted below come
        // from that one compile.
        const auto result = RunForked([marker] {
            Compile compile;
            const Encoder e = LoopShader(marker);
            const IR::Program program = compile.Run(e.Span());
            // An empty syntax list becomes exit code 1, which is how the parent learns that the
            // compile produced a program despite the warning.
            std::exit(program.syntax_list.empty() ? 1 : 0);
        });
        ASSERT_EQ(result.exit_code, 0) << DescribeChild(result);
        std::size_t count = 0;
        // Resumes one character past each match, so a repeated warning is counted rather than
        // hidden behind the first.
        for (auto at = result.err.find(FirstWordWarning); at != std::string::npos;
             at = result.err.find(FirstWordWarning, at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, marker ? 0u : 1u) << result.err;
        if (!marker) {
            EXPECT_NE(result.err.find("GPU [Render.Recompiler] <Warning> "), std::string::npos);
        }
    }
}

// The shader is refused alone once every block is translated, naming each instruction without a
// translation and its offset; each was logged before.
TEST(RecompilerDriver, EveryInstructionWithoutTranslationIsNamedInTheRefusal) {
    const auto result = orvex::test::RunRefusable([] {
        Compile compile;
        Encoder e;
        // The marker and its literal take 8 bytes, which puts S_BREV_B64 at 0x8, the add at 0xc
        // and V_MQSAD_U32_U8 at 0x10. The add between them does translate, so the second name
        // appears in the refusal only if translation went on past the first failure.
        e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
            .Sop1(Opcode::S_BREV_B64, S(0), S(2))
            .Sop2(Opcode::S_ADD_U32, S(3), S(3), Int(1))
            .Vop3(Opcode::V_MQSAD_U32_U8, V(0), V(2), V(4), V(6))
            .Sopp(Opcode::S_ENDPGM);
        compile.Run(e.Span());
    });
    EXPECT_EQ(result.exit_code, orvex::test::RefusedExitCode) << DescribeChild(result);
    // Compared whole, so the supported add must not be named, and the two names must come in
    // program order.
    EXPECT_EQ(result.out, "Shader translation has failed: no translation for S_BREV_B64 at 0x8, "
                          "V_MQSAD_U32_U8 at 0x10");
    const auto first = result.err.find("Unknown opcode S_BREV_B64");
    const auto second = result.err.find("Unknown opcode V_MQSAD_U32_U8");
    ASSERT_NE(first, std::string::npos) << result.err;
    ASSERT_NE(second, std::string::npos) << result.err;
    EXPECT_LT(first, second);
}

// A vertex stage whose fetch sub-shader loads more attributes than a vertex stage has inputs is
// refused with the cause, through the translation's parse; 32 of them compile to a module.
TEST(RecompilerDriver, AFetchOfMoreAttributesThanInputsIsRefused) {
    // A V# over 32-bit floats, in the table at s[0:1] of the user data.
    static const std::array<u32, 4> table{0x1000, 0, 64,
                                          4 | 5 << 3 | 6 << 6 | 7 << 9 | 7 << 12 | 14 << 15};
    // Builds a fetch sub-shader of `loads` buffer loads and a vertex shader that calls it, then
    // carries the pair through translation and SPIR-V emission. The result is the module's words.
    const auto compile_with = [](u32 loads) {
        Encoder fetch;
        for (u32 i = 0; i < loads; ++i) {
            // Every load has the same destination and V#, so the attribute count follows the
            // number of load instructions, not distinct registers or buffers.
            fetch.Mubuf(Opcode::BUFFER_LOAD_FORMAT_X, {.vdata = 4, .srsrc = 8, .idxen = true});
        }
        // Kept in a named vector because its address goes into the user data; the words must stay
        // alive until the compile is over.
        const std::vector<u32> fetch_words = fetch.Sop1(Opcode::S_SETPC_B64, S(0), S(0)).Words();
        Encoder vs;
        vs.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
            .Sop1(Opcode::S_SWAPPC_B64, S(0), S(2))
            .Exp({.target = 12, .vsrc = {4, 5, 6, 7}, .done = true})
            .Sopp(Opcode::S_ENDPGM);
        std::array<u32, NumUserDataRegs> user_data{};
        // Host pointers are split into register pairs, low half first: the table in s[0:1] and the
        // fetch code in s[2:3], the pair S_SWAPPC_B64 jumps through.
        for (const auto& [reg, pointer] :
             {std::pair<u32, const void*>{0, table.data()}, {2, fetch_words.data()}}) {
            user_data[reg] = static_cast<u32>(reinterpret_cast<u64>(pointer));
            user_data[reg + 1] = static_cast<u32>(reinterpret_cast<u64>(pointer) >> 32);
        }
        Pools pools;
        Info info{HwStage::Vs, SwStage::Vertex, 0};
        info.user_data = user_data;
        RuntimeInfo runtime_info;
        runtime_info.hw_stage = HwStage::Vs;
        runtime_info.sw_stage = SwStage::Vertex;
        runtime_info.num_allocated_vgprs = 16;
        runtime_info.num_user_data = 16;
        Profile profile;
        profile.subgroup_size = 64;
        const IR::Program program =
            TranslateProgram(vs.Span(), pools, info, runtime_info, profile);
        Backend::Bindings bindings{};
        // Emission has to happen inside the lambda, while the pools that hold the program's
        // instructions still exist.
        return Backend::SPIRV::EmitSPIRV(profile, runtime_info, program, bindings);
    };
    const auto fits = orvex::test::RunRefusable([&] {
        // An empty module aborts the child, so exit code 0 below means both that nothing was
        // refused and that words were emitted.
        if (compile_with(32).empty()) {
            std::abort();
        }
    });
    EXPECT_EQ(fits.exit_code, 0) << DescribeChild(fits);
    // 33 is the smallest count over the limit; together with the 32 above it pins the boundary
    // from both sides.
    const auto result = orvex::test::RunRefusable([&] { (void)compile_with(33); });
    EXPECT_EQ(result.exit_code, orvex::test::RefusedExitCode) << DescribeChild(result);
    EXPECT_NE(result.out.find(": it loads more than 32 attributes, the inputs of a vertex stage"),
              std::string::npos)
        << result.out;
}

TEST(RecompilerDriver, GraphEdgesPutTheBranchTargetFirstAndExitsHaveNone) {
    Encoder e;
    e.Sopc(Opcode::S_CMP_EQ_U32, S(0), S(1))           // 0x0  B0
        .Sopp(Opcode::S_CBRANCH_SCC1, Jump(0x4, 0x10)) // 0x4
        .Sop1(Opcode::S_MOV_B32, S(2), Int(1))         // 0x8  B1
        .Sopp(Opcode::S_ENDPGM)                        // 0xc
        .Sop1(Opcode::S_MOV_B32, S(2), Int(2))         // 0x10 B2
        .Sopp(Opcode::S_ENDPGM);
    Compile compile;
    IR::Program program{compile.info};
    Gcn::GcnCodeSlice slice{e.Span()};
    Gcn::GcnDecodeContext decoder;
    // The stages are run by hand here, because Compile::Run returns a program already structured,
    // whereas this test looks at the plain graph. All instructions are decoded before the CFG is
    // built over the list.
    while (!slice.atEnd()) {
        program.decoded_instructions.push_back(decoder.decodeInstruction(slice));
    }
    Common::ObjectPool<Gcn::Block> gcn_blocks{64};
    Gcn::CFG cfg{gcn_blocks, program.decoded_instructions};
    EmitControlFlowGraph(program, compile.pools, cfg, compile.runtime_info, compile.profile);
    // The conditional branch ends the first block and each S_ENDPGM ends another, giving blocks at
    // 0x0, 0x8 and 0x10.
    ASSERT_EQ(program.blocks.size(), 3u);
    const auto& b = program.blocks;
    // The order carries meaning: the taken target at 0x10 comes first, the fall-through at 0x8
    // second. Swapping them would invert the condition for a reader of the list.
    EXPECT_EQ(b[0]->successors, (IR::BlockList{b[2], b[1]}));
    EXPECT_TRUE(b[1]->successors.empty());
    EXPECT_TRUE(b[2]->successors.empty());
    EXPECT_EQ(b[2]->predecessors, (IR::BlockList{b[0]}));
    // The IR block and the decoded block it came from point at each other; both directions are
    // checked.
    EXPECT_EQ(b[0]->source_block, &*cfg.blocks.begin());
    EXPECT_EQ(cfg.blocks.begin()->ir_block, b[0]);
    // Entry last in the post order.
    EXPECT_EQ(program.post_order_blocks.back(), b[0]);
    // Both exits are reachable from the entry, so the traversal must visit all three blocks, each
    // once.
    EXPECT_EQ(program.post_order_blocks.size(), 3u);
}

TEST(RecompilerDriver, ProgramLeavesStructuredInSsaWithItsBlocksFromTheSyntaxList) {
    Compile compile;
    const Encoder e = LoopShader();
    const IR::Program program = compile.Run(e.Span());
    // The validator returns its complaints as strings; comparing with an empty list makes a
    // failure print them.
    EXPECT_EQ(Optimization::ValidateProgram(program, Optimization::IrForm::Ssa),
              std::vector<std::string>{});
    // Regenerating the list from the syntax list must give the same blocks in the same order, so
    // no pass may leave `blocks` stale after changing the structure.
    EXPECT_EQ(program.blocks, GenerateBlocks(program.syntax_list));
    EXPECT_EQ(program.post_order_blocks.back(), program.blocks.front());
    EXPECT_EQ(program.decoded_instructions.size(), 10u);
    // The backward branch at 0x24 has to survive as a Loop node.
    const bool has_loop = std::any_of(program.syntax_list.begin(), program.syntax_list.end(),
                                      [](const IR::AbstractSyntaxNode& node) {
                                          return node.type == IR::AbstractSyntaxNode::Type::Loop;
                                      });
    EXPECT_TRUE(has_loop);
}

TEST(RecompilerDriver, PoolsAreEmptiedByTheNextCompileAndSettleIntoOneChunk) {
    Compile compile;
    // Enough vector ALU work to need several chunks of instructions.
    Encoder big;
    big.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7));
    for (u32 i = 0; i < 3000; ++i) {
        // The registers rotate through v1 to v4, and from the fourth add on, each reads what the
        // add three before it wrote: i = 3 reads v1, written at i = 0.
        big.Vop2(Opcode::V_ADD_I32, V(1 + i % 4), Int(1), V(1 + (i + 1) % 4));
    }
    big.Sopp(Opcode::S_ENDPGM);
    compile.Run(big.Span());
    // Precondition of the rest: had the first compile fitted into one chunk, finding one chunk
    // afterwards would show nothing.
    ASSERT_GT(compile.pools.inst_pool.ChunkCount(), 1u);

    const Encoder small = LoopShader();
    const IR::Program program = compile.Run(small.Span());
    EXPECT_EQ(compile.pools.inst_pool.ChunkCount(), 1u);
    // A capacity above the initial size shows that the remaining chunk was enlarged after the big
    // compile, not merely that the extra chunks were dropped.
    EXPECT_GT(compile.pools.inst_pool.ChunkCapacity(0), Pools::InstPoolSize);
    // The second program was built in recycled pool memory, so its validity is checked as well as
    // the chunk counts.
    EXPECT_EQ(Optimization::ValidateProgram(program, Optimization::IrForm::Ssa),
              std::vector<std::string>{});
}

} // namespace
