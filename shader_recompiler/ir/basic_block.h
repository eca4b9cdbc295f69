// A basic block: its instructions in execution order, its control-flow edges, and the per-block
// tables that the SSA construction, the dominator computation and the backend keep in it.
#pragma once

#include <array>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include <boost/intrusive/list.hpp>

#include "common/types.h"
#include "common/object_pool.h"
#include "shader_recompiler/ir/reg.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Gcn {
struct Block;
}

namespace Shader::IR {

class Block {
public:
    using InstructionList = boost::intrusive::list<Inst>;
    using iterator = InstructionList::iterator;
    using const_iterator = InstructionList::const_iterator;

    explicit Block(Common::ObjectPool<Inst>& instruction_pool);
    // Unlinks the instructions; the pool owns and destroys them.
    ~Block();

    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // Creates an instruction before `position` with exactly the opcode's number of arguments (none
    // for a phi, whose operands come later).
    iterator PrependNewInst(iterator position, Opcode op, std::initializer_list<Value> args = {},
                            u32 flags = 0);
    // Inserts a copy of `base` (not a phi) before `position`.
    iterator PrependNewInst(iterator position, const Inst& base);
    void AppendNewInst(Opcode op, std::initializer_list<Value> args = {});

    void AddBranch(Block* successor);

    bool empty() const {
        return instructions.empty();
    }
    std::size_t size() const {
        return instructions.size();
    }
    iterator begin() {
        return instructions.begin();
    }
    iterator end() {
        return instructions.end();
    }
    const_iterator begin() const {
        return instructions.begin();
    }
    const_iterator end() const {
        return instructions.end();
    }
    Inst& front() {
        return instructions.front();
    }
    Inst& back() {
        return instructions.back();
    }

    // Current definition of each register slot (see RegType) during SSA construction.
    std::array<Value, NUM_REGISTER_SLOTS> register_values{};
    // The front end's block this one was made from.
    const Gcn::Block* source_block{};
    // The U1 condition of a conditional branch at the end of the block; Void otherwise.
    Value branch_condition{};
    Common::ObjectPool<Inst>* instruction_pool;
    InstructionList instructions;
    Block* immediate_dominator{};
    std::vector<Block*> dominance_frontier;
    u32 post_order_number{};
    std::vector<Block*> predecessors;
    std::vector<Block*> successors;
    // The backend's label id for the block.
    u32 label_id{};
    // Texts that StringLiteral operands of instructions made in this block point at; a deque keeps
    // them in place while more are added.
    std::deque<std::string> string_literals;
};

using BlockList = std::vector<Block*>;

} // namespace Shader::IR
