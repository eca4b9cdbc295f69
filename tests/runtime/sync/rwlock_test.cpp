/*
 * Exercises the guest read-write lock through the 64-bit word that stands for it, checking the
 * result code of each call. A zero word becomes a lock on its first read or write request, and a
 * successful destroy leaves a marker that later calls refuse. The tests go from one thread's own
 * mistakes, through words that name no lock, to holds kept, shared and contended by several
 * threads. Holds belong to the thread that took them, so which thread makes a call matters as much
 * as the order of calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/rwlock.h"
#include "sync_support.h"

using namespace sync_test;
using namespace std::chrono_literals;

namespace {

// One scenario for a single thread. SingleThreadCases supplies a new lock, compares the returned
// code and then destroys the lock, which is refused if the scenario leaves a hold behind.
struct RwCase {
    const char* what;
    int32_t number;  // console error number of the last call
    int32_t (*run)(uint64_t* word);  // on a word freshly initialised; the case leaves it unlocked
};

const RwCase single_thread_cases[] = {
    {"unlock by a thread holding nothing", C_EPERM, [](uint64_t* w) { return rw_unlock(w); }},
    {"third unlock after two read locks", C_EPERM,
     [](uint64_t* w) {
         rw_read(w);
         rw_read(w);
         // A failure here returns -1 instead of its own code, so an EPERM from the first or second
         // unlock cannot pass for the one expected from the third.
         if (rw_unlock(w) != 0 || rw_unlock(w) != 0) return -1;
         return rw_unlock(w);
     }},
    {"write request while holding a read lock", C_EDEADLK,
     [](uint64_t* w) {
         rw_read(w);
         // Waiting here would never end, since the read lock in the way belongs to the caller
         // itself. The call has to notice that and return.
         const int32_t result = rw_write(w);
         rw_unlock(w);
         return result;
     }},
    {"try-write while holding a read lock", C_EBUSY,
     [](uint64_t* w) {
         rw_read(w);
         // A try call never waits, so the caller's own hold is reported as plain busy and not as a
         // deadlock.
         const int32_t result = rw_trywrite(w);
         rw_unlock(w);
         return result;
     }},
    {"timed write while holding a read lock", C_EDEADLK,
     [](uint64_t* w) {
         rw_read(w);
         const guest_timespec deadline = realtime_in(10ms);
         // The deadline lies 10 ms ahead, yet the expected result is the deadlock code and not a
         // timeout: the caller's own hold decides the outcome.
         const int32_t result = rw_timedwrite(w, &deadline);
         rw_unlock(w);
         return result;
     }},
    {"read request while holding the write lock", C_EDEADLK,
     [](uint64_t* w) {
         rw_write(w);
         const int32_t result = rw_read(w);
         rw_unlock(w);
         return result;
     }},
    {"second write lock", C_EDEADLK,
     [](uint64_t* w) {
         rw_write(w);
         const int32_t result = rw_write(w);
         rw_unlock(w);
         return result;
     }},
    {"try-read while holding the write lock", C_EBUSY,
     [](uint64_t* w) {
         rw_write(w);
         const int32_t result = rw_tryread(w);
         rw_unlock(w);
         return result;
     }},
    {"destroy while holding a read lock", C_EBUSY,
     [](uint64_t* w) {
         rw_read(w);
         // A refused destroy must leave the lock intact, or the unlock below and the final destroy
         // in the loop would fail.
         const int32_t result = rw_destroy(w);
         rw_unlock(w);
         return result;
     }},
    {"timed write with a bad deadline on a free lock", 0,
     [](uint64_t* w) {
         // Nanoseconds must stay below 1000000000, so this deadline is invalid by one. The lock is
         // free and is taken without the deadline counting; ReadersShareAndWritersExclude shows
         // the same value refused on a busy lock.
         const guest_timespec bad{0, 1000000000};
         const int32_t result = rw_timedwrite(w, &bad);
         rw_unlock(w);
         return result;
     }},
    {"timed read with no deadline on a free lock", 0,
     [](uint64_t* w) {
         const int32_t result = rw_timedread(w, nullptr);
         rw_unlock(w);
         return result;
     }},
};

TEST(RwlockErrors, SingleThreadCases) {
    for (const RwCase& c : single_thread_cases) {
        uint64_t word = 0;
        ASSERT_EQ(rw_init(&word, nullptr, "guest rwlock"), 0);
        // EXPECT lets the remaining cases run after a mismatch, and the case's text tells which
        // one failed.
        EXPECT_EQ(c.run(&word), console_code(c.number)) << c.what;
        EXPECT_EQ(rw_destroy(&word), 0) << c.what << ": the lock is left free and without holders";
        EXPECT_EQ(word, GUEST_RWLOCK_DESTROYED);
    }
}

TEST(RwlockErrors, WordsThatNameNoLock) {
    const int32_t invalid = console_code(C_EINVAL);
    EXPECT_EQ(rw_init(nullptr, nullptr, nullptr), invalid);
    const uint64_t empty_attribute = 0;
    uint64_t word = 0;
    // A null attribute pointer is accepted, but a pointer to a zero attribute word is refused. The
    // lock word must stay 0, because the checks below still treat it as never used.
    EXPECT_EQ(rw_init(&word, &empty_attribute, nullptr), invalid);
    EXPECT_EQ(rw_read(nullptr), invalid);
    EXPECT_EQ(rw_unlock(nullptr), invalid);
    EXPECT_EQ(rw_destroy(nullptr), invalid);
    // Destroying a zero word succeeds without marking it destroyed; the read further down still
    // has to create a lock in it.
    EXPECT_EQ(rw_destroy(&word), 0) << "a never used word has nothing to destroy";
    // Unlike a read request, an unlock does not create a lock from a zero word.
    EXPECT_EQ(rw_unlock(&word), invalid) << "a never used word names no lock";

    uint64_t destroyed = GUEST_RWLOCK_DESTROYED;
    uint64_t bogus = 0x1234560;
    for (uint64_t* w : {&destroyed, &bogus}) {
        EXPECT_EQ(rw_read(w), invalid);
        EXPECT_EQ(rw_trywrite(w), invalid);
        EXPECT_EQ(rw_unlock(w), invalid);
        EXPECT_EQ(rw_destroy(w), invalid);
    }

    // A zero word is created on first use; after destroy every use is refused.
    ASSERT_EQ(rw_read(&word), 0);
    EXPECT_EQ(rw_unlock(&word), 0);
    EXPECT_EQ(rw_destroy(&word), 0);
    EXPECT_EQ(rw_read(&word), invalid);
    EXPECT_EQ(rw_destroy(&word), invalid);
}

// Words that look like a lock's but name none: inside a record, and a copy kept past the destroy.
TEST(RwlockErrors, WordsNearALockNameNone) {
    const int32_t invalid = console_code(C_EINVAL);
    uint64_t word = 0;
    ASSERT_EQ(rw_init(&word, nullptr, nullptr), 0);
    // The word's value is shifted by 8, so it lies close to a live lock's value without being
    // equal to it. Being near a valid value must not be enough.
    uint64_t inside = word + 8;
    EXPECT_EQ(rw_read(&inside), invalid);
    EXPECT_EQ(rw_unlock(&inside), invalid);
    EXPECT_EQ(rw_destroy(&inside), invalid);
    // Destroy changes only the word it is given, so the copy keeps the old value and has to be
    // refused because that lock no longer exists.
    uint64_t copy = word;
    ASSERT_EQ(rw_destroy(&word), 0);
    EXPECT_EQ(rw_read(&copy), invalid);
    EXPECT_EQ(rw_trywrite(&copy), invalid);
    EXPECT_EQ(rw_unlock(&copy), invalid);
    EXPECT_EQ(rw_destroy(&copy), invalid);
}

// More locks held at once than a thread keeps inline, released in the order taken.
TEST(RwlockThreads, OneThreadHoldsManyLocks) {
    constexpr int count = 40;
    uint64_t words[count] = {};
    for (uint64_t& word : words) {
        ASSERT_EQ(rw_read(&word), 0);
        ASSERT_EQ(rw_read(&word), 0) << "recursive read";
    }
    for (uint64_t& word : words) {
        // The refused try-write and destroy must not disturb the two reads held on each word,
        // which the next loop undoes one by one.
        EXPECT_EQ(rw_trywrite(&word), console_code(C_EBUSY)) << "still held for reading";
        EXPECT_EQ(rw_destroy(&word), console_code(C_EBUSY));
    }
    for (uint64_t& word : words) {
        EXPECT_EQ(rw_unlock(&word), 0);
        EXPECT_EQ(rw_unlock(&word), 0);
        // Two reads need two unlocks. The third gives EPERM and not EINVAL, because the lock still
        // exists and merely has no hold by this thread.
        EXPECT_EQ(rw_unlock(&word), console_code(C_EPERM));
    }
    for (uint64_t& word : words) {
        EXPECT_EQ(rw_write(&word), 0) << "free once every read is undone";
        EXPECT_EQ(rw_unlock(&word), 0);
        EXPECT_EQ(rw_destroy(&word), 0);
    }
}

// A thread that held more locks at once than it keeps inline gives its list of holds back when it
// ends (the leak checker of the sanitizer build sees it otherwise).
TEST(RwlockThreads, AThreadThatHeldManyLocksLeavesNothingBehind) {
    constexpr int count = 20;
    std::vector<uint64_t> words(count);
    // The holds have to be taken on a thread that ends within the test, since the point is what
    // happens to its list at that moment.
    std::thread([&] {
        for (uint64_t& word : words) {
            ASSERT_EQ(rw_write(&word), 0);
        }
        for (uint64_t& word : words) {
            EXPECT_EQ(rw_unlock(&word), 0);
        }
    }).join();
    for (uint64_t& word : words) {
        EXPECT_EQ(rw_destroy(&word), 0);
    }
}

// A thread that ends holding a read lock leaves it held: nobody else may unlock or destroy it.
TEST(RwlockThreads, HoldsOfAnEndedThreadKeepTheLockBusy) {
    uint64_t word = 0;
    ASSERT_EQ(rw_init(&word, nullptr, nullptr), 0);
    std::thread([&] { EXPECT_EQ(rw_read(&word), 0); }).join();
    EXPECT_EQ(rw_unlock(&word), console_code(C_EPERM));
    EXPECT_EQ(rw_destroy(&word), console_code(C_EBUSY));
    // The ended thread's read still counts, so this one makes two holds. The unlock below takes
    // back only this thread's own, and the try-write then still finds one reader.
    EXPECT_EQ(rw_tryread(&word), 0) << "readers still share it";
    EXPECT_EQ(rw_unlock(&word), 0);
    EXPECT_EQ(rw_trywrite(&word), console_code(C_EBUSY));
}

// Runs `body` on another thread and waits for it.
template <typename Body>
void on_other_thread(Body body) {
    // Joining before returning keeps the caller's captured locals alive and its holds in place for
    // as long as the body runs.
    std::thread(body).join();
}

TEST(RwlockThreads, ReadersShareAndWritersExclude) {
    uint64_t word = 0;
    ASSERT_EQ(rw_read(&word), 0);
    on_other_thread([&] {
        EXPECT_EQ(rw_tryread(&word), 0) << "readers share";
        EXPECT_EQ(rw_unlock(&word), 0);
        EXPECT_EQ(rw_trywrite(&word), console_code(C_EBUSY));
        const guest_timespec deadline = realtime_in(30ms);
        // This thread holds nothing at this point, so the request really waits out its 30 ms and
        // times out, where a holder would get the deadlock code.
        EXPECT_EQ(rw_timedwrite(&word, &deadline), console_code(C_ETIMEDOUT));
        const guest_timespec bad{0, 1000000000};
        EXPECT_EQ(rw_timedwrite(&word, &bad), console_code(C_EINVAL)) << "a bad deadline counts once the lock is busy";
        EXPECT_EQ(rw_unlock(&word), console_code(C_EPERM)) << "another thread's read lock is not ours";
    });
    EXPECT_EQ(rw_unlock(&word), 0);

    ASSERT_EQ(rw_write(&word), 0);
    on_other_thread([&] {
        EXPECT_EQ(rw_tryread(&word), console_code(C_EBUSY));
        const guest_timespec deadline = realtime_in(30ms);
        EXPECT_EQ(rw_timedread(&word, &deadline), console_code(C_ETIMEDOUT));
    });
    EXPECT_EQ(rw_unlock(&word), 0);
    EXPECT_EQ(rw_destroy(&word), 0);
}

TEST(RwlockThreads, DestroyWhileAnotherThreadWaitsIsBusy) {
    uint64_t word = 0;
    ASSERT_EQ(rw_write(&word), 0);
    std::atomic<bool> entered{false};
    int32_t waited = -1;
    std::thread waiter([&] {
        entered = true;
        waited = rw_write(&word);
        EXPECT_EQ(rw_unlock(&word), 0);
    });
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    // The flag is set just before the write request, so the pause gives the waiter time to get
    // from there into its wait.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(rw_destroy(&word), console_code(C_EBUSY));
    EXPECT_EQ(rw_unlock(&word), 0);
    waiter.join();
    // Reading this plain variable is sound because the join comes first. The 0 shows that the
    // refused destroy did not upset the waiter, which got the lock after the unlock above.
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(rw_destroy(&word), 0);
    EXPECT_EQ(rw_write(&word), console_code(C_EINVAL));
}

TEST(RwlockThreads, ExclusionUnderLoad) {
    uint64_t word = 0;  // created by whichever thread comes first
    std::atomic<int> readers{0};
    std::atomic<bool> writer{false};
    std::atomic<int> violations{0};
    long value = 0;  // plain: written only under the write lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if (t % 2 == 0) {
                    ASSERT_EQ(rw_write(&word), 0);
                    // The exchange returns the previous flag, so true means another writer is
                    // already inside. A nonzero reader count means a reader overlaps.
                    if (writer.exchange(true) || readers.load() != 0) ++violations;
                    ++value;
                    // The flag must be cleared before the unlock; otherwise the next writer could
                    // enter, find it still set and count a false violation.
                    writer = false;
                } else {
                    ASSERT_EQ(rw_read(&word), 0);
                    ++readers;
                    if (writer.load()) ++violations;
                    // The volatile copy keeps the compiler from dropping the read, so plain memory
                    // is really read while writers compete for the lock.
                    volatile long seen = value;
                    (void)seen;
                    --readers;
                }
                ASSERT_EQ(rw_unlock(&word), 0);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(violations.load(), 0);
    // Threads 0 and 2 write 300 times each, giving 600. Overlapping writers could lose an
    // increment and end below that.
    EXPECT_EQ(value, 600);
    EXPECT_EQ(rw_destroy(&word), 0);
}

TEST(RwlockResolver, KeysResolve) {
    EXPECT_EQ(runtime_rwlock_resolve("6ULAa0fq4jA#libkernel"), reinterpret_cast<void*>(&rw_init));
    EXPECT_EQ(runtime_rwlock_resolve("adh--6nIqTk#libkernel"), reinterpret_cast<void*>(&rw_timedwrite));
    EXPECT_EQ(runtime_rwlock_resolve("+L98PIbGttk#libkernel"), reinterpret_cast<void*>(&rw_unlock));
    // A key of the same form that this resolver does not serve yields null, not some default
    // function.
    EXPECT_EQ(runtime_rwlock_resolve("9UK1vLZQft4#libkernel"), nullptr);
}

} // namespace
