#include "core/loader/symbols_resolver.h"

#include <string>
#include <vector>

namespace Core::Loader {

namespace {

struct Symbol {
    std::string nid;
    std::string library;
    std::string module;
    u64 address;
};

// Filled on the main thread during start-up and only read afterwards, so it needs no lock.
std::vector<Symbol>& Symbols() {
    static auto* const symbols = new std::vector<Symbol>();
    return *symbols;
}

} // namespace

void SymbolsResolver::AddSymbol(const char* nid, const char* library, const char* module, SymbolType,
                                u64 address) {
    Symbols().push_back({nid, library, module, address});
}

u64 FindSymbol(std::string_view nid) {
    for (const Symbol& symbol : Symbols()) {
        if (symbol.nid == nid) {
            return symbol.address;
        }
    }
    return 0;
}

size_t SymbolCount() {
    return Symbols().size();
}

} // namespace Core::Loader
