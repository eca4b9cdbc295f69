#include "core/libraries/kernel/kernel.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "common/thread.h"
#include "core/loader/symbols_resolver.h"
#include "gpu/shim/bridge_state.h"
#include "core/libraries/kernel/kernel_error.h"
#include "runtime/core_services.h"

namespace Libraries::Kernel {

namespace {

std::mutex m_asio_req;
std::condition_variable_any cv_asio_req;
std::atomic<int> asio_requests = 0;
std::atomic<bool> running = false;
std::once_flag started;
// Declared last of the service state: destroyed first at exit, with a stop request that also ends a
// run kept alive by periodic timers.
std::jthread service_thread;

void KernelServiceThread(std::stop_token stop) {
    Common::SetCurrentThreadName("orvex:kernel_service");
    boost::asio::io_context& io_context = KernelIoContext();
    const std::stop_callback end_run(stop, [&io_context] { io_context.stop(); });
    for (;;) {
        {
            std::unique_lock lock{m_asio_req};
            cv_asio_req.wait(lock, stop, [] { return asio_requests.load() != 0; });
        }
        // Taking the count before each run means a timer armed while the loop winds down is seen
        // by the next check instead of being cleared with the rest.
        while (!stop.stop_requested() && asio_requests.exchange(0) != 0) {
            running = true;
            io_context.run();
            io_context.restart();
            running = false;
        }
        if (stop.stop_requested()) {
            return;
        }
    }
}

} // namespace

boost::asio::io_context& KernelIoContext() {
    static auto* const io_context = new boost::asio::io_context();
    return *io_context;
}

void StartKernelService() {
    std::call_once(started, [] { service_thread = std::jthread(KernelServiceThread); });
}

void KernelSignalRequest() {
    std::scoped_lock lock{m_asio_req};
    ++asio_requests;
    cv_asio_req.notify_one();
}

bool KernelServiceRunning() {
    return running;
}

void RegisterExports(Core::Loader::SymbolsResolver* sym, std::span<const KernelExport> exports) {
    for (const KernelExport& e : exports) {
        sym->AddSymbol(e.nid, e.library, e.module, Core::Loader::SymbolType::Function,
                       reinterpret_cast<u64>(e.function));
    }
}

u64 sceKernelGetTscFrequency() {
    return runtime_tsc_frequency();
}

u64 sceKernelReadTsc() {
    return runtime_read_tsc();
}

u64 sceKernelGetProcessTime() {
    return runtime_process_time_us();
}

u64 sceKernelGetProcessTimeCounter() {
    return runtime_process_time_counter();
}

u64 sceKernelGetProcessTimeCounterFrequency() {
    return 1'000'000'000;
}

// The system always presents itself as the base console model.
s32 sceKernelIsNeoMode() {
    return 0;
}

s32 sceKernelGetCompiledSdkVersion(s32* version) {
    if (!version) {
        return ErrorEinval;
    }
    *version = static_cast<s32>(g_sdk_version);
    return 0;
}

s32 sceKernelUsleep(u32 microseconds) {
    if (microseconds != 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    }
    return 0;
}

int* __Error() {
    return runtime_errno();
}

} // namespace Libraries::Kernel
