/*
 * Builds small shader programs by hand and turns them into SPIR-V words. The node calls append to
 * one syntax list in call order, while instructions go into blocks separately, so a block may be
 * filled before or after it is listed. Emit comes last: it derives the block order, runs the
 * information pass over the finished program and passes the result to the backend with the runtime
 * and bindings held here.
 */
#include "tests/support/spirv/test_program.h"

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace ShaderTest {

namespace {

using Shader::IR::AbstractSyntaxNode;
using Kind = AbstractSyntaxNode::Type;

} // namespace

// Info takes the hardware stage first and RuntimeInfo the software stage first, so the arguments
// swap places. `info` is declared before `program`, which is constructed from it.
TestProgram::TestProgram(Shader::SwStage sw_stage, Shader::HwStage hw_stage, u64 hash)
    : info{hw_stage, sw_stage, hash}, runtime{sw_stage, hw_stage}, program{info} {
    if (sw_stage == Shader::SwStage::Compute) {
        // One invocation per group; `runtime` is public, so a test can set a larger size before
        // Emit.
        runtime.hw_info.cs.workgroup_size = {1, 1, 1};
    }
}

Shader::IR::Block* TestProgram::NewBlock() {
    // The block and its instructions live in this object's pools, so the pointer must not outlive
    // the TestProgram.
    return block_pool.Create(inst_pool);
}

void TestProgram::Block(Shader::IR::Block* block) {
    AbstractSyntaxNode node{};
    node.type = Kind::Block;
    node.data.block = block;
    program.syntax_list.push_back(node);
    program.blocks.push_back(block);
}

// Records the node only; `body` and `merge` still need Block calls of their own. A simple branch
// is If(c, b, m), Block(b), EndIf(m), Block(m).
void TestProgram::If(const Shader::IR::U1& cond, Shader::IR::Block* body, Shader::IR::Block* merge) {
    AbstractSyntaxNode node{};
    node.type = Kind::If;
    node.data.if_node = {cond, body, merge};
    program.syntax_list.push_back(node);
}

void TestProgram::EndIf(Shader::IR::Block* merge) {
    AbstractSyntaxNode node{};
    node.type = Kind::EndIf;
    node.data.end_if.merge = merge;
    program.syntax_list.push_back(node);
}

void TestProgram::Loop(Shader::IR::Block* body, Shader::IR::Block* continue_block,
                       Shader::IR::Block* merge) {
    AbstractSyntaxNode node{};
    node.type = Kind::Loop;
    node.data.loop = {body, continue_block, merge};
    program.syntax_list.push_back(node);
}

void TestProgram::Repeat(const Shader::IR::U1& cond, Shader::IR::Block* header,
                         Shader::IR::Block* merge) {
    AbstractSyntaxNode node{};
    node.type = Kind::Repeat;
    node.data.repeat = {cond, header, merge};
    program.syntax_list.push_back(node);
}

void TestProgram::Break(const Shader::IR::U1& cond, Shader::IR::Block* merge,
                        Shader::IR::Block* skip) {
    AbstractSyntaxNode node{};
    node.type = Kind::Break;
    node.data.break_node = {cond, merge, skip};
    program.syntax_list.push_back(node);
}

void TestProgram::Return() {
    AbstractSyntaxNode node{};
    node.type = Kind::Return;
    program.syntax_list.push_back(node);
}

void TestProgram::Unreachable() {
    AbstractSyntaxNode node{};
    node.type = Kind::Unreachable;
    program.syntax_list.push_back(node);
}

void TestProgram::Straight(const std::function<void(Shader::IR::IREmitter&)>& body) {
    Shader::IR::Block* const block = NewBlock();
    Shader::IR::IREmitter ir{*block};
    ir.Prologue();
    body(ir);
    ir.Epilogue();
    Block(block);
    Return();
}

Shader::IR::Inst* TestProgram::Phi(
    Shader::IR::Block* block, Shader::IR::Type type,
    std::initializer_list<std::pair<Shader::IR::Block*, Shader::IR::Value>> operands) {
    // Inserting at the beginning keeps phis ahead of other instructions, as SPIR-V requires, even
    // in a block already filled. A second call lands before the first, reversing their order.
    const auto it = block->PrependNewInst(block->begin(), Shader::IR::Opcode::Phi, {},
                                          static_cast<u32>(type));
    for (const auto& [predecessor, value] : operands) {
        it->AddPhiOperand(predecessor, value);
    }
    // A loop's back-edge value may not exist yet; the caller can add that operand later through
    // this pointer.
    return &*it;
}

std::vector<u32> TestProgram::Emit(const Shader::Profile& profile,
                                   const Shader::Backend::SPIRV::HostSupport& host) {
    // The reverse of listing order, not a graph walk: blocks A, B, C give C, B, A. It is rebuilt
    // here because blocks can be added until Emit.
    program.post_order_blocks.assign(program.blocks.rbegin(), program.blocks.rend());
    Shader::Optimization::CollectShaderInfoPass(program, profile);
    return Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, program, bindings, host);
}

Shader::Profile FullProfile() {
    Shader::Profile p{};
    p.max_viewport_width = 16384;
    p.max_viewport_height = 16384;
    p.max_shared_memory_size = 32768;
    p.subgroup_size = 64;
    p.memory_page_bits = 16;
    // A flag missing from this list stays zero, so a new profile feature must be added here to
    // count as supported.
    for (u8* flag : {&p.support_int8, &p.support_int16, &p.support_int64, &p.support_float16,
                     &p.support_float64, &p.support_separate_denorm_behavior,
                     &p.support_separate_rounding_mode, &p.support_fp16_denorm_preserve,
                     &p.support_fp16_denorm_flush, &p.support_fp16_round_to_zero,
                     &p.support_fp32_denorm_preserve, &p.support_fp32_denorm_flush,
                     &p.support_fp32_round_to_zero, &p.support_fp64_denorm_preserve,
                     &p.support_fp64_denorm_flush, &p.support_fp64_round_to_zero,
                     &p.support_fp16_signed_zero_inf_nan_preserve,
                     &p.support_fp32_signed_zero_inf_nan_preserve,
                     &p.support_fp64_signed_zero_inf_nan_preserve,
                     &p.support_buffer_fp32_atomic_min_max, &p.support_image_fp32_atomic_min_max,
                     &p.support_buffer_int64_atomics, &p.support_shared_int64_atomics,
                     &p.support_workgroup_explicit_layout_16bit, &p.support_fragment_barycentric,
                     &p.support_shader_clock, &p.support_stencil_export}) {
        *flag = 1;
    }
    return p;
}

Shader::BufferResource GuestBuffer(Shader::IR::Type used_types, bool written) {
    Shader::BufferResource buffer{};
    buffer.used_types = static_cast<u32>(used_types);
    buffer.is_written = written ? 1 : 0;
    return buffer;
}

} // namespace ShaderTest
