/*
 * Computes every instruction of a block once, in block order, and stores its result words in a map
 * keyed by the instruction's address. The constructor drives this: Eval works out one instruction
 * and reads its operands through Of, which looks up earlier results in that map or unpacks an
 * immediate. An operand must therefore come earlier in the block than its user. Unhandled opcodes,
 * unhandled immediate types and operands without a result throw std::logic_error, so a gap fails
 * loudly instead of giving a wrong number.
 */
#include "evaluator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace Shader::IR::Test {

namespace {

u32 FloatBits(f32 value) {
    return std::bit_cast<u32>(value);
}

// Out-of-range float to integer conversions saturate here; NaN gives 0.
u32 SaturateToU32(f32 value) {
    // NaN needs its own test because it fails every ordered comparison and would otherwise reach
    // the cast, which is undefined for it.
    if (std::isnan(value) || value <= 0.0f) {
        return 0;
    }
    // The bound is 2^32 because u32's maximum has no exact f32. The largest f32 below it,
    // 4294967040, still fits the cast.
    if (value >= 4294967296.0f) {
        return std::numeric_limits<u32>::max();
    }
    return static_cast<u32>(value);
}

u32 SaturateToS32(f32 value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= -2147483648.0f) {
        return static_cast<u32>(std::numeric_limits<s32>::min());
    }
    if (value >= 2147483648.0f) {
        return static_cast<u32>(std::numeric_limits<s32>::max());
    }
    return static_cast<u32>(static_cast<s32>(value));
}

} // namespace

Evaluator::Evaluator(const Block& block) {
    for (const Inst& inst : block) {
        // The entry is added only after Eval returns, so an instruction that refers to itself or
        // to a later one throws.
        results.emplace(&inst, Eval(inst));
    }
}

Words Evaluator::Of(const Value& value) const {
    if (value.IsInstRef()) {
        const auto it = results.find(value.Inst());
        if (it == results.end()) {
            throw std::logic_error("operand not evaluated yet");
        }
        return it->second;
    }
    switch (value.Type()) {
    case Type::U1:
        return {value.U1() ? 1u : 0u};
    case Type::U32:
        return {value.U32()};
    case Type::F32:
        return {FloatBits(value.F32())};
    default:
        throw std::logic_error("immediate of type " + NameOf(value.Type()));
    }
}

Words Evaluator::Eval(const Inst& inst) const {
    const auto u = [&](std::size_t index) { return Bits(inst.Arg(index)); };
    const auto f = [&](std::size_t index) { return Float(inst.Arg(index)); };
    switch (inst.GetOpcode()) {
    case Opcode::Void:
        return {};
    case Opcode::BitCastU32F32:
    case Opcode::BitCastF32U32:
        return {u(0)};
    case Opcode::ConvertF32U32:
        return {FloatBits(static_cast<f32>(u(0)))};
    case Opcode::ConvertF32S32:
        // The step through s32 sets the sign: the word 0xFFFFFFFF becomes -1.0f here but
        // 4294967296.0f in ConvertF32U32.
        return {FloatBits(static_cast<f32>(static_cast<s32>(u(0))))};
    case Opcode::ConvertU32F32:
        return {SaturateToU32(f(0))};
    case Opcode::ConvertS32F32:
        return {SaturateToS32(f(0))};
    case Opcode::IAdd32:
        return {u(0) + u(1)};
    case Opcode::IMul32:
        return {u(0) * u(1)};
    case Opcode::FPAdd32:
        return {FloatBits(f(0) + f(1))};
    case Opcode::FPSub32:
        return {FloatBits(f(0) - f(1))};
    case Opcode::FPMul32:
        return {FloatBits(f(0) * f(1))};
    case Opcode::FPDiv32:
        return {FloatBits(f(0) / f(1))};
    case Opcode::FPClamp32:
        // The argument order matters: a NaN in the first operand passes through both calls, and if
        // the bounds cross, the upper one wins.
        return {FloatBits(std::min(std::max(f(0), f(1)), f(2)))};
    case Opcode::FPPow:
        return {FloatBits(std::pow(f(0), f(1)))};
    case Opcode::FPOrdGreaterThan32:
        // Comparisons with NaN are false in C++ as in an ordered test.
        return {f(0) > f(1) ? 1u : 0u};
    case Opcode::FPOrdGreaterThanEqual32:
        return {f(0) >= f(1) ? 1u : 0u};
    case Opcode::SelectF32:
    case Opcode::SelectU32:
        return {u(0) != 0 ? u(1) : u(2)};
    case Opcode::CompositeConstructF32x4:
        return {u(0), u(1), u(2), u(3)};
    case Opcode::CompositeExtractF32x4:
        // An index of 4 or more makes at() throw std::out_of_range.
        return {Of(inst.Arg(0)).at(u(1))};
    default:
        throw std::logic_error("no reference for " + std::string{NameOf(inst.GetOpcode())});
    }
}

} // namespace Shader::IR::Test
