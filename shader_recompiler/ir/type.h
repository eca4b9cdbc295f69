// The IR's type bit set: one bit per type, a combination of bits names a set of acceptable types.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace Shader::IR {

enum class Type : std::uint32_t {
    Void = 0,
    Opaque = 1u << 0,
    ScalarReg = 1u << 1,
    VectorReg = 1u << 2,
    VirtualReg = 1u << 3,
    Attribute = 1u << 4,
    Patch = 1u << 5,
    U1 = 1u << 6,
    U8 = 1u << 7,
    U16 = 1u << 8,
    U32 = 1u << 9,
    U64 = 1u << 10,
    F16 = 1u << 11,
    F32 = 1u << 12,
    F64 = 1u << 13,
    U32x2 = 1u << 14,
    U32x3 = 1u << 15,
    U32x4 = 1u << 16,
    F16x2 = 1u << 17,
    F16x3 = 1u << 18,
    F16x4 = 1u << 19,
    F32x2 = 1u << 20,
    F32x3 = 1u << 21,
    F32x4 = 1u << 22,
    F64x2 = 1u << 23,
    F64x3 = 1u << 24,
    F64x4 = 1u << 25,
    StringLiteral = 1u << 26,
};

constexpr Type operator|(Type a, Type b) {
    return static_cast<Type>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr Type operator&(Type a, Type b) {
    return static_cast<Type>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr Type operator~(Type a) {
    return static_cast<Type>(~static_cast<std::uint32_t>(a));
}
constexpr Type& operator|=(Type& a, Type b) {
    return a = a | b;
}
constexpr Type& operator&=(Type& a, Type b) {
    return a = a & b;
}
constexpr bool True(Type t) {
    return t != Type::Void;
}

// "Void" for the empty set, else the names of the set bits in ascending order joined by "|".
std::string NameOf(Type type);

// Equal types, or either one exactly Opaque (an instruction whose type the table cannot know).
bool AreTypesCompatible(Type a, Type b);

} // namespace Shader::IR

namespace Shader::IR::Detail {

// Formatters of IR names print the plain name and ignore any width or fill options they are given.
struct NameFormatter {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        while (it != ctx.end() && *it != '}') {
            ++it;
        }
        return it;
    }
};

} // namespace Shader::IR::Detail

template <>
struct fmt::formatter<Shader::IR::Type> : Shader::IR::Detail::NameFormatter {
    template <typename FormatContext>
    auto format(Shader::IR::Type type, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "{}", Shader::IR::NameOf(type));
    }
};
