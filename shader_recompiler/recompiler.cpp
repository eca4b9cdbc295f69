// The fixed order of one compile: decode, graph, translation, the passes that work on the
// unstructured graph, structuring, SSA again, and the passes of the final form.
#include "shader_recompiler/guest_data_error.h"
#include "shader_recompiler/recompiler.h"

#include <algorithm>
#include <atomic>
#include <string_view>

#include <fmt/ranges.h>

#include "common/logging/log.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/structured_control_flow.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/ir_dump.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/post_order.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader {

namespace {

#ifdef NDEBUG
// Relaxed order is enough because the flag guards no other data. A change made during a compile
// takes effect at that compile's next check.
std::atomic<bool> validate_between_passes{false};
#else
std::atomic<bool> validate_between_passes{true};
#endif

// `after` names the step just finished, so a failure points to the pass that broke the program.
// `form` must match what that step leaves behind: Registers before SSA construction, Ssa after it.
void Validate(const IR::Program& program, Optimization::IrForm form, std::string_view after) {
    if (validate_between_passes.load(std::memory_order_relaxed)) {
        Optimization::IrValidationPass(program, form, after);
    }
}

// What every console shader starts with; anything else is odd but harmless.
constexpr u32 FirstInstructionWord = 0xBEEB03FF;
constexpr u64 GcnBlockPoolSize = 64;

void DecodeInto(std::vector<Gcn::GcnInst>& insts, std::span<const u32> code) {
    // An instruction takes at least one code word, so the word count is an upper bound and the
    // vector does not reallocate while decoding.
    insts.reserve(code.size());
    Gcn::GcnCodeSlice slice{code};
    Gcn::GcnDecodeContext decoder;
    while (!slice.atEnd()) {
        insts.push_back(decoder.decodeInstruction(slice));
    }
}

// Only the two tessellation stages are changed here; other stages pass through untouched.
// TessellationPreprocess comes first in both cases, and it takes `runtime_info` by mutable
// reference, as the transform after it does.
void RunStageTransforms(IR::Program& program, RuntimeInfo& runtime_info, SwStage stage) {
    if (stage == SwStage::TessellationControl) {
        Optimization::TessellationPreprocess(program, runtime_info);
        Optimization::HullShaderTransform(program, runtime_info);
    } else if (stage == SwStage::TessellationEval) {
        Optimization::TessellationPreprocess(program, runtime_info);
        Optimization::DomainShaderTransform(program, runtime_info);
    }
}

} // namespace

void EmitControlFlowGraph(IR::Program& program, Pools& pools, Gcn::CFG& cfg,
                          RuntimeInfo& runtime_info, const Profile& profile) {
    Gcn::Translator translator{program.info, runtime_info, profile};
    const std::span<const Gcn::GcnInst> insts{program.decoded_instructions};
    // One translator serves the whole graph, so what it could not translate in any block is still
    // known after the loop.
    for (Gcn::Block& block : cfg.blocks) {
        IR::Block* const ir_block = pools.block_pool.Create(pools.inst_pool);
        block.ir_block = ir_block;
        ir_block->source_block = &block;
        // Both indices are inclusive: first 3 and last 7 give 5 instructions. `masked_lanes` is
        // cut with the same index and count, so it has to stay parallel to the decoded
        // instructions.
        const u32 count = block.last_index - block.first_index + 1;
        translator.Translate(ir_block, block.start_offset, block.condition,
                             insts.subspan(block.first_index, count),
                             std::span{cfg.masked_lanes}.subspan(block.first_index, count));
        program.blocks.push_back(ir_block);
    }
    translator.EmitPrologue(program.blocks.front());
    // Tested after the loop rather than inside it, so that one message lists what is missing from
    // the whole shader and not just from the first failing block.
    if (program.info.translation_failed) {
        RefuseGuestData("Shader translation has failed: no translation for {}",
                        fmt::join(translator.Untranslated(), ", "));
    }
    // Edges need a second loop: a forward branch targets a block whose `ir_block` is only set once
    // the first loop has passed it. A null target simply adds no edge.
    for (Gcn::Block& block : cfg.blocks) {
        if (block.true_target) {
            block.ir_block->AddBranch(block.true_target->ir_block);
        }
        if (block.false_target) {
            block.ir_block->AddBranch(block.false_target->ir_block);
        }
    }
    // Has to follow the edge loop, since the order is found by walking the edges from the entry
    // block.
    program.post_order_blocks = IR::PostOrder(program.blocks.front());
}

IR::BlockList GenerateBlocks(const IR::AbstractSyntaxList& syntax_list) {
    const auto is_block = [](const IR::AbstractSyntaxNode& node) {
        return node.type == IR::AbstractSyntaxNode::Type::Block;
    };
    IR::BlockList blocks;
    // Counting first gives the exact size; the other node types in the list carry no block to
    // collect.
    blocks.reserve(std::count_if(syntax_list.begin(), syntax_list.end(), is_block));
    for (const IR::AbstractSyntaxNode& node : syntax_list) {
        if (is_block(node)) {
            blocks.push_back(node.data.block);
        }
    }
    return blocks;
}

void ValidateBetweenPasses(bool on) {
    validate_between_passes.store(on, std::memory_order_relaxed);
}

IR::Program TranslateProgram(std::span<const u32> code, Pools& pools, Info& info,
                             RuntimeInfo& runtime_info, const Profile& profile) {
    using Optimization::IrForm;
    // A different first word is only logged and the compile goes on.
    if (code.front() != FirstInstructionWord) {
        LOG_WARNING("Render.Recompiler", "First instruction is not s_mov_b32 vcc_hi, #imm");
    }
    // `program` is built around `info`, so what the passes record through the program and what
    // they write to `info` directly belong to the same shader.
    IR::Program program{info};
    DecodeInto(program.decoded_instructions, code);

    // Must happen before the first block or instruction of this compile is created, and it ends
    // the life of the previous program held in these pools.
    pools.ReleaseContents();
    // Declared before `cfg`, so it is destroyed after it. The graph is needed well past
    // translation, because BuildASL reads it again during structuring.
    Common::ObjectPool<Gcn::Block> gcn_block_pool{GcnBlockPoolSize};
    Gcn::CFG cfg{gcn_block_pool, program.decoded_instructions};
    EmitControlFlowGraph(program, pools, cfg, runtime_info, profile);
    Validate(program, IrForm::Registers, "translation");

    // Passes over the graph as translated, values crossing blocks in SSA.
    InjectClipDistanceAttributes(program, runtime_info);
    if (!profile.support_float64) {
        Optimization::LowerFp64ToFp32(program);
    }
    // Passes from here to the structuring step work on SSA values instead of guest registers, so a
    // pass that needs register reads and writes has to be placed above this line.
    Optimization::SsaRewritePass(program);
    Validate(program, IrForm::Ssa, "SSA construction");
    Optimization::ConstantPropagationPass(program.post_order_blocks);
    RunStageTransforms(program, runtime_info, info.sw_stage);
    Validate(program, IrForm::Ssa, "the stage transforms");
    Optimization::RingAccessElimination(program, runtime_info);
    Optimization::ReadLaneEliminationPass(program);
    IR::DumpProgram(program, info, "pre-res-discover.");
    // The list found here is consumed by ResourcePatchingPass below. A pass put between the two
    // must not invalidate what the list refers to.
    const Optimization::ResourceDiscoveryList discovered =
        Optimization::ResourceDiscoverPass(program, profile);
    Optimization::FlattenExtendedUserdataPass(program);
    IR::DumpProgram(program, info, "pre-res-patch.");
    Optimization::ResourcePatchingPass(info, discovered, profile);
    Validate(program, IrForm::Ssa, "resource patching");
    Optimization::LowerBufferFormatToRaw(program);
    Optimization::SharedMemorySimplifyPass(program, profile);
    Optimization::SharedMemoryToStoragePass(program, runtime_info, profile);
    Optimization::LowerUserClipPlanes(program, runtime_info);
    Optimization::PhiSimplificationPass(program);
    Optimization::InverseBallotEliminationPass(program);
    Optimization::LowerHardwareIntrinsics(program);
    Validate(program, IrForm::Ssa, "the passes over the unstructured graph");
    IR::DumpProgram(program, info, "pre-lower-phi.");

    // The structuriser rebuilds the edges; SSA is built again over the structured blocks.
    for (IR::Block* block : program.blocks) {
        block->predecessors.clear();
        block->successors.clear();
        block->register_values.fill(IR::Value{});
    }
    // Phis are tied to the old predecessor edges, which structuring replaces. Turning them into
    // register writes and reads first lets the second SSA pass create new phis that fit the new
    // edges. The register values cleared above keep definitions of the first SSA run out of the
    // second.
    Optimization::LowerPhisToRegsPass(program);
    program.syntax_list = Gcn::BuildASL(pools, cfg, info);
    // The block list is replaced, not extended, so it follows the order of the syntax list. The
    // line after it takes the entry from the first node, which therefore has to be a Block node.
    program.blocks = GenerateBlocks(program.syntax_list);
    program.post_order_blocks = IR::PostOrder(program.syntax_list.front().data.block);
    Optimization::SsaRepairPass(program);
    // The program is back in register form at this point, hence Registers here and Ssa again after
    // the next rewrite.
    Validate(program, IrForm::Registers, "structuring");
    Optimization::SsaRewritePass(program);
    Validate(program, IrForm::Ssa, "SSA over the structured blocks");

    // The final form.
    Optimization::SharedMemoryBarrierPass(program, runtime_info, profile);
    Optimization::DeadCodeEliminationPass(program);
    Optimization::LowerWave64BallotPass(program, runtime_info, profile);
    // Constants are folded a second time because the passes since the first run can expose new
    // ones; the dead code pass after it removes what folding leaves unused.
    Optimization::ConstantPropagationPass(program.post_order_blocks);
    Optimization::DeadCodeEliminationPass(program);
    if (info.sw_stage == SwStage::Fragment && profile.interpolated_integer_fix) {
        Optimization::InterpolatedIntegerPass(program);
    }
    Validate(program, IrForm::Ssa, "the passes of the final form");
    // Runs after the last pass that changes code, so the collected information describes the
    // program that is returned.
    Optimization::CollectShaderInfoPass(program, profile);
    IR::DumpProgram(program, info, "");
    return program;
}

} // namespace Shader
