// The GPU thread, the queues and the submission entry points.
#include "video_core/amdgpu/liverpool.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "common/assert.h"
#include "common/orvex_stats.h"
#include "common/settings.h"
#include "common/singleton.h"
#include "common/thread.h"
#include "common/timer.h"
#include "core/platform.h"
#include "host/fault.h"
#include "video_core/amdgpu/liverpool_packets.h"
#include "video_core/capture.h"
#include "video_core/rasterizer_interface.h"

namespace AmdGpu {

namespace {

// Set on the GPU thread to the processor it serves.
thread_local const Liverpool* tls_gpu_owner = nullptr;

// ORVEX_WORK_RETIRED: on unless its value begins with '0'.
bool UseRetiredFlag() {
    // Read on the first call and kept for the rest of the run; later changes to the environment
    // have no effect.
    static const bool use_retired = [] {
        const char* value = std::getenv("ORVEX_WORK_RETIRED");
        return value == nullptr || value[0] != '0';
    }();
    return use_retired;
}

// Drain reasons that are not PM4 opcodes.
constexpr u32 DrainReasonCommands = 257;
constexpr u32 DrainReasonSubmissionEnd = 259;

// The granule of host page protection the probes step by; a larger host page is probed more often
// than needed, never less.
constexpr u64 ProbeStep = 4096;

} // namespace

// Probes one byte in each 4 KiB step the range touches. For 2 bytes at 0x1FFF it reads 0x1FFF,
// then rounds down and steps to 0x2000, so a range crossing a boundary has both sides checked. An
// empty range passes whatever its address, and one whose end wraps past 64 bits is refused.
bool GuestRangeReadable(u64 address, u64 bytes) {
    if (bytes == 0) {
        return true;
    }
    if (address + bytes < address) {
        return false;
    }
    const u64 end = address + bytes;
    for (u64 at = address; at < end; at = (at & ~(ProbeStep - 1)) + ProbeStep) {
        u8 byte;
        if (!host_fault_read_memory(at, &byte, 1)) {
            return false;
        }
    }
    return true;
}

// For packets that cannot go on without their memory: a failed probe is an assertion naming the
// packet, not an error returned to the caller.
void RequireGuestMemory(std::string_view packet, u64 address, u64 bytes) {
    ASSERT_MSG(GuestRangeReadable(address, bytes),
               "{} names guest memory that is not mapped: {:#x} ({} bytes)", packet, address,
               bytes);
}

// `depth` is the level of the buffer holding the packet, so the one it names would run at depth +
// 1. The caller has to skip the packet on false.
bool IndirectBufferAllowed(std::string_view packet, u64 address, u32 depth) {
    if (depth < Liverpool::MaxIndirectDepth) {
        return true;
    }
    LOG_ERROR("Render",
              "{} to {:#x} would nest indirect buffers {} deep, past the {} levels allowed; packet "
              "skipped",
              packet, address, depth + 1, Liverpool::MaxIndirectDepth);
    return false;
}

void Liverpool::Task::promise_type::unhandled_exception() const {
    try {
        // Rethrown only to recover its type, so that the message of a std::exception reaches the
        // report; anything else is reported as unknown.
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
        UNREACHABLE_MSG("Unhandled exception: {}", e.what());
    } catch (...) {
        UNREACHABLE_MSG("Unhandled exception: {}", "unknown exception");
    }
}

Liverpool::Liverpool() {
    asc_queues.Reserve(NumComputeRingSlots);
    guest_markers = EmulatorSettingsImpl::IsVkGuestMarkersEnabled();
    // Started last, because the thread may use the members at once; whatever it needs must be set
    // above this line.
    process_thread = std::jthread([this](std::stop_token stoken) { Process(stoken); });
}

Liverpool::~Liverpool() {
    // The thread must be joined first: it could otherwise resume a coroutine that the loop below
    // destroys. Tasks still queued were not finished, and their frames are owned by the queues.
    Stop();
    for (GpuQueue& queue : queues) {
        for (const Task::Handle task : queue.submits) {
            task.destroy();
        }
    }
}

// May be called more than once: after the join the thread is no longer joinable, so the
// destructor's call does nothing after an explicit one.
void Liverpool::Stop() {
    if (process_thread.joinable()) {
        process_thread.request_stop();
        process_thread.join();
    }
}

void Liverpool::BindRasterizer(VideoCore::RasterizerInterface* bound) {
    // With the null GPU a rasterizer is ignored and the pointer keeps its value, so users must
    // cope with null. Unbinding with null still goes through.
    if (bound != nullptr && EmulatorSettingsImpl::IsNullGPU()) {
        return;
    }
    rasterizer.store(bound, std::memory_order_release);
}

bool Liverpool::IsGpuThread() const {
    return tls_gpu_owner == this;
}

void Liverpool::Process(std::stop_token stoken) {
    Common::SetCurrentThreadName("Quillon:GpuCommandProcessor");
    tls_gpu_owner = this;
    const u32 host_id = static_cast<u32>(host_thread_id());
    gpu_host_thread_id.store(host_id, std::memory_order_release);
    OrvexStats::gpu_thread_id.store(host_id, std::memory_order_relaxed);
    ProcessUntilStopped(stoken);
    // Runs after the last pass, still on this thread, so closures posted before the stop are not
    // lost.
    CloseCommands();
}

void Liverpool::ProcessUntilStopped(std::stop_token stoken) {
    while (!stoken.stop_requested()) {
        const u64 wait_start = Common::SteadyNanoseconds();
        {
            std::unique_lock lock{submit_mutex};
            // The stop token also ends the wait, so a stop request needs no separate notification;
            // it is tested again below before a pass starts.
            submit_cv.wait(lock, stoken, [this] {
                return num_commands.load() != 0 || num_submits.load() != 0 || submit_done.load();
            });
        }
        OrvexStats::gpu_idle_ns.fetch_add(Common::SteadyNanoseconds() - wait_start,
                                          std::memory_order_relaxed);
        if (stoken.stop_requested()) {
            return;
        }

        VideoCore::StartCapture();
        // The first turn adds one, so each pass begins with queue 0, the graphics queue.
        curr_qid = -1;
        // A task that never finishes would keep the pass going for ever: a stop request ends it.
        while ((num_submits.load() != 0 || num_commands.load() != 0) && !stoken.stop_requested()) {
            ProcessCommands();
            // Round robin over the queues up to the highest one used: with four mapped, the turns
            // go 0, 1, 2, 3, 0. An empty queue just passes its turn on.
            curr_qid = (curr_qid + 1) % static_cast<s32>(num_mapped_queues.load());
            GpuQueue& queue = queues[curr_qid];
            Task::Handle task;
            {
                std::scoped_lock lock{queue.m_access};
                if (queue.submits.empty()) {
                    continue;
                }
                task = queue.submits.front();
            }
            // Tells RemoveComputeRing which task is on the stack while a closure runs inside it.
            // The queue lock is not held during the resume, so submitters can append meanwhile.
            running_task = task;
            task.resume();
            running_task = {};
            // A task that suspended stays at the front of its queue and goes on at that queue's
            // next turn, which lets other queues progress while it waits.
            if (!task.done()) {
                continue;
            }
            task.destroy();
            std::scoped_lock lock{queue.m_access};
            queue.submits.pop_front();
            num_submits.fetch_sub(1);
            // Taken while m_access is held, so the lock order is queue first, then submit_mutex.
            // Code that took them the other way round could deadlock with this.
            std::scoped_lock submit_lock{submit_mutex};
            submit_cv.notify_all();
        }
        FinishPass();
    }
}

void Liverpool::FinishPass() {
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    // The exchange consumes the end-of-frame mark, so one SubmitDone leads to one flush; passes
    // without the mark skip it.
    if (submit_done.exchange(false)) {
        VideoCore::EndCapture();
        if (rast) {
            rast->OnSubmit();
            rast->Flush();
        }
    }
    if (rast) {
        rast->DrainDrawPipe(DrainReasonSubmissionEnd, __LINE__, "Process");
        rast->WaitDeferredSignals();
    }
    {
        std::scoped_lock lock{submit_mutex};
        // Tested under the mutex that submitters hold when they raise the count. If a submission
        // arrived during the drain, the flag stays false and a later pass sets it.
        if (num_submits.load() == 0) {
            all_work_retired.store(true);
        }
    }
    Common::Singleton<Platform::IrqController>::Instance()->Signal(Platform::InterruptId::GpuIdle);
}

// Drains the draw pipe once, then runs the closures in posting order. New closures posted
// meanwhile are run by the same loop.
void Liverpool::RunPostedCommands() {
    if (VideoCore::RasterizerInterface* const rast = GetRasterizer()) {
        rast->DrainDrawPipe(DrainReasonCommands, __LINE__, "ProcessCommands");
    }
    while (num_commands.load() != 0) {
        Common::UniqueFunction<void> func;
        {
            // Held for the removal only: a closure may post another one, and PostCommand takes
            // this same mutex.
            std::scoped_lock lock{submit_mutex};
            func = std::move(command_queue.front());
            command_queue.pop_front();
            num_commands.fetch_sub(1);
        }
        func();
    }
}

void Liverpool::CloseCommands() {
    // Taken before the flag is set, so a sender that finds the queue closed waits until the
    // closures queued earlier have run.
    std::scoped_lock closed_lock{closed_commands_mutex};
    {
        std::scoped_lock lock{submit_mutex};
        // Set under the mutex that guards the queue: a closure is either queued before this and
        // run below, or its sender sees the flag and runs it itself.
        commands_closed = true;
    }
    RunPostedCommands();
}

// True means the closure was queued for the GPU thread and may not have run yet; false means it
// has already run on the calling thread.
bool Liverpool::PostCommand(Common::UniqueFunction<void> func) {
    {
        std::scoped_lock lock{submit_mutex};
        if (!commands_closed) {
            command_queue.push_back(std::move(func));
            num_commands.fetch_add(1);
            submit_cv.notify_one();
            return true;
        }
    }
    // No GPU thread runs any more: the senders take its place one at a time.
    std::scoped_lock lock{closed_commands_mutex};
    func();
    return false;
}

void Liverpool::SubmitGfx(std::span<const u32> dcb, std::span<const u32> ccb) {
    static const bool copy_buffers = EmulatorSettingsImpl::IsCopyGpuBuffers();
    if (copy_buffers) {
        // Copied before the prescan and the task are made, so both work on the copied words.
        std::tie(dcb, ccb) = CopyCmdBuffers(dcb, ccb);
    }
    VideoCore::RasterizerInterface* const rast = GetRasterizer();
    VideoCore::DrawPreparationInterface* const preparation =
        rast ? rast->GetDrawPreparation() : nullptr;
    auto prescan = preparation ? preparation->Build(dcb) : nullptr;

    GpuQueue& queue = queues[0];
    {
        std::scoped_lock lock{queue.m_access};
        u64 sequence = NoSequence;
        if (prescan) {
            // The number is taken and the prescan enqueued under the queue lock, before the task
            // is pushed. Sequence numbers therefore follow queue order, and the GPU thread cannot
            // reach a task whose prescan is not there yet. Without a prescan the task carries
            // NoSequence.
            sequence = submission_sequence++;
            preparation->Enqueue(sequence, std::move(prescan));
        }
        queue.submits.push_back(ProcessGraphics(dcb, ccb, sequence).handle);
    }
    std::scoped_lock lock{submit_mutex};
    // Raised after the push, so a thread woken by the count finds the task in the queue. Clearing
    // all_work_retired in the same locked section keeps FinishPass from marking the work retired
    // in between.
    num_submits.fetch_add(1);
    all_work_retired.store(false);
    submit_cv.notify_one();
}

void Liverpool::SubmitAsc(u32 vqid, std::span<const u32> acb) {
    // Queue 0 is graphics, so compute queues start at 1 and the ring index passed to the task is
    // one lower: vqid 3 is ring 2.
    ASSERT_MSG(vqid >= 1 && vqid <= NumComputeRings, "Invalid virtual ASC queue index");
    GpuQueue& queue = queues[vqid];
    {
        std::scoped_lock lock{queue.m_access};
        queue.submits.push_back(ProcessCompute<false>(acb, vqid - 1).handle);
    }
    std::scoped_lock lock{submit_mutex};
    // Grows to take in this queue before the submission is counted; otherwise the round robin
    // could keep turning without reaching it. The mutex makes the read and the store one step.
    num_mapped_queues.store(std::max(num_mapped_queues.load(), vqid + 1));
    num_submits.fetch_add(1);
    all_work_retired.store(false);
    submit_cv.notify_one();
}

void Liverpool::UnmapComputeRing(u32 vqid) {
    SendCommand<true>([this, vqid] { RemoveComputeRing(vqid); });
}

void Liverpool::RemoveComputeRing(u32 vqid) {
    if (vqid >= 1 && vqid <= NumComputeRings) {
        GpuQueue& queue = queues[vqid];
        u32 dropped = 0;
        {
            std::scoped_lock lock{queue.m_access};
            // A closure runs between two packets, possibly of this queue's front task: that one
            // cannot be destroyed under itself, so it is told to end and the loop retires it.
            const bool front_runs = !queue.submits.empty() && queue.submits.front() == running_task;
            if (front_runs) {
                // Changes a value that belongs to the queue, not to the task, because the running
                // frame has to stay alive until it returns to the loop.
                ++queue.ring_generation;
            }
            // Drops from the back, so a running front task is the one left. With three tasks and
            // the front running, two are destroyed and num_submits falls by 2; the loop subtracts
            // the third when that task ends.
            while (queue.submits.size() > (front_runs ? 1u : 0u)) {
                queue.submits.back().destroy();
                queue.submits.pop_back();
                ++dropped;
            }
        }
        if (dropped != 0) {
            std::scoped_lock lock{submit_mutex};
            num_submits.fetch_sub(dropped);
            submit_cv.notify_all();
        }
    }
    asc_queues.erase(Common::SlotId{vqid - 1});
}

void Liverpool::SubmitDone() noexcept {
    std::scoped_lock lock{submit_mutex};
    // Rewinds both copy buffers: the next copied submission is written from word 0 again.
    queues[0].ccb_buffer_offset.store(0);
    queues[0].dcb_buffer_offset.store(0);
    submit_done.store(true);
    submit_cv.notify_one();
}

std::pair<std::span<const u32>, std::span<const u32>>
Liverpool::CopyCmdBuffers(std::span<const u32> dcb, std::span<const u32> ccb) {
    GpuQueue& queue = queues[0];
    // Checked before any resize, since growing past the capacity would move the storage and leave
    // earlier spans dangling. ReserveCopyBufferSpace has to have run before the first non-empty
    // copy.
    ASSERT_MSG(queue.dcb_buffer.capacity() >= queue.dcb_buffer_offset.load() + dcb.size(),
               "dcb copy buffer out of reserved space");
    ASSERT_MSG(queue.ccb_buffer.capacity() >= queue.ccb_buffer_offset.load() + ccb.size(),
               "ccb copy buffer out of reserved space");
    // Within the reserved capacity: spans handed out earlier in the frame stay valid.
    const auto copy = [](std::vector<u32>& buffer, std::atomic<u32>& offset,
                         std::span<const u32> span) -> std::span<const u32> {
        // The size only grows, even after the offsets were rewound. With offset 100 and 50 words,
        // the buffer is made at least 150 long, the span covers words 100 to 149 and the next copy
        // starts at 150.
        buffer.resize(std::max<size_t>(buffer.size(), offset.load() + span.size()));
        if (span.empty()) {
            return span;
        }
        const u32 start = offset.load();
        std::copy(span.begin(), span.end(), buffer.begin() + start);
        const u32 end =
            offset.fetch_add(static_cast<u32>(span.size())) + static_cast<u32>(span.size());
        return {buffer.data() + start, end - start};
    };
    return {copy(queue.dcb_buffer, queue.dcb_buffer_offset, dcb),
            copy(queue.ccb_buffer, queue.ccb_buffer_offset, ccb)};
}

void Liverpool::ReserveCopyBufferSpace() {
    GpuQueue& queue = queues[0];
    std::scoped_lock lock{queue.m_access};
    constexpr size_t words = CopyBufferBytes / sizeof(u32);
    for (std::vector<u32>* buffer : {&queue.ccb_buffer, &queue.dcb_buffer}) {
        // Reserves once; a repeated call finds the capacity there and leaves the storage in place.
        if (buffer->capacity() < words) {
            buffer->reserve(words);
        }
    }
}

bool Liverpool::IsGpuIdle() const {
    // A zero count alone means the tasks have ended, while the rasterizer may still be draining.
    // all_work_retired adds that FinishPass got through the drain and the deferred signals; with
    // ORVEX_WORK_RETIRED off, the count decides alone.
    return num_submits.load() == 0 && (all_work_retired.load() || !UseRetiredFlag());
}

} // namespace AmdGpu
