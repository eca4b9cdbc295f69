// cp_probe <scenario>: runs a command processor over one hand-built submission whose outcome is a
// stop, depends on a switch read once from the environment or on what the process has not yet done,
// and prints what it saw.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <semaphore>
#include <set>
#include <string_view>
#include <thread>

#include "common/orvex_stats.h"
#include "common/orvex_write_log.h"
#include "runtime/memory.h"
#include "tests/video_core/amdgpu/cp_harness.h"
#include "video_core/amdgpu/dcb_stats.h"
#include "video_core/renderer_vulkan/orvex_copy.h"

using namespace AmdGpu;
using orvex::test::CommandProcessorHarness;
using orvex::test::Hi;
using orvex::test::Lo;
using orvex::test::Pm4Stream;
using orvex::test::RecordingRasterizer;
using Op = PM4ItOpcode;

namespace {

// Somewhere for the packets below to write.
std::array<u32, 16> scratch{};
// Gives the address as the plain number that packets split into two words. `word` counts 32-bit
// words from 0 to 15, so Scratch(2) lies 8 bytes past Scratch().
u64 Scratch(size_t word = 0) {
    return reinterpret_cast<u64>(&scratch[word]);
}

// Both selectors share the third body word with the high address bits: data_sel 5 adds 0xA0000000
// and int_sel 3 adds 0x03000000. The address part is not masked here, so Hi(address) has to stay
// below 1 << 24 or it would alter int_sel.
void Eop(Pm4Stream& s, u64 address, u32 data_sel, u32 int_sel, u32 data) {
    s.Packet(Op::EventWriteEop,
             {0, Lo(address), Hi(address) | int_sel << 24 | data_sel << 29, data, 0});
}
// The command sits at bit 29, so command 3 adds 0x60000000. For command 1 the data word holds a
// GDS offset in its low half and a dword count in its high half.
void Eos(Pm4Stream& s, u64 address, u32 command, u32 data) {
    s.Packet(Op::EventWriteEos, {0, Lo(address), Hi(address) | command << 29, data});
}

// Moved by the dcb_stats scenario alone, from 0 to 5, so the statistics see the same elapsed time
// however long the run really takes.
double fake_seconds = 0;
double FakeClock() {
    return fake_seconds;
}

// A DCB whose only packet must stop the process.
bool StopScenario(std::string_view scenario, Pm4Stream& s) {
    if (scenario == "type0") {
        // The top two header bits are 0, which makes this a type-0 packet, and its count field of
        // 5 stands for six body words. The six zeros complete the packet, so the stream is not cut
        // short.
        s.Raw(0x0005A000).Raw(0).Raw(0).Raw(0).Raw(0).Raw(0).Raw(0);
    } else if (scenario == "type1") {
        s.Raw(0x40000000);
    } else if (scenario == "opcode_0x14") {
        s.Packet(Op(0x14), {0, 0});
    } else if (scenario == "opcode_0x33") {
        s.Packet(Op::IndirectBufferConst, {0, 0, 0});
    } else if (scenario == "set_base_index_2") {
        s.Packet(Op::SetBase, {2, 0x1000, 0});
    } else if (scenario == "missing_cb_hint") {
        // Eleven registers are written, then a filler and a zero word stand where a hint header
        // could have followed.
        s.SetRegs(Op::SetContextReg, 0x318, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}).Filler().Raw(0);
    } else if (scenario == "cb_hint_past_end") {
        // The stream ends on the hint header itself, so the word that the hint should carry lies
        // past the end of the buffer.
        s.SetRegs(Op::SetContextReg, 0x318 + 15, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
            .Raw(PM4NopHintHeader);
    } else if (scenario == "missing_db_hint") {
        s.SetRegs(Op::SetContextReg, 0x10, {0, 0, 0, 0, 0, 0, 0, 0});
        s.SetRegs(Op::SetContextReg, 0x100, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        s.Hint(1, 1).Filler();
        // The two register writes take 2 + 8 and 2 + 10 words, so index 22 is the first word of
        // the hint. Overwriting it with a filler removes the hint header but keeps the length of
        // the stream. Changing either register count moves this index.
        s.words[22] = PM4Type2Filler;
    } else if (scenario == "compute_sh_81") {
        // Word 0 is the register offset and the other 81 words are values, hence the 81 in the
        // scenario's name.
        std::vector<u32> body(82, 0);
        body[0] = 0x200;
        s.Packet(Op::SetShReg, body);
    } else if (scenario == "eop_data_5" || scenario == "eop_data_7") {
        Eop(s, Scratch(), scenario == "eop_data_5" ? 5 : 7, 0, 0);
    } else if (scenario == "eop_int_3") {
        Eop(s, Scratch(), 1, 3, 0);
    } else if (scenario == "eop_int_1_data_1") {
        Eop(s, Scratch(), 1, 1, 0);
    } else if (scenario == "eos_gds_2_dwords") {
        Eos(s, Scratch(), 1, 2u << 16);
    } else if (scenario == "eos_command_3") {
        Eos(s, Scratch(), 3, 0);
    } else if (scenario == "gfx_write_data_dst_1") {
        s.Packet(Op::WriteData, {1u << 8, Lo(Scratch()), Hi(Scratch()), 0});
    } else if (scenario == "gfx_write_one_address") {
        s.Packet(Op::WriteData, {5u << 8 | 1u << 16, Lo(Scratch()), Hi(Scratch()), 0});
    } else if (scenario == "dma_gds_to_gds" || scenario == "dma_to_data" ||
               scenario == "dma_address_space") {
        // Each scenario departs from a plain 4-byte transfer in one respect: bits 20 and 29 set
        // together, the value 2 in the field at bit 20, or, with control left at 0, bit 27 beside
        // the byte count.
        const u32 control = scenario == "dma_gds_to_gds" ? (1u << 20 | 1u << 29)
                            : scenario == "dma_to_data"  ? 2u << 20
                                                         : 0;
        const u32 bytes = scenario == "dma_address_space" ? (1u << 27 | 4) : 4;
        s.Packet(Op::DmaData, {control, 0, 0, 0x100, 0, bytes});
    } else {
        // False means that the name is not one of these and that nothing was appended to `s`, so
        // the caller can hand the same stream to the next builder.
        return false;
    }
    return true;
}

// A compute-ring packet that must stop the process.
bool AscStopScenario(std::string_view scenario, Pm4Stream& s) {
    const u32 lo = Lo(Scratch());
    const u32 hi = Hi(Scratch());
    if (scenario == "asc_type0") {
        s.Raw(0x0005A000).Raw(0).Raw(0).Raw(0).Raw(0).Raw(0).Raw(0);
    } else if (scenario == "asc_type1") {
        s.Raw(0x40000000);
    } else if (scenario == "asc_opcode_0x12") {
        s.Packet(Op::ClearState, {0, 0});
    } else if (scenario == "asc_wait_engine") {
        // The reference is 0 and the scratch word starts at 0, so the comparison already holds.
        // What sets this packet apart from an ordinary memory wait is bit 8.
        s.Packet(Op::WaitRegMem, {0x13 | 1u << 8, lo, hi, 0, ~0u, 10});
    } else if (scenario == "asc_sh_81") {
        std::vector<u32> body(82, 0);
        body[0] = 0x200;
        s.Packet(Op::SetShReg, body);
    } else if (scenario == "asc_dma_address_space") {
        s.Packet(Op::DmaData, {0, 0, 0, 0x100, 0, 1u << 27 | 4});
    } else if (scenario == "asc_dma_gds_to_gds") {
        s.Packet(Op::DmaData, {1u << 20 | 1u << 29, 0, 0, 0x100, 0, 4});
    } else if (scenario == "asc_write_data_dst_1") {
        s.Packet(Op::WriteData, {1u << 8, lo, hi, 0});
    } else if (scenario == "asc_write_one_address") {
        s.Packet(Op::WriteData, {5u << 8 | 1u << 16, lo, hi, 0});
    } else if (scenario == "asc_release_data_0" || scenario == "asc_release_data_6") {
        const u32 data_sel = scenario == "asc_release_data_0" ? 0 : 6;
        s.Packet(Op::ReleaseMem, {0, data_sel << 29, lo, hi, 0, 0});
    } else if (scenario == "asc_release_int_1") {
        s.Packet(Op::ReleaseMem, {0, 1u << 29 | 1u << 24, lo, hi, 0, 0});
    } else {
        return false;
    }
    return true;
}

// A constant command buffer that must stop the process.
bool CcbStopScenario(std::string_view scenario, Pm4Stream& s) {
    if (scenario == "ccb_filler") {
        s.Filler();
    } else if (scenario == "ccb_type0") {
        s.Raw(0x0005A000).Raw(0).Raw(0).Raw(0).Raw(0).Raw(0).Raw(0);
    } else if (scenario == "ccb_opcode_0x85") {
        s.Packet(Op::IncrementDeCounter, {0});
    } else {
        return false;
    }
    return true;
}

// The write-log sources recorded for writes at `address`, in ascending order.
std::string SourcesAt(u64 address) {
    // Repeated sources collapse and come out sorted because they pass through a set, so a fence
    // logged by sources 2 and 0 reads "0 2". Entries match on their exact start address, and an
    // address without entries gives an empty string.
    std::set<s32> sources;
    for (u64 n = 0; n < OrvexWriteLog::Head(); ++n) {
        const OrvexWriteLog::Entry entry = OrvexWriteLog::At(n);
        if (entry.address == address) {
            sources.insert(entry.source);
        }
    }
    std::string text;
    for (const s32 source : sources) {
        text += fmt::format("{}{}", text.empty() ? "" : " ", source);
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        // Exit code 2 marks a missing or unknown scenario, distinct from the 0 of a finished run
        // and the 23 that the tests expect from a stop.
        return 2;
    }
    const std::string_view scenario = argv[1];
    CommandProcessorHarness cp;
    RecordingRasterizer rasterizer;
    Pm4Stream s;

    if (StopScenario(scenario, s)) {
        cp.liverpool->BindRasterizer(&rasterizer);
        cp.Run(s);
        // Reached only if the processor survived the packet. The tests require empty output from a
        // stopping scenario, so this line makes them fail.
        std::printf("returned\n");
        return 0;
    }
    if (AscStopScenario(scenario, s)) {
        cp.liverpool->BindRasterizer(&rasterizer);
        // The ring is given the last scratch word, which keeps it clear of word 0, the target that
        // the packets name.
        const u32 vqid = cp.MapRing(0x1000, &scratch[15], 256, 0);
        cp.RunAsc(vqid, s.Span());
        std::printf("returned\n");
        return 0;
    }
    if (CcbStopScenario(scenario, s)) {
        cp.Run(Pm4Stream().Filler(), s.Span());
        std::printf("returned\n");
        return 0;
    }
    if (scenario == "async_fence") {
        // A copy-pool task queued before the end-of-pipe event holds its label back.
        runtime_disabled_optimizations.store(std::strtoull(argv[2], nullptr, 0));
        cp.liverpool->BindRasterizer(&rasterizer);
        std::binary_semaphore gate{0};
        // The task blocks until the gate opens, so host copy work is certain to be outstanding
        // when the end-of-pipe event is processed.
        OrvexCopy::Async([&gate] { gate.acquire(); });
        Eop(s, Scratch(), 1, 2, 7);
        // The count has to be read before the submission. Read later, it could already include the
        // interrupt, and the wait below would then look for one more.
        const u32 raised = cp.Interrupts(Platform::InterruptId::GfxEop);
        cp.Run(s);
        // Printed while the gate is still closed: 0 shows that the label was held back behind the
        // task, 7 that it was written without waiting for it.
        std::printf("before %u", scratch[0]);
        gate.release();
        cp.WaitInterruptsAbove(Platform::InterruptId::GfxEop, raised);
        std::printf(" after %u\n", scratch[0]);
        // The task refers to `gate` on this stack frame, so it has to finish before the scope
        // ends.
        OrvexCopy::WaitAsync();
        return 0;
    }
    if (scenario == "write_log") {
        rasterizer.StartDrawPipe();
        cp.liverpool->BindRasterizer(&rasterizer);
        // The three writes go to words 0, 2 and 4. They are 4 bytes wide and do not overlap, so
        // the log entries of one writer cannot be taken for those of another.
        s.Packet(Op::WriteData, {5u << 8, Lo(Scratch(0)), Hi(Scratch(0)), 1});
        Eop(s, Scratch(2), 1, 0, 2);
        Eos(s, Scratch(4), 2, 3);
        cp.Run(s);
        std::printf("write data %s; end of pipe %s; end of shader %s\n",
                    SourcesAt(Scratch(0)).c_str(), SourcesAt(Scratch(2)).c_str(),
                    SourcesAt(Scratch(4)).c_str());
        return 0;
    }
    if (scenario == "asc_vqid") {
        const u32 vqid = static_cast<u32>(std::strtoul(argv[2], nullptr, 0));
        cp.liverpool->SubmitAsc(vqid, {});
        cp.WaitIdle();
        std::printf("accepted %u\n", vqid);
        return 0;
    }
    if (scenario == "copy_buffers") {
        // Two frames of 300000 words each fit; two such DCBs in one frame do not.
        rasterizer.host_markers = true;
        cp.liverpool->BindRasterizer(&rasterizer);
        cp.liverpool->ReserveCopyBufferSpace();
        s.Packet(Op::DrawIndexAuto, {3, 2});
        // The draw takes 3 words with its header, so the fillers bring the buffer to exactly
        // 300000 words.
        for (u32 i = 0; i < 300000 - 3; ++i) {
            s.Filler();
        }
        cp.Run(s);
        const std::string marker = rasterizer.Take().at(0);
        // Prints 1 when the marker text lacks the address of the caller's words, which shows that
        // the processor read the commands from another buffer.
        std::printf("copied %d\n",
                    marker.find(fmt::format("{}", fmt::ptr(s.words.data()))) == std::string::npos);
        // Ends the first frame. The next two runs share the second one, and together they ask for
        // 600000 words.
        cp.liverpool->SubmitDone();
        cp.Run(s);
        std::printf("second frame\n");
        // The run that follows is meant to stop the process, and buffered output could be lost
        // with it.
        std::fflush(stdout);
        cp.Run(s);
        std::printf("returned\n");
        return 0;
    }
    if (scenario == "idle_at_pass_end") {
        // Asks IsGpuIdle while the last task is done but the pass has not ended.
        std::binary_semaphore at_end{0}, release{0};
        // The hook parks the thread that runs the pass at the drain with reason 259, which keeps
        // the state still while the main thread reads it. It has to be installed before the
        // submission, or that drain could go by unseen.
        rasterizer.on_drain = [&](u32 reason) {
            if (reason == 259) {
                at_end.release();
                release.acquire();
            }
        };
        cp.liverpool->BindRasterizer(&rasterizer);
        cp.liverpool->SubmitGfx({}, {});
        at_end.acquire();
        std::printf("pending %u idle %d\n", cp.liverpool->num_submits.load(),
                    cp.liverpool->IsGpuIdle());
        // The pass cannot end before this, so waiting for idle any earlier would block for good.
        release.release();
        cp.WaitIdle();
        return 0;
    }
    if (scenario == "switches") {
        // What ORVEX_NULL_GPU and ORVEX_VK_MARKERS did to a freshly made processor.
        cp.liverpool->BindRasterizer(&rasterizer);
        cp.Run(s.Packet(Op::DrawIndexAuto, {3, 2}));
        std::printf("bound %d draws %zu guest markers %d\n",
                    cp.liverpool->GetRasterizer() != nullptr, rasterizer.Take().size(),
                    cp.liverpool->guest_markers);
        return 0;
    }
    if (scenario == "predication") {
        // Two predication packets in one pass and one in the next.
        s.Packet(Op::SetPredication, {0, 0, 0}).Packet(Op::SetPredication, {0, 0, 0});
        cp.Run(s);
        cp.Run(Pm4Stream().Packet(Op::SetPredication, {0, 0, 0}));
        std::printf("returned\n");
        return 0;
    }
    if (scenario == "draw_throws") {
        rasterizer.throw_on_draw = true;
        cp.liverpool->BindRasterizer(&rasterizer);
        cp.Run(s.Packet(Op::DrawIndexAuto, {3, 2}));
        std::printf("returned\n");
        return 0;
    }
    if (scenario == "submissions_counted") {
        rasterizer.WithPreparation();
        cp.liverpool->BindRasterizer(&rasterizer);
        Pm4Stream inner;
        inner.Filler();
        // The packet carries the address and the word count of `inner`, so `inner` has to be
        // complete here and stay alive until the run is over.
        s.Packet(Op::IndirectBuffer,
                 {static_cast<u32>(inner.Address()), static_cast<u32>(inner.Address() >> 32), 1});
        cp.Run(s);
        cp.Run(Pm4Stream().Filler());
        cp.liverpool->BindRasterizer(nullptr);
        cp.Run(Pm4Stream().Filler());
        std::printf("submissions %llu\n",
                    static_cast<unsigned long long>(OrvexStats::submissions.load()));
        return 0;
    }
    if (scenario == "dcb_stats") {
        // One submission with an indirect buffer that calls another; the print comes 5 s later.
        GraphicsDcbStats().SetClock(FakeClock);
        // Built from the innermost buffer outwards, because each call packet records the address
        // and size its target has at that moment, and appending to the target later could change
        // both.
        Pm4Stream inner, middle;
        inner.Packet(Op::DrawIndexAuto, {3, 2});
        middle.Packet(Op::DrawIndexAuto, {3, 2}).Packet(Op::DrawIndexAuto, {3, 2});
        middle.Packet(Op::IndirectBuffer,
                      {static_cast<u32>(inner.Address()), static_cast<u32>(inner.Address() >> 32),
                       static_cast<u32>(inner.Size())});
        s.Packet(Op::IndirectBuffer,
                 {static_cast<u32>(middle.Address()), static_cast<u32>(middle.Address() >> 32),
                  static_cast<u32>(middle.Size())});
        // One run holds 2 draws in `middle` and 1 in `inner`, so five runs give 15 indirect draws,
        // or 3 per second over the 5 seconds.
        for (int i = 0; i < 5; ++i) {
            cp.Run(s);
        }
        std::printf("after first\n");
        std::fflush(stdout);
        fake_seconds = 5.0;
        cp.Run(Pm4Stream().Filler());
        return 0;
    }
    return 2;
}
