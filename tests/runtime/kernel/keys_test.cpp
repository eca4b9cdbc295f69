// Thread-specific keys (the table, per-thread values, destructor passes) and once. Every test deletes
// the keys it made, so each starts from an empty table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/kernel_misc.h"

namespace {

// Tests thread-specific keys and once in both flavours: the kernel one returns 0x8002 codes, the
// posix one returns the bare number, 22 for 0x16 and 35 for 0x23. The key table is shared by all
// threads while values are per thread, so tests give their keys back and use helper threads to
// look at values or run destructors. Those threads call runtime_thread_keys_cleanup themselves.
// Destructors and once functions are plain function pointers that cannot capture, so they record
// their calls in atomics that a test resets before use.
constexpr int32_t kernel_einval = static_cast<int32_t>(0x80020016u);
constexpr int32_t kernel_eagain = static_cast<int32_t>(0x80020023u);

TEST(Keys, TableHandsOutTheLowestFreeKeyUpTo255) {
    std::vector<int32_t> made;
    for (int i = 1; i <= 255; ++i) {
        int32_t key = 0;
        ASSERT_EQ(key_create(&key, nullptr), 0) << i;
        EXPECT_EQ(key, i);
        made.push_back(key);
    }
    int32_t key = -5;
    EXPECT_EQ(key_create(&key, nullptr), kernel_eagain) << "the 256th create";
    EXPECT_EQ(posix_key_create(&key, nullptr), 35);
    // A failed create leaves the caller's variable as it was.
    EXPECT_EQ(key, -5);

    EXPECT_EQ(key_delete(7), 0);
    EXPECT_EQ(posix_key_create(&key, nullptr), 0);
    EXPECT_EQ(key, 7) << "a deleted key is handed out again";

    // `made` still lists 7, which has been created again, so each delete here must succeed exactly
    // once.
    for (int32_t k : made) {
        EXPECT_EQ(posix_key_delete(k), 0) << k;
    }
    EXPECT_EQ(key_create(&key, nullptr), 0);
    EXPECT_EQ(key, 1);
    EXPECT_EQ(key_delete(key), 0);
}

TEST(Keys, RefusalsOfBothFlavours) {
    EXPECT_EQ(key_create(nullptr, nullptr), kernel_einval);
    EXPECT_EQ(posix_key_create(nullptr, nullptr), 22);
    // 0 and 256 are the neighbours of the valid range 1 to 255.
    for (int32_t key : {0, 256, -1}) {
        EXPECT_EQ(key_delete(key), kernel_einval) << key;
        EXPECT_EQ(posix_key_delete(key), 22) << key;
        EXPECT_EQ(key_set(key, &key), kernel_einval) << key;
        EXPECT_EQ(posix_key_set(key, &key), 22) << key;
        EXPECT_EQ(key_get(key), nullptr) << key;
    }
    // A key in range but never created.
    EXPECT_EQ(key_set(9, &kernel_einval), kernel_einval);
    EXPECT_EQ(posix_key_set(9, &kernel_einval), 22);
    EXPECT_EQ(key_delete(9), kernel_einval);
}

TEST(Keys, ValuesBelongToTheirThread) {
    int32_t key = 0;
    ASSERT_EQ(key_create(&key, nullptr), 0);
    int mine = 0;
    EXPECT_EQ(key_get(key), nullptr);
    EXPECT_EQ(key_set(key, &mine), 0);
    EXPECT_EQ(key_get(key), &mine);
    // Starts non-null, so the null seen below must come from the other thread's read.
    void* seen_elsewhere = &mine;
    std::thread([&] { seen_elsewhere = key_get(key); }).join();
    EXPECT_EQ(seen_elsewhere, nullptr);

    // Deleting leaves this thread's value; a reused index still shows it.
    EXPECT_EQ(key_delete(key), 0);
    EXPECT_EQ(key_get(key), &mine);
    int32_t again = 0;
    ASSERT_EQ(key_create(&again, nullptr), 0);
    EXPECT_EQ(again, key);
    EXPECT_EQ(key_get(again), &mine);
    // A value outlives its key, so it is cleared before the delete; otherwise a later key with
    // this index would show this thread the address of a local that no longer exists.
    EXPECT_EQ(key_set(again, nullptr), 0);
    EXPECT_EQ(key_delete(again), 0);
}

std::atomic<int> rearm_calls;
std::atomic<int> plain_calls;
std::atomic<void*> plain_value;
// Kept at file level because a destructor receives the value but not the key it belongs to.
int32_t rearm_key;

void rearming_destructor(void* value) {
    ++rearm_calls;
    key_set(rearm_key, value);  // sets itself again every time
}

void plain_destructor(void* value) {
    ++plain_calls;
    plain_value = value;
}

TEST(KeyDestructors, RunAtThreadEndAtMostFourTimesForAKeyThatRearms) {
    rearm_calls = 0;
    plain_calls = 0;
    int32_t plain_key = 0;
    int32_t unset_key = 0;
    int32_t no_destructor_key = 0;
    ASSERT_EQ(key_create(&rearm_key, rearming_destructor), 0);
    ASSERT_EQ(key_create(&plain_key, plain_destructor), 0);
    // Shares plain_destructor but gets no value in the thread, so a call made for it would raise
    // plain_calls to 2.
    ASSERT_EQ(key_create(&unset_key, plain_destructor), 0);
    ASSERT_EQ(key_create(&no_destructor_key, nullptr), 0);
    int a = 0;
    int b = 0;
    void* left_without_destructor = nullptr;
    std::thread([&] {
        key_set(rearm_key, &a);
        key_set(plain_key, &b);
        key_set(no_destructor_key, &a);
        runtime_thread_keys_cleanup();
        // Read after the cleanup: with no destructor to run, the value stays in place.
        left_without_destructor = key_get(no_destructor_key);
    }).join();
    // Each call sets the value again, so the key would keep the cleanup busy for ever; the count
    // shows that it gives up after four passes. The plain key does not set its value again and is
    // called once.
    EXPECT_EQ(rearm_calls, 4);
    EXPECT_EQ(plain_calls, 1) << "a key whose value is unset is skipped";
    EXPECT_EQ(plain_value, &b);
    EXPECT_EQ(left_without_destructor, &a);
    for (int32_t key : {rearm_key, plain_key, unset_key, no_destructor_key}) {
        EXPECT_EQ(key_delete(key), 0);
    }
}

TEST(KeyDestructors, ADeletedKeysDestructorDoesNotRun) {
    plain_calls = 0;
    int32_t key = 0;
    ASSERT_EQ(key_create(&key, plain_destructor), 0);
    int value = 0;
    std::thread([&] {
        key_set(key, &value);
        // The thread still has its value at this point, so the deletion alone must keep the
        // destructor from running.
        key_delete(key);
        runtime_thread_keys_cleanup();
    }).join();
    EXPECT_EQ(plain_calls, 0);
}

std::atomic<int> once_runs;
std::atomic<bool> once_finished;

void slow_once() {
    ++once_runs;
    // Holds the function open long enough for the second caller to arrive; the flag is set last,
    // so a caller that returns too early reads false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    once_finished = true;
}

TEST(Once, TwoThreadsRaceAndTheLaterOneWaitsForTheFunction) {
    for (auto call : {posix_once, thread_once}) {
        once_runs = 0;
        once_finished = false;
        uint32_t once = 0;
        std::atomic<int> ready{0};
        bool finished_on_return[2] = {};
        int results[2] = {-1, -1};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                // Both threads wait here until the other has started. Without it one call could
                // finish before the other began, and the waiting would go untested.
                while (ready.load() < 2) {
                }
                results[i] = call(&once, slow_once);
                finished_on_return[i] = once_finished.load();
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        EXPECT_EQ(once_runs, 1);
        // The object reads 1 once the function has run, and a further call returns 0 without
        // running it again.
        EXPECT_EQ(once, 1u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(results[i], 0);
            EXPECT_TRUE(finished_on_return[i]) << "caller " << i << " returned before the function finished";
        }
        EXPECT_EQ(call(&once, slow_once), 0);
        EXPECT_EQ(once_runs, 1);
    }
}

TEST(Once, NullObjectOrFunction) {
    uint32_t once = 0;
    EXPECT_EQ(thread_once(nullptr, slow_once), kernel_einval);
    EXPECT_EQ(thread_once(&once, nullptr), kernel_einval);
    EXPECT_EQ(posix_once(nullptr, slow_once), 22);
    EXPECT_EQ(posix_once(&once, nullptr), 22);
    // The refused calls leave the object at 0, so it does not count as done.
    EXPECT_EQ(once, 0u);
}

} // namespace
