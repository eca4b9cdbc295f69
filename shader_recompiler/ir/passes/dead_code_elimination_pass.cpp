// Dead-code elimination: everything that no side-effecting instruction needs is unlinked. A
// backward walk per block first removes unused chains cheaply; marking from the side-effecting
// roots then finds what only dead instructions (phi cycles among them) still read.
#include <deque>
#include <unordered_set>

#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;

void Remove(Block& block, Block::iterator& it) {
    it->Invalidate();
    it = block.instructions.erase(it);
}

} // namespace

void DeadCodeEliminationPass(IR::Program& program) {
    std::unordered_set<Inst*> live;
    std::deque<Inst*> queue;
    for (Block* const block : program.post_order_blocks) {
        auto it = block->end();
        while (it != block->begin()) {
            --it;
            if (it->MayHaveSideEffects()) {
                live.insert(&*it);
                queue.push_back(&*it);
            } else if (!it->HasUses()) {
                Remove(*block, it);
            }
        }
    }
    while (!queue.empty()) {
        const Inst* const inst = queue.front();
        queue.pop_front();
        for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
            const IR::Value arg = inst->Arg(i);
            if (arg.IsInstRef() && live.insert(arg.Inst()).second) {
                queue.push_back(arg.Inst());
            }
        }
    }
    for (Block* const block : program.post_order_blocks) {
        for (auto it = block->begin(); it != block->end();) {
            if (live.contains(&*it)) {
                ++it;
            } else {
                Remove(*block, it);
            }
        }
    }
}

} // namespace Shader::Optimization
