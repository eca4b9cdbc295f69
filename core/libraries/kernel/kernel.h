// The kernel service thread, which runs the event loop behind the event queues' timers, and the
// GPU side's own copies of a few kernel calls (the game's kernel imports are bound to the runtime
// core's units, not to these).
#pragma once

#include <span>

#include "common/types.h"

namespace boost::asio {
class io_context;
}

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

// One console function the GPU side offers: its identifier, library, module and host address.
struct KernelExport {
    const char* nid;
    const char* library;
    const char* module;
    const void* function;
};

// Adds `exports` to the GPU side's symbol table, in order, as functions.
void RegisterExports(Core::Loader::SymbolsResolver* sym, std::span<const KernelExport> exports);

// Owns every timer of the event queues. Never destroyed, so timers may outlive the service thread.
boost::asio::io_context& KernelIoContext();

// Starts "orvex:kernel_service"; later calls do nothing.
void StartKernelService();

// Asks the service thread to run the event loop; called after a timer was armed.
void KernelSignalRequest();

// True while the service thread is running the event loop, false while it sleeps.
bool KernelServiceRunning();

// ---- GPU-side kernel calls (host convention) -------------------------------------------------------

u64 sceKernelGetTscFrequency();
u64 sceKernelReadTsc();
u64 sceKernelGetProcessTime();
u64 sceKernelGetProcessTimeCounter();
u64 sceKernelGetProcessTimeCounterFrequency();
s32 sceKernelIsNeoMode();
s32 sceKernelGetCompiledSdkVersion(s32* version);
s32 sceKernelUsleep(u32 microseconds);
// Address of the calling guest thread's errno.
int* __Error();

} // namespace Libraries::Kernel
