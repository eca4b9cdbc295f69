/*
 * Finds immediate dominators by repeated passes over the blocks in reverse post-order until
 * nothing changes, then derives dominance frontiers from them. Both functions work on fields
 * stored in the blocks, so post_order_number must already be set and ComputeDominators must finish
 * first.
 */
#include "shader_recompiler/ir/dominance.h"

namespace Shader::IR {

namespace {

// Walks both fingers up the dominator tree until they meet; post-order numbers grow towards the entry.
Block* Intersect(Block* finger1, Block* finger2) {
    while (finger1 != finger2) {
        while (finger1->post_order_number < finger2->post_order_number) {
            finger1 = finger1->immediate_dominator;
        }
        while (finger2->post_order_number < finger1->post_order_number) {
            finger2 = finger2->immediate_dominator;
        }
    }
    return finger1;
}

} // namespace

void ComputeDominators(const BlockList& post_order) {
    if (post_order.empty()) {
        return;
    }
    Block* const entry = post_order.back();
    // The entry dominates itself, which stops Intersect's climb and gives the first pass a
    // processed predecessor to start from.
    entry->immediate_dominator = entry;
    bool changed = true;
    while (changed) {
        changed = false;
        for (auto it = post_order.rbegin() + 1; it != post_order.rend(); ++it) {
            Block* const block = *it;
            Block* new_idom = nullptr;
            for (Block* const predecessor : block->predecessors) {
                // Not processed yet, as with a loop's back edge in the first pass, or unreachable;
                // Intersect could not climb from it.
                if (predecessor->immediate_dominator == nullptr) {
                    continue;
                }
                new_idom = new_idom == nullptr ? predecessor : Intersect(new_idom, predecessor);
            }
            if (block->immediate_dominator != new_idom) {
                block->immediate_dominator = new_idom;
                changed = true;
            }
        }
    }
}

void ComputeDominanceFrontiers(const BlockList& post_order) {
    for (Block* const block : post_order) {
        // With fewer than two predecessors no paths join here, so the block is added to no
        // frontier.
        if (block->predecessors.size() < 2) {
            continue;
        }
        for (Block* const predecessor : block->predecessors) {
            // An unreachable predecessor has no dominator chain to walk.
            if (predecessor->immediate_dominator == nullptr) {
                continue;
            }
            Block* runner = predecessor;
            while (runner != block->immediate_dominator) {
                runner->dominance_frontier.push_back(block);
                runner = runner->immediate_dominator;
            }
        }
    }
}

} // namespace Shader::IR
