// The commands a draw or dispatch ends in, as the closures the draw scheduler records, and the
// values they take from the register file. Each closure holds plain values only, so it stays valid
// in a record chunk after the registers and the rasterizer's state have moved on.
#pragma once

#include <optional>
#include <span>

#include "common/types.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace AmdGpu {
struct ComputeProgram;
}
namespace Shader::Gcn {
struct FetchShaderData;
}

namespace Vulkan {

// Registers of the draw path.
namespace DrawRegs {
inline constexpr u32 VGT_INDX_OFFSET = 0xA102;
inline constexpr u32 VGT_MULTI_PRIM_IB_RESET_EN = 0xA2A5;
inline constexpr u32 VGT_INSTANCE_STEP_RATE_0 = 0xA2A8;
inline constexpr u32 VGT_INSTANCE_STEP_RATE_1 = 0xA2A9;
inline constexpr u32 PA_CL_VPORT_XSCALE = 0xA10F;
inline constexpr u32 PA_CL_VPORT_XOFFSET = 0xA110;
inline constexpr u32 PA_CL_VPORT_YSCALE = 0xA111;
inline constexpr u32 PA_CL_VPORT_YOFFSET = 0xA112;
inline constexpr u32 PA_CL_VPORT_ZSCALE = 0xA113;
inline constexpr u32 PA_CL_VPORT_ZOFFSET = 0xA114;
inline constexpr u32 PA_CL_UCP_0_X = 0xA16F;
inline constexpr u32 PA_CL_CLIP_CNTL = 0xA204;
inline constexpr u32 PA_CL_VTE_CNTL = 0xA206;
inline constexpr u32 CB_TARGET_MASK = 0xA08E;
inline constexpr u32 CB_BLEND0_CONTROL = 0xA1E0;
inline constexpr u32 CB_COLOR_CONTROL = 0xA202;
inline constexpr u32 TA_BC_BASE_ADDR = 0xA020;
} // namespace DrawRegs

// The index buffer the registers describe.
struct IndexBufferInfo {
    u64 address = 0;     // of the first index drawn
    u32 index_size = 2;  // bytes
    u32 size = 0;        // bytes of VGT_NUM_INDICES indices
    vk::IndexType type = vk::IndexType::eUint16;
};
// Indices are 32-bit unless both low bits of VGT_INDEX_TYPE are clear; the base's low bit is
// ignored. `index_offset` counts indices.
IndexBufferInfo IndexBufferOf(const AmdGpu::Regs& regs, u32 index_offset);

// Where a draw starts: the vertex offset and the first instance. With fetch data the vertex offset
// is VGT_INDX_OFFSET when set, else the vertex stage's user-data register the fetch data names, and
// the first instance its other register (0xFF: none); without, VGT_INDX_OFFSET and 0.
struct DrawOffsets {
    u32 vertex_offset = 0;
    u32 first_instance = 0;
};
DrawOffsets DrawOffsetsOf(const AmdGpu::Regs& regs, const Shader::Gcn::FetchShaderData* fetch,
                          std::span<const u32> vertex_user_data);

// The bytes of one draw's indirect arguments: 16 for draws, 20 for indexed draws.
constexpr u32 IndirectArgumentSize(bool is_indexed) {
    return is_indexed ? 20u : 16u;
}
// The strides the draw commands take for those layouts: a multiple of 4 no smaller than them.
constexpr bool IndirectStrideSupported(bool is_indexed, u32 stride) {
    return stride % 4 == 0 && stride >= IndirectArgumentSize(is_indexed);
}
// How many of `max_count` draws `stride` apart have their `argument_size` bytes within `held`.
constexpr u32 IndirectDrawCount(u64 held, u32 stride, u32 argument_size, u32 max_count) {
    if (held < argument_size || max_count == 0) {
        return 0;
    }
    const u64 fits = (held - argument_size) / stride + 1;
    return static_cast<u32>(fits < max_count ? fits : max_count);
}

// Compute program words the draw path reads (registers 0x2E00 on).
u32 ThreadsPerGroupX(const AmdGpu::ComputeProgram& program);
// Shared memory of one workgroup in bytes.
u32 LdsBytesPerGroup(const AmdGpu::ComputeProgram& program);

struct DrawCommand {
    bool indexed = false;
    u32 count = 0;
    u32 instances = 1;
    u32 vertex_offset = 0;
    u32 first_instance = 0;
    vk::Pipeline pipeline;
    vk::Pipeline squared_pipeline; // null: none

    void operator()(vk::CommandBuffer cmdbuf) const;
};

struct IndirectDrawCommand {
    vk::Pipeline pipeline; // null: nothing is recorded
    vk::Pipeline squared_pipeline;
    bool indexed = false;
    vk::Buffer count_buffer; // null: none
    vk::Buffer argument_buffer;
    u64 argument_offset = 0;
    u64 count_offset = 0;
    u32 max_count = 0;
    u32 stride = 0;

    void operator()(vk::CommandBuffer cmdbuf) const;
};

struct DispatchCommand {
    vk::Pipeline pipeline;
    u32 groups_x = 0;
    u32 groups_y = 0;
    u32 groups_z = 0;
    bool full_barriers = false;

    void operator()(vk::CommandBuffer cmdbuf) const;
};

struct IndirectDispatchCommand {
    vk::Pipeline pipeline;
    vk::Buffer buffer;
    u64 offset = 0;
    bool full_barriers = false;

    void operator()(vk::CommandBuffer cmdbuf) const;
};

} // namespace Vulkan
