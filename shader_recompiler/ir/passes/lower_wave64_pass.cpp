// Wave64 lowering for hosts whose subgroups are narrower than a GCN wave. The lanes of one 64-lane
// wave run as 64 / S host subgroups of S lanes (an invocation's host subgroup is its local index
// divided by S), so ballots and lane reads see only part of the wave. Each host subgroup publishes
// its 32-bit part in a slot of workgroup memory placed after the shader's own, and every invocation
// reads back the parts of its wave, with barriers around the exchange. Barriers must be reached by
// the whole workgroup, so only instructions in uniform blocks (outside loops and divergent ifs) are
// lowered this way; the lane id follows the wave everywhere. A ballot is exchanged whenever its
// mask is used as a whole (its words, its bit count, its first lane, bitwise combinations), and
// every use of a mask in the wave's numbering reads it that way: a lane's own bit is bit (its
// index in the wave), the first lane is the mask's lowest bit. Lane reads publish the read lane's
// value from its host subgroup; shuffles that leave the host subgroup publish every lane's value
// in a slot of its own. What stays in divergent code keeps the host subgroup's numbering: the
// mask of lower lanes that meets only such ballots, and the source lanes of shuffles there.
#include <algorithm>
#include <bit>
#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/divergence.h"
#include "shader_recompiler/ir/passes/host_subgroups.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

namespace {

using IR::Attribute;
using IR::Inst;
using IR::Opcode;
using IR::Value;
using Node = IR::AbstractSyntaxNode;

// Blocks every invocation of the workgroup runs: outside every loop and every divergent if. An
// ill-nested syntax list has none.
std::vector<IR::Block*> FindUniformBlocks(const IR::Program& program,
                                          const DivergenceAnalysis& divergence) {
    struct ConditionalScope {
        const IR::Block* merge;
        bool divergent;
    };
    std::vector<ConditionalScope> scopes;
    std::vector<const IR::Block*> loops;
    std::vector<IR::Block*> uniform;
    int divergent_depth = 0;
    for (const Node& node : program.syntax_list) {
        const auto& data = node.data;
        switch (node.type) {
        case Node::Type::Block:
            if (divergent_depth == 0 && loops.empty()) {
                uniform.push_back(data.block);
            }
            break;
        case Node::Type::If: {
            const bool divergent = divergence.IsDivergent(data.if_node.cond);
            scopes.push_back({data.if_node.merge, divergent});
            divergent_depth += divergent ? 1 : 0;
            break;
        }
        case Node::Type::EndIf:
            ASSERT(!scopes.empty() && scopes.back().merge == data.end_if.merge);
            divergent_depth -= scopes.back().divergent ? 1 : 0;
            scopes.pop_back();
            break;
        case Node::Type::Loop:
            loops.push_back(data.loop.merge);
            break;
        case Node::Type::Repeat:
            if (loops.empty() || loops.back() != data.repeat.merge) {
                return {};
            }
            loops.pop_back();
            break;
        default:
            break;
        }
    }
    if (!scopes.empty() || !loops.empty()) {
        return {};
    }
    return uniform;
}

// A ballot whose mask is read other than lane by lane through InverseBallot.
bool HasWholeMaskUser(const Inst& ballot) {
    return std::ranges::any_of(ballot.Uses(), [](const IR::Use& use) {
        return use.user->GetOpcode() != Opcode::InverseBallot;
    });
}

// Whether a 64-bit mask is built from a ballot left in the host subgroup's numbering (one outside
// uniform blocks), searched through the 64-bit values it is made of.
bool HasHostBallot(const Value& mask) {
    boost::container::small_vector<const Inst*, 8> pending;
    boost::container::small_vector<const Inst*, 8> seen;
    const auto visit = [&](const Value& value) {
        if (value.IsInstRef() && value.Type() == IR::Type::U64 &&
            std::ranges::find(seen, value.Inst()) == seen.end()) {
            seen.push_back(value.Inst());
            pending.push_back(value.Inst());
        }
    };
    visit(mask);
    while (!pending.empty()) {
        const Inst* const inst = pending.back();
        pending.pop_back();
        if (inst->GetOpcode() == Opcode::Ballot) {
            return true;
        }
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            visit(inst->Arg(i));
        }
    }
    return false;
}

// Whether a 32-bit word is a half of a mask in the host subgroup's numbering.
bool IsHostBallotWord(const Value& word) {
    if (!word.IsInstRef() || word.Inst()->GetOpcode() != Opcode::CompositeExtractU32x2) {
        return false;
    }
    const Value pair = word.Inst()->Arg(0);
    return pair.IsInstRef() && pair.Inst()->GetOpcode() == Opcode::UnpackUint2x32 &&
           HasHostBallot(pair.Inst()->Arg(0));
}

// Cross-lane operations that need the exchange (and so a uniform block). A shuffle by a fixed
// distance below the host's subgroup size stays within the host subgroup.
bool NeedsExchange(const Inst& inst, u32 subgroup_size) {
    switch (inst.GetOpcode()) {
    case Opcode::Ballot:
        return HasWholeMaskUser(inst);
    case Opcode::ReadLane:
    case Opcode::ReadFirstLane:
    case Opcode::Shuffle:
        return true;
    case Opcode::ShuffleXor:
        return !inst.Arg(1).IsImmediate() || inst.Arg(1).U32() >= subgroup_size;
    default:
        return false;
    }
}

bool IsLaneMaskRead(const Inst& inst) {
    return inst.GetOpcode() == Opcode::GetAttributeU32 &&
           inst.Arg(0).Attribute() == Attribute::SubgroupLtMask;
}

// A mask of the lanes below this one that only ever meets masks left in the host subgroup's
// numbering (ballots in divergent code) keeps that numbering, so the lanes it counts are ones
// those masks describe.
bool MeetsOnlyHostBallots(const Inst& below) {
    bool any = false;
    for (const IR::Use& use : below.Uses()) {
        const Inst& user = *use.user;
        if (user.GetOpcode() != Opcode::BitwiseAnd32 ||
            !IsHostBallotWord(user.Arg(use.operand == 0 ? 1 : 0))) {
            return false;
        }
        any = true;
    }
    return any;
}

class Lowering {
public:
    // The exchange goes after the guest's shared memory that stays in workgroup memory.
    Lowering(const RuntimeInfo& runtime_info, const Profile& profile, u32 guest_shared_memory)
        : invocations{WorkgroupInvocations(runtime_info)}, subgroup_size{profile.subgroup_size},
          subgroup_shift{static_cast<u32>(std::countr_zero(subgroup_size))},
          parts_per_wave{WaveSize / subgroup_size}, scratch_base{(guest_shared_memory + 7) & ~7u},
          lanes_base{scratch_base + 4 * Waves() * parts_per_wave} {
        ASSERT(std::has_single_bit(subgroup_size));
    }

    // Bytes of workgroup memory the exchange adds after the shader's own: a slot per host
    // subgroup, then, for shuffles, one per lane.
    u32 ExtraSharedMemory(u32 shared_memory_size, bool lane_slots) const {
        const u32 end = lanes_base + (lane_slots ? 4 * Waves() * WaveSize : 0);
        return end - shared_memory_size;
    }

    // Mask reads in the wave's numbering. The first lane of a mask is its lowest bit, whichever
    // numbering the mask has; a lane's own bit of a mask in the wave's numbering is the bit of its
    // index in the wave.
    void ReadInWaveNumbering(Inst& inst) {
        IR::IREmitter ir{inst};
        const IR::U64 mask{inst.Arg(0)};
        if (inst.GetOpcode() == Opcode::BallotFindLsb) {
            inst.ReplaceUsesWith(ir.FindILsb(mask));
            return;
        }
        const IR::U32 lane = IR::U32{ir.BitwiseAnd(
            ir.GetAttributeU32(Attribute::LocalInvocationIndex), ir.Imm32(WaveSize - 1))};
        const IR::U64 bit =
            IR::U64{ir.BitwiseAnd(ir.ShiftRightLogical(mask, lane), ir.Imm64(u64{1}))};
        inst.ReplaceUsesWith(ir.INotEqual(bit, ir.Imm64(u64{0})));
    }

    void Lower(Inst& inst) {
        LOG_INFO("Render.Recompiler", "Lowering {} instruction for wave64", inst.GetOpcode());
        IR::IREmitter ir{inst};
        const IR::U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex);
        switch (inst.GetOpcode()) {
        case Opcode::LaneId:
            inst.ReplaceUsesWith(ir.BitwiseAnd(index, ir.Imm32(WaveSize - 1)));
            return;
        case Opcode::GetAttributeU32: {
            // Lanes of the wave below this one.
            const IR::U32 lane = IR::U32{ir.BitwiseAnd(index, ir.Imm32(WaveSize - 1))};
            const IR::U64 below = IR::U64{
                ir.ISub(ir.ShiftLeftLogical(ir.Imm64(u64{1}), lane), ir.Imm64(u64{1}))};
            inst.ReplaceUsesWith(
                ir.CompositeExtract(ir.UnpackUint2x32(below), inst.Arg(1).U32()));
            return;
        }
        default:
            break;
        }
        const IR::U32 subgroup = IR::U32{ir.ShiftRightLogical(index, ir.Imm32(subgroup_shift))};
        const IR::U32 slot = IR::U32{
            ir.IAdd(ir.Imm32(scratch_base), ir.ShiftLeftLogical(subgroup, ir.Imm32(2u)))};
        // The slot of the wave's first host subgroup.
        const u32 parts_shift = static_cast<u32>(std::countr_zero(parts_per_wave));
        const IR::U32 wave_slots = IR::U32{ir.IAdd(
            ir.Imm32(scratch_base),
            ir.ShiftLeftLogical(ir.ShiftRightLogical(subgroup, ir.Imm32(parts_shift)),
                                ir.Imm32(parts_shift + 2)))};
        switch (inst.GetOpcode()) {
        case Opcode::Ballot: {
            const IR::U64 part = ir.Ballot(IR::U1{inst.Arg(0)});
            ir.WriteShared(32, ir.CompositeExtract(ir.UnpackUint2x32(part), 0), slot);
            ir.Barrier();
            const IR::U64 mask = WaveMask(ir, wave_slots, index);
            ir.Barrier();
            inst.ReplaceUsesWith(mask);
            return;
        }
        case Opcode::ReadLane:
        case Opcode::ReadFirstLane: {
            // The lane (the same in every lane of the wave) is read in its host subgroup, which
            // publishes it; a lane number from a register counts in the wave.
            const IR::U32 value{inst.Arg(0)};
            IR::U32 own;
            IR::U32 part;
            if (inst.GetOpcode() == Opcode::ReadFirstLane) {
                own = ir.ReadFirstLane(value);
                part = ir.Imm32(0u);
            } else if (inst.Arg(1).IsImmediate()) {
                const u32 lane = inst.Arg(1).U32() % WaveSize;
                own = ir.ReadLane(value, ir.Imm32(lane & (subgroup_size - 1)));
                part = ir.Imm32(lane >> subgroup_shift);
            } else {
                const IR::U32 lane{ir.BitwiseAnd(IR::U32{inst.Arg(1)}, ir.Imm32(WaveSize - 1))};
                own = ir.ReadLane(value, IR::U32{ir.BitwiseAnd(lane, ir.Imm32(subgroup_size - 1))});
                part = IR::U32{ir.ShiftRightLogical(lane, ir.Imm32(subgroup_shift))};
            }
            ir.WriteShared(32, own, slot);
            ir.Barrier();
            const IR::U32 address =
                IR::U32{ir.IAdd(wave_slots, ir.ShiftLeftLogical(part, ir.Imm32(2u)))};
            const Value read = ir.LoadShared(32, false, address);
            ir.Barrier();
            inst.ReplaceUsesWith(read);
            return;
        }
        case Opcode::Shuffle:
        case Opcode::ShuffleXor: {
            // Every lane publishes its value in a slot of its own and reads the source lane's.
            const IR::U32 lane = IR::U32{ir.BitwiseAnd(index, ir.Imm32(WaveSize - 1))};
            const IR::U32 source_arg{inst.Arg(1)};
            const IR::U32 source = inst.GetOpcode() == Opcode::Shuffle
                                       ? source_arg
                                       : IR::U32{ir.BitwiseXor(lane, source_arg)};
            const IR::U32 wave_first = IR::U32{ir.BitwiseAnd(index, ir.Imm32(~(WaveSize - 1)))};
            const IR::U32 source_index = IR::U32{
                ir.IAdd(wave_first, ir.BitwiseAnd(source, ir.Imm32(WaveSize - 1)))};
            const auto lane_slot = [&](const IR::U32& invocation) {
                return IR::U32{
                    ir.IAdd(ir.Imm32(lanes_base), ir.ShiftLeftLogical(invocation, ir.Imm32(2u)))};
            };
            ir.WriteShared(32, IR::U32{inst.Arg(0)}, lane_slot(index));
            ir.Barrier();
            const Value read = ir.LoadShared(32, false, lane_slot(source_index));
            ir.Barrier();
            inst.ReplaceUsesWith(read);
            return;
        }
        default:
            UNREACHABLE();
        }
    }

private:
    // The wave's 64-bit mask from the parts its host subgroups published. Lanes past the end of a
    // last, partial wave belong to no subgroup: their slots hold nothing, and their bits are 0.
    IR::U64 WaveMask(IR::IREmitter& ir, const IR::U32& wave_slots, const IR::U32& index) const {
        IR::U64 mask;
        if (subgroup_size == 32) {
            mask = IR::U64{ir.LoadShared(64, false, wave_slots)};
        } else {
            for (u32 part = 0; part < parts_per_wave; ++part) {
                const IR::U32 address =
                    part == 0 ? wave_slots : IR::U32{ir.IAdd(wave_slots, ir.Imm32(4 * part))};
                const IR::U64 bits = IR::U64{ir.UConvert(64, ir.LoadShared(32, false, address))};
                const IR::U64 placed =
                    IR::U64{ir.ShiftLeftLogical(bits, ir.Imm32(part * subgroup_size))};
                mask = part == 0 ? placed : IR::U64{ir.BitwiseOr(mask, placed)};
            }
        }
        const u32 partial = invocations % WaveSize;
        if (partial == 0) {
            return mask;
        }
        const IR::U1 in_last_wave = ir.IEqual(ir.ShiftRightLogical(index, ir.Imm32(6u)),
                                              ir.Imm32(invocations / WaveSize));
        const IR::U64 valid = IR::U64{ir.Select(in_last_wave, ir.Imm64((u64{1} << partial) - 1),
                                                ir.Imm64(~u64{0}))};
        return IR::U64{ir.BitwiseAnd(mask, valid)};
    }

    u32 Waves() const {
        return (invocations + WaveSize - 1) / WaveSize;
    }

    u32 invocations;
    u32 subgroup_size;
    u32 subgroup_shift;
    u32 parts_per_wave;
    u32 scratch_base;
    u32 lanes_base;
};

// A shuffle left in divergent code reads within the host subgroup: its source lane, counted in
// the wave, is taken to the host subgroup's numbering.
void ShuffleWithinHostSubgroup(Inst& shuffle, u32 subgroup_size) {
    if (shuffle.GetOpcode() != Opcode::Shuffle) {
        return;
    }
    IR::IREmitter ir{*shuffle.GetParent(), IR::Block::InstructionList::s_iterator_to(shuffle)};
    shuffle.SetArg(1, ir.BitwiseAnd(IR::U32{shuffle.Arg(1)}, ir.Imm32(subgroup_size - 1)));
}

} // namespace

void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info,
                           const Profile& profile) {
    if (!SpansHostSubgroups(program.info.stage, runtime_info, profile)) {
        return;
    }
    const DivergenceAnalysis divergence{program};
    const std::vector<IR::Block*> uniform_blocks = FindUniformBlocks(program, divergence);
    std::vector<Inst*> lowering;
    std::vector<Inst*> lane_masks;
    bool lane_slots = false;
    bool exchanges = false;
    for (IR::Block* const block : program.blocks) {
        const bool uniform = std::ranges::find(uniform_blocks, block) != uniform_blocks.end();
        for (Inst& inst : *block) {
            if (inst.GetOpcode() == Opcode::LaneId) {
                lowering.push_back(&inst);
            } else if (IsLaneMaskRead(inst)) {
                lane_masks.push_back(&inst);
            } else if (NeedsExchange(inst, profile.subgroup_size)) {
                if (uniform) {
                    lowering.push_back(&inst);
                    exchanges = true;
                    lane_slots = lane_slots || inst.GetOpcode() == Opcode::Shuffle ||
                                 inst.GetOpcode() == Opcode::ShuffleXor;
                } else if (inst.GetOpcode() != Opcode::ReadFirstLane) {
                    LOG_WARNING("Render.Recompiler", "{} instruction in non uniform control flow",
                                inst.GetOpcode());
                    ShuffleWithinHostSubgroup(inst, profile.subgroup_size);
                }
            }
        }
    }
    const u32 guest_shared_memory =
        program.info.SharedMemoryInWorkgroup(runtime_info.hw_info.cs.shared_memory_size);
    Lowering lower{runtime_info, profile, guest_shared_memory};
    if (exchanges) {
        program.info.extra_shared_memory = lower.ExtraSharedMemory(guest_shared_memory, lane_slots);
    }
    for (Inst* const inst : lowering) {
        lower.Lower(*inst);
    }
    // With the exchanged ballots in place, what is left in the host's numbering is known.
    for (Inst* const inst : lane_masks) {
        if (!MeetsOnlyHostBallots(*inst)) {
            lower.Lower(*inst);
        }
    }
    // With the exchanged ballots in place, the masks that no host ballot went into are in the
    // wave's numbering.
    std::vector<Inst*> mask_reads;
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() == Opcode::BallotFindLsb ||
                (inst.GetOpcode() == Opcode::InverseBallot && !HasHostBallot(inst.Arg(0)))) {
                mask_reads.push_back(&inst);
            }
        }
    }
    for (Inst* const inst : mask_reads) {
        lower.ReadInWaveNumbering(*inst);
    }
}

} // namespace Shader::Optimization
