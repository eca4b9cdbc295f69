// Barriers between workgroup shared-memory accesses for hosts that run one 64-lane GCN wave as
// several subgroups. On GCN such a workgroup is a single wave whose accesses stay in program order;
// on the host the subgroups run apart, so writes and reads are separated by barriers, and after
// divergent control flow every invocation meets again at one.
#include <unordered_set>

#include "common/assert.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/passes/divergence.h"
#include "shader_recompiler/ir/passes/host_subgroups.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/pass_util.h"

namespace Shader::Optimization {

namespace {

using IR::Opcode;
using Node = IR::AbstractSyntaxNode;

bool IsSharedRead(Opcode op) {
    return op == Opcode::LoadSharedU16 || op == Opcode::LoadSharedU32 ||
           op == Opcode::LoadSharedU64;
}

// Writes and atomics on workgroup memory; flags bit 0 marks the global data share instead.
bool IsSharedWrite(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    return IsSharedMemoryAccess(op) && !IsSharedRead(op) && (inst.Flags() & 1) == 0;
}

void BarrierBefore(IR::Block& block, IR::Block::iterator position) {
    block.PrependNewInst(position, Opcode::Barrier);
}

// A barrier between a write and a later read (or a read and a later write) in the block, and one
// after its last instruction, so that its accesses are ordered before the next block's.
void ScanBlock(IR::Block& block) {
    enum class Access { None, Read, Write } last = Access::None;
    for (auto it = block.begin(); it != block.end(); ++it) {
        if (IsSharedRead(it->GetOpcode())) {
            if (last == Access::Write) {
                BarrierBefore(block, it);
            }
            last = Access::Read;
        } else if (IsSharedWrite(*it)) {
            if (last == Access::Read) {
                BarrierBefore(block, it);
            }
            last = Access::Write;
        }
    }
    if (last != Access::None) {
        BarrierBefore(block, block.end());
    }
}

} // namespace

void SharedMemoryBarrierPass(IR::Program& program, const RuntimeInfo& runtime_info,
                             const Profile& profile) {
    if (!SpansHostSubgroups(program.info.stage, runtime_info, profile) ||
        runtime_info.hw_info.cs.shared_memory_size == 0 ||
        WorkgroupInvocations(runtime_info) > WaveSize) {
        return;
    }
    const DivergenceAnalysis divergence{program};
    std::unordered_set<const IR::Block*> divergent_loop_merges;
    for (const Node& node : program.syntax_list) {
        if (node.type == Node::Type::Repeat && divergence.IsDivergent(node.data.repeat.cond)) {
            divergent_loop_merges.insert(node.data.repeat.merge);
        } else if (node.type == Node::Type::Break &&
                   divergence.IsDivergent(node.data.break_node.cond)) {
            divergent_loop_merges.insert(node.data.break_node.merge);
        }
    }
    std::unordered_set<const IR::Block*> divergent_if_merges;
    // How many divergent constructs enclose the current node; inside them no barrier is placed.
    s32 depth = 0;
    for (const Node& node : program.syntax_list) {
        const auto& data = node.data;
        switch (node.type) {
        case Node::Type::If:
            if (divergence.IsDivergent(data.if_node.cond)) {
                if (depth == 0) {
                    BarrierBefore(*data.if_node.merge, FirstNonPhi(*data.if_node.merge));
                }
                divergent_if_merges.insert(data.if_node.merge);
                ++depth;
            }
            break;
        case Node::Type::EndIf:
            if (divergent_if_merges.contains(data.end_if.merge)) {
                --depth;
            }
            break;
        case Node::Type::Loop:
            if (divergent_loop_merges.contains(data.loop.merge)) {
                ++depth;
            }
            break;
        case Node::Type::Repeat:
            if (divergent_loop_merges.contains(data.repeat.merge)) {
                ASSERT(depth != 0);
                if (depth == 1) {
                    BarrierBefore(*data.repeat.merge, FirstNonPhi(*data.repeat.merge));
                }
                --depth;
            }
            break;
        case Node::Type::Block:
            if (depth == 0) {
                ScanBlock(*data.block);
            }
            break;
        default:
            break;
        }
    }
}

} // namespace Shader::Optimization
