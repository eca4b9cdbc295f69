// Compute programs through the whole backend on the software Vulkan driver: user data and typed
// buffer accesses with the push block's buffer offsets, constants through the flat buffer,
// workgroup barriers, concurrent 16-bit writes of shared memory, and the lane operations of one
// subgroup.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/backend/spirv/emit_spirv.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "tests/support/spirv/compute_runner.h"
#include "tests/support/spirv/test_program.h"

namespace {

using namespace Shader;
using IR::Attribute;
using IR::IREmitter;
using ShaderTest::ComputeJob;
using ShaderTest::ComputeResult;
using ShaderTest::ComputeRunner;
using ShaderTest::F;
using ShaderTest::TestProgram;
using ShaderTest::U;

// Constructed on first use and then shared by the tests of this process, so the Vulkan device is
// set up once.
ComputeRunner& Runner() {
    static ComputeRunner runner;
    return runner;
}

class EmitCompute : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a runner with a problem
        // is reported here by its text and not as a failed dispatch later.
        ASSERT_EQ(Runner().Problem(), "");
    }

    // Emits `program` for the device and runs it with `buffers` (in the Info's buffer order) and
    // `push`.
    ComputeResult Run(TestProgram& program, std::vector<std::vector<u32>> buffers,
                      const PushData& push = {}, Profile profile = Runner().Profile()) {
        ComputeJob job;
        // The profile comes from the caller but the host support from the real device, so a test
        // can switch a profile option without changing the limits the module is emitted for.
        job.spirv = program.Emit(profile, Backend::SPIRV::MakeHostSupport(Runner().DeviceProperties()));
        job.buffers = std::move(buffers);
        std::memcpy(job.push.data(), &push, sizeof(push));
        ComputeResult result = Runner().Run(job);
        // Not fatal, since this function returns a value. Callers therefore assert `ok` again
        // before they index the result buffers.
        EXPECT_TRUE(result.ok) << result.error;
        return result;
    }
};

TEST_F(EmitCompute, UserDataAndEveryBufferWidthWithThePushOffsets) {
    TestProgram cs{SwStage::Compute, HwStage::Cs};
    const IR::Type input_types = IR::Type::U8 | IR::Type::U16 | IR::Type::U32 | IR::Type::U64 |
                                 IR::Type::F32;
    // Buffer 0 is the input and buffer 1 the output; the flag is true for the one the program
    // stores to. The same order is used for the buffer operands below and for the vectors given to
    // Run.
    cs.info.buffers.push_back(ShaderTest::GuestBuffer(input_types, false));
    cs.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32 | IR::Type::U64 | IR::Type::F32, true));
    cs.Straight([](IREmitter& ir) {
        // The registers read are packed in ascending order in the push block: register 1 is
        // ud_regs[0] and register 4 is ud_regs[1], so the sum is 40 + 2 = 42.
        const IR::U32 sum = ir.IAdd(ir.GetUserData(IR::ScalarReg(1)), ir.GetUserData(IR::ScalarReg(4)));
        ir.StoreBufferU32(1, U(1), U(0), sum, {});
        ir.StoreBufferU32(4, U(1), U(1), ir.LoadBufferU32(4, U(0), U(1), {}), {});
        // Addresses count elements of the access width: 3 is byte 3 here, and 1 in the next line
        // is the half-word at byte 2. Both are widened to 32 bits because the output is stored as
        // dwords.
        ir.StoreBufferU32(1, U(1), U(5), IR::U32{ir.UConvert(32, ir.LoadBufferU8(U(0), U(3), {}))}, {});
        ir.StoreBufferU32(1, U(1), U(6), IR::U32{ir.UConvert(32, ir.LoadBufferU16(U(0), U(1), {}))}, {});
        // Address 4 counts 64-bit elements, so this fills output dwords 8 and 9 from input dwords
        // 0 and 1.
        ir.StoreBufferU64(U(1), U(4), ir.LoadBufferU64(U(0), U(0), {}), {});
        ir.StoreBufferF32(2, U(1), U(10), ir.LoadBufferF32(2, U(0), U(4), {}), {});
    });
    PushData push;
    push.ud_regs[0] = 40; // register 1
    push.ud_regs[1] = 2;  // register 4
    push.AddOffset(0, 8); // the input starts at byte 8 of its host buffer
    push.AddOffset(1, 8); // the output at byte 8
    Profile profile = Runner().Profile();
    // Set explicitly so that the shader applies the push offsets whatever the device's own profile
    // says. An offset of 8 bytes shifts all accesses by two dwords.
    profile.needs_buffer_offsets = 1;
    std::vector<u32> input(16);
    for (u32 i = 0; i < input.size(); ++i) {
        // All eight hex digits of dword i equal i, up to 0xFFFFFFFF for 15, so a wrong result
        // shows which dword it was read from.
        input[i] = 0x11111111u * i;
    }
    const ComputeResult r = Run(cs, {input, std::vector<u32>(16)}, push, profile);
    ASSERT_TRUE(r.ok);
    const std::vector<u32>& out = r.buffers[1];
    // Output dword n is out[2 + n], input dword n is input[2 + n].
    EXPECT_EQ(out[2], 42u);
    EXPECT_EQ((std::vector<u32>{out[3], out[4], out[5], out[6]}),
              (std::vector<u32>{input[3], input[4], input[5], input[6]}));
    // Input dword 0 is 0x22222222 in the host buffer, so the byte must arrive as 0x22 and the
    // half-word as 0x2222, with the upper bits cleared.
    EXPECT_EQ(out[7], input[2 + 0] >> 24);           // byte 3 of the input
    EXPECT_EQ(out[8], input[2 + 0] >> 16);           // half-word 1
    EXPECT_EQ((std::vector<u32>{out[2 + 8], out[2 + 9]}), (std::vector<u32>{input[2], input[3]}));
    // Compared as bit patterns: 0x66666666 and 0x77777777 are ordinary finite floats, so no NaN
    // handling can alter them on the way.
    EXPECT_EQ((std::vector<u32>{out[2 + 10], out[2 + 11]}), (std::vector<u32>{input[6], input[7]}));
    EXPECT_EQ(out[0], 0u); // below the offset nothing is written
    EXPECT_EQ(out[1], 0u);
}

TEST_F(EmitCompute, ConstantsFromTheFlatBufferAndUnresolvedReadsAsZero) {
    TestProgram cs{SwStage::Compute, HwStage::Cs};
    cs.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32, true));
    cs.Straight([](IREmitter& ir) {
        const IR::Value base = ir.CompositeConstruct(U(0x1000), U(0));
        const IR::U32 resolved = ir.ReadConst(base, U(0));
        // Done by hand because the flattening pass is not run here. The second read below is left
        // without flags and so takes the unresolved path.
        resolved.Inst()->SetFlags(5u); // the flattening placed it at flat-buffer dword 5
        ir.StoreBufferU32(1, U(0), U(0), resolved, {});
        ir.StoreBufferU32(1, U(0), U(1), ir.ReadConst(base, U(1)), {});
    });
    std::vector<u32> flat(8);
    flat[0] = 0xDEAD; // a user-data register, never the constant
    flat[5] = 0xC0FFEE;
    // Captured around Run because the warning is expected while the program is emitted. The
    // capture is ended before the first ASSERT: an early return would leave it open, and
    // GoogleTest permits one stderr capture at a time.
    testing::internal::CaptureStderr();
    // The program declares one buffer; the flat buffer is supplied after it. The output starts as
    // 7s, so the expected 0 must have been stored and is not just the initial content.
    const ComputeResult r = Run(cs, {std::vector<u32>(2, 7u), flat});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.buffers[0], (std::vector<u32>{0xC0FFEE, 0}));
    EXPECT_NE(err.find("a constant read whose address the flattening could not resolve reads 0 "
                       "while direct memory access is off"),
              std::string::npos)
        << err;
}

TEST_F(EmitCompute, WorkgroupBarrierOrdersSharedMemory) {
    constexpr u32 Threads = 64;
    TestProgram cs{SwStage::Compute, HwStage::Cs};
    cs.runtime.hw_info.cs.workgroup_size = {Threads, 1, 1};
    cs.runtime.hw_info.cs.shared_memory_size = Threads * 4;
    cs.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32, true));
    cs.Straight([](IREmitter& ir) {
        const IR::U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex);
        // Each invocation writes its own word, then reads the word of its mirror. Invocation 0
        // reads word 63 and must get 63 * 3 = 189. Without the barrier it could read before
        // invocation 63 has written.
        ir.WriteShared(32, ir.IMul(index, U(3)), ir.IMul(index, U(4)));
        ir.Barrier();
        const IR::U32 mirror = ir.ISub(U(Threads - 1), index);
        ir.StoreBufferU32(1, U(0), index, IR::U32{ir.LoadShared(32, false, ir.IMul(mirror, U(4)))}, {});
    });
    const ComputeResult r = Run(cs, {std::vector<u32>(Threads)});
    ASSERT_TRUE(r.ok);
    for (u32 i = 0; i < Threads; ++i) {
        EXPECT_EQ(r.buffers[0][i], (Threads - 1 - i) * 3) << i;
    }
}

// Sixteen invocations at once write sixteen different values into each contested half: the half
// must end up holding one of them, as on the console, not a mix of their bits, and a half nobody
// writes keeps its value. Without the host's 16-bit workgroup access the write is lowered into
// its 32-bit word; with it the store is plain.
TEST_F(EmitCompute, ConcurrentWritesOfOneHalfWordLeaveOneOfTheValues) {
    constexpr u32 Threads = 64;
    // Clearing the lowest set bit must leave nothing: 0x40 & 0x3F is 0, while a mix of two values
    // such as 0x41 leaves 0x40 and fails. Zero is rejected separately, as it would mean that no
    // write arrived.
    const auto one_hot = [](u32 half) { return half != 0 && (half & (half - 1)) == 0; };
    for (const bool explicit_layout : {false, true}) {
        SCOPED_TRACE(explicit_layout ? "explicit layout" : "lowered into words");
        Profile profile = Runner().Profile();
        if (explicit_layout && !profile.support_workgroup_explicit_layout_16bit) {
            // Skips just this round, so a device without the feature still tests the lowered form.
            continue;
        }
        // Set in both rounds: a device that has the feature would otherwise never run the lowered
        // form.
        profile.support_workgroup_explicit_layout_16bit = explicit_layout ? 1 : 0;
        TestProgram cs{SwStage::Compute, HwStage::Cs};
        cs.runtime.hw_info.cs.workgroup_size = {Threads, 1, 1};
        cs.runtime.hw_info.cs.shared_memory_size = Threads * 4;
        cs.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32, true));
        cs.Straight([](IREmitter& ir) {
            const IR::U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex);
            const IR::U32 word_address = ir.IMul(index, U(4));
            // Word 1 keeps its low half 0xBEEF, word 2 its high half 0xCAFE.
            const IR::U32 initial{ir.Select(ir.IEqual(index, U(1)), U(0xAAAABEEFu),
                                            ir.Select(ir.IEqual(index, U(2)), U(0xCAFE5555u), U(0)))};
            ir.WriteShared(32, initial, word_address);
            // The initial words must be in place first; a late 32-bit store would wipe out a half
            // already written below.
            ir.Barrier();
            // Sixteen invocations per byte address 2, 0, 6 and 8, each with its own one-hot value.
            const IR::U32 group = ir.ShiftRightLogical(index, U(4));
            // The constant is a table of four byte addresses, lowest byte first, picked by group 0
            // to 3. Invocation 37 is in group 2, so it writes to address 6, the high half of word
            // 1, the value 1 << 5 = 0x20.
            const IR::U32 address = ir.BitFieldExtract(U(0x08060002u), ir.IMul(group, U(8)), U(8));
            const IR::U32 value = ir.ShiftLeftLogical(U(1), ir.BitwiseAnd(index, U(15)));
            ir.WriteShared(16, ir.UConvert(16, value), address);
            ir.Barrier();
            ir.StoreBufferU32(1, U(0), index, IR::U32{ir.LoadShared(32, false, word_address)}, {});
        });
        // Runs on the finished program and before Run emits it. It gets the same profile as the
        // emitter, so both agree on whether 16-bit accesses remain.
        Optimization::SharedMemorySimplifyPass(cs.program, profile);
        const ComputeResult r = Run(cs, {std::vector<u32>(Threads)}, {}, profile);
        ASSERT_TRUE(r.ok);
        const std::vector<u32>& words = r.buffers[0];
        // Groups 0 and 1 write the two halves of word 0 at the same time, so a lowered write must
        // not undo its neighbour's half either.
        EXPECT_TRUE(one_hot(words[0] >> 16)) << std::hex << words[0];
        EXPECT_TRUE(one_hot(words[0] & 0xFFFF)) << std::hex << words[0];
        EXPECT_TRUE(one_hot(words[1] >> 16)) << std::hex << words[1];
        EXPECT_EQ(words[1] & 0xFFFF, 0xBEEFu) << std::hex << words[1];
        EXPECT_EQ(words[2] >> 16, 0xCAFEu) << std::hex << words[2];
        EXPECT_TRUE(one_hot(words[2] & 0xFFFF)) << std::hex << words[2];
        for (u32 i = 3; i < Threads; ++i) {
            EXPECT_EQ(words[i], 0u) << i;
        }
    }
}

// What each lane of one subgroup stores, one word per result.
enum LaneResult : u32 {
    // The enumerators are word offsets within a lane's block of results, so they have to start at
    // 0 and stay consecutive.
    BallotLow,
    BallotHigh,
    FindLsb,
    FirstLane,
    ReadLane5,
    LaneIdResult,
    WriteLane2,
    InverseBallotResult,
    AnyLane7,
    QuadBroadcast1,
    ShuffleXor1,
    // Must stay last: it is the number of results, 11, and thereby the distance between the blocks
    // of two lanes.
    NumLaneResults,
};

TEST_F(EmitCompute, LaneOperationsOfOneSubgroup) {
    const u32 lanes = Runner().DeviceProperties().subgroup_size;
    // The operations below name lanes up to 7, so a smaller subgroup could not give the expected
    // values.
    ASSERT_GE(lanes, 8u);
    TestProgram cs{SwStage::Compute, HwStage::Cs};
    // One workgroup as large as the subgroup, so that all its invocations can share one subgroup.
    // The expectations also need the local index to equal the lane number, which the LaneId result
    // checks.
    cs.runtime.hw_info.cs.workgroup_size = {lanes, 1, 1};
    cs.info.buffers.push_back(ShaderTest::GuestBuffer(IR::Type::U32, true));
    cs.Straight([](IREmitter& ir) {
        const IR::U32 i = ir.GetAttributeU32(Attribute::LocalInvocationIndex);
        const auto store = [&](LaneResult k, const IR::U32& value) {
            // Lane 2 stores FindLsb at 2 * 11 + 2 = word 24, so no two lanes write the same word.
            ir.StoreBufferU32(1, U(0), ir.IAdd(ir.IMul(i, U(NumLaneResults)), U(k)), value, {});
        };
        // A boolean has no defined layout in a SPIR-V storage buffer, so it is stored as 1 or 0.
        const auto as_u32 = [&](const IR::U1& bit) { return IR::U32{ir.Select(bit, U(1), U(0))}; };
        const IR::U64 odd = ir.Ballot(ir.IEqual(ir.BitwiseAnd(i, U(1)), U(1)));
        const IR::Value words = ir.UnpackUint2x32(odd);
        store(BallotLow, IR::U32{ir.CompositeExtract(words, 0)});
        store(BallotHigh, IR::U32{ir.CompositeExtract(words, 1)});
        // Lanes 3 and up set their bit, so the lowest one found is 3 in each lane.
        store(FindLsb, ir.BallotFindLsb(ir.Ballot(ir.IGreaterThanEqual(i, U(3), false))));
        store(FirstLane, ir.ReadFirstLane(ir.IAdd(i, U(10))));
        // Lane 5 holds 5 * 2 = 10, and all lanes must receive that value.
        store(ReadLane5, ir.ReadLane(ir.IMul(i, U(2)), U(5)));
        store(LaneIdResult, ir.LaneId());
        store(WriteLane2, ir.WriteLane(i, U(100), U(2)));
        // The mask has bits 0 and 2 set, so just those two lanes read true.
        store(InverseBallotResult, as_u32(ir.InverseBallot(IR::U64{IR::Value{u64{0b101}}})));
        store(AnyLane7, as_u32(ir.GroupAny(ir.IEqual(i, U(7)))));
        // A quad is four consecutive lanes and index 1 its second: lane 6 receives 5. The shuffle
        // below swaps neighbours, so lane 6 receives 7 and lane 7 receives 6.
        store(QuadBroadcast1, ir.QuadBroadcast(i, U(1)));
        store(ShuffleXor1, ir.ShuffleXor(i, U(1)));
    });
    const ComputeResult r = Run(cs, {std::vector<u32>(lanes * NumLaneResults)});
    ASSERT_TRUE(r.ok);
    u64 odd_mask = 0;
    // Bounded by 64 as well, because the mask has 64 bits and a larger shift is undefined. Eight
    // lanes give 0xAA.
    for (u32 lane = 1; lane < lanes && lane < 64; lane += 2) {
        odd_mask |= u64{1} << lane;
    }
    for (u32 lane = 0; lane < lanes; ++lane) {
        SCOPED_TRACE(lane);
        const u32* got = &r.buffers[0][lane * NumLaneResults];
        EXPECT_EQ(got[BallotLow], static_cast<u32>(odd_mask));
        EXPECT_EQ(got[BallotHigh], static_cast<u32>(odd_mask >> 32));
        EXPECT_EQ(got[FindLsb], 3u);
        EXPECT_EQ(got[FirstLane], 10u);
        EXPECT_EQ(got[ReadLane5], 10u);
        EXPECT_EQ(got[LaneIdResult], lane);
        EXPECT_EQ(got[WriteLane2], lane == 2 ? 100u : lane);
        EXPECT_EQ(got[InverseBallotResult], lane == 0 || lane == 2 ? 1u : 0u);
        EXPECT_EQ(got[AnyLane7], 1u);
        EXPECT_EQ(got[QuadBroadcast1], (lane & ~3u) + 1);
        EXPECT_EQ(got[ShuffleXor1], lane ^ 1);
    }
}

} // namespace
