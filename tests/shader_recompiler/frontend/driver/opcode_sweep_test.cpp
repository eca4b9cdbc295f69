// Every instruction the decoder's format tables name, in each encoding its table has a row for, in
// a small program of its own through the whole recompiler and the SPIR-V backend: the compile
// gives a module the SPIR-V validator accepts, or refuses the shader with an exception the
// pipeline cache catches. Nothing a guest shader holds may stop the process, so each compile runs
// in a forked child and a stop or a crash there fails the test with the instruction's name. The
// refused instructions are listed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/format.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/recompiler.h"
#include "shader_recompiler/runtime_info.h"
#include "tests/support/child_process.h"
#include "tests/support/gcn_encoder.h"
#include "tests/support/gpu_stop.h"

namespace {

using namespace orvex::test::gcn;
using Shader::Gcn::GcnDecodeContext;
using Shader::Gcn::InstEncoding;

// How a child reports its compile: the exit code, and for a refusal the reason on stdout.
constexpr int CompiledExit = 0;
constexpr int RefusedExit = 10;
constexpr int InvalidExit = 11;

struct SweepCase {
    InstEncoding encoding; // the table the row is in
    u32 index;             // the row
    Opcode opcode;
};

std::vector<SweepCase> NamedRows() {
    std::vector<SweepCase> cases;
    for (const InstEncoding encoding :
         {InstEncoding::SOP2, InstEncoding::SOPK, InstEncoding::SOP1, InstEncoding::SOPC,
          InstEncoding::SOPP, InstEncoding::VOPC, InstEncoding::VOP2, InstEncoding::VOP1,
          InstEncoding::VOP3, InstEncoding::VINTRP, InstEncoding::SMRD, InstEncoding::DS,
          InstEncoding::MUBUF, InstEncoding::MTBUF, InstEncoding::MIMG, InstEncoding::EXP,
          InstEncoding::VOP3P}) {
        for (u32 index = 0; index < Shader::Gcn::InstructionFormatRows(encoding); ++index) {
            const Opcode op = GcnDecodeContext::flatOpcode(encoding, index);
            if (!Shader::Gcn::NameOf(op).empty()) {
                cases.push_back({encoding, index, op});
            }
        }
    }
    return cases;
}

bool Among(Opcode op, std::initializer_list<Opcode> ops) {
    return std::find(ops.begin(), ops.end(), op) != ops.end();
}

// The VOP3 instructions with a scalar destination beside the vector one.
bool HasScalarDestination(Opcode op) {
    return Among(op, {Opcode::V_ADD_I32, Opcode::V_SUB_I32, Opcode::V_SUBREV_I32,
                      Opcode::V_ADDC_U32, Opcode::V_SUBB_U32, Opcode::V_SUBBREV_U32,
                      Opcode::V_DIV_SCALE_F32, Opcode::V_DIV_SCALE_F64, Opcode::V_MAD_U64_U32,
                      Opcode::V_MAD_I64_I32});
}

// The instruction with plain operands: scalar sources s[2:5], vector sources from v0 (pairs at
// v0, v2 and v6), destinations s[20:35] and v[8:11]; memory through the descriptors user data
// holds (a buffer in s[0:3], an image in s[0:7], a sampler in s[8:11]).
void Append(Encoder& e, const SweepCase& c) {
    const Opcode op = c.opcode;
    switch (c.encoding) {
    case InstEncoding::SOP2:
        e.Sop2(op, S(20), S(2), S(4));
        break;
    case InstEncoding::SOPK:
        e.Sopk(op, S(20), 1,
               op == Opcode::S_SETREG_IMM32_B32 ? std::optional<u32>{0} : std::nullopt);
        break;
    case InstEncoding::SOP1:
        e.Sop1(op, S(20), S(2));
        break;
    case InstEncoding::SOPC:
        e.Sopc(op, S(2), S(4));
        break;
    case InstEncoding::SOPP:
        e.Sopp(op, 0);
        break;
    case InstEncoding::VOPC:
        e.Vopc(op, V(0), V(2));
        break;
    case InstEncoding::VOP2:
        if (Among(op, {Opcode::V_MADMK_F32, Opcode::V_MADAK_F32})) {
            e.Vop2(op, V(8), V(0), V(2), 0x3F80'0000u);
        } else if (Among(op, {Opcode::V_READLANE_B32, Opcode::V_WRITELANE_B32})) {
            e.Vop2(op, op == Opcode::V_READLANE_B32 ? S(20) : V(8),
                   op == Opcode::V_READLANE_B32 ? V(0) : S(2), S(3));
        } else {
            e.Vop2(op, V(8), V(0), V(2));
        }
        break;
    case InstEncoding::VOP1:
        e.Vop1(op, op == Opcode::V_READFIRSTLANE_B32 ? S(20) : V(8), V(0));
        break;
    case InstEncoding::VOP3:
        if (c.index < 256) { // the compares write a scalar pair
            e.Vop3(op, S(20), V(0), V(2));
        } else if (HasScalarDestination(op)) {
            e.Vop3b(op, V(8), S(20), V(0), V(2), V(6));
        } else if (Among(op, {Opcode::V_READLANE_B32, Opcode::V_READFIRSTLANE_B32})) {
            e.Vop3(op, S(20), V(0), S(3));
        } else if (op == Opcode::V_WRITELANE_B32) {
            e.Vop3(op, V(8), S(2), S(3));
        } else {
            e.Vop3(op, V(8), V(0), V(2), V(6));
        }
        break;
    case InstEncoding::VOP3P:
        e.Vop3p(op, V(8), V(0), V(2), V(6));
        break;
    case InstEncoding::VINTRP:
        e.Vintrp(op, 8, 0, 0, 0);
        break;
    case InstEncoding::SMRD:
        e.Smrd(op, 20, 0, 1);
        break;
    case InstEncoding::DS:
        e.Ds(op, {.addr = 0, .data0 = 2, .data1 = 6, .vdst = 8});
        break;
    case InstEncoding::MUBUF:
        e.Mubuf(op, {.vaddr = 0, .vdata = 8, .srsrc = 0, .offen = true});
        break;
    case InstEncoding::MTBUF:
        e.Mtbuf(op, {.vaddr = 0, .vdata = 8, .srsrc = 0, .offen = true, .dfmt = 4, .nfmt = 7});
        break;
    case InstEncoding::MIMG:
        e.Mimg(op, {.vaddr = 0, .vdata = 8, .srsrc = 0, .ssamp = 8, .dmask = 1});
        break;
    case InstEncoding::EXP:
        e.Exp({.target = 0, .en = 0xF, .vsrc = {0, 1, 2, 3}, .done = true});
        break;
    default:
        FAIL() << "no form for the encoding of " << Shader::Gcn::NameOf(op);
    }
}

bool IsPixelInstruction(const SweepCase& c) {
    return c.encoding == InstEncoding::VINTRP || c.encoding == InstEncoding::EXP;
}

// A host like the software driver: 8-lane subgroups, 64-bit integers, floats and atomics.
Shader::Profile HostProfile() {
    Shader::Profile profile;
    profile.subgroup_size = 8;
    profile.support_int64 = 1;
    profile.support_float64 = 1;
    profile.support_buffer_int64_atomics = 1;
    profile.support_shared_int64_atomics = 1;
    profile.support_int16 = 1;
    profile.support_float16 = 1;
    profile.max_shared_memory_size = 32768;
    return profile;
}

// Compiles the words as the pipeline cache does and ends the child with the outcome.
[[noreturn]] void CompileAndExit(const std::vector<u32>& code, bool pixel) {
    Shader::RuntimeInfo runtime =
        pixel ? Shader::RuntimeInfo{Shader::SwStage::Fragment, Shader::HwStage::Fs}
              : Shader::RuntimeInfo{Shader::SwStage::Compute, Shader::HwStage::Cs};
    runtime.num_allocated_vgprs = 16;
    runtime.num_user_data = 16;
    if (pixel) {
        runtime.hw_info.fs.num_inputs = 1;
    } else {
        runtime.hw_info.cs.workgroup_size = {64, 1, 1};
        runtime.hw_info.cs.shared_memory_size = 4096;
    }
    Shader::Info info{runtime.hw_stage, runtime.sw_stage, 0};
    const Shader::Profile profile = HostProfile();
    std::vector<u32> spirv;
    try {
        Shader::Pools pools;
        const Shader::IR::Program program =
            Shader::TranslateProgram(code, pools, info, runtime, profile);
        Shader::Backend::Bindings bindings{};
        spirv = Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings);
    } catch (const std::exception& e) {
        std::printf("%s", e.what());
        std::fflush(stdout);
        std::_Exit(RefusedExit);
    }
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::string messages;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&,
                                 const char* message) { messages += message; });
    if (!tools.Validate(spirv)) {
        std::printf("%s", messages.c_str());
        std::fflush(stdout);
        std::_Exit(InvalidExit);
    }
    std::_Exit(CompiledExit);
}

TEST(RecompilerOpcodeSweep, EveryNamedInstructionCompilesOrIsRefused) {
    const std::vector<SweepCase> cases = NamedRows();
    ASSERT_GT(cases.size(), 0u);
    std::vector<std::string> refused;
    for (const SweepCase& c : cases) {
        const std::string name =
            fmt::format("{} (table 0x{:x} row {})", Shader::Gcn::NameOf(c.opcode),
                        static_cast<u32>(c.encoding), c.index);
        Encoder e;
        e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7));
        Append(e, c);
        e.Sopp(Opcode::S_ENDPGM);
        const std::vector<u32> code = e.Words();
        const bool pixel = IsPixelInstruction(c);
        const orvex::test::ChildResult result = orvex::test::RunForked(
            [&] { CompileAndExit(code, pixel); });
        if (result.exit_code == RefusedExit) {
            refused.push_back(fmt::format("{}: {}", name, result.out));
        } else {
            EXPECT_EQ(result.exit_code, CompiledExit)
                << name << ": " << (result.exit_code == InvalidExit ? "invalid module: " : "")
                << orvex::test::DescribeChild(result);
        }
    }
    std::string list;
    for (const std::string& line : refused) {
        list += line + "\n";
    }
    std::printf("Refused, %zu of %zu:\n%s", refused.size(), cases.size(), list.c_str());
}

} // namespace
