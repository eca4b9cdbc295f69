/*
 * Translates shader words into IR blocks, has the structuriser build a syntax list from their
 * graph, and turns the list and its edges into text that tests compare. The constructor does the
 * translation and structuring, and the printing methods then walk the stored list. Block names
 * come from one shared map and two counters, so whichever call first mentions a block settles its
 * name for later calls. PrepareForInterpreter alters the blocks themselves, which also changes how
 * a block not named before will be named.
 */
#include "tests/shader_recompiler/frontend/structure/structure_fixture.h"

#include <fmt/format.h>

#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/recompiler.h"

namespace Shader::Gcn::Test {

RuntimeInfo ComputeRuntimeInfo() {
    RuntimeInfo info;
    info.hw_stage = HwStage::Cs;
    info.sw_stage = SwStage::Compute;
    return info;
}

Structured::Structured(std::span<const u32> code)
    : translation{std::make_unique<orvex::test::GcnTranslation>(ComputeRuntimeInfo())} {
    translation->Translate(code, false);
    // Graph edges left in place would be printed by Edges along with the structured ones. Naming
    // the blocks here, before BuildASL runs, means that a block missing from the map later is one
    // the structuriser made.
    for (u32 i = 0; i < translation->blocks.size(); ++i) {
        IR::Block* block = translation->blocks[i];
        block->predecessors.clear();
        block->successors.clear();
        names.emplace(block, fmt::format("B{}", i));
    }
    syntax_list = BuildASL(pools, *translation->cfg, translation->info);
}

std::string Structured::Name(const IR::Block* block) {
    if (block == nullptr) {
        return "null";
    }
    if (const auto it = names.find(block); it != names.end()) {
        return it->second;
    }
    const bool placeholder = block->source_block && block->source_block->is_placeholder;
    std::string name = placeholder ? fmt::format("P{}", placeholders++)
                                   : fmt::format("X{}", others++);
    // Storing the name keeps it stable: the second mention of a block finds it here and moves no
    // counter.
    names.emplace(block, name);
    return name;
}

std::string Structured::Nodes() {
    using Type = IR::AbstractSyntaxNode::Type;
    std::string text;
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        const auto& d = node.data;
        switch (node.type) {
        case Type::Block:
            text += fmt::format("Block {}\n", Name(d.block));
            break;
        case Type::If:
            text += fmt::format("If {} {} {}\n", Expr(d.if_node.cond), Name(d.if_node.body),
                                Name(d.if_node.merge));
            break;
        case Type::EndIf:
            text += fmt::format("EndIf {}\n", Name(d.end_if.merge));
            break;
        case Type::Loop:
            text += fmt::format("Loop {} {} {}\n", Name(d.loop.body), Name(d.loop.continue_block),
                                Name(d.loop.merge));
            break;
        case Type::Repeat:
            text += fmt::format("Repeat {} {} {}\n", Expr(d.repeat.cond), Name(d.repeat.header),
                                Name(d.repeat.merge));
            break;
        case Type::Break:
            text += fmt::format("Break {} {} {}\n", Expr(d.break_node.cond),
                                Name(d.break_node.merge), Name(d.break_node.skip));
            break;
        case Type::Return:
            text += "Return\n";
            break;
        case Type::Unreachable:
            text += "Unreachable\n";
            break;
        }
    }
    return text;
}

std::string Structured::Edges() {
    std::string text;
    for (const IR::Block* block : Blocks()) {
        for (const IR::Block* successor : block->successors) {
            // The source is named in a statement of its own because C++ leaves the order of
            // argument evaluation open. With two new blocks, the source must take X0 and the
            // successor X1.
            const std::string from = Name(block);
            text += fmt::format("{} -> {}\n", from, Name(successor));
        }
    }
    return text;
}

IR::BlockList Structured::Blocks() const {
    return GenerateBlocks(syntax_list);
}

void Structured::PrepareForInterpreter() {
    using Type = IR::AbstractSyntaxNode::Type;
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        const auto& d = node.data;
        if (node.type == Type::If) {
            // The condition goes to the block that holds its instruction, so it must be an
            // instruction and not an immediate.
            d.if_node.cond.Inst()->GetParent()->branch_condition = d.if_node.cond;
        } else if (node.type == Type::Break) {
            d.break_node.cond.Inst()->GetParent()->branch_condition = d.break_node.cond;
        } else if (node.type == Type::Repeat) {
            d.repeat.cond.Inst()->GetParent()->branch_condition = d.repeat.cond;
        }
    }
    for (IR::Block* block : Blocks()) {
        // Name finds placeholders through this link, so a block first named after this gets an X
        // name.
        block->source_block = nullptr;
    }
}

std::string Expr(const IR::Value& value) {
    // Arguments are expanded recursively, so the expression must not lead back to itself.
    if (!value.IsImmediate()) {
        const IR::Inst& inst = *value.Inst();
        std::string args;
        for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
            args += (i ? ", " : "") + Expr(inst.Arg(i));
        }
        return fmt::format("{}({})", inst.GetOpcode(), args);
    }
    switch (value.Type()) {
    case IR::Type::U1:
        return value.U1() ? "true" : "false";
    case IR::Type::U32:
        return fmt::format("{}", value.U32());
    default:
        return fmt::format("{}", value.Type());
    }
}

} // namespace Shader::Gcn::Test
