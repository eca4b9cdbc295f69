// SSA construction: every register read takes the value that reaches it; merge blocks get phis,
// reads of never-written registers an undefined value. Phis are created at once for every merge a
// read reaches and receive their operands after the whole program was visited, so blocks need no
// sealing; phis that merge a single value are removed at the end.
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/pass_util.h"

namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::RegTag;
using IR::RegType;
using IR::Value;

// Only the scalar and vector classes have a name here; the others give an empty string.
std::string_view RegTypeName(RegType type) {
    switch (type) {
    case RegType::ScalarReg:
        return "ScalarReg";
    case RegType::VectorReg:
        return "VectorReg";
    default:
        return "";
    }
}

// The opcode whose result has the tag's type. It must agree with TypeOf: a phi flagged with the
// type from there may be replaced by an undefined value made from here.
Opcode UndefOpcode(const RegTag& tag) {
    switch (tag.type) {
    case RegType::Scc:
    case RegType::Exec:
    case RegType::GotoVariable:
        return Opcode::UndefU1;
    case RegType::VccLo:
    case RegType::VccHi:
    case RegType::M0:
    case RegType::ScalarReg:
    case RegType::VectorReg:
        return Opcode::UndefU32;
    case RegType::Virtual:
        switch (tag.virtual_type) {
        case IR::Type::U1:
            return Opcode::UndefU1;
        case IR::Type::U32:
            return Opcode::UndefU32;
        case IR::Type::U64:
            return Opcode::UndefU64;
        case IR::Type::F32:
            return Opcode::UndefF32;
        case IR::Type::U32x2:
            return Opcode::UndefU32x2;
        case IR::Type::U32x3:
            return Opcode::UndefU32x3;
        case IR::Type::U32x4:
            return Opcode::UndefU32x4;
        // Reached only when an undefined value is really needed. A virtual register of another
        // type passes through the pass as long as some definition reaches each of its reads.
        default:
            UNREACHABLE_MSG("Unknown virtual reg type {}", tag.virtual_type);
        }
    default:
        UNREACHABLE_MSG("Unknown reg type {}", RegTypeName(tag.type));
    }
}

// Type of the variable's value, stored in the flags of each phi made for it.
IR::Type TypeOf(const RegTag& tag) {
    switch (tag.type) {
    case RegType::ScalarReg:
    case RegType::VectorReg:
    case RegType::VccLo:
    case RegType::VccHi:
    case RegType::M0:
        return IR::Type::U32;
    case RegType::Scc:
    case RegType::Exec:
    case RegType::GotoVariable:
        return IR::Type::U1;
    case RegType::Virtual:
        return tag.virtual_type;
    default:
        UNREACHABLE();
    }
}

// The variable a read or write instruction names, and whether it writes.
struct Access {
    RegTag tag;
    bool is_write;
};

// Tag of a register that exists once. Index and virtual type are fixed, and Def picks the slot
// from the class alone.
RegTag Single(RegType type) {
    return RegTag{type, 0, IR::Type::Void};
}

// A read and a write of one register yield equal tags, which is how a read finds the write.
// Instructions that touch no register yield nullopt and are skipped by the caller.
std::optional<Access> AccessOf(const Inst& inst) {
    switch (inst.GetOpcode()) {
    case Opcode::GetScalarRegister:
    case Opcode::SetScalarRegister:
        return Access{{RegType::ScalarReg, static_cast<u32>(inst.Arg(0).ScalarReg())},
                      inst.GetOpcode() == Opcode::SetScalarRegister};
    case Opcode::GetVectorRegister:
    case Opcode::SetVectorRegister:
        return Access{{RegType::VectorReg, static_cast<u32>(inst.Arg(0).VectorReg())},
                      inst.GetOpcode() == Opcode::SetVectorRegister};
    case Opcode::GetVirtualRegister:
    case Opcode::SetVirtualRegister: {
        const IR::VirtualReg reg = inst.Arg(0).VirtualReg();
        return Access{{RegType::Virtual, reg.index, reg.type},
                      inst.GetOpcode() == Opcode::SetVirtualRegister};
    }
    case Opcode::GetGotoVariable:
    case Opcode::SetGotoVariable:
        return Access{{RegType::GotoVariable, inst.Arg(0).U32()},
                      inst.GetOpcode() == Opcode::SetGotoVariable};
    case Opcode::GetScc:
        return Access{Single(RegType::Scc), false};
    case Opcode::SetScc:
        return Access{Single(RegType::Scc), true};
    case Opcode::GetExec:
        return Access{Single(RegType::Exec), false};
    case Opcode::SetExec:
        return Access{Single(RegType::Exec), true};
    case Opcode::GetVccLo:
        return Access{Single(RegType::VccLo), false};
    case Opcode::SetVccLo:
        return Access{Single(RegType::VccLo), true};
    case Opcode::GetVccHi:
        return Access{Single(RegType::VccHi), false};
    case Opcode::SetVccHi:
        return Access{Single(RegType::VccHi), true};
    case Opcode::GetM0:
        return Access{Single(RegType::M0), false};
    case Opcode::SetM0:
        return Access{Single(RegType::M0), true};
    default:
        return std::nullopt;
    }
}

// The written value: the last argument of every write.
Value WrittenValue(const Inst& inst) {
    // Writes that name a register by index carry it as argument 0, ahead of the value, so counting
    // from the end serves them and the writes without an index alike.
    return inst.Arg(inst.NumArgs() - 1);
}

// Holds the current definition of each variable in each block. The order of calls matters: reads
// and writes for all blocks first, then CompletePhis, then RemoveTrivialPhis. During the visit a
// definition is the value so far in its block; afterwards it is the value at the block's end.
class Pass {
public:
    // A later write in the same block replaces the earlier one, so instructions must be fed in
    // block order.
    void WriteVariable(const RegTag& tag, Block* block, const Value& value) {
        Def(tag, block) = value;
    }

    // Walks up through single predecessors until a definition turns up or the chain ends in a
    // block with none or several. With A -> B -> C and a write in A, a read in C passes C and B,
    // finds the value in A and records it in both.
    Value ReadVariable(const RegTag& tag, Block* block) {
        boost::container::small_vector<Block*, 16> visited;
        Block* current = block;
        Value result;
        while (true) {
            // An empty Value means that the block has no definition yet.
            if (const Value& def = Def(tag, current); !def.IsEmpty()) {
                result = def;
                break;
            }
            // A ring of single-predecessor blocks (unreachable, or a loop back into the entry) would
            // walk forever: the block where it closes merges like a join.
            const bool closes_ring = std::ranges::find(visited, current) != visited.end();
            if (current->predecessors.size() == 1 && !closes_ring) {
                visited.push_back(current);
                current = current->predecessors.front();
                continue;
            }
            if (current->predecessors.empty()) {
                const auto undef = current->PrependNewInst(current->begin(), UndefOpcode(tag));
                result = Value{&*undef};
            } else {
                // The phi stays without operands for now: a predecessor over a back edge may not
                // have been visited, so its final definition is unknown.
                const auto phi = current->PrependNewInst(current->begin(), Opcode::Phi);
                phi->SetFlags(static_cast<u64>(TypeOf(tag)));
                // CompletePhis needs the tag to know which variable to read, and
                // TryRemoveTrivialPhi to choose the undefined value's type.
                phi->SetRegTag(tag);
                new_phis.push_back(&*phi);
                result = Value{&*phi};
            }
            // Recording the phi as the block's definition is what ends walks around a loop. It
            // also limits each variable to one phi per block, so CompletePhis terminates.
            WriteVariable(tag, current, result);
            break;
        }
        for (auto it = visited.rbegin(); it != visited.rend(); ++it) {
            WriteVariable(tag, *it, result);
        }
        return result;
    }

    // For a loop whose body never writes the variable, the read over the back edge arrives at the
    // header's own phi. That phi then lists itself as an operand and is removed later.
    void CompletePhis() {
        // Reading operands can create more phis; they are completed by the same loop.
        for (std::size_t i = 0; i < new_phis.size(); ++i) {
            // ReadVariable may append to new_phis and reallocate it, so the pointer is copied out
            // and the loop goes by index.
            Inst* const phi = new_phis[i];
            Block* const block = phi->GetParent();
            const RegTag tag = phi->GetRegTag();
            for (Block* const predecessor : block->predecessors) {
                phi->AddPhiOperand(predecessor, ReadVariable(tag, predecessor));
            }
        }
    }

    // Removing one phi can make another trivial, hence the worklist. The definition tables are not
    // updated and may still name removed phis, so ReadVariable must not be called after this.
    void RemoveTrivialPhis() {
        std::vector<Inst*> worklist = std::move(new_phis);
        new_phis.clear();
        while (!worklist.empty()) {
            Inst* const phi = worklist.back();
            worklist.pop_back();
            // A phi can be queued twice, once from the start and again as the user of a removed
            // one, so an entry may already be gone when its turn comes.
            if (phi->GetOpcode() == Opcode::Void) {
                continue;
            }
            TryRemoveTrivialPhi(*phi, worklist);
        }
    }

private:
    // A phi is trivial when its operands, leaving out itself, are one single value: p = (a, p)
    // becomes a, while p = (a, b) stays.
    void TryRemoveTrivialPhi(Inst& phi, std::vector<Inst*>& worklist) {
        const Value self{&phi};
        Value same;
        for (std::size_t i = 0; i < phi.NumArgs(); ++i) {
            const Value operand = phi.Arg(i);
            if (operand == same || operand == self) {
                continue;
            }
            if (!same.IsEmpty()) {
                return;
            }
            same = operand;
        }
        Block* const block = phi.GetParent();
        // Only self-references, or no operands at all: no definition ever enters the cycle. The
        // undefined value goes behind the phis so that they stay together at the block's start.
        if (same.IsEmpty()) {
            same = Value{&*block->PrependNewInst(FirstNonPhi(*block), UndefOpcode(phi.GetRegTag()))};
        }
        // The phis using this one must be collected before the replacement moves their uses away.
        // With p = (a, p) and q = (p, a), replacing p turns q into (a, a), which is now trivial
        // too.
        for (const IR::Use& use : phi.Uses()) {
            if (use.user != &phi && use.user->GetOpcode() == Opcode::Phi) {
                worklist.push_back(use.user);
            }
        }
        phi.ReplaceUsesWith(same);
        block->instructions.erase(Block::InstructionList::s_iterator_to(phi));
    }

    // Vector register 3 lands in slot 104 + 3 = 107. The asserts keep an index inside its own
    // range; scalar index 104 would otherwise hit the slot of vector register 0.
    Value& Def(const RegTag& tag, Block* block) {
        switch (tag.type) {
        case RegType::ScalarReg:
            ASSERT(tag.index < IR::NUM_SCALAR_REGS);
            return block->register_values[static_cast<u32>(tag.type) + tag.index];
        case RegType::VectorReg:
            ASSERT(tag.index < IR::NUM_VECTOR_REGS);
            return block->register_values[static_cast<u32>(tag.type) + tag.index];
        case RegType::Scc:
        case RegType::Exec:
        case RegType::VccLo:
        case RegType::VccHi:
        case RegType::M0:
            return block->register_values[static_cast<u32>(tag.type)];
        // Goto variables and virtual registers have no fixed slots in the block's table, so they
        // live in maps; the lookup creates an empty entry when there is none.
        case RegType::GotoVariable:
            return goto_vars[tag.index][block];
        case RegType::Virtual: {
            // Index and type together: one index read with two types is two variables.
            const u64 key = u64{tag.index} | u64{static_cast<u32>(tag.virtual_type)} << 32;
            return virtual_regs[key][block];
        }
        default:
            UNREACHABLE();
        }
    }

    using BlockDefs = std::unordered_map<Block*, Value>;
    std::unordered_map<u32, BlockDefs> goto_vars;
    std::unordered_map<u64, BlockDefs> virtual_regs;
    std::vector<Inst*> new_phis;
};

} // namespace

// Reverse post order visits a block after its predecessors, except those over back edges, so most
// reads find finished definitions.
void SsaRewritePass(IR::Program& program) {
    Pass pass;
    const IR::BlockList& post_order = program.post_order_blocks;
    for (auto it = post_order.rbegin(); it != post_order.rend(); ++it) {
        Block* const block = *it;
        // Phis and undefined values made by a read are put at a block's front, ahead of the
        // current instruction, so this loop does not visit them.
        for (Inst& inst : *block) {
            const std::optional<Access> access = AccessOf(inst);
            if (!access) {
                continue;
            }
            if (access->is_write) {
                pass.WriteVariable(access->tag, block, WrittenValue(inst));
            } else {
                // Replacing at once matters for copies: a later write that stores this read's
                // result already holds the final value when WrittenValue fetches it.
                inst.ReplaceUsesWith(pass.ReadVariable(access->tag, block));
            }
        }
    }
    pass.CompletePhis();
    pass.RemoveTrivialPhis();
}

} // namespace Shader::Optimization
