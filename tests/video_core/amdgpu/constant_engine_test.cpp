/*
 * Drives the command processor's constant and draw engines with hand-built packet streams, then
 * checks constant RAM, dumped memory, the two counters and the log. Builders append packets to a
 * constant buffer (ccb) and a draw buffer (dcb); the fixture submits the pair, waits for the GPU
 * thread to go idle and only then reads results. Progress shows through one word of constant RAM:
 * packets overwrite it, and a draw's recorded line carries the value it had at that moment. That
 * RAM is static and outlives a fixture, so it must be cleared before a run that counts on zero.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/video_core/amdgpu/cp_test.h"

namespace {

using namespace AmdGpu;
using namespace orvex::test;
using Op = PM4ItOpcode;
using Lines = std::vector<std::string>;
using Seen = std::vector<u32>;

auto& heap = Liverpool::ConstantEngine::constants_heap;

// The constant word every draw below reports.
constexpr u32 WatchedOffset = 0x100;

// The offset is in bytes, although the data that follows it is whole words.
Pm4Stream& WriteRam(Pm4Stream& s, u32 offset, std::initializer_list<u32> words) {
    std::vector<u32> body{offset};
    body.insert(body.end(), words);
    return s.Packet(Op::WriteConstRam, body);
}
Pm4Stream& DumpRam(Pm4Stream& s, u32 offset, u32 dwords, u64 address) {
    return s.Packet(Op::DumpConstRam, {offset, dwords, Lo(address), Hi(address)});
}
Pm4Stream& IncrementCe(Pm4Stream& s, u32 times = 1) {
    for (u32 i = 0; i < times; ++i) {
        s.Packet(Op::IncrementCeCounter, {0});
    }
    return s;
}
// Holds the constant engine until De - Ce, taken as a u32, is below diff. With Ce 1 and De 0 the
// result is 0xFFFFFFFF, so a diff of 1 holds; once De is 1 the result is 0 and it passes. A diff
// of 0 is a case apart and passes at once.
Pm4Stream& WaitDiff(Pm4Stream& s, u32 diff) {
    return s.Packet(Op::WaitOnDeCounterDiff, {diff});
}
Pm4Stream& IncrementDe(Pm4Stream& s, u32 times = 1) {
    for (u32 i = 0; i < times; ++i) {
        s.Packet(Op::IncrementDeCounter, {0});
    }
    return s;
}
// Holds the draw engine while the constant engine is not ahead of it. It also goes on when the
// constant engine has no packets left or is stuck, so a draw after it may run with Ce at or below
// De.
Pm4Stream& WaitCe(Pm4Stream& s) {
    return s.Packet(Op::WaitOnCeCounter, {0});
}
Pm4Stream& Draw(Pm4Stream& s) {
    return s.Packet(Op::DrawIndexAuto, {3, 2});
}

// Takes a byte offset and does no range check; the last whole word of the RAM is at 0xBFFC.
u32 HeapWord(u32 offset) {
    u32 word;
    std::memcpy(&word, heap.data() + offset, sizeof(word));
    return word;
}

class ConstantEngine : public ::testing::Test {
protected:
    void SetUp() override {
        heap.fill(0);
        // Runs on the GPU thread at the draw: how far the constant engine had got.
        rasterizer.draw_suffix = [] { return fmt::format("@{}", HeapWord(WatchedOffset)); };
        cp.liverpool->BindRasterizer(&rasterizer);
    }
    // Runs the submission; returns the watched word each draw saw.
    Seen Run(const Pm4Stream& dcb, const Pm4Stream& ccb) {
        // Returns only after the GPU thread is idle, so the record and the counters no longer
        // change when they are read.
        cp.Run(dcb, ccb.Span());
        Seen seen;
        // Take also empties the record, so a second Run in the same test reports its own draws
        // only.
        for (const std::string& line : rasterizer.Take()) {
            if (line.starts_with("Draw(")) {
                // The number after '@' comes from draw_suffix: a line ending in "@7" yields 7.
                seen.push_back(static_cast<u32>(std::stoul(line.substr(line.find('@') + 1))));
            }
        }
        return seen;
    }
    u32 Ce() const {
        return cp.liverpool->ce_count;
    }
    u32 De() const {
        return cp.liverpool->de_count;
    }

    // Declared before cp so that it is destroyed after it: the command processor holds a pointer
    // to this rasterizer while its GPU thread may still run.
    RecordingRasterizer rasterizer;
    CommandProcessorHarness cp;
};

TEST_F(ConstantEngine, WrittenConstantsAreDumpedToMemory) {
    rasterizer.record_drains = true;
    // The third word lies just past the two dumped ones and must keep 0xEE.
    std::array<u32, 3> target{0, 0, 0xEE};
    Pm4Stream ccb, dcb;
    WriteRam(ccb, 0x100, {0xA1, 0xB2});
    IncrementCe(ccb);
    DumpRam(ccb, 0x100, 2, AddressOf(target.data()));
    dcb.Filler();
    cp.Run(dcb, ccb.Span());
    EXPECT_EQ(target, (std::array<u32, 3>{0xA1, 0xB2, 0xEE}));
    EXPECT_EQ(Ce(), 1u);
    EXPECT_EQ(De(), 0u);
    // The whole record is compared, so an extra, absent or reordered drain fails the test.
    EXPECT_EQ(rasterizer.Take(),
              (Lines{"Drain(256,ProcessCeUpdate)", "Drain(259,Process)", "WaitDeferredSignals"}));
}

// The draw engine's second wait runs the constant engine past its wait on the difference.
TEST_F(ConstantEngine, TheEnginesTakeTurnsByTheirCounters) {
    Pm4Stream ccb, dcb;
    WriteRam(ccb, WatchedOffset, {1});
    IncrementCe(ccb);
    WaitDiff(ccb, 1);
    WriteRam(ccb, WatchedOffset, {2});
    IncrementCe(ccb);
    // Ce is 1 and De 0 here, so the first draw goes ahead and reports 1. The increment after it
    // makes them equal, which holds the second wait until the constant engine has written 2 and
    // counted again.
    WaitCe(dcb);
    Draw(dcb);
    IncrementDe(dcb);
    WaitCe(dcb);
    Draw(dcb);
    IncrementDe(dcb);
    EXPECT_EQ(Run(dcb, ccb), (Seen{1, 2}));
    EXPECT_EQ(Ce(), 2u);
    EXPECT_EQ(De(), 2u);

    // Through a nested constant buffer: it waits, and its caller resumes it.
    Pm4Stream inner, outer;
    WriteRam(inner, WatchedOffset, {4});
    IncrementCe(inner);
    WaitDiff(inner, 1);
    WriteRam(inner, WatchedOffset, {6});
    IncrementCe(inner);
    outer.Packet(Op::IndirectBufferConst,
                 {Lo(inner.Address()), Hi(inner.Address()), static_cast<u32>(inner.Size())});
    // The same draw buffer can be used again because the counters start from zero with the new
    // submission.
    EXPECT_EQ(Run(dcb, outer), (Seen{4, 6}));
}

TEST_F(ConstantEngine, DifferencesWrapInUnsignedArithmetic) {
    // The constant engine ahead by k: it waits for every difference word up to 2^32 - k.
    struct Ahead {
        u32 k, diff;
        Seen seen;
    } ahead[] = {
        {1, 1, {0, 7}},
        {1, 0xFFFFFFFF, {0, 7}},
        {3, 0xFFFFFFFD, {0, 7}},
        {3, 0xFFFFFFFE, {7, 7}},
    };
    for (const Ahead& c : ahead) {
        Pm4Stream ccb, dcb;
        IncrementCe(ccb, c.k);
        WaitDiff(ccb, c.diff);
        WriteRam(ccb, WatchedOffset, {7});
        // Leaves the draw engine one behind. With k = 3, De is 2, so its wait passes while the
        // constant engine is still held, and the first draw reports 0. The next increment brings
        // De - Ce to 0 and frees the write of 7 for the second draw.
        IncrementDe(dcb, c.k - 1);
        WaitCe(dcb);
        Draw(dcb);
        IncrementDe(dcb);
        WaitCe(dcb);
        Draw(dcb);
        heap.fill(0);
        EXPECT_EQ(Run(dcb, ccb), c.seen) << c.k << " " << c.diff;
    }
    // The draw engine ahead by k: the wait passes exactly when the difference word is above k.
    struct Behind {
        u32 k, diff;
        Seen seen;
    } behind[] = {
        {1, 1, {0}},
        {1, 2, {9}},
        {5, 5, {0}},
        {5, 6, {9}},
    };
    for (const Behind& c : behind) {
        Pm4Stream ccb, dcb;
        IncrementCe(ccb);
        WaitDiff(ccb, 0xFFFFFFFF); // holds until the draw engine has counted
        WaitDiff(ccb, c.diff);
        WriteRam(ccb, WatchedOffset, {9});
        IncrementCe(ccb);
        // Ce is 1 by now, so k + 1 counts put the draw engine ahead by exactly k. For k = 5, De -
        // Ce is 6 - 1 = 5: a word of 5 holds and a word of 6 passes.
        IncrementDe(dcb, c.k + 1);
        WaitCe(dcb);
        Draw(dcb);
        heap.fill(0);
        // GoogleTest allows one stderr capture at a time, so each pass must collect its own before
        // the next begins.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Run(dcb, ccb), c.seen) << c.k << " " << c.diff;
        const std::string err = testing::internal::GetCapturedStderr();
        // A wait the draw engine can no longer satisfy is given up, never spun on.
        const bool stuck = c.seen[0] == 0;
        EXPECT_EQ(err.find("wait abandoned") != std::string::npos, stuck) << err;
        EXPECT_EQ(err.find("released") != std::string::npos, stuck) << err;
    }
}

TEST_F(ConstantEngine, WaitsThatCouldNeverPassDoNotHoldTheGpuThread) {
    // A difference of 0 is always reached.
    Pm4Stream zero, dcb;
    // No unsigned difference is below 0, so by subtraction alone this wait would hold for good.
    WaitDiff(zero, 0);
    WriteRam(zero, WatchedOffset, {5});
    Draw(dcb);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(dcb, zero), (Seen{5}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The draw command buffer ends with the constant engine still waiting: it is released.
    heap.fill(0);
    Pm4Stream waiting;
    IncrementCe(waiting);
    WaitDiff(waiting, 1);
    WriteRam(waiting, WatchedOffset, {3});
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(dcb, waiting), (Seen{0}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("The constant engine still waits on the draw-engine counter at the end of "
                       "its draw command buffer (CE 1, DE 0); released"),
              std::string::npos)
        << err;
    // Released means the rest of the constant buffer is dropped, not run late: the write of 3
    // never lands.
    EXPECT_EQ(HeapWord(WatchedOffset), 0u);
    EXPECT_TRUE(cp.liverpool->IsGpuIdle());

    // Without a constant buffer the draw engine's wait passes at once.
    Pm4Stream alone;
    IncrementDe(alone);
    WaitCe(alone);
    Draw(alone);
    EXPECT_EQ(Run(alone, Pm4Stream{}), (Seen{0}));
}

TEST_F(ConstantEngine, WritesAndDumpsStopAtTheEndOfTheConstantRam) {
    std::array<u32, 4> target{0xEE, 0xEE, 0xEE, 0xEE};
    Pm4Stream ccb, dcb;
    // 0xBFF8 + 16 bytes is 0xC008, 8 past the end at 0xC000, so the words 1 and 2 land and 3 and 4
    // are dropped.
    WriteRam(ccb, 0xBFF8, {1, 2, 3, 4});
    DumpRam(ccb, 0xBFF8, 4, AddressOf(target.data()));
    WriteRam(ccb, 0xFFFF, {5});
    // Starts exactly at the end, so nothing is copied and target[0] keeps the 1 from the dump
    // before.
    DumpRam(ccb, 0xC000, 1, AddressOf(target.data()));
    dcb.Filler();
    testing::internal::CaptureStderr();
    cp.Run(dcb, ccb.Span());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(HeapWord(0xBFF8), 1u);
    EXPECT_EQ(HeapWord(0xBFFC), 2u);
    EXPECT_EQ(target, (std::array<u32, 4>{1, 2, 0xEE, 0xEE}));
    for (const char* line : {
             "WriteConstRam of 16 bytes at constant RAM offset 0xbff8 passes its end (0xc000 "
             "bytes); 8 bytes dropped",
             "DumpConstRam of 16 bytes at constant RAM offset 0xbff8 passes its end (0xc000 "
             "bytes); 8 bytes dropped",
             "WriteConstRam of 4 bytes at constant RAM offset 0xffff passes its end (0xc000 "
             "bytes); 4 bytes dropped",
             "DumpConstRam of 4 bytes at constant RAM offset 0xc000 passes its end (0xc000 "
             "bytes); 4 bytes dropped",
         }) {
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    }
}

TEST_F(ConstantEngine, EveryGraphicsTaskStartsBothCountersAtZero) {
    Pm4Stream inner, dcb;
    IncrementDe(inner);
    IncrementDe(dcb, 3);
    dcb.Packet(Op::IndirectBuffer,
               {Lo(inner.Address()), Hi(inner.Address()), static_cast<u32>(inner.Size())});
    Pm4Stream ccb;
    IncrementCe(ccb, 2);
    Run(dcb, ccb);
    // The outer buffers count De to 3 and Ce to 2, but the nested draw buffer runs as a task of
    // its own and clears both. What remains is its single increment, not 4 and 2.
    EXPECT_EQ(De(), 1u);
    EXPECT_EQ(Ce(), 0u);
}

TEST(ConstantEngineStops, OnlyTheConstantEnginesOwnPacketsMayStandInItsBuffer) {
    ExpectProbeStops({
        {"ccb_filler", "Unreachable code!\nInvalid PM4 type 2"},
        {"ccb_type0", "Unreachable code!\nInvalid PM4 type 0"},
        {"ccb_opcode_0x85", "Unreachable code!\nUnknown PM4 type 3 opcode 0x85 with count 1"},
    });
}

// Captures both streams by reference, so they must outlive the returned Submission. It only
// submits and does not wait for idle.
Submission WithConstants(const Pm4Stream& dcb, const Pm4Stream& ccb) {
    return [&](CommandProcessorHarness& cp) { cp.liverpool->SubmitGfx(dcb.Span(), ccb.Span()); };
}

TEST(ConstantEngineHostileStreams, IndirectBuffersNestNoDeeperThanTheLimit) {
    Pm4Stream self;
    self.Packet(Op::IndirectBufferConst, {0, 0, 0});
    IncrementCe(self);
    // Patched last, because the increment above changes the stream's size. The packet then points
    // at its own stream, so only the nesting limit ends the descent; the packet past it is skipped
    // and the child still exits with 0.
    self.words[1] = Lo(self.Address());
    self.words[2] = Hi(self.Address());
    self.words[3] = static_cast<u32>(self.Size());
    Pm4Stream ccb;
    ccb.Packet(Op::IndirectBufferConst,
               {Lo(self.Address()), Hi(self.Address()), static_cast<u32>(self.Size())});
    Pm4Stream dcb;
    dcb.Filler();
    const auto r = RunForkedSubmission(WithConstants(dcb, ccb));
    ASSERT_EQ(r.exit_code, 0) << DescribeChild(r);
    EXPECT_NE(r.err.find(fmt::format("IT_INDIRECT_BUFFER_CONST to {:#x} would nest indirect "
                                     "buffers 5 deep, past the 4 levels allowed; packet skipped",
                                     self.Address())),
              std::string::npos)
        << r.err;
}

TEST(ConstantEngineHostileStreams, PacketsNamingUnmappedMemoryStopNamingIt) {
    const u64 bad = UnmappedAddress;
    Pm4Stream dcb;
    dcb.Filler();
    Pm4Stream indirect, dump;
    // Sizes are in words here and in the dump, while the expected reasons give bytes: 4 words are
    // 16 and 2 words are 8.
    indirect.Packet(Op::IndirectBufferConst, {Lo(bad), Hi(bad), 4});
    DumpRam(dump, 0, 2, bad);
    ExpectSubmissionStops({
        {"indirect buffer", WithConstants(dcb, indirect),
         UnmappedReason("IT_INDIRECT_BUFFER_CONST", bad, 16)},
        {"dump", WithConstants(dcb, dump), UnmappedReason("IT_DUMP_CONST_RAM", bad, 8)},
    });
}

} // namespace
