// The flat GCN opcode numbering shared by every encoding: an encoding's base plus the opcode number
// within it. VOP3 forms of VOPC, VOP2 and VOP1 instructions keep those instructions' numbers.
#pragma once

#include <string_view>

#include <fmt/format.h>

#include "common/types.h"

namespace Shader::Gcn {

enum class Opcode : u32 {
#define OPCODE(name, number) name = number,
#include "shader_recompiler/frontend/opcodes.inc"
#undef OPCODE
};

// Flat numbers run from 0 to this minus one; numbers without an instruction have no name.
inline constexpr u32 NumFlatOpcodes = 2144;

// The instruction's name, empty for a number without one.
std::string_view NameOf(Opcode opcode);

} // namespace Shader::Gcn

template <>
struct fmt::formatter<Shader::Gcn::Opcode> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::Gcn::Opcode opcode, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::Gcn::NameOf(opcode), ctx);
    }
};
