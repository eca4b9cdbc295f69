// The GPU side's access-violation handlers, in ascending priority: the page manager's write and
// read tracking at 0, the repair of generated user-data walkers at 1. Every access violation the
// runtime core offers is walked through them on the faulting thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "common/types.h"

namespace Core {

class SignalDispatch {
public:
    // Called with the fault record (host::Fault) and the accessed address; true when it resolved
    // the fault and the thread may resume.
    using AccessViolationHandler = bool (*)(void* fault, void* fault_address);

    struct HandlerEntry {
        u32 priority;
        AccessViolationHandler handler;
    };

    // Adds a handler. A priority already present keeps its first handler and drops this one.
    // Safe while other threads dispatch.
    void AddAccessViolationHandler(u32 priority, AccessViolationHandler handler);

    // Offers the fault to each handler in ascending priority until one claims it. Runs inside
    // the fault handler: it neither locks nor allocates.
    bool DispatchAccessViolation(void* fault, void* fault_address) const;

private:
    // A published list is never changed, and is kept until the dispatch itself goes, so a walk may
    // hold one while a newer one replaces it.
    using HandlerList = std::vector<HandlerEntry>;

    std::mutex add_mutex;  // serialises additions only
    std::vector<std::unique_ptr<const HandlerList>> published;
    std::atomic<const HandlerList*> access_violation_handlers{nullptr};
};

} // namespace Core
