// The basic-block graph of one shader: blocks cut at branch targets and program ends, linked with
// the condition that picks between their successors, with the instructions that run under a
// narrowed EXEC mask split into blocks of their own.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/set.hpp>

#include "common/object_pool.h"
#include "common/types.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/ir/condition.h"

namespace Shader::IR {
class Block;
}

namespace Shader::Gcn {

enum class BlockEnd : u32 {
    Branch = 0, // continues at one or two successors
    Exit = 1,   // ends the program
};

struct Block : boost::intrusive::set_base_hook<
                   boost::intrusive::link_mode<boost::intrusive::normal_link>> {
    u32 start_offset = 0;
    u32 end_offset = 0; // just past the last instruction
    u32 first_index = 0;
    u32 last_index = 0; // inclusive
    u32 pred_count = 0;
    IR::Condition condition = IR::Condition::False; // when true_target is taken
    GcnInst last_inst{};
    BlockEnd end_kind = BlockEnd::Branch;
    Block* true_target = nullptr; // the only successor of an unconditional end
    Block* false_target = nullptr;
    IR::Block* ir_block = nullptr;
    bool is_placeholder = false; // an empty block of the structuriser

    // An empty block (the branch in front of a scope that begins a block) sorts before the scope
    // at its offset.
    friend bool operator<(const Block& a, const Block& b) {
        return a.start_offset != b.start_offset ? a.start_offset < b.start_offset
                                                : a.end_offset < b.end_offset;
    }
};

class CFG {
public:
    using BlockSet = boost::intrusive::set<Block, boost::intrusive::constant_time_size<true>>;

    // Builds the whole graph. Code the graph cannot describe (a computed jump it cannot resolve,
    // a branch outside the code, code that does not end in S_ENDPGM or a branch) stops the compile.
    CFG(Common::ObjectPool<Block>& pool, std::span<const GcnInst> insts);

    // Instruction index of a byte offset: the first instruction that does not start before it.
    u32 GetIndex(u32 offset) const;

    // The graph in the Graphviz dot language.
    std::string Dot() const;

    Common::ObjectPool<Block>& pool;
    std::span<const GcnInst> insts;
    std::vector<u32> inst_offsets; // entry i: offset of instruction i; last: the code's end
    boost::container::small_vector<u32, 16> labels;
    BlockSet blocks;
    // Entry i: some lane whose EXEC bit is clear may reach instruction i. The lanes of a scope
    // block all have theirs set, but the scope is cut around the wave operations that read EXEC.
    std::vector<u8> masked_lanes;

private:
    void EmitLabels();
    void EmitBlocks();
    void LinkBlocks();
    void SeparateEntryBlock();
    void SplitDivergenceScopes();
    std::vector<u8> MaskedLanesBefore() const;
    // Splits instructions begin..end - 1 of `block` into a scope from the first to the last that
    // depends on EXEC; null when none does.
    Block* SplitScope(Block& block, u32 begin, u32 end);
    void RemoveUnreachableBlocks();

    void AddLabel(u32 offset);
    // The offset the branch at index `index` goes to (S_SETPC_B64: the resolved computed jump).
    u32 BranchTargetOf(u32 index) const;
    Block* BlockAt(u32 offset);
};

} // namespace Shader::Gcn
