/*
 * Interprets IR on concrete numbers, with each value held as raw bits in a u64. One entry point
 * runs a single block for several invocations in lockstep, finishing an instruction for all of
 * them before the next, so that ballots, lane reads and shared memory can see the other
 * invocations. The other follows a whole program for one invocation, steered by a list of branch
 * choices, and records its shared writes. Both look up operands by instruction address and pass
 * side-effect-free operations to one common evaluator. Operations they cannot handle are reported
 * as test failures.
 */
#include "evaluator.h"

#include <bit>
#include <map>
#include <unordered_map>

#include <gtest/gtest.h>

namespace Shader::Optimization::Test {

using IR::Opcode;

// Narrow types are zero-extended, and a float is given by its bit pattern, so 1.0 becomes
// 0x3F800000. A type without a case records a failure and yields 0, and the caller carries on.
u64 ImmediateBits(const IR::Value& value) {
    switch (value.Type()) {
    case IR::Type::U1:
        return value.U1() ? 1 : 0;
    case IR::Type::U32:
        return value.U32();
    case IR::Type::F32:
        return std::bit_cast<u32>(value.F32());
    case IR::Type::U64:
        return value.U64();
    case IR::Type::ScalarReg:
        return static_cast<u32>(value.ScalarReg());
    default:
        ADD_FAILURE() << "no bits for an immediate of type " << IR::NameOf(value.Type());
        return 0;
    }
}

// `a` holds the operand bits in argument order and must have an entry for every operand the opcode
// reads, as no length is checked. 32-bit results are cut to 32 bits, which keeps the upper half
// zero for later 64-bit uses. An empty result means that the opcode is not covered here.
std::optional<u64> EvalPure(const IR::Inst& inst, std::span<const u64> a) {
    const auto u32_of = [](u64 v) { return static_cast<u32>(v); };
    switch (inst.GetOpcode()) {
    case Opcode::GetUserData:
        // Gives each register its own fixed value, so mixing up two registers changes the result:
        // register 2 reads as 0x1000 + 0x222 = 0x1222.
        return 0x1000 + static_cast<u32>(inst.Arg(0).ScalarReg()) * 0x111;
    case Opcode::IAdd32:
        // The sum is formed in 64 bits and then cut, so 0xFFFFFFFF + 2 gives 1.
        return u32_of(a[0] + a[1]);
    case Opcode::ISub32:
        return u32_of(a[0] - a[1]);
    case Opcode::IMul32:
        return u32_of(a[0] * a[1]);
    case Opcode::IAdd64:
        return a[0] + a[1];
    case Opcode::ISub64:
        return a[0] - a[1];
    case Opcode::ShiftLeftLogical32:
        // Masking the count gives the modulo-32 behaviour, so 33 shifts by 1, and it avoids a C++
        // shift by the full width, which is undefined.
        return u32_of(u32_of(a[0]) << (a[1] & 31));
    case Opcode::ShiftRightLogical32:
        return u32_of(a[0]) >> (a[1] & 31);
    case Opcode::ShiftLeftLogical64:
        return a[0] << (a[1] & 63);
    case Opcode::ShiftRightLogical64:
        return a[0] >> (a[1] & 63);
    case Opcode::BitwiseAnd32:
    case Opcode::BitwiseAnd64:
    case Opcode::LogicalAnd:
        return a[0] & a[1];
    case Opcode::BitwiseOr32:
    case Opcode::BitwiseOr64:
    case Opcode::LogicalOr:
        return a[0] | a[1];
    case Opcode::BitwiseXor32:
    case Opcode::BitwiseXor64:
    case Opcode::LogicalXor:
        return a[0] ^ a[1];
    case Opcode::FPNeg32:
        // Flips just the sign bit, so zeros and NaN payloads keep their other bits.
        return u32_of(a[0] ^ 0x80000000u);
    case Opcode::BitwiseNot32:
        return u32_of(~a[0]);
    case Opcode::BitwiseNot64:
        return ~a[0];
    case Opcode::LogicalNot:
        // Relies on a U1 being exactly 0 or 1.
        return a[0] ^ 1;
    case Opcode::IEqual32:
        return u32_of(a[0]) == u32_of(a[1]) ? 1 : 0;
    case Opcode::IEqual64:
        return a[0] == a[1] ? 1 : 0;
    case Opcode::INotEqual32:
        return u32_of(a[0]) != u32_of(a[1]) ? 1 : 0;
    case Opcode::INotEqual64:
        return a[0] != a[1] ? 1 : 0;
    case Opcode::ULessThan32:
        return u32_of(a[0]) < u32_of(a[1]) ? 1 : 0;
    case Opcode::UGreaterThan32:
        return u32_of(a[0]) > u32_of(a[1]) ? 1 : 0;
    case Opcode::BitFieldUExtract: {
        const u32 count = u32_of(a[2]);
        // Counts of 32 and above select the full mask, which also keeps the shift below 64.
        // Extracting 8 bits at offset 8 from 0xABCD1234 gives 0xABCD12 & 0xFF = 0x12.
        const u64 mask = count >= 32 ? ~u64{0} : (u64{1} << count) - 1;
        return (u32_of(a[0]) >> (a[1] & 31)) & mask & 0xFFFFFFFF;
    }
    case Opcode::BitFieldInsert32: {
        const u32 count = u32_of(a[3]);
        const u32 offset = u32_of(a[2]) & 31;
        // Shifting a 32-bit 1 by 32 would be undefined, hence the separate full mask. Bits pushed
        // past the top are dropped: offset 28 and count 8 give the mask 0xF0000000, so the low 28
        // bits of the base survive.
        const u32 mask = (count >= 32 ? ~0u : (1u << count) - 1) << offset;
        return (u32_of(a[0]) & ~mask) | (u32_of(a[1] << offset) & mask);
    }
    case Opcode::ConvertU16U32:
    case Opcode::ConvertU32U16:
        return a[0] & 0xFFFF;
    case Opcode::UMin32:
        return std::min(u32_of(a[0]), u32_of(a[1]));
    case Opcode::UMax32:
        return std::max(u32_of(a[0]), u32_of(a[1]));
    case Opcode::BitCount32:
        return std::popcount(u32_of(a[0]));
    case Opcode::BitCount64:
        return std::popcount(a[0]);
    case Opcode::FindILsb64:
        // A mask without a set bit gives 0xFFFFFFFF, since counting trailing zeros would return
        // 64.
        return a[0] == 0 ? 0xFFFFFFFF : std::countr_zero(a[0]);
    case Opcode::SelectU1:
    case Opcode::SelectU32:
    case Opcode::SelectU64:
    case Opcode::SelectF32:
        return a[0] != 0 ? a[1] : a[2];
    case Opcode::ConvertU64U32:
    case Opcode::BitCastU32F32:
    case Opcode::BitCastF32U32:
    case Opcode::UnpackUint2x32:
    case Opcode::PackUint2x32:
        // These operations change the type and not the bits. A pair of U32 is stored as one u64
        // with element 0 in the low half, so packing and unpacking need no work.
        return a[0];
    case Opcode::CompositeConstructU32x2:
        return u32_of(a[0]) | a[1] << 32;
    case Opcode::CompositeExtractU32x2:
        // Index 1 shifts the high half down. The index must be 0 or 1, as 2 would shift by 64.
        return u32_of(a[0] >> (32 * a[1]));
    default:
        return std::nullopt;
    }
}

// Returns one row per DebugPrint, in program order, with one value per invocation. `lane_group`
// divides the invocations into subgroups; it must not be zero, and at most 64 lanes fit the ballot
// mask.
std::vector<std::vector<u64>> RunLockstep(const IR::Block& block, const Lockstep& setup) {
    const u32 n = setup.invocations;
    const u32 group = setup.lane_group;
    std::unordered_map<const IR::Inst*, std::vector<u64>> values;
    std::map<u32, u32> shared; // by byte address of each dword
    std::vector<std::vector<u64>> prints;
    // Fetches an operand as seen by any invocation, which is what the lane operations need. A
    // missing value is reported and read as 0, and the run goes on.
    const auto arg = [&](const IR::Inst& inst, std::size_t i, u32 invocation) -> u64 {
        const IR::Value value = inst.Arg(i);
        if (!value.IsInstRef()) {
            return ImmediateBits(value);
        }
        const auto it = values.find(value.Inst());
        if (it == values.end()) {
            ADD_FAILURE() << "operand " << i << " of " << IR::NameOf(inst.GetOpcode())
                          << " has no value";
            return 0;
        }
        return it->second[invocation];
    };
    const auto load = [&](u32 address) -> u64 {
        const auto it = shared.find(address);
        // Memory that was never written reads as a conspicuous pattern, so that a load without a
        // matching store does not pass for a stored zero.
        return it == shared.end() ? 0xDEADBEEF : it->second;
    };
    for (const IR::Inst& inst : block) {
        const Opcode op = inst.GetOpcode();
        // A barrier has nothing to do, because all invocations have already finished the
        // instructions before it.
        if (op == Opcode::Void || op == Opcode::Barrier) {
            continue;
        }
        if (op == Opcode::DebugPrint) {
            std::vector<u64>& print = prints.emplace_back();
            // Takes the first value after the text; further printed values are ignored.
            for (u32 i = 0; i < n; ++i) {
                print.push_back(arg(inst, 1, i));
            }
            continue;
        }
        // Starts at zero because Ballot ORs lane bits into it.
        std::vector<u64> result(n);
        for (u32 i = 0; i < n; ++i) {
            // Finds the subgroup of this invocation. With 6 invocations in groups of 4, invocation
            // 5 has base 4 and end 6, so the last group may be short.
            const u32 base = i - i % group;
            const u32 end = std::min(base + group, n);
            switch (op) {
            case Opcode::GetAttributeU32:
                if (inst.Arg(0).Attribute() == IR::Attribute::LocalInvocationIndex) {
                    result[i] = i;
                } else if (inst.Arg(0).Attribute() == IR::Attribute::SubgroupLtMask) {
                    // Sets one bit for each lane below this one, so lane 3 gives 0b111. The second
                    // argument picks the low or high 32 bits of that mask.
                    const u64 below = (u64{1} << (i - base)) - 1;
                    result[i] = static_cast<u32>(below >> (32 * inst.Arg(1).U32()));
                } else {
                    ADD_FAILURE() << "attribute " << IR::NameOf(inst.Arg(0).Attribute());
                }
                break;
            case Opcode::LaneId:
                result[i] = i - base;
                break;
            case Opcode::Ballot:
                for (u32 lane = base; lane < end; ++lane) {
                    result[i] |= arg(inst, 0, lane) << (lane - base);
                }
                break;
            case Opcode::InverseBallot:
                result[i] = arg(inst, 0, i) >> (i - base) & 1;
                break;
            case Opcode::BallotFindLsb: {
                const u64 mask = arg(inst, 0, i);
                result[i] = mask == 0 ? 0xFFFFFFFF : std::countr_zero(mask);
                break;
            }
            case Opcode::ReadLane: {
                // The lane number counts from the start of the subgroup. A lane past the last
                // invocation ends the run, as it would index beyond the stored values.
                const u32 lane = base + static_cast<u32>(arg(inst, 1, i));
                if (lane >= n) {
                    ADD_FAILURE() << "ReadLane of invocation " << lane << " of " << n;
                    return prints;
                }
                result[i] = arg(inst, 0, lane);
                break;
            }
            case Opcode::ReadFirstLane:
                result[i] = arg(inst, 0, base);
                break;
            case Opcode::LoadSharedU32:
                result[i] = load(static_cast<u32>(arg(inst, 0, i)));
                break;
            case Opcode::LoadSharedU64: {
                const u32 address = static_cast<u32>(arg(inst, 0, i));
                // The low dword comes first. The loader returns a u64, so shifting the second
                // dword up by 32 loses nothing.
                result[i] = load(address) | load(address + 4) << 32;
                break;
            }
            case Opcode::WriteSharedU32:
                // Invocations write in index order, so the highest one wins when several use the
                // same address.
                shared[static_cast<u32>(arg(inst, 0, i))] = static_cast<u32>(arg(inst, 1, i));
                break;
            case Opcode::WriteSharedU16InWord: {
                const u32 address = static_cast<u32>(arg(inst, 0, i));
                // Replaces one half of the containing dword. Address 6 maps to the word at 4 with
                // a shift of 16, and the other half keeps its old bits, so two invocations can
                // fill both halves of a word.
                const u32 word = address & ~3u;
                const u32 shift = (address & 2u) * 8;
                const u32 half = static_cast<u32>(arg(inst, 1, i)) & 0xFFFFu;
                const u32 old = static_cast<u32>(load(word));
                shared[word] = (old & ~(0xFFFFu << shift)) | half << shift;
                break;
            }
            case Opcode::SharedAtomicAnd32:
            case Opcode::SharedAtomicOr32: {
                const u32 address = static_cast<u32>(arg(inst, 0, i));
                const u32 old = static_cast<u32>(load(address));
                const u32 operand = static_cast<u32>(arg(inst, 1, i));
                shared[address] = op == Opcode::SharedAtomicAnd32 ? old & operand : old | operand;
                // An atomic returns the value from before its own update, which already includes
                // the updates of lower invocations in this same instruction.
                result[i] = old;
                break;
            }
            default: {
                std::vector<u64> args;
                for (std::size_t a = 0; a < inst.NumArgs(); ++a) {
                    args.push_back(arg(inst, a, i));
                }
                const std::optional<u64> bits = EvalPure(inst, args);
                if (!bits) {
                    ADD_FAILURE() << "cannot evaluate " << IR::NameOf(op);
                    return prints;
                }
                result[i] = *bits;
            }
            }
        }
        // Stored only once all invocations are done, so no lane can read a partly filled result.
        values[&inst] = std::move(result);
    }
    return prints;
}

namespace {

// A register or virtual register as one key.
u64 RegisterKey(const IR::Inst& inst) {
    const IR::Value reg = inst.Arg(0);
    switch (inst.GetOpcode()) {
    case Opcode::GetScalarRegister:
    case Opcode::SetScalarRegister:
        return u64{1} << 40 | static_cast<u32>(reg.ScalarReg());
    case Opcode::GetVectorRegister:
    case Opcode::SetVectorRegister:
        return u64{2} << 40 | static_cast<u32>(reg.VectorReg());
    case Opcode::GetVirtualRegister:
    case Opcode::SetVirtualRegister:
        return u64{3} << 40 | u64{static_cast<u32>(reg.VirtualReg().type)} << 20 |
               reg.VirtualReg().index;
    case Opcode::GetScc:
    case Opcode::SetScc:
        return u64{4} << 40;
    case Opcode::GetVccLo:
    case Opcode::SetVccLo:
        return u64{5} << 40;
    case Opcode::GetM0:
    case Opcode::SetM0:
        return u64{6} << 40;
    default:
        return 0;
    }
}

// Must cover every setter that RegisterKey knows, because the run treats any other opcode with a
// nonzero key as a read.
bool IsRegisterWrite(Opcode op) {
    return op == Opcode::SetScalarRegister || op == Opcode::SetVectorRegister ||
           op == Opcode::SetVirtualRegister || op == Opcode::SetScc || op == Opcode::SetVccLo ||
           op == Opcode::SetM0;
}

} // namespace

// Runs from the first block until a block has no successor to take, `max_blocks` blocks have run,
// or something fails; the trace so far is returned in each case. `choices` must not be empty if
// any visited block can branch, since it is indexed modulo its size.
Trace RunProgram(const IR::Program& program, const std::vector<u32>& choices,
                 const TakeableSuccessors& takeable, std::size_t max_blocks) {
    Trace trace;
    std::unordered_map<const IR::Inst*, u64> values;
    std::unordered_map<u64, u64> registers;
    std::size_t next_choice = 0;
    bool failed = false;
    const auto value_of = [&](const IR::Value& value) -> u64 {
        if (!value.IsInstRef()) {
            return ImmediateBits(value);
        }
        const auto it = values.find(value.Inst());
        if (it == values.end()) {
            ADD_FAILURE() << "read of " << IR::NameOf(value.Inst()->GetOpcode())
                          << " before it ran";
            // The lambda cannot leave the run itself, so it sets a flag that the block loop tests;
            // the rest of the current block still runs.
            failed = true;
            return 0;
        }
        return it->second;
    };
    // No block precedes the entry, so a phi there finds no operand and is reported as a failure.
    const IR::Block* from = nullptr;
    const IR::Block* block = program.blocks.front();
    for (std::size_t steps = 0; block != nullptr && steps < max_blocks && !failed; ++steps) {
        // Phis read their operands together, before any of them is written.
        std::vector<std::pair<const IR::Inst*, u64>> phis;
        for (const IR::Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::Phi) {
                continue;
            }
            bool found = false;
            for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
                if (inst.PhiBlock(i) == from) {
                    // Reads are collected first, so two phis that swap each other's values around
                    // a loop both see the values of the previous iteration.
                    phis.emplace_back(&inst, value_of(inst.Arg(i)));
                    found = true;
                    break;
                }
            }
            if (!found) {
                ADD_FAILURE() << "phi without an operand for the block the run came from";
                return trace;
            }
        }
        for (const auto& [phi, bits] : phis) {
            values[phi] = bits;
        }
        for (const IR::Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            if (op == Opcode::Phi || op == Opcode::Void) {
                continue;
            }
            if (IsRegisterWrite(op)) {
                // The value is the last argument of every setter, whether or not a register
                // operand comes before it.
                registers[RegisterKey(inst)] = value_of(inst.Arg(inst.NumArgs() - 1));
            } else if (const u64 key = RegisterKey(inst); key != 0) {
                // A register that has not been written reads as 0.
                values[&inst] = registers.contains(key) ? registers.at(key) : 0;
            } else if (op == Opcode::WriteSharedU32) {
                // Writes are logged in execution order as address and value. No memory is kept
                // here for later loads.
                trace.writes.emplace_back(static_cast<u32>(value_of(inst.Arg(0))),
                                          value_of(inst.Arg(1)));
            } else if (op >= Opcode::UndefU1 && op <= Opcode::UndefU64) {
                // Undefined values are fixed at 0 to make runs repeatable. The range test relies
                // on the Undef opcodes being adjacent in the enumeration.
                values[&inst] = 0;
            } else {
                std::vector<u64> args;
                for (std::size_t a = 0; a < inst.NumArgs(); ++a) {
                    args.push_back(value_of(inst.Arg(a)));
                }
                const std::optional<u64> bits = EvalPure(inst, args);
                if (!bits) {
                    ADD_FAILURE() << "cannot run " << IR::NameOf(op);
                    return trace;
                }
                values[&inst] = *bits;
            }
        }
        from = block;
        const auto limit = takeable.find(block);
        // `takeable` can restrict a block to its first few successors, and an entry of 0 ends the
        // run there. The limit must not exceed the number of successors.
        const std::size_t count =
            limit == takeable.end() ? block->successors.size() : limit->second;
        // Each block with a takeable successor uses up one choice, even when there is just one way
        // to go, and the list starts over at its end. With two successors a choice of 3 takes
        // index 1.
        block = count == 0 ? nullptr
                           : block->successors[choices[next_choice++ % choices.size()] % count];
    }
    return trace;
}

} // namespace Shader::Optimization::Test
