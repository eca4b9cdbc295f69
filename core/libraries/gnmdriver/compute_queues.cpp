// The game's asynchronous compute rings: mapping them into the command processor's ring table, the
// doorbell that hands newly written ring words over, and the small workload and clock answers.
#include <array>
#include <bit>
#include <mutex>

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/command_processor.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "video_core/amdgpu/liverpool_packets.h"

namespace Libraries::GnmDriver {

namespace {

constexpr s32 ErrorInvalidPipeId = static_cast<s32>(0x80D17000);
constexpr s32 ErrorInvalidQueueId = static_cast<s32>(0x80D17001);
constexpr s32 ErrorInvalidRingSize = static_cast<s32>(0x80D17002);
constexpr s32 ErrorInvalidRingBaseAddress = static_cast<s32>(0x80D17003);
constexpr s32 ErrorInvalidReadPtrAddress = static_cast<s32>(0x80D17004);

constexpr u32 MaxPipeId = 6;
constexpr u32 MaxQueueId = 7;
// Only the first 56 slots are queues of the command processor that a doorbell can reach.
constexpr u32 NumRingableQueues = AmdGpu::Liverpool::NumComputeRings;

constexpr u32 WorkloadStreamCount = 16;
constexpr u64 WorkloadLimit = u64{1} << 60;
constexpr s32 WorkloadNullArgument = 3;
constexpr s32 WorkloadStreamOutOfRange = 1;
constexpr s32 WorkloadInvalid = 2;

constexpr u64 GpuCoreClockHz = 800'000'000;

// Guards the ring table and the doorbell offsets; taken after the submission gate.
std::mutex rings_mutex;
// Per ringable vqid (index vqid - 1): the ring dword up to which words were handed over.
std::array<u32, NumRingableQueues> asc_next_offs_dw{};

using Rings = Common::SlotVector<AmdGpu::Liverpool::AscQueueInfo>;

bool IsMapped(Rings& rings, u32 vqid) {
    return vqid != 0 && rings.Contains(Common::SlotId{vqid - 1});
}

s32 CheckRing(u32 pipe_id, u32 queue_id, u64 ring_base, u32 ring_size_dw,
              const u32* read_ptr_address) {
    if (pipe_id > MaxPipeId) {
        return ErrorInvalidPipeId;
    }
    if (queue_id > MaxQueueId) {
        return ErrorInvalidQueueId;
    }
    if ((ring_base & 0xFF) != 0) {
        return ErrorInvalidRingBaseAddress;
    }
    if (!std::has_single_bit(ring_size_dw)) {
        return ErrorInvalidRingSize;
    }
    // The command processor reads the ring on its own thread, where a fault would end the process.
    if (!AmdGpu::GuestRangeReadable(ring_base, u64{ring_size_dw} * 4)) {
        LOG_ERROR("Lib.GnmDriver", "Compute ring at {:#x} of {} dwords is not mapped guest memory",
                  ring_base, ring_size_dw);
        return ErrorInvalidRingBaseAddress;
    }
    if ((reinterpret_cast<uintptr_t>(read_ptr_address) & 3) != 0) {
        return ErrorInvalidReadPtrAddress;
    }
    if (!read_ptr_address) {
        // The mapping writes the read pointer at once, and the GPU thread on every pass.
        LOG_ERROR("Lib.GnmDriver", "The read-pointer address of a compute queue must not be NULL");
        return ErrorInvalidReadPtrAddress;
    }
    return 0;
}

} // namespace

s32 sceGnmMapComputeQueue(u32 pipe_id, u32 queue_id, u64 ring_base, u32 ring_size_dw,
                          u32* read_ptr_address) {
    LOG_TRACE("Lib.GnmDriver", "called");
    const s32 refused = CheckRing(pipe_id, queue_id, ring_base, ring_size_dw, read_ptr_address);
    if (refused != 0) {
        return refused;
    }
    u32 vqid;
    {
        std::scoped_lock lock{rings_mutex};
        vqid = BoundCommandProcessor()
                   .ComputeRings()
                   .insert(ring_base, read_ptr_address, ring_size_dw, pipe_id)
                   .index +
               1;
        // A reused slot's ring starts over at dword 0 like its read pointer: an offset left from
        // the ring mapped there before would hand stale words over as a wrap.
        if (vqid <= NumRingableQueues) {
            asc_next_offs_dw[vqid - 1] = 0;
        }
    }
    LOG_INFO("Lib.GnmDriver", "ASC pipe {} queue {} mapped to vqueue {}", pipe_id, queue_id, vqid);
    *read_ptr_address = 0;
    return static_cast<s32>(vqid);
}

s32 sceGnmMapComputeQueueWithPriority(u32 pipe_id, u32 queue_id, u64 ring_base, u32 ring_size_dw,
                                      u32* read_ptr_address, u32) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return sceGnmMapComputeQueue(pipe_id, queue_id, ring_base, ring_size_dw, read_ptr_address);
}

s32 sceGnmUnmapComputeQueue(u32 vqid) {
    // Held until the ring is gone, so no map or doorbell sees the table change under it.
    std::scoped_lock lock{rings_mutex};
    CommandProcessor& gpu = BoundCommandProcessor();
    // Freeing a free slot would put it on the free list twice.
    if (!IsMapped(gpu.ComputeRings(), vqid)) {
        LOG_ERROR("Lib.GnmDriver", "vqid {} is not mapped", vqid);
        return 0;
    }
    gpu.UnmapComputeRing(vqid);
    return 0;
}

void sceGnmDingDong(u32 vqid, u32 next_offs_dw) {
    LOG_DEBUG("Lib.GnmDriver", "vqid {}, offset_dw {}", vqid, next_offs_dw);
    if (vqid == 0) {
        return;
    }
    const auto gate = EnterSubmissionGate();
    std::scoped_lock lock{rings_mutex};
    CommandProcessor& gpu = BoundCommandProcessor();
    Rings& rings = gpu.ComputeRings();
    if (vqid > NumRingableQueues || !IsMapped(rings, vqid)) {
        LOG_ERROR("Lib.GnmDriver", "Doorbell of vqid {}, which is not a mapped compute queue",
                  vqid);
        return;
    }
    const AmdGpu::Liverpool::AscQueueInfo& ring = rings[Common::SlotId{vqid - 1}];
    const u32 size = ring.ring_size_dw;
    if (next_offs_dw > size) {
        LOG_ERROR("Lib.GnmDriver", "Doorbell of vqid {} to dword {} beyond its ring of {} dwords",
                  vqid, next_offs_dw, size);
        return;
    }
    // The end of the ring is its start.
    const u32 next = next_offs_dw == size ? 0 : next_offs_dw;
    u32& offs = asc_next_offs_dw[vqid - 1];
    const auto submit = [&](u32 from, u32 to) {
        gpu.SubmitAsc(vqid, {ring.map_addr + from, to - from});
    };
    if (next == offs) {
        return;
    }
    // Words the command processor could not read are passed over, so the next doorbell starts
    // after them.
    const u32 from = offs;
    offs = next;
    const bool wraps = next < from;
    const u64 address = reinterpret_cast<u64>(ring.map_addr + from);
    if (!AmdGpu::GuestRangeReadable(address, u64{(wraps ? size : next) - from} * 4) ||
        (wraps && !AmdGpu::GuestRangeReadable(reinterpret_cast<u64>(ring.map_addr), u64{next} * 4))) {
        LOG_ERROR("Lib.GnmDriver",
                  "Doorbell of vqid {}: ring words from {:#x} are not mapped guest memory; nothing "
                  "is submitted",
                  vqid, address);
        return;
    }
    if (!wraps) {
        submit(from, next);
    } else {
        submit(from, size);
        if (next != 0) {
            submit(0, next);
        }
    }
}

void sceGnmDingDongForWorkload(u32 vqid, u32 next_offs_dw, u64) {
    LOG_DEBUG("Lib.GnmDriver", "called, redirecting to sceGnmDingDong");
    sceGnmDingDong(vqid, next_offs_dw);
}

s32 sceGnmBeginWorkload(u32 workload_stream, u64* workload) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (!workload) {
        return WorkloadNullArgument;
    }
    const bool in_range = workload_stream < WorkloadStreamCount;
    *workload = in_range ? 1 : 0;
    return in_range ? 0 : WorkloadStreamOutOfRange;
}

s32 sceGnmCreateWorkloadStream(u64 name, u32* workload_stream) {
    LOG_TRACE("Lib.GnmDriver", "called");
    if (name == 0 || !workload_stream) {
        return WorkloadNullArgument;
    }
    *workload_stream = 1;
    return 0;
}

s32 sceGnmEndWorkload(u64 workload) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return workload >= 1 && workload < WorkloadLimit ? 0 : WorkloadInvalid;
}

u64 sceGnmGetGpuCoreClockFrequency() {
    LOG_TRACE("Lib.GnmDriver", "called");
    return GpuCoreClockHz;
}

} // namespace Libraries::GnmDriver
