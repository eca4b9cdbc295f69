// Draws with SPIR-V stage modules on the software Vulkan driver into colour targets (one RGBA32F
// target unless the job names others) and a D32 depth target and reads them back by pixel:
// vertex, optional tessellation and optional fragment stages, vertex buffers for the attributes
// the job declares (stages may as well read what they need from the storage buffers), set 0 and
// the 128-byte push block shared by every stage. Every module passes spirv-val first.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/types.h"
#include "tests/support/spirv/compute_runner.h"

namespace ShaderTest {

enum class Topology : u8 { TriangleList, PatchList };

// One vertex buffer: bound at `offset` bytes into its words, stepping `stride` bytes a vertex (or
// an instance).
struct VertexBinding {
    u32 binding = 0;
    u32 stride = 0;
    bool per_instance = false;
    std::vector<u32> words;
    u32 offset = 0;
};

// One vertex attribute; `format` is a Vulkan format number (VkFormat).
struct VertexAttributeInput {
    u32 location = 0;
    u32 binding = 0;
    u32 format = 0;
    u32 offset = 0;
};

// Vulkan format numbers (VkFormat) of the colour targets read back here.
namespace TargetFormats {
inline constexpr u32 Rgba8Unorm = 37;
inline constexpr u32 Rgba8Uint = 41;
inline constexpr u32 Rgba16Unorm = 91;
inline constexpr u32 Rgba16Snorm = 92;
inline constexpr u32 Rgba16Uint = 95;
inline constexpr u32 Rgba16Sint = 96;
inline constexpr u32 Rgba16Float = 97;
inline constexpr u32 R32Float = 100;
inline constexpr u32 Rg32Float = 103;
inline constexpr u32 Rgba32Uint = 107;
inline constexpr u32 Rgba32Sint = 108;
inline constexpr u32 Rgba32Float = 109;
} // namespace TargetFormats

struct GraphicsJob {
    std::vector<u32> vertex;
    std::vector<u32> tess_control; // both tessellation stages, or neither
    std::vector<u32> tess_eval;
    std::vector<u32> fragment;     // may be empty: nothing is written then but what rasterises
    Topology topology = Topology::TriangleList;
    u32 patch_control_points = 3;
    u32 vertex_count = 3;
    u32 instance_count = 1;
    std::vector<VertexBinding> vertex_bindings;
    std::vector<VertexAttributeInput> vertex_attributes;
    // Colour attachments 0 to n-1 by format (TargetFormats); empty: one RGBA32F target.
    std::vector<u32> target_formats;
    u32 width = 8;
    u32 height = 8;
    std::vector<std::vector<u32>> buffers; // bindings 0 to n-1 of set 0
    std::vector<RunImage> images;          // the bindings after the buffers
    std::vector<RunSampler> samplers;      // the bindings after the images
    std::array<u8, 128> push{};
    std::array<f32, 4> clear{}; // every colour target's clear value
};

// A texel as floats: normalised formats scaled to [0, 1] or [-1, 1], integers converted.
using Color = std::array<f32, 4>;

struct GraphicsResult {
    bool ok = false;
    std::string error; // why it did not draw, or the validation messages it caused
    u32 width = 0;
    std::vector<Color> pixels;              // target 0, row by row
    std::vector<std::vector<Color>> targets; // every colour target, row by row
    // The depth target, cleared to 1: every fragment that survives writes its depth (with the
    // depth test always passing), so discarded ones leave 1 behind.
    std::vector<f32> depth;
    std::vector<std::vector<u32>> buffers;

    const Color& At(u32 x, u32 y) const {
        return pixels[size_t{y} * width + x];
    }
    const Color& TargetAt(size_t target, u32 x, u32 y) const {
        return targets[target][size_t{y} * width + x];
    }
    f32 DepthAt(u32 x, u32 y) const {
        return depth[size_t{y} * width + x];
    }
};

class GraphicsRunner {
public:
    // Draws on the device `device` brought up.
    explicit GraphicsRunner(ComputeRunner& device_) : device{device_} {}

    GraphicsResult Draw(const GraphicsJob& job);

private:
    ComputeRunner& device;
};

} // namespace ShaderTest
