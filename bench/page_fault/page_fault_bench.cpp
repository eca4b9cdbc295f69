// One tracked write: a guest page watched through the memory tracker (its upload write-protects it),
// an 8-byte write, SIGSEGV, the runtime core's fault chain, the bridge, the signal dispatch, the page
// manager's handler, the rasterizer's write-fault call, the CPU-modified mark and the unwatch, and
// the write resumes. The baseline is the same round trip with a bare mprotect and a bare SIGSEGV
// handler that opens the page, in the same run. The fault window is off, so both sides make one
// protect and one unprotect per fault. The ratio counter compares them.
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
constexpr uint64_t kGuestBytes = 64 * 1024;
constexpr int kBatch = 200;

// The page the baseline handler opens; the baseline never touches the tracked page.
uint8_t* bare_page = nullptr;

void BareHandler(int, siginfo_t* info, void*) {
    if (info->si_addr < bare_page || info->si_addr >= bare_page + kPage) {
        std::abort();
    }
    mprotect(bare_page, kPage, PROT_READ | PROT_WRITE);
}

struct Tracking {
    orvex::test::TrackingRasterizer rasterizer;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<VideoCore::MemoryTracker> tracker;
    struct sigaction runtime_action {};
    struct sigaction bare_action {};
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
        sigaction(SIGSEGV, nullptr, &made->runtime_action);
        made->bare_action.sa_sigaction = BareHandler;
        made->bare_action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&made->bare_action.sa_mask);
        bare_page = reinterpret_cast<uint8_t*>(kBase + kGuestBytes - kPage);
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

void BareWrite() {
    mprotect(bare_page, kPage, PROT_READ);
    Write(reinterpret_cast<volatile uint64_t*>(bare_page + 8));
}

void BM_TrackedWriteAgainstBareFault(benchmark::State& state) {
    Tracking& tracking = SetUpOnce();
    host_fault_attach_thread();
    Clock::duration tracked{}, bare{};
    for (auto _ : state) {
        const auto begin = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            TrackedWrite(tracking, kBase);
        }
        const auto middle = Clock::now();
        sigaction(SIGSEGV, &tracking.bare_action, nullptr);
        const auto again = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            BareWrite();
        }
        const auto end = Clock::now();
        sigaction(SIGSEGV, &tracking.runtime_action, nullptr);
        tracked += middle - begin;
        bare += end - again;
    }
    const double n = static_cast<double>(state.iterations()) * kBatch;
    const double tracked_ns = std::chrono::duration<double, std::nano>(tracked).count() / n;
    const double bare_ns = std::chrono::duration<double, std::nano>(bare).count() / n;
    state.counters["tracked_ns"] = tracked_ns;
    state.counters["bare_ns"] = bare_ns;
    state.counters["ratio"] = tracked_ns / bare_ns;
    if (tracking.rasterizer.TakeCalls().size() == 0) {
        state.SkipWithError("no write fault reached the rasterizer");
    }
}
BENCHMARK(BM_TrackedWriteAgainstBareFault)->Threads(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
