// The hand-built stages of rect and quad lists and of clip-distance discard, read back from their
// disassembly (each passes spirv-val); what they do on the driver is in the graphics tests.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "tests/shader_recompiler/backend/spirv/disassembly_match.h"
#include "tests/shader_recompiler/backend/spirv/module/spirv_tools.h"
#include "tests/support/gpu_stop.h"

namespace {

using namespace Shader;
using Backend::SPIRV::AuxShaderType;
using Backend::SPIRV::EmitAuxilaryTessShader;
using Backend::SPIRV::EmitDiscardFragmentShader;
using SpirvTest::HasNone;
using SpirvTest::HasOnce;

// Validates before disassembling. The checks are EXPECTs because GoogleTest's ASSERT macros need a
// function returning void; an invalid module is therefore reported and its text still goes on to
// the caller's pattern checks.
std::string Disassembly(const std::vector<u32>& words) {
    const SpirvTest::ToolResult valid = SpirvTest::Validate(words);
    EXPECT_TRUE(valid.ok) << valid.output;
    const SpirvTest::ToolResult dis = SpirvTest::DisassembleNamed(words);
    EXPECT_TRUE(dis.ok) << dis.output;
    return dis.output;
}

// Relies on the clip distances being consecutive in Output. The tests pass values from 0 to 7.
constexpr Output ClipDist(u8 n) {
    return static_cast<Output>(static_cast<u8>(Output::ClipDist0) + n);
}

TEST(AuxTessShaders, StagesAndThePassedInputs) {
    // Inputs: a default value without flat shading (not passed), a default value with flat
    // shading and an interpolated one (both passed at their parameter offsets).
    HwFragmentRuntimeInfo fs{};
    fs.num_inputs = 3;
    fs.inputs[0] = {.param_index = 4, .is_default = 1, .is_flat = 0, .default_value = 0};
    fs.inputs[1] = {.param_index = 5, .is_default = 1, .is_flat = 1, .default_value = 0};
    fs.inputs[2] = {.param_index = 6, .is_default = 0, .is_flat = 0, .default_value = 0};
    struct Case {
        AuxShaderType type;
        std::vector<std::string> modes;
    } cases[] = {
        {AuxShaderType::RectListTCS, {"OpEntryPoint TessellationControl", "OutputVertices 4"}},
        {AuxShaderType::QuadListTCS, {"OpEntryPoint TessellationControl", "OutputVertices 4"}},
        {AuxShaderType::PassthroughTES,
         {"OpEntryPoint TessellationEvaluation", "OpExecutionMode %[0-9]+ Quads",
          "OpExecutionMode %[0-9]+ SpacingEqual", "OpExecutionMode %[0-9]+ VertexOrderCw"}},
    };
    // The same three inputs go through all the stage types, so the rule for which inputs are
    // passed is checked in each of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<u32>(c.type));
        const std::vector<u32> words = EmitAuxilaryTessShader(c.type, fs);
        // The second word of a SPIR-V header is the version, with major and minor in the middle
        // bytes: this is 1.5.
        EXPECT_EQ(words[1], 0x00010500u);
        const std::string dis = Disassembly(words);
        // Checked one at a time because HasOnce returns at its first failure; this way each
        // missing mode is reported.
        for (const std::string& mode : c.modes) {
            EXPECT_TRUE(HasOnce(dis, {mode}));
        }
        // One input and one output for each passed fragment input.
        EXPECT_EQ(SpirvTest::Count(dis, "OpDecorate %[0-9]+ Location 5\\n"), 2u) << dis;
        // The newline ends the number, so that location 6 is not also found in 60 or above.
        EXPECT_EQ(SpirvTest::Count(dis, "OpDecorate %[0-9]+ Location 6\\n"), 2u);
        EXPECT_TRUE(HasNone(dis, {"Location 4"}));
        EXPECT_TRUE(HasOnce(dis, {"OpMemberDecorate %[0-9a-z_]+ 0 BuiltIn Position",
                                  "OpMemberDecorate %[0-9a-z_]+ 3 BuiltIn CullDistance",
                                  "OpCapability Tessellation"}));
    }
}

TEST(AuxDiscardShader, OneInputPerExportAndOneTestPerClipDistance) {
    OutputMaps outputs{};
    // The first index is the export, the second its component. Export 1 becomes location 1, and a
    // plane is numbered export * 4 + component: 4 for component 0 and 6 for component 2. The point
    // size in export 0 must add no input.
    outputs[1][0] = ClipDist(0);
    outputs[1][2] = ClipDist(1);
    outputs[0][1] = Output::PointSize;
    const std::string dis = Disassembly(EmitDiscardFragmentShader(outputs));
    EXPECT_TRUE(HasOnce(dis, {"OpDecorate %ccdist0_in Location 1", "%ccdist0 = OpLoad %v4float %ccdist0_in",
                              "%plane4 = OpCompositeExtract %float %ccdist0 0",
                              "%plane6 = OpCompositeExtract %float %ccdist0 2",
                              "OpExecutionMode %[0-9]+ OriginUpperLeft",
                              "OpExtension \"SPV_EXT_demote_to_helper_invocation\""}));
    EXPECT_EQ(SpirvTest::Count(dis, "OpDemoteToHelperInvocation"), 2u);
    // Both distances sit in one export, so they share the input ccdist0 and a second one must not
    // appear. Its number counts inputs, not exports. OpKill is excluded because the discard is a
    // demotion, which lets the invocation carry on as a helper.
    EXPECT_TRUE(HasNone(dis, {"ccdist1", "OpKill"}));

    // Without clip distances: no inputs, nothing discarded.
    const std::string none = Disassembly(EmitDiscardFragmentShader({}));
    EXPECT_TRUE(HasNone(none, {"Location", "OpDemoteToHelperInvocation"}));
    // Interface variables would follow the name in OpEntryPoint; a newline straight after it shows
    // that the list is empty.
    EXPECT_TRUE(HasOnce(none, {"OpEntryPoint Fragment %[0-9]+ \"main\"\\n"}));
}

// The limit is on exports and not on distances: the three distances here are spread over exports
// 0, 1 and 2, whereas two in a single export are accepted above.
TEST(AuxDiscardShader, ClipDistancesInThreeExportsStop) {
    OutputMaps outputs{};
    outputs[0][0] = ClipDist(0);
    outputs[1][0] = ClipDist(1);
    outputs[2][3] = ClipDist(7);
    orvex::test::ExpectGpuStops({{"three exports", [=] { EmitDiscardFragmentShader(outputs); },
                                  "Assertion Failed!\nmore than 2 clip planes locations"}});
}

} // namespace
