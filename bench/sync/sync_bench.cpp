// Uncontended lock and unlock of a guest mutex, called through the function pointers its imports
// bind to (as guest code calls them), against a plain host pthread mutex. The paired benchmark
// times both in alternating batches and reports the ratio as a counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#include "runtime/mutex.h"

namespace {

using Clock = std::chrono::steady_clock;
using guest_call = int32_t (*)(uint64_t*);

// The slots a guest's import records would hold after binding; volatile so every call goes
// through the pointer.
guest_call volatile lock_slot;
guest_call volatile unlock_slot;

void bind_slots() {
    lock_slot = reinterpret_cast<guest_call>(runtime_mutex_resolve("9UK1vLZQft4#libkernel"));
    unlock_slot = reinterpret_cast<guest_call>(runtime_mutex_resolve("tn3VlD0hG60#libkernel"));
    if (!lock_slot || !unlock_slot) {
        std::fprintf(stderr, "sync_bench: the mutex imports do not resolve\n");
        std::exit(1);
    }
}

void guest_lock_unlock(uint64_t* word) {
    if (lock_slot(word) != 0 || unlock_slot(word) != 0) {
        std::fprintf(stderr, "sync_bench: guest mutex call failed\n");
        std::exit(1);
    }
}

void host_lock_unlock(pthread_mutex_t* mutex) {
    pthread_mutex_lock(mutex);
    pthread_mutex_unlock(mutex);
    benchmark::ClobberMemory();
}

void BM_GuestMutexLockUnlock(benchmark::State& state) {
    bind_slots();
    static uint64_t word = 0;  // statically initialised: the first lock creates the host mutex
    for (auto _ : state) {
        guest_lock_unlock(&word);
    }
}
BENCHMARK(BM_GuestMutexLockUnlock);

void BM_PthreadMutexLockUnlock(benchmark::State& state) {
    static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    for (auto _ : state) {
        host_lock_unlock(&mutex);
    }
}
BENCHMARK(BM_PthreadMutexLockUnlock);

// The host mutex type behind a lazily created guest mutex, for the share of the gap it explains.
void BM_PthreadErrorCheckingMutexLockUnlock(benchmark::State& state) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_t mutex;
    pthread_mutex_init(&mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    for (auto _ : state) {
        host_lock_unlock(&mutex);
    }
    pthread_mutex_destroy(&mutex);
}
BENCHMARK(BM_PthreadErrorCheckingMutexLockUnlock);

void BM_GuestAgainstPthreadRatio(benchmark::State& state) {
    bind_slots();
    static uint64_t word = 0;
    static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    constexpr int batch = 1000;
    Clock::duration guest{}, host{};
    for (auto _ : state) {
        auto begin = Clock::now();
        for (int i = 0; i < batch; ++i) guest_lock_unlock(&word);
        auto middle = Clock::now();
        for (int i = 0; i < batch; ++i) host_lock_unlock(&mutex);
        auto end = Clock::now();
        guest += middle - begin;
        host += end - middle;
    }
    const double n = static_cast<double>(state.iterations()) * batch;
    state.counters["guest_ns"] = std::chrono::duration<double, std::nano>(guest).count() / n;
    state.counters["pthread_ns"] = std::chrono::duration<double, std::nano>(host).count() / n;
    state.counters["ratio"] = std::chrono::duration<double>(guest).count() / std::chrono::duration<double>(host).count();
}
BENCHMARK(BM_GuestAgainstPthreadRatio);

} // namespace

BENCHMARK_MAIN();
