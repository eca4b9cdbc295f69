// Per-stage facts of the hardware pipeline that a compiled shader depends on.
#pragma once

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "common/types.h"

namespace Shader {

// Hardware shader stages, as the register file numbers them.
enum class HwStage : u32 {
    Fs = 0,
    Vs = 1,
    Gs = 2,
    Es = 3,
    Hs = 4,
    Ls = 5,
    Cs = 6,
};

} // namespace Shader

template <>
struct fmt::formatter<Shader::HwStage> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::HwStage stage, FormatContext& ctx) const {
        static constexpr std::array<std::string_view, 7> names{"fs", "vs", "gs", "es",
                                                               "hs", "ls", "cs"};
        const auto index = static_cast<u32>(stage);
        const std::string_view name = index < names.size() ? names[index] : "unknown";
        return fmt::formatter<std::string_view>::format(name, ctx);
    }
};
