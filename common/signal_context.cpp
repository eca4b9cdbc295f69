/*
 * Reads the instruction pointer and the kind of access out of an opaque fault record.
 */
#include "common/signal_context.h"

#include "host/fault.h"

namespace Common {

u64 GetRip(void* fault) {
    return host_fault_rip(static_cast<const host::Fault*>(fault));
}

bool IsWriteError(void* fault) {
    const auto* record = static_cast<const host::Fault*>(fault);
    // A record without access information counts as no write.
    return record->has_access && record->access == fault_access_write;
}

} // namespace Common
