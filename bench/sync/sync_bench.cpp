// Uncontended lock and unlock of a guest mutex, called through the function pointers its imports
// bind to (as guest code calls them), against host pthread mutexes; then the guest's own loops,
// run through the real loader and import binding: a mutex against an error-checking host mutex,
// the clocks and a rwlock against the host's (the mutex on 1 and 8 threads too), and one loop of
// mutex, clock and rwlock calls, on one thread against the host's loop and on 1, 4 and 8 threads that
// each work on their own objects; last, semaphore polls and signals on 1 and 8 threads against the
// host's semaphore. The paired benchmarks time both sides in alternating batches and report the
// ratio as a counter.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <string>
#include <mutex>
#include <thread>
#include <vector>
#include <x86intrin.h>

#include "bench/support/paired_batches.h"
#include "runtime/imports.h"
#include "runtime/loader.h"
#include "runtime/mutex.h"
#include "runtime/sema.h"

namespace {

using Clock = std::chrono::steady_clock;

// A game's process always runs several threads, while glibc's mutexes leave out their atomic
// operations in a process that has only ever had one: one thread started and joined before any
// benchmark puts every host mutex here on the path a game's host would take.
[[maybe_unused]] const bool process_has_had_threads = [] {
    std::thread([] {}).join();
    return true;
}();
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

// ---- the guest's own loops -------------------------------------------------------------------------

// The loops of the benchmark guest (sync_loop.c) and what each thread works on.
enum GuestLoop : uint64_t { loop_mutex, loop_read_tsc, loop_clock_gettime, loop_mixed, loop_rwlock };

// The host's side of the mixed loop: with the processor's time-stamp counter, or with the monotonic
// clock that the guest's time-stamp counter reads.
enum HostClock { host_rdtsc, host_monotonic };

struct alignas(64) ThreadObjects {
    uint64_t mutex = 0;   // statically initialised: the first lock creates the host objects
    uint64_t rwlock = 0;
};

using SyncLoop = uint64_t (*)(uint64_t loop, uint64_t count, ThreadObjects* objects);

SyncLoop guest_loop() {
    static const SyncLoop loop = [] {
        runtime_loader_load(ORVEX_SYNC_GUEST, false);
        runtime_imports_bind(false);
        runtime_loader_protect();
        return reinterpret_cast<SyncLoop>(runtime_loader_image() + runtime_loader_boot()->entry);
    }();
    return loop;
}

void run_guest(GuestLoop loop, uint64_t count, ThreadObjects* objects) {
    if (guest_loop()(loop, count, objects) != 0) {
        std::fprintf(stderr, "sync_bench: a guest call failed\n");
        std::exit(1);
    }
}

// The host's side of each loop, on host objects of the same kinds.
struct alignas(64) HostObjects {
    pthread_mutex_t mutex;
    pthread_rwlock_t rwlock;
    HostObjects() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
        pthread_mutex_init(&mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
        pthread_rwlock_init(&rwlock, nullptr);
    }
};

uint64_t monotonic_now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_nsec);
}

__attribute__((noinline)) void run_host(GuestLoop loop, uint64_t count, HostObjects* objects,
                                        HostClock clock = host_rdtsc) {
    uint64_t last = 0;
    for (uint64_t i = 0; i < count; ++i) {
        switch (loop) {
        case loop_mutex:
            pthread_mutex_lock(&objects->mutex);
            pthread_mutex_unlock(&objects->mutex);
            break;
        case loop_read_tsc:
            last += __rdtsc();
            break;
        case loop_clock_gettime:
            last += monotonic_now();
            break;
        case loop_rwlock:
            pthread_rwlock_rdlock(&objects->rwlock);
            pthread_rwlock_unlock(&objects->rwlock);
            break;
        case loop_mixed:
            pthread_mutex_lock(&objects->mutex);
            pthread_mutex_unlock(&objects->mutex);
            last += clock == host_rdtsc ? __rdtsc() : monotonic_now();
            pthread_rwlock_rdlock(&objects->rwlock);
            pthread_rwlock_unlock(&objects->rwlock);
            break;
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(last);
}

double ns(Clock::duration d) {
    return std::chrono::duration<double, std::nano>(d).count();
}

constexpr int max_threads = 8;

// One guest loop against its host loop on each benchmark thread, in alternating batches, each thread
// on objects of its own; the counters are the threads' average.
void paired(benchmark::State& state, GuestLoop loop, const char* host_name, HostClock clock = host_rdtsc) {
    static ThreadObjects guest_objects[max_threads];
    static HostObjects host_objects[max_threads];
    ThreadObjects* const guest_own = &guest_objects[state.thread_index()];
    HostObjects* const host_own = &host_objects[state.thread_index()];
    constexpr uint64_t batch = 1000;
    run_guest(loop, batch, guest_own);
    Clock::duration guest{}, host{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        run_guest(loop, batch, guest_own);
        const auto t1 = Clock::now();
        run_host(loop, batch, host_own, clock);
        guest += t1 - t0;
        host += Clock::now() - t1;
    }
    const double n = static_cast<double>(state.iterations() * batch);
    using Counter = benchmark::Counter;
    state.counters["guest_ns"] = Counter(ns(guest) / n, Counter::kAvgThreads);
    state.counters[host_name] = Counter(ns(host) / n, Counter::kAvgThreads);
    state.counters["ratio"] = Counter(ns(guest) / ns(host), Counter::kAvgThreads);
}

// Goal: at most 1.2 times the error-checking host mutex the guest's default mutex stands for, on one
// thread and on eight that each lock their own mutex.
void BM_GuestMutexAgainstErrorCheckingMutex(benchmark::State& state) {
    paired(state, loop_mutex, "errorcheck_ns");
}
BENCHMARK(BM_GuestMutexAgainstErrorCheckingMutex)->Threads(1)->Threads(max_threads);

// The guest's time-stamp counter reads the monotonic clock less the paused time, so its floor is the
// host's clock_gettime rather than the processor's counter.
void BM_GuestReadTscAgainstRdtsc(benchmark::State& state) {
    paired(state, loop_read_tsc, "rdtsc_ns");
}
BENCHMARK(BM_GuestReadTscAgainstRdtsc);

void BM_GuestClockGettimeAgainstHost(benchmark::State& state) {
    paired(state, loop_clock_gettime, "host_ns");
}
BENCHMARK(BM_GuestClockGettimeAgainstHost);

void BM_GuestRwlockAgainstHost(benchmark::State& state) {
    paired(state, loop_rwlock, "host_ns");
}
BENCHMARK(BM_GuestRwlockAgainstHost);

// Goal: one thread's mixed loop at most 1.5 times the same loop on host objects with the processor's
// counter. The second pairing reads the host's monotonic clock instead, as the guest's counter does,
// which leaves the cost of the guest calls themselves.
void BM_GuestMixedLoopAgainstHost(benchmark::State& state) {
    paired(state, loop_mixed, "host_ns");
}
BENCHMARK(BM_GuestMixedLoopAgainstHost);

void BM_GuestMixedLoopAgainstHostMonotonic(benchmark::State& state) {
    paired(state, loop_mixed, "host_ns", host_monotonic);
}
BENCHMARK(BM_GuestMixedLoopAgainstHostMonotonic);

// ---- semaphores -----------------------------------------------------------------------------------

// Each benchmark thread's semaphore, made after 4096 others that stay: its id shares its low 12 bits
// with a live semaphore's, as ids do in a game that has made and deleted many.
const std::vector<uint32_t>& thread_semaphores() {
    static std::vector<uint32_t> ids;
    static std::once_flag made;
    std::call_once(made, [] {
        std::fflush(stdout);  // each creation prints its line; the benchmark's own lines stay
        const int saved = dup(STDOUT_FILENO);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        uint32_t id = 0;
        for (int i = 0; i < 4096 + max_threads; ++i) {
            if (sem_create(&id, "bench", 0, 1, 1, nullptr) != 0) {
                std::fprintf(stderr, "sync_bench: cannot create a semaphore\n");
                std::exit(1);
            }
            if (i >= 4096) {
                ids.push_back(id);
            }
        }
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(quiet);
        close(saved);
    });
    return ids;
}

// An uncontended poll and signal of the thread's own semaphore against the host's own semaphore,
// on 1 and 8 threads. Goal: the same ratio on 8 threads as on 1 (nothing shared on the way).
void BM_GuestSemaphoreAgainstHost(benchmark::State& state) {
    const uint32_t id = thread_semaphores()[state.thread_index()];
    sem_t host;
    sem_init(&host, 0, 1);
    Bench::RunPairedBatches(
        state, "guest_ns", "host_ns",
        [id] {
            if (sem_poll(id, 1) != 0 || sem_signal(id, 1) != 0) {
                std::fprintf(stderr, "sync_bench: a semaphore call failed\n");
                std::exit(1);
            }
        },
        [&host] {
            sem_trywait(&host);
            sem_post(&host);
        });
    sem_destroy(&host);
}
BENCHMARK(BM_GuestSemaphoreAgainstHost)->Threads(1)->Threads(max_threads);

struct ThreadTimes {
    double wall_ns;  // per iteration of one thread, from the moment all threads are ready
    double cpu_ns;   // per iteration, the threads' own processor time: what a shared machine's other
                     // load does not inflate
};

double thread_cpu_ns() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// `threads` threads each running `count` iterations of `run` on its own objects, started together.
template <typename Objects, typename Run>
ThreadTimes run_on_threads(int threads, uint64_t count, std::vector<Objects>& objects, Run run) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<double> cpu(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) {
                std::this_thread::yield();
            }
            const double begin = thread_cpu_ns();
            run(count, &objects[t]);
            cpu[t] = thread_cpu_ns() - begin;
        });
    }
    while (ready.load() != threads) {
        std::this_thread::yield();
    }
    const auto begin = Clock::now();
    go.store(true, std::memory_order_release);
    for (std::thread& worker : workers) {
        worker.join();
    }
    ThreadTimes times{ns(Clock::now() - begin) / static_cast<double>(count), 0};
    for (double thread_cpu : cpu) {
        times.cpu_ns += thread_cpu / static_cast<double>(count) / threads;
    }
    return times;
}

// Goals: the time per iteration at 8 threads at most 1.3 times that at 1 thread, and the processor
// time of the 8 threads' work (8 times the work) at most 8.5 times that of the one thread's. The same
// loop on host objects, in the same run, shows what the machine itself allows.
void BM_GuestLoopOnThreads(benchmark::State& state) {
    constexpr int counts[] = {1, 4, 8};
    constexpr uint64_t iterations = 200'000;
    std::vector<ThreadObjects> guest_objects(8);
    std::vector<HostObjects> host_objects(8);
    const auto guest = [](uint64_t count, ThreadObjects* objects) { run_guest(loop_mixed, count, objects); };
    const auto host = [](uint64_t count, HostObjects* objects) { run_host(loop_mixed, count, objects); };
    run_on_threads(8, 1000, guest_objects, guest);
    ThreadTimes guest_times[3] = {}, host_times[3] = {};
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) {
            const ThreadTimes g = run_on_threads(counts[i], iterations, guest_objects, guest);
            const ThreadTimes h = run_on_threads(counts[i], iterations, host_objects, host);
            guest_times[i].wall_ns += g.wall_ns;
            guest_times[i].cpu_ns += g.cpu_ns;
            host_times[i].wall_ns += h.wall_ns;
            host_times[i].cpu_ns += h.cpu_ns;
        }
    }
    const double rounds = static_cast<double>(state.iterations());
    for (int i = 0; i < 3; ++i) {
        const std::string threads = std::to_string(counts[i]) + "t";
        state.counters["guest_" + threads + "_ns"] = guest_times[i].wall_ns / rounds;
        state.counters["guest_" + threads + "_cpu_ns"] = guest_times[i].cpu_ns / rounds;
    }
    state.counters["ratio_8t_1t"] = guest_times[2].wall_ns / guest_times[0].wall_ns;
    state.counters["cpu_ratio_8t_1t"] = guest_times[2].cpu_ns / guest_times[0].cpu_ns;
    state.counters["cpu_8x_work_ratio"] = 8 * guest_times[2].cpu_ns / guest_times[0].cpu_ns;
    state.counters["ratio_1t_guest_host"] = guest_times[0].wall_ns / host_times[0].wall_ns;
    state.counters["host_1t_ns"] = host_times[0].wall_ns / rounds;
    state.counters["host_8t_ns"] = host_times[2].wall_ns / rounds;
    state.counters["host_ratio_8t_1t"] = host_times[2].wall_ns / host_times[0].wall_ns;
    state.counters["host_cpu_ratio_8t_1t"] = host_times[2].cpu_ns / host_times[0].cpu_ns;
    state.counters["host_cpu_8x_work_ratio"] = 8 * host_times[2].cpu_ns / host_times[0].cpu_ns;
}
BENCHMARK(BM_GuestLoopOnThreads)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
