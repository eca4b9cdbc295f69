/*
 * Turns type sets into text for messages and decides whether two types match.
 */
#include "shader_recompiler/ir/type.h"

#include <array>
#include <string_view>

namespace Shader::IR {

namespace {

// The index is the bit number in Type, so a new type needs its name at the same position.
constexpr std::array<std::string_view, 27> type_names{
    "Opaque", "ScalarReg", "VectorReg", "VirtualReg", "Attribute", "Patch", "U1",
    "U8",     "U16",       "U32",       "U64",        "F16",       "F32",   "F64",
    "U32x2",  "U32x3",     "U32x4",     "F16x2",      "F16x3",     "F16x4", "F32x2",
    "F32x3",  "F32x4",     "F64x2",     "F64x3",      "F64x4",     "StringLiteral",
};

} // namespace

// U32 | F32 has bits 9 and 12 set and gives "U32|F32"; bits above 26 are skipped.
std::string NameOf(Type type) {
    const auto bits = static_cast<std::uint32_t>(type);
    if (bits == 0) {
        return "Void";
    }
    std::string result;
    for (std::size_t bit = 0; bit < type_names.size(); ++bit) {
        if ((bits & (1u << bit)) == 0) {
            continue;
        }
        if (!result.empty()) {
            result += '|';
        }
        result += type_names[bit];
    }
    return result;
}

// Sets are not intersected: U32 | F32 against U32 is false.
bool AreTypesCompatible(Type a, Type b) {
    return a == b || a == Type::Opaque || b == Type::Opaque;
}

} // namespace Shader::IR
