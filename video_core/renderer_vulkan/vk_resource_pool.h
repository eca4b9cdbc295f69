// Pools of Vulkan objects recycled by tick: a slot handed out during tick t is free again once t has
// completed on the GPU. Slots are never freed one by one.
#pragma once

#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Semaphore;

class ResourcePool {
public:
    explicit ResourcePool(Semaphore* master_semaphore, u64 grow_step);
    virtual ~ResourcePool() = default;

    ResourcePool(const ResourcePool&) = delete;
    ResourcePool& operator=(const ResourcePool&) = delete;

protected:
    // The index of a free slot, stamped with the current tick. Grows the pool when none is free.
    u64 CommitResource();

    // Creates the resources of the new slots [begin, end).
    virtual void Allocate(u64 begin, u64 end) = 0;

private:
    u64 ManageOverflow();
    bool FindFree(u64 begin, u64 end, u64 gpu_tick, u64& found) const;

    Semaphore* master_semaphore;
    u64 grow_step;
    u64 hint = 0;
    std::vector<u64> ticks;
};

// Primary command buffers for the scheduler, one per slot.
class CommandPool final : public ResourcePool {
public:
    explicit CommandPool(const Instance& instance, Semaphore* master_semaphore);
    ~CommandPool() override;

    // A command buffer whose previous submission has completed; the caller begins it.
    vk::CommandBuffer Commit();

protected:
    void Allocate(u64 begin, u64 end) override;

private:
    static constexpr u64 GROW_STEP = 4;

    const Instance& instance;
    vk::UniqueCommandPool cmd_pool;
    std::vector<vk::CommandBuffer> cmd_buffers;
};

} // namespace Vulkan
