// Small helpers shared by the passes.
#pragma once

#include <algorithm>

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::Optimization {

// Where instructions that must follow a block's phis go: its first instruction that is neither a
// phi nor Void (removed instructions may sit among the leading phis).
inline IR::Block::iterator FirstNonPhi(IR::Block& block) {
    return std::ranges::find_if(block, [](const IR::Inst& inst) {
        return inst.GetOpcode() != IR::Opcode::Phi && inst.GetOpcode() != IR::Opcode::Void;
    });
}

} // namespace Shader::Optimization
