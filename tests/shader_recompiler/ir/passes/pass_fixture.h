// Hand-made programs for the pass tests and the probe program: blocks with edges, an emitter per
// block, and the program's text with addresses and removed (Void) instructions left out.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/ir/program.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "tests/shader_recompiler/ir/ir_fixture.h"

namespace Shader::Optimization::Test {

using namespace Shader::IR;

struct ProgramFixture {
    Fixture::Pools pools;
    Info info{HwStage::Cs, SwStage::Compute, 0x1234};
    Program program{info};

    // `count` blocks, the first one the entry; `edges` as (from, to) block indices.
    explicit ProgramFixture(std::size_t count,
                            std::initializer_list<std::pair<int, int>> edges = {}) {
        program.blocks = pools.NewBlocks(count);
        for (const auto& [from, to] : edges) {
            program.blocks[from]->AddBranch(program.blocks[to]);
        }
        Order();
    }

    Block* operator[](std::size_t index) const {
        return program.blocks[index];
    }
    IREmitter At(std::size_t index) const {
        return IREmitter{*program.blocks[index]};
    }
    // Recomputes the post order from the entry (after edges change).
    void Order() {
        program.post_order_blocks = PostOrder(program.blocks.front());
    }
    // Block texts as the dump writes them, without addresses and Void lines (a removed phi may
    // still print its register tag).
    std::string Text() const;
};

// Syntax-list nodes.
AbstractSyntaxNode BlockNode(Block* block);
AbstractSyntaxNode IfNode(const U1& cond, Block* body, Block* merge);
AbstractSyntaxNode EndIfNode(Block* merge);
AbstractSyntaxNode LoopNode(Block* body, Block* continue_block, Block* merge);
AbstractSyntaxNode RepeatNode(const U1& cond, Block* header, Block* merge);
AbstractSyntaxNode BreakNode(const U1& cond, Block* merge, Block* skip);
AbstractSyntaxNode ReturnNode();

// Appends an instruction of `op` with `args` (as many as the opcode takes) to `block`.
Inst* Append(Block* block, Opcode op, const std::vector<Value>& args);

// A phi of `type` before `position` of `block` (its front by default) with the given operands.
Inst* AddPhi(Block* block, IR::Type type, std::initializer_list<Inst::PhiOperand> operands,
             Block::iterator position);
inline Inst* AddPhi(Block* block, IR::Type type, std::initializer_list<Inst::PhiOperand> operands) {
    return AddPhi(block, type, operands, block->begin());
}

// The stage state and host profile of a compute shader: an x*y*1 workgroup with `shared_memory`
// bytes of workgroup memory, on a host whose subgroups have `subgroup_size` lanes.
struct ComputeStage {
    RuntimeInfo runtime{SwStage::Compute, HwStage::Cs};
    Profile profile;

    ComputeStage(u32 x, u32 y, u32 subgroup_size, u32 shared_memory = 1024) {
        runtime.hw_info.cs.workgroup_size = {x, y, 1};
        runtime.hw_info.cs.shared_memory_size = shared_memory;
        profile.subgroup_size = subgroup_size;
    }
};

// The numbers of instructions of each opcode, from the dump's point of view.
std::size_t Count(const Program& program, Opcode op);

} // namespace Shader::Optimization::Test
