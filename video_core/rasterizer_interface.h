// What the rest of the GPU side asks of the rasterizer, without Vulkan types. The memory adapters
// and the command processor hold a pointer to it, null while no rasterizer is bound; the
// rasterizer implements it.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "common/source_location.h"
#include "common/types.h"

namespace AmdGpu {
struct Regs;
}

namespace VideoCore {

// A draw that the draw-preparation workers prepared ahead of the GPU thread.
struct PreparedDraw;

// The draw-preparation workers: they scan a submission's draw command buffer ahead of the GPU
// thread and hand its draws back in command-buffer order.
class DrawPreparationInterface {
public:
    struct Prescan;

    virtual ~DrawPreparationInterface() = default;
    virtual std::shared_ptr<Prescan> Build(std::span<const u32> dcb) = 0;
    virtual void Enqueue(u64 sequence, std::shared_ptr<Prescan> prescan) = 0;
    virtual void BeginSubmission(u64 sequence, const AmdGpu::Regs& regs, u64 reg_hash) = 0;
    // The next prepared draw of the current submission, or null.
    virtual const PreparedDraw* NextDraw() = 0;
    virtual void EndSubmission() = 0;
    // Counts a handed-out draw as used (its preparation still held) or not.
    virtual void Count(bool /*used*/) {}
    // Shared ownership of the current submission, whose prepared draws posted work points into.
    virtual std::shared_ptr<const void> CurrentSubmission() {
        return nullptr;
    }
};

class RasterizerInterface {
public:
    virtual ~RasterizerInterface() = default;

    // Guest memory: mappings, invalidation and write faults.

    // A new GPU-visible guest mapping, for the page manager's tracking.
    virtual void RegisterMemory(uint64_t address, uint64_t size) = 0;
    // Adds the range to the set of mapped ranges.
    virtual void MapMemory(uint64_t address, uint64_t size) = 0;
    // The range was unmapped: waits for pending GPU work, drops the cached buffers and images over
    // it and removes it from the mapped set.
    virtual void UnmapMemory(uint64_t address, uint64_t size) = 0;
    // The CPU wrote the range: pending readbacks are resolved and the caches over it invalidated.
    // True when the range is mapped.
    virtual bool InvalidateMemory(uint64_t address, uint64_t size, bool on_gpu_thread) = 0;
    // The range lies inside the mapped ranges.
    virtual bool IsMapped(uint64_t address, uint64_t size) = 0;
    // A CPU write faulted on a watched page at `address`; true when the address is mapped.
    virtual bool OnWriteFault(uint64_t address, bool on_gpu_thread) = 0;
    // A CPU read of memory the GPU wrote: its bytes are read back first. True when mapped.
    virtual bool ReadMemory(uint64_t address, uint64_t size, bool on_gpu_thread) = 0;
    // The runtime wrote the range through its own view of guest memory, past page protection: the
    // texture cache's NoteBackingWrite, so images over it are refreshed before their next use.
    virtual void NoteBackingWrite(uint64_t address, uint64_t size) = 0;
    // The calling thread is the command processor's or the draw pipe's recording thread: a fault
    // there is resolved in place, never handed to the GPU thread.
    virtual bool IsGpuSideThread() = 0;

    // Command processor: draws, dispatches, drains, markers, fills and copies. Called on the GPU
    // thread; the defaults do nothing, as a rasterizer without a draw pipe would.

    virtual void Draw(bool /*is_indexed*/, u32 /*index_offset*/,
                      const PreparedDraw* /*prepared*/) {}
    virtual void DrawIndirect(bool /*is_indexed*/, u64 /*arg_address*/, u32 /*offset*/,
                              u32 /*stride*/, u32 /*max_count*/, u64 /*count_address*/,
                              u16 /*base_vertex_loc*/, u16 /*start_instance_loc*/) {}
    // Both dispatch from the current queue's compute program.
    virtual void DispatchDirect() {}
    virtual void DispatchIndirect(u64 /*address*/, u32 /*offset*/, u32 /*size*/) {}

    // Work that must stay in order with the draws posted before it: `function` gets a copy of the
    // packet's bytes, now or later on the draw pipe's thread. True when it was queued.
    using InOrderFunction = void (*)(RasterizerInterface& rasterizer, const u32* packet);
    virtual bool RunInOrder(InOrderFunction function, const void* packet, u32 /*size*/,
                            u64 /*sync_mask*/) {
        function(*this, static_cast<const u32*>(packet));
        return false;
    }
    // Waits until the draw pipe consumed everything posted; reasons below 256 are PM4 opcodes.
    virtual void DrainDrawPipe(u32 /*reason*/, u32 /*site_line*/, const char* /*site*/) {}
    // The scheduler's signals deferred behind host copies.
    virtual void WaitDeferredSignals() {}
    virtual void NotePendingGpuWrite(u64 /*address*/, u64 /*size*/) {}
    virtual void RetireSubmission() {}
    // End of a frame's submissions, then the submission of the current command buffer, which
    // returns the tick of the work it submitted.
    virtual void OnSubmit() {}
    virtual u64 Flush() {
        return 0;
    }

    virtual void FillBuffer(u64 /*address*/, u32 /*num_bytes*/, u32 /*value*/, bool /*is_gds*/) {}
    virtual void CopyBuffer(u64 /*dst*/, u64 /*src*/, u32 /*num_bytes*/, bool /*dst_gds*/,
                            bool /*src_gds*/) {}

    virtual bool HostMarkersEnabled() const {
        return false;
    }
    virtual void ScopeMarkerBegin(std::string_view /*text*/, bool /*from_guest*/) {}
    virtual void ScopeMarkerEnd(bool /*from_guest*/) {}
    virtual void ScopedMarkerInsertColor(std::string_view /*text*/, u32 /*color*/,
                                         bool /*from_guest*/) {}

    // Null when the rasterizer has no draw-preparation workers.
    virtual DrawPreparationInterface* GetDrawPreparation() {
        return nullptr;
    }

    // Command processor: fences, labels and the host-copy ordering behind them. Without a draw
    // pipe everything runs at once on the calling thread, as the defaults do.

    // The draw pipe: positions are byte counts into its ring that only grow, the producer's after
    // every posted packet; work tagged with the producer position is done once the consumed
    // position has reached the tag, and equal positions mean the pipe is empty.
    virtual bool HasDrawPipe() const {
        return false;
    }
    virtual u64 DrawPipeProducerPosition() const {
        return 0;
    }
    virtual u64 DrawPipeConsumedPosition() const {
        return 0;
    }
    // True on the draw pipe's recording thread.
    virtual bool OnDrawPipeThread() const {
        return false;
    }
    // The scheduler's host-copy ordering: wait for the recorded host copies and the copy pool, or
    // run `signal` once they have finished without blocking.
    virtual void WaitHostCopies() {}
    virtual void SignalAfterHostCopies(std::function<void()> signal) {
        signal();
    }
    // Issues the image downloads queued for guest readback.
    virtual void ProcessDownloadImages() {}
    // Drains the draw pipe and waits until all submitted host GPU work has completed.
    virtual void Finish(Common::SourceLocation /*location*/ = Common::SourceLocation::current()) {}
    // One GDS dword, after Finish.
    virtual u32 ReadDataFromGds(u32 /*gds_offset*/) {
        return 0;
    }
};

} // namespace VideoCore
