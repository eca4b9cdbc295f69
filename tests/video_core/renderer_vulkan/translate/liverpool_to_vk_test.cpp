// Register and descriptor codes to Vulkan values: every code of each field either gives its Vulkan
// value (with the fallback warning where one is due) or stops the process naming the code.
#include <algorithm>
#include <bit>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/number_utils.h"
#include "tests/support/child_process.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"

namespace {

namespace L = Vulkan::LiverpoolToVK;
using orvex::test::RunChild;

// The path comes from the build as a macro. A stop ends the process it happens in, so those cases
// run in this separate program and the test process survives them.
const std::string kProbe = VK_TRANSLATE_PROBE_PATH;
// Compared with ends_with, so nothing may follow this line in the child's stderr.
const std::string kStopLine = "STOP: GPU library assertion failed (see GPU log above)\n";

// Runs the probe on one function and its codes; it must end in the invariant stop with `reason`.
void ExpectStop(const std::vector<std::string>& args, const std::string& reason) {
    // The first argument names the function and the rest are its codes as text. Joined with
    // spaces, they label each failure below.
    const auto r = RunChild(kProbe, args);
    const std::string what = fmt::format("{}", fmt::join(args, " "));
    // 23 is the exit code that marks the invariant stop, which tells it apart from a crash or a
    // normal return.
    EXPECT_EQ(r.exit_code, 23) << what << "\n" << r.err;
    EXPECT_NE(r.err.find("GPU [Debug] <Critical> "), std::string::npos) << what << "\n" << r.err;
    // The reason may itself span two lines. The leading ": " and trailing newline pin both ends,
    // so an expected code 1 does not match a message that names 16.
    EXPECT_NE(r.err.find(": " + reason + "\n"), std::string::npos) << what << "\n" << r.err;
    EXPECT_TRUE(r.err.ends_with(kStopLine)) << what << "\n" << r.err;
}

// Calls `fn` and checks that it logged exactly the warning line given, or nothing.
template <typename Fn>
auto CallExpectingWarning(Fn&& fn, const std::string& warning, const std::string& what) {
    // GoogleTest allows one stderr capture at a time, so fn must not start its own. The capture
    // ends before any check runs, which keeps failure output out of err.
    testing::internal::CaptureStderr();
    auto result = fn();
    const std::string err = testing::internal::GetCapturedStderr();
    if (warning.empty()) {
        EXPECT_EQ(err, "") << what;
    } else {
        // The prefix fixes the log class and level, and the next check fixes the text. Whatever
        // the logger puts between them is left open.
        EXPECT_TRUE(err.starts_with("GPU [Render.Vulkan] <Warning> ")) << what << "\n" << err;
        EXPECT_TRUE(err.ends_with(": " + warning + "\n")) << what << "\n" << err;
        // With exactly one newline, the prefix and the suffix must belong to the same line, so a
        // second warning fails here. It also means that an expected warning cannot contain a line
        // break.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << what << "\n" << err;
    }
    return result;
}

// One accepted row of a table: a code, the Vulkan value it must give and, if a fallback is due,
// the text of its warning. Rows that leave the warning out demand silence.
template <typename Out>
struct Valid {
    uint32_t code;
    Out expected;
    std::string warning = {};
};

// One field's table: the listed codes give their values; every other code of the field's range, the
// first code past it and all ones stop with `stop_reason` (a format string taking the code).
template <typename Code, typename Out, typename Fn>
void CheckField(const char* function, uint32_t field_codes, std::initializer_list<Valid<Out>> valid,
                Fn fn, const char* stop_reason) {
    // The map points into the initializer list, whose storage outlives this call. If a code is
    // listed twice, the later row wins.
    std::map<uint32_t, const Valid<Out>*> by_code;
    for (const Valid<Out>& v : valid) {
        by_code[v.code] = &v;
    }
    std::vector<uint32_t> codes;
    // The bound is inclusive on purpose: with 16 field codes the loop runs from 0 to 16, and 16 is
    // the first value the field cannot hold.
    for (uint32_t code = 0; code <= field_codes; ++code) {
        codes.push_back(code);
    }
    codes.push_back(0xFFFFFFFFu);
    for (const uint32_t code : codes) {
        const std::string what = fmt::format("{}({})", function, code);
        // Listed codes run in this process. An unlisted one must go through the probe, because
        // calling fn with it would end the whole test program.
        if (const auto it = by_code.find(code); it != by_code.end()) {
            const Out out = CallExpectingWarning([&] { return fn(static_cast<Code>(code)); },
                                                 it->second->warning, what);
            EXPECT_EQ(out, it->second->expected) << what;
        } else {
            // The stop names the code as the function received it, narrowed to the field's type.
            const auto received = static_cast<std::underlying_type_t<Code>>(static_cast<Code>(code));
            // The probe gets the code before narrowing. Each call starts a child process, so wide,
            // sparse fields cost the most: LogicOp has 258 codes and 17 rows, which makes 241
            // runs.
            ExpectStop({function, std::to_string(code)},
                       fmt::format(fmt::runtime(stop_reason), static_cast<uint32_t>(received)));
        }
    }
}

TEST(LiverpoolToVK, StencilOp) {
    using V = vk::StencilOp;
    // All sixteen codes have a row, so just 16 and all ones reach the probe. Codes 2, 3 and 4
    // share Replace, but 2 alone must warn.
    CheckField<AmdGpu::StencilFunc, V>(
        "StencilOp", 16,
        {{0, V::eKeep},
         {1, V::eZero},
         {2, V::eReplace, "Unsupported stencil op 2, using Replace."},
         {3, V::eReplace},
         {4, V::eReplace},
         {5, V::eIncrementAndClamp},
         {6, V::eDecrementAndClamp},
         {7, V::eInvert},
         {8, V::eIncrementAndWrap},
         {9, V::eDecrementAndWrap},
         {10, V::eKeep, "Unsupported bitwise stencil op 10, using Keep."},
         {11, V::eKeep, "Unsupported bitwise stencil op 11, using Keep."},
         {12, V::eKeep, "Unsupported bitwise stencil op 12, using Keep."},
         {13, V::eKeep, "Unsupported bitwise stencil op 13, using Keep."},
         {14, V::eKeep, "Unsupported bitwise stencil op 14, using Keep."},
         {15, V::eKeep, "Unsupported bitwise stencil op 15, using Keep."}},
        L::StencilOp, "Unreachable code!\nUnknown stencil op: {}");
}

TEST(LiverpoolToVK, CompareOps) {
    using V = vk::CompareOp;
    // One table serves both enums, which use the same codes and the same stop text. The codes also
    // equal the numbers of Vulkan's own compare operations.
    const std::initializer_list<Valid<V>> ops = {
        {0, V::eNever},   {1, V::eLess},     {2, V::eEqual},          {3, V::eLessOrEqual},
        {4, V::eGreater}, {5, V::eNotEqual}, {6, V::eGreaterOrEqual}, {7, V::eAlways}};
    CheckField<AmdGpu::CompareFunc, V>("CompareOp", 8, ops, L::CompareOp,
                                       "Unreachable code!\nUnknown compare function: {}");
    CheckField<AmdGpu::DepthCompare, V>("DepthCompare", 8, ops, L::DepthCompare,
                                        "Unreachable code!\nUnknown compare function: {}");
}

TEST(LiverpoolToVK, PrimitiveType) {
    using V = vk::PrimitiveTopology;
    // Three codes, 9, 17 and 19, become patch lists. The gaps 0, 7, 8, 14 to 16 and 18 must stop,
    // as must 22 and above.
    CheckField<AmdGpu::PrimitiveType, V>(
        "PrimitiveType", 64,
        {{1, V::ePointList},
         {2, V::eLineList},
         {3, V::eLineStrip},
         {4, V::eTriangleList},
         {5, V::eTriangleFan},
         {6, V::eTriangleStrip},
         {9, V::ePatchList},
         {10, V::eLineListWithAdjacency},
         {11, V::eLineStripWithAdjacency},
         {12, V::eTriangleListWithAdjacency},
         {13, V::eTriangleStripWithAdjacency},
         {17, V::ePatchList},
         {19, V::ePatchList},
         {20, V::eTriangleStrip, "Unimplemented primitive type, using TriangleStrip."},
         {21, V::eTriangleFan}},
        L::PrimitiveType, "Unreachable code!\nUnimplemented primitive type: {}");
}

TEST(LiverpoolToVK, IsPrimitiveCulled) {
    // The answer cannot be derived from the Vulkan topology: 17 and 19 both map to patch lists
    // above, yet 17 gives false and 19 gives true. Codes 0 and 18 are accepted here although
    // PrimitiveType stops on them, so the two tables have to be kept separately.
    std::initializer_list<Valid<bool>> rows = {
        {0, false},  {1, false},  {2, false},  {3, false}, {4, true},   {5, true},
        {6, true},   {9, true},   {10, false}, {11, false}, {12, true}, {13, true},
        {17, false}, {18, false}, {19, true},  {20, true},  {21, true}};
    CheckField<AmdGpu::PrimitiveType, bool>("IsPrimitiveCulled", 64, rows, L::IsPrimitiveCulled,
                                            "Unreachable code!\nUnknown primitive type: {}");
}

TEST(LiverpoolToVK, RasterizerModes) {
    // Three of the eight codes are defined, so 3 to 7 must stop as well as 8 and all ones.
    CheckField<AmdGpu::PolygonMode, vk::PolygonMode>(
        "PolygonMode", 8,
        {{0, vk::PolygonMode::ePoint}, {1, vk::PolygonMode::eLine}, {2, vk::PolygonMode::eFill}},
        L::PolygonMode, "Unreachable code!\nUnknown polygon mode: {}");
    using C = vk::CullModeFlagBits;
    // The function returns a flags type, so Out is CullModeFlags and the single bits in the rows
    // convert to it.
    CheckField<AmdGpu::CullMode, vk::CullModeFlags>(
        "CullMode", 4,
        {{0, C::eNone}, {1, C::eFront}, {2, C::eBack}, {3, C::eFrontAndBack}}, L::CullMode,
        "Unreachable code!\nUnknown cull mode: {}");
    CheckField<AmdGpu::FrontFace, vk::FrontFace>(
        "FrontFace", 2,
        {{0, vk::FrontFace::eCounterClockwise}, {1, vk::FrontFace::eClockwise}}, L::FrontFace,
        "Unreachable code!\nUnknown front face: {}");
}

TEST(LiverpoolToVK, BlendFactorsAndOps) {
    using V = vk::BlendFactor;
    // 11 and 12 are gaps inside the range and must stop just like 21 and above. The numbering
    // departs from Vulkan's from code 4 on, so a plain cast would give wrong factors.
    CheckField<AmdGpu::BlendControl::BlendFactor, V>(
        "BlendFactor", 32,
        {{0, V::eZero},
         {1, V::eOne},
         {2, V::eSrcColor},
         {3, V::eOneMinusSrcColor},
         {4, V::eSrcAlpha},
         {5, V::eOneMinusSrcAlpha},
         {6, V::eDstAlpha},
         {7, V::eOneMinusDstAlpha},
         {8, V::eDstColor},
         {9, V::eOneMinusDstColor},
         {10, V::eSrcAlphaSaturate},
         {13, V::eConstantColor},
         {14, V::eOneMinusConstantColor},
         {15, V::eSrc1Color},
         {16, V::eOneMinusSrc1Color},
         {17, V::eSrc1Alpha},
         {18, V::eOneMinusSrc1Alpha},
         {19, V::eConstantAlpha},
         {20, V::eOneMinusConstantAlpha}},
        L::BlendFactor, "Unreachable code!\nUnknown blend factor: {}");

    // This runs in the test process over codes that BlendFactor stops on, such as 11 and 40. The
    // predicate must therefore answer false for them and not stop.
    for (uint32_t code = 0; code < 64; ++code) {
        const bool dual = code >= 15 && code <= 18;
        EXPECT_EQ(L::IsDualSourceBlendFactor(AmdGpu::BlendControl::BlendFactor(code)), dual) << code;
    }

    using O = vk::BlendOp;
    // Vulkan numbers reverse subtract 2, min 3 and max 4, whereas here min is 2, max is 3 and
    // reverse subtract is 4. The mapping has to translate rather than cast.
    CheckField<AmdGpu::BlendControl::BlendFunc, O>(
        "BlendOp", 8,
        {{0, O::eAdd}, {1, O::eSubtract}, {2, O::eMin}, {3, O::eMax}, {4, O::eReverseSubtract}},
        L::BlendOp, "Unreachable code!\nUnknown blend op: {}");
}

TEST(LiverpoolToVK, LogicOp) {
    using V = vk::LogicOp;
    // Codes are whole bytes, and apart from 0x5A each accepted one repeats a single hex digit.
    // 0x5A falls back to Xor, the value of 0x66, with a warning. The warning names its code in
    // hex, while the stop text has it in decimal.
    CheckField<AmdGpu::ColorControl::LogicOp, V>(
        "LogicOp", 256,
        {{0x00, V::eClear},
         {0x11, V::eNor},
         {0x22, V::eAndInverted},
         {0x33, V::eCopyInverted},
         {0x44, V::eAndReverse},
         {0x55, V::eInvert},
         {0x5A, V::eXor, "Unimplemented logic op 0x5a, using closest equivalent"},
         {0x66, V::eXor},
         {0x77, V::eNand},
         {0x88, V::eAnd},
         {0x99, V::eEquivalent},
         {0xAA, V::eNoOp},
         {0xBB, V::eOrInverted},
         {0xCC, V::eCopy},
         {0xDD, V::eOrReverse},
         {0xEE, V::eOr},
         {0xFF, V::eSet}},
        L::LogicOp, "Unreachable code!\nUnknown logic op {}");
}

TEST(LiverpoolToVK, SamplerState) {
    using A = vk::SamplerAddressMode;
    // Builds the warning text for the modes without an exact counterpart, so that the code in the
    // text follows the row.
    const auto closest = [](uint32_t code) {
        return fmt::format("Unimplemented clamp mode {}, using closest equivalent.", code);
    };
    // 4 and 6 both give ClampToBorder, and 3, 5 and 7 give MirrorClampToEdge. The warning is what
    // tells an approximated mode from an exact one.
    CheckField<AmdGpu::ClampMode, A>("ClampMode", 8,
                                     {{0, A::eRepeat},
                                      {1, A::eMirroredRepeat},
                                      {2, A::eClampToEdge},
                                      {3, A::eMirrorClampToEdge},
                                      {4, A::eClampToBorder, closest(4)},
                                      {5, A::eMirrorClampToEdge, closest(5)},
                                      {6, A::eClampToBorder},
                                      {7, A::eMirrorClampToEdge, closest(7)}},
                                     L::ClampMode, "Unreachable code!\nUnknown clamp mode: {}");
    using F = vk::Filter;
    // The table repeats after two codes: 2 and 3 give the same filters as 0 and 1.
    CheckField<AmdGpu::Filter, F>("Filter", 4,
                                  {{0, F::eNearest}, {1, F::eLinear}, {2, F::eNearest}, {3, F::eLinear}},
                                  L::Filter, "Unreachable code!\nUnknown filter: {}");
    using R = vk::SamplerReductionMode;
    // Code 3 fits the 2-bit range but has no row, so it must stop. The mip filter below has the
    // same gap.
    CheckField<AmdGpu::FilterMode, R>("FilterMode", 4,
                                      {{0, R::eWeightedAverage}, {1, R::eMin}, {2, R::eMax}},
                                      L::FilterMode, "Unreachable code!\nUnknown filter mode: {}");
    using M = vk::SamplerMipmapMode;
    // 0 and 1 both give Nearest, so the first linear code is 2, not 1.
    CheckField<AmdGpu::MipFilter, M>("MipFilter", 4,
                                     {{0, M::eNearest}, {1, M::eNearest}, {2, M::eLinear}},
                                     L::MipFilter, "Unreachable code!\nUnknown mip filter: {}");
    using B = vk::BorderColor;
    // Code 3 selects a custom colour, whose Vulkan value comes from an extension and not from the
    // core list.
    CheckField<AmdGpu::BorderColor, B>("BorderColor", 4,
                                       {{0, B::eFloatTransparentBlack},
                                        {1, B::eFloatOpaqueBlack},
                                        {2, B::eFloatOpaqueWhite},
                                        {3, B::eFloatCustomEXT}},
                                       L::BorderColor, "Unreachable code!\nUnknown border color: {}");
}

TEST(LiverpoolToVK, Swizzles) {
    using S = vk::ComponentSwizzle;
    // 2 and 3 lie between the constants and the channels and have no meaning here, so both must
    // stop.
    CheckField<AmdGpu::CompSwizzle, S>(
        "ComponentSwizzle", 8,
        {{0, S::eZero}, {1, S::eOne}, {4, S::eR}, {5, S::eG}, {6, S::eB}, {7, S::eA}},
        L::ComponentSwizzle, "Unreachable code!\nUnknown component swizzle: {}");

    using C = AmdGpu::CompSwizzle;
    const vk::ComponentMapping identity = L::ComponentMapping(AmdGpu::CompMapping::Identity());
    EXPECT_EQ(identity, (vk::ComponentMapping{S::eR, S::eG, S::eB, S::eA}));
    // r is the lowest byte of the mapping.
    const vk::ComponentMapping mixed = L::ComponentMapping({C::Alpha, C::One, C::Zero, C::Green});
    EXPECT_EQ(mixed, (vk::ComponentMapping{S::eA, S::eOne, S::eZero, S::eG}));
    // One bad select stops the whole mapping.
    ExpectStop({"ComponentMapping", "0x07020504"}, "Unreachable code!\nUnknown component swizzle: 2");
}

TEST(LiverpoolToVK, SurfaceFormatTableHoldsTheListInEveryCell) {
    const auto list = L::SurfaceFormats();
    // The exact size is part of the test: adding or removing a format means changing this number
    // too.
    ASSERT_EQ(list.size(), 80u);
    // Searches the list without any table, which gives an independent answer for the cell. The
    // loop does not end at the first match, so a duplicated pair would yield its last entry.
    const auto listed = [&](uint32_t data, uint32_t num) {
        vk::Format found = vk::Format::eUndefined;
        for (const auto& entry : list) {
            if (entry.data_format == data && entry.number_format == num) {
                found = entry.vk_format;
            }
        }
        return found;
    };
    // 64 data codes by 16 number codes make 1024 cells, and the pairs missing from the list are
    // checked to be undefined as well.
    for (uint32_t data = 0; data < 64; ++data) {
        for (uint32_t num = 0; num < 16; ++num) {
            const auto d = AmdGpu::DataFormat(data);
            const auto n = AmdGpu::NumberFormat(num);
            const vk::Format expected = listed(data, num);
            EXPECT_EQ(L::TrySurfaceFormat(d, n), expected) << data << " " << num;
            // SurfaceFormat stops the process on a pair without a format, so it is called here
            // just for listed pairs and for data code 0, which returns eUndefined without
            // stopping.
            if (expected != vk::Format::eUndefined || data == 0) {
                EXPECT_EQ(L::SurfaceFormat(d, n), expected) << data << " " << num;
            }
        }
    }
    // Codes past the table's range have no host format.
    EXPECT_EQ(L::TrySurfaceFormat(AmdGpu::DataFormat(64), AmdGpu::NumberFormat(0)), vk::Format::eUndefined);
    // The data code is in range and the number code is one past it. A table indexed without
    // checking both would read a neighbouring cell.
    EXPECT_EQ(L::TrySurfaceFormat(AmdGpu::DataFormat(1), AmdGpu::NumberFormat(16)), vk::Format::eUndefined);
    EXPECT_EQ(L::TrySurfaceFormat(AmdGpu::DataFormat(0xFFFFFFFF), AmdGpu::NumberFormat(0xFFFFFFFF)),
              vk::Format::eUndefined);
    // A pair inside the range but not in the list: the Try form returns undefined where
    // SurfaceFormat, given the same codes below, stops.
    EXPECT_EQ(L::TrySurfaceFormat(AmdGpu::DataFormat(13), AmdGpu::NumberFormat(0)), vk::Format::eUndefined);

    // A few cells by hand, so a list that lost or moved an entry shows here too.
    using D = AmdGpu::DataFormat;
    using N = AmdGpu::NumberFormat;
    EXPECT_EQ(L::SurfaceFormat(D::Format8_8_8_8, N::Srgb), vk::Format::eR8G8B8A8Srgb);
    // SnormNz has no Vulkan format of its own and shares the plain Snorm one.
    EXPECT_EQ(L::SurfaceFormat(D::Format16_16_16_16, N::SnormNz), vk::Format::eR16G16B16A16Snorm);
    EXPECT_EQ(L::SurfaceFormat(D::Format1_5_5_5, N::Unorm), vk::Format::eA1R5G5B5UnormPack16);
    // For BC6 the number type chooses the signed or unsigned float variant, so Snorm leads to a
    // float format here.
    EXPECT_EQ(L::SurfaceFormat(D::FormatBc6, N::Snorm), vk::Format::eBc6HSfloatBlock);
    EXPECT_EQ(L::SurfaceFormat(D::Format5_9_9_9, N::Float), vk::Format::eE5B9G9R9UfloatPack32);

    // Two unlisted pairs inside the range, then a data code one past it. All three must give the
    // same message, with both codes in decimal.
    ExpectStop({"SurfaceFormat", "13", "0"}, "Assertion Failed!\nUnknown data_format=13 and num_format=0");
    ExpectStop({"SurfaceFormat", "10", "7"}, "Assertion Failed!\nUnknown data_format=10 and num_format=7");
    ExpectStop({"SurfaceFormat", "64", "0"}, "Assertion Failed!\nUnknown data_format=64 and num_format=0");
}

TEST(LiverpoolToVK, DepthFormat) {
    using Z = AmdGpu::DepthBuffer::ZFormat;
    using S = AmdGpu::DepthBuffer::StencilFormat;
    // Stencil without depth, the pair 0 and 1, still gets a combined format, the same one as
    // 32-bit float depth with stencil. Neither part gives eUndefined and does not stop.
    struct Case {
        uint32_t z, stencil;
        vk::Format expected;
    } cases[] = {
        {0, 0, vk::Format::eUndefined},   {0, 1, vk::Format::eD32SfloatS8Uint},
        {1, 0, vk::Format::eD16Unorm},    {1, 1, vk::Format::eD16UnormS8Uint},
        {3, 0, vk::Format::eD32Sfloat},   {3, 1, vk::Format::eD32SfloatS8Uint},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(L::DepthFormat(Z(c.z), S(c.stencil)), c.expected) << c.z << " " << c.stencil;
    }
    // Depth code 2 is a gap with or without stencil, 4 is past the range, and 2 is a stencil code
    // with no format even when there is no depth.
    for (const auto& [z, stencil] : {std::pair{2u, 0u}, {2u, 1u}, {0u, 2u}, {4u, 0u}}) {
        ExpectStop({"DepthFormat", std::to_string(z), std::to_string(stencil)},
                   fmt::format("Assertion Failed!\nUnknown z_format={} and stencil_format={}", z, stencil));
    }
}

// Both 32-bit formats, float and uint, end up as D32Sfloat, so the result does not tell which one
// came in.
TEST(LiverpoolToVK, PromoteFormatToDepth) {
    EXPECT_EQ(L::PromoteFormatToDepth(vk::Format::eR32Sfloat), vk::Format::eD32Sfloat);
    EXPECT_EQ(L::PromoteFormatToDepth(vk::Format::eR32Uint), vk::Format::eD32Sfloat);
    EXPECT_EQ(L::PromoteFormatToDepth(vk::Format::eR16Unorm), vk::Format::eD16Unorm);
    // D32Sfloat is among the rejected formats: the function does not accept its own result, so a
    // caller must not promote twice.
    for (const vk::Format format : {vk::Format::eR8Unorm, vk::Format::eD32Sfloat, vk::Format::eR16Sfloat}) {
        // The probe takes the format as its number, while the message uses the Vulkan name, which
        // vk::to_string supplies for both sides.
        ExpectStop({"PromoteFormatToDepth", std::to_string(static_cast<uint32_t>(format))},
                   "Unreachable code!\nUnexpected depth format " + vk::to_string(format));
    }
}

TEST(LiverpoolToVK, SampleCounts) {
    using B = vk::SampleCountFlagBits;
    // Vulkan gives each sample count a flag bit of the same value, so B(n) can serve as the
    // expected result.
    for (const uint32_t n : {1u, 2u, 4u, 8u, 16u}) {
        EXPECT_EQ(L::RawNumSamples(n), B(n)) << n;
    }
    // 32 and 64 are sample counts in Vulkan, but they are refused here along with the values that
    // are not powers of two.
    for (const uint32_t n : {0u, 3u, 6u, 32u, 64u}) {
        ExpectStop({"RawNumSamples", std::to_string(n)},
                   fmt::format("Unreachable code!\nUnknown number of samples: {}", n));
    }

    const vk::SampleCountFlags up_to_4 = B::e1 | B::e2 | B::e4;
    // NumSamples picks the largest supported count not above the request by halving. Asking for 16
    // with 2 and 8 supported gives 8, and 8 with at most 4 supported gives 4.
    struct Case {
        uint32_t n;
        vk::SampleCountFlags supported;
        B expected;
    } cases[] = {
        {8, up_to_4, B::e4},
        {16, B::e1, B::e1},
        {1, {}, B::e1},
        {4, up_to_4, B::e4},
        {8, B::e1 | B::e8, B::e8},
        {16, B::e1 | B::e2, B::e2},
        {2, B::e1, B::e1},
        {16, B::e1 | B::e4 | B::e16, B::e16},
        {16, B::e2 | B::e8, B::e8},
        // Not a sample count: halving finds none, so one sample.
        {6, up_to_4, B::e1},
    };
    // The row with an empty set still expects one sample, so the function must return a usable
    // count even if the device reports none.
    for (const Case& c : cases) {
        EXPECT_EQ(L::NumSamples(c.n, c.supported), c.expected)
            << c.n << " " << static_cast<uint32_t>(c.supported);
    }
    // Every count bit is offered in 0x7F, so the stop comes from the request of zero and not from
    // a lack of support.
    ExpectStop({"NumSamples", "0", "0x7F"}, "Unreachable code!\nUnknown number of samples: 0");
}

// Gives the bits of a float, so expected values compare exactly and share one array type with
// integer clears. F(1.0f) is 0x3F800000.
uint32_t F(float value) {
    return std::bit_cast<uint32_t>(value);
}

// Builds the register state for one clear. Formats that fit in 32 bits leave w1 out, and it is
// then zero.
AmdGpu::ColorBuffer ClearBuffer(AmdGpu::DataFormat format, uint32_t number_type, uint32_t comp_swap,
                                uint32_t w0, uint32_t w1 = 0) {
    AmdGpu::ColorBuffer cb{};
    cb.base_address = 0x100;
    // The format starts at bit 2, the number type at bit 8 and the component swap at bit 11.
    // Nothing is masked, so a number type above 7 would change the swap: type 6 with swap 2 gives
    // 0x600 | 0x1000.
    cb.info = static_cast<uint32_t>(format) << 2 | number_type << 8 | comp_swap << 11;
    cb.clear_word0 = w0;
    cb.clear_word1 = w1;
    return cb;
}

TEST(LiverpoolToVK, ColorBufferClearValue) {
    using D = AmdGpu::DataFormat;
    // Number type field codes; 6 is the sRGB code.
    constexpr uint32_t Unorm = 0, Snorm = 1, Uscaled = 2, Uint = 4, Sint = 5, Srgb = 6, Float = 7;
    // Most normalised and float rows expect full intensity as these bits, while integer rows
    // expect the plain number.
    const uint32_t one = F(1.0f);
    // Each row feeds a raw clear word through the decoder. For rgba16 float, 0x40003C00 splits
    // into 0x3C00 for red, 1.0, and 0x4000 for green, 2.0. For rgba32 the first word fills red,
    // green and blue and the second is alpha.
    struct Case {
        const char* name;
        // Fields are taken from the low bits up, and bits above a field may still count. For
        // 1_5_5_5, alpha is whatever remains above bit 14: 0x10000 >> 15 is 2, not zero, so alpha
        // is 1.0, while 0x7FFF gives 0.
        AmdGpu::ColorBuffer cb;
        // Raw words in r, g, b, a order after the swap. Sint rows are not sign-extended: the byte
        // 0xFE is expected as 0xFE and not 0xFFFFFFFE.
        std::array<uint32_t, 4> expected;
        // Empty means that the decode must log nothing. Rows with a text still have an expected
        // colour, because an unsupported format is logged and a value is returned instead of a
        // stop.
        std::string error = {};
    } cases[] = {
        {"rgba8 unorm", ClearBuffer(D::Format8_8_8_8, Unorm, 0, 0xFF0000FF), {one, 0, 0, one}},
        // What Vulkan encodes back to the clear word's bytes: 128 is 0.2158605 in linear terms.
        {"rgba8 srgb colour decoded to linear, alpha as unorm",
         ClearBuffer(D::Format8_8_8_8, Srgb, 0, 0x80FF0080), {F(0.21586053f), 0, one, F(NumberUtils::U8ToUnorm(128))}},
        {"rg8 srgb", ClearBuffer(D::Format8_8, Srgb, 0, 0x0A00), {0, F(0.0030352699f), 0, 0}},
        {"rgba8 snorm", ClearBuffer(D::Format8_8_8_8, Snorm, 0, 0x7F81007F), {one, 0, F(-1.0f), one}},
        {"rgba8 snorm most negative", ClearBuffer(D::Format8_8_8_8, Snorm, 0, 0x00000080),
         {F(NumberUtils::S8ToSnorm(-128)), 0, 0, 0}},
        {"rgba8 uint", ClearBuffer(D::Format8_8_8_8, Uint, 0, 0x04030201), {1, 2, 3, 4}},
        {"rgba8 sint zero-extends", ClearBuffer(D::Format8_8_8_8, Sint, 0, 0xFF0000FE), {0xFE, 0, 0, 0xFF}},
        {"rgba8 reversed swap", ClearBuffer(D::Format8_8_8_8, Uint, 2, 0x04030201), {4, 3, 2, 1}},
        {"r8 uint takes the whole word", ClearBuffer(D::Format8, Uint, 0, 0x12345678), {0x12345678, 0, 0, 0}},
        {"r8 unorm", ClearBuffer(D::Format8, Unorm, 0, 0x1FF), {one, 0, 0, 0}},
        {"r16 float", ClearBuffer(D::Format16, Float, 0, 0x3C00), {one, 0, 0, 0}},
        {"r16 srgb unsupported", ClearBuffer(D::Format16, Srgb, 0, 0x3C00), {0, 0, 0, 0},
         "Unsupported number type Srgb for format Format16"},
        {"rg16 snorm", ClearBuffer(D::Format16_16, Snorm, 0, 0x80017FFF), {one, F(-1.0f), 0, 0}},
        {"rgba16 float across both words", ClearBuffer(D::Format16_16_16_16, Float, 0, 0x40003C00, 0xC0000000),
         {one, F(2.0f), 0, F(-2.0f)}},
        {"rgba16 unorm", ClearBuffer(D::Format16_16_16_16, Unorm, 0, 0x0000FFFF, 0xFFFF0000),
         {one, 0, 0, one}},
        {"r32 float is the word", ClearBuffer(D::Format32, Float, 0, F(0.75f)), {F(0.75f), 0, 0, 0}},
        {"r32 unorm unsupported", ClearBuffer(D::Format32, Unorm, 0, 0x12345678), {0, 0, 0, 0},
         "Unsupported number type Unorm for format Format32"},
        {"rg32 uint", ClearBuffer(D::Format32_32, Uint, 0, 7, 9), {7, 9, 0, 0}},
        {"rgba32 float", ClearBuffer(D::Format32_32_32_32, Float, 0, F(0.5f), F(0.25f)),
         {F(0.5f), F(0.5f), F(0.5f), F(0.25f)}},
        {"rgba32 sint", ClearBuffer(D::Format32_32_32_32, Sint, 0, 5, 6), {5, 5, 5, 6}},
        {"a2bgr10 unorm", ClearBuffer(D::Format2_10_10_10, Unorm, 0, 0xC00003FF), {one, 0, 0, one}},
        {"a2bgr10 snorm negative", ClearBuffer(D::Format2_10_10_10, Snorm, 0, 3u << 30 | 0x200u << 10 | 0x3FF),
         {F(NumberUtils::S10ToSnorm(-1)), F(NumberUtils::S10ToSnorm(-512)), 0, F(-1.0f)}},
        {"a2bgr10 uint", ClearBuffer(D::Format2_10_10_10, Uint, 0, 3u << 30 | 5u << 20 | 7), {7, 0, 5, 3}},
        // 10_10_10_2 reads its 2-bit field first; the effective swizzle reverses the components.
        {"rgb10a2 snorm", ClearBuffer(D::Format10_10_10_2, Snorm, 0, 0x100u << 22 | 1),
         {F(NumberUtils::S10ToSnorm(256)), 0, 0, one}},
        {"rgba8 uscaled unsupported", ClearBuffer(D::Format8_8_8_8, Uscaled, 0, 0xFFFFFFFF), {0, 0, 0, one},
         "Unsupported number type Uscaled for format Format8_8_8_8"},
        {"rgba8 float unsupported", ClearBuffer(D::Format8_8_8_8, Float, 0, 0xFFFFFFFF), {0, 0, 0, one},
         "Unsupported number type Float for format Format8_8_8_8"},
        {"r11g11b10 float", ClearBuffer(D::Format10_11_11, Float, 0, 0x3C0 | 0x1E0u << 22), {one, 0, one, 0}},
        {"a1 from every bit from 15 up", ClearBuffer(D::Format1_5_5_5, Unorm, 0, 0x18000), {0, 0, 0, one}},
        {"a1 from bit 16 alone", ClearBuffer(D::Format1_5_5_5, Unorm, 0, 0x10000), {0, 0, 0, one}},
        {"a1 clear below bit 15", ClearBuffer(D::Format1_5_5_5, Unorm, 0, 0x7FFF), {one, one, one, 0}},
        {"1_5_5_5 swaps red and blue", ClearBuffer(D::Format1_5_5_5, Unorm, 0, 0x001F), {0, 0, one, 0}},
        {"5_5_5_1 red is bit 0", ClearBuffer(D::Format5_5_5_1, Unorm, 0, 0x0001), {one, 0, 0, 0}},
        {"4_4_4_4", ClearBuffer(D::Format4_4_4_4, Uint, 0, 0xF00F), {0, 0, one, one}},
        {"5_6_5", ClearBuffer(D::Format5_6_5, Unorm, 0, 0x07E0), {0, one, 0, 0}},
        {"format without clear decode", ClearBuffer(D::Format32_32_32, Float, 0, F(1.0f)), {0, 0, 0, 0},
         "Unsupported color buffer format: Format32_32_32"},
        {"format without a name", ClearBuffer(D(15), Uint, 0, 1), {0, 0, 0, 1},
         "Unsupported color buffer format: 15"},
        {"integer default alpha for sint", ClearBuffer(D(23), Sint, 0, 1), {0, 0, 0, 1},
         "Unsupported color buffer format: 23"},
        {"float default alpha otherwise", ClearBuffer(D(23), Snorm, 0, 1), {0, 0, 0, one},
         "Unsupported color buffer format: 23"},
    };
    for (const Case& c : cases) {
        // CallExpectingWarning does not fit here, since it expects the warning level and these
        // messages are errors. The capture encloses the conversion alone.
        testing::internal::CaptureStderr();
        const vk::ClearColorValue value = L::ColorBufferClearValue(c.cb);
        const std::string err = testing::internal::GetCapturedStderr();
        // The clear value is a union, so reading its integer words gives the stored bits whichever
        // member the decoder filled.
        const std::array<uint32_t, 4> words{value.uint32[0], value.uint32[1], value.uint32[2], value.uint32[3]};
        // The colour is checked for the error rows too, which pins the fallback values: an
        // unsupported format with Uint expects alpha 1 as an integer, and one with Snorm expects
        // 1.0.
        EXPECT_EQ(words, c.expected) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(err, "") << c.name;
        } else {
            EXPECT_TRUE(err.starts_with("GPU [Render.Vulkan] <Error> ")) << c.name << "\n" << err;
            EXPECT_TRUE(err.ends_with(": " + c.error + "\n")) << c.name << "\n" << err;
        }
    }
}

} // namespace
