// The final form of image instructions once their descriptor is known: coordinates, sampling
// opcodes, offsets, swizzles and the cube layers, checked by evaluating what the rewrite emits.
#include <bit>
#include <cstdio>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resource_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/refusal.h"

namespace Shader::Optimization::Test {
namespace {

using AmdGpu::ImageType;

// Evaluated results are raw 32-bit words, so expected floats are compared by bit pattern, with no
// tolerance.
u32 Bits(f32 value) {
    return std::bit_cast<u32>(value);
}

// A shader with a T# at user data 0..7 and an S# at 8..11.
struct ImageShader : ResourceShader {
    // Places the descriptors in the registers that Handle() and Sampler() read. Without a sampler
    // argument, registers 8 to 11 hold zeros.
    explicit ImageShader(const std::array<u32, 8>& tsharp, const std::array<u32, 4>& ssharp = {}) {
        SetUserData(0, tsharp);
        SetUserData(8, ssharp);
    }
    // Emits new instructions on each call, so two accesses in one shader reach the same descriptor
    // through separate handles.
    Value Handle() {
        return ir.ImageHandle(Composite(UdWords(0, 4)), Composite(UdWords(4, 4)));
    }
    Value Sampler() {
        return Composite(UdWords(8, 4));
    }
    // ImageSampleRaw with the raw address components `raw` (padded with 0.0) and `flags`; returns
    // the kept result.
    IR::Inst* Sample(const std::vector<Value>& raw, IR::TextureInstInfo flags) {
        std::vector<Value> slots = raw;
        // Thirteen slots: three groups of four and one single value, the layout ImageSampleRaw
        // takes its address in.
        slots.resize(13, ir.Imm32(0.0f));
        const auto group = [&](size_t first) {
            return ir.CompositeConstruct(slots[first], slots[first + 1], slots[first + 2],
                                         slots[first + 3]);
        };
        // C++ leaves the order in which these arguments are evaluated open, so the handle, sampler
        // and groups may be emitted in any order. None of them depends on another.
        const Value result =
            ir.ImageSampleRaw(Handle(), Sampler(), group(0), group(4), group(8), slots[12], flags);
        return Keep(ir, result);
    }
};

// The instruction that replaced a kept sample (the conversion emits nothing for unorm texels).
const IR::Inst* Replacement(const IR::Inst* keep) {
    // Reads the keeping instruction's operand after Patch(), when it refers to whatever took the
    // sample's place. The check is an EXPECT because gtest's ASSERT macros can't be used in a
    // function that returns a value.
    const Value value = Kept(keep);
    EXPECT_TRUE(value.IsInstRef());
    return value.Inst();
}

// The f32 parameter turns integer literals into floats: F(ir, 1) emits 1.0, where Imm32(1) would
// emit an integer.
Value F(IREmitter& ir, f32 value) {
    return ir.Imm32(value);
}

TEST(ImageArguments, CubeLayersCountSixFacesPerCube) {
    // The cube's layer number counts eight per cube: 17 is 2 * 8 + 1, cube 2 face 1, and becomes 2
    // * 6 + 1 = 13. The array keeps 17.
    for (const auto& [type, layer, expected] :
         {std::tuple{ImageType::Cube, 17.0f, 13.0f}, std::tuple{ImageType::Color2DArray, 17.0f, 17.0f}}) {
        ImageShader s{ImageWords(type, 64, 64)};
        IR::TextureInstInfo flags{};
        flags.da = 1;
        const IR::Inst* sample = s.Sample({F(s.ir, 1.5f), F(s.ir, 1.25f), F(s.ir, layer)}, flags);
        s.Patch();
        const IR::Inst* replacement = Replacement(sample);
        ASSERT_EQ(replacement->GetOpcode(), Opcode::ImageSampleImplicitLod);
        const Words coords = Evaluate(replacement->Arg(1));
        // Cube face coordinates arrive offset by one, so 1.5 and 1.25 become 0.5 and 0.25. These
        // values are exact in binary, which makes the bit comparison valid.
        const f32 face_shift = type == ImageType::Cube ? 1.0f : 0.0f;
        EXPECT_EQ(coords, (Words{Bits(1.5f - face_shift), Bits(1.25f - face_shift), Bits(expected)}))
            << static_cast<int>(type);
    }
}

TEST(ImageArguments, CoordinateUnitsFollowTheSamplerAndTheImage) {
    // Texel units can be asked for by the instruction's flag or by the sampler. The cases set one
    // at a time, so each must work alone.
    struct Case {
        const char* name;
        ImageType type;
        bool unorm_flag;
        bool sampler_forces_unnormalized;
        Opcode expected_op;
        Words expected_coords;
    };
    // The image is 256 by 128 and both coordinates are 64. Texel units divide: 64 / 256 = 0.25 and
    // 64 / 128 = 0.5. A multisampled read goes the other way, so normalised input is multiplied by
    // the size and texel input is just converted to integers.
    const std::vector<Case> cases{
        {"texel units", ImageType::Color2D, true, false, Opcode::ImageSampleImplicitLod,
         {Bits(0.25f), Bits(0.5f)}},
        {"sampler forces texel units", ImageType::Color2D, false, true,
         Opcode::ImageSampleImplicitLod, {Bits(0.25f), Bits(0.5f)}},
        {"normalised", ImageType::Color2D, false, false, Opcode::ImageSampleImplicitLod,
         {Bits(64.0f), Bits(64.0f)}},
        // a multisampled image is read at integer texel coordinates, sample 0
        {"multisampled", ImageType::Color2DMsaa, false, false, Opcode::ImageRead, {64 * 256, 64 * 128}},
        {"multisampled in texels", ImageType::Color2DMsaa, true, false, Opcode::ImageRead, {64, 64}},
    };
    for (const Case& c : cases) {
        AmdGpu::Sampler ssharp{};
        ssharp.set_force_unnormalized(c.sampler_forces_unnormalized);
        ImageShader s{ImageWords(c.type, 256, 128), ssharp.dword};
        IR::TextureInstInfo flags{};
        flags.unorm = c.unorm_flag;
        const IR::Inst* sample = s.Sample({F(s.ir, 64.0f), F(s.ir, 64.0f)}, flags);
        s.Patch();
        const IR::Inst* replacement = Replacement(sample);
        ASSERT_EQ(replacement->GetOpcode(), c.expected_op) << c.name;
        // The evaluator needs a value for the size query, so each query in the block is given the
        // image's real dimensions. This has to follow Patch(), which may add such queries, and
        // come before Evaluate().
        Leaves leaves;
        for (const IR::Inst& inst : *s.Entry()) {
            if (inst.GetOpcode() == Opcode::ImageQueryDimensions) {
                leaves[&inst] = {256, 128, 1, 1};
            }
        }
        EXPECT_EQ(Evaluate(replacement->Arg(1), leaves), c.expected_coords) << c.name;
        if (c.expected_op == Opcode::ImageRead) {
            // Argument 2 is the mip level, absent for a multisampled image, and argument 3 is the
            // sample index.
            EXPECT_TRUE(replacement->Arg(2).IsEmpty()) << c.name;
            EXPECT_EQ(replacement->Arg(3), Value{u32{0}}) << c.name;
        }
    }
}

TEST(ImageArguments, SampleFormsAndTheirOperands) {
    ImageShader s{ImageWords(ImageType::Color2D, 64, 64)};
    IR::TextureInstInfo level_zero{};
    level_zero.lod_zero = 1;
    const IR::Inst* at_level_zero = s.Sample({F(s.ir, 0.5f), F(s.ir, 0.5f)}, level_zero);
    IR::TextureInstInfo clamped{};
    clamped.lod_clamp = 1;
    clamped.bias = 1;
    // The bias comes first, then the coordinates, then the LOD clamp: 2.0, (0.5, 0.5), 3.0.
    const IR::Inst* biased = s.Sample({F(s.ir, 2.0f), F(s.ir, 0.5f), F(s.ir, 0.5f), F(s.ir, 3.0f)}, clamped);
    // The copy keeps lod_clamp set. The bias has to be cleared because it would take an address
    // component ahead of the derivatives.
    IR::TextureInstInfo gradient = clamped;
    gradient.bias = 0;
    gradient.derivatives = 1;
    // Four derivatives, (1, 2) and (3, 4), precede the coordinates, and the clamp 6.0 ends the
    // list.
    const IR::Inst* with_gradient =
        s.Sample({F(s.ir, 1), F(s.ir, 2), F(s.ir, 3), F(s.ir, 4), F(s.ir, 0.5f), F(s.ir, 0.5f),
                  F(s.ir, 6.0f)},
                 gradient);
    IR::TextureInstInfo offsets{};
    // The offsets are packed into the first component, six signed bits each at bits 0 and 8. In
    // 0x3F01 the low field is 1 and the next is 0x3F, which is -1. The bit cast is needed because
    // address components are floats.
    offsets.offset = 1;
    const IR::Inst* offset_sample =
        s.Sample({F(s.ir, std::bit_cast<f32>(0x00003F01u)), F(s.ir, 0.5f), F(s.ir, 0.5f)}, offsets);
    // The same packing from a register, so the fields must be extracted by emitted instructions
    // and can't be folded to constants.
    const U32 offset_register = s.Ud(13);
    const IR::Inst* computed_offsets = s.Sample(
        {s.ir.BitCast<IR::F32, IR::U32>(offset_register), F(s.ir, 0.5f), F(s.ir, 0.5f)}, offsets);
    // All five samples are rewritten in one run; their replacements are read afterwards.
    s.Patch();

    const IR::Inst* lz = Replacement(at_level_zero);
    ASSERT_EQ(lz->GetOpcode(), Opcode::ImageSampleExplicitLod);
    // The level-zero form samples at an explicit LOD of 0.0, passed as argument 2.
    EXPECT_EQ(lz->Arg(2), Value{0.0f});

    const IR::Inst* implicit = Replacement(biased);
    ASSERT_EQ(implicit->GetOpcode(), Opcode::ImageSampleImplicitLod);
    EXPECT_EQ(implicit->Arg(2), Value{2.0f}) << "bias";
    EXPECT_EQ(Evaluate(implicit->Arg(1)), (Words{Bits(0.5f), Bits(0.5f)}));
    // Every argument is searched because the clamp could turn up in any position. 3.0 occurs
    // nowhere else in this sample, so a match could only be the clamp.
    for (size_t i = 0; i < implicit->NumArgs(); ++i) {
        EXPECT_NE(implicit->Arg(i), Value{3.0f}) << "the LOD clamp of an implicit sample is dropped";
    }

    const IR::Inst* grad = Replacement(with_gradient);
    ASSERT_EQ(grad->GetOpcode(), Opcode::ImageGradient);
    EXPECT_EQ(Evaluate(grad->Arg(2)), (Words{Bits(1.0f), Bits(2.0f)}));
    EXPECT_EQ(Evaluate(grad->Arg(3)), (Words{Bits(3.0f), Bits(4.0f)}));
    EXPECT_EQ(grad->Arg(5), Value{6.0f}) << "the clamp reaches the gradient form";

    const IR::Inst* offset_form = Replacement(offset_sample);
    EXPECT_EQ(Evaluate(offset_form->Arg(3)), (Words{1u, static_cast<u32>(-1)}));
    const IR::Inst* computed_form = Replacement(computed_offsets);
    // With 0x013E in the register, the low field is 0x3E, or 62, which sign-extends to -2, and the
    // field at bit 8 is 1.
    EXPECT_EQ(Evaluate(computed_form->Arg(3), {{offset_register.Inst(), {0x0000013Eu}}}),
              (Words{static_cast<u32>(-2), 1u}));
}

TEST(ImageArguments, StorageImagesApplyTheirSwizzle) {
    auto words = ImageWords(ImageType::Color2D, 64, 64);
    AmdGpu::Image tsharp{words};
    // Reads return x from blue, y from green, z from red and a constant one in w. Writes have to
    // apply the inverse mapping.
    tsharp.set_dst_sel_x(AmdGpu::CompSwizzle::Blue);
    tsharp.set_dst_sel_y(AmdGpu::CompSwizzle::Green);
    tsharp.set_dst_sel_z(AmdGpu::CompSwizzle::Red);
    tsharp.set_dst_sel_w(AmdGpu::CompSwizzle::One);
    ImageShader s{tsharp.dword};
    const Value coords = s.Composite(s.UdWords(12, 4));
    IR::Inst* read = Keep(s.ir, s.ir.ImageRead(s.Handle(), coords, {}, {}, {}));
    const Value value = s.ir.CompositeConstruct(F(s.ir, 1.0f), F(s.ir, 2.0f), F(s.ir, 3.0f), F(s.ir, 4.0f));
    s.ir.ImageWrite(s.Handle(), coords, {}, {}, value, {});
    // Taken before Patch(), while the write is still the last instruction. The rewrite changes it
    // in place, so the pointer also shows the final arguments.
    IR::Inst* write = &s.Entry()->back();
    s.Patch();

    // The read and the write use the same descriptor and must share one image entry.
    ASSERT_EQ(s.info.images.size(), 1u);
    const Value texel = Kept(read);
    const IR::Inst* host_read = nullptr;
    // The kept value is the swizzled result, so the image read beneath it has to be found by
    // opcode.
    for (const IR::Inst& inst : *s.Entry()) {
        if (inst.GetOpcode() == Opcode::ImageRead) {
            host_read = &inst;
        }
    }
    ASSERT_NE(host_read, nullptr);
    const Leaves leaves{{host_read, {Bits(0.1f), Bits(0.2f), Bits(0.3f), Bits(0.4f)}}};
    // Texel (0.1, 0.2, 0.3, 0.4) comes back as blue 0.3, green 0.2, red 0.1 and the constant 1.0.
    // The stored 0.4 is not used.
    EXPECT_EQ(Evaluate(texel, leaves), (Words{Bits(0.3f), Bits(0.2f), Bits(0.1f), Bits(1.0f)}));
    // The shader writes (1, 2, 3, 4): red takes z = 3, green y = 2 and blue x = 1. The 4.0 in w
    // has no channel to go to, and alpha is filled with 0.
    EXPECT_EQ(Evaluate(write->Arg(4)), (Words{Bits(3.0f), Bits(2.0f), Bits(1.0f), Bits(0.0f)}))
        << "no select names alpha";
    // Four address components went in; a 2D image keeps the first two.
    EXPECT_EQ(write->Arg(1).Inst()->GetOpcode(), Opcode::CompositeConstructU32x2);
}

TEST(ImageArguments, MultisampledStorageHasNoMipLevels) {
    // Runs in a child process so that the warning on stderr can be captured. The findings are
    // printed and matched as text, since the parent can't see the child's objects.
    const auto result = orvex::test::RunForked([] {
        ImageShader s{ImageWords(ImageType::Color2DMsaa, 64, 64)};
        IR::TextureInstInfo mip{};
        mip.lod = 1;
        const U32 x = s.Ud(12);
        const U32 sample = s.Ud(13);
        // The address is x, y, mip level, sample index. Level 0 is the one level a multisampled
        // image has, so the read goes ahead.
        IR::Inst* read = Keep(s.ir, s.ir.ImageRead(s.Handle(),
                                                   s.ir.CompositeConstruct(x, x, s.ir.Imm32(0u), sample),
                                                   {}, {}, mip));
        s.Patch();
        const IR::Inst* host = Kept(read).Inst();
        std::printf("lod %d sample %d level empty %d\n", host->Flags<IR::TextureInstInfo>().lod,
                    host->Arg(3) == Value{sample}, host->Arg(2).IsEmpty());
    });
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The lod flag is cleared, the sample index moves to its own argument unchanged and the level
    // argument is empty.
    EXPECT_NE(result.out.find("lod 0 sample 1 level empty 1"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("Encountered a _mip instruction with MSAA image, and mipid is 0, "
                              "skipping LoD"),
              std::string::npos)
        << result.err;

    // Another level of a multisampled image refuses the shader.
    const auto refused = orvex::test::RunRefusable([] {
        ImageShader s{ImageWords(ImageType::Color2DMsaa, 64, 64)};
        IR::TextureInstInfo mip{};
        mip.lod = 1;
        const U32 x = s.Ud(12);
        // Level 2 in the third component turns the warning case above into a refusal.
        s.ir.ImageRead(s.Handle(), s.ir.CompositeConstruct(x, x, s.ir.Imm32(2u), x), {}, {}, mip);
        s.Patch();
    });
    EXPECT_EQ(refused.exit_code, orvex::test::RefusedExitCode) << refused.err;
    EXPECT_EQ(refused.out, "Encountered a _mip instruction with MSAA image, and mipid is non-zero");
}

// What the translator leaves and what the rewrite makes of it both pass the IR validator.
TEST(ImageArguments, RewrittenProgramsAreValid) {
    ImageShader s{ImageWords(ImageType::Color2D, 64, 64)};
    // Entry 0 keeps default flags and stands for the plain sample; the others each turn on one
    // form, with derivatives and clamp combined in the last.
    std::vector<IR::TextureInstInfo> forms(6);
    forms[1].lod_zero = 1;
    forms[2].bias = 1;
    forms[3].compare = 1;
    forms[4].gather = 1;
    forms[5].derivatives = 1;
    forms[5].lod_clamp = 1;
    for (const IR::TextureInstInfo& flags : forms) {
        // Seven components cover the longest form: four derivatives, two coordinates and a clamp.
        s.Sample({F(s.ir, 0.5f), F(s.ir, 0.5f), F(s.ir, 0.5f), F(s.ir, 0.5f), F(s.ir, 0.5f),
                  F(s.ir, 0.5f), F(s.ir, 0.5f)},
                 flags);
    }
    const Value coords = s.Composite(s.UdWords(12, 4));
    Keep(s.ir, s.ir.ImageRead(s.Handle(), coords, {}, {}, {}));
    const IR::F32 one = s.ir.Imm32(1.0f);
    s.ir.ImageWrite(s.Handle(), coords, {}, {}, s.ir.CompositeConstruct(one, one, one, one), {});
    // Checked once before the rewrite as well, so that a failure after Patch() can be put down to
    // the rewrite and not to the shader built here.
    EXPECT_EQ(ValidateProgram(s.program, IrForm::Ssa), std::vector<std::string>{});
    s.Patch();
    EXPECT_EQ(ValidateProgram(s.program, IrForm::Ssa), std::vector<std::string>{});
}

} // namespace
} // namespace Shader::Optimization::Test
