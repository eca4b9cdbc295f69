// Every invariant stop of the passes, each in a child process: the reason logged at Critical under
// "Debug", the STOP line, exit code 23.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

// Each row launches the probe executable once with `probe` as its only argument. All strings in
// `expected` must occur in the child's stderr, but each is searched on its own, so their order is
// not checked.
struct StopCase {
    const char* probe;
    std::vector<std::string> expected; // substrings of stderr
};

// The newline is part of the text: a row that appends its reason checks that the reason starts on
// the very next line. Rows that list the two as separate strings, such as phi_closed_cycle, accept
// anything in between.
const std::string UNREACHABLE = "Unreachable code!\n";
const std::string FAILED = "Assertion Failed!\n";

const std::vector<StopCase> STOPS{
    {"ssa_virtual_f64", {UNREACHABLE + "Unknown virtual reg type F64"}},
    {"ssa_virtual_u16", {UNREACHABLE + "Unknown virtual reg type U16"}},
    {"fold_not_u32", {FAILED + "Incompatible types U1 and U32"}},
    {"fold_discard_u32", {FAILED + "Incompatible types U1 and U32"}},
    {"phi_closed_cycle", {"Assertion Failed!", "phi_simplification_pass.cpp"}},
    {"lower_goto_phi", {UNREACHABLE + "Unknown reg type 366"}},
    {"class_mask_zeros", {"Unreachable code!", "LowerCmpClass"}},
    {"class_mask_opaque", {FAILED + "Unable to resolve compare operation"}},
    {"wave64_unmatched_end_if", {"Assertion Failed!", "FindUniformBlocks"}},
    {"barrier_repeat_outside_divergence", {"Assertion Failed!", "SharedMemoryBarrierPass"}},
    {"validation",
     {FAILED + "Invalid IR after a test:\n  IAdd32 #1 of $0: argument 1 has type F32, expected U32"}},
};

TEST(PassStops, EachStopsTheProcessWithItsReason) {
    // A stop ends its process, so each row needs a child of its own. The checks are EXPECT, not
    // ASSERT, so one failing row does not hide the rows after it.
    for (const StopCase& c : STOPS) {
        const auto result = orvex::test::RunChild(ORVEX_PASSES_PROBE_PATH, {c.probe});
        EXPECT_EQ(result.exit_code, 23) << c.probe << "\n" << result.out << result.err;
        // find gives npos when the text is absent, so this line demands absence while the searches
        // in stderr demand presence.
        EXPECT_EQ(result.out.find("returned"), std::string::npos) << c.probe;
        EXPECT_NE(result.err.find("<Critical> "), std::string::npos) << c.probe;
        EXPECT_NE(result.err.find("STOP: GPU library assertion failed (see GPU log above)"),
                  std::string::npos)
            << c.probe;
        for (const std::string& text : c.expected) {
            EXPECT_NE(result.err.find(text), std::string::npos)
                << c.probe << ": missing\n" << text << "\nin\n" << result.err;
        }
    }
}

} // namespace
