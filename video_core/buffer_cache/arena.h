// The arenas that mirror the GPU-visible guest space, 2^40 bytes: how large arenas and blocks are,
// the backings that hold the memory of resident blocks, and the device calls of the sparse
// residency path. An arena buffer either gets device memory bound block by block (sparse binding),
// or, on devices without it, is an ordinary buffer with one allocation of its whole size.
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "video_core/buffer_cache/interval_list.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class Buffer;

inline constexpr u32 GUEST_ADDRESS_BITS = 40;
inline constexpr u64 GUEST_ADDRESS_LIMIT = 1ull << GUEST_ADDRESS_BITS;

// Sizes of the arenas and of the blocks they are made resident in.
struct ArenaGeometry {
    u32 arena_bits = 32;
    u32 block_bits = 16;

    u64 ArenaSize() const {
        return 1ull << arena_bits;
    }
    u64 NumArenas() const {
        return 1ull << (GUEST_ADDRESS_BITS - arena_bits);
    }
    u64 BlockSize() const {
        return 1ull << block_bits;
    }
    u64 BlocksPerArena() const {
        return 1ull << (arena_bits - block_bits);
    }
    u32 ArenaBlockShift() const {
        return arena_bits - block_bits;
    }
    // Blocks of the whole guest space: page-table entries and fault bits.
    u64 NumBlocks() const {
        return 1ull << (GUEST_ADDRESS_BITS - block_bits);
    }
};

// Sparse arenas start at 4 GiB and halve while a buffer of two would exceed the device's limit,
// down to 1 GiB whatever the limit. `reduced` when they are smaller than 4 GiB.
struct SparseArenaSize {
    u32 arena_bits;
    bool reduced;
};
SparseArenaSize SparseArenaBits(u64 max_buffer_size);

// The block size for a sparse alignment: the larger of the alignment and 16 KiB, a multiple of the
// alignment. A size that is no power of two stops the process.
u64 SparseBlockSize(u64 alignment);

// Blocks of ordinary arenas: 64 KiB (a page table of 128 MiB, fault bits of 2 MiB).
inline constexpr u32 ORDINARY_BLOCK_BITS = 16;
inline constexpr u32 MIN_ORDINARY_ARENA_BITS = 26;

// Ordinary arenas: the largest power of two no more than an eighth of the device budget, so that
// several arenas fit it, and no more than half an allocation (a request may join two arenas into
// one buffer); within 64 MiB and the sparse arena size.
u32 OrdinaryArenaBits(u64 budget, u64 max_allocation, u32 sparse_arena_bits);

// The sparse path needs the sparseBinding and sparseResidencyBuffer features and a queue that
// binds sparse memory.
bool SparseArenasAvailable(bool sparse_queue, bool sparse_binding, bool sparse_residency_buffer);

// The memory behind resident blocks [begin, end): block numbers count from guest address 0, and
// `offset` is the byte offset of `begin`'s memory in `memory`.
struct Backing {
    u64 begin = 0;
    u64 end = 0;
    vk::DeviceMemory memory;
    u64 offset = 0;

    bool operator==(const Backing&) const = default;
};

// A backing cut at its front keeps its memory; its offset moves by the bytes cut off. Touching
// backings join when their memory continues.
template <>
struct IntervalTraits<Backing> {
    static void MoveBegin(Backing& entry, u64 begin, u32 block_bits) {
        entry.offset += (begin - entry.begin) << block_bits;
        entry.begin = begin;
    }
    static bool Joins(const Backing& first, const Backing& second, u32 block_bits) {
        return first.memory == second.memory &&
               first.offset + ((first.end - first.begin) << block_bits) == second.offset;
    }
};

// One bit per block of the guest space, set once the block is resident: residency is tested
// without searching the backings.
class ResidentBlocks {
public:
    void Reset(u64 num_blocks) {
        words.assign((num_blocks + 63) / 64, 0);
    }
    // Blocks [begin, end).
    void Set(u64 begin, u64 end) {
        ForEachWord(words, begin, end, [](u64& word, u64 mask) {
            word |= mask;
            return true;
        });
    }
    bool AllSet(u64 begin, u64 end) const {
        return ForEachWord(words, begin, end,
                           [](const u64& word, u64 mask) { return (word & mask) == mask; });
    }
    bool IsSet(u64 block) const {
        return (words[block / 64] >> (block % 64)) & 1;
    }

private:
    // Calls `func(word, mask of the blocks in it)` for each word [begin, end) touches, while it
    // answers true; false when one answered false.
    template <typename Words, typename Func>
    static bool ForEachWord(Words& words, u64 begin, u64 end, Func&& func) {
        for (u64 at = begin; at < end;) {
            const u64 word_end = std::min((at | 63) + 1, end);
            const u64 width = word_end - at;
            const u64 mask = (width == 64 ? ~u64{0} : (u64{1} << width) - 1) << (at % 64);
            if (!func(words[at / 64], mask)) {
                return false;
            }
            at = word_end;
        }
        return true;
    }

    std::vector<u64> words;
};

// Sparse binds recorded for one arena buffer and not yet submitted.
struct ArenaBinds {
    Buffer* arena = nullptr;
    boost::container::small_vector<vk::SparseMemoryBind, 32> binds;
};

// The device calls of the sparse residency path.
class SparseArenaDevice {
public:
    virtual ~SparseArenaDevice() = default;

    // What a sparse arena buffer of `size` bytes needs of its memory.
    virtual vk::MemoryRequirements ArenaRequirements(u64 size) = 0;
    // A sparse arena buffer mirroring [address, address + size), with no memory bound.
    virtual std::unique_ptr<Buffer> CreateArena(u64 address, u64 size) = 0;
    virtual u64 DeviceAddress(const Buffer& arena) = 0;
    // Memory for resident blocks; a failure stops the process.
    virtual vk::DeviceMemory Allocate(u64 size, u32 memory_type) = 0;
    virtual void Free(vk::DeviceMemory memory) = 0;
    // One sparse-bind submission of every arena's binds, signalling `semaphore` with `value`.
    virtual vk::Result BindSparse(std::span<const ArenaBinds> binds, vk::Semaphore semaphore,
                                  u64 value) = 0;
};

// The device's own sparse binding, on its sparse queue.
std::unique_ptr<SparseArenaDevice> MakeSparseArenaDevice(const Vulkan::Instance& instance,
                                                         Vulkan::Scheduler& scheduler);

} // namespace VideoCore
