// A translated shader: its blocks, their post order, the structured control flow and the decoded
// machine instructions it was made from.
#pragma once

#include <vector>

#include "common/types.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader {
struct Info;
}

namespace Shader::IR {

struct Program {
    explicit Program(Info& info_) : info{info_} {}

    AbstractSyntaxList syntax_list;
    // The first block is the entry.
    BlockList blocks;
    BlockList post_order_blocks;
    std::vector<Gcn::GcnInst> decoded_instructions;
    // Index of the next virtual register handed out in this program.
    u32 next_virtual_register{};
    Info& info;
};

} // namespace Shader::IR
