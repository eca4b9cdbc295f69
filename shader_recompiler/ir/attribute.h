// Shader interface slots (attributes) and tessellation patch constants.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

// The numbers themselves matter, because a slot is reached by adding an index to the first of its
// run: Param0 (32) plus 5 is 37, Param5, and RenderTarget0 plus 3 is 3, RenderTarget3. Keep the
// runs contiguous and below 64. The values 10, 11 and 16 to 31 have no enumerator though they lie
// inside the indexed range, and the entries from 64 upward are named singly, so their order
// carries no such arithmetic.
enum class Attribute : std::uint64_t {
    RenderTarget0 = 0,
    RenderTarget1 = 1,
    RenderTarget2 = 2,
    RenderTarget3 = 3,
    RenderTarget4 = 4,
    RenderTarget5 = 5,
    RenderTarget6 = 6,
    RenderTarget7 = 7,
    Depth = 8,
    Null = 9,
    Position0 = 12,
    Position1 = 13,
    Position2 = 14,
    Position3 = 15,
    Param0 = 32,
    Param1 = 33,
    Param2 = 34,
    Param3 = 35,
    Param4 = 36,
    Param5 = 37,
    Param6 = 38,
    Param7 = 39,
    Param8 = 40,
    Param9 = 41,
    Param10 = 42,
    Param11 = 43,
    Param12 = 44,
    Param13 = 45,
    Param14 = 46,
    Param15 = 47,
    Param16 = 48,
    Param17 = 49,
    Param18 = 50,
    Param19 = 51,
    Param20 = 52,
    Param21 = 53,
    Param22 = 54,
    Param23 = 55,
    Param24 = 56,
    Param25 = 57,
    Param26 = 58,
    Param27 = 59,
    Param28 = 60,
    Param29 = 61,
    Param30 = 62,
    Param31 = 63,
    ClipDistance = 64,
    CullDistance = 65,
    RenderTargetIndex = 66,
    ViewportIndex = 67,
    VertexId = 68,
    PrimitiveId = 69,
    InstanceId = 70,
    IsFrontFace = 71,
    SampleIndex = 72,
    GlobalInvocationId = 73,
    WorkgroupId = 74,
    WorkgroupIndex = 75,
    LocalInvocationId = 76,
    LocalInvocationIndex = 77,
    FragCoord = 78,
    BaryCoordNoPersp = 79,
    BaryCoordNoPerspCentroid = 80,
    BaryCoordNoPerspSample = 81,
    BaryCoordSmooth = 82,
    BaryCoordSmoothCentroid = 83,
    BaryCoordSmoothSample = 84,
    BaryCoordPullModel = 85,
    InvocationId = 86,
    PatchVertices = 87,
    TessellationEvaluationPointU = 88,
    TessellationEvaluationPointV = 89,
    PackedHullInvocationInfo = 90,
    OffChipLdsBase = 91,
    TessFactorsBufferBase = 92,
    PointSize = 93,
    StencilRef = 94,
    SampleMask = 95,
    PackedAncillary = 96,
    SubgroupLtMask = 97,
    BaseVertex = 98,
    BaseInstance = 99,
    IsHelperInvocation = 100,
};

// Attribute arithmetic stays within RenderTarget0..Param31.
constexpr std::uint64_t NUM_INDEXED_ATTRIBUTES = 64;

// The six edge and interior factors come first, so generic component c is stored as 6 + c.
// Component 3 is the value 9, which has no enumerator and is still a legal Patch because the
// underlying type is fixed.
enum class Patch : std::uint64_t {
    TessellationLodLeft = 0,
    TessellationLodTop = 1,
    TessellationLodRight = 2,
    TessellationLodBottom = 3,
    TessellationLodInteriorU = 4,
    TessellationLodInteriorV = 5,
    Component0 = 6, // generic patch components follow from here
};

// Unnamed attributes print as "<reserved attribute N>".
std::string NameOf(Attribute attribute);
// Values from 6 upward print as "Component{n - 6}".
std::string NameOf(Patch patch);

// The offset is signed, so Param4 + -2 is 34, Param2. A sum can land on a value without a name, as
// Depth + 2 does with 10.
Attribute operator+(Attribute attribute, int offset);

} // namespace Shader::IR

// fmt needs both parse and format; this type adds format, so the base has to supply parse.
template <>
struct fmt::formatter<Shader::IR::Attribute> : Shader::IR::Detail::NameFormatter {
    template <typename FormatContext>
    auto format(Shader::IR::Attribute attribute, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "{}", Shader::IR::NameOf(attribute));
    }
};

template <>
struct fmt::formatter<Shader::IR::Patch> : Shader::IR::Detail::NameFormatter {
    template <typename FormatContext>
    auto format(Shader::IR::Patch patch, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "{}", Shader::IR::NameOf(patch));
    }
};
