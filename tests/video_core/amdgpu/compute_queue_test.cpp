#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/video_core/amdgpu/cp_test.h"

namespace {

using namespace AmdGpu;
using namespace orvex::test;
using Op = PM4ItOpcode;
using Id = Platform::InterruptId;
using Lines = std::vector<std::string>;

// WRITE_DATA of `data` to `address` (destination select 5, memory).
void WriteData(Pm4Stream& s, u64 address, const std::vector<u32>& data) {
    // The packet is a header, these three words and the data, so n data words make a stream of n +
    // 4 words.
    std::vector<u32> body{5u << 8, Lo(address), Hi(address)};
    body.insert(body.end(), data.begin(), data.end());
    s.Packet(Op::WriteData, body);
}

// Shared setup for tests that run in this process. Virtual queue 0 is the graphics queue, so rings
// are numbered from 1.
class ComputeQueue : public ::testing::Test {
protected:
    void TearDown() override {
        // The setting is global to the process, so a value left by one test would carry over into
        // the next.
        runtime_disabled_optimizations.store(0);
    }
    void Bind() {
        cp.liverpool->BindRasterizer(&rasterizer);
    }
    // Maps rings up to virtual queue `vqid`, each `size` words with its read pointer in low memory.
    u32 MapRings(u32 vqid, u32 size = 256, u32 pipe_id = 0) {
        // Maps only the rings that are still lacking, and relies on the harness handing out ids in
        // order from 1. The size and pipe apply just to rings mapped by this call: MapRings(3)
        // after MapRings(1) adds rings 2 and 3 and leaves ring 1 as it was.
        while (mapped < vqid) {
            cp.MapRing(0x1000, ReadPointer(mapped + 1), size, pipe_id);
            ++mapped;
        }
        return vqid;
    }
    u32* ReadPointer(u32 vqid) const {
        // Each ring has its own 32-bit slot at four times its id, so ring 3 uses offset 12 and the
        // slot at 0 stays free.
        return low.As<u32>(4 * vqid);
    }
    Lines RunAndTake(u32 vqid, const Pm4Stream& s) {
        cp.RunAsc(vqid, s.Span());
        return rasterizer.Take();
    }

    // Declared before the harness because members are destroyed in reverse order: the command
    // processor goes first, while the read pointers and the rasterizer it refers to still exist.
    const LowMemory low{4096};
    u32 mapped = 0;
    RecordingRasterizer rasterizer;
    CommandProcessorHarness cp;
};

// The first span holds just the packet header. It counts as consumed, moving the read pointer to
// 1, yet nothing is written until the other four words arrive.
TEST_F(ComputeQueue, APacketCutByTheRingEndIsCompletedByTheNextSpan) {
    const u32 vqid = MapRings(1);
    std::array<u32, 2> target{};
    Pm4Stream s;
    WriteData(s, AddressOf(target.data()), {0xABCD}); // five words
    cp.RunAsc(vqid, s.Span().first(1));
    EXPECT_EQ(*ReadPointer(vqid), 1u);
    EXPECT_EQ(target[0], 0u);
    cp.RunAsc(vqid, s.Span().subspan(1));
    EXPECT_EQ(*ReadPointer(vqid), 5u);
    EXPECT_EQ(target[0], 0xABCDu);
    // The word after the target guards against the joined packet copying too much.
    EXPECT_EQ(target[1], 0u);
}

TEST_F(ComputeQueue, TheReadPointerAdvancesModuloTheRingSize) {
    // Ten words from position 250 reach 260, which wraps to 4 in a ring of 256.
    const u32 vqid = MapRings(1, 256);
    *ReadPointer(vqid) = 250;
    Pm4Stream s;
    s.Packet(Op::Nop, {0, 0, 0, 0, 0, 0, 0, 0, 0}); // ten words
    cp.RunAsc(vqid, s.Span());
    EXPECT_EQ(*ReadPointer(vqid), 4u);
}

// Each packet is data_words + 4 words long and the spans add up to that: 1500 + 4 = 700 + 804, and
// 6 + 4 = 3 + 3 + 4. The last case has 0x3FFF - 2 data words, which gives the largest count that
// the 14-bit header field can hold, and its 16385 words arrive as 1 + 0x2000 + 0x2000.
TEST_F(ComputeQueue, CutPacketsLongerThanTheUsualStashAndCutTwiceInARow) {
    struct Case {
        u32 data_words;
        std::vector<u32> spans; // words of each doorbell span
    } cases[] = {
        {1500, {700, 804}},
        {6, {3, 3, 4}},
        {0x3FFF - 2, {1, 0x2000, 0x2000}},
    };
    for (const Case& c : cases) {
        // One word more than the data, kept at 0 to catch a copy that runs past its end.
        std::vector<u32> target(c.data_words + 1, 0);
        std::vector<u32> data(c.data_words);
        for (u32 i = 0; i < c.data_words; ++i) {
            data[i] = 0x1000 + i;
        }
        Pm4Stream s;
        WriteData(s, AddressOf(target.data()), data);
        // Takes a new ring for each case, so its read pointer starts at 0. The ring is larger than
        // the longest packet, so the pointer never wraps and can be compared with `at` directly.
        const u32 vqid = MapRings(mapped + 1, 0x10000);
        u32 at = 0;
        for (const u32 words : c.spans) {
            cp.RunAsc(vqid, s.Span().subspan(at, words));
            at += words;
            EXPECT_EQ(*ReadPointer(vqid), at) << c.data_words;
        }
        // Guards the table itself: spans that did not cover the whole stream would leave the
        // packet unfinished.
        ASSERT_EQ(at, s.Size());
        EXPECT_EQ(std::vector<u32>(target.begin(), target.end() - 1), data) << c.data_words;
        EXPECT_EQ(target.back(), 0u);
    }
}

// The copy is folded into the dispatch only if it writes exactly the three group counts of a
// dispatch later in the same stream. The recorder then shows one indirect dispatch reading from
// the copy's source; otherwise it shows a plain copy followed by a direct dispatch.
TEST_F(ComputeQueue, ACopyOfTwelveBytesIntoALaterDispatchMakesItIndirect) {
    Bind();
    const u32 vqid = MapRings(1);
    std::array<u32, 3> counts{4, 5, 6};
    const u64 source = AddressOf(counts.data());
    // DMA_DATA (7 words) then DISPATCH_DIRECT (5 words): the dispatch's counts start at word 8.
    const auto stream = [&](u64 destination, u32 bytes) {
        Pm4Stream s;
        s.Packet(Op::DmaData, {0, Lo(source), Hi(source), Lo(destination), Hi(destination), bytes});
        s.Packet(Op::DispatchDirect, {1, 1, 1, 1});
        return s;
    };
    // Kept alive for the whole test, since one case aims its copy at this stream's dispatch
    // counts.
    Pm4Stream other = stream(0, 12);
    const u64 elsewhere = other.Address(8);
    struct Case {
        const char* what;
        int target_word; // in the stream itself; -1: the other stream's dispatch
        u32 bytes;
        bool patched;
    } cases[] = {
        {"counts of the dispatch", 8, 12, true},
        {"sixteen bytes", 8, 16, false},
        {"another buffer", -1, 12, false},
        {"not after a dispatch header", 9, 12, false},
        {"the dispatch header itself", 7, 12, false},
    };
    for (const Case& c : cases) {
        Pm4Stream s = stream(0, c.bytes);
        const u64 destination = c.target_word < 0 ? elsewhere : s.Address(c.target_word);
        // The destination lies inside the stream, so it can be filled in only once the stream is
        // in its final place. Words 4 and 5 are the low and high halves of the copy's destination.
        s.words[4] = Lo(destination);
        s.words[5] = Hi(destination);
        const Lines expected = c.patched
                                   ? Lines{"DispatchIndirect(" + Hex(source) + ",0,12)"}
                                   : Lines{fmt::format("CopyBuffer({:#x},{:#x},{},false,false)",
                                                       destination, source, c.bytes),
                                           "DispatchDirect()"};
        EXPECT_EQ(RunAndTake(vqid, s), expected) << c.what;
    }
    // The other buffer's own dispatch stays direct.
    EXPECT_EQ(RunAndTake(vqid, other),
              (Lines{"CopyBuffer(0x0," + Hex(source) + ",12,false,false)", "DispatchDirect()"}));
}

// The offset decides where a write lands. 0x240 goes to word 0x40 of the program belonging to ring
// 3, while 0x10 goes to the shared file at 0x2C00 + 0x10 = 0x2C10.
TEST_F(ComputeQueue, ShRegistersGoToTheRingsOwnProgramOrToTheSharedFileWithASaltedHashAndMarkedGroups) {
    const u32 vqid = MapRings(3);
    Pm4Stream program;
    program.SetRegs(Op::SetShReg, 0x240, {7, 8});
    cp.RunAsc(vqid, program.Span());
    EXPECT_EQ(cp.liverpool->GetComputeProgram(3).words[0x40], 7u);
    EXPECT_EQ(cp.liverpool->GetComputeProgram(3).words[0x41], 8u);
    // The program write must not leak into the graphics queue's program or that of a neighbouring
    // ring.
    for (const u32 queue : {0u, 1u, 2u, 4u}) {
        EXPECT_EQ(cp.liverpool->GetComputeProgram(queue).words[0x40], 0u) << queue;
    }
    // 0x2C00 + 0x240 = 0x2E40 is where the same write would have landed in the shared file.
    EXPECT_EQ(cp.liverpool->regs.reg_array[0x2E40], 0u);

    const u64 hash_before = cp.liverpool->reg_hash;
    Pm4Stream shared;
    shared.SetRegs(Op::SetShReg, 0x10, {9});
    cp.RunAsc(vqid, shared.Span());
    EXPECT_EQ(cp.liverpool->regs.reg_array[0x2C10], 9u);
    // The hash covers the three words of the packet: header, offset and value. The salt goes into
    // the previous hash first, and the check after this one proves that it changes the result.
    EXPECT_EQ(cp.liverpool->reg_hash,
              HashRegisterPacket(hash_before ^ 0xA5C0A5C0A5C0, shared.words.data(), 3));
    EXPECT_NE(cp.liverpool->reg_hash, HashRegisterPacket(hash_before, shared.words.data(), 3));
    // The shared file's group is marked, as the draw pipe's register copy follows marked groups.
    for (u32 group = 0; group < RegDirty::NumGroups; ++group) {
        // Exactly one group may be marked, which also shows that the earlier write to the ring's
        // own program marked none.
        EXPECT_EQ(cp.liverpool->dirty.IsMarked(group), group == RegDirty::GroupOf(0x2C10)) << group;
    }
}

// The ring is mapped on pipe 2, so its interrupts must arrive as Compute2RelMem and on no other id
// checked here.
TEST_F(ComputeQueue, ReleaseMemStoresAndRaisesTheRingsPipeInterrupt) {
    const u32 vqid = MapRings(1, 256, 2);
    std::array<u64, 4> labels{};
    const auto release = [&](u32 data_sel, u32 int_sel, size_t label, u64 data) {
        const u64 a = AddressOf(&labels[label]);
        Pm4Stream s;
        s.Packet(Op::ReleaseMem,
                 {0, data_sel << 29 | int_sel << 24, Lo(a), Hi(a), Lo(data), Hi(data)});
        return s;
    };
    // Data select 1 stores the low half of 0x1122334455667788, which is 0x55667788, and 2 stores
    // all of it; 3 and 4 store a clock and ignore the packet's data. Interrupt selects 2 and 3
    // raise one interrupt, 0 raises none.
    struct Case {
        u32 data_sel, int_sel;
        u64 stored; // 0: a clock, checked non-zero
        u32 raised;
    } cases[] = {
        {1, 0, 0x55667788, 0}, {2, 2, 0x1122334455667788, 1}, {1, 3, 0x55667788, 1}, {3, 0, 0, 0},
        {4, 2, 0, 1},
    };
    for (const Case& c : cases) {
        labels.fill(0);
        // Interrupt counts add up over the cases, so each case compares against the count before
        // it.
        const u32 before = cp.Interrupts(Id::Compute2RelMem);
        cp.RunAsc(vqid, release(c.data_sel, c.int_sel, 1, 0x1122334455667788).Span());
        if (c.stored != 0) {
            EXPECT_EQ(labels[1], c.stored) << c.data_sel;
        } else {
            EXPECT_NE(labels[1], 0u) << c.data_sel;
        }
        // The label after the target must stay 0, so no store is wider than 64 bits.
        EXPECT_EQ(labels[2], 0u);
        EXPECT_EQ(cp.Interrupts(Id::Compute2RelMem) - before, c.raised) << c.int_sel;
    }
    EXPECT_EQ(cp.Interrupts(Id::Compute0RelMem), 0u);
    EXPECT_EQ(cp.Interrupts(Id::GfxEop), 0u);

    // With a rasterizer: drained first; a GDS source is copied on the GPU.
    rasterizer.record_drains = true;
    Bind();
    const u64 a = AddressOf(&labels[0]);
    Pm4Stream gds;
    // For data select 5 the data word packs the GDS offset, 16, below a size of 2 dwords, which
    // the recorder shows as a copy of 8 bytes from 0x10.
    gds.Packet(Op::ReleaseMem, {0, 5u << 29, Lo(a), Hi(a), 16 | 2u << 16, 0});
    EXPECT_EQ(RunAndTake(vqid, gds),
              (Lines{"Drain(258,ProcessCompute)", "Drain(261,WaitHostCopies)", "WaitHostCopies",
                     "WaitDeferredSignals", "ProcessDownloadImages",
                     "CopyBuffer(" + Hex(a) + ",0x10,8,false,true)", "Drain(259,Process)",
                     "WaitDeferredSignals"}));
}

// Runs the same stream on the graphics queue and on a ring, with and without a rasterizer, as the
// outcome must be the same in all four combinations.
TEST_F(ComputeQueue, WriteDataCopiesCountMinusTwoWordsAndSkipsMalformedCounts) {
    std::array<u32, 4> target{};
    const u64 a = AddressOf(target.data());
    const u32 vqid = MapRings(1);
    for (const bool graphics : {false, true}) {
        for (const bool bound : {false, true}) {
            cp.liverpool->BindRasterizer(bound ? &rasterizer : nullptr);
            target.fill(0);
            Pm4Stream s;
            s.Packet(Op::WriteData, {5u << 8, Lo(a), Hi(a), 0x11}); // count 3: one word
            // The malformed packets still carry as many words as their counts announce, so
            // skipping them leaves the parser at the next header. The last write, to target[2],
            // proves that it got there.
            s.Raw(PM4Type3Header(Op::WriteData, 2)).Raw(5u << 8); // count 0
            s.Raw(PM4Type3Header(Op::WriteData, 3)).Raw(5u << 8).Raw(Lo(a)); // count 1
            s.Packet(Op::WriteData, {2u << 8, Lo(a + 8), Hi(a + 8), 0x33}); // after them
            testing::internal::CaptureStderr();
            if (graphics) {
                cp.Run(s);
            } else {
                cp.RunAsc(vqid, s.Span());
            }
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(target, (std::array<u32, 4>{0x11, 0, 0x33, 0})) << graphics << bound;
            for (const char* line : {"WriteData with count 0 has no room for its address",
                                     "WriteData with count 1 has no room for its address"}) {
                EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
            }
        }
    }
    // Drops what the bound runs recorded, which this test does not compare.
    rasterizer.Take();
}

// With rings up to virtual queue 5 in use the GPU thread visits queues 0 to 5 in turn, one task
// step each: the graphics task and ring 1 wait on semaphores that ring 5 signals, and ring 5 on
// one the graphics task signals.
TEST_F(ComputeQueue, TheGpuThreadVisitsTheMappedQueuesRoundRobin) {
    // Puts the index of the running queue into each recorded dispatch, which is how the order of
    // visits becomes visible.
    rasterizer.dispatch_queue = [this] { return cp.liverpool->CurrentQueueIndex(); };
    Bind();
    MapRings(5);
    const LowMemory flags(4096);
    const auto wait = [&](Pm4Stream& s, u32 sem) {
        // Semaphores are 8 bytes apart. The top bits of the second word choose the operation: 1
        // waits here and 6, below, signals.
        s.Packet(Op::MemSemaphore, {Lo(flags.Address(8 * sem)), Hi(flags.Address()) | 1u << 29});
    };
    const auto signal = [&](Pm4Stream& s, u32 sem) {
        s.Packet(Op::MemSemaphore, {Lo(flags.Address(8 * sem)), Hi(flags.Address()) | 6u << 29});
    };
    Pm4Stream gfx, ring1, ring5;
    for (Pm4Stream* s : {&gfx, &ring1, &ring5}) {
        s->Packet(Op::DispatchDirect, {1, 1, 1, 1});
    }
    // In the first pass queues 0, 1 and 5 each dispatch once, then 0 and 1 suspend while 5 signals
    // both and suspends on semaphore 2. In the second pass queue 0 signals that semaphore and
    // dispatches, then 1 and 5 follow, giving 0, 1, 5, 0, 1, 5.
    wait(gfx, 0);
    wait(ring1, 1);
    signal(ring5, 0);
    signal(ring5, 1);
    wait(ring5, 2);
    signal(gfx, 2);
    for (Pm4Stream* s : {&gfx, &ring1, &ring5}) {
        s->Packet(Op::DispatchDirect, {1, 1, 1, 1});
    }
    // Submitted from the GPU thread, so its pass starts with all three queued.
    cp.liverpool->SendCommand<true>([&] {
        // The order of submission differs from the expected order of visits on purpose, so a
        // scheduler that ran tasks as they came would fail.
        cp.liverpool->SubmitAsc(5, ring5.Span());
        cp.liverpool->SubmitGfx(gfx.Span(), {});
        cp.liverpool->SubmitAsc(1, ring1.Span());
    });
    cp.WaitIdle();
    EXPECT_EQ(rasterizer.Take(),
              (Lines{"DispatchDirect(0)", "DispatchDirect(1)", "DispatchDirect(5)",
                     "DispatchDirect(0)", "DispatchDirect(1)", "DispatchDirect(5)"}));
}

// The graphics stream is submitted first and waits before its register write, so 0xA042 can become
// 1 only after the ring has signalled.
TEST_F(ComputeQueue, ASemaphoreSignalledOnAComputeRingReleasesAGraphicsWait) {
    const u32 vqid = MapRings(1);
    const LowMemory flags(4096);
    const u64 g = flags.Address();
    Pm4Stream gfx;
    gfx.Packet(Op::MemSemaphore, {Lo(g), Hi(g) | 1u << 29});
    gfx.SetRegs(Op::SetContextReg, 0x42, {1});
    cp.liverpool->SubmitGfx(gfx.Span(), {});
    Pm4Stream ring;
    ring.SetRegs(Op::SetShReg, 0x11, {2});
    ring.Packet(Op::MemSemaphore, {Lo(g), Hi(g) | 6u << 29});
    cp.RunAsc(vqid, ring.Span());
    EXPECT_EQ(cp.liverpool->regs.reg_array[0xA042], 1u);
    EXPECT_EQ(cp.liverpool->regs.reg_array[0x2C11], 2u);
    // Back at 0, as the wait used up the one signal.
    EXPECT_EQ(*flags.As<u64>(), 0u);
}

// One stream checks which dispatches reach the rasterizer, the markers around them, a wait inside
// an indirect buffer and a register packet that is only logged.
TEST_F(ComputeQueue, DispatchesMarkersWaitsAndIndirectBuffers) {
    rasterizer.host_markers = true;
    Bind();
    const u32 vqid = MapRings(3);
    const LowMemory memory(4096);
    u32* const polled = memory.As<u32>();
    Pm4Stream inner;
    // These counts end up in the program of ring 3, where DimX and DimZ are read back below. The
    // final 1 enables the dispatch.
    inner.Packet(Op::DispatchDirect, {7, 8, 9, 1});
    inner.Packet(Op::WaitRegMem, {0x13, Lo(memory.Address()), Hi(memory.Address()), 1, ~0u, 10});
    Pm4Stream s;
    s.Packet(Op::Nop, {0});
    s.Packet(Op::EventWrite, {0x16});
    s.Packet(Op::AcquireMem, {0, 0, 0, 0, 0, 0});
    s.Packet(Op::DispatchDirect, {2, 3, 4, 0}); // not enabled
    // Leaves no line in the recorder, since the dispatch before it set the ring's initiator to 0.
    s.Packet(Op::DispatchIndirect, {0x100, 0x22});
    s.Packet(Op::IndirectBuffer,
             {Lo(inner.Address()), Hi(inner.Address()), static_cast<u32>(inner.Size())});
    // Remembers where the next packet starts, because its marker is named after the address of its
    // header.
    const size_t indirect_word = s.Size();
    // This one does run, as the nested dispatch has since set the initiator to 1. Bit 16 of the
    // second word is no part of the address, which is recorded as 0x2200000100.
    s.Packet(Op::DispatchIndirect, {0x100, 0x10022});
    s.Packet(Op::SetQueueReg, {0x2A | 3u << 16, 0});
    cp.liverpool->SubmitAsc(vqid, s.Span());
    // The nested wait holds the ring; a closure on the GPU thread releases it.
    bool dispatched = false;
    // Polls from the GPU thread, so the recorder is not read while that thread is adding to it.
    // Three lines mean that the nested dispatch and both its markers are done.
    while (!dispatched) {
        cp.liverpool->SendCommand<true>([&] { dispatched = rasterizer.Peek().size() >= 3; });
    }
    testing::internal::CaptureStderr();
    cp.liverpool->SendCommand<true>([&] {
        // Still three lines just before the release, so nothing after the wait has run yet.
        EXPECT_EQ(rasterizer.Peek().size(), 3u);
        *polled = 1;
    });
    cp.WaitIdle();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string dispatch_at = fmt::format("{}", fmt::ptr(inner.words.data()));
    const std::string indirect_at = fmt::format("{}", fmt::ptr(s.words.data() + indirect_word));
    EXPECT_EQ(rasterizer.Take(),
              (Lines{
                  "MarkerBegin(asc[2]:" + dispatch_at + ":DispatchDirect,false)",
                  "DispatchDirect()",
                  "MarkerEnd(false)",
                  "MarkerBegin(asc[2]:" + indirect_at + ":DispatchIndirect,false)",
                  "DispatchIndirect(0x2200000100,0,12)",
                  "MarkerEnd(false)",
              }));
    const ComputeProgram& program = cp.liverpool->GetComputeProgram(3);
    EXPECT_EQ(program.DimX(), 7u);
    EXPECT_EQ(program.DimZ(), 9u);
    EXPECT_EQ(cp.liverpool->GetComputeProgram(0).DimX(), 0u);
    EXPECT_NE(err.find("Encountered compute SetQueueReg: vqid = 3, reg_offset = 0x2a"),
              std::string::npos)
        << err;
    // Only the top-level task moves the read pointer.
    EXPECT_EQ(*ReadPointer(vqid), s.Size());
}

// Each of the three packets, the filler included, starts with its own Drain(258). The write adds a
// wait for host copies before it touches memory, and the closing Drain(259) comes after the last
// packet.
TEST_F(ComputeQueue, EveryPacketRunsWithTheDrawPipeDrained) {
    rasterizer.record_drains = true;
    Bind();
    const u32 vqid = MapRings(1);
    std::array<u32, 2> target{};
    const u64 a = AddressOf(target.data());
    Pm4Stream s;
    s.Packet(Op::Nop, {0});
    WriteData(s, a, {3});
    s.Filler();
    EXPECT_EQ(RunAndTake(vqid, s),
              (Lines{"Drain(258,ProcessCompute)", "Drain(258,ProcessCompute)",
                     "Drain(261,WaitHostCopies)", "WaitHostCopies", "WaitDeferredSignals",
                     "Drain(258,ProcessCompute)", "Drain(259,Process)", "WaitDeferredSignals"}));
    EXPECT_EQ(target[0], 3u);
}

// Unmapping must drop both the suspended task and the one queued behind it, even though the same
// id is in use again straight away.
TEST_F(ComputeQueue, UnmappingARingDropsItsTasksSoTheSlotMappedAgainIsNotTouched) {
    Bind();
    const u32 vqid = MapRings(1);
    const LowMemory memory(4096);
    u32* const polled = memory.As<u32>();
    std::array<u32, 2> target{};
    // Suspended on its wait, then a task queued behind it.
    Pm4Stream waiting, queued;
    waiting.Packet(Op::Nop, {0});
    waiting.Packet(Op::WaitRegMem, {0x13, Lo(memory.Address()), Hi(memory.Address()), 1, ~0u, 10});
    WriteData(waiting, AddressOf(&target[0]), {7});
    WriteData(queued, AddressOf(&target[1]), {8});
    cp.liverpool->SubmitAsc(vqid, waiting.Span());
    cp.liverpool->SubmitAsc(vqid, queued.Span());
    bool suspended = false;
    while (!suspended) {
        // The first packet is two words long and the wait moves the pointer only once it is met,
        // so a value of 2 means that the task has reached its wait.
        cp.liverpool->SendCommand<true>([&] { suspended = *ReadPointer(vqid) == 2; });
    }
    cp.liverpool->UnmapComputeRing(vqid);
    u32 new_read_pointer = 0;
    // The new ring must get the same id, or the test would not show a reused slot; its read
    // pointer is a separate variable so that the two mappings can be told apart.
    ASSERT_EQ(cp.MapRing(0x1000, &new_read_pointer, 256, 0), vqid);
    // Meets the old wait's condition: had the task survived, it would now go on and write 7.
    cp.liverpool->SendCommand<true>([&] { *polled = 1; });
    cp.WaitIdle();
    EXPECT_EQ(target, (std::array<u32, 2>{0, 0}));
    EXPECT_EQ(new_read_pointer, 0u);
    // The old read pointer stays where the dropped task left it.
    EXPECT_EQ(*ReadPointer(vqid), 2u);
    // The ring mapped anew runs its own work from its own start.
    Pm4Stream fresh;
    WriteData(fresh, AddressOf(&target[0]), {9});
    cp.RunAsc(vqid, fresh.Span());
    EXPECT_EQ(target[0], 9u);
    EXPECT_EQ(new_read_pointer, 5u);
}

// Here the task is running, not suspended, when its ring goes away, so it has to notice the change
// before its next packet.
TEST_F(ComputeQueue, ARingUnmappedBetweenThePacketsOfItsRunningTaskEndsThatTask) {
    const u32 vqid = MapRings(1);
    u32 new_read_pointer = 0;
    // The unmap arrives between the task's first two packets, as a closure would run there.
    bool unmapped = false;
    // Drain reason 258 comes before each packet, and a read pointer of 2 picks the one between the
    // first packet and the write. The slot is mapped again at once, so a check that merely asks
    // whether the ring is mapped would let the old task go on. The flag keeps this to one time.
    rasterizer.on_drain = [&](u32 reason) {
        if (reason == 258 && !unmapped && *ReadPointer(vqid) == 2) {
            unmapped = true;
            cp.liverpool->UnmapComputeRing(vqid);
            cp.MapRing(0x1000, &new_read_pointer, 256, 0);
        }
    };
    Bind();
    std::array<u32, 1> target{};
    Pm4Stream s;
    s.Packet(Op::Nop, {0});
    WriteData(s, AddressOf(target.data()), {7});
    cp.RunAsc(vqid, s.Span());
    EXPECT_TRUE(unmapped);
    EXPECT_EQ(target[0], 0u);
    EXPECT_EQ(new_read_pointer, 0u);
    EXPECT_EQ(*ReadPointer(vqid), 2u);
}

// Each entry pairs a probe name with text expected from the stop. The process ends at the first
// one, so every case needs a process of its own.
TEST(ComputeQueueStops, MalformedRingPacketsStopTheProcess) {
    ExpectProbeStops({
        {"asc_type0", "Unreachable code!\nInvalid PM4 type 0"},
        {"asc_type1", "Unreachable code!\nInvalid PM4 type 1"},
        {"asc_opcode_0x12", "Unreachable code!\nUnknown PM4 type 3 opcode 0x12 with count 2"},
        {"asc_wait_engine", "Assertion Failed!"},
        {"asc_sh_81", "Assertion Failed!"},
        {"asc_dma_address_space", "Assertion Failed!"},
        {"asc_dma_gds_to_gds", "Unreachable code!\nWriteData src_sel = 1, dst_sel = 1"},
        {"asc_write_data_dst_1", "Assertion Failed!"},
        {"asc_write_one_address", "Unreachable code!"},
        {"asc_release_data_0", "Unreachable code!"},
        {"asc_release_data_6", "Unreachable code!"},
        {"asc_release_int_1", "Unreachable code!"},
    });
}

// Maps one ring in the child and submits `s` on it.
Submission OnRing(const Pm4Stream& s) {
    // Holds the stream by reference, so the stream must outlive the returned submission; the
    // callers keep theirs as locals until the run is over.
    return [&s](CommandProcessorHarness& cp) {
        // Static because the GPU thread still moves the read pointer after this closure has
        // returned.
        static u32 read_pointer = 0;
        const u32 vqid = cp.MapRing(0x1000, &read_pointer, 256, 0);
        cp.liverpool->SubmitAsc(vqid, s.Span());
    };
}

// The buffer calls itself before it dispatches. Levels 1 to 4 are entered, the call to a fifth is
// skipped, and then each level runs its own dispatch on the way out, which makes the 4 printed by
// the child.
TEST(ComputeQueueHostileStreams, IndirectBuffersNestNoDeeperThanTheLimit) {
    Pm4Stream self;
    self.Packet(Op::IndirectBuffer, {0, 0, 0}).Packet(Op::DispatchIndirect, {0x100, 0});
    // Filled in after both packets are added, since the buffer's address and size are known only
    // then.
    self.words[1] = Lo(self.Address());
    self.words[2] = Hi(self.Address());
    self.words[3] = static_cast<u32>(self.Size());
    Pm4Stream ring;
    ring.SetRegs(Op::SetShReg, 0x200, {1}); // dispatches enabled
    ring.Packet(Op::IndirectBuffer,
                {Lo(self.Address()), Hi(self.Address()), static_cast<u32>(self.Size())});
    const auto r = RunForkedSubmission(OnRing(ring));
    ASSERT_EQ(r.exit_code, 0) << DescribeChild(r);
    EXPECT_EQ(r.out, "4\n");
    EXPECT_NE(r.err.find(fmt::format("IT_INDIRECT_BUFFER to {:#x} would nest indirect buffers 5 "
                                     "deep, past the 4 levels allowed; packet skipped",
                                     self.Address())),
              std::string::npos)
        << r.err;
}

// The expected reason names the packet, the address and the bytes it would touch: 4 words of an
// indirect buffer are 16 bytes, a semaphore is 8, and a single written or polled word is 4.
TEST(ComputeQueueHostileStreams, PacketsNamingUnmappedMemoryStopNamingIt) {
    const u64 bad = UnmappedAddress;
    Pm4Stream indirect, semaphore, write_data, release, wait;
    indirect.Packet(Op::IndirectBuffer, {Lo(bad), Hi(bad), 4});
    semaphore.Packet(Op::MemSemaphore, {Lo(bad), Hi(bad) | 6u << 29});
    WriteData(write_data, bad, {7});
    release.Packet(Op::ReleaseMem, {0, 1u << 29, Lo(bad), Hi(bad), 5, 0});
    wait.Packet(Op::WaitRegMem, {0x13, Lo(bad), Hi(bad), 1, ~0u, 10});
    ExpectSubmissionStops({
        {"indirect buffer", OnRing(indirect), UnmappedReason("IT_INDIRECT_BUFFER", bad, 16)},
        {"semaphore", OnRing(semaphore), UnmappedReason("IT_MEM_SEMAPHORE", bad, 8)},
        {"write data", OnRing(write_data), UnmappedReason("IT_WRITE_DATA", bad, 4)},
        {"release mem", OnRing(release), UnmappedReason("IT_RELEASE_MEM", bad, 4)},
        {"wait", OnRing(wait), UnmappedReason("IT_WAIT_REG_MEM", bad, 4)},
    });
}

} // namespace
