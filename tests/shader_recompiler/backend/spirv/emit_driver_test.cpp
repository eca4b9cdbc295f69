// The emission driver over hand-built IR programs of every stage: the modules spirv-val accepts,
// their execution modes, capabilities and float controls read back from the disassembly, the
// dispatch's definitions, phis across blocks that emitters split, and the user-data counter.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/motion_vectors.h"
#include "tests/shader_recompiler/backend/spirv/disassembly_match.h"
#include "tests/shader_recompiler/backend/spirv/module/spirv_tools.h"
#include "tests/support/child_process.h"
#include "tests/support/spirv/test_program.h"

namespace {

using namespace Shader;
using IR::Attribute;
using IR::IREmitter;
using ShaderTest::FullProfile;
using ShaderTest::F;
using ShaderTest::TestProgram;
using ShaderTest::U;
using SpirvTest::HasNone;
using SpirvTest::HasOnce;

// The module of `program`, which spirv-val must accept, disassembled with names.
std::string Disassembly(TestProgram& program, const Profile& profile = FullProfile(),
                        const Backend::SPIRV::HostSupport& host = {}) {
    // Emission happens here, so result ids, label ids and binding counters that a test reads from
    // its program hold their values only after this call. The checks use EXPECT because gtest's
    // ASSERT macros need a function returning void, and the caller's own matches still run on
    // whatever text came back.
    const std::vector<u32> words = program.Emit(profile, host);
    const SpirvTest::ToolResult valid = SpirvTest::Validate(words);
    EXPECT_TRUE(valid.ok) << valid.output;
    // The named form prints types, constants and builtins under readable names such as %u32_id_4,
    // while plain results stay numeric. Patterns therefore mix fixed names with numbers formatted
    // from ResultId() or label_id.
    const SpirvTest::ToolResult dis = SpirvTest::DisassembleNamed(words);
    EXPECT_TRUE(dis.ok) << dis.output;
    return dis.output;
}

// --- One program of every stage

void VertexBody(IREmitter& ir) {
    // Position0 gets all four components, and x depends on the vertex index so the position is not
    // a constant. The motion capture and clip space tests reuse this body.
    const IR::U32 vertex = ir.GetAttributeU32(Attribute::VertexId);
    const IR::F32 x = ir.ConvertUToF(32, 32, vertex);
    ir.SetAttribute(Attribute::Position0, x, 0);
    ir.SetAttribute(Attribute::Position0, F(0.0f), 1);
    ir.SetAttribute(Attribute::Position0, F(0.0f), 2);
    ir.SetAttribute(Attribute::Position0, F(1.0f), 3);
    ir.SetAttribute(Attribute::Param0, x, 0);
}

// Each scope sets the runtime fields its stage is given and a body using that stage's own inputs
// and outputs. Disassembly supplies the validity check, and the pattern then confirms that the
// software stage chose the execution model.
TEST(EmitStages, EveryStageGivesAValidModule) {
    {
        TestProgram vs{SwStage::Vertex, HwStage::Vs};
        vs.Straight(VertexBody);
        EXPECT_TRUE(HasOnce(Disassembly(vs), {"OpEntryPoint Vertex %main \"main\""}));
    }
    {
        // A vertex stage ahead of tessellation writes its outputs to the ring the hull reads.
        TestProgram ls{SwStage::Vertex, HwStage::Ls};
        ls.runtime.hw_info.ls.ls_stride = 16;
        ls.Straight([](IREmitter& ir) {
            const IR::F32 x = ir.ConvertUToF(32, 32, ir.GetAttributeU32(Attribute::VertexId));
            ir.SetAttribute(Attribute::Param0, x, 0);
            ir.SetAttribute(Attribute::Param0, F(1.0f), 3);
        });
        EXPECT_TRUE(HasOnce(Disassembly(ls), {"OpEntryPoint Vertex %main \"main\""}));
    }
    {
        TestProgram fs{SwStage::Fragment, HwStage::Fs};
        // One input is declared because the body reads Param0.
        fs.runtime.hw_info.fs.num_inputs = 1;
        fs.info.fs_interpolation[0] = 1;
        fs.Straight([](IREmitter& ir) {
            ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::Param0, 1), 0);
        });
        EXPECT_TRUE(HasOnce(Disassembly(fs), {"OpEntryPoint Fragment %main \"main\""}));
    }
    {
        TestProgram tcs{SwStage::TessellationControl, HwStage::Hs};
        // Four output points make this an ordinary control stage rather than a pass-through one,
        // which needs a single thread (see the case table of the OutputVertices test).
        tcs.runtime.sw_info.tcs.num_input_cp = 3;
        tcs.runtime.sw_info.tcs.num_output_cp = 4;
        tcs.runtime.sw_info.tcs.tess_constant_0 = 16;
        tcs.runtime.sw_info.tcs.tess_constant_1 = 16;
        tcs.Straight([](IREmitter& ir) {
            ir.SetPatch(IR::Patch::TessellationLodLeft, F(1.0f));
            ir.SetPatch(IR::Patch::TessellationLodInteriorU, F(1.0f));
            const IR::F32 value = ir.GetTessGenericAttribute(U(0), U(0), U(1));
            ir.SetTcsGenericAttribute(value, U(0), U(1));
            ir.Barrier();
        });
        EXPECT_TRUE(HasOnce(Disassembly(tcs), {"OpEntryPoint TessellationControl %main \"main\""}));
    }
    {
        TestProgram tes{SwStage::TessellationEval, HwStage::Vs};
        tes.runtime.sw_info.tes.tess_type = 1;
        tes.Straight([](IREmitter& ir) {
            ir.SetAttribute(Attribute::Position0,
                            ir.GetAttribute(Attribute::TessellationEvaluationPointU), 0);
            ir.SetAttribute(Attribute::Position0, F(1.0f), 3);
        });
        EXPECT_TRUE(HasOnce(Disassembly(tes), {"OpEntryPoint TessellationEvaluation %main \"main\""}));
    }
    {
        TestProgram gs{SwStage::Geometry, HwStage::Gs};
        gs.runtime.hw_info.gs.in_primitive = 4;
        gs.runtime.hw_info.gs.in_vertex_data_size = 4;
        // Here 2 selects a triangle strip, as the geometry case table below also expects, and
        // output_vertices matches the three EmitVertex calls of the body.
        gs.runtime.hw_info.gs.out_primitive[0] = 2;
        gs.runtime.hw_info.gs.output_vertices = 3;
        gs.runtime.hw_info.gs.num_invocations = 1;
        gs.Straight([](IREmitter& ir) {
            // The body copies four position components of input vertex v. EmitVertex has to follow
            // the inner loop because it captures the outputs as they stand and leaves them
            // undefined afterwards. EmitPrimitive then closes the strip once all three vertices
            // are out.
            for (u32 v = 0; v < 3; ++v) {
                for (u32 c = 0; c < 4; ++c) {
                    ir.SetAttribute(Attribute::Position0, ir.GetAttribute(Attribute::Position0, c, v), c);
                }
                ir.EmitVertex();
            }
            ir.EmitPrimitive();
        });
        EXPECT_TRUE(HasOnce(Disassembly(gs), {"OpEntryPoint Geometry %main \"main\""}));
    }
    {
        TestProgram cs{SwStage::Compute, HwStage::Cs};
        cs.runtime.hw_info.cs.workgroup_size = {8, 2, 1};
        // The store names this buffer by its index 0, so the entry must exist before emission.
        cs.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32, true));
        cs.Straight([](IREmitter& ir) {
            const IR::U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex);
            ir.StoreBufferU32(1, U(0), index, index, {});
        });
        EXPECT_TRUE(HasOnce(Disassembly(cs), {"OpEntryPoint GLCompute %main \"main\"",
                                              "OpExecutionMode %main LocalSize 8 2 1"}));
    }
}

// The lower-lane mask's builtin comes with its capability, whichever half the program reads.
TEST(EmitStages, LowerLaneMaskHalvesDeclareTheirCapability) {
    // The second argument of the attribute read picks the 32-bit half. Either half alone has to
    // declare the capability and decorate the builtin exactly once.
    for (const u32 half : {0u, 1u}) {
        SCOPED_TRACE(half);
        TestProgram cs{SwStage::Compute, HwStage::Cs};
        cs.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32, true));
        cs.Straight([half](IREmitter& ir) {
            ir.StoreBufferU32(1, U(0), U(0), ir.GetAttributeU32(Attribute::SubgroupLtMask, half),
                              {});
        });
        EXPECT_TRUE(HasOnce(Disassembly(cs), {"OpCapability GroupNonUniformBallot",
                                              "OpDecorate %\\w+ BuiltIn SubgroupLtMask"}));
    }
}

// Values read before any write on some way are undefined there, in every integer width.
TEST(EmitStages, UndefinedValuesOfEveryWidth) {
    TestProgram cs{SwStage::Compute, HwStage::Cs};
    IR::Block* const block = cs.NewBlock();
    // The instructions are appended by opcode and nothing uses their results, so each definition
    // must be emitted on its own account.
    for (const IR::Opcode op : {IR::Opcode::UndefU1, IR::Opcode::UndefU8, IR::Opcode::UndefU16,
                                IR::Opcode::UndefU32, IR::Opcode::UndefU64}) {
        block->AppendNewInst(op);
    }
    cs.Block(block);
    cs.Return();
    const std::string text = Disassembly(cs);
    // Three widths are matched by text; the 1-bit and 32-bit definitions are covered by the
    // validator accepting the module.
    EXPECT_TRUE(HasOnce(text, {"OpUndef %u8", "OpUndef %u16", "OpUndef %u64"})) << text;
}

// --- Execution modes

TEST(EmitExecutionModes, FragmentOriginDepthAndDiscard) {
    // The two flags are expected counts as much as conditions: compared with Count, true means
    // exactly one occurrence and false means none.
    struct Case {
        const char* name;
        std::function<void(IREmitter&)> body;
        bool depth_replacing;
        bool demote;
    } cases[] = {
        {"plain", [](IREmitter& ir) { ir.SetAttribute(Attribute::RenderTarget0, F(1.0f), 0); },
         false, false},
        {"depth", [](IREmitter& ir) { ir.SetAttribute(Attribute::Depth, F(0.5f), 0); }, true, false},
        {"discard", [](IREmitter& ir) { ir.Discard(); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProgram fs{SwStage::Fragment, HwStage::Fs};
        fs.Straight(c.body);
        const std::string dis = Disassembly(fs);
        // The origin mode is required in each case, whatever the body does.
        EXPECT_TRUE(HasOnce(dis, {"OpExecutionMode %main OriginUpperLeft"}));
        EXPECT_EQ(SpirvTest::Count(dis, "OpExecutionMode %main DepthReplacing"), c.depth_replacing);
        EXPECT_EQ(SpirvTest::Count(dis, "OpCapability DemoteToHelperInvocation"), c.demote);
        EXPECT_EQ(SpirvTest::Count(dis, "OpDemoteToHelperInvocation"), c.demote);
        // OpKill would end the invocation, whereas demotion lets it run on as a helper, which
        // keeps derivatives in its quad defined. A discard must therefore show up only as the
        // demote instruction counted above.
        EXPECT_TRUE(HasNone(dis, {"OriginLowerLeft", "OpKill"}));
    }
}

TEST(EmitExecutionModes, ControlStageOutputsItsInputPatchOnlyWhenPassingItThrough) {
    // The expected count is the input's 3 points only when constant_0 equals constant_1,
    // constant_3 is 0 and there is one thread. If any of these fails, it is the thread count: the
    // row 16, 32, 0, 1 gives 1, and the row with 4 threads gives 4.
    struct Case {
        u32 constant_0, constant_1, constant_3, threads;
        u32 output_vertices;
    } cases[] = {
        {16, 16, 0, 1, 3},  // pass-through: the input's 3 points
        {16, 32, 0, 1, 1},  // strides differ
        {16, 16, 64, 1, 1}, // outputs start elsewhere
        {16, 16, 0, 4, 4},  // more than one thread
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.constant_0 << " " << c.constant_1 << " " << c.constant_3
                                        << " " << c.threads);
        TestProgram tcs{SwStage::TessellationControl, HwStage::Hs};
        TessControlSwInfo& info = tcs.runtime.sw_info.tcs;
        info.num_input_cp = 3;
        // The thread count of the table is the number of output control points, since a control
        // stage runs one invocation for each output point.
        info.num_output_cp = c.threads;
        info.tess_constant_0 = c.constant_0;
        info.tess_constant_1 = c.constant_1;
        info.tess_constant_3 = c.constant_3;
        tcs.Straight([](IREmitter& ir) { ir.SetPatch(IR::Patch::TessellationLodLeft, F(1.0f)); });
        // The newline in the pattern ends the number. Without it, an expected "OutputVertices 1"
        // would also match a count such as 16.
        EXPECT_TRUE(HasOnce(Disassembly(tcs),
                            {fmt::format("OpExecutionMode %main OutputVertices {}\\n", c.output_vertices),
                             "OpCapability Tessellation"}));
    }
}

TEST(EmitExecutionModes, EvaluationStagePrimitiveSpacingAndOrder) {
    // Types 0, 1 and 2 map to isolines, triangles and quads. Partitioning 0, 2 and 3 map to equal,
    // fractional odd and fractional even spacing, while 1 falls back to equal spacing with a
    // warning. Topology 3 gives counter-clockwise order; the 0 and 2 used here give clockwise.
    struct Case {
        u32 type, partitioning, topology;
        const char* primitive;
        const char* spacing;
        const char* order;
        bool warns;
    } cases[] = {
        {1, 0, 3, "Triangles", "SpacingEqual", "VertexOrderCcw", false},
        {2, 1, 2, "Quads", "SpacingEqual", "VertexOrderCw", true},
        {0, 2, 0, "Isolines", "SpacingFractionalOdd", "VertexOrderCw", false},
        {1, 3, 2, "Triangles", "SpacingFractionalEven", "VertexOrderCw", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partitioning);
        TestProgram tes{SwStage::TessellationEval, HwStage::Vs};
        tes.runtime.sw_info.tes.tess_type = c.type;
        tes.runtime.sw_info.tes.tess_partitioning = c.partitioning;
        tes.runtime.sw_info.tes.tess_topology = c.topology;
        tes.Straight([](IREmitter& ir) { ir.SetAttribute(Attribute::Position0, F(1.0f), 3); });
        // The capture must start before the module is emitted, because the fallback warning is
        // written during emission.
        testing::internal::CaptureStderr();
        const std::string dis = Disassembly(tes);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(HasOnce(dis, {fmt::format("OpExecutionMode %main {}\\n", c.primitive),
                                  fmt::format("OpExecutionMode %main {}\\n", c.spacing),
                                  fmt::format("OpExecutionMode %main {}\\n", c.order)}));
        // Comparing the search result with the flag checks both directions: the warning must
        // appear for partitioning 1 and must stay away for the other three.
        EXPECT_EQ(err.find("Tessellation partitioning Pow2 has no Vulkan equivalent, falling back "
                           "to SpacingEqual") != std::string::npos,
                  c.warns)
            << err;
    }
}

TEST(EmitExecutionModes, GeometryPrimitivesCountsAndInvocations) {
    // The input numbers are sparse: 1 is points, 3 lines, 10 lines with adjacency, 12 triangles
    // with adjacency and 17 triangles. The outputs 0, 1 and 2 are points, line strip and triangle
    // strip.
    struct Case {
        u32 input, output;
        const char* input_mode;
        const char* output_mode;
    } cases[] = {
        {17, 0, "Triangles", "OutputPoints"},
        {1, 1, "InputPoints", "OutputLineStrip"},
        {3, 2, "InputLines", "OutputTriangleStrip"},
        {10, 2, "InputLinesAdjacency", "OutputTriangleStrip"},
        {12, 2, "InputTrianglesAdjacency", "OutputTriangleStrip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        TestProgram gs{SwStage::Geometry, HwStage::Gs};
        HwGeometryRuntimeInfo& info = gs.runtime.hw_info.gs;
        info.in_primitive = c.input;
        info.in_vertex_data_size = 4;
        info.out_primitive[0] = c.output;
        // The vertex count and the invocation count differ, so a mix-up of the two modes would
        // fail the patterns below.
        info.output_vertices = 6;
        info.num_invocations = 2;
        gs.Straight([](IREmitter& ir) {
            // Only vertex 0 is read, since a point input has no other vertex and the same body
            // serves every row.
            ir.SetAttribute(Attribute::Position0, ir.GetAttribute(Attribute::Position0, 0, 0), 0);
            ir.EmitVertex();
            ir.EmitPrimitive();
        });
        // The newline after each mode name matters here: "InputLines" without it would also match
        // "InputLinesAdjacency".
        EXPECT_TRUE(HasOnce(Disassembly(gs), {fmt::format("OpExecutionMode %main {}\\n", c.input_mode),
                                              fmt::format("OpExecutionMode %main {}\\n", c.output_mode),
                                              "OpExecutionMode %main OutputVertices 6",
                                              "OpExecutionMode %main Invocations 2",
                                              "OpCapability Geometry"}));
    }
}

// --- Capabilities

// Restores the object-motion addresses a test set.
struct MotionAddresses {
    // These are process-wide variables that the emitter consults, so they must be set before a
    // program is emitted and cleared before another test runs.
    MotionAddresses(u64 params, u64 positions) {
        MotionVectors::params_address = params;
        MotionVectors::positions_address = positions;
    }
    // Both go back to zero, the state in which capture stays off. Earlier values are not kept, so
    // only one instance should be alive at a time.
    ~MotionAddresses() {
        MotionVectors::params_address = 0;
        MotionVectors::positions_address = 0;
    }
};

TEST(EmitCapabilities, DeviceAddressesOnlyForAVertexStageThatCapturesMotion) {
    // Each call builds a new program, so no emission starts from bindings another one has
    // advanced. The returned owner is a temporary that lives until the end of the full expression,
    // long enough for the Disassembly call that dereferences it.
    const auto vertex = [](bool motion_flag) {
        auto vs = std::make_unique<TestProgram>(SwStage::Vertex, HwStage::Vs);
        vs->runtime.hw_info.vs.object_motion = motion_flag;
        vs->Straight(VertexBody);
        return vs;
    };
    const std::initializer_list<std::string> device_addresses{
        "OpCapability PhysicalStorageBufferAddresses",
        "OpExtension \"SPV_KHR_physical_storage_buffer\"",
        "OpMemoryModel PhysicalStorageBuffer64 GLSL450"};
    // The four combinations of flag and addresses are tried in turn, and only the last, with both
    // present, may declare device addresses. The two checks made before the addresses are set
    // depend on them still being zero.
    EXPECT_TRUE(HasNone(Disassembly(*vertex(false)), device_addresses));
    // The flag alone: the motion buffers do not exist yet.
    EXPECT_TRUE(HasNone(Disassembly(*vertex(true)), device_addresses));

    // From here to the end of the test the addresses are nonzero. The vertex program without the
    // flag must still come out with plain addressing.
    const MotionAddresses addresses{0x1000, 0x2000};
    EXPECT_TRUE(HasNone(Disassembly(*vertex(false)), device_addresses));
    const std::string captured = Disassembly(*vertex(true));
    EXPECT_TRUE(HasOnce(captured, device_addresses));
    EXPECT_EQ(SpirvTest::Count(captured, "OpAtomicExchange"), 4u);
}

TEST(EmitCapabilities, LaneOperationsByKind) {
    // Every operation takes and returns a 32-bit value, so one compute body can feed it the lane
    // index and store what it gives.
    struct Case {
        const char* name;
        std::function<IR::U32(IREmitter&, const IR::U32&)> op;
        std::vector<std::string> capabilities;
    } cases[] = {
        {"ballot",
         [](IREmitter& ir, const IR::U32& v) {
             // A ballot needs a condition, so the value is compared first, and the lowest set bit
             // turns the resulting mask back into the single word the store expects.
             return ir.BallotFindLsb(ir.Ballot(ir.IEqual(v, U(1))));
         },
         {"GroupNonUniform\\n", "GroupNonUniformBallot"}},
        {"quad", [](IREmitter& ir, const IR::U32& v) { return ir.QuadBroadcast(v, U(1)); },
         {"GroupNonUniformQuad"}},
        {"shuffle", [](IREmitter& ir, const IR::U32& v) { return ir.ShuffleXor(v, U(1)); },
         {"GroupNonUniformShuffle"}},
        {"first lane", [](IREmitter& ir, const IR::U32& v) { return ir.ReadFirstLane(v); },
         {"GroupNonUniformBallot"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProgram cs{SwStage::Compute, HwStage::Cs};
        cs.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32, true));
        cs.Straight([&](IREmitter& ir) {
            const IR::U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex);
            // Storing the result gives each lane operation a visible use in the module.
            ir.StoreBufferU32(1, U(0), index, c.op(ir, index), {});
        });
        const std::string dis = Disassembly(cs);
        for (const std::string& capability : c.capabilities) {
            // "GroupNonUniform" is a prefix of every other capability in the table. Its entry ends
            // in a newline so that it counts only the basic capability and not
            // GroupNonUniformBallot beside it.
            EXPECT_TRUE(HasOnce(dis, {"OpCapability " + capability}));
        }
    }
}

TEST(EmitCapabilities, ShaderClockOnlyWhereTheHostHasIt) {
    for (const bool clock : {true, false}) {
        SCOPED_TRACE(clock);
        Profile profile = FullProfile();
        // Only this one feature changes from the full profile, so any difference between the two
        // runs comes from the clock.
        profile.support_shader_clock = clock;
        TestProgram cs{SwStage::Compute, HwStage::Cs};
        // The buffer carries both integer types because the body stores the 64-bit time value.
        cs.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32 | IR::Type::U64, true));
        cs.Straight([](IREmitter& ir) { ir.StoreBufferU64(U(0), U(0), ir.Memtime(), {}); });
        testing::internal::CaptureStderr();
        // Disassembly also validates the run without the clock, so Memtime must still produce a
        // usable 64-bit value there instead of leaving its result undefined in the module.
        const std::string dis = Disassembly(cs, profile);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(SpirvTest::Count(dis, "OpCapability ShaderClockKHR"), clock);
        // Scope 3 is Subgroup in SPIR-V: the clock is read at subgroup scope, not for the whole
        // device.
        EXPECT_EQ(SpirvTest::Count(dis, "OpReadClockKHR %u64_id %u32_id_3"), clock);
        EXPECT_EQ(err.find("Shader requires support for ShaderClockKHR capability that your Vulkan "
                           "instance does not advertise. Results may vary") != std::string::npos,
                  !clock)
            << err;
    }
}

// --- Float controls

TEST(EmitFloatControls, SixteenBitModesOnlyAsFarAsTheShaderUsesThem) {
    // A shader of 64-bit floats only, every mode 3 (preserve denormals, round to zero).
    TestProgram cs{SwStage::Compute, HwStage::Cs};
    // All four modes are set alike, so differences between the widths in the output come from the
    // emitter's own rules.
    cs.runtime.fp_denorm_mode32 = 3;
    cs.runtime.fp_denorm_mode64 = 3;
    cs.runtime.fp_round_mode32 = 3;
    cs.runtime.fp_round_mode64 = 3;
    cs.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32, true));
    cs.Straight([](IREmitter& ir) {
        // Two words are packed into a double and unpacked again. This brings a 64-bit float into
        // the module without any 16-bit or 32-bit float arithmetic.
        const IR::Value pair = ir.CompositeConstruct(U(1), U(2));
        const IR::Value back = ir.UnpackDouble2x32(ir.PackDouble2x32(pair));
        ir.StoreBufferU32(1, U(0), U(0), ir.CompositeExtract(back, 0), {});
    });
    const std::string dis = Disassembly(cs);
    // The 16-bit denormal mode is expected although the shader has no 16-bit floats, while the
    // 16-bit rounding and signed zero modes must be missing. Preserving 32-bit denormals is not
    // declared either, even with fp_denorm_mode32 at 3.
    EXPECT_TRUE(HasOnce(dis, {"OpExecutionMode %main DenormPreserve 16", "OpExecutionMode %main DenormPreserve 64",
                              "OpExecutionMode %main RoundingModeRTZ 32",
                              "OpExecutionMode %main RoundingModeRTZ 64",
                              "OpExecutionMode %main SignedZeroInfNanPreserve 32",
                              "OpExecutionMode %main SignedZeroInfNanPreserve 64",
                              "OpExtension \"SPV_KHR_float_controls\""}));
    EXPECT_TRUE(HasNone(dis, {"RoundingModeRTZ 16", "SignedZeroInfNanPreserve 16", "DenormPreserve 32",
                              "DenormFlushToZero"}));
}

TEST(EmitFloatControls, AMissingModeIsReportedOncePerProcess) {
    // The once-flags are the process's: a child starts with them clear.
    const orvex::test::ChildResult child = orvex::test::RunForked([] {
        Profile profile = FullProfile();
        // All three widths are switched off together, so a single remaining declaration of any
        // width is enough to print the marker below.
        profile.support_fp16_signed_zero_inf_nan_preserve = 0;
        profile.support_fp32_signed_zero_inf_nan_preserve = 0;
        profile.support_fp64_signed_zero_inf_nan_preserve = 0;
        // Two modules are emitted in one process: the first may report the missing mode and the
        // second must stay silent, which makes the expected count 1 rather than 2.
        for (int i = 0; i < 2; ++i) {
            TestProgram cs{SwStage::Compute, HwStage::Cs};
            cs.Straight([](IREmitter&) {});
            const std::string dis = Disassembly(cs, profile);
            if (SpirvTest::Count(dis, "SignedZeroInfNanPreserve") != 0) {
                // The child reports through its output because a gtest failure recorded there
                // would stay in the child's memory and never reach the parent.
                std::printf("declared\n");
            }
        }
    });
    EXPECT_EQ(child.exit_code, 0) << child.err;
    EXPECT_EQ(child.out.find("declared"), std::string::npos);
    EXPECT_EQ(SpirvTest::Count(child.err, "Float32 signed zero/inf/nan preserve mode is not "
                                          "supported by the GPU"),
              1u)
        << child.err;
}

// --- Dispatch

TEST(EmitDispatch, DefinitionsByResultType) {
    TestProgram cs{SwStage::Compute, HwStage::Cs};
    cs.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32, true));
    // The body stores pointers to its instructions here, as their result ids are assigned only
    // when the module is emitted, after the lambda has returned.
    IR::Inst* void_inst = nullptr;
    IR::Inst* add = nullptr;
    IR::Inst* extract = nullptr;
    IR::Inst* store = nullptr;
    IR::Inst* user_data = nullptr;
    cs.Straight([&](IREmitter& ir) {
        const IR::U32 ud = ir.GetUserData(IR::ScalarReg(7));
        user_data = ud.Inst();
        ir.block->AppendNewInst(IR::Opcode::Void);
        // The emitter's block is appended to in order, so the instruction just added is its last
        // one. The same holds for the store further down.
        void_inst = &ir.block->back();
        const IR::F32 x = ir.BitCast<IR::F32>(ud);
        add = IR::Value{ir.FPAdd(x, x)}.Inst();
        // Component 3 is the sum while the other three are the user data word, so the extract
        // expected below must carry the index 3.
        const IR::Value vector = ir.CompositeConstruct(ud, ud, ud, ir.BitCast<IR::U32>(IR::F32{add}));
        extract = ir.CompositeExtract(vector, 3).Inst();
        ir.StoreBufferU32(1, U(0), U(0), IR::U32{extract}, {});
        store = &ir.block->back();
    });
    // Bit 7 matches the read of ScalarReg(7). It has to be set before Disassembly, which is where
    // emission takes place.
    cs.info.ud_mask = 1u << 7;
    const std::string dis = Disassembly(cs);
    // Zero is not a valid SPIR-V id, so it marks instructions that define no result, such as the
    // empty one and the store.
    EXPECT_EQ(void_inst->ResultId(), 0u);
    EXPECT_EQ(store->ResultId(), 0u);
    // This check is fatal because the id is formatted into the pattern that follows, which would
    // mean nothing with a zero.
    ASSERT_NE(add->ResultId(), 0u);
    EXPECT_TRUE(HasOnce(dis, {fmt::format("%{} = OpFAdd %f32_id", add->ResultId()),
                              fmt::format("%{} = OpCompositeExtract %u32_id %[0-9]+ 3\\n", extract->ResultId()),
                              "%ud_7 = OpLoad %u32_id"}));
    // The user data value is printed as %ud_7, not as a number, so its id can only be checked for
    // being set.
    EXPECT_NE(user_data->ResultId(), 0u);
}

TEST(EmitDispatch, UserDataCounterAdvancesByTheRegistersRead) {
    TestProgram cs{SwStage::Compute, HwStage::Cs};
    cs.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32, true));
    // Starting at 1 instead of 0 shows that emission continues from the slot it is handed, as it
    // must when slots are already taken.
    cs.bindings.user_data_slot = 1;
    cs.Straight([](IREmitter& ir) {
        // Registers 0, 3 and 7 leave gaps on purpose: they must land in consecutive slots 1, 2 and
        // 3, so a slot follows the position among the registers read and not the register number.
        IR::U32 sum = ir.GetUserData(IR::ScalarReg(0));
        sum = ir.IAdd(sum, ir.GetUserData(IR::ScalarReg(3)));
        sum = ir.IAdd(sum, ir.GetUserData(IR::ScalarReg(7)));
        ir.StoreBufferU32(1, U(0), U(0), sum, {});
    });
    const std::string dis = Disassembly(cs);
    // One starting slot plus three registers gives 4, written back into the program's bindings
    // during emission.
    EXPECT_EQ(cs.bindings.user_data_slot, 4u);
    // Push slots 1, 2, 3: members 4 + k / 4, components k % 4.
    EXPECT_TRUE(HasOnce(dis, {"OpAccessChain %_ptr_PushConstant_u32_id %push_data %u32_id_4 %u32_id_1\\n",
                              "OpAccessChain %_ptr_PushConstant_u32_id %push_data %u32_id_4 %u32_id_2\\n",
                              "OpAccessChain %_ptr_PushConstant_u32_id %push_data %u32_id_4 %u32_id_3\\n"}));
}

// --- Control flow and phis

TEST(EmitControlFlow, LoopPhiTakesItsBackEdgeFromTheBlockASplitEndedIn) {
    TestProgram fs{SwStage::Fragment, HwStage::Fs};
    IR::Block* const entry = fs.NewBlock();
    IR::Block* const header = fs.NewBlock();
    IR::Block* const body = fs.NewBlock();
    IR::Block* const continue_block = fs.NewBlock();
    IR::Block* const exit = fs.NewBlock();
    TestProgram::At(entry).Prologue();
    IREmitter cont = TestProgram::At(continue_block);
    // The phi starts with only its entry operand, because the value for the back edge is computed
    // from the phi itself and does not exist yet.
    IR::Inst* const phi = fs.Phi(header, IR::Type::U32, {{entry, IR::Value{0u}}});
    const IR::U32 next = cont.IAdd(IR::U32{phi}, U(1));
    // The operand names the IR block, whereas SPIR-V wants the label of the block that actually
    // branches back. The emitter has to translate one into the other once the discard has split
    // the block.
    phi->AddPhiOperand(continue_block, next);
    cont.Discard(cont.IEqual(next, U(2))); // splits the continue block
    // The phi starts at 0, so next runs through 1, 2, 3 and 4. The condition holds for the first
    // three and fails at 4, which ends the loop after four passes; the discard applies on the pass
    // where next is 2.
    const IR::U1 again = cont.ILessThan(next, U(4), false);
    IREmitter out = TestProgram::At(exit);
    // The exit can use next because the loop leaves only through the continue block, which
    // therefore dominates the exit.
    out.SetAttribute(Attribute::RenderTarget0, out.ConvertUToF(32, 32, next), 0);
    out.Epilogue();
    TestProgram::At(body).SetAttribute(Attribute::RenderTarget0, F(0.5f), 1);

    // These calls lay out the structured program in order. Loop comes directly after the header,
    // as the merge instruction must stand in that block, and Repeat comes directly after the
    // continue block, as it supplies the conditional back edge.
    fs.Block(entry);
    fs.Block(header);
    fs.Loop(body, continue_block, exit);
    fs.Block(body);
    fs.Block(continue_block);
    fs.Repeat(again, header, exit);
    fs.Block(exit);
    fs.Return();
    const std::string dis = Disassembly(fs);

    // The phi names the entry and the merge block the discard left the continue block in, never
    // the continue block's first label.
    const std::string phi_line = fmt::format("%{} = OpPhi %u32_id %u32_id_0 %{} %{} %", phi->ResultId(),
                                             entry->label_id, next.Inst()->ResultId());
    EXPECT_TRUE(HasOnce(dis, {phi_line}));
    EXPECT_TRUE(HasNone(dis, {fmt::format("OpPhi .* %{}\\n", continue_block->label_id)}));
    // The loop merge still names the continue block's first label, which is the continue target.
    // Only the phi has to follow the split.
    EXPECT_TRUE(HasOnce(dis, {fmt::format("OpLoopMerge %{} %{} None", exit->label_id,
                                          continue_block->label_id)}));
}

TEST(EmitControlFlow, BlocksFallThroughOnlyWhereNoNodeBranches) {
    TestProgram fs{SwStage::Fragment, HwStage::Fs};
    IR::Block* const entry = fs.NewBlock();
    IR::Block* const second = fs.NewBlock();
    IR::Block* const body = fs.NewBlock();
    IR::Block* const merge = fs.NewBlock();
    IREmitter ir = TestProgram::At(entry);
    ir.Prologue();
    // The condition is computed in the entry but used by the If after the second block. That is
    // valid because the entry dominates it.
    const IR::U1 front = ir.GetAttributeU1(Attribute::IsFrontFace);
    TestProgram::At(body).SetAttribute(Attribute::RenderTarget0, F(1.0f), 0);
    TestProgram::At(merge).Epilogue();
    fs.Block(entry);
    fs.Block(second); // straight after a block: an explicit branch
    fs.If(front, body, merge);
    fs.Block(body);
    // EndIf supplies the body's branch to the merge block, so the block itself must not add
    // another.
    fs.EndIf(merge);
    fs.Block(merge);
    fs.Return();
    const std::string dis = Disassembly(fs);
    // Each branch has to occur exactly once. A second, automatic branch beside one made by a node
    // would raise the count and leave a block with two terminators.
    EXPECT_TRUE(HasOnce(dis, {fmt::format("OpBranch %{}\\n", second->label_id),
                              fmt::format("OpSelectionMerge %{} None", merge->label_id),
                              fmt::format("OpBranchConditional %[0-9a-z_]+ %{} %{}\\n", body->label_id,
                                          merge->label_id),
                              fmt::format("OpBranch %{}\\n", merge->label_id)}));
}

// --- Special emitters

TEST(EmitSpecial, DebugPrintPassesAsManyValuesAsItsCount) {
    TestProgram cs{SwStage::Compute, HwStage::Cs};
    cs.Straight([](IREmitter& ir) {
        const IR::U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex);
        ir.DebugPrint("lane %u of %u", {index, U(64)});
    });
    const std::string dis = Disassembly(cs);
    // The operands after the result type are the imported instruction set, its instruction 1, the
    // format string, the lane index and the constant 64. The last two are the values passed, one
    // for each %u.
    EXPECT_TRUE(HasOnce(dis, {"= OpString \"lane %u of %u\"",
                              "OpExtInst %void_id %[0-9]+ 1 %[0-9]+ %[0-9]+ %u32_id_64\n",
                              "OpExtension \"SPV_KHR_non_semantic_info\""}));
}

TEST(EmitSpecial, ClipSpaceConversionUsesHalfTheViewportUpTo8192) {
    // The expected divisor is half the viewport limit, capped at 8192: 32768 gives 16384 and is
    // capped, 16384 gives exactly 8192, and 4096 gives 2048.
    struct Case {
        u32 max_viewport;
        const char* half;
    } cases[] = {{32768, "8192"}, {16384, "8192"}, {4096, "2048"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max_viewport);
        TestProgram vs{SwStage::Vertex, HwStage::Vs};
        vs.runtime.hw_info.vs.clip_disable = 1;
        vs.runtime.hw_info.vs.emulate_depth_negative_one_to_one = 1;
        vs.Straight(VertexBody);
        Profile profile = FullProfile();
        // Width and height get the same limit, so both divisions counted below share one constant.
        profile.max_viewport_width = profile.max_viewport_height = c.max_viewport;
        const std::string dis = Disassembly(vs, profile);
        EXPECT_EQ(SpirvTest::Count(dis, fmt::format("OpFDiv %f32_id %[0-9]+ %f32_id_{}\\n", c.half)), 2u)
            << dis;
        EXPECT_TRUE(HasOnce(dis, {"OpFMul %f32_id %[0-9]+ %f32_id_0_5\n"})); // the depth range
    }
}

TEST(EmitSpecial, FragmentMotionVectorZeroUnlessBothPositionsHaveAUsableW) {
    TestProgram fs{SwStage::Fragment, HwStage::Fs};
    // Only the fragment flag is set and the motion addresses stay zero, so this output does not
    // depend on them.
    fs.runtime.hw_info.fs.object_motion = 1;
    fs.Straight([](IREmitter& ir) { ir.SetAttribute(Attribute::RenderTarget0, F(1.0f), 0); });
    const std::string dis = Disassembly(fs);
    EXPECT_TRUE(HasOnce(dis, {"OpDecorate %motion_vector Location 7", "%f32_id_9_99999975en06 = OpConstant",
                              "OpStore %motion_vector %[0-9]+\n"}));
    // There is one comparison for each of the two positions. The comparison is ordered, so a NaN
    // fails it just as a value at or below the threshold does. The constant is the 32-bit float
    // nearest to 0.00001, written the way the disassembler names it.
    EXPECT_EQ(SpirvTest::Count(dis, "OpFOrdGreaterThan %bool_id %[0-9]+ %f32_id_9_99999975en06"), 2u);
}

TEST(EmitSpecial, ControlStageBarriersOrderNoMemory) {
    TestProgram tcs{SwStage::TessellationControl, HwStage::Hs};
    tcs.runtime.sw_info.tcs.num_output_cp = 1;
    tcs.Straight([](IREmitter& ir) { ir.Barrier(); });
    // The operands are execution scope 2 (Workgroup), memory scope 4 (Invocation) and semantics 0
    // (None): the patch's invocations wait for each other, but no memory is ordered.
    EXPECT_TRUE(HasOnce(Disassembly(tcs), {"OpControlBarrier %u32_id_2 %u32_id_4 %u32_id_0\\n"}));
    TestProgram cs{SwStage::Compute, HwStage::Cs};
    cs.Straight([](IREmitter& ir) {
        ir.Barrier();
        ir.DeviceMemoryBarrier();
    });
    // The compute barrier does order memory: 264 is 256 (WorkgroupMemory) plus 8 (AcquireRelease).
    // The device barrier uses scope 1 (Device), and 3400 is 2048 + 1024 + 256 + 64 + 8, which adds
    // image, atomic counter and uniform memory.
    EXPECT_TRUE(HasOnce(Disassembly(cs), {"OpControlBarrier %u32_id_2 %u32_id_2 %u32_id_264\\n",
                                          "OpMemoryBarrier %u32_id_1 %u32_id_3400\\n"}));
}

TEST(EmitAttributes, PerVertexInputsAndStencilByTheHostsFeatures) {
    TestProgram fs{SwStage::Fragment, HwStage::Fs};
    fs.runtime.hw_info.fs.num_inputs = 1;
    fs.info.fs_interpolation[0] = 3; // per vertex
    fs.Straight([](IREmitter& ir) {
        // This reads component 1 of vertex 2. The access chain below must index the vertex first
        // and the component second, hence 2 and then 1.
        ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::Param0, 1, 2), 0);
        // The bit cast carries the integer 7 unchanged through an attribute write that takes a
        // float.
        ir.SetAttribute(Attribute::StencilRef, ir.BitCast<IR::F32>(U(7)), 0);
    });
    Profile no_stencil = FullProfile();
    // Without stencil export the write must vanish together with its builtin and capability, and
    // the rest of the shader must still compile.
    no_stencil.support_stencil_export = 0;
    // KHR barycentrics: the array over the vertices, indexed by the vertex.
    const std::string dis = Disassembly(fs, no_stencil);
    EXPECT_TRUE(HasOnce(dis, {"OpAccessChain %input_f32 %fs_in_attr0_p %u32_id_2 %u32_id_1\\n"}));
    EXPECT_TRUE(HasNone(dis, {"FragStencilRefEXT", "StencilExportEXT"}));
}

TEST(EmitAttributes, BarycentricComponentsSkipTheFirstWeightOnlyOfTheThreeWeightForm) {
    // The IR counts two weights, and component 1 is the second of them. The two-weight form is
    // indexed by 1 directly; the three-weight form puts one weight in front, so the same component
    // is found at 1 + 1 = 2.
    for (const bool amd : {false, true}) {
        SCOPED_TRACE(amd);
        TestProgram fs{SwStage::Fragment, HwStage::Fs};
        fs.Straight([](IREmitter& ir) {
            ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::BaryCoordSmooth, 1), 0);
        });
        Profile profile = FullProfile(); // with the three-weight barycentrics
        profile.support_explicit_vertex_parameter = amd;
        const std::string dis = Disassembly(fs, profile);
        EXPECT_TRUE(HasOnce(dis, {amd ? "OpAccessChain %input_f32 %[0-9a-z_]+ %u32_id_1\\n"
                                      : "OpCompositeExtract %f32_id %[0-9]+ 2\\n"}));
    }
}

// --- Stages without subgroups (the software driver's vertex and tessellation stages)

constexpr u32 FragmentAndCompute = 1u << static_cast<u32>(SwStage::Fragment) |
                                   1u << static_cast<u32>(SwStage::Compute);

TEST(EmitLaneOperations, FirstLaneReadsTheLanesOwnValueWhereTheStageHasNoSubgroups) {
    TestProgram vs{SwStage::Vertex, HwStage::Vs};
    vs.Straight([](IREmitter& ir) {
        const IR::U32 vertex = ir.GetAttributeU32(Attribute::VertexId);
        ir.SetAttribute(Attribute::Position0, ir.ConvertUToF(32, 32, ir.ReadFirstLane(vertex)), 0);
    });
    testing::internal::CaptureStderr();
    // The mask has one bit per software stage and leaves the vertex stage out, although the
    // profile itself supports everything.
    const std::string dis = Disassembly(vs, FullProfile(), {.subgroup_stages = FragmentAndCompute});
    const std::string err = testing::internal::GetCapturedStderr();
    // The pattern is the common prefix of the subgroup capabilities and instructions, so it rules
    // out all of them at once.
    EXPECT_TRUE(HasNone(dis, {"GroupNonUniform"}));
    EXPECT_NE(err.find("ReadFirstLane in the vertex stage, where this host runs no subgroup "
                       "operations, reads each lane's own value"),
              std::string::npos)
        << err;
}

TEST(EmitLaneOperations, OtherLaneOperationsRefuseTheShader) {
    // The third argument is the shader's hash, which the error message must repeat so that the
    // refused shader can be identified.
    TestProgram vs{SwStage::Vertex, HwStage::Vs, 0xba11};
    vs.Straight([](IREmitter& ir) {
        const IR::U1 odd = ir.IEqual(ir.GetAttributeU32(Attribute::VertexId), U(1));
        // A ballot collects one bit from every lane, which a lane cannot replace with its own
        // value the way ReadFirstLane does above, so emission stops.
        ir.SetAttribute(Attribute::Position0, ir.ConvertUToF(32, 32, ir.BallotFindLsb(ir.Ballot(odd))),
                        0);
    });
    try {
        // Emit is called directly because no module is expected that could be validated or
        // disassembled.
        vs.Emit(FullProfile(), {.subgroup_stages = FragmentAndCompute});
        // This is reached only if Emit returns normally. Any other exception type passes the
        // handler and is reported by gtest as a failure.
        ADD_FAILURE() << "the shader was compiled";
    } catch (const Backend::SPIRV::UnsupportedShader& e) {
        // The message names Ballot and not BallotFindLsb, since the ballot comes first and its
        // refusal ends the emission.
        EXPECT_STREQ(e.what(), "Shader 0xba11 uses Ballot in the vertex stage, where this host runs "
                               "no subgroup operations");
    }
}

} // namespace
