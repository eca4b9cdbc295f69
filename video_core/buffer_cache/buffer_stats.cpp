/*
 * Sorts buffer traffic into counters per guest region and prints them as rates per second.
 * BeginRequest opens each lookup, may print and reset the previous interval, and feeds the reuse
 * histogram; AddStream and AddArena then add the traffic to the region of the start address. The
 * counters are shared without a lock, so calls must not overlap.
 */
#include "common/timer.h"
#include "video_core/buffer_cache/buffer_stats.h"

#include <cstdlib>

namespace VideoCore {

namespace {

// Ordinary keys are addresses shifted right by 28 and need at most 36 bits, so bit 40 never
// collides with them. It also sorts the hot regions last in the map.
constexpr u64 HOT_KEY_BIT = 1ull << 40;

// The histogram bucket of a reuse distance of `frames` (at least 1).
std::size_t ReuseBucket(u64 frames) {
    // Zero would wrap around in the subtraction; NoteReuse skips equal frames before calling.
    // Distance 3 gives bucket 2, 7 gives 4, 12 gives 5 and 17 gives 6.
    if (frames <= 4) {
        return frames - 1;
    }
    if (frames <= 8) {
        return 4;
    }
    return frames <= 16 ? 5 : 6;
}

// Inverse of RegionKey, down to the region's start: 0x1040123456 is keyed as 0x10401 plus the hot
// bit and comes back as 0x1040100000.
u64 RegionAddress(u64 key) {
    return (key & HOT_KEY_BIT) != 0 ? (key & ~HOT_KEY_BIT) << 20 : key << 28;
}

} // namespace

bool BufferStats::Enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ORVEX_BUFFER_STATS");
        return value != nullptr && value[0] == '1';
    }();
    return enabled;
}

u64 BufferStats::RegionKey(u64 address) {
    // The hot window is exactly one aligned 256 MiB region, so comparing the upper bits is a full
    // window test.
    if ((address >> 28) == (HOT_WINDOW_BEGIN >> 28)) {
        return (address >> 20) | HOT_KEY_BIT;
    }
    return address >> 28;
}

BufferStats::BufferStats(Clock clock_, std::FILE* out_)
    : clock{clock_}, out{out_}, last_print{Now()} {}

u64 BufferStats::Now() const {
    return clock != nullptr ? clock() : Common::SteadyNanoseconds();
}

void BufferStats::BeginRequest(u64 address, u64 size, u64 frame) {
    ++calls;
    // The clock is read only at every 4096th call, which keeps the usual path cheap.
    if (calls % PRINT_CALLS == 0) {
        const u64 now = Now();
        if (now - last_print >= PRINT_NANOSECONDS) {
            Print(now);
        }
    }
    if (address >= HOT_WINDOW_BEGIN && address < HOT_WINDOW_END) {
        NoteReuse(address, size, frame);
    }
}

void BufferStats::AddStream(u64 address, u64 size) {
    RegionCounters& counters = regions[RegionKey(address)];
    ++counters.stream_copies;
    counters.stream_bytes += size;
}

void BufferStats::AddArena(u64 address, u64 size, u64 uploaded_bytes) {
    RegionCounters& counters = regions[RegionKey(address)];
    ++counters.arena_requests;
    counters.arena_bytes += size;
    counters.uploaded_bytes += uploaded_bytes;
}

void BufferStats::NoteReuse(u64 address, u64 size, u64 frame) {
    const u64 first = address >> HOT_PAGE_BITS;
    // Uses the last byte, not the end, so a range ending on a page boundary does not touch the
    // next page. An empty request counts as its one page.
    const u64 last = (address + (size == 0 ? 0 : size - 1)) >> HOT_PAGE_BITS;
    for (u64 page = first; page <= last; ++page) {
        const auto [entry, inserted] = page_frames.try_emplace(page, frame);
        // Repeated use within a frame is not reuse. A page seen in frame 10 and next in frame 13
        // counts once, at distance 3.
        if (inserted || entry->second == frame) {
            continue;
        }
        ++reuse[ReuseBucket(frame - entry->second)];
        entry->second = frame;
    }
}

void BufferStats::Print(u64 now) {
    const double seconds = static_cast<double>(now - last_print) / 1e9;
    constexpr double MB = 1e6;
    std::fprintf(out,
                 "Buffer stats (%.1f s, per second): region, stream copies/bytes, arena bindings, "
                 "re-uploaded bytes\n",
                 seconds);
    std::fprintf(out,
                 "  hot window reuse distance in frames (1,2,3,4,5-8,9-16,17+): %llu %llu %llu %llu "
                 "%llu %llu %llu\n",
                 static_cast<unsigned long long>(reuse[0]), static_cast<unsigned long long>(reuse[1]),
                 static_cast<unsigned long long>(reuse[2]), static_cast<unsigned long long>(reuse[3]),
                 static_cast<unsigned long long>(reuse[4]), static_cast<unsigned long long>(reuse[5]),
                 static_cast<unsigned long long>(reuse[6]));
    for (const auto& [key, c] : regions) {
        const bool hot = (key & HOT_KEY_BIT) != 0;
        // Hides hot regions below 1 MB per second of streamed plus uploaded data: over 5 s, fewer
        // than 5,000,000 bytes.
        if (hot && static_cast<double>(c.stream_bytes + c.uploaded_bytes) < MB * seconds) {
            continue;
        }
        std::fprintf(out, "  %#012llx: %8.0f copies %8.2f MB, %8.0f arena %8.2f MB bound, %8.2f MB uploads\n",
                     static_cast<unsigned long long>(RegionAddress(key)),
                     static_cast<double>(c.stream_copies) / seconds,
                     static_cast<double>(c.stream_bytes) / MB / seconds,
                     static_cast<double>(c.arena_requests) / seconds,
                     static_cast<double>(c.arena_bytes) / MB / seconds,
                     static_cast<double>(c.uploaded_bytes) / MB / seconds);
    }
    std::fflush(out);
    // page_frames is kept, so a reuse that spans two reports still gets its true distance.
    regions.clear();
    reuse.fill(0);
    last_print = now;
}

} // namespace VideoCore
