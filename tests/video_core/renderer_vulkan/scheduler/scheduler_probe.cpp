// Drives the scheduler into the cases that end the process or print status lines, for the tests
// that run it as a child process. Prints "done" when a mode ends normally.
#include <cstdio>
#include <cstring>
#include <string>

#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"

namespace {

using Vulkan::Scheduler;

// Runs one mode per process, chosen by the only argument, and returns 0 after a normal end or 2
// for a wrong argument. Modes that need a driver failure replace entries of the Vulkan-Hpp default
// dispatcher with the functions below, which answer with this value or with a counter that stays
// at zero. The value has to be set before the scheduler makes the call that reads it. Replaced
// entries are not put back, so two modes cannot share a process.
VkResult forced_result = VK_SUCCESS;

VKAPI_ATTR VkResult VKAPI_CALL FailingSubmit(VkQueue, uint32_t, const VkSubmitInfo*, VkFence) {
    return forced_result;
}
VKAPI_ATTR VkResult VKAPI_CALL FailingWait(VkDevice, const VkSemaphoreWaitInfo*, uint64_t) {
    return forced_result;
}
// Reports success with tick 0, so a wait cannot be met by reading the counter and has to go on to
// vkWaitSemaphores.
VKAPI_ATTR VkResult VKAPI_CALL CounterStuckAtZero(VkDevice, VkSemaphore, uint64_t* value) {
    *value = 0;
    return VK_SUCCESS;
}

// Ten call sites of direct recording, each its own return address.
volatile int last_site = 0;

// Each instance differs in its body, so that none are folded into one.
template <int Site>
[[gnu::noinline]] void SwitchToDirect(Scheduler& scheduler) {
    scheduler.CommandBuffer();
    // The volatile store after the call also keeps it from being a tail call, so the return
    // address lies inside this instance.
    last_site = Site;
}

// The fold over the comma operator runs the sites in order, from site 0 with 110 switches to site
// 9 with 290.
template <int... Sites>
void SwitchFromSites(Scheduler& scheduler, std::integer_sequence<int, Sites...>) {
    // Site i switches 110 + 20 * i times: 2000 switches in all.
    (
        [&] {
            for (int n = 0; n < 110 + 20 * Sites; ++n) {
                SwitchToDirect<Sites>(scheduler);
                // The forced kick leaves direct mode, so the next CommandBuffer call counts as a
                // new switch.
                scheduler.KickRecording(true);
            }
        }(),
        ...);
}

int Run(const std::string& mode) {
    // Handled before the instance is made, since the report needs no Vulkan device.
    if (mode == "diag-report") {
        Vulkan::WaitDiagnostics::Add("/src/probe.cpp", 5, 1'000'000, 0);
        Vulkan::WaitDiagnostics::Report();
        std::printf("done\n");
        return 0;
    }
    Vulkan::Instance instance{-1, false};
    auto& dispatcher = VULKAN_HPP_DEFAULT_DISPATCHER;
    if (mode == "full-barriers") {
        Scheduler scheduler{instance, true};
        scheduler.Record([](vk::CommandBuffer cmdbuf) {
            if (Scheduler::FullBarriers()) {
                Scheduler::RecordFullBarrier(cmdbuf);
            }
        });
        scheduler.Finish();
        std::printf("full barriers %d\n", Scheduler::FullBarriers() ? 1 : 0);
    } else if (mode == "trace") {
        Scheduler scheduler{instance, true};
        SwitchFromSites(scheduler, std::make_integer_sequence<int, 10>{});
    } else if (mode == "oversized-command") {
        Scheduler scheduler{instance, true};
        // The array is captured by value, so the command itself is over 140000 bytes.
        scheduler.Record([big = std::array<u8, 140000>{}](vk::CommandBuffer) { (void)big; });
    } else if (mode == "largest-reserve" || mode == "oversized-reserve") {
        Scheduler scheduler{instance, true};
        // The slack is kept back from the chunk's storage; one byte above this is the smallest
        // refused reserve.
        const u64 largest = Vulkan::RecordChunk::STORAGE_SIZE - Scheduler::RESERVE_SLACK;
        scheduler.ReserveRecordData(mode == "largest-reserve" ? largest : largest + 1);
    } else if (mode == "unsubmitted-wait") {
        Scheduler scheduler{instance, true};
        scheduler.Finish();
        // Finish submitted tick 1 and made 2 the current one, so this asks for tick 3.
        scheduler.GetMasterSemaphore()->Wait(scheduler.CurrentTick() + 1);
    } else if (mode == "lost-submit" || mode == "failed-submit") {
        Scheduler scheduler{instance, true};
        forced_result =
            mode == "lost-submit" ? VK_ERROR_DEVICE_LOST : VK_ERROR_OUT_OF_DEVICE_MEMORY;
        // Replaced only after the scheduler exists, so that the Flush below is the call that meets
        // the failure.
        dispatcher.vkQueueSubmit = &FailingSubmit;
        scheduler.Flush();
    } else if (mode == "lost-wait") {
        Scheduler scheduler{instance, true};
        scheduler.Flush();
        scheduler.GetMasterSemaphore()->Wait(1); // the real wait, to leave the GPU idle
        forced_result = VK_ERROR_DEVICE_LOST;
        dispatcher.vkGetSemaphoreCounterValue = &CounterStuckAtZero;
        dispatcher.vkWaitSemaphores = &FailingWait;
        // Tick 2 is really submitted; only the wait for it is made to fail.
        scheduler.Flush();
        scheduler.Wait(2);
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::printf("done\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <mode>\n", argv[0]);
        return 2;
    }
    return Run(argv[1]);
}
