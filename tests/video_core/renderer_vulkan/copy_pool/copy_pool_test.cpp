// The host copy pool: worker counts, batching, epochs and AfterCopies ordering, WaitAsync and
// ParallelFor. The program also runs with ORVEX_COPY_THREADS=0 (no workers: everything inline) and
// ORVEX_COPY_THREADS=40 (capped at 16 workers).
#include <dirent.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread.h"
#include "runtime/memory.h"
#include "tests/video_core/renderer_vulkan/test_gate.h"
#include "video_core/renderer_vulkan/orvex_copy.h"

namespace {

using namespace std::chrono_literals;

// Drives the process-wide copy pool through its public calls and judges it by counters, thread ids
// and recorded order. Expected values follow the configured worker count, so the same tests hold
// with no workers, where queued work runs inside the call that queues it. Where workers exist,
// checks on their results either poll with a time limit or follow a WaitAsync or a join. Work
// items refer to the locals of the test that queued them, so a test has to see its work finished
// before it returns.
constexpr auto GENEROUS = std::chrono::seconds(30);

// Polls pred every 100 microseconds and gives up with false after 30 seconds, so a stuck pool
// fails an expectation instead of hanging the run. pred is called on the waiting thread while
// workers may still be writing, so it should read only atomics or data under a lock.
template <typename Pred>
bool WaitFor(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(100us);
    }
    return true;
}

using VulkanTest::Gate;

// Asks the pool's own rule for the count that fits this run's environment and CPUs. It can't
// reveal a mistake in that rule; the CountTable test does that with literal numbers.
unsigned ExpectedWorkers() {
    return OrvexCopy::WorkerCountFor(std::getenv("ORVEX_COPY_THREADS"),
                                     OrvexThreads::Available());
}

// Copies that count themselves and note whether they ran on a copy thread.
struct CountingCopies {
    std::atomic<u64> ran{0};
    std::atomic<u64> on_copy_thread{0};

    // The item carries a pointer back to this object, which must therefore outlive every item made
    // from it. No bytes are moved: run ignores size, which matters only to the batch's byte limit.
    OrvexCopy::Item Make(u64 size) {
        OrvexCopy::Item item{};
        item.owner = this;
        item.size = size;
        item.run = [](OrvexCopy::Item& self) {
            auto* copies = static_cast<CountingCopies*>(self.owner);
            if (OrvexCopy::InCopyThread()) {
                copies->on_copy_thread.fetch_add(1);
            }
            // Counted last, so that a waiter who sees ran reach 256 can read on_copy_thread at
            // once and find the same items already included.
            copies->ran.fetch_add(1);
        };
        return item;
    }
};

TEST(CopyPoolWorkers, CountTable) {
    struct Case {
        const char* env;
        unsigned cpus;
        unsigned workers;
    };
    // With the variable unset, the rows fit a quarter of the CPUs held between 1 and 4: 7 gives 1,
    // 11 gives 2, 64 gives 4. A set value ignores the CPUs, is capped at 16, and counts as 0 when
    // negative or not a number.
    const Case cases[] = {
        {nullptr, 1, 1},  {nullptr, 7, 1},  {nullptr, 8, 2},  {nullptr, 11, 2},
        {nullptr, 12, 3}, {nullptr, 15, 3}, {nullptr, 16, 4}, {nullptr, 64, 4},
        {"0", 32, 0},     {"2", 1, 2},      {"40", 4, 16},    {"16", 4, 16},
        {"-3", 32, 0},    {"abc", 32, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OrvexCopy::WorkerCountFor(c.env, c.cpus), c.workers)
            << "ORVEX_COPY_THREADS=" << (c.env ? c.env : "(unset)") << ", " << c.cpus << " CPUs";
    }
    EXPECT_GE(OrvexThreads::Available(), 1u);
}

TEST(CopyPoolWorkers, StartedAndNamed) {
    ASSERT_EQ(OrvexCopy::WorkerCount(), ExpectedWorkers());
    EXPECT_EQ(OrvexCopy::Enabled(), ExpectedWorkers() > 0);

    // The workers' host names, as the system lists them.
    std::vector<std::string> names;
    // The listing is repeated because a worker may not have taken its name yet when the first pass
    // reads it.
    const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
    do {
        // Without this, a second pass would count the same worker twice and could end the loop too
        // early.
        names.clear();
        DIR* dir = opendir("/proc/self/task");
        ASSERT_NE(dir, nullptr);
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            // A thread may exit between the listing and this open. The read then fails, name stays
            // empty and the entry is passed over.
            std::ifstream comm{std::string("/proc/self/task/") + entry->d_name + "/comm"};
            std::string name;
            std::getline(comm, name);
            if (name.rfind("orvex:Copy", 0) == 0) {
                names.push_back(name);
            }
        }
        closedir(dir);
    } while (names.size() < ExpectedWorkers() && std::chrono::steady_clock::now() < deadline);
    // An exact match, so surplus workers fail too; with none expected, a single pass must find no
    // such thread.
    ASSERT_EQ(names.size(), ExpectedWorkers());
    for (unsigned i = 0; i < ExpectedWorkers(); ++i) {
        EXPECT_NE(std::find(names.begin(), names.end(), "orvex:Copy" + std::to_string(i)),
                  names.end())
            << "no worker named orvex:Copy" << i;
    }
}

TEST(CopyPoolBatch, FlushesAtTheItemAndByteLimits) {
    CountingCopies copies;
    if (!OrvexCopy::Enabled()) {
        OrvexCopy::QueueCopy(copies.Make(1024));
        EXPECT_EQ(copies.ran.load(), 1u) << "without workers a copy runs at once";
        EXPECT_EQ(copies.on_copy_thread.load(), 0u);
        return;
    }
    // One short of the item limit, and only 255 KiB in total, so neither limit may trigger yet.
    for (int i = 0; i < 255; ++i) {
        OrvexCopy::QueueCopy(copies.Make(1024));
    }
    // Gives a batch that was wrongly flushed early time to show up in the counter.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(copies.ran.load(), 0u) << "255 items of 1 KiB stay in the thread's batch";
    OrvexCopy::QueueCopy(copies.Make(1024));
    EXPECT_TRUE(WaitFor([&] { return copies.ran.load() == 256; })) << "the 256th item flushes";
    EXPECT_EQ(copies.on_copy_thread.load(), 256u);

    // One item over the byte limit goes at once; one just at it stays.
    OrvexCopy::QueueCopy(copies.Make(512 * 1024));
    EXPECT_TRUE(WaitFor([&] { return copies.ran.load() == 257; }));
    // The previous item left the batch empty, so this one alone brings it exactly to the limit and
    // must wait for the explicit flush.
    OrvexCopy::QueueCopy(copies.Make(OrvexCopy::BATCH_BYTE_LIMIT));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(copies.ran.load(), 257u);
    OrvexCopy::FlushBatch();
    EXPECT_TRUE(WaitFor([&] { return copies.ran.load() == 258; }));
}

TEST(CopyPoolBatch, WaitAsyncRunsTheCallersBatchItself) {
    CountingCopies copies;
    for (int i = 0; i < 3; ++i) {
        OrvexCopy::QueueCopy(copies.Make(16));
    }
    // Three items of 16 bytes reach neither limit, so with workers they are still in this thread's
    // batch here. Without workers they ran when queued, and both counts come out the same.
    OrvexCopy::WaitAsync();
    EXPECT_EQ(copies.ran.load(), 3u);
    EXPECT_EQ(copies.on_copy_thread.load(), 0u) << "the caller ran its own unflushed items";
}

TEST(CopyPoolBatch, ThreadExitRunsWhatIsStillQueued) {
    CountingCopies copies;
    // Nothing flushes these five items explicitly, so the thread's exit has to run them before
    // join returns.
    std::thread([&] {
        for (int i = 0; i < 5; ++i) {
            OrvexCopy::QueueCopy(copies.Make(16));
        }
    }).join();
    EXPECT_EQ(copies.ran.load(), 5u);
}

TEST(CopyPoolEpochs, AfterCopiesWithNothingInFlightRunsAtOnce) {
    // Drains what earlier tests may have left in flight, which would otherwise hold the callback
    // back beyond the checks below.
    OrvexCopy::WaitAsync();
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    bool ran = false;
    OrvexCopy::AfterCopies([&] {
        ran = true;
        ran_on = std::this_thread::get_id();
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(ran_on, caller);
}

TEST(CopyPoolEpochs, CallbacksWaitOnlyForOlderTasks) {
    std::mutex order_mutex;
    std::vector<char> order;
    auto note = [&](char c) {
        std::scoped_lock lock{order_mutex};
        order.push_back(c);
    };
    auto seen = [&](char c) {
        std::scoped_lock lock{order_mutex};
        return std::find(order.begin(), order.end(), c) != order.end();
    };

    // Here each call finishes its work before returning, so the order is simply the order of the
    // calls. The gates below can't be used in this case: the first Pass would block the very
    // thread that is meant to open it.
    if (!OrvexCopy::Enabled()) {
        OrvexCopy::Async([&] { note('P'); });
        OrvexCopy::AfterCopies([&] { note('A'); });
        OrvexCopy::Async([&] { note('T'); });
        OrvexCopy::AfterCopies([&] { note('B'); });
        EXPECT_EQ(order, (std::vector<char>{'P', 'A', 'T', 'B'}));
        return;
    }

    // The gates hold P and T in place, so each stage can be checked while it is known which tasks
    // are unfinished.
    Gate gate_p, gate_t;
    OrvexCopy::Async([&] {
        gate_p.Pass();
        note('P');
    });
    OrvexCopy::AfterCopies([&] { note('A'); });
    OrvexCopy::Async([&] {
        gate_t.Pass();
        note('T');
    });
    OrvexCopy::AfterCopies([&] { note('B'); });

    // Allows time for A to run too early, should it not wait for P.
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(seen('A')) << "A waits for the task queued before it";
    gate_p.Open();
    EXPECT_TRUE(WaitFor([&] { return seen('A'); })) << "A runs while T is still blocked";
    // T can't have noted itself while its gate is shut, so a B in the list at this point would
    // have overtaken it.
    EXPECT_FALSE(seen('T'));
    EXPECT_FALSE(seen('B')) << "B waits for T";
    gate_t.Open();
    EXPECT_TRUE(WaitFor([&] { return seen('B'); }));
    OrvexCopy::WaitAsync();
    EXPECT_EQ(order, (std::vector<char>{'P', 'A', 'T', 'B'}));
}

TEST(CopyPoolEpochs, CallbacksSeeTheCopiesQueuedBeforeThem) {
    // Several producers copy real bytes and check them from their AfterCopies callbacks.
    constexpr int PRODUCERS = 4;
    constexpr int ROUNDS = 50;
    constexpr int COPIES = 40;
    constexpr u64 BYTES = 4096;
    struct Slot {
        std::array<u8, BYTES> source;
        std::array<u8, BYTES> destination;
    };
    std::atomic<int> bad{0};
    std::atomic<int> checked{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            std::vector<Slot> slots(COPIES);
            for (int round = 0; round < ROUNDS; ++round) {
                // The values run from 1 to 3 * 31 + 49 + 1 = 143, so the cast loses nothing. They
                // are never 0, the initial content of the slots, and they change each round, so a
                // missed copy shows up as a wrong byte.
                const u8 value = static_cast<u8>(p * 31 + round + 1);
                for (Slot& slot : slots) {
                    slot.source.fill(value);
                    OrvexCopy::Item item{};
                    // The item holds raw pointers into slots. They stay valid because the vector
                    // is never resized and the producer waits for the callback before it refills a
                    // source.
                    item.owner = slot.source.data();
                    item.destination = slot.destination.data();
                    item.size = BYTES;
                    item.run = [](OrvexCopy::Item& self) {
                        std::memcpy(self.destination, self.owner, self.size);
                    };
                    OrvexCopy::QueueCopy(item);
                }
                std::atomic<bool> done{false};
                // Forty copies of 4 KiB make 160 KiB, too little to fill a batch, so the callback
                // must also cover copies still sitting in this thread's batch when it is
                // registered.
                OrvexCopy::AfterCopies([&] {
                    for (const Slot& slot : slots) {
                        if (slot.destination[0] != value || slot.destination[BYTES - 1] != value) {
                            bad.fetch_add(1);
                        }
                    }
                    checked.fetch_add(1);
                    // Stored last, since the producer may reuse the slots and destroy done as soon
                    // as it sees the flag. The release pairs with the acquire in the loop below,
                    // which makes the callback's reads finish first.
                    done.store(true, std::memory_order_release);
                });
                while (!done.load(std::memory_order_acquire)) {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    EXPECT_EQ(bad.load(), 0);
    // 4 * 50 = 200 callbacks, which shows that the zero in bad comes from checks that really ran.
    EXPECT_EQ(checked.load(), PRODUCERS * ROUNDS);
}

TEST(CopyPoolEpochs, WaitAsyncWaitsForEveryThreadsTasks) {
    std::atomic<int> ran{0};
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) {
            OrvexCopy::Async([&] {
                std::this_thread::sleep_for(50us);
                ran.fetch_add(1);
            });
        }
    });
    // Joining first means all 100 tasks are queued before the wait starts, and none of them by the
    // waiting thread.
    other.join();
    OrvexCopy::WaitAsync();
    EXPECT_EQ(ran.load(), 100);
}

TEST(CopyPoolParallelFor, EveryIndexOnceWithNestedCallsInline) {
    constexpr u64 N = 2000;
    std::vector<std::atomic<u32>> hits(N);
    std::atomic<u64> nested_elsewhere{0};
    std::atomic<u64> nested_calls{0};
    std::atomic<u64> outside_copy_thread{0};
    OrvexCopy::ParallelFor(N, [&](u64 i) {
        hits[i].fetch_add(1);
        // The Enabled check leaves out runs without workers, where this test makes no claim about
        // the flag.
        if (!OrvexCopy::InCopyThread() && OrvexCopy::Enabled()) {
            outside_copy_thread.fetch_add(1);
        }
        // True for 0, 100 and so on up to 1900: 20 outer indices with 8 nested calls each, 160 in
        // all.
        if (i % 100 == 0) {
            const auto outer = std::this_thread::get_id();
            OrvexCopy::ParallelFor(8, [&](u64) {
                nested_calls.fetch_add(1);
                if (std::this_thread::get_id() != outer) {
                    nested_elsewhere.fetch_add(1);
                }
            });
        }
    });
    for (u64 i = 0; i < N; ++i) {
        ASSERT_EQ(hits[i].load(), 1u) << "index " << i;
    }
    EXPECT_EQ(nested_calls.load(), (N / 100) * 8);
    EXPECT_EQ(nested_elsewhere.load(), 0u) << "nested calls run on the thread that made them";
    EXPECT_EQ(outside_copy_thread.load(), 0u) << "every share runs flagged as a copy thread";
    EXPECT_FALSE(OrvexCopy::InCopyThread()) << "the caller's flag is restored";
}

TEST(CopyPoolParallelFor, CallersOnSeveralThreadsEachGetEveryIndex) {
    constexpr int CALLERS = 4;
    constexpr u64 N = 500;
    std::vector<std::vector<std::atomic<u32>>> hits(CALLERS);
    for (auto& caller_hits : hits) {
        // Atomics can be neither copied nor moved, so each inner vector is built at its full size
        // and handed over whole.
        caller_hits = std::vector<std::atomic<u32>>(N);
    }
    std::vector<std::thread> callers;
    for (int c = 0; c < CALLERS; ++c) {
        callers.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round) {
                // Every caller adds to its own row, so an index lost or mixed up between
                // concurrent calls leaves some count other than 20.
                OrvexCopy::ParallelFor(N, [&](u64 i) { hits[c][i].fetch_add(1); });
            }
        });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (int c = 0; c < CALLERS; ++c) {
        for (u64 i = 0; i < N; ++i) {
            ASSERT_EQ(hits[c][i].load(), 20u) << "caller " << c << " index " << i;
        }
    }
}

TEST(CopyPoolParallelFor, SmallCountsAndPoolTasksRunInline) {
    const auto caller = std::this_thread::get_id();
    int calls = 0;
    // A plain int is enough for calls, because a count of 0 makes no call and a count of 1 stays
    // on this thread.
    OrvexCopy::ParallelFor(0, [&](u64) { ++calls; });
    EXPECT_EQ(calls, 0);
    OrvexCopy::ParallelFor(1, [&](u64 i) {
        EXPECT_EQ(i, 0u);
        EXPECT_EQ(std::this_thread::get_id(), caller);
        ++calls;
    });
    EXPECT_EQ(calls, 1);

    std::atomic<u64> elsewhere{0};
    std::atomic<u64> count{0};
    OrvexCopy::Async([&] {
        const auto task_thread = std::this_thread::get_id();
        // Called from a pool task, the loop must keep all 64 indices on the thread that runs the
        // task.
        OrvexCopy::ParallelFor(64, [&](u64) {
            count.fetch_add(1);
            if (std::this_thread::get_id() != task_thread) {
                elsewhere.fetch_add(1);
            }
        });
    });
    OrvexCopy::WaitAsync();
    EXPECT_EQ(count.load(), 64u);
    EXPECT_EQ(elsewhere.load(), 0u);
}

TEST(CopyPoolParallelFor, EmptyFunctionsThrowOnTheCaller) {
    EXPECT_THROW(OrvexCopy::ParallelFor(4, {}), std::bad_function_call);
    EXPECT_THROW(OrvexCopy::Async({}), std::bad_function_call);
    EXPECT_THROW(OrvexCopy::AfterCopies({}), std::bad_function_call);
    // With no index to visit, the empty function is never called and nothing is thrown.
    OrvexCopy::ParallelFor(0, {});
}

TEST(CopyPoolMask, Bit17RunsEverythingInline) {
    // The mask is shared by the whole process, so the bit has to be cleared again at the end. The
    // checks in between are EXPECT rather than ASSERT, so a failure doesn't return before that
    // happens.
    runtime_disabled_optimizations.fetch_or(u64{1} << 17);
    EXPECT_FALSE(OrvexCopy::Enabled());
    CountingCopies copies;
    OrvexCopy::QueueCopy(copies.Make(16));
    EXPECT_EQ(copies.ran.load(), 1u);
    const auto caller = std::this_thread::get_id();
    // Needs no atomic, since the task has run on this thread by the time Async returns.
    bool inline_task = false;
    OrvexCopy::Async([&] { inline_task = std::this_thread::get_id() == caller; });
    EXPECT_TRUE(inline_task);
    std::atomic<u64> elsewhere{0};
    OrvexCopy::ParallelFor(100, [&](u64) {
        if (std::this_thread::get_id() != caller) {
            elsewhere.fetch_add(1);
        }
    });
    EXPECT_EQ(elsewhere.load(), 0u);
    runtime_disabled_optimizations.fetch_and(~(u64{1} << 17));
    EXPECT_EQ(OrvexCopy::Enabled(), ExpectedWorkers() > 0);
}

} // namespace
