#pragma once

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

// Sets the immediate dominator of every block of `post_order` (as PostOrder returns it: entry last).
// Expects the dominators of the listed blocks to be unset.
void ComputeDominators(const BlockList& post_order);

// Appends each join block to the frontiers of the blocks between its predecessors and its immediate
// dominator. Runs after ComputeDominators on the same list.
void ComputeDominanceFrontiers(const BlockList& post_order);

} // namespace Shader::IR
