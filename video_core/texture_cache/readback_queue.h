// Deferred image readbacks: the bounded FIFO of downloads still in flight, each with the guest range
// it lands in and the tick after which its staging memory holds the GPU's bytes, and the per-caller
// statistics of the requests to resolve them.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <optional>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_staging_buffer_pool.h"
#include "video_core/texture_cache/texture_cache_interface.h"

namespace VideoCore {

// The name the readback profile prints for a source; values past the last source are "unknown".
const char* ReadbackSourceLabel(ReadbackSource source);

class ReadbackQueue {
public:
    static constexpr std::size_t MAX_ENTRIES = 64;
    static constexpr u64 MAX_PENDING_BYTES = 64ull << 20;
    static constexpr u64 GUARD_PAGE = 4096;

    struct Entry {
        u64 address = 0;
        u64 size = 0;
        // The bytes are valid once the scheduler's completed tick reaches it.
        u64 tick = 0;
        Vulkan::StagingBufferRef staging{};
        // Cleared when cancelled: its bytes then never reach guest memory.
        bool active = true;
        bool guarded = true;

        // Whether the guarded pages of the entry meet [address, address + size).
        bool Touches(u64 request_address, u64 request_size) const;
        // Whether the downloaded bytes themselves meet the range.
        bool OverlapsBytes(u64 request_address, u64 request_size) const;
    };

    // Whether a download of `size` more bytes must wait for the queue to drain first.
    bool MustDrainFor(u64 size) const {
        return entries.size() >= MAX_ENTRIES || size > MAX_PENDING_BYTES ||
               pending_bytes + size > MAX_PENDING_BYTES;
    }
    // The tick of the last active, guarded entry touching the range.
    std::optional<u64> LastGuardedTick(u64 address, u64 size) const;

    void Push(const Entry& entry) {
        entries.push_back(entry);
        pending_bytes += entry.size;
    }
    void Pop() {
        pending_bytes -= entries.front().size;
        entries.pop_front();
    }
    Entry& Front() {
        return entries.front();
    }
    bool Empty() const {
        return entries.empty();
    }
    std::size_t Size() const {
        return entries.size();
    }
    // Bytes of every queued entry, cancelled ones included.
    u64 PendingBytes() const {
        return pending_bytes;
    }

    auto begin() {
        return entries.begin();
    }
    auto end() {
        return entries.end();
    }
    auto begin() const {
        return entries.begin();
    }
    auto end() const {
        return entries.end();
    }

private:
    std::deque<Entry> entries;
    u64 pending_bytes = 0;
};

// Resolve requests per source while the performance diagnostics are on. Rows change with atomic
// operations from any thread that resolves; the report reads and clears them on the GPU thread.
class ReadbackSourceStats {
public:
    static constexpr std::size_t NUM_SOURCES = 11;

    struct Row {
        std::atomic<u64> hits{0};
        std::atomic<u64> waits{0};
        std::atomic<u64> wait_ns{0};
        std::atomic<u64> max_wait_ns{0};
        std::atomic<u64> bytes{0};
    };

    // The row a source counts in: values past the last source count in row 0.
    static std::size_t Index(ReadbackSource source);

    // One resolve of `bytes`; `waited` when the GPU had not yet completed the copy it needed.
    void Note(ReadbackSource source, u64 bytes, bool waited, u64 wait_ns);
    // One line per source with hits, then every row is zeroed.
    void Report(std::FILE* out);

    const Row& RowOf(ReadbackSource source) const {
        return rows[Index(source)];
    }

private:
    std::array<Row, NUM_SOURCES> rows{};
};

} // namespace VideoCore
