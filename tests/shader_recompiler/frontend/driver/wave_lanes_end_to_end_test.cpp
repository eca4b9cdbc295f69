// Lane operations of a 64-lane wave on the software driver's narrower host subgroups, against
// the values the ISA defines: swizzles between lanes of different host subgroups, the first lane
// of a partial EXEC, the bits of a compare made under a narrowed EXEC counted below each lane, and
// SCC after 64-bit logic on lane masks, which is one value for the wave.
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

struct WaveCase {
    const char* name;
    // Appends the body after v1 = 0 and v5 = the lane in its wave; v1 is stored by the local id
    // after it.
    std::function<void(Encoder&)> body;
    std::function<u32(u32 wave, u32 lane)> expected;
};

// Each case on one wave of 64 lanes, and on two waves of a 128-lane workgroup.
void RunWaveCases(const std::vector<WaveCase>& cases) {
    ASSERT_TRUE(Runner().Problem().empty()) << "no Vulkan device: " << Runner().Problem();
    for (const WaveCase& c : cases) {
        for (const u32 size : {64u, 128u}) {
            SCOPED_TRACE(std::string(c.name) + (size == 64 ? ", one wave" : ", two waves"));
            Encoder e;
            e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
                .Vop1(Opcode::V_MOV_B32, V(1), Int(0))
                .Vop2(Opcode::V_AND_B32, V(5), Int(63), V(0));
            c.body(e);
            e.Vop2(Opcode::V_LSHLREV_B32, V(20), Int(2), V(0))
                .Mubuf(Opcode::BUFFER_STORE_DWORD,
                       {.vaddr = 20, .vdata = 1, .srsrc = 0, .offen = true})
                .Sopp(Opcode::S_ENDPGM);
            GcnComputeJob job{.local = {size, 1, 1}, .buffers = {std::vector<u32>(size)}};
            job.code = e.Words();
            const ShaderTest::GcnComputeResult result = ShaderTest::RunGcnCompute(Runner(), job);
            ASSERT_TRUE(result.ok) << result.error;
            for (u32 i = 0; i < size; ++i) {
                EXPECT_EQ(result.buffers[0][i], c.expected(i / 64, i % 64)) << "invocation " << i;
            }
        }
    }
}

// v3 = 1000 * wave + 100 + lane, the value the swizzles move.
Encoder& LaneValue(Encoder& e) {
    return e.Vop2(Opcode::V_LSHRREV_B32, V(4), Int(6), V(0))
        .Vop2(Opcode::V_MUL_U32_U24, V(4), Lit(1000), V(4))
        .Vop2(Opcode::V_AND_B32, V(3), Int(63), V(0))
        .Vop2(Opcode::V_ADD_I32, V(3), Lit(100), V(3))
        .Vop2(Opcode::V_ADD_I32, V(3), V(4), V(3));
}

// DS_SWIZZLE_B32 in bit mode: within groups of 32 lanes, lane ((l & and) | or) ^ xor.
WaveCase Swizzle(const char* name, u32 and_mask, u32 or_mask, u32 xor_mask) {
    const u32 offset = and_mask | or_mask << 5 | xor_mask << 10;
    return {name,
            [offset](Encoder& e) {
                LaneValue(e)
                    .Ds(Opcode::DS_SWIZZLE_B32,
                        {.addr = 3, .vdst = 1, .offset0 = offset & 0xFF, .offset1 = offset >> 8})
                    .Sopp(Opcode::S_WAITCNT);
            },
            [=](u32 wave, u32 lane) {
                const u32 source = (lane & 0x20) | (((lane & and_mask) | or_mask) ^ xor_mask);
                return 1000 * wave + 100 + source;
            }};
}

TEST(RecompilerWaveLanes, SwizzlesReachLanesOfOtherHostSubgroups) {
    RunWaveCases({
        Swizzle("swap by 16", 0x1F, 0, 16),
        Swizzle("swap by 8", 0x1F, 0, 8),
        Swizzle("swap by 1", 0x1F, 0, 1),
        Swizzle("broadcast lane 3 of each half of 32", 0, 3, 0),
        Swizzle("and 0x18, or 2", 0x18, 2, 0),
    });
}

TEST(RecompilerWaveLanes, LaneReadsFollowTheWavesExec) {
    RunWaveCases({
        {"V_READFIRSTLANE_B32 under an EXEC of lanes 20 and up",
         [](Encoder& e) {
             LaneValue(e)
                 .Vopc(Opcode::V_CMP_LT_U32, Int(19), V(5))
                 .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo)
                 .Vop1(Opcode::V_READFIRSTLANE_B32, S(4), V(3))
                 .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(22))
                 .Vop1(Opcode::V_MOV_B32, V(1), S(4));
         },
         [](u32 wave, u32) { return 1000 * wave + 120; }},
        {"V_READFIRSTLANE_B32 between vector instructions of an if",
         [](Encoder& e) {
             LaneValue(e)
                 .Vopc(Opcode::V_CMP_LT_U32, Int(40), V(5))
                 .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo)
                 .Vop2(Opcode::V_ADD_I32, V(3), Int(1), V(3))
                 .Vop1(Opcode::V_READFIRSTLANE_B32, S(4), V(3))
                 .Vop1(Opcode::V_MOV_B32, V(1), S(4))
                 .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(22));
         },
         [](u32 wave, u32 lane) { return lane > 40 ? 1000 * wave + 142 : 0u; }},
        {"V_READLANE_B32 of a lane in another host subgroup, chosen at run time",
         [](Encoder& e) {
             LaneValue(e)
                 .Sop1(Opcode::S_MOV_B32, S(5), Lit(37))
                 .Vop3(Opcode::V_READLANE_B32, S(4), V(3), S(5))
                 .Vop1(Opcode::V_MOV_B32, V(1), S(4));
         },
         [](u32 wave, u32) { return 1000 * wave + 137; }},
    });
}

// A compare under an EXEC of lanes below 40 sets the bits of lanes 21 to 39; each lane counts
// those below it with V_MBCNT, and the whole mask's bits with S_BCNT1.
TEST(RecompilerWaveLanes, CompareMasksUnderANarrowedExecAreTheWaves) {
    const auto narrowed = [](Encoder& e) -> Encoder& {
        return e.Vopc(Opcode::V_CMP_GT_U32, Int(40), V(5))
            .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo)
            .Vop1(Opcode::V_MOV_B32, V(2), Int(0))
            .Vopc(Opcode::V_CMP_LT_U32, Int(20), V(5));
    };
    RunWaveCases({
        {"counted below each lane",
         [&](Encoder& e) {
             narrowed(e)
                 .Vop2(Opcode::V_MBCNT_LO_U32_B32, V(1), VccLo, V(2))
                 .Vop2(Opcode::V_MBCNT_HI_U32_B32, V(1), VccHi, V(1))
                 .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(22));
         },
         [](u32, u32 lane) { return lane < 40 && lane > 21 ? lane - 21 : 0u; }},
        {"counted whole",
         [&](Encoder& e) {
             narrowed(e)
                 .Sop1(Opcode::S_BCNT1_I32_B64, S(4), VccLo)
                 .Vop1(Opcode::V_MOV_B32, V(1), S(4))
                 .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(22));
         },
         [](u32, u32 lane) { return lane < 40 ? 19u : 0u; }},
    });
}

// SCC of a 64-bit logical result or of a new EXEC says whether any bit of it is set, one value for
// the whole wave. v6 holds lanes 0-19 of the first wave in VCC (a compare of the local id), so the
// second wave's mask is empty.
Encoder& LowLanesInVcc(Encoder& e) {
    return e.Vopc(Opcode::V_CMP_GT_U32, Int(20), V(0));
}

// SCC into v1 of every lane: 1 or 0, through S_CSELECT, with EXEC whole again.
Encoder& SccToV1(Encoder& e) {
    return e.Sop2(Opcode::S_CSELECT_B32, S(4), Int(1), Int(0)).Vop1(Opcode::V_MOV_B32, V(1), S(4));
}

u32 FirstWaveOnly(u32 wave, u32) {
    return wave == 0 ? 1u : 0u;
}

u32 EveryLane(u32, u32) {
    return 1;
}

WaveCase MaskLogic(const char* name, std::function<void(Encoder&)> logic,
                   u32 (*expected)(u32, u32)) {
    return {name, [logic](Encoder& e) {
                LowLanesInVcc(e);
                logic(e);
                SccToV1(e);
            },
            expected};
}

TEST(RecompilerWaveLanes, SccOfLaneMaskLogicIsTheWaves) {
    RunWaveCases({
        MaskLogic("S_AND_B64 of VCC and EXEC",
                  [](Encoder& e) { e.Sop2(Opcode::S_AND_B64, S(40), VccLo, ExecLo); },
                  FirstWaveOnly),
        MaskLogic("S_OR_B64 of VCC and 0",
                  [](Encoder& e) { e.Sop2(Opcode::S_OR_B64, S(40), VccLo, Int(0)); },
                  FirstWaveOnly),
        MaskLogic("S_XOR_B64 of VCC and EXEC",
                  [](Encoder& e) { e.Sop2(Opcode::S_XOR_B64, S(40), VccLo, ExecLo); }, EveryLane),
        MaskLogic("S_NOT_B64 of VCC", [](Encoder& e) { e.Sop1(Opcode::S_NOT_B64, S(40), VccLo); },
                  EveryLane),
        MaskLogic("S_ANDN2_B64 of VCC and itself",
                  [](Encoder& e) { e.Sop2(Opcode::S_ANDN2_B64, S(40), VccLo, VccLo); },
                  [](u32, u32) { return 0u; }),
        MaskLogic("S_AND_SAVEEXEC_B64 of VCC",
                  [](Encoder& e) {
                      e.Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo)
                          .Sop2(Opcode::S_CSELECT_B32, S(4), Int(1), Int(0))
                          .Sop1(Opcode::S_MOV_B64, ExecLo, S(22))
                          .Sopc(Opcode::S_CMP_EQ_U32, S(4), Int(1));
                  },
                  FirstWaveOnly),
        MaskLogic("S_ORN2_SAVEEXEC_B64 of VCC",
                  [](Encoder& e) {
                      e.Sop1(Opcode::S_ORN2_SAVEEXEC_B64, S(22), VccLo)
                          .Sop2(Opcode::S_CSELECT_B32, S(4), Int(1), Int(0))
                          .Sop1(Opcode::S_MOV_B64, ExecLo, S(22))
                          .Sopc(Opcode::S_CMP_EQ_U32, S(4), Int(1));
                  },
                  FirstWaveOnly),
        MaskLogic("S_XNOR_SAVEEXEC_B64 of VCC",
                  [](Encoder& e) {
                      e.Sop1(Opcode::S_XNOR_SAVEEXEC_B64, S(22), VccLo)
                          .Sop2(Opcode::S_CSELECT_B32, S(4), Int(1), Int(0))
                          .Sop1(Opcode::S_MOV_B64, ExecLo, S(22))
                          .Sopc(Opcode::S_CMP_EQ_U32, S(4), Int(1));
                  },
                  FirstWaveOnly),
    });
}

// The branch a compiler puts after the mask logic goes one way for the whole wave: lanes whose
// own bit is clear run the code the branch skips as well.
TEST(RecompilerWaveLanes, BranchOnSccOfLaneMaskLogicTakesOneWayForTheWave) {
    RunWaveCases({
        {"S_AND_B64 then S_CBRANCH_SCC0",
         [](Encoder& e) {
             LowLanesInVcc(e)
                 .Sop2(Opcode::S_AND_B64, S(40), VccLo, ExecLo)
                 .Sopp(Opcode::S_CBRANCH_SCC0, 1)
                 .Vop1(Opcode::V_MOV_B32, V(1), Int(1))
                 .Vop2(Opcode::V_ADD_I32, V(1), Int(10), V(1));
         },
         [](u32 wave, u32) { return wave == 0 ? 11u : 10u; }},
        {"S_AND_SAVEEXEC_B64 then S_CBRANCH_SCC0",
         [](Encoder& e) {
             LowLanesInVcc(e)
                 .Sop1(Opcode::S_MOV_B32, S(4), Int(0))
                 .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(22), VccLo)
                 .Sopp(Opcode::S_CBRANCH_SCC0, 1)
                 .Sop1(Opcode::S_MOV_B32, S(4), Int(1))
                 .Sop1(Opcode::S_MOV_B64, ExecLo, S(22))
                 .Vop1(Opcode::V_MOV_B32, V(1), S(4));
         },
         // The second wave has no lane left, so it skips the write.
         FirstWaveOnly},
    });
}

} // namespace
