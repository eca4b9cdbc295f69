// The image emitters over hand-built compute programs: their operands read back from the
// disassembly, and sampling, gathers, fetches (multisampled ones wrapping their sample), size
// queries and writes through the per-level fallback on the software Vulkan driver.
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "tests/shader_recompiler/backend/spirv/disassembly_match.h"
#include "tests/shader_recompiler/backend/spirv/module/spirv_tools.h"
#include "tests/support/spirv/compute_runner.h"
#include "tests/support/spirv/test_program.h"

namespace {

using namespace Shader;
using IR::IREmitter;
using ShaderTest::F;
using ShaderTest::ImageUse;
using ShaderTest::RunImage;
using ShaderTest::TestProgram;
using ShaderTest::TexelType;
using ShaderTest::U;
using SpirvTest::HasNone;
using SpirvTest::HasOnce;

// The runner is a function-local static, made on the first call and shared by the tests of the
// process from then on. The operand tests take their profile from FullProfile and never call this,
// so they need no driver.
ShaderTest::ComputeRunner& Runner() {
    static ShaderTest::ComputeRunner runner;
    return runner;
}

// A guest image of one 32-bit channel: `levels` levels, or `samples` samples.
ImageResource Image(u32 width, u32 height, AmdGpu::NumberFormat number, bool written, u32 levels = 1,
                    u32 samples = 1, AmdGpu::ImageType type = AmdGpu::ImageType::Color2D) {
    // The width and height fields hold the size minus one, so a width of 4 is stored as 3 and a
    // width of 0 would wrap around.
    AmdGpu::Image sharp{};
    sharp.set_data_format(AmdGpu::DataFormat::Format32);
    sharp.set_num_format(number);
    sharp.set_width(width - 1);
    sharp.set_height(height - 1);
    if (samples > 1) {
        sharp.set_type(AmdGpu::ImageType::Color2DMsaa);
        // For a multisampled image the last-level field holds the base-2 logarithm of the sample
        // count, so 4 samples give 2. The count must be a power of two, since only its trailing
        // zeros are counted. `type` is ignored on this branch.
        sharp.set_last_level(std::countr_zero(samples));
    } else {
        sharp.set_type(type);
        sharp.set_last_level(levels - 1);
    }
    ImageResource image{};
    image.inline_dwords = sharp.dword;
    image.is_written = written;
    // Only an image that is both written and has several levels lets the shader select its level,
    // which leads to one descriptor per level. A read-only image with levels keeps MipMode::None
    // and takes the level as an operand.
    image.mip_mode = levels > 1 && written ? MipMode::ShaderSelects : MipMode::None;
    return image;
}

// A compute program of one invocation whose buffer 0 takes the results.
struct ImageProgram {
    // The result buffer is declared here, before any image, so that Store can count on index 0. It
    // has both types because results are written as words whether they come from floats or
    // integers.
    explicit ImageProgram(u64 hash = 0x1a9e) : program{SwStage::Compute, HwStage::Cs, hash} {
        program.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32 | IR::Type::F32, true));
    }

    // The order of the calls fixes the index of an image: the first one added is U(0) in the
    // program's body, the second U(1). The list given to Run must follow the same order.
    ImageProgram& With(const ImageResource& image) {
        program.info.images.push_back(image);
        return *this;
    }
    ImageProgram& WithSampler() {
        program.info.samplers.push_back(SamplerResource{});
        return *this;
    }

    // Stores the four components of `texel` at result words 4k to 4k + 3.
    static void Store(IREmitter& ir, u32 k, const IR::Value& texel, bool is_float = true) {
        // Floats are stored by their bits, so the test can compare them without any conversion.
        // `is_float` is false for size queries, whose components are already U32. For k = 2 and c
        // = 1 the word is 4 * 2 + 1 = 9.
        for (u32 c = 0; c < 4; ++c) {
            const IR::Value component = ir.CompositeExtract(texel, c);
            const IR::U32 bits = is_float ? ir.BitCast<IR::U32>(IR::F32{component}) : IR::U32{component};
            ir.StoreBufferU32(1, U(0), U(4 * k + c), bits, {});
        }
    }

    // Emits without running. A module that fails validation is reported as a test failure, but its
    // text is still returned so that the pattern checks can show more.
    std::string Disassembly(const Profile& profile,
                            const Backend::SPIRV::HostSupport& host = {}) {
        const std::vector<u32> words = program.Emit(profile, host);
        const SpirvTest::ToolResult valid = SpirvTest::Validate(words);
        EXPECT_TRUE(valid.ok) << valid.output;
        return SpirvTest::DisassembleNamed(words).output;
    }

    // Emits for the profile and host support of the running driver, not for the full profile.
    // `result_words` must cover the highest Store: slots 0 to 3 need 16 words. A failed run is
    // reported without leaving the test, so callers assert `ok` before they read a buffer.
    ShaderTest::ComputeResult Run(const std::vector<RunImage>& images, u32 result_words,
                                  std::vector<ShaderTest::RunSampler> samplers = {}) {
        ShaderTest::ComputeJob job;
        job.spirv = program.Emit(Runner().Profile(),
                                 Backend::SPIRV::MakeHostSupport(Runner().DeviceProperties()));
        job.buffers = {std::vector<u32>(result_words)};
        job.images = images;
        job.samplers = std::move(samplers);
        ShaderTest::ComputeResult result = Runner().Run(job);
        EXPECT_TRUE(result.ok) << result.error;
        return result;
    }

    TestProgram program;
};

// Normalized coordinates, for sampling and gathering. The centre of texel x in an image 4 wide is
// at (x + 0.5) / 4.
IR::Value Coords(IREmitter& ir, f32 x, f32 y) {
    return ir.CompositeConstruct(F(x), F(y));
}

// Whole texel coordinates, for reads and writes, which are not normalized.
IR::Value Texel(IREmitter& ir, u32 x, u32 y) {
    return ir.CompositeConstruct(U(x), U(y));
}

// The channel a gather collects from its four texels. The images here have one channel, so the
// tests that run use 0, and the operand test uses 2 to recognize it in the text.
IR::TextureInstInfo Gather(u32 component) {
    IR::TextureInstInfo info{};
    info.gather_component = component;
    return info;
}

f32 AsFloat(u32 bits) {
    f32 value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// --- Operands, from the disassembly

TEST(EmitImageOperands, OffsetsAsConstantsRunTimeOnlyWhereAllowed) {
    ImageProgram p;
    p.With(Image(4, 4, AmdGpu::NumberFormat::Float, false)).WithSampler();
    p.program.Straight([](IREmitter& ir) {
        // The -1 goes in as an unsigned word and has to come out as the signed constant %i32_id_n1
        // in the offset vector.
        const IR::Value constant = ir.CompositeConstruct(U(1), U(static_cast<u32>(-1)));
        // User data is known only at run time, so the vector built from it is not a constant even
        // though its second component is.
        const IR::U32 run_time = ir.GetUserData(IR::ScalarReg(0));
        const IR::Value computed = ir.CompositeConstruct(run_time, U(0));
        ImageProgram::Store(ir, 0, ir.ImageSampleExplicitLod(U(0), Coords(ir, 0.5f, 0.5f), F(0.0f), constant, {}));
        ImageProgram::Store(ir, 1, ir.ImageSampleExplicitLod(U(0), Coords(ir, 0.5f, 0.5f), F(0.0f), computed, {}));
        ImageProgram::Store(ir, 2, ir.ImageGather(U(0), Coords(ir, 0.5f, 0.5f), computed, Gather(2)));
    });
    // The complaint about the run-time offset is logged while the program is emitted, so the
    // capture has to be open around Disassembly.
    testing::internal::CaptureStderr();
    const std::string dis = p.Disassembly(ShaderTest::FullProfile());
    const std::string err = testing::internal::GetCapturedStderr();
    // The second sample's pattern ends in a line break straight after the level, which shows that
    // its run-time offset was left out. The gather keeps the same offset as an Offset operand, and
    // that needs the ImageGatherExtended capability.
    EXPECT_TRUE(HasOnce(dis, {"= OpConstantComposite %i32vec2_id %i32_id_1 %i32_id_n1",
                              "OpImageSampleExplicitLod %f32vec4_id %[0-9]+ %[0-9]+ Lod\\|ConstOffset %f32_id_0 %[0-9]+",
                              "OpImageSampleExplicitLod %f32vec4_id %[0-9]+ %[0-9]+ Lod %f32_id_0\\n",
                              "OpImageGather %f32vec4_id %[0-9]+ %[0-9]+ %u32_id_2 Offset %[0-9]+",
                              "OpCapability ImageGatherExtended"}));
    // One message for three uses: the constant offset and the gather's run-time offset are both
    // accepted in silence.
    EXPECT_EQ(SpirvTest::Count(err, "Runtime offset provided to unsupported image sample instruction"), 1u)
        << err;
}

// A depth comparison gives a single value, which the emitter widens to four components. They are
// filled with zero, or with a numbered id when `lighting_test` is set.
TEST(EmitImageOperands, CompareResultsAreReplicatedOnlyForTheDiagnostic) {
    for (const bool replicate : {false, true}) {
        SCOPED_TRACE(replicate);
        ImageProgram p;
        p.With(Image(4, 4, AmdGpu::NumberFormat::Float, false)).WithSampler();
        p.program.Straight([](IREmitter& ir) {
            ImageProgram::Store(ir, 0, ir.ImageSampleDrefExplicitLod(U(0), Coords(ir, 0.5f, 0.5f), F(0.5f),
                                                                     F(0.0f), IR::Value{}, {}));
        });
        Profile profile = ShaderTest::FullProfile();
        profile.lighting_test = replicate;
        const std::string dis = p.Disassembly(profile);
        // The constant zero has a name with letters in it, so the numbered pattern cannot match
        // it. That keeps the two cases apart.
        const std::string rest = replicate ? "%[0-9]+" : "%f32_id_0";
        EXPECT_TRUE(HasOnce(dis, {fmt::format("= OpCompositeConstruct %f32vec4_id (%[0-9]+) {0} {0} {0}\\n",
                                              rest)}));
    }
}

// With dynamic indexing the level indexes the descriptor array and a single write is enough.
// Without it the emitter switches over the level, with a case and a write for each of the 3
// levels.
TEST(EmitImageOperands, APerLevelWriteIndexesOrSelectsItsLevel) {
    for (const bool dynamic : {true, false}) {
        SCOPED_TRACE(dynamic);
        ImageProgram p;
        p.With(Image(4, 4, AmdGpu::NumberFormat::Uint, true, 3));
        p.program.Straight([](IREmitter& ir) {
            const IR::U32 level = ir.GetUserData(IR::ScalarReg(0));
            ir.ImageWrite(U(0), Texel(ir, 0, 0), level, {}, ir.CompositeConstruct(F(1), F(2), F(3), F(4)),
                          {});
        });
        const std::string dis = p.Disassembly(ShaderTest::FullProfile(),
                                              {.storage_image_array_dynamic_indexing = dynamic});
        // The bool serves as the expected count: one switch without dynamic indexing, none with
        // it.
        EXPECT_EQ(SpirvTest::Count(dis, "OpSwitch %ud_0 %[0-9]+ 0 %[0-9]+ 1 %[0-9]+ 2 %[0-9]+\\n"), !dynamic)
            << dis;
        // Here the count is the other way round, since the cases of the switch do not index by the
        // run-time level %ud_0.
        EXPECT_EQ(SpirvTest::Count(dis, "OpAccessChain %_ptr_UniformConstant_[0-9a-z_]+ %cs_img0 %ud_0"),
                  dynamic);
        EXPECT_EQ(SpirvTest::Count(dis, "OpImageWrite"), dynamic ? 1u : 3u);
    }
}

// Without a level operand for storage images, a read at a run-time level indexes the image's
// per-level descriptors, or reads the first of them where the host cannot index them.
TEST(EmitImageOperands, APerLevelReadIndexesItsLevelOrReadsTheFirst) {
    for (const bool dynamic : {true, false}) {
        SCOPED_TRACE(dynamic);
        ImageProgram p;
        // Three levels and `written` set give the image per-level descriptors, which both the read
        // and the write below then go through.
        p.With(Image(4, 4, AmdGpu::NumberFormat::Float, true, 3));
        p.program.Straight([](IREmitter& ir) {
            const IR::U32 level = ir.GetUserData(IR::ScalarReg(0));
            const IR::Value texel = ir.ImageRead(U(0), Texel(ir, 0, 0), level, {}, {});
            ImageProgram::Store(ir, 0, texel);
            ir.ImageWrite(U(0), Texel(ir, 1, 0), level, {}, texel, {});
        });
        Profile profile = ShaderTest::FullProfile();
        // With this support off, the level cannot travel with the read instruction, so it has to
        // be settled by the choice of descriptor.
        profile.support_image_load_store_lod = false;
        const std::string dis =
            p.Disassembly(profile, {.storage_image_array_dynamic_indexing = dynamic});
        // The read's descriptor, and the write's (its first level where the write selects one).
        const std::string index = dynamic ? "%ud_0" : "%u32_id_0";
        EXPECT_EQ(SpirvTest::Count(dis, "OpAccessChain %_ptr_UniformConstant_[0-9a-z_]+ %cs_img0 " +
                                            index + "\\n"),
                  2u)
            << dis;
        // The read must end in None: a Lod operand here would mean the level was still passed to
        // the instruction.
        EXPECT_EQ(SpirvTest::Count(dis, "OpImageRead %[0-9a-z_]+ %[0-9]+ %[0-9a-z_]+ None\\n"), 1u)
            << dis;
    }
}

// Sampling with an implicit level takes derivatives, which a fragment stage has, so this test
// builds its own fragment program instead of an ImageProgram.
TEST(EmitImageOperands, AnEmptyBiasLeavesNoOperandsAndACubeQueriesItsFaces) {
    TestProgram fs{SwStage::Fragment, HwStage::Fs};
    fs.info.images.push_back(Image(4, 4, AmdGpu::NumberFormat::Float, false));
    fs.info.images.push_back(Image(4, 4, AmdGpu::NumberFormat::Float, false, 2, 1, AmdGpu::ImageType::Cube));
    fs.info.samplers.push_back(SamplerResource{});
    fs.Straight([](IREmitter& ir) {
        const IR::Value texel = ir.ImageSampleImplicitLod(U(0), Coords(ir, 0.5f, 0.5f), {}, IR::Value{}, {});
        // The true flag asks for the level count as well, which is why an OpImageQueryLevels is
        // expected below next to the size query.
        const IR::Value size = ir.ImageQueryDimension(U(1), U(0), IR::U1{IR::Value{true}}, {});
        ir.SetAttribute(IR::Attribute::RenderTarget0, IR::F32{ir.CompositeExtract(texel, 0)}, 0);
        // Component 2 of the size holds the faces. It is an integer, and the render target takes
        // floats, so its bits are passed on unchanged.
        ir.SetAttribute(IR::Attribute::RenderTarget0,
                        ir.BitCast<IR::F32>(IR::U32{ir.CompositeExtract(size, 2)}), 1);
    });
    const std::vector<u32> words = fs.Emit(ShaderTest::FullProfile());
    const SpirvTest::ToolResult valid = SpirvTest::Validate(words);
    EXPECT_TRUE(valid.ok) << valid.output;
    const std::string dis = SpirvTest::DisassembleNamed(words).output;
    EXPECT_TRUE(HasOnce(dis, {"OpImageSampleImplicitLod %f32vec4_id %[0-9]+ %[0-9]+ None\\n",
                              "OpImageQuerySizeLod %u32vec3_id %[0-9]+ %u32_id_0\\n",
                              "OpImageQueryLevels %u32_id"}));
}

// An arrayed multisampled image is declared arrayed and multisampled, read at a slice and a
// sample, and its size has the slices as a third component.
TEST(EmitImageOperands, AnArrayedMultisampledImageIsReadAtASliceAndASample) {
    // Image() cannot describe an arrayed image, so its sharp is unpacked, changed and packed
    // again. The sample count set by Image() stays as it was.
    ImageProgram p;
    ImageResource image = Image(4, 4, AmdGpu::NumberFormat::Float, false, 1, 4);
    AmdGpu::Image sharp{};
    sharp.dword = image.inline_dwords;
    sharp.set_type(AmdGpu::ImageType::Color2DMsaaArray);
    // This is the index of the last slice, so the image has 3 slices, 0 to 2. The resource's own
    // `is_array` flag is set separately below and has to agree with the type.
    sharp.set_last_array(2);
    image.inline_dwords = sharp.dword;
    image.is_array = 1;
    p.With(image);
    p.program.Straight([](IREmitter& ir) {
        // Texel (1, 2) of slice 1, at sample 3. The slice travels as the third coordinate and the
        // sample as an operand of its own.
        ImageProgram::Store(ir, 0, ir.ImageRead(U(0), ir.CompositeConstruct(U(1), U(2), U(1)), {},
                                                U(3), {}));
        ImageProgram::Store(ir, 1, ir.ImageQueryDimension(U(0), U(0), IR::U1{IR::Value{false}}, {}),
                            false);
    });
    const std::string dis = p.Disassembly(ShaderTest::FullProfile());
    // The digits after 2D are the depth, arrayed, multisampled and sampled operands of
    // OpTypeImage. The size query has no level operand, because a multisampled image has no
    // further levels.
    EXPECT_TRUE(HasOnce(dis, {"OpTypeImage %f32_id 2D 0 1 1 1 Unknown",
                              "OpImageFetch %f32vec4_id %[0-9]+ %[0-9]+ Sample %[0-9]+\\n",
                              "OpImageQuerySize %u32vec3_id %[0-9]+\\n"}))
        << dis;
}

// --- On the software driver

// Texel (x, y) of level `level` holds 100 * level + 10 * y + x.
std::vector<u32> LevelTexels(u32 width, u32 height, u32 levels, bool as_float) {
    // The levels follow one another, each row by row, and each side halves per level but stops at
    // 1. A 4 by 4 image with 3 levels takes 16 + 4 + 1 = 21 words, and texel (1, 0) of level 1 is
    // 101 at word 17. The values stay distinct while neither side exceeds 10.
    std::vector<u32> texels;
    for (u32 level = 0; level < levels; ++level) {
        for (u32 y = 0; y < std::max(height >> level, 1u); ++y) {
            for (u32 x = 0; x < std::max(width >> level, 1u); ++x) {
                const u32 value = 100 * level + 10 * y + x;
                const f32 f = static_cast<f32>(value);
                u32 bits = value;
                if (as_float) {
                    std::memcpy(&bits, &f, 4);
                }
                texels.push_back(bits);
            }
        }
    }
    return texels;
}

class EmitImages : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so a missing driver shows up as a
        // failed test and not as a skipped one.
        ASSERT_EQ(Runner().Problem(), "");
    }
};

TEST_F(EmitImages, SampledWithOffsetsAndGathered) {
    ImageProgram p;
    p.With(Image(4, 4, AmdGpu::NumberFormat::Float, false)).WithSampler();
    p.program.Straight([](IREmitter& ir) {
        const IR::Value centre_1_2 = Coords(ir, 1.5f / 4, 2.5f / 4);
        ImageProgram::Store(ir, 0, ir.ImageSampleExplicitLod(U(0), centre_1_2, F(0.0f), IR::Value{}, {}));
        // The offset (1, -1) moves the sample from texel (1, 2), which holds 21, to texel (2, 1),
        // which holds 12.
        const IR::Value offset = ir.CompositeConstruct(U(1), U(static_cast<u32>(-1)));
        ImageProgram::Store(ir, 1, ir.ImageSampleExplicitLod(U(0), centre_1_2, F(0.0f), offset, {}));
        // Between texels (1, 1) and (2, 2): the four in gather order.
        ImageProgram::Store(ir, 2, ir.ImageGather(U(0), Coords(ir, 0.5f, 0.5f), IR::Value{}, Gather(0)));
        // The program has one invocation, so the index is 0 when it runs, yet the emitter cannot
        // treat it as a constant. The offset is therefore (0, -1) at run time, and the gather
        // moves up one row to texels (1, 0) to (2, 1).
        const IR::Value run_time = ir.CompositeConstruct(ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex),
                                                         U(static_cast<u32>(-1)));
        ImageProgram::Store(ir, 3, ir.ImageGather(U(0), Coords(ir, 0.5f, 0.5f), run_time, Gather(0)));
    });
    const ShaderTest::ComputeResult r =
        p.Run({RunImage{4, 4, TexelType::Float, LevelTexels(4, 4, 1, true), 1, 1, ImageUse::Sampled}}, 16,
              {ShaderTest::RunSampler{}});
    ASSERT_TRUE(r.ok);
    std::vector<f32> got;
    for (const u32 word : r.buffers[0]) {
        got.push_back(AsFloat(word));
    }
    // The format has one channel, so the others read as 0, 0 and 1.
    EXPECT_EQ(std::vector<f32>(got.begin(), got.begin() + 4), (std::vector<f32>{21, 0, 0, 1}));
    EXPECT_EQ(got[4], 12.0f);
    // A gather starts at the lower left texel and goes round: (1, 2), (2, 2), (2, 1), (1, 1). One
    // row higher the same order gives 11, 12, 2, 1.
    EXPECT_EQ(std::vector<f32>(got.begin() + 8, got.begin() + 12), (std::vector<f32>{21, 22, 12, 11}));
    EXPECT_EQ(std::vector<f32>(got.begin() + 12, got.end()), (std::vector<f32>{11, 12, 2, 1}));
}

TEST_F(EmitImages, FetchedByLevelAndBySampleWithTheSampleWrapping) {
    ImageProgram p;
    p.With(Image(4, 4, AmdGpu::NumberFormat::Float, false, 2))
        .With(Image(2, 2, AmdGpu::NumberFormat::Uint, false, 1, 4));
    p.program.Straight([](IREmitter& ir) {
        ImageProgram::Store(ir, 0, ir.ImageRead(U(0), Texel(ir, 1, 0), U(1), {}, {}));
        // Sample 9 of a 4-sample image is sample 1.
        ImageProgram::Store(ir, 1, ir.ImageRead(U(1), Texel(ir, 1, 0), {}, U(9), {}));
        // A sample on a single-sampled image is dropped.
        ImageProgram::Store(ir, 2, ir.ImageRead(U(0), Texel(ir, 2, 3), {}, U(2), {}));
    });
    std::vector<u32> samples;
    // The texels of sample 0 come first, then those of sample 1, and so on. The thousands digit
    // tells which sample was read.
    for (u32 s = 0; s < 4; ++s) {
        for (u32 y = 0; y < 2; ++y) {
            for (u32 x = 0; x < 2; ++x) {
                samples.push_back(1000 * s + 10 * y + x);
            }
        }
    }
    // Run emits the program as well as running it, so the capture around it also catches the
    // message about the dropped sample.
    testing::internal::CaptureStderr();
    const ShaderTest::ComputeResult r =
        p.Run({RunImage{4, 4, TexelType::Float, LevelTexels(4, 4, 2, true), 2, 1, ImageUse::Sampled},
               RunImage{2, 2, TexelType::Uint, samples, 1, 4, ImageUse::Sampled}},
              12);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok);
    // Level 1, texel (1, 0): 100 * 1 + 10 * 0 + 1. The next two are sample 1 of texel (1, 0), 1000
    // + 1, and level 0 of texel (2, 3), 10 * 3 + 2.
    EXPECT_EQ(AsFloat(r.buffers[0][0]), 101.0f);
    EXPECT_EQ(r.buffers[0][4], 1001u); // integer texels travel as their bits
    EXPECT_EQ(AsFloat(r.buffers[0][8]), 32.0f);
    EXPECT_NE(err.find("image is not MS but ms operand is provided"), std::string::npos) << err;
}

TEST_F(EmitImages, SizesByLevelAndOfAMultisampledImage) {
    ImageProgram p;
    p.With(Image(4, 4, AmdGpu::NumberFormat::Float, false, 3))
        .With(Image(2, 2, AmdGpu::NumberFormat::Uint, false, 1, 4));
    p.program.Straight([](IREmitter& ir) {
        // Level 1 of a 4 by 4 image is 2 by 2, and the true flag puts the 3 levels in the fourth
        // component.
        ImageProgram::Store(ir, 0, ir.ImageQueryDimension(U(0), U(1), IR::U1{IR::Value{true}}, {}), false);
        // The image has no level 5. The level plays no part for a multisampled image, so its full
        // size of 2 by 2 comes back, and the false flag leaves the fourth component 0.
        ImageProgram::Store(ir, 1, ir.ImageQueryDimension(U(1), U(5), IR::U1{IR::Value{false}}, {}), false);
    });
    // No texels are supplied, since the program queries only sizes.
    const ShaderTest::ComputeResult r =
        p.Run({RunImage{4, 4, TexelType::Float, {}, 3, 1, ImageUse::Sampled},
               RunImage{2, 2, TexelType::Uint, {}, 1, 4, ImageUse::Sampled}},
              8);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.buffers[0], (std::vector<u32>{2, 2, 0, 3, 2, 2, 0, 0}));
}

TEST_F(EmitImages, WritesThroughThePerLevelFallback) {
    ImageProgram p;
    p.With(Image(4, 4, AmdGpu::NumberFormat::Uint, true, 3));
    p.program.Straight([](IREmitter& ir) {
        // Adding the level to a value read at run time keeps the emitter from seeing a constant
        // level, so each write has to select its level while running.
        const IR::U32 first = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex); // 0
        // This loop runs while the program is built, so the program holds three separate writes
        // and no loop of its own.
        for (u32 level = 0; level < 3; ++level) {
            const IR::U32 lod = ir.IAdd(first, U(level));
            // The image is of integers but the write takes floats, so the number is passed as the
            // bits of a float and arrives unchanged.
            const IR::F32 bits = ir.BitCast<IR::F32>(U(7000 + level));
            ir.ImageWrite(U(0), Texel(ir, 0, 0), lod, {}, ir.CompositeConstruct(bits, bits, bits, bits), {});
        }
    });
    testing::internal::CaptureStderr();
    // The program stores nothing in buffer 0, but ImageProgram declares it, so it still gets its
    // four words.
    const ShaderTest::ComputeResult r =
        p.Run({RunImage{4, 4, TexelType::Uint, LevelTexels(4, 4, 3, false), 3, 1, ImageUse::StoragePerLevel}},
              4);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok);
    // Starting from the initial texels also checks that the writes leave every other texel of the
    // three levels alone. Level 1 starts after the 16 texels of level 0, and level 2 after 4 more.
    std::vector<u32> expected = LevelTexels(4, 4, 3, false);
    expected[0] = 7000;      // level 0, texel (0, 0)
    expected[16] = 7001;     // level 1
    expected[16 + 4] = 7002; // level 2
    EXPECT_EQ(r.images[0], expected);
    EXPECT_NE(err.find("Fallback for ImageWrite with LOD"), std::string::npos) << err;
}

} // namespace
