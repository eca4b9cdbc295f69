// Rewrites every 64-bit lane-mask expression that ends in an InverseBallot back into per-lane U1
// logic: the host has no 64-lane masks. Masks built from ballots, selects, bitwise operations and
// phis become the conditions they were built from; a memo per mask instruction keeps one U1 value
// for it, and is filled before its operands are, so cycles through phis close on it.
#include <unordered_map>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/pass_util.h"

namespace Shader::Optimization {

namespace {

using IR::Inst;
using IR::Opcode;
using IR::Value;

class Pass {
public:
    void Collect(IR::Block& block) {
        DeduplicateBlockInsts(block);
        for (Inst& inst : block) {
            if (const Value vector = VectorOfOwnComponents(inst); !vector.IsEmpty()) {
                inst.ReplaceUsesWith(vector);
            } else if (inst.GetOpcode() == Opcode::PackUint2x32 && inst.Arg(0).IsInstRef() &&
                       inst.Arg(0).Inst()->GetOpcode() == Opcode::UnpackUint2x32) {
                inst.ReplaceUsesWith(inst.Arg(0).Inst()->Arg(0));
            }
            if (inst.GetOpcode() == Opcode::InverseBallot) {
                worklist.push_back(&inst);
            }
        }
    }

    void Run() {
        while (!worklist.empty()) {
            Inst* const inverse = worklist.back();
            worklist.pop_back();
            if (inverse->GetOpcode() == Opcode::InverseBallot) {
                Eliminate(*inverse);
            }
        }
    }

private:
    void Eliminate(Inst& inverse) {
        const Value mask = inverse.Arg(0);
        if (!mask.IsInstRef()) {
            // A constant mask other than none or all stays a lane-by-lane read of it.
            const u64 bits = mask.U64();
            if (bits == 0 || bits == ~u64{0}) {
                inverse.ReplaceUsesWith(Value{bits != 0});
            }
            return;
        }
        Inst& producer = *mask.Inst();
        switch (producer.GetOpcode()) {
        case Opcode::Ballot:
            inverse.ReplaceUsesWith(producer.Arg(0));
            return;
        case Opcode::UndefU64: {
            IR::Block& block = *producer.GetParent();
            const auto undef = block.PrependNewInst(
                IR::Block::InstructionList::s_iterator_to(producer), Opcode::UndefU1);
            inverse.ReplaceUsesWith(Value{&*undef});
            return;
        }
        case Opcode::Phi:
        case Opcode::SelectU64:
        case Opcode::BitwiseAnd64:
        case Opcode::BitwiseOr64:
        case Opcode::BitwiseXor64:
        case Opcode::BitwiseNot64:
            break;
        default:
            return;
        }
        const Value condition = ConditionOf(producer);
        const std::vector<IR::Use> uses{producer.Uses().begin(), producer.Uses().end()};
        for (const IR::Use& use : uses) {
            if (use.user->GetOpcode() == Opcode::InverseBallot) {
                use.user->ReplaceUsesWith(condition);
            }
        }
    }

    // The U1 value of a mask instruction, made on first request.
    Value ConditionOf(Inst& mask) {
        const auto [it, inserted] = memo.try_emplace(&mask);
        if (!inserted) {
            return it->second;
        }
        IR::IREmitter ir{mask};
        const auto inverse = [&](IR::IREmitter& at, const Value& value) {
            const IR::U1 result = at.InverseBallot(IR::U64{value});
            worklist.push_back(result.Inst());
            return result;
        };
        switch (mask.GetOpcode()) {
        case Opcode::SelectU64: {
            const IR::U1 on_true = inverse(ir, mask.Arg(1));
            const IR::U1 on_false = inverse(ir, mask.Arg(2));
            it->second = ir.Select(IR::U1{mask.Arg(0)}, on_true, on_false);
            break;
        }
        case Opcode::Phi: {
            IR::Block& block = *mask.GetParent();
            Inst* const phi =
                &*block.PrependNewInst(IR::Block::InstructionList::s_iterator_to(mask), Opcode::Phi);
            phi->SetFlags(static_cast<u64>(IR::Type::U1));
            // Recorded first: an operand that leads back here takes the new phi.
            it->second = Value{phi};
            for (std::size_t i = 0; i < mask.NumArgs(); ++i) {
                IR::Block* const predecessor = mask.PhiBlock(i);
                IR::IREmitter at_end{*predecessor};
                phi->AddPhiOperand(predecessor, inverse(at_end, mask.Arg(i)));
            }
            break;
        }
        case Opcode::BitwiseNot64:
            it->second = ir.LogicalNot(inverse(ir, mask.Arg(0)));
            break;
        case Opcode::BitwiseAnd64:
        case Opcode::BitwiseOr64:
        case Opcode::BitwiseXor64: {
            const IR::U1 lhs = inverse(ir, mask.Arg(0));
            const IR::U1 rhs = inverse(ir, mask.Arg(1));
            it->second = mask.GetOpcode() == Opcode::BitwiseAnd64  ? ir.LogicalAnd(lhs, rhs)
                         : mask.GetOpcode() == Opcode::BitwiseOr64 ? ir.LogicalOr(lhs, rhs)
                                                                   : ir.LogicalXor(lhs, rhs);
            break;
        }
        default:
            UNREACHABLE();
        }
        return it->second;
    }

    std::vector<Inst*> worklist;
    std::unordered_map<Inst*, Value> memo;
};

} // namespace

void InverseBallotEliminationPass(IR::Program& program) {
    Pass pass;
    for (IR::Block* const block : program.blocks) {
        pass.Collect(*block);
    }
    pass.Run();
}

} // namespace Shader::Optimization
