// The compute rings: the walk of the ring words a doorbell made visible, and what each packet does
// there. Compute packets run with the draw pipe empty and make their copies and fences at once. A
// packet cut by the ring's end is stashed in the ring's slot and completed by the next span.
#include <algorithm>
#include <cstring>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/liverpool_packets.h"
#include "video_core/rasterizer_interface.h"

namespace AmdGpu {

namespace {

using Op = PM4ItOpcode;

// Folded into the register hash before a compute SET_SH_REG outside the compute program, so the
// same values from a compute ring hash differently from the graphics queue's.
constexpr u64 ComputeShHashSalt = 0xA5C0A5C0A5C0;
// A DMA_DATA of this many bytes into the word after a DISPATCH_DIRECT header supplies its counts.
constexpr u32 PatchedDispatchBytes = 12;
constexpr u32 DispatchDirectHeaderMask = 0xC000FF00;
constexpr u32 DispatchDirectHeader = 0xC0001500;

// Words of the packet headed by `word`; types 0 and 1 stop.
u32 PacketWords(u32 word) {
    const PM4Header header{word};
    switch (header.Type()) {
    case 2:
        return 1;
    case 3:
        return header.NumWords();
    default:
        UNREACHABLE_MSG("Invalid PM4 type {}", header.Type());
    }
}

void AdvanceReadPointer(Liverpool::AscQueueInfo& ring, u64 words) {
    *ring.read_addr = static_cast<u32>((u64{*ring.read_addr} + words) % ring.ring_size_dw);
}

// Keeps the words of a packet the span ends inside, after any already stashed.
void Stash(Liverpool::AscQueueInfo& ring, std::span<const u32> words, u32 packet_words) {
    if (ring.wrap_words.size() < packet_words) {
        ring.wrap_words.resize(packet_words);
    }
    std::copy(words.begin(), words.end(), ring.wrap_words.begin() + ring.wrap_count);
    ring.wrap_count += static_cast<u32>(words.size());
}

bool IsMemorySelect(u32 select) {
    return select == 0 || select == 3;
}

} // namespace

void Liverpool::SetShRegCompute(const PM4Header* header, u32 queue) {
    const u32 offset = PM4CmdSetData(&header->raw).RegOffset();
    if (offset >= Regs::ComputeShOffsetFirst && offset <= Regs::ComputeShOffsetLast) {
        StoreComputeProgram(header, queue + 1);
        return;
    }
    reg_hash ^= ComputeShHashSalt;
    // The groups are marked as for a graphics write: the draw pipe's recording thread keeps its own
    // register copy, refreshed only from marked groups, and would miss the value otherwise.
    ApplyGraphicsRegisterPacket(regs, header, reg_hash, &dirty);
}

template <typename Patches>
void Liverpool::DmaDataCompute(const PM4Header* header, std::span<const u32> span,
                               Patches& patches) {
    const PM4CmdDmaData dma(&header->raw);
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    if (dma.DstAddrLo() == IgnoredDmaDestination || !rast) {
        return;
    }
    ASSERT(!dma.DstAddressSpaceSet());
    if (!IsMemorySelect(dma.SrcSel()) || !IsMemorySelect(dma.DstSel())) {
        RunDmaData(*rast, &header->raw);
        return;
    }
    // The game patches the counts of a dispatch later in this same buffer: that dispatch reads
    // them from the copy's source instead.
    const u64 destination = dma.DstAddress();
    const u64 start = reinterpret_cast<u64>(span.data());
    const u64 end = start + 4 * span.size();
    if (destination >= start + 4 && destination < end && dma.NumBytes() == PatchedDispatchBytes) {
        u32 before;
        std::memcpy(&before, reinterpret_cast<const void*>(destination - 4), sizeof(before));
        if ((before & DispatchDirectHeaderMask) == DispatchDirectHeader) {
            patches.push_back(
                {reinterpret_cast<const PM4Header*>(destination - 4), dma.SrcAddress()});
            return;
        }
    }
    rast->CopyBuffer(destination, dma.SrcAddress(), dma.NumBytes(), false, false);
}

template <bool is_indirect>
Liverpool::Task Liverpool::ProcessCompute(std::span<const u32> acb, u32 queue, u32 depth) {
    const std::span<const u32> span = acb;
    boost::container::small_vector<IndirectPatch, 4> patches;
    // A packet completed from the ring's stash, kept here while the task may wait on it.
    std::vector<u32> joined;
    const u32 generation = queues[queue + 1].ring_generation;

    while (!acb.empty()) {
        ProcessCommands();
        if (VideoCore::RasterizerInterface* const rast = GetRasterizer()) {
            rast->DrainDrawPipe(DrainReasonCompute, __LINE__, "ProcessCompute");
        }
        if (RingUnmapped(queue, generation)) {
            co_return;
        }
        AscQueueInfo& ring = asc_queues[Common::SlotId{queue}];
        const u32* words;
        u64 consumed;
        if (!is_indirect && ring.wrap_count != 0) {
            const u32 packet_words = PacketWords(ring.wrap_words[0]);
            const u64 missing = packet_words - ring.wrap_count;
            if (acb.size() < missing) {
                AdvanceReadPointer(ring, acb.size());
                Stash(ring, acb, packet_words);
                co_return;
            }
            joined.assign(ring.wrap_words.begin(), ring.wrap_words.begin() + ring.wrap_count);
            joined.insert(joined.end(), acb.begin(), acb.begin() + missing);
            ring.wrap_count = 0;
            words = joined.data();
            consumed = missing;
        } else {
            const u32 packet_words = PacketWords(acb[0]);
            if (packet_words > acb.size()) {
                if constexpr (is_indirect) {
                    // An indirect buffer does not wrap: its last packet is malformed.
                    NextPacket(acb, packet_words);
                    co_return;
                }
                AdvanceReadPointer(ring, acb.size());
                Stash(ring, acb, packet_words);
                co_return;
            }
            words = acb.data();
            consumed = packet_words;
        }

        const PM4Header* const header = reinterpret_cast<const PM4Header*>(words);
        if (header->Type() == 3) {
            switch (header->Opcode()) {
            case Op::Nop:
            case Op::EventWrite:
            case Op::AcquireMem:
                break;
            case Op::DispatchDirect: {
                const auto patch = std::find_if(patches.begin(), patches.end(),
                                                [&](const auto& p) { return p.packet == header; });
                if (patch != patches.end()) {
                    if (VideoCore::RasterizerInterface* const rast = GetRasterizer()) {
                        rast->DispatchIndirect(patch->source, 0, 12);
                    }
                    break;
                }
                const PM4CmdDispatchDirect dispatch(words);
                ComputeProgram& program = queues[queue + 1].compute_program;
                program.words[0] = dispatch.DispatchInitiator();
                program.words[1] = dispatch.DimX();
                program.words[2] = dispatch.DimY();
                program.words[3] = dispatch.DimZ();
                if (program.IsComputeShaderEnabled()) {
                    DrawCall(static_cast<s32>(queue), header, [](auto& r) { r.DispatchDirect(); });
                }
                break;
            }
            case Op::DispatchIndirect:
                if (queues[queue + 1].compute_program.IsComputeShaderEnabled()) {
                    const u64 address = PM4CmdDispatchIndirect(words).Address();
                    DrawCall(static_cast<s32>(queue), header,
                             [&](auto& r) { r.DispatchIndirect(address, 0, 12); });
                }
                break;
            case Op::WriteData:
                WriteDataCompute(header);
                break;
            case Op::MemSemaphore:
                RequireGuestMemory("IT_MEM_SEMAPHORE", PM4CmdMemSemaphore(words).Address(),
                                   sizeof(u64));
                while (!TakeSemaphore(PM4CmdMemSemaphore(words))) {
                    co_await std::suspend_always{};
                }
                break;
            case Op::WaitRegMem: {
                const PM4CmdWaitRegMem wait(words);
                ASSERT(wait.Engine() == 0);
                if (wait.IsMemorySpace()) {
                    RequireGuestMemory("IT_WAIT_REG_MEM", wait.PollAddress(), sizeof(u32));
                }
                while (!WaitRegMemPasses(wait)) {
                    co_await std::suspend_always{};
                }
                break;
            }
            case Op::IndirectBuffer: {
                const PM4CmdIndirectBuffer indirect(words);
                if (!IndirectBufferAllowed("IT_INDIRECT_BUFFER", indirect.Address(), depth)) {
                    break;
                }
                RequireGuestMemory("IT_INDIRECT_BUFFER", indirect.Address(),
                                   u64{4} * indirect.SizeInWords());
                const NestedTask nested{
                    ProcessCompute<true>(
                        {reinterpret_cast<const u32*>(indirect.Address()), indirect.SizeInWords()},
                        queue, depth + 1)
                        .handle};
                while (!nested.Step()) {
                    co_await std::suspend_always{};
                }
                break;
            }
            case Op::ReleaseMem:
                ReleaseMemCompute(header, queue);
                break;
            case Op::DmaData:
                DmaDataCompute(header, span, patches);
                break;
            case Op::Rewind:
                if (GetRasterizer()) {
                    const PM4CmdRewind rewind(words);
                    while (!rewind.Valid()) {
                        co_await std::suspend_always{};
                    }
                }
                break;
            case Op::SetShReg:
                SetShRegCompute(header, queue);
                break;
            case Op::SetQueueReg: {
                const PM4CmdSetQueueReg set(words);
                LOG_WARNING("Render",
                            "Encountered compute SetQueueReg: vqid = {}, reg_offset = {:#x}",
                            set.Vqid(), set.RegOffset());
                break;
            }
            default:
                UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}",
                                static_cast<u32>(header->Opcode()), header->Count() + 1);
            }
        }

        acb = acb.subspan(consumed);
        // A nested buffer's packets run closures too.
        if (RingUnmapped(queue, generation)) {
            co_return;
        }
        if constexpr (!is_indirect) {
            // Ring space is handed back packet by packet.
            AdvanceReadPointer(asc_queues[Common::SlotId{queue}], consumed);
        }
    }
}

template Liverpool::Task Liverpool::ProcessCompute<false>(std::span<const u32>, u32, u32);

} // namespace AmdGpu
