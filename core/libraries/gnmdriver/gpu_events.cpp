// Graphics-core events: kernel event-queue events that GPU interrupts trigger. Each queue and
// interrupt id has one persistent handler on the interrupt controller, which finds its queue by
// handle on every signal; the handlers of a queue go when the game deletes it.
#include <mutex>
#include <set>
#include <utility>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/singleton.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/kernel/equeue.h"
#include "core/libraries/kernel/kernel_error.h"
#include "core/platform.h"

namespace Libraries::GnmDriver {

namespace {

using Kernel::GuestKernelEvent;
using Platform::InterruptId;

// The queue handles and interrupt ids that have a handler. Handles are never reused, so a pair
// names one queue for good.
std::mutex handlers_mutex;
std::set<std::pair<int, u64>> handlers;

Platform::IrqController& Irq() {
    return *Common::Singleton<Platform::IrqController>::Instance();
}

// The controller tells owners apart by key; queue handles are never 0, the key of the GpuIdle
// handler of the submission gate.
void* OwnerKey(int handle) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<u32>(handle)));
}

// End-of-pipe interrupts: the compute pipes' release-memory ids and the graphics queue's.
bool IsEndOfPipe(InterruptId id) {
    return static_cast<u32>(id) <= static_cast<u32>(InterruptId::Compute6RelMem) ||
           id == InterruptId::GfxEop;
}

void TriggerGraphicsCoreEvent(int handle, u64 id, InterruptId signalled) {
    ASSERT_MSG(static_cast<u64>(signalled) == id, "An unexpected IRQ occured");
    if (!IsEndOfPipe(signalled)) {
        return;
    }
    if (const auto queue = Kernel::GetEqueue(handle)) {
        queue->TriggerEvent(id, GuestKernelEvent::GraphicsCore, reinterpret_cast<void*>(id));
    }
}

// The queue of `equeue_handle`, or the refusal of the call: 0x80020009 for an unknown queue,
// 0x80020016 for an id the interrupt controller does not have.
s32 FindEventQueue(s64 equeue_handle, u64 id, std::shared_ptr<Kernel::EqueueInternal>& queue) {
    queue = Kernel::GetEqueue(static_cast<int>(equeue_handle));
    if (!queue) {
        return Kernel::ErrorEbadf;
    }
    if (id >= Platform::IrqController::NumIds) {
        LOG_ERROR("Lib.GnmDriver", "Interrupt id {} is above 64", id);
        return Kernel::ErrorEinval;
    }
    return 0;
}

// The handler of one queue and id, when it has one.
void UnregisterHandler(int handle, u64 id) {
    if (handlers.erase({handle, id}) != 0) {
        Irq().Unregister(static_cast<InterruptId>(id), OwnerKey(handle));
    }
}

void UnregisterQueueHandlers(int handle) {
    std::scoped_lock lock{handlers_mutex};
    const auto first = handlers.lower_bound({handle, 0});
    auto last = first;
    for (; last != handlers.end() && last->first == handle; ++last) {
        Irq().Unregister(static_cast<InterruptId>(last->second), OwnerKey(handle));
    }
    handlers.erase(first, last);
}

} // namespace

s32 sceGnmAddEqEvent(s64 equeue_handle, u64 id, void* user_data) {
    LOG_TRACE("Lib.GnmDriver", "called");
    std::shared_ptr<Kernel::EqueueInternal> queue;
    if (const s32 refused = FindEventQueue(equeue_handle, id, queue)) {
        return refused;
    }
    GuestKernelEvent event{};
    event.ident = id;
    event.filter = GuestKernelEvent::GraphicsCore;
    event.flags = GuestKernelEvent::EV_ADD;
    event.data = id;
    event.udata = user_data;
    queue->AddEvent(event);

    static std::once_flag listening;
    std::call_once(listening, [] { Kernel::AddEqueueDeletionListener(UnregisterQueueHandlers); });
    const int handle = queue->GetHandle();
    std::scoped_lock lock{handlers_mutex};
    // Adding the event again only updates it: the handler it has stays.
    if (handlers.emplace(handle, id).second) {
        const auto handler = [handle, id](InterruptId signalled) {
            TriggerGraphicsCoreEvent(handle, id, signalled);
        };
        Irq().Register(static_cast<InterruptId>(id), handler, OwnerKey(handle));
    }
    // A deletion since the lookup above may have found no handler yet to remove.
    if (queue->IsClosed()) {
        UnregisterHandler(handle, id);
    }
    return 0;
}

// The handler goes by handle, whether or not the queue is still there.
s32 sceGnmDeleteEqEvent(s64 equeue_handle, u64 id) {
    LOG_TRACE("Lib.GnmDriver", "called");
    std::shared_ptr<Kernel::EqueueInternal> queue;
    const s32 refused = FindEventQueue(equeue_handle, id, queue);
    if (queue && refused == 0) {
        queue->RemoveEvent(id, GuestKernelEvent::GraphicsCore);
    }
    if (id < Platform::IrqController::NumIds) {
        std::scoped_lock lock{handlers_mutex};
        UnregisterHandler(static_cast<int>(equeue_handle), id);
    }
    return refused;
}

u64 sceGnmGetEqEventType(const Kernel::GuestKernelEvent* event) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return event->data;
}

} // namespace Libraries::GnmDriver
