// Graphics-core events: kernel event-queue events that GPU interrupts trigger. Each queue and
// interrupt id has one persistent handler on the interrupt controller, which finds its queue by
// handle on every signal, so a deleted queue's handler changes nothing.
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

    const int handle = queue->GetHandle();
    std::scoped_lock lock{handlers_mutex};
    // Adding the event again only updates it: the handler it has stays.
    if (handlers.emplace(handle, id).second) {
        const auto handler = [handle, id](InterruptId signalled) {
            TriggerGraphicsCoreEvent(handle, id, signalled);
        };
        Irq().Register(static_cast<InterruptId>(id), handler, OwnerKey(handle));
    }
    return 0;
}

s32 sceGnmDeleteEqEvent(s64 equeue_handle, u64 id) {
    LOG_TRACE("Lib.GnmDriver", "called");
    std::shared_ptr<Kernel::EqueueInternal> queue;
    if (const s32 refused = FindEventQueue(equeue_handle, id, queue)) {
        return refused;
    }
    queue->RemoveEvent(id, GuestKernelEvent::GraphicsCore);
    const int handle = queue->GetHandle();
    std::scoped_lock lock{handlers_mutex};
    handlers.erase({handle, id});
    Irq().Unregister(static_cast<InterruptId>(id), OwnerKey(handle));
    return 0;
}

u64 sceGnmGetEqEventType(const Kernel::GuestKernelEvent* event) {
    LOG_TRACE("Lib.GnmDriver", "called");
    return event->data;
}

} // namespace Libraries::GnmDriver
