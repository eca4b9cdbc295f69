// Descriptor sets recycled by tick: sets are allocated per layout in batches from one current
// descriptor pool; an exhausted pool is retired with the current tick and reset for reuse once that
// tick has completed.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <span>

#include <boost/container/static_vector.hpp>
#include <tsl/robin_map.h>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Scheduler;
class Semaphore;

// The pool sizes of the pipeline cache's heap.
inline constexpr std::array<vk::DescriptorPoolSize, 5> DescriptorHeapSizes{{
    {vk::DescriptorType::eUniformBuffer, 512},
    {vk::DescriptorType::eStorageBuffer, 8192},
    {vk::DescriptorType::eSampledImage, 8192},
    {vk::DescriptorType::eStorageImage, 1024},
    {vk::DescriptorType::eSampler, 1024},
}};

class DescriptorHeap {
public:
    static constexpr u32 BATCH_SIZE = 32;

    // Sets are used in the ticks of `scheduler`. `pool_sizes` is kept by reference and must outlive
    // the heap.
    explicit DescriptorHeap(const Instance& instance, Scheduler& scheduler,
                            std::span<const vk::DescriptorPoolSize> pool_sizes,
                            u32 descriptor_heap_size = 1024);
    // The pools go through the scheduler's deferred releases: recorded work may still use their
    // sets.
    ~DescriptorHeap();

    DescriptorHeap(const DescriptorHeap&) = delete;
    DescriptorHeap& operator=(const DescriptorHeap&) = delete;

    // A set of `set_layout`, valid for use in the current tick.
    vk::DescriptorSet Commit(vk::DescriptorSetLayout set_layout);

    vk::DescriptorPool CurrentPool() const {
        return curr_pool;
    }
    std::size_t PendingPoolCount() const {
        return pending_pools.size();
    }

private:
    struct PendingPool {
        vk::DescriptorPool pool;
        u64 tick = 0;
    };
    using SetBatch = boost::container::static_vector<vk::DescriptorSet, BATCH_SIZE>;
    struct LayoutHash {
        std::size_t operator()(vk::DescriptorSetLayout layout) const {
            return std::hash<VkDescriptorSetLayout>{}(static_cast<VkDescriptorSetLayout>(layout));
        }
    };

    void CreateDescriptorPool();
    vk::Result AllocateBatch(vk::DescriptorSetLayout set_layout,
                             std::array<vk::DescriptorSet, BATCH_SIZE>& sets);
    vk::DescriptorSet KeepBatch(SetBatch& cache,
                                const std::array<vk::DescriptorSet, BATCH_SIZE>& sets);

    vk::Device device;
    Scheduler& scheduler;
    Semaphore* master_semaphore;
    u32 descriptor_heap_size;
    std::span<const vk::DescriptorPoolSize> pool_sizes;
    vk::DescriptorPool curr_pool;
    std::deque<PendingPool> pending_pools;
    tsl::robin_map<vk::DescriptorSetLayout, SetBatch, LayoutHash> descriptor_sets;
};

} // namespace Vulkan
