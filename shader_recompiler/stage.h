// The hardware and logical stages of a console shader.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "common/types.h"

namespace Shader {

// The hardware stage a shader program runs on, as the register file numbers them: fragment, vertex,
// geometry, export, hull, local and compute.
enum class HwStage : u32 {
    Fs = 0,
    Vs = 1,
    Gs = 2,
    Es = 3,
    Hs = 4,
    Ls = 5,
    Cs = 6,
};
inline constexpr u32 NumHwStages = 7;

// The logical stage a shader plays in the host pipeline.
enum class SwStage : u32 {
    Fragment = 0,
    TessellationControl = 1,
    TessellationEval = 2,
    Vertex = 3,
    Geometry = 4,
    Compute = 5,
};
inline constexpr u32 NumSwStages = 6;

// "fs", "vs", "gs", "es", "hs", "ls", "cs"; "unknown" for a code that is not a stage.
constexpr std::string_view NameOf(HwStage stage) {
    constexpr std::string_view names[NumHwStages]{"fs", "vs", "gs", "es", "hs", "ls", "cs"};
    const auto index = static_cast<u32>(stage);
    return index < NumHwStages ? names[index] : std::string_view{"unknown"};
}

} // namespace Shader

template <>
struct fmt::formatter<Shader::HwStage> : fmt::formatter<std::string_view> {
    format_context::iterator format(Shader::HwStage stage, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::NameOf(stage), ctx);
    }
};
