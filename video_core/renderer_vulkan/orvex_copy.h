// The host copy pool: a few process-wide "orvex:Copy<i>" threads for memory copies done by the CPU.
// Copies are batched per calling thread; batches and other tasks are grouped into epochs so that a
// callback can run exactly when everything queued before it has finished.
#pragma once

#include <functional>

#include "common/types.h"

namespace OrvexThreads {

// Usable CPUs: the bits of the process affinity mask, else the hardware concurrency; at least 1.
unsigned Available();

} // namespace OrvexThreads

namespace OrvexCopy {

// One queued copy. The pool reads only `run` and `size`; the rest belongs to `run`.
struct Item {
    void (*run)(Item& item) = nullptr;
    void* owner = nullptr;
    u64 guest_address = 0;
    void* destination = nullptr;
    u64 size = 0;
    void* buffer = nullptr;
};

// A batch is handed to the pool once it holds this many items, or more bytes than the limit.
inline constexpr u64 BATCH_ITEMS = 256;
inline constexpr u64 BATCH_BYTE_LIMIT = 0x7FFFF;
inline constexpr unsigned MAX_WORKERS = 16;

// The worker count for an ORVEX_COPY_THREADS value (nullptr when unset) and a CPU count.
unsigned WorkerCountFor(const char* copy_threads, unsigned cpus);

// Worker threads of the pool (creating it on first use).
unsigned WorkerCount();

// True when the pool has workers and disabled-optimizations bit 17 is clear.
bool Enabled();

// Whether the calling thread is running a pool task or a ParallelFor share.
bool InCopyThread();

// Appends the copy to the calling thread's batch, or runs it at once when the pool is off.
void QueueCopy(const Item& item);

// Hands the calling thread's batch to the pool as one task.
void FlushBatch();

// Queues a task in the newest epoch, or runs it at once when the pool is off.
void Async(std::function<void()> fn);

// Runs `fn` once every task queued before it (the caller's batch included) has finished: at once on
// the calling thread when nothing is in flight, else on the thread that retires the epoch.
void AfterCopies(std::function<void()> fn);

// Runs the caller's batch itself, then helps with queued tasks until the pool is idle.
void WaitAsync();

// Calls fn(i) for every i < n, spread over the workers and the caller, and returns when all calls
// have finished. Runs inline for n <= 1, when the pool is off, or on a copy thread.
void ParallelFor(u64 n, const std::function<void(u64)>& fn);

} // namespace OrvexCopy
