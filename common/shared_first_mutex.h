// A shared mutex that lets readers in whenever no writer holds it, and a per-thread re-entrant shared
// lock over it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace Common {

class SharedFirstMutex {
public:
    void lock() {
        std::unique_lock lock{mutex};
        cv.wait(lock, [this] { return !writer_active && readers == 0; });
        writer_active = true;
    }

    void unlock() {
        {
            std::lock_guard lock{mutex};
            writer_active = false;
        }
        cv.notify_all();
    }

    void lock_shared() {
        std::unique_lock lock{mutex};
        cv.wait(lock, [this] { return !writer_active; });
        ++readers;
    }

    void unlock_shared() {
        std::lock_guard lock{mutex};
        if (--readers == 0) {
            cv.notify_all();
        }
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    int readers = 0;
    bool writer_active = false;
};

namespace Detail {

enum class RecursiveLockType { None = 0, Shared = 1 };

struct RecursiveLockState {
    RecursiveLockType type = RecursiveLockType::None;
    int count = 0;
};

// True when the caller must really lock: the calling thread does not hold `mutex` yet.
bool IncrementRecursiveLock(void* mutex, RecursiveLockType type);
// True when the caller must really unlock: the calling thread's outermost level ends.
bool DecrementRecursiveLock(void* mutex, RecursiveLockType type);

} // namespace Detail

// Takes the shared lock unless the calling thread already holds it through another
// RecursiveSharedLock; only the outermost level touches the mutex.
class RecursiveSharedLock {
public:
    explicit RecursiveSharedLock(SharedFirstMutex& mutex_) : mutex{mutex_} {
        if (Detail::IncrementRecursiveLock(&mutex, Detail::RecursiveLockType::Shared)) {
            mutex.lock_shared();
            owns = true;
        }
    }

    ~RecursiveSharedLock() {
        Detail::DecrementRecursiveLock(&mutex, Detail::RecursiveLockType::Shared);
        if (owns) {
            mutex.unlock_shared();
        }
    }

    RecursiveSharedLock(const RecursiveSharedLock&) = delete;
    RecursiveSharedLock& operator=(const RecursiveSharedLock&) = delete;

private:
    SharedFirstMutex& mutex;
    bool owns = false;
};

} // namespace Common
