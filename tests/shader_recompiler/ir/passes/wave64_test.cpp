// Wave64 lowering: when it applies, the exchange area it adds, the code for host subgroups of 8 and
// 32 lanes, and (run over whole workgroups) that ballots and lane reads then see the 64-lane wave.
#include <gtest/gtest.h>

#include "evaluator.h"
#include "pass_fixture.h"
#include "shader_recompiler/ir/passes/ir_passes.h"

namespace Shader::Optimization::Test {
namespace {

// One uniform block with a ballot whose mask is read as two words.
struct BallotProgram : ProgramFixture {
    BallotProgram() : ProgramFixture{1} {
        IREmitter ir = At(0);
        const U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex);
        // Odd lanes vote true. The condition differs between lanes, but the block itself is
        // reached by all of them, which is what makes it uniform.
        const U1 odd = ir.IEqual(ir.BitwiseAnd(index, ir.Imm32(1u)), ir.Imm32(1u));
        ir.DebugPrint("lo", {ir.CompositeExtract(ir.UnpackUint2x32(ir.Ballot(odd)), 0)});
        program.syntax_list = {BlockNode(At(0).block), ReturnNode()};
    }
};

TEST(Wave64Lowering, ExchangeAreaSizes) {
    struct Case {
        const char* name;
        ComputeStage compute;
        HwStage stage;
        u32 extra; // 0: not lowered
    };
    // The area starts at the guest's size rounded up to 8 and has one 4-byte word per host
    // subgroup of a full 64-lane wave. 100 bytes round to 104, two subgroups of 32 need 8 more,
    // and `extra` is what goes beyond 100, so 12. 96 invocations count as two waves, 2 x 8 = 16. A
    // partial wave gets a full share: 32 invocations with subgroups of 8 still take eight words,
    // 32 bytes.
    const Case cases[]{
        {"8x8, subgroup 32, 100 bytes", {8, 8, 32, 100}, HwStage::Cs, 104 + 8 - 100},
        {"96x1, subgroup 32", {96, 1, 32, 0}, HwStage::Cs, 16},
        {"8x8, subgroup 8, 100 bytes", {8, 8, 8, 100}, HwStage::Cs, 104 + 32 - 100},
        {"32x1, subgroup 8", {32, 1, 8, 64}, HwStage::Cs, 32},
        {"40x1, subgroup 16", {40, 1, 16, 4}, HwStage::Cs, 8 + 16 - 4},
        {"32x1, subgroup 32: one subgroup", {32, 1, 32, 0}, HwStage::Cs, 0},
        {"8x8, subgroup 64", {8, 8, 64, 0}, HwStage::Cs, 0},
        {"8x8, subgroup size unknown", {8, 8, 0, 0}, HwStage::Cs, 0},
        {"not compute", {8, 8, 32, 0}, HwStage::Fs, 0},
    };
    for (const Case& c : cases) {
        BallotProgram f;
        f.info.stage = c.stage;
        LowerWave64BallotPass(f.program, c.compute.runtime, c.compute.profile);
        EXPECT_EQ(f.info.extra_shared_memory, c.extra) << c.name;
        // One exchange has two barriers: the first lets all subgroups finish writing before any
        // reads, the second lets all finish reading before later writes to the area.
        EXPECT_EQ(Count(f.program, Opcode::Barrier), c.extra ? 2u : 0u) << c.name;
    }
}

// Guest shared memory that moved to a storage buffer leaves workgroup memory to the exchange,
// which then starts at 0 and is all the workgroup memory there is.
TEST(Wave64Lowering, ExchangeAloneWhenSharedMemoryMovedToABuffer) {
    BallotProgram f;
    BufferResource in_buffer;
    in_buffer.buffer_type = BufferType::SharedMemory;
    f.info.buffers.push_back(in_buffer);
    // 40960 is already a multiple of 8, so it would show up unchanged as the base of the exchange
    // if the guest's shared memory still lay in front of it.
    const ComputeStage compute{8, 8, 8, 40960};
    LowerWave64BallotPass(f.program, compute.runtime, compute.profile);
    // Eight words for the eight subgroups of one wave, with nothing added for rounding.
    EXPECT_EQ(f.info.extra_shared_memory, 32u);
    const std::string text = f.Text();
    EXPECT_NE(text.find("IAdd32 #0, %"), std::string::npos) << text;
    EXPECT_EQ(text.find("#40960"), std::string::npos) << text;
}

TEST(Wave64Lowering, BallotExchangeCode) {
    struct Case {
        u32 subgroup_size;
        const char* expected;
    };
    // Take invocation 37. With subgroups of 32 it is in subgroup 37 >> 5 = 1 and writes its ballot
    // word at 104 + 4 = 108; its wave is 1 >> 1 = 0, so it reads from 104. With subgroups of 8 it
    // is in subgroup 4, writes at 104 + 16 = 120 and reads from 104 again. Two words are fetched
    // by one 64-bit load, which relies on the base being a multiple of 8.
    const Case cases[]{
        {32, "Block $0 predecessors []\n"
             "%2     = GetAttributeU32 LocalInvocationIndex, #0 (uses: 1)\n"
             "%3     = BitwiseAnd32 %2, #1 (uses: 1)\n"
             "%4     = IEqual32 %3, #1 (uses: 1)\n"
             "%5     = GetAttributeU32 LocalInvocationIndex, #0 (uses: 1)\n"
             "%6     = ShiftRightLogical32 %5, #5 (uses: 2)\n"
             "%7     = ShiftLeftLogical32 %6, #2 (uses: 1)\n"
             "%8     = IAdd32 #104, %7 (uses: 1)\n"
             "%9     = ShiftRightLogical32 %6, #1 (uses: 1)\n"
             "%10    = ShiftLeftLogical32 %9, #3 (uses: 1)\n"
             "%11    = IAdd32 #104, %10 (uses: 1)\n"
             "%12    = Ballot %4 (uses: 1)\n"
             "%13    = UnpackUint2x32 %12 (uses: 1)\n"
             "%14    = CompositeExtractU32x2 %13, #0 (uses: 1)\n"
             "         WriteSharedU32 %8, %14\n"
             "         Barrier\n"
             "%15    = LoadSharedU64 %11 (uses: 1)\n"
             "         Barrier\n"
             "%16    = UnpackUint2x32 %15 (uses: 1)\n"
             "%17    = CompositeExtractU32x2 %16, #0 (uses: 1)\n"},
        {8, "Block $0 predecessors []\n"
            "%2     = GetAttributeU32 LocalInvocationIndex, #0 (uses: 1)\n"
            "%3     = BitwiseAnd32 %2, #1 (uses: 1)\n"
            "%4     = IEqual32 %3, #1 (uses: 1)\n"
            "%5     = GetAttributeU32 LocalInvocationIndex, #0 (uses: 1)\n"
            "%6     = ShiftRightLogical32 %5, #3 (uses: 2)\n"
            "%7     = ShiftLeftLogical32 %6, #2 (uses: 1)\n"
            "%8     = IAdd32 #104, %7 (uses: 1)\n"
            "%9     = ShiftRightLogical32 %6, #3 (uses: 1)\n"
            "%10    = ShiftLeftLogical32 %9, #5 (uses: 1)\n"
            "%11    = IAdd32 #104, %10 (uses: 8)\n"
            "%12    = Ballot %4 (uses: 1)\n"
            "%13    = UnpackUint2x32 %12 (uses: 1)\n"
            "%14    = CompositeExtractU32x2 %13, #0 (uses: 1)\n"
            "         WriteSharedU32 %8, %14\n"
            "         Barrier\n"},
    };
    for (const Case& c : cases) {
        BallotProgram f;
        const ComputeStage compute{8, 8, c.subgroup_size, 100};
        LowerWave64BallotPass(f.program, compute.runtime, compute.profile);
        const std::string text = f.Text();
        // Only the start is compared. For subgroups of 8 the listed text ends at the first
        // barrier, and the counts below cover what follows.
        EXPECT_TRUE(text.starts_with(c.expected)) << c.subgroup_size << "\n" << text;
        if (c.subgroup_size == 8) {
            // Eight parts, each a 32-bit load placed at 8 times its subgroup.
            EXPECT_EQ(Count(f.program, Opcode::LoadSharedU32), 8u);
            EXPECT_NE(text.find("ShiftLeftLogical64 %"), std::string::npos);
            // The last of the eight parts belongs to subgroup 7 of the wave and is moved up by 7 x
            // 8 = 56 bits.
            EXPECT_NE(text.find(", #56 (uses: 1)"), std::string::npos) << text;
        }
    }
}

// Each lane reading its own bit of a ballot needs nothing from the other subgroups.
TEST(Wave64Lowering, BallotReadOnlyLaneByLaneIsLeftAlone) {
    ProgramFixture f{1};
    IREmitter ir = f.At(0);
    const U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex);
    // The ballot goes straight into InverseBallot, so each lane gets back the bit it put in,
    // whatever the size of the subgroup.
    const U1 own = ir.InverseBallot(ir.Ballot(ir.IEqual(index, ir.Imm32(3u))));
    ir.DebugPrint("own", {ir.Select(own, ir.Imm32(1u), ir.Imm32(0u))});
    f.program.syntax_list = {BlockNode(f[0]), ReturnNode()};
    const ComputeStage compute{8, 8, 32, 0};
    LowerWave64BallotPass(f.program, compute.runtime, compute.profile);
    EXPECT_EQ(Count(f.program, Opcode::Barrier), 0u);
    // The instruction must still be there: the pass neither exchanges the ballot nor replaces it
    // with something else.
    EXPECT_EQ(Count(f.program, Opcode::InverseBallot), 1u);
    EXPECT_EQ(f.info.extra_shared_memory, 0u);
}

// 0 -> 1 (then) -> 2; a ballot, a lane read and a first-lane read in the then-block, a ballot after
// the if. A first-lane read outside uniform blocks keeps the host's meaning without a warning.
TEST(Wave64Lowering, OnlyUniformBlocksAreLoweredOthersWarn) {
    struct Case {
        const char* name;
        U1 (*cond)(IREmitter&);
        bool lowered;
    };
    const Case cases[]{
        {"if on the lane id", [](IREmitter& ir) { return ir.IEqual(ir.LaneId(), ir.Imm32(1u)); },
         false},
        {"if on user data",
         [](IREmitter& ir) { return ir.IEqual(ir.GetUserData(ScalarReg{4}), ir.Imm32(1u)); }, true},
    };
    for (const Case& c : cases) {
        ProgramFixture f{3, {{0, 1}, {0, 2}, {1, 2}}};
        IREmitter entry = f.At(0);
        const U1 cond = c.cond(entry);
        IREmitter then = f.At(1);
        const U1 bit = then.IEqual(then.GetUserData(ScalarReg{0}), then.Imm32(2u));
        then.DebugPrint("lo", {then.CompositeExtract(then.UnpackUint2x32(then.Ballot(bit)), 0)});
        then.DebugPrint("r", {then.ReadLane(then.GetUserData(ScalarReg{1}), then.Imm32(5u))});
        then.DebugPrint("f", {then.ReadFirstLane(then.GetUserData(ScalarReg{1}))});
        IREmitter after = f.At(2);
        after.DebugPrint("lo", {after.CompositeExtract(after.UnpackUint2x32(after.Ballot(bit)), 0)});
        f.program.syntax_list = {BlockNode(f[0]), IfNode(cond, f[1], f[2]), BlockNode(f[1]),
                                 EndIfNode(f[2]), BlockNode(f[2]), ReturnNode()};
        const ComputeStage compute{8, 8, 32, 0};
        // The warnings go to stderr, so it is captured around the pass and searched afterwards.
        testing::internal::CaptureStderr();
        LowerWave64BallotPass(f.program, compute.runtime, compute.profile);
        const std::string log = testing::internal::GetCapturedStderr();
        // Each lowered operation brings two barriers. Under the user data condition all four are
        // lowered, the ballot, ReadLane and ReadFirstLane in the then-block and the ballot after
        // the if, giving 8. Under the lane id only the last one is, giving 2.
        EXPECT_EQ(Count(f.program, Opcode::Barrier), c.lowered ? 8u : 2u) << c.name;
        EXPECT_EQ(log.find("ReadFirstLane instruction"), std::string::npos) << log;
        // True only when both warnings are in the log, one for the ballot and one for ReadLane.
        const bool warned = log.find("Ballot instruction in non uniform control flow") !=
                                std::string::npos &&
                            log.find("ReadLane instruction in non uniform control flow") !=
                                std::string::npos;
        EXPECT_EQ(warned, !c.lowered) << c.name << "\n" << log;
    }
}

// The mask of lower lanes counts bits of a ballot: one made in a divergent if stays in the host
// subgroup's numbering, so the mask that meets it keeps that numbering too; after the if the
// ballot is the wave's, and so is the mask.
TEST(Wave64Lowering, LowerLaneMasksKeepTheNumberingOfTheBallotTheyMeet) {
    ProgramFixture f{3, {{0, 1}, {0, 2}, {1, 2}}};
    IREmitter entry = f.At(0);
    // Only lane 1 of a subgroup enters the if, so block 1 is not uniform, while block 2 is reached
    // by all lanes again.
    const U1 cond = entry.IEqual(entry.LaneId(), entry.Imm32(1u));
    // Emits the usual way to count the lower lanes that voted true: the ballot's low word, masked
    // with the bits below the own lane, then a bit count. It is right only if ballot and mask
    // number the lanes alike.
    const auto count_below = [](IREmitter& ir) {
        const U1 bit = ir.IEqual(ir.GetUserData(ScalarReg{0}), ir.Imm32(2u));
        const U32 word{ir.CompositeExtract(ir.UnpackUint2x32(ir.Ballot(bit)), 0)};
        const U32 below = ir.GetAttributeU32(IR::Attribute::SubgroupLtMask, 0);
        ir.DebugPrint("n", {ir.BitCount(ir.BitwiseAnd(word, below))});
    };
    IREmitter then = f.At(1);
    count_below(then);
    IREmitter after = f.At(2);
    count_below(after);
    f.program.syntax_list = {BlockNode(f[0]), IfNode(cond, f[1], f[2]), BlockNode(f[1]),
                             EndIfNode(f[2]), BlockNode(f[2]), ReturnNode()};
    // With subgroups of 8 the two numberings differ for most lanes: invocation 10 is lane 2 of its
    // host subgroup but lane 10 of the wave.
    const ComputeStage compute{8, 8, 8, 0};
    testing::internal::CaptureStderr();
    LowerWave64BallotPass(f.program, compute.runtime, compute.profile);
    // The log is not examined, but the call is needed: it ends the capture, and gtest allows only
    // one capture of stderr at a time.
    testing::internal::GetCapturedStderr();
    // Counts the reads of the host's own mask that are left in a block. A mask turned to the
    // wave's numbering is computed instead and no longer appears as this attribute.
    const auto lane_masks = [](IR::Block* block) {
        u32 count = 0;
        for (const Inst& inst : *block) {
            // The opcode is tested first, so argument 0 is read as an attribute only where it is
            // one. The result of the test adds 0 or 1.
            count += inst.GetOpcode() == Opcode::GetAttributeU32 &&
                     inst.Arg(0).Attribute() == IR::Attribute::SubgroupLtMask;
        }
        return count;
    };
    EXPECT_EQ(lane_masks(f[1]), 1u);
    EXPECT_EQ(lane_masks(f[2]), 0u);
}

TEST(Wave64Lowering, BlocksInsideLoopsAreNeverUniform) {
    // Block 1 is its own header and continue block, with an edge back to itself.
    ProgramFixture f{3, {{0, 1}, {1, 1}, {1, 2}}};
    IREmitter body = f.At(1);
    // Nothing here varies by lane, neither this bit nor the constant repeat condition. The loop
    // alone keeps the block from being lowered, unlike the shared-memory barriers, which are
    // placed in uniform loops too.
    const U1 bit = body.IEqual(body.GetUserData(ScalarReg{0}), body.Imm32(2u));
    body.DebugPrint("lo", {body.CompositeExtract(body.UnpackUint2x32(body.Ballot(bit)), 0)});
    f.program.syntax_list = {BlockNode(f[0]), LoopNode(f[1], f[1], f[2]), BlockNode(f[1]),
                             RepeatNode(U1{Value{true}}, f[1], f[2]), BlockNode(f[2]), ReturnNode()};
    const ComputeStage compute{8, 8, 32, 0};
    testing::internal::CaptureStderr();
    LowerWave64BallotPass(f.program, compute.runtime, compute.profile);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(f.program, Opcode::Barrier), 0u);
    EXPECT_NE(log.find("Ballot instruction in non uniform control flow"), std::string::npos);
}

// Every lane operation over a whole workgroup: run as GCN runs it (one 64-lane wave at a time)
// before lowering, and as the host runs it (subgroups of S lanes) after; the results must agree
// for every invocation.
TEST(Wave64Lowering, WorkgroupsSeeTheirWaveOnEveryHostSubgroupSize) {
    for (const u32 subgroup_size : {8u, 16u, 32u}) {
        // One full wave, two full waves, a single partial wave, and a full wave followed by a
        // half-filled one.
        for (const u32 invocations : {64u, 128u, 40u, 96u}) {
            ProgramFixture f{1};
            IREmitter ir = f.At(0);
            const U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex);
            // Per-invocation bits that differ between the subgroups of a wave.
            const U32 mixed = ir.IMul(index, ir.Imm32(0x9E3779B1u));
            // Bit 13 of the product gives a vote that does not simply repeat every few lanes. With
            // a plain odd/even pattern all full subgroups would have the same ballot word, and
            // parts put in the wrong place would go unnoticed.
            const U1 bit = ir.IEqual(ir.BitwiseAnd(ir.ShiftRightLogical(mixed, ir.Imm32(13u)),
                                                   ir.Imm32(1u)),
                                     ir.Imm32(1u));
            const Value mask = ir.UnpackUint2x32(ir.Ballot(bit));
            ir.DebugPrint("lo", {ir.CompositeExtract(mask, 0)});
            ir.DebugPrint("hi", {ir.CompositeExtract(mask, 1)});
            // The lane read must exist in every wave, the partial last one included. 40
            // invocations give lane 37 of 0 to 39; 96 leave 32 in the second wave and give lane
            // 29. Where the waves are full, lane 40 lies outside the first subgroup for all three
            // sizes.
            const u32 lane = invocations % 64 == 0 ? 40 : invocations % 64 - 3;
            ir.DebugPrint("read", {ir.ReadLane(mixed, ir.Imm32(lane))});
            ir.DebugPrint("first", {ir.ReadFirstLane(ir.IAdd(mixed, ir.Imm32(5u)))});
            ir.DebugPrint("lane", {ir.LaneId()});
            ir.DebugPrint("lt0", {ir.GetAttributeU32(IR::Attribute::SubgroupLtMask, 0)});
            ir.DebugPrint("lt1", {ir.GetAttributeU32(IR::Attribute::SubgroupLtMask, 1)});
            // The mask as a whole: its count, its first lane, and each lane's bit of it moved up
            // one lane.
            const U1 high = ir.IGreaterThan(index, ir.Imm32(36u), false);
            ir.DebugPrint("count", {ir.BitCount(ir.Ballot(bit))});
            ir.DebugPrint("lsb", {ir.BallotFindLsb(ir.Ballot(high))});
            // The shift gives each lane the vote of the lane below it, and at a boundary that vote
            // was cast in another subgroup: lane 32 needs the bit of lane 31. Such an
            // InverseBallot cannot be left alone as one on an unchanged ballot can.
            const U1 below = ir.InverseBallot(
                IR::U64{ir.ShiftLeftLogical(ir.Ballot(bit), ir.Imm32(1u))});
            ir.DebugPrint("below", {ir.Select(below, ir.Imm32(1u), ir.Imm32(0u))});
            f.program.syntax_list = {BlockNode(f[0]), ReturnNode()};
            // The reference run has to come first, because the pass changes this same block in
            // place.
            const auto wave = RunLockstep(*f[0], {invocations, 64});
            // 36 bytes of shared memory are not a multiple of 8, so the exchange also has to work
            // from a rounded base, here 40.
            const ComputeStage compute{invocations, 1, subgroup_size, 36};
            LowerWave64BallotPass(f.program, compute.runtime, compute.profile);
            const auto host = RunLockstep(*f[0], {invocations, subgroup_size});
            // An ASSERT, since the loop below indexes `host` by the size of `wave`.
            ASSERT_EQ(host.size(), wave.size());
            // In the order of the DebugPrint calls above, because the results are matched by
            // position. A print added or moved has to be added or moved here as well.
            const char* names[]{"lo",  "hi",    "read",  "first", "lane",
                                "lt0", "lt1",   "count", "lsb",   "below"};
            for (std::size_t p = 0; p < wave.size(); ++p) {
                EXPECT_EQ(host[p], wave[p]) << names[p] << " with subgroups of " << subgroup_size
                                            << ", " << invocations << " invocations";
            }
            if (invocations == 64 && subgroup_size == 32) {
                // Result 6 is "lt1", the high word of the lower-lane mask. For lane 37 of the wave
                // it covers lanes 32 to 36, five bits, 0x1F. This fixed value guards against both
                // runs agreeing on something wrong.
                EXPECT_EQ(host[6][37], 0x1Fu);
            }
            // The block went in as SSA, and the code added by the lowering must keep it valid in
            // that form.
            EXPECT_TRUE(ValidateProgram(f.program, IrForm::Ssa).empty());
        }
    }
}

} // namespace
} // namespace Shader::Optimization::Test
