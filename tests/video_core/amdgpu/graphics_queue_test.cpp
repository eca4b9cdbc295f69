/*
 * Drives a command processor with hand-built PM4 packet streams and checks what comes out:
 * rasterizer calls, register and memory contents, idle and flip signals, and warnings. A test
 * fills a Pm4Stream and either hands it to the harness's Run, which returns once the work is done,
 * or submits it directly when the stream has to block halfway until a closure sent to the GPU
 * thread releases it. Rasterizer calls are recorded as text lines and compared in order. Behaviour
 * that ends the process, depends on an environment variable or happens once per process is checked
 * in child processes, through exit code and output. The register and hash tests replay the same
 * streams through the register routine and compare both results.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "common/orvex_stats.h"
#include "video_core/amdgpu/pm4_walk.h"
#include "tests/support/child_process.h"
#include "tests/video_core/amdgpu/cp_test.h"

namespace {

using namespace AmdGpu;
using orvex::test::AddressOf;
using orvex::test::CommandProcessorHarness;
using orvex::test::Hex;
using orvex::test::Hi;
using orvex::test::Lo;
using orvex::test::LowMemory;
using orvex::test::Pm4Stream;
using orvex::test::RecordingRasterizer;
using orvex::test::RunChild;
using Op = PM4ItOpcode;
using Lines = std::vector<std::string>;

// Helper executable whose path the build supplies. Its first argument names a scenario, and tests
// judge it by exit code, stdout and stderr; a failed assertion or unreachable branch shows up as
// exit code 23.
const std::string kProbe = CP_PROBE_PATH;

// Starts without a rasterizer bound, so a test sees the unbound behaviour until it calls Bind. The
// recorder is declared before the harness on purpose of lifetime: members are destroyed in reverse
// order, so the command processor goes away while the rasterizer it points to still exists.
class GraphicsQueue : public ::testing::Test {
protected:
    void Bind() {
        cp.liverpool->BindRasterizer(&rasterizer);
    }
    // Take empties the log as it returns it, so each call yields just the lines of its own pass,
    // including whatever the end of the pass records.
    Lines RunAndTake(const Pm4Stream& dcb) {
        cp.Run(dcb);
        return rasterizer.Take();
    }
    u32 Reg(u32 index) const {
        return cp.liverpool->regs.reg_array[index];
    }
    // Runs closures on the GPU thread from this thread until `done` answers true on it.
    template <typename Done>
    void PollOnGpuThread(Done&& done) {
        // A plain bool is enough here, because the waiting form of SendCommand returns after the
        // closure has run. Evaluating the condition on the GPU thread also keeps register and log
        // reads from racing with the packets that change them.
        bool finished = false;
        while (!finished) {
            cp.liverpool->SendCommand<true>([&] { finished = done(); });
        }
    }

    RecordingRasterizer rasterizer;
    CommandProcessorHarness cp;
};

// Sends one packet of each draw and dispatch form and compares the recorded arguments. Offsets are
// relative to the SetBase address, so 0x10 comes out as 16. The two register offsets of an
// indirect draw count in their low 16 bits: 0xF0007 and 0xF0008 are recorded as 7 and 8.
TEST_F(GraphicsQueue, DrawAndDispatchPacketsCallTheRasterizerWithTheirArguments) {
    Bind();
    std::array<u32, 64> args{};
    std::array<u32, 4> count{};
    const u64 base = AddressOf(args.data());
    const u64 count_address = AddressOf(count.data());
    Pm4Stream s;
    s.Packet(Op::SetBase, {1, Lo(base), Hi(base)});
    s.Packet(Op::DrawIndirect, {0x10, 0x0005, 0x0006});
    s.Packet(Op::DrawIndexIndirect, {0x20, 0xF0007, 0xF0008});
    s.Packet(Op::DrawIndex2, {10, 0x1000, 0, 30, 0});
    s.Packet(Op::DrawIndirectMulti, {0x30, 1, 2, 4, 24});
    s.Packet(Op::DrawIndexAuto, {12, 2});
    // Body {9, 77, 6, 0} holds the maximum index count, the first index and the index count. The
    // 77 reaches the Draw call, while 9 and 6 are found in the registers at the end, since no
    // later packet here brings an index count of its own.
    s.Packet(Op::DrawIndexOffset2, {9, 77, 6, 0});
    s.Packet(Op::DrawIndexIndirectMulti, {0x40, 3, 4, 2, 32});
    // Bit 30 of the fourth word decides whether the draw count is read from memory. With it set
    // the count address is passed on; the next packet is identical but for that bit and passes
    // 0x0, leaving 8 as the plain count.
    s.Packet(Op::DrawIndexIndirectCountMulti,
             {0x50, 5, 6, 1u << 30, 8, Lo(count_address), Hi(count_address), 40});
    s.Packet(Op::DrawIndexIndirectCountMulti,
             {0x50, 5, 6, 0, 8, Lo(count_address), Hi(count_address), 40});
    s.Packet(Op::DispatchDirect, {2, 3, 4, 0}); // compute shader not enabled
    // The packet carries an offset and no enable bit, so it depends on the initiator left by the
    // DispatchDirect before it. After initiator 0 it is dropped, and after initiator 1 the same
    // packet is recorded with offset 96 and a 12-byte argument block, three dimensions of 4 bytes.
    s.Packet(Op::DispatchIndirect, {0x60});
    s.Packet(Op::DispatchDirect, {5, 6, 7, 1});
    s.Packet(Op::DispatchIndirect, {0x60});
    const std::string b = Hex(base);
    EXPECT_EQ(RunAndTake(s),
              (Lines{
                  "DrawIndirect(false," + b + ",16,16,1,0x0,5,6)",
                  "DrawIndirect(true," + b + ",32,20,1,0x0,7,8)",
                  "Draw(true,0,0)",
                  "DrawIndirect(false," + b + ",48,24,4,0x0,1,2)",
                  "Draw(false,0,0)",
                  "Draw(true,77,0)",
                  "DrawIndirect(true," + b + ",64,32,2,0x0,3,4)",
                  "DrawIndirect(true," + b + ",80,40,8," + Hex(count_address) + ",5,6)",
                  "DrawIndirect(true," + b + ",80,40,8,0x0,5,6)",
                  "DispatchDirect()",
                  "DispatchIndirect(" + b + ",96,12)",
              }));
    const ComputeProgram& program = cp.liverpool->GetComputeProgram(0);
    EXPECT_EQ(program.DispatchInitiator(), 1u);
    EXPECT_EQ(program.DimX(), 5u);
    EXPECT_EQ(program.DimZ(), 7u);
    EXPECT_EQ(cp.liverpool->indirect_args_addr, base);
    // The draw packets also wrote their registers.
    EXPECT_EQ(Reg(Regs::NumIndicesIndex), 6u);
    EXPECT_EQ(Reg(Regs::MaxIndexCountIndex), 9u);
}

// Nothing can be drawn here, yet registers, target extents, semaphores, flips and compute
// dimensions must advance as usual, since later packets and the guest depend on them. The stream
// also has to reach its end, which the never-valid Rewind would prevent if it waited.
TEST_F(GraphicsQueue, WithoutARasterizerDrawsAreSkippedAndStateStillApplies) {
    const LowMemory low(4096);
    u64* const semaphore = low.As<u64>();
    semaphore[0] = 4;
    Pm4Stream s;
    s.SetRegs(Op::SetContextReg, 0x318, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}).Hint(1920, 1080);
    s.Packet(Op::DrawIndexAuto, {12, 2});
    s.Packet(Op::DispatchDirect, {5, 6, 7, 1});
    s.Packet(Op::DmaData, {0, 0, 0, 0x100, 0, 4});
    s.Packet(Op::Rewind, {0}); // never valid: skipped without a rasterizer
    // The upper address word doubles as control: the operation sits in its top three bits, and 6
    // means signal, which takes the semaphore from 4 to 5.
    s.Packet(Op::MemSemaphore, {Lo(low.Address()), Hi(low.Address()) | 6u << 29});
    s.Packet(Op::Nop, {static_cast<u32>(PM4NopMarker::FlipMarker), 0});
    cp.Run(s);
    // Context register offsets count from 0xA000, so offset 0x318 is register 0xA318 and the
    // eleventh value lands at 0xA318 + 10.
    EXPECT_EQ(Reg(0xA318 + 10), 11u);
    EXPECT_EQ(cp.liverpool->last_cb_extent[0].Width(), 1920u);
    EXPECT_EQ(semaphore[0], 5u);
    EXPECT_EQ(cp.Flips(), 1u);
    EXPECT_EQ(cp.liverpool->GetComputeProgram(0).DimY(), 6u);
}

// Runs each opcode in a pass of its own, so a drain at the front of the log can only belong to
// that packet. The bodies are chosen to complete at once: the wait polls a word that already holds
// its reference value 1, and the Rewind has its valid bit set.
TEST_F(GraphicsQueue, PacketsOffTheNoDrainListDrainTheDrawPipeFirst) {
    // Other tests leave this off, which is why drains and deferred-signal waits are missing from
    // their expected lines.
    rasterizer.record_drains = true;
    Bind();
    // The wait reads the first word. Labels are written 8 bytes further on, at the third word, so
    // a label write cannot change the polled value and leave a later case waiting forever.
    std::array<u32, 4> memory{1, 1, 1, 1};
    const u64 address = AddressOf(memory.data());
    // Labels go to the words the wait does not poll.
    const u64 label = address + 8;
    const LowMemory low(4096);
    const u64 sem_address = low.Address();
    struct Case {
        Op opcode;
        std::vector<u32> body;
        bool drains;
    } cases[] = {
        {Op::Nop, {0}, false},
        {Op::SetBase, {1, Lo(address), Hi(address)}, false},
        {Op::ClearState, {0}, false},
        {Op::IndexBufferSize, {3}, false},
        {Op::DispatchDirect, {1, 1, 1, 0}, false},
        {Op::DispatchIndirect, {0}, false},
        {Op::SetPredication, {0, 0, 0}, false},
        {Op::IndexBase, {0, 0}, false},
        {Op::ContextControl, {0, 0}, false},
        {Op::IndexType, {0}, false},
        {Op::NumInstances, {1}, false},
        {Op::WriteData, {5u << 8, Lo(label), Hi(label), 7}, false},
        {Op::WaitRegMem, {0x13, Lo(address), Hi(address), 1, ~0u, 10}, false},
        {Op::IndirectBuffer, {Lo(address), Hi(address), 0}, false},
        {Op::PfpSyncMe, {0}, false},
        {Op::EventWrite, {0x16}, false},
        {Op::EventWriteEop, {0, Lo(label), Hi(label), 0, 0}, false},
        {Op::EventWriteEos, {0, Lo(label), Hi(label) | 2u << 29, 0}, false},
        {Op::DmaData, {0, 0, 0, 0x3022C, 0, 4}, false},
        {Op::AcquireMem, {0, 0, 0, 0, 0, 0}, false},
        {Op::SetConfigReg, {0x10, 1}, false},
        {Op::SetContextReg, {0x40, 1}, false},
        {Op::SetShReg, {0x10, 1}, false},
        {Op::SetUconfigReg, {0x10, 1}, false},
        {Op::IncrementDeCounter, {0}, false},
        {Op::WaitOnCeCounter, {0}, false},
        {Op::CondExec, {Lo(address), Hi(address), 0}, true},
        {Op::StrmoutBufferUpdate, {0, 0, 0, 0}, true},
        {Op::MemSemaphore, {Lo(sem_address), Hi(sem_address) | 6u << 29}, true},
        {Op::CopyData, {0, 0, 0, 0, 0}, true},
        {Op::Rewind, {1u << 31}, true},
        {Op::GetLodStats, {0, 0, 0, 0}, true},
    };
    for (const Case& c : cases) {
        Pm4Stream s;
        s.Packet(c.opcode, c.body);
        const Lines lines = RunAndTake(s);
        // A drain is logged with the opcode's number and the function that asked for it. That
        // tells a drain made for this packet apart from the one closing the pass, which carries
        // 259 and Process.
        const std::string drain =
            fmt::format("Drain({},ProcessGraphics)", static_cast<u32>(c.opcode));
        // The drain has to be the very first line. One that came after a call of the packet itself
        // would not protect the work queued before it, and counts as not drained.
        const bool drained = !lines.empty() && lines[0] == drain;
        EXPECT_EQ(drained, c.drains) << fmt::format("{:#x}", static_cast<u32>(c.opcode));
        if (drained) {
            EXPECT_EQ(lines.at(1), "WaitDeferredSignals");
        }
        // Every pass ends with a drain and the deferred signals.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "Drain(259,Process)");
        EXPECT_EQ(lines.back(), "WaitDeferredSignals");
    }
    // The draw packets are on the list too.
    Pm4Stream draws;
    // Both draws share one stream, so a drain between them would show up as well as one in front.
    draws.Packet(Op::DrawIndexAuto, {3, 2}).Packet(Op::DrawIndex2, {3, 0, 0, 3, 0});
    EXPECT_EQ(RunAndTake(draws), (Lines{"Draw(false,0,0)", "Draw(true,0,0)", "Drain(259,Process)",
                                        "WaitDeferredSignals"}));
}

// A host marker names the packet by its address in the submitted buffer. NumInstances gets no
// marker, so the brackets belong to draws and dispatches.
TEST_F(GraphicsQueue, HostMarkersBracketEachDrawWithThePacketAddress) {
    rasterizer.host_markers = true;
    Bind();
    Pm4Stream s;
    s.Packet(Op::NumInstances, {1});
    s.Packet(Op::DrawIndexOffset2, {9, 4, 6, 0});
    s.Packet(Op::DispatchDirect, {1, 1, 1, 1});
    // Packets are a header plus their body: NumInstances takes 2 words, so the draw starts at word
    // 2, and the draw takes 5, so the dispatch starts at word 7. The pointers are taken after the
    // last append, because growing the vector could move the words.
    const std::string draw_at = fmt::format("{}", fmt::ptr(s.words.data() + 2));
    const std::string dispatch_at = fmt::format("{}", fmt::ptr(s.words.data() + 7));
    EXPECT_EQ(RunAndTake(s), (Lines{
                                 "MarkerBegin(gfx:" + draw_at + ":DrawIndexOffset2,false)",
                                 "Draw(true,4,0)",
                                 "MarkerEnd(false)",
                                 "MarkerBegin(gfx:" + dispatch_at + ":DispatchDirect,false)",
                                 "DispatchDirect()",
                                 "MarkerEnd(false)",
                             }));
    EXPECT_EQ(draw_at.substr(0, 2), "0x");
}

// The same stream runs with the switch off and on. Off, it leaves no line at all; on, push, colour
// and pop each give one line, while SetMarker and the Nop with an unrelated first word still give
// none.
TEST_F(GraphicsQueue, GuestMarkersOnlyWhileSwitchedOn) {
    Bind();
    Pm4Stream s;
    s.TextMarker(PM4NopMarker::PushMarker, "shadow pass");
    s.TextMarker(PM4NopMarker::ColorMarker, "abc", 0xFF00FF00u);
    s.TextMarker(PM4NopMarker::SetMarker, "ignored");
    s.Packet(Op::Nop, {static_cast<u32>(PM4NopMarker::PopMarker), 0, 0, 0});
    s.Packet(Op::Nop, {0xC01E0318, 0});
    EXPECT_TRUE(RunAndTake(s).empty());

    cp.liverpool->guest_markers = true;
    EXPECT_EQ(RunAndTake(s), (Lines{"MarkerBegin(shadow pass,true)",
                                    "MarkerColor(abc,0xff00ff00,true)", "MarkerEnd(true)"}));
}

// The flip count is cumulative over both runs. Without a rasterizer the signal is raised directly;
// with one it passes through RunInOrder, so it cannot overtake earlier work, and it has still been
// raised by the time Run returns.
TEST_F(GraphicsQueue, FlipMarkerSignalsInOrderWithARasterizerAndAtOnceWithout) {
    Pm4Stream s;
    s.Packet(Op::Nop, {static_cast<u32>(PM4NopMarker::FlipMarker), 0});
    cp.Run(s);
    EXPECT_EQ(cp.Flips(), 1u);
    Bind();
    EXPECT_EQ(RunAndTake(s), (Lines{"RunInOrder(4,0x40000000000)"}));
    EXPECT_EQ(cp.Flips(), 2u);
}

// A hint is a Nop following the register block of a render target and carries its width and
// height. Blocks are recognised by start offset and value count, with colour targets 15 registers
// apart: 0x318 + 45 belongs to target 3, and 0x31F + 30 to target 2.
TEST_F(GraphicsQueue, RenderTargetHintsSetTheExtents) {
    const std::vector<u32> eleven(11, 0), twelve(12, 0), thirteen(13, 0), four(4, 0), three(3, 0),
        eight(8, 0);
    // Builds the packet body by hand, offset first and then the values, because the number of
    // values is what decides whether a hint is expected.
    const auto set = [](Pm4Stream& s, u32 offset, const std::vector<u32>& values) {
        std::vector<u32> body{offset};
        body.insert(body.end(), values.begin(), values.end());
        s.Packet(Op::SetContextReg, body);
    };
    Pm4Stream s;
    set(s, 0x318, eleven);
    s.Hint(1920, 1080);
    set(s, 0x318 + 15 * 3, thirteen);
    s.Hint(640, 360);
    set(s, 0x31F + 15 * 2, four);
    s.Hint(256, 128);
    set(s, 0x10, eight); // depth block
    set(s, 0x100, std::vector<u32>(10, 0)); // the 12-word packet between
    // For the depth block the hint is not adjacent: a packet of 12 words, one header, one offset
    // and ten values, lies between them and has to be stepped over.
    s.Hint(1280, 720);
    cp.Run(s);
    const auto& extents = cp.liverpool->last_cb_extent;
    EXPECT_EQ(extents[0].Width(), 1920u);
    EXPECT_EQ(extents[0].Height(), 1080u);
    // An extent packs the width in the low half and the height in the high half, so one comparison
    // covers both.
    EXPECT_EQ(extents[3].raw, 640u | 360u << 16);
    EXPECT_EQ(extents[2].raw, 256u | 128u << 16);
    EXPECT_EQ(extents[DepthExtentIndex].raw, 1280u | 720u << 16);

    // Unhinted counts: the first block clears the extent, the second leaves it, depth clears it.
    Pm4Stream unhinted;
    set(unhinted, 0x318, twelve);
    set(unhinted, 0x31F + 15 * 2, three);
    set(unhinted, 0x10, std::vector<u32>(7, 0));
    // Runs on the same command processor, so the extents of the first stream are the starting
    // point. That is how a cleared extent (targets 0 and depth) is told from one left alone
    // (targets 2 and 3).
    cp.Run(unhinted);
    EXPECT_EQ(extents[0].raw, 0u);
    EXPECT_EQ(extents[2].raw, 256u | 128u << 16);
    EXPECT_EQ(extents[3].raw, 640u | 360u << 16);
    EXPECT_EQ(extents[DepthExtentIndex].raw, 0u);
}

// The third body word is the number of words to skip. Both variants put exactly three words after
// the packet, so the final draw with first index 1 must run in either case; a skip that is one
// word off would misread it.
TEST_F(GraphicsQueue, CondExecSkipsTheFollowingWordsWhenItsByteIsZero) {
    Bind();
    for (const u8 byte : {0, 1}) {
        // Only the first byte is set. The packet's address points 2 bytes further, at a byte that
        // is zero in both rounds, so using the low address bits would wrongly skip the draw when
        // the flag is 1.
        std::array<u32, 2> flag{byte, 0};
        const u64 address = AddressOf(flag.data()) + 2; // bits 0-1 of the address are not used
        Pm4Stream s;
        s.Packet(Op::CondExec, {Lo(address), Hi(address), 3});
        // The three skipped words would stop the walk if it read them.
        if (byte == 0) {
            s.Raw(0x0002A000).Raw(0).Raw(0);
        } else {
            // A header and two body words make up the three words the skip count covers.
            s.Packet(Op::DrawIndexAuto, {3, 2});
        }
        s.Packet(Op::DrawIndexOffset2, {9, 1, 6, 0});
        const Lines expected =
            byte == 0 ? Lines{"Draw(true,1,0)"} : Lines{"Draw(false,0,0)", "Draw(true,1,0)"};
        EXPECT_EQ(RunAndTake(s), expected) << int{byte};
    }
}

// Covers the three operations that finish without blocking: an increment turns 5 into 6, setting
// to one turns 5 into 1, and a wait on a non-zero value takes one away, turning 2 into 1.
TEST_F(GraphicsQueue, SemaphoresSignalAndWait) {
    const LowMemory low(4096);
    u64* const sems = low.As<u64>();
    sems[0] = 5;
    sems[1] = 5;
    sems[2] = 2;
    // Bits 0-2 of the address are not used.
    const auto packet = [&](size_t i, u32 control) {
        // Entries are 8 bytes apart, so OR-ing in 5 touches just the three ignored low bits. Entry
        // 1 is addressed as offset 13 and must still resolve to offset 8.
        return std::vector<u32>{Lo(low.Address(8 * i)) | 5, Hi(low.Address(8 * i)) | control};
    };
    Pm4Stream s;
    s.Packet(Op::MemSemaphore, packet(0, 6u << 29)); // increment
    s.Packet(Op::MemSemaphore, packet(1, 6u << 29 | 1u << 20)); // set to one
    s.Packet(Op::MemSemaphore, packet(2, 1u << 29)); // wait on a non-zero value
    cp.Run(s);
    EXPECT_EQ(sems[0], 6u);
    EXPECT_EQ(sems[1], 1u);
    EXPECT_EQ(sems[2], 1u);
}

// A wait on a zero semaphore suspends the task; a closure sent from this thread runs between two
// packets, sees the state of the packets before the wait, and releases it.
TEST_F(GraphicsQueue, SendCommandRunsBetweenPacketsWhileATaskWaits) {
    const LowMemory low(4096);
    u64* const sem = low.As<u64>();
    Pm4Stream s;
    s.SetRegs(Op::SetContextReg, 0x40, {1});
    s.Packet(Op::MemSemaphore, {Lo(low.Address()), Hi(low.Address()) | 1u << 29});
    s.SetRegs(Op::SetContextReg, 0x40, {2});
    // Submitted directly, because the harness's Run waits for completion and the zero semaphore
    // would keep it from returning. The stream has to stay alive and unchanged until the final
    // WaitIdle.
    cp.liverpool->SubmitGfx(s.Span(), {});
    // Registers start at zero, so a non-zero value proves the first packet has been applied. The
    // second write cannot have happened yet, as nothing has raised the semaphore.
    PollOnGpuThread([&] { return Reg(0xA040) != 0; });
    EXPECT_FALSE(cp.liverpool->IsGpuIdle());
    u32 seen_after = 0;
    cp.liverpool->SendCommand<true>([&] {
        // Reads the register before raising the semaphore, within one closure, so the value seen
        // is the one from before the wait.
        seen_after = Reg(0xA040);
        sem[0] = 1;
    });
    EXPECT_EQ(seen_after, 1u);
    cp.WaitIdle();
    EXPECT_EQ(Reg(0xA040), 2u);
    // The wait consumed the signal: the closure stored 1 and the packet took it back to 0.
    EXPECT_EQ(sem[0], 0u);
    EXPECT_TRUE(cp.liverpool->IsGpuIdle());
}

// The counter reveals the order: the inner closure must take 0 before the outer one adds its own
// step, giving 2 in total. Had the inner send been queued for later, it could not have finished
// ahead of the outer closure.
TEST_F(GraphicsQueue, SendCommandWithoutWaitRunsLaterAndWithWaitOnTheGpuThreadRunsAtOnce) {
    std::atomic<int> order{0};
    int inline_result = -1;
    std::binary_semaphore done{0};
    cp.liverpool->SendCommand<false>([&] {
        // Already on the GPU thread: a waiting send would never return; it runs inline.
        EXPECT_TRUE(cp.liverpool->IsGpuThread());
        cp.liverpool->SendCommand<true>([&] { inline_result = order.fetch_add(1); });
        order.fetch_add(1);
        done.release();
    });
    // The non-waiting send returns before its closure has run, and the closure refers to locals of
    // this frame, so the test must block here before reading them or returning.
    done.acquire();
    EXPECT_EQ(inline_result, 0);
    EXPECT_EQ(order.load(), 2);
    EXPECT_FALSE(cp.liverpool->IsGpuThread());
}

// After the processor stops, a waiting send runs its closure on the sender instead of waiting for
// a thread that is gone, and a later send runs at once too; closures sent before the stop still run.
TEST_F(GraphicsQueue, ClosuresSentAfterTheProcessorStoppedRunOnTheirSenders) {
    std::atomic<int> before_stop{0};
    for (int i = 0; i < 3; ++i) {
        cp.liverpool->SendCommand<false>([&] { before_stop.fetch_add(1); });
    }
    // Stop has to run the closures already queued before it returns; the count is checked straight
    // afterwards without further waiting.
    cp.liverpool->Stop();
    EXPECT_EQ(before_stop.load(), 3);

    std::thread::id ran_on{};
    std::promise<std::thread::id> returned;
    std::future<std::thread::id> sender_id = returned.get_future();
    // The send runs on a thread of its own so that a hang can be detected by a timeout. The
    // promise is fulfilled after the send returns and carries the sender's id for the comparison
    // below.
    std::thread sender([&] {
        cp.liverpool->SendCommand<true>([&] { ran_on = std::this_thread::get_id(); });
        returned.set_value(std::this_thread::get_id());
    });
    if (sender_id.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // The sender is stuck on a closure nobody runs; it must not outlive the test's frame.
        sender.detach();
        FAIL() << "a waiting send after the stop never returned";
    }
    sender.join();
    EXPECT_EQ(ran_on, sender_id.get());

    int later = 0;
    cp.liverpool->SendCommand<false>([&] { later = 1; });
    // A plain int suffices because the closure has run on this thread by the time the non-waiting
    // send returns.
    EXPECT_EQ(later, 1);
}

// The register file starts all zero until the first CLEAR_STATE, also when a processor takes the
// memory of one that had filled its registers.
TEST(CommandProcessorStart, TheRegisterFileStartsAllZero) {
    for (int round = 0; round < 4; ++round) {
        const auto liverpool = std::make_unique<Liverpool>();
        u32* const first = liverpool->regs.reg_array;
        u32* const last = first + Regs::NumRegs;
        EXPECT_EQ(std::count(first, last, 0u), Regs::NumRegs) << "round " << round;
        // The processor is destroyed at the end of the round, and the allocator may hand the same
        // block to the next one. Filling it with a recognisable value makes registers that were
        // not cleared on construction fail the count.
        std::fill(first, last, 0xDEADBEEFu);
    }
}

// With a rasterizer bound, Rewind suspends the task until bit 31 of its body is set. The register
// shows which side of the packet has run: 1 before the wait, 2 after it.
TEST_F(GraphicsQueue, RewindWaitsForItsValidBitWithARasterizer) {
    Bind();
    Pm4Stream s;
    s.SetRegs(Op::SetContextReg, 0x41, {1});
    s.Packet(Op::Rewind, {0});
    s.SetRegs(Op::SetContextReg, 0x41, {2});
    cp.liverpool->SubmitGfx(s.Span(), {});
    PollOnGpuThread([&] { return Reg(0xA041) != 0; });
    cp.liverpool->SendCommand<true>([&] {
        EXPECT_EQ(Reg(0xA041), 1u);
        // The first packet takes words 0 to 2, header, offset and value, so the Rewind header is
        // word 3 and its body word 4. The bit is set in the submitted buffer itself, on the GPU
        // thread, so the change falls between two looks at the packet.
        s.words[4] = 1u << 31;
    });
    cp.WaitIdle();
    EXPECT_EQ(Reg(0xA041), 2u);
}

// Three levels of buffers, with the innermost blocking on a semaphore. Each call must act as if
// its packets stood in the caller's place, and a wait in the inner buffer must hold back the
// callers too. The differing first indices, 5, 0 and 8, identify the draws.
TEST_F(GraphicsQueue, NestedIndirectBuffersRunInPlace) {
    Bind();
    const LowMemory low(4096);
    u64* const sem = low.As<u64>();
    Pm4Stream inner, middle, outer;
    inner.Packet(Op::DispatchDirect, {1, 1, 1, 1});
    inner.Packet(Op::MemSemaphore, {Lo(low.Address()), Hi(low.Address()) | 1u << 29});
    inner.Packet(Op::DrawIndex2, {3, 0, 0, 3, 0});
    middle.Packet(Op::DrawIndexOffset2, {9, 5, 6, 0});
    // Callees are completed before their address and size are taken, since appending afterwards
    // could move the words and leave the caller with a stale address.
    middle.Packet(Op::IndirectBuffer,
                  {Lo(inner.Address()), Hi(inner.Address()), static_cast<u32>(inner.Size())});
    middle.Packet(Op::DrawIndexAuto, {3, 2});
    outer.Packet(Op::DrawIndexAuto, {3, 2});
    outer.Packet(Op::IndirectBuffer,
                 {Lo(middle.Address()), Hi(middle.Address()), static_cast<u32>(middle.Size())});
    outer.Packet(Op::DrawIndexOffset2, {9, 8, 6, 0});
    Pm4Stream fillers;
    fillers.Filler().Filler();
    // Ends the stream with a call to a buffer of two one-word packets, which must be walked
    // without adding a line to the log.
    outer.Packet(Op::IndirectBuffer, {Lo(fillers.Address()), Hi(fillers.Address()), 2});
    cp.liverpool->SubmitGfx(outer.Span(), {});
    // The innermost buffer waits; the draws before it have run, nothing after it has.
    const Lines before_wait{"Draw(false,0,0)", "Draw(true,5,0)", "DispatchDirect()"};
    PollOnGpuThread([&] { return rasterizer.Peek().size() >= before_wait.size(); });
    // Reading the log from this thread is possible because the GPU task is parked on the semaphore
    // and adds nothing until the closure below raises it.
    EXPECT_EQ(rasterizer.Peek(), before_wait);
    cp.liverpool->SendCommand<true>([&] { sem[0] = 1; });
    cp.WaitIdle();
    EXPECT_EQ(rasterizer.Take(), (Lines{"Draw(false,0,0)", "Draw(true,5,0)", "DispatchDirect()",
                                        "Draw(true,0,0)", "Draw(false,0,0)", "Draw(true,8,0)"}));
}

// A dump writes eight counters 16 bytes apart. The begin dump at `a` fills the even entries and
// the end dump 8 bytes later fills the odd ones, so the pairs interleave. The two extra entries
// behind the 16 used ones reveal a dump that runs too far.
TEST_F(GraphicsQueue, OcclusionDumpsDifferByTheStepPerCounterPair) {
    std::array<u64, 18> results{};
    const u64 a = AddressOf(results.data());
    Pm4Stream s;
    s.Packet(Op::EventWrite, {57 | 1u << 8, Lo(a), Hi(a)});
    s.Packet(Op::EventWrite, {57 | 2u << 8, Lo(a + 8), Hi(a + 8)}); // other index: no dump
    s.Packet(Op::EventWrite, {56 | 1u << 8, Lo(a + 8), Hi(a + 8)}); // other event: no dump
    s.Packet(Op::EventWrite, {57 | 1u << 8, Lo(a + 8), Hi(a + 8)});
    cp.Run(s);
    for (u32 i = 0; i < 8; ++i) {
        // Bit 63 is set in both halves of a pair, so it cancels out in the subtraction and the
        // difference is the plain counter step.
        EXPECT_EQ(results[2 * i] >> 63, 1u) << i;
        EXPECT_EQ(results[2 * i + 1] >> 63, 1u) << i;
        EXPECT_EQ(results[2 * i + 1] - results[2 * i], 0x2FFFFFFu) << i;
    }
    EXPECT_EQ(results[16], 0u);
    // Two steps for four packets: the ones with another index or another event neither write
    // memory nor advance the counter.
    EXPECT_EQ(cp.liverpool->occlusion_counter, 2u * 0x2FFFFFF);
}

// Source selector 2 turns the copy into a fill with the packet's value. Selector 1 on either side
// passes the low address word alone and sets the matching flag, so 0x40 and 0x300 give 0x300
// instead of 0x4000000300. Selectors 0 and 3 behave alike and use the full address.
TEST_F(GraphicsQueue, DmaDataByDestinationAndSource) {
    Bind();
    struct Case {
        u32 src, dst;
        std::string call;
        bool writes_memory;
    } cases[] = {
        {2, 1, "FillBuffer(0x300,100,0x11,true)", false},
        {0, 1, "CopyBuffer(0x300,0x2000000011,100,true,false)", false},
        {3, 1, "CopyBuffer(0x300,0x2000000011,100,true,false)", false},
        {1, 0, "CopyBuffer(0x4000000300,0x11,100,false,true)", true},
        {1, 3, "CopyBuffer(0x4000000300,0x11,100,false,true)", true},
        {2, 3, "FillBuffer(0x4000000300,100,0x11,false)", true},
        {0, 0, "CopyBuffer(0x4000000300,0x2000000011,100,false,false)", true},
        {3, 3, "CopyBuffer(0x4000000300,0x2000000011,100,false,false)", true},
    };
    // The in-order work may run at once or be queued. When queued, a transfer into memory must
    // additionally be announced as a pending GPU write with its address range; a transfer to
    // destination selector 1 has no such range.
    for (const bool queued : {false, true}) {
        rasterizer.queue_in_order = queued;
        for (const Case& c : cases) {
            Pm4Stream s;
            // The destination selector starts at bit 20 and the source selector at bit 29. In the
            // last word the high bits are filled with noise that has to be masked off, leaving a
            // length of 100.
            s.Packet(Op::DmaData,
                     {c.dst << 20 | c.src << 29, 0x11, 0x20, 0x300, 0x40, 0xF7E00000u | 100});
            Lines expected{"RunInOrder(28,0x40000000000)", c.call};
            if (queued && c.writes_memory) {
                expected.push_back("NotePendingGpuWrite(0x4000000300,100)");
            }
            EXPECT_EQ(RunAndTake(s), expected) << c.src << " " << c.dst << " " << queued;
        }
    }
    Pm4Stream ignored;
    // This destination is ignored altogether: not even the RunInOrder step is recorded.
    ignored.Packet(Op::DmaData, {0, 0x11, 0x20, 0x3022C, 0x40, 100});
    EXPECT_TRUE(RunAndTake(ignored).empty());
}

// Compute registers go to the compute program, indexed from offset 0x200: 0x204 is word 4 and
// 0x24E is word 78. The program ends after word 79, so of the four values written at 0x24E the
// first two are kept and the rest are dropped with a warning.
TEST_F(GraphicsQueue, ComputeProgramTakesShRegistersAndDropsWhatPassesItsEnd) {
    Pm4Stream s;
    s.SetRegs(Op::SetShReg, 0x204, {7, 8});
    s.SetRegs(Op::SetShReg, 0x24E, {1, 2, 3, 4});
    testing::internal::CaptureStderr();
    cp.Run(s);
    const std::string err = testing::internal::GetCapturedStderr();
    const ComputeProgram& program = cp.liverpool->GetComputeProgram(0);
    EXPECT_EQ(program.words[4], 7u);
    EXPECT_EQ(program.words[5], 8u);
    EXPECT_EQ(program.words[78], 1u);
    EXPECT_EQ(program.words[79], 2u);
    // Offset 0x204 would be register 0x2E04 in the register file, which must stay untouched.
    EXPECT_EQ(Reg(0x2E04), 0u);
    EXPECT_NE(err.find("2 of 4 compute register values from offset 0x24e"), std::string::npos)
        << err;
}

// A packet that claims more words than are left must not be applied in part, since the missing
// words would come from beyond the buffer. The draw ahead of it has already taken effect, as its
// index count of 3 shows.
TEST_F(GraphicsQueue, PacketLongerThanTheBufferEndsItUnapplied) {
    Pm4Stream s;
    s.Packet(Op::DrawIndexAuto, {3, 2});
    s.SetRegs(Op::SetContextReg, 0x40, {5});
    // The draw fills words 0 to 2, so word 3 is the header of the register packet. Replacing it
    // after building leaves the real length at three words.
    s.words[3] = PM4Type3Header(Op::SetContextReg, 8); // claims 8 words, 3 remain
    testing::internal::CaptureStderr();
    cp.Run(s);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Reg(0xA040), 0u);
    EXPECT_EQ(Reg(Regs::NumIndicesIndex), 3u);
    EXPECT_NE(err.find("Packet dword count=8, remaining submission dwords=3"), std::string::npos)
        << err;
}

// The fields packed into the first body word must be decoded into the warning. For the stream-out
// packet, bit 0 is update_memory, the bits from 1 are source_select and the bits from 8 are
// buffer_select, so 1, 2 and 3 have to reappear in that order.
TEST_F(GraphicsQueue, UnimplementedPacketsWarn) {
    Pm4Stream s;
    s.Packet(Op::StrmoutBufferUpdate, {1 | 2u << 1 | 3u << 8, 0, 0, 0});
    s.Packet(Op::CopyData, {4 | 5u << 8 | 1u << 16 | 1u << 20 | 2u << 30, 0, 0, 0, 0});
    s.Packet(Op::GetLodStats, {0, 0, 0, 0});
    testing::internal::CaptureStderr();
    cp.Run(s);
    const std::string err = testing::internal::GetCapturedStderr();
    // Each fragment is searched for separately, so the text a log line carries between its level
    // and its message does not matter.
    for (const char* line : {"GPU [Render.Vulkan] <Warning>",
                             "Unimplemented IT_STRMOUT_BUFFER_UPDATE, update_memory = 1, "
                             "source_select = SrcAddress, buffer_select = 3\n",
                             "GPU [Render] <Warning>",
                             "unhandled IT_COPY_DATA src_sel = 4, dst_sel = 5, count_sel = 1, "
                             "wr_confirm = 1, engine_sel = 2\n",
                             "Unimplemented IT_GET_LOD_STATS\n"}) {
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    }
}

// Preparation is built once per top-level submission, over its own words: 6 for the indexed draw,
// 4 for the call and 3 for the auto draw give Build(13). Draws in the called buffer are not part
// of it, so the nested one is recorded with number 0 and the next top-level draw gets 2, not 3.
TEST_F(GraphicsQueue, DrawPreparationFollowsTopLevelSubmissions) {
    rasterizer.WithPreparation();
    Bind();
    Pm4Stream inner;
    inner.Packet(Op::DrawIndex2, {3, 0, 0, 3, 0});
    Pm4Stream s;
    s.Packet(Op::DrawIndex2, {3, 0, 0, 3, 0});
    s.Packet(Op::IndirectBuffer,
             {Lo(inner.Address()), Hi(inner.Address()), static_cast<u32>(inner.Size())});
    s.Packet(Op::DrawIndexAuto, {3, 2});
    const Lines first = RunAndTake(s);
    EXPECT_EQ(first, (Lines{"Build(13)", "Enqueue(0,true)", "BeginSubmission(0)", "NextDraw->1",
                            "Draw(true,0,1)", "Draw(true,0,0)", "NextDraw->2", "Draw(false,0,2)",
                            "RetireSubmission", "EndSubmission"}));
    // A submission without draws is prepared and retired just the same, and the submission number
    // goes on from 0 to 1.
    const Lines second = RunAndTake(Pm4Stream().Filler());
    EXPECT_EQ(second, (Lines{"Build(1)", "Enqueue(1,true)", "BeginSubmission(1)",
                             "RetireSubmission", "EndSubmission"}));
}

// Every kind of state packet between draws: ranges over two groups and over two words of groups,
// more values than a short copy takes, an empty range, the compute registers, values past the file,
// both kinds of event and a draw shorter than its layout. `seed` varies the values.
Pm4Stream StatePackets(u32 seed) {
    Pm4Stream s;
    s.Packet(Op::ClearState, {0});
    // Offsets 0x1F to 0x21 lie on both sides of the multiple of 32 at 0x20.
    s.SetRegs(Op::SetContextReg, 0x1F, {seed, seed + 1, seed + 2});
    std::vector<u32> many(40);
    for (u32 i = 0; i < many.size(); ++i) {
        // Keeps the values of different seeds apart: seed 3 writes 300 to 339 and seed 4 writes
        // 400 to 439, so a stale value from the earlier stream stands out.
        many[i] = seed * 100 + i;
    }
    // Forty values from 0x7F0 reach 0x817 and so cross 0x800, which is 64 times 32.
    std::vector<u32> body{0x7F0};
    body.insert(body.end(), many.begin(), many.end());
    s.Packet(Op::SetContextReg, body);
    s.SetRegs(Op::SetContextReg, 0x100, {});
    s.SetRegs(Op::SetShReg, 0x48, {seed, 0x1000, 0x2A, 0x1F});
    s.SetRegs(Op::SetShReg, 0x204, {seed, seed});
    s.SetRegs(Op::SetConfigReg, 0x10, {seed});
    s.SetRegs(Op::SetUconfigReg, 0x242, {4, 5, 6, 7, 8, 9, 10, 11, 12});
    s.SetRegs(Op::SetUconfigReg, 0xFFE, {seed, seed, seed, seed});
    s.Packet(Op::IndexBufferSize, {seed});
    s.Packet(Op::IndexBase, {seed, 0x12345});
    s.Packet(Op::IndexType, {1});
    s.Packet(Op::NumInstances, {seed});
    s.Packet(Op::EventWrite, {0x1F});
    s.Packet(Op::EventWrite, {0x16});
    s.Packet(Op::DrawIndex2, {seed, 0x100000, 0, 36, 0});
    s.SetRegs(Op::SetContextReg, 0x200, {seed, seed + 1});
    s.Packet(Op::DrawIndexAuto, {seed, 2});
    s.Packet(Op::DrawIndexOffset2, {9, seed, 6, 0});
    s.Packet(Op::DrawIndex2, {seed});
    return s;
}

// What the register routine reaches over streams, packet by packet, as the draw-preparation scanner
// replays them: the register file, its dirty groups, the hash, and the hash at each draw.
struct RegisterReplay {
    explicit RegisterReplay(u64 seed) : hash{seed} {}
    // Registers, dirty groups, hash and draw hashes carry over from one call to the next, so
    // several streams can be replayed as one continuous sequence.
    void Run(const Pm4Stream& stream) {
        testing::internal::CaptureStderr(); // the values past the file
        WalkPackets(stream.Span(), [&](const PM4Header* header) {
            ApplyGraphicsRegisterPacket(*regs, header, hash, &dirty);
            const Op opcode = header->Opcode();
            if (opcode == Op::DrawIndex2 || opcode == Op::DrawIndexAuto ||
                opcode == Op::DrawIndexOffset2) {
                // Taken after the draw packet itself has been applied, so the registers a draw
                // writes are part of its own hash.
                draw_hashes.push_back(hash);
            }
        });
        testing::internal::GetCapturedStderr();
    }

    // Starts from the same all-zero contents as a command processor's register file; the
    // whole-file comparison needs that for registers no packet touches.
    std::unique_ptr<Regs> regs = std::make_unique<Regs>();
    RegDirty dirty;
    u64 hash;
    std::vector<u64> draw_hashes;
};

// The walker must leave the same registers and dirty groups whatever is bound, although it handles
// draws differently in each setup. The replay through the register routine serves as the
// reference.
TEST(GraphicsWalk, StatePacketsChangeRegistersAndGroupsAsTheRegisterRoutineDoes) {
    enum class Bound { Nothing, Rasterizer, RasterizerWithPreparation };
    for (const Bound bound : {Bound::Nothing, Bound::Rasterizer, Bound::RasterizerWithPreparation}) {
        SCOPED_TRACE(static_cast<int>(bound));
        RecordingRasterizer rasterizer;
        CommandProcessorHarness cp;
        if (bound == Bound::RasterizerWithPreparation) {
            rasterizer.WithPreparation();
        }
        if (bound != Bound::Nothing) {
            cp.liverpool->BindRasterizer(&rasterizer);
        }
        RegisterReplay replay(0);
        // Both streams run on the same processor without a reset, so the second one starts from
        // registers and dirty state left by the first.
        for (const u32 seed : {3u, 4u}) {
            const Pm4Stream s = StatePackets(seed);
            testing::internal::CaptureStderr();
            cp.Run(s);
            testing::internal::GetCapturedStderr();
            replay.Run(s);
        }
        EXPECT_EQ(std::memcmp(cp.liverpool->regs.reg_array, replay.regs->reg_array, sizeof(Regs)),
                  0);
        EXPECT_EQ(cp.liverpool->dirty.groups, replay.dirty.groups);
        EXPECT_EQ(cp.liverpool->dirty.full_reset, replay.dirty.full_reset);
        // Compute registers are kept outside the register file and need their own check: the
        // second stream wrote its seed, 4, at offset 0x204.
        EXPECT_EQ(cp.liverpool->GetComputeProgram(0).words[4], 4u);
        // The hash is compared just for a bound preparation, because packets walked without one
        // are not folded into it.
        if (bound == Bound::RasterizerWithPreparation) {
            EXPECT_EQ(cp.liverpool->reg_hash, replay.hash);
        }
    }
}

// The hash a preparation starts from, and the command processor's hash at each draw it prepared, are
// those the register routine folds from that start over the same packets. A preparation bound
// after packets went unfolded starts from a hash no chain from before the gap can reach.
TEST(GraphicsWalk, ABoundPreparationSeesTheHashTheRegisterRoutineFoldsFromItsStart) {
    // Bundles a processor with a recorder that has a preparation attached, and collects the
    // register hash at each recorded draw. The hook keeps a pointer to this object, so it has to
    // stay where it was constructed.
    struct Run {
        RecordingRasterizer rasterizer;
        CommandProcessorHarness cp;
        std::vector<u64> draw_hashes;

        Run() {
            rasterizer.WithPreparation();
            // The hook is called while a draw is being recorded, which makes it a way to sample
            // the hash at that moment. Returning an empty string leaves the recorded line
            // unchanged.
            rasterizer.draw_suffix = [this] {
                draw_hashes.push_back(cp.liverpool->reg_hash);
                return std::string{};
            };
        }
        void Bind(bool bound) {
            // Binding null detaches the rasterizer again, so the packets that follow go unfolded.
            cp.liverpool->BindRasterizer(bound ? &rasterizer : nullptr);
        }
        void Walk(const Pm4Stream& s) {
            testing::internal::CaptureStderr();
            cp.Run(s);
            testing::internal::GetCapturedStderr();
        }
        const std::vector<u64>& BeginHashes() {
            return rasterizer.Preparation()->begin_hashes;
        }
    };
    const Pm4Stream first = StatePackets(3);
    const Pm4Stream second = StatePackets(4);
    const Pm4Stream gap = Pm4Stream().SetRegs(Op::SetContextReg, 0x200, {0x77});

    {
        SCOPED_TRACE("bound from the start");
        Run run;
        run.Bind(true);
        run.Walk(first);
        run.Walk(second);
        RegisterReplay replay(0);
        replay.Run(first);
        const u64 after_first = replay.hash;
        replay.Run(second);
        // The first submission starts from 0, and the second has to start exactly where the first
        // one ended, keeping the chain unbroken.
        EXPECT_EQ(run.BeginHashes(), (std::vector<u64>{0, after_first}));
        EXPECT_EQ(run.draw_hashes, replay.draw_hashes);
        EXPECT_EQ(run.cp.liverpool->reg_hash, replay.hash);
    }
    {
        SCOPED_TRACE("bound mid-stream");
        Run run;
        run.Walk(first);
        run.Bind(true);
        run.Walk(second);
        ASSERT_EQ(run.BeginHashes().size(), 1u);
        // Seeded with the recorded start and given the second stream alone, the replay must still
        // match: the hash follows from its start and the packets folded since, not from registers
        // set earlier.
        RegisterReplay replay(run.BeginHashes()[0]);
        replay.Run(second);
        EXPECT_EQ(run.draw_hashes, replay.draw_hashes);
        EXPECT_EQ(run.cp.liverpool->reg_hash, replay.hash);
    }
    {
        SCOPED_TRACE("unbound for a while");
        Run run;
        run.Bind(true);
        run.Walk(first);
        run.Bind(false);
        run.Walk(gap);
        run.Bind(true);
        run.Walk(second);
        RegisterReplay before_gap(0);
        before_gap.Run(first);
        ASSERT_EQ(run.BeginHashes().size(), 2u);
        // If the preparation resumed from the old hash, the write made while unbound would go
        // unnoticed, and prepared data could be matched to a register state it was not made for.
        EXPECT_NE(run.BeginHashes()[1], before_gap.hash);
        RegisterReplay replay(run.BeginHashes()[1]);
        replay.Run(second);
        // The list holds the draws of both bound walks, with the second walk's at the end, so the
        // last entries are taken, as many as the replay produced.
        const std::vector<u64> second_draws = {run.draw_hashes.end() - replay.draw_hashes.size(),
                                               run.draw_hashes.end()};
        EXPECT_EQ(second_draws, replay.draw_hashes);
        EXPECT_EQ(run.cp.liverpool->reg_hash, replay.hash);
    }
}

TEST_F(GraphicsQueue, EmptySubmissionsRetireAndSignalIdle) {
    // Read before submitting, so that a signal raised by these submissions is sure to count as a
    // new one.
    const u32 before = cp.IdleSignals();
    // Submitted from the GPU thread, which cannot have run them by the time it asks.
    bool idle_after_submitting = true;
    cp.liverpool->SendCommand<true>([&] {
        cp.liverpool->SubmitGfx({}, {});
        cp.liverpool->SubmitGfx({}, {});
        idle_after_submitting = cp.liverpool->IsGpuIdle();
    });
    EXPECT_FALSE(idle_after_submitting);
    // The queue can look idle a moment before the GPU thread raises the signal.
    cp.WaitIdleSignalsAbove(before);
    cp.WaitIdle();
    EXPECT_TRUE(cp.liverpool->IsGpuIdle());
    EXPECT_EQ(cp.liverpool->num_submits.load(), 0u);
}

// SubmitDone brings no packets, so the test waits for the idle signal instead. The log is read
// after that signal, which therefore has to come after both the submit notice and the flush.
TEST_F(GraphicsQueue, SubmitDoneEndsTheFrameOnTheGpuThread) {
    Bind();
    const u32 before = cp.IdleSignals();
    cp.liverpool->SubmitDone();
    cp.WaitIdleSignalsAbove(before);
    EXPECT_EQ(rasterizer.Take(), (Lines{"OnSubmit", "Flush"}));
}

// Queue numbers run from 1 to 56. The values on either side, 0 and 57, fail an assertion that ends
// the process and so need a child each; the child with 56 shows that the probe accepts a good
// number.
TEST_F(GraphicsQueue, ComputeRingSubmissionsAreAcceptedUpToQueue56) {
    cp.liverpool->SubmitAsc(56, {});
    cp.liverpool->SubmitAsc(1, {});
    cp.WaitIdle();
    EXPECT_TRUE(cp.liverpool->IsGpuIdle());
    for (const char* vqid : {"0", "57"}) {
        const auto r = RunChild(kProbe, {"asc_vqid", vqid});
        EXPECT_EQ(r.exit_code, 23) << vqid << "\n" << r.err;
        EXPECT_NE(r.err.find("Assertion Failed!\nInvalid virtual ASC queue index"),
                  std::string::npos)
            << r.err;
    }
    const auto ok = RunChild(kProbe, {"asc_vqid", "56"});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_EQ(ok.out, "accepted 56\n");
}

TEST_F(GraphicsQueue, TheGpuThreadIsNamedAndKnown) {
    // Waiting for an empty closure guarantees that the GPU thread is running and has published its
    // id before the id is read.
    cp.liverpool->SendCommand<true>([] {});
    const u32 tid = cp.liverpool->GpuHostThreadId();
    ASSERT_NE(tid, 0u);
    EXPECT_EQ(OrvexStats::gpu_thread_id.load(), tid);
    EXPECT_NE(tid, static_cast<u32>(gettid()));
    // Linux exposes the thread's name here and keeps at most 15 characters of it, a length the
    // expected name fills exactly.
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, "Quillon:GpuComm");
}

// Pairs a probe scenario with the text its stderr must contain. Each one ends its process, so none
// can share a process with another. Base register 40960 in the first message is 0xA000 in decimal.
TEST(GraphicsQueueStops, MalformedStreamsStopTheProcess) {
    orvex::test::ExpectProbeStops({
        {"type0", "Unreachable code!\nUnimplemented PM4 type 0, base reg: 40960, size: 6"},
        {"type1", "Unreachable code!\nWrong PM4 type 1"},
        {"opcode_0x14", "Unreachable code!\nUnknown PM4 type 3 opcode 0x14 with count 2"},
        {"opcode_0x33", "Unreachable code!\nUnknown PM4 type 3 opcode 0x33 with count 3"},
        {"set_base_index_2", "Assertion Failed!"},
        {"missing_cb_hint", "Assertion Failed!\nNOP hint is missing in CB setup sequence"},
        {"cb_hint_past_end", "Assertion Failed!\nNOP hint is missing in CB setup sequence"},
        {"missing_db_hint", "Assertion Failed!\nNOP hint is missing in DB setup sequence"},
        {"compute_sh_81", "Assertion Failed!"},
        {"dma_gds_to_gds", "Unreachable code!\nWriteData src_sel = 1, dst_sel = 1"},
        {"dma_to_data", "Unreachable code!\nWriteData src_sel = 0, dst_sel = 2"},
        {"dma_address_space", "Assertion Failed!"},
    });
}

TEST(GraphicsQueueOncePerProcess, PredicationIsWarnedOfOnlyTheFirstTime) {
    // The warning is once per process, so a fresh process shows its first time.
    const auto r = RunChild(kProbe, {"predication"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "returned\n");
    const std::string warning = "Unimplemented IT_SET_PREDICATION\n";
    const size_t first = r.err.find(warning);
    ASSERT_NE(first, std::string::npos) << r.err;
    const size_t line = r.err.rfind('\n', first) + 1;  // npos + 1 is the first line
    // Steps back to the start of the line holding the warning and compares its first 22
    // characters, the length of the expected prefix, so the level is checked on that very line.
    EXPECT_EQ(r.err.compare(line, 22, "GPU [Render] <Warning>"), 0) << r.err;
    EXPECT_EQ(r.err.find(warning, first + 1), std::string::npos) << r.err;
}

// The stdout lines show how far the child came: the copy was made and a second frame was reached
// before running out of reserved space ended it with exit code 23.
TEST(GraphicsQueueSwitches, CopiedBuffersFitTwoMegabytesPerFrame) {
    const auto r = RunChild(kProbe, {"copy_buffers"}, {.env = {{"ORVEX_COPY_GPU_BUFFERS", "1"}}});
    EXPECT_EQ(r.exit_code, 23) << r.err;
    EXPECT_EQ(r.out, "copied 1\nsecond frame\n");
    EXPECT_NE(r.err.find("Assertion Failed!\ndcb copy buffer out of reserved space"),
              std::string::npos)
        << r.err;
}

// The retirement flag is on unless the variable is exactly "0": unset, "1" and even "no" keep it
// on. With it on, the processor does not count as idle at the end of a pass even though no
// submission is pending.
TEST(GraphicsQueueSwitches, RetiredFlagKeepsTheEndOfAPassBusy) {
    struct Case {
        // An empty optional runs the child with the variable unset, a different case from setting
        // it to some text.
        std::optional<std::string> value;
        const char* out;
    } cases[] = {
        {std::nullopt, "pending 0 idle 0\n"},
        {"1", "pending 0 idle 0\n"},
        {"no", "pending 0 idle 0\n"},
        {"0", "pending 0 idle 1\n"},
    };
    for (const Case& c : cases) {
        const auto r =
            RunChild(kProbe, {"idle_at_pass_end"}, {.env = {{"ORVEX_WORK_RETIRED", c.value}}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.value.value_or("(unset)");
    }
}

// Both switches default to off, and "no" does not turn markers on, unlike the retirement flag,
// where "no" leaves it on. With the null GPU enabled the bind is refused, so no draw is recorded
// either.
TEST(GraphicsQueueSwitches, NullGpuRefusesTheRasterizerAndMarkersFollowTheirSwitch) {
    struct Case {
        std::optional<std::string> null_gpu, markers;
        const char* out;
    } cases[] = {
        {std::nullopt, std::nullopt, "bound 1 draws 1 guest markers 0\n"},
        {"1", std::nullopt, "bound 0 draws 0 guest markers 0\n"},
        {"0", "1", "bound 1 draws 1 guest markers 1\n"},
        {std::nullopt, "no", "bound 1 draws 1 guest markers 0\n"},
    };
    for (const Case& c : cases) {
        const auto r =
            RunChild(kProbe, {"switches"},
                     {.env = {{"ORVEX_NULL_GPU", c.null_gpu}, {"ORVEX_VK_MARKERS", c.markers}}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.null_gpu.value_or("-") << " " << c.markers.value_or("-");
    }
}

// An exception thrown by a draw must not vanish in the suspended task that ran it. It ends the
// process with its message, and the empty stdout shows that the child got no further.
TEST(GraphicsQueueStops, AnExceptionEscapingATaskStops) {
    const auto r = RunChild(kProbe, {"draw_throws"});
    EXPECT_EQ(r.exit_code, 23) << r.err;
    EXPECT_NE(r.err.find("Unreachable code!\nUnhandled exception: draw failed"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

// Of the three submissions only the two with preparation are counted, and the called indirect
// buffer adds nothing to the total. Without the variable the count stays at 0.
TEST(GraphicsQueueSwitches, FinishedSubmissionsCountWhileFrameStatisticsAreOn) {
    // Two submissions with draw preparation, one of them calling an indirect buffer, and one
    // without.
    const auto on =
        RunChild(kProbe, {"submissions_counted"}, {.env = {{"ORVEX_FRAME_STATS", "1"}}});
    EXPECT_EQ(on.exit_code, 0) << on.err;
    EXPECT_EQ(on.out, "submissions 2\n");
    const auto off =
        RunChild(kProbe, {"submissions_counted"}, {.env = {{"ORVEX_FRAME_STATS", std::nullopt}}});
    EXPECT_EQ(off.out, "submissions 0\n");
}

// The top-level buffer has no draws of its own, so the submitted set shows 1 buffer, 0 draws and 1
// call. The nested work appears in the indirect set as 2 buffers with 3 draws, at most 2 in one
// buffer. Calling a buffer prints no line of its own.
TEST(GraphicsQueueSwitches, IndirectBuffersCountInTheirOwnSetAndOnlyTopLevelBuffersPrint) {
    const auto r = RunChild(kProbe, {"dcb_stats"}, {.env = {{"ORVEX_DCB_STATS", "1"}}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "after first\n"
        "DCB stats submitted: 1 buffers/s (0 with draws), 0 draws/s, 0 dispatches/s, max 0 draws "
        "in "
        "one buffer, 1 IBs/s, 0 kdw/s; draw buffers: 0% start with ClearState, 0 ctx + 0 sh reg "
        "writes "
        "before first draw; draws/buffer hist 0:6 1-9:0 10-99:0 100-499:0 500-1999:0 2000+:0\n"
        "DCB stats indirect: 2 buffers/s (2 with draws), 3 draws/s, 0 dispatches/s, max 2 draws in "
        "one "
        "buffer, 1 IBs/s, 0 kdw/s; draw buffers: 0% start with ClearState, 0 ctx + 0 sh reg writes "
        "before first draw; draws/buffer hist 0:0 1-9:10 10-99:0 100-499:0 500-1999:0 2000+:0\n");
    const auto off = RunChild(kProbe, {"dcb_stats"});
    EXPECT_EQ(off.out, "after first\n");
}

// A buffer whose first packet (IT_INDIRECT_BUFFER or its constant-engine form) calls the buffer
// itself, followed by `rest`.
void CallItselfFirst(Pm4Stream& s, Op call, const Pm4Stream& rest = {}) {
    // Writes the call with zeros first, because the final address and size are known only once
    // `rest` has been appended. Words 1 to 3 are then patched, so `s` must be empty on entry and
    // must not grow afterwards.
    s.Packet(call, {0, 0, 0});
    s.words.insert(s.words.end(), rest.words.begin(), rest.words.end());
    s.words[1] = Lo(s.Address());
    s.words[2] = Hi(s.Address());
    s.words[3] = static_cast<u32>(s.Size());
}

// The callee has to be complete, and has to stay in place until the stream has run, since its
// address and size are fixed here.
void CallBuffer(Pm4Stream& s, Op call, const Pm4Stream& callee) {
    s.Packet(call, {Lo(callee.Address()), Hi(callee.Address()), static_cast<u32>(callee.Size())});
}

// The buffer calls itself before drawing, so the draws happen on the way back out. The top level
// calls level 1, which nests down to level 4; the fifth call is skipped and the walk continues
// after it. Four draws plus the one at the top make 5.
TEST(GraphicsQueueHostileStreams, IndirectBuffersNestNoDeeperThanTheLimit) {
    Pm4Stream draw;
    draw.Packet(Op::DrawIndexAuto, {3, 2});
    Pm4Stream self;
    CallItselfFirst(self, Op::IndirectBuffer, draw);
    Pm4Stream top;
    CallBuffer(top, Op::IndirectBuffer, self);
    top.Packet(Op::DrawIndexAuto, {3, 2});
    // The forked child inherits this process's memory at the same addresses, so the pointers
    // embedded in the streams stay valid there.
    const auto r = orvex::test::RunForkedSubmission([&](CommandProcessorHarness& cp) {
        cp.liverpool->SubmitGfx(top.Span(), {});
    });
    ASSERT_EQ(r.exit_code, 0) << orvex::test::DescribeChild(r);
    // Levels 1 to 4 each draw once; the top level draws after them.
    EXPECT_EQ(r.out, "5\n");
    EXPECT_NE(r.err.find(fmt::format("IT_INDIRECT_BUFFER to {:#x} would nest indirect buffers 5 "
                                     "deep, past the 4 levels allowed; packet skipped",
                                     self.Address())),
              std::string::npos)
        << r.err;
}

// Each packet names an unmapped address, and the stop message must give the packet, the address
// and the bytes needed: 4 words are 16 bytes for the indirect buffer, two values are 8 for the
// write, and eight counters 16 bytes apart are 128 for the occlusion dump.
TEST(GraphicsQueueHostileStreams, PacketsNamingUnmappedMemoryStopNamingIt) {
    const u64 bad = orvex::test::UnmappedAddress;
    // The returned closure holds a reference to the stream and not a copy, so the streams are
    // locals of the test and outlive the calls that run it.
    const auto gfx = [](const Pm4Stream& s) {
        return [&s](CommandProcessorHarness& cp) { cp.liverpool->SubmitGfx(s.Span(), {}); };
    };
    Pm4Stream indirect, cond_exec, semaphore, write_data, occlusion, wait, eop;
    indirect.Packet(Op::IndirectBuffer, {Lo(bad), Hi(bad), 4});
    cond_exec.Packet(Op::CondExec, {Lo(bad), Hi(bad), 0, 1}).Filler();
    semaphore.Packet(Op::MemSemaphore, {Lo(bad), Hi(bad)});
    write_data.Packet(Op::WriteData, {5u << 8, Lo(bad), Hi(bad), 7, 8});
    occlusion.Packet(Op::EventWrite, {57 | 1u << 8, Lo(bad), Hi(bad)});
    wait.Packet(Op::WaitRegMem, {0x13, Lo(bad), Hi(bad), 1, ~0u, 10});
    eop.Packet(Op::EventWriteEop, {0, Lo(bad), Hi(bad) | 1u << 29, 5, 0});
    using orvex::test::UnmappedReason;
    orvex::test::ExpectSubmissionStops(
        {
            {"indirect buffer", gfx(indirect), UnmappedReason("IT_INDIRECT_BUFFER", bad, 16)},
            {"cond exec", gfx(cond_exec), UnmappedReason("IT_COND_EXEC", bad, 1)},
            {"semaphore", gfx(semaphore), UnmappedReason("IT_MEM_SEMAPHORE", bad, 8)},
            {"write data", gfx(write_data), UnmappedReason("IT_WRITE_DATA", bad, 8)},
            {"occlusion dump", gfx(occlusion),
             UnmappedReason("IT_EVENT_WRITE occlusion dump", bad, 128)},
            {"wait", gfx(wait), UnmappedReason("IT_WAIT_REG_MEM", bad, 4)},
        },
        false);
    // With a rasterizer the writes run in order after the draws; they stop all the same.
    orvex::test::ExpectSubmissionStops({
        {"write data in order", gfx(write_data), UnmappedReason("IT_WRITE_DATA", bad, 8)},
        {"end-of-pipe label", gfx(eop), UnmappedReason("IT_EVENT_WRITE_EOP", bad, 4)},
    });
}

} // namespace
