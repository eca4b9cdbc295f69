// Where buffer traffic goes (ORVEX_BUFFER_STATS): stream copies, arena requests and re-uploads per
// region of guest memory, and how many frames pass before a page of the hot window is used again.
// Printed at most every 5 s, on the thread that drives the buffer cache.
#pragma once

#include <array>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "common/types.h"

namespace VideoCore {

class BufferStats {
public:
    // Steady-clock nanoseconds.
    using Clock = u64 (*)();

    static constexpr u64 HOT_WINDOW_BEGIN = 0x10'4000'0000;
    static constexpr u64 HOT_WINDOW_END = 0x10'5000'0000;
    static constexpr u64 PRINT_CALLS = 4096;
    static constexpr u64 PRINT_NANOSECONDS = 5'000'000'000;
    static constexpr u64 HOT_PAGE_BITS = 16;

    struct RegionCounters {
        u64 stream_copies = 0;
        u64 stream_bytes = 0;
        u64 arena_requests = 0;
        u64 arena_bytes = 0;
        u64 uploaded_bytes = 0;
    };

    // ORVEX_BUFFER_STATS begins with "1"; read once.
    static bool Enabled();

    // 1 MiB regions inside the hot window (bit 40 set), 256 MiB regions elsewhere.
    static u64 RegionKey(u64 address);

    explicit BufferStats(Clock clock = nullptr, std::FILE* out = stdout);

    // The start of one lookup of [address, address + size) in GPU frame `frame`: counts the call,
    // prints and resets at every 4096th call once 5 s have passed, and for a request in the hot
    // window notes the reuse distance of its pages.
    void BeginRequest(u64 address, u64 size, u64 frame);
    void AddStream(u64 address, u64 size);
    void AddArena(u64 address, u64 size, u64 uploaded_bytes);

    const std::map<u64, RegionCounters>& Regions() const {
        return regions;
    }
    // Distances 1, 2, 3, 4, 5-8, 9-16 and 17+ frames.
    const std::array<u64, 7>& ReuseHistogram() const {
        return reuse;
    }

private:
    u64 Now() const;
    void Print(u64 now);
    void NoteReuse(u64 address, u64 size, u64 frame);

    Clock clock;
    std::FILE* out;
    std::map<u64, RegionCounters> regions;
    std::unordered_map<u64, u64> page_frames;
    std::array<u64, 7> reuse{};
    u64 last_print;
    u64 calls = 0;
};

} // namespace VideoCore
