// Takes the program out of SSA form before control flow is rebuilt: each phi becomes a register
// read at its place. A phi that stands for a GCN register reads that register back (its writes are
// still in the program); any other phi gets a fresh virtual register that every predecessor writes
// at its end.
#include "common/assert.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization {

namespace {

using IR::RegType;

IR::Value LoadForRegType(IR::IREmitter& ir, const IR::RegTag& tag) {
    switch (tag.type) {
    case RegType::ScalarReg:
        return ir.GetScalarReg(IR::ScalarReg{tag.index});
    case RegType::VectorReg:
        return ir.GetVectorReg(IR::VectorReg{tag.index});
    case RegType::Scc:
        return ir.GetScc();
    case RegType::Exec:
        return ir.GetExec();
    case RegType::VccLo:
        return ir.GetVccLo();
    case RegType::VccHi:
        return ir.GetVccHi();
    case RegType::M0:
        return ir.GetM0();
    case RegType::Virtual:
        return ir.GetVirtualReg(IR::VirtualReg{tag.index, tag.virtual_type});
    default:
        UNREACHABLE_MSG("Unknown reg type {}", static_cast<u32>(tag.type));
    }
}

} // namespace

void LowerPhisToRegsPass(IR::Program& program) {
    const IR::BlockList& post_order = program.post_order_blocks;
    for (auto block_it = post_order.rbegin(); block_it != post_order.rend(); ++block_it) {
        IR::Block& block = **block_it;
        for (auto it = block.begin(); it != block.end(); ++it) {
            IR::Inst& phi = *it;
            if (phi.GetOpcode() == IR::Opcode::Void) {
                continue;
            }
            if (phi.GetOpcode() != IR::Opcode::Phi) {
                break;
            }
            IR::IREmitter ir{block, it};
            if (phi.GetRegTag().type == RegType::Empty) {
                const IR::VirtualReg reg{program.next_virtual_register++, phi.Type()};
                for (std::size_t i = 0; i < phi.NumArgs(); ++i) {
                    IR::IREmitter{*phi.PhiBlock(i)}.SetVirtualReg(reg, phi.Arg(i));
                }
                phi.ReplaceUsesWith(ir.GetVirtualReg(reg));
            } else {
                phi.ReplaceUsesWith(LoadForRegType(ir, phi.GetRegTag()));
            }
        }
    }
}

} // namespace Shader::Optimization
