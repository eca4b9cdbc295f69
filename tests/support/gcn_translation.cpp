/*
 * Takes GCN machine words through decoding, control-flow analysis and translation to IR blocks,
 * which can then be dumped as text. The instructions, control-flow graph and IR blocks stay in the
 * object, since later steps and the dump refer to them. A separate helper derives a vector
 * register count from decoded instructions.
 */
#include "tests/support/gcn_translation.h"

#include <algorithm>

#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/ir/ir_dump.h"

namespace orvex::test {

using namespace Shader;

GcnTranslation::GcnTranslation(const RuntimeInfo& runtime_info_, const Profile& profile_)
    : runtime_info{runtime_info_}, profile{profile_},
      info{runtime_info_.hw_stage, runtime_info_.sw_stage, 0} {}

std::vector<Gcn::GcnInst> DecodeAll(std::span<const u32> code) {
    std::vector<Gcn::GcnInst> insts;
    Gcn::GcnCodeSlice slice(code);
    Gcn::GcnDecodeContext decoder;
    // The loop relies on each decode moving the slice forward.
    while (!slice.atEnd()) {
        insts.push_back(decoder.decodeInstruction(slice));
    }
    return insts;
}

void GcnTranslation::Translate(std::span<const u32> code, bool with_prologue) {
    Translate(DecodeAll(code), with_prologue);
}

void GcnTranslation::Translate(std::vector<Gcn::GcnInst> decoded, bool with_prologue) {
    // Stored first, because the graph and the spans below are built on the member. Blocks are
    // appended and not cleared here, so use a new object for each translation.
    insts = std::move(decoded);
    cfg.emplace(gcn_block_pool, insts);

    Gcn::Translator translator{info, runtime_info, profile};
    for (Gcn::Block& block : cfg->blocks) {
        IR::Block* ir_block = block_pool.Create(inst_pool);
        block.ir_block = ir_block;
        ir_block->source_block = &block;
        // last_index is inclusive: indices 3 to 5 are three instructions.
        const auto span = std::span{insts}.subspan(block.first_index,
                                                   block.last_index - block.first_index + 1);
        translator.Translate(ir_block, block.start_offset, block.condition, span);
        blocks.push_back(ir_block);
    }
    if (with_prologue) {
        translator.EmitPrologue(blocks.front());
    }
    // A second pass, since a branch may target a later block, whose ir_block is set only once the
    // first loop is done.
    for (Gcn::Block& block : cfg->blocks) {
        if (block.true_target) {
            block.ir_block->AddBranch(block.true_target->ir_block);
        }
        if (block.false_target) {
            block.ir_block->AddBranch(block.false_target->ir_block);
        }
    }
}

std::string GcnTranslation::Dump() const {
    IR::Program program{const_cast<Info&>(info)};
    program.blocks = blocks;
    return IR::DumpProgramText(program).blocks;
}

u32 AllocatedVgprsOf(std::span<const Gcn::GcnInst> insts) {
    u32 end = 0;
    const auto note = [&](const Gcn::InstOperand& operand) {
        if (operand.kind != Gcn::OperandKind::Vgpr) {
            return;
        }
        const bool pair = operand.type == Gcn::OperandType::U64 ||
                          operand.type == Gcn::OperandType::S64 ||
                          operand.type == Gcn::OperandType::F64;
        // Tracks one past the highest register used; a 64-bit operand covers two, so one at
        // register 5 gives 7.
        end = std::max(end, operand.code + (pair ? 2 : 1));
    };
    for (const Gcn::GcnInst& inst : insts) {
        std::for_each(inst.src.begin(), inst.src.end(), note);
        std::for_each(inst.dst.begin(), inst.dst.end(), note);
    }
    // Rounds up to a multiple of four, so 7 becomes 8, and caps the result at the register file's
    // size. Without vector operands it is 0.
    return std::min<u32>((end + 3) / 4 * 4, IR::NUM_VECTOR_REGS);
}

} // namespace orvex::test
