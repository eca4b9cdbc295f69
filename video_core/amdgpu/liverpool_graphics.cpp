// The graphics queue: the walk of a draw command buffer and what each packet does there.
#include <algorithm>
#include <cstring>

#include "common/assert.h"
#include "common/orvex_stats.h"
#include "common/singleton.h"
#include "core/platform.h"
#include "host/fault.h"
#include "video_core/amdgpu/dcb_stats.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/liverpool_packets.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/register_packets.h"
#include "video_core/rasterizer_interface.h"

namespace AmdGpu {

namespace {

using Op = PM4ItOpcode;

// Sync mask of the in-order flip and DMA work: the switch that runs them at once.
constexpr u64 InOrderSyncMask = u64{1} << 42;
// The counter grows by this after a dump, so two successive dumps differ by it and their
// difference is a nonzero count.
constexpr u32 OcclusionStep = 0x2FFFFFF;
// Folded into the register hash when folding starts again after packets went unfolded. A type-0
// header, which no folded packet begins with.
constexpr u32 UnfoldedHashSalt = 0x13579BDF;

// Packets the draw pipe may overtake, or that are in-order calls themselves; every other packet
// waits until the draw pipe has consumed everything posted.
constexpr std::array<bool, 256> no_drain = [] {
    // Opcodes not listed stay false and so drain. COND_EXEC, 0x22, is one: its condition byte is
    // read on this thread, after posted work that may write it has run.
    std::array<bool, 256> table{};
    for (const u32 opcode : {0x10, 0x11, 0x12, 0x13, 0x15, 0x16, 0x20, 0x24, 0x25, 0x26, 0x27, 0x28,
                             0x2A, 0x2C, 0x2D, 0x2F, 0x35, 0x37, 0x38, 0x3C, 0x3F, 0x42, 0x46, 0x47,
                             0x48, 0x50, 0x58, 0x68, 0x69, 0x76, 0x79, 0x85, 0x86, 0x9D}) {
        table[opcode] = true;
    }
    return table;
}();

// The packets the graphics walk runs in its own loop through its table, by opcode; the rest are
// Other. SET_CONTEXT_REG, and SET_SH_REG outside the compute registers, are taken before the table.
enum class Walked : u8 {
    // Comes first so that its value is zero: entries of walked_kinds that nothing sets are
    // value-initialised to it and go to RunGraphicsPacket.
    Other,
    ComputeShRegs,
    ConfigRegs,
    UconfigRegs,
    IndexType,
    NumInstances,
    IndexBufferSize,
    IndexBase,
    ClearState,
    DrawIndex2,
    DrawIndexAuto,
    DrawIndexOffset2,
};

constexpr std::array<Walked, 256> walked_kinds = [] {
    std::array<Walked, 256> table{};
    const auto set = [&](Op opcode, Walked kind) { table[static_cast<u32>(opcode)] = kind; };
    set(Op::SetShReg, Walked::ComputeShRegs);
    set(Op::SetConfigReg, Walked::ConfigRegs);
    set(Op::SetUconfigReg, Walked::UconfigRegs);
    set(Op::IndexType, Walked::IndexType);
    set(Op::NumInstances, Walked::NumInstances);
    set(Op::IndexBufferSize, Walked::IndexBufferSize);
    set(Op::IndexBase, Walked::IndexBase);
    set(Op::ClearState, Walked::ClearState);
    set(Op::DrawIndex2, Walked::DrawIndex2);
    set(Op::DrawIndexAuto, Walked::DrawIndexAuto);
    set(Op::DrawIndexOffset2, Walked::DrawIndexOffset2);
    return table;
}();

void SignalGfxFlip() {
    Common::Singleton<Platform::IrqController>::Instance()->Signal(Platform::InterruptId::GfxFlip);
}

// The flip follows the end-of-pipe signals the scheduler still holds back.
void SignalFlip(VideoCore::RasterizerInterface& rasterizer, const u32*) {
    rasterizer.WaitDeferredSignals();
    SignalGfxFlip();
}

// Context-register offsets of the depth block and of colour target 0's block; colour target n's
// block starts 15n further, its second hinted packet 7 registers into it.
constexpr u32 DepthBlockOffset = Regs::DepthBufferIndex - Regs::ContextBase;
constexpr u32 ColorBlockOffset = Regs::ColorBufferIndex(0) - Regs::ContextBase;

// Chains the packet, header included, onto the running hash. The old hash is an input, so the
// order of packets counts as well as their contents, and a skipped packet changes what later
// hashes mean.
[[gnu::always_inline]] inline void FoldPacket(bool fold, u64& hash, const PM4Header* header) {
    if (fold) {
        hash = HashRegisterPacket(hash, &header->raw, header->NumWords());
    }
}

// Both ends are inclusive. Values in this range belong to a queue's ComputeProgram, not to the
// register file.
bool IsComputeShOffset(u32 offset) {
    return offset >= Regs::ComputeShOffsetFirst && offset <= Regs::ComputeShOffsetLast;
}

// A SET_CONTEXT_REG at this offset may set a render target's extent.
bool IsRenderTargetSetup(u32 offset) {
    // A coarse test, true for any register in the eight colour blocks, that keeps the common case
    // cheap. CheckRenderTargetHint then decides whether the packet starts where a hint is
    // expected.
    return offset == DepthBlockOffset ||
           (offset >= ColorBlockOffset && offset < ColorBlockOffset + 15 * 8);
}

// Gives the target whose block has a packet starting exactly `block_offset` registers into it, or
// none. With block_offset 7 and an offset 37 past ColorBlockOffset, the distance from `first` is
// 30, a multiple of 15, so the answer is target 2.
std::optional<u32> ColorTargetAt(u32 offset, u32 block_offset) {
    const u32 first = ColorBlockOffset + block_offset;
    // The lower bound is tested first because the subtraction is unsigned: an offset below `first`
    // would wrap to a huge distance.
    if (offset < first || (offset - first) % 15 != 0 || (offset - first) / 15 >= 8) {
        return std::nullopt;
    }
    return (offset - first) / 15;
}

// A header the walk does not run: type 0 or 1 stops the process; type 2, a one-word filler, passes.
[[gnu::cold, gnu::noinline]] void CheckFillerHeader(PM4Header header) {
    const u32 type = header.Type();
    if (type == 0) {
        UNREACHABLE_MSG("Unimplemented PM4 type 0, base reg: {}, size: {}",
                        header.Type0BaseIndex(), header.Type0Count() + 1);
    }
    if (type == 1) {
        UNREACHABLE_MSG("Wrong PM4 type {}", type);
    }
}

} // namespace

// Takes everything from the packet words and the rasterizer and touches no Liverpool state, so
// RunDma can post it to run after the walk has moved on. DmaDataCompute calls it directly when
// either select is not memory.
void RunDmaData(VideoCore::RasterizerInterface& rasterizer, const u32* words) {
    const PM4CmdDmaData dma(words);
    ASSERT(!dma.DstAddressSpaceSet());
    const u32 src = dma.SrcSel();
    const u32 dst = dma.DstSel();
    const bool src_memory = src == 0 || src == 3;
    const bool dst_memory = dst == 0 || dst == 3;
    const u32 bytes = dma.NumBytes();
    // With source select 2 the low source word is the fill value itself, not an address.
    if (src == 2 && dst == 1) {
        rasterizer.FillBuffer(dma.DstAddrLo(), bytes, dma.SrcAddrLo(), true);
    } else if (src_memory && dst == 1) {
        // The two trailing flags mark the destination and the source, in that order, as the side
        // addressed by its low word alone, which is what select 1 means here.
        rasterizer.CopyBuffer(dma.DstAddrLo(), dma.SrcAddress(), bytes, true, false);
    } else if (src == 1 && dst_memory) {
        rasterizer.CopyBuffer(dma.DstAddress(), dma.SrcAddrLo(), bytes, false, true);
    } else if (src == 2 && dst_memory) {
        rasterizer.FillBuffer(dma.DstAddress(), bytes, dma.SrcAddrLo(), false);
    } else if (src_memory && dst_memory) {
        rasterizer.CopyBuffer(dma.DstAddress(), dma.SrcAddress(), bytes, false, false);
    } else {
        UNREACHABLE_MSG("WriteData src_sel = {}, dst_sel = {}", src, dst);
    }
}

// One attempt, without blocking: false means a wait found zero and changed nothing, and the caller
// suspends its task and tries again. Callers check the address with RequireGuestMemory first.
bool TakeSemaphore(const PM4CmdMemSemaphore& semaphore) {
    // Volatile, so that a retry reads memory again and sees a signal made in the meantime.
    volatile u64* const value = reinterpret_cast<volatile u64*>(semaphore.Address());
    if (semaphore.IsSignal()) {
        *value = semaphore.SignalSetsOne() ? 1 : *value + 1;
        return true;
    }
    // A wait takes one unit: a value of 2 becomes 1 and the wait passes, while 0 stays 0 and
    // fails.
    if (*value == 0) {
        return false;
    }
    *value = *value - 1;
    return true;
}

void Liverpool::NopMarker(const PM4Header* header) {
    const PM4CmdNop nop(&header->raw);
    const std::optional<PM4NopMarker> marker = nop.Marker();
    // A NOP without a marker is plain padding.
    if (!marker) {
        return;
    }
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    switch (*marker) {
    case PM4NopMarker::PushMarker:
        if (guest_markers && rast) {
            rast->ScopeMarkerBegin(nop.Label(), true);
        }
        break;
    case PM4NopMarker::PopMarker:
        if (guest_markers && rast) {
            rast->ScopeMarkerEnd(true);
        }
        break;
    case PM4NopMarker::ColorMarker:
        if (guest_markers && rast) {
            rast->ScopedMarkerInsertColor(nop.Label(), nop.Color().value_or(0), true);
        }
        break;
    case PM4NopMarker::FlipMarker:
        if (rast) {
            // Posted in order, so the flip interrupt follows the draws ahead of it. SignalFlip
            // ignores the packet it is handed, hence a single word is enough. With no rasterizer
            // there is nothing to wait for and the interrupt is raised at once.
            rast->RunInOrder(SignalFlip, header, sizeof(u32), InOrderSyncMask);
        } else {
            SignalGfxFlip();
        }
        break;
    default:
        break;
    }
}

// Picks up the extent that a NOP after a render target's setup carries. `rest` must begin at the
// setup packet's own header, because the hint positions are counted from there; the walk therefore
// calls this before stepping over the packet.
void Liverpool::CheckRenderTargetHint(const PM4Header* header, std::span<const u32> rest) {
    const PM4CmdSetData packet(&header->raw);
    const u32 offset = packet.RegOffset();
    const u32 count = header->Count();
    // Packet word `word`, counted from the header; none past the end of the command buffer.
    const auto hint = [&](u32 word, const char* what) {
        // Testing `word + 1` covers both the hint header and the extent behind it.
        ASSERT_MSG(word + 1 < rest.size() && rest[word] == PM4NopHintHeader,
                   "NOP hint is missing in {} setup sequence", what);
        return CbDbExtent{rest[word + 1]};
    };
    if (const auto target = ColorTargetAt(offset, 0)) {
        // These lengths are followed directly by the hint: a count of 11 makes a packet of 13
        // words, 0 to 12, so the hint header is word 13 and the extent word 14. Other lengths
        // reset the extent, so that one from an earlier target does not linger.
        const bool hinted = count == 11 || count == 13 || count == 14;
        last_cb_extent[*target] = hinted ? hint(count + 2, "CB") : CbDbExtent{0};
    } else if (const auto target_2 = ColorTargetAt(offset, 7)) {
        // The second packet of a block, at register 7, is 6 words long with a count of 4, so its
        // hint is word 6. Any other count keeps the extent already recorded.
        if (count == 4) {
            last_cb_extent[*target_2] = hint(6, "CB");
        }
    } else if (offset == DepthBlockOffset) {
        // The depth packet is 10 words long with a count of 8, yet the hint sits at word 22:
        // twelve more words of setup lie between them.
        last_cb_extent[DepthExtentIndex] = count == 8 ? hint(22, "DB") : CbDbExtent{0};
    }
}

// `queue` indexes `queues`, where the graphics walk passes curr_qid and a compute ring passes its
// own number plus one. The values go to that queue's program, so queues do not overwrite each
// other's compute state.
void Liverpool::StoreComputeProgram(const PM4Header* header, u32 queue) {
    const PM4CmdSetData packet(&header->raw);
    const u32 count = header->Count();
    ASSERT(count <= ComputeProgram::NumWords);
    // Both callers have checked that the offset lies in the compute range; one below it would wrap
    // this unsigned difference.
    const u32 first = packet.RegOffset() - Regs::ComputeShOffsetFirst;
    // Clamps to the room left in the program: four values that start two words before its end
    // store two and report two as dropped. The test of `first` keeps the subtraction from
    // wrapping.
    const u32 stored =
        first < ComputeProgram::NumWords ? std::min(count, ComputeProgram::NumWords - first) : 0;
    std::copy_n(packet.Values(), stored, queues[queue].compute_program.words.begin() + first);
    if (stored < count) {
        LOG_ERROR("Render",
                  "{} of {} compute register values from offset {:#x} lie past the compute "
                  "program; dropped",
                  count - stored, count, packet.RegOffset());
    }
}

// Answers an occlusion query dump with made-up counts: each counter pair gets the same value, and
// the counter then advances so the next dump reads higher.
void Liverpool::DumpOcclusion(const PM4Header* header) {
    const PM4CmdEventWrite event(&header->raw);
    if (event.Type() != EventType::PixelPipeStatDump || event.Index() != EventIndex::ZpassDone) {
        return;
    }
    const u64 address = event.Address();
    // The whole range is checked before the first store. A pair takes 16 bytes and its first 8 are
    // written here: with four pairs, 64 bytes are checked and the stores land at 0, 16, 32 and 48.
    RequireGuestMemory("IT_EVENT_WRITE occlusion dump", address, u64{16} * num_counter_pairs);
    // The shift binds before the or: bit 63 is set in the stored value, not in the running
    // counter.
    const u64 value = occlusion_counter | u64{1} << 63;
    for (u32 i = 0; i < num_counter_pairs; ++i) {
        std::memcpy(reinterpret_cast<void*>(address + 16 * i), &value, sizeof(value));
    }
    occlusion_counter += OcclusionStep;
}

void Liverpool::RunDma(const PM4Header* header) {
    const PM4CmdDmaData dma(&header->raw);
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    if (dma.DstAddrLo() == IgnoredDmaDestination || !rast) {
        return;
    }
    const bool queued = rast->RunInOrder(RunDmaData, header, 7 * sizeof(u32), InOrderSyncMask);
    // Announced just when the work was posted, since a transfer that has already run leaves
    // nothing pending, and just for selects 0 and 3, whose destination is guest memory.
    if (queued && (dma.DstSel() == 0 || dma.DstSel() == 3)) {
        rast->NotePendingGpuWrite(dma.DstAddress(), dma.NumBytes());
    }
}

// Tells whether register packets must be hashed, which is so while the rasterizer has a draw
// preparation. ProcessGraphics calls it before handing over the hash, and RunGraphicsPackets calls
// it again on each entry, because the answer may change while the task is suspended.
bool Liverpool::FoldsRegisterHash() {
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    const bool wanted = rast != nullptr && rast->GetDrawPreparation() != nullptr;
    if (wanted && !hash_folding && hash_unfolded) {
        // The registers may have changed unseen since folding stopped: no hash a preparation
        // reached before may match again.
        reg_hash = HashRegisterPacket(reg_hash, &UnfoldedHashSalt, 1);
    }
    // Updated after the test above, so the salt goes in once per restart: for calls that find
    // folding unwanted, wanted and wanted again, the second one folds it and the third does not.
    hash_folding = wanted;
    hash_unfolded = !wanted;
    return wanted;
}

void Liverpool::DrawPacket(const PM4Header* header,
                           VideoCore::DrawPreparationInterface* preparation) {
    const Op opcode = header->Opcode();
    // Asked once for each direct draw, so the preparation advances in step with the walk. Indirect
    // draws do not come through here and take no prepared draw.
    const VideoCore::PreparedDraw* prepared = preparation ? preparation->NextDraw() : nullptr;
    const bool indexed = opcode != Op::DrawIndexAuto;
    // The start index goes along as an argument for DRAW_INDEX_OFFSET_2; the other two draws start
    // at 0.
    const u32 index_offset =
        opcode == Op::DrawIndexOffset2 ? PM4CmdDrawIndexOffset2(&header->raw).IndexOffset() : 0;
    // Queue -1 stands for the graphics queue; compute rings pass their own number.
    DrawCall(-1, header, [&](auto& r) { r.Draw(indexed, index_offset, prepared); });
}

std::span<const u32> Liverpool::RunGraphicsPackets(std::span<const u32> dcb,
                                                   VideoCore::DrawPreparationInterface* preparation,
                                                   Task::Handle ce_task) {
    // Folding is settled per call: the loop that does not fold carries no test for it.
    return FoldsRegisterHash() ? WalkGraphicsPackets<true>(dcb, preparation, ce_task)
                               : WalkGraphicsPackets<false>(dcb, preparation, ce_task);
}

// Returns what is still to run: an empty span at the end of the buffer, or a span that begins at a
// packet which may suspend. That packet is left unconsumed, and ProcessGraphics runs it, steps
// past it and calls in again.
template <bool Fold>
std::span<const u32> Liverpool::WalkGraphicsPackets(
    std::span<const u32> dcb, VideoCore::DrawPreparationInterface* preparation,
    Task::Handle ce_task) {
    namespace Apply = RegisterPackets;
    // The register packets a command buffer is mostly made of are run here; every other packet
    // goes through RunGraphicsPacket, out of the loop's line, so the loop keeps its state in
    // registers.
    const u32* at = dcb.data();
    size_t left = dcb.size();
    const auto rest = [&] { return std::span<const u32>{at, left}; };
    // `left` is unsigned, so a step longer than what remains would wrap it and the loop would run
    // off the buffer. Lengths are therefore compared with `left` before a step; a filler needs no
    // test, as the loop condition guarantees its one word.
    const auto step = [&](u64 words) {
        at += words;
        left -= words;
    };
    const auto fold = [&](const PM4Header* header) { FoldPacket(Fold, reg_hash, header); };
    // The hash takes in the draw packet before the draw itself, so it already covers that draw's
    // parameters.
    const auto fold_and_draw = [&](const PM4Header* header) {
        fold(header);
        // A draw calls nothing without a rasterizer or a preparation to take it.
        if (preparation != nullptr || GetRasterizer() != nullptr) {
            DrawPacket(header, preparation);
        }
    };
    while (left != 0) {
        // Run before each packet, fillers included, so that work waiting for this thread is not
        // held until the end of a long buffer.
        ProcessCommands();
        const PM4Header* const header = reinterpret_cast<const PM4Header*>(at);
        const u32 raw = header->raw;
        // Type 3, the two top bits set, in one compare.
        if (raw < 0xC0000000u) [[unlikely]] {
            CheckFillerHeader(*header);
            step(1);
            continue;
        }
        // For a register packet this equals the number of values: three values make a count of 3
        // and a packet of 5 words, namely the header, the offset word and the values.
        const u32 count = PM4Header{raw}.Count();
        const u32 num_words = count + 2;
        // A packet that claims more words than remain is neither applied nor run: it ends the
        // buffer.
        if (num_words > left) [[unlikely]] {
            return NextPacket(rest(), num_words);
        }
        // A SET_*_REG packet's fields, read before any store: a store to the register file may
        // alias the buffer as far as the compiler knows, and would have it read them again.
        const u32 offset = PM4CmdSetData(at).RegOffset();
        // The length test has put `count` words here inside the buffer. A type 3 packet has at
        // least two words, so the offset word read above exists even for opcodes that do not use
        // it as an offset.
        const u32* const values = at + 2;
        // None of these drains: each packet's register effects, then the hash, then its action.
        // The two packets most buffers are made of take a compare each, ahead of the table's load
        // and its indirect jump.
        const Op opcode = PM4Header{raw}.Opcode();
        if (opcode == Op::SetContextReg) {
            Apply::SetRange(regs, Regs::ContextBase, offset, values, count, &dirty);
            fold(header);
            if (IsRenderTargetSetup(offset)) [[unlikely]] {
                // The extent is read ahead from the buffer, so this has to come before the step,
                // while rest() still begins at this header.
                CheckRenderTargetHint(header, rest());
            }
            step(num_words);
            continue;
        }
        // The packet's first offset alone decides. Compute offsets fall through to the table,
        // which sends them to StoreComputeProgram instead of the register file.
        if (opcode == Op::SetShReg && !IsComputeShOffset(offset)) {
            Apply::SetRange(regs, Regs::ShBase, offset, values, count, &dirty);
            fold(header);
            step(num_words);
            continue;
        }
        switch (walked_kinds[static_cast<u32>(opcode)]) {
        case Walked::ComputeShRegs:
            // SET_SH_REG at the compute registers: the compute program takes the values; the
            // packet is hashed all the same.
            fold(header);
            StoreComputeProgram(header, curr_qid);
            break;
        case Walked::ConfigRegs:
            Apply::SetRange(regs, Regs::ConfigBase, offset, values, count, &dirty);
            fold(header);
            break;
        case Walked::UconfigRegs:
            Apply::SetRange(regs, Regs::UconfigBase, offset, values, count, &dirty);
            fold(header);
            break;
        case Walked::IndexType:
            Apply::IndexType(regs, header, &dirty);
            fold(header);
            break;
        case Walked::NumInstances:
            Apply::NumInstances(regs, header, &dirty);
            fold(header);
            break;
        case Walked::IndexBufferSize:
            Apply::IndexBufferSize(regs, header, &dirty);
            fold(header);
            break;
        case Walked::IndexBase:
            Apply::IndexBase(regs, header, &dirty);
            fold(header);
            break;
        case Walked::ClearState:
            Apply::ClearState(regs, &dirty);
            fold(header);
            break;
        case Walked::DrawIndex2:
            // The packet's own fields go into the registers before the draw, because DrawPacket
            // passes on no more than the indexed flag, the start index and the prepared draw.
            Apply::DrawIndex2(regs, header, &dirty);
            fold_and_draw(header);
            break;
        case Walked::DrawIndexAuto:
            Apply::DrawIndexAuto(regs, header, &dirty);
            fold_and_draw(header);
            break;
        case Walked::DrawIndexOffset2:
            Apply::DrawIndexOffset2(regs, header, &dirty);
            fold_and_draw(header);
            break;
        case Walked::Other: {
            const u64 advance = RunGraphicsPacket(rest(), ce_task, Fold);
            // Zero is free to mean "may suspend", as a type 3 packet is at least two words long.
            if (advance == 0) {
                return rest();
            }
            // The packet itself fits, but COND_EXEC adds the words it skips: a 5-word packet
            // skipping 20 with 12 words left asks for 25, which ends the buffer instead of
            // wrapping `left`.
            if (advance > left) {
                return NextPacket(rest(), advance);
            }
            step(advance);
            // The step is already made here with `advance`; `continue` avoids the shared step
            // below, which knows just the packet's own length.
            continue;
        }
        default:
            // walked_kinds holds no other kind: the switch needs no range test.
            __builtin_unreachable();
        }
        step(num_words);
    }
    return rest();
}

// Runs one packet that the walk does not handle itself and returns how many words to move on, or 0
// to leave the packet to ProcessGraphics. It is a plain function and cannot suspend, hence the
// split. `dcb` must hold the whole packet, which the walk has checked.
[[gnu::noinline]] u64 Liverpool::RunGraphicsPacket(std::span<const u32> dcb, Task::Handle ce_task,
                                                   bool fold) {
    namespace Apply = RegisterPackets;
    const PM4Header* const header = reinterpret_cast<const PM4Header*>(dcb.data());
    const Op opcode = header->Opcode();
    const u32 count = header->Count();
    const u64 num_words = header->NumWords();
    // The drain comes before the switch, so it also covers packets that return 0 below, such as a
    // semaphore. Waiting for deferred signals as well matters because labels may still be held
    // back once the pipe is empty.
    if (!no_drain[static_cast<u32>(opcode)]) {
        if (VideoCore::RasterizerInterface* const rast = GetRasterizer()) {
            rast->DrainDrawPipe(static_cast<u32>(opcode), __LINE__, "ProcessGraphics");
            rast->WaitDeferredSignals();
        }
    }
    u64 advance = num_words;
    switch (opcode) {
    case Op::MemSemaphore:
    case Op::Rewind:
    case Op::IndirectBuffer:
        // Nothing has been applied yet, so ProcessGraphics can run the packet from its start.
        return 0;
    case Op::Nop:
        NopMarker(header);
        break;
    case Op::SetBase: {
        const PM4CmdSetBase set_base(dcb.data());
        ASSERT(set_base.BaseIndex() == 1);
        // Kept for later packets: indirect dispatches and draws on this queue add their own offset
        // to this address, so SET_BASE has to precede them.
        indirect_args_addr = set_base.Address();
        break;
    }
    case Op::ContextControl:
    case Op::PfpSyncMe:
    case Op::AcquireMem:
        break;
    case Op::DispatchDirect: {
        const PM4CmdDispatchDirect dispatch(dcb.data());
        ComputeProgram& program = queues[curr_qid].compute_program;
        // Stored before the test and the call: DispatchDirect is given no sizes, so they must
        // already be in the queue's program.
        program.words[0] = dispatch.DispatchInitiator();
        program.words[1] = dispatch.DimX();
        program.words[2] = dispatch.DimY();
        program.words[3] = dispatch.DimZ();
        if (program.IsComputeShaderEnabled()) {
            DrawCall(-1, header, [](auto& r) { r.DispatchDirect(); });
        }
        break;
    }
    case Op::DispatchIndirect: {
        // Here the packet holds an offset from the SET_BASE address, whereas on a compute ring it
        // holds the full address. The 12 bytes are the three group counts.
        const u32 offset = PM4CmdDispatchIndirect(dcb.data()).DataOffset();
        if (queues[curr_qid].compute_program.IsComputeShaderEnabled()) {
            DrawCall(-1, header,
                     [&](auto& r) { r.DispatchIndirect(indirect_args_addr, offset, 12); });
        }
        break;
    }
    case Op::SetPredication: {
        static std::atomic<bool> predication_logged{false};
        if (!predication_logged.exchange(true)) {
            LOG_WARNING("Render", "Unimplemented IT_SET_PREDICATION");
        }
        break;
    }
    case Op::CondExec: {
        const PM4CmdCondExec cond(dcb.data());
        if (cond.UsesReservedCommand()) {
            LOG_WARNING("Render", "IT_COND_EXEC used a reserved command");
        }
        u8 condition;
        // A guarded read, so an unreadable address is reported through RequireGuestMemory under
        // the packet's name.
        if (!host_fault_read_memory(cond.Address(), &condition, sizeof(condition))) {
            RequireGuestMemory("IT_COND_EXEC", cond.Address(), sizeof(condition));
        }
        // One byte decides. Zero skips the packet and the ExecCount words after it: a 5-word
        // packet with a count of 10 advances by 15. Otherwise the advance stays 5 and the guarded
        // packets run as usual.
        if (condition == 0) {
            advance += cond.ExecCount();
        }
        break;
    }
    case Op::DrawIndirect:
    case Op::DrawIndexIndirect: {
        const PM4CmdDrawIndirect draw(dcb.data());
        const bool indexed = opcode == Op::DrawIndexIndirect;
        DrawCall(-1, header, [&](auto& r) {
            // An indexed argument record is five words, 20 bytes, and a non-indexed one four, 16
            // bytes. The count is fixed at one draw, so the count address is 0.
            r.DrawIndirect(indexed, indirect_args_addr, draw.DataOffset(), indexed ? 20 : 16, 1,
                           0, draw.BaseVtxLoc(), draw.StartInstLoc());
        });
        break;
    }
    case Op::DrawIndirectMulti:
    case Op::DrawIndexIndirectMulti: {
        const PM4CmdDrawIndirectMulti draw(dcb.data());
        DrawCall(-1, header, [&](auto& r) {
            r.DrawIndirect(opcode == Op::DrawIndexIndirectMulti, indirect_args_addr,
                           draw.DataOffset(), draw.Stride(), draw.DrawCount(), 0,
                           draw.BaseVtxLoc(), draw.StartInstLoc());
        });
        break;
    }
    case Op::DrawIndexIndirectCountMulti: {
        const PM4CmdDrawIndexIndirectCountMulti draw(dcb.data());
        DrawCall(-1, header, [&](auto& r) {
            // MaxCount takes the place of the fixed draw count, and the count address is a real
            // one here, so the number of draws comes from memory.
            r.DrawIndirect(true, indirect_args_addr, draw.DataOffset(), draw.Stride(),
                           draw.MaxCount(), draw.CountAddress(), draw.BaseVtxLoc(),
                           draw.StartInstLoc());
        });
        break;
    }
    case Op::StrmoutBufferUpdate: {
        const PM4CmdStrmoutBufferUpdate update(dcb.data());
        LOG_WARNING(
            "Render.Vulkan",
            "Unimplemented IT_STRMOUT_BUFFER_UPDATE, update_memory = {}, source_select = {}, "
            "buffer_select = {}",
            update.UpdateMemory(), NameOf(update.SourceSel()), update.BufferSelect());
        break;
    }
    case Op::WriteData:
        WriteDataGraphics(header);
        break;
    case Op::WaitRegMem:
        // The first poll happens here, so a condition that is already met, or predicted from a
        // posted label, costs no suspension. On failure the packet goes to ProcessGraphics.
        if (!WaitRegMemGraphics(PM4CmdWaitRegMem(dcb.data()))) {
            return 0;
        }
        break;
    case Op::CopyData: {
        const PM4CmdCopyData copy(dcb.data());
        LOG_WARNING("Render",
                    "unhandled IT_COPY_DATA src_sel = {}, dst_sel = {}, count_sel = {}, "
                    "wr_confirm = {}, "
                    "engine_sel = {}",
                    copy.SrcSel(), copy.DstSel(), copy.CountSel(), copy.WrConfirm(),
                    copy.EngineSel());
        break;
    }
    case Op::EventWrite: {
        // Hashed just when the event changed the registers; other events would make equal register
        // states hash differently.
        if (Apply::EventWrite(regs, header, &dirty)) {
            FoldPacket(fold, reg_hash, header);
        }
        const PM4CmdEventWrite event(dcb.data());
        LOG_DEBUG("Render", "Encountered EventWrite: event_type = {}, event_index = {}",
                  NameOf(event.Type()), NameOf(event.Index()));
        DumpOcclusion(header);
        break;
    }
    case Op::EventWriteEop:
        EventWriteEop(header);
        break;
    case Op::EventWriteEos:
        EventWriteEos(header);
        break;
    case Op::DmaData:
        RunDma(header);
        break;
    case Op::IncrementDeCounter:
        ++de_count;
        break;
    case Op::WaitOnCeCounter:
        WaitOnCeCounter(ce_task);
        break;
    case Op::GetLodStats:
        LOG_WARNING("Render.Vulkan", "Unimplemented IT_GET_LOD_STATS");
        break;
    default:
        UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}",
                        static_cast<u32>(opcode), count + 1);
    }
    return advance;
}

// Runs one draw buffer as a coroutine that suspends on unmet waits. The spans are views, so the
// guest memory behind them must stay in place until the task ends. A nested buffer passes
// NoSequence, which leaves the preparation, the retirement and the submission count to the
// outermost task.
Liverpool::Task Liverpool::ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb,
                                           u64 sequence) {
    VideoCore::DrawPreparationInterface* preparation = nullptr;
    // Before the preparation takes the hash as its start.
    FoldsRegisterHash();
    if (VideoCore::RasterizerInterface* const rast = GetRasterizer();
        sequence != NoSequence && rast) {
        // A nested buffer keeps a null preparation, so its draws go unprepared, yet its register
        // packets are still hashed: FoldsRegisterHash asks the rasterizer and not this pointer.
        preparation = rast->GetDrawPreparation();
        if (preparation) {
            // The preparation starts from the registers and hash as they are now, so this must
            // come before the first packet is applied.
            preparation->BeginSubmission(sequence, regs, reg_hash);
        }
    }
    // Copied at once, because dcb_depth holds this task's depth just during its first resume;
    // after a suspension it may belong to another buffer.
    const u32 depth = dcb_depth;
    if (DcbStats::Enabled()) {
        GraphicsDcbStats().Gather(dcb, depth);
    }
    // Must come before the first resume of the constant engine below: zeroing later would lose
    // what it had counted by its first wait.
    ce_count = 0;
    de_count = 0;
    // Runs until its first wait or its end before the first draw packet.
    const NestedTask constant_engine{ccb.empty() ? Task::Handle{} : ProcessCeUpdate(ccb).handle};
    if (constant_engine.handle) {
        constant_engine.handle.resume();
    }

    // Packets run in a plain loop; only the few that may suspend the task come back here.
    while (!(dcb = RunGraphicsPackets(dcb, preparation, constant_engine.handle)).empty()) {
        const PM4Header* const header = reinterpret_cast<const PM4Header*>(dcb.data());
        switch (header->Opcode()) {
        case Op::MemSemaphore:
            RequireGuestMemory("IT_MEM_SEMAPHORE", PM4CmdMemSemaphore(dcb.data()).Address(),
                               sizeof(u64));
            // Tried before suspending, so a semaphore that is already nonzero passes without
            // leaving the task.
            while (!TakeSemaphore(PM4CmdMemSemaphore(dcb.data()))) {
                co_await std::suspend_always{};
            }
            break;
        case Op::WaitRegMem: {
            // The first poll failed in the walk.
            const PM4CmdWaitRegMem wait(dcb.data());
            // Suspends before polling, since the walk has just polled. The retries use
            // PollGraphicsWait, which empties the draw pipe if the value is not there yet, as the
            // awaited write may still be queued in it.
            do {
                co_await std::suspend_always{};
            } while (!PollGraphicsWait(wait));
            break;
        }
        case Op::IndirectBuffer: {
            const PM4CmdIndirectBuffer indirect(dcb.data());
            if (!IndirectBufferAllowed("IT_INDIRECT_BUFFER", indirect.Address(), depth)) {
                // A refused buffer is skipped as a whole and the walk goes on with the packet
                // after it.
                break;
            }
            RequireGuestMemory("IT_INDIRECT_BUFFER", indirect.Address(),
                               u64{4} * indirect.SizeInWords());
            const NestedTask nested{
                ProcessGraphics(
                    {reinterpret_cast<const u32*>(indirect.Address()), indirect.SizeInWords()}, {},
                    NoSequence)
                    .handle};
            // The nested task reads dcb_depth when it first runs: at depth 0 it starts with 1. The
            // old value is restored straight after, and later resumes need no such care because
            // the depth is then in the task's own local.
            dcb_depth = depth + 1;
            nested.handle.resume();
            dcb_depth = depth;
            // A wait inside the nested buffer suspends this task too; each time this one is
            // resumed it passes the resume on once, until the nested buffer is done.
            while (!nested.handle.done()) {
                co_await std::suspend_always{};
                nested.handle.resume();
            }
            break;
        }
        case Op::Rewind:
            if (GetRasterizer()) {
                const PM4CmdRewind rewind(dcb.data());
                // Valid() is asked again after each resume, because the flag it waits for is set
                // from outside, in the packet's own words.
                while (!rewind.Valid()) {
                    co_await std::suspend_always{};
                }
            }
            break;
        default:
            UNREACHABLE();
        }
        // In range, because the walk compared this packet's length with the words left before
        // handing it over.
        dcb = dcb.subspan(header->NumWords());
    }

    FinishConstantEngine(constant_engine.handle);
    // The rasterizer is fetched anew, as it may have changed while the task was suspended. The
    // constant engine is finished first, so its work still falls inside the submission being
    // retired.
    if (sequence != NoSequence && GetRasterizer()) {
        GetRasterizer()->RetireSubmission();
    }
    if (preparation) {
        preparation->EndSubmission();
    }
    if (sequence != NoSequence && OrvexStats::enabled) {
        OrvexStats::submissions.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace AmdGpu
