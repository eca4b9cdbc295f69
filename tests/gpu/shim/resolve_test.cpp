// Console symbols of the GPU side: registration, lookup by the NID part of an import name, and the
// way import binding reaches them.
#include <gtest/gtest.h>

#include "core/loader/symbols_resolver.h"
#include "gpu/shim/orvexgpu.h"
#include "runtime/imports.h"
#include "runtime/start.h"

namespace {

using Core::Loader::SymbolsResolver;
using Core::Loader::SymbolType;

void* At(u64 address) {
    return reinterpret_cast<void*>(address);
}

// The table is process-wide: each test uses NIDs of its own.
TEST(BridgeResolve, LooksUpTheNidPartWhateverTheLibrary) {
    SymbolsResolver::AddSymbol("resolveA001", "libSceGnmDriver", "libSceGnmDriver", SymbolType::Function, 0x1000);
    const struct {
        const char* import_name;
        u64 expected;
    } cases[] = {
        {"resolveA001#libSceGnmDriver", 0x1000},
        {"resolveA001#libkernel", 0x1000},
        {"resolveA001", 0x1000},
        {"resolveA001#", 0x1000},
        {"resolveA00#libSceGnmDriver", 0},   // a prefix of the NID
        {"resolveA0011#libSceGnmDriver", 0}, // the NID followed by more
        {"resolveA002#libSceGnmDriver", 0},
        {"#libSceGnmDriver", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvexgpu_resolve(c.import_name), At(c.expected)) << c.import_name;
    }
}

TEST(BridgeResolve, FirstEntryOfADuplicatedNidWins) {
    SymbolsResolver::AddSymbol("resolveB001", "libSceVideoOut", "libSceVideoOut", SymbolType::Function, 0x2000);
    SymbolsResolver::AddSymbol("resolveB001", "libkernel", "libkernel", SymbolType::Function, 0x3000);
    EXPECT_EQ(orvexgpu_resolve("resolveB001#libkernel"), At(0x2000));
    EXPECT_EQ(orvexgpu_resolve("resolveB001#libSceVideoOut"), At(0x2000));
}

TEST(BridgeResolve, CountsEveryAddition) {
    const uint32_t before = orvexgpu_symbol_count();
    SymbolsResolver::AddSymbol("resolveC001", "libkernel", "libkernel", SymbolType::Function, 0x4000);
    SymbolsResolver::AddSymbol("resolveC001", "libkernel", "libkernel", SymbolType::Function, 0x4000);
    SymbolsResolver::AddSymbol("resolveC002", "libkernel", "libkernel", SymbolType::Function, 0x5000);
    EXPECT_EQ(orvexgpu_symbol_count(), before + 3);
}

TEST(BridgeResolve, ImportBindingAsksTheGpuSideForPosixAndKernelNames) {
    // A NID registered under libScePosix; no unit of the runtime core knows it.
    SymbolsResolver::AddSymbol("resolveD001", "libScePosix", "libkernel", SymbolType::Function, 0x6000);
    runtime_start(1);
    EXPECT_EQ(runtime_resolve("resolveD001#libScePosix", false), At(0x6000));
    EXPECT_EQ(runtime_resolve("resolveD001#libkernel", false), At(0x6000));
    EXPECT_EQ(runtime_resolve("resolveD002#libkernel", false), nullptr);
}

} // namespace
