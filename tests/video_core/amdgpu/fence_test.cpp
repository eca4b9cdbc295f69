/*
 * Drives the packets that write labels (end of pipe, end of shader, WRITE_DATA) and the waits on
 * those labels through a real command processor, with a rasterizer that records its calls as text
 * lines. Holding the draw pipe keeps posted writes out of memory, which lets a test look at the
 * predicted values in pending_fences and at waits answered from them. A test that holds the pipe
 * submits without waiting, watches for a recorded line, and lets the pipe go before it waits for
 * idle. Cases that stop the process or depend on environment switches run in child processes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/videoout/video_out_port.h"
#include "tests/video_core/amdgpu/cp_test.h"

namespace {

using namespace AmdGpu;
using namespace orvex::test;
using Op = PM4ItOpcode;
using Id = Platform::InterruptId;
using Lines = std::vector<std::string>;

// Has to read the steady clock, because the test of data select 3 brackets the label between two
// of these readings.
u64 SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The address keeps 16 high bits, so it cannot run into the selectors above it: int_sel 2 with
// data_sel 2 adds 0x42000000. The 64-bit data is split into low and high words.
Pm4Stream& Eop(Pm4Stream& s, u64 address, u32 data_sel, u32 int_sel, u64 data) {
    return s.Packet(Op::EventWriteEop,
                    {0x504, Lo(address), (Hi(address) & 0xFFFF) | int_sel << 24 | data_sel << 29,
                     Lo(data), Hi(data)});
}
// Command 2 writes `data` itself. Command 1 copies from GDS, with `data` as the offset in the low
// half and the dword count in the high half.
Pm4Stream& Eos(Pm4Stream& s, u64 address, u32 command, u32 data) {
    return s.Packet(Op::EventWriteEos,
                    {0x6, Lo(address), (Hi(address) & 0xFFFF) | command << 29, data});
}
// WAIT_REG_MEM on memory, function 3 (equal), full mask.
Pm4Stream& WaitEqual(Pm4Stream& s, u64 address, u32 reference) {
    return s.Packet(Op::WaitRegMem, {0x13, Lo(address), Hi(address), reference, ~0u, 10});
}
// Serves as a progress mark: its "DispatchDirect()" line appears once the processor has got past
// the packets before it.
Pm4Stream& Dispatch(Pm4Stream& s) {
    return s.Packet(Op::DispatchDirect, {1, 1, 1, 1});
}

bool Contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives each test its own processor and rasterizer. Binding is left to the test, since some first
// set up the draw pipe or the recording flags, and others run packets with no rasterizer at all.
class Fences : public ::testing::Test {
protected:
    void TearDown() override {
        // The mask is global to the process, so a bit left set would change the behaviour of later
        // tests.
        runtime_disabled_optimizations.store(0);
        // A failed check must not leave the GPU thread draining a held pipe.
        rasterizer.HoldDrawPipe(false);
    }
    void Bind() {
        cp.liverpool->BindRasterizer(&rasterizer);
    }
    // Waits until the rasterizer has recorded `line`.
    void WaitForLine(const std::string& line) {
        // Uses Peek, so the lines stay available to a later Take. There is no time limit: a line
        // that is not recorded leaves the test spinning here.
        while (!Contains(rasterizer.Peek(), line)) {
            std::this_thread::yield();
        }
    }

    // Members are destroyed in reverse order, so the processor goes first, while the rasterizer it
    // may still be bound to exists.
    RecordingRasterizer rasterizer;
    CommandProcessorHarness cp;
};

TEST_F(Fences, EndOfPipeWritesByDataSelectAndRaisesByInterruptSelect) {
    struct Case {
        u32 data_sel, int_sel;
        u64 expected; // for data selects 1 and 2
        u32 raised;
    } cases[] = {
        {0, 0, 0, 0},          {0, 1, 0, 1},          {0, 2, 0, 1},
        {1, 0, 0x55667788, 0}, {1, 2, 0x55667788, 1}, {2, 2, 0x1122334455667788, 1},
        {3, 0, 0, 0},          {4, 2, 0, 1},
    };
    for (const bool bound : {false, true}) {
        cp.liverpool->BindRasterizer(bound ? &rasterizer : nullptr);
        for (const Case& c : cases) {
            // Filling both words with ones exposes stray writes: a 4-byte label must leave the
            // upper half of label[0] as it was, and label[1] must not change in any case.
            std::array<u64, 2> label{~0ull, ~0ull};
            Pm4Stream s;
            Eop(s, AddressOf(label.data()), c.data_sel, c.int_sel, 0x1122334455667788);
            const u32 before = cp.Interrupts(Id::GfxEop);
            const u64 ns_before = SteadyNs();
            const u64 tsc_before = Libraries::Kernel::sceKernelReadTsc();
            cp.Run(s);
            const u64 tsc_after = Libraries::Kernel::sceKernelReadTsc();
            const u64 ns_after = SteadyNs();
            const std::string what = fmt::format("{} {} {}", bound, c.data_sel, c.int_sel);
            switch (c.data_sel) {
            case 0:
                EXPECT_EQ(label[0], ~0ull) << what;
                break;
            case 1:
                EXPECT_EQ(label[0], 0xFFFFFFFF00000000ull | c.expected) << what;
                break;
            case 2:
                EXPECT_EQ(label[0], c.expected) << what;
                break;
            case 3:
                EXPECT_GE(label[0], ns_before) << what;
                EXPECT_LE(label[0], ns_after) << what;
                break;
            case 4: {
                // The label is a time stamp converted to GPU clock ticks, so it is bounded by
                // converting the counter read before and after the run with the same two
                // frequencies.
                const u64 f = Libraries::Kernel::sceKernelGetTscFrequency();
                const u64 c_hz = Libraries::GnmDriver::sceGnmGetGpuCoreClockFrequency();
                EXPECT_GE(label[0], GpuClockValue(tsc_before, f, c_hz)) << what;
                EXPECT_LE(label[0], GpuClockValue(tsc_after, f, c_hz)) << what;
                break;
            }
            }
            EXPECT_EQ(label[1], ~0ull) << what;
            EXPECT_EQ(cp.Interrupts(Id::GfxEop) - before, c.raised) << what;
        }
    }
    // The packet is a header and five words, hence 24 bytes. 0x4000000000 is 1 << 38, the mask bit
    // that makes end-of-pipe packets run at once on the GPU thread.
    EXPECT_EQ(rasterizer.Take().front(), "RunInOrder(24,0x4000000000)");
}

TEST_F(Fences, TheGpuClockScalesTheTimeStampCounterWithoutOverflow) {
    struct Case {
        u64 t, f, c, expected;
    } cases[] = {
        {3 * 1'000'000'007ull, 1'000'000'007ull, 800'000'000, 3 * 800'000'000ull},
        {3 * 2'500'000'000ull, 2'500'000'000ull, 800'000'000, 3 * 800'000'000ull},
        {1'250'000'000, 2'500'000'000ull, 800'000'000, 400'000'000},
        {7, 3, 2, 4}, // floor(14 / 3)
    };
    // The result is t * c / f rounded down. Half a second of a 2.5 GHz counter, 1250000000 ticks,
    // becomes 400000000 ticks at 800 MHz.
    for (const Case& c : cases) {
        EXPECT_EQ(GpuClockValue(c.t, c.f, c.c), c.expected) << c.t;
    }
    // Counters far past what t x c can hold in 64 bits.
    for (const u64 t : {u64{1} << 62, (u64{1} << 63) + 12345, ~u64{0}}) {
        const u64 f = 2'994'373'000;
        const u64 c = 800'000'000;
        // The 128-bit product is exact, and because c is smaller than f the quotient fits in 64
        // bits again, so the cast below loses nothing.
        const unsigned __int128 exact = static_cast<unsigned __int128>(t) * c / f;
        EXPECT_EQ(GpuClockValue(t, f, c), static_cast<u64>(exact)) << t;
    }
}

TEST_F(Fences, WriteDataOfCountThreeWritesOneWordAndIsPredictedWithSizeFour) {
    rasterizer.StartDrawPipe();
    rasterizer.HoldDrawPipe(true);
    Bind();
    std::array<u32, 4> target{0xEE, 0xEE, 0xEE, 0xEE};
    // The write starts at the second element, so the first shows whether anything lands before the
    // address.
    const u64 a = AddressOf(&target[1]);
    Pm4Stream s;
    s.Packet(Op::WriteData, {5u << 8, Lo(a), Hi(a), 0x11});
    s.Packet(Op::WriteData, {5u << 8, Lo(a), Hi(a), 1, 2, 3}); // 12 bytes: not predicted
    // Submits without waiting for idle, which could not be reached while the pipe is held.
    cp.liverpool->SubmitGfx(s.Span(), {});
    // The note for the second packet comes after the first packet was handled, so the list of
    // predictions is settled when it is read below.
    WaitForLine(fmt::format("NotePendingGpuWrite({:#x},12)", a));
    ASSERT_EQ(cp.liverpool->pending_fences.size(), 1u);
    const Liverpool::PendingFence& fence = cp.liverpool->pending_fences.front();
    EXPECT_EQ(fence.address, a);
    EXPECT_EQ(fence.value, 0x11u);
    EXPECT_EQ(fence.size, 4u);
    EXPECT_EQ(fence.position, 1u);
    EXPECT_EQ(target, (std::array<u32, 4>{0xEE, 0xEE, 0xEE, 0xEE}));
    rasterizer.HoldDrawPipe(false);
    cp.WaitIdle();
    // The second write starts at the same address and runs after the first, so its 1 replaces
    // 0x11.
    EXPECT_EQ(target, (std::array<u32, 4>{0xEE, 1, 2, 3}));
    const Lines lines = rasterizer.Take();
    EXPECT_EQ(lines[0], "RunInOrder(20,0x40000000000)");
    EXPECT_EQ(lines[1], fmt::format("NotePendingGpuWrite({:#x},4)", a));
}

// An end-of-pipe write of 8 bytes still held in the draw pipe answers waits on both its halves
// while memory still holds the old value, but no word that reaches past it.
TEST_F(Fences, PredictionsAnswerWaitsInsideAPendingWriteOnly) {
    rasterizer.record_drains = true;
    rasterizer.StartDrawPipe();
    Bind();
    std::array<u32, 4> label{};
    const u64 a = AddressOf(label.data());
    const u64 value = 0x2222222211111111;

    rasterizer.HoldDrawPipe(true);
    Pm4Stream inside;
    Eop(inside, a, 2, 0, value);
    WaitEqual(inside, a, 0x11111111);
    WaitEqual(inside, a + 4, 0x22222222);
    // The dispatch can be recorded only after both waits were met. Memory still holds zeros at
    // that point, so the answers came from the pending write.
    Dispatch(inside);
    cp.liverpool->SubmitGfx(inside.Span(), {});
    WaitForLine("DispatchDirect()");
    EXPECT_EQ(label, (std::array<u32, 4>{}));
    EXPECT_FALSE(Contains(rasterizer.Peek(), "Drain(60,ProcessGraphics)"));
    rasterizer.HoldDrawPipe(false);
    cp.WaitIdle();
    EXPECT_EQ(label, (std::array<u32, 4>{0x11111111, 0x22222222, 0, 0}));
    // Discards the recorded lines so that the second half starts with an empty record.
    rasterizer.Take();

    // Word lookups: both halves, nothing that reaches past the write, nothing once it is done.
    rasterizer.HoldDrawPipe(true);
    Pm4Stream again;
    Eop(again, a + 8, 2, 0, value);
    cp.liverpool->SubmitGfx(again.Span(), {});
    WaitForLine(fmt::format("NotePendingGpuWrite({:#x},8)", a + 8));
    struct Lookup {
        u64 address;
        bool found;
        u32 value;
    } lookups[] = {
        {a + 8, true, 0x11111111},  {a + 12, true, 0x22222222}, {a + 14, false, 0},
        {a + 10, true, 0x22221111}, {a + 4, false, 0},          {a + 16, false, 0},
    };
    // The pending bytes are four of 0x11 and then four of 0x22, so a word read at a + 10 takes two
    // of each and gives 0x22221111. At a + 14 two bytes would lie past the write, so there is no
    // answer and the output stays 0.
    for (const Lookup& l : lookups) {
        u32 found_value = 0;
        EXPECT_EQ(cp.liverpool->PendingFenceValue(l.address, found_value), l.found)
            << l.address - a;
        EXPECT_EQ(found_value, l.value) << l.address - a;
    }
    rasterizer.HoldDrawPipe(false);
    cp.WaitIdle();
    u32 done_value = 0;
    EXPECT_FALSE(cp.liverpool->PendingFenceValue(a + 8, done_value));
}

// With the prediction switched off a wait on a posted label drains the pipe; when the label is
// still held back behind host copies the task suspends until it is written.
TEST_F(Fences, MaskBit39MakesALabelWaitSuspendUntilTheLabelIsWritten) {
    runtime_disabled_optimizations.store(u64{1} << 39);
    rasterizer.record_drains = true;
    rasterizer.hold_signals = true;
    rasterizer.StartDrawPipe();
    rasterizer.HoldDrawPipe(true);
    Bind();
    std::array<u32, 2> label{};
    const u64 a = AddressOf(label.data());
    Pm4Stream s;
    Eop(s, a, 1, 0, 5);
    WaitEqual(s, a, 5);
    Dispatch(s);
    cp.liverpool->SubmitGfx(s.Span(), {});
    WaitForLine("Drain(60,ProcessGraphics)");
    // The wait has asked for a drain, which cannot finish while the pipe is held. Once it is let
    // go, the packet runs and its label signal is kept back by hold_signals.
    rasterizer.HoldDrawPipe(false);
    rasterizer.WaitForHeldSignals(1);
    // The task polls at every resume while the label is held back.
    const u64 reads = rasterizer.consumed_reads.load();
    bool dispatched = false;
    // Three more reads show that the task came back and polled again instead of going on. Looking
    // for the dispatch as well ends the loop if the wait was passed too early.
    while (!dispatched && rasterizer.consumed_reads.load() < reads + 3) {
        cp.liverpool->SendCommand<true>(
            [&] { dispatched = Contains(rasterizer.Peek(), "DispatchDirect()"); });
    }
    // The checks and the release share one closure on the GPU thread, so the task cannot move on
    // between them.
    cp.liverpool->SendCommand<true>([&] {
        EXPECT_FALSE(Contains(rasterizer.Peek(), "DispatchDirect()"));
        EXPECT_EQ(label[0], 0u);
        rasterizer.RunHeldSignals();
    });
    cp.WaitIdle();
    EXPECT_EQ(label[0], 5u);
    EXPECT_TRUE(Contains(rasterizer.Take(), "DispatchDirect()"));
}

TEST_F(Fences, CompletedPredictionsArePrunedAtTheNextFenceNote) {
    rasterizer.StartDrawPipe();
    Bind();
    std::array<u32, 8> labels{};
    const auto at = [&](size_t i) { return AddressOf(&labels[i]); };
    Pm4Stream first;
    Eop(first, at(0), 1, 0, 1);
    cp.Run(first);
    ASSERT_EQ(cp.liverpool->pending_fences.size(), 1u); // complete, kept until the next note

    rasterizer.HoldDrawPipe(true);
    Pm4Stream second;
    // After the first submission's position 1, these packets take positions 2, 3 and 4. The
    // 12-byte write uses up position 3 but gets no prediction, so the list below goes from 2 to 4.
    second.Packet(Op::WriteData, {5u << 8, Lo(at(2)), Hi(at(2)), 2});
    second.Packet(Op::WriteData, {5u << 8, Lo(at(4)), Hi(at(4)), 1, 2, 3});
    Eop(second, at(6), 2, 0, 3);
    cp.liverpool->SubmitGfx(second.Span(), {});
    WaitForLine(fmt::format("NotePendingGpuWrite({:#x},8)", at(6)));
    {
        const auto& fences = cp.liverpool->pending_fences;
        ASSERT_EQ(fences.size(), 2u);
        EXPECT_EQ(fences[0].address, at(2));
        EXPECT_EQ(fences[0].position, 2u);
        EXPECT_EQ(fences[1].address, at(6));
        EXPECT_EQ(fences[1].size, 8u);
        EXPECT_EQ(fences[1].position, 4u);
    }
    rasterizer.HoldDrawPipe(false);
    cp.WaitIdle();

    Pm4Stream third;
    Eos(third, at(7), 2, 4);
    cp.Run(third);
    ASSERT_EQ(cp.liverpool->pending_fences.size(), 1u);
    EXPECT_EQ(cp.liverpool->pending_fences[0].address, at(7));
    EXPECT_EQ(cp.liverpool->pending_fences[0].size, 4u);
    // Words 6 and 7 first received the 8-byte value 3, then the end-of-shader write replaced the
    // upper half with 4.
    EXPECT_EQ(labels, (std::array<u32, 8>{1, 0, 2, 0, 1, 2, 3, 4}));
}

TEST_F(Fences, OnTheRecordingThreadEndOfPipeSignalsFollowTheHostCopies) {
    rasterizer.record_drains = true;
    rasterizer.StartDrawPipe();
    Bind();
    std::array<u32, 2> label{};
    const u64 a = AddressOf(label.data());
    struct Case {
        u64 mask;
        Lines on_pipe; // what running the posted packet records
    } cases[] = {
        {0, {"pipe:ProcessDownloadImages", "pipe:SignalAfterHostCopies"}},
        {u64{1} << 41,
         {"pipe:ProcessDownloadImages", "pipe:Drain(261,WaitHostCopies)", "pipe:WaitHostCopies",
          "pipe:WaitDeferredSignals"}},
    };
    // Both masks give the same label, interrupt and GPU-thread lines. They differ on the pipe: by
    // default the signal is attached to the host copies, while bit 41 makes the pipe wait for
    // them.
    for (const Case& c : cases) {
        runtime_disabled_optimizations.store(c.mask);
        label.fill(0);
        Pm4Stream s;
        Eop(s, a, 1, 2, 9);
        const u32 before = cp.Interrupts(Id::GfxEop);
        cp.Run(s);
        EXPECT_EQ(label[0], 9u);
        EXPECT_EQ(cp.Interrupts(Id::GfxEop) - before, 1u);
        Lines on_gpu, on_pipe;
        // The two threads record into one list and their lines may interleave in different ways,
        // so they are sorted by prefix and their order is checked per thread.
        for (std::string& line : rasterizer.Take()) {
            (line.starts_with("pipe:") ? on_pipe : on_gpu).push_back(std::move(line));
        }
        EXPECT_EQ(on_gpu, (Lines{"RunInOrder(24,0x4000000000)",
                                 fmt::format("NotePendingGpuWrite({:#x},4)", a),
                                 "Drain(259,Process)", "WaitDeferredSignals"}))
            << c.mask;
        EXPECT_EQ(on_pipe, c.on_pipe) << c.mask;
    }
    // The in-order switch runs it at once on the GPU thread: nothing is predicted.
    runtime_disabled_optimizations.store(u64{1} << 38);
    // A completed prediction may remain in the list until the next note, so the test compares the
    // size before and after instead of expecting an empty list.
    const size_t pending = cp.liverpool->pending_fences.size();
    Pm4Stream s;
    Eop(s, a, 1, 0, 10);
    cp.Run(s);
    EXPECT_EQ(label[0], 10u);
    EXPECT_EQ(cp.liverpool->pending_fences.size(), pending);
    EXPECT_EQ(rasterizer.Take(),
              (Lines{"RunInOrder(24,0x4000000000)", "Drain(261,RunInOrder)",
                     "ProcessDownloadImages", "Drain(261,WaitHostCopies)", "WaitHostCopies",
                     "WaitDeferredSignals", "Drain(259,Process)", "WaitDeferredSignals"}));
}

TEST_F(Fences, EndOfShaderWritesItsWordOrOneGdsDwordAndNothingWithoutARasterizer) {
    std::array<u32, 2> label{};
    const u64 a = AddressOf(label.data());
    Pm4Stream data, gds;
    Eos(data, a, 2, 0x77);
    // Asks for one dword from GDS offset 16, to be stored in the second label word. The rasterizer
    // supplies 0x99 for it further down.
    Eos(gds, a + 4, 1, 16 | 1u << 16);
    cp.Run(data);
    cp.Run(gds);
    EXPECT_EQ(label, (std::array<u32, 2>{}));

    rasterizer.record_drains = true;
    rasterizer.gds_value = 0x99;
    Bind();
    cp.Run(data);
    EXPECT_EQ(rasterizer.Take(),
              (Lines{"RunInOrder(20,0x4000000000)", "Drain(261,WaitHostCopies)", "WaitHostCopies",
                     "WaitDeferredSignals", "ProcessDownloadImages", "Drain(259,Process)",
                     "WaitDeferredSignals"}));
    cp.Run(gds);
    // Unlike the data command, the GDS copy calls Finish before it reads the value back.
    EXPECT_EQ(rasterizer.Take(),
              (Lines{"RunInOrder(20,0x4000000000)", "Drain(261,WaitHostCopies)", "WaitHostCopies",
                     "WaitDeferredSignals", "ProcessDownloadImages", "Finish",
                     "ReadDataFromGds(16)", "Drain(259,Process)", "WaitDeferredSignals"}));
    EXPECT_EQ(label, (std::array<u32, 2>{0x77, 0x99}));
    EXPECT_EQ(cp.Interrupts(Id::GfxEop), 0u);

    // Queued: the data command is predicted, the GDS copy is not.
    rasterizer.queue_in_order = true;
    rasterizer.record_drains = false;
    // The GDS packet goes first, since a finished data prediction would stay in the list and hide
    // whether the copy had added one.
    cp.Run(gds);
    EXPECT_TRUE(cp.liverpool->pending_fences.empty());
    cp.Run(data);
    ASSERT_EQ(cp.liverpool->pending_fences.size(), 1u);
    EXPECT_EQ(cp.liverpool->pending_fences[0].value, 0x77u);
}

TEST_F(Fences, WriteDataRunsInOrderAfterTheHostCopies) {
    rasterizer.record_drains = true;
    Bind();
    std::array<u32, 2> target{};
    const u64 a = AddressOf(target.data());
    Pm4Stream s;
    s.Packet(Op::WriteData, {5u << 8, Lo(a), Hi(a), 0x42});
    // The flip marker behind the write goes through RunInOrder too, so the flip cannot overtake
    // the label write.
    s.Packet(Op::Nop, {static_cast<u32>(PM4NopMarker::FlipMarker), 0});
    cp.Run(s);
    EXPECT_EQ(target[0], 0x42u);
    EXPECT_EQ(rasterizer.Take(),
              (Lines{"RunInOrder(20,0x40000000000)", "Drain(261,WaitHostCopies)", "WaitHostCopies",
                     "WaitDeferredSignals", "RunInOrder(4,0x40000000000)", "WaitDeferredSignals",
                     "Drain(259,Process)", "WaitDeferredSignals"}));
    EXPECT_EQ(cp.Flips(), 1u);
}

TEST_F(Fences, ALabelWaitBlocksInTheVideoOutPortUntilTheLabelPasses) {
    rasterizer.record_drains = true;
    Bind();
    Libraries::VideoOut::VideoOutPort port;
    // The label starts at 1 and the packet waits for 0, so the wait cannot pass until the test
    // clears it.
    port.SetLabel(3, 1);
    cp.liverpool->BindVideoOutPort(&port);
    Pm4Stream s;
    WaitEqual(s, AddressOf(port.BufferLabel(3)), 0);
    // Context register 0x43 shows up at reg_array[0xA043]. It changes only once the wait has
    // passed, which makes it the progress mark here.
    s.SetRegs(Op::SetContextReg, 0x43, {1});
    cp.liverpool->SubmitGfx(s.Span(), {});
    WaitForLine("Drain(60,ProcessGraphics)");
    EXPECT_EQ(cp.liverpool->regs.reg_array[0xA043], 0u);
    port.SetLabel(3, 0);
    cp.WaitIdle();
    EXPECT_EQ(cp.liverpool->regs.reg_array[0xA043], 1u);
    // The port is a local that goes away before the fixture's processor, so it has to be unbound
    // first.
    cp.liverpool->BindVideoOutPort(nullptr);
}

TEST_F(Fences, TheProcessorStopsWhileItsThreadHoldsALabelWait) {
    rasterizer.record_drains = true;
    Bind();
    Libraries::VideoOut::VideoOutPort port;
    port.SetLabel(2, 1);
    cp.liverpool->BindVideoOutPort(&port);
    Pm4Stream s;
    WaitEqual(s, AddressOf(port.BufferLabel(2)), 0);
    cp.liverpool->SubmitGfx(s.Span(), {});
    WaitForLine("Drain(60,ProcessGraphics)");
    // Stop runs on a second thread so that one stuck on the label is reported after 60 seconds
    // instead of blocking the test.
    auto stopped = std::async(std::launch::async, [&] { cp.liverpool->Stop(); });
    const bool in_time = stopped.wait_for(std::chrono::seconds{60}) == std::future_status::ready;
    EXPECT_TRUE(in_time) << "Stop waited for the label";
    port.SetLabel(2, 0); // lets a stop that did wait end
    // Has to follow the label change: joining a stop that is still blocked on the label would not
    // return.
    stopped.get();
    cp.liverpool->BindVideoOutPort(nullptr);
}

TEST(FencePorts, APortGoingAwayEndsTheLabelWaitHeldOnIt) {
    auto port = std::make_unique<Libraries::VideoOut::VideoOutPort>();
    port->SetLabel(4, 1);
    Pm4Stream s;
    WaitEqual(s, AddressOf(port->BufferLabel(4)), 0);
    s.SetRegs(Op::SetContextReg, 0x45, {1});
    // The port and the stream are made before the fork. The child has its own copies at the same
    // addresses, so the packet still names the port's label.
    const auto r = RunForked(
        [&] {
            CommandProcessorHarness cp;
            cp.liverpool->BindVideoOutPort(port.get());
            cp.liverpool->SubmitGfx(s.Span(), {});
            bool waiting = false;
            while (!waiting) {
                // label_waiters is read under the port's mutex. Waiting for it to reach 1 ensures
                // that the port goes away during the wait and not before it.
                std::scoped_lock lock{port->vblank_mutex};
                waiting = port->label_waiters == 1;
            }
            // As the video-out driver ends: its port lets go of the wait, is unbound and is gone.
            port->ReleaseLabelWaiters();
            cp.liverpool->BindVideoOutPort(nullptr);
            port.reset();
            cp.WaitIdle();
            // The label is still 1 when the port goes, so a register value of 1 shows that the
            // wait ended through the release and the rest of the stream ran.
            std::printf("%u\n", cp.liverpool->regs.reg_array[0xA045]);
        },
        {.timeout_seconds = 60});
    EXPECT_EQ(r.exit_code, 0) << DescribeChild(r);
    EXPECT_EQ(r.out, "1\n");
}

// With compute work pending the GPU thread must keep serving it: the same wait polls instead.
TEST_F(Fences, ALabelWaitPollsWhileComputeWorkIsPending) {
    Libraries::VideoOut::VideoOutPort port;
    port.SetLabel(15, 1);
    cp.liverpool->BindVideoOutPort(&port);
    // One block holds four separate words at byte offsets 0, 4, 8 and 12: the flag the ring waits
    // for, the ring's marker, the graphics marker, and the word given to the ring mapping.
    const LowMemory memory(4096);
    u32* const flag = memory.As<u32>();
    u32* const marker = memory.As<u32>(4);
    u32* const gfx_reached = memory.As<u32>(8);
    const u32 vqid = cp.MapRing(0x1000, memory.As<u32>(12), 256, 0);
    Pm4Stream ring;
    WaitEqual(ring, memory.Address(), 1);
    ring.Packet(Op::WriteData, {5u << 8, Lo(memory.Address(4)), Hi(memory.Address(4)), 7});
    Pm4Stream gfx;
    gfx.Packet(Op::WriteData, {5u << 8, Lo(memory.Address(8)), Hi(memory.Address(8)), 1});
    WaitEqual(gfx, AddressOf(port.BufferLabel(15)), 0);
    gfx.SetRegs(Op::SetContextReg, 0x44, {1});
    // Submitted before the graphics work, and it stays pending because its flag is 0, so compute
    // work is outstanding when the label wait is met.
    cp.liverpool->SubmitAsc(vqid, ring.Span());
    cp.liverpool->SubmitGfx(gfx.Span(), {});
    // Closures run between task steps: once one sees the graphics marker, the label wait has been
    // met while the ring still waits for its flag.
    const auto wait_on_gpu = [&](const auto& done) {
        bool passed = false;
        while (!passed) {
            cp.liverpool->SendCommand<true>([&] { passed = done(); });
        }
    };
    wait_on_gpu([&] { return *gfx_reached == 1; });
    cp.liverpool->SendCommand<true>([&] { *flag = 1; });
    // The ring can write its 7 only if the GPU thread goes on serving it while the graphics task
    // is held at the label.
    wait_on_gpu([&] { return *marker == 7; });
    // The register check and the label change share one closure, so the graphics task cannot pass
    // the wait in between.
    cp.liverpool->SendCommand<true>([&] {
        EXPECT_EQ(cp.liverpool->regs.reg_array[0xA044], 0u);
        port.SetLabel(15, 0);
    });
    cp.WaitIdle();
    EXPECT_EQ(cp.liverpool->regs.reg_array[0xA044], 1u);
    cp.liverpool->BindVideoOutPort(nullptr);
}

TEST(FenceStops, InvalidSelectsAndCommandsStopTheProcess) {
    ExpectProbeStops({
        {"eop_data_5", "Unreachable code!"},
        {"eop_data_7", "Unreachable code!"},
        {"eop_int_3", "Unreachable code!"},
        {"eop_int_1_data_1", "Assertion Failed!"},
        {"eos_gds_2_dwords", "Assertion Failed!"},
        {"eos_command_3", "Unreachable code!\nUnknown command 3"},
        {"gfx_write_data_dst_1", "Assertion Failed!"},
        {"gfx_write_one_address", "Assertion Failed!"},
    });
}

TEST(FenceSwitches, AsyncFencesWaitForTheCopiesQueuedBeforeThem) {
    // An empty `async` leaves the variable unset. Fences are held back only with the variable at 1
    // and bit 18 of the mask clear; the other cases write the label while the queued copy task is
    // still blocked.
    struct Case {
        std::optional<std::string> async;
        const char* mask;
        const char* out;
    } cases[] = {
        {"1", "0", "before 0 after 7\n"},
        {"1", "262144", "before 7 after 7\n"}, // bit 18
        {std::nullopt, "0", "before 7 after 7\n"},
        {"0", "0", "before 7 after 7\n"},
    };
    for (const Case& c : cases) {
        const auto r =
            RunChild(CP_PROBE_PATH, {"async_fence", c.mask},
                     {.env = {{"ORVEX_ASYNC_FENCES", c.async}, {"ORVEX_COPY_THREADS", "2"}}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.async.value_or("(unset)") << " " << c.mask;
    }
}

TEST(FenceSwitches, TheWriteLogNamesEachWriterOfGuestMemory) {
    struct Case {
        const char* mode;
        const char* out;
    } cases[] = {
        // Writes: WRITE_DATA (1), fences (2) through the backing-store path (0).
        {"1", "write data 1; end of pipe 0 2; end of shader 0 2\n"},
        // Decoded intents: WRITE_DATA (4), end of pipe (3), end of shader (5).
        {"2", "write data 4; end of pipe 3; end of shader 5\n"},
    };
    for (const Case& c : cases) {
        const auto r =
            RunChild(CP_PROBE_PATH, {"write_log"}, {.env = {{"ORVEX_WRITE_LOG", c.mode}}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.mode;
    }
}

} // namespace
