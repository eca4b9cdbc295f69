#pragma once

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

// Depth-first post order of the blocks reachable from `entry` (entry last); numbers each returned
// block with its index.
BlockList PostOrder(Block* entry);

} // namespace Shader::IR
