/*
 * Decides whether a condition can differ between invocations by searching backwards through the
 * instructions it is computed from. The constructor first walks the syntax list repeatedly to
 * learn which merge blocks join divergent paths and which blocks lie in loops left at different
 * times. Walk asks IsDivergent about each condition it meets, and IsDivergent consults the two
 * sets Walk fills, so they are grown together until a walk adds nothing. Both sets only grow and
 * hold blocks of the program, so this ends, and queries made afterwards see the final state.
 */
#include "shader_recompiler/ir/passes/divergence.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace Shader::Optimization {

namespace {

using IR::Opcode;

// Compares opcode numbers, so the ranges in KindOf depend on the order of opcodes.inc: an opcode
// inserted between two bounds silently joins that range.
bool In(Opcode op, Opcode first, Opcode last) {
    return op >= first && op <= last;
}

bool IsWorkgroupAttribute(const IR::Inst& inst) {
    const IR::Value attribute = inst.Arg(0);
    return attribute.Tag() == IR::Type::Attribute &&
           (attribute.Attribute() == IR::Attribute::WorkgroupId ||
            attribute.Attribute() == IR::Attribute::WorkgroupIndex);
}

enum class Kind {
    Uniform,   // the same for every invocation whatever its arguments
    Derived,   // uniform when its arguments are
    Divergent, // may differ between invocations
    Phi,
};

Kind KindOf(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    switch (op) {
    case Opcode::Phi:
        return Kind::Phi;
    case Opcode::GetUserData:
    case Opcode::ReadFirstLane:
    case Opcode::ReadLane:
        return Kind::Uniform;
    case Opcode::GetAttribute:
    case Opcode::GetAttributeU1:
    case Opcode::GetAttributeU32:
        return IsWorkgroupAttribute(inst) ? Kind::Uniform : Kind::Divergent;
    case Opcode::ReadConst:
    case Opcode::ReadConstBuffer:
    case Opcode::ConditionRef:
    case Opcode::CubeFaceIndex:
        return Kind::Derived;
    // Named ahead of the ranges below, so it stays divergent wherever its number falls. Opcodes
    // matched by nothing end up divergent too, which is the cautious answer.
    case Opcode::MaskedBitCount32:
        return Kind::Divergent;
    default:
        break;
    }
    // Pure computations over their arguments.
    if (In(op, Opcode::CompositeConstructU32x2, Opcode::CompositeShuffleF32x4) ||
        In(op, Opcode::SelectU1, Opcode::SelectU64) ||
        In(op, Opcode::BitCastU16F16, Opcode::UnpackSint2_10_10_10) ||
        In(op, Opcode::FPAbs32, Opcode::FPCmpClass32) ||
        In(op, Opcode::IAdd32, Opcode::UGreaterThanEqual64) ||
        In(op, Opcode::LogicalOr, Opcode::LogicalNot) ||
        In(op, Opcode::ConvertS32F32, Opcode::ConvertS32S16)) {
        return Kind::Derived;
    }
    return Kind::Divergent;
}

// An open loop collects every block met until its Repeat, those of nested loops included, because
// it is only known at the end whether they must be marked.
struct OpenLoop {
    const IR::Block* merge;
    std::vector<const IR::Block*> blocks;
    bool divergent = false;
};

} // namespace

DivergenceAnalysis::DivergenceAnalysis(const IR::Program& program) {
    // Each walk only adds; what a later node reveals reaches earlier conditions on the next one.
    while (Walk(program)) {
    }
}

bool DivergenceAnalysis::Walk(const IR::Program& program) {
    const std::size_t known = divergent_merges.size() + divergent_loop_blocks.size();
    std::vector<OpenLoop> loops;
    // A break leaves every loop up to the one it ends.
    const auto leave_divergently = [&](const IR::Block* merge) {
        const auto it = std::ranges::find_if(
            loops, [&](const OpenLoop& loop) { return loop.merge == merge; });
        // A target that no open loop ends at is treated like the merge of a divergent if.
        // Otherwise, with loops A and B open, a break to A's merge marks both, since B is left at
        // different times as well.
        if (it == loops.end()) {
            divergent_merges.insert(merge);
            return;
        }
        for (auto inner = it; inner != loops.end(); ++inner) {
            inner->divergent = true;
        }
    };
    for (const IR::AbstractSyntaxNode& node : program.syntax_list) {
        const auto& data = node.data;
        switch (node.type) {
        case IR::AbstractSyntaxNode::Type::Block:
            for (OpenLoop& loop : loops) {
                loop.blocks.push_back(data.block);
            }
            break;
        case IR::AbstractSyntaxNode::Type::If:
            if (IsDivergent(data.if_node.cond)) {
                divergent_merges.insert(data.if_node.merge);
            }
            break;
        case IR::AbstractSyntaxNode::Type::Loop:
            loops.push_back(OpenLoop{data.loop.merge, {}});
            break;
        case IR::AbstractSyntaxNode::Type::Break:
            if (IsDivergent(data.break_node.cond)) {
                leave_divergently(data.break_node.merge);
            }
            break;
        case IR::AbstractSyntaxNode::Type::Repeat:
            if (loops.empty() || loops.back().merge != data.repeat.merge) {
                break;
            }
            if (IsDivergent(data.repeat.cond)) {
                loops.back().divergent = true;
            }
            // Also covers loops marked by an earlier break. The blocks are recorded only here,
            // after conditions inside the loop were already judged, which is one reason for
            // walking again.
            if (loops.back().divergent) {
                divergent_merges.insert(loops.back().merge);
                divergent_loop_blocks.insert(loops.back().blocks.begin(), loops.back().blocks.end());
            }
            loops.pop_back();
            break;
        default:
            break;
        }
    }
    // Nothing is ever erased, so comparing sizes is enough to detect a change.
    return divergent_merges.size() + divergent_loop_blocks.size() != known;
}

bool DivergenceAnalysis::IsDivergent(const IR::Value& value) const {
    if (!value.IsInstRef()) {
        return false;
    }
    std::deque<const IR::Inst*> queue{value.Inst()};
    std::unordered_set<const IR::Inst*> visited{value.Inst()};
    while (!queue.empty()) {
        const IR::Inst* const inst = queue.front();
        queue.pop_front();
        // Tested before the kind, so even a uniform read counts as divergent when it sits in such
        // a loop.
        if (divergent_loop_blocks.contains(inst->GetParent())) {
            return true;
        }
        switch (KindOf(*inst)) {
        case Kind::Uniform:
            // Ends the search along this path: the arguments of a uniform instruction are not
            // followed.
            continue;
        case Kind::Divergent:
            return true;
        case Kind::Phi:
            if (divergent_merges.contains(inst->GetParent())) {
                return true;
            }
            break;
        case Kind::Derived:
            break;
        }
        for (std::size_t i = inst->NumArgs(); i-- > 0;) {
            const IR::Value arg = inst->Arg(i);
            // The visited set keeps phi cycles from looping forever; a phi that reaches itself
            // adds nothing new.
            if (arg.IsInstRef() && visited.insert(arg.Inst()).second) {
                queue.push_back(arg.Inst());
            }
        }
    }
    return false;
}

} // namespace Shader::Optimization
