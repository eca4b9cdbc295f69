/*
 * Handler lists are replaced, not edited: an addition copies the current list, inserts into the
 * copy and publishes it through an atomic pointer, which dispatch loads once per fault.
 */
#include "core/signals.h"

#include <algorithm>

namespace Core {

void SignalDispatch::AddAccessViolationHandler(u32 priority, AccessViolationHandler handler) {
    std::scoped_lock lock{add_mutex};
    const HandlerList* current = access_violation_handlers.load(std::memory_order_relaxed);
    auto next = current ? std::make_unique<HandlerList>(*current) : std::make_unique<HandlerList>();
    // With priorities 0 and 2 present, adding 1 lands between them, while adding 2 finds the
    // existing entry and discards the copy.
    const auto at = std::lower_bound(next->begin(), next->end(), priority,
                                     [](const HandlerEntry& entry, u32 p) { return entry.priority < p; });
    if (at != next->end() && at->priority == priority) {
        return;
    }
    next->insert(at, HandlerEntry{priority, handler});
    // Release pairs with the acquire load in dispatch, so a faulting thread sees the list's
    // entries complete.
    access_violation_handlers.store(next.get(), std::memory_order_release);
    published.push_back(std::move(next));
}

bool SignalDispatch::DispatchAccessViolation(void* fault, void* fault_address) const {
    const HandlerList* handlers = access_violation_handlers.load(std::memory_order_acquire);
    if (handlers == nullptr) {
        return false;
    }
    for (const HandlerEntry& entry : *handlers) {
        if (entry.handler(fault, fault_address)) {
            return true;
        }
    }
    return false;
}

} // namespace Core
