// The GPU side's view of guest memory: the rasterizer's hooks into the runtime core's mapping
// changes, and copies into and out of guest memory that go around the page protection the GPU side
// sets for its tracking.
#pragma once

#include <atomic>

#include "common/types.h"
#include "core/address_space.h"

namespace VideoCore {
class RasterizerInterface;
}

namespace Core {

class MemoryManager {
public:
    // Binds the rasterizer and installs the runtime core's map, unmap and invalidate hooks; every
    // existing mapping is reported through the map hook before this returns. Null unbinds it and
    // returns once no call that may still use the old one is running.
    void SetRasterizer(VideoCore::RasterizerInterface* rasterizer);

    // Calls `call` with the bound rasterizer, if any; an unbind waits for it to return.
    template <typename Call>
    void WithRasterizer(Call&& call) {
        calls_in_flight.fetch_add(1);
        if (VideoCore::RasterizerInterface* const bound = rasterizer.load()) {
            call(*bound);
        }
        calls_in_flight.fetch_sub(1);
    }

    // The CPU wrote the range: the rasterizer refreshes what it holds of it. Nothing without one.
    void InvalidateMemory(u64 address, u64 size);

    // How many bytes from `address` are contiguously mapped, at most `size`.
    u64 ClampRangeSize(u64 address, u64 size);

    // Whether the guest mapped every byte of the range so that it may be written (`write`) or
    // read; GPU tracking's lower protection does not count.
    static bool GuestAllows(u64 address, u64 size, bool write);

    // Copies guest memory into `destination` through the runtime's own view of it, so protected
    // pages do not fault; unmapped parts read as zeros. Large copies are spread over the copy pool.
    void CopySparseMemory(u64 source, u8* destination, u64 size);

    // Writes guest memory through the runtime's own view of it, so tracked pages do not fault.
    // False when part of the range is not backed (the bytes before it are written).
    bool TryWriteBacking(void* address, const void* data, u64 size);

    AddressSpace& GetAddressSpace() {
        return address_space;
    }

    VideoCore::RasterizerInterface* Rasterizer() const {
        return rasterizer.load(std::memory_order_acquire);
    }

private:
    std::atomic<VideoCore::RasterizerInterface*> rasterizer{nullptr};
    std::atomic<u32> calls_in_flight{0};
    AddressSpace address_space;
};

// Copies of this size and more are split for the copy pool, in chunks of kSparseCopyChunk bytes.
inline constexpr u64 kSparseCopySplit = 2ull << 20;
inline constexpr u64 kSparseCopyChunk = 512ull << 10;

// Pieces a sparse copy of `size` bytes runs as: 1 (one walk on the caller) below the split size or
// without the pool.
u64 SparseCopyChunks(u64 size, bool pool_enabled);

} // namespace Core
