// One tracked write, as the page manager sees it: the page is write-protected, the write faults,
// the runtime core's handler offers the fault to the GPU side, whose handler opens the page, and the
// write resumes. The baseline is the same round trip with a bare mprotect and a bare SIGSEGV
// handler. Both run in alternating batches on the same pages, on 1 and 8 threads; the ratio counter
// compares them.
#include <atomic>
#include <barrier>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include "common/singleton.h"
#include "core/memory.h"
#include "core/signals.h"
#include "gpu/shim/orvexgpu.h"
#include "host/fault.h"
#include "runtime/fault.h"
#include "runtime/loader.h"
#include "bench/support/guest_memory.h"
#include "runtime/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kBase = 0x40'0000'0000ull;
constexpr uint64_t kHostPage = 4096;
constexpr int kMaxThreads = 8;
constexpr int kBatch = 200;
constexpr uint64_t kGuestBytes = kMaxThreads * kHostPage;  // one host page per thread

Core::AddressSpace& Space() {
    return Common::Singleton<Core::MemoryManager>::Instance()->GetAddressSpace();
}

uint64_t PageOf(uint64_t address) {
    return address & ~(kHostPage - 1);
}

bool InPages(uint64_t address) {
    return address >= kBase && address < kBase + kGuestBytes;
}

// Stands in for the page manager's handler: the faulting page is opened again.
bool OpenPage(void*, void* fault_address) {
    const uint64_t address = reinterpret_cast<uint64_t>(fault_address);
    if (!InPages(address)) {
        return false;
    }
    Space().Protect(PageOf(address), kHostPage, Core::MemoryPermission::ReadWrite);
    return true;
}

void BareHandler(int, siginfo_t* info, void*) {
    const uint64_t address = reinterpret_cast<uint64_t>(info->si_addr);
    if (!InPages(address)) {
        std::abort();
    }
    mprotect(reinterpret_cast<void*>(PageOf(address)), kHostPage, PROT_READ | PROT_WRITE);
}

struct sigaction runtime_action;
struct sigaction bare_action;

// Guest pages for every thread, the runtime core's handlers, and the GPU side's handler.
void SetUpOnce() {
    static const bool done = [] {
        Bench::MapGuestMemoryOrExit(kBase, kGuestBytes, "fault_dispatch_bench");
        orvexgpu_register_kernel();
        runtime_fault_install();
        runtime_loader_set_gpu_enabled(true);
        Common::Singleton<Core::SignalDispatch>::Instance()->AddAccessViolationHandler(0, OpenPage);
        sigaction(SIGSEGV, nullptr, &runtime_action);
        bare_action.sa_sigaction = BareHandler;
        bare_action.sa_flags = SA_SIGINFO;
        sigemptyset(&bare_action.sa_mask);
        return true;
    }();
    static_cast<void>(done);
}

[[gnu::noinline]] void Write(volatile uint8_t* address) {
    *address = 1;
}

void TrackedWrite(uint8_t* page) {
    Space().Protect(reinterpret_cast<uint64_t>(page), kHostPage, Core::MemoryPermission::Read);
    Write(page);
}

void BareWrite(uint8_t* page) {
    mprotect(page, kHostPage, PROT_READ);
    Write(page);
}

std::unique_ptr<std::barrier<>> phase;
// Round-trip nanoseconds of all threads of a run, for the ratio of the mean times.
std::atomic<double> tracked_total{0.0};
std::atomic<double> bare_total{0.0};

void BM_TrackedWriteAgainstBareFault(benchmark::State& state) {
    SetUpOnce();
    host_fault_attach_thread();
    if (state.thread_index() == 0) {
        phase = std::make_unique<std::barrier<>>(state.threads());
        tracked_total = 0.0;
        bare_total = 0.0;
    }
    uint8_t* page = reinterpret_cast<uint8_t*>(kBase + static_cast<uint64_t>(state.thread_index()) * kHostPage);
    Clock::duration tracked{}, bare{};
    for (auto _ : state) {
        phase->arrive_and_wait();
        const auto begin = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            TrackedWrite(page);
        }
        const auto middle = Clock::now();
        phase->arrive_and_wait();
        if (state.thread_index() == 0) {
            sigaction(SIGSEGV, &bare_action, nullptr);
        }
        phase->arrive_and_wait();
        const auto again = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            BareWrite(page);
        }
        const auto end = Clock::now();
        phase->arrive_and_wait();
        if (state.thread_index() == 0) {
            sigaction(SIGSEGV, &runtime_action, nullptr);
        }
        tracked += middle - begin;
        bare += end - again;
    }
    const double n = static_cast<double>(state.iterations()) * kBatch;
    const double tracked_ns = std::chrono::duration<double, std::nano>(tracked).count() / n;
    const double bare_ns = std::chrono::duration<double, std::nano>(bare).count() / n;
    state.counters["tracked_ns"] = benchmark::Counter(tracked_ns, benchmark::Counter::kAvgThreads);
    state.counters["bare_ns"] = benchmark::Counter(bare_ns, benchmark::Counter::kAvgThreads);
    tracked_total.fetch_add(tracked_ns);
    bare_total.fetch_add(bare_ns);
    phase->arrive_and_wait();
    if (state.thread_index() == 0) {
        state.counters["ratio"] = tracked_total.load() / bare_total.load();  // one thread reports it
    }
}
BENCHMARK(BM_TrackedWriteAgainstBareFault)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
