// Locking a contiguous range of spin locks without deadlock between threads that lock overlapping
// ranges of the same array in any order.
#pragma once

#include "common/spin_lock.h"

namespace Common {

// `last` when every lock of [first, last) was taken; otherwise the first lock that could not be taken,
// with none of the range held.
SpinLock* TryLockRange(SpinLock* first, SpinLock* last);

// Returns with every lock of [first, last) held. It never waits for one lock while holding others.
void LockRange(SpinLock* first, SpinLock* last);

void UnlockRange(SpinLock* first, SpinLock* last);

// Holds [first, last) from construction to destruction.
class RangeLockGuard {
public:
    RangeLockGuard(SpinLock* first_, SpinLock* last_) : first{first_}, last{last_} { LockRange(first, last); }
    ~RangeLockGuard() { UnlockRange(first, last); }

    RangeLockGuard(const RangeLockGuard&) = delete;
    RangeLockGuard& operator=(const RangeLockGuard&) = delete;

private:
    SpinLock* first;
    SpinLock* last;
};

} // namespace Common
