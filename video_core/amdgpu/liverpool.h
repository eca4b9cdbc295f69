// The command processor of the console GPU: one GPU thread runs every submitted command buffer as a
// suspendable task, round robin over 57 queues (0 graphics, 1 to 56 the game's compute rings),
// applies state packets to the register file and hands draws, dispatches and copies to the bound
// rasterizer. Other threads submit work, ask whether the GPU is idle, and post closures that run on
// the GPU thread between two packets.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <mutex>
#include <semaphore>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/slot_vector.h"
#include "common/types.h"
#include "common/unique_function.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/amdgpu/regs.h"

namespace VideoCore {
class RasterizerInterface;
class DrawPreparationInterface;
} // namespace VideoCore

namespace Libraries::VideoOut {
class VideoOutPort;
}

namespace AmdGpu {

// A queue's copy of the compute dispatch registers 0x2E00 to 0x2E4F.
struct ComputeProgram {
    static constexpr u32 NumWords = 80;

    std::array<u32, NumWords> words{};

    u32 DispatchInitiator() const {
        return words[0];
    }
    bool IsComputeShaderEnabled() const {
        return (words[0] & 1) != 0;
    }
    u32 DimX() const {
        return words[1];
    }
    u32 DimY() const {
        return words[2];
    }
    u32 DimZ() const {
        return words[3];
    }
};

// The GPU clock a fence reports for time-stamp counter value `tsc`: floor(tsc x gpu_clock_hz /
// tsc_frequency), without overflowing.
u64 GpuClockValue(u64 tsc, u64 tsc_frequency, u64 gpu_clock_hz);

class Liverpool {
public:
    static constexpr u32 NumGfxRings = 1;
    static constexpr u32 NumComputeRings = 56;
    static constexpr u32 NumTotalQueues = NumGfxRings + NumComputeRings;
    static constexpr u32 NumComputeRingSlots = 2048;
    // Per frame, for each of the DCB and CCB copies.
    static constexpr u32 CopyBufferBytes = 0x200000;
    static constexpr u64 NoSequence = ~u64{0};
    // Nesting of indirect buffers below a top-level buffer: the GPU's two levels and a margin.
    static constexpr u32 MaxIndirectDepth = 4;

    // The coroutine of all packet processing. It starts suspended, stays suspended at its end until
    // its owner destroys it, and turns an escaping exception into the unreachable-code stop.
    struct Task {
        struct promise_type {
            Task get_return_object() noexcept {
                return Task{std::coroutine_handle<promise_type>::from_promise(*this)};
            }
            std::suspend_always initial_suspend() const noexcept {
                return {};
            }
            std::suspend_always final_suspend() const noexcept {
                return {};
            }
            void return_void() const noexcept {
            }
            [[noreturn]] void unhandled_exception() const;
        };
        using Handle = std::coroutine_handle<promise_type>;
        Handle handle;
    };

    // One compute ring the game mapped; slot index = virtual queue id - 1.
    struct AscQueueInfo {
        // Room for the usual cut packet; a longer one grows the buffer (up to 0x4001 words).
        static constexpr u32 WrapWords = 1024;

        AscQueueInfo(u64 ring_base, u32* read_ptr_address, u32 ring_size_dw_, u32 pipe_id_)
            : map_addr{reinterpret_cast<u32*>(ring_base)}, read_addr{read_ptr_address},
              ring_size_dw{ring_size_dw_}, pipe_id{pipe_id_}, wrap_words(WrapWords) {
        }

        u32* map_addr;
        // The ring's read offset in words, in guest memory.
        u32* read_addr;
        u32 ring_size_dw;
        // Interrupt id of RELEASE_MEM: 0 to 6 are Compute0RelMem to Compute6RelMem.
        u32 pipe_id;
        // The first `wrap_count` words of a packet cut by the ring's end (0: none).
        std::vector<u32> wrap_words;
        u32 wrap_count = 0;
    };

    // A label write posted to the draw pipe and not performed yet. Complete once the pipe's
    // consumed position has reached `position`.
    struct PendingFence {
        u64 address;
        u64 value; // the bytes to be written, zero-extended
        u32 size; // 4 or 8
        u64 position;
    };

    // The constant engine's on-chip RAM, which constant command buffers fill and dump to memory.
    struct ConstantEngine {
        static constexpr u32 HeapBytes = 0xC000;
        static std::array<u8, HeapBytes> constants_heap;
    };

    Liverpool();
    ~Liverpool();
    Liverpool(const Liverpool&) = delete;
    Liverpool& operator=(const Liverpool&) = delete;

    // Queues one graphics submission (its draw and optional constant command buffers) on queue 0.
    void SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb);
    // Queues ring words the game made visible on virtual queue `vqid` (1 to 56).
    void SubmitAsc(u32 vqid, std::span<const u32> acb);
    // Ends a frame's submissions: the copy areas start over and the frame's end runs on the GPU
    // thread.
    void SubmitDone() noexcept;
    // Removes the compute ring of virtual queue `vqid` from the ring table on the GPU thread, once
    // that queue's tasks are dropped: a task of the old ring never touches the slot again, whatever
    // is mapped there next. Waits until done; the caller excludes other changes of the table.
    void UnmapComputeRing(u32 vqid);
    // Makes each of queue 0's copy areas hold at least `CopyBufferBytes`.
    void ReserveCopyBufferSpace();
    bool IsGpuIdle() const;

    // Runs `func` on the GPU thread between two packets. With `wait`, the caller blocks until it
    // has run; on the GPU thread itself it runs at once. Once the processor has stopped, `func`
    // runs on the caller instead, so no sender waits for ever.
    template <bool wait, typename Func>
    void SendCommand(Func&& func) {
        if constexpr (wait) {
            if (IsGpuThread()) {
                func();
                return;
            }
            std::binary_semaphore done{0};
            if (PostCommand([&func, &done] {
                    func();
                    done.release();
                })) {
                done.acquire();
            }
        } else {
            PostCommand(Common::UniqueFunction<void>(std::forward<Func>(func)));
        }
    }
    // Ends the processor thread once it has run every closure already posted; later closures run
    // on their senders.
    void Stop();
    // Runs every posted closure, oldest first. GPU thread only; called before every packet.
    void ProcessCommands() {
        if (num_commands.load(std::memory_order_acquire) != 0) [[unlikely]] {
            RunPostedCommands();
        }
    }

    // Binds the rasterizer, or unbinds it with null. Ignored in null-GPU mode (ORVEX_NULL_GPU).
    void BindRasterizer(VideoCore::RasterizerInterface* rasterizer);
    VideoCore::RasterizerInterface* GetRasterizer() const {
        return rasterizer.load(std::memory_order_acquire);
    }
    // Waits while the GPU thread holds a label wait on the port bound before: that port's owner
    // releases its label waiters first.
    void BindVideoOutPort(Libraries::VideoOut::VideoOutPort* port) {
        std::scoped_lock lock{label_wait_mutex};
        vo_port.store(port, std::memory_order_release);
    }
    Libraries::VideoOut::VideoOutPort* GetVideoOutPort() const {
        return vo_port.load(std::memory_order_acquire);
    }

    bool IsGpuThread() const;
    u32 GpuHostThreadId() const {
        return gpu_host_thread_id.load(std::memory_order_acquire);
    }
    std::thread::id GpuThread() const {
        return process_thread.get_id();
    }
    // The queue whose task the GPU thread runs, -1 between passes.
    s32 CurrentQueueIndex() const {
        return curr_qid;
    }
    const ComputeProgram& GetComputeProgram(u32 queue) const {
        return queues[queue].compute_program;
    }

    static void ApplyGraphicsRegisterPacket(Regs& regs, const PM4Header* header, u64& hash,
                                            RegDirty* dirty) {
        AmdGpu::ApplyGraphicsRegisterPacket(regs, header, hash, dirty);
    }
    static u64 HashRegisterPacket(u64 hash, const u32* words, u32 num_words) {
        return AmdGpu::HashRegisterPacket(hash, words, num_words);
    }

    // Read directly by the draw code, the draw preparation and the texture cache. The register
    // file comes first: the object's address is the register file's address. It is all zero until
    // the first CLEAR_STATE loads the reset values.
    Regs regs{};
    std::array<CbDbExtent, NumCbDbExtents> last_cb_extent{};
    RegDirty dirty;
    // The running hash of the state packets applied. Its only readers are a draw preparation and
    // the draws it prepared, so the graphics walk folds it only while the bound rasterizer has one
    // (FoldsRegisterHash); compute rings fold it always.
    u64 reg_hash = 0;
    // Numbers graphics submissions that have a draw pre-scan.
    u64 submission_sequence = 0;
    Common::SlotVector<AscQueueInfo> asc_queues;
    // Base of indirect draw and dispatch arguments, set by SET_BASE.
    u64 indirect_args_addr = 0;
    // Counter pairs an occlusion dump writes: the base console model has 8.
    u32 num_counter_pairs = 8;
    // Running value of the emulated occlusion results.
    u64 occlusion_counter = 0;
    // Constant-engine and draw-engine counters.
    u32 ce_count = 0;
    u32 de_count = 0;
    // Predicted label writes, oldest first; GPU thread only.
    std::deque<PendingFence> pending_fences;
    // The word at `address` as a pending label write will leave it, while that write is still in
    // the draw pipe. GPU thread only.
    bool PendingFenceValue(u64 address, u32& value) const;
    // Guest debug markers become host labels (ORVEX_VK_MARKERS).
    bool guest_markers = false;

    // Tasks queued on any queue and not yet finished.
    std::atomic<u32> num_submits{0};
    // Set by the GPU thread at the end of a pass with nothing pending, cleared by every submission.
    std::atomic<bool> all_work_retired{true};

private:
    struct GpuQueue {
        std::mutex m_access;
        std::atomic<u32> dcb_buffer_offset{0};
        std::atomic<u32> ccb_buffer_offset{0};
        std::vector<u32> dcb_buffer;
        std::vector<u32> ccb_buffer;
        std::deque<Task::Handle> submits;
        ComputeProgram compute_program;
        // Advanced when the queue's ring is unmapped under a task of it that is running; that task
        // ends at its next packet. GPU thread only.
        u32 ring_generation = 0;
    };

    // A packet of a DMA_DATA memory-to-memory copy turned a later DISPATCH_DIRECT of the same
    // compute buffer into an indirect dispatch reading its counts from `source`.
    struct IndirectPatch {
        const PM4Header* packet;
        u64 source;
    };

    // The graphics walk, the compute rings and the constant engine are coroutines on the GPU
    // thread. A compute task created for an indirect buffer leaves the ring's read pointer and its
    // stash alone.
    Task ProcessGraphics(std::span<const u32> dcb, std::span<const u32> ccb, u64 sequence);
    template <bool is_indirect>
    Task ProcessCompute(std::span<const u32> acb, u32 queue, u32 depth = 0);
    Task ProcessCeUpdate(std::span<const u32> ccb, u32 depth = 0);

    // Runs graphics packets from the front of `dcb` until it ends or a packet that may suspend the
    // task is next: that one has been applied to the registers but not run. Returns the rest.
    std::span<const u32> RunGraphicsPackets(std::span<const u32> dcb,
                                            VideoCore::DrawPreparationInterface* preparation,
                                            Task::Handle ce_task);
    // RunGraphicsPackets with register hash folding on or off.
    template <bool Fold>
    std::span<const u32> WalkGraphicsPackets(std::span<const u32> dcb,
                                             VideoCore::DrawPreparationInterface* preparation,
                                             Task::Handle ce_task);
    // Whether the graphics walk folds state packets into the register hash: while the bound
    // rasterizer has a draw preparation. When folding starts again after packets went unfolded, the
    // hash is salted first, so that no hash from before the gap matches the registers after it.
    bool FoldsRegisterHash();
    // A packet of the graphics walk other than the plain register packets, at the front of `dcb`:
    // the words to advance by, or 0 for a packet that may suspend the task, left for it to run.
    u64 RunGraphicsPacket(std::span<const u32> dcb, Task::Handle ce_task, bool fold);
    // The draw call of DRAW_INDEX_2, DRAW_INDEX_AUTO and DRAW_INDEX_OFFSET_2, with the prepared draw.
    void DrawPacket(const PM4Header* header, VideoCore::DrawPreparationInterface* preparation);
    // Packet actions of the graphics walk that neither suspend nor skip packets.
    void NopMarker(const PM4Header* header);
    void CheckRenderTargetHint(const PM4Header* header, std::span<const u32> rest);
    void StoreComputeProgram(const PM4Header* header, u32 queue);
    void DumpOcclusion(const PM4Header* header);
    void RunDma(const PM4Header* header);
    // The draw engine's wait for the constant engine, which runs the constant-engine task inline.
    void WaitOnCeCounter(Task::Handle ce_task);
    // At the end of the draw command buffer.
    void FinishConstantEngine(Task::Handle ce_task);
    // Calls `draw` on the bound rasterizer, inside a host marker naming the queue ("gfx" for -1,
    // else "asc[<ring>]"), the packet and its kind when those are on.
    template <typename Draw>
    void DrawCall(s32 asc_queue, const PM4Header* header, Draw&& draw);

    // Fences and labels of the graphics queue (posted in order with the draws) and the waits on
    // them.
    void EventWriteEop(const PM4Header* header);
    void EventWriteEos(const PM4Header* header);
    void WriteDataGraphics(const PM4Header* header);
    template <typename Packet>
    void NotePendingFences(const Packet& packet);
    void NotePendingWrite(const PM4CmdWriteData& packet, u32 size);
    void PrunePendingFences();
    // The first evaluation of a graphics WAIT_REG_MEM: the label wait, the prediction and a poll.
    // False when the task has to suspend.
    bool WaitRegMemGraphics(const PM4CmdWaitRegMem& wait);
    // A poll, draining a draw pipe that still holds work before giving up.
    bool PollGraphicsWait(const PM4CmdWaitRegMem& wait);
    // Reads the polled memory word or register and tests it.
    bool WaitRegMemPasses(const PM4CmdWaitRegMem& wait) const;
    // The bound video-out port when the wait polls one of its labels and may block on it.
    Libraries::VideoOut::VideoOutPort* LabelWaitPort(const PM4CmdWaitRegMem& wait);
    bool ComputeWorkPending();

    // Compute-ring packet actions.
    void WriteDataCompute(const PM4Header* header);
    void ReleaseMemCompute(const PM4Header* header, u32 queue);
    template <typename Patches>
    void DmaDataCompute(const PM4Header* header, std::span<const u32> span, Patches& patches);
    void SetShRegCompute(const PM4Header* header, u32 queue);

    std::pair<std::span<const u32>, std::span<const u32>> CopyCmdBuffers(std::span<const u32> dcb,
                                                                         std::span<const u32> ccb);
    // Queues the closure for the GPU thread and answers true; once the processor has stopped, runs
    // it here instead and answers false.
    bool PostCommand(Common::UniqueFunction<void> func);
    void RunPostedCommands();
    void Process(std::stop_token stoken);
    void ProcessUntilStopped(std::stop_token stoken);
    // Refuses further closures and runs the ones queued before.
    void CloseCommands();
    void FinishPass();
    // On the GPU thread (or once it has stopped): drops the ring's queued tasks and frees its slot.
    void RemoveComputeRing(u32 vqid);
    // Whether the ring a compute task of `queue` started on has been unmapped since.
    bool RingUnmapped(u32 queue, u32 generation) const {
        return queues[queue + 1].ring_generation != generation;
    }

    std::array<GpuQueue, NumTotalQueues> queues;
    // Queues 0 to count - 1 are visited.
    std::atomic<u32> num_mapped_queues{1};
    std::atomic<VideoCore::RasterizerInterface*> rasterizer{nullptr};
    std::atomic<Libraries::VideoOut::VideoOutPort*> vo_port{nullptr};
    // Held by the GPU thread from choosing the port of a label wait until the wait is over.
    std::mutex label_wait_mutex;
    // Nesting depth of the graphics task being started; GPU thread only.
    u32 dcb_depth = 0;
    // Register hash folding (FoldsRegisterHash); GPU thread only.
    bool hash_folding = false;
    bool hash_unfolded = false;

    std::atomic<u32> num_commands{0};
    std::atomic<bool> submit_done{false};
    std::mutex submit_mutex;
    std::condition_variable_any submit_cv;
    std::deque<Common::UniqueFunction<void>> command_queue;
    // Set under `submit_mutex` when the processor thread ends.
    bool commands_closed = false;
    // Closures run off the GPU thread after the stop take turns; recursive because a closure may
    // send another.
    std::recursive_mutex closed_commands_mutex;
    std::atomic<u32> gpu_host_thread_id{0};
    s32 curr_qid = -1;
    // The top-level task the GPU thread is resuming, null between steps; GPU thread only.
    Task::Handle running_task;

    // Started last: everything it touches exists.
    std::jthread process_thread;
};

} // namespace AmdGpu
