/*
 * Counts, per thread and per mutex address, how deeply the calling thread has nested its lock.
 * Increment answers true on the step from 0 to 1 and Decrement on the step back to 0, the two
 * moments to touch the real mutex.
 */
#include "common/shared_first_mutex.h"

#include <unordered_map>

#include "common/assert.h"

namespace Common::Detail {

namespace {

std::unordered_map<void*, RecursiveLockState>& ThreadLocks() {
    thread_local std::unordered_map<void*, RecursiveLockState> locks;
    return locks;
}

} // namespace

bool IncrementRecursiveLock(void* mutex, RecursiveLockType type) {
    RecursiveLockState& state = ThreadLocks()[mutex];
    if (state.count > 0) {
        ASSERT(state.type == type);
        ++state.count;
        return false;
    }
    ASSERT(state.type == RecursiveLockType::None);
    state.type = type;
    state.count = 1;
    return true;
}

bool DecrementRecursiveLock(void* mutex, RecursiveLockType type) {
    auto& locks = ThreadLocks();
    const auto it = locks.find(mutex);
    ASSERT(it != locks.end() && it->second.type == type && it->second.count > 0);
    if (--it->second.count > 0) {
        return false;
    }
    // Without the erase, a later mutex at the same address would find the old type and trip the
    // None assertion.
    locks.erase(it);
    return true;
}

} // namespace Common::Detail
