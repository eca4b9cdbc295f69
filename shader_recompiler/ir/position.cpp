/*
 * Turns one component of a position export into a write of the matching output attribute.
 * Position0 passes straight through; for the other positions the stage's output table is looked
 * up, and the entry decides which attribute is set. The two overloads differ in the table they
 * read and in that only the vertex one acts on tessellation emulation. Output names are built just
 * for log messages.
 */
#include "shader_recompiler/ir/position.h"

#include <array>
#include <string>

#include "common/assert.h"
#include "common/logging/log.h"

namespace Shader::IR {

namespace {

std::string NameOf(Output output) {
    // Indexed by the output's code, so the order must follow the enum's values.
    static constexpr std::array<const char*, 7> names{
        "None",     "PointSize",         "EdgeFlag",      "KillFlag",
        "GsCutFlag", "RenderTargetIndex", "ViewportIndex",
    };
    const u32 code = static_cast<u32>(output);
    if (code < names.size()) {
        return names[code];
    }
    if (output >= Output::CullDist0 && output <= Output::CullDist7) {
        return fmt::format("CullDist{}", code - static_cast<u32>(Output::CullDist0));
    }
    if (output >= Output::ClipDist0 && output <= Output::ClipDist7) {
        return fmt::format("ClipDist{}", code - static_cast<u32>(Output::ClipDist0));
    }
    // A code outside the table and both distance ranges is shown as its number.
    return fmt::format("Output{}", code);
}

Output OutputOf(const OutputMaps& outputs, Attribute attribute, u32 comp) {
    ASSERT(attribute >= Attribute::Position1 && attribute <= Attribute::Position3);
    ASSERT(comp < 4);
    // Row 0 belongs to Position1, so component 1 of Position2 reads outputs[1][1].
    const auto row = static_cast<std::size_t>(attribute) - static_cast<std::size_t>(Attribute::Position1);
    return outputs[row][comp];
}

void ExportOutput(IREmitter& ir, Output output, Attribute attribute, u32 comp, const F32& value) {
    const u32 code = static_cast<u32>(output);
    switch (output) {
    // An unmapped component is dropped with a warning; it does not stop the translation.
    case Output::None:
        LOG_WARNING("Render.Recompiler", "The {} component of {} isn't mapped, skipping",
                    "xyzw"[comp], NameOf(attribute));
        return;
    case Output::PointSize:
        ir.SetAttribute(Attribute::PointSize, value);
        return;
    case Output::RenderTargetIndex:
        ir.SetAttribute(Attribute::RenderTargetIndex, value);
        return;
    case Output::ViewportIndex:
        ir.SetAttribute(Attribute::ViewportIndex, value);
        return;
    default:
        break;
    }
    // The distance's offset in its range becomes the element index: CullDist5 writes element 5 of
    // CullDistance.
    if (output >= Output::CullDist0 && output <= Output::CullDist7) {
        ir.SetAttribute(Attribute::CullDistance, value, code - static_cast<u32>(Output::CullDist0));
        return;
    }
    if (output >= Output::ClipDist0 && output <= Output::ClipDist7) {
        ir.SetAttribute(Attribute::ClipDistance, value, code - static_cast<u32>(Output::ClipDist0));
        return;
    }
    // Outputs that have no attribute above end here.
    UNREACHABLE_MSG("Unhandled output {} on attribute {}", code, NameOf(attribute));
}

} // namespace

void ExportPosition(IREmitter& ir, const HwVertexRuntimeInfo& runtime_info,
                    bool tessellation_emulation, Attribute attribute, u32 comp, const F32& value) {
    // Must return before the lookup, since OutputOf asserts Position1 to Position3.
    if (attribute == Attribute::Position0) {
        ir.SetAttribute(Attribute::Position0, value, comp);
        return;
    }
    const Output output = OutputOf(runtime_info.outputs, attribute, comp);
    if (tessellation_emulation &&
        (output == Output::PointSize || output == Output::RenderTargetIndex ||
         output == Output::ViewportIndex)) {
        LOG_WARNING("Render",
                    "{} is exported in vertex shader but tessellation-based primitive emulation "
                    "is active. Not implemented yet.",
                    NameOf(output));
        return;
    }
    ExportOutput(ir, output, attribute, comp, value);
}

void ExportPosition(IREmitter& ir, const HwGeometryRuntimeInfo& runtime_info,
                    bool /*tessellation_emulation*/, Attribute attribute, u32 comp,
                    const F32& value) {
    // Position0 has no row in the output table here either.
    if (attribute == Attribute::Position0) {
        ir.SetAttribute(Attribute::Position0, value, comp);
        return;
    }
    ExportOutput(ir, OutputOf(runtime_info.outputs, attribute, comp), attribute, comp, value);
}

} // namespace Shader::IR
