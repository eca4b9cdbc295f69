/*
 * Gives attributes and patch values printable names for messages and dumps, and moves an attribute
 * by an offset within checked bounds. Both NameOf functions work from the numeric value,
 * subtracting the start of a range to get an index, so the name tables must stay in the same order
 * as the enums.
 */
#include "shader_recompiler/ir/attribute.h"

#include <array>
#include <string_view>

#include "common/assert.h"

namespace Shader::IR {

namespace {

// Names of attributes 64 and up, in value order.
constexpr std::array<std::string_view, 37> system_attribute_names{
    "ClipDistance",
    "CullDistance",
    "RenderTargetIndex",
    "ViewportIndex",
    "VertexId",
    "PrimitiveId",
    "InstanceId",
    "IsFrontFace",
    "SampleIndex",
    "GlobalInvocationId",
    "WorkgroupId",
    "WorkgroupIndex",
    "LocalInvocationId",
    "LocalInvocationIndex",
    "FragCoord",
    "BaryCoordNoPersp",
    "BaryCoordNoPerspCentroid",
    "BaryCoordNoPerspSample",
    "BaryCoordSmooth",
    "BaryCoordSmoothCentroid",
    "BaryCoordSmoothSample",
    "BaryCoordPullModel",
    "InvocationId",
    "PatchVertices",
    "TessellationEvaluationPointU",
    "TessellationEvaluationPointV",
    "PackedHullInvocationInfo",
    "OffChipLdsBase",
    "TessFactorsBufferBase",
    "PointSize",
    "StencilRef",
    "SampleMask",
    "PackedAncillary",
    "SubgroupLtMask",
    "BaseVertex",
    "BaseInstance",
    "IsHelperInvocation",
};

// The position is the Patch value itself, and the array's size also sets where the Component names
// begin.
constexpr std::array<std::string_view, 6> patch_names{
    "TessellationLodLeft",      "TessellationLodTop",      "TessellationLodRight",
    "TessellationLodBottom",    "TessellationLodInteriorU", "TessellationLodInteriorV",
};

} // namespace

std::string NameOf(Attribute attribute) {
    const auto value = static_cast<std::uint64_t>(attribute);
    if (value <= 7) {
        return fmt::format("RenderTarget{}", value);
    }
    if (attribute == Attribute::Depth) {
        return "Depth";
    }
    if (attribute == Attribute::Null) {
        return "Null";
    }
    if (value >= 12 && value <= 15) {
        return fmt::format("Position{}", value - 12);
    }
    if (value >= 32 && value <= 63) {
        return fmt::format("Param{}", value - 32);
    }
    // The bound follows the table's size, so the index stays inside it: value 68 gives entry 4,
    // VertexId. Values that no branch takes fall through to the reserved text instead of failing.
    if (value >= 64 && value < 64 + system_attribute_names.size()) {
        return std::string{system_attribute_names[value - 64]};
    }
    return fmt::format("<reserved attribute {}>", value);
}

std::string NameOf(Patch patch) {
    const auto value = static_cast<std::uint64_t>(patch);
    if (value < patch_names.size()) {
        return std::string{patch_names[value]};
    }
    // Counts on from the end of the table: value 6 is Component0 and value 10 is Component4.
    return fmt::format("Component{}", value - patch_names.size());
}

Attribute operator+(Attribute attribute, int offset) {
    // Added as signed 64-bit, so going below the first attribute shows up as a negative number:
    // value 2 with offset -3 gives -1. The result must be below NUM_INDEXED_ATTRIBUTES, whatever
    // the starting attribute was.
    const auto result = static_cast<std::int64_t>(attribute) + offset;
    if (result >= static_cast<std::int64_t>(NUM_INDEXED_ATTRIBUTES)) {
        UNREACHABLE_MSG("Overflow on register arithmetic");
    }
    if (result < 0) {
        UNREACHABLE_MSG("Underflow on register arithmetic");
    }
    return static_cast<Attribute>(result);
}

} // namespace Shader::IR
