// Malformed codes reach the GPU side's invariant stop: the reason is logged, then the process ends
// with code 23.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

using orvex::test::RunChild;

// The build must define AMDGPU_PROBE_PATH as a string, the path of the executable that every test
// here starts. Its first argument names the function to call and the rest are that function's
// codes in decimal.
const std::string kProbe = AMDGPU_PROBE_PATH;
// Compared with its trailing newline, as the very end of the child's error stream.
const std::string kStopLine = "STOP: GPU library assertion failed (see GPU log above)\n";

// Each case needs a process of its own, because a stop ends the process that hits it and would
// take the test runner down if called directly.
TEST(InvariantStops, MalformedCodesStopWithTheirReason) {
    struct Case {
        std::vector<std::string> args;
        // Text expected after the ": " in the log. A "\n" inside it separates the general failure
        // line from the detail line that carries the offending code.
        std::string reason;
    } cases[] = {
        {{"NumComponents", "42"}, "Assertion Failed!\nInvalid data format = 42"},
        {{"NumBitsPerBlock", "15"}, "Assertion Failed!\nInvalid data format = 15"},
        {{"NumBitsPerElement", "23"}, "Assertion Failed!\nInvalid data format = 23"},
        {{"NumBitsPerElement", "64"}, "Assertion Failed!\nInvalid data format = 64"},
        {{"NameOfDataFormat", "15"}, "Unreachable code!"},
        {{"NameOfNumberFormat", "8"}, "Unreachable code!"},
        {{"MapNumberConversion", "6", "4"}, "Unreachable code!\ndata_fmt = 4"},
        {{"ApplySingle", "2"}, "Unreachable code!"},
        {{"ApplySingle", "8"}, "Unreachable code!"},
        {{"GetArrayMode", "27"}, "Unreachable code!\nUnknown tile mode = 27"},
        {{"GetArrayMode", "32"}, "Unreachable code!\nUnknown tile mode = 32"},
        {{"GetNumBanks", "16"}, "Unreachable code!\nUnknown macro tile mode = 16"},
        {{"IsMacroTiled", "16"}, "Unreachable code!\nUnknown array mode = 16"},
        {{"GetPipeCount", "11"}, "Unreachable code!\nUnknown pipe config = 11"},
        {{"CalculateMacrotileMode", "14", "32", "3"}, "Assertion Failed!\nInvalid sample count 3"},
        {{"CalculateMacrotileMode", "14", "32", "0"}, "Assertion Failed!\nInvalid sample count 0"},
        {{"CalculateMacrotileMode", "14", "32", "32"}, "Assertion Failed!\nInvalid sample count 32"},
        {{"CalculateMacrotileMode", "14", "0", "1"}, "Assertion Failed!\nInvalid bpp 0"},
        {{"CalculateMacrotileMode", "14", "129", "1"}, "Assertion Failed!\nInvalid bpp 129"},
        {{"CalculateMacrotileMode", "13", "32", "1"}, "Assertion Failed!\nTile mode not macro tiled"},
        {{"CalculateMacrotileMode", "8", "32", "1"}, "Assertion Failed!\nTile mode not macro tiled"},
        {{"GetPrimitiveType", "0", "4"}, "Unreachable code!"},
        {{"IsStageEnabled", "0", "6"}, "Unreachable code!"},
        {{"GetDepthSliceSize", "0", "0"}, "Assertion Failed!"},
    };
    for (const Case& c : cases) {
        const auto r = RunChild(kProbe, c.args);
        // Labels a failure with the function and its first code, so every case must hold at least
        // two arguments.
        const std::string what = c.args[0] + " " + c.args[1];
        EXPECT_EQ(r.exit_code, 23) << what << "\n" << r.err;
        EXPECT_NE(r.err.find("GPU [Debug] <Critical> "), std::string::npos) << what << "\n" << r.err;
        // The newline closes the match: "Invalid data format = 15" would not be satisfied by a
        // message about 150. A bare "Unreachable code!" pins down the first line only, since a
        // detail line may follow that newline.
        EXPECT_NE(r.err.find(": " + c.reason + "\n"), std::string::npos) << what << "\n" << r.err;
        // Nothing may be written to the error stream after the stop line, so the logged reason has
        // to come out before it.
        EXPECT_TRUE(r.err.ends_with(kStopLine)) << what << "\n" << r.err;
        // An empty output shows that the call never returned a value for the probe to print.
        EXPECT_EQ(r.out, "") << what;
    }
}

// Descriptors are guest data: codes the tables do not know give the neutral bank swizzle, with one
// warning however often they are asked for.
TEST(InvariantStops, GuestDescriptorsNeverStopTheBankSwizzle) {
    // Every row needs all five entries, as the failure label below reads args[1] to args[4].
    const std::vector<std::string> cases[] = {
        {"GetBankSwizzle", "15", "14", "9", "0"},   // unnamed data format
        {"GetBankSwizzle", "63", "14", "9", "0"},   // unnamed data format, last code
        {"GetBankSwizzle", "4", "27", "9", "0"},    // tiling index without an entry
        {"GetBankSwizzle", "4", "30", "9", "0"},    // the last tiling index without an entry
        {"GetBankSwizzle", "1", "14", "14", "5"},   // 32 samples
        {"GetBankSwizzle", "1", "14", "15", "15"},  // 32768 samples
    };
    for (const auto& args : cases) {
        const auto r = RunChild(kProbe, args);
        const std::string what = args[1] + " " + args[2] + " " + args[3] + " " + args[4];
        EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.err;
        EXPECT_EQ(r.out, "0\n") << what;
        size_t warnings = 0;
        // Searching again from at + 1 steps past the match just counted; without it the loop would
        // find the same warning forever.
        for (size_t at = r.err.find("<Warning>"); at != std::string::npos;
             at = r.err.find("<Warning>", at + 1)) {
            ++warnings;
        }
        // Zero would mean the bad code was swallowed silently, and two or more that repeated
        // lookups flood the log.
        EXPECT_EQ(warnings, 1u) << what << "\n" << r.err;
    }
}

// Samplers are guest data too: the ratio codes above 16 filter as 16, with one warning.
TEST(InvariantStops, GuestSamplersNeverStopTheAnisotropy) {
    // Code 4 is the last valid one and also prints 16, so for 5 to 7 the warning is what tells the
    // fallback from a normal answer.
    for (const char* ratio : {"5", "6", "7"}) {
        const auto r = RunChild(kProbe, {"MaxAniso", ratio});
        EXPECT_EQ(r.exit_code, 0) << ratio << "\n" << r.err;
        EXPECT_EQ(r.out, "16\n") << ratio;
        const size_t warning = r.err.find("<Warning>");
        EXPECT_NE(warning, std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("anisotropy ratio ") + ratio + "; using 16"),
                  std::string::npos)
            << r.err;
        // If no warning was found, warning + 1 wraps to 0 and this search covers the whole text
        // again, finding nothing; the check above has then already reported the failure.
        EXPECT_EQ(r.err.find("<Warning>", warning + 1), std::string::npos) << r.err;
    }
}

TEST(InvariantStops, ValidCodesPassThroughTheProbe) {
    // The probe itself answers for valid codes, so the stops above come from the codes alone.
    struct Case {
        // Some rows sit right beside a stopping case: tile mode 14 at 32 bpp gives 3 for 16
        // samples, while the same call with 32 samples stops.
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"NumBitsPerBlock", "41"}, "128\n"},
        {{"CalculateMacrotileMode", "14", "32", "16"}, "3\n"},
        {{"MaxAniso", "4"}, "16\n"},
        {{"GetDepthSliceSize", "11", "0"}, "1024\n"},
        {{"Format", "15", "8"}, "15 8\n"},
    };
    for (const Case& c : cases) {
        const auto r = RunChild(kProbe, c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
}

} // namespace
