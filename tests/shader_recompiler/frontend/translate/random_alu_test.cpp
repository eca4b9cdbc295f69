// Random streams of well-formed scalar and vector ALU instructions, in every encoding and with
// random operands and modifiers, translate and run on the interpreter without a stop, a crash or
// a value the IR leaves undefined. Instructions without a translation are logged (the log is
// quiet in this program) and skipped; a program the translator refuses is left. The generator leaves out what stops by design: flow
// control, the cross-lane moves, special registers where a reader refuses them (M0, EXEC, SCC,
// 1/(2pi)), V_CMP_CLASS_F32 with an immediate mask and V_CVT_OFF_F32_I4 of a register.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/format.h"
#include "shader_recompiler/guest_data_error.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/support/child_process.h"

namespace Shader::Gcn::Test {
namespace {

using O = Opcode;

struct Candidate {
    InstEncoding encoding;
    Opcode opcode;
};

bool Excluded(Opcode op) {
    switch (op) {
    case O::V_READLANE_B32:
    case O::V_WRITELANE_B32:
    case O::V_READFIRSTLANE_B32:
        return true;
    default:
        return false;
    }
}

std::vector<Candidate> AluCandidates() {
    std::vector<Candidate> candidates;
    for (const InstEncoding encoding :
         {InstEncoding::SOP2, InstEncoding::SOP1, InstEncoding::SOPK, InstEncoding::SOPC,
          InstEncoding::VOP2, InstEncoding::VOP1, InstEncoding::VOPC, InstEncoding::VOP3,
          InstEncoding::VOP3P}) {
        for (u32 index = 0; index < InstructionFormatRows(encoding); ++index) {
            const InstFormat format = InstructionFormat(encoding, index);
            const bool alu = format.category == InstCategory::ScalarALU ||
                             format.category == InstCategory::VectorALU;
            const Opcode op = GcnDecodeContext::flatOpcode(encoding, index);
            if (!format.IsEmpty() && alu && !Excluded(op)) {
                candidates.push_back({encoding, op});
            }
        }
    }
    return candidates;
}

class Generator {
public:
    explicit Generator(u32 seed) : rng{seed} {}

    u32 Below(u32 n) {
        return std::uniform_int_distribution<u32>{0, n - 1}(rng);
    }
    bool Chance(u32 percent) {
        return Below(100) < percent;
    }

    Operand Sgpr() {
        return S(Below(100));
    }
    Operand Vgpr() {
        return V(Below(250));
    }
    Operand Constant() {
        constexpr f32 floats[]{0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f, 4.0f, -4.0f};
        return Chance(50) ? Int(static_cast<s32>(Below(81)) - 16) : Float(floats[Below(8)]);
    }
    // A source of a scalar instruction (and src0 of the 32-bit vector encodings).
    Operand ScalarSource(bool literal_allowed) {
        const u32 pick = Below(10);
        if (pick < 5) {
            return Sgpr();
        }
        if (pick < 6) {
            return VccLo;
        }
        if (pick < 9 || !literal_allowed) {
            return Constant();
        }
        return Lit(static_cast<u32>(rng()));
    }
    Operand VectorSource(bool literal_allowed) {
        return Chance(50) ? Vgpr() : ScalarSource(literal_allowed);
    }
    Operand ScalarDestination() {
        return Chance(90) ? Sgpr() : VccLo;
    }

    void Append(Encoder& code, const Candidate& c) {
        const Opcode op = c.opcode;
        switch (c.encoding) {
        case InstEncoding::SOP2:
            code.Sop2(op, ScalarDestination(), ScalarSource(true), ScalarSource(false));
            return;
        case InstEncoding::SOP1:
            code.Sop1(op, ScalarDestination(), ScalarSource(true));
            return;
        case InstEncoding::SOPK:
            code.Sopk(op, ScalarDestination(), Below(0x10000));
            return;
        case InstEncoding::SOPC:
            code.Sopc(op, ScalarSource(true), ScalarSource(false));
            return;
        case InstEncoding::VOP2:
            if (op == O::V_MADMK_F32 || op == O::V_MADAK_F32) {
                code.Vop2(op, Vgpr(), VectorSource(false), Vgpr(), static_cast<u32>(rng()));
            } else {
                code.Vop2(op, Vgpr(), VectorSource(true), Vgpr());
            }
            return;
        case InstEncoding::VOP1:
            code.Vop1(op, Vgpr(), op == O::V_CVT_OFF_F32_I4 ? Int(Below(65)) : VectorSource(true));
            return;
        case InstEncoding::VOPC:
            code.Vopc(op, VectorSource(true), Vgpr());
            return;
        case InstEncoding::VOP3: {
            const Vop3Mods random_mods{.abs = Below(8), .neg = Below(8), .op_sel = Below(16),
                                .clamp = Chance(20), .omod = Chance(20) ? Below(4) : 0};
            Operand src0 = op == O::V_CVT_OFF_F32_I4 ? Int(Below(65)) : VectorSource(false);
            Vop3Mods mods = random_mods;
            if (op == O::V_CVT_OFF_F32_I4) {
                mods.abs &= ~1u; // a modifier makes the immediate a computed value
                mods.neg &= ~1u;
            }
            Operand src1 = op == O::V_CMP_CLASS_F32 ? Vgpr() : VectorSource(false);
            Operand src2 = VectorSource(false);
            if (IsVop3BEncoding(op)) {
                code.Vop3b(op, Vgpr(), ScalarDestination(), src0, src1, src2, mods);
            } else if (static_cast<u32>(op) < 413) { // compares name a scalar destination
                code.Vop3(op, ScalarDestination(), src0, src1, src2, mods);
            } else {
                code.Vop3(op, Vgpr(), src0, src1, src2, mods);
            }
            return;
        }
        case InstEncoding::VOP3P: {
            const Vop3pMods mods{.neg = Below(8), .neg_hi = Below(8), .op_sel = Below(8),
                                 .op_sel_hi = Below(8), .clamp = Chance(20)};
            code.Vop3p(op, Vgpr(), VectorSource(false), VectorSource(false), VectorSource(false),
                       mods);
            return;
        }
        default:
            FAIL() << "no form for encoding " << static_cast<u32>(c.encoding);
        }
    }

    void Randomize(Interpreter& lane) {
        for (u32& reg : lane.regs.sgpr) {
            reg = static_cast<u32>(rng());
        }
        for (u32& reg : lane.regs.vgpr) {
            reg = Chance(30) ? static_cast<u32>(F(static_cast<f32>(Below(2000)) / 16.0f - 60.0f))
                             : static_cast<u32>(rng());
        }
        lane.regs.vcc = u64{rng()} << 32 | rng();
        lane.regs.m0 = Below(300);
        lane.regs.scc = Chance(50);
        lane.regs.exec = 1;
    }

    std::mt19937 rng;
};

std::string WordsText(const Encoder& code) {
    std::string text;
    for (const u32 word : code.Words()) {
        text += fmt::format("{:08x} ", word);
    }
    return text;
}

// Runs the programs in a forked child, each announced on stderr first, so that a stop or a crash
// names the program that caused it.
TEST(GcnRandomAlu, StreamsTranslateAndRunWithoutAStop) {
    const std::vector<Candidate> candidates = AluCandidates();
    ASSERT_GT(candidates.size(), 300u);
    const orvex::test::ChildResult result = orvex::test::RunForked([&] {
        Generator gen{0x0F2A1u};
        for (u32 program = 0; program < 1500; ++program) {
            Encoder code;
            const u32 length = 1 + gen.Below(24);
            for (u32 i = 0; i < length; ++i) {
                gen.Append(code, candidates[gen.Below(static_cast<u32>(candidates.size()))]);
            }
            std::fprintf(stderr, "program %u: %s\n", program, WordsText(code).c_str());
            std::unique_ptr<GcnTranslation> translation;
            try {
                translation = TranslateCode(code, ComputeStage(64));
            } catch (const GuestDataError&) {
                continue; // a refused shader is no stop
            }
            Interpreter lane;
            gen.Randomize(lane);
            try {
                lane.Run(translation->Entry());
            } catch (const IR::Test::InterpreterError& error) {
                std::fprintf(stderr, "%s\n%s", error.what(), translation->Dump().c_str());
                std::exit(1);
            }
        }
    });
    // What follows the last announcement: that program and what it did.
    const size_t last = result.err.rfind("program ");
    EXPECT_EQ(result.exit_code, 0)
        << "exit code " << result.exit_code << ", signal " << result.signal << "\n"
        << (last == std::string::npos ? result.err : result.err.substr(last));
}

} // namespace
} // namespace Shader::Gcn::Test
