// Runs one pass on a program that must stop the process, chosen by argv[1].
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pass_fixture.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

using namespace Shader;
using namespace Shader::Optimization;
using namespace Shader::Optimization::Test;

namespace {

// The only block has no predecessors and never writes virtual register 0, so the search for the
// value being read ends at the entry without a definition.
void ReadVirtualInEntry(IR::Type type) {
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    ir.DebugPrint("value", {ir.GetVirtualReg({0, type})});
    SsaRewritePass(f.program);
}

void FoldOne(Opcode op, const std::vector<Value>& args) {
    ProgramFixture f{1};
    // Append takes any Value, so an operand type can be chosen freely, such as a U32 immediate 1
    // for LogicalNot. The fixture's constructor has already filled the post order that the pass
    // walks.
    Append(f[0], op, args);
    ConstantPropagationPass(f.program.post_order_blocks);
}

// Lowers the intrinsics of one block whose first instruction is an opaque U32 `x`.
void LowerOne(Value (*build)(IREmitter& ir, const U32& x)) {
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    const U32 x = ir.GetUserData(ScalarReg{0});
    // The print gives the built value a user. The builder is a plain function pointer, so the
    // lambdas given to it cannot capture anything.
    ir.DebugPrint("v", {build(ir, x)});
    LowerHardwareIntrinsics(f.program);
}

// Prints the buffers and constant-read fields the collection leaves.
// A constant read at a run-time address (flags 0) or at a flat-buffer dword the flattening found.
void CollectReadConst(u32 flat_buffer_dword) {
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    // Both halves of the base and the offset come from user data, so no part of the address is an
    // immediate.
    const Value base = ir.CompositeConstruct(ir.GetUserData(ScalarReg{0}), ir.GetUserData(ScalarReg{1}));
    const U32 read = ir.ReadConst(base, ir.GetUserData(ScalarReg{2}));
    read.Inst()->SetFlags(u64{flat_buffer_dword});
    ir.DebugPrint("c", {read});
    CollectShaderInfoPass(f.program, Profile{});
    std::string buffers;
    for (const BufferResource& buffer : f.info.buffers) {
        // Each entry brings its own leading space, so with no buffers the line is just "buffers".
        buffers += fmt::format(" {}/{}/{:#x}", static_cast<u32>(buffer.buffer_type),
                               buffer.is_written, buffer.used_types);
    }
    fmt::print("buffers{}\ndynamic constants {}, helpers {:#x}, flat buffer {}\n", buffers,
               f.info.reads_dynamic_constants, f.info.dma_access_types,
               f.info.has_read_const_buffer ? 1 : 0);
}

// 8 threads compile 50 fragment shaders, 40 of them with two truncated parameters each.
void InterpolatedNotices() {
    std::vector<std::thread> threads;
    for (u32 t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            // 50 / 8 + 1 is 7, so thread t takes shaders t * 7 to t * 7 + 6. Eight threads cover 0
            // to 55, and the break cuts that at 49: the last thread compiles only shader 49. No
            // shader is compiled twice.
            for (u32 i = 0; i < 50 / 8 + 1; ++i) {
                const u32 shader = t * 7 + i;
                if (shader >= 50) {
                    break;
                }
                // Each shader has its own fixture and its own hash, so the threads share no
                // program; what they can meet in is state of the pass itself.
                ProgramFixture f{1};
                f.info.pgm_hash = 0xabc000 + shader;
                IREmitter ir = f.At(0);
                const F32 p = ir.GetAttribute(IR::Attribute::Param1);
                // Shaders 0 to 39 round Param1 directly, twice; 40 to 49 truncate its absolute
                // value, so there the rounding does not read the parameter itself.
                if (shader < 40) {
                    ir.DebugPrint("v", {ir.FPTrunc(p), ir.FPFloor(p)});
                } else {
                    ir.DebugPrint("v", {ir.FPTrunc(ir.FPAbs(p))});
                }
                InterpolatedIntegerPass(f.program);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Cases that are meant to finish leave through std::exit(0), so they never reach the "returned"
// line in main. The others rely on the pass to stop the process. If it does not, main still exits
// with 0, and only that printed line tells the difference.
const std::map<std::string, std::function<void()>> cases{
    {"collect_dynamic_read_const", [] {
         CollectReadConst(0);
         std::exit(0);
     }},
    {"collect_resolved_read_const", [] {
         CollectReadConst(17);
         std::exit(0);
     }},
    {"interpolated_notices", [] {
         InterpolatedNotices();
         std::exit(0);
     }},
    {"class_mask_zeros",
     [] {
         LowerOne([](IREmitter& ir, const U32& x) -> Value {
             return ir.FPCmpClass32(ir.BitCast<F32, U32>(x), ir.Imm32(0x0C0u));
         });
     }},
    {"class_mask_opaque",
     [] {
         // The class mask is the opaque value itself, so the lowering has no immediate mask to
         // look at.
         LowerOne([](IREmitter& ir, const U32& x) -> Value {
             return ir.FPCmpClass32(ir.BitCast<F32, U32>(x), x);
         });
     }},
    {"fold_not_u32", [] { FoldOne(Opcode::LogicalNot, {Value{u32{1}}}); }},
    {"fold_discard_u32", [] { FoldOne(Opcode::DiscardCond, {Value{u32{1}}}); }},
    {"ssa_virtual_f64", [] { ReadVirtualInEntry(IR::Type::F64); }},
    {"ssa_virtual_u16", [] { ReadVirtualInEntry(IR::Type::U16); }},
    {"phi_closed_cycle",
     [] {
         // Blocks 1 and 2 branch to each other and are both entered from 0. Each phi takes the
         // other on every edge, so no value enters the cycle from outside. They start without
         // operands because each needs the other to exist first.
         ProgramFixture f{3, {{0, 1}, {0, 2}, {1, 2}, {2, 1}}};
         Inst* const a = AddPhi(f[1], IR::Type::U32, {});
         Inst* const b = AddPhi(f[2], IR::Type::U32, {});
         a->AddPhiOperand(f[0], Value{b});
         a->AddPhiOperand(f[2], Value{b});
         b->AddPhiOperand(f[0], Value{a});
         b->AddPhiOperand(f[1], Value{a});
         PhiSimplificationPass(f.program);
     }},
    {"lower_goto_phi",
     [] {
         ProgramFixture f{3, {{0, 2}, {1, 2}}};
         Inst* const phi =
             AddPhi(f[2], IR::Type::U1, {{f[0], Value{true}}, {f[1], Value{false}}});
         // The goto variable tag makes this case: a U1 phi without a tag would be lowered to a
         // virtual register.
         phi->SetRegTag(RegTag{RegType::GotoVariable, 0});
         LowerPhisToRegsPass(f.program);
     }},
    {"wave64_unmatched_end_if",
     [] {
         ProgramFixture f{3, {{0, 1}, {0, 2}, {1, 2}}};
         IREmitter entry = f.At(0);
         entry.DebugPrint("lo", {entry.CompositeExtract(
                                    entry.UnpackUint2x32(entry.Ballot(entry.Imm1(true))), 0)});
         // The If names block 2 as its merge but the EndIf names block 1, so the two do not pair
         // up.
         f.program.syntax_list = {BlockNode(f[0]), IfNode(U1{Value{true}}, f[1], f[2]),
                                  BlockNode(f[1]), EndIfNode(f[1]), BlockNode(f[2]), ReturnNode()};
         // 64 invocations on 32-lane subgroups make one workgroup span two subgroups.
         const ComputeStage compute{64, 1, 32};
         LowerWave64BallotPass(f.program, compute.runtime, compute.profile);
     }},
    {"barrier_repeat_outside_divergence",
     [] {
         // A divergent repeat whose loop node is missing: its merge is reached at depth 0.
         ProgramFixture f{2, {{0, 1}}};
         IREmitter entry = f.At(0);
         // The condition compares the lane's own index with 0, so lanes of one subgroup disagree
         // on it.
         const U1 cond = entry.IEqual(entry.LaneId(), entry.Imm32(0u));
         f.program.syntax_list = {BlockNode(f[0]), RepeatNode(cond, f[0], f[1]), BlockNode(f[1]),
                                  ReturnNode()};
         const ComputeStage compute{64, 1, 32};
         SharedMemoryBarrierPass(f.program, compute.runtime, compute.profile);
     }},
    {"validation",
     [] {
         ProgramFixture f{1};
         IREmitter ir = f.At(0);
         const U32 sum = ir.IAdd(ir.GetUserData(ScalarReg{0}), ir.Imm32(1u));
         // The add is first built with matching types, then its second operand is swapped for a
         // float behind the emitter's back.
         sum.Inst()->SetArg(1, Value{1.0f});
         IrValidationPass(f.program, IrForm::Registers, "a test");
     }},
};

} // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists, and the lookup below
    // cannot throw.
    if (argc != 2 || !cases.contains(argv[1])) {
        std::fprintf(stderr, "usage: passes_probe <case>\n");
        return 2;
    }
    cases.at(argv[1])();
    std::puts("returned");
    return 0;
}
