// Constant propagation and folding in one sweep: instructions over immediates become immediates,
// algebraic identities disappear, and round trips through inverse operations (pack then unpack,
// bit cast and back, extract from a just-built vector) are looked through. A folded instruction
// has its uses rewritten and becomes Void in place.
#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <utility>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/pass_util.h"

namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Value;

// Keeps the low 32 bits, so callers may compute in u64 and let the wrap happen here: 3 - 5 gives
// 0xFFFFFFFE.
Value U32(u64 bits) {
    return Value{static_cast<u32>(bits)};
}
// Builds the immediate from a bit pattern, not by numeric conversion: 0x3F800000 becomes 1.0, and
// a negative zero keeps its sign.
Value F32Bits(u32 bits) {
    return Value{std::bit_cast<f32>(bits)};
}
Value U1(bool value) {
    return Value{value};
}
// Narrows to 32 bits before taking the sign. An operand held zero-extended in u64, such as
// 0xFFFFFFFF, would otherwise compare as a large positive number instead of -1.
s32 Signed32(u64 bits) {
    return static_cast<s32>(static_cast<u32>(bits));
}
s64 Signed64(u64 bits) {
    return static_cast<s64>(bits);
}

// Bit fields with an offset or count outside the word have no defined result: left for the host
// to compute like any other value (never a stop: shader code may contain them).
std::optional<Value> BitFieldUExtract(u64 base, u64 offset, u64 count) {
    // The caller narrows offset and count to u32, so this u64 sum cannot wrap. Offset 0 with count
    // 32 passes and gets a full mask, because the shift below is done in 64 bits; a count of 0
    // gives the mask 0 and the result 0.
    if (offset + count > 32) {
        return std::nullopt;
    }
    const u64 mask = (u64{1} << count) - 1;
    return U32((base >> offset) & mask);
}

std::optional<Value> BitFieldSExtract(u64 base, u64 offset, u64 count) {
    // A count of 0 is refused here, unlike in the unsigned version: the final right shift would be
    // by 32, which C++ leaves undefined.
    if (count == 0 || count > 32 || offset + count > 32) {
        return std::nullopt;
    }
    // Moves the field's top bit to bit 31, then shifts back arithmetically so that this bit fills
    // the upper part. Base 0xF0 with offset 4 and count 4 goes left by 24 to 0xF0000000, then
    // right by 28 to 0xFFFFFFFF, which is -1.
    const u32 shifted = static_cast<u32>(base) << (32 - count - offset);
    return U32(static_cast<u32>(static_cast<s32>(shifted) >> (32 - count)));
}

template <typename T>
std::optional<Value> BitFieldInsert(u64 base, u64 insert, u64 offset, u64 count) {
    constexpr u64 width = sizeof(T) * 8;
    // A count equal to the width is left unfolded too: for u64 the mask would need a shift by 64,
    // which is undefined.
    if (offset >= width || count >= width) {
        return std::nullopt;
    }
    // The mask is built in 64 bits and then cut to T. Base 0xFFFFFFFF, insert 5, offset 8 and
    // count 4 give the mask 0xF00 and the result 0xFFFFF5FF.
    const T mask = static_cast<T>(((u64{1} << count) - 1) << offset);
    const T result = static_cast<T>((static_cast<T>(base) & ~mask) |
                                    (static_cast<T>(insert << offset) & mask));
    return Value{result};
}

// Moves bit n to bit 31 - n, so 1 becomes 0x80000000 and 3 becomes 0xC0000000.
u32 BitReverse(u32 value) {
    u32 result = 0;
    for (int bit = 0; bit < 32; ++bit) {
        result |= ((value >> bit) & 1) << (31 - bit);
    }
    return result;
}

// The result of an operation whose arguments are all immediates (a, b, c, d in argument order);
// nullopt where the opcode has no fold or the result is not defined.
std::optional<Value> FoldImmediates(Opcode op, u64 a, u64 b, u64 c, u64 d) {
    // Arguments the opcode does not have arrive as 0. The 32-bit compares, divisions, shifts and
    // counts narrow their operands first, because the upper half could change the answer;
    // subtraction and the bitwise cases work on the full u64 and let U32 drop the rest.
    switch (op) {
    case Opcode::ISub32:
        return U32(a - b);
    case Opcode::ConvertF32U32:
        return Value{static_cast<f32>(static_cast<u32>(a))};
    case Opcode::UDiv32:
        // Dividing by an immediate zero has no C++ result, so the instruction stays in the program
        // and the sweep goes on. UMod32 follows the same rule.
        return static_cast<u32>(b) == 0 ? std::nullopt : std::optional{U32(u32(a) / u32(b))};
    case Opcode::UMod32:
        return static_cast<u32>(b) == 0 ? std::nullopt : std::optional{U32(u32(a) % u32(b))};
    case Opcode::ShiftLeftLogical32:
        // The count is taken modulo 32, which keeps the C++ shift defined: a count of 33 shifts by
        // 1.
        return U32(u32(a) << (b % 32));
    case Opcode::ShiftRightLogical32:
        return U32(u32(a) >> (b % 32));
    case Opcode::ShiftRightArithmetic32:
        return U32(static_cast<u32>(Signed32(a) >> (b % 32)));
    case Opcode::FPNeg32:
        // Flips the sign bit instead of negating a float, so every other bit stays as it was, also
        // for zeros and NaNs.
        return F32Bits(static_cast<u32>(a) ^ 0x80000000u);
    case Opcode::UMin32:
        return U32(std::min(u32(a), u32(b)));
    case Opcode::UMax32:
        return U32(std::max(u32(a), u32(b)));
    case Opcode::SLessThan32:
        return U1(Signed32(a) < Signed32(b));
    case Opcode::SLessThan64:
        return U1(Signed64(a) < Signed64(b));
    case Opcode::ULessThan32:
        return U1(u32(a) < u32(b));
    case Opcode::ULessThan64:
        return U1(a < b);
    case Opcode::SLessThanEqual32:
        return U1(Signed32(a) <= Signed32(b));
    case Opcode::SLessThanEqual64:
        return U1(Signed64(a) <= Signed64(b));
    case Opcode::ULessThanEqual32:
        return U1(u32(a) <= u32(b));
    case Opcode::ULessThanEqual64:
        return U1(a <= b);
    case Opcode::SGreaterThan32:
        return U1(Signed32(a) > Signed32(b));
    case Opcode::SGreaterThan64:
        return U1(Signed64(a) > Signed64(b));
    case Opcode::UGreaterThan32:
        return U1(u32(a) > u32(b));
    case Opcode::UGreaterThan64:
        return U1(a > b);
    case Opcode::SGreaterThanEqual32:
        return U1(Signed32(a) >= Signed32(b));
    case Opcode::SGreaterThanEqual64:
        return U1(Signed64(a) >= Signed64(b));
    case Opcode::UGreaterThanEqual32:
        return U1(u32(a) >= u32(b));
    case Opcode::UGreaterThanEqual64:
        return U1(a >= b);
    case Opcode::IEqual32:
        return U1(u32(a) == u32(b));
    case Opcode::IEqual64:
        return U1(a == b);
    case Opcode::INotEqual32:
        return U1(u32(a) != u32(b));
    case Opcode::INotEqual64:
        return U1(a != b);
    case Opcode::BitwiseAnd32:
        return U32(a & b);
    case Opcode::BitwiseAnd64:
        return Value{a & b};
    case Opcode::BitwiseOr32:
        return U32(a | b);
    case Opcode::BitwiseOr64:
        return Value{a | b};
    case Opcode::BitwiseXor32:
        return U32(a ^ b);
    case Opcode::BitwiseNot32:
        return U32(~a);
    case Opcode::BitReverse32:
        return U32(BitReverse(static_cast<u32>(a)));
    case Opcode::BitCount32:
        return U32(std::popcount(static_cast<u32>(a)));
    case Opcode::BitCount64:
        return U32(std::popcount(a));
    case Opcode::BitFieldUExtract:
        return BitFieldUExtract(u32(a), u32(b), u32(c));
    case Opcode::BitFieldSExtract:
        return BitFieldSExtract(u32(a), u32(b), u32(c));
    case Opcode::BitFieldInsert32:
        return BitFieldInsert<u32>(u32(a), u32(b), u32(c), u32(d));
    case Opcode::BitFieldInsert64:
        return BitFieldInsert<u64>(a, b, u32(c), u32(d));
    default:
        return std::nullopt;
    }
}

void FoldWhenAllImmediates(Inst& inst) {
    if (!inst.AreAllArgsImmediates()) {
        return;
    }
    // Entries without an argument stay 0. Reading stops at four, which is all FoldImmediates
    // takes; an opcode with more arguments would need a wider signature before it could get a case
    // there.
    std::array<u64, 4> bits{};
    for (std::size_t i = 0; i < inst.NumArgs() && i < bits.size(); ++i) {
        const std::optional<u64> arg = ImmediateBits(inst.Arg(i));
        if (!arg) {
            return;
        }
        bits[i] = *arg;
    }
    const std::optional<Value> result =
        FoldImmediates(inst.GetOpcode(), bits[0], bits[1], bits[2], bits[3]);
    if (result) {
        inst.ReplaceUsesWith(*result);
    }
}

// Add, multiply, and, or: constants gathered into argument 1, then the operation's identity.
void FoldCommutative(Inst& inst) {
    const Opcode op = inst.GetOpcode();
    // Expects two immediates. Unsigned arithmetic wraps, so merging two constants first gives the
    // same sum or product as applying them one after the other.
    const auto combine = [op](const Value& x, const Value& y) {
        switch (op) {
        case Opcode::IAdd32:
            return Value{x.U32() + y.U32()};
        case Opcode::IMul32:
            return Value{x.U32() * y.U32()};
        case Opcode::LogicalAnd:
            return Value{x.U1() && y.U1()};
        case Opcode::LogicalOr:
            return Value{x.U1() || y.U1()};
        default:
            UNREACHABLE();
        }
    };
    const Value a = inst.Arg(0);
    const Value b = inst.Arg(1);
    // The producer of `x` when it is the same operation with a constant second argument.
    const auto same_with_constant = [op](const Value& x) -> Inst* {
        // Testing argument 1 alone is enough for producers this function has already handled,
        // since it moves a lone constant there.
        if (!x.IsInstRef() || x.Inst()->GetOpcode() != op || !x.Inst()->Arg(1).IsImmediate()) {
            return nullptr;
        }
        return x.Inst();
    };
    if (a.IsImmediate() && b.IsImmediate()) {
        inst.ReplaceUsesWith(combine(a, b));
        return;
    }
    // With a matching producer, 3 + (x + 5) becomes x + 8 and takes x straight from the producer;
    // otherwise the operands are swapped, so that instructions handled later find the constant in
    // argument 1. The producer itself is not changed, as it may have other users.
    if (a.IsImmediate()) {
        if (Inst* const inner = same_with_constant(b)) {
            const Value k = inner->Arg(1);
            inst.SetArg(0, inner->Arg(0));
            inst.SetArg(1, combine(a, k));
        } else {
            inst.SetArg(0, b);
            inst.SetArg(1, a);
        }
    } else if (b.IsImmediate()) {
        if (Inst* const inner = same_with_constant(a)) {
            const Value k = inner->Arg(1);
            inst.SetArg(0, inner->Arg(0));
            inst.SetArg(1, combine(b, k));
        }
    }
    // Read again, because the steps above may have moved or merged the constant. Merging can also
    // create an identity: (x + 5) + 0xFFFFFFFB wraps to x + 0 and becomes x.
    const Value constant = inst.Arg(1);
    if (!constant.IsImmediate()) {
        return;
    }
    const Value x = inst.Arg(0);
    switch (op) {
    case Opcode::IAdd32:
        if (constant.U32() == 0) {
            inst.ReplaceUsesWith(x);
        }
        break;
    case Opcode::IMul32:
        if (constant.U32() == 1) {
            inst.ReplaceUsesWith(x);
        } else if (constant.U32() == 0) {
            inst.ReplaceUsesWith(Value{u32{0}});
        }
        break;
    case Opcode::LogicalAnd:
        // A constant operand settles a logical operation either way: true leaves x, false decides
        // the result. LogicalOr below is the mirror image.
        inst.ReplaceUsesWith(constant.U1() ? x : Value{false});
        break;
    case Opcode::LogicalOr:
        inst.ReplaceUsesWith(constant.U1() ? Value{true} : x);
        break;
    default:
        UNREACHABLE();
    }
}

// The instruction producing argument 0 when it has opcode `op`.
Inst* ProducerOf(const Inst& inst, Opcode op) {
    const Value arg = inst.Arg(0);
    return arg.IsInstRef() && arg.Inst()->GetOpcode() == op ? arg.Inst() : nullptr;
}

// f(g(x)) with g the inverse of f becomes x.
void FoldInverseFunc(Inst& inst, Opcode inverse) {
    if (Inst* const producer = ProducerOf(inst, inverse)) {
        inst.ReplaceUsesWith(producer->Arg(0));
    }
}

// A cast of an instruction goes through the inverse rule. A cast of an immediate keeps the same 32
// bits and changes only the type, so 1.0 cast to U32 gives 0x3F800000.
void FoldBitCast(Inst& inst, Opcode inverse, IR::Type result_type) {
    const Value arg = inst.Arg(0);
    if (arg.IsInstRef()) {
        FoldInverseFunc(inst, inverse);
    } else if (const std::optional<u64> arg_bits = ImmediateBits(arg)) {
        const u32 bits = static_cast<u32>(*arg_bits);
        inst.ReplaceUsesWith(result_type == IR::Type::F32 ? F32Bits(bits) : Value{bits});
    }
}

void FoldUnpack32x2(Block& block, Inst& inst, Opcode inverse) {
    const Value arg = inst.Arg(0);
    if (arg.IsInstRef()) {
        FoldInverseFunc(inst, inverse);
        return;
    }
    const std::optional<u64> arg_bits = ImmediateBits(arg);
    if (!arg_bits) {
        return;
    }
    const u64 bits = *arg_bits;
    // An unpacked immediate becomes a construct of two u32 immediates, low dword first:
    // 0x0000000200000001 gives (1, 2). The construct is placed before the instruction so that it
    // precedes the uses it takes over, and extracts handled later look through it to the
    // immediates.
    const auto construct = block.PrependNewInst(
        Block::InstructionList::s_iterator_to(inst), Opcode::CompositeConstructU32x2,
        {Value{static_cast<u32>(bits)}, Value{static_cast<u32>(bits >> 32)}});
    inst.ReplaceUsesWith(Value{&*construct});
}

// The component `index` of the vector `value`, looking through constructs and chains of inserts.
std::optional<Value> FoldCompositeExtractImpl(Value value, Opcode construct, Opcode insert,
                                              u32 index) {
    // Walks from the newest insert back towards the construct. An insert at another index cannot
    // affect the wanted component, so the walk moves on to the vector it modified. In
    // insert(insert(construct(a, b), c, 1), d, 0), index 1 skips d and finds c.
    while (value.IsInstRef()) {
        const Inst* const producer = value.Inst();
        if (producer->GetOpcode() == construct) {
            if (index >= producer->NumArgs()) {
                return std::nullopt;
            }
            return producer->Arg(index);
        }
        // An insert at a computed index might overwrite the wanted component, so the walk has to
        // give up there, as it does at a phi or any other producer.
        if (producer->GetOpcode() != insert || !producer->Arg(2).IsImmediate()) {
            return std::nullopt;
        }
        if (producer->Arg(2).U32() == index) {
            return producer->Arg(1);
        }
        value = producer->Arg(0);
    }
    return std::nullopt;
}

// The index must be an immediate, since it is compared with the indices of the inserts. The caller
// passes the construct and insert of the extract's own width and type, so vectors of another shape
// are not looked through.
void FoldCompositeExtract(Inst& inst, Opcode construct, Opcode insert) {
    const Value vector = inst.Arg(0);
    const Value index = inst.Arg(1);
    if (!vector.IsInstRef() || !index.IsImmediate()) {
        return;
    }
    if (const auto result = FoldCompositeExtractImpl(vector, construct, insert, index.U32())) {
        inst.ReplaceUsesWith(*result);
    }
}

// A construct of components 0..n-1 extracted in order from one vector is that vector.
void FoldCompositeConstruct(Inst& inst) {
    // An empty value means that no such vector was found; it must not be handed to
    // ReplaceUsesWith.
    if (const Value vector = VectorOfOwnComponents(inst); !vector.IsEmpty()) {
        inst.ReplaceUsesWith(vector);
    }
}

void FoldSelect(Inst& inst) {
    const Value cond = inst.Arg(0);
    // A known condition picks one argument, which need not be an immediate itself.
    if (cond.IsImmediate()) {
        inst.ReplaceUsesWith(cond.U1() ? inst.Arg(1) : inst.Arg(2));
        return;
    }
    // Choosing between true and false by a condition yields the condition. The mirrored form would
    // need a LogicalNot and is left alone.
    if (inst.GetOpcode() == Opcode::SelectU1 && inst.Arg(1) == Value{true} &&
        inst.Arg(2) == Value{false}) {
        inst.ReplaceUsesWith(cond);
    }
}

void FoldLogicalNot(Inst& inst) {
    const IR::U1 value{inst.Arg(0)};
    if (value.IsImmediate()) {
        inst.ReplaceUsesWith(Value{!value.U1()});
    } else if (Inst* const inner = ProducerOf(inst, Opcode::LogicalNot)) {
        inst.ReplaceUsesWith(inner->Arg(0));
    }
}

// Ballot collects one condition bit per invocation and InverseBallot reads the invocation's own
// bit back, so the pair yields the original condition. Of the constant masks only all ones and
// zero fold, because the answer for any other depends on which invocation asks.
void FoldInverseBallot(Inst& inst) {
    const Value mask = inst.Arg(0);
    if (Inst* const ballot = ProducerOf(inst, Opcode::Ballot)) {
        inst.ReplaceUsesWith(ballot->Arg(0));
    } else if (mask.Tag() == IR::Type::U64 && mask.U64() == ~u64{0}) {
        inst.ReplaceUsesWith(Value{true});
    } else if (mask.Tag() == IR::Type::U64 && mask.U64() == 0) {
        inst.ReplaceUsesWith(Value{false});
    }
}

void FoldDiscardCond(Inst& inst) {
    const IR::U1 cond{inst.Arg(0)};
    if (!cond.IsImmediate()) {
        return;
    }
    // A true condition turns the instruction into an unconditional Discard in place, without its
    // argument; a false one makes it Void. No uses are rewritten in either case.
    if (cond.U1()) {
        inst.ClearArgs();
        inst.ReplaceOpcode(Opcode::Discard);
    } else {
        inst.Invalidate();
    }
}

// Each pack with its unpack; the rule looks through either direction.
constexpr std::array<std::pair<Opcode, Opcode>, 16> INVERSE_PAIRS{{
    {Opcode::PackUint2x32, Opcode::UnpackUint2x32},
    {Opcode::PackDouble2x32, Opcode::UnpackDouble2x32},
    {Opcode::PackUnorm2x16, Opcode::UnpackUnorm2x16},
    {Opcode::PackSnorm2x16, Opcode::UnpackSnorm2x16},
    {Opcode::PackUint2x16, Opcode::UnpackUint2x16},
    {Opcode::PackSint2x16, Opcode::UnpackSint2x16},
    {Opcode::PackHalf2x16, Opcode::UnpackHalf2x16},
    {Opcode::PackUnorm4x8, Opcode::UnpackUnorm4x8},
    {Opcode::PackSnorm4x8, Opcode::UnpackSnorm4x8},
    {Opcode::PackUint4x8, Opcode::UnpackUint4x8},
    {Opcode::PackSint4x8, Opcode::UnpackSint4x8},
    {Opcode::PackUfloat10_11_11, Opcode::UnpackUfloat10_11_11},
    {Opcode::PackUnorm2_10_10_10, Opcode::UnpackUnorm2_10_10_10},
    {Opcode::PackSnorm2_10_10_10, Opcode::UnpackSnorm2_10_10_10},
    {Opcode::PackUint2_10_10_10, Opcode::UnpackUint2_10_10_10},
    {Opcode::PackSint2_10_10_10, Opcode::UnpackSint2_10_10_10},
}};

std::optional<Opcode> InverseOf(Opcode op) {
    // Each pair is tried in both directions. UnpackUint2x32 and UnpackDouble2x32 do not get this
    // far, as ConstantPropagation sends them to FoldUnpack32x2, but their packs do.
    for (const auto& [pack, unpack] : INVERSE_PAIRS) {
        if (op == pack) {
            return unpack;
        }
        if (op == unpack) {
            return pack;
        }
    }
    return std::nullopt;
}

// Applies at most one rule per visit. Returning straight from each case matters, because the
// instruction may have become Void and must not be examined further under its old opcode.
void ConstantPropagation(Block& block, Inst& inst) {
    const Opcode op = inst.GetOpcode();
    switch (op) {
    case Opcode::DiscardCond:
        return FoldDiscardCond(inst);
    case Opcode::CompositeConstructU32x2:
    case Opcode::CompositeConstructU32x3:
    case Opcode::CompositeConstructU32x4:
        return FoldCompositeConstruct(inst);
    case Opcode::CompositeExtractU32x2:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructU32x2,
                                    Opcode::CompositeInsertU32x2);
    case Opcode::CompositeExtractU32x3:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructU32x3,
                                    Opcode::CompositeInsertU32x3);
    case Opcode::CompositeExtractU32x4:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructU32x4,
                                    Opcode::CompositeInsertU32x4);
    case Opcode::CompositeExtractF32x2:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructF32x2,
                                    Opcode::CompositeInsertF32x2);
    case Opcode::CompositeExtractF32x3:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructF32x3,
                                    Opcode::CompositeInsertF32x3);
    case Opcode::CompositeExtractF32x4:
        return FoldCompositeExtract(inst, Opcode::CompositeConstructF32x4,
                                    Opcode::CompositeInsertF32x4);
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectF32:
        return FoldSelect(inst);
    case Opcode::BitCastU32F32:
        return FoldBitCast(inst, Opcode::BitCastF32U32, IR::Type::U32);
    case Opcode::BitCastF32U32:
        return FoldBitCast(inst, Opcode::BitCastU32F32, IR::Type::F32);
    case Opcode::UnpackUint2x32:
        return FoldUnpack32x2(block, inst, Opcode::PackUint2x32);
    case Opcode::UnpackDouble2x32:
        return FoldUnpack32x2(block, inst, Opcode::PackDouble2x32);
    case Opcode::ConvertF16F32:
        return FoldInverseFunc(inst, Opcode::ConvertF32F16);
    case Opcode::ConvertF32F16:
        return FoldInverseFunc(inst, Opcode::ConvertF16F32);
    case Opcode::IAdd32:
    case Opcode::IMul32:
    case Opcode::LogicalAnd:
    case Opcode::LogicalOr:
        return FoldCommutative(inst);
    case Opcode::LogicalNot:
        return FoldLogicalNot(inst);
    case Opcode::InverseBallot:
        return FoldInverseBallot(inst);
    default:
        break;
    }
    // An opcode with an inverse stops here even when nothing matched. FoldImmediates has no case
    // for these opcodes, so no fold is missed.
    if (const std::optional<Opcode> inverse = InverseOf(op)) {
        return FoldInverseFunc(inst, *inverse);
    }
    // A phi chooses by the predecessor that control came from, so immediate arguments alone do not
    // make it a constant.
    if (op != Opcode::Phi) {
        FoldWhenAllImmediates(inst);
    }
}

} // namespace

void ConstantPropagationPass(IR::BlockList& blocks) {
    // For a list in post order, going from back to front visits a definition's block before the
    // blocks that use it, loop back edges aside, so operands are already folded when their users
    // are reached.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        Block& block = **it;
        // Folding during the iteration works because a folded instruction stays linked as Void and
        // a new construct goes in before the current position.
        for (Inst& inst : block) {
            ConstantPropagation(block, inst);
        }
    }
}

} // namespace Shader::Optimization
