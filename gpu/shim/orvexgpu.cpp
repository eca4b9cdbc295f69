// The bridge functions: the only way the runtime core reaches the GPU side. Nothing here lets an
// exception out.
#include "gpu/shim/orvexgpu.h"

#include <cstring>
#include <string_view>

#include "common/orvex_write_log.h"
#include "common/singleton.h"
#include "core/loader/symbols_resolver.h"
#include "core/signals.h"

extern "C" {

void orvexgpu_register_kernel(void) {
    // Made here, on the main thread before any fault handling starts: the dispatch must not be
    // created inside a fault handler.
    Common::Singleton<Core::SignalDispatch>::Instance();
    OrvexWriteLog::Mode();
    // The kernel service thread starts here, then the event-queue, event-flag and movie-player
    // libraries add their symbols, in that order.
}

void* orvexgpu_resolve(const char* import_name) {
    const char* hash = std::strchr(import_name, '#');
    const std::string_view nid(import_name, hash ? static_cast<size_t>(hash - import_name) : std::strlen(import_name));
    return reinterpret_cast<void*>(Core::Loader::FindSymbol(nid));
}

uint32_t orvexgpu_symbol_count(void) {
    return static_cast<uint32_t>(Core::Loader::SymbolCount());
}

int orvexgpu_handle_fault(host::Fault* fault, uint64_t address) {
    return Common::Singleton<Core::SignalDispatch>::Instance()->DispatchAccessViolation(
        fault, reinterpret_cast<void*>(address));
}

void orvexgpu_dump_guest_writes(host::Fault* fault) {
    OrvexWriteLog::Dump(fault);
}

} // extern "C"
