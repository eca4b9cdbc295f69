/*
 * Hands out slot indices whose last use the GPU has finished, and grows when none is left. Commit
 * takes an index from CommitResource, which compares each slot's stored tick with the semaphore's
 * known GPU tick and falls back to ManageOverflow, which in turn calls the subclass's Allocate for
 * the new range. The tick array and the command buffer array therefore grow in step and share one
 * index.
 */
#include "video_core/renderer_vulkan/vk_resource_pool.h"

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

ResourcePool::ResourcePool(Semaphore* master_semaphore_, u64 grow_step_)
    : master_semaphore{master_semaphore_}, grow_step{grow_step_} {}

// Leaves `found` untouched on failure, and an empty range such as [0, 0) simply fails.
bool ResourcePool::FindFree(u64 begin, u64 end, u64 gpu_tick, u64& found) const {
    for (u64 i = begin; i < end; ++i) {
        if (ticks[i] <= gpu_tick) {
            found = i;
            return true;
        }
    }
    return false;
}

u64 ResourcePool::CommitResource() {
    const u64 size = ticks.size();
    u64 found = 0;
    // The cached counter first; only when nothing is free by it is the driver asked.
    bool free = FindFree(hint, size, master_semaphore->KnownGpuTick(), found);
    if (!free) {
        master_semaphore->Refresh();
        const u64 gpu_tick = master_semaphore->KnownGpuTick();
        // The second search wraps round to the slots before the hint, which the first attempt did
        // not look at.
        free = FindFree(hint, size, gpu_tick, found) || FindFree(0, hint, gpu_tick, found);
    }
    if (!free) {
        found = ManageOverflow();
    }
    ticks[found] = master_semaphore->CurrentTick();
    // The search resumes after this slot, where the oldest ticks tend to be. The size is read
    // again because the pool may have just grown.
    hint = (found + 1) % ticks.size();
    return found;
}

u64 ResourcePool::ManageOverflow() {
    const u64 old_size = ticks.size();
    // Tick 0 makes the new slots free at once. With 4 busy slots and a step of 4, slot 4 is
    // returned and 5 to 7 wait for later calls.
    ticks.resize(old_size + grow_step, 0);
    Allocate(old_size, old_size + grow_step);
    return old_size;
}

CommandPool::CommandPool(const Instance& instance_, Semaphore* master_semaphore_)
    : ResourcePool{master_semaphore_, GROW_STEP}, instance{instance_} {
    vk::CommandPoolCreateInfo pool_info{};
    // Slots are begun again without a pool-wide reset, which Vulkan allows only with
    // eResetCommandBuffer.
    pool_info.flags = vk::CommandPoolCreateFlagBits::eTransient |
                      vk::CommandPoolCreateFlagBits::eResetCommandBuffer;
    pool_info.queueFamilyIndex = instance.GetQueueFamilyIndex();
    auto [result, pool] = instance.GetDevice().createCommandPoolUnique(pool_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create command pool: {}",
               vk::to_string(result));
    cmd_pool = std::move(pool);
    SetObjectName(instance.GetDevice(), *cmd_pool, "CommandPool");
}

CommandPool::~CommandPool() = default;

vk::CommandBuffer CommandPool::Commit() {
    return cmd_buffers[CommitResource()];
}

void CommandPool::Allocate(u64 begin, u64 end) {
    cmd_buffers.resize(end);
    vk::CommandBufferAllocateInfo alloc_info{};
    alloc_info.commandPool = *cmd_pool;
    alloc_info.level = vk::CommandBufferLevel::ePrimary;
    alloc_info.commandBufferCount = static_cast<u32>(end - begin);
    const vk::Result result = instance.GetDevice().allocateCommandBuffers(
        &alloc_info, cmd_buffers.data() + begin);
    ASSERT(result == vk::Result::eSuccess);
    for (u64 i = begin; i < end; ++i) {
        SetObjectName(instance.GetDevice(), cmd_buffers[i], "CommandPool: Command Buffer {}", i);
    }
}

} // namespace Vulkan
