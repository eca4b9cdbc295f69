// Register identifiers of the IR: the GCN scalar and vector registers, virtual registers that
// carry values between blocks outside SSA form, and the tags that name one register slot.
#pragma once

#include <concepts>
#include <cstdint>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/ir/type.h"

namespace Shader::IR {

enum class ScalarReg : std::uint32_t {};
enum class VectorReg : std::uint32_t {};

constexpr std::uint32_t NUM_SCALAR_REGS = 104;
constexpr std::uint32_t NUM_VECTOR_REGS = 256;

template <typename T>
concept Reg = std::same_as<T, ScalarReg> || std::same_as<T, VectorReg>;

template <Reg R>
constexpr std::uint32_t RegBound() {
    return std::same_as<R, ScalarReg> ? NUM_SCALAR_REGS : NUM_VECTOR_REGS;
}

template <Reg R>
R operator+(R reg, int offset) {
    const std::int64_t result = static_cast<std::int64_t>(reg) + offset;
    if (result >= static_cast<std::int64_t>(RegBound<R>())) {
        RefuseGuestData("Overflow on register arithmetic");
    }
    if (result < 0) {
        RefuseGuestData("Underflow on register arithmetic");
    }
    return static_cast<R>(result);
}

// Trivial so that it can live in a Value's payload.
struct VirtualReg {
    std::uint32_t index;
    IR::Type type;

    VirtualReg() = default;
    VirtualReg(std::uint32_t index_, IR::Type type_) : index{index_}, type{type_} {
        ASSERT(type_ != IR::Type::Opaque);
    }

    bool operator==(const VirtualReg&) const = default;
};
static_assert(sizeof(VirtualReg) == 8);

// Register class of a RegTag; the scalar and vector codes are also the first slots of their range in
// a block's register table.
enum class RegType : std::uint32_t {
    ScalarReg = 0,
    VectorReg = 104,
    Scc = 360,
    Exec = 361,
    VccLo = 362,
    VccHi = 363,
    M0 = 364,
    GotoVariable = 366,
    Virtual = 367,
    Empty = 368,
};

// Slots of a block's register table: scalar and vector registers, SCC, EXEC, VCC_LO, VCC_HI, M0.
constexpr std::uint32_t NUM_REGISTER_SLOTS = 365;

struct RegTag {
    RegType type = RegType::Empty;
    std::uint32_t index = 0;
    IR::Type virtual_type = IR::Type::Void; // meaningful only for virtual registers

    bool operator==(const RegTag&) const = default;
};

constexpr RegTag EMPTY_REG_TAG{RegType::Empty, 0, IR::Type::Void};

} // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::ScalarReg> : Shader::IR::Detail::NameFormatter {
    template <typename FormatContext>
    auto format(Shader::IR::ScalarReg reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "SGPR{}", static_cast<std::uint32_t>(reg));
    }
};

template <>
struct fmt::formatter<Shader::IR::VectorReg> : Shader::IR::Detail::NameFormatter {
    template <typename FormatContext>
    auto format(Shader::IR::VectorReg reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "VGPR{}", static_cast<std::uint32_t>(reg));
    }
};

template <>
struct fmt::formatter<Shader::IR::VirtualReg> : Shader::IR::Detail::NameFormatter {
    template <typename FormatContext>
    auto format(const Shader::IR::VirtualReg& reg, FormatContext& ctx) const {
        return fmt::format_to(ctx.out(), "REG{}_{}", reg.index, reg.type);
    }
};
