// Every fatal stop of the emitter and its helpers, each in a child process: the reason logged at
// Critical under "Debug", the STOP line, exit code 23.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace {

// A fatal stop ends the whole process, so each case needs a child of its own; in this process the
// first one would end the test run. The path macro has to be defined by the build.
orvex::test::ChildResult RunProbe(const std::string& name) {
    return orvex::test::RunChild(ORVEX_IR_EMITTER_PROBE_PATH, {name});
}

// All the substrings must appear, but their order is not checked. Messages that contain a function
// signature are split into pieces, so the parts that depend on the compiler or on the source line
// stay out of the comparison.
struct StopCase {
    const char* probe;
    std::vector<std::string> expected; // substrings of stderr
};

const std::string ASSERTION = "<Critical> ";
// The trailing newline ties a reason to the line right after this text. Cases that expect no
// particular reason spell the text out without the newline.
const std::string UNREACHABLE = "Unreachable code!\n";
// No newline here, because this text is also used alone for assertions without a reason. Cases
// with a reason add the newline themselves, as typed_u8 does.
const std::string FAILED = "Assertion Failed!";

// Each name must exist in the probe's case map; an unknown one exits with 2 and fails the check
// for 23. The numbers in a message come from the probe's arguments. For shuffle3_6, two F32x3
// operands offer elements 0 to 5, the probe asks for 0, 6 and 1, and the message lists all three,
// not just the 6. The shared strings above must stay above this table, since it copies them while
// it is being initialised.
const std::vector<StopCase> STOPS{
    {"sgpr_104", {FAILED}},
    {"user_data_104", {FAILED}},
    {"set_sgpr_104", {FAILED}},
    {"vgpr_256", {FAILED}},
    {"set_vgpr_256", {FAILED}},
    {"condition_8", {"Unreachable code!"}},
    {"load_shared_8", {UNREACHABLE + "Invalid bit size 8"}},
    {"write_shared_128", {UNREACHABLE + "Invalid bit size 128"}},
    {"shared_atomic_mixed_type",
     {UNREACHABLE + "Invalid type = U32|F32, functionName = ", "IREmitter::SharedAtomicIAdd(",
      ", line = "}},
    {"load_buffer_u32_0", {UNREACHABLE + "Invalid number of dwords 0"}},
    {"load_buffer_u32_5", {UNREACHABLE + "Invalid number of dwords 5"}},
    {"load_buffer_f32_5", {UNREACHABLE + "Invalid number of dwords 5"}},
    {"store_buffer_u32_0", {UNREACHABLE + "Invalid number of dwords 0"}},
    {"store_buffer_f32_6", {UNREACHABLE + "Invalid number of dwords 6"}},
    {"buffer_atomic_iadd_f32",
     {UNREACHABLE + "Invalid type = F32, functionName = ", "IREmitter::BufferAtomicIAdd("}},
    {"buffer_atomic_imin_u16",
     {UNREACHABLE + "Invalid type = U16, functionName = ", "IREmitter::BufferAtomicIMin("}},
    {"construct_span_1",
     {UNREACHABLE + "Composite construct with 1 elements, only 2-4 are supported"}},
    {"construct_span_5",
     {UNREACHABLE + "Composite construct with 5 elements, only 2-4 are supported"}},
    {"construct_mismatch", {UNREACHABLE + "Mismatching types U32 and F32"}},
    {"construct3_mismatch", {UNREACHABLE + "Mismatching types F32, F32, and U32"}},
    {"construct4_mismatch", {UNREACHABLE + "Mismatching types U32, U32, F32, and U32"}},
    {"construct_f16",
     {UNREACHABLE + "Invalid type = F16, functionName = ", "IREmitter::CompositeConstruct("}},
    {"construct3_u32x2", {UNREACHABLE + "Invalid type = U32x2, functionName = "}},
    {"extract_f32x3_3", {UNREACHABLE + "Out of bounds element 3"}},
    {"extract_u32",
     {UNREACHABLE + "Invalid type = U32, functionName = ", "IREmitter::CompositeExtract("}},
    {"insert_u32x2_2", {UNREACHABLE + "Out of bounds element 2"}},
    {"shuffle_mismatch", {UNREACHABLE + "Mismatching types U32x2 and F32x2"}},
    {"shuffle2_4", {UNREACHABLE + "One or more out of bounds elements 4, 0"}},
    {"shuffle3_6", {UNREACHABLE + "One or more out of bounds elements 0, 6, 1"}},
    {"shuffle4_8", {UNREACHABLE + "One or more out of bounds elements 8, 0, 1, 6"}},
    {"shuffle2_u32x4", {UNREACHABLE + "Invalid type = U32x4, functionName = "}},
    {"select_mismatch", {UNREACHABLE + "Mismatching types U32 and F32"}},
    {"select_f64", {UNREACHABLE + "Invalid type F64\n"}},
    {"fpadd_mismatch", {UNREACHABLE + "Mismatching types F32 and F64"}},
    {"fpsub_f64", {UNREACHABLE + "Invalid type = F64, functionName = ", "IREmitter::FPSub("}},
    {"fpfma_mismatch", {UNREACHABLE + "Mismatching types F32, F32, and F64"}},
    {"iadd_mismatch", {UNREACHABLE + "Mismatching types U32 and U64"}},
    {"fp_compare_mismatch", {UNREACHABLE + "Mismatching types F64 and F32"}},
    {"pack2x16_snormnz", {UNREACHABLE + "Unsupported 2x16 number format: SnormNz"}},
    {"unpack2x16_srgb", {UNREACHABLE + "Unsupported 2x16 number format: Srgb"}},
    {"pack4x8_float", {UNREACHABLE + "Unsupported 4x8 number format: Float"}},
    {"unpack4x8_uscaled", {UNREACHABLE + "Unsupported 4x8 number format: Uscaled"}},
    {"pack2_10_10_10_float", {UNREACHABLE + "Unsupported 2_10_10_10 number format: Float"}},
    {"unpack2_10_10_10_float", {UNREACHABLE + "Unsupported 2_10_10_10 number format: Float"}},
    {"pack10_11_11_unorm", {UNREACHABLE + "Unsupported 10_11_11 number format: Unorm"}},
    {"unpack10_11_11_sint", {UNREACHABLE + "Unsupported 10_11_11 number format: Sint"}},
    {"pack2x16_unnamed", {UNREACHABLE + "Unsupported 2x16 number format: 15"}},
    {"ftos_64", {UNREACHABLE + "Invalid destination bitsize 64"}},
    {"ftou_16", {UNREACHABLE + "Invalid destination bitsize 16"}},
    {"ftou_f64", {UNREACHABLE + "Invalid type = F64, functionName = ", "IREmitter::ConvertFToU("}},
    {"stof_32_16", {UNREACHABLE + "Invalid bit size combination dst=32 src=16"}},
    {"utof_64_64", {UNREACHABLE + "Invalid bit size combination dst=64 src=64"}},
    {"uconvert_32_u32", {UNREACHABLE + "Conversion from U32 to 32 bits"}},
    {"uconvert_8_u16", {UNREACHABLE + "Conversion from U16 to 8 bits"}},
    {"uconvert_32_u64", {UNREACHABLE + "Conversion from U64 to 32 bits"}},
    {"sconvert_64_u32", {UNREACHABLE + "Signed Conversion from U32 to 64 bits"}},
    {"fpconvert_16_f64", {UNREACHABLE + "Conversion from F64 to 16 bits"}},
    {"fpconvert_32_f32", {UNREACHABLE + "Conversion from F32 to 32 bits"}},
    {"typed_u8", {FAILED + "\nIncompatible types U8 and U32"}},
    {"typed_f16", {FAILED + "\nIncompatible types F16 and F32"}},
    {"typed_f64", {FAILED + "\nIncompatible types F64 and U32"}},
    {"debug_print_5", {FAILED + "\nDebugPrint only supports up to 4 format args"}},
    {"read_conversion_8", {"Unreachable code!"}},
    {"write_conversion_gamma", {"Unreachable code!"}},
    {"export_edge_flag", {UNREACHABLE + "Unhandled output 2 on attribute Position1"}},
    {"export_gs_cut_flag", {UNREACHABLE + "Unhandled output 4 on attribute Position3"}},
    {"export_code_23", {UNREACHABLE + "Unhandled output 23 on attribute Position2"}},
    {"export_param0", {FAILED}},
    {"export_component_4", {FAILED}},
    {"buffer_address_rewritten", {FAILED}},
    {"buffer_address_immediate", {FAILED}},
};

// Runs every row in its own child and checks what all stops have in common before the text
// specific to the row. The checks are EXPECTs, so one failing row does not hide the later ones,
// and the trace names the probe case.
TEST(IREmitterStops, EachMisuseStopsWithItsReason) {
    for (const StopCase& c : STOPS) {
        SCOPED_TRACE(c.probe);
        const auto result = RunProbe(c.probe);
        EXPECT_EQ(result.exit_code, 23) << result.err;
        // The probe prints this word after its case returns, so finding it would mean the misuse
        // was let through.
        EXPECT_EQ(result.out.find("done"), std::string::npos);
        // Checks the log prefix on its own, since the rows hold only the message text. Together
        // with the STOP line below, it shows that the reason was logged and that the process ended
        // through the common stop path.
        EXPECT_NE(result.err.find("GPU [Debug] <Critical> "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("STOP: GPU library assertion failed (see GPU log above)"),
                  std::string::npos)
            << result.err;
        // The child's whole error output is attached to a failure, because the bare substring
        // would not show what was logged instead.
        for (const std::string& text : c.expected) {
            EXPECT_NE(result.err.find(text), std::string::npos)
                << "missing \"" << text << "\" in:\n" << result.err;
        }
    }
}

// The table accepts any output that contains the assertion text, so it cannot tell whether a
// reason follows. This test closes that gap for one case.
TEST(IREmitterStops, ReasonlessAssertionsCarryNoReasonLine) {
    const auto result = RunProbe("sgpr_104");
    // The STOP line must follow directly. A reason would stand between the two, as "Incompatible
    // types U8 and U32" does for typed_u8.
    EXPECT_NE(result.err.find("Assertion Failed!\nSTOP: "), std::string::npos) << result.err;
}

// Holds one expected substring for each entry, so a probe with two things to check appears twice.
struct WarningCase {
    const char* probe;
    std::string line;
};

// Counterpart of the stop test: these exports are dropped, but the process must carry on and exit
// with 0.
TEST(ExportPositionWarnings, DroppedExportsWarnAndContinue) {
    // The log class and the message are separate entries, which leaves the text between them open.
    // The two warnings use different classes, Render.Recompiler and Render. In the first message,
    // component 1 is shown as the letter y.
    const std::vector<WarningCase> warnings{
        {"warn_unmapped", "GPU [Render.Recompiler] <Warning> "},
        {"warn_unmapped", "The y component of Position1 isn't mapped, skipping"},
        {"warn_tess_point_size", "GPU [Render] <Warning> "},
        {"warn_tess_point_size",
         "PointSize is exported in vertex shader but tessellation-based primitive emulation is "
         "active. Not implemented yet."},
    };
    for (const WarningCase& c : warnings) {
        SCOPED_TRACE(c.probe);
        const auto result = RunProbe(c.probe);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        // One search covers two prints of the probe: the zero shows that no instruction was added
        // to the block, and "done" right after it shows that the case returned normally.
        EXPECT_NE(result.out.find("emitted 0\ndone"), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.line), std::string::npos) << result.err;
    }
}

} // namespace
