/*
 * Serves descriptor sets from small per-layout caches that are refilled a batch at a time from the
 * current pool. When that pool runs out, `Commit` queues it with the current tick, switches to a
 * recycled or new pool, and empties the caches. Sets are not freed one by one; they come back only
 * when their whole pool is reset, which waits for the pool's tick. Cached sets therefore belong to
 * the current pool.
 */
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"

#include <vector>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

DescriptorHeap::DescriptorHeap(const Instance& instance, Scheduler& scheduler_,
                               std::span<const vk::DescriptorPoolSize> pool_sizes_,
                               u32 descriptor_heap_size_)
    : device{instance.GetDevice()}, scheduler{scheduler_},
      master_semaphore{scheduler_.GetMasterSemaphore()},
      descriptor_heap_size{descriptor_heap_size_}, pool_sizes{pool_sizes_} {
    descriptor_sets.max_load_factor(0.5f);
    CreateDescriptorPool();
}

DescriptorHeap::~DescriptorHeap() {
    std::vector<vk::DescriptorPool> pools{curr_pool};
    for (const PendingPool& pending : pending_pools) {
        pools.push_back(pending.pool);
    }
    // The current tick is the newest that may use any of them.
    scheduler.DeferRelease([device = device, pools = std::move(pools)] {
        for (const vk::DescriptorPool pool : pools) {
            device.destroyDescriptorPool(pool);
        }
    });
}

void DescriptorHeap::CreateDescriptorPool() {
    vk::DescriptorPoolCreateInfo pool_info{};
    pool_info.flags = vk::DescriptorPoolCreateFlagBits::eUpdateAfterBind;
    // Counts sets, not batches: the default of 1024 allows at most 32 batches of 32, fewer if a
    // descriptor type runs out first.
    pool_info.maxSets = descriptor_heap_size;
    pool_info.poolSizeCount = static_cast<u32>(pool_sizes.size());
    pool_info.pPoolSizes = pool_sizes.data();
    auto [result, pool] = device.createDescriptorPool(pool_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create descriptor pool: {}",
               vk::to_string(result));
    curr_pool = pool;
}

// Returns the result instead of asserting, since `Commit` treats an exhausted pool as a normal
// event. The call yields the whole batch or nothing.
vk::Result DescriptorHeap::AllocateBatch(vk::DescriptorSetLayout set_layout,
                                         std::array<vk::DescriptorSet, BATCH_SIZE>& sets) {
    std::array<vk::DescriptorSetLayout, BATCH_SIZE> layouts;
    layouts.fill(set_layout);
    vk::DescriptorSetAllocateInfo alloc_info{};
    alloc_info.descriptorPool = curr_pool;
    alloc_info.descriptorSetCount = BATCH_SIZE;
    alloc_info.pSetLayouts = layouts.data();
    return device.allocateDescriptorSets(&alloc_info, sets.data());
}

vk::DescriptorSet DescriptorHeap::KeepBatch(SetBatch& cache,
                                            const std::array<vk::DescriptorSet, BATCH_SIZE>& sets) {
    // Caches 31 of the 32 sets; the last goes straight to the caller and must not stay in the
    // cache, or it would be handed out twice.
    cache.assign(sets.begin(), sets.end() - 1);
    return sets.back();
}

vk::DescriptorSet DescriptorHeap::Commit(vk::DescriptorSetLayout set_layout) {
    auto it = descriptor_sets.find(set_layout);
    if (it == descriptor_sets.end()) {
        it = descriptor_sets.emplace(set_layout, SetBatch{}).first;
    }
    // `value()` is needed because the map's iterators give only const access through `second`.
    SetBatch& cache = it.value();
    if (!cache.empty()) {
        const vk::DescriptorSet set = cache.back();
        cache.pop_back();
        return set;
    }

    std::array<vk::DescriptorSet, BATCH_SIZE> sets;
    const vk::Result result = AllocateBatch(set_layout, sets);
    if (result == vk::Result::eSuccess) {
        return KeepBatch(cache, sets);
    }
    ASSERT_MSG(result == vk::Result::eErrorOutOfPoolMemory ||
                   result == vk::Result::eErrorFragmentedPool,
               "Unexpected error during descriptor set allocation: {}", vk::to_string(result));

    // The pool is exhausted: retire it, and take the oldest retired pool back if the GPU is done
    // with it, else a new one. Never waits.
    pending_pools.push_back({curr_pool, master_semaphore->CurrentTick()});
    // Pools are queued in the order they were retired, so the front has waited longest. If no
    // older pool is queued, the front is the one just retired, judged by the tick it was queued
    // with.
    if (!master_semaphore->IsFree(pending_pools.front().tick)) {
        CreateDescriptorPool();
    } else {
        curr_pool = pending_pools.front().pool;
        pending_pools.pop_front();
        // Through the C entry point: the C++ form drops the result.
        const auto reset_result = static_cast<vk::Result>(
            VULKAN_HPP_DEFAULT_DISPATCHER.vkResetDescriptorPool(device, curr_pool, 0));
        ASSERT_MSG(reset_result == vk::Result::eSuccess,
                   "Unexpected error resetting descriptor pool: {}", vk::to_string(reset_result));
    }
    // One retry is enough to decide: the pool is now empty, so a failure here is not a matter of
    // earlier allocations.
    const vk::Result retry = AllocateBatch(set_layout, sets);
    ASSERT_MSG(retry == vk::Result::eSuccess, "Unexpected error during descriptor set allocation {}",
               vk::to_string(retry));
    // Every cached set belonged to a retired pool.
    descriptor_sets.clear();
    // Looks the layout up again because the clear above destroyed the entry that `cache` refers
    // to.
    SetBatch& fresh = descriptor_sets[set_layout];
    return KeepBatch(fresh, sets);
}

} // namespace Vulkan
