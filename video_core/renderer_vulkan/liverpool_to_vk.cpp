/*
 * Translates the guest GPU's register encodings into Vulkan enums, formats and clear colours. Most
 * functions are plain switches without state: an encoding with no exact counterpart gets a near
 * one, usually with a warning, and an unknown one ends in UNREACHABLE_MSG. Surface formats come
 * from a list that is expanded at compile time into a table indexed by data and number format,
 * while the few depth formats are searched in order. Clear colours take the longest path: the two
 * clear words are split into fields by the data format, converted by the number format and then
 * reordered by the colour buffer's component swizzle.
 */
#include "video_core/renderer_vulkan/liverpool_to_vk.h"

#include <array>
#include <bit>
#include <cmath>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/number_utils.h"

namespace Vulkan::LiverpoolToVK {

namespace {

using Features = vk::FormatFeatureFlags2;
using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;

// Feature sets of the lists below.
// A: sampled and storage image, vertex buffer, colour attachment, transfer source and destination,
//    storage read and write without format.
constexpr Features A{0x18000C0C3ull};
// B: sampled image, vertex buffer, transfer source and destination.
constexpr Features B{0xC041ull};
// C: sampled image, colour attachment, transfer source and destination.
constexpr Features C{0xC081ull};
// D: sampled image, transfer source and destination.
constexpr Features D{0xC001ull};
// E: A without vertex buffer.
constexpr Features E{0x18000C083ull};
// Every depth entry must be usable as a depth-stencil attachment.
constexpr Features DEPTH{0x200ull};

// Each row holds the data format code, the number format code, the host format and its feature
// set. Rows with number format 9 are the sRGB ones and carry set C or D, neither of which includes
// storage image use. Number format 6 of Format16_16_16_16 shares the host format of number format
// 1 but has the smaller set B.
constexpr SurfaceFormatEntry surface_formats[] = {
    // FormatInvalid (0)
    {0, 0, vk::Format::eUndefined, A},
    {0, 1, vk::Format::eUndefined, A},
    {0, 2, vk::Format::eUndefined, B},
    {0, 3, vk::Format::eUndefined, B},
    {0, 4, vk::Format::eUndefined, A},
    {0, 5, vk::Format::eUndefined, A},
    {0, 6, vk::Format::eUndefined, B},
    {0, 7, vk::Format::eUndefined, A},
    {0, 9, vk::Format::eUndefined, C},
    {0, 10, vk::Format::eUndefined, D},
    {0, 11, vk::Format::eUndefined, D},
    {0, 12, vk::Format::eUndefined, D},
    {0, 13, vk::Format::eUndefined, D},
    // Format8 (1)
    {1, 0, vk::Format::eR8Unorm, A},
    {1, 1, vk::Format::eR8Snorm, A},
    {1, 4, vk::Format::eR8Uint, A},
    {1, 5, vk::Format::eR8Sint, A},
    {1, 9, vk::Format::eR8Srgb, C},
    // Format16 (2)
    {2, 0, vk::Format::eR16Unorm, A},
    {2, 1, vk::Format::eR16Snorm, A},
    {2, 4, vk::Format::eR16Uint, A},
    {2, 5, vk::Format::eR16Sint, A},
    {2, 7, vk::Format::eR16Sfloat, A},
    // Format8_8 (3)
    {3, 0, vk::Format::eR8G8Unorm, A},
    {3, 1, vk::Format::eR8G8Snorm, A},
    {3, 4, vk::Format::eR8G8Uint, A},
    {3, 5, vk::Format::eR8G8Sint, A},
    {3, 9, vk::Format::eR8G8Srgb, C},
    // Format32 (4)
    {4, 4, vk::Format::eR32Uint, A},
    {4, 5, vk::Format::eR32Sint, A},
    {4, 7, vk::Format::eR32Sfloat, A},
    // Format16_16 (5)
    {5, 0, vk::Format::eR16G16Unorm, A},
    {5, 1, vk::Format::eR16G16Snorm, A},
    {5, 4, vk::Format::eR16G16Uint, A},
    {5, 5, vk::Format::eR16G16Sint, A},
    {5, 7, vk::Format::eR16G16Sfloat, A},
    // Format10_11_11 (6)
    {6, 7, vk::Format::eB10G11R11UfloatPack32, A},
    // Format2_10_10_10 (9)
    {9, 0, vk::Format::eA2B10G10R10UnormPack32, A},
    {9, 1, vk::Format::eA2B10G10R10SnormPack32, A},
    {9, 4, vk::Format::eA2B10G10R10UintPack32, A},
    {9, 5, vk::Format::eA2B10G10R10SintPack32, A},
    // Format8_8_8_8 (10)
    {10, 0, vk::Format::eR8G8B8A8Unorm, A},
    {10, 1, vk::Format::eR8G8B8A8Snorm, A},
    {10, 4, vk::Format::eR8G8B8A8Uint, A},
    {10, 5, vk::Format::eR8G8B8A8Sint, A},
    {10, 9, vk::Format::eR8G8B8A8Srgb, C},
    // Format32_32 (11)
    {11, 4, vk::Format::eR32G32Uint, A},
    {11, 5, vk::Format::eR32G32Sint, A},
    {11, 7, vk::Format::eR32G32Sfloat, A},
    // Format16_16_16_16 (12)
    {12, 0, vk::Format::eR16G16B16A16Unorm, A},
    {12, 1, vk::Format::eR16G16B16A16Snorm, A},
    {12, 4, vk::Format::eR16G16B16A16Uint, A},
    {12, 5, vk::Format::eR16G16B16A16Sint, A},
    {12, 6, vk::Format::eR16G16B16A16Snorm, B},
    {12, 7, vk::Format::eR16G16B16A16Sfloat, A},
    // Format32_32_32 (13)
    {13, 4, vk::Format::eR32G32B32Uint, B},
    {13, 5, vk::Format::eR32G32B32Sint, B},
    {13, 7, vk::Format::eR32G32B32Sfloat, B},
    // Format32_32_32_32 (14)
    {14, 4, vk::Format::eR32G32B32A32Uint, A},
    {14, 5, vk::Format::eR32G32B32A32Sint, A},
    {14, 7, vk::Format::eR32G32B32A32Sfloat, A},
    // Format5_6_5 (16)
    {16, 0, vk::Format::eR5G6B5UnormPack16, E},
    // Format1_5_5_5 (17)
    {17, 0, vk::Format::eA1R5G5B5UnormPack16, E},
    // Format5_5_5_1 (18)
    {18, 0, vk::Format::eR5G5B5A1UnormPack16, E},
    // Format4_4_4_4 (19)
    {19, 0, vk::Format::eB4G4R4A4UnormPack16, E},
    // Format5_9_9_9 (34)
    {34, 7, vk::Format::eE5B9G9R9UfloatPack32, D},
    // FormatBc1 (35)
    {35, 0, vk::Format::eBc1RgbaUnormBlock, D},
    {35, 9, vk::Format::eBc1RgbaSrgbBlock, D},
    // FormatBc2 (36)
    {36, 0, vk::Format::eBc2UnormBlock, D},
    {36, 9, vk::Format::eBc2SrgbBlock, D},
    // FormatBc3 (37)
    {37, 0, vk::Format::eBc3UnormBlock, D},
    {37, 9, vk::Format::eBc3SrgbBlock, D},
    // FormatBc4 (38)
    {38, 0, vk::Format::eBc4UnormBlock, D},
    {38, 1, vk::Format::eBc4SnormBlock, D},
    // FormatBc5 (39)
    {39, 0, vk::Format::eBc5UnormBlock, D},
    {39, 1, vk::Format::eBc5SnormBlock, D},
    // FormatBc6 (40)
    {40, 0, vk::Format::eBc6HUfloatBlock, D},
    {40, 1, vk::Format::eBc6HSfloatBlock, D},
    // FormatBc7 (41)
    {41, 0, vk::Format::eBc7UnormBlock, D},
    {41, 9, vk::Format::eBc7SrgbBlock, D},
};

// Rows are depth code, stencil code, host format and features. Stencil without depth (0, 1) still
// gets a combined format, so such an image has a depth aspect as well. Depth code 2 has no row.
constexpr DepthFormatEntry depth_formats[] = {
    {0, 0, vk::Format::eUndefined, DEPTH},
    {0, 1, vk::Format::eD32SfloatS8Uint, DEPTH},
    {1, 0, vk::Format::eD16Unorm, DEPTH},
    {1, 1, vk::Format::eD16UnormS8Uint, DEPTH},
    {3, 0, vk::Format::eD32Sfloat, DEPTH},
    {3, 1, vk::Format::eD32SfloatS8Uint, DEPTH},
};

// The two sizes bound the codes that the table can be indexed with; TrySurfaceFormat checks
// against them before it looks anything up.
constexpr u32 NumDataFormats = 64;
constexpr u32 NumNumberFormats = 16;
using SurfaceFormatTable = std::array<std::array<vk::Format, NumNumberFormats>, NumDataFormats>;

// [data format][number format]; later list entries win, pairs not listed stay Undefined.
constexpr SurfaceFormatTable MakeSurfaceFormatTable() {
    // Runs during compilation, so a list entry whose codes lie outside the table stops the build
    // instead of writing past it.
    SurfaceFormatTable table{};
    for (auto& row : table) {
        row.fill(vk::Format::eUndefined);
    }
    for (const SurfaceFormatEntry& entry : surface_formats) {
        table[entry.data_format][entry.number_format] = entry.vk_format;
    }
    return table;
}

constexpr SurfaceFormatTable surface_format_table = MakeSurfaceFormatTable();
// 64 data formats times 16 number formats times 4 bytes per vk::Format is 4096.
static_assert(sizeof(surface_format_table) == 4096);

// The raw register code of an enum value, for table lookups, range checks and log messages.
template <typename Enum>
u32 CodeOf(Enum value) {
    return static_cast<u32>(value);
}

} // namespace

// Exposes the list rather than the table, since the feature sets are kept only in the list. The
// span views static data and stays valid for the whole run.
std::span<const SurfaceFormatEntry> SurfaceFormats() {
    return surface_formats;
}

std::span<const DepthFormatEntry> DepthFormats() {
    return depth_formats;
}

// The switch has no default label, so that a compiler can warn about an enumerator left out. A
// value outside the enum falls through to UNREACHABLE_MSG, after which nothing is returned; the
// other switches here that end this way work alike.
vk::StencilOp StencilOp(AmdGpu::StencilFunc op) {
    using S = AmdGpu::StencilFunc;
    switch (op) {
    case S::Keep:
        return vk::StencilOp::eKeep;
    case S::Zero:
        return vk::StencilOp::eZero;
    // Vulkan has no operation that sets all stencil bits, so this one writes the reference value:
    // the result matches only where the reference is itself all ones.
    case S::Ones:
        LOG_WARNING("Render.Vulkan", "Unsupported stencil op {}, using Replace.", CodeOf(op));
        return vk::StencilOp::eReplace;
    // Both give eReplace, so a caller that has to tell the two apart must look at the original op.
    case S::ReplaceTest:
    case S::ReplaceOp:
        return vk::StencilOp::eReplace;
    case S::AddClamp:
        return vk::StencilOp::eIncrementAndClamp;
    case S::SubClamp:
        return vk::StencilOp::eDecrementAndClamp;
    case S::Invert:
        return vk::StencilOp::eInvert;
    case S::AddWrap:
        return vk::StencilOp::eIncrementAndWrap;
    case S::SubWrap:
        return vk::StencilOp::eDecrementAndWrap;
    // Vulkan's only bitwise stencil operation is the inversion, so these six leave the stencil
    // value as it was.
    case S::And:
    case S::Or:
    case S::Xor:
    case S::Nand:
    case S::Nor:
    case S::Xnor:
        LOG_WARNING("Render.Vulkan", "Unsupported bitwise stencil op {}, using Keep.", CodeOf(op));
        return vk::StencilOp::eKeep;
    }
    UNREACHABLE_MSG("Unknown stencil op: {}", CodeOf(op));
}

// The compare encoding lists the functions in Vulkan's order.
vk::CompareOp CompareOp(AmdGpu::CompareFunc func) {
    // The cast below is valid only for codes 0 to 7, which run from eNever to eAlways; code 1, for
    // example, becomes eLess and code 3 eLessOrEqual.
    if (CodeOf(func) >= 8) {
        UNREACHABLE_MSG("Unknown compare function: {}", CodeOf(func));
    }
    return static_cast<vk::CompareOp>(CodeOf(func));
}

// The depth test shares the encoding of the general compare function, and with it the range check.
vk::CompareOp DepthCompare(AmdGpu::DepthCompare comp) {
    return CompareOp(comp);
}

// Callers should ask IsDrawablePrimitive first: the two types it rejects, None and LineLoop, are
// the ones that reach UNREACHABLE_MSG here.
vk::PrimitiveTopology PrimitiveType(AmdGpu::PrimitiveType type) {
    using P = AmdGpu::PrimitiveType;
    switch (type) {
    case P::PointList:
        return vk::PrimitiveTopology::ePointList;
    case P::LineList:
        return vk::PrimitiveTopology::eLineList;
    case P::LineStrip:
        return vk::PrimitiveTopology::eLineStrip;
    case P::TriangleList:
        return vk::PrimitiveTopology::eTriangleList;
    case P::TriangleFan:
        return vk::PrimitiveTopology::eTriangleFan;
    case P::TriangleStrip:
        return vk::PrimitiveTopology::eTriangleStrip;
    // Vulkan has no rectangle or quad lists, so they go in as patches. It accepts patch lists only
    // in pipelines with tessellation stages, so a pipeline for these two needs such stages even
    // when the guest uses none.
    case P::PatchPrimitive:
    case P::RectList:
    case P::QuadList:
        return vk::PrimitiveTopology::ePatchList;
    case P::AdjLineList:
        return vk::PrimitiveTopology::eLineListWithAdjacency;
    case P::AdjLineStrip:
        return vk::PrimitiveTopology::eLineStripWithAdjacency;
    case P::AdjTriangleList:
        return vk::PrimitiveTopology::eTriangleListWithAdjacency;
    case P::AdjTriangleStrip:
        return vk::PrimitiveTopology::eTriangleStripWithAdjacency;
    // A quad strip supplies its vertices in the same zigzag order as a triangle strip, so the
    // strip covers the same quads, each split into two triangles.
    case P::QuadStrip:
        LOG_WARNING("Render.Vulkan", "Unimplemented primitive type, using TriangleStrip.");
        return vk::PrimitiveTopology::eTriangleStrip;
    // A fan around the first vertex fills a convex polygon with the vertices in their given order.
    case P::Polygon:
        return vk::PrimitiveTopology::eTriangleFan;
    case P::None:
    case P::LineLoop:
        break;
    }
    UNREACHABLE_MSG("Unimplemented primitive type: {}", CodeOf(type));
}

// Whether face culling is to be applied to the type. Points and lines have no facing, and
// rectangle lists are exempt although they are drawn as patches like quad lists, which are not.
bool IsPrimitiveCulled(AmdGpu::PrimitiveType type) {
    using P = AmdGpu::PrimitiveType;
    switch (type) {
    case P::TriangleList:
    case P::TriangleFan:
    case P::TriangleStrip:
    case P::PatchPrimitive:
    case P::AdjTriangleList:
    case P::AdjTriangleStrip:
    case P::QuadList:
    case P::QuadStrip:
    case P::Polygon:
        return true;
    case P::None:
    case P::PointList:
    case P::LineList:
    case P::LineStrip:
    case P::AdjLineList:
    case P::AdjLineStrip:
    case P::RectList:
    case P::LineLoop:
        return false;
    }
    UNREACHABLE_MSG("Unknown primitive type: {}", CodeOf(type));
}

// Accepts exactly the types that PrimitiveType can translate, so the two switches have to be
// changed together. Unlike the others it answers false for an unknown value instead of treating it
// as unreachable.
bool IsDrawablePrimitive(AmdGpu::PrimitiveType type) {
    using P = AmdGpu::PrimitiveType;
    switch (type) {
    case P::PointList:
    case P::LineList:
    case P::LineStrip:
    case P::TriangleList:
    case P::TriangleFan:
    case P::TriangleStrip:
    case P::PatchPrimitive:
    case P::AdjLineList:
    case P::AdjLineStrip:
    case P::AdjTriangleList:
    case P::AdjTriangleStrip:
    case P::RectList:
    case P::QuadList:
    case P::QuadStrip:
    case P::Polygon:
        return true;
    case P::None:
    case P::LineLoop:
        break;
    }
    return false;
}

vk::PolygonMode PolygonMode(AmdGpu::PolygonMode mode) {
    switch (mode) {
    case AmdGpu::PolygonMode::Point:
        return vk::PolygonMode::ePoint;
    case AmdGpu::PolygonMode::Line:
        return vk::PolygonMode::eLine;
    case AmdGpu::PolygonMode::Fill:
        return vk::PolygonMode::eFill;
    }
    UNREACHABLE_MSG("Unknown polygon mode: {}", CodeOf(mode));
}

// FrontAndBack discards all triangles but not points or lines. Which side counts as front is
// decided separately, by FrontFace.
vk::CullModeFlags CullMode(AmdGpu::CullMode mode) {
    switch (mode) {
    case AmdGpu::CullMode::None:
        return vk::CullModeFlagBits::eNone;
    case AmdGpu::CullMode::Front:
        return vk::CullModeFlagBits::eFront;
    case AmdGpu::CullMode::Back:
        return vk::CullModeFlagBits::eBack;
    case AmdGpu::CullMode::FrontAndBack:
        return vk::CullModeFlagBits::eFrontAndBack;
    }
    UNREACHABLE_MSG("Unknown cull mode: {}", CodeOf(mode));
}

vk::FrontFace FrontFace(AmdGpu::FrontFace face) {
    switch (face) {
    case AmdGpu::FrontFace::CounterClockwise:
        return vk::FrontFace::eCounterClockwise;
    case AmdGpu::FrontFace::Clockwise:
        return vk::FrontFace::eClockwise;
    }
    UNREACHABLE_MSG("Unknown front face: {}", CodeOf(face));
}

// The mapping is one to one. The four Src1 factors read the fragment shader's second colour output
// and need the device's dualSrcBlend feature, while the constant ones use the pipeline's blend
// constants.
vk::BlendFactor BlendFactor(AmdGpu::BlendControl::BlendFactor factor) {
    using B = AmdGpu::BlendControl::BlendFactor;
    switch (factor) {
    case B::Zero:
        return vk::BlendFactor::eZero;
    case B::One:
        return vk::BlendFactor::eOne;
    case B::SrcColor:
        return vk::BlendFactor::eSrcColor;
    case B::OneMinusSrcColor:
        return vk::BlendFactor::eOneMinusSrcColor;
    case B::SrcAlpha:
        return vk::BlendFactor::eSrcAlpha;
    case B::OneMinusSrcAlpha:
        return vk::BlendFactor::eOneMinusSrcAlpha;
    case B::DstAlpha:
        return vk::BlendFactor::eDstAlpha;
    case B::OneMinusDstAlpha:
        return vk::BlendFactor::eOneMinusDstAlpha;
    case B::DstColor:
        return vk::BlendFactor::eDstColor;
    case B::OneMinusDstColor:
        return vk::BlendFactor::eOneMinusDstColor;
    case B::SrcAlphaSaturate:
        return vk::BlendFactor::eSrcAlphaSaturate;
    case B::ConstantColor:
        return vk::BlendFactor::eConstantColor;
    case B::OneMinusConstantColor:
        return vk::BlendFactor::eOneMinusConstantColor;
    case B::Src1Color:
        return vk::BlendFactor::eSrc1Color;
    case B::OneMinusSrc1Color:
        return vk::BlendFactor::eOneMinusSrc1Color;
    case B::Src1Alpha:
        return vk::BlendFactor::eSrc1Alpha;
    case B::OneMinusSrc1Alpha:
        return vk::BlendFactor::eOneMinusSrc1Alpha;
    case B::ConstantAlpha:
        return vk::BlendFactor::eConstantAlpha;
    case B::OneMinusConstantAlpha:
        return vk::BlendFactor::eOneMinusConstantAlpha;
    }
    UNREACHABLE_MSG("Unknown blend factor: {}", CodeOf(factor));
}

// Has to name the same four Src1 factors that BlendFactor translates; a second-source factor
// missing here would go unnoticed by callers that prepare for dual-source blending.
bool IsDualSourceBlendFactor(AmdGpu::BlendControl::BlendFactor factor) {
    using B = AmdGpu::BlendControl::BlendFactor;
    return factor == B::Src1Color || factor == B::OneMinusSrc1Color || factor == B::Src1Alpha ||
           factor == B::OneMinusSrc1Alpha;
}

// For eMin and eMax Vulkan ignores the blend factors and compares the unscaled source and
// destination.
vk::BlendOp BlendOp(AmdGpu::BlendControl::BlendFunc func) {
    using F = AmdGpu::BlendControl::BlendFunc;
    switch (func) {
    case F::Add:
        return vk::BlendOp::eAdd;
    case F::Subtract:
        return vk::BlendOp::eSubtract;
    case F::Min:
        return vk::BlendOp::eMin;
    case F::Max:
        return vk::BlendOp::eMax;
    case F::ReverseSubtract:
        return vk::BlendOp::eReverseSubtract;
    }
    UNREACHABLE_MSG("Unknown blend op: {}", CodeOf(func));
}

// All sixteen Vulkan logic operations can be returned; eXor is the only one reached from two
// encodings.
vk::LogicOp LogicOp(AmdGpu::ColorControl::LogicOp op) {
    using L = AmdGpu::ColorControl::LogicOp;
    switch (op) {
    case L::Clear:
        return vk::LogicOp::eClear;
    case L::Nor:
        return vk::LogicOp::eNor;
    case L::AndInverted:
        return vk::LogicOp::eAndInverted;
    case L::CopyInverted:
        return vk::LogicOp::eCopyInverted;
    case L::AndReverse:
        return vk::LogicOp::eAndReverse;
    case L::Invert:
        return vk::LogicOp::eInvert;
    // Vulkan has no pattern operand, so the source colour takes its place.
    case L::PatternXor:
        LOG_WARNING("Render.Vulkan", "Unimplemented logic op {:#x}, using closest equivalent",
                    CodeOf(op));
        return vk::LogicOp::eXor;
    case L::Xor:
        return vk::LogicOp::eXor;
    case L::Nand:
        return vk::LogicOp::eNand;
    case L::And:
        return vk::LogicOp::eAnd;
    case L::Equiv:
        return vk::LogicOp::eEquivalent;
    case L::NoOp:
        return vk::LogicOp::eNoOp;
    case L::OrInverted:
        return vk::LogicOp::eOrInverted;
    case L::Copy:
        return vk::LogicOp::eCopy;
    case L::OrReverse:
        return vk::LogicOp::eOrReverse;
    case L::Or:
        return vk::LogicOp::eOr;
    case L::Set:
        return vk::LogicOp::eSet;
    }
    UNREACHABLE_MSG("Unknown logic op {}", CodeOf(op));
}

// The border modes take their colour from the sampler's border colour, and eMirrorClampToEdge
// needs the samplerMirrorClampToEdge feature or its extension.
vk::SamplerAddressMode ClampMode(AmdGpu::ClampMode mode) {
    using C = AmdGpu::ClampMode;
    // Logs the guest's mode and passes the host mode through, so an inexact case still reads as a
    // single return.
    const auto closest = [mode](vk::SamplerAddressMode host) {
        LOG_WARNING("Render.Vulkan", "Unimplemented clamp mode {}, using closest equivalent.",
                    CodeOf(mode));
        return host;
    };
    switch (mode) {
    case C::Wrap:
        return vk::SamplerAddressMode::eRepeat;
    case C::Mirror:
        return vk::SamplerAddressMode::eMirroredRepeat;
    case C::ClampLastTexel:
        return vk::SamplerAddressMode::eClampToEdge;
    case C::MirrorOnceLastTexel:
        return vk::SamplerAddressMode::eMirrorClampToEdge;
    // Vulkan has no half-border addressing; the full border mode differs in how edge texels blend
    // with the border colour.
    case C::ClampHalfBorder:
        return closest(vk::SamplerAddressMode::eClampToBorder);
    // Vulkan's only mirror-once mode clamps to the edge, so this mode and MirrorOnceBorder lose
    // their border colour.
    case C::MirrorOnceHalfBorder:
        return closest(vk::SamplerAddressMode::eMirrorClampToEdge);
    case C::ClampBorder:
        return vk::SamplerAddressMode::eClampToBorder;
    case C::MirrorOnceBorder:
        return closest(vk::SamplerAddressMode::eMirrorClampToEdge);
    }
    UNREACHABLE_MSG("Unknown clamp mode: {}", CodeOf(mode));
}

// The anisotropic variants yield only their base filter; anisotropy itself is a separate sampler
// setting that the caller has to make.
vk::Filter Filter(AmdGpu::Filter filter) {
    switch (filter) {
    case AmdGpu::Filter::Point:
    case AmdGpu::Filter::AnisoPoint:
        return vk::Filter::eNearest;
    case AmdGpu::Filter::Bilinear:
    case AmdGpu::Filter::AnisoLinear:
        return vk::Filter::eLinear;
    }
    UNREACHABLE_MSG("Unknown filter: {}", CodeOf(filter));
}

// The result takes effect only through a vk::SamplerReductionModeCreateInfo chained to the
// sampler's create info. Min and max return the smallest or largest texel of the footprint instead
// of a weighted mean.
vk::SamplerReductionMode FilterMode(AmdGpu::FilterMode mode) {
    switch (mode) {
    case AmdGpu::FilterMode::Blend:
        return vk::SamplerReductionMode::eWeightedAverage;
    case AmdGpu::FilterMode::Min:
        return vk::SamplerReductionMode::eMin;
    case AmdGpu::FilterMode::Max:
        return vk::SamplerReductionMode::eMax;
    }
    UNREACHABLE_MSG("Unknown filter mode: {}", CodeOf(mode));
}

vk::SamplerMipmapMode MipFilter(AmdGpu::MipFilter filter) {
    switch (filter) {
    // Vulkan cannot switch mipmapping off by this mode, so None looks like Point here, and holding
    // a sampler to one level is up to its LOD range.
    case AmdGpu::MipFilter::None:
    case AmdGpu::MipFilter::Point:
        return vk::SamplerMipmapMode::eNearest;
    case AmdGpu::MipFilter::Linear:
        return vk::SamplerMipmapMode::eLinear;
    }
    UNREACHABLE_MSG("Unknown mip filter: {}", CodeOf(filter));
}

vk::BorderColor BorderColor(AmdGpu::BorderColor color) {
    switch (color) {
    case AmdGpu::BorderColor::TransparentBlack:
        return vk::BorderColor::eFloatTransparentBlack;
    case AmdGpu::BorderColor::OpaqueBlack:
        return vk::BorderColor::eFloatOpaqueBlack;
    case AmdGpu::BorderColor::OpaqueWhite:
        return vk::BorderColor::eFloatOpaqueWhite;
    // Needs the custom border colour extension, with the colour itself chained to the sampler's
    // create info; the other three are complete as they stand.
    case AmdGpu::BorderColor::Custom:
        return vk::BorderColor::eFloatCustomEXT;
    }
    UNREACHABLE_MSG("Unknown border color: {}", CodeOf(color));
}

// Never returns eIdentity, so the component mapping built from it spells out the source of each
// channel.
vk::ComponentSwizzle ComponentSwizzle(AmdGpu::CompSwizzle comp_swizzle) {
    using S = AmdGpu::CompSwizzle;
    switch (comp_swizzle) {
    case S::Zero:
        return vk::ComponentSwizzle::eZero;
    case S::One:
        return vk::ComponentSwizzle::eOne;
    case S::Red:
        return vk::ComponentSwizzle::eR;
    case S::Green:
        return vk::ComponentSwizzle::eG;
    case S::Blue:
        return vk::ComponentSwizzle::eB;
    case S::Alpha:
        return vk::ComponentSwizzle::eA;
    }
    UNREACHABLE_MSG("Unknown component swizzle: {}", CodeOf(comp_swizzle));
}

vk::ComponentMapping ComponentMapping(AmdGpu::CompMapping comp_mapping) {
    return {ComponentSwizzle(comp_mapping.r), ComponentSwizzle(comp_mapping.g),
            ComponentSwizzle(comp_mapping.b), ComponentSwizzle(comp_mapping.a)};
}

// The lookup for callers that can cope with a missing format: eUndefined means that the pair is
// out of range, not listed or listed without a host format. Codes (10, 9) give eR8G8B8A8Srgb,
// while (10, 7) gives eUndefined.
vk::Format TrySurfaceFormat(DataFormat data_format, NumberFormat num_format) {
    const u32 data = CodeOf(data_format);
    const u32 num = CodeOf(num_format);
    // The codes come from guest data and can exceed the table, so they are checked before they are
    // used as indices.
    if (data >= NumDataFormats || num >= NumNumberFormats) {
        return vk::Format::eUndefined;
    }
    return surface_format_table[data][num];
}

vk::Format SurfaceFormat(DataFormat data_format, NumberFormat num_format) {
    const vk::Format format = TrySurfaceFormat(data_format, num_format);
    // An undefined result is accepted only for FormatInvalid, whose rows map to eUndefined on
    // purpose; for other data formats it means that the list lacks the pair.
    ASSERT_MSG(format != vk::Format::eUndefined || data_format == DataFormat::FormatInvalid,
               "Unknown data_format={} and num_format={}", CodeOf(data_format), CodeOf(num_format));
    return format;
}

vk::Format DepthFormat(AmdGpu::DepthBuffer::ZFormat z_format,
                       AmdGpu::DepthBuffer::StencilFormat stencil_format) {
    // A linear search is enough for a handful of rows; each pair of codes occurs once, so their
    // order does not matter.
    for (const DepthFormatEntry& entry : depth_formats) {
        if (entry.z_format == CodeOf(z_format) && entry.stencil_format == CodeOf(stencil_format)) {
            return entry.vk_format;
        }
    }
    ASSERT_MSG(false, "Unknown z_format={} and stencil_format={}", CodeOf(z_format),
               CodeOf(stencil_format));
    return vk::Format::eUndefined;
}

// Finds the depth format with the same bits per texel as a colour format. A 32-bit integer format
// is accepted as well, since its texels have the width of a depth float.
vk::Format PromoteFormatToDepth(vk::Format format) {
    switch (format) {
    case vk::Format::eR32Sfloat:
    case vk::Format::eR32Uint:
        return vk::Format::eD32Sfloat;
    case vk::Format::eR16Unorm:
        return vk::Format::eD16Unorm;
    default:
        UNREACHABLE_MSG("Unexpected depth format {}", vk::to_string(format));
    }
}

vk::SampleCountFlagBits RawNumSamples(u32 num_samples) {
    switch (num_samples) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
        // Vulkan's flag bits have the value of the count they stand for (e8 is 8), so the cast is
        // exact for the powers of two listed above; 0 and 3 are rejected.
        return static_cast<vk::SampleCountFlagBits>(num_samples);
    default:
        UNREACHABLE_MSG("Unknown number of samples: {}", num_samples);
    }
}

// Gives the requested count or else the next lower supported one. With 8 requested and only 1 and
// 4 supported, 8 fails, the loop tries 4 and returns e4.
vk::SampleCountFlagBits NumSamples(u32 num_samples, vk::SampleCountFlags supported) {
    const auto is_supported = [supported](u32 n) {
        // The single-bit test keeps counts such as 6 from passing: 6 & 4 is non-zero, so the mask
        // alone would take 6 as supported on a device with 4 samples.
        return std::has_single_bit(n) &&
               (static_cast<VkSampleCountFlags>(supported) & static_cast<VkSampleCountFlags>(n)) != 0;
    };
    // Counts below 2 skip the support test. One sample is returned as is, and zero ends in
    // RawNumSamples as an unknown count.
    if (num_samples < 2 || is_supported(num_samples)) {
        return RawNumSamples(num_samples);
    }
    for (u32 n = num_samples / 2; n > 1; n /= 2) {
        if (is_supported(n)) {
            return RawNumSamples(n);
        }
    }
    // Reached when no halved count above 1 is supported; a single sample is the fallback that is
    // not looked up in the mask.
    return vk::SampleCountFlagBits::e1;
}

namespace {

using ClearWords = std::array<u32, 4>;

// Which column of the clear decode a number format reads.
enum class ClearColumn { Unorm, Srgb, Snorm, Integer, Float, None };

// Several number formats can share a column; those without one yield None, which DecodeByColumn
// reports as unsupported.
ClearColumn ClearColumnOf(NumberFormat num_format) {
    switch (num_format) {
    case NumberFormat::Unorm:
        return ClearColumn::Unorm;
    case NumberFormat::Srgb:
        return ClearColumn::Srgb;
    case NumberFormat::Snorm:
    case NumberFormat::SnormNz:
        return ClearColumn::Snorm;
    case NumberFormat::Uint:
    case NumberFormat::Sint:
        return ClearColumn::Integer;
    case NumberFormat::Float:
        return ClearColumn::Float;
    default:
        return ClearColumn::None;
    }
}

// One component's place in the clear words. A shift of 32 or more reaches into word 1, so {48, 16}
// is the upper half of that word.
struct ClearField {
    u8 shift; // in the 64-bit pair of clear words, word 0 low
    u8 bits;
};

// How the float column reads a field: Half widens 16 bits to a 32-bit float, Word takes 32 bits
// that already are one, and None marks formats without a float form.
enum class ClearFloat { None, Half, Word };

// Formats whose clear decode depends on the number format.
struct ClearLayout {
    DataFormat format;
    // Only this many fields are decoded; components beyond it keep the defaults that the caller
    // filled in.
    u32 count;
    std::array<ClearField, 4> fields;
    bool normalized;        // Unorm and Snorm columns apply
    bool srgb_as_unorm;     // Srgb reads as Unorm, colour fields decoded to linear; else unsupported
    bool integer_whole_w0;  // the integer column takes all of word 0 as r
    ClearFloat float_kind;
};

// Field positions shared by the layouts below: bytes of word 0, then 16-bit halves and whole
// 32-bit words across both clear words.
constexpr ClearField B0{0, 8}, B1{8, 8}, B2{16, 8}, B3{24, 8};
constexpr ClearField H0{0, 16}, H1{16, 16}, H2{32, 16}, H3{48, 16};
constexpr ClearField W0{0, 32}, W1{32, 32};

// Fields are listed from the lowest bit up, before the component swap. For Format8_8 in Unorm a
// word 0 of 0xFF80 gives r = 128/255 and g = 1, with b and a left at their defaults.
// Format32_32_32_32 has four components but only two clear words, so r, g and b all read word 0
// and a reads word 1.
constexpr ClearLayout clear_layouts[] = {
    {DataFormat::Format8, 1, {B0}, true, true, true, ClearFloat::None},
    {DataFormat::Format16, 1, {H0}, true, false, true, ClearFloat::Half},
    {DataFormat::Format8_8, 2, {B0, B1}, true, true, false, ClearFloat::None},
    {DataFormat::Format32, 1, {W0}, false, false, false, ClearFloat::Word},
    {DataFormat::Format16_16, 2, {H0, H1}, true, false, false, ClearFloat::Half},
    {DataFormat::Format10_10_10_2, 4, {{{0, 2}, {2, 10}, {12, 10}, {22, 10}}}, true, false, false,
     ClearFloat::None},
    {DataFormat::Format2_10_10_10, 4, {{{0, 10}, {10, 10}, {20, 10}, {30, 2}}}, true, false, false,
     ClearFloat::None},
    {DataFormat::Format8_8_8_8, 4, {B0, B1, B2, B3}, true, true, false, ClearFloat::None},
    {DataFormat::Format32_32, 2, {W0, W1}, false, false, false, ClearFloat::Word},
    {DataFormat::Format16_16_16_16, 4, {H0, H1, H2, H3}, true, false, false, ClearFloat::Half},
    {DataFormat::Format32_32_32_32, 4, {W0, W0, W0, W1}, false, false, false, ClearFloat::Word},
};

// The bits of the float, not its rounded value: 1.0f becomes 0x3F800000. This lets float and
// integer results share one array of words.
u32 FloatWord(f32 value) {
    return std::bit_cast<u32>(value);
}

// Chooses the conversion by field width. The default stands for 16 bits; 32-bit fields never get
// here, because their layouts are not marked as normalized.
f32 UnormOf(u32 value, u32 bits) {
    switch (bits) {
    case 2:
        return NumberUtils::U2ToUnorm(static_cast<u8>(value));
    case 4:
        return NumberUtils::U4ToUnorm(static_cast<u8>(value));
    case 5:
        return NumberUtils::U5ToUnorm(static_cast<u8>(value));
    case 6:
        return NumberUtils::U6ToUnorm(static_cast<u8>(value));
    case 8:
        return NumberUtils::U8ToUnorm(static_cast<u8>(value));
    case 10:
        return NumberUtils::U10ToUnorm(static_cast<u16>(value));
    default:
        return NumberUtils::U16ToUnorm(static_cast<u16>(value));
    }
}

// The linear value of an sRGB-encoded one, so that a clear of an sRGB surface, which Vulkan encodes,
// writes the clear word's own bits.
f32 LinearOfSrgb(f32 encoded) {
    // The inverse of the sRGB encoding, with its linear part near black. A byte of 128 is 0.502
    // encoded and about 0.216 linear, which the surface's own encoding turns back into 128.
    return encoded <= 0.04045f ? encoded / 12.92f
                               : std::pow((encoded + 0.055f) / 1.055f, 2.4f);
}

// The field read as a two's-complement number of its own width.
f32 SnormOf(u32 value, u32 bits) {
    // Moves the field's top bit into bit 31 and shifts back arithmetically, which copies the sign
    // downwards. For 8 bits, 0x81 becomes 0x81000000 and then -127.
    const s32 signed_value = static_cast<s32>(value << (32 - bits)) >> (32 - bits);
    switch (bits) {
    case 2:
        return NumberUtils::S2ToSnorm(static_cast<s8>(signed_value));
    case 8:
        return NumberUtils::S8ToSnorm(static_cast<s8>(signed_value));
    case 10:
        return NumberUtils::S10ToSnorm(static_cast<s16>(signed_value));
    default:
        return NumberUtils::S16ToSnorm(static_cast<s16>(signed_value));
    }
}

// Decodes by the layout's column; false when the column is unsupported for the format.
bool DecodeByColumn(const ClearLayout& layout, ClearColumn column, u32 w0, u32 w1,
                    ClearWords& out) {
    // Joining the words first lets a field be taken from either of them with a single shift.
    const u64 pair = u64{w1} << 32 | w0;
    for (u32 i = 0; i < layout.count; ++i) {
        const ClearField f = layout.fields[i];
        // The mask is built in 64 bits because a 32-bit field would otherwise shift a 32-bit one
        // by its full width, which is undefined.
        const u32 value = static_cast<u32>((pair >> f.shift) & ((u64{1} << f.bits) - 1));
        switch (column) {
        case ClearColumn::Srgb:
            if (!layout.srgb_as_unorm) {
                return false;
            }
            // Alpha is never encoded.
            out[i] = FloatWord(i < 3 ? LinearOfSrgb(UnormOf(value, f.bits)) : UnormOf(value, f.bits));
            break;
        case ClearColumn::Unorm:
            if (!layout.normalized) {
                return false;
            }
            out[i] = FloatWord(UnormOf(value, f.bits));
            break;
        case ClearColumn::Snorm:
            if (!layout.normalized) {
                return false;
            }
            out[i] = FloatWord(SnormOf(value, f.bits));
            break;
        case ClearColumn::Integer:
            // Integers are stored as they are, without conversion to float, since an integer
            // surface reads the clear value's integer members.
            out[i] = layout.integer_whole_w0 ? w0 : value;
            break;
        case ClearColumn::Float:
            if (layout.float_kind == ClearFloat::None) {
                return false;
            }
            // A 32-bit float field already holds the bits wanted, so only halves are converted.
            out[i] = layout.float_kind == ClearFloat::Half
                         ? FloatWord(NumberUtils::Uf16ToF32(static_cast<u16>(value)))
                         : value;
            break;
        case ClearColumn::None:
            return false;
        }
    }
    return true;
}

// Formats decoded the same way for every number format; false for any other format.
bool DecodePacked(DataFormat format, u32 w0, ClearWords& out) {
    // Takes `count` bits from `shift` on. The 32-bit mask is sufficient, as the widest field asked
    // for here has 11 bits.
    const auto bits = [w0](u32 shift, u32 count) { return (w0 >> shift) & ((1u << count) - 1); };
    const auto unorm = [](u32 value, u32 width) { return FloatWord(UnormOf(value, width)); };
    const auto uf11 = [](u32 value) { return FloatWord(NumberUtils::Uf11ToF32(static_cast<u16>(value))); };
    const auto uf10 = [](u32 value) { return FloatWord(NumberUtils::Uf10ToF32(static_cast<u16>(value))); };
    switch (format) {
    // These unsigned small floats have no alpha, so out[3] is written back to keep the caller's
    // default. Components run from bit 0 up: 11, 11 and 10 bits here, and 10, 11 and 11 in the
    // next case.
    case DataFormat::Format10_11_11:
        out = {uf11(bits(0, 11)), uf11(bits(11, 11)), uf10(bits(22, 10)), out[3]};
        return true;
    case DataFormat::Format11_11_10:
        out = {uf10(bits(0, 10)), uf11(bits(10, 11)), uf11(bits(21, 11)), out[3]};
        return true;
    // For example, a word of 0x07E0 has only the middle six bits set, giving 63 for g and zero for
    // r and b; alpha keeps its default.
    case DataFormat::Format5_6_5:
        out = {unorm(bits(0, 5), 5), unorm(bits(5, 6), 6), unorm(w0 >> 11, 5), out[3]};
        return true;
    case DataFormat::Format1_5_5_5:
        // Every bit from 15 up counts for alpha.
        out = {unorm(bits(0, 5), 5), unorm(bits(5, 5), 5), unorm(bits(10, 5), 5),
               FloatWord(w0 >= 0x8000 ? 1.0f : 0.0f)};
        return true;
    // The one-bit field is the lowest and lands in the first component; the swizzle applied
    // afterwards moves it to its channel.
    case DataFormat::Format5_5_5_1:
        out = {FloatWord(bits(0, 1) ? 1.0f : 0.0f), unorm(bits(1, 5), 5), unorm(bits(6, 5), 5),
               unorm(bits(11, 5), 5)};
        return true;
    case DataFormat::Format4_4_4_4:
        out = {unorm(bits(0, 4), 4), unorm(bits(4, 4), 4), unorm(bits(8, 4), 4), unorm(w0 >> 12, 4)};
        return true;
    default:
        return false;
    }
}

// Null means that the format does not depend on a layout; the caller then tries DecodePacked.
const ClearLayout* ClearLayoutOf(DataFormat format) {
    for (const ClearLayout& layout : clear_layouts) {
        if (layout.format == format) {
            return &layout;
        }
    }
    return nullptr;
}

} // namespace

// Produces the value for a Vulkan clear from the register's two clear words. Unsupported
// combinations are logged and do not stop the clear: it goes on with the default colour, which
// still passes through the swizzle.
vk::ClearColorValue ColorBufferClearValue(const AmdGpu::ColorBuffer& color_buffer) {
    const DataFormat format = color_buffer.GetDataFmt();
    const NumberFormat num_format = color_buffer.GetNumberFmt();
    const bool integer = num_format == NumberFormat::Uint || num_format == NumberFormat::Sint;
    const u32 w0 = color_buffer.clear_word0;
    const u32 w1 = color_buffer.clear_word1;

    // The default is zero colour with an alpha of one, as an integer or a float to suit the
    // surface. Components that a format lacks keep these values.
    ClearWords decoded{0, 0, 0, integer ? 1u : FloatWord(1.0f)};
    if (const ClearLayout* layout = ClearLayoutOf(format)) {
        // Decoding works on a copy, so `decoded` changes only when the whole conversion has
        // succeeded.
        ClearWords fields = decoded;
        if (DecodeByColumn(*layout, ClearColumnOf(num_format), w0, w1, fields)) {
            decoded = fields;
        } else {
            LOG_ERROR("Render.Vulkan", "Unsupported number type {} for format {}", num_format,
                      format);
        }
    } else if (!DecodePacked(format, w0, decoded)) {
        LOG_ERROR("Render.Vulkan", "Unsupported color buffer format: {}", format);
    }

    // The component swap moves each decoded value as a 32-bit word.
    std::array<f32, 4> values;
    // The swizzle helper takes floats, so the words are only relabelled here; an integer 1 travels
    // as the float with that bit pattern and comes out as 1 again.
    for (u32 i = 0; i < 4; ++i) {
        values[i] = std::bit_cast<f32>(decoded[i]);
    }
    const AmdGpu::CompMapping swap = color_buffer.Swizzle();
    const AmdGpu::CompSwizzle selects[] = {swap.r, swap.g, swap.b, swap.a};
    vk::ClearColorValue result;
    for (u32 i = 0; i < 4; ++i) {
        // ClearColorValue is a union, so writing the raw words through uint32 serves float, signed
        // and unsigned surfaces alike.
        result.uint32[i] = std::bit_cast<u32>(AmdGpu::CompMapping::ApplySingle(values, selects[i]));
    }
    return result;
}

} // namespace Vulkan::LiverpoolToVK
