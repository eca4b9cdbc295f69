// Command-buffer submission and flip: the argument checks, the gate that holds new work back while
// a closed frame is still on the GPU, the default state sent once per frame, and the rewrite of
// the game's flip request into packets the command processor understands.
#include <atomic>
#include <condition_variable>
#include <string>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/gnmdriver/command_processor.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/gnmdriver/pm4_builder.h"
#include "core/libraries/videoout/video_out.h"
#include "runtime/core_services.h"
#include "video_core/presenter_interface.h"
#include "video_core/amdgpu/liverpool_packets.h"
#include "video_core/amdgpu/pm4_cmds.h"

namespace Libraries::GnmDriver {

namespace {

constexpr s32 ErrorInvalidArgument = static_cast<s32>(0x80D11000);
constexpr s32 ErrorVideoOutInvalidIndex = static_cast<s32>(0x8029000A);
// (2^20 - 1) dwords.
constexpr u32 MaxCommandBufferBytes = 0x3FFFFC;

constexpr u32 NumDisplayBufferLabels = 16;
constexpr u32 BlankFlipIndex = 0xFFFFFFFF;

// The flip request: a 64-dword Nop at the end of the last DCB whose first body dword names the
// variant, followed by an address, a value and end-of-pipe event bits.
constexpr u32 FlipRequestWords = 64;
constexpr u32 FlipRequestHeader = 0xC03E1000;
constexpr u32 FlipVariantBase = 0x68750777;
constexpr u32 FlipMarker = static_cast<u32>(AmdGpu::PM4NopMarker::FlipMarker);

// WRITE_DATA control: destination select 5 (memory), no confirmation.
constexpr u32 WriteDataToMemory = 0x500;
// EVENT_WRITE_EOP words: event index 5 in the event control, interrupt-only data control, and
// "interrupt after the 32-bit data write" in the high address word.
constexpr u32 EopEventIndex = 0x500;
constexpr u32 EopInterruptOnly = 0x01000000;
constexpr u32 EopWriteThenInterrupt = 0x22000000;

CommandProcessor* processor = nullptr;

std::mutex m_submit_lock;
std::mutex m_wait_idle;
std::condition_variable cv_lock;
// Read without a lock by sceGnmAreSubmitsAllowed.
std::atomic<bool> submission_lock{false};
// Guarded by m_submit_lock.
bool send_init_packet = false;

} // namespace

// Defined after the gate that its GPU thread opens on GpuIdle: destroyed first at exit, so that the
// thread has stopped before the gate goes.
std::unique_ptr<AmdGpu::Liverpool> liverpool;
// Defined after the command processor: destroyed before it, so that it may unbind its rasterizer.
std::unique_ptr<VideoCore::PresenterInterface> presenter;

namespace {

// The checks return why they refuse a call, empty when it passes; the caller logs the reason.
using Refusal = std::string;

// Sizes in range, and an address behind every buffer that has words: the command processor reads
// them on its own thread, where a null buffer would take the whole process down.
Refusal CheckBuffers(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                     u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes) {
    for (u32 i = 0; i < count; ++i) {
        if (dcb_sizes_in_bytes[i] == 0) {
            return fmt::format("Submitting a null DCB {}", i);
        }
        if (dcb_sizes_in_bytes[i] > MaxCommandBufferBytes) {
            return fmt::format("dcbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i,
                               dcb_sizes_in_bytes[i]);
        }
        if (!dcb_gpu_addrs[i]) {
            return fmt::format("dcbGpuAddrs[{}] is NULL for a DCB of {} bytes", i, dcb_sizes_in_bytes[i]);
        }
        // The command processor reads the buffers on its own thread, where a fault would end
        // the process.
        const u64 dcb = reinterpret_cast<u64>(dcb_gpu_addrs[i]);
        if (!AmdGpu::GuestRangeReadable(dcb, dcb_sizes_in_bytes[i])) {
            return fmt::format("dcbGpuAddrs[{}] = {:#x} names {} bytes of unmapped guest memory", i,
                               dcb, dcb_sizes_in_bytes[i]);
        }
        const u32 ccb_bytes = ccb_sizes_in_bytes ? ccb_sizes_in_bytes[i] : 0;
        if (ccb_bytes > MaxCommandBufferBytes) {
            return fmt::format("ccbSizesInBytes[{}] ({}) is limited to (2*20)-1 DWORDS", i, ccb_bytes);
        }
        if (ccb_bytes / 4 != 0 && !ccb_gpu_addrs[i]) {
            return fmt::format("ccbGpuAddrs[{}] is NULL for a CCB of {} bytes", i, ccb_bytes);
        }
        const u64 ccb = ccb_bytes / 4 != 0 ? reinterpret_cast<u64>(ccb_gpu_addrs[i]) : 0;
        if (ccb != 0 && !AmdGpu::GuestRangeReadable(ccb, ccb_bytes)) {
            return fmt::format("ccbGpuAddrs[{}] = {:#x} names {} bytes of unmapped guest memory", i,
                               ccb, ccb_bytes);
        }
    }
    return {};
}

// CCB sizes without CCB addresses would hand the command processor null buffers.
Refusal CheckCcbArrays(u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes) {
    if (ccb_sizes_in_bytes && !ccb_gpu_addrs) {
        return "ccbGpuAddrs must not be NULL if ccbSizesInBytes is non-NULL";
    }
    return {};
}

Refusal CheckSubmission(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                        u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes) {
    if (!dcb_gpu_addrs || !dcb_sizes_in_bytes) {
        return "dcbGpuAddrs and dcbSizesInBytes must not be NULL";
    }
    Refusal refusal = CheckCcbArrays(ccb_gpu_addrs, ccb_sizes_in_bytes);
    if (refusal.empty()) {
        refusal = CheckBuffers(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes);
    }
    return refusal;
}

Refusal CheckFlipSubmission(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                            u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes) {
    if (!dcb_gpu_addrs) {
        return "dcbGpuAddrs must not be NULL";
    }
    if (!dcb_sizes_in_bytes) {
        return "dcbSizesInBytes must not be NULL";
    }
    if (Refusal refusal = CheckCcbArrays(ccb_gpu_addrs, ccb_sizes_in_bytes); !refusal.empty()) {
        return refusal;
    }
    // The flip request lives in the last DCB: without one, or in one too short to hold it, it
    // would be looked for before the buffer's start.
    if (count == 0) {
        return "Submit and flip needs at least one DCB for the flip request";
    }
    if (Refusal refusal =
            CheckBuffers(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes);
        !refusal.empty()) {
        return refusal;
    }
    const u32 last_words = dcb_sizes_in_bytes[count - 1] / 4;
    if (last_words < FlipRequestWords) {
        return fmt::format("DCB {} of {} dwords cannot hold the {}-dword flip request", count - 1,
                           last_words, FlipRequestWords);
    }
    return {};
}

// Default state when the frame has none yet, then each DCB with its CCB as a submission of its own.
void PerformSubmit(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                   u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes) {
    CommandProcessor& gpu = BoundCommandProcessor();
    if (!send_init_packet) {
        gpu.SubmitGfx(DefaultHardwareState(sdk_version), {});
        send_init_packet = true;
    }
    for (u32 i = 0; i < count; ++i) {
        const u32* const ccb = ccb_gpu_addrs ? ccb_gpu_addrs[i] : nullptr;
        const u32 ccb_words = ccb_sizes_in_bytes ? ccb_sizes_in_bytes[i] / 4 : 0;
        gpu.SubmitGfx({dcb_gpu_addrs[i], dcb_sizes_in_bytes[i] / 4}, {ccb, ccb_words});
    }
}

u32 Low(u64 value) {
    return static_cast<u32>(value);
}
u32 High(u64 value) {
    return static_cast<u32>(value >> 32);
}

// What the flip request asked for, read before any of it is overwritten.
struct FlipRequest {
    u32 variant;
    u32 address_lo;
    u32 address_hi;
    u32 value;
    u32 eop_event;
    u32 eop_cache_action;

    u32 EopEventControl() const {
        return (eop_event & 0x3F) + ((eop_cache_action & 0x3F) << 12) + EopEventIndex;
    }
};

// The packets that follow the label write at p[5], by variant: the flip marker in a Nop that ends
// where the variant's own packet starts, that packet at the end of the area.
void RewriteAfterLabelWrite(u32* p, const FlipRequest& request) {
    const auto marker_nop = [p](u32 words) {
        p[5] = Pm4::Header(AmdGpu::PM4ItOpcode::Nop, words);
        p[6] = FlipMarker;
    };
    switch (request.variant) {
    case 0:
        marker_nop(FlipRequestWords - 5);
        break;
    case 1:
        marker_nop(FlipRequestWords - 10);
        Pm4::Packet(p + 59, AmdGpu::PM4ItOpcode::WriteData,
                    {WriteDataToMemory, request.address_lo & ~3u, request.address_hi,
                     request.value});
        break;
    case 9:
        marker_nop(FlipRequestWords - 11);
        Pm4::Packet(p + 58, AmdGpu::PM4ItOpcode::EventWriteEop,
                    {request.EopEventControl(), 0, EopInterruptOnly, 0, 0});
        break;
    case 10:
        marker_nop(FlipRequestWords - 11);
        Pm4::Packet(p + 58, AmdGpu::PM4ItOpcode::EventWriteEop,
                    {request.EopEventControl(), request.address_lo & ~3u,
                     (request.address_hi & 0xFFFF) + EopWriteThenInterrupt, request.value, 0});
        break;
    default:
        // No flip marker: one plain Nop over the rest, so that none of the game's words in it is
        // taken for a packet.
        Pm4::Nop(p + 5, FlipRequestWords - 5);
        break;
    }
}

// Finds the flip request at the end of the DCB, queues the flip with video out and turns the
// request into the display buffer's label write followed by the variant's packets. 0, or the
// video-out code that refused the flip (then nothing is written).
s32 PatchFlipRequest(u32* dcb, u32 dcb_words, u32 handle, u32 buffer_index, u32 flip_mode,
                     s64 flip_arg) {
    u32* const p = dcb + dcb_words - FlipRequestWords;
    ASSERT_MSG(p[0] == FlipRequestHeader, "Can't find `prepareFlip` packet");
    const FlipRequest request{p[1] - FlipVariantBase, p[2], p[3], p[4], p[5], p[6]};
    ASSERT_MSG(request.variant != 1 || (request.address_lo & 3) == 0, "Invalid flip packet");
    ASSERT_MSG(buffer_index != BlankFlipIndex, "Invalid VO buffer index");
    // The label write below must stay inside the port's 16 labels.
    if (buffer_index >= NumDisplayBufferLabels) {
        return ErrorVideoOutInvalidIndex;
    }
    const s32 queued = VideoOut::sceVideoOutSubmitEopFlip(static_cast<s32>(handle), buffer_index,
                                                          flip_mode, flip_arg, nullptr);
    if (queued != 0) {
        return queued;
    }
    u64 labels = 0;
    ASSERT_MSG(VideoOut::sceVideoOutGetBufferLabelAddress(static_cast<s32>(handle), &labels) ==
                   NumDisplayBufferLabels,
               "sceVideoOutGetBufferLabelAddress call failed");
    const u64 label = (labels + 8 * u64{buffer_index}) & ~u64{3};
    Pm4::Packet(p, AmdGpu::PM4ItOpcode::WriteData, {WriteDataToMemory, Low(label), High(label), 1});
    RewriteAfterLabelWrite(p, request);
    return 0;
}

} // namespace

void BindCommandProcessor(CommandProcessor* bound) {
    processor = bound;
}

CommandProcessor& BoundCommandProcessor() {
    ASSERT_MSG(processor != nullptr, "The graphics driver has no command processor");
    return *processor;
}

std::unique_lock<std::mutex> EnterSubmissionGate() {
    std::unique_lock submit{m_submit_lock};
    std::unique_lock idle{m_wait_idle};
    cv_lock.wait(idle, [] { return !submission_lock.load(); });
    return submit;
}

void ResetSubmissionLock(Platform::InterruptId) {
    {
        std::scoped_lock idle{m_wait_idle};
        submission_lock = false;
    }
    cv_lock.notify_all();
}

s32 sceGnmSubmitCommandBuffers(u32 count, u32* const* dcb_gpu_addrs, const u32* dcb_sizes_in_bytes,
                               u32* const* ccb_gpu_addrs, const u32* ccb_sizes_in_bytes) {
    return sceGnmSubmitCommandBuffersForWorkload(0, count, dcb_gpu_addrs, dcb_sizes_in_bytes,
                                                 ccb_gpu_addrs, ccb_sizes_in_bytes);
}

s32 sceGnmSubmitCommandBuffersForWorkload(u32, u32 count, u32* const* dcb_gpu_addrs,
                                          const u32* dcb_sizes_in_bytes, u32* const* ccb_gpu_addrs,
                                          const u32* ccb_sizes_in_bytes) {
    LOG_DEBUG("Lib.GnmDriver", "called");
    const Refusal refusal = CheckSubmission(count, dcb_gpu_addrs, dcb_sizes_in_bytes,
                                            ccb_gpu_addrs, ccb_sizes_in_bytes);
    if (!refusal.empty()) {
        LOG_ERROR("Lib.GnmDriver", "{}", refusal);
        return ErrorInvalidArgument;
    }
    const auto gate = EnterSubmissionGate();
    PerformSubmit(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes);
    return 0;
}

s32 sceGnmSubmitAndFlipCommandBuffers(u32 count, u32* const* dcb_gpu_addrs,
                                      const u32* dcb_sizes_in_bytes, u32* const* ccb_gpu_addrs,
                                      const u32* ccb_sizes_in_bytes, u32 handle, u32 buffer_index,
                                      u32 flip_mode, s64 flip_arg) {
    return sceGnmSubmitAndFlipCommandBuffersForWorkload(0, count, dcb_gpu_addrs,
                                                        dcb_sizes_in_bytes, ccb_gpu_addrs,
                                                        ccb_sizes_in_bytes, handle, buffer_index,
                                                        flip_mode, flip_arg);
}

s32 sceGnmSubmitAndFlipCommandBuffersForWorkload(u32, u32 count, u32* const* dcb_gpu_addrs,
                                                 const u32* dcb_sizes_in_bytes,
                                                 u32* const* ccb_gpu_addrs,
                                                 const u32* ccb_sizes_in_bytes, u32 handle,
                                                 u32 buffer_index, u32 flip_mode, s64 flip_arg) {
    runtime_pause_gate();
    runtime_exit_frame_gate();
    LOG_DEBUG("Lib.GnmDriver", "called [buf = {}]", buffer_index);
    const Refusal refusal = CheckFlipSubmission(count, dcb_gpu_addrs, dcb_sizes_in_bytes,
                                                ccb_gpu_addrs, ccb_sizes_in_bytes);
    if (!refusal.empty()) {
        LOG_ERROR("Lib.GnmDriver", "{}", refusal);
        return ErrorInvalidArgument;
    }
    const auto gate = EnterSubmissionGate();
    const s32 flip = PatchFlipRequest(dcb_gpu_addrs[count - 1], dcb_sizes_in_bytes[count - 1] / 4,
                                      handle, buffer_index, flip_mode, flip_arg);
    if (flip != 0) {
        LOG_ERROR("Lib.GnmDriver", "Flip request failed");
        return flip;
    }
    PerformSubmit(count, dcb_gpu_addrs, dcb_sizes_in_bytes, ccb_gpu_addrs, ccb_sizes_in_bytes);
    return 0;
}

s32 sceGnmSubmitDone() {
    LOG_DEBUG("Lib.GnmDriver", "called");
    const auto gate = EnterSubmissionGate();
    CommandProcessor& gpu = BoundCommandProcessor();
    if (!gpu.IsGpuIdle()) {
        // Set before the frame is closed, so the GpuIdle that closing it brings opens the gate.
        std::scoped_lock idle{m_wait_idle};
        submission_lock = true;
    }
    gpu.SubmitDone();
    send_init_packet = false;
    return 0;
}

s32 sceGnmAreSubmitsAllowed() {
    LOG_TRACE("Lib.GnmDriver", "called");
    return submission_lock.load() ? 0 : 1;
}

} // namespace Libraries::GnmDriver
