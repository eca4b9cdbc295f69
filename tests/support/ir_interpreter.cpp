/*
 * Executes shader IR on the host for a single lane, so that a test can compare what a program
 * computes. Eval works out one instruction from the stored results of its operands, RunBlock
 * stores each result under its instruction, and Run walks from block to block until an exit, a
 * discard or the block limit. Values travel as raw bits, 32-bit ones in the low half of a 64-bit
 * component with zeros above, which lets one case serve both widths for many opcodes. Registers,
 * attributes and shared memory are interpreter state that Eval changes as it goes. What the
 * interpreter cannot model throws instead of giving a guess.
 */
#include "tests/support/ir_interpreter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "shader_recompiler/frontend/control_flow_graph.h"

namespace Shader::IR::Test {

namespace {

// Being noreturn, it can end a function or a switch case that must yield a value. State changed
// before the throw stays changed.
[[noreturn]] void Fail(const std::string& message) {
    throw InterpreterError(message);
}

// Going through u32 leaves the upper half zero: 1.0f becomes 0x000000003F800000. Integer cases
// that read the full component rely on that.
u64 FloatBits(f32 value) {
    return std::bit_cast<u32>(value);
}

u64 DoubleBits(f64 value) {
    return std::bit_cast<u64>(value);
}

f32 AsFloat(u64 bits) {
    return std::bit_cast<f32>(static_cast<u32>(bits));
}

f64 AsDouble(u64 bits) {
    return std::bit_cast<f64>(bits);
}

// Reinterprets the low word only, so 0xFFFFFFFF is -1 although the 64-bit component itself is a
// large positive number.
s32 AsS32(u64 bits) {
    return static_cast<s32>(static_cast<u32>(bits));
}

u64 Bool(bool value) {
    return value ? 1 : 0;
}

// Float to integer conversions saturate; NaN gives 0 (as GCN's conversions do).
template <typename Int, typename Float>
Int Saturate(Float value) {
    // NaN fails both range checks below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<Float>(std::numeric_limits<Int>::min())) {
        return std::numeric_limits<Int>::min();
    }
    // The check includes equality because the largest s32 is not a float: it rounds up to
    // 2147483648.0f, and casting that value would overflow. With the inclusive check it gives
    // 2147483647.
    if (value >= static_cast<Float>(std::numeric_limits<Int>::max())) {
        return std::numeric_limits<Int>::max();
    }
    return static_cast<Int>(value);
}

// Round to nearest, ties to even, whatever the host's rounding mode.
template <typename Float>
Float RoundEven(Float value) {
    const Float rounded = std::round(value);
    // std::round takes ties away from zero, so exact halves are redone at half scale: 2.5 gives 2
    // * round(1.25) = 2, 3.5 gives 2 * round(1.75) = 4, and -2.5 gives -2.
    if (std::abs(value - std::trunc(value)) == Float{0.5}) {
        return Float{2} * std::round(value / Float{2});
    }
    return rounded;
}

// The larger of min(a, b) and min(max(a, b), c). For 3, 1, 2 that is max(1, min(3, 2)) = 2. fmin
// and fmax pass over a single NaN, so NaN, 1, 2 gives 1.
template <typename Float>
Float Median(Float a, Float b, Float c) {
    return std::fmax(std::fmin(a, b), std::fmin(std::fmax(a, b), c));
}

// The index of the highest bit that differs from the sign bit; -1 when there is none.
u32 FindSMsb(u32 value) {
    // Complementing a negative value turns its copies of the sign bit into leading zeros: -16 is
    // 0xFFFFFFF0, becomes 0xF and gives 31 - 28 = 3. Both 0 and -1 end up as zero bits and report
    // none.
    const u32 bits = AsS32(value) < 0 ? ~value : value;
    return bits == 0 ? ~0u : 31 - std::countl_zero(bits);
}

// Counting in 64 bits also serves 32-bit operands, as their upper half is zero: 0x10 has 59
// leading zeros and gives 63 - 59 = 4.
u32 FindUMsb(u64 value) {
    return value == 0 ? ~0u : 63 - std::countl_zero(value);
}

u32 FindILsb(u64 value) {
    return value == 0 ? ~0u : std::countr_zero(value);
}

u32 BitFieldExtract(u32 base, u32 offset, u32 count, bool is_signed) {
    // Offset and count are checked on their own first because their sum can wrap: offset
    // 0xFFFFFFFF with count 1 adds up to 0.
    if (offset > 32 || count > 32 || offset + count > 32) {
        Fail(fmt::format("bit field of {} bits at {} outside the word", count, offset));
    }
    // An empty field would need a right shift by 32 below, which is undefined for a 32-bit value.
    if (count == 0) {
        return 0;
    }
    // The field is moved to the top of the word, then shifted down so that the sign bit or zeros
    // fill in. Base 0xF0, offset 4, count 4 becomes 0xF0000000, then 0xFFFFFFFF when signed and
    // 0xF when not.
    const u32 shifted = static_cast<u32>(static_cast<u64>(base) << (32 - offset - count));
    return is_signed ? static_cast<u32>(AsS32(shifted) >> (32 - count)) : shifted >> (32 - count);
}

template <typename T>
T BitFieldInsert(T base, T insert, u32 offset, u32 count) {
    constexpr u32 width = sizeof(T) * 8;
    if (offset > width || count > width || offset + count > width) {
        Fail(fmt::format("bit field of {} bits at {} outside the {}-bit word", count, offset,
                         width));
    }
    if (count == 0) {
        return base;
    }
    // A full-width field gets its own case, since shifting T{1} by the whole width is undefined.
    // Otherwise, offset 4 and count 8 give ones 0xFF and mask 0xFF0, so inserting 0 into 0xFFFF
    // leaves 0xF00F.
    const T ones = count == width ? ~T{0} : static_cast<T>((T{1} << count) - 1);
    const T mask = static_cast<T>(ones << offset);
    return static_cast<T>((base & ~mask) | (static_cast<T>(insert << offset) & mask));
}

template <typename T>
T Shift(T base, u64 amount, int direction, bool arithmetic) {
    constexpr u64 width = sizeof(T) * 8;
    // C++ leaves a shift by the width or more undefined, so the program under test must have
    // masked its amount already. T sets the limit: 32 is rejected for u32 and accepted for u64.
    if (amount >= width) {
        Fail(fmt::format("shift of a {}-bit value by {}", width, amount));
    }
    // A negative direction means left, and the arithmetic flag matters only to the right:
    // 0x80000000 shifted right by 4 gives 0xF8000000 with it and 0x08000000 without.
    if (direction < 0) {
        return static_cast<T>(base << amount);
    }
    if (arithmetic) {
        using Signed = std::make_signed_t<T>;
        return static_cast<T>(static_cast<Signed>(base) >> amount);
    }
    return static_cast<T>(base >> amount);
}

// The class bits of V_CMP_CLASS: 0 signalling NaN, 1 quiet NaN, 2 to 5 negative infinity, normal,
// denormal and zero, 6 to 9 positive zero, denormal, normal and infinity.
u32 FloatClass(f32 value) {
    const u32 bits = std::bit_cast<u32>(value);
    // The sign comes from the bits because -0.0f < 0.0f is false; a comparison would put negative
    // zero into the positive class.
    const bool negative = (bits >> 31) != 0;
    if (std::isnan(value)) {
        return (bits & 0x400000) != 0 ? 1 : 0;
    }
    if (std::isinf(value)) {
        return negative ? 2 : 9;
    }
    if (value == 0.0f) {
        return negative ? 5 : 6;
    }
    if (std::fpclassify(value) == FP_SUBNORMAL) {
        return negative ? 4 : 7;
    }
    return negative ? 3 : 8;
}

// The face a cube-map direction points at: z wins ties with x and y, y a tie with x.
f32 CubeFace(f32 x, f32 y, f32 z) {
    // The index is twice the major axis, plus one when that component is negative. (1, -2, 0.5)
    // has y as its longest axis and gives 3; (1, 1, 1) is a full tie and gives 4.
    const f32 ax = std::abs(x);
    const f32 ay = std::abs(y);
    const f32 az = std::abs(z);
    if (az >= ax && az >= ay) {
        return z < 0.0f ? 5.0f : 4.0f;
    }
    if (ay >= ax) {
        return y < 0.0f ? 3.0f : 2.0f;
    }
    return x < 0.0f ? 1.0f : 0.0f;
}

// Inputs outside the range are clamped before scaling, so the result fits 16 bits. 0.5 scales to
// 32767.5, a tie, and rounds to the even 32768.
u64 Unorm16(f32 value) {
    return static_cast<u64>(RoundEven(std::clamp(value, 0.0f, 1.0f) * 65535.0f));
}

u64 Snorm16(f32 value) {
    // The casts through s16 and u16 keep just the low 16 bits. -1.0 becomes -32767 and then
    // 0x8001; sign-extended, it would overwrite the neighbouring lane when the two are packed with
    // an OR.
    return static_cast<u16>(static_cast<s16>(RoundEven(std::clamp(value, -1.0f, 1.0f) * 32767.0f)));
}

u64 Unorm8(f32 value) {
    return static_cast<u64>(RoundEven(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

u64 Snorm8(f32 value) {
    // As with 16 bits, the narrow casts stop the sign from spreading into the other bytes: -1.0
    // becomes -127 and then 0x81.
    return static_cast<u8>(static_cast<s8>(RoundEven(std::clamp(value, -1.0f, 1.0f) * 127.0f)));
}

} // namespace

u16 FloatToHalf(f32 value) {
    const u32 x = std::bit_cast<u32>(value);
    const u32 sign = (x >> 16) & 0x8000;
    const u32 exponent = (x >> 23) & 0xFF;
    u32 mantissa = x & 0x7FFFFF;
    if (exponent == 0xFF) {
        // Infinity stays infinity; a NaN stays a (quiet) NaN with the top payload bits.
        return static_cast<u16>(sign | 0x7C00 | (mantissa != 0 ? 0x200 | (mantissa >> 13) : 0));
    }
    // Moves the exponent from bias 127 to bias 15: 1.0f has exponent 127, so e is 15 and the
    // result is 0x3C00. 65536.0f gives 31, one past the largest finite exponent, and so becomes
    // infinity.
    const int e = static_cast<int>(exponent) - 127 + 15;
    if (e >= 31) {
        return static_cast<u16>(sign | 0x7C00);
    }
    // Rounds to nearest with ties to even; rest holds the bits shifted out and halfway is half a
    // unit of the last kept bit.
    const auto round = [](u32 kept, u32 rest, u32 halfway) {
        return rest > halfway || (rest == halfway && (kept & 1) != 0) ? kept + 1 : kept;
    };
    if (e <= 0) {
        // Below 2^-25 everything is under half of the smallest half-precision denormal, 2^-24, and
        // rounds to a signed zero.
        if (e < -10) {
            return static_cast<u16>(sign);
        }
        // A denormal result has no implicit leading one, so the bit is made explicit before
        // shifting. 2^-24 gives e = -9 and a shift of 23, which leaves mantissa 1. 2^-25 gives a
        // shift of 24 and an exact tie, which goes to the even 0.
        mantissa |= 0x800000;
        const u32 shift = static_cast<u32>(14 - e);
        const u32 rest = mantissa & ((1u << shift) - 1);
        return static_cast<u16>(sign | round(mantissa >> shift, rest, 1u << (shift - 1)));
    }
    // Exponent and mantissa are joined before rounding so that one addition handles the carry.
    // 65520.0f has kept 0x7BFF and rest 0x1000, a tie on an odd value, and becomes 0x7C00,
    // infinity.
    const u32 kept = sign | static_cast<u32>(e) << 10 | mantissa >> 13;
    // A carry out of the mantissa moves into the exponent, up to infinity.
    return static_cast<u16>(round(kept, mantissa & 0x1FFF, 0x1000));
}

f32 HalfToFloat(u16 bits) {
    const u32 sign = static_cast<u32>(bits & 0x8000) << 16;
    const u32 exponent = (bits >> 10) & 0x1F;
    u32 mantissa = bits & 0x3FF;
    if (exponent == 0x1F) {
        return std::bit_cast<f32>(sign | 0x7F800000 | mantissa << 13);
    }
    if (exponent != 0) {
        // 112 is the difference of the two biases, 127 - 15: 0x3C00 has exponent 15, which becomes
        // 127 and gives 1.0f.
        return std::bit_cast<f32>(sign | (exponent + 112) << 23 | mantissa << 13);
    }
    if (mantissa == 0) {
        return std::bit_cast<f32>(sign);
    }
    // A half denormal is a normal number in single precision, so the mantissa is shifted until its
    // leading one reaches bit 10. 0x0001 takes 10 shifts, leaving e = 103, which is 2^-24. The
    // zero mantissa was returned above; it would loop forever here.
    u32 e = 113;
    while ((mantissa & 0x400) == 0) {
        mantissa <<= 1;
        --e;
    }
    return std::bit_cast<f32>(sign | e << 23 | (mantissa & 0x3FF) << 13);
}

Components Interpreter::Of(const Value& value) const {
    if (value.IsInstRef()) {
        // The lookup is by instruction address and finds the result of the latest run, so inside a
        // loop a value is that of the current or last pass. A missing entry means the program uses
        // a value before computing it on this path.
        const auto it = results.find(value.Inst());
        if (it == results.end()) {
            Fail(fmt::format("operand {} has not run", NameOf(value.Inst()->GetOpcode())));
        }
        return it->second;
    }
    switch (value.Type()) {
    case Type::U1:
        return {Bool(value.U1())};
    case Type::U8:
        return {value.U8()};
    case Type::U16:
        return {value.U16()};
    case Type::F16:
        return {value.F16()};
    case Type::U32:
        return {value.U32()};
    case Type::F32:
        return {FloatBits(value.F32())};
    case Type::U64:
        return {value.U64()};
    case Type::F64:
        return {DoubleBits(value.F64())};
    default:
        // Operands that name something, such as a register or an attribute, carry no value; Eval
        // reads those straight from the instruction.
        Fail(fmt::format("no bits for an operand of type {}", value.Type()));
    }
}

void Interpreter::RunBlock(const Block& block) {
    for (const Inst& inst : block) {
        // Stored at once, since later instructions of the same block look it up. Running the block
        // again overwrites it.
        results[&inst] = Eval(inst);
        // A discarded lane must cause no more effects, so the remaining stores and output writes
        // of the block are skipped.
        if (discarded) {
            return;
        }
    }
}

void Interpreter::Run(const Block& entry, u64 max_blocks) {
    // With no previous block, a phi in the entry block has no incoming edge to match. Registers
    // and memory are not reset here, so what the caller has set up stays in place.
    previous_block = nullptr;
    for (const Block* block = &entry; block != nullptr;) {
        // Turns an endless loop into an error. A limit of 3 lets three blocks run and throws when
        // a fourth is about to start.
        if (max_blocks-- == 0) {
            Fail("the program runs on past the block limit");
        }
        RunBlock(*block);
        if (discarded) {
            return;
        }
        const Block* next = Next(*block);
        // Updated only after the block has finished and before its successor starts, because the
        // successor's phis pick their operand by the block just left.
        previous_block = block;
        block = next;
    }
}

// The successor the lane takes: by the front end's block when the IR block has one, else by the
// IR edges (the true target first).
const Block* Interpreter::Next(const Block& block) const {
    // Called only where the choice depends on the lane, so a block with a constant condition or a
    // single successor may have an empty branch condition.
    const auto condition_holds = [&] {
        if (block.branch_condition.IsEmpty()) {
            Fail("a conditional block without its branch condition");
        }
        return Bits(block.branch_condition) != 0;
    };
    if (const Gcn::Block* source = block.source_block) {
        if (source->end_kind == Gcn::BlockEnd::Exit) {
            return nullptr;
        }
        const IR::Condition condition = source->condition;
        // The constant conditions True and False settle the target by themselves; any other one is
        // read from the branch condition computed by the IR.
        const bool taken = condition == IR::Condition::True ||
                           (condition != IR::Condition::False && condition_holds());
        const Gcn::Block* target = taken ? source->true_target : source->false_target;
        if (target == nullptr || target->ir_block == nullptr) {
            Fail(fmt::format("the block at {:#x} leads to a block without IR",
                             source->start_offset));
        }
        return target->ir_block;
    }
    if (block.successors.empty()) {
        return nullptr;
    }
    if (block.successors.size() == 1) {
        return block.successors[0];
    }
    // This depends on the order in which edges were added: index 0 is the target for a true
    // condition.
    return condition_holds() ? block.successors[0] : block.successors[1];
}

u64 Interpreter::LoadShared(const Inst& inst, u32 address, u32 bytes) const {
    if (inst.Flags() != 0) {
        Fail(fmt::format("{} of the global data share is outside the interpreter",
                         NameOf(inst.GetOpcode())));
    }
    // The end is computed in 64 bits, as address 0xFFFFFFFC plus 4 would wrap to 0 in 32 bits and
    // pass. The access must also be aligned to its own size.
    if (address % bytes != 0 || u64{address} + bytes > shared_memory.size()) {
        Fail(fmt::format("{} of {} bytes at shared address {:#x}", NameOf(inst.GetOpcode()), bytes,
                         address));
    }
    u64 value = 0;
    for (u32 i = 0; i < bytes; ++i) {
        // Bytes are assembled lowest address first: 0x78 followed by 0x56 reads as 0x5678. The
        // bits above the access size stay zero.
        value |= u64{shared_memory[address + i]} << (8 * i);
    }
    return value;
}

void Interpreter::StoreShared(const Inst& inst, u32 address, u32 bytes, u64 value) {
    // The value is thrown away; the call comes first so that a rejected store leaves memory
    // untouched.
    LoadShared(inst, address, bytes); // the same checks
    for (u32 i = 0; i < bytes; ++i) {
        shared_memory[address + i] = static_cast<u8>(value >> (8 * i));
    }
    // Records the start of each dword the store touches: 2 bytes at address 6 mark dword 4, and 8
    // bytes at address 8 mark dwords 8 and 12.
    for (u32 dword = address & ~3u; dword < address + bytes; dword += 4) {
        shared_written.insert(dword);
    }
}

template <typename Op>
Components Interpreter::SharedAtomic(const Inst& inst, u32 bytes, Op op) {
    const u32 address = static_cast<u32>(Of(inst.Arg(0))[0]);
    const u64 old = LoadShared(inst, address, bytes);
    // The operations work on 64 bits, so a 32-bit result is cut back here: adding 1 to 0xFFFFFFFF
    // stores 0 instead of a carry.
    const u64 mask = bytes == 8 ? ~u64{0} : 0xFFFFFFFFu;
    StoreShared(inst, address, bytes, op(old) & mask);
    // The result is the value from before the operation. Plain load and store are enough, as no
    // other lane runs in between.
    return {old};
}

Components Interpreter::Eval(const Inst& inst) {
    const Opcode op = inst.GetOpcode();
    // These helpers look an operand up only when called. An opcode that reads just some of its
    // operands, such as a select, therefore doesn't need the others to have run.
    const auto arg = [&](std::size_t i) { return Of(inst.Arg(i)); };
    const auto u = [&](std::size_t i) { return Of(inst.Arg(i))[0]; };
    const auto u32_of = [&](std::size_t i) { return static_cast<u32>(u(i)); };
    const auto s32_of = [&](std::size_t i) { return AsS32(u(i)); };
    const auto s64_of = [&](std::size_t i) { return static_cast<s64>(u(i)); };
    const auto f = [&](std::size_t i) { return AsFloat(u(i)); };
    const auto d = [&](std::size_t i) { return AsDouble(u(i)); };
    const auto attribute = [&](u32 comp) -> u32 {
        const auto it = attributes.find({inst.Arg(0).Attribute(), comp});
        // An attribute component the test has not set reads as 0.
        return it == attributes.end() ? 0 : it->second;
    };
    const auto comp_index = [&](std::size_t i) { return static_cast<std::size_t>(u(i)); };
    switch (op) {
    // Control and special
    case Opcode::Phi:
        for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
            // Operands are matched to the edge by which the lane arrived, so a loop header takes
            // its initial value on entry and the back edge's value on later passes.
            if (inst.PhiBlock(i) == previous_block) {
                return arg(i);
            }
        }
        Fail("a phi without an operand for the block the lane came from");
    // Markers and barriers have no effect that a single lane running in order could observe.
    case Opcode::Void:
    case Opcode::Prologue:
    case Opcode::Epilogue:
    case Opcode::DebugPrint:
    case Opcode::Barrier:
    case Opcode::WorkgroupMemoryBarrier:
    case Opcode::DeviceMemoryBarrier:
        return {};
    case Opcode::ConditionRef:
        return arg(0);
    case Opcode::Discard:
        discarded = true;
        return {};
    case Opcode::DiscardCond:
        // A plain assignment can't undo an earlier discard, because RunBlock returns as soon as
        // the flag is true.
        discarded = u(0) != 0;
        return {};
    case Opcode::EmitVertex:
        ++vertices_emitted;
        return {};
    case Opcode::EmitPrimitive:
        ++primitives_emitted;
        return {};

    // Registers, interface and context
    case Opcode::GetUserData: {
        const auto reg = static_cast<u32>(inst.Arg(0).ScalarReg());
        // The index comes from the shader, so reading beyond the user data that was supplied is
        // reported.
        if (reg >= user_data.size()) {
            Fail(fmt::format("user-data register {}", reg));
        }
        return {user_data[reg]};
    }
    case Opcode::GetScalarRegister:
        return {regs.sgpr[static_cast<u32>(inst.Arg(0).ScalarReg())]};
    case Opcode::SetScalarRegister: {
        const auto reg = static_cast<u32>(inst.Arg(0).ScalarReg());
        // Each register write also marks the register in written, which tells a register set to
        // its old value from one left alone.
        regs.sgpr[reg] = u32_of(1);
        written.sgpr.set(reg);
        return {};
    }
    case Opcode::GetVectorRegister:
        return {regs.vgpr[static_cast<u32>(inst.Arg(0).VectorReg())]};
    case Opcode::SetVectorRegister: {
        const auto reg = static_cast<u32>(inst.Arg(0).VectorReg());
        regs.vgpr[reg] = u32_of(1);
        written.vgpr.set(reg);
        return {};
    }
    case Opcode::GetVirtualRegister:
        return virtual_registers[inst.Arg(0).VirtualReg().index];
    case Opcode::SetVirtualRegister:
        // All components are kept, whereas the scalar and vector registers hold a single 32-bit
        // word.
        virtual_registers[inst.Arg(0).VirtualReg().index] = arg(1);
        return {};
    case Opcode::GetGotoVariable:
        return {Bool(goto_variables[u32_of(0)])};
    case Opcode::SetGotoVariable:
        goto_variables[u32_of(0)] = u(1) != 0;
        return {};
    case Opcode::GetAttribute:
    case Opcode::GetAttributeU32:
        return {attribute(u32_of(1))};
    case Opcode::GetAttributeU1:
        return {Bool(attribute(u32_of(1)) != 0)};
    case Opcode::SetAttribute:
        // The operand order is attribute, value, component: the key uses the first and third, the
        // stored word is the second.
        outputs[{inst.Arg(0).Attribute(), u32_of(2)}] = u32_of(1);
        return {};
    case Opcode::GetPcLo:
        return arg(0);
    case Opcode::GetScc:
        return {Bool(regs.scc)};
    case Opcode::GetExec:
        // The mask has one bit per lane and this lane is lane 0, so the one-bit read takes bit 0.
        // The same holds for VCC, whose halves can also be read and written as words.
        return {regs.exec & 1};
    case Opcode::GetVcc:
        return {regs.vcc & 1};
    case Opcode::GetVccLo:
        return {regs.vcc & 0xFFFFFFFF};
    case Opcode::GetVccHi:
        return {regs.vcc >> 32};
    case Opcode::GetM0:
        return {regs.m0};
    case Opcode::SetScc:
        regs.scc = u(0) != 0;
        written.scc = true;
        return {};
    case Opcode::SetExec:
        regs.exec = u(0);
        written.exec = true;
        return {};
    case Opcode::SetVcc:
        regs.vcc = u(0);
        written.vcc = true;
        return {};
    case Opcode::SetVccLo:
        // Replaces the low half and keeps the high one, so two half writes in either order build
        // the full mask.
        regs.vcc = (regs.vcc & ~u64{0xFFFFFFFF}) | u32_of(0);
        written.vcc = true;
        return {};
    case Opcode::SetVccHi:
        regs.vcc = (regs.vcc & 0xFFFFFFFF) | u64{u32_of(0)} << 32;
        written.vcc = true;
        return {};
    case Opcode::SetM0:
        regs.m0 = u32_of(0);
        written.m0 = true;
        return {};

    // Undefined values read as zero.
    case Opcode::UndefU1:
    case Opcode::UndefU8:
    case Opcode::UndefU16:
    case Opcode::UndefU32:
    case Opcode::UndefU32x2:
    case Opcode::UndefU32x3:
    case Opcode::UndefU32x4:
    case Opcode::UndefF32:
    case Opcode::UndefU64:
        return {};

    // Vector utility
    case Opcode::CompositeConstructU32x2:
    case Opcode::CompositeConstructF32x2:
        return {u(0), u(1)};
    case Opcode::CompositeConstructU32x3:
    case Opcode::CompositeConstructF32x3:
        return {u(0), u(1), u(2)};
    case Opcode::CompositeConstructU32x4:
    case Opcode::CompositeConstructF32x4:
        return {u(0), u(1), u(2), u(3)};
    case Opcode::CompositeConstructU32x2x2:
    case Opcode::CompositeConstructF32x2x2: {
        const Components a = arg(0);
        const Components b = arg(1);
        return {a[0], a[1], b[0], b[1]};
    }
    case Opcode::CompositeExtractU32x2:
    case Opcode::CompositeExtractU32x3:
    case Opcode::CompositeExtractU32x4:
    case Opcode::CompositeExtractF32x2:
    case Opcode::CompositeExtractF32x3:
    case Opcode::CompositeExtractF32x4:
        return {arg(0).at(comp_index(1))};
    case Opcode::CompositeInsertU32x2:
    case Opcode::CompositeInsertU32x3:
    case Opcode::CompositeInsertU32x4:
    case Opcode::CompositeInsertF32x2:
    case Opcode::CompositeInsertF32x3:
    case Opcode::CompositeInsertF32x4: {
        Components result = arg(0);
        // The operand order is vector, new value, index. The change goes into a copy, leaving the
        // source instruction's result as it was.
        result.at(comp_index(2)) = u(1);
        return result;
    }
    case Opcode::CompositeShuffleU32x2:
    case Opcode::CompositeShuffleU32x3:
    case Opcode::CompositeShuffleU32x4:
    case Opcode::CompositeShuffleF32x2:
    case Opcode::CompositeShuffleF32x3:
    case Opcode::CompositeShuffleF32x4: {
        // The first two operands are the vectors and the rest are one index per result component.
        // Indices run on from the first vector into the second: with width 4, index 5 picks
        // component 1 of the second.
        const std::size_t width = inst.NumArgs() - 2;
        const Components a = arg(0);
        const Components b = arg(1);
        Components result{};
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t index = comp_index(2 + i);
            result.at(i) = index < width ? a.at(index) : b.at(index - width);
        }
        return result;
    }

    // Select
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectF32:
    case Opcode::SelectU64:
        // Just the chosen side is looked up.
        return u(0) != 0 ? arg(1) : arg(2);

    // Bit casts and packing
    case Opcode::BitCastU16F16:
    case Opcode::BitCastU32F32:
    case Opcode::BitCastF16U16:
    case Opcode::BitCastF32U32:
        return arg(0);
    case Opcode::PackUint2x32:
    case Opcode::PackDouble2x32: {
        const Components words = arg(0);
        // Component 0 is the low word: words 1 and 2 pack to 0x0000000200000001.
        return {(words[0] & 0xFFFFFFFF) | words[1] << 32};
    }
    case Opcode::UnpackUint2x32:
    case Opcode::UnpackDouble2x32:
        return {u(0) & 0xFFFFFFFF, u(0) >> 32};
    case Opcode::PackUnorm2x16: {
        const Components v = arg(0);
        return {Unorm16(AsFloat(v[0])) | Unorm16(AsFloat(v[1])) << 16};
    }
    case Opcode::PackSnorm2x16: {
        const Components v = arg(0);
        return {Snorm16(AsFloat(v[0])) | Snorm16(AsFloat(v[1])) << 16};
    }
    case Opcode::PackUint2x16:
    case Opcode::PackSint2x16: {
        const Components v = arg(0);
        return {(v[0] & 0xFFFF) | (v[1] & 0xFFFF) << 16};
    }
    case Opcode::PackHalf2x16: {
        const Components v = arg(0);
        return {u64{FloatToHalf(AsFloat(v[0]))} | u64{FloatToHalf(AsFloat(v[1]))} << 16};
    }
    case Opcode::UnpackUnorm2x16:
        return {FloatBits((u(0) & 0xFFFF) / 65535.0f), FloatBits((u(0) >> 16 & 0xFFFF) / 65535.0f)};
    case Opcode::UnpackSnorm2x16: {
        const auto lane = [&](u32 shift) {
            const f32 value = static_cast<s16>(u(0) >> shift & 0xFFFF) / 32767.0f;
            // The lowest input, -32768, divides to slightly less than -1 and is clamped; -32767
            // gives exactly -1.
            return FloatBits(std::clamp(value, -1.0f, 1.0f));
        };
        return {lane(0), lane(16)};
    }
    case Opcode::UnpackUint2x16:
        return {BitFieldExtract(u32_of(0), 0, 16, false), BitFieldExtract(u32_of(0), 16, 16, false)};
    case Opcode::UnpackSint2x16:
        return {BitFieldExtract(u32_of(0), 0, 16, true), BitFieldExtract(u32_of(0), 16, 16, true)};
    case Opcode::UnpackHalf2x16:
        return {FloatBits(HalfToFloat(static_cast<u16>(u(0)))),
                FloatBits(HalfToFloat(static_cast<u16>(u(0) >> 16)))};
    case Opcode::PackUnorm4x8:
    case Opcode::PackSnorm4x8:
    case Opcode::PackUint4x8:
    case Opcode::PackSint4x8: {
        const Components v = arg(0);
        u64 result = 0;
        for (u32 i = 0; i < 4; ++i) {
            const u64 byte = op == Opcode::PackUnorm4x8   ? Unorm8(AsFloat(v[i]))
                             : op == Opcode::PackSnorm4x8 ? Snorm8(AsFloat(v[i]))
                                                          : v[i] & 0xFF;
            result |= byte << (8 * i);
        }
        return {result};
    }
    case Opcode::UnpackUnorm4x8:
    case Opcode::UnpackSnorm4x8:
    case Opcode::UnpackUint4x8:
    case Opcode::UnpackSint4x8: {
        Components result{};
        for (u32 i = 0; i < 4; ++i) {
            const u32 byte = u32_of(0) >> (8 * i) & 0xFF;
            if (op == Opcode::UnpackUnorm4x8) {
                result[i] = FloatBits(byte / 255.0f);
            } else if (op == Opcode::UnpackSnorm4x8) {
                result[i] = FloatBits(std::clamp(static_cast<s8>(byte) / 127.0f, -1.0f, 1.0f));
            } else {
                // The signed form extends the byte to 32 bits: 0x80 becomes 0xFFFFFF80, against
                // 0x80 for the unsigned one.
                result[i] = BitFieldExtract(u32_of(0), 8 * i, 8, op == Opcode::UnpackSint4x8);
            }
        }
        return result;
    }

    // Floating-point arithmetic
    case Opcode::FPAbs32:
        // Absolute value and negation change just the sign bit, so NaN payloads survive and
        // negating +0 gives -0.
        return {u(0) & 0x7FFFFFFF};
    case Opcode::FPAbs64:
        return {u(0) & ~(u64{1} << 63)};
    case Opcode::FPNeg32:
        return {u(0) ^ 0x80000000};
    case Opcode::FPNeg64:
        return {u(0) ^ (u64{1} << 63)};
    case Opcode::FPAdd32:
        return {FloatBits(f(0) + f(1))};
    case Opcode::FPAdd64:
        return {DoubleBits(d(0) + d(1))};
    case Opcode::FPSub32:
        return {FloatBits(f(0) - f(1))};
    case Opcode::FPMul32:
        return {FloatBits(f(0) * f(1))};
    case Opcode::FPMul64:
        return {DoubleBits(d(0) * d(1))};
    case Opcode::FPDiv32:
        return {FloatBits(f(0) / f(1))};
    case Opcode::FPDiv64:
        return {DoubleBits(d(0) / d(1))};
    case Opcode::FPFma32:
        // A fused multiply-add rounds once; a separate product and sum would round twice and can
        // differ in the last bit.
        return {FloatBits(std::fma(f(0), f(1), f(2)))};
    case Opcode::FPFma64:
        return {DoubleBits(std::fma(d(0), d(1), d(2)))};
    case Opcode::FPMax32:
        // When one operand is NaN, fmax and fmin return the other one.
        return {FloatBits(std::fmax(f(0), f(1)))};
    case Opcode::FPMax64:
        return {DoubleBits(std::fmax(d(0), d(1)))};
    case Opcode::FPMin32:
        return {FloatBits(std::fmin(f(0), f(1)))};
    case Opcode::FPMin64:
        return {DoubleBits(std::fmin(d(0), d(1)))};
    case Opcode::FPMinTri32:
        return {FloatBits(std::fmin(f(0), std::fmin(f(1), f(2))))};
    case Opcode::FPMaxTri32:
        return {FloatBits(std::fmax(f(0), std::fmax(f(1), f(2))))};
    case Opcode::FPMedTri32:
        return {FloatBits(Median(f(0), f(1), f(2)))};
    case Opcode::FPRecip32:
        return {FloatBits(1.0f / f(0))};
    case Opcode::FPRecip64:
        return {DoubleBits(1.0 / d(0))};
    case Opcode::FPRecipSqrt32:
        return {FloatBits(1.0f / std::sqrt(f(0)))};
    case Opcode::FPRecipSqrt64:
        return {DoubleBits(1.0 / std::sqrt(d(0)))};
    case Opcode::FPSqrt:
        return {FloatBits(std::sqrt(f(0)))};
    // The guest's sine and cosine count in full turns.
    case Opcode::FPSin:
        return {FloatBits(std::sin(2.0f * std::numbers::pi_v<f32> * f(0)))};
    case Opcode::FPCos:
        return {FloatBits(std::cos(2.0f * std::numbers::pi_v<f32> * f(0)))};
    case Opcode::FPExp2:
        return {FloatBits(std::exp2(f(0)))};
    case Opcode::FPLog2:
        return {FloatBits(std::log2(f(0)))};
    case Opcode::FPPow:
        return {FloatBits(std::pow(f(0), f(1)))};
    case Opcode::FPLdexp:
        // The clamp changes no result: a float spans about 2^-149 to 2^128, so 1000 steps already
        // overflow or underflow any finite nonzero value. Doubles span about 2100 steps, hence the
        // wider 3000.
        return {FloatBits(std::ldexp(f(0), std::clamp(s32_of(1), -1000, 1000)))};
    case Opcode::FPLdexp64:
        return {DoubleBits(std::ldexp(d(0), std::clamp(s32_of(1), -3000, 3000)))};
    case Opcode::FPSqrt64:
        return {DoubleBits(std::sqrt(d(0)))};
    case Opcode::FPSaturate32:
        // The inner fmax turns NaN into 0, so the result lies between 0 and 1 for any input.
        return {FloatBits(std::fmin(std::fmax(f(0), 0.0f), 1.0f))};
    case Opcode::FPSaturate64:
        return {DoubleBits(std::fmin(std::fmax(d(0), 0.0), 1.0))};
    case Opcode::FPClamp32:
        return {FloatBits(std::fmin(std::fmax(f(0), f(1)), f(2)))};
    case Opcode::FPClamp64:
        return {DoubleBits(std::fmin(std::fmax(d(0), d(1)), d(2)))};
    case Opcode::FPRoundEven32:
        return {FloatBits(RoundEven(f(0)))};
    case Opcode::FPRoundEven64:
        return {DoubleBits(RoundEven(d(0)))};
    case Opcode::FPFloor32:
        return {FloatBits(std::floor(f(0)))};
    case Opcode::FPFloor64:
        return {DoubleBits(std::floor(d(0)))};
    case Opcode::FPCeil32:
        return {FloatBits(std::ceil(f(0)))};
    case Opcode::FPCeil64:
        return {DoubleBits(std::ceil(d(0)))};
    case Opcode::FPTrunc32:
        return {FloatBits(std::trunc(f(0)))};
    case Opcode::FPTrunc64:
        return {DoubleBits(std::trunc(d(0)))};
    case Opcode::FPFract32:
        // Measured from the floor, so negative inputs give a non-negative fraction: -0.25 gives
        // 0.75.
        return {FloatBits(f(0) - std::floor(f(0)))};
    case Opcode::FPFract64:
        return {DoubleBits(d(0) - std::floor(d(0)))};
    case Opcode::FPFrexpSig32: {
        int exponent = 0;
        // frexp puts the significand's magnitude in the range from 0.5 up to but excluding 1: 8.0
        // splits into 0.5 here and exponent 4 in the matching exponent opcode.
        return {FloatBits(std::frexp(f(0), &exponent))};
    }
    case Opcode::FPFrexpSig64: {
        int exponent = 0;
        return {DoubleBits(std::frexp(d(0), &exponent))};
    }
    case Opcode::FPFrexpExp32: {
        int exponent = 0;
        std::frexp(f(0), &exponent);
        // frexp leaves the exponent unspecified for infinity and NaN, so those report 0.
        return {static_cast<u32>(std::isfinite(f(0)) ? exponent : 0)};
    }
    case Opcode::FPFrexpExp64: {
        int exponent = 0;
        std::frexp(d(0), &exponent);
        return {static_cast<u32>(std::isfinite(d(0)) ? exponent : 0)};
    }

    // Floating-point comparisons: C++ compares are the ordered ones.
    case Opcode::FPOrdEqual32:
        return {Bool(f(0) == f(1))};
    case Opcode::FPOrdEqual64:
        return {Bool(d(0) == d(1))};
    case Opcode::FPUnordEqual32:
        // Neither less nor greater means equal or unordered, so a NaN operand gives true.
        return {Bool(!(f(0) < f(1) || f(0) > f(1)))};
    case Opcode::FPUnordEqual64:
        return {Bool(!(d(0) < d(1) || d(0) > d(1)))};
    case Opcode::FPOrdNotEqual32:
        // Written without != because that is true for NaN, while the ordered form must be false.
        return {Bool(f(0) < f(1) || f(0) > f(1))};
    case Opcode::FPOrdNotEqual64:
        return {Bool(d(0) < d(1) || d(0) > d(1))};
    case Opcode::FPUnordNotEqual32:
        return {Bool(!(f(0) == f(1)))};
    case Opcode::FPUnordNotEqual64:
        return {Bool(!(d(0) == d(1)))};
    case Opcode::FPOrdLessThan32:
        return {Bool(f(0) < f(1))};
    case Opcode::FPOrdLessThan64:
        return {Bool(d(0) < d(1))};
    case Opcode::FPUnordLessThan32:
        // The unordered form negates the opposite ordered compare: with a NaN operand f(0) >= f(1)
        // is false, so the result is true. The other unordered relations below work the same way.
        return {Bool(!(f(0) >= f(1)))};
    case Opcode::FPUnordLessThan64:
        return {Bool(!(d(0) >= d(1)))};
    case Opcode::FPOrdGreaterThan32:
        return {Bool(f(0) > f(1))};
    case Opcode::FPOrdGreaterThan64:
        return {Bool(d(0) > d(1))};
    case Opcode::FPUnordGreaterThan32:
        return {Bool(!(f(0) <= f(1)))};
    case Opcode::FPUnordGreaterThan64:
        return {Bool(!(d(0) <= d(1)))};
    case Opcode::FPOrdLessThanEqual32:
        return {Bool(f(0) <= f(1))};
    case Opcode::FPOrdLessThanEqual64:
        return {Bool(d(0) <= d(1))};
    case Opcode::FPUnordLessThanEqual32:
        return {Bool(!(f(0) > f(1)))};
    case Opcode::FPUnordLessThanEqual64:
        return {Bool(!(d(0) > d(1)))};
    case Opcode::FPOrdGreaterThanEqual32:
        return {Bool(f(0) >= f(1))};
    case Opcode::FPOrdGreaterThanEqual64:
        return {Bool(d(0) >= d(1))};
    case Opcode::FPUnordGreaterThanEqual32:
        return {Bool(!(f(0) < f(1)))};
    case Opcode::FPUnordGreaterThanEqual64:
        return {Bool(!(d(0) < d(1)))};
    case Opcode::FPIsNan32:
        return {Bool(std::isnan(f(0)))};
    case Opcode::FPIsNan64:
        return {Bool(std::isnan(d(0)))};
    case Opcode::FPIsInf32:
        return {Bool(std::isinf(f(0)))};
    case Opcode::FPIsInf64:
        return {Bool(std::isinf(d(0)))};
    case Opcode::FPCmpClass32:
        // The class number selects a bit of the mask in operand 1. For +0 the class is 6, so mask
        // 0x60, which asks for either zero, gives 1.
        return {(u(1) >> FloatClass(f(0))) & 1};

    // Integer arithmetic
    case Opcode::IAdd32:
        return {static_cast<u32>(u(0) + u(1))};
    case Opcode::IAdd64:
        return {u(0) + u(1)};
    case Opcode::IAddCarry32: {
        // Both operands are below 2^32, so the carry lands in bit 32: 0xFFFFFFFF + 1 gives sum 0
        // and carry 1.
        const u64 sum = u(0) + u(1);
        return {sum & 0xFFFFFFFF, sum >> 32};
    }
    case Opcode::ISub32:
        return {static_cast<u32>(u(0) - u(1))};
    case Opcode::ISub64:
        return {u(0) - u(1)};
    case Opcode::IMul32:
        return {static_cast<u32>(u(0) * u(1))};
    case Opcode::IMul64:
        return {u(0) * u(1)};
    case Opcode::SMulHi:
        // The product is formed in signed 64 bits before its high word is taken: -1 times 2 is -2,
        // whose high word is 0xFFFFFFFF.
        return {static_cast<u32>(static_cast<u64>(s64{s32_of(0)} * s32_of(1)) >> 32)};
    case Opcode::UMulHi:
        return {(u(0) * u(1)) >> 32};
    case Opcode::SDiv32:
    case Opcode::SMod32: {
        // Division by zero and the lowest s32 divided by -1 are undefined in C++ and would trap on
        // x86 hosts.
        if (u32_of(1) == 0 || (s32_of(0) == std::numeric_limits<s32>::min() && s32_of(1) == -1)) {
            Fail(fmt::format("signed division of {} by {}", s32_of(0), s32_of(1)));
        }
        if (op == Opcode::SDiv32) {
            return {static_cast<u32>(s32_of(0) / s32_of(1))};
        }
        // The remainder takes the divisor's sign.
        s32 remainder = s32_of(0) % s32_of(1);
        // C++ gives the remainder the dividend's sign, so a mismatch is moved by one divisor: -7
        // mod 3 is first -1, then 2.
        if (remainder != 0 && (remainder < 0) != (s32_of(1) < 0)) {
            remainder += s32_of(1);
        }
        return {static_cast<u32>(remainder)};
    }
    case Opcode::UDiv32:
    case Opcode::UMod32:
        if (u32_of(1) == 0) {
            Fail(fmt::format("unsigned division of {} by 0", u32_of(0)));
        }
        return {op == Opcode::UDiv32 ? u32_of(0) / u32_of(1) : u32_of(0) % u32_of(1)};
    case Opcode::INeg32:
        return {static_cast<u32>(0 - u(0))};
    case Opcode::INeg64:
        return {0 - u(0)};
    case Opcode::IAbs32:
        // Negating in unsigned arithmetic avoids signed overflow; 0x80000000 has no positive
        // counterpart and stays as it is.
        return {s32_of(0) < 0 ? static_cast<u32>(0 - u(0)) : u32_of(0)};
    case Opcode::ShiftLeftLogical32:
        return {Shift<u32>(u32_of(0), u(1), -1, false)};
    case Opcode::ShiftLeftLogical64:
        return {Shift<u64>(u(0), u(1), -1, false)};
    case Opcode::ShiftRightLogical32:
        return {Shift<u32>(u32_of(0), u(1), 1, false)};
    case Opcode::ShiftRightLogical64:
        return {Shift<u64>(u(0), u(1), 1, false)};
    case Opcode::ShiftRightArithmetic32:
        return {Shift<u32>(u32_of(0), u(1), 1, true)};
    case Opcode::ShiftRightArithmetic64:
        return {Shift<u64>(u(0), u(1), 1, true)};
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseAnd64:
    case Opcode::LogicalAnd:
        return {u(0) & u(1)};
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseOr64:
    case Opcode::LogicalOr:
        return {u(0) | u(1)};
    case Opcode::BitwiseXor32:
    case Opcode::BitwiseXor64:
    case Opcode::LogicalXor:
        return {u(0) ^ u(1)};
    case Opcode::BitwiseNot32:
        // The complement also sets the upper 32 bits, and without the mask later 64-bit
        // comparisons and bit counts would see them.
        return {~u(0) & 0xFFFFFFFF};
    case Opcode::BitwiseNot64:
        return {~u(0)};
    case Opcode::LogicalNot:
        // Flips just bit 0, which relies on booleans being held as 0 or 1.
        return {u(0) ^ 1};
    case Opcode::BitFieldInsert32:
        return {BitFieldInsert<u32>(u32_of(0), u32_of(1), u32_of(2), u32_of(3))};
    case Opcode::BitFieldInsert64:
        return {BitFieldInsert<u64>(u(0), u(1), u32_of(2), u32_of(3))};
    case Opcode::BitFieldSExtract:
        return {BitFieldExtract(u32_of(0), u32_of(1), u32_of(2), true)};
    case Opcode::BitFieldUExtract:
        return {BitFieldExtract(u32_of(0), u32_of(1), u32_of(2), false)};
    case Opcode::BitReverse32: {
        u32 result = 0;
        for (u32 bit = 0; bit < 32; ++bit) {
            result |= ((u32_of(0) >> bit) & 1) << (31 - bit);
        }
        return {result};
    }
    case Opcode::BitCount32:
    case Opcode::BitCount64:
        // The upper half of a 32-bit operand is zero, so the 64-bit count is right for both
        // widths.
        return {static_cast<u64>(std::popcount(u(0)))};
    // This lane is lane 0: no lane lies below it.
    case Opcode::MaskedBitCount32:
        return {u32_of(1)};
    case Opcode::FindSMsb32:
        return {FindSMsb(u32_of(0))};
    case Opcode::FindUMsb32:
    case Opcode::FindUMsb64:
        return {FindUMsb(u(0))};
    case Opcode::FindILsb32:
    case Opcode::FindILsb64:
        return {FindILsb(u(0))};
    case Opcode::SMin32:
        return {static_cast<u32>(std::min(s32_of(0), s32_of(1)))};
    case Opcode::UMin32:
        return {std::min(u(0), u(1))};
    case Opcode::SMax32:
        return {static_cast<u32>(std::max(s32_of(0), s32_of(1)))};
    case Opcode::UMax32:
        return {std::max(u(0), u(1))};
    case Opcode::SMinTri32:
        return {static_cast<u32>(std::min({s32_of(0), s32_of(1), s32_of(2)}))};
    case Opcode::UMinTri32:
        return {std::min({u(0), u(1), u(2)})};
    case Opcode::SMaxTri32:
        return {static_cast<u32>(std::max({s32_of(0), s32_of(1), s32_of(2)}))};
    case Opcode::UMaxTri32:
        return {std::max({u(0), u(1), u(2)})};
    case Opcode::SMedTri32: {
        const s32 a = s32_of(0), b = s32_of(1), c = s32_of(2);
        return {static_cast<u32>(std::max(std::min(a, b), std::min(std::max(a, b), c)))};
    }
    case Opcode::UMedTri32: {
        const u64 a = u(0), b = u(1), c = u(2);
        return {std::max(std::min(a, b), std::min(std::max(a, b), c))};
    }
    case Opcode::SClamp32:
        // When the bounds are crossed, the upper one wins; std::clamp would be undefined there.
        return {static_cast<u32>(std::min(std::max(s32_of(0), s32_of(1)), s32_of(2)))};
    case Opcode::UClamp32:
        return {std::min(std::max(u(0), u(1)), u(2))};

    // Integer comparisons
    case Opcode::SLessThan32:
        // The operands must be narrowed to s32 first: as full components, -1 would be 4294967295
        // and compare greater than 0. The unsigned cases can compare the components directly.
        return {Bool(s32_of(0) < s32_of(1))};
    case Opcode::SLessThan64:
        return {Bool(s64_of(0) < s64_of(1))};
    case Opcode::ULessThan32:
    case Opcode::ULessThan64:
        return {Bool(u(0) < u(1))};
    case Opcode::IEqual32:
    case Opcode::IEqual64:
        return {Bool(u(0) == u(1))};
    case Opcode::SLessThanEqual32:
        return {Bool(s32_of(0) <= s32_of(1))};
    case Opcode::SLessThanEqual64:
        return {Bool(s64_of(0) <= s64_of(1))};
    case Opcode::ULessThanEqual32:
    case Opcode::ULessThanEqual64:
        return {Bool(u(0) <= u(1))};
    case Opcode::SGreaterThan32:
        return {Bool(s32_of(0) > s32_of(1))};
    case Opcode::SGreaterThan64:
        return {Bool(s64_of(0) > s64_of(1))};
    case Opcode::UGreaterThan32:
    case Opcode::UGreaterThan64:
        return {Bool(u(0) > u(1))};
    case Opcode::INotEqual32:
    case Opcode::INotEqual64:
        return {Bool(u(0) != u(1))};
    case Opcode::SGreaterThanEqual32:
        return {Bool(s32_of(0) >= s32_of(1))};
    case Opcode::SGreaterThanEqual64:
        return {Bool(s64_of(0) >= s64_of(1))};
    case Opcode::UGreaterThanEqual32:
    case Opcode::UGreaterThanEqual64:
        return {Bool(u(0) >= u(1))};

    // Conversions
    case Opcode::ConvertS32F32:
        // The cast to u32 keeps a negative result from being sign-extended into the upper half:
        // -1.5 truncates to -1 and is held as 0xFFFFFFFF.
        return {static_cast<u32>(Saturate<s32>(f(0)))};
    case Opcode::ConvertS32F64:
        return {static_cast<u32>(Saturate<s32>(d(0)))};
    case Opcode::ConvertU32F32:
        return {Saturate<u32>(f(0))};
    case Opcode::ConvertF16F32:
        return {FloatToHalf(f(0))};
    case Opcode::ConvertF32F16:
        return {FloatBits(HalfToFloat(static_cast<u16>(u(0))))};
    case Opcode::ConvertF32F64:
        return {FloatBits(static_cast<f32>(d(0)))};
    case Opcode::ConvertF64F32:
        return {DoubleBits(static_cast<f64>(f(0)))};
    case Opcode::ConvertF32S32:
        return {FloatBits(static_cast<f32>(s32_of(0)))};
    case Opcode::ConvertF32U32:
        return {FloatBits(static_cast<f32>(u32_of(0)))};
    case Opcode::ConvertF64S32:
        return {DoubleBits(static_cast<f64>(s32_of(0)))};
    case Opcode::ConvertF64U32:
        return {DoubleBits(static_cast<f64>(u32_of(0)))};
    case Opcode::ConvertF32U16:
        return {FloatBits(static_cast<f32>(u(0) & 0xFFFF))};
    case Opcode::ConvertU16U32:
        return {u(0) & 0xFFFF};
    case Opcode::ConvertU32U16:
        return {u(0) & 0xFFFF};
    case Opcode::ConvertU64U32:
        return {u(0) & 0xFFFFFFFF};
    case Opcode::ConvertU8U32:
    case Opcode::ConvertU32U8:
        return {u(0) & 0xFF};
    case Opcode::ConvertS32S8:
        // Narrowing to s8 takes the low byte and widening repeats its sign: 0x80 becomes
        // 0xFFFFFF80.
        return {static_cast<u32>(static_cast<s8>(u(0)))};
    case Opcode::ConvertS32S16:
        return {static_cast<u32>(static_cast<s16>(u(0)))};

    case Opcode::CubeFaceIndex: {
        const Components v = arg(0);
        return {FloatBits(CubeFace(AsFloat(v[0]), AsFloat(v[1]), AsFloat(v[2])))};
    }

    // Shared memory
    case Opcode::LoadSharedU16:
        return {LoadShared(inst, u32_of(0), 2)};
    case Opcode::LoadSharedU32:
        return {LoadShared(inst, u32_of(0), 4)};
    case Opcode::LoadSharedU64:
        return {LoadShared(inst, u32_of(0), 8)};
    case Opcode::WriteSharedU8:
        StoreShared(inst, u32_of(0), 1, u(1));
        return {};
    case Opcode::WriteSharedU16:
    case Opcode::WriteSharedU16InWord:
        // Bits above the low 16 of the value are ignored, since the store writes just two bytes.
        StoreShared(inst, u32_of(0), 2, u(1));
        return {};
    case Opcode::WriteSharedU32:
        StoreShared(inst, u32_of(0), 4, u(1));
        return {};
    case Opcode::WriteSharedU64:
        StoreShared(inst, u32_of(0), 8, u(1));
        return {};
    case Opcode::SharedAtomicIAdd32:
    case Opcode::SharedAtomicIAdd64:
        return SharedAtomic(inst, op == Opcode::SharedAtomicIAdd64 ? 8 : 4,
                            [&](u64 old) { return old + u(1); });
    case Opcode::SharedAtomicISub32:
    case Opcode::SharedAtomicISub64:
        return SharedAtomic(inst, op == Opcode::SharedAtomicISub64 ? 8 : 4,
                            [&](u64 old) { return old - u(1); });
    case Opcode::SharedAtomicSMin32:
        return SharedAtomic(inst, 4, [&](u64 old) {
            // The words are compared as signed, then returned through u32 so that a negative
            // minimum doesn't fill the upper half.
            return static_cast<u64>(static_cast<u32>(std::min(AsS32(old), s32_of(1))));
        });
    case Opcode::SharedAtomicSMin64:
        return SharedAtomic(inst, 8, [&](u64 old) {
            return static_cast<u64>(std::min(static_cast<s64>(old), s64_of(1)));
        });
    case Opcode::SharedAtomicUMin32:
    case Opcode::SharedAtomicUMin64:
        return SharedAtomic(inst, op == Opcode::SharedAtomicUMin64 ? 8 : 4,
                            [&](u64 old) { return std::min(old, u(1)); });
    case Opcode::SharedAtomicSMax32:
        return SharedAtomic(inst, 4, [&](u64 old) {
            return static_cast<u64>(static_cast<u32>(std::max(AsS32(old), s32_of(1))));
        });
    case Opcode::SharedAtomicSMax64:
        return SharedAtomic(inst, 8, [&](u64 old) {
            return static_cast<u64>(std::max(static_cast<s64>(old), s64_of(1)));
        });
    case Opcode::SharedAtomicUMax32:
    case Opcode::SharedAtomicUMax64:
        return SharedAtomic(inst, op == Opcode::SharedAtomicUMax64 ? 8 : 4,
                            [&](u64 old) { return std::max(old, u(1)); });
    case Opcode::SharedAtomicInc32:
    case Opcode::SharedAtomicInc64:
        // Counts up and wraps to 0 at the limit in operand 1: with limit 3, 2 becomes 3 and 3
        // becomes 0.
        return SharedAtomic(inst, op == Opcode::SharedAtomicInc64 ? 8 : 4,
                            [&](u64 old) { return old >= u(1) ? 0 : old + 1; });
    case Opcode::SharedAtomicDec32:
    case Opcode::SharedAtomicDec64:
        // Counts down and reloads the limit at 0 or when above it: with limit 3, 2 becomes 1,
        // while 0 and 7 both become 3.
        return SharedAtomic(inst, op == Opcode::SharedAtomicDec64 ? 8 : 4,
                            [&](u64 old) { return old == 0 || old > u(1) ? u(1) : old - 1; });
    case Opcode::SharedAtomicAnd32:
    case Opcode::SharedAtomicAnd64:
        return SharedAtomic(inst, op == Opcode::SharedAtomicAnd64 ? 8 : 4,
                            [&](u64 old) { return old & u(1); });
    case Opcode::SharedAtomicOr32:
    case Opcode::SharedAtomicOr64:
        return SharedAtomic(inst, op == Opcode::SharedAtomicOr64 ? 8 : 4,
                            [&](u64 old) { return old | u(1); });
    case Opcode::SharedAtomicXor32:
    case Opcode::SharedAtomicXor64:
        return SharedAtomic(inst, op == Opcode::SharedAtomicXor64 ? 8 : 4,
                            [&](u64 old) { return old ^ u(1); });
    case Opcode::SharedAtomicExchange32:
        return SharedAtomic(inst, 4, [&](u64) { return u(1); });
    case Opcode::SharedAtomicFMin32:
    case Opcode::SharedAtomicFMax32:
        return SharedAtomic(inst, 4, [&](u64 old) {
            const f32 word = std::bit_cast<f32>(static_cast<u32>(old));
            const f32 data = std::bit_cast<f32>(static_cast<u32>(u(1)));
            // The comparison is strict and false for NaN, so memory keeps its word only when it is
            // strictly better; otherwise the operand's exact bits are stored.
            const bool keeps = op == Opcode::SharedAtomicFMin32 ? word < data : word > data;
            return keeps ? old : u(1);
        });
    case Opcode::SharedAtomicMaskOr32:
        // Operand 1 selects the bits to clear and operand 2 the bits to set: 0xFF with 0x0F and
        // 0x05 becomes 0xF5.
        return SharedAtomic(inst, 4, [&](u64 old) { return (old & ~u(1)) | u(2); });
    case Opcode::SharedAtomicWrap32:
        // Subtracts operand 1 when the word is at least that large, else adds operand 2: with 4
        // and 10, 6 becomes 2 and 3 becomes 13.
        return SharedAtomic(inst, 4,
                            [&](u64 old) { return old >= u(1) ? old - u(1) : old + u(2); });
    case Opcode::SharedAtomicCmpSwap32:
    case Opcode::SharedAtomicCmpSwap64:
        // (address, value to store, compare value)
        return SharedAtomic(inst, op == Opcode::SharedAtomicCmpSwap64 ? 8 : 4,
                            [&](u64 old) { return old == u(2) ? u(1) : old; });

    // Lanes: this lane is the only one, lane 0 of its wave.
    case Opcode::LaneId:
    case Opcode::WarpId:
        return {0};
    case Opcode::ReadFirstLane:
        return arg(0);
    case Opcode::ReadLane:
    case Opcode::QuadBroadcast:
    case Opcode::Shuffle:
        // Another lane's value can't be known here, so asking for one is an error instead of a
        // silent zero.
        if (u(1) != 0) {
            Fail(fmt::format("{} of lane {}: only lane 0 exists", NameOf(op), u(1)));
        }
        return arg(0);
    case Opcode::ShuffleXor:
        if (u(1) != 0) {
            Fail(fmt::format("ShuffleXor with mask {}: only lane 0 exists", u(1)));
        }
        return arg(0);
    case Opcode::WriteLane:
        // Writing to another lane is allowed: it leaves this lane's value, operand 0, unchanged.
        return u(2) == 0 ? arg(1) : arg(0);
    case Opcode::Ballot:
    case Opcode::GroupAny:
        return {u(0) & 1};
    case Opcode::BallotFindLsb:
        return {FindILsb(u(0))};
    case Opcode::InverseBallot:
        return {u(0) & 1};
    case Opcode::Memtime:
        // Each read advances the counter by one, so successive readings differ and repeat
        // identically from run to run.
        return {++clock};

    default:
        Fail(fmt::format("{} is outside the interpreter", NameOf(op)));
    }
}

Evaluator::Evaluator(const Block& block) {
    // Runs the one block and follows no branch, so the results are ready once construction ends; a
    // failure leaves through the constructor as an exception.
    interpreter.RunBlock(block);
}

Words Evaluator::Of(const Value& value) const {
    const Components components = interpreter.Of(value);
    // Keeps the low word of each component, so a 64-bit value shows just its lower half here.
    return {static_cast<u32>(components[0]), static_cast<u32>(components[1]),
            static_cast<u32>(components[2]), static_cast<u32>(components[3])};
}

} // namespace Shader::IR::Test
