// The one road to the graphics queue. A scheduler keeps one command buffer open for recording,
// submits it with the next tick of its master timeline semaphore, lets callers wait for ticks and
// runs deferred callbacks once their tick has completed. With a recorder thread, recorded commands
// are appended to record chunks that the thread replays into the open command buffer.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include "common/source_location.h"
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/types.h"
#include "common/unique_function.h"
#include "runtime/core_services.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_dynamic_state.h"
#include "video_core/renderer_vulkan/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/vk_record_chunk.h"
#include "video_core/renderer_vulkan/vk_render_state.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"

namespace Vulkan {

class Instance;

// What a caller adds to one submission. Wait i waits at stage
// Scheduler::SubmitExecution::wait_stage_masks[i]; the scheduler appends its master semaphore as the
// last signal.
struct SubmitInfo {
    std::array<vk::Semaphore, 4> wait_semas{};
    std::array<u64, 4> wait_ticks{};
    std::array<vk::Semaphore, 4> signal_semas{};
    std::array<u64, 4> signal_ticks{};
    vk::Fence fence{};
    u32 num_wait_semas = 0;
    u32 num_signal_semas = 0;

    void AddWait(vk::Semaphore semaphore, u64 tick = 1) {
        ASSERT_MSG(num_wait_semas < MAX_WAITS, "A submission waits on at most {} semaphores",
                   MAX_WAITS);
        wait_semas[num_wait_semas] = semaphore;
        wait_ticks[num_wait_semas++] = tick;
    }
    void AddSignal(vk::Semaphore semaphore, u64 tick = 1) {
        ASSERT_MSG(num_signal_semas < MAX_CALLER_SIGNALS,
                   "A submission carries at most {} caller signals", MAX_CALLER_SIGNALS);
        signal_semas[num_signal_semas] = semaphore;
        signal_ticks[num_signal_semas++] = tick;
    }

    // One wait per wait stage mask; one signal slot stays for the master semaphore.
    static constexpr u32 MAX_WAITS = 2;
    static constexpr u32 MAX_CALLER_SIGNALS = 3;
};
static_assert(sizeof(SubmitInfo) == 144);

// A release of Vulkan objects that runs exactly once: when its deferred operation runs, or when
// that operation is dropped uncalled at the scheduler's teardown, which comes after the wait for
// everything submitted. Either way the objects are freed and only once the GPU is done with them.
template <typename F>
class ReleaseOnce {
public:
    explicit ReleaseOnce(F&& release_) : release{std::move(release_)} {}
    ReleaseOnce(ReleaseOnce&& other) noexcept
        : release{std::move(other.release)}, armed{std::exchange(other.armed, false)} {}
    ReleaseOnce& operator=(ReleaseOnce&&) = delete;
    ~ReleaseOnce() {
        (*this)();
    }

    void operator()() {
        if (armed) {
            armed = false;
            release();
        }
    }

private:
    F release;
    bool armed = true;
};

class Scheduler {
public:
    explicit Scheduler(const Instance& instance, bool use_recorder = false);
    ~Scheduler();

    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // ---- Submission and waits ----

    // Submits the open command buffer with the caller's waits, signals and fence.
    void Flush(SubmitInfo& info);
    void Flush();

    // Submits and waits until the GPU has completed everything submitted.
    void Finish(Common::SourceLocation location = Common::SourceLocation::current());

    // Waits until `tick` is complete, submitting first when it is the current one. `submit_ns` is the
    // CPU time the caller already spent submitting for this wait (for the wait diagnostics).
    void Wait(u64 tick, Common::SourceLocation location = Common::SourceLocation::current(),
              u64 submit_ns = 0);

    // Waits for the last submitted tick; returns at once when nothing was submitted.
    void WaitSubmitted(Common::SourceLocation location = Common::SourceLocation::current());

    // Called inside every submission before the command buffer ends; it may add waits and signals.
    void SetSubmitHook(Common::UniqueFunction<void, SubmitInfo&>&& hook);
    bool HasSubmitHook() const {
        return static_cast<bool>(submit_hook);
    }

    // ---- Deferred operations ----

    // Runs `func` at the first PopPendingOperations after the current tick has completed.
    void DeferOperation(Common::UniqueFunction<void>&& func);
    // Runs `func` on the priority thread as soon as the current tick has completed.
    void DeferPriorityOperation(Common::UniqueFunction<void>&& func);
    // Runs the deferred operations whose tick has completed, in FIFO order.
    void PopPendingOperations();

    // Frees objects the GPU may still use: `release` (which frees them, and must not call back into
    // the scheduler) runs once the current tick has completed. Every buffer, image and pool that
    // recorded work may refer to is released this way.
    template <typename F>
    void DeferRelease(F&& release) {
        DeferOperation(ReleaseOnce<std::decay_t<F>>{std::decay_t<F>(std::forward<F>(release))});
    }

    // ---- Recording ----

    // Records a command: appends it to the current record chunk, or runs it at once without a
    // recorder thread, in direct mode, or with chunk recording disabled (optimization bit 4).
    template <typename F>
    void Record(F&& func) {
        if (!use_recorder || direct_mode) {
            func(current_cmdbuf);
            return;
        }
        if (ChunkRecordingDisabled()) {
            SyncRecording();
            direct_mode = true;
            func(current_cmdbuf);
            return;
        }
        u64 end = 0;
        if (!current_chunk->TryAppend(std::forward<F>(func), end)) {
            StartNewChunk();
            ASSERT(current_chunk->TryAppend(std::forward<F>(func), end));
        }
        if (!PrefetchDisabled()) {
            __builtin_prefetch(current_chunk->storage + end + 384, 1);
            __builtin_prefetch(current_chunk->storage + end + 448, 1);
        }
    }

    // Makes room in the current chunk for `size` bytes of inline data plus the command that uses
    // them, so that both land in the same chunk.
    void ReserveRecordData(u64 size);

    // Inline storage in the current chunk, valid until the chunk's commands have executed; null when
    // it does not fit or commands are not recorded into chunks now (the caller then keeps its own
    // copy in the closure). Call ReserveRecordData first.
    void* AllocateRecordData(u64 size) {
        if (!use_recorder || direct_mode || ChunkRecordingDisabled()) {
            return nullptr;
        }
        const u64 offset = RecordChunk::AlignUp(current_chunk->used, 8);
        if (offset + size > RecordChunk::STORAGE_SIZE) {
            return nullptr;
        }
        current_chunk->used = offset + size;
        if (!PrefetchDisabled()) {
            __builtin_prefetch(current_chunk->storage + current_chunk->used + 384, 1);
            __builtin_prefetch(current_chunk->storage + current_chunk->used + 448, 1);
        }
        return current_chunk->storage + offset;
    }

    // Hands filled chunks to the recorder thread; without `force` only once a full chunk or
    // KICK_THRESHOLD bytes have accumulated. Leaves direct mode.
    void KickRecording(bool force);

    // Returns once every handed-over command has executed.
    void SyncRecording();

    // The open command buffer for direct recording: drains the recorder and enters direct mode until
    // the next kick.
    [[gnu::noinline]] vk::CommandBuffer CommandBuffer();

    // Whether ORVEX_FULL_BARRIERS is on, and the full memory barrier recorded where it asks for one.
    static bool FullBarriers();
    static void RecordFullBarrier(vk::CommandBuffer cmdbuf);

    // ---- Rendering ----

    // Opens a rendering pass for `state`, unless the byte-identical state is open already.
    void BeginRendering(const RenderState& state);
    // Closes the open rendering pass, if any.
    void EndRendering();
    // The state of the last pass begun; it describes the open pass while IsRendering().
    const RenderState& GetRenderState() const {
        return render_state;
    }
    bool IsRendering() const {
        return is_rendering;
    }

    // ---- Host-copy ordering ----

    // Puts a host copy into the record stream: it runs after the commands recorded before it.
    template <typename F>
    void RecordHostCopy(F&& copy) {
        const u64 seq = host_copies_recorded.fetch_add(1, std::memory_order_relaxed) + 1;
        Record([copy = std::forward<F>(copy), this, seq](vk::CommandBuffer) mutable {
            copy();
            host_copies_executed.store(seq, std::memory_order_release);
        });
    }

    // Waits for every host copy recorded before this point and for the host copy pool.
    void WaitHostCopies();

    // Runs `fn` once every host copy recorded before it, and what those copies queued on the copy
    // pool, has finished: at once without chunk recording, else later on a copy-pool or recorder
    // thread.
    void SignalAfterHostCopies(std::function<void()> fn);

    // Waits for the callbacks of SignalAfterHostCopies (not with optimization bit 49 set).
    void WaitDeferredSignals();

    // ---- Accessors ----

    Semaphore* GetMasterSemaphore() {
        return &master_semaphore;
    }
    u64 CurrentTick() const {
        return master_semaphore.CurrentTick();
    }
    bool IsFree(u64 tick) const {
        return master_semaphore.IsFree(tick);
    }
    const Instance& GetInstance() const {
        return instance;
    }
    DynamicState& GetDynamicState() {
        return dynamic_state;
    }
    bool UsesRecorder() const {
        return use_recorder;
    }
    bool IsDirectMode() const {
        return direct_mode;
    }
    // Bytes used in the producer's current chunk (0 without a recorder thread).
    u64 RecordedBytes() const {
        return current_chunk ? current_chunk->used : 0;
    }

    // The GPU profiler's label of the timestamp every submission writes.
    static constexpr u64 GPU_IDLE_LABEL = 373527;
    static constexpr u64 KICK_THRESHOLD = 0x8000;
    static constexpr u64 RESERVE_SLACK = 1024;
    static constexpr u32 POLL_REFRESH_INTERVAL = 32;

    // Held around every queue submission and presentation, by every scheduler.
    static std::mutex submit_mutex;
    // Switches to direct mode through CommandBuffer, for the frame statistics.
    static std::atomic<u64> direct_recordings;

    struct SubmitExecution {
        static constexpr std::array<vk::PipelineStageFlags, SubmitInfo::MAX_WAITS>
            wait_stage_masks{vk::PipelineStageFlagBits::eAllCommands,
                             vk::PipelineStageFlagBits::eColorAttachmentOutput};
    };

private:
    struct PendingOp {
        Common::UniqueFunction<void> callback;
        u64 tick = 0;
    };

    void SubmitExecution(SubmitInfo& info);
    // The GPU profiler's timestamp between submissions, when it profiles this scheduler: the time
    // from here to the next submission's first command is time the GPU may have been idle.
    void MarkSubmission();
    void BeginCommandBuffer();
    void NotifySubmitted();

    void PriorityThread(std::stop_token stop);

    void StartNewChunk();
    std::unique_ptr<RecordChunk> AcquireChunk();
    void RecorderThread(std::stop_token stop);
    void TraceDirectRecording(void* caller);

    static bool ChunkRecordingDisabled() {
        return (runtime_disabled_optimizations.load(std::memory_order_relaxed) >> 4) & 1;
    }
    static bool PrefetchDisabled() {
        return (runtime_disabled_optimizations.load(std::memory_order_relaxed) >> 32) & 1;
    }
    static bool RefreshOnEveryPoll() {
        return (runtime_disabled_optimizations.load(std::memory_order_relaxed) >> 3) & 1;
    }

    const Instance& instance;
    Semaphore master_semaphore;
    CommandPool command_pool;
    DynamicState dynamic_state;
    bool is_rendering = false;
    RenderState render_state{};
    Common::UniqueFunction<void, SubmitInfo&> submit_hook;
    vk::CommandBuffer current_cmdbuf;

    std::recursive_mutex pending_mutex;
    std::deque<PendingOp> pending_ops;
    std::atomic<u32> pending_count{0};
    u32 poll_counter = 0;

    std::mutex priority_mutex;
    std::condition_variable_any priority_cv;
    std::deque<PendingOp> priority_ops;

    // Recording state.
    bool use_recorder = false;
    bool direct_mode = false;
    std::unique_ptr<RecordChunk> current_chunk;
    std::vector<std::unique_ptr<RecordChunk>> full_chunks;
    std::mutex recorder_mutex;
    std::condition_variable_any work_cv;
    std::condition_variable idle_cv;
    std::deque<std::unique_ptr<RecordChunk>> chunk_queue;
    std::vector<std::unique_ptr<RecordChunk>> free_chunks;
    bool replaying = false;
    std::atomic<u64> queued_count{0};
    bool recorder_sleeping = false;

    // Host-copy ordering.
    std::atomic<u64> host_copies_recorded{0};
    std::atomic<u64> host_copies_executed{0};
    std::atomic<u64> deferred_signals_scheduled{0};
    // Shared with the recorded closures, which may outlive a wait for them.
    std::shared_ptr<std::atomic<u64>> deferred_signals_completed =
        std::make_shared<std::atomic<u64>>(0);

    // Threads last: they stop and join before the state they use goes.
    std::jthread recorder_thread;
    std::jthread priority_thread;
};

} // namespace Vulkan
