// Graphics pipelines of emitted stages on the software Vulkan driver: rect and quad lists through
// the generated tessellation stages, the clip-distance discard stage, demotion in a fragment
// stage and FragCoord in the guest's target size, read back by pixel.
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "tests/support/spirv/compute_runner.h"
#include "tests/support/spirv/graphics_runner.h"
#include "tests/support/spirv/test_program.h"

namespace {

using namespace Shader;
using Backend::SPIRV::AuxShaderType;
using Backend::SPIRV::EmitAuxilaryTessShader;
using Backend::SPIRV::EmitDiscardFragmentShader;
using IR::Attribute;
using IR::IREmitter;
using ShaderTest::Color;
using ShaderTest::F;
using ShaderTest::GraphicsJob;
using ShaderTest::GraphicsResult;
using ShaderTest::TestProgram;
using ShaderTest::U;

const std::vector<u32> record_corners_words{
#include "record_corners.tese.inc"
};

constexpr u32 Size = 8; // the target is Size pixels square

ShaderTest::ComputeRunner& Device() {
    static ShaderTest::ComputeRunner runner;
    return runner;
}

// (x, y) positions in clip space with z = 0.5 and w = 1, and one attribute value per vertex.
struct Vertex {
    f32 x, y;
    f32 value = 0.0f;
};

// Buffer 0 of the vertex stage: the positions at words 2v and 2v + 1, the values from word 32.
std::vector<u32> VertexBuffer(const std::vector<Vertex>& vertices) {
    std::vector<u32> words(64);
    for (size_t v = 0; v < vertices.size(); ++v) {
        std::memcpy(&words[2 * v], &vertices[v].x, 4);
        std::memcpy(&words[2 * v + 1], &vertices[v].y, 4);
        std::memcpy(&words[32 + v], &vertices[v].value, 4);
    }
    return words;
}

// A vertex stage that places vertex v from buffer 0 and passes its value in parameter `param`,
// component `component`, and its position's x and y in components 0 and 2 of parameter 1.
std::vector<u32> VertexModule(const Profile& profile, const Backend::SPIRV::HostSupport& host) {
    TestProgram vs{SwStage::Vertex, HwStage::Vs};
    vs.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::F32, false));
    vs.Straight([](IREmitter& ir) {
        const IR::U32 v = ir.GetAttributeU32(Attribute::VertexId);
        const IR::Value xy = ir.LoadBufferF32(2, U(0), ir.IMul(v, U(2)), {});
        const IR::F32 x{ir.CompositeExtract(xy, 0)};
        const IR::F32 y{ir.CompositeExtract(xy, 1)};
        ir.SetAttribute(Attribute::Position0, x, 0);
        ir.SetAttribute(Attribute::Position0, y, 1);
        ir.SetAttribute(Attribute::Position0, F(0.5f), 2);
        ir.SetAttribute(Attribute::Position0, F(1.0f), 3);
        const IR::F32 value{ir.LoadBufferF32(1, U(0), ir.IAdd(v, U(32)), {})};
        ir.SetAttribute(Attribute::Param0, value, 0);
        ir.SetAttribute(Attribute::Param1, x, 0);
        ir.SetAttribute(Attribute::Param1, y, 2);
    });
    return vs.Emit(profile, host);
}

// The fragment stage's one interpolated input, parameter 0.
HwFragmentRuntimeInfo OneSmoothInput() {
    HwFragmentRuntimeInfo fs{};
    fs.num_inputs = 1;
    fs.inputs[0] = {.param_index = 0, .is_default = 0, .is_flat = 0, .default_value = 0};
    return fs;
}

// A fragment stage writing (parameter 0's x, 1, 0, 1), or what `body` writes.
std::vector<u32> FragmentModule(const Profile& profile,
                                const std::function<void(IREmitter&)>& body = {}) {
    TestProgram fs{SwStage::Fragment, HwStage::Fs};
    fs.runtime.hw_info.fs = OneSmoothInput();
    fs.info.fs_interpolation[0] = 1;
    fs.Straight([&](IREmitter& ir) {
        if (body) {
            body(ir);
            return;
        }
        ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::Param0, 0), 0);
        ir.SetAttribute(Attribute::RenderTarget0, F(1.0f), 1);
        ir.SetAttribute(Attribute::RenderTarget0, F(0.0f), 2);
        ir.SetAttribute(Attribute::RenderTarget0, F(1.0f), 3);
    });
    return fs.Emit(profile);
}

// The clip-space centre of pixel (x, y).
f32 PixelCentre(u32 pixel) {
    return (static_cast<f32>(pixel) + 0.5f) / Size * 2.0f - 1.0f;
}

class EmitGraphics : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Device().Problem(), "");
        profile = Device().Profile();
        host = Backend::SPIRV::MakeHostSupport(Device().DeviceProperties());
    }

    GraphicsResult Draw(GraphicsJob job) {
        job.width = job.height = Size;
        GraphicsResult result = ShaderTest::GraphicsRunner{Device()}.Draw(job);
        EXPECT_TRUE(result.ok) << result.error;
        return result;
    }

    // A rect (3 vertices) or quad (4) list through the generated stages, with `tess_eval` instead
    // of the generated evaluation stage when given.
    GraphicsJob ListJob(const std::vector<Vertex>& vertices, std::vector<u32> tess_eval = {}) {
        const bool quad = vertices.size() == 4;
        const HwFragmentRuntimeInfo fs = OneSmoothInput();
        GraphicsJob job;
        job.vertex = VertexModule(profile, host);
        job.tess_control =
            EmitAuxilaryTessShader(quad ? AuxShaderType::QuadListTCS : AuxShaderType::RectListTCS, fs);
        job.tess_eval = tess_eval.empty() ? EmitAuxilaryTessShader(AuxShaderType::PassthroughTES, fs)
                                          : std::move(tess_eval);
        job.topology = ShaderTest::Topology::PatchList;
        job.patch_control_points = static_cast<u32>(vertices.size());
        job.vertex_count = static_cast<u32>(vertices.size());
        job.buffers = {VertexBuffer(vertices)};
        return job;
    }

    // The control points the generated control stage made for the list's first patch.
    std::array<Color, 4> ControlPoints(const std::vector<Vertex>& vertices) {
        GraphicsJob job = ListJob(vertices, record_corners_words);
        job.buffers.push_back(std::vector<u32>(16));
        const GraphicsResult r = Draw(job);
        std::array<Color, 4> points{};
        if (r.ok) {
            std::memcpy(points.data(), r.buffers[1].data(), sizeof(points));
        }
        return points;
    }

    Profile profile;
    Backend::SPIRV::HostSupport host;
};

::testing::AssertionResult SamePoints(const std::array<Color, 4>& got, const std::array<Color, 4>& want) {
    for (size_t i = 0; i < 4; ++i) {
        for (size_t c = 0; c < 4; ++c) {
            if (std::abs(got[i][c] - want[i][c]) > 1e-6f) {
                return ::testing::AssertionFailure()
                       << "control point " << i << " is (" << got[i][0] << ", " << got[i][1] << ", "
                       << got[i][2] << ", " << got[i][3] << "), expected (" << want[i][0] << ", "
                       << want[i][1] << ", " << want[i][2] << ", " << want[i][3] << ")";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(EmitGraphics, RectListControlPointsStartAtTheRightAngle) {
    // The right angle at vertex 0: the points as given, then the opposite corner.
    EXPECT_TRUE(SamePoints(ControlPoints({{0, 0}, {1, 0}, {0, 1}}),
                           {{{0, 0, 0.5f, 1}, {1, 0, 0.5f, 1}, {0, 1, 0.5f, 1}, {1, 1, 0.5f, 1}}}));
    // At vertex 1: vertices 1, 2, 0, then the fourth.
    EXPECT_TRUE(SamePoints(ControlPoints({{1, 0}, {0, 0}, {0, 1}}),
                           {{{0, 0, 0.5f, 1}, {0, 1, 0.5f, 1}, {1, 0, 0.5f, 1}, {1, 1, 0.5f, 1}}}));
    // No right angle: the points as given and their sum.
    EXPECT_TRUE(SamePoints(ControlPoints({{0, 0}, {1, 0.5f}, {0.25f, 1}}),
                           {{{0, 0, 0.5f, 1}, {1, 0.5f, 0.5f, 1}, {0.25f, 1, 0.5f, 1},
                             {1.25f, 1.5f, 1.5f, 3}}}));
}

TEST_F(EmitGraphics, QuadListControlPointsReachTheCornersInOrder) {
    EXPECT_TRUE(SamePoints(ControlPoints({{0, 0}, {1, 0}, {1, 1}, {0, 1}}),
                           {{{1, 0, 0.5f, 1}, {1, 1, 0.5f, 1}, {0, 0, 0.5f, 1}, {0, 1, 0.5f, 1}}}));
}

TEST_F(EmitGraphics, RectAndQuadListsCoverTheirRectangleWithInterpolatedAttributes) {
    struct Case {
        const char* name;
        std::vector<Vertex> vertices;
        // The attribute over the rectangle, affine in the position.
        f32 base, per_x, per_y;
    } cases[] = {
        {"right angle first", {{-0.5f, -0.5f, 10}, {0.5f, -0.5f, 20}, {-0.5f, 0.5f, 30}}, 10, 10, 20},
        {"right angle second", {{0.5f, -0.5f, 10}, {-0.5f, -0.5f, 20}, {-0.5f, 0.5f, 30}}, 20, -10, 10},
        {"quad", {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 1}, {0.5f, 0.5f, 2}, {-0.5f, 0.5f, 1}}, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsJob job = ListJob(c.vertices);
        job.fragment = FragmentModule(profile);
        const GraphicsResult r = Draw(job);
        ASSERT_TRUE(r.ok);
        for (u32 y = 0; y < Size; ++y) {
            for (u32 x = 0; x < Size; ++x) {
                const f32 cx = PixelCentre(x);
                const f32 cy = PixelCentre(y);
                const bool inside = std::abs(cx) < 0.5f && std::abs(cy) < 0.5f;
                const Color& color = r.At(x, y);
                ASSERT_EQ(color[3], inside ? 1.0f : 0.0f) << x << ", " << y;
                if (inside) {
                    const f32 expected = c.base + c.per_x * (cx + 0.5f) + c.per_y * (cy + 0.5f);
                    EXPECT_NEAR(color[0], expected, 1e-3f) << x << ", " << y;
                }
            }
        }
    }
}

// A triangle over the whole target.
const std::vector<Vertex> full_screen{{-1, -1}, {3, -1}, {-1, 3}};

TEST_F(EmitGraphics, DiscardStageDropsFragmentsWithANegativeClipDistance) {
    struct Case {
        const char* name;
        OutputMaps outputs;
        bool by_x, by_y; // which of the position's x and y act as clip distances
    } cases[] = {
        {"none", {}, false, false},
        {"x", {{{}, {Output::ClipDist0, Output::None, Output::None, Output::None}, {}}}, true, false},
        {"x and y", {{{}, {Output::ClipDist0, Output::None, static_cast<Output>(static_cast<u8>(Output::ClipDist0) + 1), Output::None}, {}}}, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GraphicsJob job;
        job.vertex = VertexModule(profile, host);
        job.fragment = EmitDiscardFragmentShader(c.outputs);
        job.buffers = {VertexBuffer(full_screen)};
        const GraphicsResult r = Draw(job);
        ASSERT_TRUE(r.ok);
        for (u32 y = 0; y < Size; ++y) {
            for (u32 x = 0; x < Size; ++x) {
                const bool dropped = (c.by_x && PixelCentre(x) < 0) || (c.by_y && PixelCentre(y) < 0);
                EXPECT_EQ(r.DepthAt(x, y), dropped ? 1.0f : 0.5f) << x << ", " << y;
            }
        }
    }
}

TEST_F(EmitGraphics, ADemotedFragmentWritesNothing) {
    GraphicsJob job;
    job.vertex = VertexModule(profile, host);
    job.fragment = FragmentModule(profile, [](IREmitter& ir) {
        ir.Discard(ir.FPLessThan(ir.GetAttribute(Attribute::FragCoord, 0), F(3.0f)));
        ir.SetAttribute(Attribute::RenderTarget0, F(1.0f), 0);
        ir.SetAttribute(Attribute::RenderTarget0, F(1.0f), 3);
    });
    job.buffers = {VertexBuffer(full_screen)};
    const GraphicsResult r = Draw(job);
    ASSERT_TRUE(r.ok);
    for (u32 y = 0; y < Size; ++y) {
        for (u32 x = 0; x < Size; ++x) {
            const bool kept = x >= 3;
            EXPECT_EQ(r.At(x, y)[0], kept ? 1.0f : 0.0f) << x << ", " << y;
            EXPECT_EQ(r.DepthAt(x, y), kept ? 0.5f : 1.0f) << x << ", " << y;
        }
    }
}

TEST_F(EmitGraphics, FragCoordReadsInTheGuestsTargetSize) {
    const auto draw = [&](u32 scene_size) {
        GraphicsJob job;
        job.vertex = VertexModule(profile, host);
        job.fragment = FragmentModule(profile, [](IREmitter& ir) {
            for (u32 c = 0; c < 4; ++c) {
                ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::FragCoord, c), c);
            }
        });
        job.buffers = {VertexBuffer(full_screen)};
        PushData push;
        push.scene_size = scene_size;
        std::memcpy(job.push.data(), &push, sizeof(push));
        return Draw(job);
    };
    // An 8 by 8 scene stands for the guest's 1920 by 1080.
    const GraphicsResult scaled = draw(8u << 16 | 8u);
    ASSERT_TRUE(scaled.ok);
    EXPECT_EQ(scaled.At(1, 2), (Color{1.5f * 240.0f, 2.5f * 135.0f, 0.5f, 1.0f}));
    // No scene size: as the host renders.
    const GraphicsResult plain = draw(0);
    ASSERT_TRUE(plain.ok);
    EXPECT_EQ(plain.At(1, 2), (Color{1.5f, 2.5f, 0.5f, 1.0f}));
}

} // namespace
