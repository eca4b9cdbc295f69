/*
 * Turns device limits into arena and block sizes, and carries out the sparse residency calls on a
 * Vulkan device. The size functions are pure arithmetic and keep no state. The device class
 * creates arena buffers without memory, hands out raw memory and binds the two together in one
 * queue submission; it tracks nothing it allocates, so its caller keeps the handles and frees
 * them.
 */
#include "video_core/buffer_cache/arena.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "common/assert.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace VideoCore {

namespace {

constexpr u32 MAX_SPARSE_ARENA_BITS = 32;
constexpr u32 MIN_SPARSE_ARENA_BITS = 30;
constexpr u64 MIN_SPARSE_BLOCK = 16ull << 10;

// log2 of the largest power of two no more than `value` (0 for 0).
u32 FloorLog2(u64 value) {
    return value == 0 ? 0 : static_cast<u32>(std::bit_width(value) - 1);
}

// Sparse arena buffers and memory on the device, bound on its sparse queue.
class VulkanSparseArenaDevice final : public SparseArenaDevice {
public:
    VulkanSparseArenaDevice(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_)
        : instance{instance_}, scheduler{scheduler_}, device{instance_.GetDevice()} {}

    // Queries by create info alone, so no buffer has to exist yet. The flags and usage must match
    // those of the arenas made later, or the alignment and memory types reported would describe
    // another kind of buffer.
    vk::MemoryRequirements ArenaRequirements(u64 size) override {
        vk::BufferCreateInfo buffer_info{};
        buffer_info.flags =
            vk::BufferCreateFlagBits::eSparseBinding | vk::BufferCreateFlagBits::eSparseResidency;
        buffer_info.size = size;
        buffer_info.usage = BUFFER_USAGE;
        buffer_info.sharingMode = vk::SharingMode::eExclusive;
        const vk::DeviceBufferMemoryRequirements query{&buffer_info};
        return device.getBufferMemoryRequirements(query).memoryRequirements;
    }

    std::unique_ptr<Buffer> CreateArena(u64 address, u64 size) override {
        return std::make_unique<Buffer>(instance, scheduler, address, size, MemoryType::Sparse, "");
    }

    u64 DeviceAddress(const Buffer& arena) override {
        return arena.BufferDeviceAddress();
    }

    vk::DeviceMemory Allocate(u64 size, u32 memory_type) override {
        const auto [result, memory] = device.allocateMemory(vk::MemoryAllocateInfo{size, memory_type});
        ASSERT_MSG(result == vk::Result::eSuccess, "vk::Result={}", vk::to_string(result));
        return memory;
    }

    void Free(vk::DeviceMemory memory) override {
        device.freeMemory(memory);
    }

    // The infos hold pointers into `binds`, and the submit info points at `value` and `semaphore`,
    // so all of them must stay in place until bindSparse returns. No fence is passed: completion
    // shows only as the timeline semaphore reaching `value`.
    vk::Result BindSparse(std::span<const ArenaBinds> binds, vk::Semaphore semaphore,
                          u64 value) override {
        std::vector<vk::SparseBufferMemoryBindInfo> infos;
        infos.reserve(binds.size());
        for (const ArenaBinds& entry : binds) {
            infos.push_back({entry.arena->Handle(), static_cast<u32>(entry.binds.size()),
                             entry.binds.data()});
        }
        const vk::TimelineSemaphoreSubmitInfo timeline{0, nullptr, 1, &value};
        vk::BindSparseInfo info{};
        info.pNext = &timeline;
        info.bufferBindCount = static_cast<u32>(infos.size());
        info.pBufferBinds = infos.data();
        info.signalSemaphoreCount = 1;
        info.pSignalSemaphores = &semaphore;
        return instance.GetSparseQueue().bindSparse(1, &info, vk::Fence{});
    }

private:
    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    vk::Device device;
};

} // namespace

// `2ull << bits` is the size of two joined arenas. A limit of 8 GiB keeps 32 bits; a limit of 4
// GiB fails at 32 (8 GiB) and stops at 31, where two arenas are exactly 4 GiB.
SparseArenaSize SparseArenaBits(u64 max_buffer_size) {
    u32 bits = MAX_SPARSE_ARENA_BITS;
    while ((2ull << bits) > max_buffer_size && bits > MIN_SPARSE_ARENA_BITS) {
        --bits;
    }
    return {bits, bits != MAX_SPARSE_ARENA_BITS};
}

u64 SparseBlockSize(u64 alignment) {
    // An alignment of 0 counts as 1, which keeps the division below defined.
    const u64 unit = std::max<u64>(alignment, 1);
    const u64 wanted = std::max(unit, MIN_SPARSE_BLOCK);
    // Rounds up to a multiple of the alignment: 256 bytes gives 16 KiB and 64 KiB gives 64 KiB.
    // Callers take the log2 of the result, hence the power of two check.
    const u64 size = (wanted + unit - 1) / unit * unit;
    ASSERT_MSG(std::has_single_bit(size), "Sparse block size {} is not a power of 2", size);
    return size;
}

// With a budget of 6 GiB an eighth is 768 MiB, which gives 29 bits (512 MiB arenas).
u32 OrdinaryArenaBits(u64 budget, u64 max_allocation, u32 sparse_arena_bits) {
    u32 bits = std::min(FloorLog2(budget / 8), sparse_arena_bits);
    // Below 2 the log2 is 0 and subtracting 1 would wrap around, so such a limit is ignored.
    if (max_allocation >= 2) {
        bits = std::min(bits, FloorLog2(max_allocation) - 1);
    }
    return std::max(bits, MIN_ORDINARY_ARENA_BITS);
}

bool SparseArenasAvailable(bool sparse_queue, bool sparse_binding, bool sparse_residency_buffer) {
    return sparse_queue && sparse_binding && sparse_residency_buffer;
}

std::unique_ptr<SparseArenaDevice> MakeSparseArenaDevice(const Vulkan::Instance& instance,
                                                         Vulkan::Scheduler& scheduler) {
    return std::make_unique<VulkanSparseArenaDevice>(instance, scheduler);
}

} // namespace VideoCore
