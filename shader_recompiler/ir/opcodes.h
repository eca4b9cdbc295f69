// The IR operations. Their numbers are fixed by the order of opcodes.inc, which is also the one
// place where result and argument types are written; the metadata below is generated from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

enum class Opcode : std::uint32_t {
#define OPCODE(name, ...) name,
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
};

namespace Detail {

constexpr std::size_t MAX_ARGS = 6;

struct OpcodeMeta {
    std::string_view name;
    Type type;
    std::array<Type, MAX_ARGS> arg_types;
};

constexpr std::size_t NUM_OPCODES = 0
#define OPCODE(...) +1
#include "shader_recompiler/ir/opcodes.inc"
#undef OPCODE
    ;

extern const std::array<OpcodeMeta, NUM_OPCODES> META_TABLE;
extern const std::array<std::uint8_t, NUM_OPCODES> NUM_ARGS;

} // namespace Detail

// The table's result type; instructions of Phi and GetVirtualRegister keep their own (Inst::Type).
inline Type TypeOf(Opcode op) {
    return Detail::META_TABLE[static_cast<std::size_t>(op)].type;
}

inline std::size_t NumArgsOf(Opcode op) {
    return Detail::NUM_ARGS[static_cast<std::size_t>(op)];
}

inline Type ArgTypeOf(Opcode op, std::size_t index) {
    return Detail::META_TABLE[static_cast<std::size_t>(op)].arg_types[index];
}

inline std::string_view NameOf(Opcode op) {
    return Detail::META_TABLE[static_cast<std::size_t>(op)].name;
}

} // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::Opcode> : Shader::IR::Detail::NameFormatter {
    template <typename FormatContext>
    auto format(Shader::IR::Opcode op, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "{}", Shader::IR::NameOf(op));
    }
};
