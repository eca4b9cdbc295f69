// Programs the backend cannot emit stop the process with the GPU assertion stop and a reason: each
// case runs in a forked child.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/ir/ir_emitter.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/refusal.h"
#include "tests/support/spirv/test_program.h"

namespace {

using namespace Shader;
using IR::Attribute;
using IR::IREmitter;
using ShaderTest::FullProfile;
using ShaderTest::F;
using ShaderTest::TestProgram;
using ShaderTest::U;

// Emits a straight compute (or `stage`) program of `body` for the full profile.
std::function<void()> Straight(std::function<void(IREmitter&)> body, SwStage sw = SwStage::Compute,
                               HwStage hw = HwStage::Cs, Profile profile = FullProfile()) {
    // Nothing is built or emitted until the returned function is called, so filling a table of
    // cases does not stop the test process. The arguments are captured by value because the call
    // comes after this function has returned.
    return [=] {
        TestProgram program{sw, hw};
        // Both types are declared so that one buffer serves the 32-bit store and the 64-bit atomic
        // among the cases below.
        program.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32 | IR::Type::U64, true));
        program.Straight(body);
        program.Emit(profile);
    };
}

// A program whose only block holds one instruction of `op` with no arguments.
std::function<void()> Lone(IR::Opcode op, SwStage sw = SwStage::Compute, HwStage hw = HwStage::Cs) {
    // As in Straight, the work waits for the call, and `op` and the stages are copied into the
    // function.
    return [=] {
        TestProgram program{sw, hw};
        IR::Block* const block = program.NewBlock();
        // The instruction is appended as a Void without arguments and then turned into `op` in
        // place. This way any opcode can be put in the program, including a number past the last
        // one, without supplying operands for it.
        block->AppendNewInst(IR::Opcode::Void);
        block->back().ReplaceOpcode(op);
        program.Block(block);
        program.Return();
        program.Emit(FullProfile());
    };
}

TEST(EmitStops, ProgramsTheBackendCannotEmit) {
    // The number of opcodes is also the first value that is not an opcode. The expected text is
    // built from it, so the case keeps matching when opcodes are added.
    constexpr auto FirstInvalid = IR::Detail::NUM_OPCODES;
    // Each case gives a name, the function that has to stop and the reason expected from it. The
    // function must build and emit its own program, since nothing it does in the child reaches the
    // other cases.
    orvex::test::ExpectGpuStops({
        {"the first number past the opcodes", Lone(static_cast<IR::Opcode>(FirstInvalid)),
         "Unreachable code!\nInvalid opcode " + std::to_string(FirstInvalid)},
        {"GCN register read", Lone(IR::Opcode::GetScc), "Unreachable code!\nUnreachable instruction"},
        {"vector register write", Lone(IR::Opcode::SetVectorRegister),
         "Unreachable code!\nUnreachable instruction"},
        {"goto variable", Lone(IR::Opcode::GetGotoVariable),
         "Unreachable code!\nUnreachable instruction"},
        {"formatted buffer load", Lone(IR::Opcode::LoadBufferFormatF32),
         "Unreachable code!\nSPIR-V instruction"},
        {"raw image sample", Lone(IR::Opcode::ImageSampleRaw),
         "Unreachable code!\nUnreachable instruction"},
        {"wave id", Lone(IR::Opcode::WarpId), "Unreachable code!"},
        {"phi of f64",
         [] {
             TestProgram program{SwStage::Compute, HwStage::Cs};
             IR::Block* const entry = program.NewBlock();
             IR::Block* const next = program.NewBlock();
             // The phi in `next` takes 1.0 from `entry`. Its form is in order, so what is left to
             // refuse is the type F64.
             program.Phi(next, IR::Type::F64, {{entry, IR::Value{1.0}}});
             program.Block(entry);
             program.Block(next);
             program.Return();
             program.Emit(FullProfile());
         },
         "Unreachable code!\nPhi node type F64"},
        {"phi after other code",
         [] {
             TestProgram program{SwStage::Compute, HwStage::Cs};
             IR::Block* const entry = program.NewBlock();
             IR::Block* const next = program.NewBlock();
             // The barrier goes in first so that the block already holds other code when the phi
             // is added.
             TestProgram::At(next).Barrier();
             // Inserting before end() puts the phi behind the barrier. The opcode's flags carry
             // the type of the phi, here U32, which keeps the type from being the reason for the
             // stop.
             next->PrependNewInst(next->end(), IR::Opcode::Phi, {}, static_cast<u32>(IR::Type::U32))
                 ->AddPhiOperand(entry, IR::Value{1u});
             program.Block(entry);
             program.Block(next);
             program.Return();
             program.Emit(FullProfile());
         },
         "Assertion Failed!\nA phi of the program stands after other code or outside the "
         "program's 2 blocks"},
        {"condition used before its definition",
         [] {
             TestProgram program{SwStage::Compute, HwStage::Cs};
             IR::Block* const entry = program.NewBlock();
             IR::Block* const later = program.NewBlock();
             // The condition is computed in `later`, but `entry` refers to it and is emitted
             // first, so the reference is met before there is an id for it.
             const IR::U1 late = TestProgram::At(later).IEqual(
                 TestProgram::At(later).GetAttributeU32(Attribute::LocalInvocationIndex), U(0));
             TestProgram::At(entry).ConditionRef(late);
             program.Block(entry);
             program.Block(later);
             program.Return();
             program.Emit(FullProfile());
         },
         "Assertion Failed!\nForward identity declaration"},
        {"tessellation primitive 3",
         [] {
             TestProgram tes{SwStage::TessellationEval, HwStage::Vs};
             // The stop comes from the runtime info alone, so the body can stay empty. The same
             // holds for the spacing and geometry cases below.
             tes.runtime.sw_info.tes.tess_type = 3;
             tes.Straight([](IREmitter&) {});
             tes.Emit(FullProfile());
         },
         "Unreachable code!\nTessellation primitive 3"},
        {"tessellation spacing 4",
         [] {
             TestProgram tes{SwStage::TessellationEval, HwStage::Vs};
             tes.runtime.sw_info.tes.tess_partitioning = 4;
             tes.Straight([](IREmitter&) {});
             tes.Emit(FullProfile());
         },
         "Unreachable code!\nTessellation spacing "},
        {"geometry output primitive 3",
         [] {
             TestProgram gs{SwStage::Geometry, HwStage::Gs};
             // The input fields are filled in as well, so that the 3 in `out_primitive` is the
             // value the expected reason names.
             gs.runtime.hw_info.gs.in_primitive = 4;
             gs.runtime.hw_info.gs.in_vertex_data_size = 4;
             gs.runtime.hw_info.gs.out_primitive[0] = 3;
             gs.Straight([](IREmitter&) {});
             gs.Emit(FullProfile());
         },
         "Unreachable code!\nUnknown output primitive type 3"},
        {"pull-model component 3",
         Straight([](IREmitter& ir) {
             // The read is stored in a render target so that its result has a use in the program.
             // Only the component index, 3, is out of range.
             ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::BaryCoordPullModel, 3), 0);
         }, SwStage::Fragment, HwStage::Fs),
         "Assertion Failed!\nInvalid BaryCoordPullModel component 3"},
        {"attribute without a reader",
         Straight([](IREmitter& ir) {
             ir.SetAttribute(Attribute::RenderTarget0, ir.GetAttribute(Attribute::BaryCoordNoPerspCentroid), 0);
         }, SwStage::Fragment, HwStage::Fs),
         "Unreachable code!\nRead attribute BaryCoordNoPerspCentroid"},
        {"U32 attribute without a reader",
         Straight([](IREmitter& ir) {
             ir.StoreBufferU32(1, U(0), U(0), ir.GetAttributeU32(Attribute::OffChipLdsBase), {});
         }),
         "Unreachable code!\nRead U32 attribute OffChipLdsBase"},
        {"clip-space conversion with viewport index",
         [] {
             TestProgram vs{SwStage::Vertex, HwStage::Vs};
             // Neither setting is enough for this reason: it takes the clip-space conversion
             // together with a write to the viewport index, so the body writes both the position
             // and the index.
             vs.runtime.hw_info.vs.clip_disable = 1;
             vs.Straight([](IREmitter& ir) {
                 ir.SetAttribute(Attribute::Position0, F(1.0f), 3);
                 // SetAttribute takes a float, so the integer index 1 is passed by its bits.
                 ir.SetAttribute(Attribute::ViewportIndex, ir.BitCast<IR::F32>(U(1)), 0);
             });
             vs.Emit(FullProfile());
         },
         "Assertion Failed!\nMulti-viewport with shader clip space conversion not yet implemented."},
    });
}

// A host without the 64-bit atomics a shader uses cannot run it: the shader is refused alone.
TEST(EmitStops, ShadersNeedingMissing64BitAtomicsAreRefused) {
    // Each profile is a full one with a single feature switched off, so each case can be refused
    // only for the feature it names.
    Profile no_int64_atomics = FullProfile();
    no_int64_atomics.support_buffer_int64_atomics = 0;
    Profile no_shared_int64_atomics = FullProfile();
    no_shared_int64_atomics.support_shared_int64_atomics = 0;
    orvex::test::ExpectRefusals({
        {"64-bit buffer atomics",
         Straight([](IREmitter& ir) { ir.BufferAtomicIAdd(U(0), U(0), IR::Value{u64{1}}, {}); },
                  SwStage::Compute, HwStage::Cs, no_int64_atomics),
         "Shader requires support for atomic Int64 buffer operations that your "
         "Vulkan instance does not advertise"},
        {"64-bit shared atomics",
         [=] {
             TestProgram cs{SwStage::Compute, HwStage::Cs};
             // A shared atomic needs shared memory to act on. Straight leaves its size unset, so
             // this case builds its own program.
             cs.runtime.hw_info.cs.shared_memory_size = 64;
             cs.Straight([](IREmitter& ir) {
                 ir.SharedAtomicIAdd(U(0), IR::U64{IR::Value{u64{1}}});
             });
             cs.Emit(no_shared_int64_atomics);
         },
         "Shader requires support for atomic Int64 shared memory operations that "
         "your Vulkan instance does not advertise"},
    });
}

TEST(EmitStops, AnUnknownPatchReadIsAnOutOfRangeError) {
    // This error is an ordinary C++ exception, so it is caught in the test process and needs no
    // child.
    TestProgram tes{SwStage::TessellationEval, HwStage::Vs};
    tes.Straight([](IREmitter& ir) {
        ir.SetAttribute(Attribute::Position0, ir.GetPatch(IR::Patch::TessellationLodLeft), 0);
    });
    // Only the emission is expected to throw. The program is built outside the check, so an
    // exception from building it would fail the test.
    EXPECT_THROW(tes.Emit(FullProfile()), std::out_of_range);
}

} // namespace
