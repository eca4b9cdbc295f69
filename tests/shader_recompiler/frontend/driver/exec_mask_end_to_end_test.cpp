// Which lanes run the vector code after EXEC changes, on the software Vulkan driver: an if ended
// by an EXEC restore in the same block, ifs whose narrowed EXEC crosses a label without a branch on
// EXEC, nested ifs restored one level at a time, and if/else built from the SAVEEXEC forms.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/gcn_encoder.h"
#include "tests/shader_recompiler/frontend/driver/lavapipe_runner.h"
#include "tests/support/spirv/gcn_runner.h"

namespace {

using namespace orvex::test::gcn;
using ShaderTest::Runner;
using ShaderTest::GcnComputeJob;

// SOPP immediate of a branch at byte offset `pc` to `target`.
u32 Jump(u32 pc, u32 target) {
    return ((target - pc - 4) / 4) & 0xFFFF;
}

struct ExecCase {
    const char* name;
    // Appends the body after v1 = 0 (at 0xc: s_mov vcc_hi, literal; v_mov v1); the store of v1
    // by the local id follows it.
    std::function<void(Encoder&)> body;
    std::function<u32(u32 lane)> expected;
};

// Offsets in the comments count from the start of the program.
const std::vector<ExecCase> ExecCases{
    {"an if restored by S_OR_B64 in the same block",
     [](Encoder& e) {
         e.Vopc(Opcode::V_CMP_GT_U32, Int(32), V(0))
             .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo)
             .Vop1(Opcode::V_MOV_B32, V(1), Int(1))
             .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(22))
             .Vop2(Opcode::V_ADD_I32, V(1), Int(10), V(1));
     },
     [](u32 lane) { return lane < 32 ? 11u : 10u; }},
    {"an if whose body is a scalar loop, with no branch on EXEC",
     [](Encoder& e) {
         e.Vopc(Opcode::V_CMP_GT_U32, Int(32), V(0))         // 0xc
             .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo) // 0x10
             .Sop1(Opcode::S_MOV_B32, S(20), Int(0))         // 0x14
             .Vop2(Opcode::V_ADD_I32, V(1), Int(1), V(1))    // 0x18 loop
             .Sop2(Opcode::S_ADD_U32, S(20), S(20), Int(1))  // 0x1c
             .Sopc(Opcode::S_CMP_LT_U32, S(20), Int(3))      // 0x20
             .Sopp(Opcode::S_CBRANCH_SCC1, Jump(0x24, 0x18)) // 0x24
             .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(22))  // 0x28
             .Vop2(Opcode::V_ADD_I32, V(1), Int(10), V(1));
     },
     [](u32 lane) { return lane < 32 ? 13u : 10u; }},
    {"a compare writing EXEC before a label",
     [](Encoder& e) {
         e.Sop1(Opcode::S_MOV_B64, S(22), ExecLo)        // 0xc
             .Vopc(Opcode::V_CMPX_GT_U32, Int(20), V(0)) // 0x10
             .Sopp(Opcode::S_BRANCH, Jump(0x14, 0x18))   // 0x14
             .Vop1(Opcode::V_MOV_B32, V(1), Int(1))      // 0x18
             .Sop1(Opcode::S_MOV_B64, ExecLo, S(22))
             .Vop2(Opcode::V_ADD_I32, V(1), Int(10), V(1));
     },
     [](u32 lane) { return lane < 20 ? 11u : 10u; }},
    {"nested ifs restored one level at a time",
     [](Encoder& e) {
         e.Vopc(Opcode::V_CMP_GT_U32, Int(40), V(0))
             .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo)
             .Vop2(Opcode::V_ADD_I32, V(1), Int(1), V(1))
             .Vopc(Opcode::V_CMP_GT_U32, Int(20), V(0))
             .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(24), VccLo)
             .Vop2(Opcode::V_ADD_I32, V(1), Int(2), V(1))
             .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(24))
             .Vop2(Opcode::V_ADD_I32, V(1), Int(4), V(1))
             .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(22))
             .Vop2(Opcode::V_ADD_I32, V(1), Int(8), V(1));
     },
     [](u32 lane) { return (lane < 20 ? 2u : 0u) + (lane < 40 ? 5u : 0u) + 8u; }},
    {"an EXEC restore that keeps an outer if's lanes narrowed past a label",
     [](Encoder& e) {
         e.Vopc(Opcode::V_CMP_GT_U32, Int(40), V(0))         // 0xc
             .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo) // 0x10
             .Vopc(Opcode::V_CMP_GT_U32, Int(20), V(0))      // 0x14
             .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(24), VccLo) // 0x18
             .Vop2(Opcode::V_ADD_I32, V(1), Int(2), V(1))    // 0x1c
             .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(24))  // 0x20
             .Sopp(Opcode::S_BRANCH, Jump(0x24, 0x28))       // 0x24
             .Vop2(Opcode::V_ADD_I32, V(1), Int(4), V(1))    // 0x28
             .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(22))
             .Vop2(Opcode::V_ADD_I32, V(1), Int(8), V(1));
     },
     [](u32 lane) { return (lane < 20 ? 2u : 0u) + (lane < 40 ? 4u : 0u) + 8u; }},
    {"if and else through S_OR_SAVEEXEC_B64, skipping each side when no lane takes it",
     [](Encoder& e) {
         e.Vopc(Opcode::V_CMP_GT_U32, Int(32), V(0))          // 0xc
             .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo)  // 0x10
             .Sop2(Opcode::S_XOR_B64, S(22), ExecLo, S(22))   // 0x14
             .Sopp(Opcode::S_CBRANCH_EXECZ, Jump(0x18, 0x20)) // 0x18
             .Vop1(Opcode::V_MOV_B32, V(1), Int(1))           // 0x1c
             .Sop1(Opcode::S_OR_SAVEEXEC_B64, S(22), S(22))   // 0x20 else
             .Sop2(Opcode::S_XOR_B64, ExecLo, ExecLo, S(22))  // 0x24
             .Sopp(Opcode::S_CBRANCH_EXECZ, Jump(0x28, 0x30)) // 0x28
             .Vop1(Opcode::V_MOV_B32, V(1), Int(2))           // 0x2c
             .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(22))   // 0x30 end
             .Vop2(Opcode::V_ADD_I32, V(1), Int(10), V(1));
     },
     [](u32 lane) { return lane < 32 ? 11u : 12u; }},
};

TEST(RecompilerExecMask, VectorCodeRunsForTheLanesOfEachExecMask) {
    ASSERT_TRUE(Runner().Problem().empty()) << "no Vulkan device: " << Runner().Problem();
    for (const ExecCase& c : ExecCases) {
        SCOPED_TRACE(c.name);
        Encoder e;
        e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7)).Vop1(Opcode::V_MOV_B32, V(1), Int(0));
        c.body(e);
        e.Vop2(Opcode::V_LSHLREV_B32, V(20), Int(2), V(0))
            .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 20, .vdata = 1, .srsrc = 0, .offen = true})
            .Sopp(Opcode::S_ENDPGM);
        GcnComputeJob job{.buffers = {std::vector<u32>(64)}};
        job.code = e.Words();
        const ShaderTest::GcnComputeResult result = ShaderTest::RunGcnCompute(Runner(), job);
        ASSERT_TRUE(result.ok) << result.error;
        for (u32 lane = 0; lane < 64; ++lane) {
            EXPECT_EQ(result.buffers[0][lane], c.expected(lane)) << "lane " << lane;
        }
    }
}

} // namespace
