// orvex-shader as its users run it: word files in, one line per item out, and its refusals.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/gcn_encoder.h"
#include "tests/support/gpu_stop.h"

namespace {

using namespace orvex::test;
using namespace orvex::test::gcn;

ChildResult RunTool(const std::vector<std::string>& args) {
    return RunChild(ORVEX_SHADER_TOOL_PATH, args);
}

class ShaderTool : public testing::Test {
protected:
    std::string WriteWords(const Encoder& encoder) {
        return dir.Write("code.bin", WordBytes(encoder.Words()));
    }
    TempDir dir;
};

TEST_F(ShaderTool, DecodePrintsOffsetNameLengthAndOperands) {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(0x1234))
        .Vop2(Opcode::V_ADD_F32, V(1), S(2), V(3))
        .Vop3(Opcode::V_MAD_F32, V(1), V(2), Float(-0.5f), V(4), {.abs = 4, .neg = 1})
        .Vopc(Opcode::V_CMP_GT_F32, Int(-3), V(2))
        .Smrd(Opcode::S_LOAD_DWORDX4, 8, 2, 4)
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_XYZW, {.vaddr = 0, .vdata = 4, .srsrc = 8})
        .Exp({.target = 32, .vsrc = {4, 5, 6, 7}})
        .Sopp(Opcode::S_ENDPGM);
    const auto result = RunTool({"decode", WriteWords(e)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "0x0000 S_MOV_B32 8 vcc_hi, 0x00001234\n"
                          "0x0008 V_ADD_F32 4 v1, s2, v3\n"
                          "0x000c V_MAD_F32 8 v1, -v2, -0.5, |v4|\n"
                          "0x0014 V_CMP_GT_F32 4 vcc_lo, -3, v2\n"
                          "0x0018 S_LOAD_DWORDX4 4 s8, s1\n"
                          "0x001c BUFFER_LOAD_FORMAT_XYZW 8 v0, v4, s2, 0\n"
                          "0x0024 EXP 8 v4, v5, v6, v7\n"
                          "0x002c S_ENDPGM 4\n");
}

TEST_F(ShaderTool, DecodeOfCutCodeIsRefusedWithTheOffset) {
    Encoder e;
    e.Sopp(Opcode::S_NOP).Word(0xD2820401); // a VOP3 word without its second word
    const auto result = RunTool({"decode", WriteWords(e)});
    EXPECT_EQ(result.out, "0x0000 S_NOP 4\n");
    EXPECT_EQ(result.exit_code, 1) << DescribeChild(result);
    EXPECT_EQ(result.err, "ERROR: instruction at byte offset 0x4 runs past the end of the code at "
                          "byte offset 0x8\n");
}

TEST_F(ShaderTool, CfgPrintsTheDotText) {
    Encoder e;
    e.Sopp(Opcode::S_CBRANCH_SCC0, 1).Sopp(Opcode::S_NOP).Sopp(Opcode::S_ENDPGM);
    const auto result = RunTool({"cfg", WriteWords(e)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "digraph shader {\n"
                          "\tsubgraph cluster_0 {\n"
                          "\t\tnode [style=filled];\n"
                          "\t\t\"0x0\";\n"
                          "\t\t\"0x0\"->\"0x8\" [label=\"Scc0\"]\n"
                          "\t\t\"0x0\"->\"0x4\"\n"
                          "\t\t\"0x4\";\n"
                          "\t\t\"0x4\"->\"0x8\"\n"
                          "\t\t\"0x8\";\n"
                          "\t\t\"0x8\"->N0;\n"
                          "\t\tN0 [label=\"Exit\"][shape=square][style=stripped];\n"
                          "\t\tlabel = \"main\";\n"
                          "\t}\n"
                          "\tStart -> \"0x0\";\n"
                          "\tStart [shape=diamond];\n"
                          "}\n");
}

TEST_F(ShaderTool, FetchPrintsTheParse) {
    Encoder e;
    e.Smrd(Opcode::S_LOAD_DWORDX4, 8, 4, 3)
        .Vop2(Opcode::V_ADD_I32, V(3), S(7), V(3))
        .Mtbuf(Opcode::TBUFFER_LOAD_FORMAT_XY,
               {.vaddr = 3, .vdata = 4, .srsrc = 8, .offset = 0x104, .dfmt = 11, .nfmt = 7})
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_X, {.vdata = 6, .srsrc = 12})
        .Sop1(Opcode::S_SETPC_B64, S(0), S(0))
        .Word(0xFFFFFFFF);
    const auto result = RunTool({"fetch", WriteWords(e)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "fetch 28 255 7\n"
                          "attr 0 4 2 4 3 3 4 11 7\n"
                          "attr 1 6 1 0 0 0 0 0 0\n");
}

TEST_F(ShaderTool, FetchWithoutReturnIsRefused) {
    Encoder e;
    e.Sopp(Opcode::S_NOP);
    const auto result = RunTool({"fetch", WriteWords(e)});
    EXPECT_EQ(result.exit_code, 1) << DescribeChild(result);
    EXPECT_EQ(result.err, "ERROR: fetch shader: no S_SETPC_B64 in its first 4 bytes\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(ShaderTool, CopyPrintsTheRingMapAndCounts) {
    Encoder e;
    e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(0))
        .Sopk(Opcode::S_MOVK_I32, S(2), 0x400)
        .Mubuf(Opcode::BUFFER_LOAD_DWORD, {.vdata = 5, .srsrc = 8, .soffset = S(2), .offset = 16})
        .Mubuf(Opcode::BUFFER_LOAD_DWORD, {.vdata = 4, .srsrc = 8, .offset = 0})
        .Exp({.target = 33, .en = 0b0011, .vsrc = {4, 5, 0, 0}})
        .Sopp(Opcode::S_ENDPGM);
    const auto result = RunTool({"copy", WriteWords(e)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "ring 0 33 0\n"
                          "ring 1040 33 1\n"
                          "counts 2 16 2\n");
}

TEST_F(ShaderTool, RefusesBadFilesAndArguments) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    const std::string odd = dir.Write("odd.bin", "12345");
    const std::vector<Case> cases{
        {{}, 2, "Usage: orvex-shader SUBCOMMAND ARG...\n"},
        {{"unknown"}, 2, "orvex-shader: unknown subcommand \"unknown\"\n"},
        {{"decode"}, 2, "Usage: orvex-shader decode FILE\n"},
        {{"cfg", "a", "b"}, 2, "Usage: orvex-shader cfg FILE\n"},
        {{"fetch"}, 2, "Usage: orvex-shader fetch FILE\n"},
        {{"copy"}, 2, "Usage: orvex-shader copy FILE\n"},
        {{"decode", dir / "missing.bin"}, 1,
         "ERROR: cannot open " + dir / "missing.bin" + ": No such file or directory\n"},
        {{"decode", odd}, 1, "ERROR: " + odd + " holds 5 bytes, not a whole number of 32-bit words\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        const auto result = RunTool(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
        EXPECT_EQ(result.out, "");
    }
}

// The dump's lines without the instruction addresses, which change from run to run.
std::string WithoutAddresses(const std::string& text) {
    return std::regex_replace(text, std::regex{"\\[[0-9a-f]{16}\\] "}, "");
}

TEST_F(ShaderTool, TranslatePrintsEachBlockAfterTranslation) {
    Encoder e;
    e.Sopc(Opcode::S_CMP_EQ_U32, S(0), S(1))
        .Sopp(Opcode::S_CBRANCH_SCC1, 1)
        .Sop1(Opcode::S_MOV_B32, S(2), Int(1))
        .Sopp(Opcode::S_ENDPGM);
    const std::string file = WriteWords(e);
    const auto result = RunTool({"translate", file});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(WithoutAddresses(result.out),
              "Block $0 predecessors []\n"
              "         Prologue\n"
              "         SetExec #true\n"
              "%4     = GetAttributeU32 LocalInvocationId, #0 (uses: 1)\n"
              "         SetVectorRegister VGPR0, %4\n"
              "%5     = GetAttributeU32 LocalInvocationId, #1 (uses: 1)\n"
              "         SetVectorRegister VGPR1, %5\n"
              "%6     = GetAttributeU32 LocalInvocationId, #2 (uses: 1)\n"
              "         SetVectorRegister VGPR2, %6\n"
              "%7     = GetScalarRegister SGPR0 (uses: 1)\n"
              "%8     = GetScalarRegister SGPR1 (uses: 1)\n"
              "%9     = IEqual32 %7, %8 (uses: 1)\n"
              "         SetScc %9\n"
              "%10    = GetScc (uses: 1)\n"
              "%11    = ConditionRef %10 (uses: 0)\n"
              "\n"
              "Block $1 predecessors [$0]\n"
              "         SetScalarRegister SGPR2, #1\n"
              "\n"
              "Block $2 predecessors [$0, $1]\n"
              "\n");
    // The fragment stage without inputs has only the common prologue.
    const auto fragment = RunTool({"translate", "--stage", "fs", file});
    EXPECT_EQ(fragment.exit_code, 0) << fragment.err;
    const std::string start = "Block $0 predecessors []\n"
                              "         Prologue\n"
                              "         SetExec #true\n"
                              "%4     = GetScalarRegister SGPR0";
    EXPECT_EQ(WithoutAddresses(fragment.out).substr(0, start.size()), start);
}

TEST_F(ShaderTool, EvalPrintsTheRegistersTheProgramWrites) {
    Encoder e;
    e.Sop2(Opcode::S_ADD_U32, S(1), S(2), S(3))
        .Vop2(Opcode::V_ADD_F32, V(0), V(1), V(2))
        .Vopc(Opcode::V_CMP_GT_F32, V(0), V(1))
        .Sop1(Opcode::S_MOV_B32, M0, Int(10))
        .Sop1(Opcode::S_MOV_B64, S(6), ExecLo)
        .Sop1(Opcode::S_MOV_B64, ExecLo, S(8))
        .Sopp(Opcode::S_ENDPGM);
    const auto result = RunTool({"eval", "s2=0xffffffff", "s3=1", "v1=0x3F800000",
                                 "v2=1073741824", "s8=1", WriteWords(e)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "s1=0x00000000\n"
                          "s6=0x00000001\n"
                          "s7=0x00000000\n"
                          "v0=0x40400000\n"
                          "vcc=0x0000000000000001\n"
                          "exec=0x0000000000000001\n"
                          "m0=0x0000000a\n"
                          "scc=1\n");
}

// Shared memory starts zero; the dwords the program wrote follow the registers.
TEST_F(ShaderTool, EvalRunsSharedMemoryPrograms) {
    Encoder e;
    e.Ds(Opcode::DS_WRITE2_B32, {.addr = 0, .data0 = 1, .data1 = 2, .offset0 = 1, .offset1 = 3})
        .Ds(Opcode::DS_ADD_RTN_U32, {.addr = 0, .data0 = 1, .vdst = 3, .offset0 = 4})
        .Ds(Opcode::DS_READ_B32, {.addr = 0, .vdst = 4, .offset0 = 8})
        .Sopp(Opcode::S_ENDPGM);
    const auto result = RunTool({"eval", "v0=0x10", "v1=5", "v2=0x1234", WriteWords(e)});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "v3=0x00000005\n"
                          "v4=0x00000000\n"
                          "lds[0x0014]=0x0000000a\n"
                          "lds[0x001c]=0x00001234\n");
}

TEST_F(ShaderTool, EvalRefusesBadRegistersAndReportsFailures) {
    const std::string file = WriteWords(Encoder{}.Sop1(Opcode::S_NOT_B32, S(0), S(1)).Sopp(Opcode::S_ENDPGM));
    for (const std::string bad : {"q1=1", "s104=1", "v256=0", "s01=1", "s0=0x100000000", "v0=abc",
                                  "scc=2", "m0", "exec=-1"}) {
        SCOPED_TRACE(bad);
        const auto result = RunTool({"eval", bad, file});
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, "ERROR: cannot set a register from \"" + bad + "\"\n");
        EXPECT_EQ(result.out, "");
    }
    const auto usage = RunTool({"eval"});
    EXPECT_EQ(usage.exit_code, 2);
    EXPECT_EQ(usage.err, "Usage: orvex-shader eval [REG=VALUE]... FILE\n");

    // An instruction without a translation: logged, then the run is refused.
    const auto missing = RunTool(
        {"eval", WriteWords(Encoder{}.Sop1(Opcode::S_BREV_B64, S(0), S(2)).Sopp(Opcode::S_ENDPGM))});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("Unknown opcode S_BREV_B64"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("ERROR: Shader translation has failed\n"), std::string::npos);
    EXPECT_EQ(missing.out, "");
    const auto missing_ir = RunTool({"translate", dir / "code.bin"});
    EXPECT_EQ(missing_ir.exit_code, 1);
    EXPECT_NE(missing_ir.out.find("Block $0"), std::string::npos);

    // A program that never ends for its inputs: SCC stays set, so the branch goes back.
    Encoder loop;
    loop.Sopc(Opcode::S_CMP_EQ_U32, S(0), S(0))
        .Sopp(Opcode::S_CBRANCH_SCC1, 0xFFFE)
        .Sopp(Opcode::S_ENDPGM);
    const auto endless = RunTool({"eval", WriteWords(loop)});
    EXPECT_EQ(endless.exit_code, 1);
    EXPECT_EQ(endless.err, "ERROR: the program runs on past the block limit\n");

    const auto stage = RunTool({"translate", "--stage", "xs", file});
    EXPECT_EQ(stage.exit_code, 2);
    EXPECT_EQ(stage.err, "ERROR: unknown stage \"xs\"\n");
    EXPECT_EQ(RunTool({"translate"}).err, "Usage: orvex-shader translate [--stage NAME] FILE\n");
}

} // namespace
