// Emit-context inputs the tables cannot hold, and opcodes that must be gone before emission, stop
// the process with the GPU assertion stop and a reason.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/gpu_stop.h"

namespace {

// The name does two jobs: it is the argument that selects the case in the child process, and it
// becomes the GoogleTest parameter name. It therefore has to be unique in the table and hold just
// letters, digits and underscores.
struct StopCase {
    const char* name;
    const char* reason; // the whole message of the Critical log line
};

// The numeric cases sit just past a limit. A ring item holds a position of 4 dwords and up to 32
// attributes of 4, so 4 + 32 * 4 = 132 is the largest, and 136 is one attribute too many. Buffer
// 40 is the first index outside 40 buffers counted from zero.
const StopCase stop_cases[] = {
    {"def_u16_immediate", "Unreachable code!\nImmediate type U16"},
    {"flatbuf_load_without_flat_buffer", "Assertion Failed!"},
    {"fragment_inputs_above_32",
     "Assertion Failed!\nFragment shader reads 33 inputs, at most 32 can be declared"},
    {"per_vertex_input_without_host_support",
     "Assertion Failed!\nFragment input 0 is read per vertex, which needs barycentrics or explicit "
     "vertex parameters that this host lacks"},
    {"dual_source_three_targets",
     "Assertion Failed!\nDual source blending enabled, there must be at most two MRT exports"},
    {"geometry_ring_item_below_4",
     "Assertion Failed!\nGeometry ring item of 3 dwords: it must hold the position and at most 32 "
     "attributes"},
    {"geometry_ring_item_above_132",
     "Assertion Failed!\nGeometry ring item of 136 dwords: it must hold the position and at most 32 "
     "attributes"},
    {"geometry_outputs_above_32",
     "Assertion Failed!\nGeometry shader writes 33 output parameters, at most 32 can be declared"},
    {"geometry_unknown_primitive", "Unreachable code!\nGeometry input primitive type 5"},
    {"shared_memory_outside_compute", "Assertion Failed!"},
    {"unknown_storage_format",
     "Unreachable code!\nUnknown storage format data_format=10, num_format=1"},
    {"buffer_without_offset_byte",
     "Assertion Failed!\nBuffer 40 of the pipeline has no push-data offset byte (at most 40 "
     "buffers)"},
    {"vertex_attribute_semantic_32", "Assertion Failed!"},
    {"emit_fp_cmp_class", "Unreachable code!"},
    {"emit_masked_bit_count", "Unreachable code!\nUnreachable instruction"},
    {"emit_data_append", "Unreachable code!\nSPIR-V Instruction"},
    {"emit_data_consume", "Unreachable code!\nSPIR-V Instruction"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StopCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class EmitStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(EmitStopTest, StopsWithTheReason) {
    const StopCase& c = GetParam();
    // The stop ends the process it happens in, so each case gets a child of its own and the test
    // process lives on to compare the reason.
    const auto r = orvex::test::RunChild(SPIRV_CONTEXT_PROBE_PATH, {c.name});
    EXPECT_EQ(orvex::test::GpuStopReason(r), c.reason) << orvex::test::DescribeChild(r);
    // A matching reason is not enough: the case also fails if the child's output has the word
    // "built" anywhere.
    EXPECT_EQ(r.out.find("built"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Stops, EmitStopTest, ::testing::ValuesIn(stop_cases),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
