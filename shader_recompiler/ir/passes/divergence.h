// Which conditions may differ between the invocations of a workgroup. Uniform is only what derives
// from immediates, user data, constant reads, workgroup ids and lane reads; every other source is
// divergent. A phi is divergent where it merges paths that invocations took differently (the merge
// of a divergent if or of a loop left at different times), and so is every value made inside a
// loop that invocations leave at different times (outside it, they saw different iterations).
#pragma once

#include <unordered_set>

#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

class DivergenceAnalysis {
public:
    explicit DivergenceAnalysis(const IR::Program& program);

    bool IsDivergent(const IR::Value& value) const;

private:
    // One walk over the syntax list with what is known so far; true when it learned more.
    bool Walk(const IR::Program& program);

    std::unordered_set<const IR::Block*> divergent_merges;
    std::unordered_set<const IR::Block*> divergent_loop_blocks;
};

} // namespace Shader::Optimization
