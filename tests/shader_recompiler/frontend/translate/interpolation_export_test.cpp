// Fragment input interpolation and exports: the IR each form makes, the interpolation words and
// export mask they record, and the stops.
#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "tests/shader_recompiler/frontend/translate/translate_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"

namespace Shader::Gcn::Test {
namespace {

using IR::Opcode;
using O = Gcn::Opcode;

// Fragment address bits of the barycentric inputs, in register order.
constexpr u32 PerspSample = 1u << 0;
// Set bits claim registers upward from v0, so a barycentric's place depends on the lower bits that
// are set. A perspective or linear barycentric takes two registers: with PerspSample and
// PerspCenter both set, sample is in v0 and v1 and center in v2 and v3.
constexpr u32 PerspCenter = 1u << 1;
constexpr u32 PerspCentroid = 1u << 2;
// Takes three registers, not two, so with only this bit set below it LinearSample starts at v3.
constexpr u32 PullModel = 1u << 3;
constexpr u32 LinearSample = 1u << 4;
constexpr u32 LinearCenter = 1u << 5;
constexpr u32 LinearCentroid = 1u << 6;

// With the default address the one barycentric pair sits in v0 and v1, which is why the tests pass
// register 0 to P1 and register 1 to P2.
RuntimeInfo Fragment(u32 address = PerspCenter) {
    return FragmentInputsStage(address);
}

// Takes the runtime by value and returns the changed copy, so calls can be nested inside a case
// table without one case altering another.
RuntimeInfo WithInput(RuntimeInfo runtime, u32 index, PsInput input) {
    runtime.hw_info.fs.inputs[index] = input;
    return runtime;
}

constexpr PsInput Plain{};
constexpr PsInput Flat{.is_flat = 1};
// The selector picks a constant vector that stands in for a missing attribute. The flat flag
// matters even here: under per-vertex access a flat default input is read from a vertex, while one
// that isn't flat gives its constant.
PsInput Default(u8 selector, bool flat = false) {
    return {.is_default = 1, .is_flat = static_cast<u8>(flat), .default_value = selector};
}

// Under this flag the translator computes the interpolation itself from the values at the three
// vertices, so P1 emits IR of its own instead of nothing.
Profile ManualInterpolation() {
    Profile profile;
    profile.barycentric_needs_workaround = 1;
    return profile;
}
// Lets V_INTERP_MOV read a chosen vertex. Without it p10 of an input that isn't flat is refused,
// and p0 falls back to making the input flat.
Profile PerVertexAccess() {
    Profile profile;
    profile.support_fragment_barycentric = 1;
    return profile;
}

// One table row. The shape is the expected text of the entry block's IR, compared whole, so an
// extra, missing or reordered instruction fails the case.
struct InterpCase {
    std::string name;
    Encoder code;
    RuntimeInfo runtime;
    Profile profile;
    std::string shape;
    // The low byte holds the kind of interpolation: 1 perspective, 2 linear, 3 per vertex, 4 flat.
    // The high byte holds where it is sampled: 0 for the center, 5 centroid, 6 sample. Centroid
    // perspective is therefore 0x0501, and 0 means that nothing was recorded.
    u16 word; // of input 2
};

// Only the word of input 2 is checked, so the code in each row has to name attribute 2. The trace
// puts the row's name in the failure output, since the expectations share the same lines for all
// rows.
void ExpectInterpolation(const std::vector<InterpCase>& cases) {
    for (const InterpCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto translation = TranslateCode(c.code, c.runtime, c.profile);
        EXPECT_EQ(Shape(translation->Entry()), c.shape);
        EXPECT_EQ(translation->info.fs_interpolation[2], c.word);
        // An empty string means the IR checker found nothing wrong. This is separate from the
        // shape, which could match the expected text and still be malformed IR.
        EXPECT_EQ(IrProblems(*translation), "");
        EXPECT_FALSE(translation->info.translation_failed);
    }
}

TEST(GcnInterpolation, HostInterpolatedInputs) {
    // The arguments after the opcode are the destination v4, the barycentric register, attribute 2
    // and component 1. Only the register varies, because it alone decides which barycentric the
    // input is tied to.
    const auto p2 = [](u32 bary_reg) {
        return Encoder{}.Vintrp(O::V_INTERP_P2_F32, 4, bary_reg, 2, 1);
    };
    // The host does the whole interpolation at P2, so P1 leaves the word at 0 and writes no
    // register. Default inputs also leave it at 0, as no attribute is read. That holds under
    // manual interpolation too: P1 emits nothing there and P2 writes the constant, which gives one
    // register write for the two instructions.
    ExpectInterpolation({
        {"p1 emits nothing", Encoder{}.Vintrp(O::V_INTERP_P1_F32, 4, 0, 2, 1), Fragment(), {}, "",
         0},
        {"p2 reads the interpolated input", p2(1), Fragment(PerspCentroid), {},
         "%1 = GetAttribute Param2, #1, #0\n"
         "%2 = BitCastU32F32 %1\n"
         "SetVectorRegister VGPR4, %2\n", 0x0501},
        // A default input is a constant: selector 3 is (1, 1, 1, 1).
        {"default input, selector 3, component 3",
         Encoder{}.Vintrp(O::V_INTERP_P2_F32, 4, 1, 2, 3), WithInput(Fragment(), 2, Default(3)),
         {}, "%1 = BitCastU32F32 #1\n"
             "SetVectorRegister VGPR4, %1\n", 0},
        {"default input, selector 2, component 3",
         Encoder{}.Vintrp(O::V_INTERP_P2_F32, 4, 1, 2, 3), WithInput(Fragment(), 2, Default(2)),
         {}, "%1 = BitCastU32F32 #0\n"
             "SetVectorRegister VGPR4, %1\n", 0},
        {"default input under manual interpolation",
         Encoder{}.Vintrp(O::V_INTERP_P1_F32, 4, 0, 2, 0).Vintrp(O::V_INTERP_P2_F32, 4, 1, 2, 0),
         WithInput(Fragment(), 2, Default(1)), ManualInterpolation(),
         "%1 = BitCastU32F32 #0\n"
         "SetVectorRegister VGPR4, %1\n", 0},
    });
    // Each barycentric input's word, its registers placed by the address bits before it.
    const std::vector<std::tuple<u32, u32, u32, u16>> words{
        {PerspSample, 0, 1, 0x0601},
        {PerspCenter, PerspSample, 3, 0x0001},
        {PerspCentroid, PerspCenter, 2, 0x0501},
        {PullModel, PerspCentroid, 4, 0x0001},
        {LinearSample, PullModel, 3, 0x0602},
        {LinearCenter, LinearSample | PerspSample, 5, 0x0002},
        {LinearCentroid, 0, 0, 0x0502},
    };
    // The row's own bit is joined with the lower ones that shift its registers. For the pull
    // model, centroid takes v0 and v1, so its three registers are v2 to v4 and the row uses v4.
    // Some rows name the first register of a pair and others the second, as both must lead to the
    // same barycentric. The pull model records the same word as the perspective center.
    for (const auto& [bit, before, reg, word] : words) {
        SCOPED_TRACE(fmt::format("address bit {:#x}", bit));
        const auto translation = TranslateCode(p2(reg), Fragment(bit | before));
        EXPECT_EQ(translation->info.fs_interpolation[2], word);
    }
}

// P1 computes (p1 - p0) * i + p0 into v4, and P2 adds (p2 - p0) * j to what it finds there. With
// vertex values 2, 4 and 10, i = 0.5 and j = 0.25, P1 leaves 3 and P2 makes it 5. The last operand
// of GetAttribute is the vertex. The partial result passes between the two only through v4, so P1
// must run first with the same destination.
TEST(GcnInterpolation, ManualInterpolationFromThreeVertices) {
    const Profile manual = ManualInterpolation();
    ExpectInterpolation({
        {"p1 and p2",
         Encoder{}.Vintrp(O::V_INTERP_P1_F32, 4, 0, 2, 1).Vintrp(O::V_INTERP_P2_F32, 4, 1, 2, 1),
         Fragment(), manual,
         "%1 = GetAttribute Param2, #1, #0\n"
         "%2 = GetAttribute Param2, #1, #1\n"
         "%3 = GetVectorRegister VGPR0\n"
         "%4 = BitCastF32U32 %3\n"
         "%5 = FPSub32 %2, %1\n"
         "%6 = FPFma32 %5, %4, %1\n"
         "%7 = BitCastU32F32 %6\n"
         "SetVectorRegister VGPR4, %7\n"
         "%8 = GetAttribute Param2, #1, #0\n"
         "%9 = GetAttribute Param2, #1, #2\n"
         "%10 = GetVectorRegister VGPR1\n"
         "%11 = BitCastF32U32 %10\n"
         "%12 = GetVectorRegister VGPR4\n"
         "%13 = BitCastF32U32 %12\n"
         "%14 = FPSub32 %9, %8\n"
         "%15 = FPFma32 %14, %11, %13\n"
         "%16 = BitCastU32F32 %15\n"
         "SetVectorRegister VGPR4, %16\n",
         0x0003},
    });
    // A host-interpolated P2 records the centroid word; a manual one after it turns the kind.
    Encoder code;
    code.Vintrp(O::V_INTERP_P2_F32, 4, 1, 2, 1);
    auto host = TranslateCode(code, Fragment(PerspCentroid));
    EXPECT_EQ(host->info.fs_interpolation[2], 0x0501);
    // The code and address bits are the same as for the host case and only the profile differs.
    // The word becomes the per-vertex kind with no sampling place, since the shader's own
    // barycentrics now decide the position.
    auto mixed = TranslateCode(code, Fragment(PerspCentroid), manual);
    EXPECT_EQ(mixed->info.fs_interpolation[2], 0x0003);
}

TEST(GcnInterpolation, MovesOfOneVertex) {
    // For this opcode the second operand is a selector and not a register: 0 is p10, 1 is p20 and
    // 2 is p0. Selector 3 is refused.
    const auto mov = [](u32 selector) {
        return Encoder{}.Vintrp(O::V_INTERP_MOV_F32, 4, selector, 2, 0);
    };
    // p10 and p20 are differences from vertex 0, so values of 2 at vertex 0 and 4 at vertex 1 give
    // a p10 of 2. Without per-vertex access only one value per primitive can be had: the input is
    // recorded as flat, 0x0004, and read once. With access the word is 0x0003 even when only
    // vertex 0 is read.
    ExpectInterpolation({
        {"p0 without per-vertex access makes the input flat", mov(2), Fragment(), {},
         "%1 = GetAttribute Param2, #0, #0\n"
         "%2 = BitCastU32F32 %1\n"
         "SetVectorRegister VGPR4, %2\n", 0x0004},
        {"p10 of a flat input without per-vertex access", mov(0), WithInput(Fragment(), 2, Flat),
         {}, "%1 = GetAttribute Param2, #0, #0\n"
             "%2 = BitCastU32F32 %1\n"
             "SetVectorRegister VGPR4, %2\n", 0x0004},
        {"p0 with per-vertex access reads vertex 0", mov(2), Fragment(), PerVertexAccess(),
         "%1 = GetAttribute Param2, #0, #0\n"
         "%2 = BitCastU32F32 %1\n"
         "SetVectorRegister VGPR4, %2\n", 0x0003},
        {"p10 is vertex 1 less vertex 0", mov(0), Fragment(), PerVertexAccess(),
         "%1 = GetAttribute Param2, #0, #1\n"
         "%2 = GetAttribute Param2, #0, #0\n"
         "%3 = FPSub32 %1, %2\n"
         "%4 = BitCastU32F32 %3\n"
         "SetVectorRegister VGPR4, %4\n",
         0x0003},
        {"p20 is vertex 2 less vertex 0", mov(1), Fragment(), PerVertexAccess(),
         "%1 = GetAttribute Param2, #0, #2\n"
         "%2 = GetAttribute Param2, #0, #0\n"
         "%3 = FPSub32 %1, %2\n"
         "%4 = BitCastU32F32 %3\n"
         "SetVectorRegister VGPR4, %4\n",
         0x0003},
        {"p10 of a default flat input is vertex 1 alone", mov(0),
         WithInput(Fragment(), 2, Default(0, true)), PerVertexAccess(),
         "%1 = GetAttribute Param2, #0, #1\n"
         "%2 = BitCastU32F32 %1\n"
         "SetVectorRegister VGPR4, %2\n", 0x0003},
        // A default input has no attribute: p0 is its constant, the differences 0.
        {"p0 of a default input is its constant", mov(2), WithInput(Fragment(), 2, Default(3)), {},
         "%1 = BitCastU32F32 #1\n"
         "SetVectorRegister VGPR4, %1\n", 0},
        {"p10 of a default input is 0", mov(0), WithInput(Fragment(), 2, Default(3)),
         PerVertexAccess(),
         "%1 = BitCastU32F32 #0\n"
         "SetVectorRegister VGPR4, %1\n", 0},
    });
}

TEST(GcnInterpolation, Refusals) {
    // Returns a closure instead of translating at once, so that the stop happens when
    // ExpectRefusals runs it. The captures are copies because the encoder and runtime passed in
    // are gone by then.
    const auto translate = [](Encoder code, RuntimeInfo runtime, Profile profile = {}) {
        return [=] { TranslateCode(code, runtime, profile); };
    };
    // The expected texts start with the opcode and the offset 0x0, as the offending instruction is
    // the first in its code. The attribute limit is tested at its edge: 31 is the last valid
    // input, so 32 is the first to be refused.
    orvex::test::ExpectRefusals({
        {"p2 of a flat input",
         translate(Encoder{}.Vintrp(O::V_INTERP_P2_F32, 4, 1, 2, 0), WithInput(Fragment(), 2, Flat)),
         "V_INTERP_P2_F32 at 0x0: flat input 2 is interpolated"},
        {"mov selector 3", translate(Encoder{}.Vintrp(O::V_INTERP_MOV_F32, 4, 3, 2, 0), Fragment()),
         "V_INTERP_MOV_F32 at 0x0: Invalid V_INTERP_MOV_F32 selector 3"},
        {"p10 without per-vertex access",
         translate(Encoder{}.Vintrp(O::V_INTERP_MOV_F32, 4, 0, 2, 0), Fragment()),
         "V_INTERP_MOV_F32 at 0x0: vertex 0 of input 2 is read, which this host cannot read"},
        // v2 is past the two registers of the one barycentric input.
        {"p2 through a register without a barycentric input",
         translate(Encoder{}.Vintrp(O::V_INTERP_P2_F32, 4, 2, 2, 0), Fragment()),
         "V_INTERP_P2_F32 at 0x0: Unhandled barycentric attribute RenderTarget0"},
        {"p2 through a register past the barycentric table",
         translate(Encoder{}.Vintrp(O::V_INTERP_P2_F32, 4, 16, 2, 0), Fragment()),
         "V_INTERP_P2_F32 at 0x0: Barycentric register v16 is past the 16 fragment input "
         "registers"},
        {"attribute 32", translate(Encoder{}.Vintrp(O::V_INTERP_P2_F32, 4, 1, 32, 0), Fragment()),
         "V_INTERP_P2_F32 at 0x0: Interpolated attribute 32 is past the 32 fragment inputs"},
        {"attribute 63 in a move",
         translate(Encoder{}.Vintrp(O::V_INTERP_MOV_F32, 4, 2, 63, 0), Fragment()),
         "V_INTERP_MOV_F32 at 0x0: Interpolated attribute 63 is past the 32 fragment inputs"},
        {"attribute 40 under manual interpolation",
         translate(Encoder{}.Vintrp(O::V_INTERP_P1_F32, 4, 0, 40, 0), Fragment(),
                   ManualInterpolation()),
         "V_INTERP_P1_F32 at 0x0: Interpolated attribute 40 is past the 32 fragment inputs"},
    });
}

// Exports

u32 ColorFormat(AmdGpu::DataFormat data, AmdGpu::NumberFormat number, u32 export_format,
                AmdGpu::NumberConversion conversion = AmdGpu::NumberConversion::NoConversion) {
    // PackFormat takes the conversion before the export format. This wrapper puts it last so that
    // it can default to none, so the two middle arguments must stay swapped here.
    return ColorBufferInfo::PackFormat(data, number, conversion, export_format);
}

constexpr AmdGpu::CompMapping Identity{AmdGpu::CompSwizzle::Red, AmdGpu::CompSwizzle::Green,
                                       AmdGpu::CompSwizzle::Blue, AmdGpu::CompSwizzle::Alpha};

// Fills one colour buffer slot in a copy of the runtime. A slot left unfilled keeps export format
// zero, and an export to it writes no attribute.
RuntimeInfo WithTarget(RuntimeInfo runtime, u32 mrt, u32 format,
                       AmdGpu::CompMapping swizzle = Identity) {
    runtime.hw_info.fs.color_buffers[mrt] = {format, swizzle};
    return runtime;
}

constexpr u32 ExpAbgr32 = 9;
constexpr u32 ExpAr32 = 3;
constexpr u32 ExpFp16 = 4;
constexpr u32 ExpUnorm16 = 5;

// Pairs an 8-bit target with a 32-bit export format: the shader exports plain floats, and the
// target's own format decides whether the unorm bias applies.
const u32 Rgba8Unorm = ColorFormat(AmdGpu::DataFormat::Format8_8_8_8, AmdGpu::NumberFormat::Unorm,
                                   ExpAbgr32);
const u32 Rgba32Float = ColorFormat(AmdGpu::DataFormat::Format32_32_32_32,
                                    AmdGpu::NumberFormat::Float, ExpAbgr32);

// The sources are fixed at v4 to v7, so in an uncompressed export component i comes from v(4 + i)
// when bit i of en is set. An en of 0x9 reads v4 and v7. A compressed export packs two components
// into a register and uses only v4 and v5.
Encoder Export(u32 target, u32 en, bool compr = false, bool vm = false) {
    return Encoder{}.Exp(
        {.target = target, .en = en, .vsrc = {4, 5, 6, 7}, .compr = compr, .vm = vm});
}

// The last two members have defaults so that rows can leave them out. A mask of 0 is the right
// expectation for depth, position and parameter exports, which set no render target bit.
struct ExportCase {
    std::string name;
    Encoder code;
    RuntimeInfo runtime;
    std::string shape;
    u8 rt_mask = 0;
    Profile profile{};
};

void ExpectExports(const std::vector<ExportCase>& cases) {
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto translation = TranslateCode(c.code, c.runtime, c.profile);
        EXPECT_EQ(Shape(translation->Entry()), c.shape);
        // Bit n stands for render target n. The whole mask is compared, so a bit set for a wrong
        // target fails as well as a missing one.
        EXPECT_EQ(translation->info.rt_export_mask, c.rt_mask);
        EXPECT_EQ(IrProblems(*translation), "");
        EXPECT_FALSE(translation->info.translation_failed);
    }
}

// For colour targets the enabled registers are all read before the first attribute is written,
// which lets a swizzle reorder the writes without changing the reads.
const std::string AllFour = "%1 = GetVectorRegister VGPR4\n"
                            "%2 = BitCastF32U32 %1\n"
                            "%3 = GetVectorRegister VGPR5\n"
                            "%4 = BitCastF32U32 %3\n"
                            "%5 = GetVectorRegister VGPR6\n"
                            "%6 = BitCastF32U32 %5\n"
                            "%7 = GetVectorRegister VGPR7\n"
                            "%8 = BitCastF32U32 %7\n"
                            "SetAttribute RenderTarget0, %2, #0\n"
                            "SetAttribute RenderTarget0, %4, #1\n"
                            "SetAttribute RenderTarget0, %6, #2\n"
                            "SetAttribute RenderTarget0, %8, #3\n";

TEST(GcnExport, RenderTargets) {
    const RuntimeInfo rgba32 = WithTarget(Fragment(), 0, Rgba32Float);
    Profile bias;
    // The bias is subtracted only when this flag is set and the target is 8-bit unorm. The rows
    // below change one condition at a time: flag off, 16-bit unorm, 8-bit uint.
    bias.is_nvidia_driver = 1;
    using S = AmdGpu::CompSwizzle;
    // The swizzle chooses which exported component goes to each slot. In the constant select row
    // only v4 and v5 are enabled: slots 0 and 1 keep their own component, slot 2 selects red and
    // gets v4 again, and slot 3 selects the disabled alpha and isn't written. In the compressed
    // rows en of 0x3 unpacks v4 alone, while 0x5 unpacks both registers into four components.
    ExpectExports({
        {"all four components", Export(0, 0xF), rgba32, AllFour, 0x1},
        {"32-bit AR keeps r and a", Export(0, 0xF),
         WithTarget(Fragment(), 0,
                    ColorFormat(AmdGpu::DataFormat::Format32_32, AmdGpu::NumberFormat::Float,
                                ExpAr32)),
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = BitCastF32U32 %1\n"
         "%3 = GetVectorRegister VGPR7\n"
         "%4 = BitCastF32U32 %3\n"
         "SetAttribute RenderTarget0, %2, #0\n"
         "SetAttribute RenderTarget0, %4, #3\n",
         0x1},
        {"BGRA selects", Export(0, 0xF),
         WithTarget(Fragment(), 0, Rgba32Float, {S::Blue, S::Green, S::Red, S::Alpha}),
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = BitCastF32U32 %1\n"
         "%3 = GetVectorRegister VGPR5\n"
         "%4 = BitCastF32U32 %3\n"
         "%5 = GetVectorRegister VGPR6\n"
         "%6 = BitCastF32U32 %5\n"
         "%7 = GetVectorRegister VGPR7\n"
         "%8 = BitCastF32U32 %7\n"
         "SetAttribute RenderTarget0, %6, #0\n"
         "SetAttribute RenderTarget0, %4, #1\n"
         "SetAttribute RenderTarget0, %2, #2\n"
         "SetAttribute RenderTarget0, %8, #3\n",
         0x1},
        // Zero and One export the component's own slot.
        {"constant selects keep their own slot", Export(0, 0x3),
         WithTarget(Fragment(), 0, Rgba32Float, {S::One, S::Zero, S::Red, S::Alpha}),
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = BitCastF32U32 %1\n"
         "%3 = GetVectorRegister VGPR5\n"
         "%4 = BitCastF32U32 %3\n"
         "SetAttribute RenderTarget0, %2, #0\n"
         "SetAttribute RenderTarget0, %4, #1\n"
         "SetAttribute RenderTarget0, %2, #2\n",
         0x1},
        {"dual source: target 1 takes target 0's format", Export(1, 0xF),
         [] {
             RuntimeInfo runtime = WithTarget(Fragment(), 0,
                                              ColorFormat(AmdGpu::DataFormat::Format32_32,
                                                          AmdGpu::NumberFormat::Float, ExpAr32));
             // Target 1 gets a four-component format on purpose. If the translator used it, v5 and
             // v6 would be exported too; the expected shape has only r and a, which shows that
             // target 0's format was taken. The mask is still target 1's bit, 0x2.
             runtime = WithTarget(runtime, 1, Rgba32Float);
             runtime.hw_info.fs.dual_source_blend = 1;
             return runtime;
         }(),
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = BitCastF32U32 %1\n"
         "%3 = GetVectorRegister VGPR7\n"
         "%4 = BitCastF32U32 %3\n"
         "SetAttribute RenderTarget1, %2, #0\n"
         "SetAttribute RenderTarget1, %4, #3\n",
         0x2},
        {"compressed export of the first register", Export(0, 0x3, true),
         WithTarget(Fragment(), 0,
                    ColorFormat(AmdGpu::DataFormat::Format16_16_16_16,
                                AmdGpu::NumberFormat::Float, ExpFp16)),
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = UnpackHalf2x16 %1\n"
         "%3 = CompositeExtractF32x2 %2, #0\n"
         "%4 = CompositeExtractF32x2 %2, #1\n"
         "SetAttribute RenderTarget0, %3, #0\n"
         "SetAttribute RenderTarget0, %4, #1\n",
         0x1},
        {"compressed export of both registers", Export(0, 0x5, true),
         WithTarget(Fragment(), 0,
                    ColorFormat(AmdGpu::DataFormat::Format16_16_16_16,
                                AmdGpu::NumberFormat::Unorm, ExpUnorm16)),
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = UnpackUnorm2x16 %1\n"
         "%3 = CompositeExtractF32x2 %2, #0\n"
         "%4 = CompositeExtractF32x2 %2, #1\n"
         "%5 = GetVectorRegister VGPR5\n"
         "%6 = UnpackUnorm2x16 %5\n"
         "%7 = CompositeExtractF32x2 %6, #0\n"
         "%8 = CompositeExtractF32x2 %6, #1\n"
         "SetAttribute RenderTarget0, %3, #0\n"
         "SetAttribute RenderTarget0, %4, #1\n"
         "SetAttribute RenderTarget0, %7, #2\n"
         "SetAttribute RenderTarget0, %8, #3\n",
         0x1},
        {"8-bit unorm target with the bias", Export(0, 0x1), WithTarget(Fragment(), 0, Rgba8Unorm),
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = BitCastF32U32 %1\n"
         "%3 = FPSub32 %2, #7.843138e-06\n"
         "SetAttribute RenderTarget0, %3, #0\n",
         0x1, bias},
        {"8-bit unorm target without the profile's bias", Export(0, 0x1),
         WithTarget(Fragment(), 0, Rgba8Unorm),
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = BitCastF32U32 %1\n"
         "SetAttribute RenderTarget0, %2, #0\n", 0x1},
        {"16-bit unorm target takes no bias", Export(0, 0x1),
         WithTarget(Fragment(), 0,
                    ColorFormat(AmdGpu::DataFormat::Format16_16_16_16,
                                AmdGpu::NumberFormat::Unorm, ExpAbgr32)),
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = BitCastF32U32 %1\n"
         "SetAttribute RenderTarget0, %2, #0\n", 0x1, bias},
        {"8-bit uint target takes no bias", Export(0, 0x1),
         WithTarget(Fragment(), 0,
                    ColorFormat(AmdGpu::DataFormat::Format8_8_8_8, AmdGpu::NumberFormat::Uint,
                                ExpAbgr32)),
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = BitCastF32U32 %1\n"
         "SetAttribute RenderTarget0, %2, #0\n", 0x1, bias},
        {"export format zero exports nothing but counts the target", Export(3, 0xF), Fragment(),
         "", 0x8},
        {"valid mask discards inactive lanes", Export(0, 0x0, false, true), rgba32,
         "%1 = GetExec\n"
         "%2 = LogicalNot %1\n"
         "DiscardCond %2\n", 0x1},
    });
}

TEST(GcnExport, DepthPositionsAndParameters) {
    RuntimeInfo depth = Fragment();
    depth.hw_info.fs.z_export_format = ExpAbgr32;
    // One bit per component, in the order depth, stencil, sample mask, alpha. A component is
    // exported only if both this mask and the instruction's en allow it, so an en of 0xF with
    // flags of 1 leaves v4 alone.
    depth.hw_info.fs.export_flags = 0xF;
    RuntimeInfo depth_only = depth;
    depth_only.hw_info.fs.export_flags = 1;
    RuntimeInfo depth_compressed = depth;
    depth_compressed.hw_info.fs.z_export_format = ExpFp16;
    // A depth-only pixel shader whose depth format is the zero one exports nothing.
    RuntimeInfo depth_zero = depth;
    depth_zero.hw_info.fs.z_export_format = 0;
    RuntimeInfo vertex{SwStage::Vertex, HwStage::Vs};
    RuntimeInfo point_size = vertex;
    // The first index counts position exports after position 0 and the second is the component, so
    // this entry maps the x component of target 13 to the point size.
    point_size.hw_info.vs.outputs[0][0] = Output::PointSize;
    RuntimeInfo emulated = point_size;
    emulated.sw_info.vs.is_rect_or_quad_list = 1;
    // Targets are numbered by kind: 8 is depth, 12 and 13 are positions, and parameters start at
    // 32, so 37 is parameter 5. Position exports read and write one component at a time, unlike
    // colour and depth, which read them all first. Under primitive emulation the register is still
    // read and cast, and only the attribute write is dropped.
    ExpectExports({
        {"depth, stencil, sample mask and alpha", Export(8, 0xF), depth,
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = BitCastF32U32 %1\n"
         "%3 = GetVectorRegister VGPR5\n"
         "%4 = BitCastF32U32 %3\n"
         "%5 = GetVectorRegister VGPR6\n"
         "%6 = BitCastF32U32 %5\n"
         "%7 = GetVectorRegister VGPR7\n"
         "%8 = BitCastF32U32 %7\n"
         "SetAttribute Depth, %2, #0\n"
         "SetAttribute StencilRef, %4, #0\n"
         "SetAttribute SampleMask, %6, #0\n"
         "SetAttribute Null, %8, #0\n"},
        {"the depth mask keeps depth only", Export(8, 0xF), depth_only,
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = BitCastF32U32 %1\n"
         "SetAttribute Depth, %2, #0\n"},
        {"depth of the zero format", Export(8, 0x1), depth_zero, ""},
        {"compressed depth", Export(8, 0x5, true), depth_compressed,
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = UnpackHalf2x16 %1\n"
         "%3 = CompositeExtractF32x2 %2, #0\n"
         "%4 = CompositeExtractF32x2 %2, #1\n"
         "%5 = GetVectorRegister VGPR5\n"
         "%6 = UnpackHalf2x16 %5\n"
         "%7 = CompositeExtractF32x2 %6, #0\n"
         "SetAttribute Depth, %3, #0\n"
         "SetAttribute StencilRef, %4, #0\n"
         "SetAttribute SampleMask, %7, #0\n"},
        {"position 0", Export(12, 0x9), vertex,
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = BitCastF32U32 %1\n"
         "SetAttribute Position0, %2, #0\n"
         "%3 = GetVectorRegister VGPR7\n"
         "%4 = BitCastF32U32 %3\n"
         "SetAttribute Position0, %4, #3\n"},
        {"position 1 follows the output map", Export(13, 0x1), point_size,
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = BitCastF32U32 %1\n"
         "SetAttribute PointSize, %2, #0\n"},
        // Rect and quad lists are emulated without a point size.
        {"position 1 under primitive emulation", Export(13, 0x1), emulated,
         "%1 = GetVectorRegister VGPR4\n"
         "%2 = BitCastF32U32 %1\n"},
        {"parameter 5", Export(37, 0x2), vertex,
         "%1 = GetVectorRegister VGPR5\n"
         "%2 = BitCastF32U32 %1\n"
         "SetAttribute Param5, %2, #1\n"},
        {"target 10 names no attribute", Export(10, 0xF), vertex, ""},
        {"target 11 names no attribute", Export(11, 0xF), vertex, ""},
        {"target 16 names no attribute", Export(16, 0xF), vertex, ""},
        {"target 31 names no attribute", Export(31, 0xF), vertex, ""},
    });
    // The skipped targets say so.
    const orvex::test::ChildResult skipped = orvex::test::RunForked([vertex] {
        TranslateCode(Export(20, 0x1), vertex);
        // Reached only if the translation returns, so exit code 0 shows that the export was
        // skipped and did not stop the translator. The child process is there to capture the
        // message it prints to stderr.
        std::exit(0);
    });
    EXPECT_EQ(skipped.exit_code, 0) << orvex::test::DescribeChild(skipped);
    EXPECT_NE(skipped.err.find("Export to target 20 has no attribute, skipping"),
              std::string::npos)
        << skipped.err;
}

TEST(GcnExport, Refusals) {
    // The closure holds copies, so each translation runs later, inside ExpectRefusals, where its
    // stop can be observed.
    const auto translate = [](Encoder code, RuntimeInfo runtime) {
        return [=] { TranslateCode(code, runtime); };
    };
    RuntimeInfo depth_fp32 = Fragment();
    depth_fp32.hw_info.fs.z_export_format = ExpAbgr32;
    depth_fp32.hw_info.fs.export_flags = 0xF;
    // Only the depth export format differs between the two runtimes. Format 9 must be exported
    // uncompressed and format 4 compressed, and the depth rows pair each with the opposite form to
    // reach the same stops as the colour rows.
    RuntimeInfo depth_fp16 = depth_fp32;
    depth_fp16.hw_info.fs.z_export_format = ExpFp16;
    // The number that ends most of these messages is the export format, 9 for 32-bit and 4 for
    // half floats. The parameter row stops earlier, on its target, as a parameter has no export
    // format to check.
    orvex::test::ExpectRefusals({
        {"compressed parameter", translate(Export(32, 0x3, true), RuntimeInfo{SwStage::Vertex, HwStage::Vs}),
         "EXP at 0x0: Compressed exports only supported for render targets"},
        {"compressed 32-bit colour", translate(Export(0, 0x3, true), WithTarget(Fragment(), 0, Rgba32Float)),
         "EXP at 0x0: Unimplemented compressed export format 9"},
        {"uncompressed 16-bit colour",
         translate(Export(0, 0x3), WithTarget(Fragment(), 0,
                                                ColorFormat(AmdGpu::DataFormat::Format16_16_16_16,
                                                            AmdGpu::NumberFormat::Float, ExpFp16))),
         "EXP at 0x0: Unimplemented uncompressed export format 4"},
        {"compressed 32-bit depth", translate(Export(8, 0x1, true), depth_fp32),
         "EXP at 0x0: Unimplemented compressed export format 9"},
        {"uncompressed 16-bit depth", translate(Export(8, 0x1), depth_fp16),
         "EXP at 0x0: Unimplemented uncompressed export format 4"},
    });
}

} // namespace
} // namespace Shader::Gcn::Test
