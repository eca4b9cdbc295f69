// Structured control flow: the graph of one translated shader rewritten as ifs, loops, breaks and
// returns over its IR blocks, the form the SPIR-V backend needs. Branches that do not nest are
// resolved through boolean goto variables, one per graph block.
#pragma once

#include "shader_recompiler/ir/abstract_syntax_list.h"

namespace Shader {
struct Info;
struct Pools;
} // namespace Shader

namespace Shader::Gcn {

class CFG;

// The syntax list of `cfg`, whose blocks carry their translated IR blocks with empty edge lists.
// Sets every IR block's edges, adds the goto-variable code, consumes the branch-condition
// references and makes the extra blocks (loop headers, continue, return and merge blocks) in
// `pools`.
IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, Info& info);

} // namespace Shader::Gcn
