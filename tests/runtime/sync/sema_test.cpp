/*
 * Exercises the semaphore calls for their error codes, unit counting, blocking across threads, id
 * lookup and key resolution. A typical case creates a semaphore with `make`, acts on it through
 * its id, reads the count back with `count_of` and deletes it. Where a thread must already be
 * blocked, the case polls `runtime_sema_waiters` through `eventually` before it signals, cancels
 * or deletes. Results that a waiter writes to plain variables are read only after that thread is
 * joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/sema.h"
#include "sync_support.h"

using namespace sync_test;
using namespace std::chrono_literals;

namespace {

// The codes are `0x80020000` with the console's error number in the low bits, as `console_code`
// builds them: 22 is 0x16, giving 0x80020016. The cast makes them negative `int32_t` values, which
// is how the calls return them.
constexpr int32_t NO_SUCH = static_cast<int32_t>(0x80020003u);
constexpr int32_t INVALID = static_cast<int32_t>(0x80020016u);
constexpr int32_t BUSY = static_cast<int32_t>(0x80020010u);
constexpr int32_t TIMED_OUT = static_cast<int32_t>(0x8002003Cu);
constexpr int32_t CANCELED = static_cast<int32_t>(0x80020055u);
constexpr int32_t DELETED = static_cast<int32_t>(0x8002000Du);

// Uses `EXPECT_EQ` because gtest's `ASSERT_` macros cannot be used in a function that returns a
// value. A failed create is therefore recorded and the calling test carries on.
uint32_t make(int32_t initial, int32_t maximum) {
    uint32_t id = 0;
    EXPECT_EQ(sem_create(&id, "guest sema", 0, initial, maximum, nullptr), 0);
    return id;
}

// The current count, read by polling units off one at a time and signalling them back.
int32_t count_of(uint32_t id) {
    // With a count of 3, three polls succeed, the fourth is refused, and one signal of 3 restores
    // the count. The units are out of the semaphore in between, so call this only when no other
    // thread is using it. An unknown id also reads as 0, since any refusal ends the loop.
    int32_t taken = 0;
    while (sem_poll(id, 1) == 0) ++taken;
    // A signal of 0 units is itself an error, so an empty semaphore is left alone.
    if (taken > 0) {
        EXPECT_EQ(sem_signal(id, taken), 0);
    }
    return taken;
}

TEST(SemaErrors, Create) {
    struct Case {
        const char* what;
        bool id_out;
        const char* name;
        uint32_t attribute;
        int32_t initial, maximum;
        int32_t result;
    };
    // Each refused row breaks one rule and keeps the other arguments valid, so a wrong result
    // points at that rule. The last row is the accepted edge, where initial and maximum are both
    // 4.
    const Case cases[] = {
        {"initial above maximum", true, "s", 0, 2, 1, INVALID},
        {"maximum 0", true, "s", 0, 0, 0, INVALID},
        {"negative initial", true, "s", 0, -1, 4, INVALID},
        {"attribute 3", true, "s", 3, 0, 4, INVALID},
        {"no id pointer", false, "s", 0, 0, 4, INVALID},
        {"no name", true, nullptr, 0, 0, 4, INVALID},
        {"attribute 2, initial equal to maximum", true, "s", 2, 4, 4, 0},
    };
    for (const Case& c : cases) {
        uint32_t id = 0;
        EXPECT_EQ(sem_create(c.id_out ? &id : nullptr, c.name, c.attribute, c.initial, c.maximum, nullptr), c.result)
            << c.what;
        if (c.result == 0) {
            EXPECT_NE(id, 0u);
            EXPECT_EQ(sem_delete(id), 0);
        }
    }
}

TEST(SemaErrors, IdsAreNotReused) {
    const uint32_t first = make(0, 1);
    ASSERT_EQ(sem_delete(first), 0);
    // Made after the first is gone, so a recycled id would show here. Rising ids mean a stale id
    // cannot name a newer semaphore.
    const uint32_t second = make(0, 1);
    EXPECT_GT(second, first);
    EXPECT_EQ(sem_delete(second), 0);
}

TEST(SemaErrors, UnknownIdAndBadCounts) {
    const uint32_t gone = make(0, 1);
    ASSERT_EQ(sem_delete(gone), 0);
    // Zero, so that the wait below could not block even if the id were still found.
    uint32_t timeout = 0;
    int32_t waiters = 0;
    EXPECT_EQ(sem_wait(gone, 1, &timeout), NO_SUCH);
    EXPECT_EQ(sem_signal(gone, 1), NO_SUCH);
    EXPECT_EQ(sem_poll(gone, 1), NO_SUCH);
    EXPECT_EQ(sem_cancel(gone, 0, &waiters), NO_SUCH);
    EXPECT_EQ(sem_delete(gone), NO_SUCH);

    // Count 2 of maximum 4 separates two refusals: 5 units can never be available and are invalid,
    // while 3 are a proper request that is merely busy now.
    const uint32_t id = make(2, 4);
    EXPECT_EQ(sem_wait(id, 0, nullptr), INVALID);
    EXPECT_EQ(sem_wait(id, 5, nullptr), INVALID);
    EXPECT_EQ(sem_poll(id, 0), INVALID);
    EXPECT_EQ(sem_poll(id, 5), INVALID);
    EXPECT_EQ(sem_poll(id, 3), BUSY);
    EXPECT_EQ(sem_signal(id, 0), INVALID);
    EXPECT_EQ(sem_signal(id, 3), INVALID) << "2 + 3 exceeds the maximum";
    EXPECT_EQ(count_of(id), 2) << "a refused signal leaves the count";
    // Reaches the maximum exactly, 2 + 2 = 4, which is allowed.
    EXPECT_EQ(sem_signal(id, 2), 0);
    EXPECT_EQ(count_of(id), 4);
    EXPECT_EQ(sem_cancel(id, 5, nullptr), INVALID);
    EXPECT_EQ(sem_delete(id), 0);
}

TEST(SemaCounts, WaitAndPollTakeUnits) {
    const uint32_t id = make(3, 5);
    EXPECT_EQ(sem_wait(id, 2, nullptr), 0);
    EXPECT_EQ(count_of(id), 1);
    // Timeouts are in microseconds. One unit is free, so this wait takes it without blocking.
    uint32_t timeout = 1000;
    EXPECT_EQ(sem_wait(id, 1, &timeout), 0);
    EXPECT_EQ(timeout, 1000u) << "a wait that does not block leaves the timeout";
    EXPECT_EQ(count_of(id), 0);
    EXPECT_EQ(sem_delete(id), 0);
}

TEST(SemaCounts, ZeroTimeoutFailsAtOnceAndLeavesTheCount) {
    const uint32_t id = make(2, 5);
    uint32_t timeout = 0;
    // Asks for 3 units when 2 are there. The wait must not take the 2 it could get.
    EXPECT_EQ(sem_wait(id, 3, &timeout), TIMED_OUT);
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(count_of(id), 2);
    EXPECT_EQ(sem_delete(id), 0);
}

TEST(SemaThreads, TimedWaitTimesOut) {
    const uint32_t id = make(0, 1);
    uint32_t timeout = 30000;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(sem_wait(id, 1, &timeout), TIMED_OUT);
    // The timeout is 30 ms and the bound 25 ms, to allow for clock slack. There is no upper bound,
    // so a busy machine does not fail the case.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 25ms);
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(runtime_sema_waiters(id), 0u) << "a timed-out waiter leaves the list";
    EXPECT_EQ(sem_signal(id, 1), 0);
    EXPECT_EQ(count_of(id), 1) << "the signal went to the count, not the gone waiter";
    EXPECT_EQ(sem_delete(id), 0);
}

TEST(SemaThreads, GrantedWaitReportsTheTimeLeft) {
    const uint32_t id = make(0, 1);
    uint32_t timeout = 2000000;
    int32_t result = -1;
    std::thread waiter([&] { result = sem_wait(id, 1, &timeout); });
    // The waiter must be blocked before the signal. Otherwise it would find the unit ready and
    // leave `timeout` at its full 2000000.
    ASSERT_TRUE(eventually([&] { return runtime_sema_waiters(id) == 1; }));
    std::this_thread::sleep_for(40ms);
    ASSERT_EQ(sem_signal(id, 1), 0);
    waiter.join();
    EXPECT_EQ(result, 0);
    // The sleep began after the waiter was listed, so at least 40000 of the 2000000 microseconds
    // are used up.
    EXPECT_LE(timeout, 2000000u - 40000u);
    EXPECT_GE(timeout, 1000000u) << "generous: the signal came about 40 ms into a 2 s timeout";
    EXPECT_EQ(count_of(id), 0) << "the units went to the waiter";
    EXPECT_EQ(sem_delete(id), 0);
}

TEST(SemaThreads, SignalGrantsWaitersThatFitAndPassesOverOthers) {
    const uint32_t id = make(0, 4);
    int32_t big = -1, small = -1;
    int32_t woken = -1;
    std::thread needs_three([&] { big = sem_wait(id, 3, nullptr); });
    // Starting the second thread only now fixes the list order: the waiter for 3 units comes
    // first.
    ASSERT_TRUE(eventually([&] { return runtime_sema_waiters(id) == 1; }));
    std::thread needs_one([&] { small = sem_wait(id, 1, nullptr); });
    ASSERT_TRUE(eventually([&] { return runtime_sema_waiters(id) == 2; }));

    // One unit is too few for the first waiter, so it passes to the second.
    ASSERT_EQ(sem_signal(id, 1), 0);
    needs_one.join();
    EXPECT_EQ(small, 0);
    EXPECT_EQ(runtime_sema_waiters(id), 1u) << "the first waiter still needs 3";

    ASSERT_EQ(sem_cancel(id, -1, &woken), 0);
    needs_three.join();
    EXPECT_EQ(big, CANCELED);
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(count_of(id), 0) << "a negative count restores the initial count";
    // With nobody waiting, a cancel just sets the count, and the pointer for the number woken may
    // be null.
    EXPECT_EQ(sem_cancel(id, 2, nullptr), 0);
    EXPECT_EQ(count_of(id), 2);
    EXPECT_EQ(sem_delete(id), 0);
}

TEST(SemaThreads, DeleteWakesWaitersWithTheirOwnCode) {
    const uint32_t id = make(0, 2);
    int32_t results[2] = {-1, -1};
    uint32_t timeout = 5000000;
    // This waiter has no timeout, so only the delete can end its wait.
    std::thread a([&] { results[0] = sem_wait(id, 1, nullptr); });
    std::thread b([&] { results[1] = sem_wait(id, 2, &timeout); });
    ASSERT_TRUE(eventually([&] { return runtime_sema_waiters(id) == 2; }));
    ASSERT_EQ(sem_delete(id), 0);
    EXPECT_EQ(sem_poll(id, 1), NO_SUCH) << "the id is unknown at once";
    a.join();
    b.join();
    EXPECT_EQ(results[0], DELETED);
    EXPECT_EQ(results[1], DELETED);
    // The time left is written as 0 although the 5 s had not run out.
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(sem_signal(id, 1), NO_SUCH);
}

// Ids with the same low bits, which a lookup table keyed by them would put in one place: a
// long-lived semaphore and the later ones are all found, before and after the first goes away.
TEST(SemaIds, SemaphoresSharingATablePlaceStayApart) {
    const uint32_t first = make(1, 8);
    std::vector<uint32_t> sharing;
    // Creates semaphores until two agree with `first` in the low 12 bits, deleting the rest as it
    // goes. If `first` were 5, ids 4101 and 8197 would match.
    while (sharing.size() < 2) {
        const uint32_t id = make(0, 8);
        if (id % 4096 == first % 4096) {
            sharing.push_back(id);
            // A count of 2 differs from the 1 in `first`, so a lookup that lands on the wrong
            // semaphore shows in the counts.
            EXPECT_EQ(sem_signal(id, 2), 0);
        } else {
            ASSERT_EQ(sem_delete(id), 0);
        }
    }
    EXPECT_EQ(count_of(first), 1);
    ASSERT_EQ(sem_delete(first), 0);
    EXPECT_EQ(sem_poll(first, 1), NO_SUCH);
    for (uint32_t id : sharing) {
        EXPECT_EQ(count_of(id), 2) << id;
        EXPECT_EQ(sem_delete(id), 0);
        EXPECT_EQ(sem_signal(id, 1), NO_SUCH);
    }
}

// Units handed between threads through blocking waits, polls and signals at once: every unit
// signalled is taken exactly once and no waiter misses a signal (each wait would time out).
TEST(SemaThreads, NoUnitIsLostOrTakenTwiceUnderLoad) {
    constexpr int per_thread = 20000;
    const uint32_t id = make(0, 4);
    std::atomic<int> taken{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < per_thread; ++i) {
                // Set again on each pass, because a wait that blocks overwrites it with the time
                // left.
                uint32_t timeout = 5000000;
                if (sem_wait(id, 1, &timeout) != 0) {
                    ++failures;
                    return;
                }
                ++taken;
            }
        });
        threads.emplace_back([&] {
            // `i` advances only on an accepted signal, so refusals at the maximum are retried. The
            // check on `failures` stops the signallers once a taker has given up, when the count
            // could stay full for good.
            for (int i = 0; i < per_thread && failures.load() == 0;) {
                const int32_t result = sem_signal(id, 1);
                if (result == 0) {
                    ++i;
                } else if (result != INVALID) {
                    ++failures;
                    return;
                } else {
                    std::this_thread::yield();  // at the maximum: let the takers catch up
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    // Two takers of 20000 units each give 40000, matching what the two signallers put in.
    EXPECT_EQ(taken.load(), 2 * per_thread);
    EXPECT_EQ(count_of(id), 0);
    EXPECT_EQ(sem_delete(id), 0);
}

TEST(SemaResolver, KeysResolve) {
    EXPECT_EQ(runtime_sema_resolve("188x57JYp0g#libkernel"), reinterpret_cast<void*>(&sem_create));
    EXPECT_EQ(runtime_sema_resolve("4DM06U2BNEY#libkernel"), reinterpret_cast<void*>(&sem_cancel));
    EXPECT_EQ(runtime_sema_resolve("R1Jvn8bSCW8#libkernel"), reinterpret_cast<void*>(&sem_delete));
    // A key that this resolver does not hold gives null.
    EXPECT_EQ(runtime_sema_resolve("6ULAa0fq4jA#libkernel"), nullptr);
}

} // namespace
