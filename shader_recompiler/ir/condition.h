// GCN branch conditions; what each evaluates to is decided where branches are emitted.
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace Shader::IR {

enum class Condition : std::uint32_t {
    False = 0,
    True = 1,
    Scc0 = 2,
    Scc1 = 3,
    Vccz = 4,
    Vccnz = 5,
    Execz = 6,
    Execnz = 7,
};

// A code of 8 or more is an internal error.
std::string_view NameOf(Condition condition);

} // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::Condition> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Condition condition, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(condition), ctx);
    }
};
