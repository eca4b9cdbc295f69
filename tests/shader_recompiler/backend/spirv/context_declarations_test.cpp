// What the emit context declares for each stage, read back from the disassembly of the finished
// module (every module passes spirv-val first): types, stage inputs and outputs with their
// locations and decorations, the push block, buffers, images, samplers and workgroup memory.
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "shader_recompiler/backend/spirv/emit_spirv_helpers.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/motion_vectors.h"
#include "tests/shader_recompiler/backend/spirv/disassembly_match.h"
#include "tests/shader_recompiler/backend/spirv/module/spirv_tools.h"
#include "tests/support/spirv/stage_module.h"

namespace {

using namespace Shader;
using Backend::SPIRV::EmitContext;
using Backend::SPIRV::Id;
using IR::Attribute;

// One stage's records, built into a module and disassembled.
struct Stage {
    Info info;
    RuntimeInfo runtime;
    // Starts with every host feature off; a test switches on just the ones it is about.
    Profile profile{};
    // The first free slots from which the module's resources are numbered. Tests that care set
    // them before Disassembly.
    Backend::Bindings bindings{};

    // Info takes the hardware stage first and RuntimeInfo the software stage first, so the two
    // arguments change places between the initialisers.
    Stage(SwStage sw, HwStage hw) : info{hw, sw, 0xdec1}, runtime{sw, hw} {}

    // components is a mask with one bit per component: 0x3 means x and y, 0xF all four. The
    // default of 1 suits scalar attributes.
    void Loads(Attribute attribute, u8 components = 1) {
        info.attribute_loads[static_cast<size_t>(attribute)] = components;
    }
    void Stores(Attribute attribute, u8 components = 1) {
        info.attribute_stores[static_cast<size_t>(attribute)] = components;
    }

    // The module's disassembly; `inspect` sees the context before the module is finished, `body`
    // writes into main.
    std::string Disassembly(const std::function<void(EmitContext&)>& inspect = {},
                            const std::function<void(EmitContext&)>& body = {}) {
        // Constructing the context already declares the stage's types, inputs, outputs and
        // resources from the records, so they have to be complete before this line.
        EmitContext ctx{profile, runtime, info, bindings};
        // An empty std::function tests as false, so a caller may leave out either hook.
        if (inspect) {
            inspect(ctx);
        }
        const std::vector<u32> words = ShaderTest::FinishStageModule(ctx, [&] {
            if (body) {
                body(ctx);
            }
        });
        const SpirvTest::ToolResult valid = SpirvTest::Validate(words);
        // EXPECT lets the function go on after a validation error, so the disassembly is still
        // returned and the checks that follow can show more of the problem.
        EXPECT_TRUE(valid.ok) << valid.output;
        const SpirvTest::ToolResult dis = SpirvTest::DisassembleNamed(words);
        EXPECT_TRUE(dis.ok) << dis.output;
        return dis.output;
    }
};

using SpirvTest::Count;
using SpirvTest::HasNone;
using SpirvTest::HasOnce;

Stage Compute() {
    Stage s{SwStage::Compute, HwStage::Cs};
    // The smallest workgroup a compute shader can have, which lets tests that do not care about it
    // still build a valid module.
    s.runtime.hw_info.cs.workgroup_size = {1, 1, 1};
    return s;
}

// Builds a fragment stage whose input i reads parameter i with interpolation mode 1, which is
// smooth. A test then changes just the inputs it is about.
Stage Fragment(u32 num_inputs = 0) {
    Stage s{SwStage::Fragment, HwStage::Fs};
    s.runtime.hw_info.fs.num_inputs = num_inputs;
    for (u32 i = 0; i < num_inputs; ++i) {
        s.runtime.hw_info.fs.inputs[i].param_index = static_cast<u8>(i);
        s.info.fs_interpolation[i] = 1;
    }
    return s;
}

// --- Types and constants

TEST(ContextTypes, WideFloatTypesOnlyWhenTheShaderUsesThem) {
    Stage narrow = Compute();
    const std::string without = narrow.Disassembly();
    // The 16-bit and 64-bit types need extra capabilities in the module, so a shader that does not
    // use them must not declare them.
    EXPECT_TRUE(HasNone(without, {"OpTypeFloat 16", "OpTypeFloat 64", "frexp_result_f64"}));
    EXPECT_TRUE(HasOnce(without, {"%f32vec4_id = OpTypeVector %f32_id 4", "%bvec2_id = OpTypeVector %bool_id 2",
                                  "%frexp_result_f32 = OpTypeStruct %f32_id %i32_id",
                                  "%full_result_u32x2 = OpTypeStruct %u32_id %u32_id"}));
    Stage wide = Compute();
    wide.info.uses_fp16 = true;
    wide.info.uses_fp64 = true;
    const std::string with = wide.Disassembly();
    EXPECT_TRUE(HasOnce(with, {"%f16_id = OpTypeFloat 16", "%f64vec3_id = OpTypeVector %f64_id 3",
                               "%frexp_result_f64 = OpTypeStruct %f64_id %i32_id"}));
}

TEST(ContextTypes, DefTurnsImmediatesIntoConstantsAndInstructionsIntoTheirIds) {
    Stage s = Compute();
    // The checks run inside the hook because the ids belong to this context. The returned text is
    // ignored, but the module is still finished and validated.
    s.Disassembly([](EmitContext& ctx) {
        EXPECT_EQ(ctx.Def(IR::Value{true}), ctx.const_true);
        EXPECT_EQ(ctx.Def(IR::Value{u32{5}}), ctx.ConstU32(5));
        EXPECT_EQ(ctx.Def(IR::Value{}), Id{});
        // The instruction has no result id until one is set, so Def first gives the empty id.
        // Setting it to the id of the constant one, which is known here, shows that Def hands back
        // exactly what was stored.
        IR::Inst inst{IR::Opcode::IAdd32, 0};
        EXPECT_EQ(ctx.Def(IR::Value{&inst}), Id{}); // not emitted yet
        inst.SetResultId(ctx.const_u32_one.value);
        EXPECT_EQ(ctx.Def(IR::Value{&inst}), ctx.const_u32_one);
        EXPECT_EQ(ctx.Def(IR::Value{u64{1}}), ctx.const_u64_one);
    });
}

// --- Emitted instructions that the results alone do not show

TEST(EmittedCode, OnlyFloatArithmeticIsMarkedNoContraction) {
    Stage s = Compute();
    // The same IR instruction is passed to the float and to the integer add, so a difference in
    // decoration comes from the emit function and not from the opcode.
    IR::Inst add{IR::Opcode::FPAdd32, 0};
    const std::string text = s.Disassembly({}, [&](EmitContext& ctx) {
        const Id one = ctx.ConstF32(1.0f);
        // Naming a result lets the checks find it in the disassembly as %fadd instead of by a
        // generated number.
        ctx.Name(Backend::SPIRV::EmitFPAdd32(ctx, &add, one, one), "fadd");
        ctx.Name(Backend::SPIRV::EmitIAdd32(ctx, &add, ctx.const_u32_one, ctx.const_u32_one), "iadd");
        ctx.Name(Backend::SPIRV::EmitFPMax32(ctx, one, one), "fmax");
    });
    EXPECT_TRUE(HasOnce(text, {"OpDecorate %fadd NoContraction"}));
    EXPECT_TRUE(HasNone(text, {"OpDecorate %iadd NoContraction", "OpDecorate %fmax NoContraction"}));
}

TEST(EmittedCode, CompositeOfImmediatesIsAConstant) {
    Stage s = Compute();
    IR::Inst immediates{IR::Opcode::CompositeConstructU32x4, 0};
    IR::Inst producer{IR::Opcode::UndefU32, 0};
    IR::Inst mixed{IR::Opcode::CompositeConstructU32x4, 0};
    // The two differ just in argument 0, which is an instruction in mixed and the immediate 10 in
    // immediates. The other arguments are 11, 12 and 13 in both.
    for (u32 i = 0; i < 4; ++i) {
        immediates.SetArg(i, IR::Value{u32{i + 10}});
        mixed.SetArg(i, i == 0 ? IR::Value{&producer} : IR::Value{u32{i + 10}});
    }
    const std::string text = s.Disassembly({}, [&](EmitContext& ctx) {
        const std::array<Id, 4> e{ctx.ConstU32(10), ctx.ConstU32(11), ctx.ConstU32(12), ctx.ConstU32(13)};
        // Every part is an immediate in the IR, so the vector can be a constant of the module. One
        // part that comes from an instruction, as in the next call, means it has to be built at
        // run time.
        ctx.Name(Backend::SPIRV::EmitCompositeConstructU32x4(ctx, &immediates, e[0], e[1], e[2], e[3]),
                 "constant");
        ctx.Name(Backend::SPIRV::EmitCompositeConstructU32x4(ctx, &mixed, ctx.OpUndef(ctx.u32_ids[1]), e[1],
                                                             e[2], e[3]),
                 "built");
    });
    EXPECT_TRUE(HasOnce(text, {"%constant = OpConstantComposite %u32vec4_id", "%built = OpCompositeConstruct"}));
}

TEST(EmittedCode, InstructionChoices) {
    Stage s = Compute();
    // With this on, the three-operand minimum and median use the AMD extended instructions, and
    // the module has to name their extension.
    s.profile.support_trinary_minmax = 1;
    const std::string text = s.Disassembly({}, [](EmitContext& ctx) {
        const Id two = ctx.ConstF32(2.0f);
        ctx.Name(Backend::SPIRV::EmitFPRecip32(ctx, two), "recip");
        ctx.Name(Backend::SPIRV::EmitSMod32(ctx, ctx.const_u32_one, ctx.const_u32_one), "smod");
        ctx.Name(Backend::SPIRV::EmitFPMedTri32(ctx, two, two, two), "med");
        ctx.Name(Backend::SPIRV::EmitUMinTri32(ctx, ctx.const_u32_one, ctx.const_u32_one, ctx.const_u32_one),
                 "umin3");
    });
    // The reciprocal divides the constant 1.0 by the value.
    EXPECT_TRUE(HasOnce(text, {"%f32_id_1 = OpConstant %f32_id 1\n", "%recip = OpFDiv %f32_id %f32_id_1 %f32_id_2",
                               "%smod = OpSMod %u32_id", "%med = OpExtInst %f32_id %\\w+ FMid3AMD",
                               "%umin3 = OpExtInst %u32_id %\\w+ UMin3AMD",
                               "OpExtension \"SPV_AMD_shader_trinary_minmax\""}));
}

// --- Stage inputs and outputs

TEST(FragmentInterface, UserInputsFollowTheirOffsetsAndInterpolation) {
    Stage s = Fragment(6);
    auto& fs = s.runtime.hw_info.fs;
    // The clip distances take location 0, which moves user inputs up by one: input 0 with
    // parameter 4 lands at location 5, and input 1 with parameter 1 at location 2.
    fs.clip_distance_emulation = 1; // the last input is the clip distances
    fs.inputs[0].param_index = 4;
    s.info.fs_interpolation[1] = 4;              // flat
    // The low byte holds the interpolation mode and the next byte the sampling position. The shift
    // binds before the or, so this is 2 | (5 << 8) = 0x502.
    s.info.fs_interpolation[2] = 2 | 5 << 8;     // no perspective, at the centroid
    s.info.fs_interpolation[3] = 1 | 6 << 8;     // smooth, per sample
    fs.input_address = 1;                        // per-sample interpolation
    fs.inputs[4].is_default = 1;                 // the default value, no variable
    // Filled inside the hook and checked afterwards, because the context is gone once Disassembly
    // returns.
    std::array<Id, 6> slots{};
    const std::string text = s.Disassembly([&](EmitContext& ctx) {
        for (u32 i = 0; i < 6; ++i) {
            slots[i] = ctx.input_slots[i].attr_ids[0];
        }
    });
    EXPECT_TRUE(HasOnce(text, {"OpDecorate %fs_in_attr0 Location 5", "OpDecorate %fs_in_attr1 Location 2",
                               "OpDecorate %fs_in_attr1 Flat", "OpDecorate %fs_in_attr2 NoPerspective",
                               "OpDecorate %fs_in_attr2 Centroid", "OpDecorate %fs_in_attr3 Location 4",
                               "OpDecorate %fs_in_attr3 Sample", "OpDecorate %cldist_attr0 Location 0"}));
    EXPECT_TRUE(HasNone(text, {"OpDecorate %fs_in_attr0 (Flat|NoPerspective|Centroid|Sample)",
                               "OpDecorate %fs_in_attr3 (Flat|NoPerspective)", "fs_in_attr4", "fs_in_attr5"}));
    // An input with a default value gets no variable, so its slot keeps the empty id.
    EXPECT_FALSE(slots[4]);
    EXPECT_TRUE(slots[5]); // the clip-distance input takes the slot after the user inputs
}

TEST(FragmentInterface, DefaultValueInputsNeedTheFlatFlagForAVariable) {
    // Both inputs have a default value; input 1 also has the flat flag, and that alone makes the
    // context declare a variable for it.
    Stage s = Fragment(2);
    s.runtime.hw_info.fs.inputs[0].is_default = 1;
    s.runtime.hw_info.fs.inputs[1].is_default = 1;
    s.runtime.hw_info.fs.inputs[1].is_flat = 1;
    const std::string text = s.Disassembly();
    EXPECT_TRUE(HasNone(text, {"%fs_in_attr0 = "}));
    EXPECT_TRUE(HasOnce(text, {"%fs_in_attr1 = OpVariable"}));
}

TEST(FragmentInterface, OnlyTheClipFlagDeclaresOneInputAtLocationZero) {
    Stage none = Fragment(0);
    EXPECT_TRUE(HasNone(none.Disassembly(), {"fs_in_attr", "cldist_attr"}));
    Stage clip = Fragment(1);
    // The single input counted here is the clip-distance input, so no user input is declared and
    // slot 0 refers to cldist_attr0.
    clip.runtime.hw_info.fs.clip_distance_emulation = 1;
    Id slot0;
    const std::string text = clip.Disassembly([&](EmitContext& ctx) { slot0 = ctx.input_slots[0].attr_ids[0]; });
    EXPECT_TRUE(HasOnce(text, {"OpDecorate %cldist_attr0 Location 0"}));
    EXPECT_TRUE(HasNone(text, {"fs_in_attr"}));
    EXPECT_TRUE(slot0);
}

TEST(FragmentInterface, PerVertexInputsWithExplicitVertexParameters) {
    Stage s = Fragment(2);
    s.profile.support_explicit_vertex_parameter = 1;
    // Mode 3 asks for the values at the three vertices instead of an interpolated one. Input 0
    // keeps the smooth mode, so that the two can be told apart.
    s.info.fs_interpolation[1] = 3;
    s.Loads(Attribute::BaryCoordSmooth, 0x3);
    s.Loads(Attribute::BaryCoordNoPerspSample, 0x3);
    std::array<Id, 3> vertex_values{};
    bool has_vertex_values = false;
    const std::string text = s.Disassembly({}, [&](EmitContext& ctx) {
        // This writes instructions that fetch the vertex values, so it has to run in the body of
        // main. Afterwards attr_ids holds three results, one per vertex, in place of the single
        // variable.
        ctx.DefineAmdPerVertexAttribs();
        vertex_values = ctx.input_slots[1].attr_ids;
        has_vertex_values = ctx.input_slots[1].has_vertex_values;
        EXPECT_FALSE(ctx.input_slots[0].has_vertex_values);
    });
    EXPECT_TRUE(has_vertex_values);
    // Vertex 0 and vertex 2 must have separate values.
    EXPECT_NE(vertex_values[0], vertex_values[2]);
    EXPECT_TRUE(HasOnce(text, {"OpDecorate %fs_in_attr1 ExplicitInterpAMD", "BuiltIn BaryCoordSmoothAMD",
                               "BuiltIn BaryCoordNoPerspSampleAMD"}));
    // One fetch for each of the vertices 0, 1 and 2.
    EXPECT_EQ(Count(text, "OpExtInst %f32vec4_id %\\w+ InterpolateAtVertexAMD %fs_in_attr1 %u32_id_[012]"), 3u);
}

TEST(FragmentInterface, PerVertexInputsWithBarycentrics) {
    Stage s = Fragment(1);
    // The other way to reach vertex values: the input itself becomes an array of three vectors
    // that the shader indexes, so slot 0 is marked as an array and no AMD instruction may appear.
    s.profile.support_fragment_barycentric = 1;
    s.info.fs_interpolation[0] = 3;
    s.Loads(Attribute::BaryCoordSmooth, 0x3);
    s.Loads(Attribute::BaryCoordPullModel, 0x7);
    s.Loads(Attribute::BaryCoordSmoothSample, 0x3);
    s.Loads(Attribute::BaryCoordNoPersp, 0x3);
    bool is_array = false;
    const std::string text = s.Disassembly([&](EmitContext& ctx) { is_array = ctx.input_slots[0].is_array; });
    EXPECT_TRUE(is_array);
    // One vector serves every perspective form; the sample form also needs the sample index.
    EXPECT_TRUE(HasOnce(text, {"%fs_in_attr0_p = OpVariable %_ptr_Input__arr_f32vec4_id_u32_id_3 Input",
                               "OpDecorate %fs_in_attr0_p PerVertexKHR", "BuiltIn BaryCoordKHR",
                               "BuiltIn BaryCoordNoPerspKHR", "BuiltIn SampleId", "BuiltIn FragCoord"}));
    EXPECT_TRUE(HasNone(text, {"AMD"}));
}

TEST(FragmentInterface, BuiltInsAndOutputs) {
    Stage s = Fragment();
    s.Loads(Attribute::FragCoord, 0xF);
    s.Loads(Attribute::IsFrontFace);
    s.Loads(Attribute::SampleIndex);
    // Reading the render target index is served by the Layer built-in.
    s.Loads(Attribute::RenderTargetIndex);
    s.Stores(Attribute::Depth);
    s.Stores(Attribute::SampleMask);
    s.Stores(Attribute::RenderTarget0, 0xF);
    s.Stores(Attribute::RenderTarget2, 0xF);
    auto& fs = s.runtime.hw_info.fs;
    // The number format sits at bit 6 of the color buffer's format word. It decides the type of
    // the output variable: Uint gives an unsigned vector and Sint a signed one.
    fs.color_buffers[0].format = static_cast<u32>(AmdGpu::NumberFormat::Uint) << 6;
    fs.color_buffers[2].format = static_cast<u32>(AmdGpu::NumberFormat::Sint) << 6;
    // The shader writes a stencil reference below, but the variable for it would need an extension
    // that the host lacks here.
    s.profile.support_stencil_export = 0;
    s.Stores(Attribute::StencilRef); // no stencil export on this host: no variable
    const std::string text = s.Disassembly();
    EXPECT_TRUE(HasOnce(text, {"BuiltIn FragCoord", "BuiltIn FrontFacing", "BuiltIn SampleId", "BuiltIn Layer",
                               "BuiltIn FragDepth", "BuiltIn SampleMask", "OpDecorate %frag_color0 Location 0",
                               "OpDecorate %frag_color2 Location 2",
                               "%frag_color0 = OpVariable %_ptr_Output_u32vec4_id Output",
                               "%frag_color2 = OpVariable %_ptr_Output_i32vec4_id Output"}));
    // Target 1 is not written, so it leaves a gap: target 2 keeps location 2 and does not move
    // down.
    EXPECT_TRUE(HasNone(text, {"FragStencilRefEXT", "frag_color1"}));
}

TEST(FragmentInterface, DualSourceBlendingPutsBothTargetsAtLocationZero) {
    Stage s = Fragment();
    // Both colors feed the blending of one attachment, so they share location 0 and are told apart
    // by their Index decoration.
    s.runtime.hw_info.fs.dual_source_blend = 1;
    s.Stores(Attribute::RenderTarget0, 0xF);
    s.Stores(Attribute::RenderTarget1, 0xF);
    const std::string text = s.Disassembly();
    EXPECT_TRUE(HasOnce(text, {"OpDecorate %frag_color0 Location 0", "OpDecorate %frag_color1 Location 0",
                               "OpDecorate %frag_color0 Index 0", "OpDecorate %frag_color1 Index 1"}));
}

TEST(FragmentInterface, ObjectMotionAddsTheMotionVectorAndItsInputs) {
    Stage s = Fragment();
    s.runtime.hw_info.fs.object_motion = 1;
    // No attribute was marked as loaded, so FragCoord and the two inputs at locations 30 and 31
    // come from the object_motion flag alone.
    const std::string text = s.Disassembly();
    EXPECT_TRUE(HasOnce(text, {"OpDecorate %motion_vector Location 7", "OpDecorate %motion_cur Location 30",
                               "OpDecorate %motion_prev Location 31", "BuiltIn FragCoord"}));
}

TEST(VertexInterface, ParametersAndBuiltIns) {
    Stage s{SwStage::Vertex, HwStage::Vs};
    s.Stores(Attribute::Position0, 0xF);
    s.Stores(Attribute::Param0, 0xF);
    // Parameter 3 without 1 and 2: its location follows its own number and not the count of
    // parameters written.
    s.Stores(Attribute::Param3, 0x1);
    s.Stores(Attribute::PointSize);
    s.Stores(Attribute::ClipDistance, 0x3);
    s.Loads(Attribute::BaseInstance);
    const std::string text = s.Disassembly();
    // VertexIndex and InstanceIndex are declared although the shader did not mark them as loaded.
    // BaseInstance is there because it was, and BaseVertex is absent because it was not.
    EXPECT_TRUE(HasOnce(text, {"OpDecorate %out_attr0 Location 0", "OpDecorate %out_attr3 Location 3",
                               "BuiltIn VertexIndex", "BuiltIn InstanceIndex", "BuiltIn BaseInstance",
                               "BuiltIn Position", "BuiltIn PointSize", "BuiltIn ClipDistance"}));
    EXPECT_TRUE(HasNone(text, {"out_attr1", "BuiltIn BaseVertex", "cldist_attr", "motion_cur"}));
}

// A vertex buffer descriptor with nothing but its format set, since the input's component type is
// derived from the data format and the number format.
AmdGpu::Buffer VertexBuffer(AmdGpu::DataFormat data, AmdGpu::NumberFormat number) {
    AmdGpu::Buffer sharp{};
    sharp.set_data_format(data);
    sharp.set_num_format(number);
    return sharp;
}

TEST(VertexInterface, FetchedAttributesAtTheirSemanticsWithTheirComponentTypes) {
    using D = AmdGpu::DataFormat;
    using N = AmdGpu::NumberFormat;
    Stage s{SwStage::Vertex, HwStage::Vs};
    Gcn::FetchShaderSnapshot snapshot;
    // Ties the snapshot to this very Info object, so s must stay in place while the snapshot is in
    // use.
    snapshot.info = &s.info;
    snapshot.fetch.emplace();
    // Adds one fetched attribute. Entry i of attributes belongs to entry i of buffers, so both
    // lists have to grow together.
    const auto attribute = [&](u8 semantic, Gcn::InstanceIdType step, AmdGpu::Buffer sharp) {
        snapshot.fetch->attributes.push_back({.semantic = semantic, .instance_data = step});
        snapshot.buffers.push_back(sharp);
    };
    attribute(0, Gcn::InstanceIdType::None, VertexBuffer(D::Format32_32_32, N::Float));
    // Any step other than None makes the input advance per instance, which shows in its name as
    // vs_instance_attr.
    attribute(3, Gcn::InstanceIdType::Plain, VertexBuffer(D::Format8_8_8_8, N::Uint));
    // Unorm 32-bit channels and Float 8-bit ones are read as integers.
    attribute(5, Gcn::InstanceIdType::OverStepRate0, VertexBuffer(D::Format32, N::Unorm));
    attribute(6, Gcn::InstanceIdType::None, VertexBuffer(D::Format8, N::Float));
    attribute(7, Gcn::InstanceIdType::None, VertexBuffer(D::Format16_16, N::Sscaled));
    attribute(8, Gcn::InstanceIdType::None, VertexBuffer(D::Format8_8, N::Unorm));
    // Makes the snapshot the current one until the end of the scope. It has to be there before
    // Disassembly, which builds the context that reads it.
    const Gcn::ScopedFetchShaderSnapshot current{snapshot};
    std::array<bool, 9> integer{};
    const std::string text = s.Disassembly([&](EmitContext& ctx) {
        // Slots are indexed by semantic, not by order of fetching. Semantics 1, 2 and 4 are not
        // fetched and stay false.
        for (u32 i = 0; i < 9; ++i) {
            integer[i] = ctx.input_slots[i].is_integer;
        }
    });
    EXPECT_TRUE(HasOnce(text, {"OpDecorate %vs_in_attr0 Location 0", "%vs_in_attr0 = OpVariable %_ptr_Input_f32vec4_id Input",
                               "OpDecorate %vs_instance_attr3 Location 3",
                               "%vs_instance_attr3 = OpVariable %_ptr_Input_u32vec4_id Input",
                               "%vs_instance_attr5 = OpVariable %_ptr_Input_u32vec4_id Input",
                               "%vs_in_attr6 = OpVariable %_ptr_Input_u32vec4_id Input",
                               "%vs_in_attr7 = OpVariable %_ptr_Input_i32vec4_id Input",
                               "%vs_in_attr8 = OpVariable %_ptr_Input_f32vec4_id Input"}));
    // True at 3 (Uint), 5 (32-bit Unorm), 6 (8-bit Float) and 7 (Sscaled, read as signed). The
    // 8-bit Unorm at 8 stays a float, like the 32-bit Float at 0.
    EXPECT_EQ(integer, (std::array<bool, 9>{false, false, false, true, false, true, true, true, false}));
}

TEST(VertexInterface, ClipDistanceEmulationMovesParametersUpOne) {
    Stage s{SwStage::Vertex, HwStage::Vs};
    // On this driver, a shader that writes clip distances passes them on as an ordinary output at
    // location 0 and not through the built-in. The parameters make room: Param0 goes to location 1
    // and Param1 to 2.
    s.profile.is_nvidia_proprietary = 1;
    s.Stores(Attribute::Param0, 0xF);
    s.Stores(Attribute::Param1, 0xF);
    s.Stores(Attribute::ClipDistance, 0x3);
    const std::string text = s.Disassembly();
    EXPECT_TRUE(HasOnce(text, {"OpDecorate %out_attr0 Location 1", "OpDecorate %out_attr1 Location 2",
                               "OpDecorate %cldist_attr0 Location 0"}));
    EXPECT_TRUE(HasNone(text, {"BuiltIn ClipDistance"}));
}

TEST(VertexInterface, ObjectMotionOutputsNeedThePositionBuffer) {
    Stage s{SwStage::Vertex, HwStage::Vs};
    s.runtime.hw_info.vs.object_motion = 1;
    // The flag alone is not enough: with no position buffer address, neither the outputs nor the
    // physical addressing may appear.
    EXPECT_TRUE(HasNone(s.Disassembly(), {"motion_cur", "PhysicalStorageBuffer64"}));
    // A process-wide address, needed while the context is built. The module is just emitted and
    // not run, so nothing reads from it.
    MotionVectors::positions_address = 0x10000;
    Stage motion{SwStage::Vertex, HwStage::Vs};
    motion.runtime.hw_info.vs.object_motion = 1;
    const std::string text = motion.Disassembly();
    // Back to zero at once, because other tests in this process expect to find no position buffer.
    MotionVectors::positions_address = 0;
    EXPECT_TRUE(HasOnce(text, {"OpDecorate %motion_cur Location 30", "OpDecorate %motion_prev Location 31",
                               "OpMemoryModel PhysicalStorageBuffer64 GLSL450"}));
}

TEST(VertexInterface, LocalStageWritesItsRing) {
    Stage s{SwStage::Vertex, HwStage::Ls};
    // The stride is in bytes. 40 / 16 is 2.5, rounded up to 3 slots, and that is the length of the
    // output array. In this stage the parameters go into the array, so out_attr0 is not declared.
    s.runtime.hw_info.ls.ls_stride = 40; // three vec4 slots
    s.Stores(Attribute::Param0, 0xF);
    const std::string text = s.Disassembly();
    EXPECT_TRUE(HasOnce(text, {"%out_attrs = OpVariable %_ptr_Output__arr_f32vec4_id_u32_id_3 Output"}));
    EXPECT_TRUE(HasNone(text, {"out_attr0"}));
}

TEST(GeometryInterface, TrianglesWithAdjacencyHaveSixVerticesEach) {
    Stage s{SwStage::Geometry, HwStage::Gs};
    s.runtime.hw_info.gs.in_primitive = 12;
    // Counted in 32-bit words: 12 words are three vec4. The first is the position, which arrives
    // through gl_in, and the other two become gs_in_attr0 and gs_in_attr1.
    s.runtime.hw_info.gs.in_vertex_data_size = 12; // the position and two attributes
    s.runtime.hw_info.gs.output_vertices = 3;
    // The geometry stage's outputs are counted from the copy shader's parameters, so 2 gives
    // out_attr0 and out_attr1 but no out_attr2.
    s.info.copy_shader_data.param_count = 2;
    const std::string text = s.Disassembly();
    EXPECT_TRUE(HasOnce(text, {"%gl_in = OpVariable %_ptr_Input__arr_gl_PerVertex_u32_id_6 Input",
                               "%gs_in_attr0 = OpVariable %_ptr_Input__arr_f32vec4_id_u32_id_6 Input",
                               "%gs_in_attr1 = OpVariable", "OpDecorate %gs_in_attr1 Location 1",
                               "OpDecorate %out_attr1 Location 1", "OpMemberDecorate %gl_PerVertex 0 BuiltIn Position"}));
    EXPECT_TRUE(HasNone(text, {"gs_in_attr2", "out_attr2"}));
}

TEST(TessellationInterface, ControlPointArraysAndPatchValues) {
    Stage hull{SwStage::TessellationControl, HwStage::Hs};
    auto& tcs = hull.runtime.sw_info.tcs;
    tcs.tess_constant_0 = 32; // input control-point stride: two vec4
    tcs.tess_constant_1 = 48; // output control-point stride: three vec4
    tcs.num_input_cp = 4;
    tcs.num_output_cp = 3;
    tcs.tess_constant_3 = 64;
    // Bits 0 and 2 are set, so patch values 0 and 2 are declared and 1 is left out.
    hull.info.generic_patch_mask = 0b101;
    hull.info.stores_tess_outer = true;
    const std::string text = hull.Disassembly();
    // The inner sizes are strides over 16: 32 bytes give 2 slots in and 48 give 3 out. The outer
    // input size is 32 although the patch has 4 points, while the outer output size is the 3
    // output points. Patch values follow the three output slots, so value 0 is at location 3 and
    // value 2 at location 5.
    EXPECT_TRUE(HasOnce(text, {"%in_attrs = OpVariable %_ptr_Input__arr__arr_f32vec4_id_u32_id_2_u32_id_32 Input",
                               "%out_attrs = OpVariable %_ptr_Output__arr__arr_f32vec4_id_u32_id_3_u32_id_3 Output",
                               "OpDecorate %patch_out0 Location 3", "OpDecorate %patch_out2 Location 5",
                               "BuiltIn TessLevelOuter", "BuiltIn InvocationId", "BuiltIn PatchVertices"}));
    EXPECT_TRUE(HasNone(text, {"patch_out1", "TessLevelInner"}));

    // The pass-through form keeps the input patch: one array entry per input point.
    Stage pass{SwStage::TessellationControl, HwStage::Hs};
    auto& same = pass.runtime.sw_info.tcs;
    // Equal strides with a single output point mark the pass-through form, so the outer array size
    // is taken from the 4 input points instead of from num_output_cp.
    same.tess_constant_0 = same.tess_constant_1 = 16;
    same.num_input_cp = 4;
    same.num_output_cp = 1;
    EXPECT_TRUE(HasOnce(pass.Disassembly(), {"%out_attrs = OpVariable %_ptr_Output__arr__arr_f32vec4_id_u32_id_1_u32_id_4"}));

    Stage domain{SwStage::TessellationEval, HwStage::Vs};
    // One vec4 per control point occupies location 0 and up to 1, so patch value 1 is found at 1 +
    // 1 = 2. This must match the numbering used on the control stage's side.
    domain.runtime.sw_info.tes.tess_constant_1 = 16;
    domain.info.generic_patch_mask = 0b10;
    domain.Stores(Attribute::Param0, 0xF);
    EXPECT_TRUE(HasOnce(domain.Disassembly(), {"OpDecorate %patch_in1 Location 2", "OpDecorate %patch_in1 Patch",
                                               "BuiltIn TessCoord", "OpDecorate %out_attr0 Location 0"}));
}

TEST(ComputeInterface, WorkgroupIndexNeedsTheIdAndTheCount) {
    Stage s = Compute();
    s.Loads(Attribute::WorkgroupIndex);
    s.Loads(Attribute::LocalInvocationIndex);
    s.info.uses_lane_id = true;
    // The index is computed from the workgroup's id and the number of workgroups. That takes
    // instructions, so the call is made in the body of main.
    const std::string text = s.Disassembly({}, [](EmitContext& ctx) { ctx.DefineWorkgroupIndex(); });
    EXPECT_TRUE(HasOnce(text, {"BuiltIn WorkgroupId", "BuiltIn NumWorkgroups", "BuiltIn LocalInvocationIndex",
                               "BuiltIn SubgroupLocalInvocationId", "%workgroup_index = OpIAdd"}));
    EXPECT_TRUE(HasNone(text, {"BuiltIn LocalInvocationId\\b"}));
}

// --- Push data, buffers, images, samplers, workgroup memory

TEST(ContextResources, PushBlockMirrorsPushData) {
    Stage s = Compute();
    const std::string text = s.Disassembly();
    const char* names[] = {"xoffset",  "yoffset",  "xscale",       "yscale",       "ud_regs0",
                           "ud_regs1", "ud_regs2", "ud_regs3",     "buf_offsets0", "buf_offsets1",
                           "buf_offsets2", "motion_param", "scene_size"};
    // Four floats fill bytes 0 to 15, six vectors of 16 bytes start at 16, a two-component vector
    // is at 112, and two single words end the block at 128 bytes. That is the size every Vulkan
    // device must offer for push constants.
    const u32 offsets[] = {0, 4, 8, 12, 16, 32, 48, 64, 80, 96, 112, 120, 124};
    for (u32 i = 0; i < 13; ++i) {
        // The line end in the second pattern matters: without it, an expected offset of 12 would
        // also accept 120 or 124.
        EXPECT_TRUE(HasOnce(text, {fmt::format("OpMemberName %AuxData {} \"{}\"", i, names[i]),
                                   fmt::format("OpMemberDecorate %AuxData {} Offset {}\\n", i, offsets[i])}));
    }
    EXPECT_TRUE(HasOnce(text, {"OpDecorate %AuxData Block", "%push_data = OpVariable %_ptr_PushConstant_AuxData PushConstant",
                               "%AuxData = OpTypeStruct %f32_id %f32_id %f32_id %f32_id %u32vec4_id %u32vec4_id "
                               "%u32vec4_id %u32vec4_id %u32vec4_id %u32vec4_id %u32vec2_id %u32_id %u32_id"}));
}

TEST(ContextResources, BuffersShareTypesAndTakeOneBindingEach) {
    Stage s = Compute();
    const u32 u32_and_f32 = static_cast<u32>(IR::Type::U32 | IR::Type::F32);
    // One buffer read as both integer and float needs two views, because a view has one element
    // type. It is not marked as written, so both views are read-only.
    s.info.buffers.push_back({.used_types = u32_and_f32});
    s.info.buffers.push_back({.used_types = static_cast<u32>(IR::Type::U32), .is_written = 1});
    s.info.buffers.push_back({.used_types = static_cast<u32>(IR::Type::U32), .buffer_type = BufferType::SharedMemory,
                              .is_written = 1});
    // Starting at binding 3 and buffer slot 5, three buffers move the two counters to 6 and 8.
    s.bindings = {3, 5, 0};
    const std::string text = s.Disassembly([](EmitContext& ctx) {
        // The binding field of a buffer definition counts buffer slots (5, 6, 7). The descriptor
        // bindings in the text are 3, 4 and 5.
        EXPECT_EQ(ctx.buffer_defs[0].binding, 5u);
        EXPECT_EQ(ctx.buffer_defs[2].binding, 7u);
        EXPECT_EQ(ctx.bindings.binding_slot, 6u);
        EXPECT_EQ(ctx.bindings.buffer_slot, 8u);
    });
    // The first buffer's two views: one binding, one name, both read-only.
    EXPECT_EQ(Count(text, "OpDecorate %ssbo_6(_0)? Binding 3"), 2u);
    EXPECT_EQ(Count(text, "OpDecorate %ssbo_6(_0)? NonWritable"), 2u);
    EXPECT_TRUE(HasOnce(text, {"OpDecorate %ssbo_7 Binding 4", "OpDecorate %ssbo_shmem Binding 5",
                               "OpDecorate %ssbo_shmem Coherent", "OpDecorate %_runtimearr_u32_id ArrayStride 4",
                               "OpDecorate %_runtimearr_f32_id ArrayStride 4"}));
    // The second buffer is written, so it is not read-only. Just the shared memory buffer is
    // Coherent.
    EXPECT_TRUE(HasNone(text, {"OpDecorate %ssbo_7 (NonWritable|Coherent)"}));
    // Two views for the first buffer and one for each of the others.
    EXPECT_EQ(Count(text, "DescriptorSet 0"), 4u);
}

TEST(ContextResources, HostBufferNames) {
    Stage s = Compute();
    for (const u8 type : {1, 4, 6}) {
        // These buffer types belong to the recompiler itself and get fixed names instead of ssbo_
        // and a number.
        s.info.buffers.push_back({.used_types = static_cast<u32>(IR::Type::U32),
                                  .buffer_type = static_cast<BufferType>(type)});
    }
    EXPECT_TRUE(HasOnce(s.Disassembly(), {"OpName %srt_flatbuf \"srt_flatbuf\"", "OpName %gds_buffer \"gds_buffer\"",
                                          "OpName %clip_planes \"clip_planes\""}));
}

TEST(ContextResources, BufferOffsetsComeFromThePushDataWhenTheHostNeedsThem) {
    Stage without = Compute();
    without.info.buffers.push_back({.used_types = static_cast<u32>(IR::Type::U32 | IR::Type::U64)});
    // The host does not ask for offsets here, so even an explicit call defines none.
    EXPECT_TRUE(HasNone(without.Disassembly({}, [](EmitContext& ctx) { ctx.DefineBufferProperties(); }),
                        {"buf0_off"}));
    Stage with = Compute();
    with.profile.needs_buffer_offsets = 1;
    // Each offset is one byte, so a four-component member holds 16 of them. Slot 21 is number 5 of
    // the second member (index 9 in the block): 5 / 4 = component 1, and 5 % 4 = byte 1, which is
    // bit 8.
    with.bindings.buffer_slot = 21; // byte 1 of component 1 of buf_offsets1
    with.info.buffers.push_back({.used_types = static_cast<u32>(IR::Type::U32 | IR::Type::U64)});
    const std::string text = with.Disassembly({}, [](EmitContext& ctx) { ctx.DefineBufferProperties(); });
    EXPECT_TRUE(HasOnce(text, {"%\\w+ = OpAccessChain %_ptr_PushConstant_u32_id %push_data %u32_id_9 %u32_id_1",
                               "%buf21_off = OpBitFieldUExtract %u32_id %\\w+ %u32_id_8 %u32_id_8",
                               "%buf21_dword_off = OpShiftRightLogical %u32_id %buf21_off %u32_id_2",
                               "%buf21_qword_off = OpShiftRightLogical %u32_id %buf21_off %u32_id_3"}));
    EXPECT_TRUE(HasNone(text, {"buf21_word_off"}));
}

// An image descriptor with a 32-bit format and the given type and mip range. The number format
// decides whether the image is read as float or as integer.
AmdGpu::Image Descriptor(AmdGpu::ImageType type, u32 base_level, u32 last_level,
                         AmdGpu::NumberFormat number = AmdGpu::NumberFormat::Float) {
    AmdGpu::Image image{};
    image.set_type(type);
    image.set_data_format(AmdGpu::DataFormat::Format32);
    image.set_num_format(number);
    image.set_base_level(base_level);
    image.set_last_level(last_level);
    return image;
}

TEST(ContextResources, ImagesPerMipLevelTakeOneBindingPerLevel) {
    Stage s = Compute();
    ImageResource per_mip{};
    // Mip levels 2 to 5 are four levels, so the image becomes an array of 4 and takes bindings 0
    // to 3. The second image follows at 4 and the sampler at 5, which leaves 6 as the next free
    // binding.
    per_mip.inline_dwords = Descriptor(AmdGpu::ImageType::Color2D, 2, 5).dword;
    // A written image is declared as a storage image, the 2 before Unknown in its type. The read
    // one below has a 1 there, for use with a sampler.
    per_mip.is_written = 1;
    per_mip.mip_mode = MipMode::ShaderSelects;
    ImageResource sampled{};
    sampled.inline_dwords = Descriptor(AmdGpu::ImageType::Cube, 0, 0, AmdGpu::NumberFormat::Uint).dword;
    s.info.images.push_back(per_mip);
    s.info.images.push_back(sampled);
    s.info.samplers.push_back({});
    const std::string text = s.Disassembly([](EmitContext& ctx) { EXPECT_EQ(ctx.bindings.binding_slot, 6u); });
    EXPECT_TRUE(HasOnce(text, {"%cs_img0 = OpVariable %_ptr_UniformConstant__arr_\\w+_u32_id_4 UniformConstant",
                               "OpDecorate %cs_img0 Binding 0", "OpDecorate %cs_img1 Binding 4",
                               "OpDecorate %cs_samp0 Binding 5", "OpTypeImage %f32_id 2D 0 0 0 2 Unknown",
                               // A cube is read as a 2D array.
                               "OpTypeImage %u32_id 2D 0 1 0 1 Unknown", "%\\w+ = OpTypeSampler"}));
}

TEST(ContextResources, StorageFormats) {
    using D = AmdGpu::DataFormat;
    using N = AmdGpu::NumberFormat;
    using F = spv::ImageFormat;
    // A guest data format and number format, and the SPIR-V storage format they must map to.
    struct Case {
        D data;
        N number;
        F format;
    };
    const Case cases[] = {
        {D::Format16, N::Float, F::R16f},          {D::Format16, N::Uscaled, F::R16ui},
        {D::Format8_8, N::Ubnorm, F::Rg8},         {D::Format32, N::Unorm, F::R32ui},
        {D::Format32, N::SnormNz, F::R32i},        {D::Format32, N::Float, F::R32f},
        {D::Format16_16, N::Snorm, F::Rg16Snorm},  {D::Format16_16, N::Float, F::Rg16f},
        {D::Format32_32, N::Float, F::Rg32f},      {D::Format32_32, N::Uint, F::Rg32ui},
        {D::Format16_16_16_16, N::Float, F::Rgba16f}, {D::Format16_16_16_16, N::Unorm, F::Rgba16},
        {D::Format32_32_32_32, N::Uscaled, F::Rgba32ui}, {D::Format8, N::Unorm, F::R8},
        {D::Format8_8_8_8, N::Unorm, F::Rgba8},    {D::Format8_8_8_8, N::Uint, F::Rgba8ui},
        {D::Format11_11_10, N::Float, F::R11fG11fB10f}, {D::Format32_32_32_32, N::Float, F::Rgba32f},
    };
    for (const Case& c : cases) {
        AmdGpu::Image image{};
        image.set_data_format(c.data);
        image.set_num_format(c.number);
        // Called directly on a descriptor, since the mapping needs no context. Formats without an
        // equivalent fall back to integers: SPIR-V has no normalised 32-bit format, so Format32
        // Unorm becomes R32ui and SnormNz becomes R32i. Scaled formats are treated as integers
        // too.
        EXPECT_EQ(Backend::SPIRV::GetFormat(image), c.format)
            << static_cast<u32>(c.data) << " " << static_cast<u32>(c.number);
    }
}

TEST(ContextResources, WorkgroupMemoryAliasesOnlyWithSeveralWidths) {
    Stage single = Compute();
    // The mask has one bit per access width: 1 for 16 bits and 2 for 32 bits. Just the 32-bit view
    // is needed here.
    single.info.shared_access_widths = 2;
    single.runtime.hw_info.cs.shared_memory_size = 256;
    // The extra area is added to the guest's memory: (256 + 64) / 4 = 80 elements.
    single.info.extra_shared_memory = 64;
    const std::string one = single.Disassembly();
    EXPECT_TRUE(HasOnce(one, {"%shared_mem_u32 = OpVariable %_ptr_Workgroup__arr_u32_id_u32_id_80 Workgroup"}));
    // With a single view nothing overlaps, so neither the Aliased decoration nor a Block around
    // the array is needed.
    EXPECT_TRUE(HasNone(one, {"Aliased", "OpDecorate %_struct_\\d+ Block", "shared_mem_u16"}));

    // Guest shared memory moved to a storage buffer leaves only the exchange area.
    Stage moved = Compute();
    moved.info.shared_access_widths = 2;
    // These 40960 bytes must not show up in the workgroup variable. The SharedMemory buffer added
    // below is what tells the context that they live elsewhere, which leaves 32 / 4 = 8 elements.
    moved.runtime.hw_info.cs.shared_memory_size = 40960;
    moved.info.extra_shared_memory = 32;
    BufferResource in_buffer;
    in_buffer.buffer_type = BufferType::SharedMemory;
    moved.info.buffers.push_back(in_buffer);
    EXPECT_TRUE(HasOnce(moved.Disassembly(),
                        {"%shared_mem_u32 = OpVariable %_ptr_Workgroup__arr_u32_id_u32_id_8 Workgroup"}));

    Stage both = Compute();
    // Both widths are used, so the same 256 bytes are declared twice: as 128 elements of 16 bits
    // and as 64 elements of 32 bits. SPIR-V requires overlapping workgroup variables to be Blocks
    // marked Aliased, with explicit strides.
    both.info.shared_access_widths = 3;
    both.runtime.hw_info.cs.shared_memory_size = 256;
    // SharedPointer takes a byte offset and a width in bits. The access chain needs a leading
    // index 0, because the array is the first member of the Block and not the variable itself.
    const std::string two = both.Disassembly({}, [](EmitContext& ctx) {
        // A u32 load at byte 20 reads element 5 of the Block's array.
        ctx.Name(ctx.OpLoad(ctx.u32_ids[1], Backend::SPIRV::SharedPointer(ctx, ctx.ConstU32(20), 32)),
                 "load");
    });
    EXPECT_TRUE(HasOnce(two, {"OpDecorate %shared_mem_u16 Aliased", "OpDecorate %shared_mem_u32 Aliased",
                              "OpDecorate %_arr_u16_id_u32_id_128 ArrayStride 2",
                              "OpDecorate %_arr_u32_id_u32_id_64 ArrayStride 4",
                              "%\\w+ = OpAccessChain %_ptr_Workgroup_u32_id %shared_mem_u32 %u32_id_0 %\\w+"}));
    EXPECT_EQ(Count(two, "OpDecorate %\\w+ Block"), 3u); // the push block and the two views
}

} // namespace
