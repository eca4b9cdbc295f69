/*
 * Turns a branch condition into its name through a table indexed by the enumerator's value, so
 * table and enum must keep the same order.
 */
#include "shader_recompiler/ir/condition.h"

#include <array>

#include "common/assert.h"

namespace Shader::IR {

std::string_view NameOf(Condition condition) {
    static constexpr std::array<std::string_view, 8> names{
        "False", "True", "Scc0", "Scc1", "Vccz", "Vccnz", "Execz", "Execnz",
    };
    const auto index = static_cast<std::uint32_t>(condition);
    if (index >= names.size()) {
        UNREACHABLE();
    }
    return names[index];
}

} // namespace Shader::IR
