// orvex-shader compile as its users run it: a module the validator accepts, the refusals, and the
// recompiler's dumps written only when they are switched on.
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/gcn_encoder.h"

namespace {

using namespace orvex::test;
using namespace orvex::test::gcn;

// A compute shader with a counted loop.
Encoder LoopShader() {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))           // 0x0
        .Sop1(Opcode::S_MOV_B32, S(0), Int(0))         // 0x8
        .Sop2(Opcode::S_ADD_U32, S(0), S(0), Int(1))   // 0xc
        .Vop2(Opcode::V_ADD_I32, V(1), Int(1), V(1))   // 0x10
        .Sopc(Opcode::S_CMP_LT_U32, S(0), Int(4))      // 0x14
        .Sopp(Opcode::S_CBRANCH_SCC1, 0xFFFC)          // 0x18: back to 0xc
        .Sopp(Opcode::S_ENDPGM);
    return e;
}

std::set<std::string> FilesBelow(const std::string& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
        if (entry.is_regular_file()) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

class CompileCommand : public testing::Test {
protected:
    ChildResult Compile(std::vector<std::string> extra, const ChildOptions& options = {}) {
        const std::string code = dir.Write("code.bin", WordBytes(LoopShader().Words()));
        std::vector<std::string> args{"compile"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {code, "-o", dir / "out.spv"});
        return RunChild(ORVEX_SHADER_TOOL_PATH, args, options);
    }
    TempDir dir;
};

TEST_F(CompileCommand, WritesAModuleTheValidatorAccepts) {
    const auto result = Compile({});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string module = ReadFile(dir / "out.spv");
    ASSERT_GE(module.size(), 20u);
    EXPECT_EQ(module.substr(0, 4), std::string("\x03\x02\x23\x07", 4)); // the SPIR-V magic
    const auto valid = RunChild("/usr/bin/spirv-val", {"--target-env", "vulkan1.3", dir / "out.spv"});
    EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
}

// Instructions that once stopped the compile, each in a compute shader of its own (the depth
// export in a pixel stage) with a buffer V# in s[0:3] and an image's T# in s[4:11]: each compiles
// to a module the validator accepts.
TEST_F(CompileCommand, InstructionsThatOnceStoppedTheCompileGiveValidModules) {
    const auto vop3 = [](Opcode op) {
        return [op](Encoder& e) { e.Vop3(op, V(8), V(0), V(2), V(4)); };
    };
    const auto vop1 = [](Opcode op) { return [op](Encoder& e) { e.Vop1(op, V(8), V(0)); }; };
    const auto ds = [](Opcode op) {
        return [op](Encoder& e) { e.Ds(op, {.addr = 0, .data0 = 2, .data1 = 4, .vdst = 8}); };
    };
    const auto image = [](Opcode op) {
        return [op](Encoder& e) {
            e.Mimg(op, {.vaddr = 0, .vdata = 8, .srsrc = 4, .ssamp = 12, .dmask = 1});
        };
    };
    const std::vector<std::tuple<const char*, std::function<void(Encoder&)>, const char*>> cases{
        {"V_MIN_F64", vop3(Opcode::V_MIN_F64), "cs"},
        {"V_SQRT_F64", vop1(Opcode::V_SQRT_F64), "cs"},
        {"V_RSQ_F64", vop1(Opcode::V_RSQ_F64), "cs"},
        {"V_TRUNC_F64", vop1(Opcode::V_TRUNC_F64), "cs"},
        {"V_CEIL_F64", vop1(Opcode::V_CEIL_F64), "cs"},
        {"V_RNDNE_F64", vop1(Opcode::V_RNDNE_F64), "cs"},
        {"V_LDEXP_F64", vop3(Opcode::V_LDEXP_F64), "cs"},
        {"V_TRIG_PREOP_F64", vop3(Opcode::V_TRIG_PREOP_F64), "cs"},
        {"V_MAD_I64_I32",
         [](Encoder& e) { e.Vop3b(Opcode::V_MAD_I64_I32, V(8), S(20), V(0), V(2), V(4)); }, "cs"},
        {"BUFFER_ATOMIC_ADD_X2",
         [](Encoder& e) {
             e.Mubuf(Opcode::BUFFER_ATOMIC_ADD_X2,
                     {.vaddr = 0, .vdata = 2, .srsrc = 0, .offen = true, .glc = true});
         },
         "cs"},
        {"DS_MIN_RTN_F32", ds(Opcode::DS_MIN_RTN_F32), "cs"},
        {"DS_MAX_F32", ds(Opcode::DS_MAX_F32), "cs"},
        {"DS_MSKOR_B32", ds(Opcode::DS_MSKOR_B32), "cs"},
        {"DS_WRAP_RTN_B32", ds(Opcode::DS_WRAP_RTN_B32), "cs"},
        {"DS_READ_B128", ds(Opcode::DS_READ_B128), "cs"},
        {"DS_WRITE_B96", ds(Opcode::DS_WRITE_B96), "cs"},
        {"IMAGE_GATHER4_C_L", image(Opcode::IMAGE_GATHER4_C_L), "cs"},
        {"IMAGE_GATHER4_B", image(Opcode::IMAGE_GATHER4_B), "cs"},
        {"S_QUADMASK_B64", [](Encoder& e) { e.Sop1(Opcode::S_QUADMASK_B64, S(20), S(2)); }, "cs"},
        {"S_MOVRELS_B32", [](Encoder& e) { e.Sop1(Opcode::S_MOVRELS_B32, S(20), S(2)); }, "cs"},
        {"S_MOVRELD_B32", [](Encoder& e) { e.Sop1(Opcode::S_MOVRELD_B32, S(20), S(2)); }, "cs"},
        {"S_WQM_B64", [](Encoder& e) { e.Sop1(Opcode::S_WQM_B64, S(20), S(2)); }, "cs"},
        {"V_SAD_U8", vop3(Opcode::V_SAD_U8), "cs"},
        {"V_MSAD_U8", vop3(Opcode::V_MSAD_U8), "cs"},
        {"V_LERP_U8", vop3(Opcode::V_LERP_U8), "cs"},
        {"V_EXP_LEGACY_F32", vop1(Opcode::V_EXP_LEGACY_F32), "cs"},
        {"BUFFER_WBINVL1", [](Encoder& e) { e.Mubuf(Opcode::BUFFER_WBINVL1, {}); }, "cs"},
        {"S_DCACHE_INV", [](Encoder& e) { e.Smrd(Opcode::S_DCACHE_INV, 0, 0, 0); }, "cs"},
        {"S_ICACHE_INV", [](Encoder& e) { e.Sopp(Opcode::S_ICACHE_INV); }, "cs"},
        {"S_SLEEP", [](Encoder& e) { e.Sopp(Opcode::S_SLEEP, 2); }, "cs"},
        {"depth-only exp mrtz",
         [](Encoder& e) { e.Exp({.target = 8, .en = 0x1, .vsrc = {0, 0, 0, 0}, .done = true}); },
         "fs"},
    };
    for (const auto& [name, body, stage] : cases) {
        SCOPED_TRACE(name);
        Encoder e;
        e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7));
        body(e);
        e.Sopp(Opcode::S_ENDPGM);
        const std::string code = dir.Write("one.bin", WordBytes(e.Words()));
        const auto result = RunChild(ORVEX_SHADER_TOOL_PATH,
                                     {"compile", "--stage", stage, "--ud", "0=0x10000", "--ud",
                                      "2=256", code, "-o", dir / "one.spv"});
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const auto valid =
            RunChild("/usr/bin/spirv-val", {"--target-env", "vulkan1.3", dir / "one.spv"});
        EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
    }
}

TEST_F(CompileCommand, RefusesUnknownStagesAndMissingOutputs) {
    EXPECT_EQ(Compile({"--stage", "xs"}).exit_code, 2);
    const auto no_output = RunChild(ORVEX_SHADER_TOOL_PATH, {"compile", dir / "code.bin"});
    EXPECT_EQ(no_output.exit_code, 2);
    EXPECT_NE(no_output.err.find(
                  "Usage: orvex-shader compile [--stage NAME] [--ud REG=VALUE]... FILE -o OUT"),
              std::string::npos)
        << no_output.err;
}

// A store through a V# in s[0:3]: the descriptor comes from user data, which --ud fills.
TEST_F(CompileCommand, DescriptorsResolveFromTheUserData) {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
        .Vop1(Opcode::V_MOV_B32, V(1), Int(5))
        .Vop2(Opcode::V_LSHLREV_B32, V(2), Int(2), V(0))
        .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 2, .vdata = 1, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    const std::string code = dir.Write("store.bin", WordBytes(e.Words()));
    for (const std::vector<std::string>& ud :
         {std::vector<std::string>{}, {"--ud", "0=0x10000", "--ud", "2=256"}}) {
        std::vector<std::string> args{"compile"};
        args.insert(args.end(), ud.begin(), ud.end());
        args.insert(args.end(), {code, "-o", dir / "store.spv"});
        const auto result = RunChild(ORVEX_SHADER_TOOL_PATH, args);
        ASSERT_EQ(result.exit_code, 0) << result.err;
        const auto valid =
            RunChild("/usr/bin/spirv-val", {"--target-env", "vulkan1.3", dir / "store.spv"});
        EXPECT_EQ(valid.exit_code, 0) << valid.out << valid.err;
    }
    for (const char* bad : {"16=1", "0", "x=1"}) {
        const auto result =
            RunChild(ORVEX_SHADER_TOOL_PATH, {"compile", "--ud", bad, code, "-o", dir / "x.spv"});
        EXPECT_EQ(result.exit_code, 2) << bad;
        EXPECT_NE(result.err.find(std::string{"ERROR: bad user data \""} + bad + "\""),
                  std::string::npos)
            << result.err;
    }
}

TEST_F(CompileCommand, DumpsFourProgramsOnlyWhenSwitchedOn) {
    const TempDir user;
    ChildOptions off;
    off.env["ORVEX_GPU_USER_DIR"] = user.path();
    off.env["ORVEX_DUMP_SHADERS"] = std::nullopt;
    ASSERT_EQ(Compile({}, off).exit_code, 0);
    EXPECT_EQ(FilesBelow(user / "shader"), std::set<std::string>{});

    ChildOptions on = off;
    on.env["ORVEX_DUMP_SHADERS"] = "1";
    const auto result = Compile({}, on);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::set<std::string> programs;
    for (const std::string& name : FilesBelow(user / "shader/dumps")) {
        if (name.ends_with("irprogram.txt")) {
            programs.insert(name);
        }
    }
    EXPECT_EQ(programs, (std::set<std::string>{
                            "cs_0x0000000000000000.irprogram.txt",
                            "cs_0x0000000000000000.pre-lower-phi.irprogram.txt",
                            "cs_0x0000000000000000.pre-res-discover.irprogram.txt",
                            "cs_0x0000000000000000.pre-res-patch.irprogram.txt",
                        }));
}

} // namespace
