// The prologue per stage: what the entry block's registers hold before the first instruction,
// read back through the interpreter from given interface values, with the registers that stay
// unwritten; the user-data register of an SH offset; the stops.
#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "tests/shader_recompiler/frontend/fetch/fetch_fixture.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Attribute;
using O = Opcode;

// Tests add a register index to it: VsUserData + 6 = 0x52 names s6. UdRegFromShOffset takes the
// base off again.
constexpr u16 VsUserData = 0x4C; // SH offset of the vertex stage's user-data register 0

// The interface values the prologues read.
void SetInputs(Interpreter& lane) {
    // Entries are keyed by attribute and component, and floats are stored as their bits.
    // Components of one vector differ from each other, so a swapped pair shows up in the checks.
    // IsHelperInvocation has no entry and counts as false, which the coverage checks depend on.
    // Assigning the map replaces its whole contents, so a test that changes an entry must do it
    // after this call.
    lane.attributes = {
        {{Attribute::VertexId, 0}, 40},
        {{Attribute::InstanceId, 0}, 7},
        {{Attribute::BaseVertex, 0}, 10},
        {{Attribute::BaseInstance, 0}, 2},
        {{Attribute::PrimitiveId, 0}, 33},
        {{Attribute::PackedHullInvocationInfo, 0}, 0x1234},
        {{Attribute::OffChipLdsBase, 0}, 0x5000},
        {{Attribute::TessFactorsBufferBase, 0}, 0x6000},
        {{Attribute::TessellationEvaluationPointU, 0}, static_cast<u32>(F(0.25f))},
        {{Attribute::TessellationEvaluationPointV, 0}, static_cast<u32>(F(0.5f))},
        {{Attribute::LocalInvocationId, 0}, 3},
        {{Attribute::LocalInvocationId, 1}, 4},
        {{Attribute::LocalInvocationId, 2}, 5},
        {{Attribute::WorkgroupId, 0}, 6},
        {{Attribute::WorkgroupId, 1}, 8},
        {{Attribute::WorkgroupId, 2}, 9},
        {{Attribute::BaryCoordSmooth, 0}, static_cast<u32>(F(0.125f))},
        {{Attribute::BaryCoordSmooth, 1}, static_cast<u32>(F(0.75f))},
        {{Attribute::BaryCoordPullModel, 2}, static_cast<u32>(F(3.0f))},
        {{Attribute::FragCoord, 0}, static_cast<u32>(F(10.5f))},
        {{Attribute::FragCoord, 1}, static_cast<u32>(F(20.5f))},
        {{Attribute::FragCoord, 2}, static_cast<u32>(F(0.5f))},
        {{Attribute::FragCoord, 3}, static_cast<u32>(F(4.0f))},
        {{Attribute::IsFrontFace, 0}, 1},
        {{Attribute::PackedAncillary, 0}, 0xABC},
        {{Attribute::SampleMask, 0}, 0xFFFF},
    };
    // Each value carries its own index, so s2 must read 0x102 and a shifted copy is noticed.
    for (u32 i = 0; i < 16; ++i) {
        lane.user_data[i] = 0x100 + i;
    }
}

// Holds the translation along with the finished lane, so that a test can inspect the generated
// instructions as well as the registers they left behind.
struct Prologue {
    std::unique_ptr<GcnTranslation> translation;
    Interpreter lane;
};

// The prologue of `runtime` in front of `code`, run with the interface values above.
Prologue RunPrologue(const RuntimeInfo& runtime, const Profile& profile = {}, Encoder code = {},
                     const std::span<const u32> user_data = {}) {
    // The encoder was passed by value, so this does not change the caller's copy. With the default
    // empty code the program is just the prologue and this end instruction.
    code.Sopp(O::S_ENDPGM);
    Prologue p;
    p.translation = std::make_unique<GcnTranslation>(runtime, profile);
    // This is the user data known while translating, through which a fetch sub-shader is found, so
    // it must be set before Translate. It is separate from lane.user_data, which SetInputs fills
    // with the values the running prologue loads.
    p.translation->info.user_data = user_data;
    p.translation->Translate(code.Span(), true);
    SetInputs(p.lane);
    p.lane.Run(p.translation->Entry());
    return p;
}

// The vector registers written, in order.
std::vector<u32> WrittenVgprs(const Interpreter& lane) {
    std::vector<u32> regs;
    for (u32 i = 0; i < IR::NUM_VECTOR_REGS; ++i) {
        // The written flag is tested, not the value, so a register that was deliberately set to 0
        // is listed too. Comparing the full list therefore also proves that no other register was
        // touched.
        if (lane.written.vgpr[i]) {
            regs.push_back(i);
        }
    }
    return regs;
}
std::vector<u32> WrittenSgprs(const Interpreter& lane) {
    std::vector<u32> regs;
    for (u32 i = 0; i < IR::NUM_SCALAR_REGS; ++i) {
        if (lane.written.sgpr[i]) {
            regs.push_back(i);
        }
    }
    return regs;
}

// input_vgprs counts the input registers beyond v0, so 0 leaves only the vertex index. Passing
// HwStage::Ls gives the local stage, which fills the instance registers differently.
RuntimeInfo VertexStage(u32 input_vgprs = 0, HwStage hw = HwStage::Vs) {
    RuntimeInfo runtime{SwStage::Vertex, hw};
    runtime.num_input_vgprs = input_vgprs;
    runtime.num_allocated_vgprs = 16;
    return runtime;
}

// With three user-data registers exactly s0 to s2 are written. The move copies v0, the local x id
// 3, into v5, which only works if the prologue runs ahead of the shader's own code.
TEST(GcnPrologue, GoesInFrontWithExecAndUserData) {
    RuntimeInfo runtime = ComputeStage();
    runtime.num_user_data = 3;
    const Prologue p = RunPrologue(runtime, {}, Encoder{}.Vop1(O::V_MOV_B32, V(5), V(0)));
    const std::vector<IR::Opcode> ops = OpcodesOf(p.translation->Entry());
    // The checks below index the first two entries, so a shorter list has to stop the test here.
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[0], IR::Opcode::Prologue);
    EXPECT_EQ(ops[1], IR::Opcode::SetExec);
    EXPECT_EQ(p.lane.regs.exec, 1u);
    EXPECT_EQ(WrittenSgprs(p.lane), (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(p.lane.regs.sgpr[2], 0x102u);
    // The translated code sees the prologue's registers.
    EXPECT_EQ(p.lane.regs.vgpr[5], 3u);
}

// The inputs hold vertex id 40 and base vertex 10. Without a base-vertex register v0 stays 40;
// with one, v0 becomes 40 - 10 = 30.
TEST(GcnPrologue, VertexIndexInDirectAndIndirectDraws) {
    // A direct draw: the vertex id as it is, no register for the base vertex.
    const Prologue direct = RunPrologue(VertexStage());
    EXPECT_EQ(direct.lane.regs.vgpr[0], 40u);
    EXPECT_TRUE(WrittenSgprs(direct.lane).empty());
    EXPECT_EQ(WrittenVgprs(direct.lane), (std::vector<u32>{0}));

    // An indirect draw passes the base vertex in a user-data register; the index excludes it.
    RuntimeInfo indirect = VertexStage();
    // 0x4C + 6 maps to s6, where the prologue must place the base vertex 10 for the shader to
    // read.
    indirect.sw_info.vs.base_vertex_reg = VsUserData + 6;
    const Prologue p = RunPrologue(indirect);
    EXPECT_EQ(p.lane.regs.sgpr[6], 10u);
    EXPECT_EQ(p.lane.regs.vgpr[0], 30u);
}

// The registers are set up as for an indirect draw, but the shader calls a fetch sub-shader. v0
// then ends as 40, where the same base-vertex register without fetch code gives 30. Taking the
// base off once too often or adding it twice would fetch the wrong vertex.
TEST(GcnPrologue, AFetchSubShaderThatAddsTheBaseKeepsTheVertexId) {
    // The fetch code adds s6 to v0 itself.
    FetchStage stage(OneAttributeFetch());
    stage.SetBuffer(3, AmdGpu::Buffer{});
    RuntimeInfo runtime = VertexStage();
    runtime.sw_info.vs.base_vertex_reg = VsUserData + 6;
    runtime.sw_info.vs.base_instance_reg = VsUserData + 7;
    // Without a count of 3 the prologue would not load v3, and the instance index could not be
    // checked.
    runtime.num_input_vgprs = 3;
    // The call jumps through the register pair at FetchRegister, and stage.user_data supplies the
    // address at translation time.
    const Encoder call = Encoder{}.Sop1(O::S_SWAPPC_B64, S(0), S(FetchStage::FetchRegister));
    const Prologue p = RunPrologue(runtime, {}, call, stage.user_data);
    EXPECT_EQ(p.lane.regs.vgpr[0], 40u);
    // The sub-shader names no base-instance register: the instance index excludes the base.
    EXPECT_EQ(p.lane.regs.vgpr[3], 5u);
}

// All cases use instance id 7 and integer division. A step rate of 0 yields 0 instead of dividing
// by zero, and a rate of 2 gives 7 / 2 = 3. Comparing the complete register lists makes sure that
// a smaller count leaves v3 alone.
TEST(GcnPrologue, InstanceRegistersFollowTheInputCount) {
    // Three input registers beyond v0: v1 and v2 the instance over step rates 0 and 1, v3 the
    // instance index (the hardware loads v0 to v3 for a component count of 3).
    RuntimeInfo three = VertexStage(3);
    three.sw_info.vs.step_rate_0 = 0;
    three.sw_info.vs.step_rate_1 = 2;
    Prologue p = RunPrologue(three);
    EXPECT_EQ(WrittenVgprs(p.lane), (std::vector<u32>{0, 1, 2, 3}));
    EXPECT_EQ(p.lane.regs.vgpr[1], 0u);
    EXPECT_EQ(p.lane.regs.vgpr[2], 3u);
    EXPECT_EQ(p.lane.regs.vgpr[3], 7u);

    RuntimeInfo two = VertexStage(2);
    // Here 7 / 3 = 2 goes to v1 and 7 / 1 = 7 goes to v2.
    two.sw_info.vs.step_rate_0 = 3;
    two.sw_info.vs.step_rate_1 = 1;
    p = RunPrologue(two);
    EXPECT_EQ(WrittenVgprs(p.lane), (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(p.lane.regs.vgpr[1], 2u);
    EXPECT_EQ(p.lane.regs.vgpr[2], 7u);

    // A base instance in user data is taken off the instance index.
    RuntimeInfo based = VertexStage(3);
    // The base instance 2 is loaded into s4 like other user data and also subtracted: 7 - 2 = 5 in
    // v3.
    based.sw_info.vs.base_instance_reg = VsUserData + 4;
    p = RunPrologue(based);
    EXPECT_EQ(p.lane.regs.sgpr[4], 2u);
    EXPECT_EQ(p.lane.regs.vgpr[3], 5u);

    // The local stage: v1 is 0 and v2 stays unwritten.
    RuntimeInfo local = VertexStage(3, HwStage::Ls);
    // A rate of 1 would put 7 into v2 on the vertex stage, so the missing write below comes from
    // the stage and not from the rate.
    local.sw_info.vs.step_rate_1 = 1;
    p = RunPrologue(local);
    EXPECT_EQ(WrittenVgprs(p.lane), (std::vector<u32>{0, 1, 3}));
    EXPECT_EQ(p.lane.regs.vgpr[1], 0u);
    EXPECT_EQ(p.lane.regs.vgpr[3], 7u);
}

// The address mask decides which inputs occupy registers and so fixes the numbering; the enable
// mask decides which of them receive a real value. The 32 allocated registers leave room for the
// full set of inputs.
RuntimeInfo FragmentStage(u32 address, u32 enable) {
    RuntimeInfo runtime{SwStage::Fragment, HwStage::Fs};
    runtime.hw_info.fs.input_address = address;
    runtime.hw_info.fs.input_enable = enable;
    runtime.num_allocated_vgprs = 32;
    return runtime;
}

Profile WithBarycentrics() {
    Profile profile;
    profile.support_fragment_barycentric = 1;
    return profile;
}

// Registers are handed out in bit order without gaps for absent inputs. Bit 1 takes the pair v0
// and v1, so bit 8 lands in v2 although the bits between them are clear.
TEST(GcnPrologue, FragmentInputsTakeRegistersInAddressOrder) {
    constexpr u32 PerspCenter = 1u << 1;
    constexpr u32 PosX = 1u << 8;
    const Prologue p = RunPrologue(FragmentStage(PerspCenter | PosX, PerspCenter | PosX),
                                   WithBarycentrics());
    EXPECT_EQ(WrittenVgprs(p.lane), (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(p.lane.regs.vgpr[0], F(0.125f));
    EXPECT_EQ(p.lane.regs.vgpr[1], F(0.75f));
    EXPECT_EQ(p.lane.regs.vgpr[2], F(10.5f));

    // In the address flags but not enabled: the register is 0.0.
    const Prologue off = RunPrologue(FragmentStage(PerspCenter | PosX, PerspCenter),
                                     WithBarycentrics());
    EXPECT_EQ(off.lane.regs.vgpr[2], F(0.0f));
    // The flag tells an explicit 0.0 from a register that was not written and merely happens to
    // hold 0.
    EXPECT_TRUE(off.lane.written.vgpr[2]);

    // Without a barycentric extension the barycentrics are counted but not written.
    Profile amd;
    amd.support_explicit_vertex_parameter = 1;
    // The default profile supports neither way of reading barycentrics, the other one only
    // explicit vertex parameters. In both, the position must stay in v2: if unsupported inputs
    // gave up their registers, every later input would move down.
    for (const Profile& profile : {Profile{}, amd}) {
        const Prologue q = RunPrologue(FragmentStage(PerspCenter | PosX, PerspCenter | PosX), profile);
        const bool has = profile.support_explicit_vertex_parameter != 0;
        EXPECT_EQ(WrittenVgprs(q.lane), has ? (std::vector<u32>{0, 1, 2}) : (std::vector<u32>{2}));
        EXPECT_EQ(q.lane.regs.vgpr[2], F(10.5f));
    }
}

// The barycentric group fills v0 to v15, so position starts at v16, front face is v20, the
// ancillary word v21 and coverage v22. The pull-model input begins at v6 after three pairs, which
// puts its third component in v8.
TEST(GcnPrologue, EveryFragmentInput) {
    // Every barycentric input (2 + 2 + 2 + 3 + 2 + 2 + 2 registers and the line stipple's one)
    // and every input after them.
    const u32 all = 0x7FFF;
    RuntimeInfo runtime = FragmentStage(all, all);
    // Four samples limit the input mask: 0xFFFF & 0xF = 0xF.
    runtime.hw_info.fs.num_samples = 4;
    runtime.hw_info.fs.front_face_all_bits = 1;
    Prologue p = RunPrologue(runtime, WithBarycentrics());
    const auto& r = p.lane.regs.vgpr;
    EXPECT_EQ(r[2], F(0.125f)) << "smooth centre after smooth sample";
    EXPECT_EQ(r[8], F(3.0f)) << "pull model, third component";
    // The line stipple takes up v15 without being filled in. Dropping its slot would shift
    // position and everything after it by one.
    EXPECT_FALSE(p.lane.written.vgpr[15]) << "line stipple";
    EXPECT_EQ(r[16], F(10.5f));
    EXPECT_EQ(r[17], F(20.5f));
    EXPECT_EQ(r[18], F(0.5f));
    // The register gets the reciprocal of the input w: 1 / 4.0 = 0.25.
    EXPECT_EQ(r[19], F(0.25f)) << "1/w";
    EXPECT_EQ(r[20], 1u) << "integer front face";
    EXPECT_EQ(r[21], 0xABCu);
    EXPECT_EQ(r[22], 0xFu) << "coverage of 4 samples";
    // Coverage in v22 is the last of the requested inputs, so nothing may be written beyond it.
    EXPECT_FALSE(p.lane.written.vgpr[23]);

    // A float front face, a back face, one sample and a helper invocation.
    runtime.hw_info.fs.front_face_all_bits = 0;
    // A sample count of 0 is treated as one sample, so the coverage becomes 0xFFFF & 1 = 1 and not
    // an empty mask.
    runtime.hw_info.fs.num_samples = 0;
    p = RunPrologue(runtime, WithBarycentrics());
    EXPECT_EQ(p.lane.regs.vgpr[20], F(1.0f));
    EXPECT_EQ(p.lane.regs.vgpr[22], 1u);
    // This run is assembled by hand because RunPrologue executes the lane right after SetInputs
    // and leaves no chance to change an attribute in between.
    const auto translation = std::make_unique<GcnTranslation>(runtime, WithBarycentrics());
    translation->Translate(Encoder{}.Sopp(O::S_ENDPGM).Span(), true);
    Interpreter back;
    SetInputs(back);
    back.attributes[{Attribute::IsFrontFace, 0}] = 0;
    // A helper invocation covers no samples, so v22 must be 0 although the input mask is still
    // 0xFFFF.
    back.attributes[{Attribute::IsHelperInvocation, 0}] = 1;
    back.Run(translation->Entry());
    EXPECT_EQ(back.regs.vgpr[20], F(-1.0f));
    EXPECT_EQ(back.regs.vgpr[22], 0u);
}

// System values go into the scalar registers straight after the user data, packed in a fixed
// order, so enabling one moves those behind it.
TEST(GcnPrologue, HullDomainGeometryAndCompute) {
    RuntimeInfo hull{SwStage::TessellationControl, HwStage::Hs};
    hull.num_user_data = 2;
    Prologue p = RunPrologue(hull);
    EXPECT_EQ(p.lane.regs.vgpr[0], 33u);
    EXPECT_EQ(p.lane.regs.vgpr[1], 0x1234u);
    EXPECT_EQ(WrittenSgprs(p.lane), (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(p.lane.regs.sgpr[2], 0x6000u);
    // The off-chip base now takes s2, and the tessellation factor base moves from s2 to s3.
    hull.sw_info.tcs.offchip_lds_enable = 1;
    p = RunPrologue(hull);
    EXPECT_EQ(p.lane.regs.sgpr[2], 0x5000u);
    EXPECT_EQ(p.lane.regs.sgpr[3], 0x6000u);

    p = RunPrologue(RuntimeInfo{SwStage::TessellationEval, HwStage::Vs});
    EXPECT_EQ(WrittenVgprs(p.lane), (std::vector<u32>{0, 1, 2, 3}));
    EXPECT_EQ(p.lane.regs.vgpr[0], F(0.25f));
    EXPECT_EQ(p.lane.regs.vgpr[1], F(0.5f));
    // v2 has no interface value behind it, yet it is in the written list above: it is set to 0
    // explicitly, and the primitive id follows in v3.
    EXPECT_EQ(p.lane.regs.vgpr[2], 0u);
    EXPECT_EQ(p.lane.regs.vgpr[3], 33u);

    struct GeometryCase {
        u32 primitive;
        std::vector<u32> registers; // v0, v1, v3, ... with 0, 1, 2, ...
    };
    // The first number is the input primitive code and the list is one register per input vertex,
    // from six vertices down to one. The lists skip v2, which holds the primitive id.
    for (const GeometryCase& c : std::vector<GeometryCase>{{12, {0, 1, 3, 4, 5, 6}},
                                                           {11, {0, 1, 3, 4}},
                                                           {17, {0, 1, 3}},
                                                           {6, {0, 1, 3}},
                                                           {3, {0, 1}},
                                                           {1, {0}}}) {
        SCOPED_TRACE(c.primitive);
        RuntimeInfo geometry{SwStage::Geometry, HwStage::Gs};
        geometry.hw_info.gs.in_primitive = c.primitive;
        p = RunPrologue(geometry);
        std::vector<u32> expected = c.registers;
        // v2 is written whatever the primitive is. Appending it breaks the ascending order that
        // WrittenVgprs returns, hence the sort.
        expected.push_back(2);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(WrittenVgprs(p.lane), expected);
        for (u32 i = 0; i < c.registers.size(); ++i) {
            // Each register holds its vertex's position in the list, so v3 gets 2 and v4 gets 3.
            EXPECT_EQ(p.lane.regs.vgpr[c.registers[i]], i);
        }
        EXPECT_EQ(p.lane.regs.vgpr[2], 33u);
    }

    // Only the y workgroup id enabled: it takes the first register after the user data.
    RuntimeInfo compute = ComputeStage();
    compute.num_user_data = 4;
    // User data fills s0 to s3. The disabled x id leaves no gap, so the y id 8 goes into s4.
    compute.hw_info.cs.tgid_enable = {0, 1, 0};
    p = RunPrologue(compute);
    EXPECT_EQ(WrittenVgprs(p.lane), (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(p.lane.regs.vgpr[2], 5u);
    EXPECT_EQ(WrittenSgprs(p.lane), (std::vector<u32>{0, 1, 2, 3, 4}));
    EXPECT_EQ(p.lane.regs.sgpr[4], 8u);
    // With all three enabled, x, y and z follow in order: 6, 8 and 9 in s4 to s6.
    compute.hw_info.cs.tgid_enable = {1, 1, 1};
    p = RunPrologue(compute);
    EXPECT_EQ(p.lane.regs.sgpr[4], 6u);
    EXPECT_EQ(p.lane.regs.sgpr[5], 8u);
    EXPECT_EQ(p.lane.regs.sgpr[6], 9u);
}

// Offset 0 means that no register was assigned and returns 0xFF instead of being refused as below
// the base. The vertex, export and local stages subtract their own base, for example 0x14C + 15
// gives 15, the highest index accepted. The geometry case returns the offset 9 unchanged.
TEST(GcnPrologue, UserDataRegisterOfAnShOffset) {
    EXPECT_EQ(UdRegFromShOffset(0, HwStage::Vs), 0xFFu);
    EXPECT_EQ(UdRegFromShOffset(0x4C + 3, HwStage::Vs), 3u);
    EXPECT_EQ(UdRegFromShOffset(0xCC, HwStage::Es), 0u);
    EXPECT_EQ(UdRegFromShOffset(0x14C + 15, HwStage::Ls), 15u);
    EXPECT_EQ(UdRegFromShOffset(9, HwStage::Gs), 9u);
}

// The two offset rows lie on either side of the valid window: with base 0x4C the last accepted
// offset is 0x5B, so 0x5C and 0x40 must both stop. The lambda that captures by reference relies on
// stage and call outliving ExpectRefusals, which runs it before returning.
TEST(GcnPrologue, Refusals) {
    FetchStage stage(OneAttributeFetch());
    const Encoder call = Encoder{}.Sop1(O::S_SWAPPC_B64, S(0), S(FetchStage::FetchRegister));
    orvex::test::ExpectRefusals({
        {"16 registers past the base", [] { (void)UdRegFromShOffset(0x4C + 16, HwStage::Vs); },
         "Out of bounds indirect SGPR copy"},
        {"below the base", [] { (void)UdRegFromShOffset(0x40, HwStage::Vs); },
         "Out of bounds indirect SGPR copy"},
        {"fetch code adds another base vertex",
         [&] {
             RuntimeInfo runtime = VertexStage();
             // The pipeline names s5 as the base-vertex register while the fetch code adds s6.
             // Continuing would apply the wrong base to the vertex index, so translation must
             // refuse.
             runtime.sw_info.vs.base_vertex_reg = VsUserData + 5;
             RunPrologue(runtime, {}, call, stage.user_data);
         },
         "Fetch shader in indirect draw uses wrong base vertex"},
    });
}

// The stage comes from the pipeline, not from the shader.
TEST(GcnPrologue, AnUnknownStageStops) {
    // A separate helper is used here because this counts as a stop of the emulated GPU and not as
    // a refusal of the shader, so the expected text differs in form.
    orvex::test::ExpectGpuStops({
        {"unknown stage",
         [] {
             RuntimeInfo runtime = ComputeStage();
             // Only the software stage is replaced, by a value the prologue does not handle. The
             // rest remains a valid compute setup, so nothing else can cause the stop.
             runtime.sw_stage = static_cast<SwStage>(6);
             RunPrologue(runtime);
         },
         "Unreachable code!\nUnknown shader stage"},
    });
}

} // namespace
} // namespace Shader::Gcn::Test
