// The console compiler spills scalar values into single lanes of a vector register (write-lane)
// and reloads them (read-lane). A reload of a constant lane takes the value written to that lane,
// through phis where the register is merged: the spill disappears and the value stays uniform.
#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

namespace {

using IR::Inst;
using IR::Opcode;
using IR::Value;

using PhiMap = std::unordered_map<Inst*, Inst*>;

// Follows write-lanes of other constant lanes from `vector`: the instruction where the chain
// ends, or the value written to `lane`. Nullopt when a write-lane's lane is not known at compile
// time, or the chain leaves the instructions.
struct ChainEnd {
    Inst* inst = nullptr; // the first producer that is not a write-lane of another lane
    Value written;        // the value of a write-lane of `lane`
};

std::optional<ChainEnd> FollowWriteLanes(Value vector, u32 lane) {
    while (vector.IsInstRef()) {
        Inst* const inst = vector.Inst();
        if (inst->GetOpcode() != Opcode::WriteLane) {
            return ChainEnd{inst, {}};
        }
        const Value written_lane = inst->Arg(2);
        if (written_lane.Tag() != IR::Type::U32) {
            return std::nullopt;
        }
        if (written_lane.U32() == lane) {
            return ChainEnd{nullptr, inst->Arg(1)};
        }
        vector = inst->Arg(0);
    }
    return std::nullopt;
}

// Whether every instruction behind `phi` is one GetRealValue can give the lane of: phis,
// write-lane chains and undefined values.
bool CanResolveThroughPhi(Inst* phi, u32 lane) {
    std::vector<Inst*> queue{phi};
    boost::container::small_vector<Inst*, 16> visited{phi};
    for (std::size_t next = 0; next < queue.size(); ++next) {
        Inst* const inst = queue[next];
        boost::container::small_vector<Value, 4> operands;
        if (inst->GetOpcode() == Opcode::Phi) {
            for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
                operands.push_back(inst->Arg(i));
            }
        } else if (inst->GetOpcode() != Opcode::UndefU32) {
            return false;
        }
        for (const Value& operand : operands) {
            if (!operand.IsInstRef()) {
                continue;
            }
            const std::optional<ChainEnd> end = FollowWriteLanes(operand, lane);
            if (!end) {
                return false;
            }
            if (end->inst == nullptr) {
                continue;
            }
            if (std::find(visited.begin(), visited.end(), end->inst) == visited.end()) {
                visited.push_back(end->inst);
                queue.push_back(end->inst);
            }
        }
    }
    return true;
}

// The value of `lane` of the vector `vector`, building U32 phis for the vector phis on the way;
// each new phi is appended to `created`.
Value GetRealValue(PhiMap& phi_map, Inst* vector, u32 lane, std::vector<Inst*>& created) {
    const std::optional<ChainEnd> end = FollowWriteLanes(Value{vector}, lane);
    ASSERT(end.has_value());
    if (end->inst == nullptr) {
        return end->written;
    }
    Inst* const inst = end->inst;
    if (inst->GetOpcode() == Opcode::UndefU32) {
        return Value{inst};
    }
    if (inst->GetOpcode() != Opcode::Phi) {
        UNREACHABLE();
    }
    if (const auto it = phi_map.find(inst); it != phi_map.end()) {
        return Value{it->second};
    }
    IR::Block* const block = inst->GetParent();
    Inst* const lane_phi =
        &*block->PrependNewInst(IR::Block::InstructionList::s_iterator_to(*inst), Opcode::Phi);
    lane_phi->SetFlags(static_cast<u64>(IR::Type::U32));
    phi_map.emplace(inst, lane_phi);
    created.push_back(lane_phi);
    for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
        const Value operand = inst->Arg(i);
        lane_phi->AddPhiOperand(
            inst->PhiBlock(i),
            operand.IsInstRef() ? GetRealValue(phi_map, operand.Inst(), lane, created) : operand);
    }
    return Value{lane_phi};
}

void AppendPhiUsers(const Inst& inst, std::vector<Inst*>& phis) {
    for (const IR::Use& use : inst.Uses()) {
        if (use.user != &inst && use.user->GetOpcode() == Opcode::Phi) {
            phis.push_back(use.user);
        }
    }
}

// Replaces phis that merge one value (besides themselves) by that value, and then their users.
void RemoveTrivialPhis(std::vector<Inst*>& phis) {
    while (!phis.empty()) {
        Inst* const phi = phis.back();
        phis.pop_back();
        if (phi->GetOpcode() != Opcode::Phi) {
            continue;
        }
        Value same;
        bool trivial = true;
        for (std::size_t i = 0; i < phi->NumArgs(); ++i) {
            const Value operand = phi->Arg(i);
            if (operand.IsInstRef() && operand.Inst() == phi) {
                continue;
            }
            if (!same.IsEmpty() && operand != same) {
                trivial = false;
                break;
            }
            same = operand;
        }
        if (!trivial) {
            continue;
        }
        ASSERT(!same.IsEmpty());
        AppendPhiUsers(*phi, phis);
        IR::Block* const block = phi->GetParent();
        phi->ReplaceUsesWith(same);
        block->instructions.erase(IR::Block::InstructionList::s_iterator_to(*phi));
    }
}

} // namespace

void ReadLaneEliminationPass(IR::Program& program) {
    std::vector<Inst*> phis_to_check;
    PhiMap phi_map;
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::ReadLane) {
                continue;
            }
            const Value lane_arg = inst.Arg(1);
            if (lane_arg.Tag() != IR::Type::U32 || !inst.Arg(0).IsInstRef()) {
                continue;
            }
            const u32 lane = lane_arg.U32();
            const std::optional<ChainEnd> end = FollowWriteLanes(inst.Arg(0), lane);
            if (!end) {
                continue;
            }
            Value result = end->written;
            if (end->inst != nullptr) {
                if (end->inst->GetOpcode() != Opcode::Phi ||
                    !CanResolveThroughPhi(end->inst, lane)) {
                    continue;
                }
                result = GetRealValue(phi_map, end->inst, lane, phis_to_check);
                phi_map.clear();
            }
            AppendPhiUsers(inst, phis_to_check);
            inst.ReplaceUsesWith(result);
        }
    }
    RemoveTrivialPhis(phis_to_check);
}

} // namespace Shader::Optimization
