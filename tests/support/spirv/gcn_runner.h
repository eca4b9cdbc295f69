// GCN shaders run end to end on the software Vulkan driver, the way the pipeline cache compiles
// them and the draw path binds them: the code goes through the recompiler and the SPIR-V backend
// with the device's profile and host support; buffers and dword tables lie in the console window;
// the flat buffer is refreshed by the walker, the user data pushed, and every buffer the shader's
// information asks for is bound with its offset below the host's alignment in the push data; the
// images and samplers it names are bound after them. Compute shaders are dispatched; a vertex
// stage (calling its fetch sub-shader) and a pixel stage are drawn, with vertex buffers bound
// from the attributes the fetch parse finds. Test and tool support.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"
#include "tests/support/spirv/compute_runner.h"
#include "tests/support/spirv/graphics_runner.h"

namespace ShaderTest {

// One table word; two when it stands for a table's address (low word first), four for a buffer's
// V# (based `sharp_offset` bytes into the buffer).
struct GcnTableWord {
    u32 value = 0;
    std::optional<u32> address_of;
    std::optional<u32> sharp_of;
    u32 sharp_offset = 0;
};

// A buffer's V# format: the data and number format codes, and the stride in bytes (0: raw, its
// size counted in bytes; else counted in records).
struct GcnBufferFormat {
    u32 data_format = 4;   // 32
    u32 number_format = 7; // float
    u32 stride = 0;
};

struct GcnTable {
    std::optional<u32> reg; // user data REG and REG+1 get the table's address
    std::vector<GcnTableWord> words;
    bool pixel_stage = false; // in a draw, `reg` is the pixel stage's rather than the vertex's
};

// An image whose T# (a 2D image of one 32-bit channel, its own levels) goes in user data REG to
// REG+7; the runner uploads its texels, and the shader's use of it decides storage or sampled.
struct GcnImage {
    u32 reg = 0;
    RunImage image;
};

// A sampler whose S# (clamped to the edge, point or bilinear) goes in user data REG to REG+3.
struct GcnSampler {
    u32 reg = 0;
    bool linear = false;
    u32 compare = 0; // the S#'s depth compare function; 0 (never) compares nothing
};

struct GcnComputeJob {
    std::vector<u32> code;
    std::array<u32, 3> local{64, 1, 1};
    std::array<u32, 3> groups{1, 1, 1};
    u32 lds = 0; // bytes of shared memory a workgroup
    // Buffer k gets a raw V# (stride 0, its size in bytes, 32-bit float format, selects xyzw) in
    // user data 4k to 4k+3; at most four.
    std::vector<std::vector<u32>> buffers;
    std::vector<GcnBufferFormat> buffer_formats; // by buffer; missing ones are 32-bit float
    std::vector<GcnTable> tables;
    std::vector<GcnImage> images;
    std::vector<GcnSampler> samplers;
    std::array<u32, 16> user_data{};
};

struct GcnComputeResult {
    bool ok = false;
    std::string error;
    std::vector<std::vector<u32>> buffers; // the job's buffers after the dispatch
    std::vector<std::vector<u32>> images;  // the job's images after it, every level
    std::vector<u32> spirv;
};

// The 16 user-data registers come first, then the workgroup ids; v0-v2 hold the local id.
GcnComputeResult RunGcnCompute(ComputeRunner& runner, const GcnComputeJob& job);

// A colour target of a draw: the guest's data and number formats (which choose the host format),
// and the export format and component selects the pixel stage's information records for it.
struct GcnColorTarget {
    u32 data_format = 14;  // 32_32_32_32
    u32 number_format = 7; // float
    u32 export_format = 9; // ABGR_32
    std::array<u8, 4> swizzle{4, 5, 6, 7};
};

// A draw of one vertex and one pixel stage. The buffers and tables lie in the window as for
// compute runs, but no V# goes in the user data by itself: the tables hold them (a table's
// register is one of the vertex stage's user data unless it is marked for the pixel stage).
struct GcnDrawJob {
    std::vector<u32> vertex_code;
    // The fetch sub-shader the vertex stage calls; its address goes in the vertex stage's user
    // data `fetch_reg` and `fetch_reg` + 1.
    std::vector<u32> fetch_code;
    u32 fetch_reg = 0;
    std::vector<u32> pixel_code;
    std::vector<std::vector<u32>> buffers;
    std::vector<GcnBufferFormat> buffer_formats;
    std::vector<GcnTable> tables;
    std::array<u32, 16> vertex_user_data{};
    std::array<u32, 16> pixel_user_data{};
    u32 vertex_count = 3;
    u32 instance_count = 1;
    u32 width = 8;
    u32 height = 8;
    // The user clip planes the vertex stage clips against (bit n: plane n), as four coefficients
    // each.
    u32 user_clip_plane_mask = 0;
    std::array<std::array<f32, 4>, 6> user_clip_planes{};
    // What the components of position exports 1 to 3 carry, for the first `position_outputs`.
    u32 position_outputs = 0;
    Shader::OutputMaps position_output_maps{};
    // The pixel stage's depth export format, and the components of its depth export the depth
    // unit takes (bit 0 depth, 1 stencil, 2 sample mask, 3 alpha).
    u32 z_export_format = 0;
    u8 depth_export_components = 0;
    // The pixel stage's input-enable and input-address registers (the smooth centre barycentrics
    // in v0-v1 by default; the address the enable bits unless given: an address bit without its
    // enable bit takes registers that read 0), and one input-control register per parameter it
    // reads.
    u32 pixel_input_enable = 2;
    std::optional<u32> pixel_input_address;
    std::vector<u32> input_controls;
    std::vector<GcnColorTarget> targets = {GcnColorTarget{}};
    std::array<f32, 4> clear{};
};

struct GcnDrawResult {
    bool ok = false;
    std::string error;
    GraphicsResult frame; // the targets by pixel, and the job's buffers after the draw
    std::vector<u32> vertex_spirv;
    std::vector<u32> pixel_spirv;
};

// The vertex stage gets the 16 user-data registers, v0 = the vertex index and v3 = the instance
// index; the pixel stage its user data and the registers its input address names.
GcnDrawResult RunGcnDraw(ComputeRunner& runner, const GcnDrawJob& job);

} // namespace ShaderTest
