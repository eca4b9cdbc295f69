/*
 * Exercises the locks with real threads: ranges of spin locks taken all or none, a shared mutex
 * whose readers pass a waiting writer, and a recursion count kept per thread and address. Helper
 * threads act as the other holder, reader or writer while the test thread checks results. Atomics
 * carry values out of threads that may still be running; a plain result is read only after a join.
 * Misuse that ends the process runs in a child, so the test itself survives to check the exit code
 * and output.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "common/range_lock.h"
#include "common/shared_first_mutex.h"
#include "tests/support/child_process.h"

using namespace std::chrono_literals;

namespace {

using Common::SpinLock;

TEST(SpinLock, TryLockTakesAFreeLockOnly) {
    SpinLock lock;
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    lock.lock();
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
}

TEST(RangeLock, TryLockRangeTakesAllOrNone) {
    std::array<SpinLock, 3> locks;
    SpinLock* const first = locks.data();
    SpinLock* const last = first + locks.size();
    // The result is the first lock that could not be taken, or the end when all were; with nothing
    // to take, the end is first itself.
    EXPECT_EQ(Common::TryLockRange(first, first), first); // empty range
    EXPECT_EQ(Common::TryLockRange(first, last), last);
    for (auto& lock : locks) {
        EXPECT_FALSE(lock.try_lock()); // all held
    }
    Common::UnlockRange(first, last);

    // A busy lock at the start, middle and end: with 2 held, locks 0 and 1 are taken first and
    // must be given back before the call returns.
    struct Case {
        size_t held;
    } cases[] = {{0}, {1}, {2}};
    for (const auto& c : cases) {
        // The held lock belongs to another thread.
        std::thread([&] { locks[c.held].lock(); }).join();
        EXPECT_EQ(Common::TryLockRange(first, last), &locks[c.held]) << c.held;
        for (size_t i = 0; i < locks.size(); ++i) {
            if (i != c.held) {
                // Succeeds only if the failed range call released what it had taken. The lock is
                // freed at once so that the next case starts clean.
                EXPECT_TRUE(locks[i].try_lock()) << "lock " << i << " left held";
                locks[i].unlock();
            }
        }
        locks[c.held].unlock();
    }
}

// Threads lock random overlapping ranges of one array and check that nobody else is inside any lock
// of their range; the run finishing at all shows there is no deadlock.
TEST(RangeLock, OverlappingRangesNeverDeadlock) {
    constexpr size_t kLocks = 24;
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::array<SpinLock, kLocks> locks;
    std::array<std::atomic<int>, kLocks> inside{};
    std::atomic<int> collisions = 0;
    auto run = [&](unsigned seed) {
        std::mt19937 rng{seed};
        for (int round = 0; round < kRounds; ++round) {
            size_t a = rng() % kLocks, b = rng() % kLocks;
            // The range must run upwards: a = 20, b = 5 becomes 5 to 20, passed on as 16 locks
            // with the end one past b. Equal values give a range of one lock.
            if (a > b) {
                std::swap(a, b);
            }
            // Mixes the guard and the explicit calls, so that both forms compete for the same
            // locks.
            const bool guarded = rng() % 2 == 0;
            auto body = [&] {
                for (size_t i = a; i <= b; ++i) {
                    // fetch_add returns the count before the addition, so anything but 0 means
                    // another thread is inside this lock. The whole range is counted up before any
                    // of it is counted down, which keeps the overlap visible for longer.
                    if (inside[i].fetch_add(1) != 0) {
                        ++collisions;
                    }
                }
                for (size_t i = a; i <= b; ++i) {
                    inside[i].fetch_sub(1);
                }
            };
            if (guarded) {
                Common::RangeLockGuard guard{&locks[a], &locks[b] + 1};
                body();
            } else {
                Common::LockRange(&locks[a], &locks[b] + 1);
                body();
                Common::UnlockRange(&locks[a], &locks[b] + 1);
            }
        }
    };
    // The joins run in a task of their own because join has no timeout, while waiting on the
    // future does.
    auto finished = std::async(std::launch::async, [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(run, 1234u + t);
        }
        for (auto& thread : threads) {
            thread.join();
        }
    });
    ASSERT_EQ(finished.wait_for(120s), std::future_status::ready) << "range locking deadlocked";
    EXPECT_EQ(collisions.load(), 0);
    // Taking the full range succeeds only if no round left a lock held.
    EXPECT_EQ(Common::TryLockRange(locks.data(), locks.data() + kLocks), locks.data() + kLocks);
}

TEST(SharedFirstMutex, NestedSharedLockAndWaitingWriter) {
    Common::SharedFirstMutex mutex;
    std::atomic<bool> writer_in = false;
    std::thread writer;
    {
        Common::RecursiveSharedLock outer{mutex};
        {
            Common::RecursiveSharedLock inner{mutex};
            writer = std::thread([&] {
                mutex.lock();
                writer_in = true;
                mutex.unlock();
            });
            // Gives the writer time to block in lock(). If it starts later, the check below is
            // weaker but does not fail wrongly.
            std::this_thread::sleep_for(20ms);
            // Readers keep entering while the writer waits.
            auto reader = std::async(std::launch::async, [&] {
                mutex.lock_shared();
                mutex.unlock_shared();
            });
            EXPECT_EQ(reader.wait_for(30s), std::future_status::ready) << "a reader waited for a writer";
        }
        std::this_thread::sleep_for(20ms);
        // The outer lock is still held here, so the mutex has to stay shared after the inner one
        // is gone.
        EXPECT_FALSE(writer_in) << "the inner release must not let the writer in";
    }
    // The join has to follow the end of the outer lock's scope; inside it, this thread would wait
    // for a writer that waits for this thread.
    writer.join();
    EXPECT_TRUE(writer_in);
    // The reader count is back at 0: a writer gets in at once.
    mutex.lock();
    mutex.unlock();
}

TEST(SharedFirstMutex, WriterExcludesReaders) {
    Common::SharedFirstMutex mutex;
    mutex.lock();
    std::atomic<bool> reader_in = false;
    std::thread reader([&] {
        mutex.lock_shared();
        reader_in = true;
        mutex.unlock_shared();
    });
    std::this_thread::sleep_for(20ms);
    // A reader that has not been scheduled yet also reads as false, so a slow machine cannot break
    // this check.
    EXPECT_FALSE(reader_in);
    mutex.unlock();
    reader.join();
    EXPECT_TRUE(reader_in);
}

TEST(RecursiveLock, CountsPerThreadAndMutex) {
    using namespace Common::Detail;
    // Two ints supply distinct addresses to count under, so the bookkeeping is tested without a
    // real mutex.
    int a = 0, b = 0;
    EXPECT_TRUE(IncrementRecursiveLock(&a, RecursiveLockType::Shared));
    // Increment reports true for a thread's first hold and decrement for its last: two holds on a
    // give true, false on the way in and false, true on the way out.
    EXPECT_FALSE(IncrementRecursiveLock(&a, RecursiveLockType::Shared));
    EXPECT_TRUE(IncrementRecursiveLock(&b, RecursiveLockType::Shared));
    bool other_thread = false;
    std::thread([&] {
        // True although the first thread holds a twice, because this thread's own count starts
        // from nothing.
        other_thread = IncrementRecursiveLock(&a, RecursiveLockType::Shared);
        DecrementRecursiveLock(&a, RecursiveLockType::Shared);
    }).join();
    EXPECT_TRUE(other_thread);
    EXPECT_FALSE(DecrementRecursiveLock(&a, RecursiveLockType::Shared));
    EXPECT_TRUE(DecrementRecursiveLock(&a, RecursiveLockType::Shared));
    EXPECT_TRUE(DecrementRecursiveLock(&b, RecursiveLockType::Shared));
    EXPECT_TRUE(IncrementRecursiveLock(&a, RecursiveLockType::Shared)); // entry was removed
    EXPECT_TRUE(DecrementRecursiveLock(&a, RecursiveLockType::Shared));
}

TEST(RecursiveLock, MisuseIsAnAssertionStop) {
    for (const char* mode : {"decrement-unheld", "other-kind", "decrement-other-kind"}) {
        auto r = orvex::test::RunChild(ORVEX_STOP_PROBE_PATH, {mode});
        EXPECT_EQ(r.exit_code, 23) << mode;
        EXPECT_EQ(r.out, "before stop\n") << mode;
        EXPECT_NE(r.err.find("GPU [Debug] <Critical> shared_first_mutex.cpp:"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": Assertion Failed!\n"), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("STOP: GPU library assertion failed (see GPU log above)\n")) << r.err;
    }
}

} // namespace
