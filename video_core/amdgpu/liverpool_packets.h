// What the graphics, compute and constant-engine walks share: task ownership, the packets that act
// the same on every queue, and the drains before guest-visible writes.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/types.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/rasterizer_interface.h"

namespace AmdGpu {

// Drain reasons that are not PM4 opcodes.
inline constexpr u32 DrainReasonConstRam = 256;
inline constexpr u32 DrainReasonCompute = 258;
inline constexpr u32 DrainReasonRasterizer = 261;

// DMA_DATA destination word that marks a packet the processor ignores.
inline constexpr u32 IgnoredDmaDestination = 0x3022C;

// Destroys a nested task's frame with the frame of the task that waits for it.
struct NestedTask {
    Liverpool::Task::Handle handle;
    ~NestedTask() {
        if (handle) {
            handle.destroy();
        }
    }
    // Runs it to its next suspension; true once it has finished. The caller suspends in between.
    bool Step() const {
        handle.resume();
        return handle.done();
    }
};

// Guest addresses in packets come from the game and may name nothing: before the processor touches
// [address, address + bytes) it makes sure every byte is mapped, and otherwise stops naming the
// packet and the range rather than faulting on the GPU thread.
bool GuestRangeReadable(u64 address, u64 bytes);
void RequireGuestMemory(std::string_view packet, u64 address, u64 bytes);

// Whether an indirect buffer may start one level below a task at `depth`: the GPU has two levels
// (IB1, IB2), and a buffer that calls itself would otherwise nest until the host stack ends. A
// deeper one is logged and skipped.
bool IndirectBufferAllowed(std::string_view packet, u64 address, u32 depth);

// Signals or takes a memory semaphore. False while a wait finds it zero: the task suspends and
// tries again.
bool TakeSemaphore(const PM4CmdMemSemaphore& semaphore);

// Runs a DMA_DATA copy or fill through the rasterizer; stops on combinations it has no form for.
void RunDmaData(VideoCore::RasterizerInterface& rasterizer, const u32* packet);

// Before a guest-visible write: the draw pipe drained (on the GPU thread), the host copies and the
// signals deferred behind them finished.
void DrainForHostCopies(VideoCore::RasterizerInterface& rasterizer);

// Bit `bit` of the disabled-optimizations mask, read each time.
bool OptimizationDisabled(u32 bit);

template <typename Draw>
void Liverpool::DrawCall(s32 asc_queue, const PM4Header* header, Draw&& draw) {
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    if (!rast) {
        return;
    }
    if (!rast->HostMarkersEnabled()) {
        draw(*rast);
        return;
    }
    const PM4ItOpcode opcode = header->Opcode();
    const std::string_view kind = opcode == PM4ItOpcode::DrawIndexIndirectCountMulti
                                      ? "DrawIndexIndirectCountMulti"
                                      : NameOf(opcode);
    const std::string text = asc_queue < 0
                                 ? fmt::format("gfx:{}:{}", fmt::ptr(header), kind)
                                 : fmt::format("asc[{}]:{}:{}", asc_queue, fmt::ptr(header), kind);
    rast->ScopeMarkerBegin(text, false);
    draw(*rast);
    rast->ScopeMarkerEnd(false);
}

} // namespace AmdGpu
