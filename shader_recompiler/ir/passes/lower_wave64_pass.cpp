// Wave64 lowering for hosts whose subgroups are narrower than a GCN wave. The lanes of one 64-lane
// wave run as 64 / S host subgroups of S lanes (an invocation's host subgroup is its local index
// divided by S), so ballots and lane reads see only part of the wave. Each host subgroup publishes
// its 32-bit part in a slot of workgroup memory placed after the shader's own, and every invocation
// reads back the parts of its wave, with barriers around the exchange. Barriers must be reached by
// the whole workgroup, so only instructions in uniform blocks (outside loops and divergent ifs) are
// lowered this way; the lane id and the mask of lower lanes follow the wave everywhere. A ballot is
// exchanged whenever its mask is used as a whole (its words, its bit count, its first lane, bitwise
// combinations), and every use of a mask in the wave's numbering reads it that way: a lane's own
// bit is bit (its index in the wave), the first lane is the mask's lowest bit.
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

// Cross-lane operations that need the exchange (and so a uniform block).
bool NeedsExchange(const Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::Ballot:
        return HasWholeMaskUser(inst);
    case Opcode::ReadLane:
        return inst.Arg(1).IsImmediate();
    case Opcode::ReadFirstLane:
        return true;
    default:
        return false;
    }
}

bool FollowsTheWave(const Inst& inst) {
    return inst.GetOpcode() == Opcode::LaneId ||
           (inst.GetOpcode() == Opcode::GetAttributeU32 &&
            inst.Arg(0).Attribute() == Attribute::SubgroupLtMask);
}

class Lowering {
public:
    Lowering(const RuntimeInfo& runtime_info, const Profile& profile)
        : invocations{WorkgroupInvocations(runtime_info)}, subgroup_size{profile.subgroup_size},
          subgroup_shift{static_cast<u32>(std::countr_zero(subgroup_size))},
          parts_per_wave{WaveSize / subgroup_size},
          scratch_base{(runtime_info.hw_info.cs.shared_memory_size + 7) & ~7u} {
        ASSERT(std::has_single_bit(subgroup_size));
    }

    // Bytes of workgroup memory the exchange adds after the shader's own.
    u32 ExtraSharedMemory(u32 shared_memory_size) const {
        const u32 waves = (invocations + WaveSize - 1) / WaveSize;
        return scratch_base + 4 * waves * parts_per_wave - shared_memory_size;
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
            const u32 lane = inst.GetOpcode() == Opcode::ReadLane
                                 ? static_cast<u32>(inst.Arg(1).U32() % WaveSize)
                                 : 0;
            const IR::U32 value{inst.Arg(0)};
            const IR::U32 own = inst.GetOpcode() == Opcode::ReadLane
                                    ? ir.ReadLane(value, ir.Imm32(lane & (subgroup_size - 1)))
                                    : ir.ReadFirstLane(value);
            ir.WriteShared(32, own, slot);
            ir.Barrier();
            const IR::U32 address =
                IR::U32{ir.IAdd(wave_slots, ir.Imm32(4 * (lane >> subgroup_shift)))};
            const Value read = ir.LoadShared(32, false, address);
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

    u32 invocations;
    u32 subgroup_size;
    u32 subgroup_shift;
    u32 parts_per_wave;
    u32 scratch_base;
};

} // namespace

void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info,
                           const Profile& profile) {
    if (!SpansHostSubgroups(program.info.stage, runtime_info, profile)) {
        return;
    }
    const DivergenceAnalysis divergence{program};
    const std::vector<IR::Block*> uniform_blocks = FindUniformBlocks(program, divergence);
    std::vector<Inst*> lowering;
    for (IR::Block* const block : program.blocks) {
        const bool uniform = std::ranges::find(uniform_blocks, block) != uniform_blocks.end();
        for (Inst& inst : *block) {
            if (FollowsTheWave(inst)) {
                lowering.push_back(&inst);
            } else if (NeedsExchange(inst)) {
                if (uniform) {
                    lowering.push_back(&inst);
                } else if (inst.GetOpcode() != Opcode::ReadFirstLane) {
                    LOG_WARNING("Render.Recompiler", "{} instruction in non uniform control flow",
                                inst.GetOpcode());
                }
            }
        }
    }
    Lowering lower{runtime_info, profile};
    if (!lowering.empty()) {
        program.info.extra_shared_memory =
            lower.ExtraSharedMemory(runtime_info.hw_info.cs.shared_memory_size);
        for (Inst* const inst : lowering) {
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
