// Shared fixture of the memory unit's tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/memory.h"

namespace memory_test {

// Gives each memory test a reserved address range with default settings, plus helpers that
// allocate and map in one line. The helpers check the result themselves with EXPECT, so a failure
// is recorded but the test goes on. Allocate also notes every block, and TearDown uses that list
// to return the memory.
constexpr int32_t EINVAL_CODE = static_cast<int32_t>(0x80020016);
// These codes have the top bit set, so the cast makes them negative like the calls' int32_t
// results. This one is 0x80020000 plus 12, the errno number of ENOMEM.
constexpr int32_t ENOMEM_CODE = static_cast<int32_t>(0x8002000C);
constexpr int32_t EACCES_CODE = static_cast<int32_t>(0x8002000D);
constexpr int32_t EAGAIN_CODE = static_cast<int32_t>(0x80020023);
constexpr uint64_t PAGE = GUEST_PAGE;
constexpr int RW = GUEST_PROT_CPU_READ | GUEST_PROT_CPU_WRITE;
// A quiet part of the console range for fixed mappings.
constexpr uint64_t FIXED_BASE = 0x40'0000'0000ull;

// Each test starts from the reserved range; what it allocates and maps is given back afterwards, so
// the tests also run one after another in one process.
class Memory : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_memory_reserve();
        runtime_disabled_optimizations.store(0);
    }
    void TearDown() override {
        // The hooks go first, so the clean-up below does not call into a test's recorder.
        runtime_memory_set_gpu_hooks(nullptr, nullptr, nullptr);
        runtime_disabled_optimizations.store(0);
        direct_unmap(reinterpret_cast<void*>(CONSOLE_RANGE_START), CONSOLE_RANGE_END - CONSOLE_RANGE_START);
        for (auto [offset, length] : allocated) {
            // Releases page by page and ignores the results, so a block the test has partly
            // released still gives back its other pages.
            for (uint64_t page = 0; page < length; page += PAGE) direct_release(offset + static_cast<int64_t>(page), PAGE);
        }
    }

    int64_t Allocate(uint64_t length, int type = 0, int64_t start = 0, uint64_t alignment = 0) {
        int64_t offset = -1;
        EXPECT_EQ(direct_allocate(start, static_cast<int64_t>(direct_size()), length, alignment, type, &offset), 0);
        allocated.push_back({offset, length});
        return offset;
    }

    uint8_t* MapDirect(int64_t offset, uint64_t length, uint64_t at = 0, int prot = RW) {
        void* address = reinterpret_cast<void*>(at);
        // A nonzero address is mapped exactly there and replaces what it covers; 0 leaves the
        // choice to the call, which returns it through the pointer.
        EXPECT_EQ(direct_map(&address, length, prot, at ? GUEST_MAP_FIXED : 0, offset, 0), 0);
        return static_cast<uint8_t*>(address);
    }

    uint8_t* MapFlexible(uint64_t length, uint64_t at = 0, int prot = RW) {
        void* address = reinterpret_cast<void*>(at);
        EXPECT_EQ(map_flexible(&address, length, prot, at ? GUEST_MAP_FIXED : 0), 0);
        return static_cast<uint8_t*>(address);
    }

    uint8_t* Reserve(uint64_t length, uint64_t at) {
        void* address = reinterpret_cast<void*>(at);
        EXPECT_EQ(reserve_range(&address, length, GUEST_MAP_FIXED, 0), 0);
        return static_cast<uint8_t*>(address);
    }

    std::vector<std::pair<int64_t, uint64_t>> allocated;
};

inline const void* At(uint64_t address) {
    return reinterpret_cast<const void*>(address);
}

// The host protection of the page at `address` as /proc/self/maps shows it ("rw-", "r--", "---").
inline std::string HostProt(const void* address) {
    const uint64_t where = reinterpret_cast<uint64_t>(address);
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    char line[512];
    // Also the answer when the maps file cannot be opened.
    std::string result = "unmapped";
    while (maps && std::fgets(line, sizeof(line), maps)) {
        unsigned long long start, end;
        char perms[8];
        // The end address is exclusive. The permission field has a fourth letter for private or
        // shared, which the 3-character copy drops.
        if (std::sscanf(line, "%llx-%llx %7s", &start, &end, perms) == 3 && start <= where && where < end) {
            result.assign(perms, 3);
            break;
        }
    }
    if (maps) std::fclose(maps);
    return result;
}

} // namespace memory_test
