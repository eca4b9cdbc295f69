/*
 * Creates instructions from a shared pool, links them into a block and joins blocks by
 * control-flow edges. The list links the pool's objects themselves, so a block does not free an
 * instruction, and edges are kept in both directions.
 */
#include "shader_recompiler/ir/basic_block.h"

#include <algorithm>

namespace Shader::IR {

Block::Block(Common::ObjectPool<Inst>& instruction_pool_) : instruction_pool{&instruction_pool_} {}

Block::~Block() {
    instructions.clear();
}

Block::iterator Block::PrependNewInst(iterator position, Opcode op,
                                      std::initializer_list<Value> args, u32 flags) {
    if (args.size() != NumArgsOf(op)) {
        UNREACHABLE_MSG("Invalid number of arguments {} in {}", args.size(), op);
    }
    Inst* const inst = instruction_pool->Create(op, flags);
    // The parent lets Inst's destructor find the list it must unlink itself from.
    inst->SetParent(this);
    const auto result = instructions.insert(position, *inst);
    std::size_t index = 0;
    for (const Value& arg : args) {
        // SetArg also records the use in the argument's instruction, which a plain store would
        // miss.
        inst->SetArg(index++, arg);
    }
    return result;
}

Block::iterator Block::PrependNewInst(iterator position, const Inst& base) {
    Inst* const inst = instruction_pool->Create(base);
    inst->SetParent(this);
    return instructions.insert(position, *inst);
}

void Block::AppendNewInst(Opcode op, std::initializer_list<Value> args) {
    PrependNewInst(end(), op, args);
}

void Block::AddBranch(Block* successor) {
    if (std::ranges::find(successors, successor) != successors.end()) {
        UNREACHABLE_MSG("Successor already inserted");
    }
    if (std::ranges::find(successor->predecessors, this) != successor->predecessors.end()) {
        UNREACHABLE_MSG("Predecessor already inserted");
    }
    // Both checks come first, so a refused edge leaves neither list half updated.
    successors.push_back(successor);
    successor->predecessors.push_back(this);
}

} // namespace Shader::IR
