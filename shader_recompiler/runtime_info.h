// The stage state outside the shader code that a compiled shader depends on: floating-point modes,
// register counts, tessellation and geometry set-up, instancing step rates, fragment inputs and
// colour targets, compute workgroups. A plain 280-byte record, stored raw in the shader cache;
// flags are bytes (0 or 1) so any stored value reads back safely.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>
#include <span>

#include "common/types.h"
#include "shader_recompiler/stage.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader {

// What an extra position export component carries.
enum class Output : u8 {
    None = 0,
    PointSize = 1,
    EdgeFlag = 2,
    KillFlag = 3,
    GsCutFlag = 4,
    RenderTargetIndex = 5,
    ViewportIndex = 6,
    CullDist0 = 7,
    CullDist7 = 14,
    ClipDist0 = 15,
    ClipDist7 = 22,
};
// One row per extra position export (Position1 to Position3), one code per component.
using OutputMap = std::array<Output, 4>;
using OutputMaps = std::array<OutputMap, 3>;

// The per-stage parts are plain records without initialisers: they live in the unions of
// RuntimeInfo, which start all zero.

// Logical-stage parts (28 bytes at offset 36 of the record).
struct TessControlSwInfo {
    u32 tess_constant_1;
    u32 num_input_cp;
    u32 num_output_cp;
    u32 tess_type;
    u8 offchip_lds_enable;
    std::array<u8, 3> reserved;
    u32 tess_constant_0;
    u32 tess_constant_3;
};
// A hull that only passes its input patch through (output base 0, input control-point stride equal
// to the output stride, one output control point): its one thread writes every input point.
constexpr bool IsPassThroughHull(const TessControlSwInfo& tcs) {
    return tcs.tess_constant_3 == 0 && tcs.tess_constant_0 == tcs.tess_constant_1 &&
           tcs.num_output_cp == 1;
}

struct TessEvalSwInfo {
    u32 tess_constant_1;
    u32 tess_type;
    u32 tess_topology;
    u32 tess_partitioning;
};
struct VertexSwInfo {
    u32 step_rate_0;
    u32 step_rate_1;
    u16 base_vertex_reg;
    u16 base_instance_reg;
    u8 is_rect_or_quad_list;
    std::array<u8, 3> reserved;
};

// One fragment input, from its input-control register.
struct PsInput {
    u8 param_index;
    u8 is_default;
    u8 is_flat;
    u8 default_value;

    static constexpr PsInput FromRegister(u32 value) {
        return {static_cast<u8>(value & 0x1F), static_cast<u8>((value >> 5) & 1),
                static_cast<u8>((value >> 10) & 1), static_cast<u8>((value >> 8) & 3)};
    }
    constexpr bool operator==(const PsInput&) const = default;
};

// One colour target as the fragment shader exports to it.
struct ColorBufferInfo {
    u32 format; // bits 0-5 data format, 6-9 number format, 10-12 conversion, 13-16 export format
    AmdGpu::CompMapping swizzle;

    static constexpr u32 ComparedFormatBits = (1u << 18) - 1;
    static constexpr u32 PackFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat num_format,
                                    AmdGpu::NumberConversion conversion, u32 export_format) {
        return (static_cast<u32>(data_format) & 0x3F) | (static_cast<u32>(num_format) & 0xF) << 6 |
               (static_cast<u32>(conversion) & 0x7) << 10 | (export_format & 0xF) << 13;
    }
};

struct HwFragmentRuntimeInfo {
    static constexpr u32 MaxInputs = 32;

    u32 input_enable;
    u32 input_address;
    u32 num_inputs;
    std::array<PsInput, MaxInputs> inputs;
    std::array<ColorBufferInfo, 8> color_buffers;
    u32 z_export_format;
    u8 num_samples;
    u8 export_flags;
    u8 front_face_all_bits;
    u8 dual_source_blend;
    u8 clip_distance_emulation;
    u8 object_motion;
    std::array<u8, 2> reserved;

    // Fills num_inputs and inputs from the input-count register (count in bits 0-5) and the
    // input-control registers. The count can name up to 63 inputs but the record holds 32: it is
    // clamped to 32 and to the registers given.
    void SetInputs(u32 num_inputs_reg, std::span<const u32> input_cntl);
    // num_inputs as far as the record holds entries.
    u32 NumInputs() const {
        return num_inputs < MaxInputs ? num_inputs : MaxInputs;
    }

    bool operator==(const HwFragmentRuntimeInfo& other) const;
};

struct HwVertexRuntimeInfo {
    u32 num_outputs;
    OutputMaps outputs;
    u8 emulate_depth_negative_one_to_one;
    u8 clip_disable;
    std::array<u8, 2> reserved;
    u32 user_clip_plane_mask;
    u8 object_motion;
    std::array<u8, 3> reserved1;
};

struct HwGeometryRuntimeInfo {
    u32 num_outputs;
    OutputMaps outputs;
    u32 num_invocations;
    u32 output_vertices;
    u32 in_vertex_data_size;
    u32 out_vertex_data_size;
    u32 in_primitive;
    std::array<u32, 4> out_primitive;
    u32 mode;
    u64 copy_shader_address;
    u64 copy_shader_size;
    u64 copy_shader_hash;
};

struct HwExportRuntimeInfo {
    u32 ring_item_size;
};

struct HwLocalRuntimeInfo {
    u32 ls_stride;
};

struct HwComputeRuntimeInfo {
    u32 shared_memory_size;
    std::array<u32, 3> workgroup_size;
    std::array<u8, 3> tgid_enable;
    u8 reserved;
};

struct RuntimeInfo {
    SwStage sw_stage = SwStage::Fragment;
    HwStage hw_stage = HwStage::Fs;
    u32 fp_denorm_mode32 = 0;
    u32 fp_denorm_mode64 = 0;
    u32 fp_round_mode32 = 0;
    u32 fp_round_mode64 = 0;
    u32 num_user_data = 0;
    u32 num_input_vgprs = 0;
    u32 num_allocated_vgprs = 0;
    // By sw_stage; the raw bytes come first so a new record is zero throughout.
    union SwInfo {
        std::array<u8, 28> raw;
        SwInfo() : raw{} {}
        TessControlSwInfo tcs;
        TessEvalSwInfo tes;
        VertexSwInfo vs;
    } sw_info;
    // By hw_stage (nothing for hs).
    union HwInfo {
        std::array<u64, 27> raw;
        HwInfo() : raw{} {}
        HwFragmentRuntimeInfo fs;
        HwVertexRuntimeInfo vs;
        HwGeometryRuntimeInfo gs;
        HwExportRuntimeInfo es;
        HwLocalRuntimeInfo ls;
        HwComputeRuntimeInfo cs;
    } hw_info;

    RuntimeInfo() = default;
    RuntimeInfo(SwStage sw, HwStage hw) : sw_stage{sw}, hw_stage{hw} {}

    bool HasSameSwInfo(const RuntimeInfo& other) const;
    bool HasSameHwInfo(const RuntimeInfo& other) const;
    bool operator==(const RuntimeInfo& other) const;

    // A record read back from a cache file names known stages and, for a fragment stage, no more
    // inputs than it holds.
    bool IsValidStored() const;
};

// The rules by which the pipeline cache's builder turns register values into runtime-info fields.
namespace RuntimeRules {

// Program registers (first and second resource word of the stage's program): floating-point
// modes, user-data and input counts, allocated vector registers. Clears the rest of the record
// (bytes 8 to 279) first, as every build does.
void SetProgramWords(RuntimeInfo& info, u32 rsrc1, u32 rsrc2);
// Compute part from the second resource word: shared memory and workgroup-id enables.
void SetComputeWords(HwComputeRuntimeInfo& cs, u32 rsrc2);
// Geometry invocations from the instance-count register: its count when enabled, else 1.
u32 GeometryInvocations(u32 gs_instance_cnt);
// The input primitive of a geometry stage fed by tessellation, from the topology (0 to 3); a
// larger topology is an invariant stop.
u32 TessellationOutputPrimitive(u32 topology);
// export_flags from the depth shader-control register.
u8 FragmentExportFlags(u32 db_shader_control);
// Samples per pixel the fragment stage runs at.
u8 FragmentNumSamples(u32 input_enable, u32 input_address, u32 aa_config);
// Whether clip distances must be emulated in the fragment stage (when the profile asks for it),
// from the clip control, the vertex output control and the stage-enable registers.
bool ClipDistanceEmulationCase(u32 clip_cntl, u32 vs_out_cntl, u32 stages_enable);

} // namespace RuntimeRules

static_assert(sizeof(TessControlSwInfo) == 28 && sizeof(TessEvalSwInfo) == 16 &&
              sizeof(VertexSwInfo) == 16);
static_assert(sizeof(HwVertexRuntimeInfo) == 28 &&
              offsetof(HwVertexRuntimeInfo, clip_disable) == 17 &&
              offsetof(HwVertexRuntimeInfo, user_clip_plane_mask) == 20);
static_assert(sizeof(HwGeometryRuntimeInfo) == 80 &&
              offsetof(HwGeometryRuntimeInfo, out_primitive) == 36 &&
              offsetof(HwGeometryRuntimeInfo, copy_shader_hash) == 72);
static_assert(sizeof(HwComputeRuntimeInfo) == 20 &&
              offsetof(HwComputeRuntimeInfo, tgid_enable) == 16);
static_assert(sizeof(HwFragmentRuntimeInfo) == 216);
static_assert(offsetof(HwFragmentRuntimeInfo, inputs) == 12 &&
              offsetof(HwFragmentRuntimeInfo, color_buffers) == 140 &&
              offsetof(HwFragmentRuntimeInfo, z_export_format) == 204 &&
              offsetof(HwFragmentRuntimeInfo, num_samples) == 208 &&
              offsetof(HwFragmentRuntimeInfo, object_motion) == 213);
static_assert(sizeof(RuntimeInfo) == 280);
static_assert(offsetof(RuntimeInfo, sw_info) == 36 && offsetof(RuntimeInfo, hw_info) == 64);
static_assert(std::is_trivially_copyable_v<RuntimeInfo>);

} // namespace Shader
