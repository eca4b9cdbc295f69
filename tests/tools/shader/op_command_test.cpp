// orvex-shader op: one IR operation's emitter on the software driver, its arguments in hex and its
// result as 32-bit words on stdout, and its refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/gpu_stop.h"

namespace {

using namespace orvex::test;

ChildResult RunOp(const std::vector<std::string>& args) {
    std::vector<std::string> command{"op"};
    command.insert(command.end(), args.begin(), args.end());
    return RunChild(ORVEX_SHADER_TOOL_PATH, command);
}

struct PrintCase {
    std::vector<std::string> args;
    const char* out;
};

TEST(ShaderToolOp, PrintsTheResultWords) {
    const PrintCase cases[] = {
        {{"FPAdd32", "3fc00000", "0x40100000"}, "0x40700000\n"},
        // A 64-bit argument is one number; the result's words come low first.
        {{"UnpackUint2x32", "200000001"}, "0x00000001 0x00000002\n"},
        {{"IAdd64", "ffffffff", "1"}, "0x00000000 0x00000001\n"},
        // Vectors are their components joined by commas; index immediates are numbers too.
        {{"CompositeExtractU32x4", "1,2,3,4", "3"}, "0x00000004\n"},
        {{"PackUnorm2_10_10_10", "3f800000,3f000000,0,3f800000"}, "0xc00803ff\n"},
        {{"UnpackHalf2x16", "c0003c00"}, "0x3f800000 0xc0000000\n"},
        {{"IAddCarry32", "ffffffff", "2"}, "0x00000001 0x00000001\n"},
        {{"FPOrdLessThan32", "bf800000", "0"}, "0x00000001\n"},
        // Memory starts zeroed; an operation without a result prints an empty line.
        {{"BufferAtomicIAdd32", "0", "3", "5"}, "0x00000000\n"},
        {{"WriteSharedU32", "0", "5"}, "\n"},
    };
    for (const PrintCase& c : cases) {
        const ChildResult r = RunOp(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

TEST(ShaderToolOp, RefusesWhatItCannotRun) {
    struct Refusal {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    };
    const Refusal refusals[] = {
        {{}, 2, "Usage: orvex-shader op NAME ARG...\n"},
        {{"FPAdd32", "1"}, 2, "ERROR: FPAdd32 takes 2 arguments, 1 given\n"},
        {{"NoSuchOpcode"}, 1, "ERROR: no emitter for IR opcode NoSuchOpcode\n"},
        {{"FPAdd32", "1", "x"}, 1, "ERROR: argument 2 of FPAdd32 (\"x\") is not a hex number of its type\n"},
        {{"FPAdd32", "100000000", "1"}, 1,
         "ERROR: argument 1 of FPAdd32 (\"100000000\") is not a hex number of its type\n"},
        {{"CompositeExtractU32x4", "1,2,3", "0"}, 1,
         "ERROR: argument 1 of CompositeExtractU32x4 (\"1,2,3\") is not 4 hex numbers joined by commas\n"},
    };
    for (const Refusal& c : refusals) {
        const ChildResult r = RunOp(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << DescribeChild(r);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(ShaderToolOp, OpcodesGoneBeforeEmissionStop) {
    const ChildResult r = RunOp({"MaskedBitCount32", "1", "2", "0"});
    EXPECT_EQ(GpuStopReason(r), "Unreachable code!\nUnreachable instruction") << DescribeChild(r);
}

} // namespace
