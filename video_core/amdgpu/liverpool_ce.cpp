// The constant engine: the task that runs a submission's constant command buffer beside its draw
// command buffer, filling the constant RAM and dumping it to memory, kept in step with the draw
// engine by the two counters. It runs only inside its graphics task's steps.
#include <algorithm>
#include <cstring>

#include "common/assert.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/liverpool_packets.h"
#include "video_core/rasterizer_interface.h"

namespace AmdGpu {

std::array<u8, Liverpool::ConstantEngine::HeapBytes> Liverpool::ConstantEngine::constants_heap{};

namespace {

using Op = PM4ItOpcode;
using ConstantEngine = Liverpool::ConstantEngine;

// Bytes of [offset, offset + bytes) that lie inside the constant RAM; what falls outside is logged.
u32 BytesInsideHeap(const char* what, u32 offset, u64 bytes) {
    const u64 inside = offset >= ConstantEngine::HeapBytes
                           ? 0
                           : std::min<u64>(bytes, ConstantEngine::HeapBytes - offset);
    if (inside < bytes) {
        LOG_ERROR("Render",
                  "{} of {} bytes at constant RAM offset {:#x} passes its end ({:#x} bytes); {} "
                  "bytes dropped",
                  what, bytes, offset, ConstantEngine::HeapBytes, bytes - inside);
    }
    return static_cast<u32>(inside);
}

void WriteConstRam(const PM4CmdConstRamWrite& write) {
    const u32 offset = write.ByteOffset();
    const u32 bytes = BytesInsideHeap("WriteConstRam", offset, u64{4} * write.NumData());
    std::memcpy(ConstantEngine::constants_heap.data() + offset, write.Data(), bytes);
}

void DumpConstRam(const PM4CmdConstRamDump& dump) {
    const u32 offset = dump.ByteOffset();
    const u32 bytes = BytesInsideHeap("DumpConstRam", offset, u64{4} * dump.NumDwords());
    RequireGuestMemory("IT_DUMP_CONST_RAM", dump.Address(), bytes);
    std::memcpy(reinterpret_cast<void*>(dump.Address()),
                ConstantEngine::constants_heap.data() + offset, bytes);
}

} // namespace

Liverpool::Task Liverpool::ProcessCeUpdate(std::span<const u32> ccb, u32 depth) {
    while (!ccb.empty()) {
        ProcessCommands();
        const PM4Header* const header = reinterpret_cast<const PM4Header*>(ccb.data());
        if (header->Type() != 3) {
            UNREACHABLE_MSG("Invalid PM4 type {}", header->Type());
        }
        const u64 num_words = header->NumWords();
        if (num_words > ccb.size()) {
            NextPacket(ccb, num_words);
            co_return;
        }
        switch (header->Opcode()) {
        case Op::Nop:
            break;
        case Op::IndirectBufferConst: {
            const PM4CmdIndirectBuffer indirect(ccb.data());
            if (!IndirectBufferAllowed("IT_INDIRECT_BUFFER_CONST", indirect.Address(), depth)) {
                break;
            }
            RequireGuestMemory("IT_INDIRECT_BUFFER_CONST", indirect.Address(),
                               u64{4} * indirect.SizeInWords());
            const NestedTask nested{
                ProcessCeUpdate(
                    {reinterpret_cast<const u32*>(indirect.Address()), indirect.SizeInWords()},
                    depth + 1)
                    .handle};
            while (!nested.Step()) {
                co_await std::suspend_always{};
            }
            break;
        }
        case Op::WriteConstRam:
            WriteConstRam(PM4CmdConstRamWrite(ccb.data()));
            break;
        case Op::DumpConstRam:
            if (VideoCore::RasterizerInterface* const rast = GetRasterizer()) {
                rast->DrainDrawPipe(DrainReasonConstRam, __LINE__, "ProcessCeUpdate");
            }
            DumpConstRam(PM4CmdConstRamDump(ccb.data()));
            break;
        case Op::IncrementCeCounter:
            ++ce_count;
            break;
        case Op::WaitOnDeCounterDiff: {
            // DE - CE >= 0 always holds: a difference of 0 would never pass.
            const u32 diff = PM4CmdWaitOnDeCounterDiff(ccb.data()).Diff();
            while (diff != 0 && de_count - ce_count >= diff) {
                co_await std::suspend_always{};
            }
            break;
        }
        default:
            UNREACHABLE_MSG("Unknown PM4 type 3 opcode {:#x} with count {}",
                            static_cast<u32>(header->Opcode()), header->Count() + 1);
        }
        ccb = ccb.subspan(num_words);
    }
}

void Liverpool::WaitOnCeCounter(Task::Handle ce_task) {
    while (ce_count <= de_count) {
        if (!ce_task || ce_task.done()) {
            return;
        }
        const u32 before = ce_count;
        ce_task.resume();
        // The draw engine stands still meanwhile: a constant engine that neither counted nor
        // finished waits on a difference it cannot see change.
        if (!ce_task.done() && ce_count == before) {
            LOG_WARNING("Render",
                        "WaitOnCeCounter: the constant engine waits on the draw engine (CE {}, "
                        "DE {}); wait abandoned",
                        ce_count, de_count);
            return;
        }
    }
}

void Liverpool::FinishConstantEngine(Task::Handle ce_task) {
    if (!ce_task || ce_task.done()) {
        return;
    }
    // The draw-engine counter no longer changes: one more run either ends the task or leaves it
    // waiting for good.
    ce_task.resume();
    if (!ce_task.done()) {
        LOG_WARNING("Render",
                    "The constant engine still waits on the draw-engine counter at the end of its "
                    "draw command buffer (CE {}, DE {}); released",
                    ce_count, de_count);
    }
}

} // namespace AmdGpu
