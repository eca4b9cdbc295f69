// The recording side of the scheduler: record chunks handed to the recorder thread, direct mode,
// full barriers and the trace of direct-mode switches.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>

#include "common/orvex_stats.h"
#include "common/thread.h"
#include "video_core/renderer_vulkan/orvex_copy.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

// How long the recorder spins for more work before it sleeps: back-to-back kicks then pay for no
// wake-up. Machines with few CPUs cannot spare a spinning core for long.
std::chrono::microseconds RecorderSpinTime() {
    // Settled on the first call and kept for the process: 11 available CPUs give 20 microseconds,
    // 12 give 200.
    static const std::chrono::microseconds spin_time{OrvexThreads::Available() < 12 ? 20 : 200};
    return spin_time;
}

// Looks at the first character alone, so "1" and "10" both count as on, while an unset or empty
// variable counts as off.
bool EnvBeginsWithOne(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '1';
}

} // namespace

// Prefers a chunk the recorder thread has returned, and allocates after the lock is released so
// that a slow allocation does not hold up the recorder.
std::unique_ptr<RecordChunk> Scheduler::AcquireChunk() {
    {
        std::scoped_lock lock{recorder_mutex};
        if (!free_chunks.empty()) {
            std::unique_ptr<RecordChunk> chunk = std::move(free_chunks.back());
            free_chunks.pop_back();
            return chunk;
        }
    }
    return std::make_unique<RecordChunk>();
}

// The filled chunk waits in full_chunks, oldest first, where the recorder cannot see it until
// KickRecording moves it to the queue.
void Scheduler::StartNewChunk() {
    full_chunks.push_back(std::move(current_chunk));
    current_chunk = AcquireChunk();
}

void Scheduler::ReserveRecordData(u64 size) {
    if (!use_recorder || direct_mode || ChunkRecordingDisabled()) {
        return;
    }
    // The slack leaves room for the alignment done by AllocateRecordData and for the command that
    // follows the data. A request for 4000 bytes thus needs 5024 free bytes, or a new chunk is
    // started.
    size += RESERVE_SLACK;
    ASSERT(size <= RecordChunk::STORAGE_SIZE);
    if (RecordChunk::STORAGE_SIZE - current_chunk->used < size) {
        StartNewChunk();
    }
}

// With a full chunk waiting, everything is handed over, however little the current chunk holds.
// Otherwise an unforced call leaves fewer than 0x8000 (32768) used bytes where they are. Direct
// mode ends even when there is nothing to hand over.
void Scheduler::KickRecording(bool force) {
    if (!use_recorder) {
        return;
    }
    direct_mode = false;
    if (full_chunks.empty()) {
        if (!force && current_chunk->used < KICK_THRESHOLD) {
            return;
        }
        if (current_chunk->Empty()) {
            return;
        }
    }
    bool was_sleeping = false;
    {
        std::scoped_lock lock{recorder_mutex};
        // Full chunks go before the current one, because the recorder replays the queue front to
        // back and commands must keep their recorded order.
        for (auto& chunk : full_chunks) {
            chunk_queue.push_back(std::move(chunk));
        }
        if (!current_chunk->Empty()) {
            chunk_queue.push_back(std::move(current_chunk));
        }
        // Copy of the queue length that the recorder can poll without taking the mutex.
        queued_count.store(chunk_queue.size(), std::memory_order_release);
        // Read under the mutex that the recorder holds from setting the flag until it waits.
        // Either the recorder finds the new chunks itself or the flag is seen here, so no wake-up
        // is lost.
        was_sleeping = recorder_sleeping;
    }
    full_chunks.clear();
    if (was_sleeping) {
        work_cv.notify_one();
    }
    // Null only if the current chunk was handed over above; an empty one is kept. Record relies on
    // a chunk being present.
    if (!current_chunk) {
        current_chunk = AcquireChunk();
    }
}

// Must not be called from a command being replayed: the recorder would wait for its own replaying
// flag to clear. On return direct mode is off, since KickRecording clears it, so callers that want
// it set it afterwards.
void Scheduler::SyncRecording() {
    if (!use_recorder) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    KickRecording(true);
    {
        std::unique_lock lock{recorder_mutex};
        // An empty queue is not enough, because the last chunk leaves the queue before its
        // commands run.
        idle_cv.wait(lock, [this] { return chunk_queue.empty() && !replaying; });
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    OrvexStats::sync_recording_ns.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count(),
        std::memory_order_relaxed);
}

void Scheduler::RecorderThread(std::stop_token stop) {
    Common::SetCurrentThreadName("orvex:VkRecorder");
    const auto spin_time = RecorderSpinTime();
    for (;;) {
        const auto spin_start = std::chrono::steady_clock::now();
        for (u32 spins = 1; queued_count.load(std::memory_order_acquire) == 0; ++spins) {
            __builtin_ia32_pause();
            // Reading the clock costs more than a pause, so the time limit and the stop request
            // are checked on every 256th spin.
            if (spins % 256 == 0 && (stop.stop_requested() ||
                                     std::chrono::steady_clock::now() - spin_start >= spin_time)) {
                break;
            }
        }
        std::unique_ptr<RecordChunk> chunk;
        {
            std::unique_lock lock{recorder_mutex};
            // Set even when work is already queued. The wait then returns without releasing the
            // mutex and the flag is cleared again, so the producer sees it set only while a
            // notification is needed.
            recorder_sleeping = true;
            // Chunks still queued at a stop are replayed first.
            work_cv.wait(lock, stop, [this] { return !chunk_queue.empty(); });
            recorder_sleeping = false;
            // The wait ends with an empty queue only after a stop request.
            if (chunk_queue.empty()) {
                return;
            }
            chunk = std::move(chunk_queue.front());
            chunk_queue.pop_front();
            queued_count.store(chunk_queue.size(), std::memory_order_release);
            // Set in the same locked section as the pop; otherwise SyncRecording could find the
            // queue empty and nothing replaying while this chunk is still to run.
            replaying = true;
        }
        // The producer replaces the command buffer only inside a submission, after draining us.
        chunk->ExecuteAll(current_cmdbuf);
        // Copies that host copies queued on this thread go to the copy pool before the recorder
        // counts as drained, so that a submission's wait for the pool covers them.
        OrvexCopy::FlushBatch();
        {
            std::scoped_lock lock{recorder_mutex};
            free_chunks.push_back(std::move(chunk));
            replaying = false;
            if (chunk_queue.empty()) {
                idle_cv.notify_all();
            }
        }
    }
}

vk::CommandBuffer Scheduler::CommandBuffer() {
    if (use_recorder && !direct_mode) {
        SyncRecording();
        // Has to follow SyncRecording, which switches direct mode off. Until the next kick,
        // further calls skip this block and return the buffer at once.
        direct_mode = true;
        direct_recordings.fetch_add(1, std::memory_order_relaxed);
        TraceDirectRecording(__builtin_return_address(0));
    }
    return current_cmdbuf;
}

// Counts the return addresses that force a drain and prints the most frequent ones after every
// 2000 switches, then starts a new tally. The tally is static, hence shared by all schedulers and
// guarded by its own mutex.
void Scheduler::TraceDirectRecording(void* caller) {
    static const bool enabled = EnvBeginsWithOne("ORVEX_RECORDER_TRACE");
    if (!enabled) {
        return;
    }
    static std::mutex trace_mutex;
    static std::unordered_map<void*, u64> callers;
    static u64 calls = 0;
    static constexpr u64 REPORT_INTERVAL = 2000;
    static constexpr std::size_t REPORT_LINES = 8;

    std::scoped_lock lock{trace_mutex};
    ++callers[caller];
    if (++calls % REPORT_INTERVAL != 0) {
        return;
    }
    std::vector<std::pair<u64, uptr>> ranked;
    ranked.reserve(callers.size());
    for (const auto& [address, count] : callers) {
        ranked.emplace_back(count, reinterpret_cast<uptr>(address));
    }
    // Pairs compare by count first, so the busiest callers lead and equal counts are ordered by
    // address.
    std::sort(ranked.begin(), ranked.end(), std::greater<>{});
    for (std::size_t i = 0; i < std::min(ranked.size(), REPORT_LINES); ++i) {
        std::printf("Recorder sync caller: %llu x %s+0x%lx\n",
                    static_cast<unsigned long long>(ranked[i].first), "?",
                    static_cast<unsigned long>(ranked[i].second & 0xFFFFFFFFu));
    }
    std::fflush(stdout);
    callers.clear();
}

bool Scheduler::FullBarriers() {
    // The environment is read on the first call only; changing the variable later has no effect,
    // and the notice is printed at most once.
    static const bool enabled = [] {
        const bool on = EnvBeginsWithOne("ORVEX_FULL_BARRIERS");
        if (on) {
            std::printf("GPU: full barriers on (ORVEX_FULL_BARRIERS=1)\n");
        }
        return on;
    }();
    return enabled;
}

// Makes all earlier writes available and visible to all later commands. It is a global memory
// barrier, so it changes no image layout.
void Scheduler::RecordFullBarrier(vk::CommandBuffer cmdbuf) {
    constexpr vk::AccessFlags2 ALL_MEMORY =
        vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite;
    vk::MemoryBarrier2 barrier{};
    barrier.srcStageMask = vk::PipelineStageFlagBits2::eAllCommands;
    barrier.srcAccessMask = ALL_MEMORY;
    barrier.dstStageMask = vk::PipelineStageFlagBits2::eAllCommands;
    barrier.dstAccessMask = ALL_MEMORY;
    vk::DependencyInfo dependency{};
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    cmdbuf.pipelineBarrier2(dependency);
}

} // namespace Vulkan
