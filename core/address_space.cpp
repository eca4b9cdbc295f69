/*
 * Passes protection changes for guest memory to the runtime core and reports the console range as
 * usable. Protect updates the shared statistics counters around the runtime call, with relaxed
 * atomics because they order no other data.
 */
#include "core/address_space.h"

#include <chrono>

#include "common/orvex_stats.h"
#include "runtime/core_services.h"

namespace Core {

namespace {

constexpr u64 kHostPage = 4096;

} // namespace

bool AddressSpace::Protect(u64 address, u64 size, MemoryPermission permission) {
    // Rounds up: 4097 bytes count as 2 pages and 0 bytes as none. This figure feeds only the
    // counters; the runtime gets the size unrounded.
    const u64 pages = (size + kHostPage - 1) / kHostPage;
    OrvexStats::protect_calls.fetch_add(1, std::memory_order_relaxed);
    OrvexStats::protect_pages.fetch_add(pages, std::memory_order_relaxed);
    const bool allow_write = True(permission, MemoryPermission::Write);
    // A change that leaves no write access is counted a second time as a revocation.
    if (!allow_write) {
        OrvexStats::protect_revoke_calls.fetch_add(1, std::memory_order_relaxed);
        OrvexStats::protect_revoke_pages.fetch_add(pages, std::memory_order_relaxed);
    }
    // The clock is read only when statistics are enabled, which spares the normal path its cost.
    const auto start = OrvexStats::enabled ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    const int result =
        runtime_memory_gpu_protect(address, size, True(permission, MemoryPermission::Read), allow_write);
    if (OrvexStats::enabled) {
        const auto spent = std::chrono::steady_clock::now() - start;
        OrvexStats::t_protect.fetch_add(
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
            std::memory_order_relaxed);
    }
    return result == 0;
}

boost::icl::interval_set<u64> AddressSpace::GetUsableRegions() const {
    boost::icl::interval_set<u64> regions;
    // Half open: CONSOLE_RANGE_END itself is not usable.
    regions.insert(boost::icl::interval<u64>::right_open(CONSOLE_RANGE_START, CONSOLE_RANGE_END));
    return regions;
}

} // namespace Core
