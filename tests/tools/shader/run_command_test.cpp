// orvex-shader run on the software Vulkan driver: buffers from raw V#s in user data, constants
// reached through nested tables, workgroup ids after the user data, and the refusals.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/gcn_encoder.h"

namespace {

using namespace orvex::test;
using namespace orvex::test::gcn;

std::string Words(u32 count, const auto& value_of) {
    std::string text;
    for (u32 i = 0; i < count; ++i) {
        text += fmt::format(" 0x{:08x}", value_of(i));
    }
    return text;
}

class RunCommand : public testing::Test {
protected:
    // The buffer lines of a run; the device's status lines come before them.
    static std::string Buffers(const std::string& out) {
        const auto at = out.find("buffer 0:");
        return at == std::string::npos ? out : out.substr(at);
    }
    ChildResult Run(const Encoder& e, std::vector<std::string> options) {
        const std::string code = dir.Write("code.bin", WordBytes(e.Words()));
        std::vector<std::string> args{"run"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(code);
        return RunChild(ORVEX_SHADER_TOOL_PATH, args);
    }
    TempDir dir;
};

// buffer[id] = id + 5 for the 64 invocations.
TEST_F(RunCommand, StoresThroughARawBufferFromUserData) {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
        .Vop2(Opcode::V_LSHLREV_B32, V(1), Int(2), V(0))
        .Vop2(Opcode::V_ADD_I32, V(2), Int(5), V(0))
        .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 1, .vdata = 2, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    const auto result = Run(e, {"--buffer", "64"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(Buffers(result.out), "buffer 0:" + Words(64, [](u32 i) { return i + 5; }) + "\n");
}

// Two workgroups of 4 write the group id (s16, after the user data) plus the word that table 1
// leads to through table 0; buffer 1 keeps its initial words.
TEST_F(RunCommand, ReachesConstantsThroughNestedTablesAndReadsTheGroupId) {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
        .Smrd(Opcode::S_LOAD_DWORDX2, 10, 8, 0) // s[10:11] = table 0's address from table 1
        .Sopp(Opcode::S_WAITCNT)
        .Smrd(Opcode::S_LOAD_DWORD, 12, 10, 1) // s12 = table 0's word 1
        .Sopp(Opcode::S_WAITCNT)
        .Sop2(Opcode::S_ADD_U32, S(12), S(12), S(16))
        .Sop2(Opcode::S_LSHL_B32, S(13), S(16), Int(2))
        .Vop2(Opcode::V_ADD_I32, V(3), S(13), V(0))
        .Vop2(Opcode::V_LSHLREV_B32, V(1), Int(2), V(3))
        .Vop1(Opcode::V_MOV_B32, V(2), S(12))
        .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 1, .vdata = 2, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    const auto result = Run(e, {"--local", "4,1,1", "--groups", "2,1,1", "--buffer", "8",
                                "--buffer", "2=0x11,0x22", "--table", "0x100,0x200",
                                "--table", "8=@0"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(Buffers(result.out), "buffer 0:" + Words(8, [](u32 i) { return 0x200 + i / 4; }) +
                              "\nbuffer 1: 0x00000011 0x00000022\n");
}

// buffer[id] = user data 5 + the word its neighbour lane left in LDS.
TEST_F(RunCommand, TakesUserDataAndSharedMemoryFromTheCommandLine) {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7))
        .Sop1(Opcode::S_MOV_B32, M0, Int(-1))
        .Vop2(Opcode::V_LSHLREV_B32, V(1), Int(2), V(0))
        .Ds(Opcode::DS_WRITE_B32, {.addr = 1, .data0 = 0})
        .Vop2(Opcode::V_XOR_B32, V(2), Int(1), V(0))
        .Vop2(Opcode::V_LSHLREV_B32, V(2), Int(2), V(2))
        .Ds(Opcode::DS_READ_B32, {.addr = 2, .vdst = 3})
        .Sopp(Opcode::S_WAITCNT)
        .Vop2(Opcode::V_ADD_I32, V(3), S(5), V(3))
        .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 1, .vdata = 3, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    const auto result =
        Run(e, {"--local", "4,1,1", "--lds", "16", "--ud", "5=0x30", "--buffer", "4"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(Buffers(result.out), "buffer 0: 0x00000031 0x00000030 0x00000033 0x00000032\n");
}

TEST_F(RunCommand, RefusesBadOptions) {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7)).Sopp(Opcode::S_ENDPGM);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--groups", "1,1"}, {"--buffer", "0"}, {"--ud", "16=1"},
          {"--table", "15=1"}, {"--buffer", "2=1,2,3"}}) {
        SCOPED_TRACE(options[0] + " " + options[1]);
        const auto result = Run(e, options);
        EXPECT_EQ(result.exit_code, 2) << result.err;
    }
}

} // namespace
