// Runtime info: the record's layout and which differences make two stages compile differently.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "shader_recompiler/runtime_info.h"
#include "video_core/amdgpu/resource.h"

namespace Shader {
namespace {

// Offsets within the record (the per-stage parts start at 36 and 64).
static_assert(offsetof(RuntimeInfo, hw_stage) == 4 &&
              offsetof(RuntimeInfo, fp_denorm_mode32) == 8 &&
              offsetof(RuntimeInfo, num_user_data) == 24 &&
              offsetof(RuntimeInfo, num_allocated_vgprs) == 32);
// The 36 is written out by hand, so these asserts pin a field's place inside its part but do not
// notice when the part itself moves within RuntimeInfo. The same holds for the 64 used with the
// hardware parts below.
static_assert(36 + offsetof(TessControlSwInfo, offchip_lds_enable) == 52 &&
              36 + offsetof(TessControlSwInfo, tess_constant_0) == 56 &&
              36 + offsetof(TessControlSwInfo, tess_constant_3) == 60);
static_assert(36 + offsetof(TessEvalSwInfo, tess_partitioning) == 48);
// The two register fields lie two bytes apart, so base_vertex_reg can be at most 16 bits wide
// without shifting what follows.
static_assert(36 + offsetof(VertexSwInfo, base_vertex_reg) == 44 &&
              36 + offsetof(VertexSwInfo, base_instance_reg) == 46 &&
              36 + offsetof(VertexSwInfo, is_rect_or_quad_list) == 48);
static_assert(64 + offsetof(HwVertexRuntimeInfo, outputs) == 68 &&
              64 + offsetof(HwVertexRuntimeInfo, emulate_depth_negative_one_to_one) == 80 &&
              64 + offsetof(HwVertexRuntimeInfo, user_clip_plane_mask) == 84 &&
              64 + offsetof(HwVertexRuntimeInfo, object_motion) == 88);
static_assert(64 + offsetof(HwGeometryRuntimeInfo, num_invocations) == 80 &&
              64 + offsetof(HwGeometryRuntimeInfo, in_primitive) == 96 &&
              64 + offsetof(HwGeometryRuntimeInfo, out_primitive) == 100 &&
              64 + offsetof(HwGeometryRuntimeInfo, mode) == 116 &&
              64 + offsetof(HwGeometryRuntimeInfo, copy_shader_address) == 120 &&
              64 + offsetof(HwGeometryRuntimeInfo, copy_shader_hash) == 136);
// The twelve bytes between the two offsets hold workgroup_size, whose element 2 is edited in
// ComparisonTable.
static_assert(64 + offsetof(HwComputeRuntimeInfo, workgroup_size) == 68 &&
              64 + offsetof(HwComputeRuntimeInfo, tgid_enable) == 80);

// The record is written to the shader cache as raw bytes, so bytes that no field covers matter
// too: left uninitialised, they would make equal records serialise differently. Copying into a
// byte array lets the test see them.
TEST(RuntimeInfo, NewRecordIsZero) {
    const RuntimeInfo info{SwStage::Vertex, HwStage::Vs};
    std::array<u8, sizeof(RuntimeInfo)> bytes;
    std::memcpy(bytes.data(), &info, sizeof(info));
    // SwStage::Vertex is stored as 3 at offset 0 and HwStage::Vs as 1 at offset 4. These numbers
    // are part of the stored form, so reordering either enum changes what an existing cache entry
    // means. The zero check starts at 8, behind both stage fields.
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[4], 1);
    for (size_t i = 8; i < bytes.size(); ++i) {
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
}

TEST(RuntimeInfo, StageNames) {
    EXPECT_EQ(fmt::format("{} {} {} {} {} {} {}", HwStage::Fs, HwStage::Vs, HwStage::Gs,
                          HwStage::Es, HwStage::Hs, HwStage::Ls, HwStage::Cs),
              "fs vs gs es hs ls cs");
}

// Gives the comparison cases a record with values worth changing. A fragment record gets two
// inputs, so entry 1 is inside the compared range and entry 2 just outside it. 0x402 has bit 10,
// the flat bit, set: clearing is_flat on entry 1 is therefore a real difference.
RuntimeInfo Base(SwStage sw, HwStage hw) {
    RuntimeInfo info{sw, hw};
    info.num_user_data = 16;
    info.num_allocated_vgprs = 32;
    if (hw == HwStage::Fs) {
        auto& fs = info.hw_info.fs;
        fs.num_inputs = 2;
        fs.inputs[0] = PsInput::FromRegister(0x21);
        fs.inputs[1] = PsInput::FromRegister(0x402);
        fs.color_buffers[0].format = 0x2A;
        fs.color_buffers[0].swizzle = AmdGpu::CompMapping::Identity();
    }
    return info;
}

TEST(RuntimeInfo, ComparisonTable) {
    using Edit = std::function<void(RuntimeInfo&)>;
    // The equal column tells whether the edit may be ignored when two stages are compared. For the
    // fragment masks the low 16 bits count, for a colour format bits up to 17, and colour buffers
    // 3 and 7 count although Base leaves them unset. The geometry copy shader is identified by its
    // hash and not by its address, so the same shader at another address compares equal.
    struct Case {
        const char* name;
        SwStage sw;
        HwStage hw;
        Edit edit;
        bool equal;
    } cases[] = {
        {"fragment input beyond num_inputs", SwStage::Fragment, HwStage::Fs,
         [](RuntimeInfo& r) { r.hw_info.fs.inputs[2].param_index = 9; }, true},
        {"fragment input within num_inputs", SwStage::Fragment, HwStage::Fs,
         [](RuntimeInfo& r) { r.hw_info.fs.inputs[1].is_flat = 0; }, false},
        {"input_enable bits 16-31", SwStage::Fragment, HwStage::Fs,
         [](RuntimeInfo& r) { r.hw_info.fs.input_enable = 0xFFFF0000; }, true},
        {"input_address bits 0-15", SwStage::Fragment, HwStage::Fs,
         [](RuntimeInfo& r) { r.hw_info.fs.input_address = 0x8; }, false},
        {"colour format bit 18", SwStage::Fragment, HwStage::Fs,
         [](RuntimeInfo& r) { r.hw_info.fs.color_buffers[3].format = 1u << 18; }, true},
        {"colour format bit 17", SwStage::Fragment, HwStage::Fs,
         [](RuntimeInfo& r) { r.hw_info.fs.color_buffers[3].format = 1u << 17; }, false},
        {"colour swizzle", SwStage::Fragment, HwStage::Fs,
         [](RuntimeInfo& r) { r.hw_info.fs.color_buffers[7].swizzle.r = AmdGpu::CompSwizzle::One; },
         false},
        {"fragment object motion", SwStage::Fragment, HwStage::Fs,
         [](RuntimeInfo& r) { r.hw_info.fs.object_motion = 1; }, false},
        {"compute shared memory size", SwStage::Compute, HwStage::Cs,
         [](RuntimeInfo& r) { r.hw_info.cs.shared_memory_size = 4096; }, true},
        {"compute workgroup size", SwStage::Compute, HwStage::Cs,
         [](RuntimeInfo& r) { r.hw_info.cs.workgroup_size[2] = 2; }, false},
        {"compute tgid enable", SwStage::Compute, HwStage::Cs,
         [](RuntimeInfo& r) { r.hw_info.cs.tgid_enable[1] = 1; }, false},
        {"geometry invocations", SwStage::Geometry, HwStage::Gs,
         [](RuntimeInfo& r) { r.hw_info.gs.num_invocations = 2; }, false},
        {"geometry mode", SwStage::Geometry, HwStage::Gs,
         [](RuntimeInfo& r) { r.hw_info.gs.mode = 3; }, true},
        {"geometry copy shader address", SwStage::Geometry, HwStage::Gs,
         [](RuntimeInfo& r) { r.hw_info.gs.copy_shader_address = 0x1000; }, true},
        {"geometry copy shader hash", SwStage::Geometry, HwStage::Gs,
         [](RuntimeInfo& r) { r.hw_info.gs.copy_shader_hash = 5; }, false},
        {"vertex output code", SwStage::Vertex, HwStage::Vs,
         [](RuntimeInfo& r) { r.hw_info.vs.outputs[2][3] = Output::ClipDist7; }, false},
        {"vertex clip disable", SwStage::Vertex, HwStage::Vs,
         [](RuntimeInfo& r) { r.hw_info.vs.clip_disable = 1; }, false},
        {"vertex step rate", SwStage::Vertex, HwStage::Vs,
         [](RuntimeInfo& r) { r.sw_info.vs.step_rate_1 = 4; }, false},
        {"vertex base instance register", SwStage::Vertex, HwStage::Vs,
         [](RuntimeInfo& r) { r.sw_info.vs.base_instance_reg = 3; }, false},
        {"tess control constant 3", SwStage::TessellationControl, HwStage::Hs,
         [](RuntimeInfo& r) { r.sw_info.tcs.tess_constant_3 = 7; }, false},
        {"tess control offchip LDS", SwStage::TessellationControl, HwStage::Hs,
         [](RuntimeInfo& r) { r.sw_info.tcs.offchip_lds_enable = 1; }, false},
        {"tess eval partitioning", SwStage::TessellationEval, HwStage::Vs,
         [](RuntimeInfo& r) { r.sw_info.tes.tess_partitioning = 2; }, false},
        {"hull stage has no hardware part", SwStage::TessellationControl, HwStage::Hs,
         [](RuntimeInfo& r) { r.hw_info.raw[0] = ~u64{0}; }, true},
        {"export ring item size", SwStage::Vertex, HwStage::Es,
         [](RuntimeInfo& r) { r.hw_info.es.ring_item_size = 4; }, false},
        {"local stride", SwStage::Vertex, HwStage::Ls,
         [](RuntimeInfo& r) { r.hw_info.ls.ls_stride = 4; }, false},
        {"round mode", SwStage::Compute, HwStage::Cs, [](RuntimeInfo& r) { r.fp_round_mode64 = 1; },
         false},
        {"vgpr count", SwStage::Fragment, HwStage::Fs,
         [](RuntimeInfo& r) { r.num_allocated_vgprs = 64; }, false},
        {"hardware stage", SwStage::Vertex, HwStage::Vs,
         [](RuntimeInfo& r) { r.hw_stage = HwStage::Es; }, false},
    };
    // An edit has to change the value that Base set, or a row expecting a difference fails. Both
    // operand orders are tested because this comparison is symmetric, unlike that of
    // StageSpecialization. The hull row shows that the stage decides which part is read: with
    // HwStage::Hs, even an all-ones word in hw_info is ignored.
    for (const Case& c : cases) {
        const RuntimeInfo a = Base(c.sw, c.hw);
        RuntimeInfo b = a;
        c.edit(b);
        EXPECT_TRUE(a == a) << c.name;
        EXPECT_EQ(a == b, c.equal) << c.name;
        EXPECT_EQ(b == a, c.equal) << c.name;
    }
}

// These three stages have no software part, so whatever the bytes of sw_info hold must not
// separate two records. HwStage::Hs is used for all of them because it has no compared hardware
// part either, which leaves sw_info as the one difference between the records.
TEST(RuntimeInfo, LogicalStagesWithoutASoftwarePart) {
    for (const SwStage sw : {SwStage::Fragment, SwStage::Geometry, SwStage::Compute}) {
        RuntimeInfo a{sw, HwStage::Hs};
        RuntimeInfo b = a;
        b.sw_info.raw.fill(0xFF);
        EXPECT_TRUE(a.HasSameSwInfo(b));
        EXPECT_TRUE(a == b);
    }
}

TEST(RuntimeInfo, FragmentInputsClampedTo32) {
    // 63 registers match the largest count passed below, 0x3F, so the clamp to 32 comes from the
    // size of the input array and not from a short span. Register i names parameter i & 0x1F,
    // which makes entry 31 recognisable by its value 31.
    std::vector<u32> regs(63);
    for (u32 i = 0; i < regs.size(); ++i) {
        regs[i] = i & 0x1F;
    }
    HwFragmentRuntimeInfo fs{};
    fs.SetInputs(0x3F, regs);
    EXPECT_EQ(fs.num_inputs, 32u);
    EXPECT_EQ(fs.inputs[31].param_index, 31);
    // Fewer registers than the count names: only those.
    fs.SetInputs(10, std::span<const u32>{regs.data(), 4});
    // The count is the smallest of the requested number, the registers supplied and 32. Entry 4
    // held parameter 4 after the first call and is expected to be 0 now, so SetInputs also clears
    // what an earlier, longer list left behind.
    EXPECT_EQ(fs.num_inputs, 4u);
    EXPECT_EQ(fs.inputs[4].param_index, 0);
    fs.SetInputs(3, regs);
    EXPECT_EQ(fs.num_inputs, 3u);

    // A stored count above 32 compares the 32 entries there are and is refused on load.
    RuntimeInfo a{SwStage::Fragment, HwStage::Fs};
    // SetInputs clamps, so the oversized count has to be written straight into the field to
    // imitate a damaged cache entry. The comparison must then stop at entry 31, since 63 entries
    // would run past the array; changing entry 31 shows that it still gets that far.
    a.hw_info.fs.SetInputs(0x3F, regs);
    a.hw_info.fs.num_inputs = 63;
    RuntimeInfo b = a;
    EXPECT_TRUE(a == b);
    b.hw_info.fs.inputs[31].is_flat = 1;
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a.IsValidStored());
    a.hw_info.fs.num_inputs = 32;
    EXPECT_TRUE(a.IsValidStored());
}

TEST(RuntimeInfo, InputFromRegister) {
    // param 7, default, default value 2, flat.
    EXPECT_EQ(PsInput::FromRegister(0x7 | 1 << 5 | 2 << 8 | 1 << 10), (PsInput{7, 1, 1, 2}));
}

} // namespace
} // namespace Shader

namespace Shader {
namespace {

TEST(RuntimeRules, ProgramWords) {
    // vgprs 5, round 1/2, denorm 3/1, input vgprs 2; user data 12.
    const u32 rsrc1 = 5 | 1u << 12 | 2u << 14 | 3u << 16 | 1u << 18 | 2u << 24;
    // The user data count starts at bit 1, so twelve registers are encoded as 24.
    const u32 rsrc2 = 12u << 1;
    RuntimeInfo info{SwStage::Vertex, HwStage::Vs};
    info.sw_info.vs.step_rate_0 = 9; // cleared by the build
    // SetProgramWords rebuilds the record and keeps the stage, so stage-specific fields have to be
    // filled in after this call; the step rate set above is lost. The VGPR field 5 counts groups
    // of four less one: (5 + 1) * 4 = 24.
    RuntimeRules::SetProgramWords(info, rsrc1, rsrc2);
    EXPECT_EQ(info.sw_stage, SwStage::Vertex);
    EXPECT_EQ(info.fp_round_mode32, 1u);
    EXPECT_EQ(info.fp_round_mode64, 2u);
    EXPECT_EQ(info.fp_denorm_mode32, 3u);
    EXPECT_EQ(info.fp_denorm_mode64, 1u);
    EXPECT_EQ(info.num_user_data, 12u);
    EXPECT_EQ(info.num_input_vgprs, 2u);
    EXPECT_EQ(info.num_allocated_vgprs, 24u);
    EXPECT_EQ(info.sw_info.vs.step_rate_0, 0u);

    RuntimeInfo compute{SwStage::Compute, HwStage::Cs};
    // For a compute stage the field at bit 24 is not taken as an input VGPR count: the word
    // carries 2 there and 0 is expected.
    RuntimeRules::SetProgramWords(compute, 63 | 2u << 24, 0);
    EXPECT_EQ(compute.num_input_vgprs, 0u);
    EXPECT_EQ(compute.num_allocated_vgprs, (63u * 4) & 0xFF);
    // The shared memory size is counted in units of 512 bytes, so 3 gives 1536. Bits 7, 8 and 9
    // enable the three workgroup id components one by one; with 7 and 9 set the middle one stays
    // 0.
    RuntimeRules::SetComputeWords(compute.hw_info.cs, 3u << 15 | 1u << 7 | 1u << 9);
    EXPECT_EQ(compute.hw_info.cs.shared_memory_size, 1536u);
    EXPECT_EQ(compute.hw_info.cs.tgid_enable, (std::array<u8, 3>{1, 0, 1}));
}

TEST(RuntimeRules, FieldTable) {
    // Bit 0 enables instancing and the count starts at bit 2, so 1 | 4 << 2 = 17 gives 4. The
    // result never drops to 0 in these cases: without the enable bit, or with a count of 0, it is
    // 1.
    EXPECT_EQ(RuntimeRules::GeometryInvocations(0), 1u);
    EXPECT_EQ(RuntimeRules::GeometryInvocations(1 | 4u << 2), 4u);
    EXPECT_EQ(RuntimeRules::GeometryInvocations(4u << 2), 1u) << "not enabled";
    EXPECT_EQ(RuntimeRules::GeometryInvocations(1), 1u) << "enabled with count 0";
    // Values 0 to 3 are accepted, with 2 and 3 giving the same primitive. The value 4 is a stop,
    // which the TessTopology4 case of shader_info_probe runs in a process of its own.
    EXPECT_EQ(RuntimeRules::TessellationOutputPrimitive(0), 1u);
    EXPECT_EQ(RuntimeRules::TessellationOutputPrimitive(1), 2u);
    EXPECT_EQ(RuntimeRules::TessellationOutputPrimitive(2), 4u);
    EXPECT_EQ(RuntimeRules::TessellationOutputPrimitive(3), 4u);

    // Input bits 0, 2, 8 and 7 become flag bits 0, 1, 2 and 3, so the order of the last two is
    // swapped. 0x18F also has bits 1 and 3 set, and they add nothing: the result is still 0xF.
    EXPECT_EQ(RuntimeRules::FragmentExportFlags(0x1), 0x1);
    EXPECT_EQ(RuntimeRules::FragmentExportFlags(0x4), 0x2);
    EXPECT_EQ(RuntimeRules::FragmentExportFlags(0x100), 0x4);
    EXPECT_EQ(RuntimeRules::FragmentExportFlags(0x80), 0x8);
    EXPECT_EQ(RuntimeRules::FragmentExportFlags(0x18F), 0xF);

    // no_msaa is a global that other tests read as well. The checks up to the restore are EXPECT
    // and not ASSERT, so a failure does not leave the test early with the changed value in place.
    const bool saved = AmdGpu::no_msaa;
    AmdGpu::no_msaa = false;
    // The sample count is given as a power of two, so 2 means 1 << 2 = 4 samples. Clearing bit 14
    // in the second word alone is enough to fall back to one sample, and so is no_msaa.
    EXPECT_EQ(RuntimeRules::FragmentNumSamples(1u << 14, 1u << 14, 2), 4);
    EXPECT_EQ(RuntimeRules::FragmentNumSamples(1u << 14, 0, 2), 1);
    AmdGpu::no_msaa = true;
    EXPECT_EQ(RuntimeRules::FragmentNumSamples(1u << 14, 1u << 14, 2), 1);
    AmdGpu::no_msaa = saved;
}

TEST(RuntimeRules, ClipDistanceEmulationCases) {
    // U: user clip planes, D: vertex clip distances, G: geometry stage, L: local stage.
    struct Case {
        // Ten of the sixteen combinations are listed. Clip distances written together with enabled
        // planes need emulation when just one of the geometry and local stages is on, but not when
        // both are. Without planes, written distances need it unless the local stage is on without
        // the geometry stage.
        bool u, d, g, l, emulate;
    } cases[] = {
        {true, false, false, false, true}, {true, false, false, true, true},
        {true, true, false, true, true},   {true, true, true, false, true},
        {true, true, true, true, false},   {true, false, true, false, false},
        {false, true, false, false, true}, {false, true, true, false, true},
        {false, true, false, true, false}, {false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // One bit per condition is enough: 0x20 for a user clip plane, 0x80 for a clip distance
        // output, bit 5 of the stage word for the geometry stage and bit 1 for the local stage.
        const u32 clip = c.u ? 0x20 : 0;
        const u32 out = c.d ? 0x80 : 0;
        const u32 stages = (c.g ? 1u << 5 : 0) | (c.l ? 2u : 0);
        EXPECT_EQ(RuntimeRules::ClipDistanceEmulationCase(clip, out, stages), c.emulate)
            << c.u << c.d << c.g << c.l;
    }
}

} // namespace
} // namespace Shader
