// orvex-shader compile as its users run it: a module the validator accepts, the refusals, and the
// recompiler's dumps written only when they are switched on.
#include <filesystem>
#include <set>
#include <string>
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
