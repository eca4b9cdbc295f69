// The IR validator: the invariants every pass relies on, checked between passes so that a broken
// program is reported by the pass that broke it rather than by a later one that trips over it.
// It reads the program only; dominators are computed here, not stored in the blocks, so running it
// changes nothing a later pass sees.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Value;

// Reads that SSA construction replaces; none may remain in SSA form. The one-bit VCC forms are not
// SSA variables.
bool IsRegisterRead(Opcode op) {
    switch (op) {
    case Opcode::GetScalarRegister:
    case Opcode::GetVectorRegister:
    case Opcode::GetVirtualRegister:
    case Opcode::GetGotoVariable:
    case Opcode::GetScc:
    case Opcode::GetExec:
    case Opcode::GetVccLo:
    case Opcode::GetVccHi:
    case Opcode::GetM0:
        return true;
    default:
        return false;
    }
}

// Arguments that may be left empty: the second half of a short image descriptor, and the operands
// an image operation's form does not use (level and sample, bias, LOD clamp).
bool MayBeEmpty(Opcode op, std::size_t index) {
    switch (op) {
    case Opcode::ImageHandle:
        return index == 1;
    case Opcode::ImageRead:
    case Opcode::ImageWrite:
        return index == 2 || index == 3;
    case Opcode::ImageSampleImplicitLod:
        return index == 2;
    case Opcode::ImageSampleDrefImplicitLod:
        return index == 3;
    case Opcode::ImageGradient:
        return index == 5;
    default:
        return false;
    }
}

// Image coordinates have as many components as the image has dimensions.
bool IsImageCoordinate(Opcode op, std::size_t index, IR::Type type) {
    return op == Opcode::ImageSampleImplicitLod && index == 1 &&
           (type == IR::Type::F32 || type == IR::Type::F32x2 || type == IR::Type::F32x3 ||
            type == IR::Type::F32x4);
}

// A debug print holds its value count in the flags; the slots past it are Void fillers.
bool IsUnusedSlot(const Inst& inst, std::size_t index) {
    return inst.GetOpcode() == Opcode::DebugPrint && index > inst.Flags();
}

class Validator {
public:
    Validator(const IR::Program& program_, IrForm form_) : program{program_}, form{form_} {
        for (std::size_t b = 0; b < program.blocks.size(); ++b) {
            const Block* const block = program.blocks[b];
            if (!block_numbers.try_emplace(block, b).second) {
                Problem("block ${} is listed twice", b);
                continue;
            }
            std::size_t position = 0;
            for (const Inst& inst : *block) {
                places.try_emplace(&inst, Place{block, position++});
            }
        }
    }

    std::vector<std::string> Run() {
        for (const Block* const block : program.blocks) {
            CheckEdges(*block);
            CheckInstructions(*block);
        }
        CheckSyntaxList();
        if (form == IrForm::Ssa && !program.blocks.empty()) {
            ComputeDominators();
            for (const Block* const block : program.blocks) {
                for (const Inst& inst : *block) {
                    CheckSsaUse(inst);
                }
            }
        }
        return std::move(problems);
    }

private:
    struct Place {
        const Block* block;
        std::size_t position;
    };

    template <typename... Args>
    void Problem(fmt::format_string<Args...> format, Args&&... args) {
        problems.push_back(fmt::format(format, std::forward<Args>(args)...));
    }

    std::string BlockName(const Block* block) const {
        const auto it = block_numbers.find(block);
        return it == block_numbers.end() ? std::string{"a block outside the program"}
                                         : fmt::format("${}", it->second);
    }

    std::string InstName(const Inst& inst) const {
        const auto it = places.find(&inst);
        if (it == places.end()) {
            return fmt::format("{} outside the program", inst.GetOpcode());
        }
        return fmt::format("{} #{} of ${}", inst.GetOpcode(), it->second.position,
                           block_numbers.at(it->second.block));
    }

    void CheckEdges(const Block& block) {
        for (const Block* const successor : block.successors) {
            if (!block_numbers.contains(successor)) {
                Problem("${}: successor outside the program", block_numbers.at(&block));
            } else if (std::ranges::count(successor->predecessors, &block) != 1) {
                Problem("${}: successor {} does not list it once as predecessor",
                        block_numbers.at(&block), BlockName(successor));
            }
        }
        for (const Block* const predecessor : block.predecessors) {
            if (!block_numbers.contains(predecessor)) {
                Problem("${}: predecessor outside the program", block_numbers.at(&block));
            } else if (std::ranges::count(predecessor->successors, &block) != 1) {
                Problem("${}: predecessor {} does not list it once as successor",
                        block_numbers.at(&block), BlockName(predecessor));
            }
        }
    }

    void CheckInstructions(const Block& block) {
        bool past_phis = false;
        for (const Inst& inst : block) {
            if (inst.GetParent() != &block) {
                Problem("{}: its parent is {}", InstName(inst), BlockName(inst.GetParent()));
            }
            const Opcode op = inst.GetOpcode();
            if (op == Opcode::Void) {
                continue;
            }
            if (op == Opcode::Phi) {
                if (past_phis) {
                    Problem("{}: phi after the block's first other instruction", InstName(inst));
                }
                CheckPhi(block, inst);
            } else {
                past_phis = true;
                CheckArguments(inst);
            }
            CheckUseList(inst);
        }
    }

    void CheckPhi(const Block& block, const Inst& phi) {
        const IR::Type type = phi.Type();
        if (type == IR::Type::Void || type == IR::Type::Opaque) {
            Problem("{}: phi without a result type", InstName(phi));
        }
        if (phi.NumArgs() != block.predecessors.size()) {
            Problem("{}: {} operands for {} predecessors", InstName(phi), phi.NumArgs(),
                    block.predecessors.size());
        }
        for (std::size_t i = 0; i < phi.NumArgs(); ++i) {
            const Block* const from = phi.PhiBlock(i);
            if (std::ranges::find(block.predecessors, from) == block.predecessors.end()) {
                Problem("{}: operand {} comes from {}, not a predecessor", InstName(phi), i,
                        BlockName(from));
            }
            for (std::size_t j = 0; j < i; ++j) {
                if (phi.PhiBlock(j) == from) {
                    Problem("{}: operands {} and {} come from one predecessor", InstName(phi), j, i);
                }
            }
            const Value operand = phi.Arg(i);
            if (CheckProducer(phi, i, operand) && operand.Type() != type) {
                Problem("{}: operand {} has type {}, the phi {}", InstName(phi), i, operand.Type(),
                        type);
            }
        }
    }

    void CheckArguments(const Inst& inst) {
        const Opcode op = inst.GetOpcode();
        for (std::size_t i = 0; i < inst.NumArgs(); ++i) {
            if (IsUnusedSlot(inst, i)) {
                continue;
            }
            const Value arg = inst.Arg(i);
            if (!CheckProducer(inst, i, arg)) {
                continue;
            }
            const IR::Type expected = IR::ArgTypeOf(op, i);
            if (arg.IsEmpty() || (arg.Tag() == IR::Type::Opaque && !arg.IsInstRef())) {
                if (expected != IR::Type::Opaque && !MayBeEmpty(op, i)) {
                    Problem("{}: argument {} is empty", InstName(inst), i);
                }
            } else if (!IR::AreTypesCompatible(arg.Type(), expected) &&
                       !IsImageCoordinate(op, i, arg.Type())) {
                Problem("{}: argument {} has type {}, expected {}", InstName(inst), i, arg.Type(),
                        expected);
            }
        }
        if (op == Opcode::SetVirtualRegister && inst.Arg(0).Tag() == IR::Type::VirtualReg &&
            inst.Arg(1).Type() != inst.Arg(0).VirtualReg().type) {
            Problem("{}: writes a {} into a {} register", InstName(inst), inst.Arg(1).Type(),
                    inst.Arg(0).VirtualReg().type);
        }
    }

    // An argument that refers to an instruction: a live one of this program that records the use.
    // False when there is no producer whose type could be checked.
    bool CheckProducer(const Inst& user, std::size_t index, const Value& arg) {
        if (!arg.IsInstRef()) {
            return true;
        }
        const Inst* const producer = arg.Inst();
        if (!places.contains(producer)) {
            Problem("{}: argument {} refers to an instruction outside the program", InstName(user),
                    index);
            return false;
        }
        if (producer->GetOpcode() == Opcode::Void) {
            Problem("{}: argument {} refers to removed {}", InstName(user), index,
                    InstName(*producer));
            return false;
        }
        const IR::Use use{const_cast<Inst*>(&user), static_cast<u32>(index)};
        if (std::ranges::count(producer->Uses(), use) != 1) {
            Problem("{}: argument {} is not recorded once in the uses of {}", InstName(user), index,
                    InstName(*producer));
        }
        return true;
    }

    // Every entry names a live user whose operand reads this instruction (the other direction is
    // checked from the arguments).
    void CheckUseList(const Inst& inst) {
        for (const IR::Use& use : inst.Uses()) {
            if (!places.contains(use.user)) {
                Problem("{}: used by an instruction outside the program", InstName(inst));
            } else if (use.user->GetOpcode() == Opcode::Void || use.operand >= use.user->NumArgs() ||
                       use.user->Arg(use.operand) != Value{const_cast<Inst*>(&inst)}) {
                Problem("{}: stale use by operand {} of {}", InstName(inst), use.operand,
                        InstName(*use.user));
            }
        }
    }

    void CheckSyntaxList() {
        for (std::size_t n = 0; n < program.syntax_list.size(); ++n) {
            const IR::AbstractSyntaxNode& node = program.syntax_list[n];
            const auto& data = node.data;
            switch (node.type) {
            case IR::AbstractSyntaxNode::Type::If:
                CheckCondition(n, data.if_node.cond);
                break;
            case IR::AbstractSyntaxNode::Type::Repeat:
                CheckCondition(n, data.repeat.cond);
                break;
            case IR::AbstractSyntaxNode::Type::Break:
                CheckCondition(n, data.break_node.cond);
                break;
            default:
                break;
            }
        }
    }

    void CheckCondition(std::size_t node, const Value& cond) {
        if (!cond.IsInstRef()) {
            return;
        }
        if (!places.contains(cond.Inst()) || cond.Inst()->GetOpcode() == Opcode::Void) {
            Problem("syntax node {}: condition refers to an instruction outside the program", node);
        }
    }

    // Iterative dominators over the blocks reachable from the entry, kept here.
    void ComputeDominators() {
        const Block* const entry = program.blocks.front();
        std::vector<const Block*> post_order;
        std::unordered_set<const Block*> seen{entry};
        std::vector<std::pair<const Block*, std::size_t>> stack{{entry, 0}};
        while (!stack.empty()) {
            auto& [block, next] = stack.back();
            if (next < block->successors.size()) {
                const Block* const successor = block->successors[next++];
                if (seen.insert(successor).second) {
                    stack.emplace_back(successor, 0);
                }
                continue;
            }
            post_order_number[block] = post_order.size();
            post_order.push_back(block);
            stack.pop_back();
        }
        idom[entry] = entry;
        bool changed = true;
        while (changed) {
            changed = false;
            for (auto it = post_order.rbegin() + 1; it != post_order.rend(); ++it) {
                const Block* new_idom = nullptr;
                for (const Block* const predecessor : (*it)->predecessors) {
                    if (!idom.contains(predecessor)) {
                        continue;
                    }
                    new_idom = new_idom ? Intersect(new_idom, predecessor) : predecessor;
                }
                if (new_idom && idom[*it] != new_idom) {
                    idom[*it] = new_idom;
                    changed = true;
                }
            }
        }
    }

    const Block* Intersect(const Block* a, const Block* b) const {
        while (a != b) {
            while (post_order_number.at(a) < post_order_number.at(b)) {
                a = idom.at(a);
            }
            while (post_order_number.at(b) < post_order_number.at(a)) {
                b = idom.at(b);
            }
        }
        return a;
    }

    bool Dominates(const Block* dominator, const Block* block) const {
        while (true) {
            if (block == dominator) {
                return true;
            }
            const auto it = idom.find(block);
            if (it == idom.end() || it->second == block) {
                return false;
            }
            block = it->second;
        }
    }

    // In SSA form no register is read and every use is dominated by its definition. Unreachable
    // blocks are not checked: nothing runs there, and SSA construction does not visit them.
    void CheckSsaUse(const Inst& inst) {
        const Place& def = places.at(&inst);
        if (!idom.contains(def.block) || inst.GetOpcode() == Opcode::Void) {
            return;
        }
        if (IsRegisterRead(inst.GetOpcode())) {
            Problem("{}: register read in SSA form", InstName(inst));
        }
        for (const IR::Use& use : inst.Uses()) {
            const auto it = places.find(use.user);
            if (it == places.end() || use.user->GetOpcode() == Opcode::Void) {
                continue;
            }
            const Place& user = it->second;
            if (use.user->GetOpcode() == Opcode::Phi) {
                const Block* const from = use.user->PhiBlock(use.operand);
                if (idom.contains(from) && !Dominates(def.block, from)) {
                    Problem("{}: its value reaches operand {} of {} from {}, which it does not "
                            "dominate",
                            InstName(inst), use.operand, InstName(*use.user), BlockName(from));
                }
            } else if (user.block == def.block ? user.position < def.position
                                               : idom.contains(user.block) &&
                                                     !Dominates(def.block, user.block)) {
                Problem("{}: used by {}, which it does not dominate", InstName(inst),
                        InstName(*use.user));
            }
        }
    }

    const IR::Program& program;
    IrForm form;
    std::vector<std::string> problems;
    std::unordered_map<const Block*, std::size_t> block_numbers;
    std::unordered_map<const Inst*, Place> places;
    std::unordered_map<const Block*, std::size_t> post_order_number;
    std::unordered_map<const Block*, const Block*> idom;
};

} // namespace

std::vector<std::string> ValidateProgram(const IR::Program& program, IrForm form) {
    return Validator{program, form}.Run();
}

void IrValidationPass(const IR::Program& program, IrForm form, std::string_view after) {
    const std::vector<std::string> problems = ValidateProgram(program, form);
    if (problems.empty()) {
        return;
    }
    // A long list is one fault repeated: the first lines say enough.
    constexpr std::size_t MaxListed = 16;
    std::string text;
    for (std::size_t i = 0; i < problems.size() && i < MaxListed; ++i) {
        text += fmt::format("\n  {}", problems[i]);
    }
    if (problems.size() > MaxListed) {
        text += fmt::format("\n  ... and {} more", problems.size() - MaxListed);
    }
    ASSERT_MSG(false, "Invalid IR after {}:{}", after, text);
}

} // namespace Shader::Optimization
