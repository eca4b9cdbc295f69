// Random straight-line vector ALU programs leave the same registers on the one-lane interpreter of
// the translated IR and on the software Vulkan driver after the whole recompiler.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/gcn_encoder.h"
#include "tests/support/gcn_translation.h"
#include "tests/support/ir_interpreter.h"
#include "tests/support/spirv/gcn_runner.h"

namespace {

using namespace orvex::test::gcn;

constexpr u32 NumValues = 8;     // v1..v8 take part; v0 is the local id
constexpr u32 FirstUserValue = 4; // user data 4..11 seed them; 0..3 hold the buffer's V#

const Opcode Vop2Ops[] = {
    Opcode::V_ADD_I32,     Opcode::V_SUB_I32,     Opcode::V_SUBREV_I32,  Opcode::V_AND_B32,
    Opcode::V_OR_B32,      Opcode::V_XOR_B32,     Opcode::V_MIN_U32,     Opcode::V_MAX_U32,
    Opcode::V_MIN_I32,     Opcode::V_MAX_I32,     Opcode::V_LSHLREV_B32, Opcode::V_LSHRREV_B32,
    Opcode::V_ASHRREV_I32, Opcode::V_MUL_U32_U24, Opcode::V_BFM_B32,
};
const Opcode Vop1Ops[] = {Opcode::V_NOT_B32, Opcode::V_BFREV_B32, Opcode::V_FFBH_U32,
                          Opcode::V_MOV_B32};
const Opcode Vop3Ops[] = {Opcode::V_MUL_LO_U32, Opcode::V_BFE_U32};

// The body: v1..v8 from the user data, then `length` random operations among them.
Encoder RandomBody(std::mt19937& rng, u32 length) {
    const auto pick = [&](u32 n) { return std::uniform_int_distribution<u32>{0, n - 1}(rng); };
    const auto value = [&] { return V(1 + pick(NumValues)); };
    const auto source = [&]() -> Operand {
        return pick(4) == 0 ? Int(static_cast<s32>(pick(80)) - 16) : value();
    };
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7));
    for (u32 k = 0; k < NumValues; ++k) {
        e.Vop1(Opcode::V_MOV_B32, V(1 + k), S(FirstUserValue + k));
    }
    for (u32 i = 0; i < length; ++i) {
        switch (pick(6)) {
        case 0:
            e.Vop1(Vop1Ops[pick(std::size(Vop1Ops))], value(), source());
            break;
        case 1:
            e.Vop3(Vop3Ops[pick(std::size(Vop3Ops))], value(), value(), source(), source());
            break;
        default:
            e.Vop2(Vop2Ops[pick(std::size(Vop2Ops))], value(), source(), value());
            break;
        }
    }
    return e;
}

TEST(RecompilerDifferential, RandomAluProgramsAgreeWithTheInterpreter) {
    ShaderTest::ComputeRunner runner;
    ASSERT_EQ(runner.Problem(), "");
    for (u32 seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(fmt::format("seed {}", seed));
        std::mt19937 rng{seed};
        Encoder body = RandomBody(rng, 24);
        std::array<u32, 16> user_data{};
        for (u32 k = 0; k < NumValues; ++k) {
            user_data[FirstUserValue + k] = static_cast<u32>(rng());
        }

        Encoder interpreted = body;
        interpreted.Sopp(Opcode::S_ENDPGM);
        Shader::RuntimeInfo stage{Shader::SwStage::Compute, Shader::HwStage::Cs};
        stage.num_user_data = 16;
        stage.num_allocated_vgprs = 12;
        orvex::test::GcnTranslation translation{stage};
        translation.Translate(interpreted.Span(), false);
        // Without the prologue the user data is already in the scalar registers.
        Shader::IR::Test::Interpreter lane;
        std::copy(user_data.begin(), user_data.end(), lane.regs.sgpr.begin());
        lane.Run(translation.Entry());

        // The GPU stores v1..v8 of its one lane to the buffer.
        for (u32 k = 0; k < NumValues; ++k) {
            body.Mubuf(Opcode::BUFFER_STORE_DWORD, {.vdata = 1 + k, .srsrc = 0, .offset = 4 * k});
        }
        body.Sopp(Opcode::S_ENDPGM);
        ShaderTest::GcnComputeJob job{.code = body.Words(), .local = {1, 1, 1},
                                      .buffers = {std::vector<u32>(NumValues)}};
        job.user_data = user_data;
        const ShaderTest::GcnComputeResult result = ShaderTest::RunGcnCompute(runner, job);
        ASSERT_TRUE(result.ok) << result.error;
        for (u32 k = 0; k < NumValues; ++k) {
            EXPECT_EQ(result.buffers[0][k], lane.regs.vgpr[1 + k]) << "v" << 1 + k;
        }
    }
}

} // namespace
