// Small building blocks shared by the emitter units.
#pragma once

#include <array>

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

// The two-operand minimum and maximum of one number kind and its AMD three-operand forms.
struct MinMaxOps {
    Id (Spirv::Module::*min)(Id, Id, Id);
    Id (Spirv::Module::*max)(Id, Id, Id);
    Id (Spirv::Module::*min3)(Id, Id, Id, Id);
    Id (Spirv::Module::*max3)(Id, Id, Id, Id);
    Id (Spirv::Module::*mid3)(Id, Id, Id, Id);
};

enum class Trinary { Min, Max, Median };

// Minimum, maximum or median of three: one AMD instruction where the host has them, else
// min(a, min(b, c)), max(a, max(b, c)) and max(min(a, b), min(max(a, b), c)).
inline Id EmitTrinary(EmitContext& ctx, Id type, const MinMaxOps& ops, Trinary kind, Id a, Id b,
                      Id c) {
    if (ctx.profile.support_trinary_minmax) {
        const auto op = kind == Trinary::Min ? ops.min3 : kind == Trinary::Max ? ops.max3 : ops.mid3;
        return (ctx.*op)(type, a, b, c);
    }
    switch (kind) {
    case Trinary::Min:
        return (ctx.*ops.min)(type, a, (ctx.*ops.min)(type, b, c));
    case Trinary::Max:
        return (ctx.*ops.max)(type, a, (ctx.*ops.max)(type, b, c));
    case Trinary::Median:
        break;
    }
    const Id min_ab = (ctx.*ops.min)(type, a, b);
    const Id max_ab = (ctx.*ops.max)(type, a, b);
    return (ctx.*ops.max)(type, min_ab, (ctx.*ops.min)(type, max_ab, c));
}

// A bit field: its offset, then its width.
struct R {
    u32 offset;
    u32 count;
};

// fields[0] whole, then each further field inserted at its R over it (the first R is not used).
Id InsertBitFields(EmitContext& ctx, std::initializer_list<Id> fields, std::initializer_list<R> ranges);
// Four fields of `value`, sign-extended when `is_signed`.
std::array<Id, 4> ExtractBitFields(EmitContext& ctx, bool is_signed, Id value,
                                   const std::array<R, 4>& ranges);

// A pointer to the workgroup-memory element of `element_bits` (16, 32 or 64) at byte `address`.
Id SharedPointer(EmitContext& ctx, Id address, u32 element_bits);

} // namespace Shader::Backend::SPIRV
