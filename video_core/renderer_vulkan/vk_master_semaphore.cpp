/*
 * Creates the timeline semaphore and mirrors its counter in gpu_tick, so most completion checks
 * need no driver call. Wait tries that mirror first, then Refresh, and blocks in the driver only
 * if the tick is still outstanding. Several threads may refresh at once, because the mirror is
 * raised by compare-and-swap and never moves back.
 */
#include "video_core/renderer_vulkan/vk_master_semaphore.h"

#include <limits>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan {

Semaphore::Semaphore(const Instance& instance_) : instance{instance_} {
    vk::SemaphoreTypeCreateInfo type_info{};
    type_info.semaphoreType = vk::SemaphoreType::eTimeline;
    // Starting at 0 while next_tick starts at 1 makes tick 0 free at once and tick 1 busy until
    // its submission signals.
    type_info.initialValue = 0;
    vk::SemaphoreCreateInfo create_info{};
    create_info.pNext = &type_info;
    auto [result, handle] = instance.GetDevice().createSemaphore(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create master semaphore: {}",
               vk::to_string(result));
    semaphore = handle;
    SetObjectName(instance.GetDevice(), semaphore, "MasterSemaphore");
}

Semaphore::~Semaphore() {
    if (semaphore) {
        instance.GetDevice().destroySemaphore(semaphore);
    }
}

void Semaphore::Refresh() {
    u64 old = gpu_tick.load(std::memory_order_acquire);
    for (;;) {
        auto [result, value] = instance.GetDevice().getSemaphoreCounterValue(semaphore);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to get master semaphore value: {}",
                   vk::to_string(result));
        // Another thread may already have stored a newer value. With 7 cached and 6 read here,
        // storing 6 would make a finished tick look busy again.
        if (value < old) {
            return;
        }
        // On failure `old` holds the newer value another thread stored; read the counter again.
        if (gpu_tick.compare_exchange_weak(old, value, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
            return;
        }
    }
}

void Semaphore::Wait(u64 tick) {
    if (IsFree(tick)) {
        return;
    }
    Refresh();
    if (IsFree(tick)) {
        return;
    }
    // NextTick returns the old value and then advances, so submitted ticks lie below the current
    // one. At current tick 5, waiting for 4 is valid, while 5 has no submission to signal it and
    // would block forever.
    const u64 submitted_below = CurrentTick();
    ASSERT_MSG(tick < submitted_below,
               "Wait for GPU tick {} that was never submitted (the current tick is {})", tick,
               submitted_below);
    vk::SemaphoreWaitInfo wait_info{};
    wait_info.semaphoreCount = 1;
    wait_info.pSemaphores = &semaphore;
    wait_info.pValues = &tick;
    for (;;) {
        const vk::Result result =
            instance.GetDevice().waitSemaphores(wait_info, std::numeric_limits<u64>::max());
        if (result == vk::Result::eSuccess) {
            break;
        }
        // The timeout is endless, so a timeout result only means "not yet".
        ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost while waiting for GPU tick {}",
                   tick);
        ASSERT_MSG(result == vk::Result::eTimeout, "Failed to wait for GPU tick {}: {}", tick,
                   vk::to_string(result));
    }
    // Brings the mirror up to date, so IsFree(tick) holds for the caller on return.
    Refresh();
}

} // namespace Vulkan
