#include "common/range_lock.h"

namespace Common {

SpinLock* TryLockRange(SpinLock* first, SpinLock* last) {
    for (SpinLock* lock = first; lock != last; ++lock) {
        if (!lock->try_lock()) {
            UnlockRange(first, lock);
            return lock;
        }
    }
    return last;
}

void UnlockRange(SpinLock* first, SpinLock* last) {
    for (SpinLock* lock = first; lock != last; ++lock) {
        lock->unlock();
    }
}

void LockRange(SpinLock* first, SpinLock* last) {
    if (first == last) {
        return;
    }
    for (;;) {
        // Wait only for the first lock, then try the rest.
        first->lock();
        SpinLock* failed = TryLockRange(first + 1, last);
        if (failed == last) {
            return;
        }
        first->unlock();
        // Wait for the part from the contended lock on, then try the front again.
        for (;;) {
            LockRange(failed, last);
            if (!first->try_lock()) {
                UnlockRange(failed, last);
                break;
            }
            SpinLock* const front_failed = TryLockRange(first + 1, failed);
            if (front_failed == failed) {
                return;
            }
            UnlockRange(failed, last);
            first->unlock();
            failed = front_failed;
        }
    }
}

} // namespace Common
