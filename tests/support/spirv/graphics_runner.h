// Draws with SPIR-V stage modules on the software Vulkan driver into one RGBA32F target and a D32
// depth target and reads both back by pixel: vertex, optional tessellation and optional fragment stages, no vertex
// input (stages read what they need from the storage buffers), set 0 and the 128-byte push block
// shared by every stage. Every module passes spirv-val first.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/types.h"
#include "tests/support/spirv/compute_runner.h"

namespace ShaderTest {

enum class Topology : u8 { TriangleList, PatchList };

struct GraphicsJob {
    std::vector<u32> vertex;
    std::vector<u32> tess_control; // both tessellation stages, or neither
    std::vector<u32> tess_eval;
    std::vector<u32> fragment;     // may be empty: nothing is written then but what rasterises
    Topology topology = Topology::TriangleList;
    u32 patch_control_points = 3;
    u32 vertex_count = 3;
    u32 width = 8;
    u32 height = 8;
    std::vector<std::vector<u32>> buffers; // bindings 0 to n-1 of set 0
    std::vector<RunImage> images;          // the bindings after the buffers
    std::vector<RunSampler> samplers;      // the bindings after the images
    std::array<u8, 128> push{};
    std::array<f32, 4> clear{};
};

using Color = std::array<f32, 4>;

struct GraphicsResult {
    bool ok = false;
    std::string error; // why it did not draw, or the validation messages it caused
    u32 width = 0;
    std::vector<Color> pixels; // row by row
    // The depth target, cleared to 1: every fragment that survives writes its depth (with the
    // depth test always passing), so discarded ones leave 1 behind.
    std::vector<f32> depth;
    std::vector<std::vector<u32>> buffers;

    const Color& At(u32 x, u32 y) const {
        return pixels[size_t{y} * width + x];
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
