// Translated test shaders structured the way the recompiler does it after its graph passes, and
// their syntax lists and edges as text. Graph blocks are named B<graph index>, the structuriser's
// empty merge blocks P<n> and its other blocks X<n>, numbered in order of first mention.
#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>

#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/pools.h"
#include "tests/support/gcn_translation.h"

namespace Shader::Gcn::Test {

// The stage every structuring test translates for.
RuntimeInfo ComputeRuntimeInfo();

class Structured {
public:
    explicit Structured(std::span<const u32> code);

    // One line per node: "Block B0", "If <cond> B1 B2", "EndIf B2", "Loop B1 X1 B2",
    // "Repeat <cond> X0 B2", "Break <cond> P0 B3", "Return", "Unreachable".
    std::string Nodes();
    // One line per edge, "B0 -> X0", by block in list order and successor order.
    std::string Edges();
    std::string Name(const IR::Block* block);
    IR::BlockList Blocks() const;

    // Sets each two-way block's branch condition from the node that decides it and drops the
    // links to the graph, so the interpreter follows the structured edges.
    void PrepareForInterpreter();

    Pools pools;
    std::unique_ptr<orvex::test::GcnTranslation> translation;
    IR::AbstractSyntaxList syntax_list;

private:
    std::map<const IR::Block*, std::string> names;
    u32 placeholders = 0;
    u32 others = 0;
};

// An expression as nested calls: "ConditionRef(GetGotoVariable(1))", immediates as numbers.
std::string Expr(const IR::Value& value);

} // namespace Shader::Gcn::Test
