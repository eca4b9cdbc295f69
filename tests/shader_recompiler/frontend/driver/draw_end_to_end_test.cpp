// GCN vertex and pixel stages through the recompiler, drawn on the software Vulkan driver and read
// back by pixel: the vertex stage calls a fetch sub-shader whose V#s lie in a table, the vertex
// buffers are bound from the fetch parse (per vertex or per instance, in the V#'s format or the
// load's own), and the pixel values are checked against triangles rasterised and interpolated on
// the CPU: smooth, linear, flat and default inputs, and exports to
// colour targets of several formats (compressed or not, with component selects), the null export
// with the valid mask, the depth export, and positions clipped by a user clip plane or an exported
// clip distance.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/gcn_encoder.h"
#include "tests/shader_recompiler/frontend/driver/lavapipe_runner.h"
#include "tests/support/spirv/gcn_runner.h"

namespace {

using namespace orvex::test::gcn;
using ShaderTest::Runner;
using ShaderTest::Color;
using ShaderTest::GcnDrawJob;
using ShaderTest::GcnDrawResult;

constexpr u32 Size = 8; // the target is Size pixels square

// Export targets.
constexpr u32 Mrt0 = 0;
constexpr u32 NullTarget = 9;
constexpr u32 Pos0 = 12;
constexpr u32 Param0 = 32;

// Input-control register bits.
constexpr u32 FlatInput = 1u << 10;
constexpr u32 DefaultInput = 1u << 5;

// Input-address bits: barycentrics, the pixel's position and its facing.
constexpr u32 SmoothCentre = 1u << 1;
constexpr u32 SmoothCentroid = 1u << 2;
constexpr u32 LinearCentre = 1u << 5;
constexpr u32 LinearCentroid = 1u << 6;
constexpr u32 PositionX = 1u << 8;
constexpr u32 PositionY = 1u << 9;
constexpr u32 PositionZ = 1u << 10;
constexpr u32 PositionW = 1u << 11;
constexpr u32 FrontFace = 1u << 12;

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

// One load of a fetch sub-shader: by vertex (index v0) or by instance (v3), through V# k of the
// table, typed when it names its own formats.
struct FetchLoad {
    u32 vdata;
    u32 sharp = 0;
    u32 offset = 0;
    bool per_instance = false;
    std::optional<std::array<u32, 2>> typed; // data and number format
};

// A fetch sub-shader: V#s 0 to `sharps` - 1 from the table in s[2:3] into s[8:11], s[12:15], ...,
// then the loads; back through s[0:1].
std::vector<u32> FetchCode(u32 sharps, const std::vector<FetchLoad>& loads) {
    Encoder e;
    for (u32 k = 0; k < sharps; ++k) {
        e.Smrd(Opcode::S_LOAD_DWORDX4, 8 + 4 * k, 2, 4 * k);
    }
    e.Sopp(Opcode::S_WAITCNT);
    for (const FetchLoad& load : loads) {
        BufferFields fields{.vaddr = load.per_instance ? 3u : 0u,
                            .vdata = load.vdata,
                            .srsrc = 8 + 4 * load.sharp,
                            .offset = load.offset,
                            .idxen = true};
        if (load.typed) {
            fields.dfmt = (*load.typed)[0];
            fields.nfmt = (*load.typed)[1];
            e.Mtbuf(Opcode::TBUFFER_LOAD_FORMAT_XYZW, fields);
        } else {
            e.Mubuf(Opcode::BUFFER_LOAD_FORMAT_XYZW, fields);
        }
    }
    e.Sopp(Opcode::S_WAITCNT).Sop1(Opcode::S_SETPC_B64, S(0), S(0));
    return e.Words();
}

// The usual fetch: the position into v[4:7] and the value (16 bytes further on) into v[8:11], both
// through V# 0, by vertex index.
std::vector<u32> FetchCode() {
    return FetchCode(1, {{.vdata = 4}, {.vdata = 8, .offset = 16}});
}

// The vertex stage: the fetch sub-shader at s[4:5], then the position exported (and its x in
// the first component of position 1 when `x_in_position1`), the value as parameter 0 and the
// position again as parameter 1.
std::vector<u32> VertexCode(bool x_in_position1 = false) {
    Encoder e;
    Start(e).Sop1(Opcode::S_SWAPPC_B64, S(0), S(4));
    if (x_in_position1) {
        e.Exp({.target = Pos0, .vsrc = {4, 5, 6, 7}})
            .Exp({.target = Pos0 + 1, .en = 1, .vsrc = {4}, .done = true});
    } else {
        e.Exp({.target = Pos0, .vsrc = {4, 5, 6, 7}, .done = true});
    }
    e.Exp({.target = Param0, .vsrc = {8, 9, 10, 11}})
        .Exp({.target = Param0 + 1, .vsrc = {4, 5, 6, 7}})
        .Sopp(Opcode::S_ENDPGM);
    return e.Words();
}

// Every component of `input` interpolated from the barycentrics in v[i:i+1] into v[dst:dst+3].
Encoder& Interpolate(Encoder& e, u32 dst, u32 i = 0, u32 input = 0) {
    for (u32 c = 0; c < 4; ++c) {
        e.Vintrp(Opcode::V_INTERP_P1_F32, dst + c, i, input, c)
            .Vintrp(Opcode::V_INTERP_P2_F32, dst + c, i + 1, input, c);
    }
    return e;
}

// V_INTERP_MOV_F32 selectors: the differences from the first vertex, and the first vertex.
constexpr u32 P10 = 0;
constexpr u32 P0 = 2;

// Every component of `input` as `selector` picks it into v[dst:dst+3].
Encoder& Move(Encoder& e, u32 dst, u32 selector, u32 input = 0) {
    for (u32 c = 0; c < 4; ++c) {
        e.Vintrp(Opcode::V_INTERP_MOV_F32, dst + c, selector, input, c);
    }
    return e;
}

// Every component of `input` at the first vertex into v[dst:dst+3].
Encoder& ProvokingValue(Encoder& e, u32 dst, u32 input = 0) {
    return Move(e, dst, P0, input);
}

// The pixel stage most draws use: input 0 interpolated into colour target 0.
Encoder InterpolatingPixel() {
    Encoder pixel;
    Start(pixel);
    Interpolate(pixel, 10)
        .Exp({.target = Mrt0, .vsrc = {10, 11, 12, 13}, .done = true, .vm = true})
        .Sopp(Opcode::S_ENDPGM);
    return pixel;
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

// The value the triangle's three values (or positions) give with `weights`.
Color Weighted(const std::array<Vertex, 3>& vertices, const std::array<f32, 3>& weights,
               std::array<f32, 4> Vertex::*member = &Vertex::value) {
    Color out{};
    for (u32 c = 0; c < 4; ++c) {
        for (u32 v = 0; v < 3; ++v) {
            out[c] += weights[v] * (vertices[v].*member)[c];
        }
    }
    return out;
}

using Expectation = std::function<Color(const Coverage&)>;
// Whether a covered pixel survives the draw.
using Survives = std::function<bool(u32 x, u32 y)>;

// Every pixel inside one of the triangles that survives as `expected` says of its coverage by
// that triangle, within `tolerance`, and every other pixel still the clear colour.
void ExpectPixels(
    const GcnDrawResult& result, size_t target,
    const std::vector<std::array<Vertex, 3>>& triangles, const Expectation& expected,
    f32 tolerance, const Color& clear, const Survives& survives = [](u32, u32) { return true; }) {
    ASSERT_TRUE(result.ok);
    u32 drawn = 0;
    for (u32 y = 0; y < Size; ++y) {
        for (u32 x = 0; x < Size; ++x) {
            std::optional<Coverage> inside;
            bool on_edge = false;
            for (const auto& triangle : triangles) {
                const Coverage coverage = Cover(triangle, x, y);
                on_edge |= coverage.on_edge;
                if (coverage.inside) {
                    inside = coverage;
                }
            }
            if (on_edge) {
                continue;
            }
            const bool kept = inside && survives(x, y);
            const Color want = kept ? expected(*inside) : clear;
            drawn += kept;
            const Color& got = result.frame.TargetAt(target, x, y);
            for (u32 c = 0; c < 4; ++c) {
                EXPECT_NEAR(got[c], want[c], tolerance)
                    << "target " << target << " pixel (" << x << ", " << y << ") component " << c;
            }
        }
    }
    EXPECT_GE(drawn, 4u) << "too few pixels drawn to tell";
}

void ExpectPixels(
    const GcnDrawResult& result, size_t target, const std::array<Vertex, 3>& vertices,
    const Expectation& expected, f32 tolerance, const Color& clear,
    const Survives& survives = [](u32, u32) { return true; }) {
    ExpectPixels(result, target, std::vector{vertices}, expected, tolerance, clear, survives);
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
    const Encoder pixel = InterpolatingPixel();
    const GcnDrawResult result = Draw(DrawOf(FlatTriangle, pixel));
    ExpectPixels(
        result, 0, FlatTriangle,
        [](const Coverage& c) { return Weighted(FlatTriangle, c.screen); }, 1e-4f, Clear);
    // The depth the position's z gives.
    EXPECT_FLOAT_EQ(result.frame.DepthAt(1, 1), 0.5f);
    EXPECT_FLOAT_EQ(result.frame.DepthAt(Size - 1, Size - 1), 1.0f);
}

// One input read in one way; target 0 gets it.
struct InterpolationCase {
    const char* name;
    u32 input_enable;
    u32 input_control;
    std::function<void(Encoder&)> read; // into v[10:13]
    Expectation expected;
};

TEST(RecompilerDraw, InterpolationOfOneInput) {
    const InterpolationCase cases[] = {
        {"smooth, corrected by w", SmoothCentre, 0, [](Encoder& e) { Interpolate(e, 10); },
         [](const Coverage& c) { return Weighted(Triangle, c.perspective); }},
        {"linear in the target", LinearCentre, 0, [](Encoder& e) { Interpolate(e, 10); },
         [](const Coverage& c) { return Weighted(Triangle, c.screen); }},
        // One sample a pixel: the centroid is the centre.
        {"smooth at the centroid", SmoothCentroid, 0, [](Encoder& e) { Interpolate(e, 10); },
         [](const Coverage& c) { return Weighted(Triangle, c.perspective); }},
        {"linear at the centroid", LinearCentroid, 0, [](Encoder& e) { Interpolate(e, 10); },
         [](const Coverage& c) { return Weighted(Triangle, c.screen); }},
        // With the smooth and then the linear barycentrics loaded, v[2:3] hold the linear ones.
        {"linear after the smooth registers", SmoothCentre | LinearCentre, 0,
         [](Encoder& e) { Interpolate(e, 10, 2); },
         [](const Coverage& c) { return Weighted(Triangle, c.screen); }},
        {"flat, the first vertex's", SmoothCentre, FlatInput,
         [](Encoder& e) { ProvokingValue(e, 10); },
         [](const Coverage&) { return Color{Triangle[0].value}; }},
        // Default 2: (1, 1, 1, 0) whatever the vertices export.
        {"a default value", SmoothCentre, DefaultInput | 2u << 8,
         [](Encoder& e) { Interpolate(e, 10); },
         [](const Coverage&) { return Color{1.0f, 1.0f, 1.0f, 0.0f}; }},
        // Moved rather than interpolated: the value itself, and no difference between vertices.
        {"a default value moved", SmoothCentre, DefaultInput | 3u << 8,
         [](Encoder& e) { ProvokingValue(e, 10); },
         [](const Coverage&) { return Color{1.0f, 1.0f, 1.0f, 1.0f}; }},
        {"a default value's difference", SmoothCentre, DefaultInput | 3u << 8,
         [](Encoder& e) { Move(e, 10, P10); },
         [](const Coverage&) { return Color{0.0f, 0.0f, 0.0f, 0.0f}; }},
        // The input names parameter 1, the exported position.
        {"parameter 1, smooth", SmoothCentre, 1, [](Encoder& e) { Interpolate(e, 10); },
         [](const Coverage& c) { return Weighted(Triangle, c.perspective, &Vertex::position); }},
    };
    for (const InterpolationCase& test : cases) {
        SCOPED_TRACE(test.name);
        Encoder pixel;
        Start(pixel);
        test.read(pixel);
        pixel.Exp({.target = Mrt0, .vsrc = {10, 11, 12, 13}, .done = true, .vm = true})
            .Sopp(Opcode::S_ENDPGM);
        GcnDrawJob job = DrawOf(Triangle, pixel);
        job.pixel_input_enable = test.input_enable;
        job.input_controls = {test.input_control};
        ExpectPixels(Draw(job), 0, Triangle, test.expected, 1e-4f, Clear);
    }
}

// After the barycentrics come the pixel's position (w as the vertices' w, corrected) and its
// facing (1 or -1), to targets 0 and 1. Drawn twice: clockwise in the target, so facing back
// with counter-clockwise fronts, and reversed, facing front, with z addressed but not enabled: its
// register is still taken, and reads 0.
TEST(RecompilerDraw, PositionAndFacingFollowTheBarycentrics) {
    Encoder pixel;
    Start(pixel)
        .Vop1(Opcode::V_MOV_B32, V(10), Int(0))
        .Exp({.target = Mrt0, .vsrc = {2, 3, 4, 5}})
        .Exp({.target = Mrt0 + 1, .vsrc = {6, 10, 10, 10}, .done = true, .vm = true})
        .Sopp(Opcode::S_ENDPGM);
    std::array<Vertex, 3> reversed = Triangle;
    std::swap(reversed[1], reversed[2]);
    constexpr u32 Inputs = SmoothCentre | PositionX | PositionY | PositionZ | PositionW | FrontFace;
    for (const auto& [vertices, facing] : {std::pair{Triangle, -1.0f}, {reversed, 1.0f}}) {
        SCOPED_TRACE(facing);
        const bool z_enabled = facing < 0;
        GcnDrawJob job = DrawOf(vertices, pixel);
        job.pixel_input_enable = z_enabled ? Inputs : Inputs & ~PositionZ;
        job.pixel_input_address = Inputs;
        job.targets = {{}, {}};
        job.input_controls = {};
        const GcnDrawResult result = Draw(job);
        ASSERT_TRUE(result.ok);
        for (u32 y = 0; y < Size; ++y) {
            for (u32 x = 0; x < Size; ++x) {
                const Coverage c = Cover(vertices, x, y);
                if (!c.inside) {
                    continue;
                }
                f32 depth = 0, inverse_w = 0;
                for (u32 v = 0; v < 3; ++v) {
                    const auto& p = vertices[v].position;
                    depth += c.screen[v] * p[2] / p[3];
                    inverse_w += c.screen[v] / p[3];
                }
                const Color position{x + 0.5f, y + 0.5f, z_enabled ? depth : 0.0f,
                                     1.0f / inverse_w};
                for (u32 i = 0; i < 4; ++i) {
                    EXPECT_NEAR(result.frame.TargetAt(0, x, y)[i], position[i], 1e-4f)
                        << "pixel (" << x << ", " << y << ") component " << i;
                }
                EXPECT_EQ(result.frame.TargetAt(1, x, y), (Color{facing, 0.0f, 0.0f, 0.0f}))
                    << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

// Two inputs of one stage interpolated differently: input 0 smooth from parameter 1, input 1 flat
// from parameter 0, each to its own target.
TEST(RecompilerDraw, InputsOfOneStageKeepTheirOwnInterpolation) {
    Encoder pixel;
    Start(pixel);
    Interpolate(pixel, 10);
    ProvokingValue(pixel, 14, 1)
        .Exp({.target = Mrt0, .vsrc = {10, 11, 12, 13}})
        .Exp({.target = Mrt0 + 1, .vsrc = {14, 15, 16, 17}, .done = true, .vm = true})
        .Sopp(Opcode::S_ENDPGM);
    GcnDrawJob job = DrawOf(Triangle, pixel);
    job.input_controls = {1, 0 | FlatInput};
    job.targets = {{}, {}};
    const GcnDrawResult result = Draw(job);
    ExpectPixels(
        result, 0, Triangle,
        [](const Coverage& c) { return Weighted(Triangle, c.perspective, &Vertex::position); },
        1e-4f, Clear);
    ExpectPixels(
        result, 1, Triangle, [](const Coverage&) { return Color{Triangle[0].value}; }, 0.0f, Clear);
}

// Targets of other formats than the 32-bit float one, exported as their information records.
TEST(RecompilerDraw, ExportsFollowEachTargetsFormatAndSelects) {
    constexpr u32 Format8888 = 10, Format16161616 = 12, Format32 = 4;
    constexpr u32 Unorm = 0, Uint = 4;
    constexpr u32 ExportR32 = 1, ExportFp16 = 4, ExportUint16 = 7;
    Encoder pixel;
    Start(pixel);
    Interpolate(pixel, 10)
        // Target 1 takes the value as four halves.
        .Vop2(Opcode::V_CVT_PKRTZ_F16_F32, V(20), V(10), V(11))
        .Vop2(Opcode::V_CVT_PKRTZ_F16_F32, V(21), V(12), V(13))
        // Target 2 takes four 16-bit integers.
        .Vop1(Opcode::V_MOV_B32, V(22), Lit(300u << 16 | 7u))
        .Vop1(Opcode::V_MOV_B32, V(23), Lit(1u << 16 | 65535u))
        .Exp({.target = Mrt0, .vsrc = {10, 11, 12, 13}})
        .Exp({.target = Mrt0 + 1, .vsrc = {20, 21}, .compr = true})
        .Exp({.target = Mrt0 + 2, .vsrc = {22, 23}, .compr = true})
        .Exp({.target = Mrt0 + 3, .vsrc = {10, 11, 12, 13}})
        .Exp({.target = Mrt0 + 4, .vsrc = {10, 11, 12, 13}, .done = true, .vm = true})
        .Sopp(Opcode::S_ENDPGM);
    GcnDrawJob job = DrawOf(FlatTriangle, pixel);
    job.clear = {0.0f, 0.0f, 0.0f, 0.0f};
    job.targets = {
        {},
        {.data_format = Format8888, .number_format = Unorm, .export_format = ExportFp16},
        {.data_format = Format16161616, .number_format = Uint, .export_format = ExportUint16},
        {.data_format = Format32, .export_format = ExportR32},
        // Blue, green, red, alpha: the target's red is the exported blue.
        {.swizzle = {6, 5, 4, 7}},
    };
    const GcnDrawResult result = Draw(job);
    const auto value = [](const Coverage& c) { return Weighted(FlatTriangle, c.screen); };
    const Color none{0.0f, 0.0f, 0.0f, 0.0f};
    ExpectPixels(result, 0, FlatTriangle, value, 1e-4f, none);
    ExpectPixels(result, 1, FlatTriangle, value, 1.0f / 255, none);
    ExpectPixels(
        result, 2, FlatTriangle, [](const Coverage&) { return Color{7, 300, 65535, 1}; }, 0.0f,
        none);
    // One channel: the read-back gives green and blue 0 and alpha 1.
    ExpectPixels(
        result, 3, FlatTriangle,
        [&](const Coverage& c) { return Color{value(c)[0], 0.0f, 0.0f, 1.0f}; }, 1e-4f,
        Color{0.0f, 0.0f, 0.0f, 1.0f});
    ExpectPixels(
        result, 4, FlatTriangle,
        [&](const Coverage& c) {
            const Color v = value(c);
            return Color{v[2], v[1], v[0], v[3]};
        },
        1e-4f, none);
}

// The other export formats: 16-bit normalised and integer halves, 32-bit integers whose bits the
// registers hold, and two 32-bit channels.
TEST(RecompilerDraw, CompressedAndIntegerExports) {
    constexpr u32 Format1616 = 12, Format8888 = 10, Format3232 = 11, Format32323232 = 14;
    constexpr u32 Unorm = 0, Snorm = 1, Uint = 4, Sint = 5;
    constexpr u32 ExportGr32 = 2, ExportUnorm16 = 5, ExportSnorm16 = 6, ExportSint16 = 8;
    Encoder pixel;
    Start(pixel);
    Interpolate(pixel, 10)
        .Vop2(Opcode::V_CVT_PKNORM_U16_F32, V(20), V(10), V(11))
        .Vop2(Opcode::V_CVT_PKNORM_U16_F32, V(21), V(12), V(13));
    for (u32 c = 0; c < 4; ++c) {
        pixel.Vop2(Opcode::V_SUB_F32, V(30 + c), Int(0), V(10 + c));
    }
    pixel.Vop2(Opcode::V_CVT_PKNORM_I16_F32, V(22), V(30), V(31))
        .Vop2(Opcode::V_CVT_PKNORM_I16_F32, V(23), V(32), V(33))
        .Vop1(Opcode::V_MOV_B32, V(34), Lit(300))
        .Vop1(Opcode::V_MOV_B32, V(35), Lit(static_cast<u32>(-1000)))
        .Vop2(Opcode::V_CVT_PK_I16_I32, V(24), Int(-7), V(34))
        .Vop2(Opcode::V_CVT_PK_I16_I32, V(25), Int(5), V(35))
        .Vop1(Opcode::V_MOV_B32, V(40), Int(7))
        .Vop1(Opcode::V_MOV_B32, V(41), Lit(123456))
        .Vop1(Opcode::V_MOV_B32, V(42), Lit(0x80000000u))
        .Vop1(Opcode::V_MOV_B32, V(43), Int(1))
        .Vop1(Opcode::V_MOV_B32, V(44), Int(-5))
        .Vop1(Opcode::V_MOV_B32, V(45), Lit(0x7FFFFFFFu))
        .Vop1(Opcode::V_MOV_B32, V(46), Int(0))
        .Vop1(Opcode::V_MOV_B32, V(47), Lit(static_cast<u32>(-123456)))
        .Exp({.target = Mrt0, .vsrc = {20, 21}, .compr = true})
        .Exp({.target = Mrt0 + 1, .vsrc = {22, 23}, .compr = true})
        .Exp({.target = Mrt0 + 2, .vsrc = {24, 25}, .compr = true})
        .Exp({.target = Mrt0 + 3, .vsrc = {40, 41, 42, 43}})
        .Exp({.target = Mrt0 + 4, .vsrc = {44, 45, 46, 47}})
        .Exp({.target = Mrt0 + 5, .vsrc = {10, 11, 12, 13}})
        .Exp({.target = Mrt0 + 6, .vsrc = {10, 11, 12, 13}, .done = true, .vm = true})
        .Sopp(Opcode::S_ENDPGM);
    GcnDrawJob job = DrawOf(FlatTriangle, pixel);
    job.clear = {0.0f, 0.0f, 0.0f, 0.0f};
    job.targets = {
        {.data_format = Format1616, .number_format = Unorm, .export_format = ExportUnorm16},
        {.data_format = Format1616, .number_format = Snorm, .export_format = ExportSnorm16},
        {.data_format = Format1616, .number_format = Sint, .export_format = ExportSint16},
        {.data_format = Format32323232, .number_format = Uint},
        {.data_format = Format32323232, .number_format = Sint},
        {.data_format = Format8888, .number_format = Unorm},
        {.data_format = Format3232, .export_format = ExportGr32},
    };
    const GcnDrawResult result = Draw(job);
    const auto value = [](const Coverage& c) { return Weighted(FlatTriangle, c.screen); };
    const Color none{0.0f, 0.0f, 0.0f, 0.0f};
    ExpectPixels(result, 0, FlatTriangle, value, 1.0f / 65535, none);
    ExpectPixels(
        result, 1, FlatTriangle,
        [&](const Coverage& c) {
            const Color v = value(c);
            return Color{-v[0], -v[1], -v[2], -v[3]};
        },
        1.0f / 32767, none);
    ExpectPixels(
        result, 2, FlatTriangle, [](const Coverage&) { return Color{-7, 300, 5, -1000}; }, 0.0f,
        none);
    ExpectPixels(
        result, 3, FlatTriangle,
        [](const Coverage&) { return Color{7, 123456, static_cast<f32>(0x80000000u), 1}; }, 0.0f,
        none);
    ExpectPixels(
        result, 4, FlatTriangle,
        [](const Coverage&) { return Color{-5, static_cast<f32>(0x7FFFFFFF), 0, -123456}; }, 0.0f,
        none);
    ExpectPixels(result, 5, FlatTriangle, value, 1.0f / 255, none);
    ExpectPixels(
        result, 6, FlatTriangle,
        [&](const Coverage& c) { return Color{value(c)[0], value(c)[1], 0.0f, 1.0f}; }, 1e-4f,
        Color{0.0f, 0.0f, 0.0f, 1.0f});
}

// The last export is to the null target, done, with the valid mask: the pixels whose lanes were
// switched off in EXEC before it are discarded, whatever they exported earlier.
TEST(RecompilerDraw, TheValidMaskOfTheDoneExportDiscardsSwitchedOffPixels) {
    Encoder pixel;
    Start(pixel);
    Interpolate(pixel, 10)
        .Exp({.target = Mrt0, .vsrc = {10, 11, 12, 13}})
        // v2 holds the pixel's x, after the barycentrics: keep the pixels left of x = 2.
        .Vopc(Opcode::V_CMP_GT_F32, Float(2.0f), V(2))
        .Sop2(Opcode::S_AND_B64, ExecLo, ExecLo, VccLo)
        .Exp({.target = NullTarget, .en = 0, .done = true, .vm = true})
        .Sopp(Opcode::S_ENDPGM);
    GcnDrawJob job = DrawOf(FlatTriangle, pixel);
    job.pixel_input_enable = SmoothCentre | PositionX;
    ExpectPixels(
        Draw(job), 0, FlatTriangle,
        [](const Coverage& c) { return Weighted(FlatTriangle, c.screen); }, 1e-4f, Clear,
        [](u32 x, u32) { return x < 2; });
}

// The exported depth replaces the position's: the value's first component, interpolated, as a
// 32-bit float or as the low half of a compressed export.
TEST(RecompilerDraw, TheDepthExportWritesTheDepthTarget) {
    constexpr u32 MrtZ = 8;
    constexpr u32 ExportR32 = 1, ExportFp16 = 4;
    Encoder plain;
    Start(plain);
    Interpolate(plain, 10)
        .Exp({.target = Mrt0, .vsrc = {10, 11, 12, 13}})
        .Exp({.target = MrtZ, .en = 1, .vsrc = {10}, .done = true, .vm = true})
        .Sopp(Opcode::S_ENDPGM);
    Encoder compressed;
    Start(compressed);
    Interpolate(compressed, 10)
        .Vop2(Opcode::V_CVT_PKRTZ_F16_F32, V(20), V(10), V(11))
        .Exp({.target = Mrt0, .vsrc = {10, 11, 12, 13}})
        .Exp({.target = MrtZ, .en = 1, .vsrc = {20}, .compr = true, .done = true, .vm = true})
        .Sopp(Opcode::S_ENDPGM);
    const struct {
        const char* name;
        const Encoder& pixel;
        u32 format;
        f32 tolerance;
    } cases[] = {{"32-bit", plain, ExportR32, 1e-4f},
                 {"compressed", compressed, ExportFp16, 1e-3f}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        GcnDrawJob job = DrawOf(FlatTriangle, test.pixel);
        job.z_export_format = test.format;
        job.depth_export_components = 1;
        const GcnDrawResult result = Draw(job);
        ASSERT_TRUE(result.ok);
        for (u32 y = 0; y < Size; ++y) {
            for (u32 x = 0; x < Size; ++x) {
                const Coverage coverage = Cover(FlatTriangle, x, y);
                if (coverage.on_edge) {
                    continue;
                }
                const f32 want =
                    coverage.inside ? Weighted(FlatTriangle, coverage.screen)[0] : 1.0f;
                EXPECT_NEAR(result.frame.DepthAt(x, y), want, test.tolerance)
                    << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

// x >= 0 in clip space, from user clip plane 0 or from x exported as clip distance 0 in position
// 1, cuts the triangle at the target's middle.
TEST(RecompilerDraw, ClipDistancesCutTheTriangle) {
    const Encoder pixel = InterpolatingPixel();
    GcnDrawJob plane = DrawOf(FlatTriangle, pixel);
    plane.user_clip_plane_mask = 1;
    plane.user_clip_planes[0] = {1.0f, 0.0f, 0.0f, 0.0f};
    GcnDrawJob exported = DrawOf(FlatTriangle, pixel);
    exported.vertex_code = VertexCode(true);
    exported.position_outputs = 1;
    exported.position_output_maps[0] = {Shader::Output::ClipDist0, Shader::Output::None,
                                        Shader::Output::None, Shader::Output::None};
    for (const auto& [name, job] : {std::pair{"user clip plane", plane}, {"exported", exported}}) {
        SCOPED_TRACE(name);
        ExpectPixels(
            Draw(job), 0, FlatTriangle,
            [](const Coverage& c) { return Weighted(FlatTriangle, c.screen); }, 1e-4f, Clear,
            [](u32 x, u32) { return x >= Size / 2; });
    }
}

// The same cut when the two arms of an if export the position, vertex 1 in the second arm and
// the others in the first: every vertex gets its distance from the position it exported.
TEST(RecompilerDraw, UserClipPlanesCutThePositionEitherArmOfAnIfExports) {
    Encoder vertex;
    Start(vertex).Sop1(Opcode::S_SWAPPC_B64, S(0), S(4));
    for (u32 k = 0; k < 4; ++k) {
        vertex.Vop1(Opcode::V_MOV_B32, V(12 + k), V(4 + k));
    }
    vertex.Vopc(Opcode::V_CMP_NE_U32, Int(1), V(0))
        .Sop1(Opcode::S_AND_SAVEEXEC_B64, S(20), VccLo)
        .Sop2(Opcode::S_XOR_B64, S(20), ExecLo, S(20))
        .Exp({.target = Pos0, .vsrc = {4, 5, 6, 7}, .done = true})
        .Sop1(Opcode::S_OR_SAVEEXEC_B64, S(20), S(20))
        .Sop2(Opcode::S_XOR_B64, ExecLo, ExecLo, S(20))
        .Exp({.target = Pos0, .vsrc = {12, 13, 14, 15}, .done = true})
        .Sop2(Opcode::S_OR_B64, ExecLo, ExecLo, S(20))
        .Exp({.target = Param0, .vsrc = {8, 9, 10, 11}})
        .Sopp(Opcode::S_ENDPGM);
    GcnDrawJob job = DrawOf(FlatTriangle, InterpolatingPixel());
    job.vertex_code = vertex.Words();
    job.user_clip_plane_mask = 1;
    job.user_clip_planes[0] = {1.0f, 0.0f, 0.0f, 0.0f};
    ExpectPixels(
        Draw(job), 0, FlatTriangle,
        [](const Coverage& c) { return Weighted(FlatTriangle, c.screen); }, 1e-4f, Clear,
        [](u32 x, u32) { return x >= Size / 2; });
}

// An attribute indexed by the instance (the fetch load's index is v3) moves each instance of a
// small triangle across the target; its buffer steps once an instance.
TEST(RecompilerDraw, AnAttributeSteppedPerInstance) {
    const std::array<Vertex, 3> left{{
        {{-1.0f, -1.0f, 0.5f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.25f}},
        {{-0.1f, -1.0f, 0.5f, 1.0f}, {0.0f, 1.0f, 0.0f, 0.5f}},
        {{-1.0f, 0.9f, 0.5f, 1.0f}, {0.0f, 0.5f, 1.0f, 1.0f}},
    }};
    std::array<Vertex, 3> right = left;
    for (Vertex& vertex : right) {
        vertex.position[0] += 1.0f;
    }
    Encoder vertex;
    Start(vertex)
        .Sop1(Opcode::S_SWAPPC_B64, S(0), S(4))
        .Vop2(Opcode::V_ADD_F32, V(4), V(12), V(4))
        .Exp({.target = Pos0, .vsrc = {4, 5, 6, 7}, .done = true})
        .Exp({.target = Param0, .vsrc = {8, 9, 10, 11}})
        .Sopp(Opcode::S_ENDPGM);
    const Encoder pixel = InterpolatingPixel();
    GcnDrawJob job = DrawOf(left, pixel);
    job.fetch_code = FetchCode(2, {{.vdata = 4},
                                   {.vdata = 8, .offset = 16},
                                   {.vdata = 12, .sharp = 1, .per_instance = true}});
    job.vertex_code = vertex.Words();
    job.instance_count = 2;
    job.buffers.push_back({Bits(0.0f), 0, 0, 0, Bits(1.0f), 0, 0, 0});
    job.buffer_formats.push_back({.data_format = 14, .number_format = 7, .stride = 16});
    job.tables = {{.reg = 2, .words = {{.sharp_of = 0}, {.sharp_of = 1}}}};
    ExpectPixels(
        Draw(job), 0, {left, right}, [&](const Coverage& c) { return Weighted(left, c.screen); },
        1e-4f, Clear);
}

// A typed fetch load names its own data and number formats: the value lies in the vertex buffer
// as four unsigned normalised bytes although the V# says 32-bit floats.
TEST(RecompilerDraw, ATypedFetchLoadOverridesTheFormat) {
    constexpr u32 Format8888 = 10, Unorm = 0;
    const std::array<std::array<u8, 4>, 3> bytes{
        {{255, 0, 0, 64}, {0, 255, 0, 128}, {0, 128, 255, 255}}};
    std::array<Vertex, 3> vertices = FlatTriangle;
    std::vector<u32> words = VertexWords(vertices);
    for (u32 v = 0; v < 3; ++v) {
        std::memcpy(&words[8 * v + 4], bytes[v].data(), 4);
        for (u32 c = 0; c < 4; ++c) {
            vertices[v].value[c] = bytes[v][c] / 255.0f;
        }
    }
    const Encoder pixel = InterpolatingPixel();
    GcnDrawJob job = DrawOf(vertices, pixel);
    job.fetch_code =
        FetchCode(1, {{.vdata = 4}, {.vdata = 8, .offset = 16, .typed = {{Format8888, Unorm}}}});
    job.buffers = {words};
    ExpectPixels(
        Draw(job), 0, vertices, [&](const Coverage& c) { return Weighted(vertices, c.screen); },
        1e-4f, Clear);
}

// Both stages read buffers of their own through V#s in tables, bound one after the other in
// one descriptor set: the vertex stage a shift of x, the pixel stage the colour it exports. Each
// V# starts a few bytes into its buffer, so each stage reads its own offset in the push data.
TEST(RecompilerDraw, BothStagesReadBuffersThroughTheirOwnTables) {
    Encoder vertex;
    Start(vertex)
        .Sop1(Opcode::S_SWAPPC_B64, S(0), S(4))
        .Smrd(Opcode::S_LOAD_DWORDX4, 12, 2, 4) // the second V# of the vertex table
        .Sopp(Opcode::S_WAITCNT)
        .Smrd(Opcode::S_BUFFER_LOAD_DWORD, 16, 12, 1)
        .Sopp(Opcode::S_WAITCNT)
        .Vop2(Opcode::V_ADD_F32, V(4), S(16), V(4))
        .Exp({.target = Pos0, .vsrc = {4, 5, 6, 7}, .done = true})
        .Exp({.target = Param0, .vsrc = {8, 9, 10, 11}})
        .Sopp(Opcode::S_ENDPGM);
    Encoder pixel;
    Start(pixel)
        .Smrd(Opcode::S_LOAD_DWORDX4, 8, 0, 0) // the V# of the pixel table in s[0:1]
        .Sopp(Opcode::S_WAITCNT)
        .Smrd(Opcode::S_BUFFER_LOAD_DWORDX4, 12, 8, 0)
        .Sopp(Opcode::S_WAITCNT);
    for (u32 c = 0; c < 4; ++c) {
        pixel.Vop1(Opcode::V_MOV_B32, V(10 + c), S(12 + c));
    }
    pixel.Exp({.target = Mrt0, .vsrc = {10, 11, 12, 13}, .done = true, .vm = true})
        .Sopp(Opcode::S_ENDPGM);
    const std::array<Vertex, 3> shifted{{
        {{-0.5f, -1.0f, 0.5f, 1.0f}, {}},
        {{1.25f, -1.0f, 0.5f, 1.0f}, {}},
        {{-0.5f, 0.9f, 0.5f, 1.0f}, {}},
    }};
    GcnDrawJob job = DrawOf(FlatTriangle, pixel);
    job.vertex_code = vertex.Words();
    // The vertex stage's V# 4 bytes in, the pixel stage's 8.
    job.buffers.push_back({0, 0, Bits(0.5f), 0});
    job.buffers.push_back({0, 0, Bits(0.25f), Bits(0.5f), Bits(0.75f), Bits(1.0f)});
    job.buffer_formats.resize(3);
    job.buffer_formats[0] = {.data_format = 14, .number_format = 7, .stride = 32};
    job.tables = {{.reg = 2, .words = {{.sharp_of = 0}, {.sharp_of = 1, .sharp_offset = 4}}},
                  {.reg = 0, .words = {{.sharp_of = 2, .sharp_offset = 8}}, .pixel_stage = true}};
    ExpectPixels(
        Draw(job), 0, shifted, [](const Coverage&) { return Color{0.25f, 0.5f, 0.75f, 1.0f}; },
        0.0f, Clear);
}

// Integers go through unchanged: an attribute of 32-bit unsigned integers fetched into the vertex
// stage, exported as parameter 2 (parameters 0 and 1 unused), moved flat in the pixel stage and
// exported to an unsigned integer target.
TEST(RecompilerDraw, IntegerAttributesPassThroughAParameterGap) {
    constexpr u32 Format32323232 = 14, Uint = 4;
    const std::array<u32, 4> integers{7, 300, 65536, 0x00ABCDEF};
    Encoder vertex;
    Start(vertex)
        .Sop1(Opcode::S_SWAPPC_B64, S(0), S(4))
        .Exp({.target = Pos0, .vsrc = {4, 5, 6, 7}, .done = true})
        .Exp({.target = Param0 + 2, .vsrc = {8, 9, 10, 11}})
        .Sopp(Opcode::S_ENDPGM);
    Encoder pixel;
    Start(pixel);
    ProvokingValue(pixel, 10)
        .Exp({.target = Mrt0, .vsrc = {10, 11, 12, 13}, .done = true, .vm = true})
        .Sopp(Opcode::S_ENDPGM);
    GcnDrawJob job = DrawOf(FlatTriangle, pixel);
    job.fetch_code = FetchCode(2, {{.vdata = 4}, {.vdata = 8, .sharp = 1}});
    job.vertex_code = vertex.Words();
    std::vector<u32> per_vertex;
    for (u32 v = 0; v < 3; ++v) {
        for (u32 c = 0; c < 4; ++c) {
            per_vertex.push_back(integers[c] + (v == 0 ? 0 : 1000));
        }
    }
    job.buffers.push_back(per_vertex);
    job.buffer_formats.push_back(
        {.data_format = Format32323232, .number_format = Uint, .stride = 16});
    job.tables = {{.reg = 2, .words = {{.sharp_of = 0}, {.sharp_of = 1}}}};
    job.input_controls = {2 | FlatInput};
    job.targets = {{.data_format = Format32323232, .number_format = Uint}};
    job.clear = {0.0f, 0.0f, 0.0f, 0.0f};
    ExpectPixels(
        Draw(job), 0, FlatTriangle,
        [&](const Coverage&) {
            return Color{static_cast<f32>(integers[0]), static_cast<f32>(integers[1]),
                         static_cast<f32>(integers[2]), static_cast<f32>(integers[3])};
        },
        0.0f, Color{0.0f, 0.0f, 0.0f, 0.0f});
}

// The pixel stage stores to a buffer through a V# of its table: each covered pixel writes
// x + 8y + 100 at word x + 8y, which the job's buffer holds after the draw.
TEST(RecompilerDraw, PixelStageStoresReachTheJobsBuffer) {
    Encoder pixel;
    Start(pixel)
        .Smrd(Opcode::S_LOAD_DWORDX4, 8, 0, 0)
        .Sopp(Opcode::S_WAITCNT)
        .Vop1(Opcode::V_CVT_U32_F32, V(4), V(2))
        .Vop1(Opcode::V_CVT_U32_F32, V(5), V(3))
        .Vop2(Opcode::V_LSHLREV_B32, V(5), Int(3), V(5))
        .Vop2(Opcode::V_ADD_I32, V(6), V(4), V(5))
        .Vop2(Opcode::V_ADD_I32, V(7), Lit(100), V(6))
        .Vop2(Opcode::V_LSHLREV_B32, V(6), Int(2), V(6))
        .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 6, .vdata = 7, .srsrc = 8, .offen = true});
    Interpolate(pixel, 10)
        .Exp({.target = Mrt0, .vsrc = {10, 11, 12, 13}, .done = true, .vm = true})
        .Sopp(Opcode::S_ENDPGM);
    GcnDrawJob job = DrawOf(FlatTriangle, pixel);
    job.pixel_input_enable = SmoothCentre | PositionX | PositionY;
    job.buffers.emplace_back(Size * Size);
    job.tables.push_back({.reg = 0, .words = {{.sharp_of = 1}}, .pixel_stage = true});
    const GcnDrawResult result = Draw(job);
    ASSERT_TRUE(result.ok);
    ASSERT_EQ(result.frame.buffers.size(), 2u);
    EXPECT_EQ(result.frame.buffers[0], VertexWords(FlatTriangle));
    u32 stored = 0;
    for (u32 y = 0; y < Size; ++y) {
        for (u32 x = 0; x < Size; ++x) {
            const Coverage coverage = Cover(FlatTriangle, x, y);
            if (coverage.on_edge) {
                continue;
            }
            const u32 index = x + Size * y;
            stored += coverage.inside;
            EXPECT_EQ(result.frame.buffers[1][index], coverage.inside ? index + 100 : 0)
                << "pixel (" << x << ", " << y << ")";
        }
    }
    EXPECT_GE(stored, 4u);
}

// Without a fetch sub-shader the vertex stage loads its vertex itself, by vertex index, from the
// V# in its table; nothing is bound as vertex input.
TEST(RecompilerDraw, AVertexStageWithoutFetchLoadsItsOwnVertex) {
    Encoder vertex;
    Start(vertex)
        .Smrd(Opcode::S_LOAD_DWORDX4, 8, 2, 0)
        .Sopp(Opcode::S_WAITCNT)
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_XYZW, {.vaddr = 0, .vdata = 4, .srsrc = 8, .idxen = true})
        .Mubuf(Opcode::BUFFER_LOAD_FORMAT_XYZW,
               {.vaddr = 0, .vdata = 8, .srsrc = 8, .offset = 16, .idxen = true})
        .Sopp(Opcode::S_WAITCNT)
        .Exp({.target = Pos0, .vsrc = {4, 5, 6, 7}, .done = true})
        .Exp({.target = Param0, .vsrc = {8, 9, 10, 11}})
        .Sopp(Opcode::S_ENDPGM);
    const Encoder pixel = InterpolatingPixel();
    GcnDrawJob job = DrawOf(FlatTriangle, pixel);
    job.vertex_code = vertex.Words();
    job.fetch_code.clear();
    ExpectPixels(
        Draw(job), 0, FlatTriangle,
        [](const Coverage& c) { return Weighted(FlatTriangle, c.screen); }, 1e-4f, Clear);
}

} // namespace
