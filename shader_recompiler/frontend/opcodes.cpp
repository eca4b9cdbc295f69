/*
 * Builds a table of instruction names at compile time, indexed by flat opcode number; a number
 * without an instruction or past the table gives an empty name.
 */
#include <array>

#include "shader_recompiler/frontend/opcodes.h"

namespace Shader::Gcn {

namespace {

constexpr std::array<std::string_view, NumFlatOpcodes> MakeNames() {
    std::array<std::string_view, NumFlatOpcodes> names{};
#define OPCODE(name, number) names[number] = #name;
#include "shader_recompiler/frontend/opcodes.inc"
#undef OPCODE
    return names;
}

constexpr auto Names = MakeNames();

} // namespace

std::string_view NameOf(Opcode opcode) {
    const u32 number = static_cast<u32>(opcode);
    return number < Names.size() ? Names[number] : std::string_view{};
}

} // namespace Shader::Gcn
