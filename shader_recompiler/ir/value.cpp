/*
 * Gives IR values the hash and equality that let them key hash tables. In both functions the tag
 * selects which payload member is read, and the two must agree on it, so that equal values hash
 * alike.
 */
#include "shader_recompiler/ir/value.h"

#include <cstring>

namespace Shader::IR {

namespace {

constexpr u64 HASH_K = 0x9E3779B9;

// Not symmetric in its arguments. For Void both are 0, so the hash is HASH_K itself.
constexpr u64 Combine(u64 seed, u64 h) {
    return seed ^ (h + HASH_K + (seed << 12) + (seed >> 4));
}

} // namespace

u64 Value::Hash() const {
    // Mixing in the tag separates equal bits of different types, such as U32 0 and F32 0.0.
    const u64 h0 = Combine(static_cast<u64>(type), 0);
    switch (type) {
    case IR::Type::Void:
        return h0;
    case IR::Type::Opaque:
        return reinterpret_cast<u64>(inst);
    case IR::Type::ScalarReg:
    case IR::Type::VectorReg:
    case IR::Type::U32:
    case IR::Type::F32:
        return Combine(imm_u32, h0);
    case IR::Type::Attribute:
    case IR::Type::U64:
    case IR::Type::F64:
        return Combine(imm_u64, h0);
    // Narrow constructors set only their own member, so the payload's other bytes must not be
    // read.
    case IR::Type::U1:
    case IR::Type::U8:
        return Combine(imm_u8, h0);
    case IR::Type::U16:
    case IR::Type::F16:
        return Combine(imm_u16, h0);
    default:
        UNREACHABLE_MSG("Invalid type {}", type);
    }
}

bool Value::operator==(const Value& other) const {
    if (type != other.type) {
        return false;
    }
    switch (type) {
    case IR::Type::Void:
        return true;
    case IR::Type::Opaque:
        return inst == other.inst;
    case IR::Type::Attribute:
    case IR::Type::U64:
    case IR::Type::F64:
        return imm_u64 == other.imm_u64;
    // Floats compare by bits: 0.0 and -0.0 differ, and a NaN equals itself, which a table key
    // needs.
    case IR::Type::ScalarReg:
    case IR::Type::VectorReg:
    case IR::Type::U32:
    case IR::Type::F32:
        return imm_u32 == other.imm_u32;
    case IR::Type::U1:
    case IR::Type::U8:
        return imm_u8 == other.imm_u8;
    case IR::Type::U16:
    case IR::Type::F16:
        return imm_u16 == other.imm_u16;
    case IR::Type::StringLiteral:
        return std::strcmp(string_literal, other.string_literal) == 0;
    default:
        UNREACHABLE_MSG("Invalid type {}", type);
    }
}

} // namespace Shader::IR
