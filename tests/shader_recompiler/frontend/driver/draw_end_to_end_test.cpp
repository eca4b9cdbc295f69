// GCN vertex and pixel stages through the recompiler, drawn on the software Vulkan driver and read
// back by pixel: the vertex stage calls a fetch sub-shader whose V#s lie in a table, the vertex
// buffers are bound from the fetch parse, and the pixel values are checked against a triangle
// rasterised and interpolated on the CPU.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/gcn_encoder.h"
#include "tests/support/spirv/gcn_runner.h"

namespace {

using namespace orvex::test::gcn;
using ShaderTest::Color;
using ShaderTest::GcnDrawJob;
using ShaderTest::GcnDrawResult;

ShaderTest::ComputeRunner& Runner() {
    static ShaderTest::ComputeRunner runner;
    return runner;
}

constexpr u32 Size = 8; // the target is Size pixels square

// Export targets.
constexpr u32 Mrt0 = 0;
constexpr u32 NullTarget = 9;
constexpr u32 Pos0 = 12;
constexpr u32 Param0 = 32;

// Input-control register bits.
constexpr u32 FlatInput = 1u << 10;
constexpr u32 DefaultInput = 1u << 5;

// Input-address bits: the smooth and the linear centre barycentrics, the pixel's x.
constexpr u32 SmoothCentre = 1u << 1;
constexpr u32 LinearCentre = 1u << 5;
constexpr u32 PositionX = 1u << 8;

// A vertex as buffer 0 holds it: the clip-space position, then one four-component value.
struct Vertex {
    std::array<f32, 4> position;
    std::array<f32, 4> value;
};

u32 Bits(f32 value) {
    u32 bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

std::vector<u32> VertexWords(const std::array<Vertex, 3>& vertices) {
    std::vector<u32> words;
    for (const Vertex& vertex : vertices) {
        for (const f32 f : vertex.position) {
            words.push_back(Bits(f));
        }
        for (const f32 f : vertex.value) {
            words.push_back(Bits(f));
        }
    }
    return words;
}

// Every program starts as the console's do.
Encoder& Start(Encoder& e) {
    return e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7));
}

// The fetch sub-shader: buffer 0's V# from the table in s[2:3], the position into v[4:7] and the
// value (16 bytes further on) into v[8:11], by vertex index; back through s[0:1].
std::vector<u32> FetchCode() {
    Encoder e;
    e.Smrd(Opcode::S_LOAD_DWORDX4, 8, 2, 0)
        .Sopp(Opcode::S_WAITCNT)
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_XYZW, {.vaddr = 0, .vdata = 4, .srsrc = 8, .idxen = true})
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_XYZW,
               {.vaddr = 0, .vdata = 8, .srsrc = 8, .offset = 16, .idxen = true})
        .Sopp(Opcode::S_WAITCNT)
        .Sop1(Opcode::S_SETPC_B64, S(0), S(0));
    return e.Words();
}

// The vertex stage: the fetch sub-shader at s[4:5], then the position and the value exported.
std::vector<u32> VertexCode() {
    Encoder e;
    Start(e)
        .Sop1(Opcode::S_SWAPPC_B64, S(0), S(4))
        .Exp({.target = Pos0, .vsrc = {4, 5, 6, 7}, .done = true})
        .Exp({.target = Param0, .vsrc = {8, 9, 10, 11}})
        .Sopp(Opcode::S_ENDPGM);
    return e.Words();
}

// Every component of input 0 interpolated from the barycentrics in v[i:i+1] into v[dst:dst+3].
Encoder& Interpolate(Encoder& e, u32 dst, u32 i = 0) {
    for (u32 c = 0; c < 4; ++c) {
        e.Vintrp(Opcode::V_INTERP_P1_F32, dst + c, i, 0, c)
            .Vintrp(Opcode::V_INTERP_P2_F32, dst + c, i + 1, 0, c);
    }
    return e;
}

GcnDrawJob DrawOf(const std::array<Vertex, 3>& vertices, const Encoder& pixel) {
    GcnDrawJob job;
    job.vertex_code = VertexCode();
    job.fetch_code = FetchCode();
    job.fetch_reg = 4;
    job.pixel_code = pixel.Words();
    job.buffers = {VertexWords(vertices)};
    job.buffer_formats = {{.data_format = 14, .number_format = 7, .stride = 32}};
    job.tables = {{.reg = 2, .words = {{.sharp_of = 0}}}};
    job.input_controls = {0};
    job.width = Size;
    job.height = Size;
    job.clear = {-1.0f, -1.0f, -1.0f, -1.0f};
    return job;
}

GcnDrawResult Draw(const GcnDrawJob& job) {
    if (!Runner().Problem().empty()) {
        ADD_FAILURE() << "no Vulkan device: " << Runner().Problem();
        return {};
    }
    GcnDrawResult result = ShaderTest::RunGcnDraw(Runner(), job);
    EXPECT_TRUE(result.ok) << result.error;
    return result;
}

// The triangle's coverage of a pixel centre and its weights there, worked out on the CPU.
struct Coverage {
    bool inside = false;
    bool on_edge = false;             // too close to an edge to say
    std::array<f32, 3> screen{};      // linear in the target
    std::array<f32, 3> perspective{}; // corrected by the vertices' w
};

Coverage Cover(const std::array<Vertex, 3>& vertices, u32 x, u32 y) {
    std::array<std::array<f64, 2>, 3> s;
    for (u32 v = 0; v < 3; ++v) {
        const auto& p = vertices[v].position;
        s[v] = {(p[0] / p[3] + 1.0) * 0.5 * Size, (p[1] / p[3] + 1.0) * 0.5 * Size};
    }
    const f64 px = x + 0.5, py = y + 0.5;
    const auto edge = [](const std::array<f64, 2>& a, const std::array<f64, 2>& b, f64 qx, f64 qy) {
        return (b[0] - a[0]) * (qy - a[1]) - (b[1] - a[1]) * (qx - a[0]);
    };
    const f64 area = edge(s[0], s[1], s[2].at(0), s[2][1]);
    const std::array<f64, 3> b{edge(s[1], s[2], px, py) / area, edge(s[2], s[0], px, py) / area,
                               edge(s[0], s[1], px, py) / area};
    Coverage out;
    constexpr f64 Margin = 1e-3;
    out.inside = b[0] > Margin && b[1] > Margin && b[2] > Margin;
    out.on_edge = !out.inside && b[0] > -Margin && b[1] > -Margin && b[2] > -Margin;
    f64 sum = 0;
    for (u32 v = 0; v < 3; ++v) {
        sum += b[v] / vertices[v].position[3];
    }
    for (u32 v = 0; v < 3; ++v) {
        out.screen[v] = static_cast<f32>(b[v]);
        out.perspective[v] = static_cast<f32>(b[v] / vertices[v].position[3] / sum);
    }
    return out;
}

// The value the triangle's three values give with `weights`.
Color Weighted(const std::array<Vertex, 3>& vertices, const std::array<f32, 3>& weights) {
    Color out{};
    for (u32 c = 0; c < 4; ++c) {
        for (u32 v = 0; v < 3; ++v) {
            out[c] += weights[v] * vertices[v].value[c];
        }
    }
    return out;
}

using Expectation = std::function<Color(const Coverage&)>;

// Every pixel inside the triangle as `expected` says, within `tolerance`, and every pixel outside
// it still the clear colour.
void ExpectPixels(const GcnDrawResult& result, size_t target, const std::array<Vertex, 3>& vertices,
                  const Expectation& expected, f32 tolerance, const Color& clear) {
    ASSERT_TRUE(result.ok);
    u32 inside = 0;
    for (u32 y = 0; y < Size; ++y) {
        for (u32 x = 0; x < Size; ++x) {
            const Coverage coverage = Cover(vertices, x, y);
            if (coverage.on_edge) {
                continue;
            }
            const Color want = coverage.inside ? expected(coverage) : clear;
            inside += coverage.inside;
            const Color& got = result.frame.TargetAt(target, x, y);
            for (u32 c = 0; c < 4; ++c) {
                EXPECT_NEAR(got[c], want[c], tolerance)
                    << "target " << target << " pixel (" << x << ", " << y << ") component " << c;
            }
        }
    }
    EXPECT_GT(inside, Size * Size / 4) << "the triangle covers too few pixels to tell";
}

// A triangle over most of the target, its corners at different depths in w.
const std::array<Vertex, 3> Triangle{{
    {{-1.0f, -1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.25f}},
    {{3.0f, -1.0f, 0.5f, 2.0f}, {0.0f, 1.0f, 0.0f, 0.5f}},
    {{-1.0f, 4.0f, 1.0f, 4.0f}, {0.0f, 0.0f, 1.0f, 1.0f}},
}};

const std::array<Vertex, 3> FlatTriangle{{
    {{-1.0f, -1.0f, 0.5f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.25f}},
    {{0.75f, -1.0f, 0.5f, 1.0f}, {0.0f, 1.0f, 0.0f, 0.5f}},
    {{-1.0f, 0.9f, 0.5f, 1.0f}, {0.0f, 0.5f, 1.0f, 1.0f}},
}};

constexpr Color Clear{-1.0f, -1.0f, -1.0f, -1.0f};

TEST(RecompilerDraw, TheFetchShaderFeedsPositionsAndValuesFromATable) {
    Encoder pixel;
    Start(pixel);
    Interpolate(pixel, 2).Exp({.target = Mrt0, .vsrc = {2, 3, 4, 5}, .done = true, .vm = true});
    pixel.Sopp(Opcode::S_ENDPGM);
    const GcnDrawResult result = Draw(DrawOf(FlatTriangle, pixel));
    ExpectPixels(
        result, 0, FlatTriangle,
        [](const Coverage& c) { return Weighted(FlatTriangle, c.screen); }, 1e-4f, Clear);
    // The depth the position's z gives.
    EXPECT_FLOAT_EQ(result.frame.DepthAt(1, 1), 0.5f);
    EXPECT_FLOAT_EQ(result.frame.DepthAt(Size - 1, Size - 1), 1.0f);
}

} // namespace
