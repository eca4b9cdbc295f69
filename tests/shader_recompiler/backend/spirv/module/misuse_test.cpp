// Misuse of the builder is an assertion stop of the GPU side: Critical "Debug" line with the
// reason, then the STOP line and exit code 23.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

// An assertion stop ends the whole process, so each case runs in its own child and the loop can go
// on to the next one.
TEST(SpirvModuleMisuse, StopsWithTheReason) {
    // The name must be a key of the probe's case table, otherwise the child exits with 2. Ids in a
    // reason follow from the order in which the probe creates things: the phi cases name %7
    // because Open uses %1 to %5 and the extra label takes %6.
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"unplaced-label", "Assemble: label %6 was never placed"},
        {"unpatched-phi", "Assemble: deferred phi %7 was never patched"},
        {"undefined-forward-id", "Assemble: forward id %6 was never defined"},
        {"open-function", "Assemble: function %4 is still open"},
        {"code-after-terminator", "OpIAdd: no block is open"},
        {"block-without-terminator", "AddLabel: block %5 has no terminator before label %6"},
        {"label-placed-twice", "AddLabel: %6 is not a label allocated by OpLabel and not yet placed"},
        {"null-operand", "OpIAdd: operand 3 is the null id"},
        {"foreign-id", "OpTypeVector: the component type is %42, an id this module never made"},
        {"constant-out-of-range", "Constant: 300 does not fit the 8-bit type %1"},
        {"integer-for-float-constant", "Constant: integer 3 for the float type %1"},
        {"float-for-integer-constant", "Constant: float value 1.5 for the integer type %1"},
        {"constant-of-non-scalar-type", "Constant: %1 is not an integer or float type"},
        {"image-operand-count", "OpImageSampleExplicitLod: mask 0x2 takes 1 operands, 0 given"},
        {"patch-inside-function", "PatchDeferredPhi: function %4 is still open"},
        {"phi-patched-with-null", "PatchDeferredPhi: operand 0 of phi %7 gets the null id"},
        {"conflicting-decoration",
         "OpDecorate: %2 is decorated with ArrayStride 4 already; ArrayStride 8 conflicts"},
        {"conflicting-member-decoration",
         "OpMemberDecorate: member 1 of %2 is decorated with Offset 4 already; Offset 16 conflicts"},
    };
    for (const auto& c : cases) {
        const auto r = orvex::test::RunChild(SPIRV_MISUSE_PROBE_PATH, {c.name},
                                             {.env = {{"ORVEX_GPU_LOG", std::nullopt}}});
        // Tells the stop apart from the probe's own exits, 2 for an unknown case and 0 for a
        // misuse that went through. The child's stderr is printed on a mismatch.
        EXPECT_EQ(r.exit_code, 23) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find("<Critical>"), std::string::npos) << c.name << "\n" << r.err;
        // Joining the heading and the reason requires the reason to begin right on the line after
        // the heading, so the same words elsewhere in the log do not count.
        EXPECT_NE(r.err.find(std::string("Assertion Failed!\n") + c.reason), std::string::npos)
            << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find("STOP: GPU library assertion failed (see GPU log above)"),
                  std::string::npos)
            << c.name;
    }
}

} // namespace
