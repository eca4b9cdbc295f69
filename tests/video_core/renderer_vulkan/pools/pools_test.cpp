// Command pools and descriptor heaps recycled by tick, on the software driver.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "video_core/renderer_vulkan/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/vk_resource_pool.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using SchedulerTest::SharedInstance;

// Completes `tick` from the host, as the GPU would by signalling the timeline semaphore.
void SignalFromHost(Vulkan::Semaphore& semaphore, u64 tick) {
    vk::SemaphoreSignalInfo signal_info{};
    signal_info.semaphore = semaphore.Handle();
    signal_info.value = tick;
    ASSERT_EQ(SharedInstance().GetDevice().signalSemaphore(signal_info), vk::Result::eSuccess);
}

TEST(CommandPool, GrowsByFourWhileTheFirstSlotIsBusy) {
    Vulkan::Semaphore semaphore{SharedInstance()};
    Vulkan::CommandPool pool{SharedInstance(), &semaphore};
    std::vector<vk::CommandBuffer> first;
    for (int i = 0; i < 4; ++i) {
        first.push_back(pool.Commit());
    }
    EXPECT_EQ(std::set<vk::CommandBuffer>(first.begin(), first.end()).size(), 4u);

    // Slot 0 was stamped with tick 1, which has not completed: the pool grows to 8 and hands out
    // slot 4, then 5, 6, 7.
    std::vector<vk::CommandBuffer> second;
    for (int i = 0; i < 4; ++i) {
        second.push_back(pool.Commit());
    }
    std::set<vk::CommandBuffer> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    EXPECT_EQ(all.size(), 8u);
}

TEST(CommandPool, ReusesTheFirstSlotOnceItsTickCompleted) {
    Vulkan::Semaphore semaphore{SharedInstance()};
    Vulkan::CommandPool pool{SharedInstance(), &semaphore};
    std::vector<vk::CommandBuffer> first;
    for (int i = 0; i < 4; ++i) {
        first.push_back(pool.Commit());
    }
    // Tick 1 is submitted and completes; the cached counter still says 0, so the pool refreshes it.
    EXPECT_EQ(semaphore.NextTick(), 1u);
    SignalFromHost(semaphore, 1);
    EXPECT_EQ(semaphore.KnownGpuTick(), 0u);
    EXPECT_EQ(pool.Commit(), first[0]);
    EXPECT_EQ(semaphore.KnownGpuTick(), 1u);
    // Round robin: the next free slot after the one handed out last.
    EXPECT_EQ(pool.Commit(), first[1]);
    // Slots 0 and 1 now carry tick 2, slots 2 and 3 are free.
    EXPECT_EQ(pool.Commit(), first[2]);
    EXPECT_EQ(pool.Commit(), first[3]);
    const vk::CommandBuffer grown = pool.Commit();
    EXPECT_EQ(std::count(first.begin(), first.end(), grown), 0);
}

// The software driver hands out descriptor sets beyond a pool's maximum set count, which Vulkan
// allows; other drivers fail with out-of-pool-memory. The tests put a strict driver's set count in
// front of the dispatcher's pool calls.
class StrictPools {
public:
    StrictPools() {
        // The device's entry points are loaded when the instance is made: patch them after that.
        SharedInstance();
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        create = d.vkCreateDescriptorPool;
        destroy = d.vkDestroyDescriptorPool;
        reset = d.vkResetDescriptorPool;
        allocate = d.vkAllocateDescriptorSets;
        d.vkCreateDescriptorPool = &Create;
        d.vkDestroyDescriptorPool = &Destroy;
        d.vkResetDescriptorPool = &Reset;
        d.vkAllocateDescriptorSets = &Allocate;
    }
    ~StrictPools() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        d.vkCreateDescriptorPool = create;
        d.vkDestroyDescriptorPool = destroy;
        d.vkResetDescriptorPool = reset;
        d.vkAllocateDescriptorSets = allocate;
        pools.clear();
    }

private:
    struct Count {
        u32 max_sets = 0;
        u32 used = 0;
    };

    static VKAPI_ATTR VkResult VKAPI_CALL Create(VkDevice device,
                                                 const VkDescriptorPoolCreateInfo* info,
                                                 const VkAllocationCallbacks* callbacks,
                                                 VkDescriptorPool* pool) {
        const VkResult result = create(device, info, callbacks, pool);
        if (result == VK_SUCCESS) {
            pools[*pool] = Count{info->maxSets, 0};
        }
        return result;
    }
    static VKAPI_ATTR void VKAPI_CALL Destroy(VkDevice device, VkDescriptorPool pool,
                                              const VkAllocationCallbacks* callbacks) {
        pools.erase(pool);
        destroy(device, pool, callbacks);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL Reset(VkDevice device, VkDescriptorPool pool,
                                                VkDescriptorPoolResetFlags flags) {
        pools[pool].used = 0;
        ++resets;
        return reset(device, pool, flags);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL Allocate(VkDevice device,
                                                   const VkDescriptorSetAllocateInfo* info,
                                                   VkDescriptorSet* sets) {
        Count& count = pools[info->descriptorPool];
        if (count.used + info->descriptorSetCount > count.max_sets) {
            return VK_ERROR_OUT_OF_POOL_MEMORY;
        }
        count.used += info->descriptorSetCount;
        return allocate(device, info, sets);
    }

    static inline PFN_vkCreateDescriptorPool create = nullptr;
    static inline PFN_vkDestroyDescriptorPool destroy = nullptr;
    static inline PFN_vkResetDescriptorPool reset = nullptr;
    static inline PFN_vkAllocateDescriptorSets allocate = nullptr;
    static inline std::map<VkDescriptorPool, Count> pools;

public:
    static inline u32 resets = 0;
    static std::size_t LivePools() {
        return pools.size();
    }
};

// A descriptor set layout with one uniform buffer, and heaps over small pools.
class DescriptorHeapTest : public ::testing::Test {
protected:
    DescriptorHeapTest() {
        for (vk::DescriptorSetLayout& layout : layouts) {
            vk::DescriptorSetLayoutBinding binding{0, vk::DescriptorType::eUniformBuffer, 1,
                                                   vk::ShaderStageFlagBits::eCompute};
            vk::DescriptorSetLayoutCreateInfo layout_info{};
            layout_info.bindingCount = 1;
            layout_info.pBindings = &binding;
            layout = Vulkan::Check(device.createDescriptorSetLayout(layout_info));
        }
    }
    ~DescriptorHeapTest() override {
        for (vk::DescriptorSetLayout layout : layouts) {
            device.destroyDescriptorSetLayout(layout);
        }
    }

    StrictPools strict_pools;
    const vk::Device device = SharedInstance().GetDevice();
    Vulkan::Scheduler scheduler{SharedInstance()};
    std::array<vk::DescriptorSetLayout, 2> layouts{};
    // Room for exactly one batch of 32 sets per pool.
    static constexpr std::array<vk::DescriptorPoolSize, 1> ONE_BATCH{
        {{vk::DescriptorType::eUniformBuffer, 32}}};
};

TEST_F(DescriptorHeapTest, NewLayoutAllocatesABatchAndKeepsTheRest) {
    Vulkan::DescriptorHeap heap{SharedInstance(), scheduler, Vulkan::DescriptorHeapSizes};
    const vk::DescriptorPool pool = heap.CurrentPool();
    std::set<vk::DescriptorSet> sets;
    for (u32 i = 0; i < 3 * Vulkan::DescriptorHeap::BATCH_SIZE; ++i) {
        sets.insert(heap.Commit(layouts[i % 2]));
    }
    EXPECT_EQ(sets.size(), 3 * Vulkan::DescriptorHeap::BATCH_SIZE);
    EXPECT_EQ(heap.CurrentPool(), pool);
    EXPECT_EQ(heap.PendingPoolCount(), 0u);
}

TEST_F(DescriptorHeapTest, ExhaustedPoolsAreRetiredAndReusedOnceComplete) {
    Vulkan::DescriptorHeap heap{SharedInstance(), scheduler, ONE_BATCH, 32};
    const vk::DescriptorPool first = heap.CurrentPool();
    for (u32 i = 0; i < 32; ++i) {
        heap.Commit(layouts[0]);
    }
    ASSERT_EQ(heap.CurrentPool(), first);

    // Exhausted while tick 1 is pending: a second pool, then a third rather than a wait.
    heap.Commit(layouts[0]);
    const vk::DescriptorPool second = heap.CurrentPool();
    EXPECT_NE(second, first);
    EXPECT_EQ(heap.PendingPoolCount(), 1u);
    for (u32 i = 0; i < 32; ++i) {
        heap.Commit(layouts[0]);
    }
    const vk::DescriptorPool third = heap.CurrentPool();
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
    EXPECT_EQ(heap.PendingPoolCount(), 2u);

    // Once tick 1 has completed the oldest retired pool is reset and taken back.
    scheduler.Finish();
    const u32 resets = StrictPools::resets;
    for (u32 i = 0; i < 32; ++i) {
        heap.Commit(layouts[0]);
    }
    EXPECT_EQ(heap.CurrentPool(), first);
    EXPECT_EQ(heap.PendingPoolCount(), 2u);
    EXPECT_EQ(StrictPools::resets, resets + 1);
}

TEST_F(DescriptorHeapTest, CachedSetsOfOtherLayoutsGoWithTheRetiredPool) {
    Vulkan::DescriptorHeap heap{SharedInstance(), scheduler, ONE_BATCH, 32};
    // Each pool holds one batch: every commit of the other layout finds its cached sets dropped by
    // the last switch and allocates a fresh batch, which switches pools again.
    for (u32 i = 0; i < 4; ++i) {
        heap.Commit(layouts[i % 2]);
        EXPECT_EQ(heap.PendingPoolCount(), i) << "commit " << i;
    }
    // The batch of the last switch stays cached.
    for (u32 i = 0; i < 31; ++i) {
        heap.Commit(layouts[1]);
    }
    EXPECT_EQ(heap.PendingPoolCount(), 3u);
}

// Destroyed right after the submission that binds one of its sets, the heap leaves its pools, the
// current and the retired one, until the GPU has completed: no "in use" message.
TEST_F(DescriptorHeapTest, PoolsOutliveTheHeapUntilTheGpuIsDone) {
    vk::PipelineLayoutCreateInfo layout_info{};
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &layouts[0];
    const vk::PipelineLayout pipeline_layout =
        Vulkan::Check(device.createPipelineLayout(layout_info));
    const std::size_t before = StrictPools::LivePools();
    {
        Vulkan::DescriptorHeap heap{SharedInstance(), scheduler, ONE_BATCH, 32};
        for (u32 i = 0; i < 32; ++i) {
            heap.Commit(layouts[0]);
        }
        const vk::DescriptorSet set = heap.Commit(layouts[0]);
        ASSERT_EQ(heap.PendingPoolCount(), 1u);
        scheduler.Record([=](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindDescriptorSets(vk::PipelineBindPoint::eCompute, pipeline_layout, 0, set, {});
        });
        scheduler.Flush();
    }
    EXPECT_EQ(StrictPools::LivePools(), before + 2) << "destroyed while the GPU may still use them";
    scheduler.Finish();
    scheduler.PopPendingOperations();
    EXPECT_EQ(StrictPools::LivePools(), before);
    device.destroyPipelineLayout(pipeline_layout);
}

} // namespace
