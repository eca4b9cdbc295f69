// The GPU side's table of console symbols. Each library adds one entry per console function it
// implements while the GPU side starts; import binding then looks imports up in it by NID.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/types.h"

namespace Core::Loader {

// The kind of a registered symbol; accepted for the registrations' sake and not stored.
enum class SymbolType : u32 {
    Function = 0,
};

class SymbolsResolver {
public:
    // Appends {nid, library, module, address} to the one process-wide table, whatever instance it
    // is called through. Duplicates are kept; the first entry of a NID wins on lookup.
    static void AddSymbol(const char* nid, const char* library, const char* module, SymbolType type,
                          u64 address);
};

// Host address of the first entry added with exactly this NID; 0 when there is none. Library and
// module are not compared.
u64 FindSymbol(std::string_view nid);

// Entries added so far.
size_t SymbolCount();

} // namespace Core::Loader
