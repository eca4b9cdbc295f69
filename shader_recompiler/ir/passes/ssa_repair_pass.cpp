// SSA repair after structurisation: a use that its definition's block no longer dominates is
// routed through a new virtual register, which the SSA construction that follows turns back into
// values with phis where paths meet.
#include <boost/container/small_vector.hpp>

#include "shader_recompiler/ir/dominance.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

namespace {

bool Dominates(const IR::Block* dominator, const IR::Block* block) {
    while (block != nullptr) {
        if (block == dominator) {
            return true;
        }
        if (block->immediate_dominator == block) {
            return false;
        }
        block = block->immediate_dominator;
    }
    return false;
}

} // namespace

void SsaRepairPass(IR::Program& program) {
    IR::ComputeDominators(program.post_order_blocks);
    IR::ComputeDominanceFrontiers(program.post_order_blocks);
    boost::container::small_vector<IR::Use, 2> repairs;
    for (IR::Block* const block : program.post_order_blocks) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            IR::Inst& inst = *it;
            for (const IR::Use& use : inst.Uses()) {
                if (!Dominates(block, use.user->GetParent())) {
                    repairs.push_back(use);
                }
            }
            if (repairs.empty()) {
                continue;
            }
            const IR::VirtualReg reg{program.next_virtual_register++, inst.Type()};
            IR::IREmitter{*block, std::next(it)}.SetVirtualReg(reg, IR::Value{&inst});
            for (const IR::Use& use : repairs) {
                use.user->SetArg(use.operand, IR::IREmitter{*use.user}.GetVirtualReg(reg));
            }
            repairs.clear();
        }
    }
}

} // namespace Shader::Optimization
