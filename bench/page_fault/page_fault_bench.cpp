// One tracked write: a guest page watched through the memory tracker (its upload write-protects it),
// an 8-byte write, SIGSEGV, the runtime core's fault chain, the bridge, the signal dispatch, the page
// manager's handler (with its look at the guest's own protection), the rasterizer's write-fault
// call, the CPU-modified mark and the unwatch, and the write resumes. The baseline is the same round
// trip with a bare mprotect and a handler that opens the page, in the same run. The fault window is
// off, so both sides make one protect and one unprotect per fault. On 1 and on 8 threads, each
// writing pages of its own (all in one 4 MiB region, as a game's threads often do); the ratio
// counter compares the two sides.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include "host/fault.h"
#include "runtime/fault.h"
#include "runtime/loader.h"
#include "bench/support/guest_memory.h"
#include "runtime/memory.h"
#include "tests/support/tracking_rasterizer.h"
#include "video_core/buffer_cache/memory_tracker.h"
#include "video_core/page_manager.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kBase = 0x40'0000'0000ull;
constexpr uint64_t kPage = 4096;
constexpr uint64_t kThreads = 8;
// A tracked page per thread, then a bare page per thread.
constexpr uint64_t kGuestBytes = 2 * kThreads * kPage;
constexpr int kBatch = 200;

uint8_t* const bare_pages = reinterpret_cast<uint8_t*>(kBase + kThreads * kPage);
struct sigaction runtime_action {};

// Faults on the bare pages are the baseline's: opened at once. Every other fault goes on to the
// runtime core's chain, so threads may run both sides at the same time.
void DispatchFault(int signal, siginfo_t* info, void* context) {
    auto* const address = static_cast<uint8_t*>(info->si_addr);
    if (address >= bare_pages && address < bare_pages + kThreads * kPage) {
        const uint64_t page = reinterpret_cast<uint64_t>(address) & ~(kPage - 1);
        mprotect(reinterpret_cast<void*>(page), kPage, PROT_READ | PROT_WRITE);
        return;
    }
    runtime_action.sa_sigaction(signal, info, context);
}

struct Tracking {
    orvex::test::TrackingRasterizer rasterizer;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<VideoCore::MemoryTracker> tracker;
};

Tracking& SetUpOnce() {
    static Tracking* const tracking = [] {
        Bench::MapGuestMemoryOrExit(kBase, kGuestBytes, "page_fault_bench");
        runtime_fault_install();
        runtime_loader_set_gpu_enabled(true);
        auto* made = new Tracking;
        made->rasterizer.AddMapped(kBase, kGuestBytes);
        made->pages = std::make_unique<VideoCore::PageManager>(&made->rasterizer);
        made->tracker = std::make_unique<VideoCore::MemoryTracker>(
            *made->pages, VideoCore::TrackerOptions{.readbacks_mode = 1, .hot_pages = false});
        made->rasterizer.SetTracker(made->tracker.get());
        struct sigaction dispatch {};
        dispatch.sa_sigaction = DispatchFault;
        dispatch.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&dispatch.sa_mask);
        sigaction(SIGSEGV, &dispatch, &runtime_action);
        return made;
    }();
    return *tracking;
}

[[gnu::noinline]] void Write(volatile uint64_t* address) {
    *address = 1;
}

// The upload that watches the page again, then the write that opens it.
void TrackedWrite(Tracking& tracking, uint64_t page) {
    tracking.tracker->IterateRegions<true>(page, kPage, [](VideoCore::RegionManager& region,
                                                           uint64_t address, uint64_t size) {
        region.ForEachUploadRange(address, size, false, [](uint64_t, uint64_t) {});
    });
    Write(reinterpret_cast<volatile uint64_t*>(page + 8));
}

void BareWrite(uint8_t* page) {
    mprotect(page, kPage, PROT_READ);
    Write(reinterpret_cast<volatile uint64_t*>(page + 8));
}

void BM_TrackedWriteAgainstBareFault(benchmark::State& state) {
    Tracking& tracking = SetUpOnce();
    host_fault_attach_thread();
    const uint64_t index = static_cast<uint64_t>(state.thread_index());
    const uint64_t tracked_page = kBase + index * kPage;
    uint8_t* const bare_page = bare_pages + index * kPage;
    Clock::duration tracked{}, bare{};
    for (auto _ : state) {
        const auto begin = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            TrackedWrite(tracking, tracked_page);
        }
        const auto middle = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            BareWrite(bare_page);
        }
        const auto end = Clock::now();
        tracked += middle - begin;
        bare += end - middle;
    }
    const double n = static_cast<double>(state.iterations()) * kBatch;
    const double tracked_ns = std::chrono::duration<double, std::nano>(tracked).count() / n;
    const double bare_ns = std::chrono::duration<double, std::nano>(bare).count() / n;
    // Averaged over the threads.
    state.counters["tracked_ns"] = benchmark::Counter(tracked_ns, benchmark::Counter::kAvgThreads);
    state.counters["bare_ns"] = benchmark::Counter(bare_ns, benchmark::Counter::kAvgThreads);
    state.counters["ratio"] = benchmark::Counter(tracked_ns / bare_ns, benchmark::Counter::kAvgThreads);
    if (index == 0 && tracking.rasterizer.TakeCalls().size() == 0) {
        state.SkipWithError("no write fault reached the rasterizer");
    }
}
BENCHMARK(BM_TrackedWriteAgainstBareFault)->Threads(1)->Threads(kThreads)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
