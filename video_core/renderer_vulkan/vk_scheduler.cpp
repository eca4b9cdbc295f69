/*
 * Records Vulkan commands into one open command buffer at a time, submits it with a timeline
 * semaphore tick, and runs deferred callbacks once the GPU has reached their tick. Work gathers
 * under the current tick until a flush closes the buffer, submits it and opens the next one.
 * Ordinary deferred operations are called from the thread that submits or polls, while priority
 * operations run on a thread of their own. Waiting for a tick that is still open flushes first,
 * since a tick can only be signalled by its submission.
 */
#include "video_core/renderer_vulkan/vk_scheduler.h"

#include <cstdlib>

#include "common/orvex_stats.h"
#include "common/thread.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"

namespace Vulkan {

// Static, so submissions of all schedulers are serialised. It stays locked through the submit hook
// and the deferred callbacks run after the submit, so neither may flush.
std::mutex Scheduler::submit_mutex;
std::atomic<u64> Scheduler::direct_recordings{0};

namespace {

bool RecordThreadAllowed() {
    const char* value = std::getenv("ORVEX_VK_RECORD_THREAD");
    // Only the first character counts: "0" and "01" both turn the thread off, while an unset or
    // empty variable leaves it allowed.
    return value == nullptr || value[0] != '0';
}

} // namespace

Scheduler::Scheduler(const Instance& instance_, bool use_recorder_)
    : instance{instance_}, master_semaphore{instance_}, command_pool{instance_, &master_semaphore} {
    if (use_recorder_ && RecordThreadAllowed()) {
        current_chunk = AcquireChunk();
        use_recorder = true;
        recorder_thread = std::jthread([this](std::stop_token stop) { RecorderThread(stop); });
    }
    BeginCommandBuffer();
    priority_thread = std::jthread([this](std::stop_token stop) { PriorityThread(stop); });
}

Scheduler::~Scheduler() {
    if (recorder_thread.joinable()) {
        SyncRecording();
        // The empty lock between the stop request and the notification keeps a recorder that is
        // testing its wait condition under this mutex from missing the wake-up.
        recorder_thread.request_stop();
        { std::scoped_lock lock{recorder_mutex}; }
        work_cv.notify_all();
        recorder_thread.join();
    }
    // Priority operations still queued are dropped uncalled. The thread never sits in a wait for a
    // tick that was not submitted, so the join returns.
    priority_thread.request_stop();
    priority_thread.join();
    // The command pool and the semaphore go with the scheduler: let the GPU finish what was
    // submitted first. The open command buffer was never submitted and needs no wait.
    master_semaphore.WaitIfSubmitted(CurrentTick() - 1);
    for (auto& chunk : full_chunks) {
        chunk->Discard();
    }
    if (current_chunk) {
        current_chunk->Discard();
    }
}

void Scheduler::BeginCommandBuffer() {
    current_cmdbuf = command_pool.Commit();
    vk::CommandBufferBeginInfo begin_info{};
    begin_info.flags = vk::CommandBufferUsageFlagBits::eOneTimeSubmit;
    Check<"begin a command buffer">(current_cmdbuf.begin(begin_info));
    // A new command buffer inherits no state from the previous one, so cached dynamic state must
    // be set again.
    dynamic_state.Invalidate();
}

void Scheduler::Flush(SubmitInfo& info) {
    SubmitExecution(info);
}

void Scheduler::Flush() {
    SubmitInfo info{};
    SubmitExecution(info);
}

// Replaces any earlier hook. It runs on every submission before rendering is ended and the buffer
// closed, and may still add semaphores to the info.
void Scheduler::SetSubmitHook(Common::UniqueFunction<void, SubmitInfo&>&& hook) {
    submit_hook = std::move(hook);
}

void Scheduler::SubmitExecution(SubmitInfo& info) {
    std::scoped_lock submit_lock{submit_mutex};
    const u64 tick = master_semaphore.NextTick();
    if (submit_hook) {
        submit_hook(info);
    }
    EndRendering();
    MarkSubmission();
    // Recording has to be complete before the buffer is ended below, because a command buffer may
    // not be used from two threads at once.
    SyncRecording();
    WaitHostCopies();
    Check<"end a command buffer">(current_cmdbuf.end());

    ASSERT_MSG(info.num_wait_semas <= SubmitInfo::MAX_WAITS,
               "A submission waits on at most {} semaphores", SubmitInfo::MAX_WAITS);
    ASSERT_MSG(info.num_signal_semas <= SubmitInfo::MAX_CALLER_SIGNALS,
               "A submission carries at most {} caller signals", SubmitInfo::MAX_CALLER_SIGNALS);
    // The scheduler's own signal goes after the caller's: with one caller signal it takes index 1
    // and the count becomes 2. The info is changed in place, so one that has been submitted
    // already carries this extra entry.
    info.signal_semas[info.num_signal_semas] = master_semaphore.Handle();
    info.signal_ticks[info.num_signal_semas] = tick;
    ++info.num_signal_semas;

    vk::TimelineSemaphoreSubmitInfo timeline_info{};
    timeline_info.waitSemaphoreValueCount = info.num_wait_semas;
    timeline_info.pWaitSemaphoreValues = info.wait_ticks.data();
    timeline_info.signalSemaphoreValueCount = info.num_signal_semas;
    timeline_info.pSignalSemaphoreValues = info.signal_ticks.data();

    vk::SubmitInfo submit_info{};
    submit_info.pNext = &timeline_info;
    submit_info.waitSemaphoreCount = info.num_wait_semas;
    submit_info.pWaitSemaphores = info.wait_semas.data();
    submit_info.pWaitDstStageMask = SubmitExecution::wait_stage_masks.data();
    submit_info.commandBufferCount = 1;
    submit_info.pCommandBuffers = &current_cmdbuf;
    submit_info.signalSemaphoreCount = info.num_signal_semas;
    submit_info.pSignalSemaphores = info.signal_semas.data();

    const vk::Result result = instance.GetGraphicsQueue().submit(1, &submit_info, info.fence);
    ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during submit");
    // A batch that was not submitted never signals its tick, and every wait for it would hang.
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to submit GPU tick {}: {}", tick,
               vk::to_string(result));
    NotifySubmitted();

    master_semaphore.Refresh();
    // A new buffer is opened before the callbacks run, so that they find one ready to record into.
    BeginCommandBuffer();
    PopPendingOperations();
}

void Scheduler::MarkSubmission() {
    GpuProfiler* profiler = GpuProfiler::instance_ptr;
    if (profiler == nullptr || profiler->ProfiledScheduler() != this) {
        return;
    }
    profiler->Mark(GPU_IDLE_LABEL, [] { return "(between submissions: GPU idle)"; });
}

void Scheduler::Finish(Common::SourceLocation location) {
    // Read before the flush, which moves the current tick on. With tick 7 open, the flush submits
    // 7 and makes 8 current, so the wait for 7 does not flush again.
    const u64 tick = CurrentTick();
    const bool diagnostics = WaitDiagnostics::Enabled();
    const u64 submit_start = diagnostics ? WaitDiagnostics::Now() : 0;
    Flush();
    const u64 submit_ns = diagnostics ? WaitDiagnostics::Now() - submit_start : 0;
    Wait(tick, location, submit_ns);
}

void Scheduler::Wait(u64 tick, Common::SourceLocation location, u64 submit_ns) {
    const bool diagnostics = WaitDiagnostics::Enabled();
    const u64 submit_start = diagnostics ? WaitDiagnostics::Now() : 0;
    // At most one flush is made, so the tick must not lie beyond the one currently open.
    if (tick >= CurrentTick()) {
        Flush();
    }
    // Taken after the flush, so the statistics count only the time blocked on the semaphore,
    // whether or not diagnostics are on.
    const u64 stats_start = WaitDiagnostics::Now();
    const u64 wait_start = diagnostics ? WaitDiagnostics::Now() : 0;
    master_semaphore.Wait(tick);
    const u64 end = WaitDiagnostics::Now();
    if (diagnostics) {
        WaitDiagnostics::Add(location.file_name(), location.line(),
                             submit_ns + (wait_start - submit_start), end - wait_start);
    }
    OrvexStats::tick_wait_ns.fetch_add(end - stats_start, std::memory_order_relaxed);
}

void Scheduler::WaitSubmitted(Common::SourceLocation location) {
    const u64 current = CurrentTick();
    // With tick 5 open this waits for 4 and flushes nothing. With tick 1 open there is no earlier
    // submission to wait for.
    if (current >= 2) {
        Wait(current - 1, location, 0);
    }
}

void Scheduler::DeferOperation(Common::UniqueFunction<void>&& func) {
    std::scoped_lock lock{pending_mutex};
    // Tagged with the open tick, so the callback waits for the commands being recorded now.
    // Appending keeps the queue in tick order, which lets the pop stop at the first tick that is
    // not free.
    pending_ops.push_back({std::move(func), CurrentTick()});
    pending_count.fetch_add(1, std::memory_order_release);
}

void Scheduler::PopPendingOperations() {
    // Lets the common empty case return without taking the mutex.
    if (pending_count.load(std::memory_order_acquire) == 0) {
        return;
    }
    std::scoped_lock lock{pending_mutex};
    if (pending_ops.empty()) {
        return;
    }
    if (!master_semaphore.IsFree(pending_ops.front().tick)) {
        // Trust the cached counter on most polls: refreshing is a driver call.
        ++poll_counter;
        if (poll_counter % POLL_REFRESH_INTERVAL != 0 && !RefreshOnEveryPoll()) {
            return;
        }
        master_semaphore.Refresh();
    }
    while (!pending_ops.empty() && master_semaphore.IsFree(pending_ops.front().tick)) {
        // Taken out before the call: a callback may defer further operations.
        Common::UniqueFunction<void> callback = std::move(pending_ops.front().callback);
        pending_ops.pop_front();
        pending_count.fetch_sub(1, std::memory_order_release);
        callback();
    }
}

void Scheduler::DeferPriorityOperation(Common::UniqueFunction<void>&& func) {
    {
        std::scoped_lock lock{priority_mutex};
        priority_ops.push_back({std::move(func), CurrentTick()});
    }
    priority_cv.notify_one();
}

void Scheduler::NotifySubmitted() {
    // Under the mutex, so that a priority thread checking the tick cannot miss the wake-up.
    { std::scoped_lock lock{priority_mutex}; }
    priority_cv.notify_all();
}

void Scheduler::PriorityThread(std::stop_token stop) {
    Common::SetCurrentThreadName("Quillon:GpuSchedPriorityPendingOpsRunner");
    while (!stop.stop_requested()) {
        PendingOp op;
        {
            std::unique_lock lock{priority_mutex};
            // Returns false only when a stop was requested with the queue empty.
            if (!priority_cv.wait(lock, stop, [this] { return !priority_ops.empty(); })) {
                return;
            }
            // Operations are taken one at a time in queue order, so one waiting for its tick holds
            // back those behind it.
            op = std::move(priority_ops.front());
            priority_ops.pop_front();
            // A tick that was not submitted yet may never be: wait on the host side until it is,
            // so that a stop request can still end the thread.
            if (!priority_cv.wait(lock, stop, [&] { return op.tick < CurrentTick(); })) {
                return;
            }
        }
        // Waits with the mutex released, so other threads can keep queueing operations meanwhile.
        master_semaphore.Wait(op.tick);
        if (stop.stop_requested()) {
            return;
        }
        // Runs on this thread with no lock of the queue held, so the callback may defer further
        // priority operations but must synchronise whatever it shares with other threads.
        op.callback();
    }
}

} // namespace Vulkan
