/*
 * Builds small IR programs by hand and reads them back in a form tests can compare. Instructions
 * and phis go straight into blocks, syntax nodes wrap those blocks for passes that walk the syntax
 * list, and after a pass has run the result is checked as masked text or as a count per opcode.
 * Nothing here recomputes the block order, so a caller that changes edges has to do that on the
 * fixture.
 */
#include "pass_fixture.h"

#include <sstream>

#include "shader_recompiler/ir/ir_dump.h"

namespace Shader::Optimization::Test {

std::string ProgramFixture::Text() const {
    const std::string masked = Fixture::MaskAddresses(DumpProgramText(program).blocks);
    static constexpr std::string_view prefix = "[ADDRESS] ";
    std::istringstream lines{masked};
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix)) {
            line.erase(0, prefix.size());
        }
        // Nine blanks fill the column where a result such as "%5     = " would stand. The test
        // comes after the address prefix is cut, since until then a line starts with the bracket,
        // and it looks only at the start, so anything printed behind Void goes too.
        if (line.starts_with("         Void")) {
            continue;
        }
        result += line;
        result += '\n';
    }
    return result;
}

AbstractSyntaxNode BlockNode(Block* block) {
    AbstractSyntaxNode node;
    node.type = AbstractSyntaxNode::Type::Block;
    node.data.block = block;
    return node;
}

// The type tag tells which member of data is filled; the other node builders pair the two the same
// way.
AbstractSyntaxNode IfNode(const U1& cond, Block* body, Block* merge) {
    AbstractSyntaxNode node;
    node.type = AbstractSyntaxNode::Type::If;
    node.data.if_node = {cond, body, merge};
    return node;
}

AbstractSyntaxNode EndIfNode(Block* merge) {
    AbstractSyntaxNode node;
    node.type = AbstractSyntaxNode::Type::EndIf;
    node.data.end_if = {merge};
    return node;
}

AbstractSyntaxNode LoopNode(Block* body, Block* continue_block, Block* merge) {
    AbstractSyntaxNode node;
    node.type = AbstractSyntaxNode::Type::Loop;
    node.data.loop = {body, continue_block, merge};
    return node;
}

AbstractSyntaxNode RepeatNode(const U1& cond, Block* header, Block* merge) {
    AbstractSyntaxNode node;
    node.type = AbstractSyntaxNode::Type::Repeat;
    node.data.repeat = {cond, header, merge};
    return node;
}

AbstractSyntaxNode BreakNode(const U1& cond, Block* merge, Block* skip) {
    AbstractSyntaxNode node;
    node.type = AbstractSyntaxNode::Type::Break;
    node.data.break_node = {cond, merge, skip};
    return node;
}

AbstractSyntaxNode ReturnNode() {
    AbstractSyntaxNode node;
    node.type = AbstractSyntaxNode::Type::Return;
    return node;
}

// An initializer list has its length fixed at compile time, so each argument count needs its own
// call. Six is the largest number passed on. The new instruction is the block's last, which is why
// back() returns it.
Inst* Append(Block* block, Opcode op, const std::vector<Value>& args) {
    const auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : Value{}; };
    switch (args.size()) {
    case 0:
        block->AppendNewInst(op, {});
        break;
    case 1:
        block->AppendNewInst(op, {arg(0)});
        break;
    case 2:
        block->AppendNewInst(op, {arg(0), arg(1)});
        break;
    case 3:
        block->AppendNewInst(op, {arg(0), arg(1), arg(2)});
        break;
    case 4:
        block->AppendNewInst(op, {arg(0), arg(1), arg(2), arg(3)});
        break;
    case 5:
        block->AppendNewInst(op, {arg(0), arg(1), arg(2), arg(3), arg(4)});
        break;
    default:
        block->AppendNewInst(op, {arg(0), arg(1), arg(2), arg(3), arg(4), arg(5)});
        break;
    }
    return &block->back();
}

Inst* AddPhi(Block* block, IR::Type type, std::initializer_list<Inst::PhiOperand> operands,
             Block::iterator position) {
    Inst* const phi = &*block->PrependNewInst(position, Opcode::Phi);
    // A phi's result type is kept in its flags, because the opcode alone does not tell it.
    phi->SetFlags(static_cast<u64>(type));
    // Operand order becomes argument order, so the first pair is Arg(0). The list may be empty:
    // phis that refer to each other get their operands later.
    for (const auto& [predecessor, value] : operands) {
        phi->AddPhiOperand(predecessor, value);
    }
    return phi;
}

// Walks all blocks of the program rather than the post order, so blocks the entry cannot reach
// count as well.
std::size_t Count(const Program& program, Opcode op) {
    std::size_t count = 0;
    for (const Block* const block : program.blocks) {
        for (const Inst& inst : *block) {
            count += inst.GetOpcode() == op ? 1 : 0;
        }
    }
    return count;
}

} // namespace Shader::Optimization::Test
