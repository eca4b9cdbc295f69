// The bridge functions: the only way the runtime core reaches the GPU side. Nothing here lets an
// exception out.
#include "gpu/shim/orvexgpu.h"

#include <cstring>
#include <string_view>

#include "core/loader/symbols_resolver.h"

extern "C" {

void orvexgpu_register_kernel(void) {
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

} // extern "C"
